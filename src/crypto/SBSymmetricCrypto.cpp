// The symmetric cipher front end and its AES flavour. The key material is in
// SBSymmetricCryptoKey.cpp.
#include "crypto/SBSymmetricCrypto.h"

#include <cstring>

#include "builtin/SBCryptoProvManager.h"
#include "crypto/SBRC4Crypto.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBRDN.h"
#include "platform/pack/SBWinCrypt.h"
#include "platform/rtl/SysUtils.h"
#include "provider/SBCryptoProvUtils.h"

using SBSymmetricCrypto::EElSymmetricCryptoError;

namespace {

// The progress function every step is given: none.
const TSBProgressFunc NoProgress;

}  // namespace

// Picks the manager to consult: the one given, else the process default. It throws
// SNoCryptoProvider when neither exists, so callers may dereference the result without a check.
TElCustomCryptoProviderManager* SymmetricManagerOrDefault(TElCustomCryptoProviderManager* Manager) {
  TElCustomCryptoProviderManager* M = Manager != nullptr ? Manager : GetDefaultProviderManager();
  if (M == nullptr) throw EElSymmetricCryptoError(SNoCryptoProvider);
  return M;
}

// ---------------------------------------------------------------------------
// Maps

int32_t ModeToProviderMode(TSBSymmetricCryptoMode Mode) {
  // Switches on the enumeration's underlying value. The values 0 to 7, in order, give default,
  // ECB, CBC, CTR, CFB8, GCM, CCM and ChaCha20-Poly1305. Any other value falls back to pmDefault
  // rather than failing.
  switch (static_cast<uint8_t>(Mode)) {
    case 0:
      return pmDefault;
    case 1:
      return pmECB;
    case 2:
      return pmCBC;
    case 3:
      return pmCTR;
    case 4:
      return pmCFB8;
    case 5:
      return pmGCM;
    case 6:
      return pmCCM;
    case 7:
      return pmAEADChaCha20Poly1305;
    default:
      return pmDefault;
  }
}

// The reverse map, used to report a live context's mode. pmDefault and any provider mode not
// listed come back as cmDefault.
TSBSymmetricCryptoMode ProviderModeToMode(int32_t Mode) {
  switch (Mode) {
    case pmECB:
      return TSBSymmetricCryptoMode::cmECB;
    case pmCBC:
      return TSBSymmetricCryptoMode::cmCBC;
    case pmCFB8:
      return TSBSymmetricCryptoMode::cmCFB8;
    case pmCTR:
      return TSBSymmetricCryptoMode::cmCTR;
    case pmCCM:
      return TSBSymmetricCryptoMode::cmCCM;
    case pmGCM:
      return TSBSymmetricCryptoMode::cmGCM;
    case pmAEADChaCha20Poly1305:
      return TSBSymmetricCryptoMode::cmAEADChaCha20Poly1305;
    default:
      return TSBSymmetricCryptoMode::cmDefault;
  }
}

// Only PKCS #5 and ANSI X9.23 have provider counterparts; every other padding, cpNone included, is
// sent as ppNone.
int32_t PaddingToProviderPadding(TSBSymmetricCipherPadding Padding) {
  switch (Padding) {
    case TSBSymmetricCipherPadding::cpPKCS5:
      return ppPKCS5;
    case TSBSymmetricCipherPadding::cpANSIX923:
      return ppANSIX923;
    default:
      return ppNone;
  }
}

// The reverse map for a live context's padding; any other provider padding reads as cpNone.
TSBSymmetricCipherPadding ProviderPaddingToPadding(int32_t Padding) {
  switch (Padding) {
    case ppPKCS5:
      return TSBSymmetricCipherPadding::cpPKCS5;
    case ppANSIX923:
      return TSBSymmetricCipherPadding::cpANSIX923;
    default:
      return TSBSymmetricCipherPadding::cpNone;
  }
}

// ---------------------------------------------------------------------------
// Construction

std::unique_ptr<TElSymmetricCrypto> TElSymmetricCrypto::Create(
    int32_t AlgID, TSBSymmetricCryptoMode Mode, TElCustomCryptoProvider* CryptoProvider) {
  // The forms without a manager start the tag size at 16, while the forms taking a manager pass 0.
  // Initialize sends the stored tag size for GCM, CCM and ChaCha20-Poly1305, so callers of the
  // manager forms set TagSize first.
  return Construct(std::unique_ptr<TElSymmetricCrypto>(new TElSymmetricCrypto),
                   [&](TElSymmetricCrypto& C) {
                     C.SetupByID(AlgID, algNone, Mode, nullptr, CryptoProvider, 16);
                   });
}

// The OID forms go through SetupByOID, which sets no MAC and leaves the tag size alone.
std::unique_ptr<TElSymmetricCrypto> TElSymmetricCrypto::Create(
    const ByteArray& AlgOID, TSBSymmetricCryptoMode Mode, TElCustomCryptoProvider* CryptoProvider) {
  return Construct(
      std::unique_ptr<TElSymmetricCrypto>(new TElSymmetricCrypto),
      [&](TElSymmetricCrypto& C) { C.SetupByOID(AlgOID, Mode, nullptr, CryptoProvider); });
}

