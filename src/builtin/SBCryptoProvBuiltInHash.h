// Built-in hash and HMAC engine and its MAC key.
//
// TElBuiltInHashFunction computes one digest, MAC or checksum chosen by an
// algorithm identifier: Create starts it, Update feeds data, Finish returns
// the result; Reset starts again with the same identifier and key. The HMAC
// rows (RFC 2104) run on the plain digest cores; HMAC-SHA1 runs on the SHA-1
// core of this layer without allocating anything per block. The GOST 28147-89
// MAC (0x7314) runs with the CryptoPro A parameter set and key meshing; its
// key is the key object's 32-byte Value and its starting value the key
// object's IV (zero when empty).
//
// TElBuiltInPBKDF2SHA1 is PBKDF2 with HMAC-SHA1 on the same SHA-1 core, which
// the provider offers through CreatePBKDF2Function.
//
// A MAC key is a TElBuiltInMACKey. The engine reads its Value at the start
// and again at the finish, and replaces a key longer than the hash block by
// its digest, storing the digest back into the key object.
#pragma once

#include <cstdint>
#include <memory>

#include "builtin/SBCryptoProvBuiltIn.h"
#include "builtin/SBSHA.h"
#include "platform/pack/SBDigests.h"
#include "platform/pack/SBRDN.h"
#include "platform/pack/SBTypes.h"
#include "platform/rtl/Streams.h"
#include "provider/SBCryptoProv.h"

namespace SBCryptoProvBuiltInHash {

inline constexpr int32_t SB_HASH_ERROR_INVALID_KEY_MATERIAL = 88070;
inline constexpr int32_t SB_HASH_ERROR_INVALID_PROPERTY_VALUE = 88077;
inline constexpr int32_t SB_HASH_ERROR_UNSUPPORTED_ALGORITHM = 88081;

class EElHashFunctionError : public EElCryptoProviderError {
 public:
  using EElCryptoProviderError::EElCryptoProviderError;
};

class EElHashFunctionUnsupportedError : public EElHashFunctionError {
 public:
  using EElHashFunctionError::EElHashFunctionError;
};

}  // namespace SBCryptoProvBuiltInHash

// ---------------------------------------------------------------------------
// MAC key

// Key object of the built-in provider for MACs: the key bytes (Value) and an
// optional nonce (IV). Created through the inherited constructor with the
// provider that owns it; given back through that provider.
class TElBuiltInMACKey : public TElBuiltInCryptoKey {
 public:
  explicit TElBuiltInMACKey(TElCustomCryptoProvider* CryptoProvider);
  ~TElBuiltInMACKey() override;

  bool IsPublic() const override;
  // A MAC key reports itself public and not secret.
  bool IsSecret() const override;
  bool IsExportable() const override;
  bool IsPersistent() const override;
  bool IsValid() const override;
  int32_t Bits() const override;
  // Always 0, whatever identifier the key was made for.
  int32_t Algorithm() const override;
  TElCustomCryptoKeyContainer* KeyContainer() const override;
  // Always 0; writes are ignored.
  int32_t Mode() const override;
  void SetMode(int32_t Value) override;
  // The nonce.
  const ByteArray& IV() const override;
  void SetIV(const ByteArray& Value) override;
  const ByteArray& Value() const override;
  void SetValue(const ByteArray& Value) override;

  // Handle := 0 and an empty value; the nonce stays.
  void Reset() override;
  // Bits / 8 rounded up random bytes; a count of 0 or less gives an empty value.
  void Generate(int32_t Bits, const TElRelativeDistinguishedName* Params,
                const TSBProgressFunc& ProgressFunc, void* ProgressData) override;
  // Value := a copy of the Size bytes; a negative Size stores an empty value.
  void ImportPublic(const void* Buffer, int32_t Size,
                    const TElRelativeDistinguishedName* Params) override;
  void ImportSecret(const void* Buffer, int32_t Size,
                    const TElRelativeDistinguishedName* Params) override;
  // Size 0 or no buffer: a size query. A smaller room raises 88080 "Buffer
  // too small" and leaves Size as it was.
  void ExportPublic(void* Buffer, int32_t& Size,
                    const TElRelativeDistinguishedName* Params) override;
  // Always reports Size 0 and writes nothing.
  void ExportSecret(void* Buffer, int32_t& Size,
                    const TElRelativeDistinguishedName* Params) override;
  // A new MAC key of the same provider with copies of value and nonce; the
  // caller gives it back through the provider. A provider that is not a
  // built-in provider raises 88084.
  TElCustomCryptoKey* Clone(const TElRelativeDistinguishedName* Params) override;
  TElCustomCryptoKey* ClonePublic(const TElRelativeDistinguishedName* Params) override;
  void ClearPublic() override;
  void ClearSecret() override;
  void ChangeAlgorithm(int32_t Algorithm) override;
  using TElBuiltInCryptoKey::Equals;
  // Same algorithm, value and nonce (compared through Key's accessors).
  bool Equals(const TElCustomCryptoKey* Key, bool PublicOnly,
              const TElRelativeDistinguishedName* Params) override;
  bool Matches(const TElCustomCryptoKey* Key, const TElRelativeDistinguishedName* Params) override;

