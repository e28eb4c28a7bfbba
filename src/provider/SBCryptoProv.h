// The provider framework: property identifiers, the abstract key, context and
// provider classes, and the provider manager.
//
// Ownership: keys, contexts, key containers and crypto objects are made by a
// provider and given back to the same provider (ReleaseKey,
// ReleaseCryptoContext, ...), which frees them. Callers that want scoped
// ownership hold them in TElCryptoKeyHolder / TElCryptoContextHolder.
//
// Subclassing: every operation below is a plain virtual. Those the base class
// leaves to subclasses raise EAbstractError; a subclass overrides what it
// supports. A subclass that overrides one overload of a name adds
// `using Base::Name;` so the other overloads stay visible.
//
// Construction runs in two phases so that virtual calls reach the most derived
// class: each class has a protected constructor and a static Create factory
// that constructs and then calls the protected Construct template (which runs
// CreateOptions, Init, ...). Teardown runs the other way round: deleting a
// provider first runs RunDeinit on the whole object (the provider leaves its
// managers, then the Deinit of the most derived class), and only then the
// destructors. A class that overrides Deinit still calls RunDeinit() first
// thing in its own destructor (a no-op after a delete); RunDeinit runs the
// teardown once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/pack/SBRDN.h"
#include "platform/pack/SBSharedResource.h"
#include "platform/pack/SBTypes.h"
#include "platform/rtl/Classes.h"
#include "provider/SBCryptoProvUtils.h"

class TElCustomCryptoProvider;
class TElCustomCryptoProviderManager;
class TElCustomCryptoKeyContainer;
class TElCustomCryptoObject;

// ---------------------------------------------------------------------------
// Property identifiers

// Builds the 174 identifier constants (170 property identifiers, then the four
// scheme names) once per process; FinalizeCryptoProvGlobals releases them.
// Both keep a start-up count, so nested pairs are harmless. The unit runs
// InitCryptoProvGlobals itself when the program starts.
void InitCryptoProvGlobals();
void FinalizeCryptoProvGlobals();

inline constexpr int32_t CryptoProvPropIDCount = 170;
inline constexpr int32_t CryptoProvGlobalCount = 174;
// Constant Index (0 .. 173) in build order.
const ByteArray& CryptoProvGlobal(int32_t Index);
// The key text of constant Index (without the suffix), ASCII.
const char* CryptoProvGlobalKeyText(int32_t Index);
// The fixed suffix that follows every key text in a property identifier.
extern const char* const CryptoProvPropIDSuffix;

extern const ByteArray& PropIDCTRLittleEndian;
extern const ByteArray& PropIDNonce;
extern const ByteArray& PropIDTagSize;
extern const ByteArray& PropIDAssociatedData;
extern const ByteArray& PropIDAssociatedDataSize;
extern const ByteArray& PropIDPayloadSize;
extern const ByteArray& PropIDSkipKeystreamBytes;
extern const ByteArray& PropIDMACAlgorithm;
extern const ByteArray& PropIDBlockSize;
extern const ByteArray& PropIDDefaultKeySize;
extern const ByteArray& PropIDDigestSize;
extern const ByteArray& PropIDShakeOutputLength;
extern const ByteArray& PropIDGOSTR3411ParamSet;
extern const ByteArray& PropIDGOSTR3411Parameters;
extern const ByteArray& PropIDUID;
extern const ByteArray& PropIDUniLabel;
extern const ByteArray& PropIDUniSubject;
extern const ByteArray& PropIDUniIssuer;
extern const ByteArray& PropIDP11ID;
extern const ByteArray& PropIDP11Subject;
extern const ByteArray& PropIDWin32ContainerName;
extern const ByteArray& PropIDWin32ProvName;
extern const ByteArray& PropIDUseAlgorithmPrefix;
extern const ByteArray& PropIDHashAlgorithm;
extern const ByteArray& PropIDInputIsHash;
extern const ByteArray& PropIDHashFuncOID;
extern const ByteArray& PropIDAlgScheme;
extern const ByteArray& PropIDSaltSize;
extern const ByteArray& PropIDTrailerField;
extern const ByteArray& PropIDMGFAlgorithm;
extern const ByteArray& PropIDPaddingType;
extern const ByteArray& PropIDGOST28147ParamSet;
extern const ByteArray& PropIDGOST28147Parameters;
extern const ByteArray& PropIDGOST28147UseKeyMeshing;
extern const ByteArray& PropIDGOST3410UKM;
extern const ByteArray& PropIDGOST3410EphemeralKey;
extern const ByteArray& PropIDGOST3410CEKMAC;
extern const ByteArray& PropIDECDSAPlain;
extern const ByteArray& PropIDHashedEdDSA;
extern const ByteArray& PropIDEdDSAHashed;
extern const ByteArray& PropIDChaCha20Counter;
extern const ByteArray& PropIDChaCha20Poly1305AAD;
extern const ByteArray& PropIDChaCha20Poly1305Tag;
extern const ByteArray& PropIDChaCha20Poly1305Mode;
extern const ByteArray& SchemeNamePKCS1;
extern const ByteArray& SchemeNameOAEP;
extern const ByteArray& SchemeNamePSS;

// ---------------------------------------------------------------------------
// Shared numbers and types

// Provider cipher modes (5 is not used) and paddings.
inline constexpr int32_t pmDefault = 0;
inline constexpr int32_t pmECB = 1;
inline constexpr int32_t pmCBC = 2;
inline constexpr int32_t pmCFB8 = 3;
inline constexpr int32_t pmCTR = 4;
inline constexpr int32_t pmCCM = 6;
inline constexpr int32_t pmGCM = 7;
inline constexpr int32_t pmAEADChaCha20Poly1305 = 8;
inline constexpr int32_t ppNone = 0;
inline constexpr int32_t ppPKCS5 = 1;
inline constexpr int32_t ppANSIX923 = 2;

