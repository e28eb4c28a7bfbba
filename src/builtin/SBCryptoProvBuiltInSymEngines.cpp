// Built-in symmetric engine: the engine classes over the pack's cipher cores.
#include <algorithm>
#include <initializer_list>

#include "builtin/SBCryptoProvBuiltIn.h"
#include "builtin/SBCryptoProvBuiltInSym.h"
#include "builtin/SBCryptoProvBuiltInSymKey.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBGOST28147.h"

using SBCryptoProvBuiltInSym::EElSymmetricCryptoError;
using CM = TSBBuiltInSymmetricCryptoMode;

namespace {

// Throws the engine error with the unsupported-algorithm code, putting the numeric identifier into
// the message text.
[[noreturn]] void RaiseUnsupported(int32_t AlgID) {
  throw EElSymmetricCryptoError(Format(SUnsupportedAlgorithmInt, AlgID),
                                SB_ENGINE_ERROR_UNSUPPORTED_ALGORITHM);
}

// Same error as the numeric form, but the message shows the object identifier as dotted text.
[[noreturn]] void RaiseUnsupported(const ByteArray& AlgOID) {
  throw EElSymmetricCryptoError(Format(SUnsupportedAlgorithmStr, OIDToDottedText(AlgOID).c_str()),
                                SB_ENGINE_ERROR_UNSUPPORTED_ALGORITHM);
}

// Every key, IV and nonce check in this file ends here, with the invalid-key-material code.
[[noreturn]] void RaiseInvalidKey() {
  throw EElSymmetricCryptoError(SInvalidKeyMaterial, SB_ENGINE_ERROR_INVALID_KEY_MATERIAL);
}

// Whether the engine for AlgID takes a key of Size bytes: a length its
// cipher takes and the key blob can carry, so that every key the engine works
// with can be saved and loaded back. The identity cipher ignores its key.
template <class TCore>
bool TakesKeyLength(int32_t AlgID, const TCore& Core, size_t Size) {
  // The core's own rule comes first, so the blob bounds can only narrow what the cipher takes and
  // never widen it.
  if (!Core.IsKeyLengthValid(Size)) return false;
  // The identity engine takes any length its core takes; the key blob bounds are not consulted for
  // it.
  if (AlgID == algIdentity) return true;
  // The blob bounds are inclusive. For example, a core taking 16 and 32 with a blob carrying 1 to
  // 24 bytes leaves only 16.
  const TElSymmetricKeyBlobLengths Blob = SymmetricKeyBlobLengths(AlgID);
  return Size >= static_cast<size_t>(Blob.MinKey) && Size <= static_cast<size_t>(Blob.MaxKey);
}

// The only key length the engine for AlgID takes, or 0 when it takes several.
template <class TCore>
int32_t FixedKeyLength(int32_t AlgID, const TCore& Core) {
  // Found holds the first length that passes, and 0 while none has.
  int32_t Found = 0;
  // Only lengths 1 to 256 are tried, so a length above 256 never makes the result non-zero.
  for (int32_t L = 1; L <= 256; ++L)
    if (TakesKeyLength(AlgID, Core, static_cast<size_t>(L))) {
      // A second passing length means the engine takes several, so 0 is returned at once. For
      // example, a core taking 16, 24 and 32 returns 0 at 24. A core taking only 8 ends the loop
      // with 8.
      if (Found != 0) return 0;
      Found = L;
    }
  // Also 0 when no length in the range passes.
  return Found;
}

// Whether a class answers for a cipher named together with a MAC algorithm.
// Only the two ChaCha20 classes tell by it: Poly1305 beside ChaCha20 names
// the AEAD construction, which the plain class (registered first) leaves to
// the ChaCha20-Poly1305 class.
template <class TClass>
bool AcceptsMacAlgorithm(int32_t) {
  // Every class except the two ChaCha20 ones ignores the MAC algorithm.
  return true;
}
template <>
bool AcceptsMacAlgorithm<TElBuiltInChaCha20SymmetricCrypto>(int32_t MacAlg) {
  // The plain ChaCha20 class declines only Poly1305; any other MAC value, including none, is
  // accepted.
  return MacAlg != algPoly1305;
}
template <>
bool AcceptsMacAlgorithm<TElBuiltInAEADChaCha20Poly1305SymmetricCrypto>(int32_t MacAlg) {
  // The AEAD class answers only when Poly1305 is named.
  return MacAlg == algPoly1305;
}

}  // namespace

