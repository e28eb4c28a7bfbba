// The AES front end through the default provider against OpenSSL: the
// decryption road (PBKDF2 key material, AES-256-ECB over counter blocks) and
// every key size, mode and padding with data fed in random pieces.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include "TestSupport.h"
#include "crypto/SBSymmetricCrypto.h"
#include "crypto/SBSymmetricCryptoFactory.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBUtils.h"

namespace {

using testsupport::Pattern;

using M = TSBSymmetricCryptoMode;
using P = TSBSymmetricCipherPadding;

// Picks the OpenSSL reference cipher for a key length and front-end mode. Any length other than 16
// or 24 bytes gets the 256-bit variant, and any mode not listed before the default branch uses the
// CFB-128 cipher.
const EVP_CIPHER* OpenSSLCipher(size_t KeyBytes, M Mode) {
  switch (Mode) {
    case M::cmECB:
      return KeyBytes == 16   ? EVP_aes_128_ecb()
             : KeyBytes == 24 ? EVP_aes_192_ecb()
                              : EVP_aes_256_ecb();
    case M::cmCBC:
      return KeyBytes == 16   ? EVP_aes_128_cbc()
             : KeyBytes == 24 ? EVP_aes_192_cbc()
                              : EVP_aes_256_cbc();
    case M::cmCTR:
      return KeyBytes == 16   ? EVP_aes_128_ctr()
             : KeyBytes == 24 ? EVP_aes_192_ctr()
                              : EVP_aes_256_ctr();
    default:  // cmCFB8 is cipher feedback with whole-block feedback, streamed by bytes
      return KeyBytes == 16   ? EVP_aes_128_cfb128()
             : KeyBytes == 24 ? EVP_aes_192_cfb128()
                              : EVP_aes_256_cfb128();
  }
}

// One-shot OpenSSL encryption that serves as the expected value. An empty IV goes in as nullptr,
// since ECB takes none. The buffer keeps 32 spare bytes, more than the single 16-byte padding
// block a padded cipher can add. Return codes are checked with EXPECT, so a failure is recorded
// but the function still returns its output.
ByteArray OpenSSLEncrypt(const EVP_CIPHER* Cipher, const ByteArray& Key, const ByteArray& IV,
                         const ByteArray& Data, bool Pad) {
  EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(Ctx, Cipher, nullptr, Key.data(), IV.empty() ? nullptr : IV.data());
  // With padding off, OpenSSL's Final fails for ECB or CBC input that is not a whole number of
  // blocks, so the caller skips those sizes.
  EVP_CIPHER_CTX_set_padding(Ctx, Pad ? 1 : 0);
  ByteArray Out(Data.size() + 32);
  int Len = 0, Final = 0;
  EXPECT_EQ(EVP_EncryptUpdate(Ctx, Out.data(), &Len, Data.data(), static_cast<int>(Data.size())),
            1);
  EXPECT_EQ(EVP_EncryptFinal_ex(Ctx, Out.data() + Len, &Final), 1);
  EVP_CIPHER_CTX_free(Ctx);
  // Trims the buffer to the bytes Update and Final reported together.
  Out.resize(static_cast<size_t>(Len + Final));
  return Out;
}

// Runs Data through the front end in random pieces, then finalises.
ByteArray RunInPieces(TElSymmetricCrypto& Crypto, bool Encrypt, const ByteArray& Data,
                      std::mt19937& Rng) {
  // Pieces are drawn from 0 to 70 bytes, so empty updates are exercised too. Empty Data skips the
  // loop, and only finalisation runs.
  ByteArray Out(Data.size() + 32);
  size_t Done = 0, Written = 0;
  while (Done < Data.size()) {
    const size_t Piece =
        std::min<size_t>(Data.size() - Done, std::uniform_int_distribution<size_t>(0, 70)(Rng));
    // Room is in and out. Going in it is the room offered, one block more than the piece. Coming
    // out it is the number of bytes written, and that advances Written.
    int32_t Room = static_cast<int32_t>(Piece + 16);
    if (Encrypt)
      Crypto.EncryptUpdate(Data.data() + Done, static_cast<int32_t>(Piece), Out.data() + Written,
                           Room);
    else
      Crypto.DecryptUpdate(Data.data() + Done, static_cast<int32_t>(Piece), Out.data() + Written,
                           Room);
    Done += Piece;
    Written += static_cast<size_t>(Room);
  }
  // Finalisation is offered one 16-byte block, enough for a last padded block.
  int32_t Room = 16;
  if (Encrypt)
    Crypto.FinalizeEncryption(Out.data() + Written, Room);
  else
    Crypto.FinalizeDecryption(Out.data() + Written, Room);
  Written += static_cast<size_t>(Room);
  Out.resize(Written);
  return Out;
}

// Three cases: an ASCII password, a password given both as UTF-16 and as its UTF-8 bytes, and a
// non-ASCII salt. The counts of 1, 3840 and 4001 blocks check one block, exactly one full read,
// and one full read followed by a short one.
TEST(SymmetricCryptoAES, MorvaneRoadMatchesPBKDF2AndAES256ECB) {
  const struct {
    std::u16string Password;
    std::string PasswordUTF8;
    std::u16string Salt;
    std::string SaltUTF8;
    int Blocks;
  } Cases[] = {
      {u"password", "password", u"0123456789ABCDEF", "0123456789ABCDEF", 1},
      {u"Gr\u00fc\u00dfe \u20ac",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac",
       u"a1b2c3d4e5f6a7b8", "a1b2c3d4e5f6a7b8", 3840},
      {u"x", "x", u"\u00e9t\u00e9salt-_-_-_-_", "\xc3\xa9t\xc3\xa9salt-_-_-_-_", 4001},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.PasswordUTF8);
    auto Crypto = TElAESSymmetricCrypto::Create(algAES256, M::cmECB);
    auto KM = TElSymmetricKeyMaterial::Create();
    // 384 bits give 48 bytes. The reference is PBKDF2-HMAC-SHA1 over the UTF-8 forms with 2048
    // iterations, so this pins both the UTF-16 to UTF-8 conversion and those parameters.
    KM->DeriveKey(384, Case.Password, Case.Salt);

    ByteArray Expected(48);
    ASSERT_EQ(
        PKCS5_PBKDF2_HMAC_SHA1(Case.PasswordUTF8.data(), static_cast<int>(Case.PasswordUTF8.size()),
                               reinterpret_cast<const uint8_t*>(Case.SaltUTF8.data()),
                               static_cast<int>(Case.SaltUTF8.size()), 2048, 48, Expected.data()),
        1);
    ASSERT_EQ(KM->Key(), Expected);

    // Bytes 0 to 31 become the AES-256 key. Bytes 16 to 31, the second half of that key, become
    // the initial counter. Both are copied out before SetKey replaces the 48-byte value they are
    // read from.
    const ByteArray Key(KM->Key().begin(), KM->Key().begin() + 32);
    const ByteArray Counter(KM->Key().begin() + 16, KM->Key().begin() + 32);
    KM->SetKey(Key);
    KM->SetIV(Counter);
    Crypto->SetKeyMaterial(KM.get());
    Crypto->SetPadding(P::cpNone);
    Crypto->InitializeEncryption();

    // Counter blocks: the initial block incremented as a big-endian number.
    ByteArray Blocks(static_cast<size_t>(Case.Blocks) * 16);
    ByteArray C = Counter;
    for (int B = 0; B < Case.Blocks; ++B) {
      std::copy(C.begin(), C.end(), Blocks.begin() + B * 16);
      // Adds one with carry from the last byte, stopping at the first byte that did not wrap to
      // zero. For example, a counter ending 00 FF becomes one ending 01 00, and an all-FF counter
      // wraps to all zeros.
      for (int I = 15; I >= 0 && ++C[I] == 0; --I) {
      }
    }
    // Reads of up to 3,840 blocks, output room equal to the input size.
    ByteArray Out(Blocks.size());
    for (size_t Done = 0; Done < Blocks.size();) {
      // 61440 bytes are 3840 blocks. For 4001 blocks that gives one full read, then 161 blocks
      // (2576 bytes).
      const int32_t Size = static_cast<int32_t>(std::min<size_t>(Blocks.size() - Done, 61440));
      int32_t OutSize = Size;
      Crypto->EncryptUpdate(Blocks.data() + Done, Size, Out.data() + Done, OutSize);
      ASSERT_EQ(OutSize, Size);
      Done += static_cast<size_t>(Size);
    }
    // Encrypting successive counter blocks under ECB yields the CTR keystream, checked here
    // against OpenSSL's AES-256-ECB over the same blocks.
    EXPECT_EQ(Out, OpenSSLEncrypt(EVP_aes_256_ecb(), Key, {}, Blocks, false));
    Crypto.reset();  // the stream frees its key material first; either order is safe
  }
}

