/*
 * Implements a MAC key that holds raw key bytes and a nonce, and a hash engine that serves plain
 * hashes, HMACs and dedicated MACs through one state machine. A fixed table maps each supported
 * identifier to a kind of state and, for HMAC, its block size and inner hash; an index over the
 * table answers lookups by identifier. RestartDigest sets up the state for the kind (for HMAC,
 * hashing the inner pad), FeedDigest feeds data and CompleteDigest produces FDigest, which Finish
 * moves out. Create always restarts once, so a new engine is ready for Update. PBKDF2 with
 * HMAC-SHA1 is derived at the end in groups of up to four blocks.
 */
#include "builtin/SBCryptoProvBuiltInHash.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBGOST28147.h"
#include "platform/pack/SBRandom.h"
#include "platform/pack/SBUtils.h"
#include "provider/SBCryptoProvUtils.h"

using namespace SBCryptoProvBuiltInHash;

// ---------------------------------------------------------------------------
// MAC key

TElBuiltInMACKey::TElBuiltInMACKey(TElCustomCryptoProvider* CryptoProvider)
    : TElBuiltInCryptoKey(CryptoProvider) {}

TElBuiltInMACKey::~TElBuiltInMACKey() = default;

// The key reports itself as public and not secret, so its bytes travel through the public import
// and export calls; the secret ones below do nothing, and ExportSecret reports size 0.
bool TElBuiltInMACKey::IsPublic() const {
  return true;
}
bool TElBuiltInMACKey::IsSecret() const {
  return false;
}
bool TElBuiltInMACKey::IsExportable() const {
  return true;
}
bool TElBuiltInMACKey::IsPersistent() const {
  return false;
}
bool TElBuiltInMACKey::IsValid() const {
  return true;
}
int32_t TElBuiltInMACKey::Bits() const {
  // Bits counts whole value bytes: a 20-byte value gives 160.
  return static_cast<int32_t>(FMACValue.size() * 8);
}
int32_t TElBuiltInMACKey::Algorithm() const {
  // Always 0, so Equals only accepts keys that also report algorithm 0.
  return 0;
}
TElCustomCryptoKeyContainer* TElBuiltInMACKey::KeyContainer() const {
  return nullptr;
}
int32_t TElBuiltInMACKey::Mode() const {
  return 0;
}
void TElBuiltInMACKey::SetMode(int32_t /*Value*/) {}
const ByteArray& TElBuiltInMACKey::IV() const {
  return FNonce;
}
// The IV doubles as the nonce: UMAC reads it at finish and the GOST MAC at every start.
void TElBuiltInMACKey::SetIV(const ByteArray& Value) {
  FNonce = Value;
}
const ByteArray& TElBuiltInMACKey::Value() const {
  return FMACValue;
}
void TElBuiltInMACKey::SetValue(const ByteArray& Value) {
  FMACValue = Value;
}

void TElBuiltInMACKey::Reset() {
  // Only the value is cleared here; FNonce survives a reset.
  TElBuiltInCryptoKey::Reset();
  FMACValue.clear();
}

void TElBuiltInMACKey::Generate(int32_t Bits, const TElRelativeDistinguishedName* /*Params*/,
                                const TSBProgressFunc& /*ProgressFunc*/, void* /*ProgressData*/) {
  ByteArray NewValue;
  if (Bits > 0) {
    // Bits are rounded up to whole bytes: 129 bits gives (128 / 8) + 1 = 17 random bytes; zero or
    // negative bits leave an empty value.
    NewValue.resize(static_cast<size_t>((Bits - 1) / 8 + 1));
    FillRandomBytes(NewValue.data(), NewValue.size());
  }
  FMACValue = std::move(NewValue);
}

void TElBuiltInMACKey::ImportPublic(const void* Buffer, int32_t Size,
                                    const TElRelativeDistinguishedName* /*Params*/) {
  // Empty or null input clears the value instead of keeping the previous one.
  if (Size <= 0 || Buffer == nullptr) {
    FMACValue.clear();
    return;
  }
  const auto* Bytes = static_cast<const uint8_t*>(Buffer);
  FMACValue.assign(Bytes, Bytes + Size);
}

void TElBuiltInMACKey::ImportSecret(const void* /*Buffer*/, int32_t /*Size*/,
                                    const TElRelativeDistinguishedName* /*Params*/) {}

