// Password-based encryption and decryption of a buffer with the PKCS #5
// object's scheme: PBES1 (PBKDF1 gives key and IV) or PBES2 (PBKDF2 gives the
// key; the IV is the scheme's). The cipher runs in CBC mode with PKCS #5
// padding through a symmetric cipher front end.
#include <climits>
#include <memory>
#include <string>

#include "crypto/SBPKCS5.h"
#include "crypto/SBSymmetricCrypto.h"
#include "crypto/SBSymmetricCryptoFactory.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBUtils.h"
#include "platform/rtl/SysUtils.h"

// The encryption schemes take the password as the low byte of each character
// (NarrowTextToBytes), not as UTF-8.

void TElPKCS5PBE::Encrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize,
                          const std::u16string& Password) {
  if (OutSize == 0 || OutBuffer == nullptr) {
    // A size the cipher front end would refuse is refused here too, before
    // the answer overflows.
    if (InSize < 0 || InSize > INT32_MAX - 32)
      throw SBSymmetricCrypto::EElSymmetricCryptoError(SInvalidInputSizeFront);
    OutSize = InSize + 32;
    return;
  }
  if (FVersion == TSBPKCS5Version::sbP5v2)
    CryptPBES2(true, InBuffer, InSize, OutBuffer, OutSize, Password);
  else
    CryptPBES1(true, InBuffer, InSize, OutBuffer, OutSize, Password);
}

void TElPKCS5PBE::Decrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize,
                          const std::u16string& Password) {
  if (OutSize == 0 || OutBuffer == nullptr) {
    if (InSize < 0) throw SBSymmetricCrypto::EElSymmetricCryptoError(SInvalidInputSizeFront);
    OutSize = InSize;
    return;
  }
  if (FVersion == TSBPKCS5Version::sbP5v2)
    CryptPBES2(false, InBuffer, InSize, OutBuffer, OutSize, Password);
  else
    CryptPBES1(false, InBuffer, InSize, OutBuffer, OutSize, Password);
}

void TElPKCS5PBE::CryptPBES1(bool Encrypt, const void* InBuffer, int32_t InSize, void* OutBuffer,
                             int32_t& OutSize, const std::u16string& Password) {
  const ByteArray DK = DeriveKeyPBKDF1(NarrowTextToBytes(Password), 16);
  RunCipher(Encrypt, CopyByteRange(DK, 0, 8), CopyByteRange(DK, 8, 8), InBuffer, InSize, OutBuffer,
            OutSize);
}

void TElPKCS5PBE::CryptPBES2(bool Encrypt, const void* InBuffer, int32_t InSize, void* OutBuffer,
                             int32_t& OutSize, const std::u16string& Password) {
  if (FKeyDerivationFunction != algPBKDF2)
    throw EElPKCS5UnsupportedError(
        Format(SPKCS5UnsupportedAlgorithmStr, std::to_string(FKeyDerivationFunction).c_str()));
  const ByteArray DK = DeriveKeyPBKDF2(NarrowTextToBytes(Password), FKeyLength);
  RunCipher(Encrypt, DK, FIV, InBuffer, InSize, OutBuffer, OutSize);
}

void TElPKCS5PBE::RunCipher(bool Encrypt, const ByteArray& Key, const ByteArray& IV,
                            const void* InBuffer, int32_t InSize, void* OutBuffer,
                            int32_t& OutSize) {
  // Freed in reverse order on every exit: front end, key material, factory.
  std::unique_ptr<TElSymmetricCryptoFactory> Factory = TElSymmetricCryptoFactory::Create();
  std::unique_ptr<TElSymmetricKeyMaterial> KeyMaterial = TElSymmetricKeyMaterial::Create();
  std::unique_ptr<TElSymmetricCrypto> Crypto =
      Factory->CreateInstance(FAlgorithm, TSBSymmetricCryptoMode::cmDefault);
  if (!Crypto) throw SBSymmetricCrypto::EElSymmetricCryptoError(SNoCryptoProvider);
  KeyMaterial->SetKey(Key);
  KeyMaterial->SetIV(IV);
  Crypto->SetKeyMaterial(KeyMaterial.get());
  if (Encrypt)
    Crypto->Encrypt(InBuffer, InSize, OutBuffer, OutSize);
  else
    Crypto->Decrypt(InBuffer, InSize, OutBuffer, OutSize);
}
