/*
 * Checks the maps between algorithm identifiers and object identifiers in both directions, and
 * between object identifiers and dotted text, against OpenSSL's own encoding of each dotted
 * identifier. It also covers the class predicates and the digest sizes. Unknown or cut-short input
 * is expected to give algNone, an empty array or an empty string.
 */
#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <memory>

#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBUtils.h"

namespace {

// One table row: an algorithm identifier and the dotted form of its object identifier.
struct Row {
  int32_t Algorithm;
  const char* Dotted;
};

// Every identifier that the callers' tables name together with a standard
// object identifier.
const Row kMapped[] = {
    {0x7001, "1.2.840.113549.3.4"},
    {0x7002, "1.3.14.3.2.7"},
    {0x7003, "1.2.840.113549.3.7"},
    {0x7004, "1.2.840.113549.3.2"},
    {0x7005, "2.16.840.1.101.3.4.1.2"},
    {0x7006, "2.16.840.1.101.3.4.1.22"},
    {0x7007, "2.16.840.1.101.3.4.1.42"},
    {0x7101, "1.3.14.3.2.26"},
    {0x7102, "1.2.840.113549.2.5"},
    {0x7103, "1.2.840.113549.2.2"},
    {0x7104, "2.16.840.1.101.3.4.2.1"},
    {0x7105, "2.16.840.1.101.3.4.2.2"},
    {0x7106, "2.16.840.1.101.3.4.2.3"},
    {0x7107, "2.16.840.1.101.3.4.2.4"},
    {0x7109, "1.3.36.3.2.1"},
    {0x710F, "2.16.840.1.101.3.4.2.7"},
    {0x7112, "2.16.840.1.101.3.4.2.8"},
    {0x7110, "2.16.840.1.101.3.4.2.9"},
    {0x7111, "2.16.840.1.101.3.4.2.10"},
    {0x7301, "1.2.840.113549.2.7"},
    {0x7302, "1.2.840.113549.2.8"},
    {0x7303, "1.2.840.113549.2.9"},
    {0x7304, "1.2.840.113549.2.10"},
    {0x7305, "1.2.840.113549.2.11"},
    {0x7221, "1.2.840.113549.1.5.1"},
    {0x7223, "1.2.840.113549.1.5.3"},
    {0x7225, "1.2.840.113549.1.5.10"},
    {0x7222, "1.2.840.113549.1.5.4"},
    {0x7224, "1.2.840.113549.1.5.6"},
    {0x7226, "1.2.840.113549.1.5.11"},
    {0x7242, "1.2.840.113549.1.5.13"},
    {0x7252, "1.2.840.113549.1.5.12"},
    {0x7401, "1.2.840.113549.1.1.1"},
    {0x7402, "1.2.840.10040.4.1"},
    {0x7405, "1.2.840.10045.2.1"},
    {0x740B, "1.3.101.112"},
};

// DER content octets of a dotted identifier, made by the reference library.
ByteArray ReferenceOID(const char* Dotted) {
  // OBJ_txt2obj with no_name set to 1 takes only numeric dotted text; the unique_ptr frees the
  // object on each return path.
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> O(OBJ_txt2obj(Dotted, 1),
                                                              ASN1_OBJECT_free);
  // Empty when OpenSSL cannot parse the text, which the caller asserts against.
  if (!O) return {};
  // OBJ_get0_data gives only the content octets, without tag and length, the same form that
  // OIDFromAlgorithm returns.
  const unsigned char* Data = OBJ_get0_data(O.get());
  return ByteArray(Data, Data + OBJ_length(O.get()));
}

}  // namespace

TEST(AlgorithmMaps, StandardIdentifiersRoundTrip) {
  for (const auto& R : kMapped) {
    SCOPED_TRACE(R.Dotted);
    const ByteArray OID = ReferenceOID(R.Dotted);
    ASSERT_FALSE(OID.empty());
    // All four conversions must agree with the reference for each row.
    EXPECT_EQ(OIDFromAlgorithm(R.Algorithm), OID);
    EXPECT_EQ(AlgorithmFromOID(OID), R.Algorithm);
    EXPECT_EQ(OIDToDottedText(OID), R.Dotted);
    EXPECT_EQ(DottedTextToOID(R.Dotted), OID);
  }
  // The AES identifier's content octets as written out in full.
  EXPECT_EQ(OIDFromAlgorithm(algAES128),
            (ByteArray{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02}));
  EXPECT_EQ(OIDFromAlgorithm(algPBEWithMD2AndDES),
            (ByteArray{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x01}));
}

