// The GOST 28147-89 core and MAC against the OpenSSL gost engine (see
// GOSTReference.h), and the default boxes against Crypto++'s GOST, which has
// the test boxes of GOST R 34.11-94.
#include <cryptopp/gost.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "GOSTReference.h"
#include "TestSupport.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBCiphers.h"
#include "platform/pack/SBGOST28147.h"

namespace {

using testsupport::Pattern;

// One 32-byte key is shared by every test, the helpers and the reference calls, so both sides
// always use the same key.
const ByteArray Key = Pattern(32, 7);

// Pairs an OID in dotted text with the parameter set GOST28147ParamSetOfOID should map it to.
struct TSetRow {
  const char* OID;
  TSBGOST28147ParamSet Set;
};

// The sets the reference knows (it lacks the GOST R 34.11-94 test boxes).
const TSetRow ReferenceSets[] = {{gostref::TestParamSet, TSBGOST28147ParamSet::Test},
                                 {gostref::CryptoProA, TSBGOST28147ParamSet::CryptoProA},
                                 {gostref::CryptoProB, TSBGOST28147ParamSet::CryptoProB},
                                 {gostref::CryptoProC, TSBGOST28147ParamSet::CryptoProC},
                                 {gostref::CryptoProD, TSBGOST28147ParamSet::CryptoProD}};

// Copies the characters unchanged, so hex text reaches GOST28147SBoxFromBytes as digit characters.
ByteArray Bytes(const std::string& Text) {
  return ByteArray(Text.begin(), Text.end());
}

// Data is taken by value, so the caller's bytes are untouched. Only whole 8-byte blocks are
// processed, and a trailing partial block is returned as it came.
ByteArray ECB(const TElGOST28147Core& Core, ByteArray Data, bool Encrypt) {
  for (size_t P = 0; P + 8 <= Data.size(); P += 8)
    Encrypt ? Core.EncryptBlock(Data.data() + P) : Core.DecryptBlock(Data.data() + P);
  return Data;
}

// Sets the boxes, meshing, IV and then the key, and feeds Data in pieces of Piece bytes. A Piece
// of 0 becomes size + 1, so everything goes in one Update. For 17 bytes with Piece 8 the updates
// are 8, 8 and 1. An empty IV is passed with size 0.
ByteArray MAC(TSBGOST28147ParamSet Set, const ByteArray& Data, bool Meshing = true,
              const ByteArray& IV = {}, size_t Piece = 0) {
  TElGOST28147MACCore Mac;
  Mac.SetSBox(GOST28147ParamSetSBox(Set));
  Mac.SetUseKeyMeshing(Meshing);
  Mac.SetIV(IV.data(), IV.size());
  Mac.SetKey(Key.data(), Key.size());
  if (Piece == 0) Piece = Data.size() + 1;
  for (size_t P = 0; P < Data.size(); P += Piece)
    Mac.Update(Data.data() + P, std::min(Piece, Data.size() - P));
  return Mac.Final();
}

}  // namespace

// Set starts as GOSTR3411Test, which no row expects, so a lookup that reports success without
// writing is caught.
TEST(GOST28147Core, EveryParameterSetMatchesTheReference) {
  const ByteArray Data = Pattern(64, 3);
  for (const TSetRow& Row : ReferenceSets) {
    SCOPED_TRACE(Row.OID);
    TSBGOST28147ParamSet Set = TSBGOST28147ParamSet::GOSTR3411Test;
    ASSERT_TRUE(GOST28147ParamSetOfOID(DottedTextToOID(Row.OID), Set));
    EXPECT_EQ(Set, Row.Set);
    TElGOST28147Core Core;
    Core.SetSBox(GOST28147ParamSetSBox(Set));
    Core.SetEncryptionKey(Key.data(), Key.size());
    const ByteArray Cipher = ECB(Core, Data, true);
    EXPECT_EQ(Cipher, gostref::ECB(Row.OID, Key, Data));
    EXPECT_EQ(ECB(Core, Cipher, false), Data);
    // Decrypting the plaintext is compared with the reference directly, so the decrypt direction
    // is checked on its own and not only through the round trip.
    EXPECT_EQ(ECB(Core, Data, false), gostref::ECB(Row.OID, Key, Data, false));
  }
}