void TElBuiltInMACKey::ExportPublic(void* Buffer, int32_t& Size,
                                    const TElRelativeDistinguishedName* /*Params*/) {
  const auto Needed = static_cast<int32_t>(FMACValue.size());
  // Size 0 or a null buffer is a size query: the needed length is returned and nothing is copied.
  if (Size == 0 || Buffer == nullptr) {
    Size = Needed;
    return;
  }
  // A buffer that is too small throws and leaves Size as the caller passed it.
  if (Size < Needed) {
    throw EElBuiltInCryptoProviderError(SBufferTooSmall, SB_CRYPTOPROV_ERROR_BUFFER_TOO_SMALL);
  }
  // On success Size becomes the number of bytes written, which may be less than the buffer.
  Size = Needed;
  if (Needed > 0) std::memcpy(Buffer, FMACValue.data(), FMACValue.size());
}

void TElBuiltInMACKey::ExportSecret(void* /*Buffer*/, int32_t& Size,
                                    const TElRelativeDistinguishedName* /*Params*/) {
  Size = 0;
}

TElCustomCryptoKey* TElBuiltInMACKey::Clone(const TElRelativeDistinguishedName* /*Params*/) {
  // Cloning needs a built-in provider, because the clone is bound to the same FCryptoProvider.
  if (!IsBuiltInCryptoProvider(FCryptoProvider)) {
    throw EElBuiltInCryptoProviderError(SUnsupportedCryptoProvider,
                                        SB_BUILTIN_ERROR_UNSUPPORTED_CRYPTO_PROVIDER);
  }
  auto Result = std::make_unique<TElBuiltInMACKey>(FCryptoProvider);
  Result->SetValue(FMACValue);
  // The nonce is copied as well, so the clone compares equal under Equals.
  Result->FNonce = FNonce;
  return Result.release();
}

TElCustomCryptoKey* TElBuiltInMACKey::ClonePublic(const TElRelativeDistinguishedName* Params) {
  return Clone(Params);
}

void TElBuiltInMACKey::ClearPublic() {
  // The value is the whole public part of this key, so clearing it amounts to a full reset.
  Reset();
}
void TElBuiltInMACKey::ClearSecret() {}
void TElBuiltInMACKey::ChangeAlgorithm(int32_t /*Algorithm*/) {}

bool TElBuiltInMACKey::Equals(const TElCustomCryptoKey* Key, bool /*PublicOnly*/,
                              const TElRelativeDistinguishedName* /*Params*/) {
  // PublicOnly is ignored: algorithm, value and IV must all match, and null never matches.
  if (Key == nullptr) return false;
  if (Algorithm() != Key->Algorithm()) return false;
  if (!SameByteArrays(Key->Value(), FMACValue)) return false;
  return SameByteArrays(Key->IV(), FNonce);
}

bool TElBuiltInMACKey::Matches(const TElCustomCryptoKey* Key,
                               const TElRelativeDistinguishedName* Params) {
  return Equals(Key, false, Params);
}

// ---------------------------------------------------------------------------
// Identifier table