 private:
  ByteArray FMACValue;
  ByteArray FNonce;
};

// ---------------------------------------------------------------------------
// Hash and HMAC engine

class TElBuiltInHashFunction {
 public:
  // A started engine. Identifiers outside the tables (and those this system
  // has no core for) raise EElHashFunctionUnsupportedError 88081; the MAC
  // rows other than UMAC need a TElBuiltInMACKey (else EElHashFunctionError
  // 88070). Parameters is not used. Key is not owned and must outlive the
  // engine.
  static std::unique_ptr<TElBuiltInHashFunction> Create(
      int32_t Algorithm, const TElRelativeDistinguishedName* Parameters = nullptr,
      TElCustomCryptoKey* Key = nullptr);
  // The identifier of the hash or MAC object identifier (algNone when it has
  // none), then as above.
  static std::unique_ptr<TElBuiltInHashFunction> Create(
      const ByteArray& OID, const TElRelativeDistinguishedName* Parameters = nullptr,
      TElCustomCryptoKey* Key = nullptr);
  ~TElBuiltInHashFunction();
  TElBuiltInHashFunction(const TElBuiltInHashFunction&) = delete;
  TElBuiltInHashFunction& operator=(const TElBuiltInHashFunction&) = delete;

  // Starts again with the same identifier and key.
  void Reset();
  // Feeds Size bytes (Size at least 0; a negative Size feeds nothing).
  void Update(const void* Buffer, int32_t Size);
  void UpdateBuffer(const void* Buffer, int32_t Size);
  // Feeds Count bytes from the stream's position (0: up to the end; cut to
  // the end). Stops early when the stream returns no bytes.
  void Update(TStream& Stream, int64_t Count);
  // Completes the computation; the engine then needs Reset before more data.
  ByteArray Finish();
  // A new engine in the same state, sharing the key object.
  std::unique_ptr<TElBuiltInHashFunction> Clone() const;

  // PropIDShakeOutputLength (every identifier; used by 0x711D and 0x711E
  // until the next start), PropIDGOSTR3411ParamSet and
  // PropIDGOSTR3411Parameters (GOST R 34.11-94 only).
  void SetHashFunctionProp(const ByteArray& PropID, const ByteArray& Value);
  ByteArray GetHashFunctionProp(const ByteArray& PropID, const ByteArray& Default) const;

  static bool IsAlgorithmSupported(int32_t Algorithm);
  static bool IsAlgorithmSupported(const ByteArray& OID);
  // Digest bits of the tables; 88081 outside them.
  static int32_t GetDigestSizeBits(int32_t Algorithm);
  static int32_t GetDigestSizeBits(const ByteArray& OID);

  int32_t Algorithm() const { return FAlgorithm; }
  TElCustomCryptoKey* KeyMaterial() const { return FKeyMaterial; }
  // Only sets the link; the engine does not start again.
  void SetKeyMaterial(TElCustomCryptoKey* Value) { FKeyMaterial = Value; }

 private:
  TElBuiltInHashFunction(int32_t Algorithm, TElCustomCryptoKey* Key);

  void RestartDigest();
  void FeedDigest(const void* Buffer, size_t Size);
  void CompleteDigest();
  // The key bytes of an HMAC row, shortened (and stored back) when longer
  // than the block.
  const ByteArray& PrepareHMACKey();
  // The MAC key at the finish, checked again.
  const ByteArray& CheckedHMACKey() const;

  int32_t FAlgorithm;
  // Which state runs the identifier (see the .cpp).
  uint8_t FKind = 0;
  // The identifier's row of the algorithm table.
  const void* FRow = nullptr;
  // Started (and only then read) by the identifiers that run on SHA-1.
  TSHA1Context FCtxSHA1;
  // The core of every identifier other than SHA-1 and HMAC-SHA1 (for
  // 0x710B the MD5 half); for the GOST digest it lives across starts.
  std::unique_ptr<TElDigestCore> FCore;
  uint32_t FCRC32 = 0;
  ByteArray FDigest;
  TElCustomCryptoKey* FKeyMaterial = nullptr;
  bool FUseHMAC = false;
  int32_t FHMACBlockSize = 0;
  int32_t FShakeOutputLength = 0;
};

// ---------------------------------------------------------------------------
// PBKDF2 with HMAC-SHA1

// The password's inner and outer states are computed once, when the object
// is made; each iteration is then two compressions of the SHA-1 core with
// nothing allocated, and up to four blocks of the output run side by side.
// The states, the U and T values of each block are wiped after use.
class TElBuiltInPBKDF2SHA1 final : public TElCustomPBKDF2Function {
 public:
  // The password is the Size bytes at Password (a longer one than the hash
  // block is replaced by its digest, as HMAC does).
  TElBuiltInPBKDF2SHA1(const void* Password, size_t Size);
  ~TElBuiltInPBKDF2SHA1() override;

  // A Size or Iterations below 1, or a negative SaltSize, raises
  // EElHashFunctionError 88077.
  void Derive(const void* Salt, int32_t SaltSize, int32_t Iterations, void* Out,
              int32_t Size) override;

 private:
  TSHA1HMACKey FKey;
};
