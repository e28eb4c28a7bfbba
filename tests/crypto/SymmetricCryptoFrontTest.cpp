// The cipher front end against a recording provider: construction checks,
// provider choice, what reaches the provider at initialisation, and how the
// properties are routed between the fields and the context.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "TestSupport.h"
#include "crypto/SBRC4Crypto.h"
#include "crypto/SBSymmetricCrypto.h"
#include "crypto/SBSymmetricCryptoFactory.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "provider/SBCryptoProvUtils.h"

namespace {

using SBSymmetricCrypto::EElSymmetricCryptoError;
using M = TSBSymmetricCryptoMode;
using P = TSBSymmetricCipherPadding;

// Keeps the algorithm, value and IV in plain fields, so tests can compare the front end's views
// with them, down to object identity.
class TRecKey : public TElCustomCryptoKey {
 public:
  TRecKey(TElCustomCryptoProvider* Prov, int32_t Alg) : TElCustomCryptoKey(Prov), FAlg(Alg) {}
  int32_t Algorithm() const override { return FAlg; }
  const ByteArray& Value() const override { return FValue; }
  void SetValue(const ByteArray& V) override { FValue = V; }
  const ByteArray& IV() const override { return FIV; }
  void SetIV(const ByteArray& V) override { FIV = V; }

 private:
  int32_t FAlg;
  ByteArray FValue, FIV;
};

// Reports a block size of 8 and a key size of 24, unlike the provider's algorithm properties of 16
// and 32, so a test can tell whether a getter read the context or the provider. Padding starts at
// -1 to show whether the front end wrote it.
class TRecContext : public TElCustomCryptoContext {
 public:
  TRecContext(TElCustomCryptoProvider* Prov, int32_t Mode, int32_t Class)
      : TElCustomCryptoContext(Prov), FMode(Mode), FClass(Class) {}
  int32_t AlgorithmClass() const override { return FClass; }
  int32_t Mode() const override { return FMode; }
  int32_t Padding() const override { return FPadding; }
  void SetPadding(int32_t V) override { FPadding = V; }
  int32_t BlockSize() const override { return 8; }
  int32_t KeySize() const override { return 24; }
  // An ID that was never set returns the caller's Default.
  ByteArray GetContextProp(const ByteArray& ID, const ByteArray& Default) override {
    auto It = Props.find(ID);
    return It == Props.end() ? Default : It->second;
  }
  void SetContextProp(const ByteArray& ID, const ByteArray& V) override { Props[ID] = V; }

  // Holds every property the front end wrote, keyed by ID, for tests to read back.
  std::map<ByteArray, ByteArray> Props;

 private:
  int32_t FMode, FClass;
  int32_t FPadding = -1;
};

// Supports the identifiers in Algorithms (and the one-byte OIDs of them); a
// stream cipher for StreamAlg. Updates XOR the input with 0x5A.
class TRecProvider : public TElVudoruraCryptoProvider {
 public:
  static std::unique_ptr<TRecProvider> Create(std::set<int32_t> Algorithms) {
    auto Prov = Construct(std::unique_ptr<TRecProvider>(new TRecProvider), nullptr);
    Prov->Algorithms = std::move(Algorithms);
    return Prov;
  }

  using TElCustomCryptoProvider::CreateKey;
  using TElCustomCryptoProvider::DecryptInit;
  using TElCustomCryptoProvider::EncryptInit;
  using TElCustomCryptoProvider::GetAlgorithmClass;
  using TElCustomCryptoProvider::GetAlgorithmProperty;
  using TElCustomCryptoProvider::IsAlgorithmSupported;