// Algorithm classes, the answers of GetAlgorithmClass and of a context's AlgorithmClass.
inline constexpr int32_t acNone = 0;  // no algorithm, or one of no class below
inline constexpr int32_t acBlockCipher = 1;
inline constexpr int32_t acStreamCipher = 2;
inline constexpr int32_t acPublicKey = 3;
inline constexpr int32_t acHash = 4;  // a hash or a MAC

// The answer of a verification size query (pkvrFailure).
inline constexpr int32_t SB_VERIFY_SIZE_QUERY_RESULT = 3;

enum TSBKeyContainerAccessMode { kcamDefault = 0, kcamTransactional = 1, kcamInstant = 2 };

using TElStringList = std::vector<std::u16string>;
// Progress of a step: (Total, Current, Data, var Cancel).
using TSBProgressFunc = std::function<void(int64_t, int64_t, void*, bool&)>;
using TSBMathProgressFunc = std::function<bool(void*)>;
// (Sender, Obj)
using TSBCryptoProviderObjectEvent = std::function<void(TObject*, TObject*)>;

// ---------------------------------------------------------------------------
// Errors

inline constexpr int32_t SB_CRYPTOPROV_ERROR_BASE = 88064;
inline constexpr int32_t SB_CRYPTOPROV_ERROR_UNSUPPORTED_OPERATION = SB_CRYPTOPROV_ERROR_BASE + 3;
inline constexpr int32_t SB_CRYPTOPROV_ERROR_NOT_IMPLEMENTED = SB_CRYPTOPROV_ERROR_BASE + 4;
inline constexpr int32_t SB_CRYPTOPROV_ERROR_INVALID_KEY_PROPERTY = SB_CRYPTOPROV_ERROR_BASE + 5;
inline constexpr int32_t SB_CRYPTOPROV_ERROR_INVALID_KEY_MATERIAL = SB_CRYPTOPROV_ERROR_BASE + 6;
inline constexpr int32_t SB_CRYPTOPROV_ERROR_INVALID_ALGORITHM = SB_CRYPTOPROV_ERROR_BASE + 9;
inline constexpr int32_t SB_CRYPTOPROV_ERROR_INVALID_CONTEXT = SB_CRYPTOPROV_ERROR_BASE + 10;
inline constexpr int32_t SB_CRYPTOPROV_ERROR_INVALID_PROVIDER = SB_CRYPTOPROV_ERROR_BASE + 11;
inline constexpr int32_t SB_CRYPTOPROV_ERROR_BUFFER_TOO_SMALL = SB_CRYPTOPROV_ERROR_BASE + 16;
inline constexpr int32_t SB_CRYPTOPROV_ERROR_UNSUPPORTED_ALGORITHM = SB_CRYPTOPROV_ERROR_BASE + 17;
inline constexpr int32_t SB_CRYPTOPROV_ERROR_UNSUPPORTED_PROPERTY = SB_CRYPTOPROV_ERROR_BASE + 18;
inline constexpr int32_t SB_CRYPTOPROV_ERROR_CANNOT_INSTANTIATE = SB_CRYPTOPROV_ERROR_BASE + 22;
inline constexpr int32_t SB_CRYPTOPROV_ERROR_CANNOT_UNREGISTER_DEFAULT =
    SB_CRYPTOPROV_ERROR_BASE + 23;
inline constexpr int32_t SB_CRYPTOPROV_ERROR_UNSUPPORTED_CRYPTO_OPERATION =
    SB_CRYPTOPROV_ERROR_BASE + 24;
inline constexpr int32_t SB_CRYPTOPROV_ERROR_ALGORITHM_CANNOT_BE_CHANGED =
    SB_CRYPTOPROV_ERROR_BASE + 25;
inline constexpr int32_t SB_CRYPTOPROV_ERROR_UNKNOWN_ALGORITHM_PROPERTY =
    SB_CRYPTOPROV_ERROR_BASE + 26;

inline constexpr const char* SUnsupportedOperation = "Unsupported operation";
inline constexpr const char* SMethodNotImplemented = "Method not implemented";
inline constexpr const char* SInvalidKeyProperty = "Invalid key property";
inline constexpr const char* SInvalidKeyMaterial = "Invalid key material";
inline constexpr const char* SInvalidAlgorithm = "Invalid algorithm";
inline constexpr const char* SInvalidContext = "Invalid context";
inline constexpr const char* SInvalidProvider = "Invalid cryptographic provider";
inline constexpr const char* SBufferTooSmall = "Buffer too small";
inline constexpr const char* SUnsupportedAlgorithmInt = "Unsupported algorithm (%d)";
inline constexpr const char* SUnsupportedAlgorithmStr = "Unsupported algorithm (%s)";
inline constexpr const char* SUnsupportedPropertyStr = "Unsupported property (%s)";
inline constexpr const char* SFailedToInstantiate = "Failed to instantiate the type";
inline constexpr const char* SCannotUnregisterDefaultProvider =
    "Cannot unregister the default cryptographic provider";
inline constexpr const char* SUnsupportedCryptoOperation =
    "Unsupported cryptographic operation. Operation: %d, Algorithm: %d, Mode: %d.";
inline constexpr const char* SUnsupportedCryptoOperationOID =
    "Unsupported cryptographic operation. Operation: %d, Algorithm: %s, Params: %s, Mode: %d.";
inline constexpr const char* SAlgorithmCannotBeChanged = "The algorithm cannot be changed";
inline constexpr const char* SUnknownAlgorithmProperty = "Unknown algorithm property (%s)";

class EElCryptoProviderError : public EDovariRirarureError {
 public:
  using EDovariRirarureError::EDovariRirarureError;
};
class EElCryptoKeyError : public EElCryptoProviderError {
 public:
  using EElCryptoProviderError::EElCryptoProviderError;
};
class EElCryptoProviderManagerError : public EElCryptoProviderError {
 public:
  using EElCryptoProviderError::EElCryptoProviderError;
};
class EElCryptoProviderInvalidSignatureError : public EElCryptoProviderError {
 public:
  using EElCryptoProviderError::EElCryptoProviderError;
};

