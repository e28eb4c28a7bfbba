/*
 * Exercises the ASN.1 tree reader and writer. TElASN1ConstrainedTag parses a buffer into
 * constructed and simple child fields, and each node writes itself back either whole with
 * SaveToBuffer or as content only with SaveContentToBuffer. Round trips check that nesting, long
 * length forms and integers come back unchanged, and that malformed or non-DER input is refused
 * and leaves the tree empty. The helpers for integers, algorithm identifiers and RC2 parameters
 * are checked on raw bytes and on fields of a tree. The tests expect a failed read to leave its
 * outputs untouched.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/pack/SBASN1Tree.h"

namespace {

using testsupport::Hex;

// Returns the loaded root, or null when LoadFromBuffer refuses the bytes, so a test can assert on
// the pointer.
std::unique_ptr<TElASN1ConstrainedTag> Parse(const ByteArray& B) {
  auto T = TElASN1ConstrainedTag::CreateInstance();
  return T->LoadFromBuffer(B) ? std::move(T) : nullptr;
}

}  // namespace

TEST(ASN1Tree, ParsesAndRewritesNestedElements) {
  // SEQUENCE { OID 1.2.840.113549.1.5.12, SEQUENCE { OCTET STRING 8, INTEGER 2048 } }, NULL
  const ByteArray In =
      Hex("30 1B 06 09 2A864886F70D01050C 30 0E 04 08 0102030405060708 02 02 0800 05 00");
  // The root holds the top-level elements, the outer SEQUENCE and the trailing NULL, hence a count
  // of 2.
  auto Root = Parse(In);
  ASSERT_TRUE(Root);
  ASSERT_EQ(Root->Count(), 2);
  EXPECT_TRUE(Root->GetField(0)->CheckType(SB_ASN1_SEQUENCE, true));
  EXPECT_TRUE(Root->GetField(1)->CheckType(SB_ASN1_NULL, false));
  auto* Seq = Root->GetConstrainedField(0);
  ASSERT_EQ(Seq->Count(), 2);
  EXPECT_EQ(Seq->GetSimpleField(0)->Content(), Hex("2A864886F70D01050C"));
  int32_t V = 0;
  // The INTEGER is the second field of the inner SEQUENCE; its content 08 00 reads as 0x0800,
  // which is 2048.
  ASSERT_TRUE(ReadASN1Integer(Seq->GetConstrainedField(1)->GetField(1), V));
  EXPECT_EQ(V, 2048);
  // The root has no header of its own in the input, so only its content form can match the bytes
  // read.
  EXPECT_EQ(Root->SaveContentToBuffer(), In);
  // Dropping the last two bytes removes the NULL (05 00), leaving exactly the first SEQUENCE with
  // its header.
  EXPECT_EQ(Root->GetField(0)->SaveToBuffer(), ByteArray(In.begin(), In.end() - 2));
  // Indexes out of range on either side give null rather than throwing.
  EXPECT_EQ(Root->GetField(5), nullptr);
  EXPECT_EQ(Root->GetField(-1), nullptr);
  // Field 0 is constructed, so asking for it as a simple field gives null; the typed getters check
  // the kind of field.
  EXPECT_EQ(Root->GetSimpleField(0), nullptr);
}

TEST(ASN1Tree, LongLengthsRoundTrip) {
  // The lengths sit on each side of the DER length-form boundaries: 127 fits the short form, 128
  // and 255 take one length octet after 0x81, 256 and 65535 take two, and 65536 takes three.
  for (size_t Len : {0u, 1u, 127u, 128u, 255u, 256u, 65535u, 65536u}) {
    auto Root = TElASN1ConstrainedTag::CreateInstance();
    // AddField returns the index of the new child, here a simple field whose content is set next.
    auto* S = Root->GetSimpleField(Root->AddField(false));
    S->SetContent(ByteArray(Len, 0xAB));
    // Saving the root wraps its children in a SEQUENCE header, so the parsed copy has that
    // SEQUENCE as its single field.
    const ByteArray Enc = Root->SaveToBuffer();
    auto Back = Parse(Enc);
    ASSERT_TRUE(Back) << Len;
    ASSERT_EQ(Back->Count(), 1);
    auto* Seq = Back->GetConstrainedField(0);
    ASSERT_TRUE(Seq);
    EXPECT_EQ(Seq->GetSimpleField(0)->Content().size(), Len);
    // Writing the parsed SEQUENCE back must reproduce the same length form that was written.
    EXPECT_EQ(Seq->SaveToBuffer(), Enc);
  }
  // 128 is over the 127 short-form limit, so it becomes 81 followed by the one octet 80; 256 needs
  // the two octets 01 00 after 82.
  EXPECT_EQ(ASN1Header(0x04, 128), Hex("04 81 80"));
  EXPECT_EQ(ASN1Header(0x04, 256), Hex("04 82 0100"));
}

TEST(ASN1Tree, RefusesMalformedInput) {
  const char* Bad[] = {
      "04",                     // no length
      "04 05 0102",             // content cut short
      "30 04 04 05 01020304",   // child longer than its parent
      "04 80 0000",             // indefinite length
      "04 81 05 0102030405",    // long form for a short length
      "04 82 0005 0102030405",  // leading zero length octet
      "04 85 0100000000",       // length of five octets
      "04 84 FFFFFFFF 00",      // length far past the end
      "1F 01 01 00",            // multi-byte identifier
      "00 00",                  // end-of-contents marker
      "30 03 02 01",            // constructed content cut short
      "02 01 05 FF",            // trailing byte
  };
  for (const char* B : Bad) {
    auto T = TElASN1ConstrainedTag::CreateInstance();
    // The child added beforehand shows that a failed load also drops whatever the tree held
    // before.
    T->AddField(false);
    EXPECT_FALSE(T->LoadFromBuffer(Hex(B))) << B;
    EXPECT_EQ(T->Count(), 0) << B;
  }
  // Nesting deeper than the limit is refused without exhausting the stack.
  auto NestedSequences = [](int Levels) {
    ByteArray N;
    for (int I = 0; I < Levels; ++I) {
      const ByteArray H = ASN1Header(0x30, N.size());
      N.insert(N.begin(), H.begin(), H.end());
    }
    return N;
  };
  // Exactly SB_ASN1_MAX_DEPTH levels still parse; one level more is refused.
  EXPECT_TRUE(Parse(NestedSequences(SB_ASN1_MAX_DEPTH)));
  EXPECT_FALSE(Parse(NestedSequences(SB_ASN1_MAX_DEPTH + 1)));
  EXPECT_FALSE(Parse(NestedSequences(1000)));
  // An empty buffer is accepted and yields a root with no fields.
  auto Empty = Parse({});
  ASSERT_TRUE(Empty);
  EXPECT_EQ(Empty->Count(), 0);
}

TEST(ASN1Tree, Integers) {
  // Each value uses the fewest two's-complement octets: 128 needs a leading 00 because 80 alone
  // reads as -128, and -129 becomes FF 7F.
  const std::pair<int32_t, const char*> Cases[] = {{0, "02 01 00"},
                                                   {127, "02 01 7F"},
                                                   {128, "02 02 0080"},
                                                   {2048, "02 02 0800"},
                                                   {-1, "02 01 FF"},
                                                   {-128, "02 01 80"},
                                                   {-129, "02 02 FF7F"},
                                                   {0x7FFFFFFF, "02 04 7FFFFFFF"},
                                                   {INT32_MIN, "02 04 80000000"}};
  for (auto [V, Enc] : Cases) {
    EXPECT_EQ(WriteASN1Integer(V), Hex(Enc)) << V;
    auto Root = Parse(Hex(Enc));
    ASSERT_TRUE(Root);
    // Back starts at a value that appears in no case, so a read that stores nothing would show.
    int32_t Back = 12345;
    ASSERT_TRUE(ReadASN1Integer(Root->GetField(0), Back));
    EXPECT_EQ(Back, V);
  }
  // Refused in turn: empty content, five octets holding 2^31, which does not fit int32_t, a tag
  // other than INTEGER, and a constructed field.
  for (const char* Bad : {"02 00", "02 05 0080000000", "04 01 05", "30 03 02 01 05"}) {
    auto Root = Parse(Hex(Bad));
    ASSERT_TRUE(Root) << Bad;
    int32_t V = 7;
    EXPECT_FALSE(ReadASN1Integer(Root->GetField(0), V)) << Bad;
    EXPECT_EQ(V, 7);
  }
  EXPECT_FALSE(ReadASN1Integer(nullptr, *std::make_unique<int32_t>()));
}

TEST(ASN1Tree, AlgorithmIdentifiers) {
  const ByteArray OID = Hex("2A864886F70D0207");
  // With empty parameters the flag chooses between writing a NULL (12 content bytes, 0x0C) and
  // leaving the parameters out (10 bytes, 0x0A).
  EXPECT_EQ(WriteAlgorithmIdentifier(OID, {}, true), Hex("30 0C 06 08 2A864886F70D0207 05 00"));
  EXPECT_EQ(WriteAlgorithmIdentifier(OID, {}, false), Hex("30 0A 06 08 2A864886F70D0207"));
  const ByteArray Params = Hex("04 02 AABB");
  // Non-empty parameters, an OCTET STRING here, are copied after the OID as given.
  const ByteArray Enc = WriteAlgorithmIdentifier(OID, Params, true);
  EXPECT_EQ(Enc, Hex("30 0E 06 08 2A864886F70D0207 04 02 AABB"));

  ByteArray O, P;
  ASSERT_TRUE(ReadAlgorithmIdentifier(Enc, O, P));
  EXPECT_EQ(O, OID);
  EXPECT_EQ(P, Params);
  // An identifier without parameters reads back with P empty.
  ASSERT_TRUE(ReadAlgorithmIdentifier(Hex("30 0A 06 08 2A864886F70D0207"), O, P));
  EXPECT_TRUE(P.empty());

  const char* Bad[] = {
      "30 00",                                     // no element
      "30 0C 06 08 2A864886F70D0207 05 00 05 00",  // three elements
      "30 04 04 02 2A03",                          // first is not an OID
      "31 04 06 02 2A03",                          // a SET
      "26 04 06 02 2A03",                          // constructed OID container
      "30 02 06 00",                               // empty OID
      "30 03 06 01 86",                            // last sub-identifier unfinished
      "30 04 06 02 2A80",                          // padded sub-identifier
      "30 04 06 02 2A03 00",                       // trailing byte
      "30 04 06 02 2A03 30 00",                    // two top elements
  };
  for (const char* B : Bad) {
    // The outputs start non-empty so the loop can check that a refusal leaves them unchanged.
    ByteArray O2 = {1}, P2 = {2};
    EXPECT_FALSE(ReadAlgorithmIdentifier(Hex(B), O2, P2)) << B;
    EXPECT_EQ(O2, ByteArray{1});
    EXPECT_EQ(P2, ByteArray{2});
  }
}

TEST(ASN1Tree, RC2Parameters) {
  const ByteArray IV = Hex("0001020304050607");
  // Each key size maps to the version written in the INTEGER: 40 gives 00A0 (160), 64 gives 78,
  // 128 gives 3A, 256 is written as 0100, and 32 writes no version at all, only the IV.
  const std::pair<int32_t, const char*> Written[] = {
      {40, "30 0E 02 02 00A0 04 08 0001020304050607"},
      {64, "30 0D 02 01 78 04 08 0001020304050607"},
      {128, "30 0D 02 01 3A 04 08 0001020304050607"},
      {32, "30 0A 04 08 0001020304050607"},
      {256, "30 0E 02 02 0100 04 08 0001020304050607"}};
  for (auto [Bits, Enc] : Written) {
    EXPECT_EQ(WriteRC2Parameters(Bits, IV), Hex(Enc)) << Bits;
    int32_t Back = 0;
    ByteArray BackIV;
    // Reading maps each written version back to its key size.
    ASSERT_TRUE(ReadRC2Parameters(Hex(Enc), Back, BackIV)) << Bits;
    EXPECT_EQ(Back, Bits);
    EXPECT_EQ(BackIV, IV);
  }
  // A count other than the table's is written as itself, and such a version
  // below 256 is not read back.
  EXPECT_EQ(WriteRC2Parameters(100, IV), Hex("30 0D 02 01 64 04 08 0001020304050607"));
  const char* Bad[] = {
      "30 0D 02 01 64 04 08 0001020304050607",        // version 100
      "30 0B 04 09 000102030405060708",               // 9-byte IV
      "04 08 0001020304050607",                       // bare OCTET STRING
      "30 0A 02 01 3A 04 05 0001020304",              // short IV
      "30 10 02 01 3A 04 08 0001020304050607 05 00",  // third element
      "30 0D 04 08 0001020304050607 02 01 3A",        // swapped
      "30 0D 02 01 3A 04 08 0001020304050607 00",     // trailing byte
      "",
  };
  for (const char* B : Bad) {
    // Bits and Out are primed so a failed read can be seen to leave them alone.
    int32_t Bits = -5;
    ByteArray Out = {9};
    EXPECT_FALSE(ReadRC2Parameters(Hex(B), Bits, Out)) << B;
    EXPECT_EQ(Bits, -5);
    EXPECT_EQ(Out, ByteArray{9});
  }
}

TEST(ASN1Tree, AnyAcceptedBufferRewritesToItself) {
  // Mutations of a valid encoding either fail or parse into a tree that
  // writes back exactly the bytes read (the reader takes DER only).
  const ByteArray Base =
      Hex("30 1B 06 09 2A864886F70D01050C 30 0E 04 08 0102030405060708 02 02 0800 05 00");
  // A fixed seed makes the 20000 cases the same on every run.
  uint32_t Seed = 12345;
  // A linear congruential step: the comma expression stores the new seed, then returns its upper
  // 16 bits.
  auto Next = [&] { return Seed = Seed * 1103515245u + 12345u, Seed >> 16; };
  int Accepted = 0;
  for (int I = 0; I < 20000; ++I) {
    ByteArray B = Base;
    // Each case applies one to three mutations: overwrite a byte, cut the buffer short, or insert
    // a byte.
    for (uint32_t K = Next() % 3 + 1; K; --K) {
      switch (Next() % 3) {
        case 0:
          B[Next() % B.size()] = static_cast<uint8_t>(Next());
          break;
        case 1:
          B.resize(Next() % (B.size() + 1));
          break;
        default:
          B.insert(B.begin() + Next() % (B.size() + 1), static_cast<uint8_t>(Next()));
      }
      // Once the buffer is empty, the next overwrite would take a value modulo zero, so mutation
      // stops here.
      if (B.empty()) break;
    }
    auto T = TElASN1ConstrainedTag::CreateInstance();
    if (T->LoadFromBuffer(B)) {
      ++Accepted;
      // An accepted mutation must write back unchanged, which exposes any non-canonical form the
      // reader lets through.
      EXPECT_EQ(T->SaveContentToBuffer(), B);
    }
  }
  // Fails a run in which no mutation was accepted and the check above never ran.
  EXPECT_GT(Accepted, 0);
}

TEST(ASN1Tree, BuildsPasswordBasedEncryptionParameters) {
  // PBES2-params for AES-256: PBKDF2 {salt, 2048, hmacWithSHA1 NULL}, then
  // aes256-CBC with its initial vector, as a caller assembles them.
  const ByteArray Salt(8, 0x11), IV(16, 0x22);
  // KdfParams holds the salt, the iteration count and the PRF identifier as three children; saving
  // it later wraps them in a SEQUENCE.
  auto KdfParams = TElASN1ConstrainedTag::CreateInstance();
  auto* S = KdfParams->GetSimpleField(KdfParams->AddField(false));
  S->SetTagId(SB_ASN1_OCTETSTRING);
  S->SetContent(Salt);
  // This form of WriteASN1Integer fills an existing simple field instead of returning bytes.
  WriteASN1Integer(KdfParams->GetSimpleField(KdfParams->AddField(false)), 2048);
  WriteAlgorithmIdentifier(Hex("2A864886F70D0207"), {},
                           KdfParams->GetConstrainedField(KdfParams->AddField(true)), true);
  auto Outer = TElASN1ConstrainedTag::CreateInstance();
  // The saved KDF SEQUENCE becomes the parameters of the first identifier, written into a new
  // constructed child of Outer.
  WriteAlgorithmIdentifier(Hex("2A864886F70D01050C"), KdfParams->SaveToBuffer(),
                           Outer->GetConstrainedField(Outer->AddField(true)), false);
  // The IV tag is saved whole, header included, and passed as the parameters of the cipher
  // identifier.
  auto IVTag = TElASN1SimpleTag::CreateInstance();
  IVTag->SetContent(IV);
  WriteAlgorithmIdentifier(Hex("6086480165030401 2A"), IVTag->SaveToBuffer(),
                           Outer->GetConstrainedField(Outer->AddField(true)), false);
  const ByteArray Enc = Outer->SaveToBuffer();
  // 76 bytes: the KDF params are 10 + 4 + 14 = 28 (0x1C), the first identifier 11 + 30 = 41
  // (0x29), the second 11 + 18 = 29 (31 with its header), and 43 + 31 = 74 (0x4A) sits inside the
  // outer header.
  EXPECT_EQ(Enc.size(), 76u);
  EXPECT_EQ(ByteArray(Enc.begin(), Enc.begin() + 19),
            Hex("30 4A 30 29 06 09 2A864886F70D01050C 30 1C 04 08"));

  auto Back = TElASN1ConstrainedTag::CreateInstance();
  ASSERT_TRUE(Back->LoadFromBuffer(Enc));
  ByteArray O, P;
  // Field 0 of the loaded root is the outer SEQUENCE, and its field 1 is the cipher identifier,
  // read straight from the tree.
  ASSERT_TRUE(ReadAlgorithmIdentifier(Back->GetConstrainedField(0)->GetField(1), O, P));
  EXPECT_EQ(P, IVTag->SaveToBuffer());
}