namespace {

// Which state an identifier runs on.
enum TKind : uint8_t {
  kSHA1,       // our SHA-1 core
  kMD5SHA1,    // MD5 core and our SHA-1 core side by side
  kCRC32,      // running CRC-32 value
  kDigest,     // a digest core of the pack (GOST R 34.11-94 and SHAKE included)
  kHMACSHA1,   // HMAC on our SHA-1 core
  kHMAC,       // HMAC on a digest core of the pack
  kUMAC,       // UMAC core keyed at every start, nonce from the key's IV
  kPoly1305,   // Poly1305 core keyed at every start
  kBLAKE2MAC,  // keyed BLAKE2 core
  kGOSTMAC,    // GOST 28147-89 MAC core: key from the key's value, IV from its IV
};

struct TAlgorithmRow {
  int32_t Algorithm;
  TKind Kind;
  int32_t BlockSize;      // HMAC block B (MAC rows with the HMAC preparation)
  int32_t HashAlgorithm;  // the hash of an HMAC row
};

// Hashes, then HMAC on a hash, then the MACs of their own; the order does not
// matter (see RowIndex).
constexpr TAlgorithmRow AlgorithmRows[] = {
    {algSHA1, kSHA1, 0, 0},
    {algMD5, kDigest, 0, 0},
    {algMD2, kDigest, 0, 0},
    {algSHA256, kDigest, 0, 0},
    {algSHA384, kDigest, 0, 0},
    {algSHA512, kDigest, 0, 0},
    {algSHA224, kDigest, 0, 0},
    {algRIPEMD160, kDigest, 0, 0},
    {algCRC32, kCRC32, 0, 0},
    {algMD5SHA1, kMD5SHA1, 0, 0},
    {algGOSTR3411, kDigest, 0, 0},
    {algWhirlpool, kDigest, 0, 0},
    {algSHA3_224, kDigest, 0, 0},
    {algSHA3_384, kDigest, 0, 0},
    {algSHA3_512, kDigest, 0, 0},
    {algSHA3_256, kDigest, 0, 0},
    {algBLAKE2s128, kDigest, 0, 0},
    {algBLAKE2s160, kDigest, 0, 0},
    {algBLAKE2s224, kDigest, 0, 0},
    {algBLAKE2s256, kDigest, 0, 0},
    {algBLAKE2b160, kDigest, 0, 0},
    {algBLAKE2b256, kDigest, 0, 0},
    {algBLAKE2b384, kDigest, 0, 0},
    {algBLAKE2b512, kDigest, 0, 0},
    {algSHAKE128, kDigest, 0, 0},
    {algSHAKE256, kDigest, 0, 0},
    {algSHAKE128Len, kDigest, 0, 0},
    {algSHAKE256Len, kDigest, 0, 0},
    {algHMACSHA1, kHMACSHA1, 64, algSHA1},
    {algHMACSHA224, kHMAC, 64, algSHA224},
    {algHMACSHA256, kHMAC, 64, algSHA256},
    {algHMACSHA384, kHMAC, 128, algSHA384},
    {algHMACSHA512, kHMAC, 128, algSHA512},
    {algHMACMD5, kHMAC, 64, algMD5},
    {algHMACRIPEMD160, kHMAC, 64, algRIPEMD160},
    {algHMACSHA3_224, kHMAC, 144, algSHA3_224},
    {algHMACSHA3_256, kHMAC, 136, algSHA3_256},
    {algHMACSHA3_384, kHMAC, 104, algSHA3_384},
    {algHMACSHA3_512, kHMAC, 72, algSHA3_512},
    {algUMAC32, kUMAC, 0, 0},
    {algUMAC64, kUMAC, 0, 0},
    {algUMAC96, kUMAC, 0, 0},
    {algUMAC128, kUMAC, 0, 0},
    {algGOST28147MAC, kGOSTMAC, 64, 0},
    {algPoly1305, kPoly1305, 64, 0},
    {algMACBLAKE2s128, kBLAKE2MAC, 64, 0},
    {algMACBLAKE2s160, kBLAKE2MAC, 64, 0},
    {algMACBLAKE2s224, kBLAKE2MAC, 64, 0},
    {algMACBLAKE2s256, kBLAKE2MAC, 64, 0},
    {algMACBLAKE2b160, kBLAKE2MAC, 64, 0},
    {algMACBLAKE2b256, kBLAKE2MAC, 64, 0},
    {algMACBLAKE2b384, kBLAKE2MAC, 64, 0},
    {algMACBLAKE2b512, kBLAKE2MAC, 64, 0},
};

// Rows by identifier: the hash class (0x71xx) in the first 256 slots, the
// MAC class (0x73xx) in the next 256.
const std::array<const TAlgorithmRow*, 512>& RowIndex() {
  // Built once on first use; the slot is the low byte plus 256 for MAC identifiers, so an
  // identifier with low byte 5 lands in slot 5 if a hash and 261 if a MAC; slots with no row stay
  // null.
  static const std::array<const TAlgorithmRow*, 512> Index = [] {
    std::array<const TAlgorithmRow*, 512> Result{};
    for (const TAlgorithmRow& Row : AlgorithmRows) {
      const size_t Slot = (Row.Algorithm & 0xFF) + (AlgorithmIsMAC(Row.Algorithm) ? 256 : 0);
      Result[Slot] = &Row;
    }
    return Result;
  }();
  return Index;
}

const TAlgorithmRow* FindRow(int32_t Algorithm) {
  // The mask test rejects identifiers with bits outside the class pattern, so only values whose
  // high byte fits 0x71 or 0x73 reach the 256-slot index and the subscript stays in range.
  if (AlgorithmIsHash(Algorithm) && Algorithm == (Algorithm & 0x71FF)) {
    return RowIndex()[static_cast<size_t>(Algorithm & 0xFF)];
  }
  if (AlgorithmIsMAC(Algorithm) && Algorithm == (Algorithm & 0x73FF)) {
    return RowIndex()[static_cast<size_t>(Algorithm & 0xFF) + 256];
  }
  return nullptr;
}

const TAlgorithmRow& RowOf(int32_t Algorithm) {
  // Assumes the identifier is in the table; Create checks IsAlgorithmSupported before the
  // constructor calls this.
  return *FindRow(Algorithm);
}

[[noreturn]] void RaiseUnsupported(int32_t Algorithm) {
  throw EElHashFunctionUnsupportedError(Format(SUnsupportedAlgorithmInt, Algorithm),
                                        SB_HASH_ERROR_UNSUPPORTED_ALGORITHM);
}

[[noreturn]] void RaiseInvalidKeyMaterial() {
  throw EElHashFunctionError(SInvalidKeyMaterial, SB_HASH_ERROR_INVALID_KEY_MATERIAL);
}

[[noreturn]] void RaiseInvalidPropertyValue() {
  throw EElHashFunctionError(SInvalidPropertyValue, SB_HASH_ERROR_INVALID_PROPERTY_VALUE);
}

// Largest HMAC block of the table (SHA3-224).
constexpr size_t MaxHMACBlockSize = 144;

// The block is filled with Fill and the first min(B, key length) bytes are XORed with the key: B
// 64 and a 20-byte key give bytes 0 to 19 as key XOR Fill and bytes 20 to 63 as plain Fill.
void XorPad(uint8_t* Pad, size_t BlockSize, uint8_t Fill, const ByteArray& Key) {
  std::memset(Pad, Fill, BlockSize);
  const size_t Count = std::min(BlockSize, Key.size());
  for (size_t I = 0; I < Count; ++I) Pad[I] ^= Key[I];
}

// The 64-byte pad of HMAC-SHA1 (fixed length, so the loop is vectorised).
void XorPad64(uint8_t* Pad, uint8_t Fill, const ByteArray& Key) {
  // The zeroed buffer extends a short key with zeros to 64 bytes; it holds key bytes, so it is
  // wiped before returning.
  uint8_t Padded[64] = {};
  if (!Key.empty()) std::memcpy(Padded, Key.data(), std::min<size_t>(64, Key.size()));
  for (size_t I = 0; I < 64; ++I) Pad[I] = Padded[I] ^ Fill;
  WipeObject(Padded);
}

void AppendSHA1Digest(ByteArray& Out, const TMessageDigest160& Digest) {
  // Appends the digest structure's bytes in memory order, sizeof(Digest) bytes in all.
  const auto* Bytes = reinterpret_cast<const uint8_t*>(&Digest);
  Out.insert(Out.end(), Bytes, Bytes + sizeof(Digest));
}

}  // namespace

