/*
 * Connects the provider's numbering of cipher modes and paddings with the built-in engines' enums,
 * registers the built-in provider's class descriptor, and implements the algorithm-independent
 * part of the built-in key. The descriptor bundles the class name, an instance test, a factory and
 * a set-as-default hook, so generic provider code can create and select this provider without
 * naming the class. A key reads and writes its identifying fields and attributes through its
 * container object context, and only when that context's innermost element is unprotected.
 * Preparation, comparison and algorithm changes raise errors, and the persistence hooks do
 * nothing.
 */
#include "builtin/SBCryptoProvBuiltIn.h"

#include "platform/pack/SBUtils.h"
#include "platform/rtl/Classes.h"
#include "provider/SBCryptoProvUtils.h"

// ---------------------------------------------------------------------------
// Mode and padding maps

TSBBuiltInSymmetricCryptoMode ProviderModeToBuiltInMode(int32_t Mode) {
  // Unknown provider values fall through to cmDefault, so no input leaves the function without a
  // mode.
  switch (Mode) {
    case pmECB:
      return TSBBuiltInSymmetricCryptoMode::cmECB;
    case pmCBC:
      return TSBBuiltInSymmetricCryptoMode::cmCBC;
    case pmCFB8:
      return TSBBuiltInSymmetricCryptoMode::cmCFB8;
    case pmCTR:
      return TSBBuiltInSymmetricCryptoMode::cmCTR;
    case pmCCM:
      return TSBBuiltInSymmetricCryptoMode::cmCCM;
    case pmGCM:
      return TSBBuiltInSymmetricCryptoMode::cmGCM;
    case pmAEADChaCha20Poly1305:
      return TSBBuiltInSymmetricCryptoMode::cmAEADChaCha20Poly1305;
    default:
      return TSBBuiltInSymmetricCryptoMode::cmDefault;
  }
}

int32_t BuiltInModeToProviderMode(TSBBuiltInSymmetricCryptoMode Mode) {
  // Switching on the underlying byte means any stored byte with no enumerator, as well as
  // cmDefault itself, reaches pmDefault.
  switch (static_cast<uint8_t>(Mode)) {
    case static_cast<uint8_t>(TSBBuiltInSymmetricCryptoMode::cmECB):
      return pmECB;
    case static_cast<uint8_t>(TSBBuiltInSymmetricCryptoMode::cmCBC):
      return pmCBC;
    case static_cast<uint8_t>(TSBBuiltInSymmetricCryptoMode::cmCTR):
      return pmCTR;
    case static_cast<uint8_t>(TSBBuiltInSymmetricCryptoMode::cmCFB8):
      return pmCFB8;
    case static_cast<uint8_t>(TSBBuiltInSymmetricCryptoMode::cmCCM):
      return pmCCM;
    case static_cast<uint8_t>(TSBBuiltInSymmetricCryptoMode::cmGCM):
      return pmGCM;
    case static_cast<uint8_t>(TSBBuiltInSymmetricCryptoMode::cmAEADChaCha20Poly1305):
      return pmAEADChaCha20Poly1305;
    default:
      return pmDefault;
  }
}

TSBBuiltInSymmetricCipherPadding ProviderPaddingToBuiltInPadding(int32_t Padding) {
  // Only PKCS5 and ANSI X.923 carry over; ppNone and any unrecognised number become cpNone, so an
  // unknown padding round-trips to ppNone.
  switch (Padding) {
    case ppPKCS5:
      return TSBBuiltInSymmetricCipherPadding::cpPKCS5;
    case ppANSIX923:
      return TSBBuiltInSymmetricCipherPadding::cpANSIX923;
    default:
      return TSBBuiltInSymmetricCipherPadding::cpNone;
  }
}

int32_t BuiltInPaddingToProviderPadding(TSBBuiltInSymmetricCipherPadding Padding) {
  switch (Padding) {
    case TSBBuiltInSymmetricCipherPadding::cpPKCS5:
      return ppPKCS5;
    case TSBBuiltInSymmetricCipherPadding::cpANSIX923:
      return ppANSIX923;
    default:
      return ppNone;
  }
}

// ---------------------------------------------------------------------------
// Built-in provider

