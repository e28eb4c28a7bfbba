/*
 * Zeroes memory through the C library's explicit_bzero, clears the vector registers and wipes a
 * stretch of stack below the caller. ClearVectorRegisters asks the processor at run time which
 * register set it has. It then calls the routine for the widest of AVX-512, AVX or plain SSE.
 * Those routines are compiled for their own instruction set only, so the rest of the program does
 * not need that set. The stack wipe leans on WipeMemory from the header.
 */
#include "platform/rtl/SecureMemory.h"

#include <string.h>

void WipeMemoryCall(void* Data, size_t Size) noexcept {
  explicit_bzero(Data, Size);
}

namespace {

// vzeroall zeroes registers 0-15 in full, but zmm16-31 exist only with AVX-512 and need their own
// xor. The clobber list tells the compiler that no value it keeps in these registers survives.
// noinline keeps the AVX-512 code out of callers compiled for older sets.
[[gnu::noinline, gnu::target("avx512f")]] void ClearWideVectorRegisters() {
  __asm__ volatile(
      "vzeroall\n\t"
      "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
      "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
      "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
      "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
      "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
      "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
      "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
      "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31"
      :
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20",
        "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30",
        "xmm31");
}

// The same clear for processors with AVX but not AVX-512: vzeroall covers all 16 registers they
// have.
[[gnu::noinline, gnu::target("avx")]] void ClearVectorRegistersAVX() {
  __asm__ volatile("vzeroall"
                   :
                   :
                   : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                     "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

}  // namespace

void ClearSSERegisters() noexcept {
  __asm__ volatile(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
      "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
      "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
      "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
      "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
      "pxor %%xmm15, %%xmm15"
      :
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

// Checked on each call, so one binary picks the right routine on any x86-64 processor.
void ClearVectorRegisters() noexcept {
  if (__builtin_cpu_supports("avx512f"))
    ClearWideVectorRegisters();
  else if (__builtin_cpu_supports("avx"))
    ClearVectorRegistersAVX();
  else
    ClearSSERegisters();
}

// noinline gives the function its own frame below the caller's, so Area covers the stack under
// that frame.
[[gnu::noinline]] void WipeStackBelow() noexcept {
  uint8_t Area[64 * 1024];
  WipeMemory(Area, sizeof Area);
  // The array's address as an input, together with the memory clobber, makes the zero stores look
  // read, so they are not removed as dead stores.
  __asm__ volatile("" : : "r"(Area) : "memory");
}