// EElCryptoProviderError 88081 "Unsupported algorithm (...)" naming the
// algorithm by number or by its OID in dotted-decimal text.
[[noreturn]] void RaiseUnsupportedAlgorithm(int32_t Algorithm);
[[noreturn]] void RaiseUnsupportedAlgorithm(const ByteArray& AlgOID);

// ---------------------------------------------------------------------------
// PBKDF2 function

// PBKDF2 (RFC 8018) with one MAC under one password, as a provider may offer
// it beside its MAC contexts (TElCustomCryptoProvider::CreatePBKDF2Function):
// what depends on the password alone is computed once, when the object is
// made, and each iteration then costs only the MAC's compressions. It holds
// password-dependent state and wipes it when it dies. Separate objects may be
// used on separate threads at once; one object serves one thread at a time.
class TElCustomPBKDF2Function {
 public:
  virtual ~TElCustomPBKDF2Function() = default;
  TElCustomPBKDF2Function(const TElCustomPBKDF2Function&) = delete;
  TElCustomPBKDF2Function& operator=(const TElCustomPBKDF2Function&) = delete;

  // Size bytes (at least 1) of the derivation from SaltSize bytes of salt
  // and Iterations (at least 1) into Out; other sizes or counts raise
  // EElCryptoProviderError.
  virtual void Derive(const void* Salt, int32_t SaltSize, int32_t Iterations, void* Out,
                      int32_t Size) = 0;

 protected:
  TElCustomPBKDF2Function() = default;
};

// ---------------------------------------------------------------------------
// Key

class TElCustomCryptoKey : public TObject {
 public:
  // Records the creating provider and a copy of its unique identifier.
  explicit TElCustomCryptoKey(TElCustomCryptoProvider* CryptoProvider);

  virtual bool IsPublic() const;
  virtual bool IsSecret() const;
  virtual bool IsExportable() const;
  virtual bool IsPersistent() const;
  virtual bool IsValid() const;
  virtual int32_t Bits() const;
  virtual int32_t Algorithm() const;
  virtual TElCustomCryptoKeyContainer* KeyContainer() const;
  virtual int32_t Mode() const;
  virtual void SetMode(int32_t Value);
  virtual const ByteArray& IV() const;
  virtual void SetIV(const ByteArray& Value);
  virtual const ByteArray& Value() const;
  virtual void SetValue(const ByteArray& Value);
  virtual std::u16string KeyHandle() const;
  virtual void Reset();
  virtual void Generate(int32_t Bits, const TElRelativeDistinguishedName* Params,
                        const TSBProgressFunc& ProgressFunc, void* ProgressData);
  virtual void ImportPublic(const void* Buffer, int32_t Size,
                            const TElRelativeDistinguishedName* Params);
  virtual void ImportSecret(const void* Buffer, int32_t Size,
                            const TElRelativeDistinguishedName* Params);
  virtual void ExportPublic(void* Buffer, int32_t& Size,
                            const TElRelativeDistinguishedName* Params);
  virtual void ExportSecret(void* Buffer, int32_t& Size,
                            const TElRelativeDistinguishedName* Params);
  // New key objects, to be released through the provider.
  virtual TElCustomCryptoKey* Clone(const TElRelativeDistinguishedName* Params);
  virtual TElCustomCryptoKey* ClonePublic(const TElRelativeDistinguishedName* Params);
  virtual void ClearPublic();
  virtual void ClearSecret();
  virtual ByteArray GetKeyProp(const ByteArray& PropID, const ByteArray& Default);
  virtual void SetKeyProp(const ByteArray& PropID, const ByteArray& Value);
  // Raise "Invalid key property" (88069) unless overridden.
  virtual TObject* GetKeyObjectProp(const ByteArray& PropID, TObject* Default);
  virtual void SetKeyObjectProp(const ByteArray& PropID, TObject* Value);
  virtual ByteArray GetKeyAttribute(const ByteArray& AttrID, bool& Protected,
                                    const ByteArray& Default);
  virtual void SetKeyAttribute(const ByteArray& AttrID, const ByteArray& AttrValue, bool Protected);
  virtual void ChangeAlgorithm(int32_t Algorithm);
  virtual void PrepareForEncryption(bool MultiUse);
  virtual void PrepareForSigning(bool MultiUse);
  virtual void CancelPreparation();
  virtual bool AsyncOperationFinished();
  // Object identity (the inherited test).
  bool Equals(const TObject* Obj) const override;
  // Same key material; raises "Unsupported operation" (88067) unless overridden.
  virtual bool Equals(const TElCustomCryptoKey* Key, bool PublicOnly,
                      const TElRelativeDistinguishedName* Params);
  // The keys form a pair; raises 88067 unless overridden.
  virtual bool Matches(const TElCustomCryptoKey* Key, const TElRelativeDistinguishedName* Params);
  virtual void Persistentiate(const TElRelativeDistinguishedName* Params);
  virtual void Update(const TElRelativeDistinguishedName* Params);
  virtual void Commit(const TElRelativeDistinguishedName* Params);

  TElCustomCryptoProvider* CryptoProvider() const { return FCryptoProvider; }
  const ByteArray& OwnerUniqueID() const { return FOwnerUniqueID; }

 protected:
  ByteArray FOwnerUniqueID;
  TElCustomCryptoProvider* FCryptoProvider;
};

// ---------------------------------------------------------------------------
// Operation context

class TElCustomCryptoContext : public TObject {
 public:
  TElCustomCryptoContext() = default;
  explicit TElCustomCryptoContext(TElCustomCryptoProvider* Provider) : FProvider(Provider) {}