// ---------------------------------------------------------------------------
// Hash and HMAC engine: creation and class functions

TElBuiltInHashFunction::TElBuiltInHashFunction(int32_t Algorithm, TElCustomCryptoKey* Key)
    : FAlgorithm(Algorithm), FKeyMaterial(Key) {
  const TAlgorithmRow& Row = RowOf(Algorithm);
  FRow = &Row;
  FKind = Row.Kind;
  // True for every MAC kind but UMAC, so Poly1305, keyed BLAKE2 and the GOST MAC also go through
  // PrepareHMACKey to get their key; their rows have no hash, so a key longer than 64 bytes is
  // refused for them.
  FUseHMAC = AlgorithmIsMAC(Algorithm) && Row.Kind != kUMAC;
}

TElBuiltInHashFunction::~TElBuiltInHashFunction() = default;

std::unique_ptr<TElBuiltInHashFunction> TElBuiltInHashFunction::Create(
    int32_t Algorithm, const TElRelativeDistinguishedName* /*Parameters*/,
    TElCustomCryptoKey* Key) {
  if (!IsAlgorithmSupported(Algorithm)) RaiseUnsupported(Algorithm);
  std::unique_ptr<TElBuiltInHashFunction> Result(new TElBuiltInHashFunction(Algorithm, Key));
  // The first restart prepares any HMAC key and builds the core, so a wrong key type or an
  // unavailable core throws here rather than at the first Update.
  Result->RestartDigest();
  return Result;
}

std::unique_ptr<TElBuiltInHashFunction> TElBuiltInHashFunction::Create(
    const ByteArray& OID, const TElRelativeDistinguishedName* Parameters, TElCustomCryptoKey* Key) {
  // An OID that maps to no identifier in the table fails the support check in Create.
  return Create(HashAlgorithmFromOID(OID), Parameters, Key);
}

bool TElBuiltInHashFunction::IsAlgorithmSupported(int32_t Algorithm) {
  return FindRow(Algorithm) != nullptr;
}

bool TElBuiltInHashFunction::IsAlgorithmSupported(const ByteArray& OID) {
  return IsAlgorithmSupported(HashAlgorithmFromOID(OID));
}

int32_t TElBuiltInHashFunction::GetDigestSizeBits(int32_t Algorithm) {
  if (FindRow(Algorithm) == nullptr) RaiseUnsupported(Algorithm);
  // The size comes from DigestBitsOfAlgorithm; the table only decides whether the identifier is
  // accepted.
  return DigestBitsOfAlgorithm(Algorithm);
}

int32_t TElBuiltInHashFunction::GetDigestSizeBits(const ByteArray& OID) {
  const int32_t Algorithm = HashAlgorithmFromOID(OID);
  // algNone gets a message naming the dotted OID instead of a number.
  if (Algorithm == algNone) {
    throw EElHashFunctionUnsupportedError(
        Format(SUnsupportedAlgorithmStr, OIDToDottedText(OID).c_str()),
        SB_HASH_ERROR_UNSUPPORTED_ALGORITHM);
  }
  return GetDigestSizeBits(Algorithm);
}