  // Records each mode asked about, so AskedModes.back() gives the provider mode number of the
  // latest question.
  bool IsAlgorithmSupported(int32_t Alg, int32_t Mode) override {
    AskedModes.push_back(Mode);
    return Algorithms.count(Alg) != 0;
  }
  // Accepts only one-byte OIDs and treats the byte as an identifier, so {0x10} is found in the
  // fixture's set.
  bool IsAlgorithmSupported(const ByteArray& OID, const ByteArray&, int32_t Mode) override {
    return OID.size() == 1 && IsAlgorithmSupported(OID[0], Mode);
  }
  // Class 2 marks the stream cipher. StreamAlg is -1 until a test sets it, so by default every
  // identifier reports class 1.
  int32_t GetAlgorithmClass(int32_t Alg) override { return Alg == StreamAlg ? 2 : 1; }
  // Answers 16 for the block-size property and 32 for any other ID, recording the mode it was
  // asked in.
  ByteArray GetAlgorithmProperty(int32_t, int32_t Mode, const ByteArray& ID) override {
    PropertyModes.push_back(Mode);
    return Int32ToPropValue(ID == PropIDBlockSize ? 16 : 32);
  }
  TElCustomCryptoKey* CreateKey(int32_t Alg, int32_t,
                                const TElRelativeDistinguishedName*) override {
    ++LiveKeys;
    return new TRecKey(this, Alg);
  }
  // Keys this provider does not own are left alone. LiveKeys lets tests count the keys still
  // alive.
  void ReleaseKey(TElCustomCryptoKey*& Key) override {
    if (!OwnsObject(Key)) return;
    --LiveKeys;
    delete Key;
    Key = nullptr;
  }
  TElCustomCryptoContext* EncryptInit(int32_t Alg, int32_t Mode, TElCustomCryptoKey* Key,
                                      const TElRelativeDistinguishedName* Params,
                                      const TSBProgressFunc&, void*) override {
    return Record("encrypt", Alg, Mode, Key, Params);
  }
  TElCustomCryptoContext* DecryptInit(int32_t Alg, int32_t Mode, TElCustomCryptoKey* Key,
                                      const TElRelativeDistinguishedName* Params,
                                      const TSBProgressFunc&, void*) override {
    return Record("decrypt", Alg, Mode, Key, Params);
  }
  void EncryptUpdate(TElCustomCryptoContext* Context, const void* In, int32_t InSize, void* Out,
                     int32_t& OutSize, const TElRelativeDistinguishedName* Params,
                     const TSBProgressFunc&, void*) override {
    // A null context is refused with SInvalidContext and code 88074.
    if (Context == nullptr) throw EElCryptoProviderError(SInvalidContext, 88074);
    LastIn = In;
    LastOut = Out;
    UpdateParams = Params;
    // XOR with 0x5A stands in for encryption, and the output size equals the input size. An input
    // byte of 1 therefore comes out as 1 ^ 0x5A.
    for (int32_t I = 0; I < InSize; ++I)
      static_cast<uint8_t*>(Out)[I] = static_cast<const uint8_t*>(In)[I] ^ 0x5A;
    OutSize = InSize;
  }
  void ReleaseCryptoContext(TElCustomCryptoContext*& Context) override {
    // A context from another provider throws, so a test fails if the front end hands a context
    // back to the wrong provider.
    if (Context == nullptr || Context->Provider() != this)
      throw EElCryptoProviderError(SInvalidContext, 88074);
    ++Released;
    delete Context;
    Context = nullptr;
  }

  std::set<int32_t> Algorithms;
  int32_t StreamAlg = -1;
  std::vector<int32_t> AskedModes, PropertyModes;
  std::string LastOp;
  int32_t LastAlg = 0, LastMode = -1;
  TElCustomCryptoKey* LastKey = nullptr;
  std::vector<std::pair<ByteArray, ByteArray>> LastParams;
  std::vector<uint8_t> LastTags;
  const void* LastIn = nullptr;
  void* LastOut = nullptr;
  const TElRelativeDistinguishedName* UpdateParams = nullptr;
  int Released = 0, LiveKeys = 0;

 protected:
  TRecProvider() : TElVudoruraCryptoProvider(nullptr) {}