// The mode-only forms choose no algorithm: SetupByMode leaves the identifier at algNone and the
// OID empty. The AES forms below set the identifier afterwards.
std::unique_ptr<TElSymmetricCrypto> TElSymmetricCrypto::Create(
    TSBSymmetricCryptoMode Mode, TElCustomCryptoProvider* CryptoProvider) {
  return Construct(std::unique_ptr<TElSymmetricCrypto>(new TElSymmetricCrypto),
                   [&](TElSymmetricCrypto& C) { C.SetupByMode(Mode, nullptr, CryptoProvider); });
}

std::unique_ptr<TElSymmetricCrypto> TElSymmetricCrypto::Create(
    int32_t AlgID, TSBSymmetricCryptoMode Mode, TElCustomCryptoProviderManager* Manager,
    TElCustomCryptoProvider* CryptoProvider) {
  return Construct(std::unique_ptr<TElSymmetricCrypto>(new TElSymmetricCrypto),
                   [&](TElSymmetricCrypto& C) {
                     C.SetupByID(AlgID, algNone, Mode, Manager, CryptoProvider, 0);
                   });
}

std::unique_ptr<TElSymmetricCrypto> TElSymmetricCrypto::Create(
    const ByteArray& AlgOID, TSBSymmetricCryptoMode Mode, TElCustomCryptoProviderManager* Manager,
    TElCustomCryptoProvider* CryptoProvider) {
  return Construct(
      std::unique_ptr<TElSymmetricCrypto>(new TElSymmetricCrypto),
      [&](TElSymmetricCrypto& C) { C.SetupByOID(AlgOID, Mode, Manager, CryptoProvider); });
}

std::unique_ptr<TElSymmetricCrypto> TElSymmetricCrypto::Create(
    TSBSymmetricCryptoMode Mode, TElCustomCryptoProviderManager* Manager,
    TElCustomCryptoProvider* CryptoProvider) {
  return Construct(std::unique_ptr<TElSymmetricCrypto>(new TElSymmetricCrypto),
                   [&](TElSymmetricCrypto& C) { C.SetupByMode(Mode, Manager, CryptoProvider); });
}

// A MacAlgID given here is sent to the provider as PropIDMACAlgorithm at every Initialize.
std::unique_ptr<TElSymmetricCrypto> TElSymmetricCrypto::Create(
    int32_t AlgID, int32_t MacAlgID, TSBSymmetricCryptoMode Mode,
    TElCustomCryptoProvider* CryptoProvider) {
  return Construct(std::unique_ptr<TElSymmetricCrypto>(new TElSymmetricCrypto),
                   [&](TElSymmetricCrypto& C) {
                     C.SetupByID(AlgID, MacAlgID, Mode, nullptr, CryptoProvider, 16);
                   });
}

std::unique_ptr<TElSymmetricCrypto> TElSymmetricCrypto::Create(
    int32_t AlgID, int32_t MacAlgID, TSBSymmetricCryptoMode Mode,
    TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* CryptoProvider) {
  return Construct(std::unique_ptr<TElSymmetricCrypto>(new TElSymmetricCrypto),
                   [&](TElSymmetricCrypto& C) {
                     C.SetupByID(AlgID, MacAlgID, Mode, Manager, CryptoProvider, 0);
                   });
}

// Support is checked before any algorithm field changes, so a refused identifier leaves those
// fields as they were; only the provider and the manager have already been replaced.
void TElSymmetricCrypto::SetupByID(int32_t AlgID, int32_t MacAlgID, TSBSymmetricCryptoMode Mode,
                                   TElCustomCryptoProviderManager* Manager,
                                   TElCustomCryptoProvider* CryptoProvider, int32_t TagSize) {
  // Stored before resolving, because ResolveCryptoProvider reads both. A null Manager keeps
  // whatever manager the object already held.
  FCryptoProvider = CryptoProvider;
  if (Manager != nullptr) FCryptoProviderManager = Manager;
  TElCustomCryptoProvider* Prov = ResolveCryptoProvider();
  // The check uses the requested mode, which is stricter than the class-level IsAlgorithmSupported
  // (that one asks for pmDefault only). The error message names the numeric identifier.
  if (Prov == nullptr || !Prov->IsAlgorithmSupported(AlgID, ModeToProviderMode(Mode)))
    throw EElSymmetricCryptoError(Format(SUnsupportedAlgorithmFrontInt, static_cast<int>(AlgID)));
  // Setting an identifier clears the OID, which makes Initialize, AlgorithmProperty and
  // IsStreamCipher take the identifier path.
  FAlgID = AlgID;
  FAlgOID.clear();
  // The authenticated construction is ChaCha20 with Poly1305 as its MAC;
  // without the MAC named the provider would give plain ChaCha20, and the
  // mode would silently lose its tag.
  if (AlgID == algChaCha20 && Mode == TSBSymmetricCryptoMode::cmAEADChaCha20Poly1305 &&
      MacAlgID == algNone)
    MacAlgID = algPoly1305;
  // Per-operation state starts empty: no context pointer, no nonce and zero CCM lengths.
  FMACAlgorithm = MacAlgID;
  FContext = nullptr;
  FMode = Mode;
  FTagSize = TagSize;
  FNonce.clear();
  FAssociatedDataSize = 0;
  FPayloadSize = 0;
  ApplyDefaults();
}

