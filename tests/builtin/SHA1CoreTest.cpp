#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "builtin/SBSHA.h"

namespace {

using testsupport::Hex;

ByteArray Bytes(const TMessageDigest160& Digest) {
  ByteArray Out(20);
  std::memcpy(Out.data(), &Digest, 20);
  return Out;
}

ByteArray OpenSSLSHA1(const uint8_t* Data, size_t Size) {
  ByteArray Out(20);
  SHA1(Data, Size, Out.data());
  return Out;
}

// Feeds Message in pieces of the given sizes, cycling through them.
ByteArray FeedInPieces(const ByteArray& Message, const std::vector<uint32_t>& Pieces) {
  TSHA1Context Context;
  StartSHA1(Context);
  size_t At = 0, Next = 0;
  while (At < Message.size()) {
    const uint32_t N = static_cast<uint32_t>(
        std::min<size_t>(Pieces[Next++ % Pieces.size()], Message.size() - At));
    FeedSHA1(Context, Message.data() + At, N);
    At += N;
  }
  return Bytes(FinishSHA1(Context));
}

// Runs Body once on the portable compression and once on the processor's SHA
// instructions (when it has them), then restores the automatic choice.
template <class TBody>
void OnEveryCompression(TBody Body) {
  testsupport::OnEveryPath(UseSHA1Instructions, "portable", "SHA instructions", Body);
}

TEST(SHA1Core, PublishedExamples) {
  OnEveryCompression([] {
    const struct {
      std::string Message;
      const char* Digest;
    } Cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& Case : Cases) {
      SCOPED_TRACE(Case.Message.size());
      EXPECT_EQ(Bytes(DigestSHA1(Case.Message.data(), static_cast<int32_t>(Case.Message.size()))),
                Hex(Case.Digest));
      const ByteArray Message(Case.Message.begin(), Case.Message.end());
      EXPECT_EQ(Bytes(DigestSHA1Bytes(Message)), Hex(Case.Digest));
      EXPECT_EQ(FeedInPieces(Message, {1000}), Hex(Case.Digest));
    }
  });
}

// Every length from 0 to 200, whole and in pieces that cross block boundaries
// in different places.
TEST(SHA1Core, AgreesWithOpenSSLForEveryLengthAndSplit) {
  OnEveryCompression([] {
    std::mt19937 Rng(7);
    const std::vector<std::vector<uint32_t>> Splits = {{1},  {63, 1}, {65, 0, 7},      {55},
                                                       {56}, {64},    {3, 61, 64, 17}, {127}};
    for (size_t Length = 0; Length <= 200; ++Length) {
      SCOPED_TRACE(Length);
      ByteArray Message(Length);
      for (auto& B : Message) B = static_cast<uint8_t>(Rng());
      const ByteArray Expected = OpenSSLSHA1(Message.data(), Message.size());
      ASSERT_EQ(Bytes(DigestSHA1Bytes(Message)), Expected);
      for (const auto& Split : Splits) ASSERT_EQ(FeedInPieces(Message, Split), Expected);
      std::vector<uint32_t> Random(8);
      for (auto& N : Random) N = Rng() % 80;
      Random.push_back(1);  // keeps the pieces from all being empty
      ASSERT_EQ(FeedInPieces(Message, Random), Expected);
    }
  });
}

// Whichever compression runs, the whole context ends the same, including the
// schedule of the last block left in LChunk.
TEST(SHA1Core, BothCompressionsLeaveTheSameContext) {
  if (!SHA1InstructionsAvailable()) GTEST_SKIP() << "no SHA instructions on this processor";
  std::mt19937 Rng(11);
  auto Run = [](bool Accelerated, const ByteArray& Message, uint32_t Piece) {
    UseSHA1Instructions(Accelerated);
    TSHA1Context Context;
    std::memset(static_cast<void*>(&Context), 0xEE, sizeof(Context));
    StartSHA1(Context);
    for (size_t At = 0; At < Message.size(); At += Piece)
      FeedSHA1(Context, Message.data() + At,
               static_cast<uint32_t>(std::min<size_t>(Piece, Message.size() - At)));
    const TMessageDigest160 Digest = FinishSHA1(Context);
    UseSHA1Instructions(true);
    return std::make_pair(Bytes(Digest), Context);
  };
  for (const size_t Length : {0u, 1u, 55u, 56u, 64u, 119u, 120u, 200u, 1000u}) {
    ByteArray Message(Length);
    for (auto& B : Message) B = static_cast<uint8_t>(Rng());
    for (const uint32_t Piece : {1u, 64u, 100u}) {
      SCOPED_TRACE(testing::Message() << Length << " bytes in pieces of " << Piece);
      const auto [PortableDigest, Portable] = Run(false, Message, Piece);
      const auto [FastDigest, Fast] = Run(true, Message, Piece);
      EXPECT_EQ(FastDigest, PortableDigest);
      EXPECT_EQ(FastDigest, OpenSSLSHA1(Message.data(), Message.size()));
      EXPECT_EQ(Fast.LChunk, Portable.LChunk);
      EXPECT_EQ(
          std::tie(Fast.Size, Fast.Buffer, Fast.BufSize, Fast.A, Fast.B, Fast.C, Fast.D, Fast.E),
          std::tie(Portable.Size, Portable.Buffer, Portable.BufSize, Portable.A, Portable.B,
                   Portable.C, Portable.D, Portable.E));
    }
  }
}

TEST(SHA1Core, ContextBookkeeping) {
  const ByteArray Block(64, 0x5A);
  TSHA1Context Context;
  StartSHA1(Context);

  // A whole block is compressed during the feed and leaves nothing pending.
  FeedSHA1(Context, Block.data(), 64);
  EXPECT_EQ(Context.Size, 64);
  EXPECT_EQ(Context.BufSize, 0u);

  FeedSHA1(Context, Block.data(), 10);
  const auto Buffer = Context.Buffer;
  // An empty feed changes nothing, not even with a null pointer.
  FeedSHA1(Context, nullptr, 0);
  EXPECT_EQ(Context.Size, 74);
  EXPECT_EQ(Context.BufSize, 10u);
  EXPECT_EQ(Context.Buffer, Buffer);

  // Finishing leaves the byte count and pending bytes alone.
  const ByteArray Digest = Bytes(FinishSHA1(Context));
  EXPECT_EQ(Context.Size, 74);
  EXPECT_EQ(Context.BufSize, 10u);
  EXPECT_EQ(Context.Buffer, Buffer);
  ByteArray Message(Block);
  Message.insert(Message.end(), Block.begin(), Block.begin() + 10);
  EXPECT_EQ(Digest, OpenSSLSHA1(Message.data(), Message.size()));

  // The same context serves a second message after a new start.
  StartSHA1(Context);
  FeedSHA1(Context, "abc", 3);
  EXPECT_EQ(Bytes(FinishSHA1(Context)), Hex("a9993e364706816aba3e25717850c26c9cd0d89d"));
}

TEST(SHA1Core, NegativeSizeIsRefused) {
  const uint8_t Data[4] = {};
  EXPECT_THROW(DigestSHA1(Data, -1), EDovariRirarureError);
  EXPECT_EQ(Bytes(DigestSHA1(nullptr, 0)), Hex("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
}

}  // namespace