  virtual int32_t Algorithm() const;
  virtual int32_t AlgorithmClass() const;
  virtual int32_t KeySize() const;
  virtual void SetKeySize(int32_t Value);
  virtual int32_t BlockSize() const;
  virtual void SetBlockSize(int32_t Value);
  virtual int32_t DigestSize() const;
  virtual void SetDigestSize(int32_t Value);
  virtual int32_t Mode() const;
  virtual void SetMode(int32_t Value);
  virtual int32_t Padding() const;
  virtual void SetPadding(int32_t Value);
  virtual ByteArray GetContextProp(const ByteArray& PropID, const ByteArray& Default);
  virtual void SetContextProp(const ByteArray& PropID, const ByteArray& Value);
  virtual TElCustomCryptoContext* Clone(const TElRelativeDistinguishedName* Params);
  virtual int64_t EstimateOutputSize(int64_t InSize);

  TElCustomCryptoProvider* Provider() const { return FProvider; }
  TElCustomCryptoProvider* CryptoProvider() const { return FProvider; }

 protected:
  TElCustomCryptoProvider* FProvider = nullptr;
};

// Abstract bases of the key containers and crypto objects a provider may make;
// like keys they carry the owner identifier of their provider.
class TElCustomCryptoKeyContainer : public TObject {
 public:
  explicit TElCustomCryptoKeyContainer(TElCustomCryptoProvider* CryptoProvider);
  TElCustomCryptoProvider* CryptoProvider() const { return FCryptoProvider; }
  const ByteArray& OwnerUniqueID() const { return FOwnerUniqueID; }

 protected:
  ByteArray FOwnerUniqueID;
  TElCustomCryptoProvider* FCryptoProvider;
};

class TElCustomCryptoObject : public TObject {
 public:
  explicit TElCustomCryptoObject(TElCustomCryptoProvider* CryptoProvider);
  TElCustomCryptoProvider* CryptoProvider() const { return FCryptoProvider; }
  const ByteArray& OwnerUniqueID() const { return FOwnerUniqueID; }

 protected:
  ByteArray FOwnerUniqueID;
  TElCustomCryptoProvider* FCryptoProvider;
};

// ---------------------------------------------------------------------------
// Provider options

class TElCustomCryptoProviderOptions : public TObject {
 public:
  static std::unique_ptr<TElCustomCryptoProviderOptions> Create();

  // Writes this class's defaults; a subclass runs the inherited defaults first.
  virtual void ApplyDefaults();
  // Copies the settings of Options; a subclass runs the inherited copy first.
  virtual void Assign(const TElCustomCryptoProviderOptions& Options);

  int32_t MaxPublicKeySize() const { return FMaxPublicKeySize; }
  void SetMaxPublicKeySize(int32_t Value) { FMaxPublicKeySize = Value; }
  bool StoreKeys() const { return FStoreKeys; }
  void SetStoreKeys(bool Value) { FStoreKeys = Value; }
  bool AutoGenerateKeyIDs() const { return FAutoGenerateKeyIDs; }
  void SetAutoGenerateKeyIDs(bool Value) { FAutoGenerateKeyIDs = Value; }

 protected:
  TElCustomCryptoProviderOptions() = default;
  // Second construction phase: the defaults of the most derived class.
  template <class T>
  static std::unique_ptr<T> Construct(std::unique_ptr<T> Options) {
    Options->ApplyDefaults();
    return Options;
  }

  int32_t FMaxPublicKeySize = 8192;
  bool FStoreKeys = false;
  bool FAutoGenerateKeyIDs = true;
};

// ---------------------------------------------------------------------------
// Provider class references

// A provider class as a value: what the manager needs to test membership and
// to create an instance without having one.
struct TElCustomCryptoProviderClass {
  const char* ClassName;
  // Obj is an instance of this class or of a subclass.
  bool (*IsInstance)(const TObject* Obj);
  // The virtual constructor Create(AOwner).
  std::unique_ptr<TElCustomCryptoProvider> (*Create)(TComponent* AOwner);
  // The class-level SetAsDefault.
  void (*SetAsDefault)();
};

template <class T>
bool IsInstanceOfClass(const TObject* Obj) {
  return dynamic_cast<const T*>(Obj) != nullptr;
}

// ---------------------------------------------------------------------------
// Provider

class TElCustomCryptoProvider : public TComponent {
 public:
  static std::unique_ptr<TElCustomCryptoProvider> Create(TComponent* AOwner = nullptr);
  // Starts from a copy of Options.
  static std::unique_ptr<TElCustomCryptoProvider> Create(
      const TElCustomCryptoProviderOptions& Options, TComponent* AOwner = nullptr);
  ~TElCustomCryptoProvider() override;

  // Deleting a provider (of any class) leaves its managers while the object
  // is still whole, so that a search running in another thread never makes a
  // virtual call on a provider whose derived part is already destroyed; then
  // the destructors run and the memory is freed. Allocation is the global
  // one, named here so that new and delete pair up; the plain delete only
  // frees the memory of a provider whose constructor raised.
  static void* operator new(std::size_t Size);
  void operator delete(TElCustomCryptoProvider* Provider, std::destroying_delete_t);
  static void operator delete(void* Memory);

  static const TElCustomCryptoProviderClass& Class();
  virtual const TElCustomCryptoProviderClass& ClassType() const { return Class(); }

  // Makes the registered provider of this class the default of the default
  // manager (see SetProviderClassAsDefault). Subclasses declare their own.
  static void SetAsDefault();
  // The process-wide instance of the class; raises 88086 here.
  virtual TElCustomCryptoProvider* GetDefaultInstance();
  // Raises 88086 here.
  virtual std::unique_ptr<TElCustomCryptoProvider> Clone();

