// Engine class registry: order, lookups by identifier and object identifier.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "SymmetricEngineTestKey.h"
#include "builtin/SBCryptoProvBuiltIn.h"
#include "builtin/SBCryptoProvBuiltInEx.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/rtl/Streams.h"
#include "provider/SBCryptoProvUtils.h"

using CM = TSBBuiltInSymmetricCryptoMode;

TEST(SymmetricRegistry, StandardClassesInOrderEachCreatable) {
  auto F = TElBuiltInSymmetricCryptoFactory::Create();
  // By default 16 classes are registered; index 16 is out of range and raises ERangeError rather
  // than returning null.
  ASSERT_EQ(F->RegisteredClassCount(), 16);
  EXPECT_EQ(F->GetRegisteredClass(0), &TElBuiltInAESSymmetricCrypto::Descriptor);
  EXPECT_EQ(F->GetRegisteredClass(15), &TElBuiltInGOST28147SymmetricCrypto::Descriptor);
  EXPECT_THROW(F->GetRegisteredClass(16), ERangeError);
  for (int32_t I = 0; I < 16; ++I) {
    const TElBuiltInSymmetricCryptoClass* Cls = F->GetRegisteredClass(I);
    auto E = Cls->Create(CM::cmCBC);
    ASSERT_TRUE(E) << Cls->ClassName;
    // Each engine's ClassType is the very descriptor it was created from, compared by address, and
    // its stream flag agrees with the class's.
    EXPECT_EQ(&E->ClassType(), Cls);
    EXPECT_EQ(E->IsStreamCipher(), Cls->IsStreamCipherClass());
  }
  // Identity, RC4, Rabbit, ChaCha20 and ChaCha20-Poly1305 are stream classes.
  for (int32_t I : {1, 6, 8, 13, 14}) EXPECT_TRUE(F->GetRegisteredClass(I)->IsStreamCipherClass());
}

TEST(SymmetricRegistry, LookupsByIdentifierAndObjectIdentifier) {
  auto F = TElBuiltInSymmetricCryptoFactory::Create();
  auto E = F->CreateInstance(0x7007, CM::cmECB);
  ASSERT_TRUE(E);
  EXPECT_EQ(&E->ClassType(), &TElBuiltInAESSymmetricCrypto::Descriptor);
  // 0x7007 gives the AES class with a 32-byte key and a 16-byte block.
  EXPECT_EQ(E->KeySize(), 32);
  EXPECT_EQ(E->BlockSize(), 16);
  // cmDefault resolves to the identifier's own mode, CBC for 0x7005, here with a 16-byte key.
  E = F->CreateInstance(0x7005, CM::cmDefault);
  EXPECT_EQ(E->Mode(), CM::cmCBC);
  EXPECT_EQ(E->KeySize(), 16);
  // The middle argument fills the MAC algorithm slot that takes algPoly1305 in the ChaCha20 tests;
  // here the requested CTR mode is kept.
  E = F->CreateInstance(0x7007, 0x7301, CM::cmCTR);
  EXPECT_EQ(E->Mode(), CM::cmCTR);

  // Lookup by the raw bytes of an object identifier; with cmDefault the resulting engine has a
  // 32-byte key.
  E = F->CreateInstance(Hex("60864801650304012a"), CM::cmDefault);
  ASSERT_TRUE(E);
  EXPECT_EQ(E->KeySize(), 32);
  // The same object identifier with an explicit cmECB raises an error instead of returning null,
  // unlike the unknown identifiers below.
  EXPECT_THROW(F->CreateInstance(Hex("60864801650304012a"), CM::cmECB),
               SBCryptoProvBuiltInSym::EElSymmetricCryptoError);
  E = F->CreateInstance(Hex("2a864886f70d0307"), CM::cmDefault);  // Triple DES in CBC
  ASSERT_TRUE(E);
  EXPECT_EQ(&E->ClassType(), &TElBuiltIn3DESSymmetricCrypto::Descriptor);

  int32_t K = 0, B = 0;
  // The lengths come back through the reference arguments: a 24-byte key and a 16-byte block for
  // 0x7006.
  EXPECT_TRUE(F->GetDefaultKeyAndBlockLengths(0x7006, K, B));
  EXPECT_EQ(K, 24);
  EXPECT_EQ(B, 16);

  // Unknown identifiers: no engine, no error, lengths untouched.
  EXPECT_EQ(F->CreateInstance(0x7FFF, CM::cmECB), nullptr);
  EXPECT_EQ(F->CreateInstance(Hex("2a0304"), CM::cmECB), nullptr);
  EXPECT_FALSE(F->IsAlgorithmSupported(0x7022));
  EXPECT_FALSE(F->IsAlgorithmSupported(0x7014));
  // The sentinels 7 and 9 show that a failed lookup leaves both outputs as they were.
  K = 7;
  B = 9;
  EXPECT_FALSE(F->GetDefaultKeyAndBlockLengths(0x7FFF, K, B));
  EXPECT_EQ(K, 7);
  EXPECT_EQ(B, 9);

  // Every symmetric identifier the built-in provider lists besides the
  // generic one and IDEA is accepted.
  for (int32_t Alg : {0x7001, 0x7002, 0x7003, 0x7004, 0x7005, 0x7006, 0x7007, 0x700A, 0x7010,
                      0x7011, 0x7016, 0x7017, 0x7018, 0x7012, 0x7019, 0x701A, 0x701B, 0x7013,
                      0x7015, 0x701C, 0x701D, 0x701E, 0x7020, 0x7021, 0x7023, 0x7024}) {
    // Each identifier must be reported as supported and also create an engine in CBC.
    EXPECT_TRUE(F->IsAlgorithmSupported(Alg)) << std::hex << Alg;
    EXPECT_TRUE(F->CreateInstance(Alg, CM::cmCBC)) << std::hex << Alg;
  }
}

