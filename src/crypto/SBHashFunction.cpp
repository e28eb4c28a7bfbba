/*
 * Provides hashing and HMAC through crypto providers. TElHMACKeyMaterial owns one provider key
 * that holds the HMAC key and nonce, and TElHashFunction owns one provider hash context. Every
 * TElHashFunction constructor goes through Build, which picks a provider by a rule (the key
 * material's provider, a suitable provider from a manager, or a manager's default provider) and
 * then opens the context with HashInit. Update, UpdateStream and Finish pass data and the final
 * call to that provider, while Reset and SetKey discard the context and open a new one for the
 * same algorithm. A TElHashFunction only borrows its key material, while each class gives its own
 * provider object back to the provider recorded in that object when destroyed.
 */
#include "crypto/SBHashFunction.h"

#include "builtin/SBCryptoProvManager.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "provider/SBCryptoProvUtils.h"

using SBHashFunction::EElHashFunctionError;

namespace {

// Function-local statics give one shared empty callback and one shared empty array. Their
// references stay valid for the program's life, so they can be returned by reference and passed to
// providers.
const TSBProgressFunc& NoProgress() {
  static const TSBProgressFunc None;
  return None;
}

const ByteArray& EmptyBytes() {
  static const ByteArray Empty;
  return Empty;
}

// Manager, or the process-wide default manager (created on first use) when it
// is null; a clear error should there be neither.
TElCustomCryptoProviderManager* ManagerOrDefault(TElCustomCryptoProviderManager* Manager) {
  if (Manager != nullptr) return Manager;
  TElCustomCryptoProviderManager* Default = GetDefaultProviderManager();
  if (Default == nullptr) throw EElHashFunctionError(SHashNoManager);
  return Default;
}

TElCustomCryptoProvider* RequireProvider(TElCustomCryptoProvider* Prov) {
  if (Prov == nullptr) throw EElHashFunctionError(SHashNoProvider);
  return Prov;
}

}  // namespace

// ---------------------------------------------------------------------------
// TElHMACKeyMaterial

std::unique_ptr<TElHMACKeyMaterial> TElHMACKeyMaterial::Create(TElCustomCryptoProvider* Prov) {
  std::unique_ptr<TElHMACKeyMaterial> Result(new TElHMACKeyMaterial());
  // With no provider given, the default manager is asked for one that can create generic HMAC
  // keys. The key is created empty and filled later through SetKey and SetNonce.
  if (Prov == nullptr)
    Prov = ManagerOrDefault(nullptr)->GetSuitableProvider(opCreateKey, algGenericHMAC, 0, nullptr,
                                                          nullptr);
  // RequireProvider raises when no suitable provider was found, before CreateKey is reached.
  Result->FCryptoProvider = RequireProvider(Prov);
  Result->FKey = Prov->CreateKey(algGenericHMAC, 0, nullptr);
  return Result;
}

std::unique_ptr<TElHMACKeyMaterial> TElHMACKeyMaterial::CreateWithManager(
    TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Prov) {
  std::unique_ptr<TElHMACKeyMaterial> Result(new TElHMACKeyMaterial());
  if (Prov == nullptr) {
    Manager = ManagerOrDefault(Manager);
    Prov = Manager->GetSuitableProvider(opCreateKey, algGenericHMAC, 0, nullptr, nullptr);
  }
  // When Prov is supplied, the manager is stored as passed and may stay null; it is the resolved
  // manager only when it was used to find a provider.
  Result->FCryptoProviderManager = Manager;
  Result->FCryptoProvider = RequireProvider(Prov);
  Result->FKey = Prov->CreateKey(algGenericHMAC, 0, nullptr);
  return Result;
}

std::unique_ptr<TElHMACKeyMaterial> TElHMACKeyMaterial::CreateFromKey(
    TElCustomCryptoKey* Key, TElCustomCryptoProvider* Prov) {
  return CreateFromKey(Key, nullptr, Prov);
}

