// A PBKDF2 derivation and a GCM decryption leave no 16-byte piece of their
// secrets in the process's writable memory once their objects are released:
// the password (UTF-8 and UTF-16), the derived bytes, the HMAC padded keys and
// states; the AES key, its schedule and GCM's hash subkey, on every AES and
// GHASH path.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "SecretScan.h"
#include "builtin/AESPaths.h"
#include "builtin/SBAES.h"
#include "builtin/SBCryptoProvBuiltInSym.h"
#include "crypto/SBPKCS5.h"
#include "crypto/SBSymmetricCrypto.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/rtl/SecureMemory.h"

namespace {

using namespace testsupport;

constexpr char Salt[] = "saltSALTsaltSALT";
// PBKDF2-HMAC-SHA1 of the tests' password and Salt, 2048 iterations, 48 bytes.
constexpr char DerivedHex[] =
    "0731216b21534a22b1f19785dd6e7230b03fbcd6ad327607cb8ad34a244e209b"
    "42cc141a534498336a3ca2ea98add842";

TEST(SecretWipe, APBKDF2DerivationLeavesNoSecretInMemory) {
  TSecretScan Scan;
  const int PasswordIndex = Scan.AddPassword();
  uint8_t Derived[48];
  HexToArray(DerivedHex, Derived);
  const int DerivedIndex = Scan.Add("derived bytes", Derived, sizeof Derived);
  WipeObject(Derived);

  {
    const TSecretText Password{std::u16string(SecretPasswordText)};
    auto PBE = TElPKCS5PBE::Create(algAES128, algSHA256, true);
    PBE->SetSalt(ByteArray(Salt, Salt + sizeof Salt - 1));
    PBE->SetIterationCount(2048);
    PBE->SetPseudoRandomFunction(algHMACSHA1);
    const ByteArray Key = PBE->DeriveKey(Password, 384);
    EXPECT_TRUE(Scan.Equals(DerivedIndex, Key.data(), Key.size()));
  }
  ExpectNothingLeft(Scan);
  ExpectScanFindsAFreedCopy(Scan, PasswordIndex);
  ExpectScanFindsAFreedCopy(Scan, DerivedIndex);
}

// AES-256-GCM with a 96-bit IV and associated data (the published test case
// with the key feffe992...).
constexpr char KeyHex[] = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
const ByteArray IV = Hex("cafebabefacedbaddecaf888");
const ByteArray AD = Hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
const ByteArray Plain =
    Hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
        "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
const ByteArray CipherAndTag =
    Hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
        "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
        "76fc6ece0f4e1768cddf8853bb2d551b");

TEST(SecretWipe, AGCMDecryptionLeavesNoSecretInMemory) {
  TSecretScan Scan;
  std::vector<uint8_t> Out(256);
  uint8_t Key[32];
  HexToArray(KeyHex, Key);
  const int KeyIndex = Scan.Add("AES key", Key, sizeof Key);
  TAESExpandedKey256 Schedule;
  ExpandAESKey256(Key, Schedule);
  Scan.Add("AES key schedule", Schedule.data(), 60 * sizeof(uint32_t));
  TAESBuffer H{};
  uint32_t B0 = 0, B1 = 0, B2 = 0, B3 = 0;
  CipherAESBlock256(B0, B1, B2, B3, Schedule);
  JoinAESBlock(B0, B1, B2, B3, H);
  Scan.Add("GCM hash subkey", H.data(), H.size());
  WipeObject(Schedule);
  WipeObject(H);

  OnEveryAESPath([&] {
    OnEveryPath(UseGHASHInstructions, "4-bit table", "carry-less multiplication", [&] {
      {
        auto KM = TElSymmetricKeyMaterial::Create();
        KM->SetKey(ByteArray(Key, Key + sizeof Key));
        auto C = TElAESSymmetricCrypto::Create(algAES256, TSBSymmetricCryptoMode::cmGCM);
        C->SetKeyMaterial(KM.get());
        C->SetNonce(IV);
        C->SetTagSize(16);
        int32_t Size = static_cast<int32_t>(Out.size());
        C->DecryptAEAD(AD.data(), static_cast<int32_t>(AD.size()), CipherAndTag.data(),
                       static_cast<int32_t>(CipherAndTag.size()), Out.data(), Size);
        ASSERT_EQ(Size, static_cast<int32_t>(Plain.size()));
        EXPECT_EQ(0, std::memcmp(Out.data(), Plain.data(), Plain.size()));
      }
      ExpectNothingLeft(Scan);
    });
  });
  WipeObject(Key);
  ExpectScanFindsAFreedCopy(Scan, KeyIndex);
}

}  // namespace