// Unlike SetupByID, this leaves the tag size, nonce and CCM lengths as they were, and it never
// sets a MAC.
void TElSymmetricCrypto::SetupByOID(const ByteArray& AlgOID, TSBSymmetricCryptoMode Mode,
                                    TElCustomCryptoProviderManager* Manager,
                                    TElCustomCryptoProvider* CryptoProvider) {
  FCryptoProvider = CryptoProvider;
  if (Manager != nullptr) FCryptoProviderManager = Manager;
  TElCustomCryptoProvider* Prov = ResolveCryptoProvider();
  // Support is asked for the OID with empty parameters and the requested mode; the error shows the
  // OID in dotted form.
  if (Prov == nullptr || !Prov->IsAlgorithmSupported(AlgOID, ByteArray(), ModeToProviderMode(Mode)))
    throw EElSymmetricCryptoError(
        Format(SUnsupportedAlgorithmFrontStr, OIDToDottedText(AlgOID).c_str()));
  // algNone together with a non-empty OID marks the OID path for Initialize, AlgorithmProperty and
  // IsStreamCipher.
  FAlgID = algNone;
  FAlgOID = AlgOID;
  FMACAlgorithm = algNone;
  FContext = nullptr;
  FMode = Mode;
  ApplyDefaults();
}

// The stream-cipher test calls Provider(), so this throws SNoCryptoProvider when no provider
// resolves. Example: cmDefault on a block algorithm becomes cmCBC, cmGCM stays cmGCM, and any mode
// on a stream cipher becomes cmDefault.
void TElSymmetricCrypto::SetupByMode(TSBSymmetricCryptoMode Mode,
                                     TElCustomCryptoProviderManager* Manager,
                                     TElCustomCryptoProvider* CryptoProvider) {
  FCryptoProvider = CryptoProvider;
  if (Manager != nullptr) FCryptoProviderManager = Manager;
  // Asked about the identifier the object holds so far (0 for a new one).
  if (IsStreamCipher())
    FMode = TSBSymmetricCryptoMode::cmDefault;
  else
    FMode = Mode == TSBSymmetricCryptoMode::cmDefault ? TSBSymmetricCryptoMode::cmCBC : Mode;
  // The algorithm fields are cleared only after the mode is chosen, since the stream-cipher test
  // reads them.
  FAlgID = algNone;
  FAlgOID.clear();
  FMACAlgorithm = algNone;
  // The front end holds key material only by pointer, so dropping it here frees nothing.
  FKeyMaterial = nullptr;
  FContext = nullptr;
  ApplyDefaults();
}

// Release errors are swallowed because a destructor must not let an exception escape.
TElSymmetricCrypto::~TElSymmetricCrypto() {
  try {
    ReleaseContext();
  } catch (...) {
    // A provider that refuses its own context cannot be helped here.
  }
}

// These two values are what Initialize copies into each new context.
void TElSymmetricCrypto::ApplyDefaults() {
  FPadding = TSBSymmetricCipherPadding::cpPKCS5;
  FCTRLittleEndian = false;
}

// Order of choice: an explicit provider first. Otherwise, with a manager, the key material's
// provider if the manager allows it, else the manager's default. Without a manager, the key
// material's provider, else the default manager's default. Returns null when nothing resolves.
TElCustomCryptoProvider* TElSymmetricCrypto::ResolveCryptoProvider() {
  if (FCryptoProvider != nullptr) return FCryptoProvider;
  // Because the key material takes part in the choice, SetKeyMaterial can change which provider is
  // resolved later. That includes the span between Initialize and the Update and Final calls,
  // which resolve again.
  TElCustomCryptoProvider* KeyProv = FKeyMaterial != nullptr ? FKeyMaterial->Provider() : nullptr;
  if (FCryptoProviderManager != nullptr) {
    if (KeyProv != nullptr && FCryptoProviderManager->IsProviderAllowed(KeyProv)) return KeyProv;
    return FCryptoProviderManager->DefaultCryptoProvider();
  }
  if (KeyProv != nullptr) return KeyProv;
  TElCustomCryptoProviderManager* M = GetDefaultProviderManager();
  return M != nullptr ? M->DefaultCryptoProvider() : nullptr;
}

// The throwing form used by every operation; each call resolves the provider afresh.
TElCustomCryptoProvider* TElSymmetricCrypto::Provider() {
  TElCustomCryptoProvider* Prov = ResolveCryptoProvider();
  if (Prov == nullptr) throw EElSymmetricCryptoError(SNoCryptoProvider);
  return Prov;
}

