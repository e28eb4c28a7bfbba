// The built-in provider unit: the common key class of the built-in provider,
// the maps between the provider's and the engines' numbers of cipher modes and
// paddings, and the built-in provider itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "builtin/SBCryptoProvBuiltInSym.h"
#include "platform/pack/SBRDN.h"
#include "platform/pack/SBRandom.h"
#include "platform/pack/SBTypes.h"
#include "provider/SBCryptoProv.h"

// Object as T (nullptr when it is none), like dynamic_cast, but objects of
// exactly class T, the usual case on the hot paths, are recognised by one
// comparison of their type instead of a walk of the class tree.
template <class T, class TBase>
T* BuiltInObjectCast(TBase* Obj) {
  if (Obj == nullptr) return nullptr;
  if (typeid(*Obj) == typeid(T)) return static_cast<T*>(Obj);
  return dynamic_cast<T*>(Obj);
}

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

class TElBuiltInCryptoContext;
class TElBuiltInPublicKeyCrypto;
class TElBuiltInSymmetricCryptoFactory;
class TElBuiltInSymmetricCrypto;
class TElBuiltInHashFunction;
class TElCustomFileSystemAdapter;
class TElBuiltInCryptoKeyContainer;

// Errors of the provider, its operations and its contexts.
inline constexpr int32_t SB_BUILTIN_ERROR_UNSUPPORTED_OPERATION = 88067;
inline constexpr int32_t SB_BUILTIN_ERROR_DECRYPTION_FAILED = 88067;
inline constexpr int32_t SB_BUILTIN_ERROR_INVALID_KEY_MATERIAL = 88070;
inline constexpr int32_t SB_BUILTIN_ERROR_PUBLIC_KEY_TOO_LONG = 88071;
inline constexpr int32_t SB_BUILTIN_ERROR_INVALID_ALGORITHM = 88073;
inline constexpr int32_t SB_BUILTIN_ERROR_INVALID_CONTEXT = 88074;
inline constexpr int32_t SB_BUILTIN_ERROR_INVALID_PROVIDER = 88075;
inline constexpr int32_t SB_BUILTIN_ERROR_INVALID_CIPHER_MODE = 88076;
inline constexpr int32_t SB_BUILTIN_ERROR_BUFFER_TOO_SMALL = 88080;
inline constexpr int32_t SB_BUILTIN_ERROR_UNSUPPORTED_ALGORITHM = 88081;
inline constexpr int32_t SB_BUILTIN_ERROR_UNSUPPORTED_PROPERTY_VALUE = 88082;
inline constexpr int32_t SB_BUILTIN_ERROR_UNKNOWN_ALGORITHM_PROPERTY = 88090;
inline constexpr int32_t SB_BUILTIN_ERROR_READ_ONLY_PROPERTY = 88091;
inline constexpr int32_t SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE = 88092;
inline constexpr int32_t SB_BUILTIN_ERROR_CANNOT_CLONE_CONTEXT = 88093;
inline constexpr int32_t SB_BUILTIN_ERROR_UNSUPPORTED_ACCESS_MODE = 88115;

inline constexpr const char* SDecryptionFailed = "Decryption failed";
inline constexpr const char* SPublicKeyTooLong = "Public key is too long";
inline constexpr const char* SInvalidCryptoProvider = "Invalid cryptographic provider";
inline constexpr const char* SInvalidCipherMode = "Invalid cipher mode of operation";
inline constexpr const char* SUnsupportedHashAlgorithmInt = "Unsupported hash algorithm (%d)";
inline constexpr const char* SUnsupportedPropertyValue = "Unsupported property value (%s)";
inline constexpr const char* SCannotChangeROProperty = "Cannot change read-only property";
inline constexpr const char* SNotASymmetricCipherContext = "Not a symmetric cipher context";
inline constexpr const char* SNotAHashContext = "Not a hash context";
inline constexpr const char* SNotARC4Context = "Not a RC4 context";
inline constexpr const char* SNotARSAContext = "Not a RSA context";
inline constexpr const char* SNotAECDSAContext = "Not a ECDSA context";
inline constexpr const char* SNotAEdDSAContext = "Not a EdDSA context";
inline constexpr const char* SNotAGOST2814789Context = "Not a GOST 28147-89 context";
inline constexpr const char* SNotAGOST341001Context = "Not a GOST 34.10-2001 context";
inline constexpr const char* SNotAPublicKeyContext = "Not a public key operation context";
inline constexpr const char* SCannotCloneContext = "Cannot clone a context";
inline constexpr const char* SUnsupportedKeyContainerAccessMode =
    "Unsupported key container access mode";