  // Capability questions: all False here.
  virtual bool IsAlgorithmSupported(int32_t Algorithm, int32_t Mode);
  virtual bool IsAlgorithmSupported(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                    int32_t Mode);
  virtual bool IsOperationSupported(int32_t Operation, int32_t Algorithm, int32_t Mode,
                                    TElCustomCryptoKey* Key,
                                    const TElRelativeDistinguishedName* Params);
  virtual bool IsOperationSupported(int32_t Operation, const ByteArray& AlgOID,
                                    const ByteArray& AlgParams, int32_t Mode,
                                    TElCustomCryptoKey* Key,
                                    const TElRelativeDistinguishedName* Params);
  // Raise 88081 here.
  virtual ByteArray GetAlgorithmProperty(int32_t Algorithm, int32_t Mode, const ByteArray& PropID);
  virtual ByteArray GetAlgorithmProperty(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                         int32_t Mode, const ByteArray& PropID);
  virtual int32_t GetAlgorithmClass(int32_t Algorithm);
  virtual int32_t GetAlgorithmClass(const ByteArray& AlgOID, const ByteArray& AlgParams);
  // Raise 88082 here.
  virtual ByteArray GetProviderProp(const ByteArray& PropID, const ByteArray& Default);
  virtual void SetProviderProp(const ByteArray& PropID, const ByteArray& Value);

  // Keys, objects and containers. Release operations take the caller's
  // reference and set it to null when they free the object.
  virtual TElCustomCryptoKey* CreateKey(int32_t Algorithm, int32_t Mode,
                                        const TElRelativeDistinguishedName* Params);
  virtual TElCustomCryptoKey* CreateKey(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                        const TElRelativeDistinguishedName* Params);
  virtual TElCustomCryptoKey* CloneKey(TElCustomCryptoKey* Key);
  virtual void ReleaseKey(TElCustomCryptoKey*& Key);
  virtual void DeleteKey(TElCustomCryptoKey*& Key);
  virtual TElCustomCryptoKey* DecryptKey(const void* EncKey, int32_t EncKeySize,
                                         const ByteArray& EncKeyAlgOID,
                                         const ByteArray& EncKeyAlgParams, TElCustomCryptoKey* Key,
                                         const ByteArray& KeyAlgOID, const ByteArray& KeyAlgParams,
                                         const TElRelativeDistinguishedName* Params,
                                         const TSBProgressFunc& ProgressFunc, void* ProgressData);
  virtual TElCustomCryptoObject* CreateObject(const TElRelativeDistinguishedName* Params);
  virtual TElCustomCryptoObject* CloneObject(TElCustomCryptoObject* Obj);
  virtual void ReleaseObject(TElCustomCryptoObject*& Obj);
  virtual void DeleteObject(TElCustomCryptoObject*& Obj);
  virtual TElCustomCryptoKeyContainer* CreateKeyContainer(
      bool Persistent, const std::u16string& ID, TSBKeyContainerAccessMode AccessMode,
      const TElRelativeDistinguishedName* Params);
  virtual TElCustomCryptoKeyContainer* OpenKeyContainer(const std::u16string& ID,
                                                        TSBKeyContainerAccessMode AccessMode,
                                                        bool ReadOnly,
                                                        const TElRelativeDistinguishedName* Params);
  virtual void ReleaseKeyContainer(TElCustomCryptoKeyContainer*& KeyContainer);
  virtual void DeleteKeyContainer(TElCustomCryptoKeyContainer*& KeyContainer);
  virtual int32_t ListKeyContainers(TElStringList& IDList,
                                    const TElRelativeDistinguishedName* Params);
  virtual int32_t ListKeyContainers(TElStringList& IDList, int32_t StartIndex, int32_t MaxCount,
                                    const TElRelativeDistinguishedName* Params);