// ---------------------------------------------------------------------------
// Block engines.

void TElBuiltInPackBlockSymmetricCrypto::SetupEngine(int32_t AlgID, CM M) {
  // The factory yields no core for an identifier it has no block cipher for. The engine is then
  // left unset and the unsupported error is thrown.
  FCore = CreateBlockCipherCore(AlgID);
  if (!FCore) RaiseUnsupported(AlgID);
  // The algorithm is recorded before the mode is set up and before the key length is derived,
  // since FixedKeyLength below reads FAlgorithm.
  FAlgorithm = AlgID;
  CreateWithMode(M);
  // FKeySize is the single length the engine takes, or 0 when it takes several.
  FKeySize = FixedKeyLength(FAlgorithm, *FCore);
  // The block size comes from the core, so the mode code works on the cipher's real block width.
  FBlockSize = static_cast<int32_t>(FCore->BlockSize());
}

void TElBuiltInPackBlockSymmetricCrypto::SetKeyMaterial(TElCustomCryptoKey* Value) {
  // A null key, or an engine whose SetupEngine never produced a core, is rejected before the key
  // is looked at.
  if (Value == nullptr || !FCore) RaiseInvalidKey();
  const size_t IVSize = Value->IV().size();
  // An empty IV is allowed; otherwise it must be exactly one block. For example, an 8-byte IV on a
  // 16-byte-block cipher is rejected.
  if (IVSize != 0 && IVSize != FCore->BlockSize()) RaiseInvalidKey();
  // The key length is checked before the base class stores the key object, so a rejected key
  // leaves the engine's previous key in place.
  if (!TakesKeyLength(FAlgorithm, *FCore, Value->Value().size())) RaiseInvalidKey();
  TElBuiltInSymmetricCrypto::SetKeyMaterial(Value);
}

// This and the next three methods forward block work to the core: the 64 forms carry an 8-byte
// block as two words, the 128 forms a 16-byte block as four.
void TElBuiltInPackBlockSymmetricCrypto::CipherBlock64(uint32_t& B0, uint32_t& B1) {
  FCore->EncryptWords64(B0, B1);
}
void TElBuiltInPackBlockSymmetricCrypto::CipherBlock128(uint32_t& B0, uint32_t& B1, uint32_t& B2,
                                                        uint32_t& B3) {
  FCore->EncryptWords128(B0, B1, B2, B3);
}
void TElBuiltInPackBlockSymmetricCrypto::InvCipherBlock64(uint32_t& B0, uint32_t& B1) {
  FCore->DecryptWords64(B0, B1);
}
void TElBuiltInPackBlockSymmetricCrypto::InvCipherBlock128(uint32_t& B0, uint32_t& B1, uint32_t& B2,
                                                           uint32_t& B3) {
  FCore->DecryptWords128(B0, B1, B2, B3);
}

void TElBuiltInPackBlockSymmetricCrypto::BuildEncryptionSchedule() {
  // The length is checked again when the schedule is built, so the core is never keyed with a
  // length it does not take, whatever the key holds now.
  const ByteArray Key = CheckedKeyValue();
  if (!TakesKeyLength(FAlgorithm, *FCore, Key.size())) RaiseInvalidKey();
  FCore->SetEncryptionKey(Key.data(), Key.size());
}

// Block ciphers get a separate decryption schedule from the core, unlike the stream engines below.
void TElBuiltInPackBlockSymmetricCrypto::BuildDecryptionSchedule() {
  const ByteArray Key = CheckedKeyValue();
  if (!TakesKeyLength(FAlgorithm, *FCore, Key.size())) RaiseInvalidKey();
  FCore->SetDecryptionKey(Key.data(), Key.size());
}

// ---------------------------------------------------------------------------
// Stream engines.