// The context goes back to the provider that made it, read from the context itself rather than
// from Provider(). A change of key material or manager since Initialize therefore cannot send it
// elsewhere. A null context returns at once, so repeated calls do nothing.
void TElSymmetricCrypto::ReleaseContext() {
  if (FContext == nullptr) return;
  if (TElCustomCryptoProvider* Prov = FContext->CryptoProvider()) {
    Prov->ReleaseCryptoContext(FContext);
  } else {
    delete FContext;  // no provider to give it back to
  }
  FContext = nullptr;
}

// ---------------------------------------------------------------------------
// Class-level operations

bool TElSymmetricCrypto::IsAlgorithmSupported(int32_t Algorithm,
                                              TElCustomCryptoProvider* CryptoProvider) {
  // The provider-only forms pass a null manager, which means the default manager.
  return IsAlgorithmSupported(Algorithm, nullptr, CryptoProvider);
}

bool TElSymmetricCrypto::IsAlgorithmSupported(const ByteArray& AlgOID,
                                              TElCustomCryptoProvider* CryptoProvider) {
  return IsAlgorithmSupported(AlgOID, nullptr, CryptoProvider);
}

bool TElSymmetricCrypto::IsAlgorithmSupported(int32_t Algorithm,
                                              TElCustomCryptoProviderManager* Manager,
                                              TElCustomCryptoProvider* CryptoProvider) {
  // An explicit provider wins. Otherwise the manager path throws SNoCryptoProvider, instead of
  // answering false, when no manager exists. Support is asked for pmDefault only.
  if (CryptoProvider != nullptr) return CryptoProvider->IsAlgorithmSupported(Algorithm, pmDefault);
  return SymmetricManagerOrDefault(Manager)->IsAlgorithmSupported(Algorithm, pmDefault);
}

bool TElSymmetricCrypto::IsAlgorithmSupported(const ByteArray& AlgOID,
                                              TElCustomCryptoProviderManager* Manager,
                                              TElCustomCryptoProvider* CryptoProvider) {
  if (CryptoProvider != nullptr)
    return CryptoProvider->IsAlgorithmSupported(AlgOID, ByteArray(), pmDefault);
  return SymmetricManagerOrDefault(Manager)->IsAlgorithmSupported(AlgOID, ByteArray(), pmDefault);
}

void TElSymmetricCrypto::GetDefaultKeyAndBlockLengths(int32_t Algorithm, int32_t& KeyLen,
                                                      int32_t& BlockLen,
                                                      TElCustomCryptoProvider* CryptoProvider) {
  GetDefaultKeyAndBlockLengths(Algorithm, KeyLen, BlockLen, nullptr, CryptoProvider);
}

void TElSymmetricCrypto::GetDefaultKeyAndBlockLengths(const ByteArray& AlgOID, int32_t& KeyLen,
                                                      int32_t& BlockLen,
                                                      TElCustomCryptoProvider* CryptoProvider) {
  GetDefaultKeyAndBlockLengths(AlgOID, KeyLen, BlockLen, nullptr, CryptoProvider);
}

void TElSymmetricCrypto::GetDefaultKeyAndBlockLengths(int32_t Algorithm, int32_t& KeyLen,
                                                      int32_t& BlockLen,
                                                      TElCustomCryptoProviderManager* Manager,
                                                      TElCustomCryptoProvider* CryptoProvider) {
  // An explicit provider is asked directly; otherwise the manager picks a suitable provider for
  // the algorithm.
  TElCustomCryptoProvider* Prov =
      CryptoProvider != nullptr
          ? CryptoProvider
          : SymmetricManagerOrDefault(Manager)->GetSuitableProvider(Algorithm, 0);
  // Both lengths are read for pmDefault, so they are the algorithm's defaults rather than those of
  // a particular mode.
  KeyLen =
      PropValueToInt32(Prov->GetAlgorithmProperty(Algorithm, pmDefault, PropIDDefaultKeySize), 0);
  BlockLen = PropValueToInt32(Prov->GetAlgorithmProperty(Algorithm, pmDefault, PropIDBlockSize), 0);
}

void TElSymmetricCrypto::GetDefaultKeyAndBlockLengths(const ByteArray& AlgOID, int32_t& KeyLen,
                                                      int32_t& BlockLen,
                                                      TElCustomCryptoProviderManager* Manager,
                                                      TElCustomCryptoProvider* CryptoProvider) {
  TElCustomCryptoProvider* Prov =
      CryptoProvider != nullptr
          ? CryptoProvider
          : SymmetricManagerOrDefault(Manager)->GetSuitableProvider(AlgOID, ByteArray(), 0);
  KeyLen = PropValueToInt32(
      Prov->GetAlgorithmProperty(AlgOID, ByteArray(), pmDefault, PropIDDefaultKeySize), 0);
  BlockLen = PropValueToInt32(
      Prov->GetAlgorithmProperty(AlgOID, ByteArray(), pmDefault, PropIDBlockSize), 0);
}