  // Steps. An Update or Final step gets in OutSize (Size) the room of its
  // output buffer and returns the bytes it wrote; with no buffer (or room 0)
  // it only reports the room it needs and consumes no input.
  virtual TElCustomCryptoContext* EncryptInit(int32_t Algorithm, int32_t Mode,
                                              TElCustomCryptoKey* Key,
                                              const TElRelativeDistinguishedName* Params,
                                              const TSBProgressFunc& ProgressFunc,
                                              void* ProgressData);
  virtual TElCustomCryptoContext* EncryptInit(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                              int32_t Mode, TElCustomCryptoKey* Key,
                                              const TElRelativeDistinguishedName* Params,
                                              const TSBProgressFunc& ProgressFunc,
                                              void* ProgressData);
  virtual TElCustomCryptoContext* DecryptInit(int32_t Algorithm, int32_t Mode,
                                              TElCustomCryptoKey* Key,
                                              const TElRelativeDistinguishedName* Params,
                                              const TSBProgressFunc& ProgressFunc,
                                              void* ProgressData);
  virtual TElCustomCryptoContext* DecryptInit(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                              int32_t Mode, TElCustomCryptoKey* Key,
                                              const TElRelativeDistinguishedName* Params,
                                              const TSBProgressFunc& ProgressFunc,
                                              void* ProgressData);
  virtual TElCustomCryptoContext* SignInit(int32_t Algorithm, TElCustomCryptoKey* Key,
                                           bool Detached,
                                           const TElRelativeDistinguishedName* Params,
                                           const TSBProgressFunc& ProgressFunc, void* ProgressData);
  virtual TElCustomCryptoContext* SignInit(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                           TElCustomCryptoKey* Key, bool Detached,
                                           const TElRelativeDistinguishedName* Params,
                                           const TSBProgressFunc& ProgressFunc, void* ProgressData);
  virtual TElCustomCryptoContext* VerifyInit(int32_t Algorithm, TElCustomCryptoKey* Key,
                                             const void* SigBuffer, int32_t SigSize,
                                             const TElRelativeDistinguishedName* Params,
                                             const TSBProgressFunc& ProgressFunc,
                                             void* ProgressData);
  virtual TElCustomCryptoContext* VerifyInit(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                             TElCustomCryptoKey* Key, const void* SigBuffer,
                                             int32_t SigSize,
                                             const TElRelativeDistinguishedName* Params,
                                             const TSBProgressFunc& ProgressFunc,
                                             void* ProgressData);
  virtual void EncryptUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize,
                             void* OutBuffer, int32_t& OutSize,
                             const TElRelativeDistinguishedName* Params,
                             const TSBProgressFunc& ProgressFunc, void* ProgressData);
  virtual void DecryptUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize,
                             void* OutBuffer, int32_t& OutSize,
                             const TElRelativeDistinguishedName* Params,
                             const TSBProgressFunc& ProgressFunc, void* ProgressData);
  virtual void SignUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize,
                          void* OutBuffer, int32_t& OutSize,
                          const TElRelativeDistinguishedName* Params,
                          const TSBProgressFunc& ProgressFunc, void* ProgressData);
  virtual void VerifyUpdate(TElCustomCryptoContext* Context, const void* InBuffer, int32_t InSize,
                            void* OutBuffer, int32_t& OutSize,
                            const TElRelativeDistinguishedName* Params,
                            const TSBProgressFunc& ProgressFunc, void* ProgressData);
  virtual void EncryptFinal(TElCustomCryptoContext* Context, void* Buffer, int32_t& Size,
                            const TElRelativeDistinguishedName* Params,
                            const TSBProgressFunc& ProgressFunc, void* ProgressData);
  virtual void DecryptFinal(TElCustomCryptoContext* Context, void* Buffer, int32_t& Size,
                            const TElRelativeDistinguishedName* Params,
                            const TSBProgressFunc& ProgressFunc, void* ProgressData);
  virtual void SignFinal(TElCustomCryptoContext* Context, void* Buffer, int32_t& Size,
                         const TElRelativeDistinguishedName* Params,
                         const TSBProgressFunc& ProgressFunc, void* ProgressData);
  virtual int32_t VerifyFinal(TElCustomCryptoContext* Context, void* Buffer, int32_t& Size,
                              const TElRelativeDistinguishedName* Params,
                              const TSBProgressFunc& ProgressFunc, void* ProgressData);

  // One-shot operations built on the steps; they pass no progress function
  // on, and release their context on every exit. OutSize is the room of
  // OutBuffer on entry and the bytes written on return; no buffer or room 0
  // asks for the size only (the context's estimate). A negative final size
  // (a failed AEAD check) is passed on as the total.
  virtual void Encrypt(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                       const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize,
                       const TElRelativeDistinguishedName* Params,
                       const TSBProgressFunc& ProgressFunc, void* ProgressData);
  virtual void Encrypt(const ByteArray& AlgOID, const ByteArray& AlgParams, int32_t Mode,
                       TElCustomCryptoKey* Key, const void* InBuffer, int32_t InSize,
                       void* OutBuffer, int32_t& OutSize,
                       const TElRelativeDistinguishedName* Params,
                       const TSBProgressFunc& ProgressFunc, void* ProgressData);
  virtual void Decrypt(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                       const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize,
                       const TElRelativeDistinguishedName* Params,
                       const TSBProgressFunc& ProgressFunc, void* ProgressData);
  virtual void Decrypt(const ByteArray& AlgOID, const ByteArray& AlgParams, int32_t Mode,
                       TElCustomCryptoKey* Key, const void* InBuffer, int32_t InSize,
                       void* OutBuffer, int32_t& OutSize,
                       const TElRelativeDistinguishedName* Params,
                       const TSBProgressFunc& ProgressFunc, void* ProgressData);
  virtual void Sign(int32_t Algorithm, TElCustomCryptoKey* Key, bool Detached, const void* InBuffer,
                    int32_t InSize, void* OutBuffer, int32_t& OutSize,
                    const TElRelativeDistinguishedName* Params, const TSBProgressFunc& ProgressFunc,
                    void* ProgressData);
  virtual void Sign(const ByteArray& AlgOID, const ByteArray& AlgParams, TElCustomCryptoKey* Key,
                    bool Detached, const void* InBuffer, int32_t InSize, void* OutBuffer,
                    int32_t& OutSize, const TElRelativeDistinguishedName* Params,
                    const TSBProgressFunc& ProgressFunc, void* ProgressData);
  // Answers SB_VERIFY_SIZE_QUERY_RESULT to a size query.
  virtual int32_t Verify(int32_t Algorithm, TElCustomCryptoKey* Key, const void* InBuffer,
                         int32_t InSize, void* OutBuffer, int32_t& OutSize,
                         const TElRelativeDistinguishedName* Params,
                         const TSBProgressFunc& ProgressFunc, void* ProgressData);
  virtual int32_t Verify(const ByteArray& AlgOID, const ByteArray& AlgParams,
                         TElCustomCryptoKey* Key, const void* InBuffer, int32_t InSize,
                         void* OutBuffer, int32_t& OutSize,
                         const TElRelativeDistinguishedName* Params,
                         const TSBProgressFunc& ProgressFunc, void* ProgressData);
  virtual int32_t VerifyDetached(int32_t Algorithm, TElCustomCryptoKey* Key, const void* InBuffer,
                                 int32_t InSize, const void* SigBuffer, int32_t SigSize,
                                 const TElRelativeDistinguishedName* Params,
                                 const TSBProgressFunc& ProgressFunc, void* ProgressData);
  virtual int32_t VerifyDetached(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                 TElCustomCryptoKey* Key, const void* InBuffer, int32_t InSize,
                                 const void* SigBuffer, int32_t SigSize,
                                 const TElRelativeDistinguishedName* Params,
                                 const TSBProgressFunc& ProgressFunc, void* ProgressData);

  virtual TElCustomCryptoContext* HashInit(int32_t Algorithm, TElCustomCryptoKey* Key,
                                           const TElRelativeDistinguishedName* Params,
                                           const TSBProgressFunc& ProgressFunc, void* ProgressData);
  virtual TElCustomCryptoContext* HashInit(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                           TElCustomCryptoKey* Key,
                                           const TElRelativeDistinguishedName* Params,
                                           const TSBProgressFunc& ProgressFunc, void* ProgressData);
  virtual ByteArray HashFinal(TElCustomCryptoContext* Context,
                              const TElRelativeDistinguishedName* Params,
                              const TSBProgressFunc& ProgressFunc, void* ProgressData);
  virtual void HashUpdate(TElCustomCryptoContext* Context, const void* Buffer, int32_t Size,
                          const TElRelativeDistinguishedName* Params,
                          const TSBProgressFunc& ProgressFunc, void* ProgressData);
  virtual ByteArray Hash(int32_t Algorithm, TElCustomCryptoKey* Key, const void* Buffer,
                         int32_t Size, const TElRelativeDistinguishedName* Params,
                         const TSBProgressFunc& ProgressFunc, void* ProgressData);
  virtual ByteArray Hash(const ByteArray& AlgOID, const ByteArray& AlgParams,
                         TElCustomCryptoKey* Key, const void* Buffer, int32_t Size,
                         const TElRelativeDistinguishedName* Params,
                         const TSBProgressFunc& ProgressFunc, void* ProgressData);

  // PBKDF2 with the MAC Algorithm keyed by Key's value (read once, now),
  // run by this provider without a context per iteration; null where the
  // provider offers no such way for the algorithm or the key (a key of
  // another provider, say): the caller then runs PBKDF2 over HashInit. The
  // base class offers none.
  virtual std::unique_ptr<TElCustomPBKDF2Function> CreatePBKDF2Function(int32_t Algorithm,
                                                                        TElCustomCryptoKey* Key);

  // Frees a context this provider made and sets Context to null.
  virtual void ReleaseCryptoContext(TElCustomCryptoContext*& Context);

  virtual void RandomInit(const void* BaseData, int32_t BaseDataSize,
                          const TElRelativeDistinguishedName* Params);
  virtual void RandomSeed(const void* Data, int32_t DataSize);
  virtual void RandomGenerate(void* Buffer, int32_t Size);
  virtual int32_t RandomGenerate(int32_t MaxValue);

  // True for a key, key container or crypto object whose owner identifier
  // equals this provider's unique identifier; False for null and other objects.
  virtual bool OwnsObject(const TObject* Obj);

  TElCustomCryptoProviderOptions* Options() const { return FOptions.get(); }
  bool Enabled() const { return FEnabled.load(); }
  void SetEnabled(bool Value) { FEnabled.store(Value); }
  TElCustomCryptoProviderManager* CryptoProviderManager() const;
  const ByteArray& UniqueID() const { return FUniqueID; }
  const TSBCryptoProviderObjectEvent& OnCreateObject() const { return FOnCreateObject; }
  void SetOnCreateObject(TSBCryptoProviderObjectEvent Value) { FOnCreateObject = std::move(Value); }
  const TSBCryptoProviderObjectEvent& OnDestroyObject() const { return FOnDestroyObject; }
  void SetOnDestroyObject(TSBCryptoProviderObjectEvent Value) {
    FOnDestroyObject = std::move(Value);
  }

 protected:
  explicit TElCustomCryptoProvider(TComponent* AOwner);

  // Second construction phase: CreateOptions, Options->Assign(*Options) when
  // given, Enabled, a fresh unique identifier, Init. If a step raises, the
  // provider is destroyed (Deinit included) and the error passes on.
  template <class T>
  static std::unique_ptr<T> Construct(std::unique_ptr<T> Provider,
                                      const TElCustomCryptoProviderOptions* Options) {
    Provider->AfterConstruction(Options);
    return Provider;
  }

  virtual std::unique_ptr<TElCustomCryptoProviderOptions> CreateOptions();
  // Set-up and teardown of subclasses; empty here.
  virtual void Init();
  virtual void Deinit();
  // Runs the teardown once: leaves every manager that lists the provider,
  // then Deinit. Classes that override Deinit call it in their destructor.
  void RunDeinit();

  void NotifyCreateObject(TObject* Obj);
  void NotifyDestroyObject(TObject* Obj);

  std::unique_ptr<TElCustomCryptoProviderOptions> FOptions;
  ByteArray FUniqueID;
  TSBMathProgressFunc FOnProgress;
  TSBCryptoProviderObjectEvent FOnCreateObject;
  TSBCryptoProviderObjectEvent FOnDestroyObject;

 private:
  friend class TElCustomCryptoProviderManager;

  void AfterConstruction(const TElCustomCryptoProviderOptions* Options);
  void AttachManager(TElCustomCryptoProviderManager* Manager);
  void DetachManager(TElCustomCryptoProviderManager* Manager);
  // Clears the public link to Manager only; Manager stays among those told
  // of the provider's destruction (it still holds it as its default).
  void UnlinkManager(TElCustomCryptoProviderManager* Manager);

  std::atomic<bool> FEnabled{true};
  bool FDeinitDone = false;
  // The manager that registered the provider last (the public link), and
  // every manager that lists it or holds it as default, so that destruction
  // can leave them all.
  mutable std::mutex FManagersLock;
  TElCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
  std::vector<TElCustomCryptoProviderManager*> FManagers;
};