void TElBuiltInPackStreamSymmetricCrypto::SetupEngine(int32_t AlgID, CM M) {
  // Same order as the block engine, but a stream core has no block size to record.
  FCore = CreateStreamCipherCore(AlgID);
  if (!FCore) RaiseUnsupported(AlgID);
  FAlgorithm = AlgID;
  CreateWithMode(M);
  FKeySize = FixedKeyLength(FAlgorithm, *FCore);
}

// Only the key length is checked here. The IV is checked when the schedule is built, because
// StreamIV can be overridden to take the IV from elsewhere than the key object.
void TElBuiltInPackStreamSymmetricCrypto::SetKeyMaterial(TElCustomCryptoKey* Value) {
  if (Value == nullptr || !FCore) RaiseInvalidKey();
  if (!TakesKeyLength(FAlgorithm, *FCore, Value->Value().size())) RaiseInvalidKey();
  TElBuiltInSymmetricCrypto::SetKeyMaterial(Value);
}

// The default IV source is the key object's IV; the ChaCha20 engine overrides this with its own
// nonce.
ByteArray TElBuiltInPackStreamSymmetricCrypto::StreamIV() const {
  return FKeyMaterial->IV();
}

void TElBuiltInPackStreamSymmetricCrypto::BuildEncryptionSchedule() {
  // Both the key and the IV given by StreamIV are checked against the core, then handed to it
  // together in one SetKey call.
  const ByteArray Key = CheckedKeyValue();
  const ByteArray IV = StreamIV();
  if (!TakesKeyLength(FAlgorithm, *FCore, Key.size()) || !FCore->IsIVLengthValid(IV.size()))
    RaiseInvalidKey();
  FCore->SetKey(Key.data(), Key.size(), IV.data(), IV.size());
}

void TElBuiltInPackStreamSymmetricCrypto::BuildDecryptionSchedule() {
  // A stream core is keyed the same way for both directions.
  BuildEncryptionSchedule();
}

void TElBuiltInPackStreamSymmetricCrypto::ProcessEncryptStream(const void* Buffer, void* OutBuffer,
                                                               int32_t Size) {
  // The whole buffer is handed to the core in one call, with Size converted to a byte count.
  FCore->Process(static_cast<const uint8_t*>(Buffer), static_cast<uint8_t*>(OutBuffer),
                 static_cast<size_t>(Size));
}

void TElBuiltInPackStreamSymmetricCrypto::ProcessDecryptStream(const void* Buffer, void* OutBuffer,
                                                               int32_t Size) {
  // Decryption runs the same core processing as encryption.
  ProcessEncryptStream(Buffer, OutBuffer, Size);
}

// ---------------------------------------------------------------------------
// The engine classes: identifiers, class operations, descriptors, factories.