TEST(AlgorithmMaps, EveryMappedIdentifierRoundTrips) {
  // Every identifier from 0x7000 to 0x74FF that has an object identifier maps
  // back to itself, and no two share one.
  int Mapped = 0;
  // Scans every identifier in the range and skips those without an object identifier; an object
  // identifier shared by two identifiers would map back to the wrong one and fail here.
  for (int32_t A = 0x7000; A < 0x7500; ++A) {
    const ByteArray OID = OIDFromAlgorithm(A);
    if (OID.empty()) continue;
    ++Mapped;
    EXPECT_EQ(AlgorithmFromOID(OID), A) << std::hex << A;
    EXPECT_EQ(DottedTextToOID(OIDToDottedText(OID)), OID);
  }
  // More than 60 must map, so an empty or shrunken table fails.
  EXPECT_GT(Mapped, 60);
}

TEST(AlgorithmMaps, GenericSymmetricKeyHasItsOwnIdentifier) {
  const ByteArray OID = OIDFromAlgorithm(algGenericSymmetric);
  ASSERT_FALSE(OID.empty());
  EXPECT_EQ(AlgorithmFromOID(OID), algGenericSymmetric);
  // The arc under 2.25 exceeds 64 bits, so this also checks very large arcs in both directions.
  EXPECT_EQ(OIDToDottedText(OID), "2.25.190028402732297486724661074222080452281");
  EXPECT_EQ(OID, ReferenceOID("2.25.190028402732297486724661074222080452281"));
}

TEST(AlgorithmMaps, UnknownInputsGiveNone) {
  EXPECT_EQ(AlgorithmFromOID({}), algNone);
  EXPECT_EQ(AlgorithmFromOID(ReferenceOID("1.2.3.4")), algNone);
  // 0x86 has its continuation bit set with nothing after it, so no identifier matches.
  EXPECT_EQ(AlgorithmFromOID(ByteArray{0x2A, 0x86}), algNone);  // cut short
  // The hash lookup refuses the object identifier of a cipher.
  EXPECT_EQ(HashAlgorithmFromOID(OIDFromAlgorithm(algAES256)), algNone);
  EXPECT_EQ(HashAlgorithmFromOID({}), algNone);
  for (int32_t A : {0, -1, algNone, algGenericHMAC, algIdentity, algPBES1, algPBKDF1, 0x7122})
    EXPECT_TRUE(OIDFromAlgorithm(A).empty()) << A;
  EXPECT_TRUE(HashOIDFromAlgorithm(algAES256).empty());
  // For a plain hash, the hash lookup returns the same object identifier as the general one.
  EXPECT_EQ(HashOIDFromAlgorithm(algSHA256), OIDFromAlgorithm(algSHA256));
}

TEST(AlgorithmMaps, SignatureIdentifiers) {
  const ByteArray Sha256WithRSA = ReferenceOID("1.2.840.113549.1.1.11");
  const ByteArray EcdsaSha384 = ReferenceOID("1.2.840.10045.4.3.3");
  // With the second argument true, a signature identifier yields its public-key algorithm, algRSA
  // or algEC; with false, the ECDSA one yields algECDSA.
  EXPECT_EQ(AlgorithmFromOID(Sha256WithRSA, true), algRSA);
  EXPECT_EQ(AlgorithmFromOID(EcdsaSha384, false), algECDSA);
  EXPECT_EQ(AlgorithmFromOID(EcdsaSha384, true), algEC);
  // The hash lookup picks the digest out of a signature identifier.
  EXPECT_EQ(HashAlgorithmFromOID(Sha256WithRSA), algSHA256);
  EXPECT_EQ(HashAlgorithmFromOID(EcdsaSha384), algSHA384);
  // An HMAC identifier maps to itself, not to its digest.
  EXPECT_EQ(HashAlgorithmFromOID(OIDFromAlgorithm(algHMACSHA1)), algHMACSHA1);
  EXPECT_EQ(HashAlgorithmFromOID(OIDFromAlgorithm(algSHA1)), algSHA1);
}