// Options of the built-in provider. Of the six switches of this class only
// AutoVerifyCreatedSignatures is read: the context set-up copies it onto the
// RSA engine of an RSA context. The other five are kept, copied by Assign and
// reset by ApplyDefaults, and nothing reads them.
class TElBuiltInCryptoProviderOptions : public TElCustomCryptoProviderOptions {
 public:
  static std::unique_ptr<TElBuiltInCryptoProviderOptions> Create();

  void ApplyDefaults() override;
  // The six switches are copied only from options of this class (or a subclass).
  void Assign(const TElCustomCryptoProviderOptions& Options) override;

  bool UsePlatformKeyGeneration() const { return FUsePlatformKeyGeneration; }
  void SetUsePlatformKeyGeneration(bool Value) { FUsePlatformKeyGeneration = Value; }
  bool RollbackToBuiltInKeyGeneration() const { return FRollbackToBuiltInKeyGeneration; }
  void SetRollbackToBuiltInKeyGeneration(bool Value) { FRollbackToBuiltInKeyGeneration = Value; }
  bool UseTimingAttackProtection() const { return FUseTimingAttackProtection; }
  void SetUseTimingAttackProtection(bool Value) { FUseTimingAttackProtection = Value; }
  bool AutoVerifyCreatedSignatures() const { return FAutoVerifyCreatedSignatures; }
  void SetAutoVerifyCreatedSignatures(bool Value) { FAutoVerifyCreatedSignatures = Value; }
  bool AlignEncryptedDataToKeyLength() const { return FAlignEncryptedDataToKeyLength; }
  void SetAlignEncryptedDataToKeyLength(bool Value) { FAlignEncryptedDataToKeyLength = Value; }
  bool UseShortenedDHKeys() const { return FUseShortenedDHKeys; }
  void SetUseShortenedDHKeys(bool Value) { FUseShortenedDHKeys = Value; }

 protected:
  TElBuiltInCryptoProviderOptions() = default;

 private:
  bool FUsePlatformKeyGeneration = false;
  bool FRollbackToBuiltInKeyGeneration = true;
  bool FUseTimingAttackProtection = true;
  bool FAutoVerifyCreatedSignatures = true;
  bool FAlignEncryptedDataToKeyLength = true;
  bool FUseShortenedDHKeys = false;
};

// The provider whose algorithms run inside the process: keys are
// TElBuiltInCryptoKey objects, operation contexts TElBuiltInCryptoContext
// objects over the built-in engines. Keys, objects, containers and contexts
// it hands out are given back to it (ReleaseKey, ReleaseCryptoContext, ...).
class TElBuiltInCryptoProvider : public TElVudoruraCryptoProvider {
 public:
  static std::unique_ptr<TElBuiltInCryptoProvider> Create(TComponent* AOwner = nullptr);
  static std::unique_ptr<TElBuiltInCryptoProvider> Create(
      const TElCustomCryptoProviderOptions& Options, TComponent* AOwner = nullptr);
  ~TElBuiltInCryptoProvider() override;
  static const TElCustomCryptoProviderClass& Class();
  const TElCustomCryptoProviderClass& ClassType() const override { return Class(); }

  // Makes the registered built-in provider the default manager's default.
  static void SetAsDefault();
  // The process-wide plain built-in provider (not the default manager's).
  TElCustomCryptoProvider* GetDefaultInstance() override;

  // A new engine registry owned by the caller; the symmetric questions and
  // contexts of this provider go through one.
  virtual std::unique_ptr<TElBuiltInSymmetricCryptoFactory> CreateSymmetricCryptoFactory();