namespace {

// dynamic_cast also matches derived objects, so an RC4 front end counts as an instance for
// TElSymmetricCrypto's class entry as well as for its own.
template <class T>
bool IsFrontEndInstance(const TObject* Obj) {
  return dynamic_cast<const T*>(Obj) != nullptr;
}

// These adapters forward to the base class's static queries. All three class entries share them,
// so the AES and RC4 entries answer support and length questions for any algorithm, not just their
// own.
bool ClassIsAlgorithmSupportedByID(int32_t Algorithm, TElCustomCryptoProviderManager* Manager,
                                   TElCustomCryptoProvider* CryptoProvider) {
  return TElSymmetricCrypto::IsAlgorithmSupported(Algorithm, Manager, CryptoProvider);
}
bool ClassIsAlgorithmSupportedByOID(const ByteArray& AlgOID,
                                    TElCustomCryptoProviderManager* Manager,
                                    TElCustomCryptoProvider* CryptoProvider) {
  return TElSymmetricCrypto::IsAlgorithmSupported(AlgOID, Manager, CryptoProvider);
}
void ClassLengthsByID(int32_t Algorithm, int32_t& KeyLen, int32_t& BlockLen,
                      TElCustomCryptoProviderManager* Manager,
                      TElCustomCryptoProvider* CryptoProvider) {
  TElSymmetricCrypto::GetDefaultKeyAndBlockLengths(Algorithm, KeyLen, BlockLen, Manager,
                                                   CryptoProvider);
}
void ClassLengthsByOID(const ByteArray& AlgOID, int32_t& KeyLen, int32_t& BlockLen,
                       TElCustomCryptoProviderManager* Manager,
                       TElCustomCryptoProvider* CryptoProvider) {
  TElSymmetricCrypto::GetDefaultKeyAndBlockLengths(AlgOID, KeyLen, BlockLen, Manager,
                                                   CryptoProvider);
}

}  // namespace

// A function-local static, built once on first use; the language initialises it only once, even
// when first calls race.
const TElSymmetricCryptoClass& TElSymmetricCrypto::Class() {
  static const TElSymmetricCryptoClass C{"TElSymmetricCrypto",
                                         &IsFrontEndInstance<TElSymmetricCrypto>,
                                         &ClassIsAlgorithmSupportedByID,
                                         &ClassIsAlgorithmSupportedByOID,
                                         &ClassLengthsByID,
                                         &ClassLengthsByOID};
  return C;
}

const TElSymmetricCryptoClass& TElAESSymmetricCrypto::Class() {
  static const TElSymmetricCryptoClass C{"TElAESSymmetricCrypto",
                                         &IsFrontEndInstance<TElAESSymmetricCrypto>,
                                         &ClassIsAlgorithmSupportedByID,
                                         &ClassIsAlgorithmSupportedByOID,
                                         &ClassLengthsByID,
                                         &ClassLengthsByOID};
  return C;
}

const TElSymmetricCryptoClass& TElRC4SymmetricCrypto::Class() {
  static const TElSymmetricCryptoClass C{"TElRC4SymmetricCrypto",
                                         &IsFrontEndInstance<TElRC4SymmetricCrypto>,
                                         &ClassIsAlgorithmSupportedByID,
                                         &ClassIsAlgorithmSupportedByOID,
                                         &ClassLengthsByID,
                                         &ClassLengthsByOID};
  return C;
}

// ---------------------------------------------------------------------------
// Operations

void TElSymmetricCrypto::InitializeEncryption() {
  Initialize(true);
}

void TElSymmetricCrypto::InitializeDecryption() {
  Initialize(false);
}

// Every call starts over: it releases the previous context and builds a property list from the
// stored settings. It then makes a new context through the resolved provider and copies padding
// and CTR endianness into it.
void TElSymmetricCrypto::Initialize(bool Encrypt) {
  // Released before the key check, so a failed call leaves no context behind.
  ReleaseContext();
  if (FKeyMaterial == nullptr) throw EElSymmetricCryptoError(SKeyMaterialIsNotSet);

  TElRelativeDistinguishedName Params;
  // The authenticated modes receive the stored nonce and tag size. CCM also needs both lengths up
  // front, so AssociatedDataSize and PayloadSize must be set before this call.
  if (FMode == TSBSymmetricCryptoMode::cmGCM || FMode == TSBSymmetricCryptoMode::cmCCM ||
      FMode == TSBSymmetricCryptoMode::cmAEADChaCha20Poly1305) {
    Params.Add(PropIDNonce, FNonce, 0);
    Params.Add(PropIDTagSize, Int32ToPropValue(FTagSize), 0);
  }
  if (FMode == TSBSymmetricCryptoMode::cmCCM) {
    Params.Add(PropIDAssociatedDataSize, Int32ToPropValue(FAssociatedDataSize), 0);
    Params.Add(PropIDPayloadSize, Int32ToPropValue(FPayloadSize), 0);
  }
  // Only an RC4 front end with a positive skip count sends one; a count of 0 sends nothing and
  // leaves the provider's own behaviour.
  if (const auto* RC4 = dynamic_cast<const TElRC4SymmetricCrypto*>(this);
      RC4 != nullptr && RC4->SkipKeystreamBytes() > 0)
    Params.Add(PropIDSkipKeystreamBytes, Int32ToPropValue(RC4->SkipKeystreamBytes()), 0);
  // Set by the MAC forms of Create, or set to Poly1305 by SetupByID for ChaCha20 in the
  // ChaCha20-Poly1305 mode.
  if (FMACAlgorithm != algNone) Params.Add(PropIDMACAlgorithm, Int32ToPropValue(FMACAlgorithm), 0);

  TElCustomCryptoProvider* Prov = Provider();
  const int32_t ProvMode = ModeToProviderMode(FMode);
  TElCustomCryptoKey* Key = &FKeyMaterial->KeyObject();
  // An empty OID means the identifier path, which is how SetupByID and SetupByMode leave the
  // object.
  if (FAlgOID.empty()) {
    FContext = Encrypt ? Prov->EncryptInit(FAlgID, ProvMode, Key, &Params, NoProgress, nullptr)
                       : Prov->DecryptInit(FAlgID, ProvMode, Key, &Params, NoProgress, nullptr);
  } else {
    FContext =
        Encrypt
            ? Prov->EncryptInit(FAlgOID, ByteArray(), ProvMode, Key, &Params, NoProgress, nullptr)
            : Prov->DecryptInit(FAlgOID, ByteArray(), ProvMode, Key, &Params, NoProgress, nullptr);
  }
  // From here on, padding and CTR endianness live in the context, and the getters and setters use
  // it while it exists.
  FContext->SetPadding(PaddingToProviderPadding(FPadding));
  FContext->SetContextProp(PropIDCTRLittleEndian, BooleanToPropValue(FCTRLittleEndian));
}

