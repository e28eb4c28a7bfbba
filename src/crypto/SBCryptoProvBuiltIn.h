// The built-in provider unit: the common key class of the built-in provider,
// the maps between the provider's and the engines' numbers of cipher modes and
// paddings, and the built-in provider itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "crypto/SBCryptoProv.h"
#include "engines/SBCryptoProvBuiltInSym.h"
#include "platform/pack/SBRDN.h"
#include "platform/pack/SBTypes.h"

// ---------------------------------------------------------------------------
// Errors of the built-in provider

inline constexpr int32_t SB_BUILTIN_ERROR_UNSUPPORTED_CRYPTO_PROVIDER = 88084;
inline constexpr int32_t SB_BUILTIN_ERROR_CANNOT_CHANGE_OBJECT = 88124;

inline constexpr const char* SUnsupportedCryptoProvider = "Unsupported crypto provider";
inline constexpr const char* SCannotChangeObject = "Cannot change object";

class EElBuiltInCryptoProviderError : public EElCryptoProviderError {
 public:
  using EElCryptoProviderError::EElCryptoProviderError;
};

// ---------------------------------------------------------------------------
// Key-container storage, as far as a key needs it

// The innermost element of an object stored in a key container: its
// identifying fields and its attribute list.
class TElBuiltInCryptoKeyContainerElement {
 public:
  virtual ~TElBuiltInCryptoKeyContainerElement() = default;
  // A protected element can be neither read nor changed through its key.
  virtual bool IsUnprotected() const = 0;

  ByteArray ID;
  ByteArray ObjLabel;
  ByteArray Subject;
  ByteArray Issuer;
  TElRelativeDistinguishedName Attributes;
};

// The object context of a key that was loaded from a key container.
class TElBuiltInCryptoKeyContainerObjectContext : public TObject {
 public:
  // Null when the stored object has no element.
  virtual TElBuiltInCryptoKeyContainerElement* GetInnermostElement() = 0;
};

// ---------------------------------------------------------------------------
// Mode and padding maps

// Provider modes 0..4 and 6..8 map onto the engine's numbering (which puts
// CTR before CFB-8 and CCM before GCM); every other value gives cmDefault.
TSBBuiltInSymmetricCryptoMode ProviderModeToBuiltInMode(int32_t Mode);
// Engine modes 1..7 map back; every other value gives pmDefault.
int32_t BuiltInModeToProviderMode(TSBBuiltInSymmetricCryptoMode Mode);
// Identity on PKCS5 (1) and ANSI X.923 (2); everything else is no padding.
TSBBuiltInSymmetricCipherPadding ProviderPaddingToBuiltInPadding(int32_t Padding);
int32_t BuiltInPaddingToProviderPadding(TSBBuiltInSymmetricCipherPadding Padding);

// ---------------------------------------------------------------------------
// Built-in provider

// The built-in provider. Its set-up, algorithms, keys, operations and
// contexts are completed in this unit; the key classes below need only its
// class identity.
class TElBuiltInCryptoProvider : public TElVudoruraCryptoProvider {
 public:
  static std::unique_ptr<TElBuiltInCryptoProvider> Create(TComponent* AOwner = nullptr);
  static const TElCustomCryptoProviderClass& Class();
  const TElCustomCryptoProviderClass& ClassType() const override { return Class(); }

 protected:
  using TElVudoruraCryptoProvider::TElVudoruraCryptoProvider;
};

// True when Provider is a TElBuiltInCryptoProvider or derived from it.
bool IsBuiltInCryptoProvider(const TElCustomCryptoProvider* Provider);

// ---------------------------------------------------------------------------
// Built-in crypto key

// Base of every key the built-in provider makes. Holds the key bytes, the
// initial vector, the provider mode and a handle, and answers the
// algorithm-independent operations of the abstract key. The operations that
// depend on the algorithm (IsPublic ... KeyContainer, Generate, import and
// export, Clone, Clear...) stay with the subclasses and raise EAbstractError
// here.
class TElBuiltInCryptoKey : public TElCustomCryptoKey {
 public:
  explicit TElBuiltInCryptoKey(TElCustomCryptoProvider* CryptoProvider);
  ~TElBuiltInCryptoKey() override;

  // The provider mode, stored unchanged.
  int32_t Mode() const override;
  void SetMode(int32_t Value) override;
  // Setters store independent copies; getters return the stored arrays.
  const ByteArray& IV() const override;
  void SetIV(const ByteArray& Value) override;
  const ByteArray& Value() const override;
  void SetValue(const ByteArray& Value) override;
  // The handle as 16 upper-case hexadecimal digits.
  std::u16string KeyHandle() const override;
  // Handle := 0; subclasses clear their own material after calling this.
  void Reset() override;

  // Identifier, label, subject and issuer of the key's container element;
  // Default for a key outside a container or a protected element.
  ByteArray GetKeyProp(const ByteArray& PropID, const ByteArray& Default) override;
  // Writes those four; ignored outside a container, "Cannot change object"
  // (88124) for a missing or protected element; other identifiers ignored.
  void SetKeyProp(const ByteArray& PropID, const ByteArray& Value) override;
  ByteArray GetKeyAttribute(const ByteArray& AttrID, bool& Protected,
                            const ByteArray& Default) override;
  void SetKeyAttribute(const ByteArray& AttrID, const ByteArray& AttrValue,
                       bool Protected) override;

  // 88089 "The algorithm cannot be changed" (the general provider error).
  void ChangeAlgorithm(int32_t Algorithm) override;
  // 88067 "Unsupported operation".
  void PrepareForEncryption(bool MultiUse) override;
  void PrepareForSigning(bool MultiUse) override;
  void CancelPreparation() override;
  bool AsyncOperationFinished() override;
  using TElCustomCryptoKey::Equals;
  // 88068 "Method not implemented".
  bool Equals(const TElCustomCryptoKey* Key, bool PublicOnly,
              const TElRelativeDistinguishedName* Params) override;
  bool Matches(const TElCustomCryptoKey* Key, const TElRelativeDistinguishedName* Params) override;
  void Persistentiate(const TElRelativeDistinguishedName* Params) override;
  void Update(const TElRelativeDistinguishedName* Params) override;
  void Commit(const TElRelativeDistinguishedName* Params) override;

  // Links set by the key-container code; neither is owned.
  TElCustomCryptoKeyContainer* ContainerLink() const { return FKeyContainer; }
  void SetContainerLink(TElCustomCryptoKeyContainer* Value) { FKeyContainer = Value; }
  TElBuiltInCryptoKeyContainerObjectContext* Context() const { return FContext; }
  void SetContext(TElBuiltInCryptoKeyContainerObjectContext* Value) { FContext = Value; }
  int64_t Handle() const { return FHandle; }

 protected:
  // The container element behind the key when it may be read or changed.
  TElBuiltInCryptoKeyContainerElement* UnprotectedElement() const;

  int32_t FMode = 0;
  ByteArray FIV;
  ByteArray FValue;
  TElCustomCryptoKeyContainer* FKeyContainer = nullptr;
  TElBuiltInCryptoKeyContainerObjectContext* FContext = nullptr;
  int64_t FHandle = 0;
};