  bool IsAlgorithmSupported(int32_t Algorithm, int32_t Mode) override;
  bool IsAlgorithmSupported(const ByteArray& AlgOID, const ByteArray& AlgParams,
                            int32_t Mode) override;
  bool IsOperationSupported(int32_t Operation, int32_t Algorithm, int32_t Mode,
                            TElCustomCryptoKey* Key,
                            const TElRelativeDistinguishedName* Params) override;
  bool IsOperationSupported(int32_t Operation, const ByteArray& AlgOID, const ByteArray& AlgParams,
                            int32_t Mode, TElCustomCryptoKey* Key,
                            const TElRelativeDistinguishedName* Params) override;
  ByteArray GetAlgorithmProperty(int32_t Algorithm, int32_t Mode, const ByteArray& PropID) override;
  ByteArray GetAlgorithmProperty(const ByteArray& AlgOID, const ByteArray& AlgParams, int32_t Mode,
                                 const ByteArray& PropID) override;
  int32_t GetAlgorithmClass(int32_t Algorithm) override;
  int32_t GetAlgorithmClass(const ByteArray& AlgOID, const ByteArray& AlgParams) override;

  TElCustomCryptoKey* CreateKey(int32_t Algorithm, int32_t Mode,
                                const TElRelativeDistinguishedName* Params) override;
  TElCustomCryptoKey* CreateKey(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                const TElRelativeDistinguishedName* Params) override;
  TElCustomCryptoKey* CloneKey(TElCustomCryptoKey* Key) override;
  void ReleaseKey(TElCustomCryptoKey*& Key) override;
  void DeleteKey(TElCustomCryptoKey*& Key) override;
  TElCustomCryptoKey* DecryptKey(const void* EncKey, int32_t EncKeySize,
                                 const ByteArray& EncKeyAlgOID, const ByteArray& EncKeyAlgParams,
                                 TElCustomCryptoKey* Key, const ByteArray& KeyAlgOID,
                                 const ByteArray& KeyAlgParams,
                                 const TElRelativeDistinguishedName* Params,
                                 const TSBProgressFunc& ProgressFunc, void* ProgressData) override;
  TElCustomCryptoObject* CreateObject(const TElRelativeDistinguishedName* Params) override;
  TElCustomCryptoObject* CloneObject(TElCustomCryptoObject* Obj) override;
  void ReleaseObject(TElCustomCryptoObject*& Obj) override;
  void DeleteObject(TElCustomCryptoObject*& Obj) override;
  TElCustomCryptoKeyContainer* CreateKeyContainer(
      bool Persistent, const std::u16string& ID, TSBKeyContainerAccessMode AccessMode,
      const TElRelativeDistinguishedName* Params) override;
  TElCustomCryptoKeyContainer* OpenKeyContainer(
      const std::u16string& ID, TSBKeyContainerAccessMode AccessMode, bool ReadOnly,
      const TElRelativeDistinguishedName* Params) override;
  void ReleaseKeyContainer(TElCustomCryptoKeyContainer*& KeyContainer) override;
  void DeleteKeyContainer(TElCustomCryptoKeyContainer*& KeyContainer) override;
  int32_t ListKeyContainers(TElStringList& IDList,
                            const TElRelativeDistinguishedName* Params) override;
  int32_t ListKeyContainers(TElStringList& IDList, int32_t StartIndex, int32_t MaxCount,
                            const TElRelativeDistinguishedName* Params) override;