// Derives the built-in provider; adds nothing.
class TElVudoruraCryptoProvider : public TElCustomCryptoProvider {
 public:
  static std::unique_ptr<TElVudoruraCryptoProvider> Create(TComponent* AOwner = nullptr);
  static std::unique_ptr<TElVudoruraCryptoProvider> Create(
      const TElCustomCryptoProviderOptions& Options, TComponent* AOwner = nullptr);
  static const TElCustomCryptoProviderClass& Class();
  const TElCustomCryptoProviderClass& ClassType() const override { return Class(); }

 protected:
  using TElCustomCryptoProvider::TElCustomCryptoProvider;
};

// Base of providers outside the process; adds nothing and the system makes none.
class TElExternalCryptoProvider : public TElVudoruraCryptoProvider {
 public:
  static std::unique_ptr<TElExternalCryptoProvider> Create(TComponent* AOwner = nullptr);
  static std::unique_ptr<TElExternalCryptoProvider> Create(
      const TElCustomCryptoProviderOptions& Options, TComponent* AOwner = nullptr);
  static const TElCustomCryptoProviderClass& Class();
  const TElCustomCryptoProviderClass& ClassType() const override { return Class(); }

 protected:
  using TElVudoruraCryptoProvider::TElVudoruraCryptoProvider;
};

