#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engines/SBSHA.h"

namespace {

ByteArray Bytes(const TMessageDigest160& Digest) {
  ByteArray Out(20);
  std::memcpy(Out.data(), &Digest, 20);
  return Out;
}

ByteArray Hex(const std::string& Text) {
  ByteArray Out;
  for (size_t I = 0; I + 1 < Text.size(); I += 2)
    Out.push_back(static_cast<uint8_t>(std::stoi(Text.substr(I, 2), nullptr, 16)));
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

TEST(SHA1Core, PublishedExamples) {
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
}

// Every length from 0 to 200, whole and in pieces that cross block boundaries
// in different places.
TEST(SHA1Core, AgreesWithOpenSSLForEveryLengthAndSplit) {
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