// The factory must give a TElGOST28147Core. Keyed but never given boxes, it must encrypt eight
// blocks exactly as Crypto++ does.
TEST(GOST28147Core, DefaultBoxesAreTheTestBoxesOfGOSTR3411) {
  auto Core = CreateBlockCipherCore(algGOST28147);
  ASSERT_NE(dynamic_cast<TElGOST28147Core*>(Core.get()), nullptr);
  Core->SetEncryptionKey(Key.data(), Key.size());
  CryptoPP::GOST::Encryption Other(Key.data(), Key.size());
  const ByteArray Data = Pattern(64, 9);
  ByteArray Ours = Data, Theirs(64);
  Core->EncryptBlocks(Ours.data(), Ours.data(), 8);
  for (size_t P = 0; P < 64; P += 8) Other.ProcessBlock(Data.data() + P, Theirs.data() + P);
  EXPECT_EQ(Ours, Theirs);

  TSBGOST28147ParamSet Set = TSBGOST28147ParamSet::CryptoProA;
  // Set starts as CryptoProA so the lookup must overwrite it.
  ASSERT_TRUE(GOST28147ParamSetOfOID(DottedTextToOID("1.2.643.2.2.30.0"), Set));
  EXPECT_EQ(Set, TSBGOST28147ParamSet::GOSTR3411Test);
  TSBGOST28147SBox Box{};
  // The boxes parsed from the hex constant must equal both the parameter set's boxes and those of
  // a freshly built core.
  ASSERT_TRUE(GOST28147SBoxFromBytes(Bytes(GOSTR3411TestSubstBlockHex), Box));
  EXPECT_EQ(Box, GOST28147ParamSetSBox(Set));
  EXPECT_EQ(Box, TElGOST28147Core().SBox());
}

// Unknown OIDs, a too-short OID and an empty one are all refused, and each refusal leaves Set at
// its prior value.
TEST(GOST28147Core, UnknownParameterSetsAndMalformedBoxesAreRefused) {
  TSBGOST28147ParamSet Set = TSBGOST28147ParamSet::CryptoProC;
  for (const char* OID : {"1.2.643.2.2.30.1", "1.2.643.2.2.31.5", "1.2.643.2.2.31"})
    EXPECT_FALSE(GOST28147ParamSetOfOID(DottedTextToOID(OID), Set)) << OID;
  EXPECT_FALSE(GOST28147ParamSetOfOID({}, Set));
  EXPECT_EQ(Set, TSBGOST28147ParamSet::CryptoProC);

  const ByteArray Hex = Bytes(GOSTR3411CryptoProSubstBlockHex);
  // Entries holds each hex digit's value, 0 to 15, and Lower holds the same text in lower case.
  // All three forms must parse to the same boxes.
  ByteArray Entries(128), Lower = Hex;
  for (size_t I = 0; I < 128; ++I) {
    Entries[I] = uint8_t(Hex[I] <= '9' ? Hex[I] - '0' : Hex[I] - 'A' + 10);
    Lower[I] = uint8_t(std::tolower(Hex[I]));
  }
  TSBGOST28147SBox A{}, B{}, C{};
  ASSERT_TRUE(GOST28147SBoxFromBytes(Hex, A));
  ASSERT_TRUE(GOST28147SBoxFromBytes(Lower, B));
  ASSERT_TRUE(GOST28147SBoxFromBytes(Entries, C));
  EXPECT_EQ(A, B);
  EXPECT_EQ(A, C);
  // The 128 entries form 8 rows of 16: the first digit lands in A[0][0] and the last in A[7][15].
  EXPECT_EQ(A[0][0], 0xA);  // K1 first, one digit per entry
  EXPECT_EQ(A[7][15], 0xC);

  // The refused inputs are 127 digits, 129 digits, a non-hex letter, a digit character such as '5'
  // among raw entries (value 0x35, above 15), and a raw value of 16. After every refusal A must be
  // unchanged.
  ByteArray TooLong = Hex, Letter = Hex, Mixed = Entries, Big = Entries;
  TooLong.push_back('0');
  Letter[77] = 'G';
  Mixed[5] = '5';
  Big[127] = 16;
  const TSBGOST28147SBox Before = A;
  for (const ByteArray& Bad : {ByteArray(Hex.begin(), Hex.end() - 1), TooLong, Letter, Mixed, Big})
    EXPECT_FALSE(GOST28147SBoxFromBytes(Bad, A));
  EXPECT_EQ(A, Before);
}

// The core takes 32-byte keys only. Using it before a key is set throws, a wrong key length
// throws, and DecryptBlock after that failed key still throws. The MAC core throws on Update
// without a key and on a 7-byte IV.
TEST(GOST28147Core, KeyChecks) {
  TElGOST28147Core Core;
  EXPECT_EQ(Core.BlockSize(), 8u);
  EXPECT_TRUE(Core.IsKeyLengthValid(32));
  EXPECT_FALSE(Core.IsKeyLengthValid(31));
  uint8_t Block[8] = {};
  EXPECT_THROW(Core.EncryptBlock(Block), EElCipherCoreError);
  EXPECT_THROW(Core.SetEncryptionKey(Key.data(), 31), EElCipherCoreError);
  EXPECT_THROW(Core.DecryptBlock(Block), EElCipherCoreError);
  TElGOST28147MACCore Mac;
  EXPECT_THROW(Mac.Update(Block, 1), EElCipherCoreError);
  EXPECT_THROW(Mac.SetIV(Block, 7), EElCipherCoreError);
}

