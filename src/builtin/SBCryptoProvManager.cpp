#include "builtin/SBCryptoProvManager.h"

#include <atomic>

#include "builtin/SBCryptoProvBuiltInEx.h"
#include "builtin/SBCryptoProvWin32.h"
#include "platform/pack/SBSharedObjects.h"
#include "platform/pack/SBSharedResource.h"

std::unique_ptr<TElBuiltInCryptoProviderManager> TElBuiltInCryptoProviderManager::Create(
    TComponent* AOwner) {
  return Construct(std::unique_ptr<TElBuiltInCryptoProviderManager>(
      new TElBuiltInCryptoProviderManager(AOwner)));
}

TElBuiltInCryptoProviderManager::~TElBuiltInCryptoProviderManager() {
  RunDeinit();
}

void TElBuiltInCryptoProviderManager::Init() {
  TElCustomCryptoProviderManager::Init();
  RegisterCryptoProvider(GetBuiltInExtendedProvider());
  RegisterCryptoProvider(Win32ProviderInstance());
  FDefaultProvider = GetBuiltInExtendedProvider();
  FEngineType = TSBCryptoEngineType::cetDefault;
}

void TElBuiltInCryptoProviderManager::Deinit() {
  TElCustomCryptoProviderManager::Deinit();
}

bool TElBuiltInCryptoProviderManager::IsProviderAllowed(TElCustomCryptoProvider* Prov) {
  // Read under the lock that SetEngineType writes the type and the options under.
  TElReadLock L(*FLock);
  if (FEngineType != TSBCryptoEngineType::cetFIPS) return true;
  auto* W = dynamic_cast<TElWin32CryptoProvider*>(Prov);
  return W != nullptr && W->Win32Options().FIPSMode();
}

template <class Pred>
TElCustomCryptoProvider* TElBuiltInCryptoProviderManager::FirstEnabled(Pred Matches) {
  TElReadLock L(*FLock);
  for (int32_t i = 0; i < FProviders.Count(); ++i) {
    TElCustomCryptoProvider* P = FProviders.Items(i);
    if (P->Enabled() && Matches(P)) return P;
  }
  return nullptr;
}

TElCustomCryptoProvider* TElBuiltInCryptoProviderManager::BuiltInCryptoProvider() {
  return FirstEnabled([](TElCustomCryptoProvider* P) {
    return dynamic_cast<TElBuiltInCryptoProvider*>(P) != nullptr;
  });
}

TElCustomCryptoProvider* TElBuiltInCryptoProviderManager::Win32CryptoProvider() {
  return FirstEnabled([](TElCustomCryptoProvider* P) {
    return dynamic_cast<TElWin32CryptoProvider*>(P) != nullptr;
  });
}

TSBCryptoEngineType TElBuiltInCryptoProviderManager::EngineType() const {
  TElReadLock L(*FLock);
  return FEngineType;
}

void TElBuiltInCryptoProviderManager::SetEngineType(TSBCryptoEngineType Value) {
  // Both walks read the list and write the default provider, which
  // registration and the searches use from other threads. The lock is
  // re-entrant, so BuiltInCryptoProvider may take it again inside.
  TElWriteLock L(*FLock);
  if (Value == FEngineType) return;
  if (Value == TSBCryptoEngineType::cetDefault) {
    for (int32_t i = 0; i < FProviders.Count(); ++i) {
      TElCustomCryptoProvider* P = FProviders.Items(i);
      if (auto* W = dynamic_cast<TElWin32CryptoProvider*>(P)) {
        TElWin32CryptoProviderOptions& O = W->Win32Options();
        O.SetFIPSMode(false);
        O.SetUseForPublicKeyOperations(true);
        O.SetUseForSymmetricKeyOperations(false);
        O.SetUseForHashingOperations(false);
        O.SetUseForNonPrivateOperations(false);
      }
      P->SetEnabled(true);
    }
    FDefaultProvider = BuiltInCryptoProvider();
  } else if (Value == TSBCryptoEngineType::cetFIPS) {
    for (int32_t i = 0; i < FProviders.Count(); ++i) {
      TElCustomCryptoProvider* P = FProviders.Items(i);
      if (auto* W = dynamic_cast<TElWin32CryptoProvider*>(P)) {
        W->SetEnabled(true);
        TElWin32CryptoProviderOptions& O = W->Win32Options();
        O.SetFIPSMode(true);
        O.SetUseForPublicKeyOperations(true);
        O.SetUseForSymmetricKeyOperations(true);
        O.SetUseForHashingOperations(true);
        O.SetUseForNonPrivateOperations(true);
      } else {
        P->SetEnabled(false);
      }
    }
    FDefaultProvider = Win32ProviderInstance();
  }
  FEngineType = Value;
}

// ---------------------------------------------------------------------------
// The default manager

namespace {

std::atomic<TElBuiltInCryptoProviderManager*> DefaultManager{nullptr};

TElCustomCryptoProviderManager* DefaultManagerHook() {
  return GetDefaultProviderManager();
}

// SetAsDefault of any provider class reaches the default manager from the
// start of the program, creating it when it does not exist yet.
[[maybe_unused]] const bool DefaultManagerHookInstalled =
    (SetDefaultCryptoProviderManagerFunc(&DefaultManagerHook), true);

}  // namespace

TElBuiltInCryptoProviderManager* GetDefaultProviderManager() {
  if (auto* M = DefaultManager.load(std::memory_order_acquire)) return M;
  // The guard leaves the process lock on every exit, a failed creation
  // included, so that a later call can try again.
  TElProcessLockGuard Guard;
  if (auto* M = DefaultManager.load(std::memory_order_relaxed)) return M;
  auto Manager = TElBuiltInCryptoProviderManager::Create(nullptr);
  TElBuiltInCryptoProviderManager* Raw = Manager.get();
  RegisterSharedObject(std::move(Manager));
  DefaultManager.store(Raw, std::memory_order_release);
  // The framework (SetProviderClassAsDefault) reaches it from now on, even
  // after a caller replaced the start-up hook.
  SetDefaultCryptoProviderManagerFunc(&DefaultManagerHook);
  return Raw;
}
