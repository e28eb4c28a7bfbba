// The built-in provider through its own interface: capability questions,
// keys, step operations against OpenSSL, context properties and the errors.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <climits>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "builtin/SBCryptoProvBuiltIn.h"
#include "builtin/SBCryptoProvBuiltInEx.h"
#include "builtin/SBCryptoProvBuiltInHash.h"
#include "builtin/SBCryptoProvBuiltInPKI.h"
#include "builtin/SBCryptoProvBuiltInSymKey.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBUtils.h"
#include "provider/SBCryptoProvUtils.h"

namespace {

// Runs Call and returns the error code of an EDovariRirarureError it raises, or 0 when it returns
// normally; any other exception escapes to the test.
template <class F>
int32_t CodeOf(F&& Call) {
  try {
    Call();
  } catch (const EDovariRirarureError& E) {
    return E.ErrorCode();
  }
  return 0;
}

// Returns the message of any Exception that Call raises, or an empty string when none is raised,
// so comparing to an expected message also checks that a raise happened.
template <class F>
std::string MessageOf(F&& Call) {
  try {
    Call();
  } catch (const Exception& E) {
    return E.Message();
  }
  return "";
}

// Deterministic filler: byte i is Seed + 7*i modulo 256, so Pattern(3, 1) is {1, 8, 15}; different
// seeds give distinct keys, IVs and data without randomness.
ByteArray Pattern(size_t N, uint8_t Seed) {
  ByteArray B(N);
  for (size_t i = 0; i < N; ++i) B[i] = static_cast<uint8_t>(Seed + 7 * i);
  return B;
}

// Every test gets a fresh extended provider whose create and destroy notices are counted, so tests
// can check that each object made is also released.
struct TFixture : testing::Test {
  std::unique_ptr<TElBuiltInExtendedCryptoProvider> Prov =
      TElBuiltInExtendedCryptoProvider::Create();
  int Created = 0, Destroyed = 0;
  // The handlers capture this, so each test's counters see only its own provider.
  void SetUp() override {
    Prov->SetOnCreateObject([this](TObject*, TObject*) { ++Created; });
    Prov->SetOnDestroyObject([this](TObject*, TObject*) { ++Destroyed; });
  }
  // Makes a generic symmetric key holding Value and IV; the holder gives the key back when it
  // leaves scope, which the destroy counter sees.
  TElCryptoKeyHolder SymKey(const ByteArray& Value, const ByteArray& IV = {}) {
    TElCryptoKeyHolder K(Prov->CreateKey(algGenericSymmetric, 0, nullptr));
    K->SetValue(Value);
    K->SetIV(IV);
    return K;
  }
};

using BuiltInProvider = TFixture;

// ---------------------------------------------------------------------------
// Capability questions

TEST_F(BuiltInProvider, AlgorithmSupportTable) {
  // Plain is the base built-in provider, asked the same questions to show which identifiers only
  // the extended provider adds.
  auto Plain = TElBuiltInCryptoProvider::Create();
  struct {
    int32_t Alg, Mode;
    bool Extended, PlainAnswer;
  } Cases[] = {
      {0x7022, 0, true, true},     {0x7022, 99, true, true},  {0x7007, 123, true, true},
      {0x7005, pmCTR, true, true}, {0x7014, 0, true, false},  {0x7001, 0, true, true},
      {0x7024, 0, true, true},     {0x7030, 0, false, false}, {0x7101, 0, true, true},
      {0x7301, 0, true, true},     {0x7308, 0, true, true},   {0x7309, 0, false, false},
      {0x7401, 0, true, true},     {0x7406, 0, true, true},   {0x7408, 0, false, false},
      {0x740B, 0, true, true},     {0x7252, 0, false, false}, {0x7FFF, 0, false, false},
  };
  // Every identifier is put to both providers; odd mode numbers such as 99 or 123 do not turn an
  // accepted identifier into a refusal.
  for (const auto& C : Cases) {
    EXPECT_EQ(Prov->IsAlgorithmSupported(C.Alg, C.Mode), C.Extended) << std::hex << C.Alg;
    EXPECT_EQ(Plain->IsAlgorithmSupported(C.Alg, C.Mode), C.PlainAnswer) << std::hex << C.Alg;
  }
  // The OID overload follows the same table: a known OID is accepted, an unknown one is refused
  // rather than raising.
  EXPECT_TRUE(Prov->IsAlgorithmSupported(OIDFromAlgorithm(algAES256), ByteArray(), 0));
  EXPECT_FALSE(Prov->IsAlgorithmSupported(ByteArray{0x2A, 0x03}, ByteArray(), 0));
}

TEST_F(BuiltInProvider, OperationSupportFollowsItsOrderOfRules) {
  TElCryptoKeyHolder Aes = SymKey(Pattern(32, 1));
  TElCryptoKeyHolder Dsa(Prov->CreateKey(algDSA, 0, nullptr));
  TElCryptoKeyHolder Rsa(Prov->CreateKey(algRSA, 0, nullptr));
  struct {
    int32_t Op, Alg;
    TElCustomCryptoKey* Key;
    bool Expected;
  } Cases[] = {
      {0, 0x7FFF, nullptr, true},             // algorithm-independent
      {10, 0x7FFF, nullptr, true},            // algorithm-independent
      {12, 0x7007, Aes.get(), false},         // algorithm-independent, refused
      {3, 0x7007, Aes.get(), false},          // never
      {5, 0x7101, nullptr, false},            // never
      {opHash, 0x7101, nullptr, true},        // needs no key
      {opHash, 0x7FFF, nullptr, false},       // algorithm refused first
      {opCreateKey, 0x7007, nullptr, true},   // needs no key
      {opEncrypt, 0x7007, nullptr, false},    // no key
      {opEncrypt, 0x7007, Aes.get(), true},   //
      {opEncrypt, 0x7014, Aes.get(), true},   // IDEA, extended registry
      {opEncrypt, 0x7402, Dsa.get(), false},  // DSA does not encrypt
      {opSign, 0x7401, Rsa.get(), false},     // key neither secret nor exportable
      {opEncrypt, 0x7408, Rsa.get(), false},  // unknown public-key identifier
  };
  // The stream output names the operation and the identifier so a failing case can be found in the
  // table.
  for (const auto& C : Cases)
    EXPECT_EQ(Prov->IsOperationSupported(C.Op, C.Alg, 0, C.Key, nullptr), C.Expected)
        << C.Op << " " << std::hex << C.Alg;
  // The OID overload applies the same rules: a key-free hash of a known OID passes, an unknown OID
  // does not.
  EXPECT_TRUE(
      Prov->IsOperationSupported(opHash, OIDFromAlgorithm(algSHA1), {}, 0, nullptr, nullptr));
  EXPECT_FALSE(Prov->IsOperationSupported(opHash, ByteArray{0x2A}, {}, 0, nullptr, nullptr));
}

TEST_F(BuiltInProvider, AlgorithmPropertiesAndClasses) {
  // Properties come back as 4-byte big-endian integers: {0,0,0,0x10} is 16, the block size in
  // bytes checked again by BlockSize below, and {0,0,0,0xA0} is 160, a digest size in bits.
  EXPECT_EQ(Prov->GetAlgorithmProperty(0x7007, 0, PropIDBlockSize), (ByteArray{0, 0, 0, 0x10}));
  EXPECT_EQ(Prov->GetAlgorithmProperty(0x7007, 0, PropIDDefaultKeySize),
            (ByteArray{0, 0, 0, 0x20}));
  EXPECT_EQ(Prov->GetAlgorithmProperty(0x7101, 0, PropIDDigestSize), (ByteArray{0, 0, 0, 0xA0}));
  EXPECT_EQ(Prov->GetAlgorithmProperty(0x7301, 0, PropIDDigestSize), (ByteArray{0, 0, 0, 0xA0}));
  // Asking a cipher for a digest size gives an empty value, while the next mismatches raise, with
  // a code that depends on the identifier asked.
  EXPECT_TRUE(Prov->GetAlgorithmProperty(0x7007, 0, PropIDDigestSize).empty());
  EXPECT_EQ(CodeOf([&] { Prov->GetAlgorithmProperty(0x7101, 0, PropIDBlockSize); }), 88090);
  EXPECT_EQ(CodeOf([&] { Prov->GetAlgorithmProperty(0x7401, 0, PropIDBlockSize); }), 88081);
  // An unknown OID is named in its dotted form in the message.
  EXPECT_EQ(MessageOf([&] {
              Prov->GetAlgorithmProperty(ByteArray{0x2A, 0x03}, {}, 0, PropIDBlockSize);
            }),
            "Unsupported algorithm (1.2.3)");
  // Identifiers that IsAlgorithmSupported refused above, 0x7252 and 0x7FFF, both report class 0.
  struct {
    int32_t Alg, Class;
  } Classes[] = {{0x7001, 2}, {0x700A, 2}, {0x7007, 1}, {0x7401, 3},
                 {0x7101, 4}, {0x7301, 4}, {0x7252, 0}, {0x7FFF, 0}};
  for (const auto& C : Classes) EXPECT_EQ(Prov->GetAlgorithmClass(C.Alg), C.Class) << C.Alg;
}

// ---------------------------------------------------------------------------
// Keys, objects, containers, random numbers

TEST_F(BuiltInProvider, KeysAreMadeAnnouncedAndReleasedByTheirProvider) {
  // Without StoreKeys the new key is announced once but not listed, so KeyCount stays 0.
  TElCustomCryptoKey* Key = Prov->CreateKey(algGenericSymmetric, 0, nullptr);
  EXPECT_NE(dynamic_cast<TElBuiltInSymmetricCryptoKey*>(Key), nullptr);
  EXPECT_EQ(Key->Mode(), 0);
  EXPECT_EQ(Created, 1);
  EXPECT_EQ(Prov->KeyCount(), 0);
  TElCustomCryptoKey* Mac = Prov->CreateKey(algGenericHMAC, 0, nullptr);
  EXPECT_NE(dynamic_cast<TElBuiltInMACKey*>(Mac), nullptr);
  // A hash identifier is no key type: CreateKey raises 88081 and announces nothing, so Created is
  // still 2 after it.
  EXPECT_EQ(CodeOf([&] { Prov->CreateKey(algSHA1, 0, nullptr); }), 88081);
  EXPECT_EQ(Created, 2);

  // Another provider's release leaves the key and the reference alone.
  auto Other = TElBuiltInCryptoProvider::Create();
  TElCustomCryptoKey* Ref = Key;
  // ReleaseKey takes the pointer by reference and clears it only when this provider owns the key.
  Other->ReleaseKey(Ref);
  EXPECT_EQ(Ref, Key);
  // Cloning a key made by another provider is refused with 88070 rather than ignored.
  EXPECT_EQ(CodeOf([&] { Other->CloneKey(Key); }), 88070);

  // Releasing through the owning provider sends one destroy notice per key and clears the caller's
  // pointer.
  Prov->ReleaseKey(Key);
  Prov->ReleaseKey(Mac);
  EXPECT_EQ(Key, nullptr);
  EXPECT_EQ(Destroyed, 2);
}

TEST_F(BuiltInProvider, StoredKeysAreListedAndFreedWithTheProvider) {
  // With StoreKeys on, every key the provider makes is listed, and one never released is left for
  // the provider to free.
  auto Options = TElBuiltInCryptoProviderOptions::Create();
  Options->SetStoreKeys(true);
  auto P = TElBuiltInCryptoProvider::Create(*Options);
  P->CreateKey(algGenericSymmetric, 0, nullptr);  // left to the provider
  TElCustomCryptoKey* K = P->CreateKey(algGenericHMAC, 0, nullptr);
  EXPECT_EQ(P->KeyCount(), 2);
  // Releasing a listed key also takes it off the list.
  P->ReleaseKey(K);
  EXPECT_EQ(P->KeyCount(), 1);
}  // the sanitizer build sees the listed key freed here

TEST_F(BuiltInProvider, ClonedObjectsAreAnnouncedLikeNewOnes) {
  // CloneObject fires the same create notice as CreateObject, so two objects are counted.
  TElCustomCryptoObject* Obj = Prov->CreateObject(nullptr);
  TElCustomCryptoObject* Copy = Prov->CloneObject(Obj);
  EXPECT_EQ(Created, 2);
  Prov->ReleaseObject(Copy);
  Prov->ReleaseObject(Obj);
  EXPECT_EQ(Destroyed, 2);
}

TEST_F(BuiltInProvider, KeyContainers) {
  // A non-default access mode is refused with 88115 and a persistent container with 88067; neither
  // refusal leaves a container counted.
  EXPECT_EQ(CodeOf([&] { Prov->CreateKeyContainer(false, u"c", kcamInstant, nullptr); }), 88115);
  EXPECT_EQ(Prov->ContainerCount(), 0);
  EXPECT_EQ(CodeOf([&] { Prov->CreateKeyContainer(true, u"c", kcamDefault, nullptr); }), 88067);
  EXPECT_EQ(Prov->ContainerCount(), 0);
  TElCustomCryptoKeyContainer* C = Prov->CreateKeyContainer(false, u"c", kcamDefault, nullptr);
  EXPECT_EQ(Prov->ContainerCount(), 1);
  TElStringList IDs;
  // ListKeyContainers returns 0 even while the container made above is open.
  EXPECT_EQ(Prov->ListKeyContainers(IDs, nullptr), 0);
  // DeleteKeyContainer frees the container, clears the caller's pointer and takes it off the
  // count.
  Prov->DeleteKeyContainer(C);
  EXPECT_EQ(C, nullptr);
  EXPECT_EQ(Prov->ContainerCount(), 0);
}

// 2000 draws below 10 must all fall in [0, 10) and, with that many tries, hit each of the ten
// values.
TEST_F(BuiltInProvider, RandomValuesStayInRange) {
  std::set<int32_t> Seen;
  for (int i = 0; i < 2000; ++i) {
    const int32_t V = Prov->RandomGenerate(10);
    ASSERT_GE(V, 0);
    ASSERT_LT(V, 10);
    Seen.insert(V);
  }
  EXPECT_EQ(Seen.size(), 10u);
  // A bound of 0 still gives non-negative values, while a negative bound is refused with 88082.
  for (int i = 0; i < 200; ++i) ASSERT_GE(Prov->RandomGenerate(0), 0);
  EXPECT_EQ(CodeOf([&] { Prov->RandomGenerate(-5); }), 88082);
  // Two fresh providers do not repeat each other's bytes.
  auto Other = TElBuiltInCryptoProvider::Create();
  ByteArray A(16), B(16);
  Prov->RandomGenerate(A.data(), 16);
  Other->RandomGenerate(B.data(), 16);
  EXPECT_NE(A, B);
  // Seeding with four bytes must not make this provider's output equal the other provider's bytes.
  Prov->RandomInit("seed", 4, nullptr);
  Prov->RandomGenerate(A.data(), 16);
  EXPECT_NE(A, B);
}

TEST(BuiltInProviderIDs, RandomKeyIDsAreSixteenHexDigits) {
  const ByteArray ID = GenerateRandomKeyID();
  ASSERT_EQ(ID.size(), 16u);
  for (uint8_t C : ID) EXPECT_TRUE((C >= '0' && C <= '9') || (C >= 'A' && C <= 'F'));
  EXPECT_NE(ID, GenerateRandomKeyID());
}

// ---------------------------------------------------------------------------
// Encryption and decryption against OpenSSL

ByteArray OpenSSLCrypt(const EVP_CIPHER* Cipher, bool Encrypt, const ByteArray& Key,
                       const ByteArray& IV, const ByteArray& In) {
  // Reference cipher with padding off, so its output lines up block for block with the provider's
  // unpadded contexts; an empty IV is passed as null.
  EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(Ctx, Cipher, nullptr, Key.data(), IV.empty() ? nullptr : IV.data(),
                    Encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(Ctx, 0);
  // 32 spare bytes leave room for anything the final call writes.
  ByteArray Out(In.size() + 32);
  int L1 = 0, L2 = 0;
  EVP_CipherUpdate(Ctx, Out.data(), &L1, In.data(), static_cast<int>(In.size()));
  EVP_CipherFinal_ex(Ctx, Out.data() + L1, &L2);
  EVP_CIPHER_CTX_free(Ctx);
  // Out is cut to what the update and final calls actually wrote.
  Out.resize(static_cast<size_t>(L1 + L2));
  return Out;
}

// Runs the whole input through one context in uneven pieces.
ByteArray RunSteps(TElCustomCryptoProvider& P, TElCustomCryptoContext* C, bool Encrypt,
                   const ByteArray& In) {
  // Piece sizes 5, 16, 1, 27, 64 repeat, so calls cross block edges and leave partial blocks held
  // between updates; 160 bytes go in as 5, 16, 1, 27, 64, 5, 16, 1, 25.
  ByteArray Out;
  const size_t Pieces[] = {5, 16, 1, 27, 64};
  size_t Pos = 0, i = 0;
  while (Pos < In.size()) {
    const size_t N = std::min(Pieces[i++ % 5], In.size() - Pos);
    // Each output buffer is the piece plus 32 bytes; Size goes in as the buffer's length and comes
    // back as the bytes written.
    ByteArray Buf(N + 32);
    int32_t Size = static_cast<int32_t>(Buf.size());
    if (Encrypt)
      P.EncryptUpdate(C, In.data() + Pos, static_cast<int32_t>(N), Buf.data(), Size, nullptr, {},
                      nullptr);
    else
      P.DecryptUpdate(C, In.data() + Pos, static_cast<int32_t>(N), Buf.data(), Size, nullptr, {},
                      nullptr);
    Out.insert(Out.end(), Buf.begin(), Buf.begin() + Size);
    Pos += N;
  }
  // The final call gets its own 64-byte buffer for whatever the context still holds.
  ByteArray Buf(64);
  int32_t Size = static_cast<int32_t>(Buf.size());
  if (Encrypt)
    P.EncryptFinal(C, Buf.data(), Size, nullptr, {}, nullptr);
  else
    P.DecryptFinal(C, Buf.data(), Size, nullptr, {}, nullptr);
  Out.insert(Out.end(), Buf.begin(), Buf.begin() + Size);
  return Out;
}

// Each mode encrypts through the provider in uneven pieces, must equal OpenSSL's one-call result,
// then decrypts back to Plain.
TEST_F(BuiltInProvider, AES256ModesMatchOpenSSLInSeveralUpdates) {
  const ByteArray Key = Pattern(32, 3), IV = Pattern(16, 90), Plain = Pattern(160, 11);
  struct {
    int32_t Mode;
    const EVP_CIPHER* Cipher;
  } Modes[] = {{pmECB, EVP_aes_256_ecb()}, {pmCBC, EVP_aes_256_cbc()}, {pmCTR, EVP_aes_256_ctr()}};
  for (const auto& M : Modes) {
    // ECB keys carry no IV; OpenSSL's ECB cipher takes no IV, so passing one there changes
    // nothing.
    TElCryptoKeyHolder K = SymKey(Key, M.Mode == pmECB ? ByteArray() : IV);
    const ByteArray Expected = OpenSSLCrypt(M.Cipher, true, Key, IV, Plain);
    TElCryptoContextHolder E(Prov->EncryptInit(algAES256, M.Mode, K.get(), nullptr, {}, nullptr));
    // 160 bytes are ten whole blocks, so padding is turned off to keep the output as long as
    // OpenSSL's.
    E->SetPadding(ppNone);
    EXPECT_EQ(RunSteps(*Prov, E.get(), true, Plain), Expected) << M.Mode;
    TElCryptoContextHolder D(Prov->DecryptInit(algAES256, M.Mode, K.get(), nullptr, {}, nullptr));
    D->SetPadding(ppNone);
    EXPECT_EQ(RunSteps(*Prov, D.get(), false, Expected), Plain) << M.Mode;
  }
}

// CTR output is checked against keystreams built by hand, which shows from which end of the IV the
// counter is incremented.
TEST_F(BuiltInProvider, CounterByteOrderIsAContextProperty) {
  const ByteArray Key = Pattern(32, 5), Plain = Pattern(48, 1);
  ByteArray IV(16, 0);
  IV[0] = 0xFF;   // a little-endian counter carries into byte 1
  IV[15] = 0xFF;  // a big-endian counter carries into byte 14
  TElCryptoKeyHolder K = SymKey(Key, IV);
  // Sets the flag on a fresh context, checks how it reads back, then encrypts 48 bytes, that is
  // three counter blocks.
  auto Encrypt = [&](const ByteArray& Flag) {
    TElCryptoContextHolder C(Prov->EncryptInit(algAES256, pmCTR, K.get(), nullptr, {}, nullptr));
    C->SetPadding(ppNone);
    C->SetContextProp(PropIDCTRLittleEndian, Flag);
    // Only the single byte 1 reads back as set; any other value, {1, 0} included, reads back as
    // {0}.
    EXPECT_EQ(C->GetContextProp(PropIDCTRLittleEndian, {}), ByteArray{Flag == ByteArray{1}});
    return RunSteps(*Prov, C.get(), true, Plain);
  };
  // The expected keystreams: AES-256 ECB over the counter blocks.
  ByteArray BigEndian, LittleEndian;
  ByteArray Be = IV, Le = IV;
  // Be increments from byte 15 and Le from byte 0, each carrying while a byte wraps to 0; with
  // IV[15] = 0xFF, Be's second block has byte 15 = 0 and byte 14 = 1, and Le's has byte 0 = 0 and
  // byte 1 = 1.
  for (int i = 0; i < 3; ++i) {
    BigEndian.insert(BigEndian.end(), Be.begin(), Be.end());
    LittleEndian.insert(LittleEndian.end(), Le.begin(), Le.end());
    for (int j = 15; j >= 0 && ++Be[j] == 0; --j) {
    }
    for (int j = 0; j < 16 && ++Le[j] == 0; ++j) {
    }
  }
  // ECB over the counter blocks gives the keystream; XOR with Plain gives what CTR must produce.
  auto Xor = [&](ByteArray Stream) {
    Stream = OpenSSLCrypt(EVP_aes_256_ecb(), true, Key, {}, Stream);
    for (size_t i = 0; i < Stream.size(); ++i) Stream[i] ^= Plain[i];
    return Stream;
  };
  EXPECT_EQ(Encrypt(ByteArray{0}), Xor(BigEndian));
  EXPECT_EQ(Encrypt(ByteArray{1}), Xor(LittleEndian));
  EXPECT_EQ(Encrypt(ByteArray{1, 0}), Xor(BigEndian));  // not a flag: the default
}

// ---------------------------------------------------------------------------
// Hashing against OpenSSL

TEST_F(BuiltInProvider, SHA1AndHMACSHA1MatchOpenSSL) {
  // SHA-1 is fed in pieces of 77 and 123 bytes, which cross its 64-byte block edge, and must equal
  // OpenSSL's digest of all 200 at once.
  const ByteArray Data = Pattern(200, 9);
  TElCryptoContextHolder H(Prov->HashInit(algSHA1, nullptr, nullptr, {}, nullptr));
  Prov->HashUpdate(H.get(), Data.data(), 77, nullptr, {}, nullptr);
  Prov->HashUpdate(H.get(), Data.data() + 77, 123, nullptr, {}, nullptr);
  ByteArray Expected(20);
  SHA1(Data.data(), Data.size(), Expected.data());
  EXPECT_EQ(Prov->HashFinal(H.get(), nullptr, {}, nullptr), Expected);

  // Key lengths cover empty, below, at and above the 64-byte HMAC block, where a key longer than a
  // block is hashed first.
  for (size_t KeyLen : {0u, 20u, 64u, 65u, 100u}) {
    const ByteArray Key = Pattern(KeyLen, 40);
    TElCryptoKeyHolder K(Prov->CreateKey(algGenericHMAC, 0, nullptr));
    K->SetValue(Key);
    TElCryptoContextHolder M(Prov->HashInit(algHMACSHA1, K.get(), nullptr, {}, nullptr));
    Prov->HashUpdate(M.get(), Data.data(), static_cast<int32_t>(Data.size()), nullptr, {}, nullptr);
    unsigned Len = 0;
    ByteArray Mac(20);
    HMAC(EVP_sha1(), Key.data(), static_cast<int>(Key.size()), Data.data(), Data.size(), Mac.data(),
         &Len);
    EXPECT_EQ(Prov->HashFinal(M.get(), nullptr, {}, nullptr), Mac) << KeyLen;
    // The MAC estimate is 20 bytes whatever the input size, and DigestSize gives the same length
    // in bits, 160.
    EXPECT_EQ(M->EstimateOutputSize(1000), 20);
    EXPECT_EQ(M->DigestSize(), 160);
  }
}

// Clone copies the running HMAC state, so the two contexts go on separately after the clone.
TEST_F(BuiltInProvider, ClonedHMACContextContinuesFromTheSameState) {
  TElCryptoKeyHolder K(Prov->CreateKey(algGenericHMAC, 0, nullptr));
  K->SetValue(BytesOf("key"));
  TElCryptoContextHolder A(Prov->HashInit(algHMACSHA1, K.get(), nullptr, {}, nullptr));
  Prov->HashUpdate(A.get(), "abc", 3, nullptr, {}, nullptr);
  TElCryptoContextHolder B(A->Clone(nullptr));
  EXPECT_EQ(Created, 3);  // key, context, clone
  Prov->HashUpdate(B.get(), "def", 3, nullptr, {}, nullptr);
  auto Hmac = [](const char* Text) {
    ByteArray Mac(20);
    unsigned Len = 0;
    HMAC(EVP_sha1(), "key", 3, reinterpret_cast<const uint8_t*>(Text), strlen(Text), Mac.data(),
         &Len);
    return Mac;
  };
  // B has seen abc then def, while A, finished afterwards, still covers only abc.
  EXPECT_EQ(Prov->HashFinal(B.get(), nullptr, {}, nullptr), Hmac("abcdef"));
  EXPECT_EQ(Prov->HashFinal(A.get(), nullptr, {}, nullptr), Hmac("abc"));
  TElCryptoKeyHolder S = SymKey(Pattern(32, 1));
  TElCryptoContextHolder E(Prov->EncryptInit(algAES256, pmECB, S.get(), nullptr, {}, nullptr));
  // A symmetric context cannot be cloned and raises 88093.
  EXPECT_EQ(CodeOf([&] { E->Clone(nullptr); }), 88093);
}

// ---------------------------------------------------------------------------
// Context properties

TEST_F(BuiltInProvider, SymmetricContextProperties) {
  // An ECB encryption context reports the key's and algorithm's figures, and padding set through
  // the property changes the size estimate.
  TElCryptoKeyHolder K = SymKey(Pattern(32, 1), Pattern(16, 2));
  TElCryptoContextHolder C(Prov->EncryptInit(algAES256, pmECB, K.get(), nullptr, {}, nullptr));
  // The cast reaches the built-in context type, which records what kind of context it is and which
  // operation it serves.
  auto& B = dynamic_cast<TElBuiltInCryptoContext&>(*C);
  EXPECT_EQ(B.ContextType(), TSBBuiltInCryptoContextType::cctSymCrypto);
  EXPECT_EQ(B.Operation(), TSBBuiltInCryptoContextOperation::ccoEncrypt);
  // The key and the context were each announced, yet ContextCount stays 0, so contexts are not
  // listed here.
  EXPECT_EQ(Created, 2);
  EXPECT_EQ(Prov->ContextCount(), 0);
  EXPECT_EQ(C->Algorithm(), algAES256);
  EXPECT_EQ(C->AlgorithmClass(), 1);
  EXPECT_EQ(C->KeySize(), 32);
  EXPECT_EQ(C->BlockSize(), 16);
  EXPECT_EQ(C->Mode(), pmECB);
  C->SetPadding(ppNone);
  EXPECT_EQ(C->Padding(), ppNone);
  // Without padding, 0 bytes are estimated as 16 and 17 bytes as 32.
  EXPECT_EQ(C->EstimateOutputSize(0), 16);
  EXPECT_EQ(C->EstimateOutputSize(17), 32);
  C->SetContextProp(PropIDPaddingType, BytesOf("pkcs#5"));
  EXPECT_EQ(C->Padding(), ppPKCS5);
  EXPECT_EQ(C->GetContextProp(PropIDPaddingType, {}), BytesOf("pkcs#5"));
  // With PKCS#5 each estimate grows by a block: 0 gives 32 and 17 gives 48.
  EXPECT_EQ(C->EstimateOutputSize(0), 32);
  EXPECT_EQ(C->EstimateOutputSize(17), 48);
  // The padding name is matched case-sensitively; the refused value appears in the message as hex
  // bytes.
  EXPECT_EQ(MessageOf([&] { C->SetContextProp(PropIDPaddingType, BytesOf("PKCS#5")); }),
            "Unsupported property value (504B43532335)");
  // An empty value puts padding back to none.
  C->SetContextProp(PropIDPaddingType, {});
  EXPECT_EQ(C->Padding(), ppNone);

  // Each call must raise its code, with What labelling a failure; properties of another mode,
  // another cipher or the public-key side raise different codes.
  struct {
    const char* What;
    std::function<void()> Call;
    int32_t Code;
  } Errors[] = {
      {"digest size", [&] { C->DigestSize(); }, 88092},
      {"key size write", [&] { C->SetKeySize(16); }, 88091},
      {"mode write", [&] { C->SetMode(2); }, 88091},
      {"nonce in ECB",
       [&] {
         C->SetContextProp(PropIDNonce, {1, 2});
       },
       88076},
      {"tag size in ECB", [&] { C->GetContextProp(PropIDTagSize, {}); }, 88076},
      {"RC4 property", [&] { C->GetContextProp(PropIDSkipKeystreamBytes, {}); }, 88092},
      {"RSA property", [&] { C->GetContextProp(PropIDAlgScheme, {}); }, 88074},
  };
  for (const auto& E : Errors) EXPECT_EQ(CodeOf(E.Call), E.Code) << E.What;
  const ByteArray Default{9};
  C->SetContextProp(PropIDMACAlgorithm, {1});  // not a context property: ignored
  EXPECT_EQ(C->GetContextProp(PropIDMACAlgorithm, Default), Default);

  // Contexts made directly by Create for CTR, GCM and CCM must report 4, 7 and 6 from Mode.
  for (auto [Mode, Reported] : {std::pair{pmCTR, 4}, std::pair{pmGCM, 7}, std::pair{pmCCM, 6}}) {
    auto M = TElBuiltInCryptoContext::Create(algAES256, Mode, K.get(), Prov.get(), nullptr);
    EXPECT_EQ(M->Mode(), Reported);
  }
}

// Parameters given at creation are handed on and read back through the context properties.
TEST_F(BuiltInProvider, ContextParametersReachTheEngine) {
  TElCryptoKeyHolder K = SymKey(Pattern(32, 1));
  TElRelativeDistinguishedName Params;
  Params.Add(PropIDNonce, Pattern(12, 8));
  // The tag size travels in the Int32ToPropValue form, the same form GetContextProp returns.
  Params.Add(PropIDTagSize, Int32ToPropValue(12));
  auto C = TElBuiltInCryptoContext::Create(algAES256, pmGCM, K.get(), Prov.get(), &Params);
  EXPECT_EQ(C->GetContextProp(PropIDNonce, {}), Pattern(12, 8));
  EXPECT_EQ(C->GetContextProp(PropIDTagSize, {}), Int32ToPropValue(12));
}

// A stream cipher has no blocks, so the estimate equals the input size: 5 in, 5 out.
TEST_F(BuiltInProvider, StreamCipherContextsEstimateByteForByte) {
  TElCryptoKeyHolder K = SymKey(Pattern(16, 1));
  TElCryptoContextHolder C(Prov->EncryptInit(algRC4, 0, K.get(), nullptr, {}, nullptr));
  EXPECT_EQ(C->EstimateOutputSize(5), 5);
  EXPECT_EQ(C->AlgorithmClass(), 2);
  // The keystream skip count is stored and read back as given, in the same integer form.
  C->SetContextProp(PropIDSkipKeystreamBytes, Int32ToPropValue(256));
  EXPECT_EQ(C->GetContextProp(PropIDSkipKeystreamBytes, {}), Int32ToPropValue(256));
}

// A registry with the ChaCha20-Poly1305 engine alone, so that a context gets it.
class TAEADOnlyFactory : public TElBuiltInSymmetricCryptoFactory {
 public:
  // Registers only the ChaCha20-Poly1305 descriptor, so any context served by this registry gets
  // that engine.
  void RegisterStandardCiphers() override {
    RegisterClass(&TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::Descriptor);
  }

 private:
  // The constructor is private; friendship lets the factory's Create template build it.
  friend class TElBuiltInSymmetricCryptoFactory;
  TAEADOnlyFactory() = default;
};

class TAEADProvider : public TElBuiltInCryptoProvider {
 public:
  // Construct finishes setting up the new provider; the factory hook below gives it the AEAD-only
  // registry.
  static std::unique_ptr<TAEADProvider> Create() {
    return Construct(std::unique_ptr<TAEADProvider>(new TAEADProvider(nullptr)), nullptr);
  }
  std::unique_ptr<TElBuiltInSymmetricCryptoFactory> CreateSymmetricCryptoFactory() override {
    return TElBuiltInSymmetricCryptoFactory::Create<TAEADOnlyFactory>();
  }

 protected:
  using TElBuiltInCryptoProvider::TElBuiltInCryptoProvider;
};

// The tag property takes exactly 16 bytes: 15 or 17 raise 88082, and an accepted tag reads back
// unchanged.
TEST(BuiltInProviderAEAD, ChaCha20Poly1305TagMustBeSixteenBytes) {
  auto P = TAEADProvider::Create();
  TElCryptoKeyHolder K(P->CreateKey(algGenericSymmetric, 0, nullptr));
  K->SetValue(Pattern(32, 1));
  K->SetIV(Pattern(12, 2));
  auto C = TElBuiltInCryptoContext::Create(algChaCha20, pmAEADChaCha20Poly1305, K.get(), P.get(),
                                           nullptr);
  // ASSERT stops here if the context got another engine, since the tag checks below depend on this
  // one.
  ASSERT_NE(dynamic_cast<TElBuiltInAEADChaCha20Poly1305SymmetricCrypto*>(C->SymCrypto()), nullptr);
  EXPECT_EQ(CodeOf([&] { C->SetContextProp(PropIDChaCha20Poly1305Tag, Pattern(15, 0)); }), 88082);
  EXPECT_EQ(CodeOf([&] { C->SetContextProp(PropIDChaCha20Poly1305Tag, Pattern(17, 0)); }), 88082);
  C->SetContextProp(PropIDChaCha20Poly1305Tag, Pattern(16, 0));
  EXPECT_EQ(C->GetContextProp(PropIDChaCha20Poly1305Tag, {}), Pattern(16, 0));
}

// ---------------------------------------------------------------------------
// Errors of the steps

TEST_F(BuiltInProvider, StepErrors) {
  // Refusals before a context exists announce nothing; afterwards, mixed-up context kinds and
  // wrong owners are refused with 88074.
  TElCryptoKeyHolder K = SymKey(Pattern(32, 1));
  TElCryptoKeyHolder Mac(Prov->CreateKey(algGenericHMAC, 0, nullptr));
  const int Before = Created;
  // A hash identifier cannot encrypt and raises 88073.
  EXPECT_EQ(CodeOf([&] { Prov->EncryptInit(algSHA1, 0, K.get(), nullptr, {}, nullptr); }), 88073);
  // The message names the identifier in decimal: 0x7408 is 29704.
  EXPECT_EQ(MessageOf([&] { Prov->EncryptInit(0x7408, 0, K.get(), nullptr, {}, nullptr); }),
            "Unsupported algorithm (29704)");
  // No engine takes the generic identifier: refused when the context is made.
  EXPECT_EQ(
      CodeOf([&] { Prov->EncryptInit(algGenericSymmetric, 0, K.get(), nullptr, {}, nullptr); }),
      88081);
  // Asking HashInit for a cipher also names the identifier in decimal.
  EXPECT_EQ(MessageOf([&] { Prov->HashInit(algAES256, nullptr, nullptr, {}, nullptr); }),
            "Unsupported hash algorithm (28679)");
  // An HMAC over a symmetric key instead of an HMAC key raises 88070.
  EXPECT_EQ(CodeOf([&] { Prov->HashInit(algHMACSHA1, K.get(), nullptr, {}, nullptr); }), 88070);
  EXPECT_EQ(Created, Before);  // nothing was announced

  TElCryptoContextHolder Sym(Prov->EncryptInit(algAES256, pmECB, K.get(), nullptr, {}, nullptr));
  TElCryptoContextHolder Hash(Prov->HashInit(algHMACSHA1, Mac.get(), nullptr, {}, nullptr));
  uint8_t Buf[32];
  int32_t Size = 32;
  // Each step checks the kind of its context: hashing with a cipher context, encrypting with a
  // hash context or signing with a cipher context all give 88074.
  EXPECT_EQ(CodeOf([&] { Prov->HashUpdate(Sym.get(), Buf, 1, nullptr, {}, nullptr); }), 88074);
  EXPECT_EQ(
      CodeOf([&] { Prov->EncryptUpdate(Hash.get(), Buf, 1, Buf, Size, nullptr, {}, nullptr); }),
      88074);
  EXPECT_EQ(CodeOf([&] { Prov->SignUpdate(Sym.get(), Buf, 1, Buf, Size, nullptr, {}, nullptr); }),
            88074);
  // Setting a nonce on an HMAC context raises nothing, unlike the ECB context above.
  EXPECT_EQ(CodeOf([&] { Hash->SetContextProp(PropIDNonce, {1}); }), 0);  // the hash engine's

  // A context goes back only to its own provider.
  auto Other = TElBuiltInCryptoProvider::Create();
  // Ref is a copy, so it can be seen that the foreign release leaves it untouched.
  TElCustomCryptoContext* Ref = Sym.get();
  EXPECT_EQ(CodeOf([&] { Other->ReleaseCryptoContext(Ref); }), 88074);
  EXPECT_EQ(Ref, Sym.get());
  TElCustomCryptoContext* Null = nullptr;
  // A null context is also refused with 88074 rather than ignored.
  EXPECT_EQ(CodeOf([&] { Prov->ReleaseCryptoContext(Null); }), 88074);
  const int DestroyedBefore = Destroyed;
  // release takes ownership out of the holder first, so the context is freed once, by the
  // provider, which then clears Ref.
  Ref = Sym.release();
  Prov->ReleaseCryptoContext(Ref);
  EXPECT_EQ(Ref, nullptr);
  EXPECT_EQ(Destroyed, DestroyedBefore + 1);
}

// Public-key keys and contexts can be made, but generating, finishing and signing are refused; the
// context only gathers input.
TEST_F(BuiltInProvider, PublicKeyRequestsAreRefusedAsUnsupported) {
  TElCryptoKeyHolder Rsa(Prov->CreateKey(algRSA, 0, nullptr));
  EXPECT_EQ(CodeOf([&] { Rsa->Generate(1024, nullptr, {}, nullptr); }), 88067);
  TElCryptoContextHolder C(Prov->EncryptInit(algRSA, 0, Rsa.get(), nullptr, {}, nullptr));
  uint8_t Buf[8] = {};
  int32_t Size = 0;
  // A null output buffer asks for a size: Size comes back as 1 and nothing is gathered.
  Prov->EncryptUpdate(C.get(), Buf, 8, nullptr, Size, nullptr, {}, nullptr);
  EXPECT_EQ(Size, 1);
  EXPECT_TRUE(dynamic_cast<TElBuiltInCryptoContext&>(*C).Spool().empty());
  Size = 8;
  // With a buffer, the input is gathered in the spool and no output is written, so Size becomes 0.
  Prov->EncryptUpdate(C.get(), Buf, 8, Buf, Size, nullptr, {}, nullptr);
  EXPECT_EQ(Size, 0);
  EXPECT_EQ(dynamic_cast<TElBuiltInCryptoContext&>(*C).Spool().size(), 8u);
  // Only the final step gives the refusal.
  EXPECT_EQ(MessageOf([&] { Prov->EncryptFinal(C.get(), nullptr, Size, nullptr, {}, nullptr); }),
            "Public-key cryptography is not supported");
  // The properties are held all the same.
  C->SetContextProp(PropIDAlgScheme, BytesOf("oaep"));
  EXPECT_EQ(C->GetContextProp(PropIDAlgScheme, {}), BytesOf("oaep"));
  EXPECT_EQ(CodeOf([&] { Prov->SignInit(algRSA, Rsa.get(), false, nullptr, {}, nullptr); }), 88067);
  // Size limits are checked before anything else.
  auto& Key = dynamic_cast<TElBuiltInPublicKeyCryptoKey&>(*Rsa);
  // 8192 bits are accepted and 8193 raise 88071, so the limit lies between the two.
  Key.SetBits(8192);
  TElCryptoContextHolder Ok(Prov->EncryptInit(algRSA, 0, Rsa.get(), nullptr, {}, nullptr));
  Key.SetBits(8193);
  EXPECT_EQ(CodeOf([&] { Prov->EncryptInit(algRSA, 0, Rsa.get(), nullptr, {}, nullptr); }), 88071);
  // Bits go back to 0 so that the size limit, checked first, does not decide the EC case below.
  Key.SetBits(0);
  // No engine for the generic EC identifier.
  EXPECT_EQ(CodeOf([&] { Prov->EncryptInit(algEC, 0, Rsa.get(), nullptr, {}, nullptr); }), 88081);
}

// ---------------------------------------------------------------------------
// Creation notices that raise, releases by the wrong provider, one-shots

// Every way the provider makes an object: when the OnCreateObject handler
// raises, the handler's error reaches the caller, the object gets its
// destruction notice, is taken off the provider's lists and is freed (the
// sanitizer build checks that nothing leaks).
TEST(BuiltInProviderCreation, ObjectsAreFreedWhenTheCreationNoticeRaises) {
  // With and without key listing, every creating path is run once while the create handler raises.
  for (bool Store : {false, true}) {
    SCOPED_TRACE(Store ? "listed" : "not listed");
    auto Options = TElBuiltInCryptoProviderOptions::Create();
    Options->SetStoreKeys(Store);
    auto P = TElBuiltInCryptoProvider::Create(*Options);
    bool Refuse = false;
    std::vector<TObject*> Created, Destroyed;
    // The handler records each announced object and raises only while Refuse is true, so the setup
    // objects below are made normally.
    P->SetOnCreateObject([&](TObject*, TObject* Obj) {
      Created.push_back(Obj);
      if (Refuse) throw Exception("refused");
    });
    P->SetOnDestroyObject([&](TObject*, TObject* Obj) { Destroyed.push_back(Obj); });
    TElCryptoKeyHolder Key(P->CreateKey(algGenericSymmetric, 0, nullptr));
    Key->SetValue(Pattern(32, 1));
    Key->SetIV(Pattern(16, 2));
    TElCryptoKeyHolder Mac(P->CreateKey(algGenericHMAC, 0, nullptr));
    TElCryptoContextHolder Hash(P->HashInit(algSHA1, nullptr, nullptr, {}, nullptr));
    TElCustomCryptoObject* Obj = P->CreateObject(nullptr);
    // Counts of listed keys, contexts, objects and containers; a refused creation must leave all
    // four as they were.
    const auto Counts = [&] {
      return std::vector<int32_t>{P->KeyCount(), P->ContextCount(), P->ObjectCount(),
                                  P->ContainerCount()};
    };
    const std::vector<int32_t> Before = Counts();
    const std::pair<const char*, std::function<void()>> Paths[] = {
        {"CreateKey", [&] { P->CreateKey(algGenericSymmetric, 0, nullptr); }},
        {"CloneKey", [&] { P->CloneKey(Key.get()); }},
        {"CreateObject", [&] { P->CreateObject(nullptr); }},
        {"CloneObject", [&] { P->CloneObject(Obj); }},
        {"CreateKeyContainer", [&] { P->CreateKeyContainer(false, u"c", kcamDefault, nullptr); }},
        {"EncryptInit", [&] { P->EncryptInit(algAES256, pmCBC, Key.get(), nullptr, {}, nullptr); }},
        {"DecryptInit", [&] { P->DecryptInit(algAES256, pmCBC, Key.get(), nullptr, {}, nullptr); }},
        {"HashInit", [&] { P->HashInit(algHMACSHA1, Mac.get(), nullptr, {}, nullptr); }},
        {"context Clone", [&] { Hash->Clone(nullptr); }},
    };
    Refuse = true;
    for (const auto& [Name, Make] : Paths) {
      SCOPED_TRACE(Name);
      Created.clear();
      Destroyed.clear();
      EXPECT_EQ(MessageOf(Make), "refused");
      // One create notice per path: the handler raises on the first object made, so no second one
      // follows.
      ASSERT_EQ(Created.size(), 1u);
      EXPECT_EQ(Destroyed, Created);  // the refused object, and only it
      EXPECT_EQ(Counts(), Before);
    }
    // Refuse is cleared before cleanup so releasing Obj and the holders runs normally.
    Refuse = false;
    P->ReleaseObject(Obj);
  }
}

// Each provider gives back only what it made: another provider's release
// leaves the object, the caller's reference and both providers' notices alone.
TEST_F(BuiltInProvider, ForeignObjectsAreLeftAlone) {
  // Other counts its own destroy notices to show that a foreign release sends none there.
  auto Other = TElBuiltInCryptoProvider::Create();
  int OtherDestroyed = 0;
  Other->SetOnDestroyObject([&](TObject*, TObject*) { ++OtherDestroyed; });
  TElCryptoKeyHolder Key = SymKey(Pattern(32, 1), Pattern(16, 2));
  TElCustomCryptoObject* Obj = Prov->CreateObject(nullptr);
  TElCustomCryptoKeyContainer* Container =
      Prov->CreateKeyContainer(false, u"c", kcamDefault, nullptr);
  TElCustomCryptoContext* Ctx =
      Prov->EncryptInit(algAES256, pmCBC, Key.get(), nullptr, {}, nullptr);

  // Copies of the pointers go to Other, so the originals stay for the checks and the owner's
  // cleanup.
  TElCustomCryptoKey* K = Key.get();
  TElCustomCryptoObject* O = Obj;
  TElCustomCryptoKeyContainer* C = Container;
  TElCustomCryptoContext* X = Ctx;
  Other->ReleaseKey(K);
  Other->ReleaseObject(O);
  Other->ReleaseKeyContainer(C);
  // Deleting the container from Other is ignored too; of these calls only ReleaseCryptoContext
  // raises.
  Other->DeleteKeyContainer(C);
  EXPECT_EQ(CodeOf([&] { Other->ReleaseCryptoContext(X); }), 88074);
  EXPECT_EQ(K, Key.get());
  EXPECT_EQ(O, Obj);
  EXPECT_EQ(C, Container);
  EXPECT_EQ(X, Ctx);
  EXPECT_EQ(Destroyed, 0);
  EXPECT_EQ(OtherDestroyed, 0);
  EXPECT_EQ(Prov->ContainerCount(), 1);
  // Everything still works for its own provider.
  EXPECT_EQ(Key->Value(), Pattern(32, 1));
  uint8_t Block[16] = {};
  int32_t Size = 16;
  // The context still encrypts a whole block after Other's attempts.
  Prov->EncryptUpdate(Ctx, Block, 16, Block, Size, nullptr, {}, nullptr);
  EXPECT_EQ(Size, 16);
  Prov->ReleaseCryptoContext(Ctx);
  Prov->ReleaseKeyContainer(Container);
  Prov->ReleaseObject(Obj);
  EXPECT_EQ(Ctx, nullptr);
  EXPECT_EQ(Container, nullptr);
  EXPECT_EQ(Obj, nullptr);
  // Three destroy notices, for context, container and object; the key's comes later from its
  // holder.
  EXPECT_EQ(Destroyed, 3);
}

// The one-shot Hash of the framework over the built-in steps: the digest of
// every call is its own, matches OpenSSL, and the call's context is released.
TEST_F(BuiltInProvider, OneShotHashMatchesOpenSSLAndReleasesItsContext) {
  // The one-shot Hash makes a context, hashes and releases it, so each call gives one create and
  // one destroy notice.
  const ByteArray A = Pattern(100, 3), B = Pattern(57, 4);
  ByteArray Expected(20);
  SHA1(A.data(), A.size(), Expected.data());
  const ByteArray First =
      Prov->Hash(algSHA1, nullptr, A.data(), static_cast<int32_t>(A.size()), nullptr, {}, nullptr);
  EXPECT_EQ(First, Expected);
  EXPECT_EQ(Created, 1);
  EXPECT_EQ(Destroyed, 1);
  // The OID overload; its result is a separate array, so First keeps its bytes.
  const ByteArray Second = Prov->Hash(OIDFromAlgorithm(algSHA1), {}, nullptr, B.data(),
                                      static_cast<int32_t>(B.size()), nullptr, {}, nullptr);
  SHA1(B.data(), B.size(), Expected.data());
  EXPECT_EQ(Second, Expected);
  SHA1(A.data(), A.size(), Expected.data());
  EXPECT_EQ(First, Expected);  // untouched by the second call

  // A 70-byte MAC key, longer than the 64-byte block, goes through the one-shot with a key.
  TElCryptoKeyHolder Mac(Prov->CreateKey(algGenericHMAC, 0, nullptr));
  const ByteArray MacKey = Pattern(70, 5);
  Mac->SetValue(MacKey);
  unsigned Len = 0;
  ByteArray ExpectedMac(20);
  HMAC(EVP_sha1(), MacKey.data(), static_cast<int>(MacKey.size()), A.data(), A.size(),
       ExpectedMac.data(), &Len);
  EXPECT_EQ(Prov->Hash(algHMACSHA1, Mac.get(), A.data(), static_cast<int32_t>(A.size()), nullptr,
                       {}, nullptr),
            ExpectedMac);
  EXPECT_EQ(Created - Destroyed, 1);  // only the MAC key is still out
}

// The one-shot size query of the framework: an estimate that OutSize cannot
// hold is refused, not cut to 32 bits.
TEST_F(BuiltInProvider, OneShotSizeQueryBeyondThirtyTwoBitsIsRefused) {
  // A null output buffer makes Encrypt report the size it would need instead of encrypting.
  TElCryptoKeyHolder K = SymKey(Pattern(32, 1), Pattern(16, 2));
  TElRelativeDistinguishedName Padded;
  Padded.Add(PropIDPaddingType, BytesOf("pkcs#5"));
  int32_t Size = 0;
  // 0x7FFFFFE0 bytes are whole blocks, so PKCS#5 needs one more; the answer 0x7FFFFFF0 still fits
  // in Size.
  Prov->Encrypt(algAES256, pmCBC, K.get(), nullptr, 0x7FFFFFE0, nullptr, Size, &Padded, {},
                nullptr);
  EXPECT_EQ(Size, 0x7FFFFFF0);  // one padding block more
  // From 0x7FFFFFF0 up, one more block reaches 0x80000000 or beyond, past INT32_MAX, so each query
  // raises 88080 and leaves Size at 0.
  for (int32_t InSize : {0x7FFFFFF0, 0x7FFFFFF8, INT32_MAX}) {
    SCOPED_TRACE(InSize);
    Size = 0;
    EXPECT_EQ(CodeOf([&] {
                Prov->Encrypt(algAES256, pmCBC, K.get(), nullptr, InSize, nullptr, Size, &Padded,
                              {}, nullptr);
              }),
              88080);
    EXPECT_EQ(Size, 0);
  }
  EXPECT_EQ(Created - Destroyed, 1);  // the contexts of the queries were released
  // The estimate itself is bounded at both ends, with no overflow on the way.
  TElCryptoContextHolder C(Prov->EncryptInit(algAES256, pmCBC, K.get(), nullptr, {}, nullptr));
  C->SetPadding(ppPKCS5);
  // Matching 0 → 32 and 17 → 48 above: INT64_MAX - 32 rounded down to a multiple of 16 is
  // INT64_MAX - 47, plus 32 gives INT64_MAX - 15, while INT64_MAX - 31 would pass the top and is
  // held at INT64_MAX.
  EXPECT_EQ(C->EstimateOutputSize(INT64_MAX), INT64_MAX);
  EXPECT_EQ(C->EstimateOutputSize(INT64_MAX - 31), INT64_MAX);
  EXPECT_EQ(C->EstimateOutputSize(INT64_MAX - 32), INT64_MAX - 15);
  EXPECT_EQ(C->EstimateOutputSize(0), 32);
  // Negative sizes are estimated as if 0, including INT64_MIN.
  EXPECT_EQ(C->EstimateOutputSize(-1), 32);
  EXPECT_EQ(C->EstimateOutputSize(INT64_MIN), 32);
}

// DecryptKey unwraps a key encrypted under a key-encryption key; the one-shot
// it runs on sets no padding, so the wrapped key is whole blocks.
TEST_F(BuiltInProvider, DecryptKeyUnwrapsAKey) {
  // Inner is wrapped by OpenSSL with AES-256-CBC and no padding; its 32 bytes are two blocks, all
  // written by the update, so no final call is needed.
  const ByteArray Kek = Pattern(32, 9), IV = Pattern(16, 10), Inner = Pattern(32, 11);
  ByteArray Wrapped(32);
  int L = 0;
  EVP_CIPHER_CTX* X = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(X, EVP_aes_256_cbc(), nullptr, Kek.data(), IV.data());
  EVP_CIPHER_CTX_set_padding(X, 0);
  EVP_EncryptUpdate(X, Wrapped.data(), &L, Inner.data(), static_cast<int>(Inner.size()));
  EVP_CIPHER_CTX_free(X);
  ASSERT_EQ(L, 32);

  // The key-encryption key carries both the key and the IV the wrapping used.
  TElCryptoKeyHolder K = SymKey(Kek, IV);
  const ByteArray AES256 = OIDFromAlgorithm(algAES256);
  const int CreatedBefore = Created;
  TElCryptoKeyHolder New(
      Prov->DecryptKey(Wrapped.data(), 32, AES256, {}, K.get(), AES256, {}, nullptr, {}, nullptr));
  ASSERT_NE(New, nullptr);
  EXPECT_EQ(New->Value(), Inner);
  EXPECT_EQ(New->CryptoProvider(), Prov.get());
  EXPECT_NE(dynamic_cast<TElBuiltInSymmetricCryptoKey*>(New.get()), nullptr);
  EXPECT_EQ(Created - CreatedBefore, 3);  // two contexts and the new key
  EXPECT_EQ(Created - Destroyed, 2);      // the contexts are gone again

  const int Live = Created - Destroyed;
  // A cipher the provider does not have, or no key: "Decryption failed".
  EXPECT_EQ(MessageOf([&] {
              Prov->DecryptKey(Wrapped.data(), 32, AES256, {}, K.get(), ByteArray{0x2A, 0x03}, {},
                               nullptr, {}, nullptr);
            }),
            "Decryption failed");
  EXPECT_EQ(MessageOf([&] {
              Prov->DecryptKey(Wrapped.data(), 32, AES256, {}, nullptr, AES256, {}, nullptr, {},
                               nullptr);
            }),
            "Decryption failed");
  // Wrapped data that is not whole blocks gives the engine's error and no key.
  EXPECT_ANY_THROW(
      Prov->DecryptKey(Wrapped.data(), 31, AES256, {}, K.get(), AES256, {}, nullptr, {}, nullptr));
  // The failed unwrap leaves no extra live objects behind.
  EXPECT_EQ(Created - Destroyed, Live);
}

}  // namespace
