// The pack's cipher front-end factory: a new front end for an algorithm and a
// mode, bound to a provider that supports them.
#pragma once

#include <cstdint>
#include <memory>

#include "crypto/SBSymmetricCrypto.h"

class TElSymmetricCryptoFactory {
 public:
  // No provider and no manager of its own: it asks the default manager.
  static std::unique_ptr<TElSymmetricCryptoFactory> Create();

  // A new front end (the caller owns it) for AlgID in Mode, made with the
  // constructor by identifier with a manager (none) and the provider the
  // default manager finds for (AlgID, ModeToProviderMode(Mode)). AES
  // identifiers give a TElAESSymmetricCrypto, RC4 a TElRC4SymmetricCrypto,
  // anything else the plain front end (ChaCha20 in cmAEADChaCha20Poly1305
  // with Poly1305 as its MAC). No suitable provider: the manager's error
  // (88088) passes on. Never returns null.
  std::unique_ptr<TElSymmetricCrypto> CreateInstance(int32_t AlgID, TSBSymmetricCryptoMode Mode);

 protected:
  TElSymmetricCryptoFactory() = default;
};
