#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/pack/SBRandom.h"
#include "platform/pack/SBUtils.h"
#include "platform/rtl/SysUtils.h"

TEST(TextEncoding, RoundTripsEveryPlane) {
  const std::u16string Text = u"a\u00e9\u4e2d\U0001F600";
  EXPECT_EQ(UTF8ToUTF16(UTF16ToUTF8(Text)), Text);
  EXPECT_EQ(UTF16ToUTF8(Text), "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

TEST(TextEncoding, LoneSurrogateBecomesThreeBytes) {
  const std::u16string Text = {u'x', char16_t(0xD800)};
  EXPECT_EQ(TextToUTF8Bytes(Text), (ByteArray{'x', 0xED, 0xA0, 0x80}));
}

TEST(TextEncoding, StrictDecoderRefusesMalformedInput) {
  const std::vector<std::string> Bad = {"\xC0\xAF",          // overlong
                                        "\xE0\x80\xAF",      // overlong
                                        "\xED\xA0\x80",      // encoded surrogate
                                        "\xF4\x90\x80\x80",  // above U+10FFFF
                                        "\x80",              // stray continuation
                                        "\xE4\xB8",          // truncated
                                        "\xFF"};
  for (const auto& B : Bad) {
    try {
      UTF8ToUTF16(B);
      ADD_FAILURE() << "accepted malformed input";
    } catch (const EEncodingError& E) {
      EXPECT_EQ(E.Message(), SNoMappingForUnicodeCharacter);
    }
  }
  EXPECT_EQ(UTF8ToUTF16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(TextEncoding, LenientTextKeepsValidUTF8AndMarksEveryBadByte) {
  // Input, as shown, as read back as text (U+FFFD for each bad byte).
  const std::string R = "\xEF\xBF\xBD";
  const struct {
    std::string In, Shown, Valid;
  } Cases[] = {
      {"a\xC3\xA9\xF0\x9F\x98\x80", "a\xC3\xA9\xF0\x9F\x98\x80",
       "a\xC3\xA9\xF0\x9F\x98\x80"},                                         // valid
      {"a\xFF!", "a<0xFF>!", "a" + R + "!"},                                 // invalid lead byte
      {"\xFE\xC1\xF5\x0A", "<0xFE><0xC1><0xF5><U+000A>", R + R + R + "\n"},  // more of them
      {"\xC0\xAF", "<0xC0><0xAF>", R + R},                                   // overlong
      {"\xE0\x80\xAF", "<0xE0><0x80><0xAF>", R + R + R},                     // overlong
      {"\xED\xA0\x80", "<0xED><0xA0><0x80>", R + R + R},                     // encoded surrogate
      {"\xF4\x90\x80\x80", "<0xF4><0x90><0x80><0x80>", R + R + R + R},       // above U+10FFFF
      {"\xE4\xB8", "<0xE4><0xB8>", R + R},                                   // truncated at end
      {"\xE4\xB8z", "<0xE4><0xB8>z", R + R + "z"},                           // cut by ASCII
      {"\x80\xC3\xA9", "<0x80>\xC3\xA9", R + "\xC3\xA9"},                    // stray continuation
      {"\xC2\x8F\x8F", "<U+008F><0x8F>", "\xC2\x8F" + R},  // C1 control, then the lone byte
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(BytesToDisplayText(C.In), C.Shown) << C.Shown;
    EXPECT_EQ(BytesToValidUTF8(C.In), C.Valid) << C.Shown;
  }
  // Names that differ only in bytes that are not text, or in such a byte
  // against the replacement character itself, show differently.
  EXPECT_EQ(BytesToDisplayText("/d/\xFF.bin"), "/d/<0xFF>.bin");
  EXPECT_EQ(BytesToDisplayText("/d/\xFE.bin"), "/d/<0xFE>.bin");
  EXPECT_EQ(BytesToDisplayText("/d/" + R + ".bin"), "/d/" + R + ".bin");
}

TEST(TextEncoding, DisplayTextEscapesControlDirectionAndSeparatorCharacters) {
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {"report\u202Efdp.exe", "report<U+202E>fdp.exe"},  // right-to-left override
      {"a\nThis is not an error.\r\n", "a<U+000A>This is not an error.<U+000D><U+000A>"},
      {std::string("\0\t\x1B[2J\x1F", 7), "<U+0000><U+0009><U+001B>[2J<U+001F>"},
      {"~\x7F", "~<U+007F>"},                                    // DEL
      {"\xC2\x80\xC2\x85\xC2\x9F", "<U+0080><U+0085><U+009F>"},  // C1, NEL among them
      {"\u061C", "<U+061C>"},                                    // Arabic letter mark
      {"\u200E\u200F", "<U+200E><U+200F>"},                      // LRM, RLM
      {"\u202A\u202D", "<U+202A><U+202D>"},                      // embedding, override
      {"\u2066\u2067\u2069", "<U+2066><U+2067><U+2069>"},        // isolates
      {"\u2028\u2029", "<U+2028><U+2029>"},                      // line, paragraph separator
      {"\xFF\n\xC3", "<0xFF><U+000A><0xC3>"},                    // beside invalid bytes
      // Neighbours of the escaped ranges, and characters that only look
      // special, show as they are.
      {"\u00A0\u061B\u061D\u200D\u2010\u2027\u202F\u2065\u206A",
       "\u00A0\u061B\u061D\u200D\u2010\u2027\u202F\u2065\u206A"},
      {"C:\\dir\\new\\x1B.txt", "C:\\dir\\new\\x1B.txt"},  // backslashes
      {"<b>bold</b> & <U <u+000A>", "<b>bold</b> & <U <u+000A>"},
      // A name cannot spell an escape: the "<" of a "<U+" is escaped itself.
      {"x<U+000A>y", "x<U+003C>U+000A>y"},
      {"<U+", "<U+003C>U+"},
      {"<0x41>.bin", "<U+003C>0x41>.bin"},  // nor a byte escape
      {"<0x<0X<0<<x", "<U+003C>0x<0X<0<<x"},
  };
  for (const auto& [In, Out] : Cases) EXPECT_EQ(BytesToDisplayText(In), Out);
  // Bytes read back as text keep every character.
  const std::string Text = "a\n\x1B\u202E<U+000A><0x41>";
  EXPECT_EQ(BytesToValidUTF8(Text + "\xFF"), Text + "\xEF\xBF\xBD");
}

TEST(TextEncoding, DifferentNamesNeverShowAlike) {
  // Every string of up to four pieces drawn from escapes, their parts,
  // invalid bytes, U+FFFD and characters that are escaped.
  const std::vector<std::string> Pieces = {
      "<", "U+", "0x", "FF>", "003C>", "\xFF", "\xEF\xBF\xBD", "\xC3", "\xA9", "\n", "\xC2\x8F"};
  std::set<std::string> Names = {""};
  for (int Round = 0; Round < 4; ++Round) {
    const std::set<std::string> Shorter = Names;
    for (const auto& Name : Shorter)
      for (const auto& P : Pieces) Names.insert(Name + P);
  }
  std::map<std::string, std::string> NameShownAs;
  for (const auto& Name : Names) {
    const auto [It, New] = NameShownAs.emplace(BytesToDisplayText(Name), Name);
    EXPECT_TRUE(New) << It->first << " is shown for two names";
  }
}

TEST(ByteHelpers, CopyByteRangeClipsAndRefusesNegativeStart) {
  const ByteArray S = {1, 2, 3, 4};
  EXPECT_EQ(CopyByteRange(S, 1, 2), (ByteArray{2, 3}));
  EXPECT_EQ(CopyByteRange(S, 2, 100), (ByteArray{3, 4}));
  EXPECT_TRUE(CopyByteRange(S, 4, 1).empty());
  EXPECT_TRUE(CopyByteRange(S, 9, 1).empty());
  EXPECT_THROW(CopyByteRange(S, -1, 1), EOutOfBoundsError);
}

TEST(ByteHelpers, PackingJoiningComparingHex) {
  EXPECT_EQ(UInt32ToBytesBE(0x01020304), (ByteArray{1, 2, 3, 4}));
  EXPECT_EQ(JoinByteArrays({1}, {2, 3}), (ByteArray{1, 2, 3}));
  EXPECT_TRUE(SameByteArrays({1, 2}, {1, 2}));
  EXPECT_FALSE(SameByteArrays({1, 2}, {1, 2, 0}));
  EXPECT_EQ(BytesToHexText(ByteArray{0x0A, 0xFF}), "0AFF");
}

TEST(Random, FillsBuffersDifferently) {
  ByteArray A(32), B(32);
  FillRandomBytes(A.data(), A.size());
  FillRandomBytes(B.data(), B.size());
  EXPECT_NE(A, B);
  TElRandom R;
  R.SeedSystem();
  R.Generate(A.data(), 32);
  EXPECT_NE(A, B);
}

TEST(Errors, CryptoErrorCarriesCode) {
  EDovariRirarureError E("x");
  EXPECT_EQ(E.ErrorCode(), 0);
  try {
    throw EDovariRirarureError("Unsupported algorithm (5)", 88081);
  } catch (const Exception& Root) {
    EXPECT_EQ(dynamic_cast<const EDovariRirarureError&>(Root).ErrorCode(), 88081);
    EXPECT_STREQ(Root.what(), "Unsupported algorithm (5)");
  }
}
