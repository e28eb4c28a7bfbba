/*
 * Tests the block and stream cipher cores from CreateBlockCipherCore and CreateStreamCipherCore,
 * and the ChaCha20-Poly1305 core. Most checks match OpenSSL's output for the same key and data, or
 * published vectors, and then decrypt back. A core must be keyed before use; encrypting without a
 * key, bad key or nonce lengths, and calls out of order are expected to throw EElCipherCoreError.
 * Block output is compared as whole runs, single blocks in place and the little-endian word forms,
 * and stream output across split calls and re-keying.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <string>

#include "TestSupport.h"
#include "platform/pack/SBCiphers.h"
#include "platform/pack/SBUtils.h"

namespace {

using testsupport::Hex;

// OpenSSL's legacy and default providers for the run.
[[maybe_unused]] const testsupport::TOpenSSLProviders& Providers = testsupport::OpenSSLProviders();

// Fills Size bytes with I × 13 + Seed, kept to the low 8 bits, so each buffer is repeatable from
// its seed.
ByteArray Pattern(size_t Size, uint8_t Seed) {
  ByteArray Out(Size);
  for (size_t I = 0; I < Size; ++I) Out[I] = uint8_t(I * 13 + Seed);
  return Out;
}

// OpenSSL's encryption without padding; empty when OpenSSL lacks the cipher.
ByteArray OpenSSLEncrypt(const char* Name, const ByteArray& Key, const ByteArray& IV,
                         const ByteArray& Data, int RC2Bits = 0) {
  // Fetching by name gives null when no loaded provider offers the cipher, which becomes the empty
  // result.
  EVP_CIPHER* C = EVP_CIPHER_fetch(nullptr, Name, nullptr);
  if (!C) return {};
  EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
  // The first init sets only the cipher, so the key length and the RC2 key bits can be changed
  // before the second init loads the key.
  EVP_EncryptInit_ex2(Ctx, C, nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_set_key_length(Ctx, int(Key.size()));
  if (RC2Bits) {
    size_t Bits = size_t(RC2Bits);
    OSSL_PARAM P[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_RC2_KEYBITS, &Bits),
                      OSSL_PARAM_construct_end()};
    EVP_CIPHER_CTX_set_params(Ctx, P);
  }
  // An empty IV passes null, as for the ECB ciphers and RC4.
  EVP_EncryptInit_ex2(Ctx, nullptr, Key.data(), IV.empty() ? nullptr : IV.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(Ctx, 0);
  // 32 spare bytes leave room for EVP_EncryptFinal_ex; the buffer is then cut back to the bytes
  // actually written.
  ByteArray Out(Data.size() + 32);
  int L1 = 0, L2 = 0;
  EVP_EncryptUpdate(Ctx, Out.data(), &L1, Data.data(), int(Data.size()));
  EVP_EncryptFinal_ex(Ctx, Out.data() + L1, &L2);
  EVP_CIPHER_CTX_free(Ctx);
  EVP_CIPHER_free(C);
  Out.resize(size_t(L1 + L2));
  return Out;
}

// One core to test: the algorithm identifier, the key length to use, the expected block size and
// the matching OpenSSL ECB cipher.
struct TBlockRow {
  int32_t Algorithm;
  size_t KeySize, BlockSize;
  const char* OpenSSLName;  // ECB, null when OpenSSL has none
};

// Some algorithms appear twice to cover a second key length, such as 0x7004 with 16 and 5 bytes.
const TBlockRow BlockRows[] = {
    {0x7002, 8, 8, "DES-ECB"},
    {0x7003, 24, 8, "DES-EDE3-ECB"},
    {0x7004, 16, 8, "RC2-ECB"},
    {0x7004, 5, 8, "RC2-ECB"},
    {0x7010, 16, 8, "BF-ECB"},
    {0x7010, 56, 8, "BF-ECB"},
    {0x7011, 32, 16, nullptr},
    {0x7011, 20, 16, nullptr},
    {0x7016, 16, 16, nullptr},
    {0x7017, 24, 16, nullptr},
    {0x7018, 32, 16, nullptr},
    {0x7012, 24, 16, "CAMELLIA-192-ECB"},
    {0x7019, 16, 16, "CAMELLIA-128-ECB"},
    {0x701A, 24, 16, "CAMELLIA-192-ECB"},
    {0x701B, 32, 16, "CAMELLIA-256-ECB"},
    {0x7013, 16, 8, "CAST5-ECB"},
    {0x7014, 16, 8, nullptr},
    {0x7015, 17, 16, nullptr},
    {0x701C, 16, 16, nullptr},
    {0x701D, 24, 16, nullptr},
    {0x701E, 32, 16, nullptr},
    {0x7020, 16, 16, "SEED-ECB"},
    {0x7023, 32, 8, nullptr},
};

}  // namespace

TEST(BlockCipherCores, EveryCoreRoundTripsAndMatchesOpenSSL) {
  for (const auto& R : BlockRows) {
    SCOPED_TRACE(testing::Message() << std::hex << R.Algorithm << std::dec << " key " << R.KeySize);
    auto Core = CreateBlockCipherCore(R.Algorithm);
    ASSERT_TRUE(Core);
    EXPECT_TRUE(IsCipherCoreSupported(R.Algorithm));
    EXPECT_FALSE(IsStreamCipherCore(R.Algorithm));
    EXPECT_EQ(Core->BlockSize(), R.BlockSize);
    int32_t DefKey = -1, DefBlock = -1;
    ASSERT_TRUE(GetCipherCoreDefaultLengths(R.Algorithm, DefKey, DefBlock));
    EXPECT_EQ(size_t(DefBlock), R.BlockSize);
    // Both the default key length and the row's own length must be accepted.
    EXPECT_TRUE(Core->IsKeyLengthValid(size_t(DefKey)));
    EXPECT_TRUE(Core->IsKeyLengthValid(R.KeySize));

    const ByteArray Key = Pattern(R.KeySize, 5), Plain = Pattern(R.BlockSize * 7, 9);
    // Encrypting before any key is set must throw.
    EXPECT_THROW(Core->EncryptBlock(ByteArray(R.BlockSize).data()), EElCipherCoreError);
    Core->SetEncryptionKey(Key.data(), Key.size());
    Core->SetDecryptionKey(Key.data(), Key.size());
    ByteArray Cipher(Plain.size());
    // Seven blocks in one call, compared below with seven single calls and with OpenSSL.
    Core->EncryptBlocks(Plain.data(), Cipher.data(), 7);
    EXPECT_NE(Cipher, Plain);
    // One block at a time and in place give the same.
    ByteArray Single = Plain;
    for (size_t I = 0; I < 7; ++I) Core->EncryptBlock(Single.data() + I * R.BlockSize);
    EXPECT_EQ(Single, Cipher);
    if (R.OpenSSLName) {
      const ByteArray Want = OpenSSLEncrypt(R.OpenSSLName, Key, {}, Plain,
                                            R.Algorithm == 0x7004 ? int(R.KeySize * 8) : 0);
      ASSERT_FALSE(Want.empty()) << "OpenSSL lacks " << R.OpenSSLName;
      EXPECT_EQ(Cipher, Want);
    }
    // Decrypting in place, with source equal to destination, must restore the plaintext.
    Core->DecryptBlocks(Cipher.data(), Cipher.data(), 7);
    EXPECT_EQ(Cipher, Plain);
  }
}

TEST(BlockCipherCores, PublishedVectors) {
  struct TVector {
    int32_t Algorithm;
    const char *Key, *Plain, *Cipher;
  };
  // Single-block vectors: each key and plaintext must encrypt to the listed block.
  const TVector Vectors[] = {
      {0x7002, "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
      {0x7003, "0123456789abcdef23456789abcdef01456789abcdef0123", "5468652071756663",
       "a826fd8ce53b855f"},
      {0x7010, "0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {0x7010, "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {0x7019, "0123456789abcdeffedcba9876543210", "0123456789abcdeffedcba9876543210",
       "67673138549669730857065648eabe43"},
      {0x701B, "0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff",
       "0123456789abcdeffedcba9876543210", "9acc237dff16d76c20ef7c919e3a7509"},
      {0x7016, "00000000000000000000000000000000", "00000000000000000000000000000000",
       "9f589f5cf6122c32b6bfec2f2ae8c35a"},
      {0x7013, "0123456712345678234567893456789a", "0123456789abcdef", "238b4fe5847e44b2"},
      {0x7014, "00010002000300040005000600070008", "0000000100020003", "11fbed2b01986de5"},
  };
  for (const auto& V : Vectors) {
    SCOPED_TRACE(testing::Message() << std::hex << V.Algorithm);
    auto Core = CreateBlockCipherCore(V.Algorithm);
    const ByteArray Key = Hex(V.Key);
    ByteArray Block = Hex(V.Plain);
    Core->SetEncryptionKey(Key.data(), Key.size());
    Core->EncryptBlock(Block.data());
    EXPECT_EQ(Block, Hex(V.Cipher));
  }
}

TEST(BlockCipherCores, WordFormIsLittleEndianOverTheBlockBytes) {
  auto Core = CreateBlockCipherCore(0x7019);
  const ByteArray Key = Hex("0123456789abcdeffedcba9876543210");
  Core->SetEncryptionKey(Key.data(), Key.size());
  Core->SetDecryptionKey(Key.data(), Key.size());
  // The plaintext 01 23 45 67 ... as little-endian words.
  uint32_t W0 = 0x67452301, W1 = 0xEFCDAB89, W2 = 0x98BADCFE, W3 = 0x10325476;
  Core->EncryptWords128(W0, W1, W2, W3);
  // 0x38316767 is the first four output bytes, 67 67 31 38, of the matching vector above, and
  // 0x43beea48 is its last four, 48 ea be 43.
  EXPECT_EQ(W0, 0x38316767u);
  EXPECT_EQ(W3, 0x43beea48u);
  Core->DecryptWords128(W0, W1, W2, W3);
  EXPECT_EQ(W0, 0x67452301u);
  EXPECT_EQ(W2, 0x98BADCFEu);

  auto Des = CreateBlockCipherCore(0x7002);
  const ByteArray DesKey = Hex("133457799bbcdff1");
  Des->SetEncryptionKey(DesKey.data(), DesKey.size());
  uint32_t B0 = 0x67452301, B1 = 0xEFCDAB89;
  Des->EncryptWords64(B0, B1);
  // 0x5413e885 and 0x05b40a0f are the bytes 85e81354 and 0f0ab405 of the single-block vector for
  // the same key.
  EXPECT_EQ(B0, 0x5413e885u);
  EXPECT_EQ(B1, 0x05b40a0fu);
}

TEST(BlockCipherCores, KeyLengthsFollowTheKeyTable) {
  struct TRange {
    int32_t Algorithm;
    std::vector<size_t> Good, Bad;
  };
  // Accepted and refused key lengths in bytes for each algorithm.
  const TRange Ranges[] = {
      {0x7002, {8}, {7, 9, 16}},
      {0x7003, {24}, {16, 8}},
      {0x7004, {1, 16}, {0}},
      {0x7010, {4, 56}, {3, 57}},
      {0x7011, {16, 17, 31, 32}, {15, 33}},
      {0x7012, {16, 24, 32}, {17, 20, 33}},
      {0x7013, {16}, {5, 15}},
      {0x7014, {16}, {8}},
      {0x7015, {16, 23, 32}, {15, 33}},
      {0x7020, {16}, {32}},
      {0x7023, {32}, {16}},
  };
  for (const auto& R : Ranges) {
    auto Core = CreateBlockCipherCore(R.Algorithm);
    for (size_t L : R.Good) {
      const ByteArray Key(L, 0x42);
      EXPECT_NO_THROW(Core->SetEncryptionKey(Key.data(), L))
          << std::hex << R.Algorithm << std::dec << " " << L;
    }
    for (size_t L : R.Bad) {
      // One spare byte keeps the pointer valid even when L is 0.
      const ByteArray Key(L + 1, 0x42);
      EXPECT_THROW(Core->SetEncryptionKey(Key.data(), L), EElCipherCoreError)
          << std::hex << R.Algorithm << std::dec << " " << L;
    }
  }
  // A Twofish key of 20 bytes is the 24-byte key with four zero bytes added.
  auto Short = CreateBlockCipherCore(0x7011), Padded = CreateBlockCipherCore(0x7017);
  ByteArray K20 = Pattern(20, 3), K24 = K20, A(16, 7), B(16, 7);
  // K24 is K20 followed by four zero bytes.
  K24.resize(24, 0);
  Short->SetEncryptionKey(K20.data(), 20);
  Padded->SetEncryptionKey(K24.data(), 24);
  Short->EncryptBlock(A.data());
  Padded->EncryptBlock(B.data());
  // With the same key material and plaintext, 0x7011 with the 20-byte key and 0x7017 with the
  // padded key must give the same block.
  EXPECT_EQ(A, B);
}

TEST(BlockCipherCores, RC2EffectiveKeyBits) {
  // RFC 2268: key 88 bc a9 0e 90 87 5a 7f 0f 79 c3 84 62 7b af b2 with 128
  // effective bits; key 00 x 8 with 63 effective bits.
  auto Core = CreateBlockCipherCore(0x7004);
  ByteArray Key = Hex("88bca90e90875a7f0f79c384627bafb2"), Block(8, 0);
  // No SetEffectiveKeyBits call has been made yet, and this 16-byte key must still give the output
  // of the 128-bit vector.
  Core->SetEncryptionKey(Key.data(), Key.size());
  Core->EncryptBlock(Block.data());
  EXPECT_EQ(Block, Hex("2269552ab0f85ca6"));
  // The effective bits are set before the next key is loaded.
  ASSERT_TRUE(Core->SetEffectiveKeyBits(63));
  Key = ByteArray(8, 0);
  Block = ByteArray(8, 0);
  Core->SetEncryptionKey(Key.data(), Key.size());
  Core->EncryptBlock(Block.data());
  EXPECT_EQ(Block, Hex("ebb773f993278eff"));
  // Zero effective bits throws; a core without the setting returns false instead.
  EXPECT_THROW(Core->SetEffectiveKeyBits(0), EElCipherCoreError);
  EXPECT_FALSE(CreateBlockCipherCore(0x7002)->SetEffectiveKeyBits(40));
}

TEST(StreamCipherCores, ChaCha20RC4AgainstOpenSSLAndRoundTrips) {
  const ByteArray Plain = Pattern(1000, 1);
  // ChaCha20 with a 16-byte IV (counter, nonce) as OpenSSL takes it, and
  // with the 12-byte nonce plus a block counter.
  const ByteArray Key = Pattern(32, 11), IV16 = Hex("07000000000000000000004a00000000");
  auto ChaCha = CreateStreamCipherCore(0x7024);
  ASSERT_TRUE(ChaCha);
  ChaCha->SetKey(Key.data(), Key.size(), IV16.data(), IV16.size());
  ByteArray Out(Plain.size());
  // 333 is 5 × 64 + 13, so the second call starts mid-block and must continue the same keystream.
  ChaCha->Process(Plain.data(), Out.data(), 333);
  ChaCha->Process(Plain.data() + 333, Out.data() + 333, Plain.size() - 333);
  EXPECT_EQ(Out, OpenSSLEncrypt("ChaCha20", Key, IV16, Plain));
  // Dropping the counter bytes leaves the 12-byte nonce; SetBlockCounter(7) then restores the
  // counter they held.
  const ByteArray Nonce(IV16.begin() + 4, IV16.end());
  ChaCha->SetKey(Key.data(), Key.size(), Nonce.data(), Nonce.size());
  ASSERT_TRUE(ChaCha->SetBlockCounter(7));
  ByteArray Again = Plain;
  ChaCha->Process(Again.data(), Again.data(), Again.size());
  EXPECT_EQ(Again, Out);
  // A 16-byte key or a 10-byte nonce is refused.
  EXPECT_THROW(ChaCha->SetKey(Key.data(), 16, Nonce.data(), 12), EElCipherCoreError);
  EXPECT_THROW(ChaCha->SetKey(Key.data(), 32, Nonce.data(), 10), EElCipherCoreError);

  // RFC 8439, 2.4.2: the first bytes of the sunscreen ciphertext.
  const std::string Sun =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
      "sunscreen would be it.";
  const ByteArray RfcKey = Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  // Counter 1 and the vector's nonce, in the same 16-byte layout as IV16.
  const ByteArray RfcIV = Hex("01000000000000000000004a00000000");
  ByteArray SunOut(Sun.size());
  ChaCha->SetKey(RfcKey.data(), 32, RfcIV.data(), RfcIV.size());
  ChaCha->Process(reinterpret_cast<const uint8_t*>(Sun.data()), SunOut.data(), Sun.size());
  EXPECT_EQ(ByteArray(SunOut.begin(), SunOut.begin() + 16),
            Hex("6e2e359a2568f98041ba0728dd0d6981"));

  auto RC4 = CreateStreamCipherCore(0x7001);
  const ByteArray RC4Key = Pattern(13, 2);
  RC4->SetKey(RC4Key.data(), RC4Key.size(), nullptr, 0);
  RC4->Process(Plain.data(), Out.data(), Plain.size());
  EXPECT_EQ(Out, OpenSSLEncrypt("RC4", RC4Key, {}, Plain));
  // Re-keying restarts the RC4 keystream, so the same call now decrypts in place.
  RC4->SetKey(RC4Key.data(), RC4Key.size(), nullptr, 0);
  RC4->Process(Out.data(), Out.data(), Out.size());
  EXPECT_EQ(Out, Plain);
  // RC4 has no block counter, so the call reports false.
  EXPECT_FALSE(RC4->SetBlockCounter(1));
}

TEST(StreamCipherCores, RabbitIdentityAndFactory) {
  const ByteArray Plain = Pattern(100, 4), Key = Pattern(16, 1), IV = Pattern(8, 2);
  auto Rabbit = CreateStreamCipherCore(0x7021);
  // One stream without an IV and one with it, which must differ.
  ByteArray NoIV(100), WithIV(100);
  Rabbit->SetKey(Key.data(), 16, nullptr, 0);
  Rabbit->Process(Plain.data(), NoIV.data(), 100);
  Rabbit->SetKey(Key.data(), 16, IV.data(), 8);
  Rabbit->Process(Plain.data(), WithIV.data(), 100);
  EXPECT_NE(NoIV, WithIV);
  Rabbit->SetKey(Key.data(), 16, IV.data(), 8);
  Rabbit->Process(WithIV.data(), WithIV.data(), 100);  // in place
  EXPECT_EQ(WithIV, Plain);
  Rabbit->SetKey(Key.data(), 16, nullptr, 0);
  ByteArray Pieces = Plain;
  // 37 then 63 bytes must match the single 100-byte call made with the same key and no IV.
  Rabbit->Process(Pieces.data(), Pieces.data(), 37);
  Rabbit->Process(Pieces.data() + 37, Pieces.data() + 37, 63);
  EXPECT_EQ(Pieces, NoIV);
  // An IV of 4 bytes is refused.
  EXPECT_THROW(Rabbit->SetKey(Key.data(), 16, IV.data(), 4), EElCipherCoreError);

  auto Identity = CreateStreamCipherCore(0x700A);
  ByteArray Copy(100, 0);
  // The identity core takes no key and copies input to output.
  Identity->SetKey(nullptr, 0, nullptr, 0);
  Identity->Process(Plain.data(), Copy.data(), 100);
  EXPECT_EQ(Copy, Plain);

  // Each stream core reports a block length of 1 and has no block core.
  for (int32_t Alg : {0x7001, 0x700A, 0x7021, 0x7024}) {
    EXPECT_TRUE(IsStreamCipherCore(Alg));
    EXPECT_EQ(CreateBlockCipherCore(Alg), nullptr);
    int32_t K = -1, B = -1;
    EXPECT_TRUE(GetCipherCoreDefaultLengths(Alg, K, B));
    EXPECT_EQ(B, 1);
  }
  for (int32_t Alg : {0x7005, 0x7007, 0x7022, 0x7025, 0x7101, 0x7FFF}) {
    EXPECT_FALSE(IsCipherCoreSupported(Alg)) << std::hex << Alg;
    EXPECT_EQ(CreateStreamCipherCore(Alg), nullptr);
    int32_t K = -1, B = -1;
    // For unsupported identifiers the call fails and leaves K at -1.
    EXPECT_FALSE(GetCipherCoreDefaultLengths(Alg, K, B));
    EXPECT_EQ(K, -1);
  }
}

TEST(ChaCha20Poly1305, MatchesOpenSSLAndRefusesABadTag) {
  const ByteArray Key = Pattern(32, 3), Nonce = Pattern(12, 4), AAD = Pattern(13, 5),
                  Plain = Pattern(200, 6);
  // OpenSSL's sealing.
  EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
  // OpenSSL seals the same key, nonce, AAD and plaintext to give the expected ciphertext and
  // 16-byte tag.
  EVP_EncryptInit_ex(Ctx, EVP_chacha20_poly1305(), nullptr, Key.data(), Nonce.data());
  int L = 0;
  ByteArray Want(Plain.size()), WantTag(16);
  EVP_EncryptUpdate(Ctx, nullptr, &L, AAD.data(), int(AAD.size()));
  EVP_EncryptUpdate(Ctx, Want.data(), &L, Plain.data(), int(Plain.size()));
  EVP_EncryptFinal_ex(Ctx, Want.data() + L, &L);
  EVP_CIPHER_CTX_ctrl(Ctx, EVP_CTRL_AEAD_GET_TAG, 16, WantTag.data());
  EVP_CIPHER_CTX_free(Ctx);

  TElChaCha20Poly1305Core Aead;
  Aead.Init(Key.data(), 32, Nonce.data(), 12);
  // AAD fed in two pieces must give the same result as OpenSSL's single pass.
  Aead.UpdateAAD(AAD.data(), 5);
  Aead.UpdateAAD(AAD.data() + 5, AAD.size() - 5);
  ByteArray Out(Plain.size()), Tag(16);
  Aead.Encrypt(Plain.data(), Out.data(), 77);
  // Once encryption has begun, further AAD throws, so all AAD must come before the data.
  EXPECT_THROW(Aead.UpdateAAD(AAD.data(), 1), EElCipherCoreError);
  Aead.Encrypt(Plain.data() + 77, Out.data() + 77, Plain.size() - 77);
  Aead.Final(Tag.data());
  EXPECT_EQ(Out, Want);
  EXPECT_EQ(Tag, WantTag);

  // Init starts a new message with the same key and nonce.
  Aead.Init(Key.data(), 32, Nonce.data(), 12);
  Aead.UpdateAAD(AAD.data(), AAD.size());
  Aead.Decrypt(Out.data(), Out.data(), Out.size());
  // Verify compares the computed tag with the 16 bytes given.
  EXPECT_TRUE(Aead.Verify(Tag.data(), 16));
  EXPECT_EQ(Out, Plain);
  // Flipping one bit of the tag must make verification fail.
  Tag[15] ^= 1;
  Aead.Init(Key.data(), 32, Nonce.data(), 12);
  Aead.UpdateAAD(AAD.data(), AAD.size());
  Aead.Decrypt(Want.data(), Out.data(), Want.size());
  EXPECT_FALSE(Aead.Verify(Tag.data(), 16));
  // Calling Final after Verify throws.
  EXPECT_THROW(Aead.Final(Tag.data()), EElCipherCoreError);
}
