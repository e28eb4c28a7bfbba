/*
 * Asks the default symmetric manager for a provider that supports the algorithm and the mode
 * mapped by ModeToProviderMode, then builds the front end whose class fits the algorithm family,
 * handing it that provider and no manager.
 */
#include "crypto/SBSymmetricCryptoFactory.h"

#include "builtin/SBCryptoProvManager.h"
#include "crypto/SBRC4Crypto.h"
#include "platform/pack/SBAlgorithmMaps.h"

std::unique_ptr<TElSymmetricCryptoFactory> TElSymmetricCryptoFactory::Create() {
  return std::unique_ptr<TElSymmetricCryptoFactory>(new TElSymmetricCryptoFactory);
}

std::unique_ptr<TElSymmetricCrypto> TElSymmetricCryptoFactory::CreateInstance(
    int32_t AlgID, TSBSymmetricCryptoMode Mode) {
  TElCustomCryptoProvider* Prov =
      SymmetricManagerOrDefault(nullptr)->GetSuitableProvider(AlgID, ModeToProviderMode(Mode));
  switch (AlgID) {
    case algAES128:
    case algAES192:
    case algAES256:
      return TElAESSymmetricCrypto::Create(AlgID, Mode, nullptr, Prov);
    case algRC4:
      return TElRC4SymmetricCrypto::Create(AlgID, Mode, nullptr, Prov);
    default:
      return TElSymmetricCrypto::Create(AlgID, Mode, nullptr, Prov);
  }
}