void TElSymmetricCrypto::EncryptUpdate(const void* InBuffer, int32_t InSize, void* OutBuffer,
                                       int32_t& OutSize) {
  // Works on the context made by InitializeEncryption. The provider is resolved again here, so the
  // key material and provider settings must stay as they were at initialisation.
  Provider()->EncryptUpdate(FContext, InBuffer, InSize, OutBuffer, OutSize, nullptr, NoProgress,
                            nullptr);
}

void TElSymmetricCrypto::DecryptUpdate(const void* InBuffer, int32_t InSize, void* OutBuffer,
                                       int32_t& OutSize) {
  Provider()->DecryptUpdate(FContext, InBuffer, InSize, OutBuffer, OutSize, nullptr, NoProgress,
                            nullptr);
}

void TElSymmetricCrypto::FinalizeEncryption(void* OutBuffer, int32_t& OutSize) {
  // Finishing leaves the context in place; it is released by the next Initialize or by the
  // destructor.
  Provider()->EncryptFinal(FContext, OutBuffer, OutSize, nullptr, NoProgress, nullptr);
}

void TElSymmetricCrypto::FinalizeDecryption(void* OutBuffer, int32_t& OutSize) {
  Provider()->DecryptFinal(FContext, OutBuffer, OutSize, nullptr, NoProgress, nullptr);
}

// Decrypts through the key material's Win32 key handle, not through a provider context, so no
// Initialize is needed. The data is decrypted in place in InBuffer, which is overwritten, and then
// copied to OutBuffer.
void TElSymmetricCrypto::DecryptUpdateWin32(void* InBuffer, int32_t InSize, void* OutBuffer,
                                            int32_t& OutSize) {
  if (FKeyMaterial == nullptr) throw EElSymmetricCryptoError(SKeyMaterialIsNotSet);
  if (InSize < 0) throw EElSymmetricCryptoError(SInvalidInputBlockSize);
  // The output must have room for every byte the call may leave in place.
  if (OutBuffer == nullptr || OutSize < InSize)
    throw EElSymmetricCryptoError(SOutputBufferTooSmall);
  uint32_t Length = static_cast<uint32_t>(InSize);
  // Length goes in as the ciphertext size and comes back as the plaintext size. Final is passed as
  // false, so more blocks may follow.
  if (!CryptDecrypt(FKeyMaterial->FWin32Handle, 0, false, 0, static_cast<uint8_t*>(InBuffer),
                    Length))
    throw EElSymmetricCryptoError(
        Format(SCryptoProviderErrorCode, static_cast<int>(GetLastError())));
  // Checked again against the size the call reported back, since that size is what gets copied.
  if (Length > static_cast<uint32_t>(OutSize)) throw EElSymmetricCryptoError(SOutputBufferTooSmall);
  // memmove because OutBuffer may be the same buffer as InBuffer. Example: InSize 16 and OutSize
  // 16, with Length back at 16, copies 16 bytes and sets OutSize to 16.
  if (Length > 0) std::memmove(OutBuffer, InBuffer, Length);
  OutSize = static_cast<int32_t>(Length);
}

// ---------------------------------------------------------------------------
// Properties

void TElSymmetricCrypto::SetKeyMaterial(TElSymmetricKeyMaterial* Value) {
  // Stores the pointer only: the caller keeps ownership and must keep the material alive while
  // this object uses it. The material also takes part in provider resolution.
  FKeyMaterial = Value;
}

// While a context exists, its own mode is reported, mapped back; otherwise the stored mode.
TSBSymmetricCryptoMode TElSymmetricCrypto::Mode() const {
  return FContext != nullptr ? ProviderModeToMode(FContext->Mode()) : FMode;
}

