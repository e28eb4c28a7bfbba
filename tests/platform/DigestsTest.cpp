/*
 * Checks the library's digest and MAC cores against OpenSSL or against fixed known answers. A
 * table gives each digest identifier its sizes and either an OpenSSL name or two hex answers. The
 * main test builds a core per row and compares its output four ways: after "abc", after a longer
 * message split at a clone, in growing pieces, and through the one-shot DigestOfBuffer. Other
 * tests cover identifiers without a core, SHAKE output lengths, CRC32 continuation, SHA-256 and
 * buffer comparison, Poly1305, UMAC, keyed BLAKE2 and the GOST parameter sets. The OpenSSL helpers
 * rely on the providers loaded at namespace scope before any test runs.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "TestSupport.h"
#include "platform/pack/SBDigests.h"
#include "platform/pack/SBUtils.h"

namespace {

using testsupport::Hex;

// OpenSSL's legacy and default providers for the run.
[[maybe_unused]] const testsupport::TOpenSSLProviders& Providers = testsupport::OpenSSLProviders();

ByteArray Message1000() {
  ByteArray M(1000);
  for (size_t I = 0; I < M.size(); ++I) M[I] = uint8_t(I * 31 + 7);
  return M;
}

// OpenSSL's digest of a buffer; empty when OpenSSL lacks the algorithm.
ByteArray OpenSSLDigest(const char* Name, const ByteArray& Data, size_t XofLength = 0) {
  // Fetch yields null when no loaded provider offers Name; the empty result then fails the size
  // assertion in the main test.
  EVP_MD* Md = EVP_MD_fetch(nullptr, Name, nullptr);
  if (!Md) return {};
  EVP_MD_CTX* Ctx = EVP_MD_CTX_new();
  // An extendable-output function has no size of its own, so the caller's length is used;
  // otherwise the algorithm's fixed size.
  ByteArray Out(XofLength ? XofLength : size_t(EVP_MD_get_size(Md)));
  unsigned int Len = 0;
  EVP_DigestInit_ex(Ctx, Md, nullptr);
  EVP_DigestUpdate(Ctx, Data.data(), Data.size());
  if (XofLength)
    EVP_DigestFinalXOF(Ctx, Out.data(), Out.size());
  else
    EVP_DigestFinal_ex(Ctx, Out.data(), &Len);
  EVP_MD_CTX_free(Ctx);
  EVP_MD_free(Md);
  return Out;
}

// OpenSSL's keyed BLAKE2 of a buffer with a result of Size bytes.
ByteArray OpenSSLBlake2Mac(bool Big, const ByteArray& Key, size_t Size, const ByteArray& Data) {
  // Big picks the BLAKE2b MAC, otherwise BLAKE2s.
  EVP_MAC* Mac = EVP_MAC_fetch(nullptr, Big ? "BLAKE2BMAC" : "BLAKE2SMAC", nullptr);
  EVP_MAC_CTX* Ctx = EVP_MAC_CTX_new(Mac);
  // The output size goes in as a parameter because keyed BLAKE2 lets the tag length vary; the
  // array must end with the end marker.
  OSSL_PARAM Params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &Size),
                         OSSL_PARAM_construct_end()};
  ByteArray Out(Size);
  size_t Len = 0;
  EVP_MAC_init(Ctx, Key.data(), Key.size(), Params);
  EVP_MAC_update(Ctx, Data.data(), Data.size());
  EVP_MAC_final(Ctx, Out.data(), &Len, Out.size());
  EVP_MAC_CTX_free(Ctx);
  EVP_MAC_free(Mac);
  // Trims Out to the bytes OpenSSL reports writing.
  Out.resize(Len);
  return Out;
}

// Resets Core, then feeds pieces of 1, 4, 13, 40, 121, 364 bytes and so on, each three times the
// last plus one, with the last piece cut to what is left. For 1000 bytes the first six pieces take
// 543 bytes, and the seventh, due 1093, is cut to 457. Piece ends fall at odd offsets, so
// buffering across block edges is exercised.
ByteArray DigestInPieces(TElDigestCore& Core, const ByteArray& Data) {
  Core.Reset();
  size_t Pos = 0, Step = 1;
  while (Pos < Data.size()) {
    const size_t N = std::min(Step, Data.size() - Pos);
    Core.Update(Data.data() + Pos, N);
    Pos += N;
    Step = Step * 3 + 1;
  }
  return Core.Final();
}

// One row per digest identifier. Size is the digest length and Block the block length the core
// must report. With OpenSSLName null, AbcHex answers "abc" and LongHex answers the long input.
struct TDigestRow {
  int32_t Algorithm;
  size_t Size, Block;
  const char* OpenSSLName;  // null: known answers below
  const char* AbcHex;
  const char* LongHex;  // of Message1000(), or of the second known-answer text
};

const ByteArray Abc = {'a', 'b', 'c'};

// Two identifiers may name the same OpenSSL algorithm; both are then held to that one reference.
const TDigestRow DigestRows[] = {
    {0x7102, 16, 64, "MD5", nullptr, nullptr},
    // RFC 1319; the second answer is of "abcdefghijklmnopqrstuvwxyz".
    {0x7103, 16, 16, nullptr, "da853b0d3f88d99b30283a69e6ded6bb",
     "4e8ddff3650292ab5a4108c3aa47940b"},
    {0x7104, 32, 64, "SHA256", nullptr, nullptr},
    {0x7105, 48, 128, "SHA384", nullptr, nullptr},
    {0x7106, 64, 128, "SHA512", nullptr, nullptr},
    {0x7107, 28, 64, "SHA224", nullptr, nullptr},
    {0x7109, 20, 64, "RIPEMD160", nullptr, nullptr},
    {0x710A, 4, 4, nullptr, "c2412435", "1e160289"},
    // GOST R 34.11-94, test parameter set; second answer: "message digest".
    {0x710C, 32, 32, nullptr, "f3134348c44fb1b2a277729e2285ebb5cb5e0f29c975bc753b70497c06a4d51d",
     "ad4434ecb18f2c99b60cbe59ec3d2469582b65273f48de72db2fde16a4889a4d"},
    {0x710D, 64, 64, "whirlpool", nullptr, nullptr},
    {0x710F, 28, 144, "SHA3-224", nullptr, nullptr},
    {0x7110, 48, 104, "SHA3-384", nullptr, nullptr},
    {0x7111, 64, 72, "SHA3-512", nullptr, nullptr},
    {0x7112, 32, 136, "SHA3-256", nullptr, nullptr},
    {0x7113, 16, 64, nullptr, "aa4938119b1dc7b87cbad0ffd200d0ae",
     "1d9cb45d36ba8753ad3cbee7078ed886"},
    {0x7114, 20, 64, nullptr, "5ae3b99be29b01834c3b508521ede60438f8de17",
     "29f51f1f29453d2f5143b04bfa4db328c24d0e40"},
    {0x7115, 28, 64, nullptr, "0b033fc226df7abde29f67a05d3dc62cf271ef3dfea4d387407fbd55",
     "21d25b827e7116284501959c35f138511f6b61f127bd2f86e345e327"},
    {0x7116, 32, 64, "BLAKE2s256", nullptr, nullptr},
    {0x7117, 20, 128, nullptr, "384264f676f39536840523f284921cdc68b6846b",
     "4b1a4ba0315ebe9053809eadb76774adb770d783"},
    {0x7118, 32, 128, nullptr, "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319",
     "5d0119acc3b3fb1d1e878b458ef4140eee7d2ecaec6cdbe8a095b6c2da4b06b7"},
    {0x7119, 48, 128, nullptr,
     "6f56a82c8e7ef526dfe182eb5212f7db9df1317e57815dbda46083fc30f54ee6c66ba83be64b302d7cba6ce15bb55"
     "6f4",
     "20ed6e79a3e3a533d63363a03d2a858f8b940e15c1bd10cdeccd77afae3bfb0e04271d3d4a7c0f1260c67ee4a99c9"
     "aab"},
    {0x711A, 64, 128, "BLAKE2b512", nullptr, nullptr},
    {0x711B, 32, 168, "SHAKE128", nullptr, nullptr},
    {0x711C, 64, 136, "SHAKE256", nullptr, nullptr},
    {0x711D, 32, 168, "SHAKE128", nullptr, nullptr},
    {0x711E, 64, 136, "SHAKE256", nullptr, nullptr},
};

}  // namespace

TEST(DigestCores, EveryIdentifierMatchesItsReference) {
  const ByteArray Long = Message1000();
  const std::string Alphabet = "abcdefghijklmnopqrstuvwxyz", MsgDigest = "message digest";
  for (const auto& R : DigestRows) {
    // The trace prints the identifier in hex, so a failure names its row.
    SCOPED_TRACE(testing::Message() << std::hex << R.Algorithm);
    auto Core = CreateDigestCore(R.Algorithm);
    ASSERT_TRUE(Core);
    EXPECT_TRUE(IsDigestCoreSupported(R.Algorithm));
    EXPECT_EQ(Core->DigestSize(), R.Size);
    EXPECT_EQ(Core->BlockLength(), R.Block);
    ByteArray WantAbc, WantLong;
    ByteArray LongInput = Long;
    if (R.OpenSSLName) {
      // Identifiers from 0x711B up are all SHAKE rows in the table, so OpenSSL is asked for
      // exactly R.Size bytes of output.
      const size_t Xof = (R.Algorithm >= 0x711B) ? R.Size : 0;
      WantAbc = OpenSSLDigest(R.OpenSSLName, Abc, Xof);
      WantLong = OpenSSLDigest(R.OpenSSLName, Long, Xof);
      ASSERT_EQ(WantAbc.size(), R.Size) << "OpenSSL lacks " << R.OpenSSLName;
    } else {
      WantAbc = Hex(R.AbcHex);
      WantLong = Hex(R.LongHex);
      // These two rows' second answers are of texts other than Message1000, so their long input is
      // replaced; other known-answer rows keep Message1000.
      if (R.Algorithm == 0x7103) LongInput.assign(Alphabet.begin(), Alphabet.end());
      if (R.Algorithm == 0x710C) LongInput.assign(MsgDigest.begin(), MsgDigest.end());
    }
    // A core fresh from CreateDigestCore needs no Reset before its first message.
    Core->Update(Abc.data(), Abc.size());
    EXPECT_EQ(Core->Final(), WantAbc);
    // Final restarts the core; a clone taken mid-message continues alike.
    Core->Update(LongInput.data(), LongInput.size() / 2);
    // The clone must carry the state of the first half; Core and Twin then finish the same second
    // half on their own.
    auto Twin = Core->Clone();
    Core->Update(LongInput.data() + LongInput.size() / 2, LongInput.size() - LongInput.size() / 2);
    Twin->Update(LongInput.data() + LongInput.size() / 2, LongInput.size() - LongInput.size() / 2);
    EXPECT_EQ(Core->Final(), WantLong);
    EXPECT_EQ(Twin->Final(), WantLong);
    // Runs on the same core after Final, so it also checks that the core is reusable.
    EXPECT_EQ(DigestInPieces(*Core, LongInput), WantLong);
    EXPECT_EQ(DigestOfBuffer(R.Algorithm, LongInput.data(), LongInput.size()), WantLong);
  }
}

// For each identifier here all three entry points agree: no digest core, no MAC core and not
// supported.
TEST(DigestCores, IdentifiersWithoutACoreAnswerNull) {
  // SHA-1 and the MD5+SHA-1 pair are the engine's; the others are not hash
  // identifiers of this layer at all.
  for (int32_t Alg :
       {0x7101, 0x710B, 0x7108, 0x710E, 0x711F, 0x7301, 0x7308, 0x7314, 0x7007, 0x7FFF}) {
    EXPECT_EQ(CreateDigestCore(Alg), nullptr) << std::hex << Alg;
    // Called with a null key of zero length; for these identifiers the answer must be null rather
    // than an exception.
    EXPECT_EQ(CreateMACCore(Alg, nullptr, 0), nullptr) << std::hex << Alg;
    EXPECT_FALSE(IsDigestCoreSupported(Alg)) << std::hex << Alg;
  }
  EXPECT_TRUE(DigestOfBuffer(0x7101, "abc", 3).empty());
}

TEST(DigestCores, ShakeOutputLengthIsAdjustable) {
  auto Core = CreateDigestCore(0x711D);
  // A fixed-size digest refuses a new length.
  EXPECT_FALSE(CreateDigestCore(0x7104)->SetDigestSize(48));
  const ByteArray Long = Message1000();
  // Lengths below and above SHAKE128's default 32, and 200, which passes its 168-byte block, so
  // the output needs more than one squeeze. The set length must survive each Final.
  for (size_t Len : {size_t(1), size_t(48), size_t(200)}) {
    ASSERT_TRUE(Core->SetDigestSize(Len));
    EXPECT_EQ(Core->DigestSize(), Len);
    Core->Update(Long.data(), Long.size());
    EXPECT_EQ(Core->Final(), OpenSSLDigest("SHAKE128", Long, Len));
  }
  auto Core256 = CreateDigestCore(0x711E);
  Core256->SetDigestSize(100);
  Core256->Update(Abc.data(), Abc.size());
  EXPECT_EQ(Core256->Final(), OpenSSLDigest("SHAKE256", Abc, 100));
}

TEST(DigestCores, CRC32FeedContinuesARunningValue) {
  const std::string Check = "123456789";
  // The usual check string; the same value must come out when the result of the first four bytes
  // is passed back in as the start of the rest.
  EXPECT_EQ(CRC32Feed(0, Check.data(), Check.size()), 0xCBF43926u);
  EXPECT_EQ(CRC32Feed(CRC32Feed(0, "1234", 4), "56789", 5), 0xCBF43926u);
  // No data from a start of zero gives zero.
  EXPECT_EQ(CRC32Feed(0, nullptr, 0), 0u);
  const ByteArray Long = Message1000();
  EXPECT_EQ(CRC32Feed(0, Long.data(), Long.size()), 0x8902161Eu);
}

TEST(DigestCores, SHA256OfBufferAndSameBuffers) {
  EXPECT_EQ(SHA256OfBuffer(Abc),
            Hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  // A null pointer with zero length must equal the digest of an empty buffer.
  EXPECT_EQ(SHA256OfBuffer(nullptr, 0), OpenSSLDigest("SHA256", {}));
  const uint8_t A[] = {1, 2, 3, 4}, B[] = {1, 2, 3, 5};
  EXPECT_TRUE(SameBuffers(A, B, 3));
  EXPECT_FALSE(SameBuffers(A, B, 4));
  // Zero bytes always compare equal, whatever the buffers hold.
  EXPECT_TRUE(SameBuffers(A, B, 0));
}

TEST(MACCores, Poly1305UsesEveryPieceAndRestartsClean) {
  // RFC 8439, 2.5.2.
  const ByteArray Key = Hex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
  const std::string Text = "Cryptographic Forum Research Group";
  const ByteArray Tag = Hex("a8061dc1305136c6c22b8baf0c0127a9");
  auto Mac = CreateMACCore(0x7316, Key.data(), Key.size());
  ASSERT_TRUE(Mac);
  EXPECT_EQ(Mac->DigestSize(), 16u);
  Mac->Update(Text.data(), Text.size());
  EXPECT_EQ(Mac->Final(), Tag);
  // Reuses the core after Final; DigestInPieces resets it first.
  EXPECT_EQ(DigestInPieces(*Mac, ByteArray(Text.begin(), Text.end())), Tag);
  // Data fed before a Reset does not count.
  Mac->Update("junk", 4);
  Mac->Reset();
  Mac->Update(Text.data(), 10);
  Mac->Update(Text.data() + 10, Text.size() - 10);
  EXPECT_EQ(Mac->Final(), Tag);
  EXPECT_EQ(Poly1305OfBuffer(Key, Text.data(), Text.size()), Tag);

  // Against OpenSSL on a longer message in pieces.
  const ByteArray Long = Message1000();
  // Reference tag from OpenSSL's POLY1305 with the same 32-byte key and no parameters.
  EVP_MAC* M = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  EVP_MAC_CTX* Ctx = EVP_MAC_CTX_new(M);
  ByteArray Want(16);
  size_t Len = 0;
  EVP_MAC_init(Ctx, Key.data(), Key.size(), nullptr);
  EVP_MAC_update(Ctx, Long.data(), Long.size());
  EVP_MAC_final(Ctx, Want.data(), &Len, Want.size());
  EVP_MAC_CTX_free(Ctx);
  EVP_MAC_free(M);
  // The core has by now finished several messages; its tag must still match.
  EXPECT_EQ(DigestInPieces(*Mac, Long), Want);

  // A key one byte short of the 32 used above must throw, not truncate.
  EXPECT_THROW(CreateMACCore(0x7316, Key.data(), 31), EElDigestCoreError);
}

// Tags for a 16-byte key and an 8-byte nonce over 0, 3 and 1024 bytes of 'a'. Going by the hex
// lengths, 0x7310, 0x7311 and 0x7312 give 4-, 8- and 12-byte tags.
TEST(MACCores, UMACMatchesRFC4418) {
  const std::string Key = "abcdefghijklmnop", Nonce = "bcdefghi";
  struct TRow {
    int32_t Algorithm;
    size_t MessageSize;
    const char* Tag;
  };
  const TRow Rows[] = {
      {0x7310, 0, "113145FB"},
      {0x7311, 0, "6E155FAD26900BE1"},
      {0x7312, 0, "32FEDB100C79AD58F07FF764"},
      {0x7310, 3, "3B91D102"},
      {0x7311, 3, "44B5CB542F220104"},
      {0x7312, 3, "185E4FE905CBA7BD85E4C2DC"},
      {0x7310, 1024, "599B350B"},
      {0x7311, 1024, "26BF2F5D60118BD9"},
      {0x7312, 1024, "7A54ABE04AF82D60FB298C3C"},
  };
  for (const auto& R : Rows) {
    SCOPED_TRACE(testing::Message() << std::hex << R.Algorithm << " " << std::dec << R.MessageSize);
    auto Mac = CreateMACCore(R.Algorithm, reinterpret_cast<const uint8_t*>(Key.data()), Key.size());
    ASSERT_TRUE(Mac);
    // The nonce is set before any data; the tag depends on it.
    ASSERT_TRUE(Mac->SetNonce(reinterpret_cast<const uint8_t*>(Nonce.data()), Nonce.size()));
    const ByteArray Message(R.MessageSize, 'a');
    Mac->Update(Message.data(), Message.size());
    // The expected tags are upper-case hex, as BytesToHexText must write them.
    EXPECT_EQ(BytesToHexText(Mac->Final()), R.Tag);
    // The same nonce again after the finish, and any split, give the same tag.
    EXPECT_EQ(BytesToHexText(DigestInPieces(*Mac, Message)), R.Tag);
  }
  // 0x7313 has no reference here: only its own consistency, one whole update through a clone
  // against pieces, is checked, with no nonce set.
  auto Mac128 = CreateMACCore(0x7313, reinterpret_cast<const uint8_t*>(Key.data()), Key.size());
  EXPECT_EQ(Mac128->DigestSize(), 16u);
  const ByteArray Long = Message1000();
  auto Twin = Mac128->Clone();
  Twin->Update(Long.data(), Long.size());
  EXPECT_EQ(DigestInPieces(*Mac128, Long), Twin->Final());
  // A 15-byte key, and below a 17-byte nonce, must throw.
  EXPECT_THROW(CreateMACCore(0x7310, reinterpret_cast<const uint8_t*>(Key.data()), 15),
               EElDigestCoreError);
  EXPECT_THROW(Mac128->SetNonce(Long.data(), 17), EElDigestCoreError);
}

// Identifiers 0x731B to 0x7322 are eight keyed BLAKE2 variants: the first four BLAKE2s, the last
// four BLAKE2b (Big from 0x731F). Sizes is indexed by Alg - 0x731B. A 32-byte key suits both
// families.
TEST(MACCores, KeyedBLAKE2MatchesOpenSSLAtEverySize) {
  const size_t Sizes[8] = {16, 20, 28, 32, 20, 32, 48, 64};
  const ByteArray Long = Message1000();
  const ByteArray Key = Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  for (int32_t Alg = 0x731B; Alg <= 0x7322; ++Alg) {
    const bool Big = Alg >= 0x731F;
    auto Mac = CreateMACCore(Alg, Key.data(), Key.size());
    ASSERT_TRUE(Mac);
    EXPECT_EQ(Mac->DigestSize(), Sizes[Alg - 0x731B]);
    EXPECT_EQ(DigestInPieces(*Mac, Long), OpenSSLBlake2Mac(Big, Key, Sizes[Alg - 0x731B], Long))
        << std::hex << Alg;
  }
  // BLAKE2s takes keys of up to 32 bytes and BLAKE2b up to 64, so 33 fails only the first and 65
  // fails the second.
  const ByteArray Key33(33, 1), Key65(65, 1);
  EXPECT_THROW(CreateMACCore(0x731B, Key33.data(), Key33.size()), EElDigestCoreError);
  EXPECT_NO_THROW(CreateMACCore(0x731F, Key33.data(), Key33.size()));
  EXPECT_THROW(CreateMACCore(0x731F, Key65.data(), Key65.size()), EElDigestCoreError);
  // No key: the plain hash of the same length.
  EXPECT_EQ(CreateMACCore(0x7320, nullptr, 0)->Final(), DigestOfBuffer(0x7118, nullptr, 0));
}

TEST(GOSTR3411, ParameterSetsAndSubstitutionBlocks) {
  TElGOSTR3411DigestCore Core(TSBGOSTR3411ParamSet::CryptoPro);
  Core.Update("abc", 3);
  // Final restarts the core, so this second answer is of the empty message under the same set.
  EXPECT_EQ(Core.Final(), Hex("b285056dbf18d7392d7677369524dd14747459ed8143997e163b2986f92fd42c"));
  EXPECT_EQ(Core.Final(), Hex("981e5f3ca30c841487830f84fb433e13ac1101569b9c13584ac483234cd656c0"));
  // Changing the set, then finishing with no data, gives the empty message's digest under the test
  // set.
  Core.SetParamSet(TSBGOSTR3411ParamSet::Test);
  EXPECT_EQ(Core.Final(), Hex("ce85b99cc46752fffee35cab9a7b0278abb4c2d2055cff685af4912c49490f8d"));

  // Every S-box of both blocks is a permutation of 0 to 15.
  for (const char* Block : {GOSTR3411TestSubstBlockHex, GOSTR3411CryptoProSubstBlockHex}) {
    // Each block is 128 hex characters: eight S-boxes of 16 one-digit entries.
    ASSERT_EQ(std::strlen(Block), 128u);
    for (int Box = 0; Box < 8; ++Box) {
      unsigned Seen = 0;
      for (int I = 0; I < 16; ++I)
        Seen |= 1u << std::stoi(std::string(1, Block[Box * 16 + I]), nullptr, 16);
      EXPECT_EQ(Seen, 0xFFFFu);
    }
  }
  TSBGOSTR3411ParamSet Set = TSBGOSTR3411ParamSet::Test;
  std::string Lower = GOSTR3411CryptoProSubstBlockHex;
  for (auto& C : Lower) C = char(std::tolower(C));
  // Matching ignores letter case.
  EXPECT_TRUE(GOSTR3411ParamSetOfSubstBlock(ByteArray(Lower.begin(), Lower.end()), Set));
  EXPECT_EQ(Set, TSBGOSTR3411ParamSet::CryptoPro);
  std::string Other = GOSTR3411TestSubstBlockHex;
  EXPECT_TRUE(GOSTR3411ParamSetOfSubstBlock(ByteArray(Other.begin(), Other.end()), Set));
  EXPECT_EQ(Set, TSBGOSTR3411ParamSet::Test);
  std::swap(Other[0], Other[1]);
  EXPECT_FALSE(GOSTR3411ParamSetOfSubstBlock(ByteArray(Other.begin(), Other.end()), Set));
  // A block of the wrong length matches no set.
  EXPECT_FALSE(GOSTR3411ParamSetOfSubstBlock(ByteArray(127, 'A'), Set));
}
