// The pack's RC4 cipher front end: the symmetric front end with a count of
// keystream bytes to discard, which the front end passes to the provider when
// it makes a context.
#pragma once

#include <cstdint>
#include <memory>

#include "crypto/SBSymmetricCrypto.h"

class TElRC4SymmetricCrypto : public TElSymmetricCrypto {
 public:
  // RC4 (0x7001) from CryptoProvider, else the default manager's default
  // provider ("Unsupported algorithm %d" when it has no RC4).
  static std::unique_ptr<TElRC4SymmetricCrypto> Create(
      TElCustomCryptoProvider* CryptoProvider = nullptr);
  // As the front end's constructor by identifier with a manager; the factory
  // makes RC4 front ends this way.
  static std::unique_ptr<TElRC4SymmetricCrypto> Create(int32_t AlgID, TSBSymmetricCryptoMode Mode,
                                                       TElCustomCryptoProviderManager* Manager,
                                                       TElCustomCryptoProvider* CryptoProvider);

  static const TElSymmetricCryptoClass& Class();
  const TElSymmetricCryptoClass& ClassType() const override { return Class(); }

  // Keystream bytes dropped before the first byte is used (0: none). Applied
  // at the next initialisation.
  int32_t SkipKeystreamBytes() const { return FSkipKeystreamBytes; }
  void SetSkipKeystreamBytes(int32_t Value) { FSkipKeystreamBytes = Value; }

 protected:
  TElRC4SymmetricCrypto() = default;

 private:
  int32_t FSkipKeystreamBytes = 0;
};
