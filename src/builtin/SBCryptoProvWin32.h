// Stand-in for the platform's CryptoAPI provider. This system does all its
// cryptography in the built-in provider; the CryptoAPI provider is only
// registered with the default manager, behind it, and never chosen: it
// answers every capability question with "no" and makes no keys or contexts.
#pragma once

#include <cstdint>
#include <memory>

#include "provider/SBCryptoProv.h"

class TElWin32CryptoProviderOptions : public TElCustomCryptoProviderOptions {
 public:
  static std::unique_ptr<TElWin32CryptoProviderOptions> Create();

  // Inherited defaults, then FIPS mode off, public-key use on, symmetric,
  // hashing and non-private use off.
  void ApplyDefaults() override;
  // Inherited copy; the five switches only from options of this class.
  void Assign(const TElCustomCryptoProviderOptions& Options) override;

  bool FIPSMode() const { return FFIPSMode; }
  void SetFIPSMode(bool Value) { FFIPSMode = Value; }
  bool UseForPublicKeyOperations() const { return FUseForPublicKeyOperations; }
  void SetUseForPublicKeyOperations(bool Value) { FUseForPublicKeyOperations = Value; }
  bool UseForSymmetricKeyOperations() const { return FUseForSymmetricKeyOperations; }
  void SetUseForSymmetricKeyOperations(bool Value) { FUseForSymmetricKeyOperations = Value; }
  bool UseForHashingOperations() const { return FUseForHashingOperations; }
  void SetUseForHashingOperations(bool Value) { FUseForHashingOperations = Value; }
  bool UseForNonPrivateOperations() const { return FUseForNonPrivateOperations; }
  void SetUseForNonPrivateOperations(bool Value) { FUseForNonPrivateOperations = Value; }

 protected:
  TElWin32CryptoProviderOptions() = default;
  friend class TElCustomCryptoProviderOptions;

 private:
  bool FFIPSMode = false;
  bool FUseForPublicKeyOperations = true;
  bool FUseForSymmetricKeyOperations = false;
  bool FUseForHashingOperations = false;
  bool FUseForNonPrivateOperations = false;
};

class TElWin32CryptoProvider : public TElCustomCryptoProvider {
 public:
  static std::unique_ptr<TElWin32CryptoProvider> Create(TComponent* AOwner = nullptr);
  static const TElCustomCryptoProviderClass& Class();
  const TElCustomCryptoProviderClass& ClassType() const override { return Class(); }

  static void SetAsDefault();
  // Win32ProviderInstance().
  TElCustomCryptoProvider* GetDefaultInstance() override;

  // Every capability question is answered with "no".
  bool IsAlgorithmSupported(int32_t Algorithm, int32_t Mode) override;
  bool IsAlgorithmSupported(const ByteArray& AlgOID, const ByteArray& AlgParams,
                            int32_t Mode) override;
  bool IsOperationSupported(int32_t Operation, int32_t Algorithm, int32_t Mode,
                            TElCustomCryptoKey* Key,
                            const TElRelativeDistinguishedName* Params) override;
  bool IsOperationSupported(int32_t Operation, const ByteArray& AlgOID, const ByteArray& AlgParams,
                            int32_t Mode, TElCustomCryptoKey* Key,
                            const TElRelativeDistinguishedName* Params) override;
  // 0: no algorithm class.
  int32_t GetAlgorithmClass(int32_t Algorithm) override;
  int32_t GetAlgorithmClass(const ByteArray& AlgOID, const ByteArray& AlgParams) override;

  // The options as this class's own.
  TElWin32CryptoProviderOptions& Win32Options() const;

 protected:
  using TElCustomCryptoProvider::TElCustomCryptoProvider;
  std::unique_ptr<TElCustomCryptoProviderOptions> CreateOptions() override;
};

// The process-wide CryptoAPI provider, created on the first call and handed
// to the never-emptied registry of shared objects. When the platform's
// CryptoAPI is reported unavailable (see below), creation raises
// EElCryptoProviderError 88086 and a later call tries again.
TElWin32CryptoProvider* Win32ProviderInstance();

// Whether the platform offers CryptoAPI; True from the start. Setting False
// lets tests exercise the failure of a provider's creation.
void SetWin32CryptoAPIAvailable(bool Value);
bool Win32CryptoAPIAvailable();
