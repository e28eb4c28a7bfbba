// Component-pack stand-in: the scrypt and bcrypt password functions.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pack/SBTypes.h"

// Raised by ScryptDeriveKey for parameters it refuses.
class EElScryptError : public EDovariRirarureError {
 public:
  using EDovariRirarureError::EDovariRirarureError;
};

// Raised by TElBCrypt for a cost, salt or password it refuses, and by the
// callers that limit the length of a bcrypt-derived key.
class EElBCryptException : public EDovariRirarureError {
 public:
  using EDovariRirarureError::EDovariRirarureError;
};

// The largest working memory scrypt may use (128 * r * N bytes, and
// 128 * r * p bytes for the input blocks): 1 GiB.
constexpr uint64_t SB_SCRYPT_MAX_MEMORY = uint64_t(1) << 30;

// scrypt (RFC 7914) of the UTF-8 bytes of Password (TextToUTF8Bytes) and Salt,
// with cost N (a power of two above 1), block size r and parallelism p (both
// at least 1, r * p below 2^30), giving Length bytes (0 gives an empty array).
// Refused parameters, and parameters whose working memory would exceed
// SB_SCRYPT_MAX_MEMORY, raise EElScryptError.
ByteArray ScryptDeriveKey(const std::u16string& Password, const ByteArray& Salt, int64_t N,
                          int64_t r, int64_t p, int32_t Length);
// The same with the password given as bytes.
ByteArray ScryptDeriveKey(const ByteArray& Password, const ByteArray& Salt, int64_t N, int64_t r,
                          int64_t p, int32_t Length);

class TElBCrypt {
 public:
  // Raw bcrypt: EksBlowfish set up with cost Rounds (2^Rounds expansion
  // rounds, Rounds from 4 to 31), the 16-byte Salt and the key made of the
  // Password bytes followed by one zero byte, then "OrpheanBeholderScryDoubt"
  // encrypted 64 times in ECB mode; the 24 resulting bytes (six big-endian
  // words). The first 23 of them are what the usual "$2b$" text form encodes.
  // A cost outside 4 to 31, a salt that is not 16 bytes long, or a password
  // longer than 72 bytes (which the usual form would cut without notice)
  // raises EElBCryptException.
  static ByteArray EncryptRaw(int32_t Rounds, const ByteArray& Password, const ByteArray& Salt);
};