#define SB_DEFINE_PACK_ENGINE_CLASS(ClassName, Stream, ...)                                        \
  namespace {                                                                                      \
  bool ClassName##_Accepts(int32_t AlgID) {                                                        \
    for (int32_t A : std::initializer_list<int32_t>{__VA_ARGS__})                                  \
      if (A == AlgID) return true;                                                                 \
    return false;                                                                                  \
  }                                                                                                \
  }                                                                                                \
  const TElBuiltInSymmetricCryptoClass ClassName::Descriptor = {                                   \
      #ClassName,                                                                                  \
      [](int32_t A) { return ClassName::IsAlgorithmSupported(A); },                                \
      [](int32_t A, int32_t M) { return ClassName::IsAlgorithmSupported(A, M); },                  \
      [](const ByteArray& O) { return ClassName::IsAlgorithmSupported(O); },                       \
      &ClassName::IsStreamCipherClass,                                                             \
      [](int32_t A, int32_t& K, int32_t& B) { ClassName::GetDefaultKeyAndBlockLengths(A, K, B); }, \
      [](const ByteArray& O, int32_t& K, int32_t& B) {                                             \
        ClassName::GetDefaultKeyAndBlockLengths(O, K, B);                                          \
      },                                                                                           \
      [](int32_t A, CM M) -> TElBuiltInSymmetricCryptoPtr { return ClassName::Create(A, M); },     \
      [](const ByteArray& O, CM M) -> TElBuiltInSymmetricCryptoPtr {                               \
        return ClassName::Create(O, M);                                                            \
      },                                                                                           \
      [](CM M) -> TElBuiltInSymmetricCryptoPtr { return ClassName::Create(M); },                   \
  };                                                                                               \
  const TElBuiltInSymmetricCryptoClass& ClassName::ClassType() const {                             \
    return Descriptor;                                                                             \
  }                                                                                                \
  bool ClassName::IsAlgorithmSupported(int32_t AlgID) {                                            \
    return ClassName##_Accepts(AlgID);                                                             \
  }                                                                                                \
  bool ClassName::IsAlgorithmSupported(int32_t AlgID, int32_t MacAlg) {                            \
    return ClassName##_Accepts(AlgID) && AcceptsMacAlgorithm<ClassName>(MacAlg);                   \
  }                                                                                                \
  bool ClassName::IsAlgorithmSupported(const ByteArray& AlgOID) {                                  \
    return !AlgOID.empty() && ClassName##_Accepts(AlgorithmFromOID(AlgOID));                       \
  }                                                                                                \
  bool ClassName::IsStreamCipherClass() {                                                          \
    return Stream;                                                                                 \
  }                                                                                                \
  void ClassName::GetDefaultKeyAndBlockLengths(int32_t AlgID, int32_t& KeyLen,                     \
                                               int32_t& BlockLen) {                                \
    KeyLen = 0;                                                                                    \
    BlockLen = 0;                                                                                  \
    if (ClassName##_Accepts(AlgID)) GetCipherCoreDefaultLengths(AlgID, KeyLen, BlockLen);          \
  }                                                                                                \
  void ClassName::GetDefaultKeyAndBlockLengths(const ByteArray& AlgOID, int32_t& KeyLen,           \
                                               int32_t& BlockLen) {                                \
    GetDefaultKeyAndBlockLengths(AlgOID.empty() ? algNone : AlgorithmFromOID(AlgOID), KeyLen,      \
                                 BlockLen);                                                        \
  }                                                                                                \
  std::unique_ptr<ClassName> ClassName::Create(const ByteArray& AlgOID, CM M) {                    \
    const int32_t AlgID = AlgOID.empty() ? algNone : AlgorithmFromOID(AlgOID);                     \
    if (!ClassName##_Accepts(AlgID)) RaiseUnsupported(AlgOID);                                     \
    /* An object identifier names the cipher in CBC. */                                            \
    if (!(Stream) && M != CM::cmDefault && M != CM::cmCBC)                                         \
      throw EElSymmetricCryptoError(SInvalidCipherMode, SB_ENGINE_ERROR_INVALID_CIPHER_MODE);      \
    auto Engine = Create(AlgID, (Stream) ? M : CM::cmCBC);                                         \
    Engine->FOID = AlgOID;                                                                         \
    return Engine;                                                                                 \
  }                                                                                                \
  std::unique_ptr<ClassName> ClassName::Create(CM M) {                                             \
    return Create(std::initializer_list<int32_t>{__VA_ARGS__}.begin()[0], M);                      \
  }

// Used by every class except ChaCha20-Poly1305, whose Create keeps its AEAD mode. It checks the
// identifier, builds the engine and runs SetupEngine, which chooses the cipher core.
#define SB_DEFINE_PLAIN_CREATE(ClassName)                             \
  std::unique_ptr<ClassName> ClassName::Create(int32_t AlgID, CM M) { \
    if (!ClassName##_Accepts(AlgID)) RaiseUnsupported(AlgID);         \
    std::unique_ptr<ClassName> Engine(new ClassName());               \
    Engine->SetupEngine(AlgID, M);                                    \
    return Engine;                                                    \
  }

// In each registration the flag marks the stream classes, and the first identifier listed is the
// one Create(M) uses. Both ChaCha20 classes accept algChaCha20 and are told apart only by the MAC
// check.
SB_DEFINE_PACK_ENGINE_CLASS(TElBuiltInIdentitySymmetricCrypto, true, algIdentity)
SB_DEFINE_PLAIN_CREATE(TElBuiltInIdentitySymmetricCrypto)
SB_DEFINE_PACK_ENGINE_CLASS(TElBuiltInBlowfishSymmetricCrypto, false, algBlowfish)
SB_DEFINE_PLAIN_CREATE(TElBuiltInBlowfishSymmetricCrypto)
SB_DEFINE_PACK_ENGINE_CLASS(TElBuiltInTwofishSymmetricCrypto, false, algTwofish, algTwofish128,
                            algTwofish192, algTwofish256)
SB_DEFINE_PLAIN_CREATE(TElBuiltInTwofishSymmetricCrypto)
SB_DEFINE_PACK_ENGINE_CLASS(TElBuiltInCAST128SymmetricCrypto, false, algCAST128)
SB_DEFINE_PLAIN_CREATE(TElBuiltInCAST128SymmetricCrypto)
SB_DEFINE_PACK_ENGINE_CLASS(TElBuiltInRC2SymmetricCrypto, false, algRC2)
SB_DEFINE_PLAIN_CREATE(TElBuiltInRC2SymmetricCrypto)
SB_DEFINE_PACK_ENGINE_CLASS(TElBuiltInRC4SymmetricCrypto, true, algRC4)
SB_DEFINE_PLAIN_CREATE(TElBuiltInRC4SymmetricCrypto)
SB_DEFINE_PACK_ENGINE_CLASS(TElBuiltInSEEDSymmetricCrypto, false, algSEED)
SB_DEFINE_PLAIN_CREATE(TElBuiltInSEEDSymmetricCrypto)
SB_DEFINE_PACK_ENGINE_CLASS(TElBuiltInRabbitSymmetricCrypto, true, algRabbit)
SB_DEFINE_PLAIN_CREATE(TElBuiltInRabbitSymmetricCrypto)
SB_DEFINE_PACK_ENGINE_CLASS(TElBuiltInDESSymmetricCrypto, false, algDES)
SB_DEFINE_PLAIN_CREATE(TElBuiltInDESSymmetricCrypto)
SB_DEFINE_PACK_ENGINE_CLASS(TElBuiltIn3DESSymmetricCrypto, false, alg3DES)
SB_DEFINE_PLAIN_CREATE(TElBuiltIn3DESSymmetricCrypto)
SB_DEFINE_PACK_ENGINE_CLASS(TElBuiltInCamelliaSymmetricCrypto, false, algCamellia, algCamellia128,
                            algCamellia192, algCamellia256)
SB_DEFINE_PLAIN_CREATE(TElBuiltInCamelliaSymmetricCrypto)
SB_DEFINE_PACK_ENGINE_CLASS(TElBuiltInSerpentSymmetricCrypto, false, algSerpent, algSerpent128,
                            algSerpent192, algSerpent256)
SB_DEFINE_PLAIN_CREATE(TElBuiltInSerpentSymmetricCrypto)
SB_DEFINE_PACK_ENGINE_CLASS(TElBuiltInChaCha20SymmetricCrypto, true, algChaCha20)
SB_DEFINE_PLAIN_CREATE(TElBuiltInChaCha20SymmetricCrypto)
SB_DEFINE_PACK_ENGINE_CLASS(TElBuiltInAEADChaCha20Poly1305SymmetricCrypto, true, algChaCha20)
SB_DEFINE_PACK_ENGINE_CLASS(TElBuiltInGOST28147SymmetricCrypto, false, algGOST28147)
SB_DEFINE_PLAIN_CREATE(TElBuiltInGOST28147SymmetricCrypto)

// ---------------------------------------------------------------------------
// RC4: dropped keystream bytes after keying.

void TElBuiltInRC4SymmetricCrypto::BuildEncryptionSchedule() {
  // The base keying runs first, so the dropped bytes are the first keystream the newly keyed core
  // produces.
  TElBuiltInPackStreamSymmetricCrypto::BuildEncryptionSchedule();
  // Zero or a negative value skips nothing.
  if (FSkipKeyStreamBytes > 0) {
    // For example, 1024 draws and drops 1024 bytes, so the first byte of data is combined with
    // keystream byte 1025. The buffer is allocated again on each schedule build.
    ByteArray Discard(static_cast<size_t>(FSkipKeyStreamBytes));
    FCore->Keystream(Discard.data(), Discard.size());
  }
}

// ---------------------------------------------------------------------------
// ChaCha20: nonce and starting block counter.

ByteArray TElBuiltInChaCha20SymmetricCrypto::StreamIV() const {
  // A non-empty FNonce takes precedence over the key object's IV; it is also the IV that the base
  // class checks against the core.
  return FNonce.empty() ? FKeyMaterial->IV() : FNonce;
}

void TElBuiltInChaCha20SymmetricCrypto::BuildEncryptionSchedule() {
  TElBuiltInPackStreamSymmetricCrypto::BuildEncryptionSchedule();
  // The counter is set after SetKey has keyed the core. Zero leaves the counter as SetKey left it.
  if (FCounter != 0) FCore->SetBlockCounter(static_cast<uint32_t>(FCounter));
}

// ---------------------------------------------------------------------------
// ChaCha20-Poly1305.

std::unique_ptr<TElBuiltInAEADChaCha20Poly1305SymmetricCrypto>
TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::Create(int32_t AlgID, CM M) {
  // The same check the plain Create macro makes, using the accept list from this class's
  // registration.
  if (!TElBuiltInAEADChaCha20Poly1305SymmetricCrypto_Accepts(AlgID)) RaiseUnsupported(AlgID);
  std::unique_ptr<TElBuiltInAEADChaCha20Poly1305SymmetricCrypto> Engine(
      new TElBuiltInAEADChaCha20Poly1305SymmetricCrypto());
  // SetupEngine picks the stream core and sets the mode up first; the AEAD mode is then restored
  // over it.
  Engine->SetupEngine(AlgID, M);
  // A stream cipher works in the default mode; this class keeps its AEAD mode.
  if (M == CM::cmAEADChaCha20Poly1305) Engine->FMode = M;
  return Engine;
}

TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::~TElBuiltInAEADChaCha20Poly1305SymmetricCrypto() =
    default;

void TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::StartAEAD() {
  // Only the default Poly1305 mode is handled; any other mode reports the algorithm as
  // unsupported.
  if (FPoly1305Mode != TSBPoly1305Mode::pmDefault) RaiseUnsupported(FAlgorithm);
  const ByteArray Key = CheckedKeyValue();
  const ByteArray Nonce = StreamIV();
  // The AEAD construction needs a 32-byte key and a 12-byte nonce exactly. For example, an 8-byte
  // IV is rejected here even if the plain ChaCha20 core took it.
  if (Key.size() != 32 || Nonce.size() != 12) RaiseInvalidKey();
  // A new core is made on every start, so each message begins with fresh authenticator state.
  FAEAD = std::make_unique<TElChaCha20Poly1305Core>();
  FAEAD->Init(Key.data(), Key.size(), Nonce.data(), Nonce.size());
  // The AAD is fed once, before any data; an empty AAD is skipped.
  if (!FAAD.empty()) FAEAD->UpdateAAD(FAAD.data(), FAAD.size());
}

void TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::InitializeEncryption() {
  // The plain ChaCha20 setup runs first, so its key and IV checks apply before the AEAD core is
  // started.
  TElBuiltInChaCha20SymmetricCrypto::InitializeEncryption();
  if (IsAEAD()) StartAEAD();
}

void TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::InitializeDecryption() {
  TElBuiltInChaCha20SymmetricCrypto::InitializeDecryption();
  if (IsAEAD()) StartAEAD();
}

void TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::ProcessEncryptStream(const void* Buffer,
                                                                         void* OutBuffer,
                                                                         int32_t Size) {
  // Outside the AEAD mode the engine behaves as plain ChaCha20.
  if (!IsAEAD())
    return TElBuiltInChaCha20SymmetricCrypto::ProcessEncryptStream(Buffer, OutBuffer, Size);
  // FAEAD exists only between StartAEAD and finalisation, so data that comes before initialisation
  // or after finalisation is refused.
  if (!FAEAD) RaiseInvalidKey();
  // The AEAD core both encrypts and authenticates the data.
  FAEAD->Encrypt(static_cast<const uint8_t*>(Buffer), static_cast<uint8_t*>(OutBuffer),
                 static_cast<size_t>(Size));
}

// Mirrors the encryption path: without AEAD mode it is plain ChaCha20, and with it the data passes
// through the AEAD core.
void TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::ProcessDecryptStream(const void* Buffer,
                                                                         void* OutBuffer,
                                                                         int32_t Size) {
  if (!IsAEAD())
    return TElBuiltInChaCha20SymmetricCrypto::ProcessDecryptStream(Buffer, OutBuffer, Size);
  if (!FAEAD) RaiseInvalidKey();
  FAEAD->Decrypt(static_cast<const uint8_t*>(Buffer), static_cast<uint8_t*>(OutBuffer),
                 static_cast<size_t>(Size));
}

// Without AEAD mode the plain ChaCha20 finalisation is used.
void TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::FinalizeEncryption(void* OutBuffer,
                                                                       int32_t& OutSize) {
  if (!IsAEAD()) return TElBuiltInChaCha20SymmetricCrypto::FinalizeEncryption(OutBuffer, OutSize);
  // Only the first finalisation after a start computes a tag; resetting FAEAD makes later calls
  // produce nothing.
  if (FAEAD) {
    // The 16-byte tag is kept in FTag, not written to OutBuffer, which is why OutSize is 0.
    FTag.assign(16, 0);
    FAEAD->Final(FTag.data());
    FAEAD.reset();
  }
  OutSize = 0;
}

// Without AEAD mode the plain ChaCha20 finalisation is used.
void TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::FinalizeDecryption(void* OutBuffer,
                                                                       int32_t& OutSize) {
  if (!IsAEAD()) return TElBuiltInChaCha20SymmetricCrypto::FinalizeDecryption(OutBuffer, OutSize);
  // The plaintext has gone out with the updates; the finalisation reports
  // whether the expected tag matched (-1 when not), on every call.
  if (FAEAD) {
    // FTag must already hold the expected tag, 1 to 16 bytes long. An empty or longer tag fails
    // without calling Verify. A shorter tag is checked at its own length.
    const bool Good = !FTag.empty() && FTag.size() <= 16 && FAEAD->Verify(FTag.data(), FTag.size());
    FAEAD.reset();
    // On a mismatch the operation is left as decryption, which is how later calls at the end of
    // this method keep reporting the failure.
    FOperation = Good ? TSBBuiltInSymmetricCryptoOperation::coNone
                      : TSBBuiltInSymmetricCryptoOperation::coDecryption;
    OutSize = Good ? 0 : -1;
    return;
  }
  // A later call, after the core is gone, gives -1 if the last check failed and 0 otherwise.
  OutSize = FOperation == TSBBuiltInSymmetricCryptoOperation::coDecryption ? -1 : 0;
}

// ---------------------------------------------------------------------------
// GOST 28147-89.

namespace {

// The number of data bytes processed under one key before the key is meshed.
constexpr int32_t GOSTKeyMeshingInterval = 1024;

// Thrown when a parameter set or S-box value cannot be used; the property keeps its old value.
[[noreturn]] void RaiseInvalidPropertyValue() {
  throw EElSymmetricCryptoError(SInvalidPropertyValue, SB_ENGINE_ERROR_INVALID_PROPERTY_VALUE);
}

}  // namespace

void TElBuiltInGOST28147SymmetricCrypto::ApplySBox(const ByteArray& ParamSet,
                                                   const ByteArray& SBoxes) {
  // The starting box is the GOSTR3411Test set. Explicit S-boxes take precedence over a parameter
  // set, and when both are empty this default is used.
  TSBGOST28147SBox Box = GOST28147ParamSetSBox(TSBGOST28147ParamSet::GOSTR3411Test);
  if (!SBoxes.empty()) {
    if (!GOST28147SBoxFromBytes(SBoxes, Box)) RaiseInvalidPropertyValue();
  } else if (!ParamSet.empty()) {
    TSBGOST28147ParamSet Set;
    if (!GOST28147ParamSetOfOID(ParamSet, Set)) RaiseInvalidPropertyValue();
    Box = GOST28147ParamSetSBox(Set);
  }
  // This cast depends on SetupEngine having created the GOST core for this class's only algorithm.
  static_cast<TElGOST28147Core&>(*FCore).SetSBox(Box);
}

void TElBuiltInGOST28147SymmetricCrypto::SetParamSet(const ByteArray& Value) {
  // The box is applied before the value is stored, so a rejected parameter set throws and leaves
  // FParamSet as it was.
  ApplySBox(Value, FSBoxes);
  FParamSet = Value;
}

void TElBuiltInGOST28147SymmetricCrypto::SetSBoxes(const ByteArray& Value) {
  // Same order as SetParamSet: the new S-boxes are checked and applied before they are stored.
  ApplySBox(FParamSet, Value);
  FSBoxes = Value;
}

void TElBuiltInGOST28147SymmetricCrypto::BuildEncryptionSchedule() {
  // A new message starts from the key object's key, not a meshed one.
  TElBuiltInPackBlockSymmetricCrypto::BuildEncryptionSchedule();
  // Resetting the count restarts the 1024-byte window with the new message.
  FMeshingCount = 0;
}

void TElBuiltInGOST28147SymmetricCrypto::BuildDecryptionSchedule() {
  // Decryption also starts from the unmeshed key and a fresh count.
  TElBuiltInPackBlockSymmetricCrypto::BuildDecryptionSchedule();
  FMeshingCount = 0;
}

void TElBuiltInGOST28147SymmetricCrypto::ProcessCFBMeshed(const void* Buffer, void* OutBuffer,
                                                          int32_t Size, bool Encryption) {
  // The base class's workers, called without virtual dispatch.
  auto Worker = [this, Encryption](const void* In, void* Out, int32_t Count) {
    // Qualified calls reach the base CFB code directly; calling the overrides at the end of the
    // file instead would come back here.
    if (Encryption)
      TElBuiltInPackBlockSymmetricCrypto::ProcessEncryptCFB64(In, Out, Count);
    else
      TElBuiltInPackBlockSymmetricCrypto::ProcessDecryptCFB64(In, Out, Count);
  };
  // Without meshing the whole buffer goes to the base CFB code in one call.
  if (!FUseKeyMeshing) return Worker(Buffer, OutBuffer, Size);
  const auto* In = static_cast<const uint8_t*>(Buffer);
  auto* Out = static_cast<uint8_t*>(OutBuffer);
  // The buffer is cut at every point where the running byte count reaches the interval.
  while (Size > 0) {
    // Meshing happens only when more data comes after a full 1024 bytes, at the start of the next
    // piece.
    if (FMeshingCount == GOSTKeyMeshingInterval) {
      // The boundary falls between blocks, so FVector holds the last
      // ciphertext block: the new key encrypts it into the next register.
      if (FVector.size() != 8) RaiseInvalidKey();
      auto& Core = static_cast<TElGOST28147Core&>(*FCore);
      // The key is meshed first, then the new key encrypts the feedback register, and the count
      // restarts at zero.
      Core.MeshKey();
      Core.EncryptBlock(FVector.data());
      FMeshingCount = 0;
    }
    // For example, with FMeshingCount at 1000 and Size 100, 24 bytes finish the window, the key is
    // meshed, and the other 76 bytes start the next one.
    const int32_t Count = std::min(Size, GOSTKeyMeshingInterval - FMeshingCount);
    Worker(In, Out, Count);
    In += Count;
    Out += Count;
    Size -= Count;
    // The count carries across calls, so windows are measured over the whole message and not per
    // buffer.
    FMeshingCount += Count;
  }
}

// Both CFB directions share the chunking code; the flag picks which base worker it calls.
void TElBuiltInGOST28147SymmetricCrypto::ProcessEncryptCFB64(const void* Buffer, void* OutBuffer,
                                                             int32_t Size) {
  ProcessCFBMeshed(Buffer, OutBuffer, Size, true);
}

// Decryption follows the same chunk boundaries as encryption, so both ends mesh the key at the
// same byte positions.
void TElBuiltInGOST28147SymmetricCrypto::ProcessDecryptCFB64(const void* Buffer, void* OutBuffer,
                                                             int32_t Size) {
  ProcessCFBMeshed(Buffer, OutBuffer, Size, false);
}