// Scoped ownership of provider objects: the deleter gives the object back to
// the provider that made it.
struct TElCryptoKeyReleaser {
  void operator()(TElCustomCryptoKey* Key) const noexcept;
};
struct TElCryptoContextReleaser {
  void operator()(TElCustomCryptoContext* Context) const noexcept;
};
using TElCryptoKeyHolder = std::unique_ptr<TElCustomCryptoKey, TElCryptoKeyReleaser>;
using TElCryptoContextHolder = std::unique_ptr<TElCustomCryptoContext, TElCryptoContextReleaser>;

// ---------------------------------------------------------------------------
// Provider manager

class TElCustomCryptoProviderManager : public TComponent {
 public:
  static std::unique_ptr<TElCustomCryptoProviderManager> Create(TComponent* AOwner = nullptr);
  ~TElCustomCryptoProviderManager() override;

  // Appends Prov (a second registration adds a second entry); the first
  // provider registered becomes the default. Returns the new entry's index.
  // A null Prov raises EElCryptoProviderManagerError 88075.
  int32_t RegisterCryptoProvider(TElCustomCryptoProvider* Prov);
  // Removes the first entry of Prov; the default provider raises 88087.
  void UnregisterCryptoProvider(TElCustomCryptoProvider* Prov);
  // Removes the entry at Index, the default's included.
  void UnregisterCryptoProvider(int32_t Index);
  // Registers Prov first when it is not listed.
  void SetDefaultCryptoProvider(TElCustomCryptoProvider* Prov);
  void SetDefaultCryptoProvider(int32_t Index);
  // Makes the first listed provider of class Value (or a subclass) the
  // default; when none is listed, registers the class's default instance.
  void SetDefaultCryptoProviderType(const TElCustomCryptoProviderClass& Value);

  // The default provider when it supports the request (enabled or not), else
  // the first enabled registered provider that does; none raises 88088.
  TElCustomCryptoProvider* GetSuitableProvider(int32_t Operation, int32_t Algorithm, int32_t Mode,
                                               TElCustomCryptoKey* Key,
                                               const TElRelativeDistinguishedName* Params);
  TElCustomCryptoProvider* GetSuitableProvider(int32_t Operation, const ByteArray& AlgOID,
                                               const ByteArray& AlgParams, int32_t Mode,
                                               TElCustomCryptoKey* Key,
                                               const TElRelativeDistinguishedName* Params);
  TElCustomCryptoProvider* GetSuitableProvider(int32_t Algorithm, int32_t Mode);
  TElCustomCryptoProvider* GetSuitableProvider(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                               int32_t Mode);

  // Questions over the enabled registered providers in registration order.
  bool IsOperationSupported(int32_t Operation, int32_t Algorithm, int32_t Mode,
                            TElCustomCryptoKey* Key, const TElRelativeDistinguishedName* Params);
  bool IsOperationSupported(int32_t Operation, const ByteArray& AlgOID, const ByteArray& AlgParams,
                            int32_t Mode, TElCustomCryptoKey* Key,
                            const TElRelativeDistinguishedName* Params);
  bool IsAlgorithmSupported(int32_t Algorithm, int32_t Mode);
  bool IsAlgorithmSupported(const ByteArray& AlgOID, const ByteArray& AlgParams, int32_t Mode);
  ByteArray GetAlgorithmProperty(int32_t Algorithm, int32_t Mode, const ByteArray& PropID);
  ByteArray GetAlgorithmProperty(const ByteArray& AlgOID, const ByteArray& AlgParams, int32_t Mode,
                                 const ByteArray& PropID);
  int32_t GetAlgorithmClass(int32_t Algorithm);
  int32_t GetAlgorithmClass(const ByteArray& AlgOID, const ByteArray& AlgParams);

  // Asked by callers that hold a provider already; no search consults it.
  virtual bool IsProviderAllowed(TElCustomCryptoProvider* Prov);

  int32_t Count();
  TElCustomCryptoProvider* DefaultCryptoProvider();
  // Index outside the list: EListError.
  TElCustomCryptoProvider* GetCryptoProvider(int32_t Index);

 protected:
  explicit TElCustomCryptoProviderManager(TComponent* AOwner);

  // Second construction phase: Init of the most derived class.
  template <class T>
  static std::unique_ptr<T> Construct(std::unique_ptr<T> Manager) {
    Manager->Init();
    return Manager;
  }

  virtual void Init();
  virtual void Deinit();
  // Runs Deinit once; classes that override Deinit call it in their destructor.
  void RunDeinit();
  void Notification(TComponent* AComponent, TOperation Operation) override;

  TList<TElCustomCryptoProvider> FProviders;
  std::unique_ptr<TElSharedResource> FLock;
  TElCustomCryptoProvider* FDefaultProvider = nullptr;

 private:
  friend class TElCustomCryptoProvider;

  template <class Pred>
  TElCustomCryptoProvider* Search(Pred Supports);
  template <class Pred>
  TElCustomCryptoProvider* FirstEnabled(Pred Supports);
  // Drops the manager link of Prov once it is no longer listed; an unlisted
  // default keeps only the bookkeeping for its destruction.
  void ReleaseLinkIfUnused(TElCustomCryptoProvider* Prov);
  // Prov is being destroyed: every entry goes, and a new default is chosen.
  void ProviderDestroyed(TElCustomCryptoProvider* Prov);

  bool FDeinitDone = false;
};

// The default provider manager is defined with the built-in provider; its unit
// installs, when the program starts, the function that returns it (creating
// it on first use).
using TDefaultCryptoProviderManagerFunc = TElCustomCryptoProviderManager* (*)();
void SetDefaultCryptoProviderManagerFunc(TDefaultCryptoProviderManagerFunc Func);
// The default manager, or null while no such function is installed.
TElCustomCryptoProviderManager* DefaultCryptoProviderManager();
// SetDefaultCryptoProviderType(Value) on the default manager (created first
// when it does not exist yet); nothing happens while no such function is
// installed.
void SetProviderClassAsDefault(const TElCustomCryptoProviderClass& Value);