// Asked for the stored mode, by OID when one is held and otherwise by identifier; throws when no
// provider resolves.
ByteArray TElSymmetricCrypto::AlgorithmProperty(const ByteArray& PropID) {
  TElCustomCryptoProvider* Prov = Provider();
  const int32_t ProvMode = ModeToProviderMode(FMode);
  return FAlgOID.empty() ? Prov->GetAlgorithmProperty(FAlgID, ProvMode, PropID)
                         : Prov->GetAlgorithmProperty(FAlgOID, ByteArray(), ProvMode, PropID);
}

// The live context answers first; otherwise the provider's block-size property for the stored
// algorithm and mode is used.
int32_t TElSymmetricCrypto::BlockSize() {
  if (FContext != nullptr) return FContext->BlockSize();
  return PropValueToInt32(AlgorithmProperty(PropIDBlockSize), 0);
}

int32_t TElSymmetricCrypto::KeySize() {
  if (FContext != nullptr) return FContext->KeySize();
  return PropValueToInt32(AlgorithmProperty(PropIDDefaultKeySize), 0);
}

TSBSymmetricCipherPadding TElSymmetricCrypto::Padding() const {
  return FContext != nullptr ? ProviderPaddingToPadding(FContext->Padding()) : FPadding;
}

// With a live context the value goes only to the context and FPadding keeps its old value. The
// next Initialize then copies the old padding back, so set it again after re-initialising.
void TElSymmetricCrypto::SetPadding(TSBSymmetricCipherPadding Value) {
  if (FContext != nullptr)
    FContext->SetPadding(PaddingToProviderPadding(Value));
  else
    FPadding = Value;
}

bool TElSymmetricCrypto::CTRLittleEndian() const {
  if (FContext == nullptr) return FCTRLittleEndian;
  return PropValueToBoolean(FContext->GetContextProp(PropIDCTRLittleEndian, ByteArray()), false);
}

// Same rule as padding: a value set on a live context is replaced by the stored one at the next
// Initialize.
void TElSymmetricCrypto::SetCTRLittleEndian(bool Value) {
  if (FContext != nullptr)
    FContext->SetContextProp(PropIDCTRLittleEndian, BooleanToPropValue(Value));
  else
    FCTRLittleEndian = Value;
}

ByteArray TElSymmetricCrypto::Nonce() const {
  if (FContext == nullptr) return FNonce;
  return FContext->GetContextProp(PropIDNonce, ByteArray());
}

// The field is updated as well, so the nonce also carries over to the next Initialize.
void TElSymmetricCrypto::SetNonce(const ByteArray& Value) {
  FNonce = Value;
  if (FContext != nullptr) FContext->SetContextProp(PropIDNonce, Value);
}

int32_t TElSymmetricCrypto::TagSize() const {
  if (FContext == nullptr) return FTagSize;
  return PropValueToInt32(FContext->GetContextProp(PropIDTagSize, ByteArray()), 0);
}

// Like the nonce, the tag size and the CCM lengths are kept in their fields as well as in a live
// context.
void TElSymmetricCrypto::SetTagSize(int32_t Value) {
  FTagSize = Value;
  if (FContext != nullptr) FContext->SetContextProp(PropIDTagSize, Int32ToPropValue(Value));
}

int32_t TElSymmetricCrypto::AssociatedDataSize() const {
  if (FContext == nullptr) return FAssociatedDataSize;
  return PropValueToInt32(FContext->GetContextProp(PropIDAssociatedDataSize, ByteArray()), 0);
}

void TElSymmetricCrypto::SetAssociatedDataSize(int32_t Value) {
  FAssociatedDataSize = Value;
  if (FContext != nullptr)
    FContext->SetContextProp(PropIDAssociatedDataSize, Int32ToPropValue(Value));
}

int32_t TElSymmetricCrypto::PayloadSize() const {
  if (FContext == nullptr) return FPayloadSize;
  return PropValueToInt32(FContext->GetContextProp(PropIDPayloadSize, ByteArray()), 0);
}

void TElSymmetricCrypto::SetPayloadSize(int32_t Value) {
  FPayloadSize = Value;
  if (FContext != nullptr) FContext->SetContextProp(PropIDPayloadSize, Int32ToPropValue(Value));
}

// This flag exists only on a live context: it reads false without one, and SetAssociatedData does
// nothing before Initialize.
bool TElSymmetricCrypto::AssociatedData() const {
  if (FContext == nullptr) return false;
  return PropValueToBoolean(FContext->GetContextProp(PropIDAssociatedData, ByteArray()), false);
}

void TElSymmetricCrypto::SetAssociatedData(bool Value) {
  if (FContext != nullptr)
    FContext->SetContextProp(PropIDAssociatedData, BooleanToPropValue(Value));
}

// Answered by the live context, else by the provider's class for the stored identifier or OID;
// throws SNoCryptoProvider when no provider resolves.
bool TElSymmetricCrypto::IsStreamCipher() {
  if (FContext != nullptr) return FContext->AlgorithmClass() == acStreamCipher;
  TElCustomCryptoProvider* Prov = Provider();
  const int32_t Class = FAlgOID.empty() ? Prov->GetAlgorithmClass(FAlgID)
                                        : Prov->GetAlgorithmClass(FAlgOID, ByteArray());
  return Class == acStreamCipher;
}