 private:
  // Clears the previous record first, so an initialisation without a parameter list leaves
  // LastParams and LastTags empty. Entries are copied as OID and value pairs, with tags kept in
  // step.
  TElCustomCryptoContext* Record(const char* Op, int32_t Alg, int32_t Mode, TElCustomCryptoKey* Key,
                                 const TElRelativeDistinguishedName* Params) {
    LastOp = Op;
    LastAlg = Alg;
    LastMode = Mode;
    LastKey = Key;
    LastParams.clear();
    LastTags.clear();
    for (int32_t I = 0; Params != nullptr && I < Params->Count(); ++I) {
      LastParams.emplace_back(Params->OIDs(I), Params->Values(I));
      LastTags.push_back(Params->Tags(I));
    }
    // Each initialisation returns a new context whose class matches GetAlgorithmClass for the same
    // identifier.
    return new TRecContext(this, Mode, Alg == StreamAlg ? 2 : 1);
  }
};

// The fixture's provider knows the three AES identifiers, RC4 and 0x10. The key material is made
// on that provider.
class FrontEndTest : public testing::Test {
 protected:
  std::unique_ptr<TRecProvider> Prov =
      TRecProvider::Create({algAES128, algAES192, algAES256, algRC4, 0x10});
  std::unique_ptr<TElSymmetricKeyMaterial> KM = TElSymmetricKeyMaterial::Create(Prov.get());
};

template <class F>
std::string ErrorOf(F&& Call) {
  return testsupport::ErrorMessageOf<EElSymmetricCryptoError>(std::forward<F>(Call));
}

// The front-end enum values and the provider numbers differ. Enum value 8 is no known mode and
// maps to 0, while cmAEADChaCha20Poly1305 maps to provider number 8.
TEST(SymmetricCryptoMaps, ModesAndPaddingsIncludingUnknownValues) {
  const std::pair<M, int32_t> Modes[] = {
      {M::cmDefault, 0}, {M::cmECB, 1}, {M::cmCBC, 2}, {M::cmCTR, 4},
      {M::cmCFB8, 3},    {M::cmGCM, 7}, {M::cmCCM, 6}, {M::cmAEADChaCha20Poly1305, 8}};
  for (auto [Mode, Number] : Modes) {
    EXPECT_EQ(ModeToProviderMode(Mode), Number);
    EXPECT_EQ(ProviderModeToMode(Number), Mode);
  }
  EXPECT_EQ(ModeToProviderMode(static_cast<M>(8)), 0);
  EXPECT_EQ(ModeToProviderMode(static_cast<M>(255)), 0);
  // Provider numbers 5 and 9, and out-of-range values, come back as cmDefault.
  for (int32_t Unknown : {5, 9, -1, 256}) EXPECT_EQ(ProviderModeToMode(Unknown), M::cmDefault);

  EXPECT_EQ(PaddingToProviderPadding(P::cpNone), 0);
  EXPECT_EQ(PaddingToProviderPadding(P::cpPKCS5), 1);
  EXPECT_EQ(PaddingToProviderPadding(P::cpANSIX923), 2);
  EXPECT_EQ(PaddingToProviderPadding(static_cast<P>(7)), 0);
  EXPECT_EQ(ProviderPaddingToPadding(1), P::cpPKCS5);
  EXPECT_EQ(ProviderPaddingToPadding(2), P::cpANSIX923);
  // Provider padding 0 and unknown numbers both come back as cpNone.
  for (int32_t Unknown : {0, 3, -1}) EXPECT_EQ(ProviderPaddingToPadding(Unknown), P::cpNone);
}

// Construction asks the provider about ECB as mode 1. The test checks the defaults: PKCS5 padding,
// big-endian counter, 16-byte tag, empty nonce, no MAC and no context.
TEST_F(FrontEndTest, ConstructorByIdentifierSetsTheDocumentedDefaults) {
  auto C = TElAESSymmetricCrypto::Create(algAES256, M::cmECB, Prov.get());
  EXPECT_EQ(Prov->AskedModes.back(), 1);
  EXPECT_EQ(C->AlgID(), algAES256);
  EXPECT_EQ(C->Mode(), M::cmECB);
  EXPECT_EQ(C->Padding(), P::cpPKCS5);
  EXPECT_FALSE(C->CTRLittleEndian());
  EXPECT_EQ(C->TagSize(), 16);
  EXPECT_TRUE(C->Nonce().empty());
  EXPECT_EQ(C->MACAlgorithm(), algNone);
  EXPECT_EQ(C->Context(), nullptr);
  EXPECT_EQ(&C->ClassType(), &TElAESSymmetricCrypto::Class());
  EXPECT_TRUE(TElSymmetricCrypto::Class().IsInstance(C.get()));
  EXPECT_FALSE(TElRC4SymmetricCrypto::Class().IsInstance(C.get()));

  // The manager-taking twin leaves the tag size at 0; CTR is asked as 4.
  auto Mgr = TElCustomCryptoProviderManager::Create();
  auto D = TElSymmetricCrypto::Create(algAES128, M::cmCTR, Mgr.get(), Prov.get());
  EXPECT_EQ(Prov->AskedModes.back(), 4);
  EXPECT_EQ(D->TagSize(), 0);
  EXPECT_EQ(D->CryptoProviderManager(), Mgr.get());
}

TEST_F(FrontEndTest, UnsupportedAlgorithmsAreRefusedWithTheirMessages) {
  EXPECT_EQ(ErrorOf([&] { TElSymmetricCrypto::Create(12345, M::cmECB, Prov.get()); }),
            "Unsupported algorithm 12345");
  EXPECT_EQ(ErrorOf([&] { TElAESSymmetricCrypto::Create(12345, M::cmCBC, Prov.get()); }),
            "Unsupported algorithm 12345");
  // OID 1.2.840.113549.3.7 is not among the provider's.
  const ByteArray OID = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x07};
  // The message shows the OID in dotted form inside parentheses.
  EXPECT_EQ(ErrorOf([&] { TElSymmetricCrypto::Create(OID, M::cmCBC, Prov.get()); }),
            "Unsupported algorithm (1.2.840.113549.3.7)");
  // A one-byte OID the recording provider maps onto an identifier it knows.
  auto C = TElSymmetricCrypto::Create(ByteArray{0x10}, M::cmCBC, Prov.get());
  // When built from an OID, the identifier stays algNone and the tag size is 0.
  EXPECT_EQ(C->AlgID(), algNone);
  EXPECT_EQ(C->AlgOID(), ByteArray{0x10});
  EXPECT_EQ(C->TagSize(), 0);
}

