/*
 * Holds the base classes of a crypto provider framework and the manager that chooses among
 * providers. Property identifiers are byte arrays built once at start-up from key texts. Named
 * references to them are bound at compile time. Most base key, context and provider methods throw
 * EAbstractError. The provider's one-shot Encrypt, Decrypt, Sign, Verify and Hash run its own
 * Init, Update and Final steps and release the context on every path. A manager keeps a locked
 * list of providers and a default one, searches the default first, and is told by each provider as
 * it is destroyed, so its list and default never point at a dead provider.
 */
#include "provider/SBCryptoProv.h"

#include <algorithm>
#include <string_view>

#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBRandom.h"
#include "platform/pack/SBUtils.h"

// ===========================================================================
// Property identifiers

namespace {

// Key texts in build order: 170 property identifiers, then 4 scheme names.
constexpr std::string_view KeyTexts[CryptoProvGlobalCount] = {
    "dll-path", "session-handle", "sc-data", "sc-aid", "sc-modulus", "sc-exp", "reader-name",
    "sc-handle", "sc-objhandle", "sc-keyhandle", "window-handle", "kmip-host", "kmip-port",
    "kmip-encoder-type", "kmip-transport-type", "kmip-major-protocol-version",
    "kmip-minor-protocol-version", "uid", "key-format", "hash-algorithm", "mgf-algorithm",
    "trailer-field", "salt-size", "strlabel", "rsa-m", "rsa-e", "rsa-d", "dsa-strict",
    "rsa-raw-key", "dsa-p", "dsa-q", "dsa-g", "dsa-x", "dsa-y", "dsa-qbits", "elg-p", "elg-g",
    "elg-x", "elg-y", "dh-p", "dh-g", "dh-x", "dh-y", "dh-peer-y", "dh-preserve-group",
    "win32-certcontext", "win32-containername", "win32-provname", "win32-keyprovinfo",
    "win32-keyexchangepin", "win32-signaturepin", "win32-cngkeyhandle", "win32-cngprovhandle",
    "effective-key-length", "p11-key-handle", "p11-session-handle", "p11-pubkey-handle",
    "p11-persistent", "p11-label", "p11-subject", "p11-id", "p11-sensitive", "p11-private",
    "p11-create-public", "p11-add-private-flag", "p11-force-object-creation",
    "p11-create-free-object", "p11-public-key-first", "kmip-uniqueidentifier",
    "kmip-uniqueidentifier", "kmip-public-uniqueidentifier", "kmip-create-public", "ec-curve",
    "ec-curve-int", "ec-field-type", "ec-field-type-int", "ec-field-bits", "ec-subgroup-bits",
    "ec-field", "ec-field-int", "ec-p", "ec-m", "ec-k1", "ec-k2", "ec-k3", "ec-a", "ec-b", "ec-n",
    "ec-h", "ec-seed", "ec-x", "ec-y", "ec-bp", "ec-d", "ec-qx", "ec-qy", "ec-q", "ec-compress",
    "ec-hybrid", "eddsa-public-key", "eddsa-secret-key", "eddsa-strict", "gost-R3410-1994_t",
    "gost-R3410-1994_p", "gost-R3410-1994_q", "gost-R3410-1994_a", "gost-R3410-1994_x0",
    "gost-R3410-1994_c", "gost-R3410-1994_d", "gost-R3410-1994_x", "gost-R3410-1994_y",
    "gost-R3410_paramset", "gost-R3410_digest_paramset", "gost-R3410_encryption_paramset",
    "envelope-value", "sbb-keyid", "uni-label", "uni-subject", "uni-issuer", "uni-sn", "uni-format",
    "digest-size", "block-size", "default-key-size", "skip-keystream-bytes", "use-algorithm-prefix",
    "hash-algorithm", "input-is-hash", "hash-func-oid", "alg-scheme", "salt-size", "str-label",
    "trailer-field", "mgf-algorithm", "padding-type", "gost-R3411-1994-paramset",
    "gost-R3411-1994-parameters", "gost-28147-1989-paramset", "gost-28147-1989-parameters",
    "gost-28147-use-key-meshing", "gost-3410-ukm", "gost-3410-ephemeral-key", "gost-3410-cek-mac",
    "aead-nonce", "aead-tag-size", "aead-associated-data", "ccm-a-size", "ccm-payload-size",
    "ctr-little-endian", "ecdsa-plain", "hashed-eddsa", "eddsa-hashed", "chacha20-counter",
    "aeadchacha20poly1305-aad", "aeadchacha20poly1305-tag", "aeadchacha20poly1305-mode",
    "macalgorithm", "shake-output-length", "objtype", "ot-x509", "ot-data", "ot-unk", "objhandle",
    "objsesshandle", "uid", "uni-label", "uni-subject", "uni-issuer", "uni-sn", "container-id",
    // scheme names (no suffix)
    "pkcs#1", "oaep", "pss", "pkcs#1"};

// Index of the Occurrence-th (1 or 2) identifier with key text Text.
consteval int32_t PropIndex(std::string_view Text, int Occurrence = 1) {
  // Matches are counted in table order, and the index of the requested one is returned. Because
  // the function is consteval, a text that is absent or appears too few times reaches the throw
  // and stops the build instead of giving a wrong index. For example, "hash-algorithm" appears
  // twice, so Occurrence 2 selects the later entry.
  int Seen = 0;
  for (int32_t i = 0; i < CryptoProvGlobalCount; ++i)
    if (KeyTexts[i] == Text && ++Seen == Occurrence) return i;
  throw "no such key text";
}

// The constants. Their storage is constant-initialized (empty vectors), so
// the references below are valid before any dynamic initialization runs.
constinit ByteArray Globals[CryptoProvGlobalCount];
// Counts InitCryptoProvGlobals calls not yet matched by FinalizeCryptoProvGlobals. Only the first
// Init fills Globals, and only the matching last Finalize empties it.
constinit int InitCount = 0;

ByteArray LowBytes(std::string_view Text) {
  // Each char is copied as one byte, with no encoding change and no terminator, so "pss" gives
  // three bytes.
  return ByteArray(Text.begin(), Text.end());
}

// Runs the unit start-up when the program starts and the shut-down at exit.
const struct TUnitInit {
  // The counter makes this harmless when another unit has already called Init: this call then only
  // raises InitCount, and the destructor's Finalize lowers it again.
  TUnitInit() { InitCryptoProvGlobals(); }
  ~TUnitInit() { FinalizeCryptoProvGlobals(); }
} UnitInit;

}  // namespace

const char* const CryptoProvPropIDSuffix = "@mvd-prop";

void InitCryptoProvGlobals() {
  // Post-increment means the test sees the old count, so only the call that finds 0 builds the
  // arrays.
  if (InitCount++ != 0) return;
  const std::string_view Suffix(CryptoProvPropIDSuffix);
  for (int32_t i = 0; i < CryptoProvGlobalCount; ++i) {
    ByteArray B = LowBytes(KeyTexts[i]);
    // Entries below CryptoProvPropIDCount get CryptoProvPropIDSuffix appended, so a key text "uid"
    // given the suffix becomes the bytes of "uid@mvd-prop". Entries from that index on keep their
    // bare text.
    if (i < CryptoProvPropIDCount) B.insert(B.end(), Suffix.begin(), Suffix.end());
    Globals[i] = std::move(B);
  }
}

void FinalizeCryptoProvGlobals() {
  // Nothing happens when Init never ran or when other users remain. Only the call that brings the
  // count to 0 clears the arrays.
  if (InitCount == 0 || --InitCount != 0) return;
  // Swapping with an empty array frees the storage, which clear() alone would keep as capacity.
  // The references stay valid and now see empty arrays.
  for (auto& G : Globals) ByteArray().swap(G);
}

const ByteArray& CryptoProvGlobal(int32_t Index) {
  // The index is checked at run time because callers may pass any value. For example, -1 throws
  // EListError with "List index out of bounds (-1)".
  if (Index < 0 || Index >= CryptoProvGlobalCount)
    throw EListError(Format("List index out of bounds (%d)", static_cast<int>(Index)));
  return Globals[Index];
}

const char* CryptoProvGlobalKeyText(int32_t Index) {
  if (Index < 0 || Index >= CryptoProvGlobalCount)
    throw EListError(Format("List index out of bounds (%d)", static_cast<int>(Index)));
  // The key texts are string literals, so data() points at a null-terminated string that lives as
  // long as the program.
  return KeyTexts[Index].data();
}