// The fixed seed 7 makes the random piece sizes the same on every run.
TEST(SymmetricCryptoAES, EveryKeySizeModeAndPaddingRoundTripsLikeOpenSSL) {
  std::mt19937 Rng(7);
  for (int32_t Alg : {algAES128, algAES192, algAES256}) {
    const size_t KeyBytes = Alg == algAES128 ? 16 : Alg == algAES192 ? 24 : 32;
    for (M Mode : {M::cmECB, M::cmCBC, M::cmCTR, M::cmCFB8}) {
      for (P Padding : {P::cpNone, P::cpPKCS5}) {
        // Padding is applied only to ECB and CBC. For CTR and CFB the cpPKCS5 run is compared with
        // unpadded OpenSSL output, so padding is expected to have no effect there.
        const bool Block = Mode == M::cmECB || Mode == M::cmCBC;
        const bool Pad = Block && Padding == P::cpPKCS5;
        for (size_t Size : {size_t(0), size_t(16), size_t(37), size_t(1000), size_t(4096)}) {
          // Sizes 37 and 1000 are not multiples of 16, so unpadded block modes run only 0, 16 and
          // 4096.
          if (Block && !Pad && Size % 16 != 0) continue;
          SCOPED_TRACE(testing::Message() << "alg " << Alg << " mode " << int(Mode) << " pad "
                                          << int(Padding) << " size " << Size);
          // Each seed depends on Size, so every size gets different key, IV and data bytes.
          const ByteArray Key = Pattern(KeyBytes, Alg + Size);
          const ByteArray IV = Mode == M::cmECB ? ByteArray() : Pattern(16, 99 + Size);
          const ByteArray Data = Pattern(Size, 5 + Size);
          auto KM = TElSymmetricKeyMaterial::Create();
          KM->SetKey(Key);
          KM->SetIV(IV);
          auto Crypto = TElAESSymmetricCrypto::Create(Alg, Mode);
          Crypto->SetKeyMaterial(KM.get());
          Crypto->SetPadding(Padding);

          Crypto->InitializeEncryption();
          const ByteArray Cipher = RunInPieces(*Crypto, true, Data, Rng);
          EXPECT_EQ(Cipher, OpenSSLEncrypt(OpenSSLCipher(KeyBytes, Mode), Key, IV, Data, Pad));

          // The same object and key material are re-initialised for decryption, and the ciphertext
          // is fed in fresh random pieces.
          Crypto->InitializeDecryption();
          EXPECT_EQ(RunInPieces(*Crypto, false, Cipher, Rng), Data);
        }
      }
    }
  }
}

