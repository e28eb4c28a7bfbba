#include "builtin/SBCryptoProvWin32.h"

#include <atomic>
#include <mutex>

#include "platform/pack/SBSharedObjects.h"

// ---------------------------------------------------------------------------
// Options

std::unique_ptr<TElWin32CryptoProviderOptions> TElWin32CryptoProviderOptions::Create() {
  return Construct(
      std::unique_ptr<TElWin32CryptoProviderOptions>(new TElWin32CryptoProviderOptions));
}

void TElWin32CryptoProviderOptions::ApplyDefaults() {
  TElCustomCryptoProviderOptions::ApplyDefaults();
  FFIPSMode = false;
  FUseForPublicKeyOperations = true;
  FUseForSymmetricKeyOperations = false;
  FUseForHashingOperations = false;
  FUseForNonPrivateOperations = false;
}

void TElWin32CryptoProviderOptions::Assign(const TElCustomCryptoProviderOptions& Options) {
  TElCustomCryptoProviderOptions::Assign(Options);
  // When Options is of another class, only the inherited part is copied and the five switches keep
  // their current values.
  if (auto* O = dynamic_cast<const TElWin32CryptoProviderOptions*>(&Options)) {
    FFIPSMode = O->FFIPSMode;
    FUseForPublicKeyOperations = O->FUseForPublicKeyOperations;
    FUseForSymmetricKeyOperations = O->FUseForSymmetricKeyOperations;
    FUseForHashingOperations = O->FUseForHashingOperations;
    FUseForNonPrivateOperations = O->FUseForNonPrivateOperations;
  }
}

// ---------------------------------------------------------------------------
// Provider

std::unique_ptr<TElWin32CryptoProvider> TElWin32CryptoProvider::Create(TComponent* AOwner) {
  return Construct(std::unique_ptr<TElWin32CryptoProvider>(new TElWin32CryptoProvider(AOwner)),
                   nullptr);
}

const TElCustomCryptoProviderClass& TElWin32CryptoProvider::Class() {
  // A function-local static, so it is built once, with thread-safe initialization, on the first
  // call; the factory entry wraps Create.
  static const TElCustomCryptoProviderClass C{
      "TElWin32CryptoProvider", &IsInstanceOfClass<TElWin32CryptoProvider>,
      [](TComponent* AOwner) -> std::unique_ptr<TElCustomCryptoProvider> { return Create(AOwner); },
      &SetAsDefault};
  return C;
}

void TElWin32CryptoProvider::SetAsDefault() {
  SetProviderClassAsDefault(Class());
}

TElCustomCryptoProvider* TElWin32CryptoProvider::GetDefaultInstance() {
  return Win32ProviderInstance();
}

std::unique_ptr<TElCustomCryptoProviderOptions> TElWin32CryptoProvider::CreateOptions() {
  return TElWin32CryptoProviderOptions::Create();
}

TElWin32CryptoProviderOptions& TElWin32CryptoProvider::Win32Options() const {
  // The cast holds because CreateOptions makes this class's own options object.
  return static_cast<TElWin32CryptoProviderOptions&>(*Options());
}

bool TElWin32CryptoProvider::IsAlgorithmSupported(int32_t, int32_t) {
  return false;
}
bool TElWin32CryptoProvider::IsAlgorithmSupported(const ByteArray&, const ByteArray&, int32_t) {
  return false;
}
bool TElWin32CryptoProvider::IsOperationSupported(int32_t, int32_t, int32_t, TElCustomCryptoKey*,
                                                  const TElRelativeDistinguishedName*) {
  return false;
}
bool TElWin32CryptoProvider::IsOperationSupported(int32_t, const ByteArray&, const ByteArray&,
                                                  int32_t, TElCustomCryptoKey*,
                                                  const TElRelativeDistinguishedName*) {
  return false;
}
int32_t TElWin32CryptoProvider::GetAlgorithmClass(int32_t) {
  return acNone;
}
int32_t TElWin32CryptoProvider::GetAlgorithmClass(const ByteArray&, const ByteArray&) {
  return acNone;
}

// ---------------------------------------------------------------------------
// Process-wide instance

namespace {
std::atomic<bool> CryptoAPIAvailable{true};
std::atomic<TElWin32CryptoProvider*> Win32Instance{nullptr};
std::mutex Win32InstanceLock;
}  // namespace

void SetWin32CryptoAPIAvailable(bool Value) {
  CryptoAPIAvailable.store(Value);
}
bool Win32CryptoAPIAvailable() {
  return CryptoAPIAvailable.load();
}

TElWin32CryptoProvider* Win32ProviderInstance() {
  // Fast path: this acquire load pairs with the release store below, so a thread that sees the
  // pointer also sees the fully built provider.
  if (auto* P = Win32Instance.load(std::memory_order_acquire)) return P;
  std::lock_guard<std::mutex> G(Win32InstanceLock);
  // Another thread may have created the instance between the first load and taking the lock;
  // relaxed suffices because the mutex orders it.
  if (auto* P = Win32Instance.load(std::memory_order_relaxed)) return P;
  // Raised before anything is stored, so the pointer stays null, the lock_guard releases the mutex
  // and the next call tries again.
  if (!CryptoAPIAvailable.load())
    throw EElCryptoProviderError(SFailedToInstantiate, SB_CRYPTOPROV_ERROR_CANNOT_INSTANTIATE);
  auto Provider = TElWin32CryptoProvider::Create(nullptr);
  // Taken before the move because Provider is empty afterwards; the registry then owns the object.
  TElWin32CryptoProvider* Raw = Provider.get();
  RegisterSharedObject(std::move(Provider));
  // Published only after registration, so a reader never gets a provider the registry does not
  // hold.
  Win32Instance.store(Raw, std::memory_order_release);
  return Raw;
}