// With a block cipher, cmDefault turns into cmCBC. When the provider reports identifier 0 as a
// stream cipher, the mode becomes cmDefault even if ECB was asked for.
TEST_F(FrontEndTest, ConstructorsByModeApplyTheModeRule) {
  auto C = TElSymmetricCrypto::Create(M::cmDefault, Prov.get());
  EXPECT_EQ(C->Mode(), M::cmCBC);
  EXPECT_EQ(C->AlgID(), algNone);

  // The question is asked about the identifier held so far (0).
  Prov->StreamAlg = 0;
  EXPECT_EQ(TElSymmetricCrypto::Create(M::cmDefault, Prov.get())->Mode(), M::cmDefault);
  EXPECT_EQ(TElSymmetricCrypto::Create(M::cmECB, Prov.get())->Mode(), M::cmDefault);
  // Reset so the constructions below see a block cipher again.
  Prov->StreamAlg = -1;

  auto Mgr = TElCustomCryptoProviderManager::Create();
  for (auto& A : {TElAESSymmetricCrypto::Create(M::cmDefault, Prov.get()),
                  TElAESSymmetricCrypto::Create(M::cmDefault, Mgr.get(), Prov.get())}) {
    EXPECT_EQ(A->AlgID(), algAES128);
    EXPECT_EQ(A->Mode(), M::cmCBC);
  }
  auto A = TElAESSymmetricCrypto::Create(M::cmCTR, Prov.get());
  EXPECT_EQ(A->AlgID(), algAES128);
  EXPECT_EQ(A->Mode(), M::cmCTR);
}

