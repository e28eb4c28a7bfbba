// Stand-ins for the pack's public-key key and engine classes of the built-in
// provider. This system does no public-key cryptography: the key classes and
// engines exist so that the provider and its contexts can create them, hand
// them keys and read and write their properties, but every operation that
// would need public-key arithmetic (generating, importing or exporting key
// material, signing, verifying, encrypting, decrypting, estimating sizes)
// raises EElBuiltInCryptoProviderError 88067 "Public-key cryptography is not
// supported".
#pragma once

#include <cstdint>
#include <memory>

#include "builtin/SBCryptoProvBuiltIn.h"

inline constexpr int32_t SB_BUILTIN_ERROR_PUBLIC_KEY_UNSUPPORTED = 88067;
inline constexpr const char* SPublicKeyUnsupported = "Public-key cryptography is not supported";

[[noreturn]] void RaisePublicKeyUnsupported();

// ---------------------------------------------------------------------------
// Keys

// Common base of the public-key key classes: holds the algorithm and the
// size the key reports, and no key material.
class TElBuiltInPublicKeyCryptoKey : public TElBuiltInCryptoKey {
 public:
  TElBuiltInPublicKeyCryptoKey(TElCustomCryptoProvider* CryptoProvider, int32_t Algorithm);

  bool IsPublic() const override { return false; }
  bool IsSecret() const override { return false; }
  bool IsExportable() const override { return false; }
  bool IsPersistent() const override { return false; }
  bool IsValid() const override { return false; }
  int32_t Bits() const override { return FBits; }
  int32_t Algorithm() const override { return FAlgorithm; }
  TElCustomCryptoKeyContainer* KeyContainer() const override { return FKeyContainer; }

  // The size in bits the key reports (there is no material to measure).
  void SetBits(int32_t Value) { FBits = Value; }

  void Generate(int32_t Bits, const TElRelativeDistinguishedName* Params,
                const TSBProgressFunc& ProgressFunc, void* ProgressData) override;
  void ImportPublic(const void* Buffer, int32_t Size,
                    const TElRelativeDistinguishedName* Params) override;
  void ImportSecret(const void* Buffer, int32_t Size,
                    const TElRelativeDistinguishedName* Params) override;
  void ExportPublic(void* Buffer, int32_t& Size,
                    const TElRelativeDistinguishedName* Params) override;
  void ExportSecret(void* Buffer, int32_t& Size,
                    const TElRelativeDistinguishedName* Params) override;
  // A key of the same class, algorithm, size and mode.
  TElCustomCryptoKey* Clone(const TElRelativeDistinguishedName* Params) override;
  TElCustomCryptoKey* ClonePublic(const TElRelativeDistinguishedName* Params) override;
  void ClearPublic() override {}
  void ClearSecret() override {}

 protected:
  virtual TElBuiltInPublicKeyCryptoKey* NewOfSameClass() const = 0;

  int32_t FAlgorithm;
  int32_t FBits = 0;
};

#define SB_PUBLIC_KEY_CLASS(Name, Alg)                              \
  class Name : public TElBuiltInPublicKeyCryptoKey {                \
   public:                                                          \
    explicit Name(TElCustomCryptoProvider* CryptoProvider)          \
        : TElBuiltInPublicKeyCryptoKey(CryptoProvider, Alg) {}      \
                                                                    \
   protected:                                                       \
    TElBuiltInPublicKeyCryptoKey* NewOfSameClass() const override { \
      return new Name(FCryptoProvider);                             \
    }                                                               \
  }

SB_PUBLIC_KEY_CLASS(TElBuiltInRSACryptoKey, 0x7401);
SB_PUBLIC_KEY_CLASS(TElBuiltInDSACryptoKey, 0x7402);
SB_PUBLIC_KEY_CLASS(TElBuiltInElgamalCryptoKey, 0x7403);
SB_PUBLIC_KEY_CLASS(TElBuiltInGOST341094CryptoKey, 0x7404);
SB_PUBLIC_KEY_CLASS(TElBuiltInECCryptoKey, 0x7405);
SB_PUBLIC_KEY_CLASS(TElBuiltInDHCryptoKey, 0x7407);
SB_PUBLIC_KEY_CLASS(TElBuiltInGOST34102001CryptoKey, 0x740A);
SB_PUBLIC_KEY_CLASS(TElBuiltInEdDSACryptoKey, 0x740B);