TEST(SymmetricRegistry, DuplicateRegistrationCountsTwiceFirstWins) {
  auto F = TElBuiltInSymmetricCryptoFactory::Create();
  // Registering the AES descriptor again appends a second entry, making 17, with no duplicate
  // check; lookups still return an engine of that class.
  F->RegisterClass(&TElBuiltInAESSymmetricCrypto::Descriptor);
  EXPECT_EQ(F->RegisteredClassCount(), 17);
  EXPECT_EQ(&F->CreateInstance(0x7005, CM::cmECB)->ClassType(),
            &TElBuiltInAESSymmetricCrypto::Descriptor);
}

TEST(SymmetricRegistry, Poly1305BesideChaCha20SelectsTheAEADClass) {
  const auto& Plain = TElBuiltInChaCha20SymmetricCrypto::Descriptor;
  const auto& AEAD = TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::Descriptor;
  // Both classes take ChaCha20 by itself; the MAC algorithm tells them apart.
  EXPECT_TRUE(Plain.IsAlgorithmSupported(algChaCha20));
  EXPECT_TRUE(AEAD.IsAlgorithmSupported(algChaCha20));
  EXPECT_FALSE(Plain.IsAlgorithmSupported(algChaCha20, algPoly1305));
  EXPECT_TRUE(AEAD.IsAlgorithmSupported(algChaCha20, algPoly1305));
  EXPECT_TRUE(Plain.IsAlgorithmSupported(algChaCha20, algHMACSHA1));
  EXPECT_FALSE(AEAD.IsAlgorithmSupported(algChaCha20, algHMACSHA1));
  EXPECT_FALSE(AEAD.IsAlgorithmSupported(algAES256, algPoly1305));

  auto F = TElBuiltInSymmetricCryptoFactory::Create();
  // With Poly1305 as the MAC algorithm the factory picks the AEAD class and keeps the requested
  // AEAD mode.
  auto E = F->CreateInstance(algChaCha20, algPoly1305, CM::cmAEADChaCha20Poly1305);
  ASSERT_TRUE(E);
  EXPECT_EQ(&E->ClassType(), &AEAD);
  EXPECT_EQ(E->Mode(), CM::cmAEADChaCha20Poly1305);
  // Without a MAC algorithm the plain ChaCha20 class is picked even though the AEAD mode was
  // requested, and its mode falls back to cmDefault.
  E = F->CreateInstance(algChaCha20, CM::cmAEADChaCha20Poly1305);
  EXPECT_EQ(&E->ClassType(), &Plain);
  EXPECT_EQ(E->Mode(), CM::cmDefault);
  E = F->CreateInstance(algChaCha20, algHMACSHA1, CM::cmDefault);
  EXPECT_EQ(&E->ClassType(), &Plain);
  // AES does not look at the MAC algorithm.
  E = F->CreateInstance(algAES128, algPoly1305, CM::cmGCM);
  EXPECT_EQ(&E->ClassType(), &TElBuiltInAESSymmetricCrypto::Descriptor);
}