// ---------------------------------------------------------------------------
// Start, feed, finish

const ByteArray& TElBuiltInHashFunction::PrepareHMACKey() {
  // Only a TElBuiltInMACKey is accepted; any other key object, or none, throws.
  auto* Key = BuiltInObjectCast<TElBuiltInMACKey>(FKeyMaterial);
  if (Key == nullptr) RaiseInvalidKeyMaterial();
  const ByteArray& Value = Key->Value();
  // A key longer than the block is replaced by its hash: for HMAC-SHA256 (block 64) a 100-byte key
  // becomes its 32-byte SHA-256 digest.
  if (Value.size() > static_cast<size_t>(FHMACBlockSize)) {
    const TAlgorithmRow& Row = *static_cast<const TAlgorithmRow*>(FRow);
    if (Row.HashAlgorithm == 0) RaiseUnsupported(FAlgorithm);
    ByteArray Short;
    if (Row.HashAlgorithm == algSHA1) {
      // The digest is the key from now on: its stack copy is wiped.
      TMessageDigest160 Digest = DigestSHA1Bytes(Value);
      AppendSHA1Digest(Short, Digest);
      WipeObject(Digest);
    } else {
      Short = DigestOfBuffer(Row.HashAlgorithm, Value.data(), Value.size());
    }
    // The key object keeps the shortened key from now on.
    Key->SetValue(Short);
  }
  return Key->Value();
}

const ByteArray& TElBuiltInHashFunction::CheckedHMACKey() const {
  // The key is read again for the outer pad. A key object that was swapped
  // or whose value grew past the block since the start cannot be used.
  auto* Key = BuiltInObjectCast<TElBuiltInMACKey>(FKeyMaterial);
  if (Key == nullptr || Key->Value().size() > static_cast<size_t>(FHMACBlockSize)) {
    RaiseInvalidKeyMaterial();
  }
  return Key->Value();
}

void TElBuiltInHashFunction::RestartDigest() {
  const TAlgorithmRow& Row = *static_cast<const TAlgorithmRow*>(FRow);
  // Cleared so that a stale result from an earlier run is not left in place.
  FDigest.clear();
  const ByteArray* HMACKey = nullptr;
  if (FUseHMAC) {
    // The block size must be set before PrepareHMACKey, which compares the key length against it.
    FHMACBlockSize = Row.BlockSize;
    HMACKey = &PrepareHMACKey();
  }

  switch (FKind) {
    case kSHA1:
      StartSHA1(FCtxSHA1);
      break;
    case kMD5SHA1:
      StartSHA1(FCtxSHA1);
      // The MD5 core is kept across restarts and only reset.
      if (FCore) {
        FCore->Reset();
      } else {
        FCore = CreateDigestCore(algMD5);
      }
      break;
    case kCRC32:
      FCRC32 = 0;
      break;
    case kDigest:
      // The fixed-length SHAKE variants get their default output length (32 and 64 bytes) on every
      // start, so a length set through the property before a Reset is lost and has to be set
      // again.
      if (FAlgorithm == algSHAKE128Len) FShakeOutputLength = 32;
      if (FAlgorithm == algSHAKE256Len) FShakeOutputLength = 64;
      // The core lives across starts, so a GOST parameter set stays chosen.
      if (FCore) {
        FCore->Reset();
      } else if (FAlgorithm == algGOSTR3411) {
        FCore = std::make_unique<TElGOSTR3411DigestCore>();
      } else {
        FCore = CreateDigestCore(FAlgorithm);
      }
      break;
    case kHMACSHA1: {
      // The padded key, here and below, is wiped on every way out.
      TWipedArray<uint8_t, 64> Pad;
      StartSHA1(FCtxSHA1);
      // The inner pad (key XOR 0x36) is hashed at start; the message follows through FeedDigest.
      XorPad64(Pad.data(), 0x36, *HMACKey);
      FeedSHA1(FCtxSHA1, Pad.data(), 64);
      break;
    }
    case kHMAC: {
      TWipedArray<uint8_t, MaxHMACBlockSize> Pad;
      if (FCore) {
        FCore->Reset();
      } else {
        FCore = CreateDigestCore(Row.HashAlgorithm);
      }
      const auto B = static_cast<size_t>(FHMACBlockSize);
      XorPad(Pad.data(), B, 0x36, *HMACKey);
      FCore->Update(Pad.data(), B);
      break;
    }
    case kUMAC: {
      if (FKeyMaterial == nullptr) RaiseInvalidKeyMaterial();
      // UMAC takes the key's value directly, without PrepareHMACKey, and gets a new core keyed
      // with it on every start.
      FCore.reset();
      const ByteArray& Key = FKeyMaterial->Value();
      FCore = CreateMACCore(FAlgorithm, Key.data(), Key.size());
      break;
    }
    case kPoly1305:
    case kBLAKE2MAC:
      FCore.reset();
      // These cores are built afresh with the prepared key at every start.
      FCore = CreateMACCore(FAlgorithm, HMACKey->data(), HMACKey->size());
      break;
    case kGOSTMAC: {
      // Made at the first start, keyed again at every start. The MAC runs
      // with the CryptoPro A parameter set and its key meshing.
      if (!FCore) {
        auto Mac = std::make_unique<TElGOST28147MACCore>();
        Mac->SetSBox(GOST28147ParamSetSBox(TSBGOST28147ParamSet::CryptoProA));
        Mac->SetUseKeyMeshing(true);
        FCore = std::move(Mac);
      }
      auto& Mac = static_cast<TElGOST28147MACCore&>(*FCore);
      const ByteArray& IV = FKeyMaterial->IV();
      Mac.SetIV(IV.data(), IV.size());
      Mac.SetKey(HMACKey->data(), HMACKey->size());
      Mac.Reset();
      break;
    }
    default:
      RaiseUnsupported(FAlgorithm);
  }
  // Every kind that runs on FCore must have one by now; a core factory that returns nothing makes
  // the identifier unsupported.
  if (FKind != kCRC32 && FKind != kSHA1 && FKind != kHMACSHA1 && !FCore) {
    RaiseUnsupported(FAlgorithm);
  }
}

