/*
 * Checks the built-in hash function engine against independent references: OpenSSL digests and
 * MACs, Nettle's GOST R 34.11-94 hash, in-file BLAKE2 and CRC-32 code, and published vectors. The
 * fixture supplies a built-in provider and MAC key objects that carry a value and an IV. Its
 * Compute helper creates a new engine for each call, feeds the message in one update and finishes.
 * Engines follow the order Create, then Update any number of times, then Finish, with Reset to
 * start over. The tests cover every supported identifier, key handling, PBKDF2, properties,
 * cloning, stream input and refusals.
 */
#include <gtest/gtest.h>
#include <nettle/gosthash94.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "GOSTReference.h"
#include "TestSupport.h"
#include "builtin/SBCryptoProvBuiltIn.h"
#include "builtin/SBCryptoProvBuiltInHash.h"
#include "builtin/SBSHA.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBCiphers.h"
#include "platform/pack/SBUtils.h"
#include "platform/rtl/Streams.h"
#include "provider/SBCryptoProvUtils.h"

using SBCryptoProvBuiltInHash::EElHashFunctionError;
using SBCryptoProvBuiltInHash::EElHashFunctionUnsupportedError;

namespace {

using testsupport::Hex;

// The text's bytes without a terminator.
ByteArray Bytes(const std::string& Text) {
  return ByteArray(Text.begin(), Text.end());
}

ByteArray Message1000() {
  ByteArray M(1000);
  for (size_t I = 0; I < M.size(); ++I) M[I] = uint8_t(I * 131 + 17);
  return M;
}

// OpenSSL's legacy and default providers for the run.
[[maybe_unused]] const testsupport::TOpenSSLProviders& Providers = testsupport::OpenSSLProviders();

// With XofLength set, squeezes exactly that many bytes from an extendable-output function;
// otherwise the output has the digest's own size. If OpenSSL cannot fetch the name, the helper
// records a test failure and returns an empty array, so the comparison fails as well.
ByteArray OpenSSLDigest(const char* Name, const ByteArray& Data, size_t XofLength = 0) {
  EVP_MD* Md = EVP_MD_fetch(nullptr, Name, nullptr);
  if (Md == nullptr) ADD_FAILURE() << "OpenSSL lacks " << Name;
  if (Md == nullptr) return {};
  EVP_MD_CTX* Ctx = EVP_MD_CTX_new();
  ByteArray Out(XofLength ? XofLength : size_t(EVP_MD_get_size(Md)));
  unsigned int Len = 0;
  EVP_DigestInit_ex(Ctx, Md, nullptr);
  EVP_DigestUpdate(Ctx, Data.data(), Data.size());
  if (XofLength) {
    EVP_DigestFinalXOF(Ctx, Out.data(), Out.size());
  } else {
    EVP_DigestFinal_ex(Ctx, Out.data(), &Len);
  }
  EVP_MD_CTX_free(Ctx);
  EVP_MD_free(Md);
  return Out;
}

// OpenSSL MAC: "HMAC" with a digest name, "POLY1305", "BLAKE2SMAC"/"BLAKE2BMAC"
// with an output size.
ByteArray OpenSSLMac(const char* MacName, const char* Digest, size_t Size, const ByteArray& Key,
                     const ByteArray& Data) {
  // Builds at most two parameters and the terminator: a digest name for HMAC and an output size
  // for the BLAKE2 MACs. Poly1305 takes neither.
  EVP_MAC* Mac = EVP_MAC_fetch(nullptr, MacName, nullptr);
  EVP_MAC_CTX* Ctx = EVP_MAC_CTX_new(Mac);
  OSSL_PARAM Params[3];
  size_t N = 0;
  if (Digest)
    Params[N++] = OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>(Digest), 0);
  if (Size) Params[N++] = OSSL_PARAM_construct_size_t("size", &Size);
  Params[N] = OSSL_PARAM_construct_end();
  // An empty key still gets a non-null pointer, with length 0.
  static const uint8_t Empty = 0;
  EXPECT_EQ(EVP_MAC_init(Ctx, Key.empty() ? &Empty : Key.data(), Key.size(), Params), 1);
  EVP_MAC_update(Ctx, Data.data(), Data.size());
  // Sized to the MAC length the context reports, then cut to the length that final actually wrote.
  ByteArray Out(EVP_MAC_CTX_get_mac_size(Ctx));
  size_t Len = 0;
  EVP_MAC_final(Ctx, Out.data(), &Len, Out.size());
  Out.resize(Len);
  EVP_MAC_CTX_free(Ctx);
  EVP_MAC_free(Mac);
  return Out;
}