#undef SB_PUBLIC_KEY_CLASS

// ---------------------------------------------------------------------------
// Engines

enum class TSBBuiltInPublicKeyOperation : uint8_t {
  pkoEncrypt,
  pkoDecrypt,
  pkoSign,
  pkoSignDetached,
  pkoVerify,
  pkoVerifyDetached
};

// Verification results, as integers.
inline constexpr int32_t pkvrSuccess = 0;
inline constexpr int32_t pkvrInvalidSignature = 1;
inline constexpr int32_t pkvrKeyNotFound = 2;
inline constexpr int32_t pkvrFailure = 3;

class TElBuiltInPublicKeyCrypto : public TObject {
 public:
  TElCustomCryptoKey* KeyMaterial() const { return FKeyMaterial; }
  void SetKeyMaterial(TElCustomCryptoKey* Value) { FKeyMaterial = Value; }
  bool InputIsHash() const { return FInputIsHash; }
  void SetInputIsHash(bool Value) { FInputIsHash = Value; }

  // Each raises the public-key "unsupported" error.
  virtual void SignInit(bool Detached);
  virtual void VerifyInit(bool Detached, const void* Signature, int32_t SigSize);
  virtual void SignUpdate(const void* Buffer, int32_t Size);
  virtual void VerifyUpdate(const void* Buffer, int32_t Size);
  virtual void SignFinal(void* Buffer, int32_t& Size);
  virtual int32_t VerifyFinal();
  virtual void Encrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  virtual void Decrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  virtual int64_t EstimateOutputSize(int64_t InSize, TSBBuiltInPublicKeyOperation Operation);

 protected:
  TElCustomCryptoKey* FKeyMaterial = nullptr;
  bool FInputIsHash = false;
};

enum class TSBBuiltInRSAPublicKeyCryptoType : uint8_t {
  rsapktPKCS1,
  rsapktOAEP,
  rsapktPSS,
  rsapktSSL3
};

class TElBuiltInRSAPublicKeyCrypto : public TElBuiltInPublicKeyCrypto {
 public:
  TSBBuiltInRSAPublicKeyCryptoType CryptoType = TSBBuiltInRSAPublicKeyCryptoType::rsapktPKCS1;
  int32_t HashAlgorithm = 0x7101;
  ByteArray HashFuncOID;
  int32_t SaltSize = 0;
  int32_t TrailerField = 1;
  int32_t MGFAlgorithm = 0x7101;
  bool UseAlgorithmPrefix = true;
  bool AutoVerifyCreatedSignatures = true;
};

class TElBuiltInDSAPublicKeyCrypto : public TElBuiltInPublicKeyCrypto {};

class TElBuiltInElgamalPublicKeyCrypto : public TElBuiltInPublicKeyCrypto {
 public:
  int32_t HashAlgorithm = 0x7101;
};

class TElBuiltInGOST94PublicKeyCrypto : public TElBuiltInPublicKeyCrypto {
 public:
  int32_t HashAlgorithm = 0x710C;
};

class TElBuiltInECDSAPublicKeyCrypto : public TElBuiltInPublicKeyCrypto {
 public:
  int32_t HashAlgorithm = 0x7101;
  bool PlainECDSA = false;
};

class TElBuiltInDHPublicKeyCrypto : public TElBuiltInPublicKeyCrypto {};

class TElBuiltInECDHPublicKeyCrypto : public TElBuiltInPublicKeyCrypto {};

class TElBuiltInGOST2001PublicKeyCrypto : public TElBuiltInPublicKeyCrypto {
 public:
  int32_t HashAlgorithm = 0x710C;
  ByteArray UKM;
  ByteArray EphemeralKey;
  ByteArray CEKMAC;
};

class TElBuiltInEdDSAPublicKeyCrypto : public TElBuiltInPublicKeyCrypto {
 public:
  bool HashEdDSA = false;
  ByteArray ContextData;
};
