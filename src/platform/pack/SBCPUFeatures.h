// The processor's instruction-set extensions that the cipher and hash cores
// (and the window toolkit's vector-state clean-up) can use, read once from the CPUID instruction.
// Every flag is false on a processor that is not x86 and on one that lacks the extension; the cores
// then run their portable code.
#pragma once

struct TCPUFeatures {
  bool SSSE3 = false;
  bool SSE41 = false;
  bool AES = false;        // AESENC and relatives
  bool PCLMULQDQ = false;  // carry-less multiplication
  bool SHA = false;        // SHA1RNDS4 and relatives
  bool AVX = false;        // 256-bit vector registers, saved and restored by the system
};

// The features of the processor this process runs on, detected on the first
// call; safe to call from any thread.
const TCPUFeatures& CPUFeatures();
