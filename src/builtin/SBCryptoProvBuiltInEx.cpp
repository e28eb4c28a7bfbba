/*
 * Adds the IDEA block cipher to the built-in engine registry and wraps that registry in a provider
 * of its own. The IDEA engine's static class functions are exposed through the Descriptor table,
 * whose lambdas forward to them. The extended factory registers the standard engine classes and
 * then, while the IDEA switch is on, that Descriptor. The extended provider hands out this factory
 * from CreateSymmetricCryptoFactory. One process-wide provider is built lazily under
 * double-checked locking and handed to the shared-object registry.
 */
#include "builtin/SBCryptoProvBuiltInEx.h"

#include <atomic>
#include <mutex>

#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBCiphers.h"
#include "platform/pack/SBSharedObjects.h"

using CM = TSBBuiltInSymmetricCryptoMode;
using SBCryptoProvBuiltInSym::EElSymmetricCryptoError;

// ---------------------------------------------------------------------------
// IDEA engine

const TElBuiltInSymmetricCryptoClass TElBuiltInIDEASymmetricCrypto::Descriptor = {
    "TElBuiltInIDEASymmetricCrypto",
    [](int32_t A) { return TElBuiltInIDEASymmetricCrypto::IsAlgorithmSupported(A); },
    [](int32_t A, int32_t M) { return TElBuiltInIDEASymmetricCrypto::IsAlgorithmSupported(A, M); },
    [](const ByteArray& O) { return TElBuiltInIDEASymmetricCrypto::IsAlgorithmSupported(O); },
    &TElBuiltInIDEASymmetricCrypto::IsStreamCipherClass,
    [](int32_t A, int32_t& K, int32_t& B) {
      TElBuiltInIDEASymmetricCrypto::GetDefaultKeyAndBlockLengths(A, K, B);
    },
    [](const ByteArray& O, int32_t& K, int32_t& B) {
      TElBuiltInIDEASymmetricCrypto::GetDefaultKeyAndBlockLengths(O, K, B);
    },
    [](int32_t A, CM M) -> TElBuiltInSymmetricCryptoPtr {
      return TElBuiltInIDEASymmetricCrypto::Create(A, M);
    },
    [](const ByteArray& O, CM M) -> TElBuiltInSymmetricCryptoPtr {
      return TElBuiltInIDEASymmetricCrypto::Create(O, M);
    },
    [](CM M) -> TElBuiltInSymmetricCryptoPtr { return TElBuiltInIDEASymmetricCrypto::Create(M); },
};

const TElBuiltInSymmetricCryptoClass& TElBuiltInIDEASymmetricCrypto::ClassType() const {
  return Descriptor;
}

// Only algIDEA qualifies; the two-argument overload below ignores its MAC argument and applies the
// same single test.
bool TElBuiltInIDEASymmetricCrypto::IsAlgorithmSupported(int32_t AlgID) {
  return AlgID == algIDEA;
}
bool TElBuiltInIDEASymmetricCrypto::IsAlgorithmSupported(int32_t AlgID, int32_t) {
  return AlgID == algIDEA;
}
bool TElBuiltInIDEASymmetricCrypto::IsAlgorithmSupported(const ByteArray& AlgOID) {
  // An empty OID is rejected before AlgorithmFromOID is called, so lookup never sees empty input.
  return !AlgOID.empty() && AlgorithmFromOID(AlgOID) == algIDEA;
}
bool TElBuiltInIDEASymmetricCrypto::IsStreamCipherClass() {
  return false;
}

void TElBuiltInIDEASymmetricCrypto::GetDefaultKeyAndBlockLengths(int32_t AlgID, int32_t& KeyLen,
                                                                 int32_t& BlockLen) {
  // Both outputs are zeroed first, so any identifier other than algIDEA yields 0 and 0 instead of
  // leaving the caller's values in place.
  KeyLen = 0;
  BlockLen = 0;
  if (AlgID == algIDEA) GetCipherCoreDefaultLengths(AlgID, KeyLen, BlockLen);
}

void TElBuiltInIDEASymmetricCrypto::GetDefaultKeyAndBlockLengths(const ByteArray& AlgOID,
                                                                 int32_t& KeyLen,
                                                                 int32_t& BlockLen) {
  // An empty OID becomes algNone, which fails the algIDEA test and so gives zero lengths.
  GetDefaultKeyAndBlockLengths(AlgOID.empty() ? algNone : AlgorithmFromOID(AlgOID), KeyLen,
                               BlockLen);
}

std::unique_ptr<TElBuiltInIDEASymmetricCrypto> TElBuiltInIDEASymmetricCrypto::Create(int32_t AlgID,
                                                                                     CM M) {
  // The mode is not checked here; whatever M is passed goes on to SetupEngine.
  if (AlgID != algIDEA)
    throw EElSymmetricCryptoError(Format("Unsupported algorithm (%d)", static_cast<int>(AlgID)),
                                  SB_ENGINE_ERROR_UNSUPPORTED_ALGORITHM);
  std::unique_ptr<TElBuiltInIDEASymmetricCrypto> Engine(new TElBuiltInIDEASymmetricCrypto());
  Engine->SetupEngine(AlgID, M);
  return Engine;
}