// PropIndex runs at compile time and Globals has static storage, so each reference is bound during
// constant initialization and may be used in other units' initializers. Their bytes appear only
// once InitCryptoProvGlobals has run.
const ByteArray& PropIDCTRLittleEndian = Globals[PropIndex("ctr-little-endian")];
const ByteArray& PropIDNonce = Globals[PropIndex("aead-nonce")];
const ByteArray& PropIDTagSize = Globals[PropIndex("aead-tag-size")];
const ByteArray& PropIDAssociatedData = Globals[PropIndex("aead-associated-data")];
const ByteArray& PropIDAssociatedDataSize = Globals[PropIndex("ccm-a-size")];
const ByteArray& PropIDPayloadSize = Globals[PropIndex("ccm-payload-size")];
const ByteArray& PropIDSkipKeystreamBytes = Globals[PropIndex("skip-keystream-bytes")];
const ByteArray& PropIDMACAlgorithm = Globals[PropIndex("macalgorithm")];
const ByteArray& PropIDBlockSize = Globals[PropIndex("block-size")];
const ByteArray& PropIDDefaultKeySize = Globals[PropIndex("default-key-size")];
const ByteArray& PropIDDigestSize = Globals[PropIndex("digest-size")];
const ByteArray& PropIDShakeOutputLength = Globals[PropIndex("shake-output-length")];
const ByteArray& PropIDGOSTR3411ParamSet = Globals[PropIndex("gost-R3411-1994-paramset")];
const ByteArray& PropIDGOSTR3411Parameters = Globals[PropIndex("gost-R3411-1994-parameters")];
// Texts that appear twice in the table name their occurrence, and the explicit 1 picks the earlier
// entry.
const ByteArray& PropIDUID = Globals[PropIndex("uid", 1)];
const ByteArray& PropIDUniLabel = Globals[PropIndex("uni-label", 1)];
const ByteArray& PropIDUniSubject = Globals[PropIndex("uni-subject", 1)];
const ByteArray& PropIDUniIssuer = Globals[PropIndex("uni-issuer", 1)];
const ByteArray& PropIDP11ID = Globals[PropIndex("p11-id")];
const ByteArray& PropIDP11Subject = Globals[PropIndex("p11-subject")];
const ByteArray& PropIDWin32ContainerName = Globals[PropIndex("win32-containername")];
const ByteArray& PropIDWin32ProvName = Globals[PropIndex("win32-provname")];
const ByteArray& PropIDUseAlgorithmPrefix = Globals[PropIndex("use-algorithm-prefix")];
// Occurrence 2 selects the later of the two "hash-algorithm" entries, which is a separate global
// with its own index. The same holds for salt-size, trailer-field and mgf-algorithm below.
const ByteArray& PropIDHashAlgorithm = Globals[PropIndex("hash-algorithm", 2)];
const ByteArray& PropIDInputIsHash = Globals[PropIndex("input-is-hash")];
const ByteArray& PropIDHashFuncOID = Globals[PropIndex("hash-func-oid")];
const ByteArray& PropIDAlgScheme = Globals[PropIndex("alg-scheme")];
const ByteArray& PropIDSaltSize = Globals[PropIndex("salt-size", 2)];
const ByteArray& PropIDTrailerField = Globals[PropIndex("trailer-field", 2)];
const ByteArray& PropIDMGFAlgorithm = Globals[PropIndex("mgf-algorithm", 2)];
const ByteArray& PropIDPaddingType = Globals[PropIndex("padding-type")];
const ByteArray& PropIDGOST28147ParamSet = Globals[PropIndex("gost-28147-1989-paramset")];
const ByteArray& PropIDGOST28147Parameters = Globals[PropIndex("gost-28147-1989-parameters")];
const ByteArray& PropIDGOST28147UseKeyMeshing = Globals[PropIndex("gost-28147-use-key-meshing")];
const ByteArray& PropIDGOST3410UKM = Globals[PropIndex("gost-3410-ukm")];
const ByteArray& PropIDGOST3410EphemeralKey = Globals[PropIndex("gost-3410-ephemeral-key")];
const ByteArray& PropIDGOST3410CEKMAC = Globals[PropIndex("gost-3410-cek-mac")];
const ByteArray& PropIDECDSAPlain = Globals[PropIndex("ecdsa-plain")];
const ByteArray& PropIDHashedEdDSA = Globals[PropIndex("hashed-eddsa")];
const ByteArray& PropIDEdDSAHashed = Globals[PropIndex("eddsa-hashed")];
const ByteArray& PropIDChaCha20Counter = Globals[PropIndex("chacha20-counter")];
const ByteArray& PropIDChaCha20Poly1305AAD = Globals[PropIndex("aeadchacha20poly1305-aad")];
const ByteArray& PropIDChaCha20Poly1305Tag = Globals[PropIndex("aeadchacha20poly1305-tag")];
const ByteArray& PropIDChaCha20Poly1305Mode = Globals[PropIndex("aeadchacha20poly1305-mode")];
// "pkcs#1" appears twice among the scheme names, and only the first copy is bound here.
const ByteArray& SchemeNamePKCS1 = Globals[PropIndex("pkcs#1", 1)];
const ByteArray& SchemeNameOAEP = Globals[PropIndex("oaep")];
const ByteArray& SchemeNamePSS = Globals[PropIndex("pss")];

// ===========================================================================
// Key, context, containers, objects

namespace {
// [[noreturn]] lets each value-returning base method below end with this call and no return
// statement.
[[noreturn]] void Abstract() {
  throw EAbstractError();
}
}  // namespace

// The owning provider's UniqueID is taken at construction, and OwnsObject later compares against
// it. CryptoProvider must not be null, because it is dereferenced here.
TElCustomCryptoKey::TElCustomCryptoKey(TElCustomCryptoProvider* CryptoProvider)
    : FOwnerUniqueID(CryptoProvider->UniqueID()), FCryptoProvider(CryptoProvider) {}

// The base key's state queries and operations from here through GetKeyProp and SetKeyProp all
// throw EAbstractError through Abstract.
bool TElCustomCryptoKey::IsPublic() const {
  Abstract();
}
bool TElCustomCryptoKey::IsSecret() const {
  Abstract();
}
bool TElCustomCryptoKey::IsExportable() const {
  Abstract();
}
bool TElCustomCryptoKey::IsPersistent() const {
  Abstract();
}
bool TElCustomCryptoKey::IsValid() const {
  Abstract();
}
int32_t TElCustomCryptoKey::Bits() const {
  Abstract();
}
int32_t TElCustomCryptoKey::Algorithm() const {
  Abstract();
}
TElCustomCryptoKeyContainer* TElCustomCryptoKey::KeyContainer() const {
  Abstract();
}
int32_t TElCustomCryptoKey::Mode() const {
  Abstract();
}
void TElCustomCryptoKey::SetMode(int32_t) {
  Abstract();
}
const ByteArray& TElCustomCryptoKey::IV() const {
  Abstract();
}
void TElCustomCryptoKey::SetIV(const ByteArray&) {
  Abstract();
}
const ByteArray& TElCustomCryptoKey::Value() const {
  Abstract();
}
void TElCustomCryptoKey::SetValue(const ByteArray&) {
  Abstract();
}
std::u16string TElCustomCryptoKey::KeyHandle() const {
  Abstract();
}
void TElCustomCryptoKey::Reset() {
  Abstract();
}
void TElCustomCryptoKey::Generate(int32_t, const TElRelativeDistinguishedName*,
                                  const TSBProgressFunc&, void*) {
  Abstract();
}
void TElCustomCryptoKey::ImportPublic(const void*, int32_t, const TElRelativeDistinguishedName*) {
  Abstract();
}
void TElCustomCryptoKey::ImportSecret(const void*, int32_t, const TElRelativeDistinguishedName*) {
  Abstract();
}
void TElCustomCryptoKey::ExportPublic(void*, int32_t&, const TElRelativeDistinguishedName*) {
  Abstract();
}
void TElCustomCryptoKey::ExportSecret(void*, int32_t&, const TElRelativeDistinguishedName*) {
  Abstract();
}
TElCustomCryptoKey* TElCustomCryptoKey::Clone(const TElRelativeDistinguishedName*) {
  Abstract();
}
TElCustomCryptoKey* TElCustomCryptoKey::ClonePublic(const TElRelativeDistinguishedName*) {
  Abstract();
}
void TElCustomCryptoKey::ClearPublic() {
  Abstract();
}
void TElCustomCryptoKey::ClearSecret() {
  Abstract();
}
ByteArray TElCustomCryptoKey::GetKeyProp(const ByteArray&, const ByteArray&) {
  Abstract();
}
void TElCustomCryptoKey::SetKeyProp(const ByteArray&, const ByteArray&) {
  Abstract();
}

// Object-valued properties fail differently from the abstract methods: they throw
// EElCryptoProviderError with the invalid-key-property code, so a caller can tell an unknown
// property from an abstract call.
TObject* TElCustomCryptoKey::GetKeyObjectProp(const ByteArray&, TObject*) {
  throw EElCryptoProviderError(SInvalidKeyProperty, SB_CRYPTOPROV_ERROR_INVALID_KEY_PROPERTY);
}
void TElCustomCryptoKey::SetKeyObjectProp(const ByteArray&, TObject*) {
  throw EElCryptoProviderError(SInvalidKeyProperty, SB_CRYPTOPROV_ERROR_INVALID_KEY_PROPERTY);
}

ByteArray TElCustomCryptoKey::GetKeyAttribute(const ByteArray&, bool&, const ByteArray&) {
  Abstract();
}
void TElCustomCryptoKey::SetKeyAttribute(const ByteArray&, const ByteArray&, bool) {
  Abstract();
}
void TElCustomCryptoKey::ChangeAlgorithm(int32_t) {
  Abstract();
}
void TElCustomCryptoKey::PrepareForEncryption(bool) {
  Abstract();
}
void TElCustomCryptoKey::PrepareForSigning(bool) {
  Abstract();
}
void TElCustomCryptoKey::CancelPreparation() {
  Abstract();
}
bool TElCustomCryptoKey::AsyncOperationFinished() {
  Abstract();
}

bool TElCustomCryptoKey::Equals(const TObject* Obj) const {
  // The plain TObject comparison, which is kept apart from the key comparison overload below.
  return TObject::Equals(Obj);
}
bool TElCustomCryptoKey::Equals(const TElCustomCryptoKey*, bool,
                                const TElRelativeDistinguishedName*) {
  // Comparing and matching keys are reported as unsupported operations, not as abstract calls.
  throw EElCryptoProviderError(SUnsupportedOperation, SB_CRYPTOPROV_ERROR_UNSUPPORTED_OPERATION);
}
bool TElCustomCryptoKey::Matches(const TElCustomCryptoKey*, const TElRelativeDistinguishedName*) {
  throw EElCryptoProviderError(SUnsupportedOperation, SB_CRYPTOPROV_ERROR_UNSUPPORTED_OPERATION);
}