std::unique_ptr<TElHMACKeyMaterial> TElHMACKeyMaterial::CreateFromKey(
    TElCustomCryptoKey* Key, TElCustomCryptoProviderManager* Manager,
    TElCustomCryptoProvider* Prov) {
  // A null key is refused before any object is made, since the adopted key may also decide the
  // provider.
  if (Key == nullptr) throw EElHashFunctionError(SHashNoKeyObject);
  std::unique_ptr<TElHMACKeyMaterial> Result(new TElHMACKeyMaterial());
  // The key is adopted first, so that it is given back even when the
  // provider check below fails.
  Result->FKey = Key;
  Result->FCryptoProviderManager = Manager;
  // An explicit Prov wins over the key's own provider; when both are absent this raises.
  Result->FCryptoProvider = RequireProvider(Prov != nullptr ? Prov : Key->CryptoProvider());
  return Result;
}

// The key object is owned whether it was created or adopted, and it is given back to its provider
// here.
TElHMACKeyMaterial::~TElHMACKeyMaterial() {
  ReleaseKeyObject();
}

void TElHMACKeyMaterial::ReleaseKeyObject() noexcept {
  if (FKey == nullptr) return;
  // The key is released through the provider recorded in the key, not through FCryptoProvider; a
  // key without a provider is left alone.
  TElCustomCryptoProvider* Owner = FKey->CryptoProvider();
  if (Owner == nullptr) return;
  try {
    Owner->ReleaseKey(FKey);
  } catch (...) {
    // A destructor cannot report; the provider keeps the key in that case.
  }
}

const ByteArray& TElHMACKeyMaterial::Key() const {
  // Returns the key object's stored array, or the shared empty array when there is no key.
  return FKey != nullptr ? FKey->Value() : EmptyBytes();
}

void TElHMACKeyMaterial::SetKey(const ByteArray& Value) {
  // Without a key object the value is dropped without an error.
  if (FKey != nullptr) FKey->SetValue(Value);
}

const ByteArray& TElHMACKeyMaterial::Nonce() const {
  return FKey != nullptr ? FKey->IV() : EmptyBytes();
}

void TElHMACKeyMaterial::SetNonce(const ByteArray& Value) {
  if (FKey != nullptr) FKey->SetIV(Value);
}

// ---------------------------------------------------------------------------
// TElHashFunction

struct TElHashFunction::TAlgorithmRef {
  bool ByOID;
  int32_t Algorithm;
  const ByteArray* OID;
};

std::unique_ptr<TElHashFunction> TElHashFunction::Build(
    const TAlgorithmRef& Alg, const TElRelativeDistinguishedName* Parameters,
    TElHMACKeyMaterial* Key, TElCustomCryptoProviderManager* Manager,
    TElCustomCryptoProvider* CryptoProvider, TProviderRule Rule, bool KeepManager) {
  std::unique_ptr<TElHashFunction> Result(new TElHashFunction());
  // FKey is borrowed from the caller and is never freed by this object.
  Result->FKey = Key;
  TElCustomCryptoKey* KeyObject = Key != nullptr ? Key->KeyObject() : nullptr;
  TElCustomCryptoProvider* Prov = CryptoProvider;
  // The KeyMaterial rule takes the key's provider and ignores CryptoProvider. Every other rule
  // uses CryptoProvider when one is given and looks one up only otherwise. The callers of this
  // rule have already refused a null Key.
  if (Rule == TProviderRule::KeyMaterial) {
    Prov = Key->CryptoProvider();
  } else if (Prov == nullptr) {
    switch (Rule) {
      case TProviderRule::SuitableDefault:
      // SuitableDefault always searches the default manager and ignores Manager. SuitableManager
      // searches Manager and falls back to the default. The key object takes part in the search.
      case TProviderRule::SuitableManager: {
        TElCustomCryptoProviderManager* M =
            ManagerOrDefault(Rule == TProviderRule::SuitableManager ? Manager : nullptr);
        // Only the SuitableManager constructors pass KeepManager, so only they record a manager;
        // after a search it is the manager actually searched.
        if (KeepManager) Manager = M;
        Prov = Alg.ByOID
                   ? M->GetSuitableProvider(opHash, *Alg.OID, EmptyBytes(), 0, KeyObject, nullptr)
                   : M->GetSuitableProvider(opHash, Alg.Algorithm, 0, KeyObject, nullptr);
        break;
      }
      // Reached from CreateWithKey with a provider argument but no manager. Manager is null there,
      // so the default manager's default provider is taken.
      case TProviderRule::DefaultProvider:
        Prov = ManagerOrDefault(Manager)->DefaultCryptoProvider();
        break;
      case TProviderRule::KeyMaterial:
        break;
    }
  }
  if (KeepManager) Result->FCryptoProviderManager = Manager;
  Result->FCryptoProvider = RequireProvider(Prov);
  // The context is opened with no progress callback. If HashInit raises, the unique_ptr frees the
  // partly built object, and its destructor finds no context.
  Result->FContext =
      Alg.ByOID
          ? Prov->HashInit(*Alg.OID, EmptyBytes(), KeyObject, Parameters, NoProgress(), nullptr)
          : Prov->HashInit(Alg.Algorithm, KeyObject, Parameters, NoProgress(), nullptr);
  return Result;
}

