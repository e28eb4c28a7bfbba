/*
 * Checks the base built-in key on its own: how it stores value, IV and mode, how its handle
 * prints, which calls it answers with fixed results or refuses with coded provider errors, and how
 * key properties and attributes pass through a container element reached from the key's context.
 * Small subclasses expose the protected handle and let each test choose whether an element exists
 * and whether it is unprotected. A second group checks the mapping between provider and engine
 * numbering of modes and paddings, and the test that tells built-in providers from others.
 */
#include <gtest/gtest.h>

#include <memory>

#include "builtin/SBCryptoProvBuiltIn.h"
#include "platform/rtl/Classes.h"

namespace {

// A key whose handle the test can set, as a subclass would.
class THandleKey : public TElBuiltInCryptoKey {
 public:
  using TElBuiltInCryptoKey::TElBuiltInCryptoKey;
  // Writes the protected handle directly so the test can see how KeyHandle formats a known value.
  void SetHandle(int64_t Value) { FHandle = Value; }
};

class TElement : public TElBuiltInCryptoKeyContainerElement {
 public:
  // Tests flip Unprotected to false to see how the key treats a protected element.
  bool IsUnprotected() const override { return Unprotected; }
  bool Unprotected = true;
};

class TObjectContext : public TElBuiltInCryptoKeyContainerObjectContext {
 public:
  // Returns whatever Element points at; leaving it nullptr gives a context with no element, which
  // the key must cope with.
  TElBuiltInCryptoKeyContainerElement* GetInnermostElement() override { return Element; }
  TElBuiltInCryptoKeyContainerElement* Element = nullptr;
};

class BuiltInKeyTest : public testing::Test {
 protected:
  // Members initialise in declaration order, so Provider exists before Key is built on it.
  std::unique_ptr<TElBuiltInCryptoProvider> Provider = TElBuiltInCryptoProvider::Create();
  THandleKey Key{Provider.get()};
};

TEST_F(BuiltInKeyTest, ValueIVAndModeStorage) {
  ByteArray Value{1, 2, 3};
  Key.SetValue(Value);
  // Changing the caller's array after SetValue must not reach the key, so the next check shows
  // SetValue keeps its own copy.
  Value[0] = 9;
  EXPECT_EQ(Key.Value(), (ByteArray{1, 2, 3}));
  // The getter hands out the stored array itself.
  const_cast<ByteArray&>(Key.Value())[0] = 7;
  EXPECT_EQ(Key.Value()[0], 7);
  Key.SetIV({5, 6});
  EXPECT_EQ(Key.IV(), (ByteArray{5, 6}));
  // An empty IV is kept as empty rather than refused.
  Key.SetIV({});
  EXPECT_TRUE(Key.IV().empty());
  // Any int, even a negative one, is stored and read back unchanged as the mode.
  Key.SetMode(-42);
  EXPECT_EQ(Key.Mode(), -42);
  EXPECT_EQ(Key.OwnerUniqueID(), Provider->UniqueID());
}

TEST_F(BuiltInKeyTest, KeyHandleAndReset) {
  // A fresh key shows its zero handle as sixteen hex digits.
  EXPECT_EQ(Key.KeyHandle(), u"0000000000000000");
  Key.SetHandle(0x0123456789ABCDEFLL);
  Key.SetValue({1});
  // The handle prints as sixteen upper-case hex digits, most significant first; setting the value
  // does not touch it.
  EXPECT_EQ(Key.KeyHandle(), u"0123456789ABCDEF");
  Key.Reset();
  EXPECT_EQ(Key.KeyHandle(), u"0000000000000000");
  EXPECT_EQ(Key.Value(), ByteArray{1});  // the base clears only the handle
}

TEST_F(BuiltInKeyTest, FixedAnswersAndRefusals) {
  // The built-in error is caught first because it derives from the general one; a built-in error
  // here is a failure, only the general error passes.
  try {
    Key.ChangeAlgorithm(0x7007);
    ADD_FAILURE();
  } catch (const EElBuiltInCryptoProviderError&) {
    ADD_FAILURE() << "the general provider error is expected";
  } catch (const EElCryptoProviderError& E) {
    EXPECT_EQ(E.ErrorCode(), 88089);
    EXPECT_EQ(E.Message(), "The algorithm cannot be changed");
  }
  struct TCase {
    std::function<void()> Call;
    int32_t Code;
    const char* Message;
  };
  // Each entry pairs a call with the code and message it must raise; the message also labels the
  // failure when nothing is thrown.
  const TCase Cases[] = {
      {[&] { Key.PrepareForEncryption(true); }, 88067, "Unsupported operation"},
      {[&] { Key.PrepareForSigning(false); }, 88067, "Unsupported operation"},
      {[&] { Key.Equals(&Key, false, nullptr); }, 88068, "Method not implemented"},
      {[&] { Key.Matches(&Key, nullptr); }, 88068, "Method not implemented"},
  };
  for (const TCase& C : Cases) {
    try {
      C.Call();
      ADD_FAILURE() << C.Message;
    } catch (const EElBuiltInCryptoProviderError& E) {
      EXPECT_EQ(E.ErrorCode(), C.Code);
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
  // CancelPreparation does nothing visible: the key still reports no finished asynchronous work.
  Key.CancelPreparation();
  EXPECT_FALSE(Key.AsyncOperationFinished());
  EXPECT_NO_THROW(Key.Persistentiate(nullptr));
  EXPECT_NO_THROW(Key.Update(nullptr));
  EXPECT_NO_THROW(Key.Commit(nullptr));
  // Algorithm-dependent operations are left to the subclasses.
  EXPECT_THROW(Key.Bits(), EAbstractError);
  EXPECT_THROW(Key.Clone(nullptr), EAbstractError);
}

// Without a context, reads return the caller's default and clear Protected, and writes are quietly
// dropped.
TEST_F(BuiltInKeyTest, PropertiesAndAttributesOutsideAContainer) {
  const ByteArray Default{0xDD};
  EXPECT_EQ(Key.GetKeyProp(PropIDUID, Default), Default);
  EXPECT_NO_THROW(Key.SetKeyProp(PropIDUID, {1}));
  bool Protected = true;
  EXPECT_EQ(Key.GetKeyAttribute({1, 2}, Protected, Default), Default);
  EXPECT_FALSE(Protected);
  EXPECT_NO_THROW(Key.SetKeyAttribute({1, 2}, {3}, true));
}

TEST_F(BuiltInKeyTest, PropertiesAndAttributesOfAContainerElement) {
  TElement Element;
  TObjectContext Context;
  // The key reaches the element through its context's GetInnermostElement, so setting
  // Context.Element later changes what the key sees.
  Key.SetContext(&Context);
  // No element: defaults, and changing a property is refused.
  EXPECT_EQ(Key.GetKeyProp(PropIDUniLabel, {1}), ByteArray{1});
  try {
    Key.SetKeyProp(PropIDUniLabel, {2});
    ADD_FAILURE();
  } catch (const EElBuiltInCryptoProviderError& E) {
    EXPECT_EQ(E.ErrorCode(), 88124);
    EXPECT_EQ(E.Message(), "Cannot change object");
  }

  Context.Element = &Element;
  Key.SetKeyProp(PropIDUID, {1});
  Key.SetKeyProp(PropIDUniLabel, {2});
  Key.SetKeyProp(PropIDUniSubject, {3});
  Key.SetKeyProp(PropIDUniIssuer, {4});
  Key.SetKeyProp(PropIDP11ID, {5});  // ignored
  EXPECT_EQ(Element.ID, ByteArray{1});
  EXPECT_EQ(Element.ObjLabel, ByteArray{2});
  EXPECT_EQ(Element.Subject, ByteArray{3});
  EXPECT_EQ(Element.Issuer, ByteArray{4});
  EXPECT_EQ(Key.GetKeyProp(PropIDUniIssuer, {}), ByteArray{4});
  EXPECT_EQ(Key.GetKeyProp(PropIDP11ID, {9}), ByteArray{9});

  bool Protected = false;
  // Setting the same attribute name twice replaces the value, so the element holds one attribute
  // with the later value.
  Key.SetKeyAttribute({0xA1}, {1}, false);
  Key.SetKeyAttribute({0xA1}, {2}, false);
  EXPECT_EQ(Element.Attributes.Count(), 1);
  EXPECT_EQ(Key.GetKeyAttribute({0xA1}, Protected, {}), ByteArray{2});
  // A found attribute reports Protected true; a missing one returns the default and reports false.
  EXPECT_TRUE(Protected);
  EXPECT_EQ(Key.GetKeyAttribute({0xA2}, Protected, {7}), ByteArray{7});
  EXPECT_FALSE(Protected);

  // A protected element reads as absent and refuses changes.
  Element.Unprotected = false;
  EXPECT_EQ(Key.GetKeyProp(PropIDUID, {8}), ByteArray{8});
  EXPECT_THROW(Key.SetKeyProp(PropIDUID, {2}), EElBuiltInCryptoProviderError);
  // The refused write left the stored ID at its earlier value.
  EXPECT_EQ(Element.ID, ByteArray{1});
  Key.SetKeyAttribute({0xA1}, {3}, false);  // silently nothing
  // The attribute still holds 2, the value stored before the element became protected.
  EXPECT_EQ(Element.Attributes.Values(0), ByteArray{2});
  EXPECT_EQ(Key.GetKeyAttribute({0xA1}, Protected, {6}), ByteArray{6});
  EXPECT_FALSE(Protected);
}

// Each listed provider mode maps to its engine mode and back again; numbers outside the list fall
// to the defaults.
TEST(BuiltInModeMaps, ProviderAndEngineNumbering) {
  using M = TSBBuiltInSymmetricCryptoMode;
  const std::pair<int32_t, M> Pairs[] = {
      {pmDefault, M::cmDefault}, {pmECB, M::cmECB},
      {pmCBC, M::cmCBC},         {pmCFB8, M::cmCFB8},
      {pmCTR, M::cmCTR},         {pmCCM, M::cmCCM},
      {pmGCM, M::cmGCM},         {pmAEADChaCha20Poly1305, M::cmAEADChaCha20Poly1305}};
  for (const auto& [Provider, Engine] : Pairs) {
    EXPECT_EQ(ProviderModeToBuiltInMode(Provider), Engine) << Provider;
    EXPECT_EQ(BuiltInModeToProviderMode(Engine), Provider) << Provider;
  }
  // Provider number 4 lands on engine value 3, so the two numberings differ and must always go
  // through the map, never a cast.
  EXPECT_EQ(static_cast<int>(ProviderModeToBuiltInMode(4)), 3);
  for (int32_t Other : {5, 9, 100, -1, INT32_MIN}) {
    EXPECT_EQ(ProviderModeToBuiltInMode(Other), M::cmDefault) << Other;
  }
  // Engine values outside the listed ones, such as 8 or 255, map back to pmDefault.
  EXPECT_EQ(BuiltInModeToProviderMode(static_cast<M>(8)), pmDefault);
  EXPECT_EQ(BuiltInModeToProviderMode(static_cast<M>(255)), pmDefault);

  using P = TSBBuiltInSymmetricCipherPadding;
  EXPECT_EQ(ProviderPaddingToBuiltInPadding(ppPKCS5), P::cpPKCS5);
  EXPECT_EQ(ProviderPaddingToBuiltInPadding(ppANSIX923), P::cpANSIX923);
  // Unknown padding numbers, 0 and negatives included, become cpNone.
  for (int32_t Other : {0, 3, -1}) EXPECT_EQ(ProviderPaddingToBuiltInPadding(Other), P::cpNone);
  EXPECT_EQ(BuiltInPaddingToProviderPadding(P::cpPKCS5), ppPKCS5);
  EXPECT_EQ(BuiltInPaddingToProviderPadding(P::cpANSIX923), ppANSIX923);
  EXPECT_EQ(BuiltInPaddingToProviderPadding(P::cpNone), ppNone);
  EXPECT_EQ(BuiltInPaddingToProviderPadding(static_cast<P>(7)), ppNone);
}

TEST(BuiltInProviderClass, IdentifiesBuiltInProviders) {
  auto BuiltIn = TElBuiltInCryptoProvider::Create();
  auto Plain = TElCustomCryptoProvider::Create();
  // A built-in provider is accepted, a plain custom one is rejected, and nullptr yields false
  // rather than raising.
  EXPECT_TRUE(IsBuiltInCryptoProvider(BuiltIn.get()));
  EXPECT_FALSE(IsBuiltInCryptoProvider(Plain.get()));
  EXPECT_FALSE(IsBuiltInCryptoProvider(nullptr));
  EXPECT_TRUE(TElBuiltInCryptoProvider::Class().IsInstance(BuiltIn.get()));
  // ClassType returns the single shared class object, so the two are compared by address.
  EXPECT_EQ(&BuiltIn->ClassType(), &TElBuiltInCryptoProvider::Class());
}

}  // namespace