namespace {

// Adapts the typed Create to the base-pointer factory the descriptor stores; the unique_ptr
// converts from derived to base on return.
std::unique_ptr<TElCustomCryptoProvider> CreateBuiltInProviderInstance(TComponent* AOwner) {
  return TElBuiltInCryptoProvider::Create(AOwner);
}

void SetBuiltInProviderAsDefault() {
  SetProviderClassAsDefault(TElBuiltInCryptoProvider::Class());
}

}  // namespace

std::unique_ptr<TElBuiltInCryptoProvider> TElBuiltInCryptoProvider::Create(TComponent* AOwner) {
  // The new object goes through Construct before the caller receives it, with a null second
  // argument.
  return Construct(std::unique_ptr<TElBuiltInCryptoProvider>(new TElBuiltInCryptoProvider(AOwner)),
                   nullptr);
}

const TElCustomCryptoProviderClass& TElBuiltInCryptoProvider::Class() {
  // A function-local static is built on the first call and the same object is returned on every
  // later call.
  static const TElCustomCryptoProviderClass Descriptor{
      "TElBuiltInCryptoProvider", &IsInstanceOfClass<TElBuiltInCryptoProvider>,
      &CreateBuiltInProviderInstance, &SetBuiltInProviderAsDefault};
  return Descriptor;
}

bool IsBuiltInCryptoProvider(const TElCustomCryptoProvider* Provider) {
  // dynamic_cast also accepts subclasses; a null Provider gives false.
  return dynamic_cast<const TElBuiltInCryptoProvider*>(Provider) != nullptr;
}

// ---------------------------------------------------------------------------
// Built-in crypto key

TElBuiltInCryptoKey::TElBuiltInCryptoKey(TElCustomCryptoProvider* CryptoProvider)
    : TElCustomCryptoKey(CryptoProvider) {}

// The arrays are released as they are; the container links are not owned.
TElBuiltInCryptoKey::~TElBuiltInCryptoKey() = default;

int32_t TElBuiltInCryptoKey::Mode() const {
  return FMode;
}
void TElBuiltInCryptoKey::SetMode(int32_t Value) {
  FMode = Value;
}

const ByteArray& TElBuiltInCryptoKey::IV() const {
  return FIV;
}
void TElBuiltInCryptoKey::SetIV(const ByteArray& Value) {
  FIV = Value;
}

const ByteArray& TElBuiltInCryptoKey::Value() const {
  return FValue;
}
void TElBuiltInCryptoKey::SetValue(const ByteArray& Value) {
  FValue = Value;
}

std::u16string TElBuiltInCryptoKey::KeyHandle() const {
  return Int64ToHexPropValue(FHandle);
}

// Only the handle is cleared; mode, IV and value stay as they were.
void TElBuiltInCryptoKey::Reset() {
  FHandle = 0;
}

TElBuiltInCryptoKeyContainerElement* TElBuiltInCryptoKey::UnprotectedElement() const {
  // A key without a context did not come from a container, so it has no element.
  if (FContext == nullptr) return nullptr;
  TElBuiltInCryptoKeyContainerElement* Element = FContext->GetInnermostElement();
  // A protected element is treated exactly like a missing one, so callers see only "no element".
  if (Element == nullptr || !Element->IsUnprotected()) return nullptr;
  return Element;
}

namespace {

// The field of a container element that a key property names; null for any
// other property.
ByteArray* ElementField(TElBuiltInCryptoKeyContainerElement& Element, const ByteArray& PropID) {
  // Properties are matched by byte content, and each identifier maps to one field; anything else
  // yields null.
  if (SameByteArrays(PropID, PropIDUID)) return &Element.ID;
  if (SameByteArrays(PropID, PropIDUniLabel)) return &Element.ObjLabel;
  if (SameByteArrays(PropID, PropIDUniSubject)) return &Element.Subject;
  if (SameByteArrays(PropID, PropIDUniIssuer)) return &Element.Issuer;
  return nullptr;
}

}  // namespace

// An unknown PropID also returns Default, even when a readable element exists.
ByteArray TElBuiltInCryptoKey::GetKeyProp(const ByteArray& PropID, const ByteArray& Default) {
  TElBuiltInCryptoKeyContainerElement* Element = UnprotectedElement();
  if (Element == nullptr) return Default;
  const ByteArray* Field = ElementField(*Element, PropID);
  return Field != nullptr ? *Field : Default;
}