void TElCustomCryptoKey::Persistentiate(const TElRelativeDistinguishedName*) {
  Abstract();
}
void TElCustomCryptoKey::Update(const TElRelativeDistinguishedName*) {
  Abstract();
}
void TElCustomCryptoKey::Commit(const TElRelativeDistinguishedName*) {
  Abstract();
}

// Every base context method throws EAbstractError, including EstimateOutputSize, which the buffer
// one-shots call for size queries.
int32_t TElCustomCryptoContext::Algorithm() const {
  Abstract();
}
int32_t TElCustomCryptoContext::AlgorithmClass() const {
  Abstract();
}
int32_t TElCustomCryptoContext::KeySize() const {
  Abstract();
}
void TElCustomCryptoContext::SetKeySize(int32_t) {
  Abstract();
}
int32_t TElCustomCryptoContext::BlockSize() const {
  Abstract();
}
void TElCustomCryptoContext::SetBlockSize(int32_t) {
  Abstract();
}
int32_t TElCustomCryptoContext::DigestSize() const {
  Abstract();
}
void TElCustomCryptoContext::SetDigestSize(int32_t) {
  Abstract();
}
int32_t TElCustomCryptoContext::Mode() const {
  Abstract();
}
void TElCustomCryptoContext::SetMode(int32_t) {
  Abstract();
}
int32_t TElCustomCryptoContext::Padding() const {
  Abstract();
}
void TElCustomCryptoContext::SetPadding(int32_t) {
  Abstract();
}
ByteArray TElCustomCryptoContext::GetContextProp(const ByteArray&, const ByteArray&) {
  Abstract();
}
void TElCustomCryptoContext::SetContextProp(const ByteArray&, const ByteArray&) {
  Abstract();
}
TElCustomCryptoContext* TElCustomCryptoContext::Clone(const TElRelativeDistinguishedName*) {
  Abstract();
}
int64_t TElCustomCryptoContext::EstimateOutputSize(int64_t) {
  Abstract();
}

// Like the key, containers and objects copy the provider's UniqueID at construction, and
// OwnsObject matches against that copy.
TElCustomCryptoKeyContainer::TElCustomCryptoKeyContainer(TElCustomCryptoProvider* CryptoProvider)
    : FOwnerUniqueID(CryptoProvider->UniqueID()), FCryptoProvider(CryptoProvider) {}

TElCustomCryptoObject::TElCustomCryptoObject(TElCustomCryptoProvider* CryptoProvider)
    : FOwnerUniqueID(CryptoProvider->UniqueID()), FCryptoProvider(CryptoProvider) {}

// ===========================================================================
// Options

std::unique_ptr<TElCustomCryptoProviderOptions> TElCustomCryptoProviderOptions::Create() {
  return Construct(
      std::unique_ptr<TElCustomCryptoProviderOptions>(new TElCustomCryptoProviderOptions));
}

void TElCustomCryptoProviderOptions::ApplyDefaults() {
  FMaxPublicKeySize = 8192;
  FStoreKeys = false;
  FAutoGenerateKeyIDs = true;
}

void TElCustomCryptoProviderOptions::Assign(const TElCustomCryptoProviderOptions& Options) {
  FMaxPublicKeySize = Options.FMaxPublicKeySize;
  FStoreKeys = Options.FStoreKeys;
  FAutoGenerateKeyIDs = Options.FAutoGenerateKeyIDs;
}

// ===========================================================================
// Provider: life cycle

TElCustomCryptoProvider::TElCustomCryptoProvider(TComponent* AOwner) : TComponent(AOwner) {}

void TElCustomCryptoProvider::AfterConstruction(const TElCustomCryptoProviderOptions* Options) {
  // Options come from CreateOptions. When Options is given, it is copied over them with Assign;
  // with nullptr, the created options stay as they are.
  FOptions = CreateOptions();
  if (Options != nullptr) FOptions->Assign(*Options);
  FEnabled = true;
  // A 16-byte random identifier is set before Init runs. Keys, containers and objects copy it, and
  // OwnsObject compares against it.
  FUniqueID.assign(16, 0);
  FillRandomBytes(FUniqueID.data(), FUniqueID.size());
  // Init comes last, after the options, Enabled and the identifier are in place.
  Init();
}

TElCustomCryptoProvider::~TElCustomCryptoProvider() {
  // This does nothing when the destroying delete has already run it, so Deinit and the manager
  // notices happen once per object.
  RunDeinit();
  FOptions.reset();
}

void* TElCustomCryptoProvider::operator new(std::size_t Size) {
  return ::operator new(Size);
}

void TElCustomCryptoProvider::operator delete(void* Memory) {
  ::operator delete(Memory);
}

// As a destroying delete, this function is called by a delete expression on this class in place of
// the destructor. It must therefore run the destructor itself and then free the memory.
void TElCustomCryptoProvider::operator delete(TElCustomCryptoProvider* Provider,
                                              std::destroying_delete_t) {
  // The destructors of the derived classes have not started yet: the object
  // is whole while it leaves its managers (each waits for the searches that
  // are running) and while the Deinit of its most derived class runs.
  Provider->RunDeinit();
  Provider->~TElCustomCryptoProvider();  // virtual: the whole chain
  ::operator delete(Provider);
}

void TElCustomCryptoProvider::RunDeinit() {
  // The guard makes the call from the destroying delete and the one from the destructor
  // deinitialize only once between them.
  if (FDeinitDone) return;
  FDeinitDone = true;
  // Leave every manager first, so no search reaches a provider in teardown.
  std::vector<TElCustomCryptoProviderManager*> Managers;
  {
    std::lock_guard<std::mutex> G(FManagersLock);
    // The list is copied and the lock released before the managers are told. ProviderDestroyed
    // calls DetachManager, which takes FManagersLock again, and a std::mutex cannot be locked
    // twice by one thread.
    Managers = FManagers;
  }
  for (auto* M : Managers) M->ProviderDestroyed(this);
  // Deinit runs after every manager has dropped this provider, so no search can select it while it
  // tears down.
  Deinit();
}

std::unique_ptr<TElCustomCryptoProvider> TElCustomCryptoProvider::Create(TComponent* AOwner) {
  return Construct(std::unique_ptr<TElCustomCryptoProvider>(new TElCustomCryptoProvider(AOwner)),
                   nullptr);
}

std::unique_ptr<TElCustomCryptoProvider> TElCustomCryptoProvider::Create(
    const TElCustomCryptoProviderOptions& Options, TComponent* AOwner) {
  return Construct(std::unique_ptr<TElCustomCryptoProvider>(new TElCustomCryptoProvider(AOwner)),
                   &Options);
}

const TElCustomCryptoProviderClass& TElCustomCryptoProvider::Class() {
  // The descriptor is built once, on the first call. It names the class, tests instances, creates
  // one through Create and holds SetAsDefault.
  static const TElCustomCryptoProviderClass C{
      "TElCustomCryptoProvider", &IsInstanceOfClass<TElCustomCryptoProvider>,
      [](TComponent* AOwner) { return Create(AOwner); }, &SetAsDefault};
  return C;
}

std::unique_ptr<TElCustomCryptoProviderOptions> TElCustomCryptoProvider::CreateOptions() {
  return TElCustomCryptoProviderOptions::Create();
}

void TElCustomCryptoProvider::Init() {}
void TElCustomCryptoProvider::Deinit() {}

// This goes through the default manager hook, so with no manager installed nothing happens.
void TElCustomCryptoProvider::SetAsDefault() {
  SetProviderClassAsDefault(Class());
}

TElCustomCryptoProvider* TElCustomCryptoProvider::GetDefaultInstance() {
  // SetDefaultCryptoProviderType calls this on a temporary instance, so for a class that keeps
  // this version, switching the default to it fails with this error.
  throw EElCryptoProviderError(SFailedToInstantiate, SB_CRYPTOPROV_ERROR_CANNOT_INSTANTIATE);
}

std::unique_ptr<TElCustomCryptoProvider> TElCustomCryptoProvider::Clone() {
  throw EElCryptoProviderError(SFailedToInstantiate, SB_CRYPTOPROV_ERROR_CANNOT_INSTANTIATE);
}

TElCustomCryptoProviderManager* TElCustomCryptoProvider::CryptoProviderManager() const {
  std::lock_guard<std::mutex> G(FManagersLock);
  // Read under the same lock that AttachManager, DetachManager and UnlinkManager write under.
  return FCryptoProviderManager;
}

void TElCustomCryptoProvider::AttachManager(TElCustomCryptoProviderManager* Manager) {
  std::lock_guard<std::mutex> G(FManagersLock);
  // The newest manager becomes the current one. FManagers holds each manager once, however often
  // it attaches.
  FCryptoProviderManager = Manager;
  if (std::find(FManagers.begin(), FManagers.end(), Manager) == FManagers.end())
    FManagers.push_back(Manager);
}

void TElCustomCryptoProvider::DetachManager(TElCustomCryptoProviderManager* Manager) {
  std::lock_guard<std::mutex> G(FManagersLock);
  // Every entry equal to Manager is removed, and the current link is cleared if it pointed to that
  // manager.
  FManagers.erase(std::remove(FManagers.begin(), FManagers.end(), Manager), FManagers.end());
  if (FCryptoProviderManager == Manager) FCryptoProviderManager = nullptr;
}

void TElCustomCryptoProvider::UnlinkManager(TElCustomCryptoProviderManager* Manager) {
  std::lock_guard<std::mutex> G(FManagersLock);
  // Only the current link is cleared; the manager stays in FManagers, so RunDeinit still tells it
  // when this provider goes away.
  if (FCryptoProviderManager == Manager) FCryptoProviderManager = nullptr;
}

