/*
 * Compares the processor features found by CPUFeatures with the flags the kernel reports in
 * /proc/cpuinfo, and checks that each call returns one shared result.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/pack/SBCPUFeatures.h"

namespace {

// The flags the kernel lists for the first processor in /proc/cpuinfo.
std::set<std::string> KernelCPUFlags() {
  std::ifstream Info("/proc/cpuinfo");
  std::string Line;
  while (std::getline(Info, Line)) {
    // rfind from position 0 can only match at the start, so only lines beginning with "flags" are
    // kept.
    if (Line.rfind("flags", 0) != 0) continue;
    std::istringstream Words(Line.substr(Line.find(':') + 1));
    std::set<std::string> Flags;
    for (std::string W; Words >> W;) Flags.insert(W);
    return Flags;
  }
  return {};
}

TEST(CPUFeatures, AgreeWithTheKernelsFlags) {
  const std::set<std::string> Flags = KernelCPUFlags();
  // Without a flags line there is nothing to compare, so the test is skipped rather than failed.
  if (Flags.empty()) GTEST_SKIP() << "no x86 flags in /proc/cpuinfo";
  const TCPUFeatures& F = CPUFeatures();
  EXPECT_EQ(F.SSSE3, Flags.count("ssse3") == 1);
  EXPECT_EQ(F.SSE41, Flags.count("sse4_1") == 1);
  EXPECT_EQ(F.AES, Flags.count("aes") == 1);
  EXPECT_EQ(F.PCLMULQDQ, Flags.count("pclmulqdq") == 1);
  EXPECT_EQ(F.SHA, Flags.count("sha_ni") == 1);
  EXPECT_EQ(F.AVX, Flags.count("avx") == 1);
  EXPECT_EQ(&CPUFeatures(), &F);  // detected once
}

}  // namespace