  TElCustomCryptoContext* EncryptInit(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                                      const TElRelativeDistinguishedName* Params,
                                      const TSBProgressFunc& ProgressFunc,
                                      void* ProgressData) override;
  TElCustomCryptoContext* EncryptInit(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                      int32_t Mode, TElCustomCryptoKey* Key,
                                      const TElRelativeDistinguishedName* Params,
                                      const TSBProgressFunc& ProgressFunc,
                                      void* ProgressData) override;
  TElCustomCryptoContext* DecryptInit(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                                      const TElRelativeDistinguishedName* Params,
                                      const TSBProgressFunc& ProgressFunc,
                                      void* ProgressData) override;
  TElCustomCryptoContext* DecryptInit(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                      int32_t Mode, TElCustomCryptoKey* Key,
                                      const TElRelativeDistinguishedName* Params,
                                      const TSBProgressFunc& ProgressFunc,
                                      void* ProgressData) override;
  TElCustomCryptoContext* SignInit(int32_t Algorithm, TElCustomCryptoKey* Key, bool Detached,
                                   const TElRelativeDistinguishedName* Params,
                                   const TSBProgressFunc& ProgressFunc,
                                   void* ProgressData) override;
  TElCustomCryptoContext* SignInit(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                   TElCustomCryptoKey* Key, bool Detached,
                                   const TElRelativeDistinguishedName* Params,
                                   const TSBProgressFunc& ProgressFunc,
                                   void* ProgressData) override;
  TElCustomCryptoContext* VerifyInit(int32_t Algorithm, TElCustomCryptoKey* Key,
                                     const void* SigBuffer, int32_t SigSize,
                                     const TElRelativeDistinguishedName* Params,
                                     const TSBProgressFunc& ProgressFunc,
                                     void* ProgressData) override;
  TElCustomCryptoContext* VerifyInit(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                     TElCustomCryptoKey* Key, const void* SigBuffer,
                                     int32_t SigSize, const TElRelativeDistinguishedName* Params,
                                     const TSBProgressFunc& ProgressFunc,
                                     void* ProgressData) override;
  void EncryptUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize,
                     void* OutBuffer, int32_t& OutSize, const TElRelativeDistinguishedName* Params,
                     const TSBProgressFunc& ProgressFunc, void* ProgressData) override;
  void DecryptUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize,
                     void* OutBuffer, int32_t& OutSize, const TElRelativeDistinguishedName* Params,
                     const TSBProgressFunc& ProgressFunc, void* ProgressData) override;
  void SignUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize,
                  void* OutBuffer, int32_t& OutSize, const TElRelativeDistinguishedName* Params,
                  const TSBProgressFunc& ProgressFunc, void* ProgressData) override;
  void VerifyUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize,
                    void* OutBuffer, int32_t& OutSize, const TElRelativeDistinguishedName* Params,
                    const TSBProgressFunc& ProgressFunc, void* ProgressData) override;
  void EncryptFinal(TElCustomCryptoContext* Context, void* Buffer, int32_t& Size,
                    const TElRelativeDistinguishedName* Params, const TSBProgressFunc& ProgressFunc,
                    void* ProgressData) override;
  void DecryptFinal(TElCustomCryptoContext* Context, void* Buffer, int32_t& Size,
                    const TElRelativeDistinguishedName* Params, const TSBProgressFunc& ProgressFunc,
                    void* ProgressData) override;
  void SignFinal(TElCustomCryptoContext* Context, void* Buffer, int32_t& Size,
                 const TElRelativeDistinguishedName* Params, const TSBProgressFunc& ProgressFunc,
                 void* ProgressData) override;
  int32_t VerifyFinal(TElCustomCryptoContext* Context, void* Buffer, int32_t& Size,
                      const TElRelativeDistinguishedName* Params,
                      const TSBProgressFunc& ProgressFunc, void* ProgressData) override;
  TElCustomCryptoContext* HashInit(int32_t Algorithm, TElCustomCryptoKey* Key,
                                   const TElRelativeDistinguishedName* Params,
                                   const TSBProgressFunc& ProgressFunc,
                                   void* ProgressData) override;
  TElCustomCryptoContext* HashInit(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                   TElCustomCryptoKey* Key,
                                   const TElRelativeDistinguishedName* Params,
                                   const TSBProgressFunc& ProgressFunc,
                                   void* ProgressData) override;
  void HashUpdate(TElCustomCryptoContext* Context, const void* Buffer, int32_t Size,
                  const TElRelativeDistinguishedName* Params, const TSBProgressFunc& ProgressFunc,
                  void* ProgressData) override;
  ByteArray HashFinal(TElCustomCryptoContext* Context, const TElRelativeDistinguishedName* Params,
                      const TSBProgressFunc& ProgressFunc, void* ProgressData) override;
  // HMAC-SHA1 under a built-in MAC key: PBKDF2 on the SHA-1 core
  // (TElBuiltInPBKDF2SHA1); null for every other algorithm and key, and for
  // an algorithm the options leave out.
  std::unique_ptr<TElCustomPBKDF2Function> CreatePBKDF2Function(int32_t Algorithm,
                                                                TElCustomCryptoKey* Key) override;
  // Not a built-in context of this provider (null included): 88074
  // "Invalid context", and nothing is freed.
  void ReleaseCryptoContext(TElCustomCryptoContext*& Context) override;

  void RandomInit(const void* BaseData, int32_t BaseDataSize,
                  const TElRelativeDistinguishedName* Params) override;
  void RandomSeed(const void* Data, int32_t DataSize) override;
  void RandomGenerate(void* Buffer, int32_t Size) override;
  // A value in 0 .. MaxValue - 1 (MaxValue > 0), any non-negative value for
  // MaxValue 0; a negative MaxValue raises 88082.
  int32_t RandomGenerate(int32_t MaxValue) override;

  // The options as this class's own.
  TElBuiltInCryptoProviderOptions& BuiltInOptions() const;

  TElCustomFileSystemAdapter* FileSystemAdapter() const { return FFileSystemAdapter; }
  void SetFileSystemAdapter(TElCustomFileSystemAdapter* Value) { FFileSystemAdapter = Value; }

  // Listed objects (the lists only fill while Options.StoreKeys is on, key
  // containers always).
  int32_t KeyCount() const { return FKeys.Count(); }
  int32_t ObjectCount() const { return FObjects.Count(); }
  int32_t ContainerCount() const { return FContainers.Count(); }
  int32_t ContextCount() const { return FContexts.Count(); }

 protected:
  using TElVudoruraCryptoProvider::TElVudoruraCryptoProvider;

  std::unique_ptr<TElCustomCryptoProviderOptions> CreateOptions() override;
  void Init() override;
  void Deinit() override;

 private:
  TElCustomCryptoKey* InternalCreateKey(int32_t Algorithm, int32_t Mode, const ByteArray& AlgOID,
                                        const ByteArray& AlgParams,
                                        const TElRelativeDistinguishedName* Params);
  // Announces a new object (OnCreateObject) and hands it out. When the
  // handler raises, the object never reaches the caller: it gets its
  // destruction notice (whose errors are dropped), leaves List (where the
  // caller may have listed it) and is freed, and the handler's error goes on.
  template <class T, class TListed>
  TListed* Announce(std::unique_ptr<T> Obj, TList<TListed>& List) {
    TListed* Result = Obj.get();
    try {
      NotifyCreateObject(Result);
    } catch (...) {
      try {
        NotifyDestroyObject(Result);
      } catch (...) {
      }
      TElWriteLock L(*FLock);
      List.Remove(Result);
      throw;
    }
    Obj.release();
    return Result;
  }
  // Steps 4 and 5 of every Init: listing (StoreKeys) and the notification.
  TElCustomCryptoContext* AnnounceContext(std::unique_ptr<TElBuiltInCryptoContext> Context);
  template <class TStart>
  TElCustomCryptoContext* InitContext(std::unique_ptr<TElBuiltInCryptoContext> Context,
                                      TStart Start);
  // Create and Open of key containers: the access-mode check, a new container
  // on the provider's file-system adapter, Open(container), listing and the
  // notification.
  template <class TOpen>
  TElCustomCryptoKeyContainer* InitKeyContainer(TSBKeyContainerAccessMode AccessMode, TOpen Open);
  // Release and Delete of key containers: unlisted, closed, its storage
  // deleted when DeleteStorage, freed.
  void DropKeyContainer(TElCustomCryptoKeyContainer*& KeyContainer, bool DeleteStorage);

  TList<TElCustomCryptoKey> FKeys;
  TList<TElCustomCryptoObject> FObjects;
  TList<TElCustomCryptoKeyContainer> FContainers;
  TList<TElCustomCryptoContext> FContexts;
  // Set (under FLock) once a key or context has been listed. Until then the
  // lists are empty and releasing a key or context need not take FLock to
  // take it off a list.
  std::atomic<bool> FListedKeysOrContexts{false};
  std::unique_ptr<TElRandom> FRandom;
  std::unique_ptr<TElSharedResource> FRandomAccess;
  std::unique_ptr<TElSharedResource> FLock;
  TElCustomFileSystemAdapter* FFileSystemAdapter = nullptr;

 public:
  // Events of the key-container code, stored for it; the provider never
  // fires them.
  std::function<void(TObject*, TElBuiltInCryptoKeyContainer*, std::u16string&, bool&)>
      OnProtectionPasswordNeeded;
  std::function<void(TObject*, TElBuiltInCryptoKeyContainer*, std::u16string&, bool&)>
      OnUnprotectionPasswordNeeded;
  std::function<void(TObject*, TElBuiltInCryptoKeyContainer*, bool&)> OnUnprotectionPasswordInvalid;
};