void TElCustomCryptoProvider::NotifyCreateObject(TObject* Obj) {
  // The handler is called only when one is set; with no handler, nothing happens.
  if (FOnCreateObject) FOnCreateObject(this, Obj);
}

void TElCustomCryptoProvider::NotifyDestroyObject(TObject* Obj) {
  if (FOnDestroyObject) FOnDestroyObject(this, Obj);
}

// ===========================================================================
// Provider: capability questions and abstract operations

bool TElCustomCryptoProvider::IsAlgorithmSupported(int32_t, int32_t) {
  // The base supports nothing, so a manager never selects a provider that keeps these versions of
  // the support tests.
  return false;
}
bool TElCustomCryptoProvider::IsAlgorithmSupported(const ByteArray&, const ByteArray&, int32_t) {
  return false;
}
bool TElCustomCryptoProvider::IsOperationSupported(int32_t, int32_t, int32_t, TElCustomCryptoKey*,
                                                   const TElRelativeDistinguishedName*) {
  return false;
}
bool TElCustomCryptoProvider::IsOperationSupported(int32_t, const ByteArray&, const ByteArray&,
                                                   int32_t, TElCustomCryptoKey*,
                                                   const TElRelativeDistinguishedName*) {
  return false;
}

void RaiseUnsupportedAlgorithm(int32_t Algorithm) {
  throw EElCryptoProviderError(Format(SUnsupportedAlgorithmInt, static_cast<int>(Algorithm)),
                               SB_CRYPTOPROV_ERROR_UNSUPPORTED_ALGORITHM);
}
void RaiseUnsupportedAlgorithm(const ByteArray& AlgOID) {
  // The message shows the OID in dotted text.
  throw EElCryptoProviderError(Format(SUnsupportedAlgorithmStr, OIDToDottedText(AlgOID).c_str()),
                               SB_CRYPTOPROV_ERROR_UNSUPPORTED_ALGORITHM);
}

ByteArray TElCustomCryptoProvider::GetAlgorithmProperty(int32_t Algorithm, int32_t,
                                                        const ByteArray&) {
  // The base knows no algorithm, so any property request fails with the unsupported-algorithm
  // error for that algorithm.
  RaiseUnsupportedAlgorithm(Algorithm);
}
ByteArray TElCustomCryptoProvider::GetAlgorithmProperty(const ByteArray& AlgOID, const ByteArray&,
                                                        int32_t, const ByteArray&) {
  RaiseUnsupportedAlgorithm(AlgOID);
}

int32_t TElCustomCryptoProvider::GetAlgorithmClass(int32_t) {
  // Algorithm classes are abstract in the base and throw EAbstractError. So are the key, object,
  // container, cipher, hash and random steps below.
  Abstract();
}
int32_t TElCustomCryptoProvider::GetAlgorithmClass(const ByteArray&, const ByteArray&) {
  Abstract();
}

ByteArray TElCustomCryptoProvider::GetProviderProp(const ByteArray& PropID, const ByteArray&) {
  // The property ID is a byte array, such as a suffixed key text, so the message shows it in hex.
  throw EElCryptoProviderError(Format(SUnsupportedPropertyStr, BytesToHexText(PropID).c_str()),
                               SB_CRYPTOPROV_ERROR_UNSUPPORTED_PROPERTY);
}
void TElCustomCryptoProvider::SetProviderProp(const ByteArray& PropID, const ByteArray&) {
  throw EElCryptoProviderError(Format(SUnsupportedPropertyStr, BytesToHexText(PropID).c_str()),
                               SB_CRYPTOPROV_ERROR_UNSUPPORTED_PROPERTY);
}

TElCustomCryptoKey* TElCustomCryptoProvider::CreateKey(int32_t, int32_t,
                                                       const TElRelativeDistinguishedName*) {
  Abstract();
}
TElCustomCryptoKey* TElCustomCryptoProvider::CreateKey(const ByteArray&, const ByteArray&,
                                                       const TElRelativeDistinguishedName*) {
  Abstract();
}
TElCustomCryptoKey* TElCustomCryptoProvider::CloneKey(TElCustomCryptoKey*) {
  Abstract();
}
void TElCustomCryptoProvider::ReleaseKey(TElCustomCryptoKey*&) {
  Abstract();
}
void TElCustomCryptoProvider::DeleteKey(TElCustomCryptoKey*&) {
  Abstract();
}
TElCustomCryptoKey* TElCustomCryptoProvider::DecryptKey(const void*, int32_t, const ByteArray&,
                                                        const ByteArray&, TElCustomCryptoKey*,
                                                        const ByteArray&, const ByteArray&,
                                                        const TElRelativeDistinguishedName*,
                                                        const TSBProgressFunc&, void*) {
  Abstract();
}
TElCustomCryptoObject* TElCustomCryptoProvider::CreateObject(const TElRelativeDistinguishedName*) {
  Abstract();
}
TElCustomCryptoObject* TElCustomCryptoProvider::CloneObject(TElCustomCryptoObject*) {
  Abstract();
}
void TElCustomCryptoProvider::ReleaseObject(TElCustomCryptoObject*&) {
  Abstract();
}
void TElCustomCryptoProvider::DeleteObject(TElCustomCryptoObject*&) {
  Abstract();
}
TElCustomCryptoKeyContainer* TElCustomCryptoProvider::CreateKeyContainer(
    bool, const std::u16string&, TSBKeyContainerAccessMode, const TElRelativeDistinguishedName*) {
  Abstract();
}
TElCustomCryptoKeyContainer* TElCustomCryptoProvider::OpenKeyContainer(
    const std::u16string&, TSBKeyContainerAccessMode, bool, const TElRelativeDistinguishedName*) {
  Abstract();
}
void TElCustomCryptoProvider::ReleaseKeyContainer(TElCustomCryptoKeyContainer*&) {
  Abstract();
}
void TElCustomCryptoProvider::DeleteKeyContainer(TElCustomCryptoKeyContainer*&) {
  Abstract();
}
int32_t TElCustomCryptoProvider::ListKeyContainers(TElStringList&,
                                                   const TElRelativeDistinguishedName*) {
  Abstract();
}
int32_t TElCustomCryptoProvider::ListKeyContainers(TElStringList&, int32_t, int32_t,
                                                   const TElRelativeDistinguishedName*) {
  Abstract();
}

TElCustomCryptoContext* TElCustomCryptoProvider::EncryptInit(int32_t, int32_t, TElCustomCryptoKey*,
                                                             const TElRelativeDistinguishedName*,
                                                             const TSBProgressFunc&, void*) {
  Abstract();
}
TElCustomCryptoContext* TElCustomCryptoProvider::EncryptInit(const ByteArray&, const ByteArray&,
                                                             int32_t, TElCustomCryptoKey*,
                                                             const TElRelativeDistinguishedName*,
                                                             const TSBProgressFunc&, void*) {
  Abstract();
}
TElCustomCryptoContext* TElCustomCryptoProvider::DecryptInit(int32_t, int32_t, TElCustomCryptoKey*,
                                                             const TElRelativeDistinguishedName*,
                                                             const TSBProgressFunc&, void*) {
  Abstract();
}
TElCustomCryptoContext* TElCustomCryptoProvider::DecryptInit(const ByteArray&, const ByteArray&,
                                                             int32_t, TElCustomCryptoKey*,
                                                             const TElRelativeDistinguishedName*,
                                                             const TSBProgressFunc&, void*) {
  Abstract();
}
TElCustomCryptoContext* TElCustomCryptoProvider::SignInit(int32_t, TElCustomCryptoKey*, bool,
                                                          const TElRelativeDistinguishedName*,
                                                          const TSBProgressFunc&, void*) {
  Abstract();
}
TElCustomCryptoContext* TElCustomCryptoProvider::SignInit(const ByteArray&, const ByteArray&,
                                                          TElCustomCryptoKey*, bool,
                                                          const TElRelativeDistinguishedName*,
                                                          const TSBProgressFunc&, void*) {
  Abstract();
}
TElCustomCryptoContext* TElCustomCryptoProvider::VerifyInit(int32_t, TElCustomCryptoKey*,
                                                            const void*, int32_t,
                                                            const TElRelativeDistinguishedName*,
                                                            const TSBProgressFunc&, void*) {
  Abstract();
}
TElCustomCryptoContext* TElCustomCryptoProvider::VerifyInit(const ByteArray&, const ByteArray&,
                                                            TElCustomCryptoKey*, const void*,
                                                            int32_t,
                                                            const TElRelativeDistinguishedName*,
                                                            const TSBProgressFunc&, void*) {
  Abstract();
}
void TElCustomCryptoProvider::EncryptUpdate(TElCustomCryptoContext*, const void*, int32_t, void*,
                                            int32_t&, const TElRelativeDistinguishedName*,
                                            const TSBProgressFunc&, void*) {
  Abstract();
}
void TElCustomCryptoProvider::DecryptUpdate(TElCustomCryptoContext*, const void*, int32_t, void*,
                                            int32_t&, const TElRelativeDistinguishedName*,
                                            const TSBProgressFunc&, void*) {
  Abstract();
}
void TElCustomCryptoProvider::SignUpdate(TElCustomCryptoContext*, const void*, int32_t, void*,
                                         int32_t&, const TElRelativeDistinguishedName*,
                                         const TSBProgressFunc&, void*) {
  Abstract();
}
void TElCustomCryptoProvider::VerifyUpdate(TElCustomCryptoContext*, const void*, int32_t, void*,
                                           int32_t&, const TElRelativeDistinguishedName*,
                                           const TSBProgressFunc&, void*) {
  Abstract();
}
void TElCustomCryptoProvider::EncryptFinal(TElCustomCryptoContext*, void*, int32_t&,
                                           const TElRelativeDistinguishedName*,
                                           const TSBProgressFunc&, void*) {
  Abstract();
}
void TElCustomCryptoProvider::DecryptFinal(TElCustomCryptoContext*, void*, int32_t&,
                                           const TElRelativeDistinguishedName*,
                                           const TSBProgressFunc&, void*) {
  Abstract();
}
void TElCustomCryptoProvider::SignFinal(TElCustomCryptoContext*, void*, int32_t&,
                                        const TElRelativeDistinguishedName*, const TSBProgressFunc&,
                                        void*) {
  Abstract();
}
int32_t TElCustomCryptoProvider::VerifyFinal(TElCustomCryptoContext*, void*, int32_t&,
                                             const TElRelativeDistinguishedName*,
                                             const TSBProgressFunc&, void*) {
  Abstract();
}
TElCustomCryptoContext* TElCustomCryptoProvider::HashInit(int32_t, TElCustomCryptoKey*,
                                                          const TElRelativeDistinguishedName*,
                                                          const TSBProgressFunc&, void*) {
  Abstract();
}
TElCustomCryptoContext* TElCustomCryptoProvider::HashInit(const ByteArray&, const ByteArray&,
                                                          TElCustomCryptoKey*,
                                                          const TElRelativeDistinguishedName*,
                                                          const TSBProgressFunc&, void*) {
  Abstract();
}
ByteArray TElCustomCryptoProvider::HashFinal(TElCustomCryptoContext*,
                                             const TElRelativeDistinguishedName*,
                                             const TSBProgressFunc&, void*) {
  Abstract();
}
void TElCustomCryptoProvider::HashUpdate(TElCustomCryptoContext*, const void*, int32_t,
                                         const TElRelativeDistinguishedName*,
                                         const TSBProgressFunc&, void*) {
  Abstract();
}
void TElCustomCryptoProvider::ReleaseCryptoContext(TElCustomCryptoContext*&) {
  Abstract();
}
void TElCustomCryptoProvider::RandomInit(const void*, int32_t,
                                         const TElRelativeDistinguishedName*) {
  Abstract();
}
void TElCustomCryptoProvider::RandomSeed(const void*, int32_t) {
  Abstract();
}
void TElCustomCryptoProvider::RandomGenerate(void*, int32_t) {
  Abstract();
}
int32_t TElCustomCryptoProvider::RandomGenerate(int32_t) {
  Abstract();
}

