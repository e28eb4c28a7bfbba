// Engine class registry: order, lookups by identifier and object identifier.
#include <gtest/gtest.h>

#include "SymmetricEngineTestKey.h"
#include "platform/rtl/Streams.h"

using CM = TSBBuiltInSymmetricCryptoMode;

// The factory starts with 16 classes, and index 16 throws ERangeError. Each descriptor's Create
// must return an engine whose ClassType points back at that same descriptor and whose stream flag
// matches the class-level one.
TEST(SymmetricRegistry, StandardClassesInOrderEachCreatable) {
  auto F = TElBuiltInSymmetricCryptoFactory::Create();
  ASSERT_EQ(F->RegisteredClassCount(), 16);
  EXPECT_EQ(F->GetRegisteredClass(0), &TElBuiltInAESSymmetricCrypto::Descriptor);
  EXPECT_EQ(F->GetRegisteredClass(15), &TElBuiltInGOST28147SymmetricCrypto::Descriptor);
  EXPECT_THROW(F->GetRegisteredClass(16), ERangeError);
  for (int32_t I = 0; I < 16; ++I) {
    const TElBuiltInSymmetricCryptoClass* Cls = F->GetRegisteredClass(I);
    auto E = Cls->Create(CM::cmCBC);
    ASSERT_TRUE(E) << Cls->ClassName;
    EXPECT_EQ(&E->ClassType(), Cls);
    EXPECT_EQ(E->IsStreamCipher(), Cls->IsStreamCipherClass());
  }
  // Identity, RC4, Rabbit, ChaCha20 and ChaCha20-Poly1305 are stream classes.
  for (int32_t I : {1, 6, 8, 13, 14}) EXPECT_TRUE(F->GetRegisteredClass(I)->IsStreamCipherClass());
}

TEST(SymmetricRegistry, LookupsByIdentifierAndObjectIdentifier) {
  auto F = TElBuiltInSymmetricCryptoFactory::Create();
  // Identifier 0x7007 yields the AES descriptor with a 32-byte key and a 16-byte block.
  auto E = F->CreateInstance(0x7007, CM::cmECB);
  ASSERT_TRUE(E);
  EXPECT_EQ(&E->ClassType(), &TElBuiltInAESSymmetricCrypto::Descriptor);
  EXPECT_EQ(E->KeySize(), 32);
  EXPECT_EQ(E->BlockSize(), 16);
  // cmDefault is resolved to a concrete mode here, CBC, and this identifier gives a 16-byte key.
  E = F->CreateInstance(0x7005, CM::cmDefault);
  EXPECT_EQ(E->Mode(), CM::cmCBC);
  EXPECT_EQ(E->KeySize(), 16);
  // With the three-argument form, an explicit mode such as cmCTR is kept as requested.
  E = F->CreateInstance(0x7007, 0x7301, CM::cmCTR);
  EXPECT_EQ(E->Mode(), CM::cmCTR);

  // Lookup by object identifier also works, giving a 32-byte key, but asking for ECB with this
  // identifier throws EElSymmetricCryptoError instead of returning null.
  E = F->CreateInstance(Hex("60864801650304012a"), CM::cmDefault);
  ASSERT_TRUE(E);
  EXPECT_EQ(E->KeySize(), 32);
  EXPECT_THROW(F->CreateInstance(Hex("60864801650304012a"), CM::cmECB),
               SBCryptoProvBuiltInSym::EElSymmetricCryptoError);
  E = F->CreateInstance(Hex("2a864886f70d0307"), CM::cmDefault);  // Triple DES in CBC
  ASSERT_TRUE(E);
  EXPECT_EQ(&E->ClassType(), &TElBuiltIn3DESSymmetricCrypto::Descriptor);

  int32_t K = 0, B = 0;
  // The lengths come back through the reference parameters, with true on success: 24-byte key and
  // 16-byte block for 0x7006.
  EXPECT_TRUE(F->GetDefaultKeyAndBlockLengths(0x7006, K, B));
  EXPECT_EQ(K, 24);
  EXPECT_EQ(B, 16);

  // Unknown identifiers: no engine, no error, lengths untouched.
  EXPECT_EQ(F->CreateInstance(0x7FFF, CM::cmECB), nullptr);
  // An unrecognised object identifier gives null rather than an error, just as the unknown numeric
  // identifier does.
  EXPECT_EQ(F->CreateInstance(Hex("2a0304"), CM::cmECB), nullptr);
  EXPECT_FALSE(F->IsAlgorithmSupported(0x7022));
  EXPECT_FALSE(F->IsAlgorithmSupported(0x7014));
  // Sentinel values 7 and 9 show that a failed lookup leaves both outputs untouched.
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
    // Each identifier must be reported as supported and must also produce an engine in CBC mode.
    EXPECT_TRUE(F->IsAlgorithmSupported(Alg)) << std::hex << Alg;
    EXPECT_TRUE(F->CreateInstance(Alg, CM::cmCBC)) << std::hex << Alg;
  }
}

TEST(SymmetricRegistry, DuplicateRegistrationCountsTwiceFirstWins) {
  auto F = TElBuiltInSymmetricCryptoFactory::Create();
  // Registering a descriptor that is already present appends a second entry instead of being
  // ignored, and a lookup by identifier still resolves to AES.
  F->RegisterClass(&TElBuiltInAESSymmetricCrypto::Descriptor);
  EXPECT_EQ(F->RegisteredClassCount(), 17);
  EXPECT_EQ(&F->CreateInstance(0x7005, CM::cmECB)->ClassType(),
            &TElBuiltInAESSymmetricCrypto::Descriptor);
}