// An AES-256 ECB object is expected to report a 16-byte block, a 32-byte key and no stream cipher.
TEST(SymmetricCryptoAES, DefaultProviderAnswersTheRoadConstructor) {
  auto Crypto = TElAESSymmetricCrypto::Create(algAES256, M::cmECB);
  EXPECT_EQ(Crypto->AlgID(), algAES256);
  EXPECT_EQ(Crypto->BlockSize(), 16);
  EXPECT_EQ(Crypto->KeySize(), 32);
  EXPECT_FALSE(Crypto->IsStreamCipher());
  EXPECT_TRUE(TElSymmetricCrypto::IsAlgorithmSupported(algAES192, nullptr));
  EXPECT_FALSE(TElSymmetricCrypto::IsAlgorithmSupported(12345, nullptr));
  int32_t KeyLen = -1, BlockLen = -1;
  TElSymmetricCrypto::GetDefaultKeyAndBlockLengths(algAES128, KeyLen, BlockLen, nullptr);
  EXPECT_EQ(KeyLen, 16);
  EXPECT_EQ(BlockLen, 16);

  // An unknown identifier must throw EElSymmetricCryptoError with error code 0. ADD_FAILURE
  // records the case where nothing was thrown.
  try {
    TElAESSymmetricCrypto::Create(12345, M::cmECB);
    ADD_FAILURE() << "no error";
  } catch (const SBSymmetricCrypto::EElSymmetricCryptoError& E) {
    EXPECT_EQ(E.Message(), "Unsupported algorithm 12345");
    EXPECT_EQ(E.ErrorCode(), 0);
  }
  // By mode alone, with or without a manager: AES-128, usable at once.
  auto KM = TElSymmetricKeyMaterial::Create();
  KM->SetKey(Pattern(16, 1));
  KM->SetIV(Pattern(16, 2));
  // Both mode-only constructors are expected to choose AES-128, so the 16-byte key must initialise
  // without an error.
  for (bool WithManager : {false, true}) {
    auto A = WithManager ? TElAESSymmetricCrypto::Create(M::cmCBC, nullptr, nullptr)
                         : TElAESSymmetricCrypto::Create(M::cmCBC);
    A->SetKeyMaterial(KM.get());
    A->InitializeEncryption();
    EXPECT_EQ(A->AlgID(), algAES128);
    EXPECT_EQ(A->Mode(), M::cmCBC);
  }
}

