/*
 * Provides crypto objects that carry a list of property ID and value pairs, and key containers
 * that keep only an ID and an opened flag. No storage is kept: creating a persistent container or
 * opening any container raises a storage-unsupported error, and closing or deleting only clears
 * the flag. Removing a key or object from a container clears its link and hands it to its
 * provider's release method.
 */
#include "builtin/SBCryptoProvBuiltInStorage.h"

#include "builtin/SBCryptoProvBuiltIn.h"

namespace {
[[noreturn]] void StorageUnsupported() {
  throw EElBuiltInCryptoProviderError(SKeyStorageNotSupported,
                                      SB_BUILTIN_ERROR_UNSUPPORTED_STORAGE);
}
}  // namespace

TElBuiltInCryptoObject::TElBuiltInCryptoObject(TElCustomCryptoProvider* CryptoProvider)
    : TElCustomCryptoObject(CryptoProvider) {}

void TElBuiltInCryptoObject::SetObjectProp(const ByteArray& PropID, const ByteArray& Value) {
  // Setting an existing ID replaces its value, so each ID appears at most once.
  const int32_t I = FProps.IndexOf(PropID);
  if (I >= 0)
    FProps.SetValues(I, Value);
  else
    FProps.Add(PropID, Value);
}

ByteArray TElBuiltInCryptoObject::GetObjectProp(const ByteArray& PropID,
                                                const ByteArray& Default) const {
  const int32_t I = FProps.IndexOf(PropID);
  // An absent ID gives Default back.
  return I >= 0 ? FProps.Values(I) : Default;
}

TElBuiltInCryptoObject* TElBuiltInCryptoObject::Clone(const TElRelativeDistinguishedName*) const {
  auto* New = new TElBuiltInCryptoObject(FCryptoProvider);
  // Only the properties are copied onto the new object.
  New->FProps = FProps;
  return New;
}

TElBuiltInCryptoKeyContainer::TElBuiltInCryptoKeyContainer(TElCustomCryptoProvider* CryptoProvider)
    : TElCustomCryptoKeyContainer(CryptoProvider) {}

void TElBuiltInCryptoKeyContainer::CreateStorage(bool Persistent, const std::u16string& ID,
                                                 TSBKeyContainerAccessMode,
                                                 const TElRelativeDistinguishedName*) {
  // The check comes before FID and FOpened are set, so a refused persistent container stays closed
  // and has no ID.
  if (Persistent) StorageUnsupported();
  FID = ID;
  FOpened = true;
}

void TElBuiltInCryptoKeyContainer::OpenStorage(const std::u16string&, TSBKeyContainerAccessMode,
                                               bool, const TElRelativeDistinguishedName*) {
  StorageUnsupported();
}

void TElBuiltInCryptoKeyContainer::Close() {
  FOpened = false;
}

void TElBuiltInCryptoKeyContainer::DeleteStorage() {
  FOpened = false;
}

void TElBuiltInCryptoKeyContainer::RemoveKey(TElCustomCryptoKey* Key,
                                             const TElRelativeDistinguishedName*) {
  if (Key == nullptr) return;
  if (auto* K = dynamic_cast<TElBuiltInCryptoKey*>(Key)) K->SetContainerLink(nullptr);
  // Key is a copy of the caller's pointer, so ReleaseKey nulls only this copy, and the caller must
  // drop its own pointer, as DeleteKey does.
  if (Key->CryptoProvider() != nullptr) Key->CryptoProvider()->ReleaseKey(Key);
}

void TElBuiltInCryptoKeyContainer::RemoveObject(TElCustomCryptoObject* Obj,
                                                const TElRelativeDistinguishedName*) {
  if (Obj == nullptr) return;
  if (auto* O = dynamic_cast<TElBuiltInCryptoObject*>(Obj)) O->SetKeyContainer(nullptr);
  if (Obj->CryptoProvider() != nullptr) Obj->CryptoProvider()->ReleaseObject(Obj);
}
