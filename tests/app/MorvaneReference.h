// An independent Morvane file writer on OpenSSL's libcrypto, for tests: the
// 16-byte salt header, then the content XORed with AES-256-CTR under
// D = PBKDF2-HMAC-SHA1(password, header, 2048, 48) with key D[0..31] and
// initial counter D[16..31] (a whole-block big-endian counter).
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane_ref {

// The 48 derived bytes for a password (UTF-8 bytes) and a salt (the header).
inline std::vector<uint8_t> DeriveBytes(const std::string& PasswordUtf8, const std::string& Salt) {
  std::vector<uint8_t> D(48);
  if (PKCS5_PBKDF2_HMAC(PasswordUtf8.data(), static_cast<int>(PasswordUtf8.size()),
                        reinterpret_cast<const unsigned char*>(Salt.data()),
                        static_cast<int>(Salt.size()), 2048, EVP_sha1(), 48, D.data()) != 1)
    throw std::runtime_error("PKCS5_PBKDF2_HMAC failed");
  return D;
}

// Data XOR the AES-256-CTR keystream under Key from counter block Counter.
inline std::string CtrXor(const uint8_t* Key, const uint8_t* Counter, const std::string& Data) {
  EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
  std::string Out(Data.size(), '\0');
  int Len = 0;
  const bool Ok =
      Ctx != nullptr && EVP_EncryptInit_ex(Ctx, EVP_aes_256_ctr(), nullptr, Key, Counter) == 1 &&
      (Data.empty() || EVP_EncryptUpdate(Ctx, reinterpret_cast<unsigned char*>(Out.data()), &Len,
                                         reinterpret_cast<const unsigned char*>(Data.data()),
                                         static_cast<int>(Data.size())) == 1);
  EVP_CIPHER_CTX_free(Ctx);
  if (!Ok) throw std::runtime_error("AES-256-CTR failed");
  return Out;
}

// The payload for Plain under a password and a 16-byte header.
inline std::string Payload(const std::string& Header, const std::string& PasswordUtf8,
                           const std::string& Plain) {
  const std::vector<uint8_t> D = DeriveBytes(PasswordUtf8, Header);
  return CtrXor(D.data(), D.data() + 16, Plain);
}

// A whole Morvane file: the header followed by the payload.
inline std::string EncryptFile(const std::string& Header, const std::string& PasswordUtf8,
                               const std::string& Plain) {
  if (Header.size() != 16) throw std::invalid_argument("the header has 16 bytes");
  return Header + Payload(Header, PasswordUtf8, Plain);
}

// A header as a writer makes it: 16 upper-case hexadecimal digits.
inline std::string HexHeader(std::mt19937_64& Random) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Out;
  for (int i = 0; i < 16; ++i) Out += Digits[Random() & 15];
  return Out;
}

}  // namespace morvane_ref
