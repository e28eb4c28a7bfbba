// SHA-1 message digest (FIPS 180-4) over a caller-owned context: start, feed,
// finish, the compression of one block, and one-call digests. The routines
// keep no state of their own and allocate nothing.
#pragma once

#include <array>
#include <cstdint>

#include "platform/pack/SBTypes.h"

// State of one SHA-1 computation. Valid for feeding after StartSHA1. Its
// words and pending bytes can hold a key (an HMAC's padded key, its chaining
// value), so it is wiped when it dies.
struct TSHA1Context {
  ~TSHA1Context() { WipeMemory(this, sizeof *this); }

  int64_t Size;                     // message bytes fed since the start
  std::array<uint8_t, 64> Buffer;   // pending bytes of an incomplete block
  std::array<uint32_t, 80> LChunk;  // message schedule of the block being compressed
  uint32_t BufSize;                 // number of pending bytes in Buffer, 0 to 63
  uint32_t A, B, C, D, E;           // chaining value H0..H4
};

// The 20-byte digest. The words hold H0..H4 with their bytes arranged so that
// the 20 bytes in memory are the digest in the standard's byte order (H0
// big-endian first): copy the bytes as they lie.
struct TMessageDigest160 {
  uint32_t A, B, C, D, E;
};
static_assert(sizeof(TMessageDigest160) == 20);

// Size := 0, Buffer := zeros, BufSize := 0, A..E := the initial hash value.
void StartSHA1(TSHA1Context& Context);
// Feed Size bytes; whole blocks are compressed straight from Buffer.
void FeedSHA1(TSHA1Context& Context, const void* Buffer, uint32_t Size);
// Pad and compress the tail; returns the digest. Size, Buffer and BufSize are
// left as they were; the context must be started again before the next message.
TMessageDigest160 FinishSHA1(TSHA1Context& Context);
// Compress one 64-byte block into A..E, building the schedule in LChunk.
void ProcessSHA1Block(const void* Chunk, TSHA1Context& Context);

// The compression runs on the processor's SHA instructions when it has them,
// otherwise on portable code; both leave the context in the same state. The
// choice is made once at start-up; tests and benchmarks switch it to compare
// the two. UseSHA1Instructions returns whether the instructions are in use
// after the call; it must not be called while another thread hashes.
bool SHA1InstructionsAvailable();
bool UseSHA1Instructions(bool Enable);

// Start, feed and finish on a context of their own. A negative Size raises
// EDovariRirarureError instead of reading outside the buffer.
TMessageDigest160 DigestSHA1(const void* Buffer, int32_t Size);
TMessageDigest160 DigestSHA1Bytes(const ByteArray& Buffer);
