// TElKeyMaterial: defaults of the base, identifier properties kept in
// provider key properties, Persistentiate and Invalidate through the
// provider recorded in the key.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "crypto/SBCustomCrypto.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBUtils.h"

namespace {

// A key that keeps its properties and records what is asked of it.
class TRecordingKey : public TElCustomCryptoKey {
 public:
  using TElCustomCryptoKey::TElCustomCryptoKey;
  int32_t Algorithm() const override { return algAES256; }
  ByteArray GetKeyProp(const ByteArray& PropID, const ByteArray& Default) override {
    auto It = Props.find(PropID);
    return It == Props.end() ? Default : It->second;
  }
  void SetKeyProp(const ByteArray& PropID, const ByteArray& Value) override {
    Props[PropID] = Value;
    Writes.push_back(PropID);
  }
  void Persistentiate(const TElRelativeDistinguishedName* Params) override {
    ++PersistCalls;
    PersistParams = Params;
  }
  // Makes the key look as if another provider had made it.
  void Disown() { FOwnerUniqueID.assign(16, 0xEE); }

  std::map<ByteArray, ByteArray> Props;
  std::vector<ByteArray> Writes;
  int PersistCalls = 0;
  const TElRelativeDistinguishedName* PersistParams =
      reinterpret_cast<const TElRelativeDistinguishedName*>(1);
};

// A provider that frees the keys it owns when they are released.
class TReleasingProvider : public TElCustomCryptoProvider {
 public:
  static std::unique_ptr<TReleasingProvider> Make() {
    return Construct(std::unique_ptr<TReleasingProvider>(new TReleasingProvider()), nullptr);
  }
  void ReleaseKey(TElCustomCryptoKey*& Key) override {
    ++ReleaseCalls;
    if (!OwnsObject(Key)) return;
    delete Key;
    Key = nullptr;
  }
  int ReleaseCalls = 0;

 private:
  TReleasingProvider() : TElCustomCryptoProvider(nullptr) {}
};

// A subclass that keeps its key in a field of its own and overrides nothing,
// as the MAC key material does.
class TOwnFieldKeyMaterial : public TElKeyMaterial {
 public:
  explicit TOwnFieldKeyMaterial(TElCustomCryptoKey* Key) : FOwn(Key) {}
  TElCustomCryptoKey* FOwn;
};

template <class F>
void ExpectNotImplemented(F&& Fn) {
  try {
    Fn();
    ADD_FAILURE() << "no error";
  } catch (const EDovariRirarureError& E) {
    EXPECT_EQ(E.Message(), "Not implemented");
    EXPECT_EQ(E.ErrorCode(), 0);
  }
}

}  // namespace

TEST(KeyMaterial, BareObjectAnswersTheDefaultsAndIgnoresWrites) {
  auto KM = TElKeyMaterial::Create();
  EXPECT_FALSE(KM->Valid());
  EXPECT_EQ(KM->Bits(), 0);
  EXPECT_FALSE(KM->Exportable());
  EXPECT_EQ(KM->Algorithm(), algNone);
  EXPECT_EQ(KM->CryptoKey(), nullptr);
  KM->SetKeyID({1, 2});
  KM->SetKeySubject({3});
  KM->SetProviderName(u"x");
  EXPECT_TRUE(KM->KeyID().empty());
  EXPECT_TRUE(KM->KeySubject().empty());
  EXPECT_TRUE(KM->ProviderName().empty());
  KM->Generate(128);
  KM->Persistentiate();
  KM->Invalidate();

  auto Other = TElKeyMaterial::Create();
  ExpectNotImplemented([&] { KM->Assign(Other.get()); });
  ExpectNotImplemented([&] { KM->Equals(Other.get(), false); });
  ExpectNotImplemented([&] { KM->Clone(); });
  ExpectNotImplemented([&] { KM->AssignCryptoKey(nullptr); });
  EXPECT_TRUE(KM->Equals(static_cast<const TObject*>(KM.get())));
  EXPECT_FALSE(KM->Equals(static_cast<const TObject*>(Other.get())));
}

TEST(KeyMaterial, IdentifierPropertiesGoThroughTheProviderKey) {
  auto Prov = TReleasingProvider::Make();
  auto* Key = new TRecordingKey(Prov.get());
  auto KM = TElKeyMaterial::Create(Key, nullptr);
  EXPECT_EQ(KM->CryptoKey(), Key);
  EXPECT_EQ(KM->Algorithm(), algAES256);

  // KeyID falls back from the uid to the token id to the container name.
  Key->Props[PropIDWin32ContainerName] = {0xC0};
  EXPECT_EQ(KM->KeyID(), ByteArray{0xC0});
  Key->Props[PropIDP11ID] = {0xB0};
  EXPECT_EQ(KM->KeyID(), ByteArray{0xB0});
  Key->Props[PropIDUID] = {0xA0};
  EXPECT_EQ(KM->KeyID(), ByteArray{0xA0});

  Key->Writes.clear();
  KM->SetKeyID({9, 8, 7});
  EXPECT_EQ(Key->Writes,
            (std::vector<ByteArray>{PropIDP11ID, PropIDWin32ContainerName, PropIDUID}));
  EXPECT_EQ(KM->KeyID(), (ByteArray{9, 8, 7}));

  KM->SetKeySubject({0x30, 0x00});
  EXPECT_EQ(Key->Props[PropIDP11Subject], (ByteArray{0x30, 0x00}));
  EXPECT_EQ(KM->KeySubject(), (ByteArray{0x30, 0x00}));

  const std::u16string Name = u"Fournisseur \u00e9\u4e2d\n\u202E";  // read back as it is
  KM->SetProviderName(Name);
  EXPECT_EQ(Key->Props[PropIDWin32ProvName], TextToUTF8Bytes(Name));
  EXPECT_EQ(KM->ProviderName(), Name);

  KM->Persistentiate();
  EXPECT_EQ(Key->PersistCalls, 1);
  EXPECT_EQ(Key->PersistParams, nullptr);

  // Invalidate gives the key back once; a second call finds nothing.
  KM->Invalidate();
  EXPECT_EQ(KM->CryptoKey(), nullptr);
  EXPECT_EQ(Prov->ReleaseCalls, 1);
  KM->Invalidate();
  EXPECT_EQ(Prov->ReleaseCalls, 1);
}

TEST(KeyMaterial, InvalidateAsksTheKeysOwnProviderAndKeepsAKeyItDoesNotOwn) {
  auto Maker = TReleasingProvider::Make();
  auto Other = TReleasingProvider::Make();
  auto* Key = new TRecordingKey(Maker.get());
  Key->Disown();
  // The given provider is recorded, but the key's own provider is asked.
  auto KM = TElKeyMaterial::Create(Key, Other.get());
  KM->Invalidate();
  EXPECT_EQ(Maker->ReleaseCalls, 1);
  EXPECT_EQ(Other->ReleaseCalls, 0);
  EXPECT_EQ(KM->CryptoKey(), Key);
  delete Key;
}

TEST(KeyMaterial, SubclassWithItsOwnKeyFieldSeesNoKeyInTheBase) {
  auto Prov = TReleasingProvider::Make();
  TRecordingKey Key(Prov.get());
  TOwnFieldKeyMaterial KM(&Key);
  EXPECT_EQ(KM.Algorithm(), algNone);
  EXPECT_FALSE(KM.Valid());
  KM.Invalidate();
  KM.Persistentiate();
  EXPECT_EQ(Prov->ReleaseCalls, 0);
  EXPECT_EQ(Key.PersistCalls, 0);
}