bool TElCustomCryptoProvider::OwnsObject(const TObject* Obj) {
  // A null object owns nothing. Keys, containers and objects match when the owner ID they copied
  // equals this provider's ID, and any other object gives false.
  if (Obj == nullptr) return false;
  if (auto* K = dynamic_cast<const TElCustomCryptoKey*>(Obj))
    return SameByteArrays(K->OwnerUniqueID(), FUniqueID);
  if (auto* C = dynamic_cast<const TElCustomCryptoKeyContainer*>(Obj))
    return SameByteArrays(C->OwnerUniqueID(), FUniqueID);
  if (auto* O = dynamic_cast<const TElCustomCryptoObject*>(Obj))
    return SameByteArrays(O->OwnerUniqueID(), FUniqueID);
  return false;
}

// ===========================================================================
// Provider: one-shot operations

namespace {

// An empty progress callback is handed to every step that the one-shots run; the progress
// arguments the one-shots receive are not passed on.
const TSBProgressFunc NoProgress;

// Runs Body(Context) and releases Context through Provider on every exit. A
// failure of the release while a step's error is in flight is dropped in
// favour of the step's error.
template <class Body>
auto WithContext(TElCustomCryptoProvider* Provider, TElCustomCryptoContext* Context, Body B) {
  try {
    // The branch is chosen at compile time: a void body returns nothing, and any other body
    // returns its result after the release.
    if constexpr (std::is_void_v<decltype(B(Context))>) {
      B(Context);
    } else {
      // The result is held before the release, so a value-returning body releases the context
      // inside the try.
      auto Result = B(Context);
      Provider->ReleaseCryptoContext(Context);
      return Result;
    }
  } catch (...) {
    // On an exception from the body, the context is released and any error from that release is
    // dropped, so the rethrow carries the step's own error.
    try {
      if (Context != nullptr) Provider->ReleaseCryptoContext(Context);
    } catch (...) {
    }
    throw;
  }
  // A void body releases here, after the try, so a failure of this release reaches the caller.
  if constexpr (std::is_void_v<decltype(B(Context))>) Provider->ReleaseCryptoContext(Context);
}

using TUpdateStep = void (TElCustomCryptoProvider::*)(TElCustomCryptoContext*, const void*, int32_t,
                                                      void*, int32_t&,
                                                      const TElRelativeDistinguishedName*,
                                                      const TSBProgressFunc&, void*);

// Update then Final into the caller's buffer. Final gets the room the update
// left. When the update filled the buffer exactly, the final step must not see
// a room of 0 (that would be a size query, answered with a size but nothing
// written): it gets a one-byte scratch buffer instead, and anything it writes
// there did not fit.
template <class FinalFn>
int32_t RunBufferSteps(TElCustomCryptoProvider* P, TElCustomCryptoContext* Ctx, TUpdateStep Update,
                       FinalFn Final, const void* InBuffer, int32_t InSize, void* OutBuffer,
                       int32_t& OutSize, const TElRelativeDistinguishedName* Params) {
  // Written goes in as the room of the whole buffer and comes back as the count the update step
  // wrote.
  int32_t Written = OutSize;
  (P->*Update)(Ctx, InBuffer, InSize, OutBuffer, Written, Params, NoProgress, nullptr);
  // This is the room left for the final step. For example, OutSize 32 with 16 bytes written leaves
  // 16, and Final writes at offset 16.
  int32_t Size = OutSize - Written;
  int32_t Result;
  if (Size > 0) {
    Result = Final(Ctx, static_cast<uint8_t*>(OutBuffer) + Written, Size, Params);
  } else {
    // With no room left, for example OutSize 16 and 16 written, Final gets a 1-byte scratch buffer
    // with room 1. If it reports any bytes, they had nowhere to go, and the call fails as too
    // small.
    uint8_t Scratch[1];
    Size = 1;
    Result = Final(Ctx, Scratch, Size, Params);
    if (Size > 0)
      throw EElCryptoProviderError(SBufferTooSmall, SB_CRYPTOPROV_ERROR_BUFFER_TOO_SMALL);
  }
  // A negative size from Final is passed back as it is. Otherwise the total covers both steps: 16
  // written plus 4 from Final gives OutSize 20.
  OutSize = Size < 0 ? Size : Size + Written;
  return Result;
}

}  // namespace

// Adapts a void Final step to the int32_t form that RunBufferSteps calls. It returns 0, which
// becomes the one-shot's result.
#define SB_FINAL(Step)                                            \
  [P = this](TElCustomCryptoContext* C, void* B, int32_t& S,      \
             const TElRelativeDistinguishedName* Pr) -> int32_t { \
    P->Step(C, B, S, Pr, NoProgress, nullptr);                    \
    return 0;                                                     \
  }

namespace {
// The common body of the buffer one-shots, after the Init step.
template <class FinalFn>
int32_t BufferOneShot(TElCustomCryptoProvider* P, TElCustomCryptoContext* Ctx, TUpdateStep Update,
                      FinalFn Final, const void* InBuffer, int32_t InSize, void* OutBuffer,
                      int32_t& OutSize, const TElRelativeDistinguishedName* Params,
                      int32_t SizeQueryResult) {
  return WithContext(P, Ctx, [&](TElCustomCryptoContext* C) -> int32_t {
    // A null buffer or a room of 0 is a size query. No data is processed; the context estimates
    // the output size for InSize bytes, and the query result is returned.
    if (OutBuffer == nullptr || OutSize == 0) {
      // An answer that OutSize cannot hold is refused: cut to 32 bits it
      // could read as a negative size, or as far too small a buffer.
      const int64_t Estimate = C->EstimateOutputSize(InSize);
      // For example, an estimate of 3000000000 is above INT32_MAX (2147483647), so it throws
      // instead of turning negative in OutSize.
      if (Estimate < 0 || Estimate > INT32_MAX)
        throw EElCryptoProviderError(SBufferTooSmall, SB_CRYPTOPROV_ERROR_BUFFER_TOO_SMALL);
      OutSize = static_cast<int32_t>(Estimate);
      // SizeQueryResult lets Verify return its own value here, while the other one-shots return 0.
      return SizeQueryResult;
    }
    return RunBufferSteps(P, C, Update, Final, InBuffer, InSize, OutBuffer, OutSize, Params);
  });
}
}  // namespace

void TElCustomCryptoProvider::Encrypt(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                                      const void* InBuffer, int32_t InSize, void* OutBuffer,
                                      int32_t& OutSize, const TElRelativeDistinguishedName* Params,
                                      const TSBProgressFunc&, void*) {
  // Init runs first, outside WithContext, so a failing Init leaves nothing to release.
  // BufferOneShot releases the context it returns on every path.
  auto* Ctx = EncryptInit(Algorithm, Mode, Key, Params, NoProgress, nullptr);
  BufferOneShot(this, Ctx, &TElCustomCryptoProvider::EncryptUpdate, SB_FINAL(EncryptFinal),
                InBuffer, InSize, OutBuffer, OutSize, Params, 0);
}