void TElBuiltInCryptoKey::SetKeyProp(const ByteArray& PropID, const ByteArray& Value) {
  // The context check has to come first: a key outside any container ignores the write silently,
  // while a container key whose element is missing or protected raises 88124.
  if (FContext == nullptr) return;
  TElBuiltInCryptoKeyContainerElement* Element = UnprotectedElement();
  if (Element == nullptr) {
    throw EElBuiltInCryptoProviderError(SCannotChangeObject, SB_BUILTIN_ERROR_CANNOT_CHANGE_OBJECT);
  }
  // Once the element check has passed, an unrecognised PropID is ignored without error.
  if (ByteArray* Field = ElementField(*Element, PropID)) *Field = Value;
}

ByteArray TElBuiltInCryptoKey::GetKeyAttribute(const ByteArray& AttrID, bool& Protected,
                                               const ByteArray& Default) {
  // Cleared first so that every path returning Default reports false.
  Protected = false;
  TElBuiltInCryptoKeyContainerElement* Element = UnprotectedElement();
  if (Element == nullptr) return Default;
  const int32_t Index = Element->Attributes.IndexOf(AttrID);
  if (Index < 0) return Default;
  // Here Protected means only that the attribute was found on the element.
  Protected = true;
  return Element->Attributes.Values(Index);
}

void TElBuiltInCryptoKey::SetKeyAttribute(const ByteArray& AttrID, const ByteArray& AttrValue,
                                          bool /*Protected*/) {
  // Unlike SetKeyProp, a missing or protected element makes this a silent no-op, and the Protected
  // argument is never used.
  TElBuiltInCryptoKeyContainerElement* Element = UnprotectedElement();
  if (Element == nullptr) return;
  const int32_t Index = Element->Attributes.IndexOf(AttrID);
  // An existing attribute has its value replaced; otherwise it is appended, so an identifier never
  // appears twice.
  if (Index >= 0) {
    Element->Attributes.SetValues(Index, AttrValue);
  } else {
    Element->Attributes.Add(AttrID, AttrValue);
  }
}

void TElBuiltInCryptoKey::ChangeAlgorithm(int32_t /*Algorithm*/) {
  throw EElCryptoProviderError(SAlgorithmCannotBeChanged,
                               SB_CRYPTOPROV_ERROR_ALGORITHM_CANNOT_BE_CHANGED);
}

// Built-in keys do no preparation; the same error is raised whether or not MultiUse is set.
void TElBuiltInCryptoKey::PrepareForEncryption(bool /*MultiUse*/) {
  throw EElBuiltInCryptoProviderError(SUnsupportedOperation,
                                      SB_CRYPTOPROV_ERROR_UNSUPPORTED_OPERATION);
}

void TElBuiltInCryptoKey::PrepareForSigning(bool /*MultiUse*/) {
  throw EElBuiltInCryptoProviderError(SUnsupportedOperation,
                                      SB_CRYPTOPROV_ERROR_UNSUPPORTED_OPERATION);
}

void TElBuiltInCryptoKey::CancelPreparation() {}

// There is never a pending asynchronous operation, because the preparation calls always raise.
bool TElBuiltInCryptoKey::AsyncOperationFinished() {
  return false;
}

// Both comparisons raise 88068 for every argument, null included.
bool TElBuiltInCryptoKey::Equals(const TElCustomCryptoKey* /*Key*/, bool /*PublicOnly*/,
                                 const TElRelativeDistinguishedName* /*Params*/) {
  throw EElBuiltInCryptoProviderError(SMethodNotImplemented, SB_CRYPTOPROV_ERROR_NOT_IMPLEMENTED);
}

bool TElBuiltInCryptoKey::Matches(const TElCustomCryptoKey* /*Key*/,
                                  const TElRelativeDistinguishedName* /*Params*/) {
  throw EElBuiltInCryptoProviderError(SMethodNotImplemented, SB_CRYPTOPROV_ERROR_NOT_IMPLEMENTED);
}

// Persistentiate, Update and Commit are no-ops here; the key's state is not written anywhere.
void TElBuiltInCryptoKey::Persistentiate(const TElRelativeDistinguishedName* /*Params*/) {}
void TElBuiltInCryptoKey::Update(const TElRelativeDistinguishedName* /*Params*/) {}
void TElBuiltInCryptoKey::Commit(const TElRelativeDistinguishedName* /*Params*/) {}
