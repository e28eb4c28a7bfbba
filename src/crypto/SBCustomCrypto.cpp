/*
 * Implements the base key-material holder. Most operations are harmless defaults or raise "Not
 * implemented". The identifier, subject and provider-name accessors read and write properties of
 * the held provider key. Each accessor first checks for a key, and without one it returns empty or
 * does nothing.
 */
#include "crypto/SBCustomCrypto.h"

#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBUtils.h"

std::unique_ptr<TElKeyMaterial> TElKeyMaterial::Create() {
  return std::unique_ptr<TElKeyMaterial>(new TElKeyMaterial());
}

std::unique_ptr<TElKeyMaterial> TElKeyMaterial::Create(TElCustomCryptoKey* Key,
                                                       TElCustomCryptoProvider* Prov) {
  return std::unique_ptr<TElKeyMaterial>(new TElKeyMaterial(Key, Prov));
}

TElKeyMaterial::TElKeyMaterial(TElCustomCryptoKey* Key, TElCustomCryptoProvider* Prov)
    : FCryptoKey(Key), FProvider(Prov) {
  // When no provider is given, the key's own provider is taken, so FProvider stays null only when
  // both are null.
  if (FProvider == nullptr && Key != nullptr) FProvider = Key->CryptoProvider();
}

TElKeyMaterial::~TElKeyMaterial() = default;

bool TElKeyMaterial::Valid() const {
  return false;
}

int32_t TElKeyMaterial::Bits() const {
  return 0;
}

bool TElKeyMaterial::Exportable() const {
  return false;
}

int32_t TElKeyMaterial::Algorithm() const {
  return FCryptoKey != nullptr ? FCryptoKey->Algorithm() : algNone;
}

void TElKeyMaterial::Generate(int32_t) {}

void TElKeyMaterial::Save(TStream&) {}

void TElKeyMaterial::Load(TStream&, int32_t) {}

void TElKeyMaterial::Assign(const TElKeyMaterial*) {
  throw EDovariRirarureError(SNotImplemented);
}

bool TElKeyMaterial::Equals(const TElKeyMaterial*, bool) {
  throw EDovariRirarureError(SNotImplemented);
}

std::unique_ptr<TElKeyMaterial> TElKeyMaterial::Clone() {
  throw EDovariRirarureError(SNotImplemented);
}

void TElKeyMaterial::AssignCryptoKey(TElCustomCryptoKey*) {
  throw EDovariRirarureError(SNotImplemented);
}

void TElKeyMaterial::Persistentiate() {
  if (FCryptoKey != nullptr) FCryptoKey->Persistentiate(nullptr);
}

void TElKeyMaterial::Invalidate() {
  if (FCryptoKey == nullptr) return;
  // The provider that made the key decides whether it owns it; a key that
  // records no provider cannot be given back and stays as it is.
  TElCustomCryptoProvider* Owner = FCryptoKey->CryptoProvider();
  if (Owner != nullptr) Owner->ReleaseKey(FCryptoKey);
}

ByteArray TElKeyMaterial::KeyID() const {
  // Tries PropIDUID, then PropIDP11ID, then PropIDWin32ContainerName, and returns the first that
  // is not empty. A key with none of them gives an empty array.
  if (FCryptoKey == nullptr) return {};
  const ByteArray Empty;
  ByteArray Result = FCryptoKey->GetKeyProp(PropIDUID, Empty);
  if (Result.empty()) Result = FCryptoKey->GetKeyProp(PropIDP11ID, Empty);
  if (Result.empty()) Result = FCryptoKey->GetKeyProp(PropIDWin32ContainerName, Empty);
  return Result;
}

void TElKeyMaterial::SetKeyID(const ByteArray& Value) {
  if (FCryptoKey == nullptr) return;
  // Writes the same value under all three identifier properties, so KeyID finds it whichever of
  // them a provider keeps.
  FCryptoKey->SetKeyProp(PropIDP11ID, Value);
  FCryptoKey->SetKeyProp(PropIDWin32ContainerName, Value);
  FCryptoKey->SetKeyProp(PropIDUID, Value);
}

ByteArray TElKeyMaterial::KeySubject() const {
  if (FCryptoKey == nullptr) return {};
  // An absent subject property reads as an empty array.
  return FCryptoKey->GetKeyProp(PropIDP11Subject, ByteArray());
}

void TElKeyMaterial::SetKeySubject(const ByteArray& Value) {
  if (FCryptoKey == nullptr) return;
  FCryptoKey->SetKeyProp(PropIDP11Subject, Value);
}

std::u16string TElKeyMaterial::ProviderName() const {
  if (FCryptoKey == nullptr) return {};
  const ByteArray Bytes = FCryptoKey->GetKeyProp(PropIDWin32ProvName, ByteArray());
  // A name that is not well-formed UTF-8 is read leniently (each stray byte
  // becomes U+FFFD) rather than failing a property read.
  return U16(BytesToValidUTF8(std::string(Bytes.begin(), Bytes.end())));
}

void TElKeyMaterial::SetProviderName(const std::u16string& Value) {
  if (FCryptoKey == nullptr) return;
  // Stored as UTF-8 bytes, the form that ProviderName decodes.
  FCryptoKey->SetKeyProp(PropIDWin32ProvName, TextToUTF8Bytes(Value));
}
