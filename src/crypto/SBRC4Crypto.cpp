/*
 * Each Create builds a new RC4 front end and sets it up by identifier through SetupByID inside
 * Construct, with no MAC algorithm. The form without a manager fixes algRC4, the default mode and
 * a tag size of 16. The manager form passes its identifier and mode as given, with a tag size of
 * 0.
 */
#include "crypto/SBRC4Crypto.h"

#include "platform/pack/SBAlgorithmMaps.h"

std::unique_ptr<TElRC4SymmetricCrypto> TElRC4SymmetricCrypto::Create(
    TElCustomCryptoProvider* CryptoProvider) {
  return Construct(std::unique_ptr<TElRC4SymmetricCrypto>(new TElRC4SymmetricCrypto),
                   [&](TElRC4SymmetricCrypto& C) {
                     C.SetupByID(algRC4, algNone, TSBSymmetricCryptoMode::cmDefault, nullptr,
                                 CryptoProvider, 16);
                   });
}

std::unique_ptr<TElRC4SymmetricCrypto> TElRC4SymmetricCrypto::Create(
    int32_t AlgID, TSBSymmetricCryptoMode Mode, TElCustomCryptoProviderManager* Manager,
    TElCustomCryptoProvider* CryptoProvider) {
  return Construct(std::unique_ptr<TElRC4SymmetricCrypto>(new TElRC4SymmetricCrypto),
                   [&](TElRC4SymmetricCrypto& C) {
                     C.SetupByID(AlgID, algNone, Mode, Manager, CryptoProvider, 0);
                   });
}