// Initialisation is expected to pass the material's own key object, provider mode 1 and no
// parameter list. It writes padding 0 for cpNone and the counter order as the single byte 0.
TEST_F(FrontEndTest, TheRoadReachesTheProviderAsDocumented) {
  auto C = TElAESSymmetricCrypto::Create(algAES256, M::cmECB, Prov.get());
  C->SetKeyMaterial(KM.get());
  C->SetPadding(P::cpNone);
  C->InitializeEncryption();
  EXPECT_EQ(Prov->LastOp, "encrypt");
  EXPECT_EQ(Prov->LastAlg, algAES256);
  EXPECT_EQ(Prov->LastMode, 1);
  EXPECT_EQ(Prov->LastKey, KM->CryptoKey());
  EXPECT_TRUE(Prov->LastParams.empty());
  auto* Ctx = static_cast<TRecContext*>(C->Context());
  ASSERT_NE(Ctx, nullptr);
  EXPECT_EQ(Ctx->Padding(), 0);
  EXPECT_EQ(Ctx->Props.at(PropIDCTRLittleEndian), ByteArray{0});

  // The caller's buffers go straight through, with no parameter list.
  uint8_t In[32] = {1, 2, 3}, Out[32] = {};
  int32_t OutSize = sizeof(Out);
  C->EncryptUpdate(In, sizeof(In), Out, OutSize);
  EXPECT_EQ(Prov->LastIn, In);
  EXPECT_EQ(Prov->LastOut, Out);
  EXPECT_EQ(Prov->UpdateParams, nullptr);
  EXPECT_EQ(OutSize, 32);
  EXPECT_EQ(Out[0], 1 ^ 0x5A);

  // Re-initialising for decryption returns the encryption context first, so Released becomes 1.
  C->InitializeDecryption();
  EXPECT_EQ(Prov->LastOp, "decrypt");
  EXPECT_EQ(Prov->Released, 1);
}

// CBC and CTR send no parameters. GCM and ChaCha20-Poly1305 send a nonce and a tag size. CCM adds
// the associated-data and payload sizes. Every tag is expected to be 0.
TEST_F(FrontEndTest, ParameterListFollowsTheModeAndTheAlgorithm) {
  struct TCase {
    M Mode;
    std::vector<ByteArray> IDs;
  };
  const TCase Cases[] = {
      {M::cmCBC, {}},
      {M::cmCTR, {}},
      {M::cmGCM, {PropIDNonce, PropIDTagSize}},
      {M::cmAEADChaCha20Poly1305, {PropIDNonce, PropIDTagSize}},
      {M::cmCCM, {PropIDNonce, PropIDTagSize, PropIDAssociatedDataSize, PropIDPayloadSize}},
  };
  for (const TCase& Case : Cases) {
    auto C = TElSymmetricCrypto::Create(algAES128, Case.Mode, Prov.get());
    C->SetKeyMaterial(KM.get());
    if (Case.Mode == M::cmCCM) {
      C->SetAssociatedDataSize(5);
      C->SetPayloadSize(70000);
    }
    C->InitializeEncryption();
    EXPECT_EQ(Prov->LastMode, ModeToProviderMode(Case.Mode));
    ASSERT_EQ(Prov->LastParams.size(), Case.IDs.size());
    for (size_t I = 0; I < Case.IDs.size(); ++I) {
      EXPECT_EQ(Prov->LastParams[I].first, Case.IDs[I]);
      EXPECT_EQ(Prov->LastTags[I], 0);
    }
    if (Case.Mode == M::cmGCM) {
      EXPECT_TRUE(Prov->LastParams[0].second.empty());  // empty nonce still passed
      // The tag size arrives as 16, the value held when none was set.
      EXPECT_EQ(Prov->LastParams[1].second, Int32ToPropValue(16));
    }
    if (Case.Mode == M::cmCCM) {
      EXPECT_EQ(Prov->LastParams[2].second, Int32ToPropValue(5));
      EXPECT_EQ(Prov->LastParams[3].second, Int32ToPropValue(70000));
    }
  }

  // A MAC algorithm and the RC4 skip count add entries of their own.
  auto Mac = TElSymmetricCrypto::Create(algAES128, algHMACSHA1, M::cmCBC, Prov.get());
  Mac->SetKeyMaterial(KM.get());
  Mac->InitializeEncryption();
  ASSERT_EQ(Prov->LastParams.size(), 1u);
  EXPECT_EQ(Prov->LastParams[0].first, PropIDMACAlgorithm);
  EXPECT_EQ(Prov->LastParams[0].second, Int32ToPropValue(algHMACSHA1));

  // A skip count of 0 sends nothing. The count 1024 (0x400) is sent as four big-endian bytes: 0,
  // 0, 4, 0.
  auto RC4 = TElRC4SymmetricCrypto::Create(Prov.get());
  RC4->SetKeyMaterial(KM.get());
  RC4->InitializeEncryption();
  EXPECT_TRUE(Prov->LastParams.empty());
  RC4->SetSkipKeystreamBytes(1024);
  RC4->InitializeEncryption();
  ASSERT_EQ(Prov->LastParams.size(), 1u);
  EXPECT_EQ(Prov->LastParams[0].first, PropIDSkipKeystreamBytes);
  EXPECT_EQ(Prov->LastParams[0].second, (ByteArray{0, 0, 4, 0}));
}