TEST(SymmetricRegistry, ChaCha20Poly1305ThroughTheProviderMatchesOpenSSL) {
  auto Prov = TElBuiltInExtendedCryptoProvider::Create();
  // A generic symmetric key from the provider, given the raw 32 key bytes and the 12-byte nonce as
  // its IV.
  TElCryptoKeyHolder K(Prov->CreateKey(algGenericSymmetric, 0, nullptr));
  ByteArray Key(32), Nonce(12), AAD = Hex("50515253c0c1c2c3c4c5c6c7"), Plain(131);
  for (size_t I = 0; I < Key.size(); ++I) Key[I] = static_cast<uint8_t>(0x80 + I);
  for (size_t I = 0; I < Plain.size(); ++I) Plain[I] = static_cast<uint8_t>(3 * I + 1);
  // Replaces the zero-filled nonce with the chosen 12 bytes before it is set on the key.
  Nonce = Hex("070000004041424344454647");
  K->SetValue(Key);
  K->SetIV(Nonce);
  TElRelativeDistinguishedName Params;
  // The MAC algorithm parameter leads the provider to the AEAD engine, as the factory does; the
  // AAD is passed as a parameter too.
  Params.Add(PropIDMACAlgorithm, Int32ToPropValue(algPoly1305));
  Params.Add(PropIDChaCha20Poly1305AAD, AAD);

  // OpenSSL's ciphertext and tag for the same key, nonce, data and AAD.
  ByteArray Expected(Plain.size()), ExpectedTag(16);
  EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
  int L = 0;
  EVP_EncryptInit_ex(Ctx, EVP_chacha20_poly1305(), nullptr, Key.data(), Nonce.data());
  // A null output buffer makes EVP_EncryptUpdate take these bytes as AAD instead of data.
  EVP_EncryptUpdate(Ctx, nullptr, &L, AAD.data(), static_cast<int>(AAD.size()));
  EVP_EncryptUpdate(Ctx, Expected.data(), &L, Plain.data(), static_cast<int>(Plain.size()));
  // Finalisation writes nothing for this cipher, so Expected.data() + L points just past the 131
  // ciphertext bytes.
  EVP_EncryptFinal_ex(Ctx, Expected.data() + L, &L);
  EVP_CIPHER_CTX_ctrl(Ctx, EVP_CTRL_AEAD_GET_TAG, 16, ExpectedTag.data());
  EVP_CIPHER_CTX_free(Ctx);

  TElCryptoContextHolder C(
      Prov->EncryptInit(algChaCha20, pmAEADChaCha20Poly1305, K.get(), &Params, {}, nullptr));
  // Casts the context down to confirm that the provider built the AEAD engine and not plain
  // ChaCha20.
  ASSERT_NE(dynamic_cast<TElBuiltInAEADChaCha20Poly1305SymmetricCrypto*>(
                static_cast<TElBuiltInCryptoContext*>(C.get())->SymCrypto()),
            nullptr);
  ByteArray Cipher(Plain.size());
  int32_t Size = 100;
  // Each update gives out as many bytes as it takes, first 100 and then 31, so nothing is held for
  // finalisation.
  Prov->EncryptUpdate(C.get(), Plain.data(), 100, Cipher.data(), Size, nullptr, {}, nullptr);
  ASSERT_EQ(Size, 100);
  Size = 31;
  Prov->EncryptUpdate(C.get(), Plain.data() + 100, 31, Cipher.data() + 100, Size, nullptr, {},
                      nullptr);
  ASSERT_EQ(Size, 31);
  uint8_t Spare[16];
  Size = 16;
  // Finalisation writes no data; the tag is then read back from the context property and compared
  // with OpenSSL's.
  Prov->EncryptFinal(C.get(), Spare, Size, nullptr, {}, nullptr);
  EXPECT_EQ(Size, 0);
  EXPECT_EQ(Cipher, Expected);
  EXPECT_EQ(C->GetContextProp(PropIDChaCha20Poly1305Tag, {}), ExpectedTag);

  // Decryption checks the tag: the right one passes, a changed one gives -1.
  for (bool Good : {true, false}) {
    ByteArray Tag = ExpectedTag;
    if (!Good) Tag[5] ^= 0x10;
    TElCryptoContextHolder D(
        Prov->DecryptInit(algChaCha20, pmAEADChaCha20Poly1305, K.get(), &Params, {}, nullptr));
    // The tag is set on the context before any data, for checking at finalisation.
    D->SetContextProp(PropIDChaCha20Poly1305Tag, Tag);
    ByteArray Out(Plain.size());
    Size = static_cast<int32_t>(Out.size());
    Prov->DecryptUpdate(D.get(), Cipher.data(), static_cast<int32_t>(Cipher.size()), Out.data(),
                        Size, nullptr, {}, nullptr);
    if (Good) {
      EXPECT_EQ(Out, Plain);
    }
    Size = 16;
    Prov->DecryptFinal(D.get(), Spare, Size, nullptr, {}, nullptr);
    // The output of DecryptUpdate is compared only for the good tag. A wrong tag shows up at
    // DecryptFinal as Size -1, not as an exception.
    EXPECT_EQ(Size, Good ? 0 : -1);
  }
}