std::unique_ptr<TElHashFunction> TElHashFunction::Create(int32_t Algorithm,
                                                         TElCustomCryptoProvider* CryptoProvider) {
  return Build({false, Algorithm, nullptr}, nullptr, nullptr, nullptr, CryptoProvider,
               TProviderRule::SuitableDefault, false);
}

std::unique_ptr<TElHashFunction> TElHashFunction::Create(const ByteArray& OID,
                                                         TElCustomCryptoProvider* CryptoProvider) {
  return Build({true, 0, &OID}, nullptr, nullptr, nullptr, CryptoProvider,
               TProviderRule::SuitableDefault, false);
}

std::unique_ptr<TElHashFunction> TElHashFunction::CreateWithParams(
    int32_t Algorithm, const TElRelativeDistinguishedName* Parameters,
    TElCustomCryptoProvider* CryptoProvider) {
  return Build({false, Algorithm, nullptr}, Parameters, nullptr, nullptr, CryptoProvider,
               TProviderRule::SuitableDefault, false);
}

std::unique_ptr<TElHashFunction> TElHashFunction::CreateWithParams(
    const ByteArray& OID, const TElRelativeDistinguishedName* Parameters,
    TElCustomCryptoProvider* CryptoProvider) {
  return Build({true, 0, &OID}, Parameters, nullptr, nullptr, CryptoProvider,
               TProviderRule::SuitableDefault, false);
}

std::unique_ptr<TElHashFunction> TElHashFunction::CreateWithParams(
    int32_t Algorithm, const TElRelativeDistinguishedName* Parameters,
    TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* CryptoProvider) {
  return Build({false, Algorithm, nullptr}, Parameters, nullptr, Manager, CryptoProvider,
               TProviderRule::SuitableManager, true);
}

std::unique_ptr<TElHashFunction> TElHashFunction::CreateWithParams(
    const ByteArray& OID, const TElRelativeDistinguishedName* Parameters,
    TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* CryptoProvider) {
  return Build({true, 0, &OID}, Parameters, nullptr, Manager, CryptoProvider,
               TProviderRule::SuitableManager, true);
}

std::unique_ptr<TElHashFunction> TElHashFunction::CreateWithKey(int32_t Algorithm,
                                                                TElHMACKeyMaterial* Key) {
  if (Key == nullptr) throw EElHashFunctionError(SHashNoKeyMaterial);
  return Build({false, Algorithm, nullptr}, nullptr, Key, nullptr, nullptr,
               TProviderRule::KeyMaterial, false);
}

std::unique_ptr<TElHashFunction> TElHashFunction::CreateWithKey(const ByteArray& OID,
                                                                TElHMACKeyMaterial* Key) {
  if (Key == nullptr) throw EElHashFunctionError(SHashNoKeyMaterial);
  return Build({true, 0, &OID}, nullptr, Key, nullptr, nullptr, TProviderRule::KeyMaterial, false);
}

