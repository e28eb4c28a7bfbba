/*
 * Provides the built-in provider's public-key key object and its engine, and both refuse every
 * real operation. Generation, import, export, signing, verification, encryption, decryption and
 * size estimates all raise EElBuiltInCryptoProviderError with the public-key-unsupported code;
 * only construction and cloning do anything. The Ops steps reach the engine through FPKICrypto. A
 * signing or verification start therefore fails at once and its context is freed. Public-key
 * encryption or decryption starts, since it only empties the spool, collects its input, and raises
 * only at its Final step.
 */
#include "builtin/SBCryptoProvBuiltInPKI.h"

// Every refusing method below goes through this one throw, so all of them report the same message
// and code.
void RaisePublicKeyUnsupported() {
  throw EElBuiltInCryptoProviderError(SPublicKeyUnsupported,
                                      SB_BUILTIN_ERROR_PUBLIC_KEY_UNSUPPORTED);
}

TElBuiltInPublicKeyCryptoKey::TElBuiltInPublicKeyCryptoKey(TElCustomCryptoProvider* CryptoProvider,
                                                           int32_t Algorithm)
    : TElBuiltInCryptoKey(CryptoProvider), FAlgorithm(Algorithm) {}

void TElBuiltInPublicKeyCryptoKey::Generate(int32_t, const TElRelativeDistinguishedName*,
                                            const TSBProgressFunc&, void*) {
  RaisePublicKeyUnsupported();
}
void TElBuiltInPublicKeyCryptoKey::ImportPublic(const void*, int32_t,
                                                const TElRelativeDistinguishedName*) {
  RaisePublicKeyUnsupported();
}
void TElBuiltInPublicKeyCryptoKey::ImportSecret(const void*, int32_t,
                                                const TElRelativeDistinguishedName*) {
  RaisePublicKeyUnsupported();
}
void TElBuiltInPublicKeyCryptoKey::ExportPublic(void*, int32_t&,
                                                const TElRelativeDistinguishedName*) {
  RaisePublicKeyUnsupported();
}
void TElBuiltInPublicKeyCryptoKey::ExportSecret(void*, int32_t&,
                                                const TElRelativeDistinguishedName*) {
  RaisePublicKeyUnsupported();
}

// Makes a new object through NewOfSameClass and copies only FBits and FMode into it; the caller
// receives the new key.
TElCustomCryptoKey* TElBuiltInPublicKeyCryptoKey::Clone(const TElRelativeDistinguishedName*) {
  TElBuiltInPublicKeyCryptoKey* New = NewOfSameClass();
  New->FBits = FBits;
  New->FMode = FMode;
  return New;
}

// Behaves exactly like Clone with the same parameters.
TElCustomCryptoKey* TElBuiltInPublicKeyCryptoKey::ClonePublic(
    const TElRelativeDistinguishedName* Params) {
  return Clone(Params);
}

// Each step of the engine, from here to EstimateOutputSize, raises as soon as it is called and
// looks at none of its arguments.
void TElBuiltInPublicKeyCrypto::SignInit(bool) {
  RaisePublicKeyUnsupported();
}
void TElBuiltInPublicKeyCrypto::VerifyInit(bool, const void*, int32_t) {
  RaisePublicKeyUnsupported();
}
void TElBuiltInPublicKeyCrypto::SignUpdate(const void*, int32_t) {
  RaisePublicKeyUnsupported();
}
void TElBuiltInPublicKeyCrypto::VerifyUpdate(const void*, int32_t) {
  RaisePublicKeyUnsupported();
}
void TElBuiltInPublicKeyCrypto::SignFinal(void*, int32_t&) {
  RaisePublicKeyUnsupported();
}
int32_t TElBuiltInPublicKeyCrypto::VerifyFinal() {
  RaisePublicKeyUnsupported();
}
void TElBuiltInPublicKeyCrypto::Encrypt(const void*, int32_t, void*, int32_t&) {
  RaisePublicKeyUnsupported();
}
void TElBuiltInPublicKeyCrypto::Decrypt(const void*, int32_t, void*, int32_t&) {
  RaisePublicKeyUnsupported();
}
int64_t TElBuiltInPublicKeyCrypto::EstimateOutputSize(int64_t, TSBBuiltInPublicKeyOperation) {
  RaisePublicKeyUnsupported();
}
