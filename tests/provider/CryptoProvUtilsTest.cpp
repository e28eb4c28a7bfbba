// Value codecs, parameter-list readers, operation classification and the
// property identifier constants.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBUtils.h"
#include "provider/SBCryptoProv.h"
#include "provider/SBCryptoProvUtils.h"

namespace {

struct Int32Case {
  ByteArray Value;
  int32_t Default;
  int32_t Expected;
};

// Each row is decoded big-endian from exactly four bytes: {00,00,00,10} gives 16 and {FF,FF,FF,FE}
// gives -2 by two's complement. The three-byte, five-byte and empty rows all fall back to their
// default, so any other length is rejected rather than padded or cut.
TEST(PropValueCodecs, Int32DecodesOnlyFourBytes) {
  const Int32Case Cases[] = {
      {{0x00, 0x00, 0x00, 0x10}, -7, 16},       {{0xFF, 0xFF, 0xFF, 0xFE}, 0, -2},
      {{0x80, 0x00, 0x00, 0x00}, 0, INT32_MIN}, {{0x00, 0x00, 0x10}, -7, -7},
      {{0x00, 0x00, 0x00, 0x00, 0x10}, -7, -7}, {{}, 42, 42},
  };
  for (const auto& C : Cases) EXPECT_EQ(PropValueToInt32(C.Value, C.Default), C.Expected);
  // Round trips cover both extremes and zero, so the encoder must emit four bytes that the decoder
  // reads back exactly.
  for (int32_t V : {0, 1, 16, -1, INT32_MAX, INT32_MIN, 0x01020304})
    EXPECT_EQ(PropValueToInt32(Int32ToPropValue(V), 99), V);
  EXPECT_EQ(Int32ToPropValue(0x01020304), (ByteArray{1, 2, 3, 4}));
}

// Only a one-byte array holding 0 or 1 decodes. The rows {2} with false giving false and {2} with
// true giving true show that any other byte, length or an empty array returns the caller's default
// unchanged.
TEST(PropValueCodecs, BooleanAcceptsOnlyOneByteZeroOrOne) {
  struct Case {
    ByteArray Value;
    bool Default, Expected;
  };
  const Case Cases[] = {
      {{1}, false, true}, {{0}, true, false},     {{2}, false, false},  {{2}, true, true},
      {{}, true, true},   {{1, 1}, false, false}, {{0xFF}, true, true},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(PropValueToBoolean(C.Value, C.Default), C.Expected) << int(C.Value.size());
  EXPECT_EQ(BooleanToPropValue(true), ByteArray{1});
  EXPECT_EQ(BooleanToPropValue(false), ByteArray{0});
}

// Seven and nine zero bytes both return the default, so exactly eight bytes are required.
// {0,0,0,1,0,0,0,2} read most significant byte first is 0x100000002.
TEST(PropValueCodecs, Int64AndDefaultSignExtended) {
  EXPECT_EQ(PropValueToInt64(ByteArray(7, 0), -1), int64_t{-1});
  EXPECT_EQ(PropValueToInt64(ByteArray(9, 0), 5), int64_t{5});
  EXPECT_EQ(PropValueToInt64({0, 0, 0, 1, 0, 0, 0, 2}, 0), int64_t{0x100000002});
  // -2 encodes as seven 0xFF bytes and a final 0xFE, the big-endian two's complement form.
  EXPECT_EQ(Int64ToPropValue(-2), (ByteArray{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
  for (int64_t V : {int64_t{0}, int64_t{-1}, INT64_MIN, INT64_MAX, int64_t{0x0102030405060708}})
    EXPECT_EQ(PropValueToInt64(Int64ToPropValue(V), 0), V);
}

// The encoder always writes sixteen uppercase digits with zero padding, and -1 comes out as
// sixteen F. The decoder also accepts lowercase, but any length other than sixteen or any non-hex
// character returns the default.
TEST(PropValueCodecs, HexText) {
  EXPECT_EQ(Int64ToHexPropValue(1), u"0000000000000001");
  EXPECT_EQ(Int64ToHexPropValue(-1), u"FFFFFFFFFFFFFFFF");
  EXPECT_EQ(Int64ToHexPropValue(0x0123456789ABCDEF), u"0123456789ABCDEF");
  EXPECT_EQ(HexPropValueToInt64(u"0000000000000001", 9), 1);
  EXPECT_EQ(HexPropValueToInt64(u"0123456789abcdef", 9), 0x0123456789ABCDEF);
  EXPECT_EQ(HexPropValueToInt64(u"FFFFFFFFFFFFFFFF", 9), -1);
  EXPECT_EQ(HexPropValueToInt64(u"000000000000001", 9), 9);    // 15 characters
  EXPECT_EQ(HexPropValueToInt64(u"00000000000000001", 9), 9);  // 17 characters
  EXPECT_EQ(HexPropValueToInt64(u"", 9), 9);
  EXPECT_EQ(HexPropValueToInt64(u"00000000000000G1", 9), 9);  // not a digit
}

// Negative handles encode like zero, as eight zero bytes. 258 is 0x0102, so only the last two
// bytes are set.
TEST(PropValueCodecs, Handles) {
  EXPECT_EQ(HandleToPropValue(0), ByteArray(8, 0));
  EXPECT_EQ(HandleToPropValue(-5), ByteArray(8, 0));
  EXPECT_EQ(HandleToPropValue(258), (ByteArray{0, 0, 0, 0, 0, 0, 1, 2}));
  EXPECT_EQ(PropValueToHandle({}), 0u);
  // Arrays shorter than eight bytes are read big-endian without padding, and an empty array gives
  // 0.
  EXPECT_EQ(PropValueToHandle({1, 2}), 0x0102u);
  EXPECT_EQ(PropValueToHandle({1, 0, 0, 0, 0, 0, 0, 0, 2}), 3u);  // byte 8 from the end wraps
  EXPECT_EQ(PropValueToHandle(HandleToPropValue(0x7FEEDDCCBBAA9988)), 0x7FEEDDCCBBAA9988u);
}

// Readers scan entries in insertion order and take the first whose identifier bytes equal the key.
// The two CTR entries {1} then {0} therefore read as true.
TEST(ParamList, ReadersUseFirstMatchingEntryByContent) {
  TElRelativeDistinguishedName Params;
  Params.Add(BytesOf("x"), {7});
  Params.Add(PropIDCTRLittleEndian, {1});
  Params.Add(PropIDCTRLittleEndian, {0});
  Params.Add(PropIDNonce, {9, 9});
  // A copy of the identifier bytes finds the entry: identifiers match by content.
  const ByteArray Copy = PropIDCTRLittleEndian;
  EXPECT_TRUE(GetParamBoolean(&Params, Copy, false));
  // A null list is treated like a list without the entry, and the default comes back.
  EXPECT_TRUE(GetParamBoolean(nullptr, Copy, true));
  EXPECT_FALSE(GetParamBoolean(&Params, PropIDTagSize, false));
  EXPECT_TRUE(GetParamBoolean(&Params, PropIDNonce, true));  // two bytes: the default

  const ByteArray Default{5};
  EXPECT_EQ(GetParamValue(nullptr, PropIDNonce, Default), Default);
  EXPECT_EQ(GetParamValue(&Params, PropIDTagSize, Default), Default);
  ByteArray Got = GetParamValue(&Params, PropIDNonce, Default);
  EXPECT_EQ(Got, (ByteArray{9, 9}));
  Got[0] = 0;  // the result is a copy
  // Index 3 is the nonce entry, the fourth added, and it keeps {9,9} after the returned array is
  // changed.
  EXPECT_EQ(Params.Values(3), (ByteArray{9, 9}));
}

// Add returns the new entry's index, and its tag is 0 unless one is given. IndexOf returns -1 when
// absent, indexes 2 and -1 raise EListError, and Remove shifts later entries down so {3} becomes
// index 0.
TEST(ParamList, EntriesAndIndexErrors) {
  TElRelativeDistinguishedName L;
  EXPECT_EQ(L.Add({1}, {2}), 0);
  EXPECT_EQ(L.Add({3}, {4}, 5), 1);
  EXPECT_EQ(L.Tags(0), 0);
  EXPECT_EQ(L.Tags(1), 5);
  EXPECT_EQ(L.IndexOf({3}), 1);
  EXPECT_EQ(L.IndexOf({9}), -1);
  L.SetValues(1, {8});
  EXPECT_EQ(L.Values(1), ByteArray{8});
  EXPECT_THROW(L.Values(2), EListError);
  EXPECT_THROW(L.Values(-1), EListError);
  L.Remove(0);
  EXPECT_EQ(L.Count(), 1);
  EXPECT_EQ(L.OIDs(0), ByteArray{3});
}

// Codes 0, 10 and 12 are the only algorithm-independent ones, and none of them needs a key. Every
// code that needs a secret key (2, 3, 4 and 9) also needs a key. Codes above 12 and negative codes
// answer false to all three questions.
TEST(OperationCodes, ClassificationOfEveryCode) {
  struct Row {
    int32_t Code;
    bool NeedsKey, NeedsSecret, Independent;
  };
  const Row Rows[] = {
      {0, false, false, true},   {1, true, false, false},          {2, true, true, false},
      {3, true, true, false},    {4, true, true, false},           {5, true, false, false},
      {6, true, false, false},   {7, false, false, false},         {8, true, false, false},
      {9, true, true, false},    {10, false, false, true},         {11, false, false, false},
      {12, false, false, true},  {13, false, false, false},        {14, false, false, false},
      {15, false, false, false}, {16, false, false, false},        {31, false, false, false},
      {-1, false, false, false}, {INT32_MIN, false, false, false},
  };
  for (const auto& R : Rows) {
    EXPECT_EQ(OperationNeedsKey(R.Code), R.NeedsKey) << R.Code;
    EXPECT_EQ(OperationNeedsSecretKey(R.Code), R.NeedsSecret) << R.Code;
    EXPECT_EQ(IsAlgorithmIndependentOperation(R.Code), R.Independent) << R.Code;
  }
  // Pinning the named values ties the table to them, so opSign (4) needs a secret key while
  // opVerify (6) needs only a key.
  EXPECT_EQ(opEncrypt, 1);
  EXPECT_EQ(opDecrypt, 2);
  EXPECT_EQ(opSign, 4);
  EXPECT_EQ(opVerify, 6);
  EXPECT_EQ(opHash, 7);
  EXPECT_EQ(opDecryptKey, 9);
  EXPECT_EQ(opCreateKey, 11);
}

// DER parameters of block ciphers. Each row: algorithm, parameter bytes, the
// expected result, key bits and IV (the IV starts as {0xEE}).
TEST(SymmetricParams, ParseTable) {
  const ByteArray IV8{1, 2, 3, 4, 5, 6, 7, 8};
  // The size is cast to one byte as a short-form DER length, so both helpers hold only for
  // contents under 128 bytes.
  auto Octets = [](const ByteArray& Content) {
    ByteArray R{0x04, static_cast<uint8_t>(Content.size())};
    R.insert(R.end(), Content.begin(), Content.end());
    return R;
  };
  auto Seq = [](const ByteArray& A, const ByteArray& B) {
    ByteArray R{0x30, static_cast<uint8_t>(A.size() + B.size())};
    R.insert(R.end(), A.begin(), A.end());
    R.insert(R.end(), B.begin(), B.end());
    return R;
  };
  // The sentinel IV shows whether the parser wrote the IV at all.
  const ByteArray Untouched{0xEE};
  struct Row {
    const char* Name;
    int32_t Algorithm;
    ByteArray Params;
    bool Result;
    int32_t KeyBits;
    ByteArray IV;
  };
  // The 16-byte IV row fails yet expects 128 key bits, so the version is converted before the IV
  // length is rejected. AES SEQUENCE and NULL parameters succeed without touching the IV.
  const Row Rows[] = {
      {"RC2 bare IV", algRC2, Octets(IV8), true, 32, IV8},
      {"RC2 version 58", algRC2, Seq({0x02, 0x01, 58}, Octets(IV8)), true, 128, IV8},
      {"RC2 version 160 (leading zero)", algRC2, Seq({0x02, 0x02, 0x00, 0xA0}, Octets(IV8)), true,
       40, IV8},
      {"RC2 version 120", algRC2, Seq({0x02, 0x01, 120}, Octets(IV8)), true, 64, IV8},
      {"RC2 empty INTEGER", algRC2, Seq({0x02, 0x00}, Octets(IV8)), true, 93, IV8},
      {"RC2 16-byte IV", algRC2, Seq({0x02, 0x01, 58}, Octets(ByteArray(16, 9))), false, 128,
       Untouched},
      {"RC2 bare 7-byte IV", algRC2, Octets(ByteArray(7, 9)), false, 0, Untouched},
      {"RC2 no INTEGER first", algRC2, Seq(Octets(IV8), Octets(IV8)), false, 0, Untouched},
      {"RC2 SET not SEQUENCE", algRC2, ByteArray{0x31, 0x03, 0x02, 0x01, 58}, false, 0, Untouched},
      {"AES IV", algAES256, Octets(ByteArray(16, 7)), true, 0, ByteArray(16, 7)},
      {"AES SEQUENCE", algAES256, Seq({0x02, 0x01, 1}, {}), true, 0, Untouched},
      {"AES NULL", algAES256, ByteArray{0x05, 0x00}, true, 0, Untouched},
      {"AES empty", algAES256, {}, false, 0, Untouched},
      {"AES not DER", algAES256, ByteArray{0x04, 0x05, 1}, false, 0, Untouched},
      {"RC4 anything", algRC4, Octets(IV8), false, 0, Untouched},
  };
  for (const auto& R : Rows) {
    SCOPED_TRACE(R.Name);
    // No row expects -1, so every path, failing ones included, assigns KeyBits.
    int32_t KeyBits = -1;
    ByteArray IV = Untouched;
    EXPECT_EQ(ParseSymmetricAlgorithmParams(OIDFromAlgorithm(R.Algorithm), R.Params, KeyBits, IV),
              R.Result);
    EXPECT_EQ(KeyBits, R.KeyBits);
    EXPECT_EQ(IV, R.IV);
  }
}

TEST(PropIDs, BuiltFromKeyTextAndSuffix) {
  const std::string Suffix = CryptoProvPropIDSuffix;
  // An empty suffix would make the equality checks below pass without testing the suffix at all.
  ASSERT_FALSE(Suffix.empty());
  EXPECT_EQ(PropIDCTRLittleEndian, BytesOf("ctr-little-endian" + Suffix));
  EXPECT_EQ(PropIDMACAlgorithm, BytesOf("macalgorithm" + Suffix));
  EXPECT_EQ(SchemeNamePKCS1, BytesOf("pkcs#1"));
  EXPECT_EQ(SchemeNameOAEP, BytesOf("oaep"));
  EXPECT_EQ(SchemeNamePSS, BytesOf("pss"));
  EXPECT_EQ(CryptoProvGlobal(0), BytesOf("dll-path" + Suffix));
  EXPECT_EQ(CryptoProvGlobal(169), BytesOf("container-id" + Suffix));
  // Index 173 lies past CryptoProvPropIDCount and holds a scheme name with no suffix.
  EXPECT_EQ(CryptoProvGlobal(173), BytesOf("pkcs#1"));

  // 160 different key texts among the 170 identifiers; ten built twice.
  std::set<ByteArray> Distinct;
  for (int32_t i = 0; i < CryptoProvPropIDCount; ++i) Distinct.insert(CryptoProvGlobal(i));
  EXPECT_EQ(Distinct.size(), 160u);
  // Near-twins stay different identifiers.
  EXPECT_NE(PropIDHashedEdDSA, PropIDEdDSAHashed);
  EXPECT_NE(PropIDGOSTR3411ParamSet, BytesOf("gost-R3410_paramset" + Suffix));
}

TEST(PropIDs, DuplicatedTextsAreInterchangeable) {
  // The second "uid" constant finds an entry added with the first.
  int32_t First = -1, Second = -1;
  for (int32_t i = 0; i < CryptoProvPropIDCount; ++i)
    if (std::string(CryptoProvGlobalKeyText(i)) == "uid") (First < 0 ? First : Second) = i;
  ASSERT_GE(Second, 0);
  EXPECT_EQ(&PropIDUID, &CryptoProvGlobal(First));
  TElRelativeDistinguishedName Params;
  Params.Add(CryptoProvGlobal(Second), {1, 2});
  EXPECT_EQ(GetParamValue(&Params, PropIDUID, {}), (ByteArray{1, 2}));
  // The named constants of duplicated texts are the ones the callers use.
  for (int32_t i = 0; i < CryptoProvPropIDCount; ++i)
    if (std::string(CryptoProvGlobalKeyText(i)) == "hash-algorithm") First = i;
  // The loop overwrites First on each match, so it ends at the last "hash-algorithm" index.
  EXPECT_EQ(&PropIDHashAlgorithm, &CryptoProvGlobal(First));  // the last (second) one
}

TEST(PropIDs, StartUpAndShutDownAreCounted) {
  // A copy rather than a reference, so the comparison sees the bytes as they were before the
  // nested calls.
  const ByteArray Before = PropIDNonce;
  InitCryptoProvGlobals();      // nested start-up: nothing rebuilt
  FinalizeCryptoProvGlobals();  // inner shut-down: nothing released
  EXPECT_EQ(PropIDNonce, Before);
}

}  // namespace