// 8 bytes from the process-wide random generator as 16 upper-case hexadecimal
// digits, returned as the UTF-8 bytes of that text.
ByteArray GenerateRandomKeyID();

// ---------------------------------------------------------------------------
// Built-in crypto context

enum class TSBBuiltInCryptoContextType : uint8_t {
  cctUndefined = 0,
  cctSymCrypto = 1,
  cctPKICrypto = 2,
  cctHash = 3
};

enum class TSBBuiltInCryptoContextOperation : uint8_t {
  ccoUndefined = 0,
  ccoEncrypt = 1,
  ccoDecrypt = 2,
  ccoSign = 3,
  ccoVerify = 4,
  ccoSignDetached = 5,
  ccoVerifyDetached = 6,
  ccoHash = 7
};

// The operation context of the built-in provider: owns the one engine that
// does the work (symmetric, public-key or hash) and translates the provider's
// properties into the engine's settings. It does not own its key.
class TElBuiltInCryptoContext : public TElCustomCryptoContext {
 public:
  // Both run the whole set-up; a failing set-up leaves nothing behind.
  static std::unique_ptr<TElBuiltInCryptoContext> Create(
      int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key, TElCustomCryptoProvider* Prov,
      const TElRelativeDistinguishedName* Params);
  static std::unique_ptr<TElBuiltInCryptoContext> Create(
      const ByteArray& AlgOID, const ByteArray& AlgParams, int32_t Mode, TElCustomCryptoKey* Key,
      TElCustomCryptoProvider* Prov, const TElRelativeDistinguishedName* Params);
  ~TElBuiltInCryptoContext() override;

