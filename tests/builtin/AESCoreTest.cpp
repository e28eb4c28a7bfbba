/*
 * Tests the built-in AES core against published vectors, OpenSSL's ECB and CTR results, and itself
 * across its table path and its AES-instruction path. TCore binds one key size's expand, invert
 * and word ciphers into byte-level Encrypt and Decrypt, and KeySizes pairs each with the OpenSSL
 * ECB cipher of the same length. RunBlock moves a 16-byte buffer through SplitAESBlock, a word
 * cipher and JoinAESBlock. Decryption always expands the key and then inverts the schedule before
 * the inverse cipher runs. UseAESInstructions is a process-wide switch: RunPath forces one path
 * and then requests instructions again, and BothPathsAgree compares the two paths word for word.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <bit>
#include <random>

#include "AESPaths.h"
#include "TestSupport.h"
#include "builtin/SBAES.h"
#include "builtin/SBAESTables.h"
#include "platform/pack/SBTypes.h"

namespace {

using testsupport::Hex;

// Value-initialised, so any byte not copied stays zero; every caller here passes exactly 16 bytes.
TAESBuffer ToBuffer(const ByteArray& Bytes) {
  TAESBuffer Buffer{};
  std::copy(Bytes.begin(), Bytes.end(), Buffer.begin());
  return Buffer;
}

// One key size of the core, driven through byte buffers.
struct TKeySize {
  // Key length in bits; the key has Bits / 8 bytes, so 192 gives 24.
  int Bits;
  ByteArray (*Encrypt)(const ByteArray& Key, const TAESBuffer& Block);
  ByteArray (*Decrypt)(const ByteArray& Key, const TAESBuffer& Block);
  // Called at each use to get the ECB cipher whose key length matches Bits.
  const EVP_CIPHER* (*OpenSSLCipher)();
};

// The words are little-endian, as SplitAndJoinUseLittleEndianWords shows. The result is a
// ByteArray so that EXPECT_EQ can compare it directly with Hex output.
template <typename TSchedule>
ByteArray RunBlock(const TAESBuffer& Block, const TSchedule& Schedule,
                   void (*Cipher)(uint32_t&, uint32_t&, uint32_t&, uint32_t&, const TSchedule&)) {
  uint32_t B0, B1, B2, B3;
  SplitAESBlock(Block, B0, B1, B2, B3);
  Cipher(B0, B1, B2, B3, Schedule);
  TAESBuffer Out;
  JoinAESBlock(B0, B1, B2, B3, Out);
  return ByteArray(Out.begin(), Out.end());
}

// Each call expands the key afresh, so no schedule is kept between calls and every test case
// starts from a new schedule.
template <typename TSchedule, void (*Expand)(const uint8_t*, TSchedule&),
          void (*Invert)(TSchedule&),
          void (*Cipher)(uint32_t&, uint32_t&, uint32_t&, uint32_t&, const TSchedule&),
          void (*InvCipher)(uint32_t&, uint32_t&, uint32_t&, uint32_t&, const TSchedule&)>
struct TCore {
  static ByteArray Encrypt(const ByteArray& Key, const TAESBuffer& Block) {
    TSchedule W;
    Expand(Key.data(), W);
    return RunBlock(Block, W, Cipher);
  }
  static ByteArray Decrypt(const ByteArray& Key, const TAESBuffer& Block) {
    TSchedule W;
    Expand(Key.data(), W);
    // The inverse cipher reads the inverted schedule; InversionKeepsFirstLastAndExtraRoundKeys
    // shows which words inversion changes.
    Invert(W);
    return RunBlock(Block, W, InvCipher);
  }
};

using TCore128 = TCore<TAESExpandedKey128, ExpandAESKey128, InvertAESSchedule128, CipherAESBlock128,
                       InvCipherAESBlock128>;
using TCore192 = TCore<TAESExpandedKey192, ExpandAESKey192, InvertAESSchedule192, CipherAESBlock192,
                       InvCipherAESBlock192>;
using TCore256 = TCore<TAESExpandedKey256, ExpandAESKey256, InvertAESSchedule256, CipherAESBlock256,
                       InvCipherAESBlock256>;

// Index order 128, 192, 256 must match the order of the Cipher array in
// PublishedExamplesForEveryKeySize.
const TKeySize KeySizes[] = {
    {128, TCore128::Encrypt, TCore128::Decrypt, EVP_aes_128_ecb},
    {192, TCore192::Encrypt, TCore192::Decrypt, EVP_aes_192_ecb},
    {256, TCore256::Encrypt, TCore256::Decrypt, EVP_aes_256_ecb},
};

// Many blocks under one key in ECB through OpenSSL, without padding.
ByteArray OpenSSLECB(const EVP_CIPHER* Cipher, bool Encrypt, const ByteArray& Key,
                     const ByteArray& Data) {
  EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
  // Sixteen spare bytes leave room for anything EVP_CipherFinal_ex writes. With padding off and
  // whole-block input, Len + Tail equals Data.size().
  ByteArray Out(Data.size() + 16);
  int Len = 0, Tail = 0;
  // ECB takes no IV, so nullptr is passed; the last argument picks 1 to encrypt or 0 to decrypt.
  EXPECT_EQ(EVP_CipherInit_ex(Ctx, Cipher, nullptr, Key.data(), nullptr, Encrypt ? 1 : 0), 1);
  // Without this, a 64-byte input would encrypt to 80 bytes because a padding block would be
  // added.
  EVP_CIPHER_CTX_set_padding(Ctx, 0);
  EXPECT_EQ(EVP_CipherUpdate(Ctx, Out.data(), &Len, Data.data(), static_cast<int>(Data.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(Ctx, Out.data() + Len, &Tail), 1);
  EVP_CIPHER_CTX_free(Ctx);
  Out.resize(Len + Tail);
  return Out;
}

// FIPS-197 Appendix C: key 00 01 02 ..., plaintext 00 11 22 ... ff.
TEST(AESCore, PublishedExamplesForEveryKeySize) {
  OnEveryAESPath([&] {
    const std::string Cipher[] = {"69c4e0d86a7b0430d8cdb78070b4c55a",
                                  "dda97ca4864cdfe06eaf70a0ec0d7191",
                                  "8ea2b7ca516745bfeafc49904b496089"};
    const TAESBuffer Plain = ToBuffer(Hex("00112233445566778899aabbccddeeff"));
    for (int I = 0; I < 3; ++I) {
      SCOPED_TRACE(KeySizes[I].Bits);
      ByteArray Key(KeySizes[I].Bits / 8);
      // Key bytes count up from zero, so the 128-bit key is 00 01 ... 0f.
      for (size_t J = 0; J < Key.size(); ++J) Key[J] = static_cast<uint8_t>(J);
      // Each size is checked in both directions, plaintext to Cipher[I] and Cipher[I] back to
      // plaintext.
      EXPECT_EQ(KeySizes[I].Encrypt(Key, Plain), Hex(Cipher[I]));
      EXPECT_EQ(KeySizes[I].Decrypt(Key, ToBuffer(Hex(Cipher[I]))),
                ByteArray(Plain.begin(), Plain.end()));
    }
  });
}

// FIPS-197 Appendix A: schedule words in the little-endian word convention
// (the standard prints them big-endian).
TEST(AESCore, KeyExpansionMatchesPublishedSchedules) {
  OnEveryAESPath([&] {
    TAESExpandedKey128 W128;
    ExpandAESKey128(Hex("2b3f4c92420bce57e3989dce43c2c7c5").data(), W128);
    // W128 holds 4 * (10 + 1) = 44 words; index 4 is the first derived word and 43 is the last.
    EXPECT_EQ(W128[4], 0x17FEFAA0u);
    EXPECT_EQ(W128[43], 0xA60C63B6u);

    TAESExpandedKey192 W192;
    ExpandAESKey192(Hex("8efce3ba4155384898a7bdf66435bfbf5e4c0cdc298278fc").data(), W192);
    // With Nk = 6 the first derived word is index 6, and 51 is the last of the 4 * 13 = 52 words
    // the cipher reads.
    EXPECT_EQ(W192[6], 0xF7910CFEu);
    EXPECT_EQ(W192[51], 0x02220001u);

    TAESExpandedKey256 W256;
    ExpandAESKey256(Hex("603e01f07fb708a8cd9928c3910cfcdb4f14896a908d0f7920f142acd9071d5f").data(),
                    W256);
    EXPECT_EQ(W256[8], 0x1154A39Bu);
    // Index 12 satisfies 12 mod 8 == 4, which is where the 256-bit expansion applies SubWord
    // without rotation or Rcon.
    EXPECT_EQ(W256[12], 0x1A9CB0A8u);  // the extra SubWord step
    EXPECT_EQ(W256[59], 0x1E636C70u);
  });
}

TEST(AESCore, AgreesWithOpenSSLOnRandomKeysAndBlocks) {
  OnEveryAESPath([&] {
    // A fixed seed makes every run use the same keys, so a failing key index K can be reproduced.
    std::mt19937 Rng(20240611);
    auto RandomBytes = [&Rng](size_t N) {
      ByteArray B(N);
      for (auto& X : B) X = static_cast<uint8_t>(Rng());
      return B;
    };
    // 2000 keys times 4 blocks times 3 key sizes gives 24000 checks of each direction.
    constexpr int Keys = 2000, BlocksPerKey = 4;
    for (const TKeySize& Size : KeySizes) {
      SCOPED_TRACE(Size.Bits);
      for (int K = 0; K < Keys; ++K) {
        const ByteArray Key = RandomBytes(Size.Bits / 8);
        const ByteArray Data = RandomBytes(16 * BlocksPerKey);
        const ByteArray Expected = OpenSSLECB(Size.OpenSSLCipher(), true, Key, Data);
        // Decrypting random data as ciphertext tests the inverse cipher on inputs the forward
        // cipher never produced.
        const ByteArray ExpectedPlain = OpenSSLECB(Size.OpenSSLCipher(), false, Key, Data);
        for (int B = 0; B < BlocksPerKey; ++B) {
          const auto At = [B](const ByteArray& A) {
            return ByteArray(A.begin() + 16 * B, A.begin() + 16 * (B + 1));
          };
          // ASSERT stops at the first mismatch, so a broken path cannot report thousands of
          // failures; the key index K is printed.
          ASSERT_EQ(Size.Encrypt(Key, ToBuffer(At(Data))), At(Expected)) << K;
          ASSERT_EQ(Size.Decrypt(Key, ToBuffer(At(Data))), At(ExpectedPlain)) << K;
          // Round trip: OpenSSL's ciphertext must decrypt back to the original block.
          ASSERT_EQ(Size.Decrypt(Key, ToBuffer(At(Expected))), At(Data)) << K;
        }
      }
    }
  });
}

// The words after those the ciphers read follow the same recurrence, and
// nothing depends on them.
TEST(AESCore, ExtraScheduleWordsAreFilledAndIgnored) {
  OnEveryAESPath([&] {
    ByteArray Key(32);
    for (size_t J = 0; J < Key.size(); ++J) Key[J] = static_cast<uint8_t>(0xA5 ^ (J * 7));
    // Applies the S-box to each byte of a word in place, with no rotation, matching the
    // little-endian word layout.
    auto SubWord = [](uint32_t W) {
      return AESSBox[W & 0xFF] | (AESSBox[(W >> 8) & 0xFF] << 8) |
             (AESSBox[(W >> 16) & 0xFF] << 16) | (AESSBox[W >> 24] << 24);
    };

    TAESExpandedKey192 W192;
    ExpandAESKey192(Key.data(), W192);
    // For 192 bits Nk = 6; 52 mod 6 = 4 and 53 mod 6 = 5, so neither word takes SubWord and each
    // is the word six back XOR the previous one.
    EXPECT_EQ(W192[52], W192[46] ^ W192[51]);
    EXPECT_EQ(W192[53], W192[47] ^ W192[52]);

    TAESExpandedKey256 W256;
    ExpandAESKey256(Key.data(), W256);
    // For 256 bits Nk = 8; 60 mod 8 = 4 takes SubWord without Rcon, and 61 to 63 are plain XORs
    // with the word eight back.
    EXPECT_EQ(W256[60], W256[52] ^ SubWord(W256[59]));
    EXPECT_EQ(W256[61], W256[53] ^ W256[60]);
    EXPECT_EQ(W256[62], W256[54] ^ W256[61]);
    EXPECT_EQ(W256[63], W256[55] ^ W256[62]);

    const TAESBuffer Block = ToBuffer(Hex("00112233445566778899aabbccddeeff"));
    const ByteArray Enc192 = RunBlock(Block, W192, CipherAESBlock192);
    const ByteArray Enc256 = RunBlock(Block, W256, CipherAESBlock256);
    TAESExpandedKey192 D192 = W192;
    TAESExpandedKey256 D256 = W256;
    InvertAESSchedule192(D192);
    InvertAESSchedule256(D256);

    // Overwriting the extra words in both schedules while every output stays the same shows that
    // no cipher reads past the last round key.
    W192[52] = W192[53] = D192[52] = D192[53] = 0xDEADBEEF;
    for (int I = 60; I < 64; ++I) W256[I] = D256[I] = 0x01234567u * I;
    EXPECT_EQ(RunBlock(Block, W192, CipherAESBlock192), Enc192);
    EXPECT_EQ(RunBlock(Block, W256, CipherAESBlock256), Enc256);
    EXPECT_EQ(RunBlock(ToBuffer(Enc192), D192, InvCipherAESBlock192),
              ByteArray(Block.begin(), Block.end()));
    EXPECT_EQ(RunBlock(ToBuffer(Enc256), D256, InvCipherAESBlock256),
              ByteArray(Block.begin(), Block.end()));
  });
}

// Inversion changes exactly round keys 1 to Nr - 1.
TEST(AESCore, InversionKeepsFirstLastAndExtraRoundKeys) {
  OnEveryAESPath([&] {
    ByteArray Key(32);
    for (size_t J = 0; J < Key.size(); ++J) Key[J] = static_cast<uint8_t>(J * 29 + 3);
    // For Nr rounds, words 4 to 4 * Nr - 1 are round keys 1 to Nr - 1 and must differ after
    // inversion; all other words, including extras, must match. For 128 bits, words 4 to 39 change
    // and 0 to 3 and 40 to 43 stay.
    auto Check = [](const auto& Before, const auto& After, int Nr) {
      for (size_t I = 0; I < Before.size(); ++I) {
        const bool Turned = I >= 4 && I < size_t(4 * Nr);
        if (Turned)
          EXPECT_NE(Before[I], After[I]) << I;
        else
          EXPECT_EQ(Before[I], After[I]) << I;
      }
    };
    TAESExpandedKey128 A128, B128;
    ExpandAESKey128(Key.data(), A128);
    B128 = A128;
    InvertAESSchedule128(B128);
    Check(A128, B128, 10);
    TAESExpandedKey192 A192, B192;
    ExpandAESKey192(Key.data(), A192);
    B192 = A192;
    InvertAESSchedule192(B192);
    Check(A192, B192, 12);
    TAESExpandedKey256 A256, B256;
    ExpandAESKey256(Key.data(), A256);
    B256 = A256;
    InvertAESSchedule256(B256);
    Check(A256, B256, 14);
  });
}

// Input and output are the same buffer; the second call writes to a separate buffer, and both must
// give the same bytes.
TEST(AESCore, BufferRoutineEncryptsInPlace) {
  OnEveryAESPath([&] {
    TAESExpandedKey128 W;
    ExpandAESKey128(Hex("009e604a6e419cd6a010ed980eea3d8a").data(), W);
    TAESBuffer Buffer = ToBuffer(Hex("00112233445566778899aabbccddeeff"));
    CipherAESBuffer128(Buffer, W, Buffer);
    EXPECT_EQ(ByteArray(Buffer.begin(), Buffer.end()), Hex("69c4e0d86a7b0430d8cdb78070b4c55a"));

    TAESBuffer Other{};
    CipherAESBuffer128(ToBuffer(Hex("00112233445566778899aabbccddeeff")), W, Other);
    EXPECT_EQ(Other, Buffer);
  });
}

// The many-block routines agree with OpenSSL's ECB for every key size, on a
// misaligned buffer, into a separate buffer and in place, and touch exactly
// Count blocks.
template <typename TSchedule>
void CheckBlockRoutines(int Bits, const EVP_CIPHER* Cipher,
                        void (*Expand)(const uint8_t*, TSchedule&), void (*Invert)(TSchedule&),
                        void (*Blocks)(const uint8_t*, uint8_t*, std::size_t, const TSchedule&),
                        void (*InvBlocks)(const uint8_t*, uint8_t*, std::size_t,
                                          const TSchedule&)) {
  SCOPED_TRACE(Bits);
  // 37 blocks is four runs of eight plus five, so a batched loop and its remainder are both
  // covered.
  std::mt19937 Rng(static_cast<unsigned>(Bits));
  ByteArray Key(static_cast<size_t>(Bits / 8)), Data(16 * 37);
  for (auto& X : Key) X = static_cast<uint8_t>(Rng());
  for (auto& X : Data) X = static_cast<uint8_t>(Rng());
  const ByteArray Expected = OpenSSLECB(Cipher, true, Key, Data);
  const ByteArray ExpectedPlain = OpenSSLECB(Cipher, false, Key, Data);
  TSchedule W, D;
  Expand(Key.data(), W);
  Expand(Key.data(), D);
  Invert(D);

  ByteArray Out(Data.size() + 2, 0xEE);  // one byte off alignment, one guard byte after
  // Writing at offset 1 puts the output off the vector's alignment. The 0xEE guard bytes at both
  // ends catch writes before or past the 37 blocks.
  Blocks(Data.data(), Out.data() + 1, 37, W);
  EXPECT_EQ(ByteArray(Out.begin() + 1, Out.end() - 1), Expected);
  EXPECT_EQ(Out.front(), 0xEE);
  EXPECT_EQ(Out.back(), 0xEE);
  // Random Data, not Expected, goes into the inverse routine, which checks it against OpenSSL
  // decryption of the same bytes.
  InvBlocks(Data.data(), Out.data() + 1, 37, D);
  EXPECT_EQ(ByteArray(Out.begin() + 1, Out.end() - 1), ExpectedPlain);

  ByteArray InPlace = Data;
  Blocks(InPlace.data(), InPlace.data(), 37, W);
  EXPECT_EQ(InPlace, Expected);
  InvBlocks(InPlace.data(), InPlace.data(), 37, D);
  EXPECT_EQ(InPlace, Data);

  // A count of zero must leave the destination untouched; InPlace still equals Data after the
  // round trip above.
  Blocks(Data.data(), InPlace.data(), 0, W);
  EXPECT_EQ(InPlace, Data);
}

TEST(AESCore, BlockRoutinesAgreeWithOpenSSL) {
  OnEveryAESPath([&] {
    CheckBlockRoutines<TAESExpandedKey128>(128, EVP_aes_128_ecb(), ExpandAESKey128,
                                           InvertAESSchedule128, CipherAESBlocks128,
                                           InvCipherAESBlocks128);
    CheckBlockRoutines<TAESExpandedKey192>(192, EVP_aes_192_ecb(), ExpandAESKey192,
                                           InvertAESSchedule192, CipherAESBlocks192,
                                           InvCipherAESBlocks192);
    CheckBlockRoutines<TAESExpandedKey256>(256, EVP_aes_256_ecb(), ExpandAESKey256,
                                           InvertAESSchedule256, CipherAESBlocks256,
                                           InvCipherAESBlocks256);
  });
}

TEST(AESCore, SplitAndJoinUseLittleEndianWords) {
  const TAESBuffer Buffer = ToBuffer(Hex("009e604a6e419cd6a010ed980eea3d8a"));
  uint32_t B0, B1, B2, B3;
  SplitAESBlock(Buffer, B0, B1, B2, B3);
  EXPECT_EQ(B0, 0x03020100u);
  EXPECT_EQ(B3, 0x0F0E0D0Cu);
  TAESBuffer Back{};
  JoinAESBlock(B0, B1, B2, B3, Back);
  EXPECT_EQ(Back, Buffer);
}

// The tables of the table-driven path hold what that path is written for: the
// S-boxes, the round tables and their rotations, the round constants.
TEST(AESCore, TablesHaveTheDocumentedLayout) {
  EXPECT_EQ(AESSBox[0x53], 0xEDu);
  EXPECT_EQ(AESInvSBox[0xED], 0x53u);
  EXPECT_EQ(AESTe0[0x00], 0xA56363C6u);  // 2S, S, S, 3S with S = 63
  EXPECT_EQ(AESTd0[0x00], 0x50A7F451u);  // 14Si, 9Si, 13Si, 11Si with Si = 52
  for (int X = 0; X < 256; ++X) {
    EXPECT_EQ(AESTe1[X], std::rotl(AESTe0[X], 8));
    EXPECT_EQ(AESTe2[X], std::rotl(AESTe0[X], 16));
    EXPECT_EQ(AESTe3[X], std::rotl(AESTe0[X], 24));
    EXPECT_EQ(AESTd1[X], std::rotl(AESTd0[X], 8));
    EXPECT_EQ(AESTd2[X], std::rotl(AESTd0[X], 16));
    EXPECT_EQ(AESTd3[X], std::rotl(AESTd0[X], 24));
  }
  const uint32_t FirstTen[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};
  for (int I = 0; I < 10; ++I) EXPECT_EQ(AESRcon[I], FirstTen[I]);
  EXPECT_EQ(AESRcon[10], 0x6Cu);
  EXPECT_EQ(AESRcon[29], 0x91u);
}

}  // namespace

namespace {

// Every result of one key size on one path: both schedules and the block
// routines, single and many, for counts around the eight-block batches.
template <typename TSchedule>
struct TPathResults {
  TSchedule Encryption, Decryption;
  // One entry per count in RunPath's count list, in that order.
  std::vector<ByteArray> Encrypted, Decrypted;
  ByteArray Single, SingleInverse;
};

template <typename TSchedule>
TPathResults<TSchedule> RunPath(
    bool Instructions, const ByteArray& Key, const ByteArray& Data,
    void (*Expand)(const uint8_t*, TSchedule&), void (*Invert)(TSchedule&),
    void (*Cipher)(uint32_t&, uint32_t&, uint32_t&, uint32_t&, const TSchedule&),
    void (*InvCipher)(uint32_t&, uint32_t&, uint32_t&, uint32_t&, const TSchedule&),
    void (*Blocks)(const uint8_t*, uint8_t*, std::size_t, const TSchedule&),
    void (*InvBlocks)(const uint8_t*, uint8_t*, std::size_t, const TSchedule&)) {
  // Returns the path now in force; forcing tables gives false, and requesting instructions gives
  // true because BothPathsAgree skips processors that lack them.
  EXPECT_EQ(UseAESInstructions(Instructions), Instructions);
  TPathResults<TSchedule> R;
  // The prefill makes any word the expansion leaves unwritten show up as 0xA5A5A5A5, so
  // ComparePaths catches a path that skips the extra words.
  R.Encryption.fill(0xA5A5A5A5u);
  Expand(Key.data(), R.Encryption);
  R.Decryption = R.Encryption;
  Invert(R.Decryption);
  // Counts cover empty, below, at and just above one eight-block batch, two batches, two batches
  // plus seven, and all 40 blocks (640 bytes) of Data.
  for (const std::size_t Count : {0u, 1u, 7u, 8u, 9u, 16u, 23u, 40u}) {
    ByteArray Out(Data.begin(), Data.begin() + 16 * Count);
    // Encryption works in place, while decryption writes to a separate Back, so both aliasing
    // cases run on each path.
    Blocks(Out.data(), Out.data(), Count, R.Encryption);  // in place
    R.Encrypted.push_back(Out);
    ByteArray Back(16 * Count);
    InvBlocks(Out.data(), Back.data(), Count, R.Decryption);
    R.Decrypted.push_back(Back);
  }
  TAESBuffer Block;
  std::copy(Data.begin(), Data.begin() + 16, Block.begin());
  R.Single = RunBlock(Block, R.Encryption, Cipher);
  R.SingleInverse = RunBlock(Block, R.Decryption, InvCipher);
  // The switch is set back to requesting instructions, so the next RunPath or test does not
  // inherit a forced table path.
  UseAESInstructions(true);
  return R;
}

template <typename TSchedule, typename... TRoutines>
void ComparePaths(int Bits, TRoutines... Routines) {
  SCOPED_TRACE(Bits);
  std::mt19937 Rng(static_cast<unsigned>(Bits) * 77);
  for (int Round = 0; Round < 50; ++Round) {
    ByteArray Key(static_cast<size_t>(Bits / 8)), Data(16 * 40);
    for (auto& X : Key) X = static_cast<uint8_t>(Rng());
    for (auto& X : Data) X = static_cast<uint8_t>(Rng());
    const auto Tables = RunPath<TSchedule>(false, Key, Data, Routines...);
    const auto Instructions = RunPath<TSchedule>(true, Key, Data, Routines...);
    ASSERT_EQ(Tables.Encryption, Instructions.Encryption) << Round;  // every word, extras too
    ASSERT_EQ(Tables.Decryption, Instructions.Decryption) << Round;
    ASSERT_EQ(Tables.Encrypted, Instructions.Encrypted) << Round;
    ASSERT_EQ(Tables.Decrypted, Instructions.Decrypted) << Round;
    ASSERT_EQ(Tables.Single, Instructions.Single) << Round;
    ASSERT_EQ(Tables.SingleInverse, Instructions.SingleInverse) << Round;
    // Agreement alone would pass if both paths were wrong in the same way, so each decryption must
    // also return the matching prefix of Data.
    for (size_t I = 0; I < Tables.Decrypted.size(); ++I)
      ASSERT_EQ(Tables.Decrypted[I],
                ByteArray(Data.begin(), Data.begin() + Tables.Decrypted[I].size()));
  }
}

}  // namespace

// The table path and the AES instructions give the same schedules and the
// same blocks for every key size and direction, one block and many.
TEST(AESCore, BothPathsAgree) {
  // Without the instructions, RunPath(true, ...) could not select them and would be comparing the
  // table path with itself.
  if (!AESInstructionsAvailable()) GTEST_SKIP() << "no AES instructions on this processor";
  ComparePaths<TAESExpandedKey128>(128, ExpandAESKey128, InvertAESSchedule128, CipherAESBlock128,
                                   InvCipherAESBlock128, CipherAESBlocks128, InvCipherAESBlocks128);
  ComparePaths<TAESExpandedKey192>(192, ExpandAESKey192, InvertAESSchedule192, CipherAESBlock192,
                                   InvCipherAESBlock192, CipherAESBlocks192, InvCipherAESBlocks192);
  ComparePaths<TAESExpandedKey256>(256, ExpandAESKey256, InvertAESSchedule256, CipherAESBlock256,
                                   InvCipherAESBlock256, CipherAESBlocks256, InvCipherAESBlocks256);
}

// Either path can be forced off; the table path is always there.
TEST(AESCore, TablePathCanBeForced) {
  // Forcing the table path always succeeds; requesting instructions succeeds only where the
  // processor has them.
  EXPECT_FALSE(UseAESInstructions(false));
  EXPECT_EQ(UseAESInstructions(true), AESInstructionsAvailable());
}

namespace {

// Counter + 1 on 16 bytes, big-endian or little-endian, wrapping.
void NextCounter(ByteArray& Counter, bool LittleEndian) {
  // Little-endian order starts at byte 0, big-endian at byte 15. The loop stops at the first byte
  // that does not wrap to zero, and all sixteen wrapping leaves the counter all zero.
  for (int I = 0; I < 16; ++I) {
    const int At = LittleEndian ? I : 15 - I;
    if (++Counter[At] != 0) break;
  }
}

template <typename TSchedule>
void CheckCounterRoutine(int Bits, void (*Expand)(const uint8_t*, TSchedule&),
                         void (*Blocks)(const uint8_t*, uint8_t*, std::size_t, const TSchedule&),
                         void (*CounterBlocks)(const uint8_t*, uint8_t*, std::size_t, uint8_t*,
                                               bool, const TSchedule&)) {
  SCOPED_TRACE(Bits);
  std::mt19937 Rng(static_cast<unsigned>(Bits) + 5);
  ByteArray Key(static_cast<size_t>(Bits / 8)), Data(16 * 41);
  for (auto& X : Key) X = static_cast<uint8_t>(Rng());
  for (auto& X : Data) X = static_cast<uint8_t>(Rng());
  TSchedule W;
  Expand(Key.data(), W);
  // Starts whose count carries from the low half into the high half, and wraps.
  const char* Starts[] = {"009e604a6e419cd6a010ed980eea3d8a", "0000000000000000fffffffffffffffa",
                          "fffffffffffffffffffffffffffffffc", "f6ffffffffffffff0000000000000000",
                          "fdffffffffffffffffffffffffffffff"};
  // Each start runs in both byte orders. For example, big-endian ...fffa reaches ...ffff after
  // five increments and then carries into byte 7, while little-endian fdff...ff wraps to zero
  // after three.
  for (const char* Start : Starts)
    for (const bool LittleEndian : {false, true})
      for (const std::size_t Count : {0u, 1u, 8u, 13u, 41u}) {
        SCOPED_TRACE(testing::Message() << Start << " " << LittleEndian << " " << Count);
        // Reference: the counter blocks enciphered by the many-block routine.
        ByteArray Counter = Hex(Start), Stream;
        for (std::size_t I = 0; I < Count; ++I) {
          Stream.insert(Stream.end(), Counter.begin(), Counter.end());
          NextCounter(Counter, LittleEndian);
        }
        Blocks(Stream.data(), Stream.data(), Count, W);
        ByteArray Expected(Data.begin(), Data.begin() + 16 * Count);
        for (std::size_t I = 0; I < Expected.size(); ++I) Expected[I] ^= Stream[I];

        ByteArray Got(Data.begin(), Data.begin() + 16 * Count), Running = Hex(Start);
        // Running is advanced by the routine itself and must end equal to the reference Counter.
        CounterBlocks(Got.data(), Got.data(), Count, Running.data(), LittleEndian, W);  // in place
        ASSERT_EQ(Got, Expected);
        ASSERT_EQ(Running, Counter);  // left on the next block
      }
  // Big-endian counter mode is OpenSSL's CTR.
  const ByteArray IV = Hex("0000000000000000fffffffffffffffa");
  ByteArray Expected(Data.size());
  EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
  const EVP_CIPHER* Cipher = Bits == 128   ? EVP_aes_128_ctr()
                             : Bits == 192 ? EVP_aes_192_ctr()
                                           : EVP_aes_256_ctr();
  int Len = 0;
  EVP_EncryptInit_ex(Ctx, Cipher, nullptr, Key.data(), IV.data());
  EVP_EncryptUpdate(Ctx, Expected.data(), &Len, Data.data(), static_cast<int>(Data.size()));
  EVP_CIPHER_CTX_free(Ctx);
  // Output goes one byte past the start, off alignment; the leading 0xEE guard must survive.
  ByteArray Got(Data.size() + 1, 0xEE), Counter = IV;
  // false selects the big-endian counter, which is the order OpenSSL's CTR mode increments its IV;
  // the IV's low eight bytes carry into the high half after five blocks.
  CounterBlocks(Data.data(), Got.data() + 1, Data.size() / 16, Counter.data(), false, W);
  EXPECT_EQ(ByteArray(Got.begin() + 1, Got.end()), Expected);
  EXPECT_EQ(Got.front(), 0xEE);
}

}  // namespace

TEST(AESCore, CounterRoutinesAgreeWithTheBlockRoutinesAndOpenSSL) {
  OnEveryAESPath([] {
    CheckCounterRoutine<TAESExpandedKey128>(128, ExpandAESKey128, CipherAESBlocks128,
                                            CipherAESCounterBlocks128);
    CheckCounterRoutine<TAESExpandedKey192>(192, ExpandAESKey192, CipherAESBlocks192,
                                            CipherAESCounterBlocks192);
    CheckCounterRoutine<TAESExpandedKey256>(256, ExpandAESKey256, CipherAESBlocks256,
                                            CipherAESCounterBlocks256);
  });
}
