// The application object's message pass (offscreen).
#include "platform/ui/Forms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

#if defined(__x86_64__)
// The register states the processor reports in use (XGETBV with ECX = 1),
// where it can tell.
bool CanReadStatesInUse() {
  unsigned A = 0, B = 0, C = 0, D = 0;
  if (!__builtin_cpu_supports("avx") || !__get_cpuid_count(0xD, 1, &A, &B, &C, &D)) return false;
  return (A & (1u << 2)) != 0;
}
uint64_t StatesInUse() {
  uint32_t Lo = 0, Hi = 0;
  __asm__ volatile("xgetbv" : "=a"(Lo), "=d"(Hi) : "c"(1));
  return (uint64_t{Hi} << 32) | Lo;
}
// Upper halves of the AVX registers (bit 2) and of the AVX-512 ones (bit 6).
constexpr uint64_t UpperHalves = (1u << 2) | (1u << 6);
#endif

// Code that runs after a pass (the SHA-1 and AES cores) must not find the
// upper halves of the vector registers in use, whoever used them last.
TEST(ProcessMessagesTest, HandsBackVectorRegistersWithCleanUpperHalves) {
#if defined(__x86_64__)
  if (!CanReadStatesInUse()) GTEST_SKIP() << "the processor does not report its states in use";
  Application->Initialize();
  TForm Form;
  TLabel Label(&Form);
  Form.Show();
  for (int Pass = 0; Pass < 3; ++Pass) {
    Label.SetCaption(u"/some/folder/file " + std::u16string(1, char16_t(u'0' + Pass)));
    __asm__ volatile("vpcmpeqd %%ymm15, %%ymm15, %%ymm15" ::: "xmm15");
    ASSERT_NE(StatesInUse() & UpperHalves, 0u);
    Application->ProcessMessages();
    EXPECT_EQ(StatesInUse() & UpperHalves, 0u) << "pass " << Pass;
  }
#else
  GTEST_SKIP() << "x86-64 only";
#endif
}

}  // namespace
