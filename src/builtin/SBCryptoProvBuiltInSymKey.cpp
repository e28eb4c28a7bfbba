/*
 * Implements the built-in symmetric key object: random key and IV generation, a key blob whose
 * length fields and SHA-256 digest are checked on import, cloning and comparison. ImportPublic
 * reads the algorithm, key length K and IV length I, bounds them with SymmetricKeyBlobLengths and
 * checks the digest before changing any field. ExportPublic answers a size query first, then
 * writes the same layout and digest. The secret variants go through the same public paths.
 */
#include "builtin/SBCryptoProvBuiltInSymKey.h"

#include <cstring>
#include <memory>

#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBDigests.h"
#include "platform/pack/SBRandom.h"
#include "platform/pack/SBUtils.h"
#include "provider/SBCryptoProvUtils.h"

using SBCryptoProvBuiltInSym::EElSymmetricCryptoError;

namespace {

constexpr const char* SInvalidInputBlockSize = "Invalid input block size";
// 2 + 2 + 2 + 32: a blob with a 16-byte key and 16-byte IV is 16 + 16 + 38 = 70 bytes.
constexpr int32_t BlobOverhead = 38;  // identifier, two lengths, digest
constexpr int32_t BlobDigestSize = 32;
// The largest value a 16-bit length field holds.
constexpr size_t MaxBlobField = 0xFFFF;

[[noreturn]] void RaiseInvalidKeyMaterial() {
  throw EElSymmetricCryptoError(SInvalidKeyMaterial, SB_ENGINE_ERROR_INVALID_KEY_MATERIAL);
}

// Bits 128 gives 16 bytes. Bits 0 gives an empty array without calling the filler. Bits 12 raises
// 88100.
ByteArray RandomBytes(int32_t Bits) {
  if (Bits < 0 || Bits % 8 != 0) {
    throw EElSymmetricCryptoError(SInvalidInputBlockSize, SB_ENGINE_ERROR_INVALID_INPUT_SIZE);
  }
  ByteArray Result(static_cast<size_t>(Bits / 8));
  if (!Result.empty()) FillRandomBytes(Result.data(), Result.size());
  return Result;
}

// Bytes 0x01 0x10 read as 272.
uint32_t ReadUInt16BE(const uint8_t* P) {
  return (uint32_t(P[0]) << 8) | P[1];
}

// Only the low 16 bits are kept, so ExportPublic checks the sizes against MaxBlobField first.
void WriteUInt16BE(uint8_t* P, size_t Value) {
  P[0] = static_cast<uint8_t>(Value >> 8);
  P[1] = static_cast<uint8_t>(Value);
}

}  // namespace

// Yields {MinKey, MaxKey, FixedIV}. For example, algDES takes exactly 8 key bytes and an empty or
// 8-byte IV. An identifier not listed takes 1 to 56 key bytes and an IV of any length.
TElSymmetricKeyBlobLengths SymmetricKeyBlobLengths(int32_t Algorithm) {
  switch (Algorithm) {
    case algRC4:
      return {1, 32, 0};
    case algDES:
      return {8, 8, 8};
    case alg3DES:
      return {24, 24, 8};
    case algRC2:
      return {1, 16, 8};
    case algAES128:
      return {16, 16, 16};
    case algAES192:
      return {24, 24, 16};
    case algAES256:
      return {32, 32, 16};
    case algBlowfish:
      return {4, 56, 8};
    case algTwofish:
    case algCamellia:
    case algSerpent:
      return {16, 32, 16};
    case algCAST128:
    case algIDEA:
      return {16, 16, 8};
    case algGenericSymmetric:
      return {1, 256, 0};
    default:
      return {1, 56, 0};
  }
}

TElBuiltInSymmetricCryptoKey::TElBuiltInSymmetricCryptoKey(TElCustomCryptoProvider* CryptoProvider)
    : TElBuiltInCryptoKey(CryptoProvider) {}