std::unique_ptr<TElBuiltInIDEASymmetricCrypto> TElBuiltInIDEASymmetricCrypto::Create(
    const ByteArray& AlgOID, CM M) {
  if (!IsAlgorithmSupported(AlgOID))
    throw EElSymmetricCryptoError(
        Format("Unsupported algorithm (%s)", OIDToDottedText(AlgOID).c_str()),
        SB_ENGINE_ERROR_UNSUPPORTED_ALGORITHM);
  // An OID always yields a CBC engine: cmDefault is accepted and turned into cmCBC by the call
  // below.
  if (M != CM::cmDefault && M != CM::cmCBC)
    throw EElSymmetricCryptoError("Invalid cipher mode of operation",
                                  SB_ENGINE_ERROR_INVALID_CIPHER_MODE);
  auto Engine = Create(algIDEA, CM::cmCBC);
  // The engine keeps the exact OID it was created from.
  Engine->FOID = AlgOID;
  return Engine;
}

std::unique_ptr<TElBuiltInIDEASymmetricCrypto> TElBuiltInIDEASymmetricCrypto::Create(CM M) {
  return Create(algIDEA, M);
}

// ---------------------------------------------------------------------------
// Extended registry

namespace {
// Atomic so that a store from SetIDEAEnabled and a load in RegisterStandardCiphers on other
// threads do not race; it is read only while a registry registers its classes, so a change affects
// only registries filled afterwards.
std::atomic<bool> IDEASwitch{true};
}

bool IDEAEnabled() {
  return IDEASwitch.load();
}
void SetIDEAEnabled(bool Value) {
  IDEASwitch.store(Value);
}

std::unique_ptr<TElBuiltInExtendedSymmetricCryptoFactory>
TElBuiltInExtendedSymmetricCryptoFactory::Create() {
  return TElBuiltInSymmetricCryptoFactory::Create<TElBuiltInExtendedSymmetricCryptoFactory>();
}

void TElBuiltInExtendedSymmetricCryptoFactory::RegisterStandardCiphers() {
  // The base set is registered first, so the IDEA class always comes after the standard ones.
  TElBuiltInSymmetricCryptoFactory::RegisterStandardCiphers();
  if (IDEAEnabled()) RegisterClass(&TElBuiltInIDEASymmetricCrypto::Descriptor);
}

// ---------------------------------------------------------------------------
// Extended provider

std::unique_ptr<TElBuiltInExtendedCryptoProvider> TElBuiltInExtendedCryptoProvider::Create(
    TComponent* AOwner) {
  // Both Create overloads build the object the same way and differ only in the options pointer
  // given to Construct, null here.
  return Construct(std::unique_ptr<TElBuiltInExtendedCryptoProvider>(
                       new TElBuiltInExtendedCryptoProvider(AOwner)),
                   nullptr);
}

std::unique_ptr<TElBuiltInExtendedCryptoProvider> TElBuiltInExtendedCryptoProvider::Create(
    const TElCustomCryptoProviderOptions& Options, TComponent* AOwner) {
  return Construct(std::unique_ptr<TElBuiltInExtendedCryptoProvider>(
                       new TElBuiltInExtendedCryptoProvider(AOwner)),
                   &Options);
}

const TElCustomCryptoProviderClass& TElBuiltInExtendedCryptoProvider::Class() {
  // Built once on first call as a function-local static; its factory lambda goes through Create
  // with the given owner.
  static const TElCustomCryptoProviderClass C{
      "TElBuiltInExtendedCryptoProvider", &IsInstanceOfClass<TElBuiltInExtendedCryptoProvider>,
      [](TComponent* AOwner) -> std::unique_ptr<TElCustomCryptoProvider> { return Create(AOwner); },
      &SetAsDefault};
  return C;
}

void TElBuiltInExtendedCryptoProvider::SetAsDefault() {
  SetProviderClassAsDefault(Class());
}

TElCustomCryptoProvider* TElBuiltInExtendedCryptoProvider::GetDefaultInstance() {
  return GetBuiltInExtendedProvider();
}

std::unique_ptr<TElBuiltInSymmetricCryptoFactory>
TElBuiltInExtendedCryptoProvider::CreateSymmetricCryptoFactory() {
  return TElBuiltInExtendedSymmetricCryptoFactory::Create();
}

namespace {
std::atomic<TElBuiltInExtendedCryptoProvider*> ExtendedInstance{nullptr};
}

TElBuiltInExtendedCryptoProvider* GetBuiltInExtendedProvider() {
  // The acquire load pairs with the release store below, so a thread that sees the pointer also
  // sees the fully constructed provider.
  if (auto* P = ExtendedInstance.load(std::memory_order_acquire)) return P;
  // Guarded so that two first calls from different threads still make one.
  static std::mutex* Lock = new std::mutex;
  std::lock_guard<std::mutex> G(*Lock);
  // Checked again under the lock: a thread that waited here finds the provider the first thread
  // stored; relaxed order is enough because the mutex already orders the accesses.
  if (auto* P = ExtendedInstance.load(std::memory_order_relaxed)) return P;
  auto Provider = TElBuiltInExtendedCryptoProvider::Create(nullptr);
  // The raw pointer is taken before the move, since Provider is empty once the shared-object
  // registry owns the object.
  TElBuiltInExtendedCryptoProvider* Raw = Provider.get();
  RegisterSharedObject(std::move(Provider));
  ExtendedInstance.store(Raw, std::memory_order_release);
  return Raw;
}
