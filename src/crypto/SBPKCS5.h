// Password-based cryptography: PBKDF1 and PBKDF2 key derivation, and the
// PBES1 and PBES2 schemes' parameters (scheme identifier plus DER parameters).
//
// PBKDF2 keys one HMAC key material with the password for the whole
// derivation. Its provider runs the derivation itself where it offers a way
// for the pseudo-random function and key (the built-in provider for
// HMAC-SHA1: the password's HMAC states are computed once, each iteration is
// two compressions of the SHA-1 core); otherwise every call of the function
// goes through a hash context of that provider. A derivation shares nothing
// with another but the provider manager, so separate objects derive on
// separate threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/pack/SBTypes.h"

class TElHMACKeyMaterial;

enum class TSBPKCS5Version { sbP5v1 = 0, sbP5v2 = 1 };

class EElPKCS5Error : public EDovariRirarureError {
 public:
  using EDovariRirarureError::EDovariRirarureError;
};
class EElPKCS5UnsupportedError : public EElPKCS5Error {
 public:
  using EElPKCS5Error::EElPKCS5Error;
};
class EElPKCS5InternalError : public EElPKCS5Error {
 public:
  using EElPKCS5Error::EElPKCS5Error;
};
class EElPKCS5InvalidParameterError : public EElPKCS5Error {
 public:
  using EElPKCS5Error::EElPKCS5Error;
};
class EElPKCS5InvalidPasswordError : public EElPKCS5Error {
 public:
  using EElPKCS5Error::EElPKCS5Error;
};

inline constexpr int32_t SB_PKCS5_ERROR_UNSUPPORTED_ALGORITHM = 7169;

inline constexpr const char* SPKCS5UnsupportedAlgorithmInt = "Unsupported algorithm: %d";
inline constexpr const char* SPKCS5UnsupportedAlgorithmStr = "Unsupported algorithm: %s";
inline constexpr const char* SPKCS5UnsupportedPRF = "Unsupported pseudorandom function: %s";
inline constexpr const char* SPKCS5DigestTooShort = "Digest too short";
inline constexpr const char* SPKCS5InvalidSaltOrIterationCount = "Invalid salt or iteration count";
inline constexpr const char* SPKCS5InternalError = "Internal error";
inline constexpr const char* SPKCS5InvalidParameters = "Invalid parameters";
inline constexpr const char* SPKCS5InvalidIterationCount = "Invalid iteration count";
inline constexpr const char* SPKCS5InvalidKeyLength = "Invalid key length";

class TElPKCS5PBE {
 public:
  // A scheme for the cipher StreamAlg: PBES2 (PBKDF2 with HMAC-SHA-1, any
  // cipher of the cipher table, a random initial vector) when UseNewVersion,
  // else PBES1 with SHA-1 (DES or RC2 only). 2048 iterations and 8 random salt
  // bytes; the parameters are encoded at once. HashAlg has no influence.
  static std::unique_ptr<TElPKCS5PBE> Create(int32_t StreamAlg, int32_t HashAlg,
                                             bool UseNewVersion);
  // A scheme read from its object identifier (DER content octets) and DER
  // parameters.
  static std::unique_ptr<TElPKCS5PBE> Create(const ByteArray& OID, const ByteArray& Params);

  TElPKCS5PBE(const TElPKCS5PBE&) = delete;
  TElPKCS5PBE& operator=(const TElPKCS5PBE&) = delete;
  ~TElPKCS5PBE();

  // Bits / 8 bytes rounded up (Bits >= 1) derived from the password: PBKDF2
  // when the key-derivation function is PBKDF2, else PBKDF1. The text form
  // takes the UTF-8 bytes of the password.
  ByteArray DeriveKey(const std::u16string& Password, int32_t Bits);
  ByteArray DeriveKey(const ByteArray& Password, int32_t Bits);

  // True for the MAC identifiers of the pseudo-random-function table.
  static bool IsPRFSupported(int32_t Alg);
  // True for the seven scheme identifiers / object identifiers.
  static bool IsAlgorithmSupported(int32_t Alg);
  static bool IsAlgorithmSupported(const ByteArray& OID);
  // The scheme identifier of an object identifier; algNone when none matches.
  static int32_t GetAlgorithmByOID(const ByteArray& OID);

