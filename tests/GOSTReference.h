// GOST 28147-89 reference outputs for the tests: OpenSSL's libcrypto with the
// "gost" engine (Debian package libengine-gost-openssl, installed by
// scripts/deps.sh) loaded as a black box. Its "gost89" cipher is CFB with
// CryptoPro key meshing, "gost89-cbc" CBC without meshing, and "gost-mac" the
// MAC with meshing; each runs under the parameter set named by its object
// identifier. The engine has no ECB: a block is encrypted as one-block CBC
// under a zero IV.
#pragma once

#include <gtest/gtest.h>
#include <openssl/engine.h>
#include <openssl/evp.h>

#include <cstddef>
#include <string>

#include "platform/pack/SBTypes.h"

namespace gostref {

// The engine API is deprecated in OpenSSL 3, and the GOST engine has no
// provider form in Debian 12 that offers its ciphers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// The test set of GOST 28147-89 and CryptoPro A to D.
inline constexpr const char* TestParamSet = "1.2.643.2.2.31.0";
inline constexpr const char* CryptoProA = "1.2.643.2.2.31.1";
inline constexpr const char* CryptoProB = "1.2.643.2.2.31.2";
inline constexpr const char* CryptoProC = "1.2.643.2.2.31.3";
inline constexpr const char* CryptoProD = "1.2.643.2.2.31.4";

// The engine, loaded once for the process; null (with a test failure) when
// it cannot be loaded.
inline ENGINE* Engine() {
  static ENGINE* E = [] {
    ENGINE_load_dynamic();
    ENGINE* Loaded = ENGINE_by_id("gost");
    if (Loaded != nullptr && ENGINE_init(Loaded) != 1) {
      ENGINE_free(Loaded);
      Loaded = nullptr;
    }
    // The MAC is reached through the engine's key methods.
    if (Loaded != nullptr) {
      ENGINE_register_pkey_meths(Loaded);
      ENGINE_register_pkey_asn1_meths(Loaded);
    }
    return Loaded;
  }();
  EXPECT_NE(E, nullptr) << "the OpenSSL gost engine is missing (scripts/deps.sh installs it)";
  return E;
}

// Name: "gost89" (CFB with meshing) or "gost89-cbc"; no padding.
inline ByteArray Cipher(const char* Name, const char* ParamSet, const ByteArray& Key,
                        const ByteArray& IV, const ByteArray& Data, bool Encrypt = true) {
  ENGINE* E = Engine();
  if (E == nullptr) return {};
  EXPECT_EQ(ENGINE_ctrl_cmd_string(E, "CRYPT_PARAMS", ParamSet, 0), 1) << ParamSet;
  const EVP_CIPHER* C = ENGINE_get_cipher(E, OBJ_sn2nid(Name));
  EXPECT_NE(C, nullptr) << Name;
  if (C == nullptr) return {};
  EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_CipherInit_ex(Ctx, C, E, Key.data(), IV.data(), Encrypt ? 1 : 0), 1);
  EVP_CIPHER_CTX_set_padding(Ctx, 0);
  ByteArray Out(Data.size() + 16);
  int L1 = 0, L2 = 0;
  EXPECT_EQ(EVP_CipherUpdate(Ctx, Out.data(), &L1, Data.data(), int(Data.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(Ctx, Out.data() + L1, &L2), 1);
  EVP_CIPHER_CTX_free(Ctx);
  Out.resize(size_t(L1 + L2));
  return Out;
}

// ECB over whole blocks, each as one-block CBC under a zero IV.
inline ByteArray ECB(const char* ParamSet, const ByteArray& Key, const ByteArray& Data,
                     bool Encrypt = true) {
  const ByteArray Zero(8, 0);
  ByteArray Out;
  for (size_t P = 0; P + 8 <= Data.size(); P += 8) {
    const ByteArray Block(Data.begin() + ptrdiff_t(P), Data.begin() + ptrdiff_t(P + 8));
    const ByteArray Done = Cipher("gost89-cbc", ParamSet, Key, Zero, Block, Encrypt);
    Out.insert(Out.end(), Done.begin(), Done.end());
  }
  return Out;
}

// The 8-byte MAC under a zero IV.
inline ByteArray MAC(const char* ParamSet, const ByteArray& Key, const ByteArray& Data) {
  ENGINE* E = Engine();
  if (E == nullptr) return {};
  std::string HexKey;
  for (uint8_t B : Key) {
    static const char Digits[] = "0123456789abcdef";
    HexKey += Digits[B >> 4];
    HexKey += Digits[B & 15];
  }
  EVP_PKEY_CTX* Gen = EVP_PKEY_CTX_new_id(NID_id_Gost28147_89_MAC, E);
  EVP_PKEY* PKey = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen_init(Gen), 1);
  EXPECT_GT(EVP_PKEY_CTX_ctrl_str(Gen, "hexkey", HexKey.c_str()), 0);
  EXPECT_GT(EVP_PKEY_CTX_ctrl_str(Gen, "paramset", ParamSet), 0) << ParamSet;
  EXPECT_EQ(EVP_PKEY_keygen(Gen, &PKey), 1);
  EVP_MD_CTX* Md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* Sign = nullptr;
  ByteArray Out(8);
  size_t Size = Out.size();
  EXPECT_EQ(EVP_DigestSignInit(Md, &Sign, ENGINE_get_digest(E, NID_id_Gost28147_89_MAC), E, PKey),
            1);
  EXPECT_GT(EVP_PKEY_CTX_ctrl_str(Sign, "size", "8"), 0);
  EXPECT_EQ(EVP_DigestSignUpdate(Md, Data.data(), Data.size()), 1);
  EXPECT_EQ(EVP_DigestSignFinal(Md, Out.data(), &Size), 1);
  EVP_MD_CTX_free(Md);
  EVP_PKEY_free(PKey);
  EVP_PKEY_CTX_free(Gen);
  Out.resize(Size);
  return Out;
}

#pragma GCC diagnostic pop

}  // namespace gostref