// RFC 7693 reference BLAKE2b (64-bit words) and BLAKE2s (32-bit words),
// unkeyed, any output length.
template <typename W>
struct TBlake2Params;
// BLAKE2b uses 12 rounds and 128-byte blocks, and BLAKE2s 10 rounds and 64-byte blocks. R1 to R4
// are the four rotation counts inside G. IV seeds both the chaining value and the upper half of
// the work vector.
template <>
struct TBlake2Params<uint64_t> {
  static constexpr int Rounds = 12, R1 = 32, R2 = 24, R3 = 16, R4 = 63;
  static constexpr size_t Block = 128;
  static constexpr uint64_t IV[8] = {
      0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
      0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
};
template <>
struct TBlake2Params<uint32_t> {
  static constexpr int Rounds = 10, R1 = 16, R2 = 12, R3 = 8, R4 = 7;
  static constexpr size_t Block = 64;
  static constexpr uint32_t IV[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                     0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
};

// Each row gives the message words for the eight G calls of one round. Round R uses row R mod 10,
// so BLAKE2b's rounds 10 and 11 reuse rows 0 and 1.
constexpr uint8_t Sigma[10][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                   {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
                                   {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
                                   {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
                                   {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
                                   {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
                                   {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
                                   {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
                                   {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
                                   {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0}};

// N must lie between 1 and the word width minus 1, because a shift by the full width is undefined;
// every rotation count in the tables does.
template <typename W>
W RotR(W X, int N) {
  return W(X >> N) | W(X << (int(sizeof(W) * 8) - N));
}

template <typename W>
ByteArray RefBlake2(size_t OutLen, const ByteArray& Msg) {
  using P = TBlake2Params<W>;
  W H[8];
  for (int I = 0; I < 8; ++I) H[I] = P::IV[I];
  // Folds the parameter block of an unkeyed hash into H[0]: output length in the low byte, key
  // length 0, fanout and depth 1. For a 32-byte output this XORs 0x01010020.
  H[0] ^= W(0x01010000u ^ OutLen);
  const size_t N = Msg.size();
  // An empty message is still one all-zero block with a byte count of 0. Otherwise the count
  // rounds up, so 129 bytes under BLAKE2b make two blocks, the second holding one byte.
  const size_t Blocks = N == 0 ? 1 : (N + P::Block - 1) / P::Block;
  for (size_t B = 0; B < Blocks; ++B) {
    uint8_t Block[P::Block] = {};
    const size_t Off = B * P::Block, Len = N == 0 ? 0 : std::min(P::Block, N - Off);
    if (Len) std::memcpy(Block, Msg.data() + Off, Len);
    W M[16];
    for (int I = 0; I < 16; ++I) {
      W Word = 0;
      // Reads each word little-endian from the zero-padded block.
      for (size_t J = 0; J < sizeof(W); ++J) Word |= W(Block[I * sizeof(W) + J]) << (8 * J);
      M[I] = Word;
    }
    // T counts message bytes up to the end of this block, so a short last block adds only its real
    // bytes.
    const uint64_t T = Off + Len;
    W V[16];
    for (int I = 0; I < 8; ++I) V[I] = H[I], V[I + 8] = P::IV[I];
    V[12] ^= W(T);
    // The counter's upper half enters only for 32-bit words. For 64-bit words the next counter
    // word would stay zero at any length built here.
    if (sizeof(W) == 4) V[13] ^= W(T >> 32);
    // Inverting word 14 marks the last block; no other block gets it.
    if (B == Blocks - 1) V[14] = ~V[14];
    // Mixes four words with two message words. The loop below applies it to the columns and then
    // to the diagonals.
    auto G = [&](int A, int Bb, int C, int D, W X, W Y) {
      V[A] = V[A] + V[Bb] + X;
      V[D] = RotR<W>(V[D] ^ V[A], P::R1);
      V[C] = V[C] + V[D];
      V[Bb] = RotR<W>(V[Bb] ^ V[C], P::R2);
      V[A] = V[A] + V[Bb] + Y;
      V[D] = RotR<W>(V[D] ^ V[A], P::R3);
      V[C] = V[C] + V[D];
      V[Bb] = RotR<W>(V[Bb] ^ V[C], P::R4);
    };
    for (int R = 0; R < P::Rounds; ++R) {
      const uint8_t* S = Sigma[R % 10];
      G(0, 4, 8, 12, M[S[0]], M[S[1]]);
      G(1, 5, 9, 13, M[S[2]], M[S[3]]);
      G(2, 6, 10, 14, M[S[4]], M[S[5]]);
      G(3, 7, 11, 15, M[S[6]], M[S[7]]);
      G(0, 5, 10, 15, M[S[8]], M[S[9]]);
      G(1, 6, 11, 12, M[S[10]], M[S[11]]);
      G(2, 7, 8, 13, M[S[12]], M[S[13]]);
      G(3, 4, 9, 14, M[S[14]], M[S[15]]);
    }
    // Folds both halves of the work vector into the chaining value.
    for (int I = 0; I < 8; ++I) H[I] ^= V[I] ^ V[I + 8];
  }
  ByteArray Out;
  // Writes H out little-endian and keeps the first OutLen bytes, so a 20-byte BLAKE2b digest is
  // the first 20 of 64.
  for (int I = 0; I < 8; ++I)
    for (size_t J = 0; J < sizeof(W); ++J) Out.push_back(uint8_t(H[I] >> (8 * J)));
  Out.resize(OutLen);
  return Out;
}

// Bitwise reflected CRC-32 with polynomial 0xEDB88320. It starts from all ones and inverts the
// result at the end.
ByteArray RefCRC32(const ByteArray& Msg) {
  uint32_t C = 0xFFFFFFFFu;
  for (uint8_t B : Msg) {
    C ^= B;
    // 0u - (C & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only after an odd value, with no branch.
    for (int K = 0; K < 8; ++K) C = (C >> 1) ^ (0xEDB88320u & (0u - (C & 1u)));
  }
  C = ~C;
  // Least significant byte first, so the check value CBF43926 of "123456789" comes out as 26 39 f4
  // cb.
  return {uint8_t(C), uint8_t(C >> 8), uint8_t(C >> 16), uint8_t(C >> 24)};
}

// The engine must reproduce Nettle's digest both in its 0x710C row and when loaded with the test
// substitution block.
ByteArray NettleGOST(const ByteArray& Msg) {
  gosthash94_ctx Ctx;
  gosthash94_init(&Ctx);
  gosthash94_update(&Ctx, Msg.size(), Msg.data());
  ByteArray Out(GOSTHASH94_DIGEST_SIZE);
  gosthash94_digest(&Ctx, Out.size(), Out.data());
  return Out;
}

// A provider and MAC keys for the engine.
class HashEngineTest : public testing::Test {
 protected:
  // Builds a built-in MAC key bound to the fixture's provider. Nonce becomes the key's IV, which
  // the UMAC and GOST MAC rows read.
  std::unique_ptr<TElBuiltInMACKey> MacKey(const ByteArray& Value, const ByteArray& Nonce = {}) {
    auto Key = std::make_unique<TElBuiltInMACKey>(Provider.get());
    Key->SetValue(Value);
    Key->SetIV(Nonce);
    return Key;
  }

  // A new engine for each call, one Update of the whole message, then Finish. Key may be null for
  // rows that are plain hashes.
  ByteArray Compute(int32_t Algorithm, TElCustomCryptoKey* Key, const ByteArray& Msg) {
    auto Engine = TElBuiltInHashFunction::Create(Algorithm, nullptr, Key);
    Engine->Update(Msg.data(), int32_t(Msg.size()));
    return Engine->Finish();
  }

  // Created once per test and shared by every key the fixture makes.
  std::unique_ptr<TElBuiltInCryptoProvider> Provider = TElBuiltInCryptoProvider::Create();
};

// ---------------------------------------------------------------------------
// HMAC-SHA1

TEST_F(HashEngineTest, HMACSHA1MatchesRFC2202) {
  struct TCase {
    ByteArray Key, Data;
    const char* Mac;
  };
  // The seven RFC 2202 cases, including two with an 80-byte key, longer than SHA-1's 64-byte
  // block.
  const TCase Cases[] = {
      {ByteArray(20, 0x0b), Bytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {Bytes("Jefe"), Bytes("what do ya want for nothing?"),
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {ByteArray(20, 0xaa), ByteArray(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {Hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), ByteArray(50, 0xcd),
       "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {ByteArray(20, 0x0c), Bytes("Test With Truncation"),
       "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {ByteArray(80, 0xaa), Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {ByteArray(80, 0xaa),
       Bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const TCase& C : Cases) {
    auto Key = MacKey(C.Key);
    EXPECT_EQ(Compute(algHMACSHA1, Key.get(), C.Data), Hex(C.Mac)) << C.Mac;
  }
}

TEST_F(HashEngineTest, HMACSHA1MatchesOpenSSLForAnyKeyLengthAndSplit) {
  // A fixed seed, so that any failure repeats.
  std::mt19937 Rng(2202);
  // Key lengths run from empty to well past the 64-byte block. Message lengths sit around 55 and
  // 56 bytes, where padding starts to need a second block, and around one block.
  for (size_t KeyLength : {0, 1, 20, 63, 64, 65, 200}) {
    for (size_t MsgLength : {0, 1, 20, 55, 56, 64, 100, 1000}) {
      ByteArray KeyBytes(KeyLength), Msg(MsgLength);
      for (auto& B : KeyBytes) B = uint8_t(Rng());
      for (auto& B : Msg) B = uint8_t(Rng());
      auto Key = MacKey(KeyBytes);
      auto Engine = TElBuiltInHashFunction::Create(algHMACSHA1, nullptr, Key.get());
      // Random pieces, alternating the two feed operations.
      size_t Pos = 0;
      bool UseBuffer = false;
      while (Pos < Msg.size()) {
        // Rng() % 70 can be 0, so empty pieces are fed as well; the last piece is cut to what
        // remains.
        const size_t Piece = std::min<size_t>(Rng() % 70, Msg.size() - Pos);
        if (UseBuffer) {
          Engine->UpdateBuffer(Msg.data() + Pos, int32_t(Piece));
        } else {
          Engine->Update(Msg.data() + Pos, int32_t(Piece));
        }
        UseBuffer = !UseBuffer;
        Pos += Piece;
      }
      EXPECT_EQ(Engine->Finish(), OpenSSLMac("HMAC", "SHA1", 0, KeyBytes, Msg))
          << "key " << KeyLength << " message " << MsgLength;
    }
  }
}

TEST_F(HashEngineTest, LongHMACKeyIsReplacedByItsDigestInTheKeyObject) {
  const ByteArray Msg = Bytes("message");
  const ByteArray Key64(64, 0x5a);
  auto Exact = MacKey(Key64);
  EXPECT_EQ(Compute(algHMACSHA1, Exact.get(), Msg), OpenSSLMac("HMAC", "SHA1", 0, Key64, Msg));
  EXPECT_EQ(Exact->Value(), Key64);  // a key of exactly one block stays

  const ByteArray Key65(65, 0x5a);
  auto Long = MacKey(Key65);
  // 65 bytes exceed the block, so the engine hashes the key. The test then expects the key object
  // itself to hold the 20-byte SHA-1 digest.
  const ByteArray First = Compute(algHMACSHA1, Long.get(), Msg);
  EXPECT_EQ(First, OpenSSLMac("HMAC", "SHA1", 0, Key65, Msg));
  EXPECT_EQ(Long->Value(), OpenSSLDigest("SHA1", Key65));
  // A second engine on the same key object uses the stored digest unchanged.
  EXPECT_EQ(Compute(algHMACSHA1, Long.get(), Msg), First);

  // The other HMAC rows shorten with their own hash and block.
  const ByteArray Key129(129, 0x33);
  // SHA-512 works on 128-byte blocks, so 129 bytes is the shortest key it replaces.
  auto Long512 = MacKey(Key129);
  EXPECT_EQ(Compute(algHMACSHA512, Long512.get(), Msg),
            OpenSSLMac("HMAC", "SHA512", 0, Key129, Msg));
  EXPECT_EQ(Long512->Value(), OpenSSLDigest("SHA512", Key129));
  auto Sha3Key = MacKey(ByteArray(144, 0x44));  // one SHA3-224 block: unchanged
  Compute(algHMACSHA3_224, Sha3Key.get(), Msg);
  EXPECT_EQ(Sha3Key->Value().size(), 144u);
}

// The provider's own PBKDF2: HMAC-SHA1 under a MAC key of the built-in
// provider only. Keys around the block size, a salt that spans blocks, and
// 1 to 5 output blocks (the blocks run four side by side), on both paths of
// the SHA-1 core.
TEST_F(HashEngineTest, PBKDF2FunctionIsOfferedForHMACSHA1AndMatchesOpenSSL) {
  // The 100-byte salt is longer than one 64-byte SHA-1 block.
  const ByteArray Salt = Message1000();
  const ByteArray Salt100(Salt.begin(), Salt.begin() + 100);
  for (const size_t KeySize : {0, 1, 63, 64, 65, 200}) {
    // Passwords are slices of the same message: empty, shorter than, exactly and longer than 64
    // bytes.
    const ByteArray Password(Salt.begin() + 200, Salt.begin() + 200 + KeySize);
    auto Key = MacKey(Password);
    auto Fn = Provider->CreatePBKDF2Function(algHMACSHA1, Key.get());
    ASSERT_NE(Fn, nullptr);
    EXPECT_EQ(Key->Value(), Password);  // read, not shortened in the key object
    // Counted in 20-byte SHA-1 blocks, 1 and 20 take one block, 21 and 40 two, 60 three, 80 four
    // and 100 five. The last block is therefore sometimes partial, and 100 needs more than four
    // blocks.
    for (const int32_t Length : {1, 20, 21, 40, 60, 80, 100}) {
      SCOPED_TRACE(testing::Message() << "key " << KeySize << " len " << Length);
      ByteArray Expected(static_cast<size_t>(Length));
      // OpenSSL derives the expected bytes from the same password and salt with 3 iterations.
      ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(Password.data()),
                                  int(Password.size()), Salt100.data(), int(Salt100.size()), 3,
                                  EVP_sha1(), Length, Expected.data()),
                1);
      // The derivation must match OpenSSL on both SHA-1 paths that OnEveryPath names.
      testsupport::OnEveryPath(UseSHA1Instructions, "portable", "SHA instructions", [&] {
        ByteArray Out(static_cast<size_t>(Length));
        Fn->Derive(Salt100.data(), int32_t(Salt100.size()), 3, Out.data(), Length);
        EXPECT_EQ(Out, Expected);
      });
    }
  }

  auto Key = MacKey(Bytes("pw"));
  auto Fn = Provider->CreatePBKDF2Function(algHMACSHA1, Key.get());
  ByteArray Out(20);
  // Each tuple is salt size, iterations and output size. Zero iterations, a zero output size and a
  // negative salt size must each throw with the same code.
  for (const auto& [SaltSize, Iterations, Size] :
       {std::tuple{0, 0, 20}, std::tuple{0, 1, 0}, std::tuple{-1, 1, 20}}) {
    try {
      Fn->Derive(Salt.data(), SaltSize, Iterations, Out.data(), Size);
      ADD_FAILURE() << SaltSize << " " << Iterations << " " << Size;
    } catch (const EElHashFunctionError& E) {
      EXPECT_EQ(E.ErrorCode(), 88077);
    }
  }
  // Every other function, and a key that is not a built-in MAC key, keep to
  // the hash contexts; so does every provider that offers nothing.
  for (const int32_t Algorithm : {algHMACSHA256, algHMACSHA512, algSHA1, algMACBLAKE2s256})
    EXPECT_EQ(Provider->CreatePBKDF2Function(Algorithm, Key.get()), nullptr) << Algorithm;
  // A null key gets no function either.
  EXPECT_EQ(Provider->CreatePBKDF2Function(algHMACSHA1, nullptr), nullptr);
  // The provider makes this key for AES, so it is not a built-in MAC key. The test releases it
  // afterwards.
  TElCustomCryptoKey* AESKey = Provider->CreateKey(algAES128, 0, nullptr);
  EXPECT_EQ(Provider->CreatePBKDF2Function(algHMACSHA1, AESKey), nullptr);
  Provider->ReleaseKey(AESKey);
  // The base provider offers no PBKDF2 function at all.
  EXPECT_EQ(TElCustomCryptoProvider::Create()->CreatePBKDF2Function(algHMACSHA1, Key.get()),
            nullptr);
}

TEST_F(HashEngineTest, EmptyKeyAndEmptyMessage) {
  auto Key = MacKey({});
  auto Engine = TElBuiltInHashFunction::Create(algHMACSHA1, nullptr, Key.get());
  // Finish straight after creation must give the MAC of the empty message under the empty key.
  EXPECT_EQ(Engine->Finish(), OpenSSLMac("HMAC", "SHA1", 0, {}, {}));
  // Reset starts again with the same key.
  Engine->Reset();
  Engine->Update("abc", 3);
  EXPECT_EQ(Engine->Finish(), OpenSSLMac("HMAC", "SHA1", 0, {}, Bytes("abc")));
}

// ---------------------------------------------------------------------------
// Every identifier

TEST_F(HashEngineTest, EveryIdentifierAnswersWithItsSizeAndDigest) {
  // Long, at 1000 bytes, exceeds every block size here. Digits80 is the 80-digit message that RFC
  // 1319 uses for MD2.
  const ByteArray Abc = Bytes("abc"), Long = Message1000();
  std::string Digits;
  for (int I = 0; I < 8; ++I) Digits += "1234567890";
  const ByteArray Digits80 = Bytes(Digits);
  const ByteArray MacKeyBytes =
      Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  using TRef = std::function<ByteArray(const ByteArray&)>;
  // Md, Hmac, Blake2 and Blake2Mac turn a name or size into a reference function, and a nonzero
  // Xof asks OpenSSL for that many bytes. Both MAC builders use MacKeyBytes, the same key every
  // row's engine gets.
  auto Md = [](const char* Name, size_t Xof = 0) -> TRef {
    return [=](const ByteArray& M) { return OpenSSLDigest(Name, M, Xof); };
  };
  auto Hmac = [&](const char* Name) -> TRef {
    return [=](const ByteArray& M) { return OpenSSLMac("HMAC", Name, 0, MacKeyBytes, M); };
  };
  auto Blake2 = [](bool Big, size_t Size) -> TRef {
    return [=](const ByteArray& M) {
      return Big ? RefBlake2<uint64_t>(Size, M) : RefBlake2<uint32_t>(Size, M);
    };
  };
  auto Blake2Mac = [&](bool Big, size_t Size) -> TRef {
    return [=](const ByteArray& M) {
      return OpenSSLMac(Big ? "BLAKE2BMAC" : "BLAKE2SMAC", nullptr, Size, MacKeyBytes, M);
    };
  };
  // Each row holds the identifier, the digest bits the engine must report, a reference to compare
  // with, and an optional fixed answer for "abc".
  struct TRow {
    int32_t Algorithm;
    int32_t Bits;
    TRef Reference;
    const char* AbcAnswer;  // a published answer for "abc", when there is one
  };
  // BLAKE2 sizes that OpenSSL offers as plain digests come from OpenSSL, the rest from RefBlake2.
  // Both pairs of SHAKE rows are checked at 32 and 64 bytes, and the GOST MAC row against the
  // CryptoPro A reference.
  const std::vector<TRow> Rows = {
      {0x7101, 160, Md("SHA1"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {0x7102, 128, Md("MD5"), "900150983cd24fb0d6963f7d28e17f72"},
      // OpenSSL has no MD2: the answers of RFC 1319.
      {0x7103, 128,
       [&](const ByteArray& M) {
         // This reference knows only two messages, so the loop feeds the MD2 row Digits80 in place
         // of Long.
         return Hex(M == Abc ? "da853b0d3f88d99b30283a69e6ded6bb"
                             : "d5976f79d83d3a0dc9806c3c66f3efd8");
       },
       nullptr},
      {0x7104, 256, Md("SHA256"), nullptr},
      {0x7105, 384, Md("SHA384"), nullptr},
      {0x7106, 512, Md("SHA512"), nullptr},
      {0x7107, 224, Md("SHA224"), nullptr},
      {0x7109, 160, Md("RIPEMD160"), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
      {0x710A, 32, RefCRC32, "c2412435"},
      {0x710B, 288, Md("MD5-SHA1"), nullptr},
      {0x710C, 256, NettleGOST, "f3134348c44fb1b2a277729e2285ebb5cb5e0f29c975bc753b70497c06a4d51d"},
      {0x710D, 512, Md("whirlpool"), nullptr},
      {0x710F, 224, Md("SHA3-224"), nullptr},
      {0x7110, 384, Md("SHA3-384"), nullptr},
      {0x7111, 512, Md("SHA3-512"), nullptr},
      {0x7112, 256, Md("SHA3-256"), nullptr},
      {0x7113, 128, Blake2(false, 16), "aa4938119b1dc7b87cbad0ffd200d0ae"},
      {0x7114, 160, Blake2(false, 20), nullptr},
      {0x7115, 224, Blake2(false, 28), nullptr},
      {0x7116, 256, Md("BLAKE2S-256"),
       "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982"},
      {0x7117, 160, Blake2(true, 20), nullptr},
      {0x7118, 256, Blake2(true, 32), nullptr},
      {0x7119, 384, Blake2(true, 48), nullptr},
      {0x711A, 512, Md("BLAKE2B-512"), nullptr},
      {0x711B, 256, Md("SHAKE128", 32), nullptr},
      {0x711C, 512, Md("SHAKE256", 64), nullptr},
      {0x711D, 256, Md("SHAKE128", 32), nullptr},
      {0x711E, 512, Md("SHAKE256", 64), nullptr},
      {0x7301, 160, Hmac("SHA1"), nullptr},
      {0x7302, 224, Hmac("SHA224"), nullptr},
      {0x7303, 256, Hmac("SHA256"), nullptr},
      {0x7304, 384, Hmac("SHA384"), nullptr},
      {0x7305, 512, Hmac("SHA512"), nullptr},
      {0x7306, 128, Hmac("MD5"), nullptr},
      {0x7307, 160, Hmac("RIPEMD160"), nullptr},
      {0x7314, 64,
       [&](const ByteArray& M) { return gostref::MAC(gostref::CryptoProA, MacKeyBytes, M); },
       nullptr},
      {0x7316, 128,
       [&](const ByteArray& M) { return OpenSSLMac("POLY1305", nullptr, 0, MacKeyBytes, M); },
       nullptr},
      {0x7317, 224, Hmac("SHA3-224"), nullptr},
      {0x7318, 256, Hmac("SHA3-256"), nullptr},
      {0x7319, 384, Hmac("SHA3-384"), nullptr},
      {0x731A, 512, Hmac("SHA3-512"), nullptr},
      {0x731B, 128, Blake2Mac(false, 16), nullptr},
      {0x731C, 160, Blake2Mac(false, 20), nullptr},
      {0x731D, 224, Blake2Mac(false, 28), nullptr},
      {0x731E, 256, Blake2Mac(false, 32), nullptr},
      {0x731F, 160, Blake2Mac(true, 20), nullptr},
      {0x7320, 256, Blake2Mac(true, 32), nullptr},
      {0x7321, 384, Blake2Mac(true, 48), nullptr},
      {0x7322, 512, Blake2Mac(true, 64), nullptr},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "0x" << Row.Algorithm);
    EXPECT_TRUE(TElBuiltInHashFunction::IsAlgorithmSupported(Row.Algorithm));
    EXPECT_EQ(TElBuiltInHashFunction::GetDigestSizeBits(Row.Algorithm), Row.Bits);
    // Every row gets the same MAC key, the plain hash rows included.
    auto Key = MacKey(MacKeyBytes);
    const ByteArray AbcDigest = Compute(Row.Algorithm, Key.get(), Abc);
    // The output length must agree with the reported bits; for example, the 288 bits of the
    // MD5-SHA1 row are 36 bytes.
    EXPECT_EQ(AbcDigest.size() * 8, size_t(Row.Bits));
    EXPECT_EQ(AbcDigest, Row.Reference(Abc));
    if (Row.AbcAnswer) {
      EXPECT_EQ(AbcDigest, Hex(Row.AbcAnswer));
    }
    const ByteArray& LongMsg = Row.Algorithm == algMD2 ? Digits80 : Long;
    EXPECT_EQ(Compute(Row.Algorithm, Key.get(), LongMsg), Row.Reference(LongMsg));
    // The object identifier, where the pack has one, reaches the same row.
    const ByteArray OID = HashOIDFromAlgorithm(Row.Algorithm);
    if (!OID.empty()) {
      EXPECT_EQ(TElBuiltInHashFunction::GetDigestSizeBits(OID), Row.Bits);
      auto ByOID = TElBuiltInHashFunction::Create(OID, nullptr, Key.get());
      EXPECT_EQ(ByOID->Algorithm(), Row.Algorithm);
    }
  }
  // The reference BLAKE2 agrees with OpenSSL where OpenSSL has the size.
  EXPECT_EQ(RefBlake2<uint32_t>(32, Long), OpenSSLDigest("BLAKE2S-256", Long));
  EXPECT_EQ(RefBlake2<uint64_t>(64, Long), OpenSSLDigest("BLAKE2B-512", Long));
}

TEST_F(HashEngineTest, UMACUsesTheKeyValueAndTheIVAsNonce) {
  // RFC 4418 test vectors: key "abcdefghijklmnop", nonce "bcdefghi".
  struct TRow {
    int32_t Algorithm;
    size_t Size;
    const char* Tag;
  };
  // The messages are 0, 3 and 1024 bytes of 'a', and the three tags are 4, 8 and 12 bytes long.
  const TRow Rows[] = {{0x7310, 0, "113145FB"},
                       {0x7311, 3, "44B5CB542F220104"},
                       {0x7312, 1024, "7A54ABE04AF82D60FB298C3C"}};
  auto Key = MacKey(Bytes("abcdefghijklmnop"), Bytes("bcdefghi"));
  for (const TRow& Row : Rows) {
    // Compares as text, and the table is in uppercase, so BytesToHexText must write uppercase for
    // these to match.
    EXPECT_EQ(BytesToHexText(Compute(Row.Algorithm, Key.get(), ByteArray(Row.Size, 'a'))), Row.Tag);
  }
  // This test has no vector for the fourth UMAC row, so only its 128-bit size and output length
  // are checked.
  EXPECT_EQ(TElBuiltInHashFunction::GetDigestSizeBits(0x7313), 128);
  EXPECT_EQ(Compute(0x7313, Key.get(), Message1000()).size(), 16u);
  // Another nonce, another tag.
  auto Other = MacKey(Bytes("abcdefghijklmnop"), Bytes("cdefghij"));
  // Same key with a different nonce: the empty-message tag must change.
  EXPECT_NE(BytesToHexText(Compute(0x7310, Other.get(), {})), "113145FB");
  // UMAC takes any key object, but needs one.
  EXPECT_THROW(TElBuiltInHashFunction::Create(0x7310, nullptr, nullptr), EElHashFunctionError);
}

TEST_F(HashEngineTest, GOSTMACStartsFromTheIVAndMeshesItsKey) {
  // CryptoPro A with key meshing; the key object's IV is the starting value,
  // which is XORing it into the first (zero-padded) block.
  const ByteArray KeyBytes = testsupport::Pattern(32, 8), IV = testsupport::Pattern(8, 9);
  auto Key = MacKey(KeyBytes, IV);
  // Sizes fall around one 8-byte block and around 1024 bytes, and run up to several multiples of
  // 1024.
  for (size_t Size : {0, 5, 8, 9, 1024, 1025, 3000}) {
    SCOPED_TRACE(Size);
    const ByteArray Data = testsupport::Pattern(Size, 10);
    ByteArray Folded = Data;
    // Zero-pads to at least one block. For Size 5 the first 5 bytes are data XOR IV, and bytes 5
    // to 7 are the IV's own bytes, since they are XORed with zero.
    Folded.resize(std::max<size_t>(Size, 8), 0);
    for (size_t I = 0; I < 8; ++I) Folded[I] ^= IV[I];
    // With no data the expected MAC is the IV itself.
    const ByteArray Expected = Size == 0 ? IV : gostref::MAC(gostref::CryptoProA, KeyBytes, Folded);
    auto Engine = TElBuiltInHashFunction::Create(algGOST28147MAC, nullptr, Key.get());
    for (size_t P = 0; P < Size; P += 700)
      Engine->Update(Data.data() + P, int32_t(std::min<size_t>(700, Size - P)));
    // A clone made after the updates must finish to the same MAC as the original.
    std::unique_ptr<TElBuiltInHashFunction> Copy = Engine->Clone();
    EXPECT_EQ(Engine->Finish(), Expected);
    EXPECT_EQ(Copy->Finish(), Expected);
    // Every start takes the key object's key and IV again.
    Engine->Reset();
    Engine->Update(Data.data(), int32_t(Size));
    EXPECT_EQ(Engine->Finish(), Expected);
  }
  // With no IV the engine's MAC equals the reference run on the plain message.
  auto NoIV = MacKey(KeyBytes);
  const ByteArray Abc = Bytes("abc");
  EXPECT_EQ(Compute(algGOST28147MAC, NoIV.get(), Abc),
            gostref::MAC(gostref::CryptoProA, KeyBytes, Abc));
  // The cipher's own limits: a 32-byte key and an IV of 0 or 8 bytes.
  auto Short = MacKey(ByteArray(31, 1));
  auto OddIV = MacKey(KeyBytes, ByteArray(7, 1));
  // The 31-byte key and the 7-byte IV fail inside the cipher core, so the error has the core's
  // type, not the hash unit's.
  EXPECT_THROW(TElBuiltInHashFunction::Create(algGOST28147MAC, nullptr, Short.get()),
               EElCipherCoreError);
  EXPECT_THROW(TElBuiltInHashFunction::Create(algGOST28147MAC, nullptr, OddIV.get()),
               EElCipherCoreError);
}

// ---------------------------------------------------------------------------
// Refusals and key checks

TEST_F(HashEngineTest, RefusedIdentifiers) {
  // Identifiers between and beyond the supported rows, plus 0 and algNone. Each must fail at all
  // three entry points.
  for (int32_t Algorithm : {0x7108, 0x710E, 0x711F, 0x7308, 0x7309, 0x730F, 0x7315, 0x7323, 0x7007,
                            0x7401, 0, algNone}) {
    SCOPED_TRACE(Algorithm);
    EXPECT_FALSE(TElBuiltInHashFunction::IsAlgorithmSupported(Algorithm));
    try {
      TElBuiltInHashFunction::Create(Algorithm, nullptr, nullptr);
      ADD_FAILURE() << "created";
    } catch (const EElHashFunctionUnsupportedError& E) {
      EXPECT_EQ(E.ErrorCode(), 88081);
      // The message names the identifier in decimal.
      EXPECT_EQ(E.Message(), "Unsupported algorithm (" + std::to_string(Algorithm) + ")");
    }
    EXPECT_THROW(TElBuiltInHashFunction::GetDigestSizeBits(Algorithm),
                 EElHashFunctionUnsupportedError);
  }
  try {
    // 0x7308 is 29448 in decimal, and the message must show exactly that.
    TElBuiltInHashFunction::GetDigestSizeBits(0x7308);
    ADD_FAILURE();
  } catch (const EElHashFunctionUnsupportedError& E) {
    EXPECT_EQ(E.Message(), "Unsupported algorithm (29448)");
  }
  // The GOST MAC row 0x7314 stays supported while its neighbour 0x7315 is refused.
  EXPECT_TRUE(TElBuiltInHashFunction::IsAlgorithmSupported(0x7314));
  EXPECT_EQ(TElBuiltInHashFunction::GetDigestSizeBits(0x7314), 64);

  // Object identifiers.
  const ByteArray Unknown = DottedTextToOID("1.2.3.4.5");
  EXPECT_FALSE(TElBuiltInHashFunction::IsAlgorithmSupported(Unknown));
  EXPECT_TRUE(TElBuiltInHashFunction::IsAlgorithmSupported(HashOIDFromAlgorithm(algSHA256)));
  try {
    TElBuiltInHashFunction::GetDigestSizeBits(Unknown);
    ADD_FAILURE();
  } catch (const EElHashFunctionUnsupportedError& E) {
    // An unknown object identifier is named in dotted text.
    EXPECT_EQ(E.Message(), "Unsupported algorithm (1.2.3.4.5)");
  }
  EXPECT_THROW(TElBuiltInHashFunction::Create(Unknown, nullptr, nullptr),
               EElHashFunctionUnsupportedError);
  // Errors are provider errors of the hash unit.
  EXPECT_TRUE((std::is_base_of_v<EElCryptoProviderError, EElHashFunctionError>));
}

TEST_F(HashEngineTest, MACRowsNeedAMACKeyWithinTheirLimits) {
  // Missing key or a key of another class.
  TElBuiltInCryptoKey Plain(Provider.get());
  Plain.SetValue(ByteArray(16, 1));
  for (TElCustomCryptoKey* Key :
       {static_cast<TElCustomCryptoKey*>(nullptr), static_cast<TElCustomCryptoKey*>(&Plain)}) {
    // Rows from the HMAC, GOST MAC, Poly1305 and BLAKE2s MAC families all need a MAC key.
    for (int32_t Algorithm : {0x7301, 0x7303, 0x7314, 0x7316, 0x731B}) {
      try {
        TElBuiltInHashFunction::Create(Algorithm, nullptr, Key);
        ADD_FAILURE() << Algorithm;
      } catch (const EElHashFunctionError& E) {
        EXPECT_EQ(E.ErrorCode(), 88070);
        EXPECT_EQ(E.Message(), "Invalid key material");
      }
    }
  }
  // Hashes need no key.
  EXPECT_NO_THROW(TElBuiltInHashFunction::Create(algSHA1, nullptr, nullptr));
  // Rows without a shortening digest refuse keys longer than 64 bytes.
  auto Long = MacKey(ByteArray(65, 1));
  // Past 64 bytes these rows have no digest to shorten the key, so they refuse it as unsupported
  // and leave the key's value untouched.
  for (int32_t Algorithm : {0x7314, 0x7316, 0x731B, 0x7322}) {
    EXPECT_THROW(TElBuiltInHashFunction::Create(Algorithm, nullptr, Long.get()),
                 EElHashFunctionUnsupportedError);
  }
  EXPECT_EQ(Long->Value().size(), 65u);
}

TEST_F(HashEngineTest, KeyThatGrowsAfterTheStartIsRefusedAtTheFinish) {
  // HMAC rows built on SHA-1, SHA-384 and SHA3-256.
  for (int32_t Algorithm : {0x7301, 0x7304, 0x7318}) {
    auto Key = MacKey(ByteArray(10, 7));
    auto Engine = TElBuiltInHashFunction::Create(Algorithm, nullptr, Key.get());
    Engine->Update("data", 4);
    // The key grows past the block after Update, and Finish must check it again and refuse it.
    Key->SetValue(ByteArray(300, 7));
    try {
      Engine->Finish();
      ADD_FAILURE() << Algorithm;
    } catch (const EElHashFunctionError& E) {
      EXPECT_EQ(E.ErrorCode(), 88070);
    }
    // Swapping the key object for one of another class is refused too.
    TElBuiltInCryptoKey Plain(Provider.get());
    // After Reset the engine takes the plain key, and Finish refuses it.
    Engine->Reset();
    Engine->SetKeyMaterial(&Plain);
    EXPECT_THROW(Engine->Finish(), EElHashFunctionError);
  }
}

// ---------------------------------------------------------------------------
// Poly1305, SHAKE, GOST properties

TEST_F(HashEngineTest, Poly1305TakesEveryPieceAndRestartsClean) {
  // The key from RFC 8439 section 2.5.2.
  const ByteArray KeyBytes =
      Hex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
  auto Key = MacKey(KeyBytes);
  auto Engine = TElBuiltInHashFunction::Create(algPoly1305, nullptr, Key.get());
  Engine->Update("ab", 2);
  Engine->Update("c", 1);
  EXPECT_EQ(Engine->Finish(), OpenSSLMac("POLY1305", nullptr, 0, KeyBytes, Bytes("abc")));
  // RFC 8439 section 2.5.2, fed in three pieces.
  const std::string Text = "Cryptographic Forum Research Group";
  Engine->Reset();
  Engine->Update(Text.data(), 5);
  // A zero-length update in the middle must change nothing.
  Engine->Update(Text.data() + 5, 0);
  Engine->Update(Text.data() + 5, int32_t(Text.size() - 5));
  EXPECT_EQ(Engine->Finish(), Hex("a8061dc1305136c6c22b8baf0c0127a9"));
  // After a restart, the previous tag is gone: the empty message's tag.
  Engine->Reset();
  EXPECT_EQ(Engine->Finish(), OpenSSLMac("POLY1305", nullptr, 0, KeyBytes, {}));
  // A key that is not 32 bytes is the core's error.
  auto Short = MacKey(ByteArray(16, 1));
  // Caught as the common base Exception, since the error comes from the core.
  EXPECT_THROW(TElBuiltInHashFunction::Create(algPoly1305, nullptr, Short.get()), Exception);
}

TEST_F(HashEngineTest, ShakeOutputLengthProperty) {
  // Created without a key, which hash rows allow.
  auto Engine = TElBuiltInHashFunction::Create(algSHAKE128Len);
  // Before any setting, the length reads as 32 bytes; -1 is only the fallback if the value would
  // not decode.
  EXPECT_EQ(PropValueToInt32(Engine->GetHashFunctionProp(PropIDShakeOutputLength, {}), -1), 32);
  Engine->SetHashFunctionProp(PropIDShakeOutputLength, Int32ToPropValue(48));
  Engine->Update("abc", 3);
  EXPECT_EQ(Engine->Finish(), OpenSSLDigest("SHAKE128", Bytes("abc"), 48));
  Engine->Reset();
  // After Reset the length set earlier no longer applies and the default of 32 returns, unlike the
  // GOST parameter set, which holds across Reset.
  EXPECT_EQ(Engine->Finish().size(), 32u);
  // A value that is not 4 bytes reads as 0.
  Engine->Reset();
  // A 2-byte value decodes as 0, so the output is empty.
  Engine->SetHashFunctionProp(PropIDShakeOutputLength, ByteArray{1, 2});
  EXPECT_TRUE(Engine->Finish().empty());
  auto Long = TElBuiltInHashFunction::Create(algSHAKE256Len);
  Long->SetHashFunctionProp(PropIDShakeOutputLength, Int32ToPropValue(100));
  // 100 bytes from an empty message, more than SHAKE256's default.
  EXPECT_EQ(Long->Finish(), OpenSSLDigest("SHAKE256", {}, 100));
  // Fixed-length SHAKE rows ignore it; other properties answer the default.
  auto Fixed = TElBuiltInHashFunction::Create(algSHAKE128);
  Fixed->SetHashFunctionProp(PropIDShakeOutputLength, Int32ToPropValue(48));
  // algSHAKE128 keeps its 32 bytes whatever the property says.
  EXPECT_EQ(Fixed->Finish().size(), 32u);
  // A property the engine does not report returns the caller's default.
  EXPECT_EQ(Fixed->GetHashFunctionProp(PropIDDigestSize, {9}), ByteArray{9});
}

TEST_F(HashEngineTest, GOSTParameterSetProperties) {
  const ByteArray CryptoProAbc =
      Hex("b285056dbf18d7392d7677369524dd14747459ed8143997e163b2986f92fd42c");
  auto Engine = TElBuiltInHashFunction::Create(algGOSTR3411);
  // This identifier selects the set whose "abc" digest is CryptoProAbc.
  Engine->SetHashFunctionProp(PropIDGOSTR3411ParamSet, DottedTextToOID("1.2.643.2.2.30.1"));
  Engine->Update("abc", 3);
  EXPECT_EQ(Engine->Finish(), CryptoProAbc);
  // The set holds across Reset.
  Engine->Reset();
  Engine->Update("abc", 3);
  EXPECT_EQ(Engine->Finish(), CryptoProAbc);

  Engine->Reset();
  const std::string TestBlock = GOSTR3411TestSubstBlockHex;
  // The test substitution block, as hex text, replaces the set, and the digest then equals
  // Nettle's.
  Engine->SetHashFunctionProp(PropIDGOSTR3411Parameters, Bytes(TestBlock));
  Engine->Update("abc", 3);
  EXPECT_EQ(Engine->Finish(), NettleGOST(Bytes("abc")));

  auto Expect88077 = [&](const ByteArray& PropID, const ByteArray& Value) {
    try {
      Engine->SetHashFunctionProp(PropID, Value);
      ADD_FAILURE();
    } catch (const EElHashFunctionError& E) {
      EXPECT_EQ(E.ErrorCode(), 88077);
      EXPECT_EQ(E.Message(), "Invalid property value");
    }
  };
  // The next unknown identifier in the arc, a block one character short, and text with the non-hex
  // 'G' are all rejected as invalid values.
  Expect88077(PropIDGOSTR3411ParamSet, DottedTextToOID("1.2.643.2.2.30.2"));
  Expect88077(PropIDGOSTR3411Parameters, ByteArray(127, 'A'));
  Expect88077(PropIDGOSTR3411Parameters, ByteArray(128, 'G'));
  // A well-formed block other than the two published ones cannot be loaded.
  EXPECT_THROW(Engine->SetHashFunctionProp(PropIDGOSTR3411Parameters, ByteArray(128, 'A')),
               EElHashFunctionUnsupportedError);
  // Other engines ignore the GOST properties.
  auto Sha = TElBuiltInHashFunction::Create(algSHA256);
  // SHA-256 accepts even a malformed GOST value without throwing.
  EXPECT_NO_THROW(Sha->SetHashFunctionProp(PropIDGOSTR3411ParamSet, {1}));
}

// ---------------------------------------------------------------------------
// Clone, streams, special results

TEST_F(HashEngineTest, CloneMidMessageFinishesLikeTheOriginal) {
  const ByteArray Msg = Message1000();
  auto Key = MacKey(Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
                    Bytes("bcdefghi"));
  auto UmacKey = MacKey(Bytes("abcdefghijklmnop"), Bytes("bcdefghi"));
  // Walks every identifier from the first hash row to the last MAC row and skips the unsupported
  // ones.
  for (int32_t Algorithm = 0x7101; Algorithm <= 0x7322; ++Algorithm) {
    if (!TElBuiltInHashFunction::IsAlgorithmSupported(Algorithm)) continue;
    SCOPED_TRACE(Algorithm);
    // The UMAC rows need the RFC key with its nonce; every other row shares the 32-byte key with
    // an 8-byte IV.
    TElBuiltInMACKey* K = (Algorithm >= 0x7310 && Algorithm <= 0x7313) ? UmacKey.get() : Key.get();
    auto Engine = TElBuiltInHashFunction::Create(Algorithm, nullptr, K);
    // Set on every engine; the test expects rows without a length property to be unaffected.
    Engine->SetHashFunctionProp(PropIDShakeOutputLength, Int32ToPropValue(40));
    Engine->Update(Msg.data(), 333);
    // Cloned after 333 bytes; the clone and the original then each take the remaining 667.
    auto Twin = Engine->Clone();
    Twin->Update(Msg.data() + 333, 667);
    Engine->Update(Msg.data() + 333, 667);
    const ByteArray Result = Engine->Finish();
    EXPECT_EQ(Twin->Finish(), Result);
    // Compute would not set the length, so for the two variable SHAKE rows only the 40 bytes asked
    // for are checked.
    if (Algorithm == algSHAKE128Len || Algorithm == algSHAKE256Len) {
      EXPECT_EQ(Result.size(), 40u);
    } else {
      EXPECT_EQ(Result, Compute(Algorithm, K, Msg));
    }
  }
}

// Records the sizes asked of Read.
class TCountingStream : public TMemoryStream {
 public:
  int32_t Read(void* Buffer, int32_t Count) override {
    // Records each requested count before handing the call to the base stream.
    Reads.push_back(Count);
    return TMemoryStream::Read(Buffer, Count);
  }
  using TMemoryStream::Read;
  std::vector<int32_t> Reads;
};

TEST_F(HashEngineTest, StreamUpdateReadsFromThePositionInChunks) {
  ByteArray Data(70000);
  for (size_t I = 0; I < Data.size(); ++I) Data[I] = uint8_t(I * 7);
  TCountingStream Stream;
  Stream.WriteBuffer(Data.data(), int64_t(Data.size()));
  const ByteArray Tail(Data.begin() + 100, Data.end());

  // Each part below sets the position before reading, so the bytes before it are skipped.
  Stream.SetPosition(100);
  auto Engine = TElBuiltInHashFunction::Create(algSHA256);
  // A count of 0 reads from the position to the end in 32768-byte chunks. The 69900 bytes left are
  // two full chunks and 4364 more.
  Engine->Update(Stream, 0);
  EXPECT_EQ(Engine->Finish(), OpenSSLDigest("SHA256", Tail));
  EXPECT_EQ(Stream.Reads, (std::vector<int32_t>{32768, 32768, 4364}));

  // A count beyond the end is cut to the end; a small count takes its bytes.
  Stream.SetPosition(100);
  Engine->Reset();
  // A count larger than what remains is cut to the 69900 bytes left.
  Engine->Update(Stream, 1000000);
  EXPECT_EQ(Engine->Finish(), OpenSSLDigest("SHA256", Tail));
  Stream.SetPosition(0);
  Engine->Reset();
  Engine->Update(Stream, 10);
  EXPECT_EQ(Engine->Finish(), OpenSSLDigest("SHA256", ByteArray(Data.begin(), Data.begin() + 10)));
  // Exactly the 10 bytes asked for are consumed.
  EXPECT_EQ(Stream.Position(), 10);
}

TEST_F(HashEngineTest, CombinedMD5SHA1AndCRC32Layouts) {
  const ByteArray Abc = Bytes("abc");
  // Plain hashes take no key, so Compute gets null. The result is the 16-byte MD5 digest followed
  // by the 20-byte SHA-1 digest.
  const ByteArray Both = Compute(algMD5SHA1, nullptr, Abc);
  ASSERT_EQ(Both.size(), 36u);
  EXPECT_EQ(ByteArray(Both.begin(), Both.begin() + 16), OpenSSLDigest("MD5", Abc));
  EXPECT_EQ(ByteArray(Both.begin() + 16, Both.end()), OpenSSLDigest("SHA1", Abc));
  // CRC-32 of "123456789" is CBF43926, least significant byte first.
  EXPECT_EQ(Compute(algCRC32, nullptr, Bytes("123456789")), Hex("2639f4cb"));
}

}  // namespace
