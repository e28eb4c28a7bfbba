// The built-in provider's operation context: engine set-up, properties,
// cloning and output-size estimates.
#include <cstdint>
#include <cstring>

#include "builtin/SBCryptoProvBuiltIn.h"
#include "builtin/SBCryptoProvBuiltInHash.h"
#include "builtin/SBCryptoProvBuiltInPKI.h"
#include "builtin/SBCryptoProvBuiltInSym.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBUtils.h"
#include "provider/SBCryptoProvUtils.h"

using CM = TSBBuiltInSymmetricCryptoMode;
using CCT = TSBBuiltInCryptoContextType;
using CCO = TSBBuiltInCryptoContextOperation;

namespace {

// Every error in this file leaves through here or through the helper below as
// EElBuiltInCryptoProviderError, so callers catch one type and tell cases apart by the numeric
// code.
[[noreturn]] void Raise(const char* Message, int32_t Code) {
  throw EElBuiltInCryptoProviderError(Message, Code);
}

// The message carries the rejected value as hex text, so an unknown padding name or scheme name
// shows up readably in the error.
[[noreturn]] void RaiseUnsupportedValue(const ByteArray& Value) {
  throw EElBuiltInCryptoProviderError(
      Format(SUnsupportedPropertyValue, BytesToHexText(Value).c_str()),
      SB_BUILTIN_ERROR_UNSUPPORTED_PROPERTY_VALUE);
}

// Byte-exact and case-sensitive, with no terminator compared: "pkcs#5" matches only a six-byte
// array holding exactly those characters, and "PKCS#5" does not match.
bool SameText(const ByteArray& A, const char* Text) {
  const size_t N = std::strlen(Text);
  return A.size() == N && std::memcmp(A.data(), Text, N) == 0;
}

// The pseudo identifier that stands for the SSL 3 hash in PropIDHashAlgorithm.
const ByteArray& SSLHashPseudoID() {
  // Built once on first call, since static local initialisation runs once, and never destroyed, so
  // the returned reference stays valid for the whole process; the getter and the setter compare
  // against these same bytes.
  static const ByteArray* ID =
      new ByteArray(BytesOf(std::string("ssl-hash") + CryptoProvPropIDSuffix));
  return *ID;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TElBuiltInCryptoContext::TElBuiltInCryptoContext(TElCustomCryptoProvider* Prov)
    : TElCustomCryptoContext(Prov) {}

TElBuiltInCryptoContext::~TElBuiltInCryptoContext() = default;

// The unique_ptr owns the context while SetupContext runs, so an exception during set-up destroys
// the half-built object instead of leaking it.
std::unique_ptr<TElBuiltInCryptoContext> TElBuiltInCryptoContext::Create(
    int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key, TElCustomCryptoProvider* Prov,
    const TElRelativeDistinguishedName* Params) {
  std::unique_ptr<TElBuiltInCryptoContext> C(new TElBuiltInCryptoContext(Prov));
  C->SetupContext(Algorithm, Mode, Key, Params);
  return C;
}

std::unique_ptr<TElBuiltInCryptoContext> TElBuiltInCryptoContext::Create(
    const ByteArray& AlgOID, const ByteArray&, int32_t Mode, TElCustomCryptoKey* Key,
    TElCustomCryptoProvider* Prov, const TElRelativeDistinguishedName* Params) {
  // Maps the OID to a numeric identifier and then takes the numeric overload's path; an OID with
  // no mapping is refused before any context is built.
  const int32_t Algorithm = AlgorithmFromOID(AlgOID, true);
  if (Algorithm == algNone) RaiseUnsupportedAlgorithm(AlgOID);
  return Create(Algorithm, Mode, Key, Prov, Params);
}

// Enforces the provider's public-key size limit. With no provider, or a limit of zero or less,
// every size passes. With a limit of 4096, an 8192-bit key raises and a 4096-bit key passes.
void TElBuiltInCryptoContext::CheckPublicKeySize(TElCustomCryptoKey* Key) const {
  if (FProvider == nullptr) return;
  const int32_t Max = FProvider->Options()->MaxPublicKeySize();
  if (Max > 0 && Key->Bits() > Max) Raise(SPublicKeyTooLong, SB_BUILTIN_ERROR_PUBLIC_KEY_TOO_LONG);
}

void TElBuiltInCryptoContext::SetupContext(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                                           const TElRelativeDistinguishedName* Params) {
  // Reset first, so the type becomes defined only once an engine exists. The branch chosen decides
  // which one of FSymCrypto, FPKICrypto or FHashFunction every later call uses.
  FContextType = CCT::cctUndefined;
  FOperation = CCO::ccoUndefined;
  if (AlgorithmIsSymmetric(Algorithm)) {
    auto* Prov = dynamic_cast<TElBuiltInCryptoProvider*>(FProvider);
    if (Prov == nullptr) Raise(SInvalidCryptoProvider, SB_BUILTIN_ERROR_INVALID_PROVIDER);
    // A factory is created for each context and asked for an engine that matches the algorithm and
    // the translated mode.
    const auto Registry = Prov->CreateSymmetricCryptoFactory();
    // -1 means Params named no MAC algorithm, which selects the two-argument factory call instead
    // of the one that pairs the cipher with a MAC.
    int32_t MacAlg = -1;
    if (Params != nullptr) {
      const int32_t I = Params->IndexOf(PropIDMACAlgorithm);
      if (I >= 0) MacAlg = PropValueToInt32(Params->Values(I), 0);
    }
    const CM BuiltInMode = ProviderModeToBuiltInMode(Mode);
    FSymCrypto = MacAlg == -1 ? Registry->CreateInstance(Algorithm, BuiltInMode)
                              : Registry->CreateInstance(Algorithm, MacAlg, BuiltInMode);
    // No registered engine takes the algorithm (the generic symmetric
    // identifier, say): refused here rather than failing on first use.
    if (!FSymCrypto) RaiseUnsupportedAlgorithm(Algorithm);
    FContextType = CCT::cctSymCrypto;
    FSymCrypto->SetKeyMaterial(Key);
  } else if (AlgorithmIsPublicKey(Algorithm)) {
    // Checked before CheckPublicKeySize, because that call reads the key's bit count.
    if (Key == nullptr) Raise(SInvalidKeyMaterial, SB_BUILTIN_ERROR_INVALID_KEY_MATERIAL);
    CheckPublicKeySize(Key);
    switch (Algorithm) {
      case algRSA:
        FPKICrypto = std::make_unique<TElBuiltInRSAPublicKeyCrypto>();
        break;
      case algDSA:
        FPKICrypto = std::make_unique<TElBuiltInDSAPublicKeyCrypto>();
        break;
      case algElgamal:
        FPKICrypto = std::make_unique<TElBuiltInElgamalPublicKeyCrypto>();
        break;
      case algGOST341094:
        FPKICrypto = std::make_unique<TElBuiltInGOST94PublicKeyCrypto>();
        break;
      case algECDSA:
        FPKICrypto = std::make_unique<TElBuiltInECDSAPublicKeyCrypto>();
        break;
      case algDH:
        FPKICrypto = std::make_unique<TElBuiltInDHPublicKeyCrypto>();
        break;
      case algECDH:
        FPKICrypto = std::make_unique<TElBuiltInECDHPublicKeyCrypto>();
        break;
      case algGOST34102001:
        FPKICrypto = std::make_unique<TElBuiltInGOST2001PublicKeyCrypto>();
        break;
      case algEdDSA:
        FPKICrypto = std::make_unique<TElBuiltInEdDSAPublicKeyCrypto>();
        break;
      default:
        // No engine for the identifier (the generic EC key among them).
        RaiseUnsupportedAlgorithm(Algorithm);
    }
    FContextType = CCT::cctPKICrypto;
    // The engine gets its key only after the switch has picked a class, so an unsupported
    // identifier never reaches this line.
    FPKICrypto->SetKeyMaterial(Key);
    // Only RSA engines take the auto-verify setting, and only when the provider's options object
    // is the built-in type; in any other case the engine keeps its own setting.
    if (auto* RSA = dynamic_cast<TElBuiltInRSAPublicKeyCrypto*>(FPKICrypto.get())) {
      if (auto* O = dynamic_cast<TElBuiltInCryptoProviderOptions*>(FProvider->Options()))
        RSA->AutoVerifyCreatedSignatures = O->AutoVerifyCreatedSignatures();
    }
  } else if (AlgorithmIsHash(Algorithm)) {
    // A plain hash takes neither parameters nor a key; the MAC branch below passes both.
    FHashFunction = TElBuiltInHashFunction::Create(Algorithm, nullptr, nullptr);
    FContextType = CCT::cctHash;
    FOperation = CCO::ccoHash;
  } else if (AlgorithmIsMAC(Algorithm)) {
    // A MAC context needs a built-in MAC key; any other key, or none, is refused before the
    // function is made.
    if (BuiltInObjectCast<TElBuiltInMACKey>(Key) == nullptr)
      Raise(SInvalidKeyMaterial, SB_BUILTIN_ERROR_INVALID_KEY_MATERIAL);
    FHashFunction = TElBuiltInHashFunction::Create(Algorithm, Params, Key);
    FContextType = CCT::cctHash;
    FOperation = CCO::ccoHash;
  } else {
    RaiseUnsupportedAlgorithm(Algorithm);
  }
  // Recorded after the branches, so an algorithm that is refused above never gets stored.
  FAlgorithm = Algorithm;
  // Params are applied only after the engine exists, one by one in index order, through the same
  // setter callers use, so each entry must suit the engine just chosen or it raises. Order
  // matters: for RSA, a hash-algorithm entry placed after a scheme entry resets the scheme to
  // PKCS#1.
  if (Params != nullptr)
    for (int32_t i = 0; i < Params->Count(); ++i)
      SetContextProp(Params->OIDs(i), Params->Values(i));
}

// ---------------------------------------------------------------------------
// Properties

int32_t TElBuiltInCryptoContext::AlgorithmClass() const {
  // Delegates the class lookup to the provider, using the algorithm recorded at set-up.
  return FProvider->GetAlgorithmClass(FAlgorithm);
}

// A symmetric context reports the engine's key size. A public-key context reports the key's bit
// count, or 0 when it has no key. Hash and undefined contexts report 0.
int32_t TElBuiltInCryptoContext::KeySize() const {
  switch (FContextType) {
    case CCT::cctSymCrypto:
      return FSymCrypto->KeySize();
    case CCT::cctPKICrypto:
      return FPKICrypto->KeyMaterial() != nullptr ? FPKICrypto->KeyMaterial()->Bits() : 0;
    default:
      return 0;
  }
}

// Key size, block size, digest size and mode are fixed by the engine made at set-up, and each of
// their setters raises instead of changing them; padding is the only one of these that can be
// written.
void TElBuiltInCryptoContext::SetKeySize(int32_t) {
  Raise(SCannotChangeROProperty, SB_BUILTIN_ERROR_READ_ONLY_PROPERTY);
}

int32_t TElBuiltInCryptoContext::BlockSize() const {
  if (FContextType != CCT::cctSymCrypto)
    Raise(SNotASymmetricCipherContext, SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE);
  return FSymCrypto->BlockSize();
}

void TElBuiltInCryptoContext::SetBlockSize(int32_t) {
  Raise(SCannotChangeROProperty, SB_BUILTIN_ERROR_READ_ONLY_PROPERTY);
}

int32_t TElBuiltInCryptoContext::DigestSize() const {
  if (FContextType != CCT::cctHash) Raise(SNotAHashContext, SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE);
  // Reported in bits and taken from the hash function's own algorithm, for example 256 for a
  // 32-byte digest.
  return TElBuiltInHashFunction::GetDigestSizeBits(FHashFunction->Algorithm());
}

void TElBuiltInCryptoContext::SetDigestSize(int32_t) {
  Raise(SCannotChangeROProperty, SB_BUILTIN_ERROR_READ_ONLY_PROPERTY);
}

int32_t TElBuiltInCryptoContext::Mode() const {
  if (FContextType != CCT::cctSymCrypto)
    Raise(SNotASymmetricCipherContext, SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE);
  return BuiltInModeToProviderMode(FSymCrypto->Mode());
}

void TElBuiltInCryptoContext::SetMode(int32_t) {
  Raise(SCannotChangeROProperty, SB_BUILTIN_ERROR_READ_ONLY_PROPERTY);
}

int32_t TElBuiltInCryptoContext::Padding() const {
  if (FContextType != CCT::cctSymCrypto)
    Raise(SNotASymmetricCipherContext, SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE);
  return BuiltInPaddingToProviderPadding(FSymCrypto->Padding());
}

// The provider padding constant is translated to the built-in one before the engine sees it;
// Padding() translates it back the other way.
void TElBuiltInCryptoContext::SetPadding(int32_t Value) {
  if (FContextType != CCT::cctSymCrypto)
    Raise(SNotASymmetricCipherContext, SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE);
  FSymCrypto->SetPadding(ProviderPaddingToBuiltInPadding(Value));
}

// Callers must first make sure this is a symmetric context, because FSymCrypto is dereferenced
// without a test. Returns true for CCM and GCM and for any ChaCha20 engine.
bool TElBuiltInCryptoContext::IsAEADEngine() const {
  const CM M = FSymCrypto->Mode();
  if (M == CM::cmCCM || M == CM::cmGCM) return true;
  // ChaCha20 engines take a nonce in every mode (the AEAD class derives from
  // the plain one, so both pass this test).
  return dynamic_cast<TElBuiltInChaCha20SymmetricCrypto*>(FSymCrypto.get()) != nullptr;
}

ByteArray TElBuiltInCryptoContext::GetContextProp(const ByteArray& PropID,
                                                  const ByteArray& Default) {
  // Hash and MAC contexts hand every property to the hash function, unknown ones included, along
  // with the same default.
  if (FContextType == CCT::cctHash) return FHashFunction->GetHashFunctionProp(PropID, Default);
  const bool Sym = FContextType == CCT::cctSymCrypto;
  const bool PKI = FContextType == CCT::cctPKICrypto;
  // Shared guards: RequireSym raises for contexts that are not symmetric, and RequireMode raises
  // when the engine's mode does not allow the property.
  auto RequireSym = [&] {
    if (!Sym) Raise(SNotASymmetricCipherContext, SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE);
  };
  auto RequireMode = [&](bool Ok) {
    if (!Ok) Raise(SInvalidCipherMode, SB_BUILTIN_ERROR_INVALID_CIPHER_MODE);
  };
  // At most one of these is non-null; each branch checks the context type or casts before
  // dereferencing them.
  auto* Eng = FSymCrypto.get();
  auto* Pk = FPKICrypto.get();

  if (SameByteArrays(PropID, PropIDSkipKeystreamBytes)) {
    // The cast runs only for symmetric contexts; any other engine, or a context that is not
    // symmetric, raises the not-RC4 error.
    auto* RC4 = Sym ? dynamic_cast<TElBuiltInRC4SymmetricCrypto*>(Eng) : nullptr;
    if (RC4 == nullptr) Raise(SNotARC4Context, SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE);
    return Int32ToPropValue(RC4->SkipKeyStreamBytes());
  }
  if (SameByteArrays(PropID, PropIDCTRLittleEndian)) {
    RequireSym();
    return BooleanToPropValue(Eng->CTRLittleEndian());
  }
  if (SameByteArrays(PropID, PropIDPaddingType)) {
    RequireSym();
    // Only PKCS#5 and ANSI X.923 have names. No padding, or any other padding, reads back as an
    // empty array, which the setter maps to ppNone.
    switch (Padding()) {
      case ppPKCS5:
        return BytesOf("pkcs#5");
      case ppANSIX923:
        return BytesOf("ansix923");
      default:
        return ByteArray();
    }
  }
  if (SameByteArrays(PropID, PropIDNonce)) {
    RequireSym();
    // Nonce and tag size are allowed for CCM, GCM and ChaCha20 engines.
    RequireMode(IsAEADEngine());
    return Eng->Nonce();
  }
  if (SameByteArrays(PropID, PropIDTagSize)) {
    RequireSym();
    RequireMode(IsAEADEngine());
    return Int32ToPropValue(Eng->TagSize());
  }
  if (SameByteArrays(PropID, PropIDAssociatedData)) {
    RequireSym();
    // Unlike nonce and tag size, this refuses ChaCha20 engines and accepts only CCM and GCM.
    RequireMode(Eng->Mode() == CM::cmCCM || Eng->Mode() == CM::cmGCM);
    return BooleanToPropValue(Eng->AssociatedData());
  }
  if (SameByteArrays(PropID, PropIDAssociatedDataSize)) {
    RequireSym();
    // The associated-data size and the payload size are exposed only in CCM mode; GCM and ChaCha20
    // engines raise the cipher-mode error.
    RequireMode(Eng->Mode() == CM::cmCCM);
    return Int32ToPropValue(static_cast<int32_t>(Eng->AssociatedDataSize()));
  }
  if (SameByteArrays(PropID, PropIDPayloadSize)) {
    RequireSym();
    RequireMode(Eng->Mode() == CM::cmCCM);
    return Int32ToPropValue(static_cast<int32_t>(Eng->PayloadSize()));
  }
  if (SameByteArrays(PropID, PropIDChaCha20Counter)) {
    auto* C = Sym ? dynamic_cast<TElBuiltInChaCha20SymmetricCrypto*>(Eng) : nullptr;
    if (C == nullptr) Raise(SNotASymmetricCipherContext, SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE);
    return Int32ToPropValue(C->Counter());
  }
  if (SameByteArrays(PropID, PropIDChaCha20Poly1305AAD) ||
      SameByteArrays(PropID, PropIDChaCha20Poly1305Tag) ||
      SameByteArrays(PropID, PropIDChaCha20Poly1305Mode)) {
    // Only the ChaCha20-Poly1305 engine passes this cast, and it must also be running in its AEAD
    // mode.
    auto* A = Sym ? dynamic_cast<TElBuiltInAEADChaCha20Poly1305SymmetricCrypto*>(Eng) : nullptr;
    if (A == nullptr) Raise(SNotASymmetricCipherContext, SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE);
    RequireMode(A->Mode() == CM::cmAEADChaCha20Poly1305);
    if (SameByteArrays(PropID, PropIDChaCha20Poly1305AAD)) return A->AAD();
    // The tag as the engine holds it (16 bytes once it has one).
    if (SameByteArrays(PropID, PropIDChaCha20Poly1305Tag)) return A->Tag();
    // The numbers match the setter: 1 is OpenSSH, 2 is SSL, and 0 covers everything else, so a
    // default mode reads back as 0.
    switch (A->Poly1305Mode()) {
      case TSBPoly1305Mode::pmOpenSSH:
        return Int32ToPropValue(1);
      case TSBPoly1305Mode::pmSSL:
        return Int32ToPropValue(2);
      default:
        return Int32ToPropValue(0);
    }
  }
  // Null for contexts that are not public-key and for public-key engines other than RSA; the
  // RSA-only branches below raise the not-RSA error when it is null.
  auto* RSA = PKI ? dynamic_cast<TElBuiltInRSAPublicKeyCrypto*>(Pk) : nullptr;
  if (SameByteArrays(PropID, PropIDUseAlgorithmPrefix)) {
    if (RSA == nullptr) Raise(SNotARSAContext, SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE);
    return BooleanToPropValue(RSA->UseAlgorithmPrefix);
  }
  if (SameByteArrays(PropID, PropIDInputIsHash)) {
    if (!PKI) Raise(SNotAPublicKeyContext, SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE);
    return BooleanToPropValue(Pk->InputIsHash());
  }
  // A context that is not public-key gets an empty array, not an error. Only RSA, Elgamal and
  // ECDSA report a hash; any other engine returns empty. An RSA engine in SSL 3 mode returns the
  // pseudo identifier instead of a hash OID.
  if (SameByteArrays(PropID, PropIDHashAlgorithm)) {
    if (!PKI) return ByteArray();
    if (RSA != nullptr) {
      if (RSA->CryptoType == TSBBuiltInRSAPublicKeyCryptoType::rsapktSSL3) return SSLHashPseudoID();
      return HashOIDFromAlgorithm(RSA->HashAlgorithm);
    }
    if (auto* E = dynamic_cast<TElBuiltInElgamalPublicKeyCrypto*>(Pk))
      return HashOIDFromAlgorithm(E->HashAlgorithm);
    if (auto* E = dynamic_cast<TElBuiltInECDSAPublicKeyCrypto*>(Pk))
      return HashOIDFromAlgorithm(E->HashAlgorithm);
    return ByteArray();
  }
  if (SameByteArrays(PropID, PropIDHashFuncOID)) {
    if (!PKI) return ByteArray();
    if (RSA == nullptr) Raise(SNotARSAContext, SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE);
    return RSA->HashFuncOID;
  }
  // The scheme reads PKCS#1 for every crypto type other than OAEP and PSS, the SSL 3 type
  // included.
  if (SameByteArrays(PropID, PropIDAlgScheme) || SameByteArrays(PropID, PropIDSaltSize) ||
      SameByteArrays(PropID, PropIDTrailerField) || SameByteArrays(PropID, PropIDMGFAlgorithm)) {
    if (!PKI) Raise(SInvalidContext, SB_BUILTIN_ERROR_INVALID_CONTEXT);
    if (RSA == nullptr) Raise(SNotARSAContext, SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE);
    if (SameByteArrays(PropID, PropIDAlgScheme)) {
      switch (RSA->CryptoType) {
        case TSBBuiltInRSAPublicKeyCryptoType::rsapktOAEP:
          return SchemeNameOAEP;
        case TSBBuiltInRSAPublicKeyCryptoType::rsapktPSS:
          return SchemeNamePSS;
        default:
          return SchemeNamePKCS1;
      }
    }
    if (SameByteArrays(PropID, PropIDSaltSize)) return Int32ToPropValue(RSA->SaltSize);
    if (SameByteArrays(PropID, PropIDTrailerField)) return Int32ToPropValue(RSA->TrailerField);
    // The MGF algorithm is held as a numeric identifier and returned as its OID.
    return OIDFromAlgorithm(RSA->MGFAlgorithm);
  }
  if (SameByteArrays(PropID, PropIDECDSAPlain)) {
    if (!PKI) Raise(SInvalidContext, SB_BUILTIN_ERROR_INVALID_CONTEXT);
    auto* E = dynamic_cast<TElBuiltInECDSAPublicKeyCrypto*>(Pk);
    if (E == nullptr) Raise(SNotAECDSAContext, SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE);
    return BooleanToPropValue(E->PlainECDSA);
  }
  // These three values come back as the raw bytes the setter last stored.
  if (SameByteArrays(PropID, PropIDGOST3410UKM) ||
      SameByteArrays(PropID, PropIDGOST3410EphemeralKey) ||
      SameByteArrays(PropID, PropIDGOST3410CEKMAC)) {
    if (!PKI) Raise(SInvalidContext, SB_BUILTIN_ERROR_INVALID_CONTEXT);
    auto* G = dynamic_cast<TElBuiltInGOST2001PublicKeyCrypto*>(Pk);
    if (G == nullptr) Raise(SNotAGOST341001Context, SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE);
    if (SameByteArrays(PropID, PropIDGOST3410UKM)) return G->UKM;
    if (SameByteArrays(PropID, PropIDGOST3410EphemeralKey)) return G->EphemeralKey;
    return G->CEKMAC;
  }
  // An identifier that matches no branch returns Default unchanged.
  return Default;
}

void TElBuiltInCryptoContext::SetContextProp(const ByteArray& PropID, const ByteArray& Value) {
  // As in the getter, hash and MAC contexts pass every property, known or not, to the hash
  // function.
  if (FContextType == CCT::cctHash) {
    FHashFunction->SetHashFunctionProp(PropID, Value);
    return;
  }
  const bool Sym = FContextType == CCT::cctSymCrypto;
  const bool PKI = FContextType == CCT::cctPKICrypto;
  auto RequireSym = [&] {
    if (!Sym) Raise(SNotASymmetricCipherContext, SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE);
  };
  auto RequireMode = [&](bool Ok) {
    if (!Ok) Raise(SInvalidCipherMode, SB_BUILTIN_ERROR_INVALID_CIPHER_MODE);
  };
  // Each call converts Value afresh, and only the branches that need a number or a flag call them.
  auto Int = [&] { return PropValueToInt32(Value, 0); };
  auto Bool = [&] { return PropValueToBoolean(Value, false); };
  auto* Eng = FSymCrypto.get();
  auto* Pk = FPKICrypto.get();

  if (SameByteArrays(PropID, PropIDSkipKeystreamBytes)) {
    auto* RC4 = Sym ? dynamic_cast<TElBuiltInRC4SymmetricCrypto*>(Eng) : nullptr;
    if (RC4 == nullptr) Raise(SNotARC4Context, SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE);
    RC4->SetSkipKeyStreamBytes(Int());
    return;
  }
  if (SameByteArrays(PropID, PropIDCTRLittleEndian)) {
    RequireSym();
    Eng->SetCTRLittleEndian(Bool());
    return;
  }
  if (SameByteArrays(PropID, PropIDGOST28147ParamSet) ||
      SameByteArrays(PropID, PropIDGOST28147Parameters) ||
      SameByteArrays(PropID, PropIDGOST28147UseKeyMeshing)) {
    auto* G = Sym ? dynamic_cast<TElBuiltInGOST28147SymmetricCrypto*>(Eng) : nullptr;
    if (G == nullptr) Raise(SNotAGOST2814789Context, SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE);
    // The parameter set and the S-box bytes go to the engine as given; only key meshing is read as
    // a flag.
    if (SameByteArrays(PropID, PropIDGOST28147ParamSet))
      G->SetParamSet(Value);
    else if (SameByteArrays(PropID, PropIDGOST28147Parameters))
      G->SetSBoxes(Value);
    else
      G->SetUseKeyMeshing(Bool());
    return;
  }
  if (SameByteArrays(PropID, PropIDGOST3410UKM) ||
      SameByteArrays(PropID, PropIDGOST3410EphemeralKey) ||
      SameByteArrays(PropID, PropIDGOST3410CEKMAC)) {
    auto* G = PKI ? dynamic_cast<TElBuiltInGOST2001PublicKeyCrypto*>(Pk) : nullptr;
    if (G == nullptr) Raise(SNotAGOST341001Context, SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE);
    // Stored as given, with no length check here; the getter returns these same bytes.
    if (SameByteArrays(PropID, PropIDGOST3410UKM))
      G->UKM = Value;
    else if (SameByteArrays(PropID, PropIDGOST3410EphemeralKey))
      G->EphemeralKey = Value;
    else
      G->CEKMAC = Value;
    return;
  }
  if (SameByteArrays(PropID, PropIDNonce)) {
    RequireSym();
    RequireMode(IsAEADEngine());
    Eng->SetNonce(Value);
    return;
  }
  if (SameByteArrays(PropID, PropIDTagSize)) {
    RequireSym();
    RequireMode(IsAEADEngine());
    Eng->SetTagSize(Int());
    return;
  }
  if (SameByteArrays(PropID, PropIDAssociatedData)) {
    RequireSym();
    RequireMode(Eng->Mode() == CM::cmCCM || Eng->Mode() == CM::cmGCM);
    Eng->SetAssociatedData(Bool());
    return;
  }
  if (SameByteArrays(PropID, PropIDAssociatedDataSize)) {
    RequireSym();
    RequireMode(Eng->Mode() == CM::cmCCM);
    // Widened to 64 bits for the engine, although the property value is read as a 32-bit integer.
    Eng->SetAssociatedDataSize(static_cast<int64_t>(Int()));
    return;
  }
  if (SameByteArrays(PropID, PropIDPayloadSize)) {
    RequireSym();
    RequireMode(Eng->Mode() == CM::cmCCM);
    Eng->SetPayloadSize(static_cast<int64_t>(Int()));
    return;
  }
  if (SameByteArrays(PropID, PropIDPaddingType)) {
    RequireSym();
    // Accepts exactly the two names the getter returns, plus empty for no padding, so any value
    // read back can be written again; any other text raises with its hex.
    if (SameText(Value, "pkcs#5"))
      SetPadding(ppPKCS5);
    else if (SameText(Value, "ansix923"))
      SetPadding(ppANSIX923);
    else if (Value.empty())
      SetPadding(ppNone);
    else
      RaiseUnsupportedValue(Value);
    return;
  }
  if (SameByteArrays(PropID, PropIDChaCha20Counter)) {
    auto* C = Sym ? dynamic_cast<TElBuiltInChaCha20SymmetricCrypto*>(Eng) : nullptr;
    if (C == nullptr) Raise(SNotASymmetricCipherContext, SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE);
    C->SetCounter(Int());
    return;
  }
  if (SameByteArrays(PropID, PropIDChaCha20Poly1305AAD) ||
      SameByteArrays(PropID, PropIDChaCha20Poly1305Tag) ||
      SameByteArrays(PropID, PropIDChaCha20Poly1305Mode)) {
    auto* A = Sym ? dynamic_cast<TElBuiltInAEADChaCha20Poly1305SymmetricCrypto*>(Eng) : nullptr;
    if (A == nullptr) Raise(SNotASymmetricCipherContext, SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE);
    RequireMode(A->Mode() == CM::cmAEADChaCha20Poly1305);
    if (SameByteArrays(PropID, PropIDChaCha20Poly1305AAD)) {
      A->SetAAD(Value);
    } else if (SameByteArrays(PropID, PropIDChaCha20Poly1305Tag)) {
      // A tag is exactly 16 bytes; anything else is refused instead of read
      // past its end.
      if (Value.size() != 16) RaiseUnsupportedValue(Value);
      A->SetTag(Value);
    } else {
      // Any number other than 1 or 2 selects the default mode, so writing 5 and reading it back
      // gives 0.
      const int32_t M = Int();
      A->SetPoly1305Mode(M == 1   ? TSBPoly1305Mode::pmOpenSSH
                         : M == 2 ? TSBPoly1305Mode::pmSSL
                                  : TSBPoly1305Mode::pmDefault);
    }
    return;
  }
  auto* RSA = PKI ? dynamic_cast<TElBuiltInRSAPublicKeyCrypto*>(Pk) : nullptr;
  if (SameByteArrays(PropID, PropIDUseAlgorithmPrefix)) {
    if (RSA == nullptr) Raise(SNotARSAContext, SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE);
    RSA->UseAlgorithmPrefix = Bool();
    return;
  }
  if (SameByteArrays(PropID, PropIDInputIsHash)) {
    if (!PKI) Raise(SNotAPublicKeyContext, SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE);
    Pk->SetInputIsHash(Bool());
    return;
  }
  if (SameByteArrays(PropID, PropIDHashAlgorithm)) {
    // Contexts that are not public-key ignore this silently, matching the getter's empty result.
    if (!PKI) return;
    if (RSA != nullptr) {
      // Any value other than the pseudo identifier sets the type back to PKCS#1, which also drops
      // an OAEP or PSS scheme set earlier. For example, setting the scheme to PSS and then the
      // hash to SHA-256 leaves the engine in PKCS#1 with SHA-256.
      if (SameByteArrays(Value, SSLHashPseudoID())) {
        RSA->CryptoType = TSBBuiltInRSAPublicKeyCryptoType::rsapktSSL3;
      } else {
        RSA->CryptoType = TSBBuiltInRSAPublicKeyCryptoType::rsapktPKCS1;
        RSA->HashAlgorithm = HashAlgorithmFromOID(Value);
      }
    } else if (auto* E = dynamic_cast<TElBuiltInElgamalPublicKeyCrypto*>(Pk)) {
      E->HashAlgorithm = HashAlgorithmFromOID(Value);
    } else if (auto* E = dynamic_cast<TElBuiltInECDSAPublicKeyCrypto*>(Pk)) {
      E->HashAlgorithm = HashAlgorithmFromOID(Value);
    } else if (auto* G = dynamic_cast<TElBuiltInGOST94PublicKeyCrypto*>(Pk)) {
      G->HashAlgorithm = HashAlgorithmFromOID(Value);
    } else if (auto* G = dynamic_cast<TElBuiltInGOST2001PublicKeyCrypto*>(Pk)) {
      G->HashAlgorithm = HashAlgorithmFromOID(Value);
    }
    return;
  }
  if (SameByteArrays(PropID, PropIDHashFuncOID)) {
    // Ignored for contexts that are not public-key; on an RSA engine the bytes are stored as
    // given.
    if (!PKI) return;
    if (RSA == nullptr) Raise(SNotARSAContext, SB_BUILTIN_ERROR_WRONG_CONTEXT_TYPE);
    RSA->HashFuncOID = Value;
    return;
  }
  if (SameByteArrays(PropID, PropIDAlgScheme) || SameByteArrays(PropID, PropIDSaltSize) ||
      SameByteArrays(PropID, PropIDTrailerField) || SameByteArrays(PropID, PropIDMGFAlgorithm)) {
    if (!PKI) Raise(SInvalidContext, SB_BUILTIN_ERROR_INVALID_CONTEXT);
    if (RSA == nullptr) Raise(SNotARSAContext, SB_BUILTIN_ERROR_INVALID_CONTEXT);
    // Only the three scheme names the getter can return are accepted; any other value raises with
    // its hex.
    if (SameByteArrays(PropID, PropIDAlgScheme)) {
      if (SameByteArrays(Value, SchemeNamePKCS1))
        RSA->CryptoType = TSBBuiltInRSAPublicKeyCryptoType::rsapktPKCS1;
      else if (SameByteArrays(Value, SchemeNameOAEP))
        RSA->CryptoType = TSBBuiltInRSAPublicKeyCryptoType::rsapktOAEP;
      else if (SameByteArrays(Value, SchemeNamePSS))
        RSA->CryptoType = TSBBuiltInRSAPublicKeyCryptoType::rsapktPSS;
      else
        RaiseUnsupportedValue(Value);
    } else if (SameByteArrays(PropID, PropIDSaltSize)) {
      RSA->SaltSize = Int();
    } else if (SameByteArrays(PropID, PropIDTrailerField)) {
      RSA->TrailerField = Int();
    } else {
      RSA->MGFAlgorithm = AlgorithmFromOID(Value);
    }
    return;
  }
  if (SameByteArrays(PropID, PropIDECDSAPlain)) {
    // There is no context-type check. For a symmetric context Pk is null, the cast of a null
    // pointer yields null, and the not-ECDSA error follows.
    auto* E = dynamic_cast<TElBuiltInECDSAPublicKeyCrypto*>(Pk);
    if (E == nullptr) Raise(SNotAECDSAContext, SB_BUILTIN_ERROR_INVALID_CONTEXT);
    E->PlainECDSA = Bool();
    return;
  }
  // Two identifiers share this branch: the first sets the hashed-EdDSA flag, and the second stores
  // Value as the context data bytes. An identifier that matches no branch in this setter falls
  // through and is ignored without error.
  if (SameByteArrays(PropID, PropIDHashedEdDSA) || SameByteArrays(PropID, PropIDEdDSAHashed)) {
    auto* E = dynamic_cast<TElBuiltInEdDSAPublicKeyCrypto*>(Pk);
    if (E == nullptr) Raise(SNotAEdDSAContext, SB_BUILTIN_ERROR_INVALID_CONTEXT);
    if (SameByteArrays(PropID, PropIDHashedEdDSA))
      E->HashEdDSA = Bool();
    else
      E->ContextData = Value;
    return;
  }
}

// ---------------------------------------------------------------------------
// Cloning and size estimates

TElCustomCryptoContext* TElBuiltInCryptoContext::Clone(const TElRelativeDistinguishedName*) {
  // Only hash and MAC contexts can be cloned; cipher and public-key contexts raise.
  if (FContextType != CCT::cctHash)
    Raise(SCannotCloneContext, SB_BUILTIN_ERROR_CANNOT_CLONE_CONTEXT);
  // A fresh context is made through the provider with the same algorithm and key. Its hash
  // function is then replaced by a clone of this one, so the copy continues from the state reached
  // so far; Params are not used.
  TElCustomCryptoContext* New = FProvider->HashInit(FAlgorithm, FHashFunction->KeyMaterial(),
                                                    nullptr, TSBProgressFunc(), nullptr);
  // If the provider hands back a context that is not built-in, that context is released before the
  // error so nothing stays allocated.
  auto* B = dynamic_cast<TElBuiltInCryptoContext*>(New);
  if (B == nullptr) {
    FProvider->ReleaseCryptoContext(New);
    Raise(SInvalidContext, SB_BUILTIN_ERROR_INVALID_CONTEXT);
  }
  try {
    B->FHashFunction = FHashFunction->Clone();
  } catch (...) {
    // The new context was handed out already: give it back, not leak it.
    try {
      FProvider->ReleaseCryptoContext(New);
    } catch (...) {
    }
    // Errors from the release are swallowed, so the original clone failure is the one that gets
    // rethrown.
    throw;
  }
  return New;
}

int64_t TElBuiltInCryptoContext::EstimateOutputSize(int64_t InSize) {
  switch (FContextType) {
    case CCT::cctSymCrypto: {
      // Stream ciphers report no block length; they work byte by byte.
      const int64_t B = FSymCrypto->BlockSize() > 0 ? FSymCrypto->BlockSize() : 1;
      // Bounded so that the rounding cannot overflow: a negative size counts
      // as no input, and a size within two blocks of the largest value gets
      // the largest value, which no buffer reaches.
      if (InSize < 0) InSize = 0;
      if (InSize > INT64_MAX - 2 * B) return INT64_MAX;
      // Rounds up to a whole block. With B = 16, 20 bytes give (19/16 + 1) * 16 = 32, and 32 bytes
      // give 32. Integer division truncates toward zero, so 0 bytes give (-1/16 + 1) * 16 = 16,
      // one full block.
      int64_t Result = ((InSize - 1) / B + 1) * B;
      // Encryption with padding adds a full block, so 20 bytes under PKCS#5 estimate 48.
      // Decryption and unpadded encryption keep the rounded size.
      if (FOperation == CCO::ccoEncrypt && Padding() != ppNone) Result += B;
      return Result;
    }
    case CCT::cctPKICrypto: {
      TSBBuiltInPublicKeyOperation Op;
      // Only the six encrypt, decrypt, sign and verify operations map; an undefined operation, or
      // the hash operation, raises before the engine is asked.
      switch (FOperation) {
        case CCO::ccoEncrypt:
          Op = TSBBuiltInPublicKeyOperation::pkoEncrypt;
          break;
        case CCO::ccoDecrypt:
          Op = TSBBuiltInPublicKeyOperation::pkoDecrypt;
          break;
        case CCO::ccoSign:
          Op = TSBBuiltInPublicKeyOperation::pkoSign;
          break;
        case CCO::ccoSignDetached:
          Op = TSBBuiltInPublicKeyOperation::pkoSignDetached;
          break;
        case CCO::ccoVerify:
          Op = TSBBuiltInPublicKeyOperation::pkoVerify;
          break;
        case CCO::ccoVerifyDetached:
          Op = TSBBuiltInPublicKeyOperation::pkoVerifyDetached;
          break;
        default:
          Raise(SInvalidContext, SB_BUILTIN_ERROR_INVALID_CONTEXT);
      }
      // The engine receives both the caller's input size and the mapped operation and returns its
      // own estimate.
      return FPKICrypto->EstimateOutputSize(InSize, Op);
    }
    case CCT::cctHash:
      // A fixed digest length in bytes, whatever InSize is: a 256-bit digest gives 32.
      return TElBuiltInHashFunction::GetDigestSizeBits(FHashFunction->Algorithm()) / 8;
    default:
      // Contexts whose type is still undefined cannot estimate anything and raise.
      Raise(SInvalidContext, SB_BUILTIN_ERROR_INVALID_CONTEXT);
  }
}