// ---------------------------------------------------------------------------
// AES

std::unique_ptr<TElAESSymmetricCrypto> TElAESSymmetricCrypto::Create(
    int32_t AlgID, TSBSymmetricCryptoMode Mode, TElCustomCryptoProvider* CryptoProvider) {
  // The same setups as the base forms; only the mode-only forms differ, by fixing AES-128
  // afterwards.
  return Construct(std::unique_ptr<TElAESSymmetricCrypto>(new TElAESSymmetricCrypto),
                   [&](TElAESSymmetricCrypto& C) {
                     C.SetupByID(AlgID, algNone, Mode, nullptr, CryptoProvider, 16);
                   });
}

std::unique_ptr<TElAESSymmetricCrypto> TElAESSymmetricCrypto::Create(
    const ByteArray& AlgOID, TSBSymmetricCryptoMode Mode, TElCustomCryptoProvider* CryptoProvider) {
  return Construct(
      std::unique_ptr<TElAESSymmetricCrypto>(new TElAESSymmetricCrypto),
      [&](TElAESSymmetricCrypto& C) { C.SetupByOID(AlgOID, Mode, nullptr, CryptoProvider); });
}

std::unique_ptr<TElAESSymmetricCrypto> TElAESSymmetricCrypto::Create(
    TSBSymmetricCryptoMode Mode, TElCustomCryptoProvider* CryptoProvider) {
  return Construct(std::unique_ptr<TElAESSymmetricCrypto>(new TElAESSymmetricCrypto),
                   [&](TElAESSymmetricCrypto& C) {
                     C.SetupByMode(Mode, nullptr, CryptoProvider);
                     // Set after SetupByMode because that call clears the identifier. No support
                     // check is made for AES-128 here. The block-or-stream choice of mode was made
                     // for the identifier held before this line, not for AES-128.
                     C.FAlgID = algAES128;
                   });
}

std::unique_ptr<TElAESSymmetricCrypto> TElAESSymmetricCrypto::Create(
    int32_t AlgID, TSBSymmetricCryptoMode Mode, TElCustomCryptoProviderManager* Manager,
    TElCustomCryptoProvider* CryptoProvider) {
  return Construct(std::unique_ptr<TElAESSymmetricCrypto>(new TElAESSymmetricCrypto),
                   [&](TElAESSymmetricCrypto& C) {
                     C.SetupByID(AlgID, algNone, Mode, Manager, CryptoProvider, 0);
                   });
}

std::unique_ptr<TElAESSymmetricCrypto> TElAESSymmetricCrypto::Create(
    const ByteArray& AlgOID, TSBSymmetricCryptoMode Mode, TElCustomCryptoProviderManager* Manager,
    TElCustomCryptoProvider* CryptoProvider) {
  return Construct(
      std::unique_ptr<TElAESSymmetricCrypto>(new TElAESSymmetricCrypto),
      [&](TElAESSymmetricCrypto& C) { C.SetupByOID(AlgOID, Mode, Manager, CryptoProvider); });
}

std::unique_ptr<TElAESSymmetricCrypto> TElAESSymmetricCrypto::Create(
    TSBSymmetricCryptoMode Mode, TElCustomCryptoProviderManager* Manager,
    TElCustomCryptoProvider* CryptoProvider) {
  // AES-128 like the form without a manager, so that the object is usable.
  return Construct(std::unique_ptr<TElAESSymmetricCrypto>(new TElAESSymmetricCrypto),
                   [&](TElAESSymmetricCrypto& C) {
                     C.SetupByMode(Mode, Manager, CryptoProvider);
                     C.FAlgID = algAES128;
                   });
}

std::unique_ptr<TElAESSymmetricCrypto> TElAESSymmetricCrypto::Create(
    int32_t AlgID, int32_t MacAlgID, TSBSymmetricCryptoMode Mode,
    TElCustomCryptoProvider* CryptoProvider) {
  return Construct(std::unique_ptr<TElAESSymmetricCrypto>(new TElAESSymmetricCrypto),
                   [&](TElAESSymmetricCrypto& C) {
                     // The MAC forms behave as in the base class: the MAC goes to the provider at
                     // each Initialize.
                     C.SetupByID(AlgID, MacAlgID, Mode, nullptr, CryptoProvider, 16);
                   });
}

std::unique_ptr<TElAESSymmetricCrypto> TElAESSymmetricCrypto::Create(
    int32_t AlgID, int32_t MacAlgID, TSBSymmetricCryptoMode Mode,
    TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* CryptoProvider) {
  return Construct(std::unique_ptr<TElAESSymmetricCrypto>(new TElAESSymmetricCrypto),
                   [&](TElAESSymmetricCrypto& C) {
                     C.SetupByID(AlgID, MacAlgID, Mode, Manager, CryptoProvider, 0);
                   });
}