TEST(GOST28147MAC, MatchesTheReferenceForEveryLengthAndSplit) {
  // 8 bytes or less: padded and followed by a zero block; beyond 1,024 bytes
  // the key is meshed.
  for (const TSetRow& Row : {ReferenceSets[0], ReferenceSets[1]}) {
    // The sizes cover short messages, block edges (8/9, 16/17) and the meshing edge (1024/1025)
    // and beyond. Each is also fed in pieces of 1, 5, 8 and 1000 bytes, and must give the same tag
    // however it is split.
    for (size_t Size : {1, 3, 7, 8, 9, 16, 17, 1023, 1024, 1025, 1032, 2049, 3000}) {
      SCOPED_TRACE(testing::Message() << Row.OID << " size " << Size);
      // Seeding with the size gives each length different data.
      const ByteArray Data = Pattern(Size, uint32_t(Size));
      const ByteArray Expected = gostref::MAC(Row.OID, Key, Data);
      ASSERT_EQ(Expected.size(), 8u);
      EXPECT_EQ(MAC(Row.Set, Data), Expected);
      for (size_t Piece : {1, 5, 8, 1000}) EXPECT_EQ(MAC(Row.Set, Data, true, {}, Piece), Expected);
    }
  }
  // Without meshing the first 1,024 bytes agree, longer messages do not.
  const ByteArray Data = Pattern(1032, 1);
  // Without meshing, exactly 1024 bytes still match the reference while 1032 do not, so meshing
  // only affects data past the first 1024 bytes.
  EXPECT_EQ(
      MAC(TSBGOST28147ParamSet::CryptoProA, ByteArray(Data.begin(), Data.begin() + 1024), false),
      gostref::MAC(gostref::CryptoProA, Key, ByteArray(Data.begin(), Data.begin() + 1024)));
  EXPECT_NE(MAC(TSBGOST28147ParamSet::CryptoProA, Data, false),
            gostref::MAC(gostref::CryptoProA, Key, Data));
}

TEST(GOST28147MAC, TheIVIsTheStartingValue) {
  // Starting from IV is XORing IV into the first (zero-padded) block.
  const ByteArray IV = Pattern(8, 99);
  // Folded pads to at least 8 bytes and XORs IV into the first 8. For size 1: byte 0 is
  // Data[0]^IV[0] and bytes 1..7 are IV[1..7]. Size 1500 also crosses the meshing edge.
  for (size_t Size : {1, 8, 20, 1500}) {
    ByteArray Data = Pattern(Size, 5), Folded = Data;
    Folded.resize(std::max<size_t>(Size, 8), 0);
    for (size_t I = 0; I < 8; ++I) Folded[I] ^= IV[I];
    EXPECT_EQ(MAC(TSBGOST28147ParamSet::CryptoProA, Data, true, IV),
              gostref::MAC(gostref::CryptoProA, Key, Folded))
        << Size;
  }
  // An empty message passes no block: its MAC is the starting value.
  EXPECT_EQ(gostref::MAC(gostref::CryptoProA, Key, {}), ByteArray(8, 0));
  // With no IV the empty message's tag is 8 zero bytes; with an IV the tag is the IV itself.
  EXPECT_EQ(MAC(TSBGOST28147ParamSet::CryptoProA, {}), ByteArray(8, 0));
  EXPECT_EQ(MAC(TSBGOST28147ParamSet::CryptoProA, {}, true, IV), IV);
}

TEST(GOST28147MAC, FinalStartsAgainAndCloneContinues) {
  const ByteArray Data = Pattern(2100, 4);
  TElGOST28147MACCore Mac;
  Mac.SetSBox(GOST28147ParamSetSBox(TSBGOST28147ParamSet::CryptoProA));
  Mac.SetUseKeyMeshing(true);
  Mac.SetKey(Key.data(), Key.size());
  const ByteArray Expected = gostref::MAC(gostref::CryptoProA, Key, Data);
  // 1100 bytes cross the 1024-byte meshing edge before Clone, so the copy must carry the meshed
  // key state as well as the running value.
  Mac.Update(Data.data(), 1100);
  auto Copy = Mac.Clone();
  Mac.Update(Data.data() + 1100, 1000);
  EXPECT_EQ(Mac.Final(), Expected);
  Copy->Update(Data.data() + 1100, 1000);
  EXPECT_EQ(Copy->Final(), Expected);
  // After the meshed message the next one starts from the key set.
  Mac.Update(Data.data(), Data.size());
  // Final returns the core to the key as it was set, not the meshed one, so the same message gives
  // the same tag again.
  EXPECT_EQ(Mac.Final(), Expected);
}
