// Built-in symmetric engine unit: the symmetric key object and its key blob.
//
// Key blob (the saved form of a symmetric key), big-endian, K key bytes and
// I IV bytes, K + I + 38 bytes in all:
//   0       2   algorithm identifier (low 16 bits)
//   2       2   K
//   4       K   key bytes
//   4+K     2   I
//   6+K     I   IV bytes
//   6+K+I   32  SHA-256 of bytes 0 .. 5+K+I
#pragma once

#include <cstdint>

#include "builtin/SBCryptoProvBuiltIn.h"
#include "builtin/SBCryptoProvBuiltInSym.h"
#include "platform/pack/SBRDN.h"
#include "platform/pack/SBTypes.h"
#include "provider/SBCryptoProv.h"

// Key and IV lengths an imported blob must have for its algorithm identifier.
struct TElSymmetricKeyBlobLengths {
  int32_t MinKey;
  int32_t MaxKey;
  // The IV must be empty or FixedIV bytes long; 0: any length.
  int32_t FixedIV;
};
TElSymmetricKeyBlobLengths SymmetricKeyBlobLengths(int32_t Algorithm);

// The key object of every symmetric algorithm of the built-in provider: key
// bytes, IV and provider mode (inherited) and an algorithm identifier.
class TElBuiltInSymmetricCryptoKey : public TElBuiltInCryptoKey {
 public:
  // The algorithm starts at 0.
  explicit TElBuiltInSymmetricCryptoKey(TElCustomCryptoProvider* CryptoProvider);
  // The algorithm of the object identifier (algNone when it has none) and the
  // IV the cipher parameters carry, if they parse.
  TElBuiltInSymmetricCryptoKey(TElCustomCryptoProvider* CryptoProvider, const ByteArray& AlgOID,
                               const ByteArray& AlgParams);

  bool IsPublic() const override;
  bool IsSecret() const override;
  bool IsExportable() const override;
  bool IsPersistent() const override;
  bool IsValid() const override;
  int32_t Bits() const override;
  int32_t Algorithm() const override;
  TElCustomCryptoKeyContainer* KeyContainer() const override;

  // Handle := 0, mode 0, key and IV emptied; the algorithm stays.
  void Reset() override;
  // Bits / 8 random key bytes; the IV stays. Bits not a multiple of 8 (or
  // negative) raises 88100 "Invalid input block size".
  void Generate(int32_t Bits, const TElRelativeDistinguishedName* Params,
                const TSBProgressFunc& ProgressFunc, void* ProgressData) override;
  // Random IV of Bits / 8 bytes; the key stays.
  virtual void GenerateIV(int32_t Bits);

  // Read a key blob; every failed check raises 88070 "Invalid key material"
  // and leaves the key unchanged. The mode is not changed.
  void ImportPublic(const void* Buffer, int32_t Size,
                    const TElRelativeDistinguishedName* Params) override;
  void ImportSecret(const void* Buffer, int32_t Size,
                    const TElRelativeDistinguishedName* Params) override;
  // Write a key blob. Size 0 (or no buffer): a size query. A smaller room
  // raises 88080 "Buffer too small" and leaves Size. A key or IV longer than
  // 65535 bytes cannot be written: 88070.
  void ExportPublic(void* Buffer, int32_t& Size,
                    const TElRelativeDistinguishedName* Params) override;
  void ExportSecret(void* Buffer, int32_t& Size,
                    const TElRelativeDistinguishedName* Params) override;

  // A new key of this class, same provider, copies of mode, IV and key; its
  // algorithm is 0. A provider that is not built-in raises 88084.
  TElCustomCryptoKey* Clone(const TElRelativeDistinguishedName* Params) override;
  TElCustomCryptoKey* ClonePublic(const TElRelativeDistinguishedName* Params) override;
  void ClearPublic() override;
  void ClearSecret() override;
  // Any value, no check.
  void ChangeAlgorithm(int32_t Algorithm) override;
  using TElBuiltInCryptoKey::Equals;
  // Same algorithm, key bytes and IV (the mode is not compared).
  bool Equals(const TElCustomCryptoKey* Key, bool PublicOnly,
              const TElRelativeDistinguishedName* Params) override;
  bool Matches(const TElCustomCryptoKey* Key, const TElRelativeDistinguishedName* Params) override;

 private:
  int32_t FAlgorithm = 0;
};