// Before initialisation, SetAssociatedData(true) is not kept, and the sizes come from the
// provider's algorithm properties asked in mode 7. After initialisation the getters read the
// context, which gives 8 and 24.
TEST_F(FrontEndTest, PropertiesRouteBetweenFieldsAndContext) {
  auto C = TElSymmetricCrypto::Create(algAES128, M::cmGCM, Prov.get());
  // Without a context: fields, and the provider's algorithm properties in the
  // object's provider mode.
  C->SetAssociatedData(true);
  EXPECT_FALSE(C->AssociatedData());
  EXPECT_EQ(C->BlockSize(), 16);
  EXPECT_EQ(C->KeySize(), 32);
  EXPECT_EQ(Prov->PropertyModes.back(), 7);
  // The counter order is held in a field and reaches the new context as the byte 1.
  C->SetCTRLittleEndian(true);

  C->SetKeyMaterial(KM.get());
  C->SetPadding(P::cpNone);
  C->InitializeEncryption();
  auto* Ctx = static_cast<TRecContext*>(C->Context());
  EXPECT_EQ(Ctx->Props.at(PropIDCTRLittleEndian), ByteArray{1});
  EXPECT_EQ(C->Mode(), M::cmGCM);  // read back through provider number 7
  EXPECT_EQ(C->BlockSize(), 8);
  EXPECT_EQ(C->KeySize(), 24);

  // Padding and counter order written now change the context only.
  C->SetPadding(P::cpPKCS5);
  C->SetCTRLittleEndian(false);
  EXPECT_EQ(Ctx->Padding(), 1);
  EXPECT_EQ(C->Padding(), P::cpPKCS5);
  EXPECT_FALSE(C->CTRLittleEndian());
  // Tag size and nonce go to both.
  C->SetTagSize(12);
  C->SetNonce({9, 8, 7});
  EXPECT_EQ(Ctx->Props.at(PropIDTagSize), Int32ToPropValue(12));
  EXPECT_EQ(C->TagSize(), 12);
  EXPECT_EQ(C->Nonce(), (ByteArray{9, 8, 7}));
  C->SetAssociatedData(true);
  EXPECT_TRUE(C->AssociatedData());

  // A fresh context is built from the fields. Padding goes back to 0 because only the old context
  // took PKCS5, while nonce, tag size and counter order keep their field values.
  C->InitializeEncryption();
  Ctx = static_cast<TRecContext*>(C->Context());
  EXPECT_EQ(Ctx->Padding(), 0);
  EXPECT_EQ(Ctx->Props.at(PropIDCTRLittleEndian), ByteArray{1});
  EXPECT_EQ(Prov->LastParams[0].second, (ByteArray{9, 8, 7}));
  EXPECT_EQ(Prov->LastParams[1].second, Int32ToPropValue(12));
}