void TElCustomCryptoProvider::Encrypt(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                      int32_t Mode, TElCustomCryptoKey* Key, const void* InBuffer,
                                      int32_t InSize, void* OutBuffer, int32_t& OutSize,
                                      const TElRelativeDistinguishedName* Params,
                                      const TSBProgressFunc&, void*) {
  // The same steps as the integer overload, with the algorithm named by an OID and its parameters.
  auto* Ctx = EncryptInit(AlgOID, AlgParams, Mode, Key, Params, NoProgress, nullptr);
  BufferOneShot(this, Ctx, &TElCustomCryptoProvider::EncryptUpdate, SB_FINAL(EncryptFinal),
                InBuffer, InSize, OutBuffer, OutSize, Params, 0);
}

void TElCustomCryptoProvider::Decrypt(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                                      const void* InBuffer, int32_t InSize, void* OutBuffer,
                                      int32_t& OutSize, const TElRelativeDistinguishedName* Params,
                                      const TSBProgressFunc&, void*) {
  // Decryption follows the encryption path step for step, using the Decrypt steps.
  auto* Ctx = DecryptInit(Algorithm, Mode, Key, Params, NoProgress, nullptr);
  BufferOneShot(this, Ctx, &TElCustomCryptoProvider::DecryptUpdate, SB_FINAL(DecryptFinal),
                InBuffer, InSize, OutBuffer, OutSize, Params, 0);
}

void TElCustomCryptoProvider::Decrypt(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                      int32_t Mode, TElCustomCryptoKey* Key, const void* InBuffer,
                                      int32_t InSize, void* OutBuffer, int32_t& OutSize,
                                      const TElRelativeDistinguishedName* Params,
                                      const TSBProgressFunc&, void*) {
  auto* Ctx = DecryptInit(AlgOID, AlgParams, Mode, Key, Params, NoProgress, nullptr);
  BufferOneShot(this, Ctx, &TElCustomCryptoProvider::DecryptUpdate, SB_FINAL(DecryptFinal),
                InBuffer, InSize, OutBuffer, OutSize, Params, 0);
}

void TElCustomCryptoProvider::Sign(int32_t Algorithm, TElCustomCryptoKey* Key, bool Detached,
                                   const void* InBuffer, int32_t InSize, void* OutBuffer,
                                   int32_t& OutSize, const TElRelativeDistinguishedName* Params,
                                   const TSBProgressFunc&, void*) {
  // Detached reaches SignInit only; the one-shot itself runs the same update-then-final steps as
  // encryption.
  auto* Ctx = SignInit(Algorithm, Key, Detached, Params, NoProgress, nullptr);
  BufferOneShot(this, Ctx, &TElCustomCryptoProvider::SignUpdate, SB_FINAL(SignFinal), InBuffer,
                InSize, OutBuffer, OutSize, Params, 0);
}

void TElCustomCryptoProvider::Sign(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                   TElCustomCryptoKey* Key, bool Detached, const void* InBuffer,
                                   int32_t InSize, void* OutBuffer, int32_t& OutSize,
                                   const TElRelativeDistinguishedName* Params,
                                   const TSBProgressFunc&, void*) {
  auto* Ctx = SignInit(AlgOID, AlgParams, Key, Detached, Params, NoProgress, nullptr);
  BufferOneShot(this, Ctx, &TElCustomCryptoProvider::SignUpdate, SB_FINAL(SignFinal), InBuffer,
                InSize, OutBuffer, OutSize, Params, 0);
}

// Unlike SB_FINAL, this passes VerifyFinal's result through as the one-shot's return value.
#define SB_VERIFY_FINAL                                           \
  [P = this](TElCustomCryptoContext* C, void* B, int32_t& S,      \
             const TElRelativeDistinguishedName* Pr) -> int32_t { \
    return P->VerifyFinal(C, B, S, Pr, NoProgress, nullptr);      \
  }

int32_t TElCustomCryptoProvider::Verify(int32_t Algorithm, TElCustomCryptoKey* Key,
                                        const void* InBuffer, int32_t InSize, void* OutBuffer,
                                        int32_t& OutSize,
                                        const TElRelativeDistinguishedName* Params,
                                        const TSBProgressFunc&, void*) {
  // VerifyInit gets no separate signature (nullptr, 0). The data in InBuffer goes through
  // VerifyUpdate, and any output lands in OutBuffer under the same room rules as Encrypt.
  auto* Ctx = VerifyInit(Algorithm, Key, nullptr, 0, Params, NoProgress, nullptr);
  // A size query returns SB_VERIFY_SIZE_QUERY_RESULT, not a verification result.
  return BufferOneShot(this, Ctx, &TElCustomCryptoProvider::VerifyUpdate, SB_VERIFY_FINAL, InBuffer,
                       InSize, OutBuffer, OutSize, Params, SB_VERIFY_SIZE_QUERY_RESULT);
}

int32_t TElCustomCryptoProvider::Verify(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                        TElCustomCryptoKey* Key, const void* InBuffer,
                                        int32_t InSize, void* OutBuffer, int32_t& OutSize,
                                        const TElRelativeDistinguishedName* Params,
                                        const TSBProgressFunc&, void*) {
  auto* Ctx = VerifyInit(AlgOID, AlgParams, Key, nullptr, 0, Params, NoProgress, nullptr);
  return BufferOneShot(this, Ctx, &TElCustomCryptoProvider::VerifyUpdate, SB_VERIFY_FINAL, InBuffer,
                       InSize, OutBuffer, OutSize, Params, SB_VERIFY_SIZE_QUERY_RESULT);
}

#undef SB_FINAL
#undef SB_VERIFY_FINAL

namespace {
// The detached verification after VerifyInit: one size query, the data fed
// once, a size query of the final step, then the final step. Buffers are at
// least one byte so that a step never mistakes them for a size query.
int32_t VerifyDetachedSteps(TElCustomCryptoProvider* P, TElCustomCryptoContext* Ctx,
                            const void* InBuffer, int32_t InSize,
                            const TElRelativeDistinguishedName* Params) {
  return WithContext(P, Ctx, [&](TElCustomCryptoContext* C) -> int32_t {
    // Size 0 with a null buffer asks the update step how much room it needs for InSize bytes.
    int32_t Size = 0;
    P->VerifyUpdate(C, InBuffer, InSize, nullptr, Size, Params, NoProgress, nullptr);
    // The buffer has at least one byte. For example, a reported need of 0 still gives a 1-byte
    // buffer, so the next call is not taken for another size query.
    ByteArray Buffer(static_cast<size_t>(std::max<int32_t>(Size, 1)));
    Size = static_cast<int32_t>(Buffer.size());
    // This is the call that feeds the data, with room equal to Buffer.size().
    P->VerifyUpdate(C, InBuffer, InSize, Buffer.data(), Size, Params, NoProgress, nullptr);
    Size = 0;
    // The final step is asked for its size the same way, and Buffer is then reused, resized to at
    // least one byte.
    P->VerifyFinal(C, nullptr, Size, Params, NoProgress, nullptr);
    Buffer.resize(static_cast<size_t>(std::max<int32_t>(Size, 1)));
    Size = static_cast<int32_t>(Buffer.size());
    // The final step's return value is the verification result of the whole call.
    return P->VerifyFinal(C, Buffer.data(), Size, Params, NoProgress, nullptr);
  });
}
}  // namespace

int32_t TElCustomCryptoProvider::VerifyDetached(int32_t Algorithm, TElCustomCryptoKey* Key,
                                                const void* InBuffer, int32_t InSize,
                                                const void* SigBuffer, int32_t SigSize,
                                                const TElRelativeDistinguishedName* Params,
                                                const TSBProgressFunc&, void*) {
  // The signature goes to VerifyInit, and the data follows through VerifyDetachedSteps, which
  // releases the context.
  auto* Ctx = VerifyInit(Algorithm, Key, SigBuffer, SigSize, Params, NoProgress, nullptr);
  return VerifyDetachedSteps(this, Ctx, InBuffer, InSize, Params);
}

int32_t TElCustomCryptoProvider::VerifyDetached(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                                TElCustomCryptoKey* Key, const void* InBuffer,
                                                int32_t InSize, const void* SigBuffer,
                                                int32_t SigSize,
                                                const TElRelativeDistinguishedName* Params,
                                                const TSBProgressFunc&, void*) {
  auto* Ctx = VerifyInit(AlgOID, AlgParams, Key, SigBuffer, SigSize, Params, NoProgress, nullptr);
  return VerifyDetachedSteps(this, Ctx, InBuffer, InSize, Params);
}

ByteArray TElCustomCryptoProvider::Hash(int32_t Algorithm, TElCustomCryptoKey* Key,
                                        const void* Buffer, int32_t Size,
                                        const TElRelativeDistinguishedName* Params,
                                        const TSBProgressFunc&, void*) {
  auto* Ctx = HashInit(Algorithm, Key, Params, NoProgress, nullptr);
  // The whole buffer goes in as one update, then the digest is taken. WithContext releases the
  // context after HashFinal, or on any error.
  return WithContext(this, Ctx, [&](TElCustomCryptoContext* C) {
    HashUpdate(C, Buffer, Size, Params, NoProgress, nullptr);
    return ByteArray(HashFinal(C, Params, NoProgress, nullptr));
  });
}

ByteArray TElCustomCryptoProvider::Hash(const ByteArray& AlgOID, const ByteArray& AlgParams,
                                        TElCustomCryptoKey* Key, const void* Buffer, int32_t Size,
                                        const TElRelativeDistinguishedName* Params,
                                        const TSBProgressFunc&, void*) {
  auto* Ctx = HashInit(AlgOID, AlgParams, Key, Params, NoProgress, nullptr);
  return WithContext(this, Ctx, [&](TElCustomCryptoContext* C) {
    HashUpdate(C, Buffer, Size, Params, NoProgress, nullptr);
    return ByteArray(HashFinal(C, Params, NoProgress, nullptr));
  });
}

