// The built-in provider: options, set-up and tear-down, capability questions,
// keys, crypto objects, key containers and its random generator.
#include <chrono>
#include <cstring>
#include <mutex>

#include "builtin/SBCryptoProvBuiltIn.h"
#include "builtin/SBCryptoProvBuiltInHash.h"
#include "builtin/SBCryptoProvBuiltInPKI.h"
#include "builtin/SBCryptoProvBuiltInStorage.h"
#include "builtin/SBCryptoProvBuiltInSym.h"
#include "builtin/SBCryptoProvBuiltInSymKey.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBRandom.h"
#include "platform/pack/SBSharedObjects.h"
#include "platform/pack/SBUtils.h"
#include "provider/SBCryptoProvUtils.h"

namespace {

// OwnsObject for a key: the owner identifier compared straight away, without
// first working out which kind of object it is.
bool OwnedBy(const TElCustomCryptoKey* Key, const TElCustomCryptoProvider& Prov) {
  // A null key is never owned, so ReleaseKey ignores null and foreign keys silently, while
  // CloneKey turns the same false result into an invalid-key-material error.
  return Key != nullptr && Key->OwnerUniqueID() == Prov.UniqueID();
}

[[noreturn]] void RaiseBuiltIn(const char* Message, int32_t Code) {
  throw EElBuiltInCryptoProviderError(Message, Code);
}

// The message carries the algorithm identifier as a plain integer, formatted into
// SUnsupportedAlgorithmInt.
[[noreturn]] void RaiseBuiltInUnsupportedAlgorithm(int32_t Algorithm) {
  throw EElBuiltInCryptoProviderError(Format(SUnsupportedAlgorithmInt, static_cast<int>(Algorithm)),
                                      SB_BUILTIN_ERROR_UNSUPPORTED_ALGORITHM);
}

// This answers capability questions only. A true result means the provider accepts the identifier,
// not that it can compute with it, since the public-key engines raise the unsupported error for
// every operation.
bool IsSupportedPublicKeyAlgorithm(int32_t Algorithm) {
  switch (Algorithm) {
    case algRSA:
    case algDSA:
    case algElgamal:
    case algGOST341094:
    case algEC:
    case algECDSA:
    case algDH:
    case algECDH:
    case algGOST34102001:
    case algEdDSA:
      return true;
    default:
      return false;
  }
}

// The platform's 32-bit tick counter: milliseconds of a monotonic clock.
uint32_t ReadTickCounter() {
  using namespace std::chrono;
  // The cast keeps the low 32 bits of the millisecond count, so the value wraps about every 49.7
  // days (2^32 ms); RandomInit uses it only as seed material.
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The current date and time as days since 1899-12-30, with the time of day
// as the fraction.
double CurrentDateTime() {
  using namespace std::chrono;
  const double Seconds =
      duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
  // A day is 86400 seconds, and 25569 is the day count of the system clock's epoch on this scale;
  // for example, 129600 seconds after the epoch give 1.5 + 25569 = 25570.5, where the half marks
  // noon.
  return Seconds / 86400.0 + 25569.0;
}

// Frees every object of List after Step(object) and empties the list.
template <class T, class TStep>
void FreeListed(TList<T>& List, TStep Step) {
  for (int32_t i = 0; i < List.Count(); ++i) {
    // The object is owned from before Step runs, so Step must not free it; it is deleted when the
    // iteration ends, even if Step throws.
    std::unique_ptr<T> Obj(List.Items(i));
    Step(Obj.get());
  }
  List.Clear();
}

}  // namespace

// ---------------------------------------------------------------------------
// Options

std::unique_ptr<TElBuiltInCryptoProviderOptions> TElBuiltInCryptoProviderOptions::Create() {
  return Construct(
      std::unique_ptr<TElBuiltInCryptoProviderOptions>(new TElBuiltInCryptoProviderOptions));
}

void TElBuiltInCryptoProviderOptions::ApplyDefaults() {
  // The base defaults are applied first, and then the six built-in fields, which the base class
  // does not know.
  TElCustomCryptoProviderOptions::ApplyDefaults();
  FUsePlatformKeyGeneration = false;
  FRollbackToBuiltInKeyGeneration = true;
  FUseTimingAttackProtection = true;
  FAutoVerifyCreatedSignatures = true;
  FAlignEncryptedDataToKeyLength = true;
  FUseShortenedDHKeys = false;
}

void TElBuiltInCryptoProviderOptions::Assign(const TElCustomCryptoProviderOptions& Options) {
  TElCustomCryptoProviderOptions::Assign(Options);
  // The base fields are always copied; the built-in fields are copied only when Options is itself
  // built-in options, and otherwise they keep their current values.
  if (auto* O = dynamic_cast<const TElBuiltInCryptoProviderOptions*>(&Options)) {
    FUsePlatformKeyGeneration = O->FUsePlatformKeyGeneration;
    FRollbackToBuiltInKeyGeneration = O->FRollbackToBuiltInKeyGeneration;
    FUseTimingAttackProtection = O->FUseTimingAttackProtection;
    FAutoVerifyCreatedSignatures = O->FAutoVerifyCreatedSignatures;
    FAlignEncryptedDataToKeyLength = O->FAlignEncryptedDataToKeyLength;
    FUseShortenedDHKeys = O->FUseShortenedDHKeys;
  }
}

// ---------------------------------------------------------------------------
// Set-up and tear-down

std::unique_ptr<TElBuiltInCryptoProvider> TElBuiltInCryptoProvider::Create(
    const TElCustomCryptoProviderOptions& Options, TComponent* AOwner) {
  return Construct(std::unique_ptr<TElBuiltInCryptoProvider>(new TElBuiltInCryptoProvider(AOwner)),
                   &Options);
}

TElBuiltInCryptoProvider::~TElBuiltInCryptoProvider() {
  RunDeinit();
}

std::unique_ptr<TElCustomCryptoProviderOptions> TElBuiltInCryptoProvider::CreateOptions() {
  return TElBuiltInCryptoProviderOptions::Create();
}

TElBuiltInCryptoProviderOptions& TElBuiltInCryptoProvider::BuiltInOptions() const {
  // The cast is unchecked: it relies on the options object having been made by CreateOptions,
  // which returns built-in options.
  return static_cast<TElBuiltInCryptoProviderOptions&>(*Options());
}

void TElBuiltInCryptoProvider::Init() {
  FKeys.Clear();
  FObjects.Clear();
  FContainers.Clear();
  FContexts.Clear();
  FRandom = std::make_unique<TElRandom>();
  // A generator that nobody seeds would give the same bytes in every process.
  FRandom->SeedSystem();
  // FRandomAccess guards only the generator, and FLock guards the four lists, so random draws
  // never wait on list changes.
  FRandomAccess = std::make_unique<TElSharedResource>();
  FLock = std::make_unique<TElSharedResource>();
}

void TElBuiltInCryptoProvider::Deinit() {
  // FLock is made last in Init and reset last here, so it marks a completed set-up, and a second
  // Deinit returns at this point.
  if (!FLock) return;  // set-up never ran
  {
    TElWriteLock L(*FLock);
    // Containers go first. Each is announced as destroyed and then closed, and errors from Close
    // are swallowed so that one failing container cannot stop the tear-down of the rest.
    FreeListed(FContainers, [this](TElCustomCryptoKeyContainer* C) {
      NotifyDestroyObject(C);
      if (auto* B = dynamic_cast<TElBuiltInCryptoKeyContainer*>(C)) {
        try {
          B->Close();
        } catch (...) {
        }
      }
    });
    const auto Notify = [this](TObject* Obj) { NotifyDestroyObject(Obj); };
    // Keys, crypto objects and contexts each get only the destruction notice before being freed.
    FreeListed(FKeys, Notify);
    FreeListed(FObjects, Notify);
    FreeListed(FContexts, Notify);
  }
  // The generator and both locks are dropped after the write lock's scope ends, since FLock cannot
  // be destroyed while L still holds it.
  FRandom.reset();
  FRandomAccess.reset();
  FLock.reset();
}

// ---------------------------------------------------------------------------
// Class-level operations

void TElBuiltInCryptoProvider::SetAsDefault() {
  SetProviderClassAsDefault(Class());
}

TElCustomCryptoProvider* TElBuiltInCryptoProvider::GetDefaultInstance() {
  // The mutex is allocated and never freed, so it is never destroyed during program exit, and a
  // late caller still finds it valid.
  static std::mutex* Lock = new std::mutex;
  static TElBuiltInCryptoProvider* Instance = nullptr;
  std::lock_guard<std::mutex> G(*Lock);
  // Only the first call creates the provider. Ownership moves to RegisterSharedObject, and
  // Instance keeps a raw pointer for later calls.
  if (Instance == nullptr) {
    auto P = TElBuiltInCryptoProvider::Create(nullptr);
    Instance = P.get();
    RegisterSharedObject(std::move(P));
  }
  return Instance;
}

std::unique_ptr<TElBuiltInSymmetricCryptoFactory>
TElBuiltInCryptoProvider::CreateSymmetricCryptoFactory() {
  return TElBuiltInSymmetricCryptoFactory::Create();
}

// Eight bytes from FillRandomBytes, not from the provider's generator, become 16 hexadecimal
// characters, which are returned as their bytes.
ByteArray GenerateRandomKeyID() {
  uint8_t Bytes[8];
  FillRandomBytes(Bytes, sizeof Bytes);
  return BytesOf(BytesToHexText(Bytes, sizeof Bytes));
}

// ---------------------------------------------------------------------------
// Capability questions

bool TElBuiltInCryptoProvider::IsAlgorithmSupported(int32_t Algorithm, int32_t) {
  // Mode is ignored. The generic symmetric identifier is accepted without asking a factory; every
  // other symmetric identifier builds a fresh factory for the answer, so each such call allocates.
  if (AlgorithmIsSymmetric(Algorithm)) {
    if (Algorithm == algGenericSymmetric) return true;
    return CreateSymmetricCryptoFactory()->IsAlgorithmSupported(Algorithm);
  }
  if (AlgorithmIsHash(Algorithm) || AlgorithmIsMAC(Algorithm)) {
    // Generic HMAC is likewise accepted outright; other hash and MAC identifiers are put to
    // TElBuiltInHashFunction.
    if (Algorithm == algGenericHMAC) return true;
    return TElBuiltInHashFunction::IsAlgorithmSupported(Algorithm);
  }
  if (AlgorithmIsPublicKey(Algorithm)) return IsSupportedPublicKeyAlgorithm(Algorithm);
  return false;
}

bool TElBuiltInCryptoProvider::IsAlgorithmSupported(const ByteArray& AlgOID, const ByteArray&,
                                                    int32_t Mode) {
  // Parameters are ignored, and an OID that maps to no algorithm is reported as unsupported rather
  // than raising an error.
  const int32_t Algorithm = AlgorithmFromOID(AlgOID, true);
  if (Algorithm == algNone) return false;
  return IsAlgorithmSupported(Algorithm, Mode);
}

bool TElBuiltInCryptoProvider::IsOperationSupported(int32_t Operation, int32_t Algorithm,
                                                    int32_t Mode, TElCustomCryptoKey* Key,
                                                    const TElRelativeDistinguishedName*) {
  // Operations that need no algorithm are all supported except 12, while operations 3 and 5 below
  // are refused for every algorithm.
  if (IsAlgorithmIndependentOperation(Operation)) return Operation != 12;
  if (Operation == 3 || Operation == 5) return false;
  if (!IsAlgorithmSupported(Algorithm, Mode)) return false;
  // From here the algorithm is known to be supported, so operations that need no key answer yes.
  if (!OperationNeedsKey(Operation)) return true;
  if (Key == nullptr) return false;
  // Operations needing secret material demand a key that is both secret and exportable. The
  // public-key keys report false for both, so they always fail this check.
  if (OperationNeedsSecretKey(Operation) && !(Key->IsSecret() && Key->IsExportable())) return false;
  // Signature-only algorithms cannot encrypt: opDecrypt with algDSA and a suitable key reaches
  // this test and returns false.
  if ((Operation == opEncrypt || Operation == opDecrypt) &&
      (Algorithm == algDSA || Algorithm == algECDSA))
    return false;
  return true;
}

bool TElBuiltInCryptoProvider::IsOperationSupported(int32_t Operation, const ByteArray& AlgOID,
                                                    const ByteArray&, int32_t Mode,
                                                    TElCustomCryptoKey* Key,
                                                    const TElRelativeDistinguishedName* Params) {
  // Unlike the OID forms of IsAlgorithmSupported and GetAlgorithmClass, this one does not test for
  // algNone itself; it passes on whatever AlgorithmFromOID returns.
  return IsOperationSupported(Operation, AlgorithmFromOID(AlgOID, true), Mode, Key, Params);
}

ByteArray TElBuiltInCryptoProvider::GetAlgorithmProperty(int32_t Algorithm, int32_t,
                                                         const ByteArray& PropID) {
  // Hash and MAC algorithms know only the digest size; any other property ID raises an
  // unknown-property error.
  if (AlgorithmIsHash(Algorithm) || AlgorithmIsMAC(Algorithm)) {
    if (SameByteArrays(PropID, PropIDDigestSize))
      return Int32ToPropValue(DigestBitsOfAlgorithm(Algorithm));
    throw EElCryptoProviderError(Format(SUnknownAlgorithmProperty, BytesToHexText(PropID).c_str()),
                                 SB_CRYPTOPROV_ERROR_UNKNOWN_ALGORITHM_PROPERTY);
  }
  if (AlgorithmIsSymmetric(Algorithm)) {
    const bool KeySize = SameByteArrays(PropID, PropIDDefaultKeySize);
    const bool BlockSize = !KeySize && SameByteArrays(PropID, PropIDBlockSize);
    // For symmetric algorithms, an unknown property ID yields an empty array instead of an error.
    if (!KeySize && !BlockSize) return ByteArray();
    // Lengths the registry does not know (the generic symmetric identifier
    // among them) are reported as 0.
    int32_t KeyLen = 0, BlockLen = 0;
    CreateSymmetricCryptoFactory()->GetDefaultKeyAndBlockLengths(Algorithm, KeyLen, BlockLen);
    return Int32ToPropValue(KeySize ? KeyLen : BlockLen);
  }
  // Public-key and unrecognised algorithms have no properties here and raise an
  // unsupported-algorithm error.
  RaiseUnsupportedAlgorithm(Algorithm);
}

ByteArray TElBuiltInCryptoProvider::GetAlgorithmProperty(const ByteArray& AlgOID, const ByteArray&,
                                                         int32_t Mode, const ByteArray& PropID) {
  const int32_t Algorithm = AlgorithmFromOID(AlgOID, true);
  // Here an unmapped OID raises an error, whereas IsAlgorithmSupported and GetAlgorithmClass
  // answer false and acNone for it.
  if (Algorithm == algNone) RaiseUnsupportedAlgorithm(AlgOID);
  return GetAlgorithmProperty(Algorithm, Mode, PropID);
}

int32_t TElBuiltInCryptoProvider::GetAlgorithmClass(int32_t Algorithm) {
  if (AlgorithmIsSymmetric(Algorithm))
    return (Algorithm == algRC4 || Algorithm == algIdentity) ? acStreamCipher : acBlockCipher;
  if (AlgorithmIsPublicKey(Algorithm)) return acPublicKey;
  if (AlgorithmIsHash(Algorithm) || AlgorithmIsMAC(Algorithm)) return acHash;
  return acNone;
}

int32_t TElBuiltInCryptoProvider::GetAlgorithmClass(const ByteArray& AlgOID, const ByteArray&) {
  const int32_t Algorithm = AlgorithmFromOID(AlgOID, true);
  return Algorithm == algNone ? acNone : GetAlgorithmClass(Algorithm);
}

// ---------------------------------------------------------------------------
// Keys

TElCustomCryptoKey* TElBuiltInCryptoProvider::CreateKey(
    int32_t Algorithm, int32_t Mode, const TElRelativeDistinguishedName* Params) {
  // The OID and parameters are empty, so InternalCreateKey derives the OID of a symmetric key from
  // Algorithm.
  return InternalCreateKey(Algorithm, Mode, ByteArray(), ByteArray(), Params);
}

TElCustomCryptoKey* TElBuiltInCryptoProvider::CreateKey(
    const ByteArray& AlgOID, const ByteArray& AlgParams,
    const TElRelativeDistinguishedName* Params) {
  // Passing algNone and mode 0 makes InternalCreateKey take the algorithm from AlgOID.
  return InternalCreateKey(algNone, 0, AlgOID, AlgParams, Params);
}

TElCustomCryptoKey* TElBuiltInCryptoProvider::InternalCreateKey(
    int32_t Algorithm, int32_t Mode, const ByteArray& AlgOID, const ByteArray& AlgParams,
    const TElRelativeDistinguishedName* Params) {
  if (Algorithm == algNone) Algorithm = AlgorithmFromOID(AlgOID);
  std::unique_ptr<TElCustomCryptoKey> Key;
  // Eight public-key identifiers get their built-in key classes; any identifier not listed here
  // goes to the default branch.
  switch (Algorithm) {
    case algRSA:
      Key = std::make_unique<TElBuiltInRSACryptoKey>(this);
      break;
    case algDSA:
      Key = std::make_unique<TElBuiltInDSACryptoKey>(this);
      break;
    case algElgamal:
      Key = std::make_unique<TElBuiltInElgamalCryptoKey>(this);
      break;
    case algDH:
      Key = std::make_unique<TElBuiltInDHCryptoKey>(this);
      break;
    case algEC:
      Key = std::make_unique<TElBuiltInECCryptoKey>(this);
      break;
    case algEdDSA:
      Key = std::make_unique<TElBuiltInEdDSACryptoKey>(this);
      break;
    case algGOST341094:
      Key = std::make_unique<TElBuiltInGOST341094CryptoKey>(this);
      break;
    case algGOST34102001:
      Key = std::make_unique<TElBuiltInGOST34102001CryptoKey>(this);
      break;
    default:
      if (AlgorithmIsSymmetric(Algorithm)) {
        // A supplied OID is kept as given; otherwise it is rebuilt from the numeric identifier.
        // AlgParams are passed through either way.
        Key = std::make_unique<TElBuiltInSymmetricCryptoKey>(
            this, AlgOID.empty() ? OIDFromAlgorithm(Algorithm) : AlgOID, AlgParams);
      } else if (AlgorithmIsMAC(Algorithm)) {
        Key = std::make_unique<TElBuiltInMACKey>(this);
      } else {
        // RaiseBuiltInUnsupportedAlgorithm never returns, so Key is never null after the switch.
        RaiseBuiltInUnsupportedAlgorithm(Algorithm);
      }
  }
  // The mode is set before the creation parameters, which are then applied as key properties in
  // the order they are listed.
  Key->SetMode(Mode);
  // A key whose creation parameters are refused is freed with the error.
  if (Params != nullptr)
    for (int32_t i = 0; i < Params->Count(); ++i)
      Key->SetKeyProp(Params->OIDs(i), Params->Values(i));
  if (Options()->StoreKeys()) {
    TElWriteLock L(*FLock);
    // The flag is set before the first key is listed and is never cleared here; ReleaseKey reads
    // it to skip the lock while no key or context has ever been listed.
    FListedKeysOrContexts.store(true, std::memory_order_release);
    FKeys.Add(Key.get());
  }
  // Until this call, Key is held by a unique_ptr, so any throw above frees the new key.
  return Announce(std::move(Key), FKeys);
}

TElCustomCryptoKey* TElBuiltInCryptoProvider::CloneKey(TElCustomCryptoKey* Key) {
  // Null and foreign keys raise an error here, instead of being ignored as in ReleaseKey.
  if (!OwnedBy(Key, *this))
    RaiseBuiltIn(SInvalidKeyMaterial, SB_BUILTIN_ERROR_INVALID_KEY_MATERIAL);
  std::unique_ptr<TElCustomCryptoKey> New(Key->Clone(nullptr));
  if (Options()->StoreKeys()) {
    TElWriteLock L(*FLock);
    FListedKeysOrContexts.store(true, std::memory_order_release);
    // The IndexOf test keeps the clone from being listed twice.
    if (FKeys.IndexOf(New.get()) < 0) FKeys.Add(New.get());
  }
  return Announce(std::move(New), FKeys);
}

void TElBuiltInCryptoProvider::ReleaseKey(TElCustomCryptoKey*& Key) {
  if (!OwnedBy(Key, *this)) return;
  // The destruction notice goes out while the key is still alive and listed, before it is unlisted
  // and deleted.
  NotifyDestroyObject(Key);
  if (FListedKeysOrContexts.load(std::memory_order_acquire)) {
    TElWriteLock L(*FLock);
    FKeys.Remove(Key);
  }
  std::unique_ptr<TElCustomCryptoKey> Doomed(Key);
  // Nulling the caller's pointer through the reference keeps it from dangling.
  Key = nullptr;
}

void TElBuiltInCryptoProvider::DeleteKey(TElCustomCryptoKey*& Key) {
  if (auto* K = dynamic_cast<TElBuiltInCryptoKey*>(Key)) {
    // A key linked to a built-in container is removed through that container, which clears the
    // link and calls ReleaseKey on the key's provider. RemoveKey receives only a copy of the
    // pointer, so the caller's pointer is nulled here.
    if (auto* C = dynamic_cast<TElBuiltInCryptoKeyContainer*>(K->ContainerLink())) {
      C->RemoveKey(Key, nullptr);
      Key = nullptr;
      return;
    }
  }
  ReleaseKey(Key);
}

TElCustomCryptoKey* TElBuiltInCryptoProvider::DecryptKey(
    const void* EncKey, int32_t EncKeySize, const ByteArray& EncKeyAlgOID,
    const ByteArray& EncKeyAlgParams, TElCustomCryptoKey* Key, const ByteArray& KeyAlgOID,
    const ByteArray& KeyAlgParams, const TElRelativeDistinguishedName* Params,
    const TSBProgressFunc& ProgressFunc, void* ProgressData) {
  // Support is checked against the decrypting key and KeyAlgOID, not against the algorithm of the
  // key to be produced.
  if (!IsOperationSupported(opDecryptKey, KeyAlgOID, KeyAlgParams, 0, Key, Params))
    RaiseBuiltIn(SDecryptionFailed, SB_BUILTIN_ERROR_DECRYPTION_FAILED);
  int32_t Size = 0;
  // First pass: with a null output buffer, Decrypt only reports the size needed, and no progress
  // callback is passed for it.
  Decrypt(KeyAlgOID, KeyAlgParams, 0, Key, EncKey, EncKeySize, nullptr, Size, Params,
          TSBProgressFunc(), nullptr);
  if (Size < 0) RaiseBuiltIn(SDecryptionFailed, SB_BUILTIN_ERROR_DECRYPTION_FAILED);
  ByteArray Buffer(static_cast<size_t>(Size));
  // The second pass decrypts for real, with the caller's progress callback. Size may come back
  // smaller: for example, 32 bytes reserved and 16 written give a 16-byte key value.
  Decrypt(KeyAlgOID, KeyAlgParams, 0, Key, EncKey, EncKeySize, Buffer.data(), Size, Params,
          ProgressFunc, ProgressData);
  // A failed integrity check reports a negative size: no key comes of it.
  if (Size < 0) RaiseBuiltIn(SDecryptionFailed, SB_BUILTIN_ERROR_DECRYPTION_FAILED);
  Buffer.resize(static_cast<size_t>(Size));
  // The new key's algorithm comes from EncKeyAlgOID, the algorithm of the wrapped key, while
  // KeyAlgOID named the decryption.
  TElCustomCryptoKey* New = CreateKey(EncKeyAlgOID, EncKeyAlgParams, Params);
  try {
    New->SetValue(Buffer);
  } catch (...) {
    // The half-made key is released, which nulls New, and the error goes on to the caller.
    ReleaseKey(New);
    throw;
  }
  return New;
}

// ---------------------------------------------------------------------------
// Crypto objects

TElCustomCryptoObject* TElBuiltInCryptoProvider::CreateObject(
    const TElRelativeDistinguishedName* Params) {
  // Properties are set before listing, so a failing SetObjectProp frees the object before it is
  // listed or announced.
  auto Obj = std::make_unique<TElBuiltInCryptoObject>(this);
  if (Params != nullptr)
    for (int32_t i = 0; i < Params->Count(); ++i)
      Obj->SetObjectProp(Params->OIDs(i), Params->Values(i));
  // As with keys, objects are listed only when the options store keys.
  if (Options()->StoreKeys()) {
    TElWriteLock L(*FLock);
    FObjects.Add(Obj.get());
  }
  return Announce(std::move(Obj), FObjects);
}

TElCustomCryptoObject* TElBuiltInCryptoProvider::CloneObject(TElCustomCryptoObject* Obj) {
  auto* Source = dynamic_cast<TElBuiltInCryptoObject*>(Obj);
  // Objects of another class or from another provider raise an invalid-key-material error.
  if (Source == nullptr || !OwnsObject(Obj))
    RaiseBuiltIn(SInvalidKeyMaterial, SB_BUILTIN_ERROR_INVALID_KEY_MATERIAL);
  std::unique_ptr<TElCustomCryptoObject> New(Source->Clone(nullptr));
  if (Options()->StoreKeys()) {
    TElWriteLock L(*FLock);
    if (FObjects.IndexOf(New.get()) < 0) FObjects.Add(New.get());
  }
  // Announced like every object the provider hands out, so that each
  // destruction notice has its creation notice.
  return Announce(std::move(New), FObjects);
}

void TElBuiltInCryptoProvider::ReleaseObject(TElCustomCryptoObject*& Obj) {
  if (!OwnsObject(Obj)) return;
  NotifyDestroyObject(Obj);
  {
    // Unlike ReleaseKey, this takes the lock every time, whether or not the object was ever
    // listed.
    TElWriteLock L(*FLock);
    FObjects.Remove(Obj);
  }
  std::unique_ptr<TElCustomCryptoObject> Doomed(Obj);
  Obj = nullptr;
}

void TElBuiltInCryptoProvider::DeleteObject(TElCustomCryptoObject*& Obj) {
  if (auto* O = dynamic_cast<TElBuiltInCryptoObject*>(Obj)) {
    // An object held by a container goes through RemoveObject, which clears its container link and
    // releases it through its provider.
    if (auto* C = O->KeyContainer()) {
      C->RemoveObject(Obj, nullptr);
      Obj = nullptr;
      return;
    }
  }
  ReleaseObject(Obj);
}

// ---------------------------------------------------------------------------
// Key containers

template <class TOpen>
TElCustomCryptoKeyContainer* TElBuiltInCryptoProvider::InitKeyContainer(
    TSBKeyContainerAccessMode AccessMode, TOpen Open) {
  // Only the default and transactional access modes are accepted; any other mode raises an error
  // before a container is made.
  if (AccessMode != kcamDefault && AccessMode != kcamTransactional)
    RaiseBuiltIn(SUnsupportedKeyContainerAccessMode, SB_BUILTIN_ERROR_UNSUPPORTED_ACCESS_MODE);
  auto C = std::make_unique<TElBuiltInCryptoKeyContainer>(this);
  // The adapter is set before Open runs, so creating or opening storage sees it.
  C->SetFileSystemAdapter(FFileSystemAdapter);
  // Open runs before listing, so a container that fails to open is freed by its unique_ptr and is
  // never listed or announced.
  Open(*C);
  {
    TElWriteLock L(*FLock);
    // Containers are listed regardless of StoreKeys, so Deinit always finds and closes them.
    FContainers.Add(C.get());
  }
  return Announce(std::move(C), FContainers);
}

TElCustomCryptoKeyContainer* TElBuiltInCryptoProvider::CreateKeyContainer(
    bool Persistent, const std::u16string& ID, TSBKeyContainerAccessMode AccessMode,
    const TElRelativeDistinguishedName* Params) {
  return InitKeyContainer(AccessMode, [&](TElBuiltInCryptoKeyContainer& C) {
    // The lambda runs inside InitKeyContainer before that returns, so the captured references are
    // still live; the built-in storage refuses Persistent set to true.
    C.CreateStorage(Persistent, ID, AccessMode, Params);
  });
}

TElCustomCryptoKeyContainer* TElBuiltInCryptoProvider::OpenKeyContainer(
    const std::u16string& ID, TSBKeyContainerAccessMode AccessMode, bool ReadOnly,
    const TElRelativeDistinguishedName* Params) {
  return InitKeyContainer(AccessMode, [&](TElBuiltInCryptoKeyContainer& C) {
    // OpenStorage of the built-in container always raises a storage-unsupported error, so this
    // call always fails once the access mode passes.
    C.OpenStorage(ID, AccessMode, ReadOnly, Params);
  });
}

void TElBuiltInCryptoProvider::DropKeyContainer(TElCustomCryptoKeyContainer*& KeyContainer,
                                                bool DeleteStorage) {
  // Foreign containers are ignored. The caller's pointer is cleared before Close, so if Close
  // throws, the caller still holds null and Doomed still frees the container.
  if (!OwnsObject(KeyContainer)) return;
  NotifyDestroyObject(KeyContainer);
  {
    TElWriteLock L(*FLock);
    FContainers.Remove(KeyContainer);
  }
  std::unique_ptr<TElCustomCryptoKeyContainer> Doomed(KeyContainer);
  KeyContainer = nullptr;
  if (auto* B = dynamic_cast<TElBuiltInCryptoKeyContainer*>(Doomed.get())) {
    // Errors from Close and DeleteStorage propagate here, unlike in Deinit; when Close throws,
    // DeleteStorage is skipped.
    B->Close();
    if (DeleteStorage) B->DeleteStorage();
  }
}

void TElBuiltInCryptoProvider::ReleaseKeyContainer(TElCustomCryptoKeyContainer*& KeyContainer) {
  DropKeyContainer(KeyContainer, false);
}

void TElBuiltInCryptoProvider::DeleteKeyContainer(TElCustomCryptoKeyContainer*& KeyContainer) {
  DropKeyContainer(KeyContainer, true);
}

// No containers are reported: the string list is left untouched and the count is 0.
int32_t TElBuiltInCryptoProvider::ListKeyContainers(TElStringList&,
                                                    const TElRelativeDistinguishedName*) {
  return 0;
}

int32_t TElBuiltInCryptoProvider::ListKeyContainers(TElStringList&, int32_t, int32_t,
                                                    const TElRelativeDistinguishedName*) {
  return 0;
}

// ---------------------------------------------------------------------------
// Random generator

void TElBuiltInCryptoProvider::RandomInit(const void* BaseData, int32_t BaseDataSize,
                                          const TElRelativeDistinguishedName*) {
  TElWriteLock L(*FRandomAccess);
  FRandom = std::make_unique<TElRandom>();
  // Caller data is mixed in first, then the time-based seed, then the system seed.
  RandomSeed(BaseData, BaseDataSize);
  const uint32_t Tick = ReadTickCounter();
  const double Now = CurrentDateTime();
  uint8_t Seed[48];
  // Four copies of a 12-byte block fill the 48 bytes, each holding 4 bytes of tick count and then
  // the 8-byte date-time; for i = 2, the tick goes to bytes 24..27 and the time to bytes 28..35.
  for (int i = 0; i < 4; ++i) {
    std::memcpy(Seed + 12 * i, &Tick, 4);
    std::memcpy(Seed + 12 * i + 4, &Now, 8);
  }
  FRandom->Seed(Seed, sizeof Seed);
  FRandom->SeedSystem();
}

void TElBuiltInCryptoProvider::RandomSeed(const void* Data, int32_t DataSize) {
  TElWriteLock L(*FRandomAccess);
  // This mixes data into the current generator, so it needs Init or RandomInit to have run first;
  // FRandom is null before Init and after Deinit.
  FRandom->Seed(Data, DataSize);
}

void TElBuiltInCryptoProvider::RandomGenerate(void* Buffer, int32_t Size) {
  // A write lock is used because drawing changes the generator's state.
  TElWriteLock L(*FRandomAccess);
  FRandom->Generate(Buffer, Size);
}

int32_t TElBuiltInCryptoProvider::RandomGenerate(int32_t MaxValue) {
  if (MaxValue < 0)
    throw EElBuiltInCryptoProviderError(
        Format(SUnsupportedPropertyValue, Format("%d", static_cast<int>(MaxValue)).c_str()),
        SB_BUILTIN_ERROR_UNSUPPORTED_PROPERTY_VALUE);
  TElWriteLock L(*FRandomAccess);
  uint32_t Drawn = 0;
  // MaxValue 0 asks for any non-negative value: the top bit of the draw is cleared, giving 0 ..
  // 2^31 - 1.
  if (MaxValue == 0) {
    FRandom->Generate(&Drawn, 4);
    return static_cast<int32_t>(Drawn & 0x7FFFFFFFu);
  }
  // Draws above the last whole multiple of MaxValue are drawn again, so every
  // value of 0 .. MaxValue - 1 is equally likely.
  const uint32_t Range = static_cast<uint32_t>(MaxValue);
  // Limit is the last draw kept, so that Limit + 1 draws split evenly among Range values. For
  // Range 3, UINT32_MAX % 3 is 0 and (0 + 1) % 3 is 1, so Limit is UINT32_MAX - 1, leaving
  // 4294967295 draws, 1431655765 per value. For Range 4, or any power of two, the subtraction is 0
  // and nothing is redrawn; Range 1 always returns 0.
  const uint32_t Limit = UINT32_MAX - (UINT32_MAX % Range + 1) % Range;
  do {
    FRandom->Generate(&Drawn, 4);
  } while (Drawn > Limit);
  return static_cast<int32_t>(Drawn % Range);
}