TEST(AlgorithmMaps, ClassTests) {
  EXPECT_TRUE(AlgorithmIsSymmetric(algAES256));
  EXPECT_TRUE(AlgorithmIsSymmetric(algGenericSymmetric));
  EXPECT_TRUE(AlgorithmIsHash(algSHA1));
  EXPECT_TRUE(AlgorithmIsMAC(algHMACSHA1));
  EXPECT_TRUE(AlgorithmIsMAC(algGenericHMAC));
  EXPECT_TRUE(AlgorithmIsPublicKey(0x7408));
  // 0x80007001 has its top bit set and is still classed as 0x7001.
  EXPECT_TRUE(AlgorithmIsSymmetric(static_cast<int32_t>(0x80007001u)));  // top bit ignored
  // None of these falls in any class, including 0x17000, which is above the 16-bit range.
  for (int32_t A : {algNone, algPBKDF2, 0, 0x17000, -1}) {
    EXPECT_FALSE(AlgorithmIsSymmetric(A) || AlgorithmIsHash(A) || AlgorithmIsMAC(A) ||
                 AlgorithmIsPublicKey(A))
        << A;
  }
}

TEST(AlgorithmMaps, DigestBits) {
  // -1 marks identifiers that have no digest size.
  const std::pair<int32_t, int32_t> Cases[] = {
      {0x7101, 160}, {0x7104, 256}, {0x710A, 32},  {0x710B, 288}, {0x711D, 256}, {0x711E, 512},
      {0x7301, 160}, {0x7302, 224}, {0x7305, 512}, {0x7306, 128}, {0x7312, 96},  {0x7314, 64},
      {0x7316, 128}, {0x7317, 224}, {0x731A, 512}, {0x731B, 128}, {0x731F, 160}, {0x7322, 512},
      {0x7308, -1},  {0x7108, -1},  {0x7007, -1},  {0x7FFF, -1}};
  for (auto [A, Bits] : Cases) EXPECT_EQ(DigestBitsOfAlgorithm(A), Bits) << std::hex << A;
  // The pseudo-random functions of PBKDF2, with their output sizes in bytes.
  const std::pair<int32_t, int32_t> PRF[] = {
      {0x7301, 20}, {0x7302, 28}, {0x7303, 32}, {0x7304, 48}, {0x7305, 64}, {0x7317, 28},
      {0x7318, 32}, {0x7319, 48}, {0x731A, 64}, {0x731B, 16}, {0x731C, 20}, {0x731D, 28},
      {0x731E, 32}, {0x731F, 20}, {0x7320, 32}, {0x7321, 48}, {0x7322, 64}};
  // The byte size is the bit size divided by 8: 160 bits give 20 bytes.
  for (auto [A, Bytes] : PRF) EXPECT_EQ(DigestBitsOfAlgorithm(A) / 8, Bytes) << std::hex << A;
}

TEST(AlgorithmMaps, DottedTextOfOddInput) {
  EXPECT_EQ(OIDToDottedText({}), "");
  EXPECT_EQ(OIDToDottedText({0x00}), "0.0");
  // The first octet packs the first two arcs as 40 × first + second: 0x4F is 79, read as 1.39.
  EXPECT_EQ(OIDToDottedText({0x4F}), "1.39");
  // 81 00 is the multi-octet value 128, which is at least 80, so the first arc is 2 and the second
  // is 128 − 80 = 48.
  EXPECT_EQ(OIDToDottedText({0x81, 0x00}), "2.48");
  // The unfinished arc is still printed from the bits read so far, 0x86 & 0x7F = 6.
  EXPECT_EQ(OIDToDottedText({0x2A, 0x86}), "1.2.6");  // last arc cut short
  // An arc larger than 64 bits is written exactly.
  EXPECT_EQ(OIDToDottedText(DottedTextToOID("1.2.340282366920938463463374607431768211456")),
            "1.2.340282366920938463463374607431768211456");
  // Refused: no arcs, a single arc, a first arc above 2, a second arc of 40 under arc 1, an empty
  // arc, a trailing dot, letters, a leading zero and a sign.
  for (const char* Bad : {"", "1", "3.1", "1.40", "1..2", "1.2.", "a.b", "01.2", "1.2.-3"})
    EXPECT_TRUE(DottedTextToOID(Bad).empty()) << Bad;
}
