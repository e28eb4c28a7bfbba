// Stand-ins for the pack's key containers and crypto objects of the built-in
// provider: the least the provider needs of them. Key containers live in
// memory only (this system stores no keys); opening or creating persistent
// storage is refused with an "unsupported" provider error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/pack/SBRDN.h"
#include "provider/SBCryptoProv.h"

inline constexpr int32_t SB_BUILTIN_ERROR_UNSUPPORTED_STORAGE = 88067;
inline constexpr const char* SKeyStorageNotSupported = "Persistent key storage is not supported";

// File-system access for key-container storage; nothing here uses it.
class TElCustomFileSystemAdapter : public TObject {};

class TElBuiltInCryptoKeyContainer;

// Events of the key-container code: (Sender, Container, var Password, var Cancel).
using TSBBuiltInCryptoProvProtectionPasswordNeededEvent =
    std::function<void(TObject*, TElBuiltInCryptoKeyContainer*, std::u16string&, bool&)>;
using TSBBuiltInCryptoProvUnprotectionPasswordNeededEvent =
    std::function<void(TObject*, TElBuiltInCryptoKeyContainer*, std::u16string&, bool&)>;
// (Sender, Container, var TryAgain)
using TSBBuiltInCryptoProvUnprotectionPasswordInvalidEvent =
    std::function<void(TObject*, TElBuiltInCryptoKeyContainer*, bool&)>;

// A crypto object: a property list, optionally held by a key container.
class TElBuiltInCryptoObject : public TElCustomCryptoObject {
 public:
  explicit TElBuiltInCryptoObject(TElCustomCryptoProvider* CryptoProvider);

  void SetObjectProp(const ByteArray& PropID, const ByteArray& Value);
  // Value of the first entry PropID, else Default.
  ByteArray GetObjectProp(const ByteArray& PropID, const ByteArray& Default) const;
  // A new object of the same provider with a copy of the properties and no
  // container; Params is not used.
  TElBuiltInCryptoObject* Clone(const TElRelativeDistinguishedName* Params) const;

  TElBuiltInCryptoKeyContainer* KeyContainer() const { return FKeyContainer; }
  void SetKeyContainer(TElBuiltInCryptoKeyContainer* Value) { FKeyContainer = Value; }

 private:
  TElRelativeDistinguishedName FProps;
  TElBuiltInCryptoKeyContainer* FKeyContainer = nullptr;
};

// An in-memory key container.
class TElBuiltInCryptoKeyContainer : public TElCustomCryptoKeyContainer {
 public:
  explicit TElBuiltInCryptoKeyContainer(TElCustomCryptoProvider* CryptoProvider);

  TElCustomFileSystemAdapter* FileSystemAdapter() const { return FFileSystemAdapter; }
  void SetFileSystemAdapter(TElCustomFileSystemAdapter* Value) { FFileSystemAdapter = Value; }

  // Sets up a new container; a persistent one is refused (88067).
  void CreateStorage(bool Persistent, const std::u16string& ID,
                     TSBKeyContainerAccessMode AccessMode,
                     const TElRelativeDistinguishedName* Params);
  // Opening stored containers is refused (88067): nothing is ever stored.
  void OpenStorage(const std::u16string& ID, TSBKeyContainerAccessMode AccessMode, bool ReadOnly,
                   const TElRelativeDistinguishedName* Params);
  void Close();
  void DeleteStorage();
  // Keys and objects held by the container. Removing one gives it back to
  // its provider, which frees it; the caller's reference is then stale.
  void RemoveKey(TElCustomCryptoKey* Key, const TElRelativeDistinguishedName* Params);
  void RemoveObject(TElCustomCryptoObject* Obj, const TElRelativeDistinguishedName* Params);

  const std::u16string& ID() const { return FID; }
  bool Opened() const { return FOpened; }

 private:
  TElCustomFileSystemAdapter* FFileSystemAdapter = nullptr;
  std::u16string FID;
  bool FOpened = false;
};
