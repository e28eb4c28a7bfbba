// The extended built-in provider: the built-in provider with an engine
// registry that also knows the IDEA cipher. The default provider manager
// makes it its default provider.
#pragma once

#include <memory>

#include "builtin/SBCryptoProvBuiltIn.h"
#include "builtin/SBCryptoProvBuiltInSym.h"

// The IDEA engine (identifier 0x7014, 16-byte key, 8-byte block) over the
// pack's IDEA core; the modes and padding are the engine base class's.
class TElBuiltInIDEASymmetricCrypto : public TElBuiltInPackBlockSymmetricCrypto {
 public:
  const TElBuiltInSymmetricCryptoClass& ClassType() const override;
  static const TElBuiltInSymmetricCryptoClass Descriptor;

  static bool IsAlgorithmSupported(int32_t AlgID);
  static bool IsAlgorithmSupported(int32_t AlgID, int32_t MacAlg);
  static bool IsAlgorithmSupported(const ByteArray& AlgOID);
  static bool IsStreamCipherClass();
  static void GetDefaultKeyAndBlockLengths(int32_t AlgID, int32_t& KeyLen, int32_t& BlockLen);
  static void GetDefaultKeyAndBlockLengths(const ByteArray& AlgOID, int32_t& KeyLen,
                                           int32_t& BlockLen);
  static std::unique_ptr<TElBuiltInIDEASymmetricCrypto> Create(int32_t AlgID,
                                                               TSBBuiltInSymmetricCryptoMode Mode);
  // An object identifier names the cipher in CBC: other modes than cmDefault
  // and cmCBC raise 88076.
  static std::unique_ptr<TElBuiltInIDEASymmetricCrypto> Create(const ByteArray& AlgOID,
                                                               TSBBuiltInSymmetricCryptoMode Mode);
  static std::unique_ptr<TElBuiltInIDEASymmetricCrypto> Create(TSBBuiltInSymmetricCryptoMode Mode);

 protected:
  TElBuiltInIDEASymmetricCrypto() = default;
};

// Whether the extended registry registers the IDEA engine; True from the
// start and nothing in the system changes it.
bool IDEAEnabled();
void SetIDEAEnabled(bool Value);

// The standard sixteen engine classes, then IDEA (when enabled).
class TElBuiltInExtendedSymmetricCryptoFactory : public TElBuiltInSymmetricCryptoFactory {
 public:
  static std::unique_ptr<TElBuiltInExtendedSymmetricCryptoFactory> Create();
  void RegisterStandardCiphers() override;

 protected:
  friend class TElBuiltInSymmetricCryptoFactory;
  TElBuiltInExtendedSymmetricCryptoFactory() = default;
};

class TElBuiltInExtendedCryptoProvider : public TElBuiltInCryptoProvider {
 public:
  static std::unique_ptr<TElBuiltInExtendedCryptoProvider> Create(TComponent* AOwner = nullptr);
  static std::unique_ptr<TElBuiltInExtendedCryptoProvider> Create(
      const TElCustomCryptoProviderOptions& Options, TComponent* AOwner = nullptr);
  static const TElCustomCryptoProviderClass& Class();
  const TElCustomCryptoProviderClass& ClassType() const override { return Class(); }

  // Makes the registered extended provider the default manager's default.
  static void SetAsDefault();
  // GetBuiltInExtendedProvider(): the process-wide instance.
  TElCustomCryptoProvider* GetDefaultInstance() override;
  // A new TElBuiltInExtendedSymmetricCryptoFactory.
  std::unique_ptr<TElBuiltInSymmetricCryptoFactory> CreateSymmetricCryptoFactory() override;

 protected:
  using TElBuiltInCryptoProvider::TElBuiltInCryptoProvider;
};

// The process-wide extended provider, created on the first call and handed to
// the never-emptied registry of shared objects; it lives until the process
// ends.
TElBuiltInExtendedCryptoProvider* GetBuiltInExtendedProvider();
