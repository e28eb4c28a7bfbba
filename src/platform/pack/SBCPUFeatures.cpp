/*
 * Reads the processor's instruction-set extensions through CPUID once, on the first call, and
 * hands every later caller the same cached result. Builds that are not x86 skip detection, so
 * every flag stays false.
 */
#include "platform/pack/SBCPUFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

TCPUFeatures DetectCPUFeatures() {
  TCPUFeatures F;
#if defined(__x86_64__) || defined(__i386__)
  unsigned Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
  const unsigned MaxLeaf = __get_cpuid_max(0, nullptr);
  if (MaxLeaf >= 1 && __get_cpuid(1, &Eax, &Ebx, &Ecx, &Edx)) {
    F.SSSE3 = (Ecx & bit_SSSE3) != 0;
    F.SSE41 = (Ecx & bit_SSE4_1) != 0;
    F.AES = (Ecx & bit_AES) != 0;
    F.PCLMULQDQ = (Ecx & bit_PCLMUL) != 0;
    // AVX registers are usable only where the system saves their state too.
    if ((Ecx & bit_AVX) != 0 && (Ecx & bit_OSXSAVE) != 0) {
      unsigned Lo = 0, Hi = 0;
      __asm__ volatile("xgetbv" : "=a"(Lo), "=d"(Hi) : "c"(0));
      // XGETBV with ECX 0 reads XCR0; bits 1 and 2 are set only when the system saves both SSE and
      // AVX register state, so both must be set.
      F.AVX = (Lo & 6) == 6;
    }
  }
  if (MaxLeaf >= 7 && __get_cpuid_count(7, 0, &Eax, &Ebx, &Ecx, &Edx)) F.SHA = (Ebx & bit_SHA) != 0;
#endif
  return F;
}

}  // namespace

const TCPUFeatures& CPUFeatures() {
  // A function-local static is initialised exactly once even under concurrent first calls (C++11),
  // so detection runs once per process.
  static const TCPUFeatures Features = DetectCPUFeatures();
  return Features;
}