  int32_t Algorithm() const override { return FAlgorithm; }
  int32_t AlgorithmClass() const override;
  int32_t KeySize() const override;
  void SetKeySize(int32_t Value) override;
  int32_t BlockSize() const override;
  void SetBlockSize(int32_t Value) override;
  int32_t DigestSize() const override;
  void SetDigestSize(int32_t Value) override;
  int32_t Mode() const override;
  void SetMode(int32_t Value) override;
  int32_t Padding() const override;
  void SetPadding(int32_t Value) override;
  ByteArray GetContextProp(const ByteArray& PropID, const ByteArray& Default) override;
  void SetContextProp(const ByteArray& PropID, const ByteArray& Value) override;
  // Hash contexts only: a new context of the same provider that continues
  // from this one's state; release it through the provider.
  TElCustomCryptoContext* Clone(const TElRelativeDistinguishedName* Params) override;
  int64_t EstimateOutputSize(int64_t InSize) override;

  TSBBuiltInCryptoContextType ContextType() const { return FContextType; }
  TSBBuiltInCryptoContextOperation Operation() const { return FOperation; }
  TElBuiltInSymmetricCrypto* SymCrypto() const { return FSymCrypto.get(); }
  TElBuiltInPublicKeyCrypto* PKICrypto() const { return FPKICrypto.get(); }
  TElBuiltInHashFunction* HashFunction() const { return FHashFunction.get(); }
  const ByteArray& Spool() const { return FSpool; }

 private:
  friend class TElBuiltInCryptoProvider;
  friend struct TElBuiltInContextStarter;

  explicit TElBuiltInCryptoContext(TElCustomCryptoProvider* Prov);
  void SetupContext(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                    const TElRelativeDistinguishedName* Params);
  void CheckPublicKeySize(TElCustomCryptoKey* Key) const;
  bool IsAEADEngine() const;

  TSBBuiltInCryptoContextType FContextType = TSBBuiltInCryptoContextType::cctUndefined;
  std::unique_ptr<TElBuiltInHashFunction> FHashFunction;
  std::unique_ptr<TElBuiltInSymmetricCrypto> FSymCrypto;
  std::unique_ptr<TElBuiltInPublicKeyCrypto> FPKICrypto;
  ByteArray FSpool;
  int32_t FAlgorithm = 0;
  TSBBuiltInCryptoContextOperation FOperation = TSBBuiltInCryptoContextOperation::ccoUndefined;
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