// The second failure still returns the earlier context: Released becomes 1 and Context is null.
TEST_F(FrontEndTest, InitialisationWithoutKeyMaterialLeavesNoContext) {
  auto C = TElSymmetricCrypto::Create(algAES128, M::cmCBC, Prov.get());
  EXPECT_EQ(ErrorOf([&] { C->InitializeEncryption(); }), "Key material is not set");
  C->SetKeyMaterial(KM.get());
  C->InitializeEncryption();
  C->SetKeyMaterial(nullptr);
  EXPECT_EQ(ErrorOf([&] { C->InitializeDecryption(); }), "Key material is not set");
  EXPECT_EQ(C->Context(), nullptr);
  EXPECT_EQ(Prov->Released, 1);
}

// An object that was never initialised releases nothing. Each re-initialisation and the destructor
// return one context each. The material's key outlives the front end and goes only when KM is
// reset.
TEST_F(FrontEndTest, ContextsAreReleasedOnceAndKeyMaterialSurvives) {
  TElSymmetricCrypto::Create(algAES128, M::cmCBC, Prov.get()).reset();
  EXPECT_EQ(Prov->Released, 0);
  {
    auto C = TElSymmetricCrypto::Create(algAES128, M::cmCBC, Prov.get());
    C->SetKeyMaterial(KM.get());
    C->InitializeEncryption();
    C->InitializeEncryption();  // the first context goes back at once
    EXPECT_EQ(Prov->Released, 1);
  }
  EXPECT_EQ(Prov->Released, 2);
  EXPECT_EQ(Prov->LiveKeys, 1);
  KM.reset();
  EXPECT_EQ(Prov->LiveKeys, 0);
}

// A provider given to the front end is used before the key material's provider.
TEST_F(FrontEndTest, ProviderIsResolvedAtEveryUse) {
  auto Other = TRecProvider::Create({algAES128});
  auto C = TElSymmetricCrypto::Create(algAES128, M::cmCBC, Other.get());
  C->SetKeyMaterial(KM.get());
  C->InitializeEncryption();
  EXPECT_EQ(Other->LastOp, "encrypt");  // the given provider wins
  EXPECT_EQ(Prov->LastOp, "");

  // Without a given provider: the key material's, when a manager allows it.
  C->SetCryptoProvider(nullptr);
  auto Mgr = TElCustomCryptoProviderManager::Create();
  Mgr->RegisterCryptoProvider(Other.get());
  C->SetCryptoProviderManager(Mgr.get());
  // With no given provider but with a manager, the key material's provider is used, even though
  // only Other is registered. The old context goes back to Other.
  C->InitializeEncryption();
  EXPECT_EQ(Prov->LastOp, "encrypt");
  EXPECT_EQ(Other->Released, 1);  // the old context went back to its own provider

  C->SetCryptoProviderManager(nullptr);
  // With no manager either, the key material's provider is still used.
  C->InitializeDecryption();
  EXPECT_EQ(Prov->LastOp, "decrypt");
  EXPECT_EQ(Prov->Released, 1);
}