std::unique_ptr<TElCustomPBKDF2Function> TElCustomCryptoProvider::CreatePBKDF2Function(
    int32_t, TElCustomCryptoKey*) {
  // The base offers no PBKDF2 function, so callers get nullptr and must check for it.
  return nullptr;
}

// ===========================================================================
// Intermediate provider classes

std::unique_ptr<TElVudoruraCryptoProvider> TElVudoruraCryptoProvider::Create(TComponent* AOwner) {
  // Built through Construct with nullptr or the given options, as the base class's Create does.
  return Construct(
      std::unique_ptr<TElVudoruraCryptoProvider>(new TElVudoruraCryptoProvider(AOwner)), nullptr);
}
std::unique_ptr<TElVudoruraCryptoProvider> TElVudoruraCryptoProvider::Create(
    const TElCustomCryptoProviderOptions& Options, TComponent* AOwner) {
  return Construct(
      std::unique_ptr<TElVudoruraCryptoProvider>(new TElVudoruraCryptoProvider(AOwner)), &Options);
}
const TElCustomCryptoProviderClass& TElVudoruraCryptoProvider::Class() {
  // The descriptor is built once. SetDefaultCryptoProviderType uses it to test for and create
  // instances of this class.
  static const TElCustomCryptoProviderClass C{
      "TElVudoruraCryptoProvider", &IsInstanceOfClass<TElVudoruraCryptoProvider>,
      [](TComponent* AOwner) -> std::unique_ptr<TElCustomCryptoProvider> { return Create(AOwner); },
      &SetAsDefault};
  return C;
}

std::unique_ptr<TElExternalCryptoProvider> TElExternalCryptoProvider::Create(TComponent* AOwner) {
  return Construct(
      std::unique_ptr<TElExternalCryptoProvider>(new TElExternalCryptoProvider(AOwner)), nullptr);
}
std::unique_ptr<TElExternalCryptoProvider> TElExternalCryptoProvider::Create(
    const TElCustomCryptoProviderOptions& Options, TComponent* AOwner) {
  return Construct(
      std::unique_ptr<TElExternalCryptoProvider>(new TElExternalCryptoProvider(AOwner)), &Options);
}
const TElCustomCryptoProviderClass& TElExternalCryptoProvider::Class() {
  static const TElCustomCryptoProviderClass C{
      "TElExternalCryptoProvider", &IsInstanceOfClass<TElExternalCryptoProvider>,
      [](TComponent* AOwner) -> std::unique_ptr<TElCustomCryptoProvider> { return Create(AOwner); },
      &SetAsDefault};
  return C;
}

void TElCryptoKeyReleaser::operator()(TElCustomCryptoKey* Key) const noexcept {
  // This deleter for smart pointers releases the key through its own provider. It swallows any
  // error because it is noexcept and may run during unwinding.
  if (Key == nullptr) return;
  try {
    Key->CryptoProvider()->ReleaseKey(Key);
  } catch (...) {
  }
}

void TElCryptoContextReleaser::operator()(TElCustomCryptoContext* Context) const noexcept {
  // A context with no provider is left alone, because there is nothing to release it through.
  if (Context == nullptr || Context->Provider() == nullptr) return;
  try {
    Context->Provider()->ReleaseCryptoContext(Context);
  } catch (...) {
  }
}

// ===========================================================================
// Manager

TElCustomCryptoProviderManager::TElCustomCryptoProviderManager(TComponent* AOwner)
    : TComponent(AOwner), FLock(std::make_unique<TElSharedResource>()) {}

std::unique_ptr<TElCustomCryptoProviderManager> TElCustomCryptoProviderManager::Create(
    TComponent* AOwner) {
  return Construct(
      std::unique_ptr<TElCustomCryptoProviderManager>(new TElCustomCryptoProviderManager(AOwner)));
}

TElCustomCryptoProviderManager::~TElCustomCryptoProviderManager() {
  // The guard means Deinit and the detaching happen once, even if RunDeinit was already called.
  RunDeinit();
}

void TElCustomCryptoProviderManager::RunDeinit() {
  if (FDeinitDone) return;
  FDeinitDone = true;
  // Deinit runs before the providers are detached, while the list is still complete.
  Deinit();
  // The providers stay; they only lose their link to this manager.
  TElWriteLock L(*FLock);
  // Each listed provider drops this manager from its own list, so it will not call back after this
  // manager is gone.
  for (int32_t i = 0; i < FProviders.Count(); ++i) FProviders.Items(i)->DetachManager(this);
  // The default is detached too, because it may no longer be in the list.
  if (FDefaultProvider != nullptr) FDefaultProvider->DetachManager(this);
  FProviders.Clear();
  FDefaultProvider = nullptr;
}

void TElCustomCryptoProviderManager::Init() {}
void TElCustomCryptoProviderManager::Deinit() {}

void TElCustomCryptoProviderManager::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
}

// The base allows every provider.
bool TElCustomCryptoProviderManager::IsProviderAllowed(TElCustomCryptoProvider*) {
  return true;
}

int32_t TElCustomCryptoProviderManager::RegisterCryptoProvider(TElCustomCryptoProvider* Prov) {
  // A null provider is refused before the lock is taken.
  if (Prov == nullptr)
    throw EElCryptoProviderManagerError(SInvalidProvider, SB_CRYPTOPROV_ERROR_INVALID_PROVIDER);
  TElWriteLock L(*FLock);
  // The provider links back first, so if it is destroyed later it tells this manager through
  // ProviderDestroyed.
  Prov->AttachManager(this);
  const int32_t Index = FProviders.Add(Prov);
  // The first provider registered becomes the default, and later ones do not replace it.
  if (FDefaultProvider == nullptr) FDefaultProvider = Prov;
  return Index;
}

void TElCustomCryptoProviderManager::ReleaseLinkIfUnused(TElCustomCryptoProvider* Prov) {
  // Nothing is done when the provider is still listed; it keeps its link.
  if (Prov == nullptr || FProviders.IndexOf(Prov) >= 0) return;
  // A default that is no longer listed keeps its place in the provider's manager list, so its
  // destruction still reaches ProviderDestroyed and moves FDefaultProvider on. Any other provider
  // is detached fully.
  if (Prov == FDefaultProvider)
    Prov->UnlinkManager(this);
  else
    Prov->DetachManager(this);
}

void TElCustomCryptoProviderManager::UnregisterCryptoProvider(TElCustomCryptoProvider* Prov) {
  TElWriteLock L(*FLock);
  // The default cannot be removed this way; another default must be set first.
  if (Prov == DefaultCryptoProvider())
    throw EElCryptoProviderManagerError(SCannotUnregisterDefaultProvider,
                                        SB_CRYPTOPROV_ERROR_CANNOT_UNREGISTER_DEFAULT);
  // Remove gives a negative result when Prov was not listed, and then nothing else changes.
  if (FProviders.Remove(Prov) >= 0) ReleaseLinkIfUnused(Prov);
}

void TElCustomCryptoProviderManager::UnregisterCryptoProvider(int32_t Index) {
  TElWriteLock L(*FLock);
  // Unlike the pointer overload, this removes whatever is at Index, including the default.
  // ReleaseLinkIfUnused then keeps the default's destruction notice.
  TElCustomCryptoProvider* Prov = FProviders.Items(Index);
  FProviders.Delete(Index);
  ReleaseLinkIfUnused(Prov);
}

void TElCustomCryptoProviderManager::SetDefaultCryptoProvider(TElCustomCryptoProvider* Prov) {
  TElWriteLock L(*FLock);
  // An unlisted provider is registered first, which also links it to this manager.
  if (FProviders.IndexOf(Prov) < 0) RegisterCryptoProvider(Prov);
  TElCustomCryptoProvider* Old = FDefaultProvider;
  FDefaultProvider = Prov;
  // The previous default is released only after the new one is set, so it is tested against the
  // new state. If it is still listed, it keeps its link.
  ReleaseLinkIfUnused(Old);
}

void TElCustomCryptoProviderManager::SetDefaultCryptoProvider(int32_t Index) {
  TElWriteLock L(*FLock);
  TElCustomCryptoProvider* Old = FDefaultProvider;
  FDefaultProvider = FProviders.Items(Index);
  ReleaseLinkIfUnused(Old);
}

void TElCustomCryptoProviderManager::SetDefaultCryptoProviderType(
    const TElCustomCryptoProviderClass& Value) {
  // Nothing changes when the default already belongs to that class.
  if (Value.IsInstance(DefaultCryptoProvider())) return;
  TElWriteLock L(*FLock);
  TElCustomCryptoProvider* Old = FDefaultProvider;
  // Registration order decides: the first listed instance of the class becomes the default,
  // whether enabled or not.
  for (int32_t i = 0; i < FProviders.Count(); ++i) {
    if (Value.IsInstance(FProviders.Items(i))) {
      FDefaultProvider = FProviders.Items(i);
      ReleaseLinkIfUnused(Old);
      return;
    }
  }
  TElCustomCryptoProvider* Instance;
  {
    // With no listed instance, a temporary of the class is made only to call GetDefaultInstance.
    // The temporary is destroyed at the end of the block, and the instance it returned is
    // registered.
    std::unique_ptr<TElCustomCryptoProvider> Temp = Value.Create(nullptr);
    Instance = Temp->GetDefaultInstance();
  }
  const int32_t Index = RegisterCryptoProvider(Instance);
  // The default is set explicitly, since RegisterCryptoProvider makes a provider the default only
  // when there was none.
  FDefaultProvider = FProviders.Items(Index);
  ReleaseLinkIfUnused(Old);
}