std::unique_ptr<TElHashFunction> TElHashFunction::CreateWithKey(
    int32_t Algorithm, TElHMACKeyMaterial* Key, TElCustomCryptoProvider* CryptoProvider) {
  if (Key == nullptr) throw EElHashFunctionError(SHashNoKeyMaterial);
  return Build({false, Algorithm, nullptr}, nullptr, Key, nullptr, CryptoProvider,
               TProviderRule::DefaultProvider, false);
}

std::unique_ptr<TElHashFunction> TElHashFunction::CreateWithKey(
    const ByteArray& OID, TElHMACKeyMaterial* Key, TElCustomCryptoProvider* CryptoProvider) {
  if (Key == nullptr) throw EElHashFunctionError(SHashNoKeyMaterial);
  return Build({true, 0, &OID}, nullptr, Key, nullptr, CryptoProvider,
               TProviderRule::DefaultProvider, false);
}

std::unique_ptr<TElHashFunction> TElHashFunction::CreateWithKey(
    int32_t Algorithm, TElHMACKeyMaterial* Key, TElCustomCryptoProviderManager* Manager,
    TElCustomCryptoProvider* CryptoProvider) {
  if (Key == nullptr) throw EElHashFunctionError(SHashNoKeyMaterial);
  return Build({false, Algorithm, nullptr}, nullptr, Key, Manager, CryptoProvider,
               TProviderRule::SuitableManager, true);
}

std::unique_ptr<TElHashFunction> TElHashFunction::CreateWithKey(
    const ByteArray& OID, TElHMACKeyMaterial* Key, TElCustomCryptoProviderManager* Manager,
    TElCustomCryptoProvider* CryptoProvider) {
  if (Key == nullptr) throw EElHashFunctionError(SHashNoKeyMaterial);
  return Build({true, 0, &OID}, nullptr, Key, Manager, CryptoProvider,
               TProviderRule::SuitableManager, true);
}

std::unique_ptr<TElHashFunction> TElHashFunction::CreateEmpty(
    TElCustomCryptoProvider* CryptoProvider) {
  return CreateEmpty(nullptr, CryptoProvider);
}

std::unique_ptr<TElHashFunction> TElHashFunction::CreateEmpty(
    TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* CryptoProvider) {
  // Makes an object with a provider but no hash context. Clone installs a cloned context
  // afterwards, while Reset and SetKey leave such an object as it is, since no algorithm is known.
  std::unique_ptr<TElHashFunction> Result(new TElHashFunction());
  if (CryptoProvider == nullptr)
    CryptoProvider = ManagerOrDefault(Manager)->DefaultCryptoProvider();
  Result->FCryptoProvider = RequireProvider(CryptoProvider);
  return Result;
}

TElHashFunction::~TElHashFunction() {
  // Only the context is released; FKey is borrowed and stays with its owner.
  if (FContext == nullptr) return;
  TElCustomCryptoProvider* Owner = FContext->CryptoProvider();
  if (Owner == nullptr) {
    delete FContext;  // no provider to give it back to
    return;
  }
  try {
    Owner->ReleaseCryptoContext(FContext);
  } catch (...) {
    // A destructor cannot report.
  }
}

void TElHashFunction::RequireContext() const {
  // Used before reading the context, so a missing context gives a clear error instead of a null
  // dereference.
  if (FContext == nullptr) throw EElHashFunctionError(SHashNoContext);
}

void TElHashFunction::Update(const void* Buffer, int32_t Size) {
  // A Size of zero with a null Buffer is allowed, so an empty ByteArray can be hashed.
  if (Size < 0 || (Size > 0 && Buffer == nullptr)) throw EElHashFunctionError(SHashInvalidRange);
  RequireProvider(FCryptoProvider)
      ->HashUpdate(FContext, Buffer, Size, nullptr, NoProgress(), nullptr);
}

void TElHashFunction::Update(const ByteArray& Buffer) {
  Update(Buffer.data(), static_cast<int32_t>(Buffer.size()));
}

