// The process-wide default provider manager. The first cryptographic call of
// the process creates it (GetDefaultProviderManager); it registers the
// extended built-in provider, which becomes its default, and then the
// CryptoAPI provider stand-in, which is never chosen. The manager and both
// providers live until the process ends.
#pragma once

#include <cstdint>
#include <memory>

#include "provider/SBCryptoProv.h"

enum class TSBCryptoEngineType : uint8_t { cetDefault = 0, cetFIPS = 1, cetCustom = 2 };

class TElBuiltInCryptoProviderManager : public TElCustomCryptoProviderManager {
 public:
  static std::unique_ptr<TElBuiltInCryptoProviderManager> Create(TComponent* AOwner = nullptr);
  ~TElBuiltInCryptoProviderManager() override;

  // cetDefault: every provider; cetFIPS: only a CryptoAPI provider in FIPS mode.
  bool IsProviderAllowed(TElCustomCryptoProvider* Prov) override;

  // The first enabled registered built-in (or CryptoAPI) provider; null when
  // there is none.
  TElCustomCryptoProvider* BuiltInCryptoProvider();
  TElCustomCryptoProvider* Win32CryptoProvider();

  TSBCryptoEngineType EngineType() const;
  // cetDefault enables every provider (the CryptoAPI provider for public-key
  // work only) and makes the built-in provider the default; cetFIPS enables
  // only the CryptoAPI provider, in FIPS mode, and makes it the default;
  // cetCustom only records the value. Runs under the manager's write lock.
  void SetEngineType(TSBCryptoEngineType Value);

 protected:
  friend class TElCustomCryptoProviderManager;
  using TElCustomCryptoProviderManager::TElCustomCryptoProviderManager;
  void Init() override;
  void Deinit() override;

 private:
  template <class Pred>
  TElCustomCryptoProvider* FirstEnabled(Pred Matches);

  TSBCryptoEngineType FEngineType = TSBCryptoEngineType::cetDefault;
};

// The process-wide manager, created on first use under the process lock. If
// its creation raises, the lock is left, nothing is stored and the next call
// tries again.
TElBuiltInCryptoProviderManager* GetDefaultProviderManager();
