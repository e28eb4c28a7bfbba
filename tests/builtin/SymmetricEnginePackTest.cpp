// Engine classes over the pack's cipher cores, through the engine's modes:
// published vectors and OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "SymmetricEngineTestKey.h"

using CM = TSBBuiltInSymmetricCryptoMode;
using CP = TSBBuiltInSymmetricCipherPadding;

namespace {

// Room of Data plus 16 bytes fits one padding block of up to 16 bytes; Size comes back as the
// bytes written, and the result is cut to that.
ByteArray EncryptWith(TElBuiltInSymmetricCrypto& E, const ByteArray& Data) {
  ByteArray Out(Data.size() + 16);
  int32_t Size = static_cast<int32_t>(Out.size());
  E.Encrypt(Data.data(), static_cast<int32_t>(Data.size()), Out.data(), Size);
  Out.resize(Size);
  return Out;
}

// Decryption output can only be shorter than its input, so the same room is ample, and the resize
// drops the unused tail.
ByteArray DecryptWith(TElBuiltInSymmetricCrypto& E, const ByteArray& Data) {
  ByteArray Out(Data.size() + 16);
  int32_t Size = static_cast<int32_t>(Out.size());
  E.Decrypt(Data.data(), static_cast<int32_t>(Data.size()), Out.data(), Size);
  Out.resize(Size);
  return Out;
}

}  // namespace

// The 0x7019 entry reuses the key and vectors of the Camellia-128 line, so both identifiers must
// give that result.
TEST(SymmetricEnginePack, PublishedBlockVectorsInECB) {
  struct TCase {
    int32_t Alg;
    const char *Key, *Plain, *Cipher;
  } Cases[] = {
      {0x7002, "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},  // DES
      {0x7010, "0000000000000000", "0000000000000000", "4ef997456198dd78"},  // Blowfish
      {0x7012, "0123456789abcdeffedcba9876543210", "0123456789abcdeffedcba9876543210",
       "67673138549669730857065648eabe43"},  // Camellia-128
      {0x7019, "0123456789abcdeffedcba9876543210", "0123456789abcdeffedcba9876543210",
       "67673138549669730857065648eabe43"},
  };
  auto F = TElBuiltInSymmetricCryptoFactory::Create();
  for (const TCase& C : Cases) {
    auto E = F->CreateInstance(C.Alg, CM::cmECB);
    ASSERT_TRUE(E);
    // Keys carry no IV, as ECB uses none; each vector is checked in both directions.
    TTestSymmetricKey Key(Hex(C.Key), {});
    E->SetKeyMaterial(&Key);
    EXPECT_EQ(EncryptWith(*E, Hex(C.Plain)), Hex(C.Cipher)) << std::hex << C.Alg;
    EXPECT_EQ(DecryptWith(*E, Hex(C.Cipher)), Hex(C.Plain)) << std::hex << C.Alg;
  }
}

TEST(SymmetricEnginePack, TripleDESAndCamelliaMatchOpenSSLInCBCAndCTR) {
  struct TCase {
    int32_t Alg;
    CM Mode;
    const EVP_CIPHER* (*Cipher)();
    size_t KeyLen, Block;
  } Cases[] = {
      {0x7003, CM::cmCBC, EVP_des_ede3_cbc, 24, 8},
      {0x701B, CM::cmCBC, EVP_camellia_256_cbc, 32, 16},
      {0x7019, CM::cmCTR, EVP_camellia_128_ctr, 16, 16},
  };
  for (const TCase& C : Cases) {
    ByteArray KeyBytes(C.KeyLen), IV(C.Block), Data(1000);
    // 1000 bytes is a whole number of both 8- and 16-byte blocks.
    for (size_t I = 0; I < KeyBytes.size(); ++I) KeyBytes[I] = uint8_t(I * 13 + 1);
    for (size_t I = 0; I < IV.size(); ++I) IV[I] = uint8_t(0xF0 + I);
    for (size_t I = 0; I < Data.size(); ++I) Data[I] = uint8_t(I * 31);
    EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
    // OpenSSL's EVP encryption pads CBC by default and CTR not at all, so Expected is 1008 bytes
    // for the CBC cases and 1000 for CTR.
    EVP_EncryptInit_ex(Ctx, C.Cipher(), nullptr, KeyBytes.data(), IV.data());
    ByteArray Expected(Data.size() + 16);
    int L1 = 0, L2 = 0;
    EVP_EncryptUpdate(Ctx, Expected.data(), &L1, Data.data(), int(Data.size()));
    EVP_EncryptFinal_ex(Ctx, Expected.data() + L1, &L2);
    EVP_CIPHER_CTX_free(Ctx);
    Expected.resize(L1 + L2);

    auto E = TElBuiltInSymmetricCryptoFactory::Create()->CreateInstance(C.Alg, C.Mode);
    TTestSymmetricKey Key(KeyBytes, IV);
    E->SetKeyMaterial(&Key);
    // PKCS5 in CBC produces the same full extra block as OpenSSL's default padding; CTR takes
    // none.
    E->SetPadding(C.Mode == CM::cmCBC ? CP::cpPKCS5 : CP::cpNone);
    EXPECT_EQ(EncryptWith(*E, Data), Expected) << std::hex << C.Alg;
    EXPECT_EQ(DecryptWith(*E, Expected), Data) << std::hex << C.Alg;
  }
}

TEST(SymmetricEnginePack, StreamClassesRoundTripAndRC4Vector) {
  auto F = TElBuiltInSymmetricCryptoFactory::Create();
  // RC4 with the key "Key" on "Plaintext".
  auto RC4 = F->CreateInstance(0x7001, CM::cmDefault);
  TTestSymmetricKey Key(Hex("4b6579"), {});
  RC4->SetKeyMaterial(&Key);
  EXPECT_EQ(RC4->Mode(), CM::cmDefault);
  // A stream class reports a block size of 1, so any length encrypts without padding.
  EXPECT_EQ(RC4->BlockSize(), 1);
  EXPECT_EQ(EncryptWith(*RC4, Hex("506c61696e74657874")), Hex("bbf316e8d940af0ad3"));

  // ChaCha20-Poly1305 AEAD: tag after encryption, checked at decryption.
  auto Enc =
      TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::Create(0x7024, CM::cmAEADChaCha20Poly1305);
  EXPECT_EQ(Enc->Mode(), CM::cmAEADChaCha20Poly1305);
  TTestSymmetricKey CKey(ByteArray(32, 7), ByteArray(12, 9));
  Enc->SetKeyMaterial(&CKey);
  // The same AAD goes on both engines, since the Poly1305 tag covers it.
  Enc->SetAAD(Hex("0102"));
  const ByteArray Data(100, 0x5A);
  const ByteArray Cipher = EncryptWith(*Enc, Data);
  ASSERT_EQ(Enc->Tag().size(), 16u);
  auto Dec =
      TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::Create(0x7024, CM::cmAEADChaCha20Poly1305);
  Dec->SetKeyMaterial(&CKey);
  Dec->SetAAD(Hex("0102"));
  // The decrypting engine is given the tag produced by the encryption to check against.
  Dec->SetTag(Enc->Tag());
  EXPECT_EQ(DecryptWith(*Dec, Cipher), Data);
  ByteArray BadTag = Enc->Tag();
  BadTag[0] ^= 1;
  Dec->SetTag(BadTag);
  ByteArray Out(200);
  int32_t Size = 200;
  // A changed tag does not throw here; the one-shot reports the failure by setting Size to -1.
  Dec->Decrypt(Cipher.data(), 100, Out.data(), Size);
  EXPECT_EQ(Size, -1);
}