void TElCustomCryptoProviderManager::ProviderDestroyed(TElCustomCryptoProvider* Prov) {
  TElWriteLock L(*FLock);
  // Remove takes out one entry per call, so looping until it finds none clears every copy of Prov.
  while (FProviders.Remove(Prov) >= 0) {
  }
  // A destroyed default hands its place to the first remaining provider, or to none when the list
  // is empty.
  if (FDefaultProvider == Prov)
    FDefaultProvider = FProviders.Count() > 0 ? FProviders.Items(0) : nullptr;
  // The provider's RunDeinit holds no lock while this runs, so DetachManager can take
  // FManagersLock.
  Prov->DetachManager(this);
}

template <class Pred>
TElCustomCryptoProvider* TElCustomCryptoProviderManager::FirstEnabled(Pred Supports) {
  // Providers are tried in registration order, and the caller holds FLock. Disabled providers are
  // skipped before the predicate is asked.
  for (int32_t i = 0; i < FProviders.Count(); ++i) {
    TElCustomCryptoProvider* P = FProviders.Items(i);
    if (P->Enabled() && Supports(P)) return P;
  }
  return nullptr;
}

template <class Pred>
TElCustomCryptoProvider* TElCustomCryptoProviderManager::Search(Pred Supports) {
  // This is a read lock, so searches can run side by side, while registration, removal and
  // ProviderDestroyed wait for them.
  TElReadLock L(*FLock);
  // The default provider first, whether enabled or not.
  if (FDefaultProvider != nullptr && Supports(FDefaultProvider)) return FDefaultProvider;
  return FirstEnabled(Supports);
}

TElCustomCryptoProvider* TElCustomCryptoProviderManager::GetSuitableProvider(
    int32_t Operation, int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
    const TElRelativeDistinguishedName* Params) {
  auto* P = Search([&](TElCustomCryptoProvider* Prov) {
    return Prov->IsOperationSupported(Operation, Algorithm, Mode, Key, Params);
  });
  // With no suitable provider, the message gives the operation, algorithm and mode as numbers.
  if (P == nullptr)
    throw EElCryptoProviderManagerError(
        Format(SUnsupportedCryptoOperation, static_cast<int>(Operation),
               static_cast<int>(Algorithm), static_cast<int>(Mode)),
        SB_CRYPTOPROV_ERROR_UNSUPPORTED_CRYPTO_OPERATION);
  return P;
}

namespace {
[[noreturn]] void RaiseUnsupportedOID(int32_t Operation, const ByteArray& AlgOID,
                                      const ByteArray& AlgParams, int32_t Mode) {
  throw EElCryptoProviderManagerError(
      Format(SUnsupportedCryptoOperationOID, static_cast<int>(Operation),
             OIDToDottedText(AlgOID).c_str(), BytesToHexText(AlgParams).c_str(),
             static_cast<int>(Mode)),
      SB_CRYPTOPROV_ERROR_UNSUPPORTED_CRYPTO_OPERATION);
}
}  // namespace

TElCustomCryptoProvider* TElCustomCryptoProviderManager::GetSuitableProvider(
    int32_t Operation, const ByteArray& AlgOID, const ByteArray& AlgParams, int32_t Mode,
    TElCustomCryptoKey* Key, const TElRelativeDistinguishedName* Params) {
  auto* P = Search([&](TElCustomCryptoProvider* Prov) {
    return Prov->IsOperationSupported(Operation, AlgOID, AlgParams, Mode, Key, Params);
  });
  // The OID form fails the same way, with the OID in dotted text and the parameters in hex.
  if (P == nullptr) RaiseUnsupportedOID(Operation, AlgOID, AlgParams, Mode);
  return P;
}

TElCustomCryptoProvider* TElCustomCryptoProviderManager::GetSuitableProvider(int32_t Algorithm,
                                                                             int32_t Mode) {
  auto* P = Search(
      [&](TElCustomCryptoProvider* Prov) { return Prov->IsAlgorithmSupported(Algorithm, Mode); });
  // The algorithm-only searches report operation 0 in the message.
  if (P == nullptr)
    throw EElCryptoProviderManagerError(
        Format(SUnsupportedCryptoOperation, 0, static_cast<int>(Algorithm), static_cast<int>(Mode)),
        SB_CRYPTOPROV_ERROR_UNSUPPORTED_CRYPTO_OPERATION);
  return P;
}

TElCustomCryptoProvider* TElCustomCryptoProviderManager::GetSuitableProvider(
    const ByteArray& AlgOID, const ByteArray& AlgParams, int32_t Mode) {
  auto* P = Search([&](TElCustomCryptoProvider* Prov) {
    return Prov->IsAlgorithmSupported(AlgOID, AlgParams, Mode);
  });
  if (P == nullptr) RaiseUnsupportedOID(0, AlgOID, AlgParams, Mode);
  return P;
}

bool TElCustomCryptoProviderManager::IsOperationSupported(
    int32_t Operation, int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
    const TElRelativeDistinguishedName* Params) {
  // Unlike GetSuitableProvider, the default gets no priority here and counts only when it is
  // enabled.
  TElReadLock L(*FLock);
  return FirstEnabled([&](TElCustomCryptoProvider* P) {
           return P->IsOperationSupported(Operation, Algorithm, Mode, Key, Params);
         }) != nullptr;
}

bool TElCustomCryptoProviderManager::IsOperationSupported(
    int32_t Operation, const ByteArray& AlgOID, const ByteArray& AlgParams, int32_t Mode,
    TElCustomCryptoKey* Key, const TElRelativeDistinguishedName* Params) {
  TElReadLock L(*FLock);
  return FirstEnabled([&](TElCustomCryptoProvider* P) {
           return P->IsOperationSupported(Operation, AlgOID, AlgParams, Mode, Key, Params);
         }) != nullptr;
}

bool TElCustomCryptoProviderManager::IsAlgorithmSupported(int32_t Algorithm, int32_t Mode) {
  TElReadLock L(*FLock);
  return FirstEnabled([&](TElCustomCryptoProvider* P) {
           return P->IsAlgorithmSupported(Algorithm, Mode);
         }) != nullptr;
}

bool TElCustomCryptoProviderManager::IsAlgorithmSupported(const ByteArray& AlgOID,
                                                          const ByteArray& AlgParams,
                                                          int32_t Mode) {
  TElReadLock L(*FLock);
  return FirstEnabled([&](TElCustomCryptoProvider* P) {
           return P->IsAlgorithmSupported(AlgOID, AlgParams, Mode);
         }) != nullptr;
}

ByteArray TElCustomCryptoProviderManager::GetAlgorithmProperty(int32_t Algorithm, int32_t Mode,
                                                               const ByteArray& PropID) {
  TElReadLock L(*FLock);
  auto* P = FirstEnabled(
      [&](TElCustomCryptoProvider* Prov) { return Prov->IsAlgorithmSupported(Algorithm, Mode); });
  // With no enabled provider that knows the algorithm, the result is an empty array, not an error.
  return P != nullptr ? P->GetAlgorithmProperty(Algorithm, Mode, PropID) : ByteArray();
}

ByteArray TElCustomCryptoProviderManager::GetAlgorithmProperty(const ByteArray& AlgOID,
                                                               const ByteArray& AlgParams,
                                                               int32_t Mode,
                                                               const ByteArray& PropID) {
  TElReadLock L(*FLock);
  auto* P = FirstEnabled([&](TElCustomCryptoProvider* Prov) {
    return Prov->IsAlgorithmSupported(AlgOID, AlgParams, Mode);
  });
  return P != nullptr ? P->GetAlgorithmProperty(AlgOID, AlgParams, Mode, PropID) : ByteArray();
}

int32_t TElCustomCryptoProviderManager::GetAlgorithmClass(int32_t Algorithm) {
  TElReadLock L(*FLock);
  // Support is tested with mode 0, and acNone is returned when no enabled provider supports the
  // algorithm.
  auto* P = FirstEnabled(
      [&](TElCustomCryptoProvider* Prov) { return Prov->IsAlgorithmSupported(Algorithm, 0); });
  return P != nullptr ? P->GetAlgorithmClass(Algorithm) : acNone;
}

int32_t TElCustomCryptoProviderManager::GetAlgorithmClass(const ByteArray& AlgOID,
                                                          const ByteArray& AlgParams) {
  TElReadLock L(*FLock);
  auto* P = FirstEnabled([&](TElCustomCryptoProvider* Prov) {
    return Prov->IsAlgorithmSupported(AlgOID, AlgParams, 0);
  });
  return P != nullptr ? P->GetAlgorithmClass(AlgOID, AlgParams) : acNone;
}

int32_t TElCustomCryptoProviderManager::Count() {
  TElReadLock L(*FLock);
  return FProviders.Count();
}

TElCustomCryptoProvider* TElCustomCryptoProviderManager::DefaultCryptoProvider() {
  TElReadLock L(*FLock);
  return FDefaultProvider;
}

TElCustomCryptoProvider* TElCustomCryptoProviderManager::GetCryptoProvider(int32_t Index) {
  TElReadLock L(*FLock);
  return FProviders.Items(Index);
}

// ===========================================================================
// Default manager hook

namespace {
// The function pointer is held atomically, so setting it and reading it from different threads do
// not race.
std::atomic<TDefaultCryptoProviderManagerFunc> DefaultManagerFunc{nullptr};
}

void SetDefaultCryptoProviderManagerFunc(TDefaultCryptoProviderManagerFunc Func) {
  DefaultManagerFunc.store(Func);
}

TElCustomCryptoProviderManager* DefaultCryptoProviderManager() {
  auto F = DefaultManagerFunc.load();
  // Returns null when no function is set.
  return F != nullptr ? F() : nullptr;
}

void SetProviderClassAsDefault(const TElCustomCryptoProviderClass& Value) {
  // With no default manager, setting a default class has no effect.
  if (auto* M = DefaultCryptoProviderManager()) M->SetDefaultCryptoProviderType(Value);
}