  int32_t Algorithm() const { return FAlgorithm; }
  TSBPKCS5Version Version() const { return FVersion; }
  const ByteArray& EncryptionAlgorithmOID() const { return FEncryptionAlgorithm; }
  const ByteArray& EncryptionAlgorithmParams() const { return FEncryptionAlgorithmParams; }
  const ByteArray& Salt() const { return FSalt; }
  void SetSalt(const ByteArray& Value) { FSalt = Value; }
  int32_t IterationCount() const { return FIterationCount; }
  void SetIterationCount(int32_t Value) { FIterationCount = Value; }
  int32_t PseudoRandomFunction() const { return FPseudoRandomFunction; }
  // A value equal to the current one changes nothing; any other must be in
  // the table and have a positive whole-byte digest size, else
  // EElPKCS5UnsupportedError and nothing changes.
  void SetPseudoRandomFunction(int32_t Value);

  // Read-only views of the scheme fields (for the encryption schemes and for
  // inspection).
  int32_t KeyLength() const { return FKeyLength; }
  const ByteArray& IV() const { return FIV; }
  const ByteArray& SymmetricAlgorithmOID() const { return FSymmetricAlgorithm; }
  int32_t KeyDerivationFunction() const { return FKeyDerivationFunction; }
  int32_t PseudoRandomFunctionSize() const { return FPseudoRandomFunctionSize; }
  int32_t HashFunction() const { return FHashFunction; }

  // Encryption and decryption of a buffer under a password with the
  // object's scheme (SBPKCS5Crypt.cpp): CBC with PKCS #5 padding under a key
  // derived from the low byte of each password character (PBES1: PBKDF1,
  // key and IV from its 16 bytes; PBES2: PBKDF2 with the object's IV).
  // OutSize is the room of OutBuffer on entry and the bytes written on
  // return; 0 or no buffer asks for the room (InSize + 32 to encrypt, InSize
  // to decrypt) and derives nothing.
  void Encrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize,
               const std::u16string& Password);
  void Decrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize,
               const std::u16string& Password);

 private:
  TElPKCS5PBE() = default;

  ByteArray DeriveKeyPBKDF1(const ByteArray& Password, int32_t Length);
  ByteArray DeriveKeyPBKDF2(const ByteArray& Password, int32_t Length);
  // The pseudo-random function of Data under Key, through a hash context.
  ByteArray ComputeHMAC(TElHMACKeyMaterial& Key, const ByteArray& Data);

  // The cipher work of both schemes once the key is known.
  void RunCipher(bool Encrypt, const ByteArray& Key, const ByteArray& IV, const void* InBuffer,
                 int32_t InSize, void* OutBuffer, int32_t& OutSize);
  void CryptPBES1(bool Encrypt, const void* InBuffer, int32_t InSize, void* OutBuffer,
                  int32_t& OutSize, const std::u16string& Password);
  void CryptPBES2(bool Encrypt, const void* InBuffer, int32_t InSize, void* OutBuffer,
                  int32_t& OutSize, const std::u16string& Password);

  ByteArray EncodeAlgorithmParams() const;
  ByteArray EncodePBES1Params() const;
  ByteArray EncodePBES2Params() const;
  void ReadPBES1Params(const ByteArray& Params);
  void ReadPBES2Params(const ByteArray& Params);
  void ReadPBKDF2Params(const ByteArray& Params);
  void ReadEncryptionScheme(const ByteArray& OID, const ByteArray& Params);

  int32_t FAlgorithm = 0;
  int32_t FKeyLength = 0;
  int32_t FIterationCount = 0;
  ByteArray FSalt;
  int32_t FKeyDerivationFunction = 0;
  int32_t FPseudoRandomFunction = 0;
  int32_t FPseudoRandomFunctionSize = 0;
  int32_t FHashFunction = 0;
  int32_t FIndex = 0;
  ByteArray FIV;
  ByteArray FEncryptionAlgorithm;
  ByteArray FEncryptionAlgorithmParams;
  ByteArray FSymmetricAlgorithm;
  TSBPKCS5Version FVersion = TSBPKCS5Version::sbP5v1;
};