void TElBuiltInHashFunction::FeedDigest(const void* Buffer, size_t Size) {
  // Empty input is skipped, so a kind whose core is missing is never touched for zero bytes.
  if (Size == 0) return;
  switch (FKind) {
    case kSHA1:
    case kHMACSHA1:
      // The cast holds because Update passes positive int32 sizes and the stream path feeds at
      // most 32768 bytes.
      FeedSHA1(FCtxSHA1, Buffer, static_cast<uint32_t>(Size));
      break;
    case kMD5SHA1:
      FeedSHA1(FCtxSHA1, Buffer, static_cast<uint32_t>(Size));
      FCore->Update(Buffer, Size);
      break;
    case kCRC32:
      FCRC32 = CRC32Feed(FCRC32, Buffer, Size);
      break;
    default:
      // Every other identifier, Poly1305 included, takes all its data.
      FCore->Update(Buffer, Size);
      break;
  }
}

void TElBuiltInHashFunction::CompleteDigest() {
  const auto B = static_cast<size_t>(FHMACBlockSize);
  switch (FKind) {
    case kSHA1:
      FDigest.clear();
      AppendSHA1Digest(FDigest, FinishSHA1(FCtxSHA1));
      break;
    case kMD5SHA1:
      FDigest = FCore->Final();
      AppendSHA1Digest(FDigest, FinishSHA1(FCtxSHA1));
      break;
    case kCRC32:
      // The CRC is stored low byte first: 0x12345678 gives 78 56 34 12.
      FDigest = {static_cast<uint8_t>(FCRC32), static_cast<uint8_t>(FCRC32 >> 8),
                 static_cast<uint8_t>(FCRC32 >> 16), static_cast<uint8_t>(FCRC32 >> 24)};
      break;
    case kDigest:
      if (FAlgorithm == algSHAKE128Len || FAlgorithm == algSHAKE256Len) {
        // The SHAKE output length is applied just before Final; a negative length is clamped to 0.
        FCore->SetDigestSize(static_cast<size_t>(std::max(FShakeOutputLength, 0)));
      }
      FDigest = FCore->Final();
      break;
    case kHMACSHA1: {
      TWipedArray<uint8_t, 64> Pad;
      // The key is checked and the outer pad (key XOR 0x5C) built before the inner digest is
      // finished; the outer hash then covers the pad and the 20-byte inner digest.
      XorPad64(Pad.data(), 0x5C, CheckedHMACKey());
      const TMessageDigest160 Inner = FinishSHA1(FCtxSHA1);
      StartSHA1(FCtxSHA1);
      FeedSHA1(FCtxSHA1, Pad.data(), 64);
      FeedSHA1(FCtxSHA1, &Inner, sizeof(Inner));
      FDigest.clear();
      AppendSHA1Digest(FDigest, FinishSHA1(FCtxSHA1));
      break;
    }
    case kHMAC: {
      TWipedArray<uint8_t, MaxHMACBlockSize> Pad;
      XorPad(Pad.data(), B, 0x5C, CheckedHMACKey());
      const ByteArray Inner = FCore->Final();  // the core starts again by itself
      FCore->Update(Pad.data(), B);
      FCore->Update(Inner.data(), Inner.size());
      FDigest = FCore->Final();
      break;
    }
    case kUMAC: {
      if (FKeyMaterial == nullptr) RaiseInvalidKeyMaterial();
      const ByteArray& Nonce = FKeyMaterial->IV();
      // The nonce is read at finish, so an IV set on the key after the start still applies.
      FCore->SetNonce(Nonce.data(), Nonce.size());
      FDigest = FCore->Final();
      break;
    }
    case kPoly1305:
    case kBLAKE2MAC:
    case kGOSTMAC:
      // Called only for its check, so a swapped or grown key fails here; the returned key is not
      // used.
      CheckedHMACKey();
      FDigest = FCore->Final();
      break;
    default:
      RaiseUnsupported(FAlgorithm);
  }
}