// The Win32 path checks first for key material, then for output room (8 bytes for 16 is refused),
// and then reports provider error 120. ImportEncryptedSymmetricKeyWin32 is expected to return
// false.
TEST_F(FrontEndTest, CryptoAPIPathReportsItsAbsenceAndChecksTheOutputRoom) {
  auto C = TElSymmetricCrypto::Create(algAES128, M::cmCBC, Prov.get());
  uint8_t In[16] = {}, Out[16] = {};
  int32_t OutSize = sizeof(Out);
  EXPECT_EQ(ErrorOf([&] { C->DecryptUpdateWin32(In, 16, Out, OutSize); }),
            "Key material is not set");
  C->SetKeyMaterial(KM.get());
  OutSize = 8;
  EXPECT_EQ(ErrorOf([&] { C->DecryptUpdateWin32(In, 16, Out, OutSize); }),
            "Output buffer too small");
  OutSize = 16;
  EXPECT_EQ(ErrorOf([&] { C->DecryptUpdateWin32(In, 16, Out, OutSize); }),
            "Crypto provider error 120");
  EXPECT_FALSE(KM->ImportEncryptedSymmetricKeyWin32({1}, algAES128, 0, {}, 1, 2));
}

TEST_F(FrontEndTest, KeyMaterialStoresCopiesInItsProviderKey) {
  EXPECT_EQ(KM->Provider(), Prov.get());
  EXPECT_EQ(KM->Algorithm(), algGenericSymmetric);
  EXPECT_TRUE(KM->Valid());
  ByteArray Key = {1, 2, 3, 4};
  // The key is copied in, so changing the caller's array afterwards leaves it as it was. Key() is
  // the provider key's own value object.
  KM->SetKey(Key);
  Key[0] = 99;
  EXPECT_EQ(KM->Key(), (ByteArray{1, 2, 3, 4}));
  EXPECT_EQ(&KM->Key(), &KM->CryptoKey()->Value());

  // 128 bits give 16 bytes, a second call gives a different IV, and 0 bits empty it. Both 100 and
  // -8 are refused.
  KM->GenerateIV(128);
  EXPECT_EQ(KM->IV().size(), 16u);
  const ByteArray First = KM->IV();
  KM->GenerateIV(128);
  EXPECT_NE(KM->IV(), First);
  KM->GenerateIV(0);
  EXPECT_TRUE(KM->IV().empty());
  EXPECT_EQ(ErrorOf([&] { KM->GenerateIV(100); }), "Invalid input block size");
  EXPECT_EQ(ErrorOf([&] { KM->GenerateIV(-8); }), "Invalid input block size");

  // Made by identifier: the provider chosen for generic keys makes that key.
  auto ByAlg = TElSymmetricKeyMaterial::Create(algAES256, Prov.get());
  EXPECT_EQ(ByAlg->Algorithm(), algAES256);
  // Taken over: released through the key's own provider.
  auto Adopted =
      TElSymmetricKeyMaterial::CreateFromKey(Prov->CreateKey(algAES128, 0, nullptr), nullptr);
  EXPECT_EQ(Adopted->Provider(), Prov.get());
  // Three keys are now alive: the fixture's, ByAlg's and the adopted one.
  EXPECT_EQ(Prov->LiveKeys, 3);
  Adopted.reset();
  // The adopted key is released through its own provider, although nullptr was passed as the
  // provider.
  EXPECT_EQ(Prov->LiveKeys, 2);
  EXPECT_EQ(ErrorOf([&] { TElSymmetricKeyMaterial::CreateFromKey(nullptr, Prov.get()); }),
            "No key object given");
}

TEST_F(FrontEndTest, KeyBlobStreamLoadRefusesShortCountsBeforeReading) {
  // A count of 37 is refused before anything is read, so the stream position stays at 0.
  TMemoryStream S(ByteArray(100, 0));
  EXPECT_EQ(ErrorOf([&] { KM->Load(S, 37); }), "Invalid key format");
  EXPECT_EQ(S.Position(), 0);
  // Key length 0x0100 announced in a 40-byte count.
  TMemoryStream T(ByteArray{0x70, 0x07, 0x01, 0x00});
  EXPECT_EQ(ErrorOf([&] { KM->Load(T, 40); }), "Invalid key format");
}

}  // namespace