// The key-bit count from the parameters is dropped. The IV stays empty unless the parameters
// parse.
TElBuiltInSymmetricCryptoKey::TElBuiltInSymmetricCryptoKey(TElCustomCryptoProvider* CryptoProvider,
                                                           const ByteArray& AlgOID,
                                                           const ByteArray& AlgParams)
    : TElBuiltInCryptoKey(CryptoProvider), FAlgorithm(AlgorithmFromOID(AlgOID)) {
  int32_t KeyBits = 0;
  ByteArray ParamsIV;
  if (ParseSymmetricAlgorithmParams(AlgOID, AlgParams, KeyBits, ParamsIV)) FIV = ParamsIV;
}

bool TElBuiltInSymmetricCryptoKey::IsPublic() const {
  return true;
}
bool TElBuiltInSymmetricCryptoKey::IsSecret() const {
  return true;
}
bool TElBuiltInSymmetricCryptoKey::IsExportable() const {
  return true;
}
bool TElBuiltInSymmetricCryptoKey::IsPersistent() const {
  return false;
}
bool TElBuiltInSymmetricCryptoKey::IsValid() const {
  return true;
}
int32_t TElBuiltInSymmetricCryptoKey::Bits() const {
  return static_cast<int32_t>(Value().size() * 8);
}
int32_t TElBuiltInSymmetricCryptoKey::Algorithm() const {
  return FAlgorithm;
}
TElCustomCryptoKeyContainer* TElBuiltInSymmetricCryptoKey::KeyContainer() const {
  return nullptr;
}

// The base reset runs first. FAlgorithm is not touched.
void TElBuiltInSymmetricCryptoKey::Reset() {
  TElBuiltInCryptoKey::Reset();
  SetMode(0);
  SetIV({});
  SetValue({});
}

void TElBuiltInSymmetricCryptoKey::Generate(int32_t Bits,
                                            const TElRelativeDistinguishedName* /*Params*/,
                                            const TSBProgressFunc& /*ProgressFunc*/,
                                            void* /*ProgressData*/) {
  SetValue(RandomBytes(Bits));
}

void TElBuiltInSymmetricCryptoKey::GenerateIV(int32_t Bits) {
  SetIV(RandomBytes(Bits));
}

void TElBuiltInSymmetricCryptoKey::ImportPublic(const void* Buffer, int32_t Size,
                                                const TElRelativeDistinguishedName* /*Params*/) {
  // Fewer than 38 bytes cannot hold the identifier, both lengths and the digest, so nothing is
  // read from such a buffer.
  if (Buffer == nullptr || Size < BlobOverhead) RaiseInvalidKeyMaterial();
  const auto* Blob = static_cast<const uint8_t*>(Buffer);
  const auto Algorithm = static_cast<int32_t>(ReadUInt16BE(Blob));
  const auto K = static_cast<int32_t>(ReadUInt16BE(Blob + 2));
  if (Size < K + BlobOverhead) RaiseInvalidKeyMaterial();
  const TElSymmetricKeyBlobLengths Lengths = SymmetricKeyBlobLengths(Algorithm);
  if (K < Lengths.MinKey || K > Lengths.MaxKey) RaiseInvalidKeyMaterial();
  const auto I = static_cast<int32_t>(ReadUInt16BE(Blob + 4 + K));
  // I = 0 always passes. For algAES128, I = 12 is refused and I = 16 passes.
  if (Lengths.FixedIV != 0 && I != 0 && I != Lengths.FixedIV) RaiseInvalidKeyMaterial();
  // With K = 16 and I = 16, Size must be at least 70. Bytes past the digest are ignored.
  if (Size < K + I + BlobOverhead) RaiseInvalidKeyMaterial();
  const size_t Covered = static_cast<size_t>(K + I + 6);
  const ByteArray Digest = SHA256OfBuffer(Blob, Covered);
  if (!SameBuffers(Digest.data(), Blob + Covered, BlobDigestSize)) RaiseInvalidKeyMaterial();

  // Fields are written only after every check has passed, so a failed import leaves the key as it
  // was.
  FAlgorithm = Algorithm;
  SetValue(ByteArray(Blob + 4, Blob + 4 + K));
  SetIV(ByteArray(Blob + 6 + K, Blob + 6 + K + I));
}

void TElBuiltInSymmetricCryptoKey::ImportSecret(const void* Buffer, int32_t Size,
                                                const TElRelativeDistinguishedName* Params) {
  ImportPublic(Buffer, Size, Params);
}