void TElHashFunction::Update(const ByteArray& Buffer, int32_t StartIndex, int32_t Count) {
  // The checks are done in 64 bits so StartIndex + Count cannot overflow. With 10 bytes,
  // StartIndex 8 and Count 3 sum to 11 and raise, while StartIndex 10 and Count 0 is accepted.
  const int64_t Size = static_cast<int64_t>(Buffer.size());
  if (StartIndex < 0 || Count < 0 || StartIndex > Size ||
      static_cast<int64_t>(StartIndex) + Count > Size)
    throw EElHashFunctionError(SHashInvalidRange);
  Update(Buffer.data() + StartIndex, Count);
}

void TElHashFunction::UpdateStream(TStream& Stream, int64_t Count) {
  // A Count of 0, or more than what is left, means the rest of the stream: Size 100, Position 40
  // and Count 0 give 60 bytes. A negative Count hashes nothing.
  const int64_t Left = Stream.Size() - Stream.Position();
  if (Count == 0 || Count > Left) Count = Left;
  RequireProvider(FCryptoProvider);
  // Data goes through a stack buffer of HashStreamChunkSize bytes, with one provider call per
  // read.
  uint8_t Chunk[HashStreamChunkSize];
  while (Count > 0) {
    const int32_t Want =
        static_cast<int32_t>(Count < HashStreamChunkSize ? Count : HashStreamChunkSize);
    const int32_t Got = Stream.Read(Chunk, Want);
    // A failed read (-1) or an early end would otherwise loop forever or
    // count backwards.
    if (Got <= 0 || Got > Want) throw EReadError(SReadError);
    FCryptoProvider->HashUpdate(FContext, Chunk, Got, nullptr, NoProgress(), nullptr);
    Count -= Got;
  }
}

ByteArray TElHashFunction::Finish() {
  // The digest comes from the provider's HashFinal on the current context.
  return ByteArray(
      RequireProvider(FCryptoProvider)->HashFinal(FContext, nullptr, NoProgress(), nullptr));
}

void TElHashFunction::Reset() {
  // Without a context there is nothing to restart, unless a restart failed
  // (a key the provider refused): the algorithm is still known then, and the
  // next Reset or key change starts it again.
  if (FContext == nullptr && !FRestartPending) return;
  RequireProvider(FCryptoProvider);
  if (FContext != nullptr) {
    // The algorithm is read from the old context before that context is released. It is kept in
    // FRestartAlgorithm with FRestartPending set, so a HashInit failure below can be retried by a
    // later Reset.
    const int32_t Alg = FContext->Algorithm();
    TElCustomCryptoProvider* Owner = FContext->CryptoProvider();
    if (Owner != nullptr)
      Owner->ReleaseCryptoContext(FContext);
    else
      delete FContext;  // no provider to give it back to
    FContext = nullptr;
    FRestartAlgorithm = Alg;
    FRestartPending = true;
  }
  // The new context uses the current key material's key object and no parameters.
  FContext =
      FCryptoProvider->HashInit(FRestartAlgorithm, FKey != nullptr ? FKey->KeyObject() : nullptr,
                                nullptr, NoProgress(), nullptr);
  FRestartPending = false;
}

std::unique_ptr<TElHashFunction> TElHashFunction::Clone() {
  RequireContext();
  // The copy shares the same borrowed key material, manager and provider; its context comes from
  // FContext->Clone.
  std::unique_ptr<TElHashFunction> Result = CreateEmpty(FCryptoProviderManager, FCryptoProvider);
  Result->FKey = FKey;
  Result->FContext = FContext->Clone(nullptr);
  return Result;
}

int32_t TElHashFunction::Algorithm() const {
  RequireContext();
  return FContext->Algorithm();
}

void TElHashFunction::SetKey(TElHMACKeyMaterial* Value) {
  FKey = Value;
  // Reset reopens the context so the new key takes effect, and data hashed before it is discarded.
  Reset();
}

int32_t TElHashFunction::ShakeOutputLength() const {
  if (FContext == nullptr) return 0;
  // The length travels as a 4-byte big-endian property. Without a context, or with a value of any
  // other length, 0 is returned.
  return PropValueToInt32(FContext->GetContextProp(PropIDShakeOutputLength, EmptyBytes()), 0);
}

