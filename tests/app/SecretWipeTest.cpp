// After a Morvane file stream has been opened with a password, read to the end
// and released, no 16-byte piece of the password (UTF-8 or UTF-16), the
// derived bytes, the AES key, its schedule or the HMAC padded keys and states
// is left in the process's writable memory; on both AES paths.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "FileTreeSupport.h"
#include "SecretScan.h"
#include "app/UFolderRun.h"
#include "app/UKestCryptoFS.h"
#include "app/UKeysAhead.h"
#include "builtin/AESPaths.h"
#include "builtin/SBAES.h"
#include "platform/rtl/SecureMemory.h"

namespace {

using namespace testsupport;

// The salt, with the tests' password.
constexpr char Header[] = "5A3F09C1D2E4B786";
// PBKDF2-HMAC-SHA1 of the two, 2048 iterations, 48 bytes: key D[0..31].
constexpr char DerivedHex[] =
    "f88fea08b1007f80bec140e6853f2c50a09b874d102fd0da1e1339fb8673597e"
    "6ed9319953d0f9bfff569e7a9db31630";

// Registers the secrets of one stream: built here, on the stack.
void AddStreamSecrets(TSecretScan& Scan, int& PasswordIndex, int& KeyIndex) {
  PasswordIndex = Scan.AddPassword();
  uint8_t Derived[48];
  HexToArray(DerivedHex, Derived);
  Scan.Add("derived bytes", Derived, sizeof Derived);
  KeyIndex = Scan.Add("AES key", Derived, 32);
  TAESExpandedKey256 Schedule;
  ExpandAESKey256(Derived, Schedule);
  Scan.Add("AES key schedule", Schedule.data(), 60 * sizeof(uint32_t));
  WipeObject(Derived);
  WipeObject(Schedule);
}

TEST(SecretWipe, AReleasedStreamLeavesNoSecretInMemory) {
  filetree::TempDir Dir;
  const std::string File = Dir.Path + "/f.bin";
  // The payload's bytes do not matter here; the key comes from the header.
  filetree::WriteFile(File, Header + filetree::PatternBytes(150000, 5));
  std::vector<uint8_t> Buffer(200000);
  TSecretScan Scan;
  int PasswordIndex = 0, KeyIndex = 0;
  AddStreamSecrets(Scan, PasswordIndex, KeyIndex);

  OnEveryAESPath([&] {
    {
      // The caller's copy of the password is its own to wipe.
      const TSecretText Password{std::u16string(SecretPasswordText)};
      auto S = TKestCryptoFileStream::Create(File, Password, fmOpenRead | fmShareDenyWrite);
      EXPECT_TRUE(Scan.Equals(KeyIndex, S->EncryptionKey().data(), S->EncryptionKey().size()));
      EXPECT_EQ(S->Read(Buffer.data(), static_cast<int32_t>(Buffer.size())), 150000);
    }
    ExpectNothingLeft(Scan);
  });
  // The scan finds what is there.
  ExpectScanFindsAFreedCopy(Scan, PasswordIndex);
  ExpectScanFindsAFreedCopy(Scan, KeyIndex);
}

// A run with workers deriving keys ahead, ended after its first file: the
// workers' copy of the password and the keys they derived and nobody used
// are gone with the run.
TEST(SecretWipe, KeysDerivedAheadAndNeverUsedLeaveNoSecretInMemory) {
#ifdef MORVANE_TEST_ASAN
  // Under the sanitizer a 16-byte piece of the password shows up now and
  // then in a worker's topmost frames, which its instrumentation lays out and
  // the worker's own clearing does not reach; the plain and ThreadSanitizer
  // builds run this scan.
  GTEST_SKIP() << "the sanitizer's frames on the workers' stacks are out of the workers' reach";
#endif
  filetree::TempDir Dir;
  filetree::MakeDir(Dir.Path + "/src");
  filetree::MakeDir(Dir.Path + "/dst");
  for (int i = 0; i < 8; ++i)
    filetree::WriteFile(Dir.Path + "/src/f" + std::to_string(i),
                        Header + filetree::PatternBytes(1000, static_cast<unsigned>(i)));
  TSecretScan Scan;
  int PasswordIndex = 0, KeyIndex = 0;
  AddStreamSecrets(Scan, PasswordIndex, KeyIndex);
  {
    const TSecretText Password{std::u16string(SecretPasswordText)};
    TFolderRun Run(Dir.Path + "/src", Dir.Path + "/dst");
    Run.SetKeysAheadWorkers(3);
    Run.List();
    Run.DecryptFile(0, Password);
    // The other files' keys are being derived, or are ready.
  }
  EXPECT_EQ(TKeysAhead::Running(), 0);
  ExpectNothingLeft(Scan);
}

// Leaves Size bytes of Secret in a frame that is then dead, as a core that
// forgot to wipe its stack would.
[[gnu::noinline]] void LeaveOnStack(const uint8_t* Secret, size_t Size) {
  uint8_t Area[4096];
  std::memcpy(Area, Secret, std::min(sizeof Area, Size));
  __asm__ volatile("" : : "r"(Area) : "memory");
}

// Whatever a derivation leaves on a worker's stack is wiped before the worker
// waits for the next file: its stack outlives the derivation. Scanned while
// the workers wait, once every key was taken and dropped.
TEST(SecretWipe, WhatADerivationLeavesOnAWorkersStackIsWiped) {
#ifdef MORVANE_TEST_ASAN
  GTEST_SKIP() << "the sanitizer's frames on the workers' stacks are out of the workers' reach";
#endif
  TSecretScan Scan;
  uint8_t Derived[48];
  HexToArray(DerivedHex, Derived);
  const int KeyIndex = Scan.Add("derived bytes", Derived, sizeof Derived);
  WipeObject(Derived);
  filetree::TempDir Dir;
  filetree::WriteFile(Dir.Path + "/f", Header);
  const TFolderHandle File(::open((Dir.Path + "/f").c_str(), O_RDONLY | O_CLOEXEC));
  TFileIdentity Id;
  ASSERT_TRUE(IdentityOf(File.Handle(), Id));
  uint8_t Bytes[KestHeaderSize];
  std::memcpy(Bytes, Header, sizeof Bytes);
  const TSecretText Password{std::u16string(SecretPasswordText)};
  std::mutex Lock;
  std::condition_variable Changed;
  size_t Done = 0;
  TKeysAhead Keys(Password, 2, [&](const std::u16string& P, const std::u16string& Salt) {
    ByteArray Key = DeriveKestKey(P, Salt);
    LeaveOnStack(Key.data(), Key.size());
    const std::lock_guard<std::mutex> Guard(Lock);
    ++Done;
    Changed.notify_all();
    return Key;
  });
  for (size_t F = 0; F < 4; ++F) Keys.Offer(F, Bytes, Id);
  {
    std::unique_lock<std::mutex> Guard(Lock);
    Changed.wait(Guard, [&] { return Done == 4; });
  }
  for (size_t F = 0; F < 4; ++F) {
    const ByteArray Key = Keys.Take(F, Bytes, Id, Password);
    EXPECT_TRUE(Scan.Equals(KeyIndex, Key.data(), Key.size()));
  }
  ExpectNothingLeft(Scan);
  ExpectScanFindsAFreedCopy(Scan, KeyIndex);
}

}  // namespace