void TElBuiltInSymmetricCryptoKey::ExportPublic(void* Buffer, int32_t& Size,
                                                const TElRelativeDistinguishedName* /*Params*/) {
  const ByteArray& Key = Value();
  const ByteArray& KeyIV = IV();
  // The blob's length fields are 16 bits wide.
  if (Key.size() > MaxBlobField || KeyIV.size() > MaxBlobField) RaiseInvalidKeyMaterial();
  const auto Needed = static_cast<int32_t>(Key.size() + KeyIV.size()) + BlobOverhead;
  // A size query writes nothing and only sets Size.
  if (Size == 0 || Buffer == nullptr) {
    Size = Needed;
    return;
  }
  // Size keeps the caller's value when this throws.
  if (Size < Needed) {
    throw EElSymmetricCryptoError(SBufferTooSmall, SB_ENGINE_ERROR_BUFFER_TOO_SMALL);
  }
  Size = Needed;
  auto* Blob = static_cast<uint8_t*>(Buffer);
  // The identifier is cut to its low 16 bits, as the blob layout holds.
  WriteUInt16BE(Blob, static_cast<uint16_t>(FAlgorithm));
  WriteUInt16BE(Blob + 2, Key.size());
  if (!Key.empty()) std::memcpy(Blob + 4, Key.data(), Key.size());
  uint8_t* IVField = Blob + 4 + Key.size();
  WriteUInt16BE(IVField, KeyIV.size());
  if (!KeyIV.empty()) std::memcpy(IVField + 2, KeyIV.data(), KeyIV.size());
  // Needed - 32 is 6 + K + I, the same range ImportPublic hashes.
  const size_t Covered = static_cast<size_t>(Needed - BlobDigestSize);
  const ByteArray Digest = SHA256OfBuffer(Blob, Covered);
  std::memcpy(Blob + Covered, Digest.data(), BlobDigestSize);
}

void TElBuiltInSymmetricCryptoKey::ExportSecret(void* Buffer, int32_t& Size,
                                                const TElRelativeDistinguishedName* Params) {
  ExportPublic(Buffer, Size, Params);
}

TElCustomCryptoKey* TElBuiltInSymmetricCryptoKey::Clone(
    const TElRelativeDistinguishedName* /*Params*/) {
  if (!IsBuiltInCryptoProvider(FCryptoProvider)) {
    throw EElBuiltInCryptoProviderError(SUnsupportedCryptoProvider,
                                        SB_BUILTIN_ERROR_UNSUPPORTED_CRYPTO_PROVIDER);
  }
  // This constructor leaves the algorithm at 0, and FAlgorithm is not copied. Only mode, IV and
  // key are copied.
  auto Result = std::make_unique<TElBuiltInSymmetricCryptoKey>(FCryptoProvider);
  Result->SetMode(Mode());
  Result->SetIV(IV());
  Result->SetValue(Value());
  // The caller owns the returned key.
  return Result.release();
}

TElCustomCryptoKey* TElBuiltInSymmetricCryptoKey::ClonePublic(
    const TElRelativeDistinguishedName* Params) {
  return Clone(Params);
}

// Both are no-ops: key and IV bytes stay.
void TElBuiltInSymmetricCryptoKey::ClearPublic() {}
void TElBuiltInSymmetricCryptoKey::ClearSecret() {}

void TElBuiltInSymmetricCryptoKey::ChangeAlgorithm(int32_t Algorithm) {
  FAlgorithm = Algorithm;
}

// PublicOnly and the mode play no part, so the public and full comparisons give the same answer.
bool TElBuiltInSymmetricCryptoKey::Equals(const TElCustomCryptoKey* Key, bool /*PublicOnly*/,
                                          const TElRelativeDistinguishedName* /*Params*/) {
  if (Key == nullptr) return false;
  return Algorithm() == Key->Algorithm() && SameByteArrays(Key->Value(), FValue) &&
         SameByteArrays(Key->IV(), FIV);
}

bool TElBuiltInSymmetricCryptoKey::Matches(const TElCustomCryptoKey* Key,
                                           const TElRelativeDistinguishedName* Params) {
  return Equals(Key, false, Params);
}