void TElHashFunction::SetShakeOutputLength(int32_t Value) {
  // Without a context the setting is dropped.
  if (FContext == nullptr) return;
  FContext->SetContextProp(PropIDShakeOutputLength, Int32ToPropValue(Value));
}

// ---------------------------------------------------------------------------
// Class functions

ByteArray TElHashFunction::Hash(int32_t Algorithm, const void* Buffer, int32_t Size) {
  // One-shot hashing: builds a hash on a suitable provider from the default manager, feeds Buffer
  // and returns the digest. The object is freed on return.
  std::unique_ptr<TElHashFunction> H = Create(Algorithm, nullptr);
  H->Update(Buffer, Size);
  return H->Finish();
}

ByteArray TElHashFunction::Hash(int32_t Algorithm, TElHMACKeyMaterial* Key, const void* Buffer,
                                int32_t Size) {
  // CreateWithKey raises for null key material, and the hash runs on the key material's provider.
  std::unique_ptr<TElHashFunction> H = CreateWithKey(Algorithm, Key);
  H->Update(Buffer, Size);
  return H->Finish();
}

bool TElHashFunction::IsAlgorithmSupported(int32_t Algorithm, TElCustomCryptoProvider*) {
  // Asks the default manager about the algorithm in mode 0; the overloads with a manager ask that
  // manager, or the default one when it is null.
  return ManagerOrDefault(nullptr)->IsAlgorithmSupported(Algorithm, 0);
}

bool TElHashFunction::IsAlgorithmSupported(const ByteArray& OID, TElCustomCryptoProvider*) {
  return ManagerOrDefault(nullptr)->IsAlgorithmSupported(OID, EmptyBytes(), 0);
}

bool TElHashFunction::IsAlgorithmSupported(int32_t Algorithm,
                                           TElCustomCryptoProviderManager* Manager,
                                           TElCustomCryptoProvider*) {
  return ManagerOrDefault(Manager)->IsAlgorithmSupported(Algorithm, 0);
}

bool TElHashFunction::IsAlgorithmSupported(const ByteArray& OID,
                                           TElCustomCryptoProviderManager* Manager,
                                           TElCustomCryptoProvider*) {
  return ManagerOrDefault(Manager)->IsAlgorithmSupported(OID, EmptyBytes(), 0);
}

int32_t TElHashFunction::GetDigestSizeBits(int32_t Algorithm,
                                           TElCustomCryptoProvider* CryptoProvider) {
  return GetDigestSizeBits(Algorithm, nullptr, CryptoProvider);
}

int32_t TElHashFunction::GetDigestSizeBits(const ByteArray& OID,
                                           TElCustomCryptoProvider* CryptoProvider) {
  return GetDigestSizeBits(OID, nullptr, CryptoProvider);
}

int32_t TElHashFunction::GetDigestSizeBits(int32_t Algorithm,
                                           TElCustomCryptoProviderManager* Manager,
                                           TElCustomCryptoProvider* CryptoProvider) {
  TElCustomCryptoProvider* Prov = CryptoProvider;
  if (Prov == nullptr)
    Prov = ManagerOrDefault(Manager)->GetSuitableProvider(opHash, Algorithm, 0, nullptr, nullptr);
  // The size is the provider's PropIDDigestSize property read as a 4-byte big-endian integer. It
  // is 0 when the property has any other length.
  return PropValueToInt32(
      RequireProvider(Prov)->GetAlgorithmProperty(Algorithm, 0, PropIDDigestSize), 0);
}

int32_t TElHashFunction::GetDigestSizeBits(const ByteArray& OID,
                                           TElCustomCryptoProviderManager* Manager,
                                           TElCustomCryptoProvider* CryptoProvider) {
  TElCustomCryptoProvider* Prov = CryptoProvider;
  // The same search as the numeric overload, but by OID with empty parameters.
  if (Prov == nullptr)
    Prov = ManagerOrDefault(Manager)->GetSuitableProvider(opHash, OID, EmptyBytes(), 0, nullptr,
                                                          nullptr);
  return PropValueToInt32(
      RequireProvider(Prov)->GetAlgorithmProperty(OID, EmptyBytes(), 0, PropIDDigestSize), 0);
}