// ---------------------------------------------------------------------------
// Public operations

void TElBuiltInHashFunction::Reset() {
  RestartDigest();
}

void TElBuiltInHashFunction::Update(const void* Buffer, int32_t Size) {
  // Zero and negative sizes are ignored.
  if (Size <= 0) return;
  FeedDigest(Buffer, static_cast<size_t>(Size));
}

void TElBuiltInHashFunction::UpdateBuffer(const void* Buffer, int32_t Size) {
  Update(Buffer, Size);
}

void TElBuiltInHashFunction::Update(TStream& Stream, int64_t Count) {
  constexpr int32_t ChunkSize = 32768;
  const int64_t Available = Stream.Size() - Stream.Position();
  // Count 0 means the rest of the stream, and any other Count is capped at what is left: size 100,
  // position 40 gives 60 for Count 0 and also for Count 100.
  int64_t Remaining = Count == 0 ? Available : std::min(Count, Available);
  if (Remaining <= 0) return;
  std::array<uint8_t, ChunkSize> Chunk;
  while (Remaining > 0) {
    const auto Wanted = static_cast<int32_t>(std::min<int64_t>(Remaining, ChunkSize));
    const int32_t Read = Stream.Read(Chunk.data(), Wanted);
    // A stream that delivers nothing (or fails) ends the update.
    if (Read <= 0) break;
    FeedDigest(Chunk.data(), static_cast<size_t>(Read));
    Remaining -= Read;
  }
}

ByteArray TElBuiltInHashFunction::Finish() {
  CompleteDigest();
  // Every digest is computed again by CompleteDigest before it is read, so
  // the result takes the buffer instead of a copy.
  return std::move(FDigest);
}

std::unique_ptr<TElBuiltInHashFunction> TElBuiltInHashFunction::Clone() const {
  // Create restarts the new engine (preparing the key again); the fields below then overwrite that
  // fresh state with this engine's.
  std::unique_ptr<TElBuiltInHashFunction> Result = Create(FAlgorithm, nullptr, FKeyMaterial);
  Result->FUseHMAC = FUseHMAC;
  Result->FHMACBlockSize = FHMACBlockSize;
  Result->FShakeOutputLength = FShakeOutputLength;
  Result->FCRC32 = FCRC32;
  // The SHA-1 state is live only for the identifiers that started it.
  if (FKind == kSHA1 || FKind == kMD5SHA1 || FKind == kHMACSHA1) Result->FCtxSHA1 = FCtxSHA1;
  Result->FDigest = FDigest;
  // The core is cloned deeply, so the two engines can go on separately.
  Result->FCore = FCore ? FCore->Clone() : nullptr;
  return Result;
}

// ---------------------------------------------------------------------------
// Properties

namespace {

bool AllHexDigits(const ByteArray& Text) {
  // Upper and lower case hex digits are both accepted.
  return std::all_of(Text.begin(), Text.end(), [](uint8_t C) {
    return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f');
  });
}

}  // namespace