// A 20-byte key, and then a 16-byte key, are both refused for AES-256, and the failed attempt
// leaves no context behind.
TEST(SymmetricCryptoAES, KeyOfTheWrongLengthIsRefusedAtInitialisation) {
  auto KM = TElSymmetricKeyMaterial::Create();
  KM->SetKey(Pattern(20, 3));
  auto Crypto = TElAESSymmetricCrypto::Create(algAES256, M::cmECB);
  Crypto->SetKeyMaterial(KM.get());
  EXPECT_THROW(Crypto->InitializeEncryption(), EDovariRirarureError);
  EXPECT_EQ(Crypto->Context(), nullptr);
  KM->SetKey(Pattern(16, 3));  // an AES-128 key for AES-256
  EXPECT_THROW(Crypto->InitializeEncryption(), EDovariRirarureError);
}

// The factory is expected to return the AES front end for an AES identifier, with PKCS5 as the
// default padding. An unknown identifier raises the provider manager's error instead.
TEST(SymmetricCryptoAES, FactoryMakesFrontEndsOverASuitableProvider) {
  auto Factory = TElSymmetricCryptoFactory::Create();
  auto Crypto = Factory->CreateInstance(algAES192, M::cmDefault);
  ASSERT_NE(Crypto, nullptr);
  EXPECT_TRUE(TElAESSymmetricCrypto::Class().IsInstance(Crypto.get()));
  EXPECT_EQ(Crypto->AlgID(), algAES192);
  EXPECT_EQ(Crypto->Padding(), P::cpPKCS5);
  EXPECT_THROW(Factory->CreateInstance(12345, M::cmCBC), EElCryptoProviderManagerError);
}

}  // namespace