void TElBuiltInHashFunction::SetHashFunctionProp(const ByteArray& PropID, const ByteArray& Value) {
  // The GOST properties apply only to GOST R 34.11; for other identifiers these property ids are
  // ignored.
  if (FAlgorithm == algGOSTR3411) {
    auto* Gost = dynamic_cast<TElGOSTR3411DigestCore*>(FCore.get());
    if (SameByteArrays(PropID, PropIDGOSTR3411ParamSet)) {
      static const ByteArray TestSet = DottedTextToOID("1.2.643.2.2.30.0");
      static const ByteArray CryptoProSet = DottedTextToOID("1.2.643.2.2.30.1");
      if (SameByteArrays(Value, TestSet)) {
        Gost->SetParamSet(TSBGOSTR3411ParamSet::Test);
      } else if (SameByteArrays(Value, CryptoProSet)) {
        Gost->SetParamSet(TSBGOSTR3411ParamSet::CryptoPro);
      } else {
        RaiseInvalidPropertyValue();
      }
    } else if (SameByteArrays(PropID, PropIDGOSTR3411Parameters)) {
      // The block must be exactly 128 hex characters.
      if (Value.size() != 128 || !AllHexDigits(Value)) RaiseInvalidPropertyValue();
      TSBGOSTR3411ParamSet ParamSet;
      // Only the two published substitution blocks can be loaded.
      if (!GOSTR3411ParamSetOfSubstBlock(Value, ParamSet)) RaiseUnsupported(FAlgorithm);
      Gost->SetParamSet(ParamSet);
    }
  }
  // The length is stored for any identifier, but only the fixed-length SHAKE variants read it at
  // finish.
  if (SameByteArrays(PropID, PropIDShakeOutputLength)) {
    FShakeOutputLength = PropValueToInt32(Value, 0);
  }
}

ByteArray TElBuiltInHashFunction::GetHashFunctionProp(const ByteArray& PropID,
                                                      const ByteArray& Default) const {
  // Only the SHAKE output length is readable; any other property id returns Default.
  if (SameByteArrays(PropID, PropIDShakeOutputLength)) return Int32ToPropValue(FShakeOutputLength);
  return Default;
}

// ---------------------------------------------------------------------------
// PBKDF2 with HMAC-SHA1

TElBuiltInPBKDF2SHA1::TElBuiltInPBKDF2SHA1(const void* Password, size_t Size) {
  // The HMAC key is prepared once here and reused by every Derive call.
  PrepareSHA1HMACKey(FKey, Password, Size);
}

TElBuiltInPBKDF2SHA1::~TElBuiltInPBKDF2SHA1() = default;

void TElBuiltInPBKDF2SHA1::Derive(const void* Salt, int32_t SaltSize, int32_t Iterations, void* Out,
                                  int32_t Size) {
  // Invalid arguments throw before any output is written; a null salt is allowed only with size 0.
  if (Size < 1 || Iterations < 1 || SaltSize < 0 || (Salt == nullptr && SaltSize > 0) ||
      Out == nullptr)
    RaiseInvalidPropertyValue();
  constexpr int32_t HLen = 20;
  constexpr int32_t Lanes = 4;
  uint8_t* O = static_cast<uint8_t*>(Out);
  // The number of 20-byte blocks is rounded up: Size 50 gives (49 / 20) + 1 = 3.
  const int32_t Blocks = (Size - 1) / HLen + 1;
  // Blocks are run in groups of up to four lanes: 9 blocks give groups starting at 1, 5 and 9 with
  // counts 4, 4 and 1.
  for (int32_t First = 1; First <= Blocks; First += Lanes) {
    const int32_t Count = std::min(Lanes, Blocks - First + 1);
    TSHA1HMACChain Chains[Lanes];
    {
      // U1 = HMAC(salt || INT(i)); T starts as U1.
      TSHA1Context Context;
      for (int32_t L = 0; L < Count; ++L) {
        uint8_t Index[4];
        // The block index is 1-based and big-endian.
        PutUInt32BE(Index, static_cast<uint32_t>(First + L));
        StartSHA1HMAC(Context, FKey);
        FeedSHA1(Context, Salt, static_cast<uint32_t>(SaltSize));
        FeedSHA1(Context, Index, sizeof Index);
        TMessageDigest160 U1 = FinishSHA1HMAC(Context, FKey);
        const auto* Bytes = reinterpret_cast<const uint8_t*>(&U1);
        // U and T both start as U1, read as five big-endian words.
        for (int J = 0; J < 5; ++J) Chains[L].U[J] = Chains[L].T[J] = GetUInt32BE(Bytes + 4 * J);
        WipeObject(U1);
      }
    }
    // The remaining Iterations - 1 rounds run for all lanes together; with Iterations 1 none run
    // and T stays U1.
    AdvanceSHA1HMACChains(FKey, Chains, static_cast<size_t>(Count),
                          static_cast<uint32_t>(Iterations - 1));
    for (int32_t L = 0; L < Count; ++L) {
      TWipedArray<uint8_t, HLen> T;
      for (int J = 0; J < 5; ++J) PutUInt32BE(T.data() + 4 * J, Chains[L].T[J]);
      // Each block goes to its own offset and the last one is cut short: Size 50, block 3 gives
      // offset 40 and 10 bytes copied.
      const int32_t Done = (First + L - 1) * HLen;
      std::memcpy(O + Done, T.data(), static_cast<size_t>(std::min(HLen, Size - Done)));
    }
  }
}
