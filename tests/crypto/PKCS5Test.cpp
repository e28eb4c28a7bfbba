// PKCS #5: scheme tables, PBES1/PBES2 parameter encodings (checked byte for
// byte and against OpenSSL's decoders), and PBKDF2/PBKDF1 through the
// provider framework against published vectors and OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <random>
#include <string>

#include "TestSupport.h"
#include "builtin/SBSHA.h"
#include "crypto/SBPKCS5.h"
#include "crypto/SBSymmetricCrypto.h"
#include "platform/pack/SBASN1Tree.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBUtils.h"

namespace {

using testsupport::Hex;

// Gives the identifier content without tag or length, the same form the objects return from
// EncryptionAlgorithmOID.
ByteArray OID(const char* Dotted) {
  return DottedTextToOID(Dotted);
}

// kPBES2 is also the identifier every PBES2 object reports as its encryption algorithm.
const char* kPBES2 = "1.2.840.113549.1.5.13";
const char* kPBEWithSHA1AndDES = "1.2.840.113549.1.5.10";
const char* kPBKDF2 = "1.2.840.113549.1.5.12";
const char* kAES128 = "2.16.840.1.101.3.4.1.2";
const char* kHMACSHA1 = "1.2.840.113549.2.7";

// A small DER builder for hand-made parameter encodings.
ByteArray Tlv(uint8_t Tag, const ByteArray& Content) {
  // The header comes from ASN1Header for the content's size, so contents of any length get a
  // matching header.
  return JoinByteArrays(ASN1Header(Tag, Content.size()), Content);
}
// Concatenates parts that are already encoded, in order, and wraps them in a SEQUENCE (tag 0x30);
// an empty list gives an empty SEQUENCE.
ByteArray Seq(std::initializer_list<ByteArray> Parts) {
  ByteArray Body;
  for (const ByteArray& P : Parts) Body.insert(Body.end(), P.begin(), P.end());
  return Tlv(0x30, Body);
}
// An OBJECT IDENTIFIER element (tag 0x06) from dotted text.
ByteArray Obj(const char* Dotted) {
  return Tlv(0x06, OID(Dotted));
}
// An OCTET STRING element (tag 0x04) from hex text; Oct("") gives a zero-length string, used below
// as an empty IV.
ByteArray Oct(const std::string& HexText) {
  return Tlv(0x04, Hex(HexText));
}
// WriteASN1Integer returns a complete element, tag included, since Seq joins it as is; negative
// values such as -1 test the sign handling of the readers.
ByteArray Int(int32_t Value) {
  return WriteASN1Integer(Value);
}
// An ASN.1 NULL, used both as prf parameters and as a stray extra element.
const ByteArray kNull = {0x05, 0x00};

// Runs F and returns the PKCS #5 error it raises (class checked by the caller).
template <class E, class F>
E Raised(F&& Fn) {
  // Returns the caught error so the caller can check its message and code. If nothing is thrown, a
  // failure is recorded, so the checks that follow fail as well.
  try {
    Fn();
  } catch (const E& Error) {
    return Error;
  }
  ADD_FAILURE() << "expected error not raised";
  return E("");
}

}  // namespace

TEST(PKCS5Schemes, TablesAnswerByIdentifierAndObjectIdentifier) {
  EXPECT_EQ(TElPKCS5PBE::GetAlgorithmByOID(OID(kPBES2)), algPBES2);
  EXPECT_EQ(TElPKCS5PBE::GetAlgorithmByOID(OID(kPBEWithSHA1AndDES)), algPBEWithSHA1AndDES);
  // The PBKDF2 identifier is a derivation function, not a scheme, so it maps to algNone, as does
  // an empty array.
  EXPECT_EQ(TElPKCS5PBE::GetAlgorithmByOID(OID("1.2.840.113549.1.5.12")), algNone);
  EXPECT_EQ(TElPKCS5PBE::GetAlgorithmByOID(ByteArray()), algNone);
  EXPECT_TRUE(TElPKCS5PBE::IsAlgorithmSupported(algPBEWithMD2AndRC2));
  EXPECT_TRUE(TElPKCS5PBE::IsAlgorithmSupported(algPBES2));
  // The generic PBES1 value is not itself a scheme, although its concrete rows, such as MD2 with
  // RC2, are.
  EXPECT_FALSE(TElPKCS5PBE::IsAlgorithmSupported(algPBES1));
  EXPECT_TRUE(TElPKCS5PBE::IsAlgorithmSupported(OID("1.2.840.113549.1.5.1")));
  EXPECT_FALSE(TElPKCS5PBE::IsAlgorithmSupported(OID("1.2.840.113549.1.5.2")));
  EXPECT_TRUE(TElPKCS5PBE::IsPRFSupported(algHMACSHA1));
  EXPECT_TRUE(TElPKCS5PBE::IsPRFSupported(algMACBLAKE2b512));
  // HMAC-MD5 is refused as a prf, and a bare hash such as SHA-1 is not a prf at all.
  EXPECT_FALSE(TElPKCS5PBE::IsPRFSupported(algHMACMD5));
  EXPECT_FALSE(TElPKCS5PBE::IsPRFSupported(algSHA1));
}

// PBES2 with RC4 and PBES1 with AES are both refused with the algorithm number in the message, but
// the two paths set different error codes.
TEST(PKCS5Schemes, CipherConstructorRefusesCiphersOutsideTheTables) {
  auto E2 = Raised<EElPKCS5UnsupportedError>([] { TElPKCS5PBE::Create(algRC4, algSHA256, true); });
  EXPECT_EQ(E2.Message(), "Unsupported algorithm: 28673");
  EXPECT_EQ(E2.ErrorCode(), 7169);
  auto E1 =
      Raised<EElPKCS5UnsupportedError>([] { TElPKCS5PBE::Create(algAES128, algSHA1, false); });
  EXPECT_EQ(E1.Message(), "Unsupported algorithm: 28677");
  EXPECT_EQ(E1.ErrorCode(), 0);
}

// For each cipher the expected DER is built by hand around the object's own random salt and IV and
// compared byte for byte. OpenSSL then parses the same bytes, and the object reads them back.
TEST(PKCS5Schemes, PBES2EncodingIsByteExactForEachCipherKind) {
  struct Case {
    int32_t Cipher;
    const char* CipherOID;
    size_t IVBytes;
    int32_t KeyLength;
  };
  const Case Cases[] = {{algAES256, "60864801650304012A", 16, 32},
                        {algAES128, "608648016503040102", 16, 16},
                        {algDES, "2B0E030207", 8, 8},
                        {alg3DES, "2A864886F70D0307", 8, 24},
                        {algRC2, "2A864886F70D0302", 8, 16}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Cipher);
    // SHA-256 is passed as the hash, yet the object reports HMAC-SHA1 as prf and 2048 iterations:
    // these are the PBES2 defaults of the cipher constructor.
    auto P = TElPKCS5PBE::Create(C.Cipher, algSHA256, true);
    EXPECT_EQ(P->Version(), TSBPKCS5Version::sbP5v2);
    EXPECT_EQ(P->Algorithm(), C.Cipher);
    EXPECT_EQ(P->KeyLength(), C.KeyLength);
    EXPECT_EQ(P->IterationCount(), 2048);
    EXPECT_EQ(P->PseudoRandomFunction(), algHMACSHA1);
    ASSERT_EQ(P->Salt().size(), 8u);
    ASSERT_EQ(P->IV().size(), C.IVBytes);
    EXPECT_EQ(P->EncryptionAlgorithmOID(), OID(kPBES2));

    // The hex around the salt stays the same for every case because salt length, count and prf do
    // not change; only the 8 salt bytes vary.
    const ByteArray KDFParams = JoinByteArrays(
        Hex("30 1C 04 08"), P->Salt(), Hex("02 02 08 00  30 0C 06 08 2A864886F70D0207 05 00"));
    const ByteArray KDF = JoinByteArrays(Hex("30 29 06 09 2A864886F70D01050C"), KDFParams);
    const ByteArray CipherOID = Hex(C.CipherOID);
    // RC2 takes a SEQUENCE holding its version and IV. The other ciphers take a bare OCTET STRING
    // whose length byte is the IV size, 16 or 8.
    ByteArray CipherParams =
        C.Cipher == algRC2
            ? JoinByteArrays(Hex("30 0D 02 01 3A 04 08"), P->IV())
            : JoinByteArrays(ByteArray{0x04, static_cast<uint8_t>(C.IVBytes)}, P->IV());
    // Each length is a single byte cast from the body size, which is valid DER only below 128. The
    // largest case, AES-256, totals 76 bytes, as checked below.
    ByteArray SchemeBody = JoinByteArrays(ByteArray{0x06, static_cast<uint8_t>(CipherOID.size())},
                                          CipherOID, CipherParams);
    ByteArray Scheme =
        JoinByteArrays(ByteArray{0x30, static_cast<uint8_t>(SchemeBody.size())}, SchemeBody);
    ByteArray Body = JoinByteArrays(KDF, Scheme);
    ByteArray Expected = JoinByteArrays(ByteArray{0x30, static_cast<uint8_t>(Body.size())}, Body);
    // Comparing hex text makes a mismatch print readable bytes.
    EXPECT_EQ(BytesToHexText(P->EncryptionAlgorithmParams()), BytesToHexText(Expected));
    if (C.Cipher == algAES256) {
      EXPECT_EQ(P->EncryptionAlgorithmParams().size(), 76u);
    }

    // OpenSSL reads the same structure: salt, count, prf and cipher.
    const unsigned char* In = P->EncryptionAlgorithmParams().data();
    PBE2PARAM* Pbe2 =
        d2i_PBE2PARAM(nullptr, &In, static_cast<long>(P->EncryptionAlgorithmParams().size()));
    ASSERT_NE(Pbe2, nullptr);
    EXPECT_EQ(OBJ_obj2nid(Pbe2->keyfunc->algorithm), NID_id_pbkdf2);
    // The cipher identifier must be one OpenSSL resolves to a cipher whose type is the same nid.
    EXPECT_EQ(OBJ_obj2nid(Pbe2->encryption->algorithm),
              EVP_CIPHER_get_type(EVP_get_cipherbyobj(Pbe2->encryption->algorithm)));
    // The key function's parameters must unpack as PBKDF2 parameters with no keyLength, an
    // explicit HMAC-SHA1 prf and the salt as an octet string.
    PBKDF2PARAM* Kdf = reinterpret_cast<PBKDF2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), Pbe2->keyfunc->parameter));
    ASSERT_NE(Kdf, nullptr);
    EXPECT_EQ(ASN1_INTEGER_get(Kdf->iter), 2048);
    EXPECT_EQ(Kdf->keylength, nullptr);
    ASSERT_NE(Kdf->prf, nullptr);
    EXPECT_EQ(OBJ_obj2nid(Kdf->prf->algorithm), NID_hmacWithSHA1);
    ASSERT_EQ(Kdf->salt->type, V_ASN1_OCTET_STRING);
    EXPECT_EQ(
        ByteArray(Kdf->salt->value.octet_string->data,
                  Kdf->salt->value.octet_string->data + Kdf->salt->value.octet_string->length),
        P->Salt());
    PBKDF2PARAM_free(Kdf);
    PBE2PARAM_free(Pbe2);

    // Read back to the same fields.
    auto Back = TElPKCS5PBE::Create(P->EncryptionAlgorithmOID(), P->EncryptionAlgorithmParams());
    EXPECT_EQ(Back->Version(), TSBPKCS5Version::sbP5v2);
    EXPECT_EQ(Back->Salt(), P->Salt());
    EXPECT_EQ(Back->IterationCount(), 2048);
    EXPECT_EQ(Back->Algorithm(), C.Cipher);
    EXPECT_EQ(Back->KeyLength(), C.KeyLength);
    EXPECT_EQ(Back->IV(), P->IV());
    EXPECT_EQ(Back->KeyDerivationFunction(), algPBKDF2);
    EXPECT_EQ(Back->PseudoRandomFunction(), algHMACSHA1);
    EXPECT_EQ(Back->PseudoRandomFunctionSize(), 20);
  }
}

TEST(PKCS5Schemes, PBES1EncodingMatchesOpenSSLAndReadsBack) {
  for (int32_t Cipher : {algDES, algRC2}) {
    // SHA-256 is passed but ignored here: the PBES1 row chosen uses SHA-1 (HashFunction on
    // read-back) and has no prf or IV.
    auto P = TElPKCS5PBE::Create(Cipher, algSHA256, false);
    EXPECT_EQ(P->Version(), TSBPKCS5Version::sbP5v1);
    EXPECT_EQ(P->KeyDerivationFunction(), algPBKDF1);
    EXPECT_EQ(P->PseudoRandomFunction(), 0);
    EXPECT_TRUE(P->IV().empty());
    EXPECT_EQ(P->EncryptionAlgorithmOID(),
              OID(Cipher == algDES ? kPBEWithSHA1AndDES : "1.2.840.113549.1.5.11"));
    // PBES1 parameters are only the salt and the iteration count.
    const ByteArray Expected = JoinByteArrays(Hex("30 0E 04 08"), P->Salt(), Hex("02 02 08 00"));
    EXPECT_EQ(P->EncryptionAlgorithmParams(), Expected);

    // OpenSSL's own encoding of the same parameters.
    PBEPARAM* Ref = PBEPARAM_new();
    ASN1_OCTET_STRING_set(Ref->salt, P->Salt().data(), static_cast<int>(P->Salt().size()));
    ASN1_INTEGER_set(Ref->iter, 2048);
    unsigned char* Der = nullptr;
    const int Len = i2d_PBEPARAM(Ref, &Der);
    ASSERT_GT(Len, 0);
    EXPECT_EQ(ByteArray(Der, Der + Len), P->EncryptionAlgorithmParams());
    OPENSSL_free(Der);
    PBEPARAM_free(Ref);

    auto Back = TElPKCS5PBE::Create(P->EncryptionAlgorithmOID(), P->EncryptionAlgorithmParams());
    EXPECT_EQ(Back->Salt(), P->Salt());
    EXPECT_EQ(Back->IterationCount(), 2048);
    EXPECT_EQ(Back->Algorithm(), Cipher);
    EXPECT_EQ(Back->HashFunction(), algSHA1);
    // The read-back object reports 0 for both, while the constructed one reported algPBKDF1.
    EXPECT_EQ(Back->KeyDerivationFunction(), 0);
    EXPECT_EQ(Back->KeyLength(), 0);
  }
  // The MD2 and MD5 rows carry their own hash and cipher.
  auto Md5Rc2 =
      TElPKCS5PBE::Create(OID("1.2.840.113549.1.5.6"), Hex("300E 0408 0102030405060708 0202 0800"));
  EXPECT_EQ(Md5Rc2->HashFunction(), algMD5);
  EXPECT_EQ(Md5Rc2->Algorithm(), algRC2);
}

// OpenSSL builds PBES2 parameters with a 12-byte salt, 3000 iterations and AES-192, and with
// hmacWithSHA1, the DEFAULT, it leaves the prf out.
TEST(PKCS5Schemes, ReadsOpenSSLsPBES2EncodingWithoutPRFAndDropsKeyLength) {
  unsigned char Salt[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  unsigned char IV[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                          0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
  X509_ALGOR* Alg =
      PKCS5_pbe2_set_iv(EVP_aes_192_cbc(), 3000, Salt, sizeof Salt, IV, NID_hmacWithSHA1);
  ASSERT_NE(Alg, nullptr);
  // Only the inner DER of the parameter SEQUENCE is passed, the form the reader takes.
  const ASN1_STRING* Der = Alg->parameter->value.sequence;
  const ByteArray Params(Der->data, Der->data + Der->length);
  auto P = TElPKCS5PBE::Create(OID(kPBES2), Params);
  X509_ALGOR_free(Alg);
  EXPECT_EQ(P->Salt(), ByteArray(Salt, Salt + sizeof Salt));
  EXPECT_EQ(P->IterationCount(), 3000);
  EXPECT_EQ(P->Algorithm(), algAES192);
  // OpenSSL wrote no key length, so 24 comes from the AES-192 cipher; the missing prf reads as
  // HMAC-SHA1.
  EXPECT_EQ(P->KeyLength(), 24);
  EXPECT_EQ(P->IV(), ByteArray(IV, IV + 16));
  EXPECT_EQ(P->PseudoRandomFunction(), algHMACSHA1);

  // A keyLength element (5 here) is read and then replaced by the cipher's.
  const ByteArray WithKeyLength =
      Seq({Seq({Obj(kPBKDF2), Seq({Oct("AABBCCDD"), Int(2000), Int(5)})}),
           Seq({Obj(kAES128), Oct("")})});
  // The explicit keyLength of 5 gives way to the AES-128 key length of 16, and a zero-length IV
  // string reads as an empty IV.
  auto K = TElPKCS5PBE::Create(OID(kPBES2), WithKeyLength);
  EXPECT_EQ(K->KeyLength(), 16);
  EXPECT_EQ(K->IterationCount(), 2000);
  EXPECT_TRUE(K->IV().empty());
}

TEST(PKCS5Schemes, MalformedParametersAreRefusedWithTheirError) {
  struct Case {
    const char* Name;
    const char* Scheme;
    ByteArray Params;
    bool Unsupported;  // else the invalid-parameter class
    const char* Message;
  };
  // Salt8, KDF and AES are well-formed pieces; each case below breaks exactly one thing in them.
  const ByteArray Salt8 = Oct("0102030405060708");
  const ByteArray KDF = Seq({Obj(kPBKDF2), Seq({Salt8, Int(2000)})});
  const ByteArray AES = Seq({Obj(kAES128), Oct("000102030405060708090A0B0C0D0E0F")});
  // Only the RC2 version integer varies, and it decides the key length checked by the bound cases.
  const auto RC2 = [&](int32_t Version) {
    return Seq(
        {KDF, Seq({Obj("1.2.840.113549.3.2"), Seq({Int(Version), Oct("0102030405060708")})})});
  };
  const char* Invalid = "Invalid parameters";
  // The PBES1 cases break salt length, count range, element count, order, trailing data and
  // integer size. The PBES2 cases break structure, the key function, the prf and the cipher
  // parameters.
  const Case Cases[] = {
      {"PBES1 16-byte salt", kPBEWithSHA1AndDES,
       Seq({Oct("000102030405060708090A0B0C0D0E0F"), Int(2048)}), false, Invalid},
      {"PBES1 count 0", kPBEWithSHA1AndDES, Seq({Salt8, Int(0)}), false, Invalid},
      {"PBES1 negative count", kPBEWithSHA1AndDES, Seq({Salt8, Int(-1)}), false, Invalid},
      {"PBES1 third element", kPBEWithSHA1AndDES, Seq({Salt8, Int(2048), kNull}), false, Invalid},
      {"PBES1 swapped", kPBEWithSHA1AndDES, Seq({Int(2048), Salt8}), false, Invalid},
      {"PBES1 trailing byte", kPBEWithSHA1AndDES,
       JoinByteArrays(Seq({Salt8, Int(2048)}), ByteArray{0}), false, Invalid},
      {"PBES1 two top elements", kPBEWithSHA1AndDES,
       JoinByteArrays(Seq({Salt8, Int(2048)}), Seq({Salt8, Int(2048)})), false, Invalid},
      {"PBES1 empty", kPBEWithSHA1AndDES, ByteArray(), false, Invalid},
      {"PBES1 count of 5 bytes", kPBEWithSHA1AndDES, Seq({Salt8, Tlv(0x02, Hex("0100000000"))}),
       false, Invalid},
      {"PBES2 one element", kPBES2, Seq({KDF}), false, Invalid},
      {"PBES2 truncated", kPBES2, Hex("3040 3000"), false, Invalid},
      {"PBES2 scheme not a SEQUENCE", kPBES2, Seq({KDF, Oct("00")}), false, Invalid},
      {"PBES2 KDF not PBKDF2", kPBES2,
       Seq({Seq({Obj("1.2.840.113549.1.5.11"), Seq({Salt8, Int(2000)})}), AES}), true,
       "Unsupported algorithm: 1.2.840.113549.1.5.11"},
      {"PBKDF2 without parameters", kPBES2, Seq({Seq({Obj(kPBKDF2)}), AES}), false, Invalid},
      {"PBKDF2 salt as algorithm identifier", kPBES2,
       Seq({Seq({Obj(kPBKDF2), Seq({Seq({Obj(kHMACSHA1)}), Int(2000)})}), AES}), false, Invalid},
      {"PBKDF2 count missing", kPBES2, Seq({Seq({Obj(kPBKDF2), Seq({Salt8})}), AES}), false,
       Invalid},
      {"PBKDF2 prf hmacWithSHA256", kPBES2,
       Seq({Seq({Obj(kPBKDF2), Seq({Salt8, Int(2000), Seq({Obj("1.2.840.113549.2.9"), kNull})})}),
            AES}),
       true, "Unsupported algorithm: 1.2.840.113549.2.9"},
      {"PBKDF2 element left over", kPBES2,
       Seq({Seq({Obj(kPBKDF2), Seq({Salt8, Int(2000), Seq({Obj(kHMACSHA1), kNull}), kNull})}),
            AES}),
       false, Invalid},
      {"cipher parameters not an OCTET STRING", kPBES2, Seq({KDF, Seq({Obj(kAES128), Int(1)})}),
       true, Invalid},
      {"cipher parameters missing", kPBES2, Seq({KDF, Seq({Obj(kAES128)})}), true, Invalid},
      {"cipher not mapped", kPBES2, Seq({KDF, Seq({Obj("1.2.3.4"), Oct("00")})}), true,
       "Unsupported algorithm: 1.2.3.4"},
      {"cipher mapped but not in the table", kPBES2,
       Seq({KDF, Seq({Obj("1.2.840.113549.3.4"), Oct("00")})}), true,
       "Unsupported algorithm: 1.2.840.113549.3.4"},
      {"RC2 parameters unreadable", kPBES2,
       Seq({KDF, Seq({Obj("1.2.840.113549.3.2"), Seq({Int(7), Oct("0102030405060708")})})}), true,
       Invalid},
      // Effective key bits beyond RFC 2268's 1024, and key lengths the RC2 key
      // material does not take (above 16 bytes), are refused when read: no
      // derivation of that many bytes is ever started.
      {"RC2 effective bits 0x7FFFFFFF", kPBES2, RC2(0x7FFFFFFF), true, Invalid},
      {"RC2 effective bits 1025", kPBES2, RC2(1025), true, Invalid},
      {"RC2 effective bits 1024 (a 128-byte key)", kPBES2, RC2(1024), true, Invalid},
      {"RC2 effective bits 256 (a 32-byte key)", kPBES2, RC2(256), true, Invalid},
  };
  // A case passes only when the error class agrees with Unsupported and the message matches
  // exactly; unsupported errors raised from inside the parameters also carry code 0.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    try {
      TElPKCS5PBE::Create(OID(C.Scheme), C.Params);
      ADD_FAILURE() << "accepted";
    } catch (const EElPKCS5UnsupportedError& E) {
      EXPECT_TRUE(C.Unsupported) << E.Message();
      EXPECT_EQ(E.Message(), C.Message);
      EXPECT_EQ(E.ErrorCode(), 0);
    } catch (const EElPKCS5InvalidParameterError& E) {
      EXPECT_FALSE(C.Unsupported) << E.Message();
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
  // The PBKDF2 identifier used as a scheme is refused even with empty parameters, and unlike the
  // errors above it carries code 7169.
  auto Unknown = Raised<EElPKCS5UnsupportedError>(
      [] { TElPKCS5PBE::Create(OID("1.2.840.113549.1.5.12"), ByteArray()); });
  EXPECT_EQ(Unknown.Message(), "Unsupported algorithm: 1.2.840.113549.1.5.12");
  EXPECT_EQ(Unknown.ErrorCode(), 7169);
}

// The RC2 parameter forms within the bounds read to their key lengths, and the
// cipher takes the keys derived for them.
TEST(PKCS5Schemes, RC2ParameterFormsReadAndRoundTrip) {
  // Three iterations keep each derivation short.
  const ByteArray KDF = Seq({Obj(kPBKDF2), Seq({Oct("0102030405060708"), Int(3)})});
  const ByteArray IV = Hex("1112131415161718");
  struct {
    ByteArray RC2Params;
    int32_t KeyLength;
  } const Cases[] = {
      {Seq({Tlv(0x04, IV)}), 4},            // no version: 32 bits
      {Seq({Int(160), Tlv(0x04, IV)}), 5},  // 40 bits
      {Seq({Int(120), Tlv(0x04, IV)}), 8},  // 64 bits
      {Seq({Int(58), Tlv(0x04, IV)}), 16},  // 128 bits
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.KeyLength);
    auto PBE =
        TElPKCS5PBE::Create(OID(kPBES2), Seq({KDF, Seq({Obj("1.2.840.113549.3.2"), C.RC2Params})}));
    EXPECT_EQ(PBE->Algorithm(), algRC2);
    EXPECT_EQ(PBE->KeyLength(), C.KeyLength);
    EXPECT_EQ(PBE->IV(), IV);
    const ByteArray Plain = Hex("00112233445566778899");
    ByteArray Cipher(Plain.size() + 32);
    int32_t Size = static_cast<int32_t>(Cipher.size());
    PBE->Encrypt(Plain.data(), static_cast<int32_t>(Plain.size()), Cipher.data(), Size, u"pw");
    // The 10-byte plaintext pads to two 8-byte RC2 blocks, which is 16 bytes.
    ASSERT_EQ(Size, 16);
    ByteArray Back(16);
    int32_t BackSize = 16;
    // A 16-byte buffer is exactly enough, and removing the padding leaves the 10 bytes.
    PBE->Decrypt(Cipher.data(), 16, Back.data(), BackSize, u"pw");
    Back.resize(static_cast<size_t>(BackSize));
    EXPECT_EQ(Back, Plain);
  }
}

TEST(PKCS5Schemes, FreshObjectsDrawFreshSaltAndIV) {
  auto A = TElPKCS5PBE::Create(algAES256, algSHA256, true);
  auto B = TElPKCS5PBE::Create(algAES256, algSHA256, true);
  // Two constructions must draw different salts and IVs; with 8 random salt bytes an equal pair is
  // very unlikely.
  EXPECT_NE(A->Salt(), B->Salt());
  EXPECT_NE(A->IV(), B->IV());
  // Later changes do not re-encode the parameters.
  const ByteArray Before = A->EncryptionAlgorithmParams();
  A->SetSalt(ByteArray(8, 0x55));
  A->SetIterationCount(7);
  // The encoding is made at construction, so later setters change the fields but not
  // EncryptionAlgorithmParams.
  EXPECT_EQ(A->EncryptionAlgorithmParams(), Before);
}

// ---------------------------------------------------------------------------
// Key derivation through the provider framework

namespace {

ByteArray OpenSSLPBKDF2(const EVP_MD* Md, const ByteArray& Password, const ByteArray& Salt,
                        int Iterations, size_t Length) {
  ByteArray Out(Length);
  const int Ok = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(Password.data()),
                                   static_cast<int>(Password.size()), Salt.data(),
                                   static_cast<int>(Salt.size()), Iterations, Md,
                                   static_cast<int>(Length), Out.data());
  // A failed OpenSSL call is reported, and the zero-filled buffer is returned.
  EXPECT_EQ(Ok, 1);
  return Out;
}

// The road's calling order: a PBES2 object, then salt, count and function.
std::unique_ptr<TElPKCS5PBE> Deriver(const ByteArray& Salt, int32_t Iterations,
                                     int32_t PRF = algHMACSHA1) {
  // The PBES2 object is made first, and its salt, count and prf are then set in that order.
  auto P = TElPKCS5PBE::Create(algAES128, algSHA256, true);
  P->SetSalt(Salt);
  P->SetIterationCount(Iterations);
  P->SetPseudoRandomFunction(PRF);
  return P;
}

// Copies every char, including embedded NULs, since std::string carries its own length.
ByteArray Bytes(const std::string& Text) {
  return ByteArray(Text.begin(), Text.end());
}

// Random text of about TargetBytes UTF-8 bytes (never more), mixing ASCII,
// Latin-1, CJK and characters outside the basic plane; both forms are built
// side by side so that the reference bytes do not come from the code under
// test.
void RandomPassword(std::mt19937& Rng, size_t TargetBytes, std::u16string& Text,
                    std::string& Utf8) {
  Text.clear();
  Utf8.clear();
  for (;;) {
    uint32_t Cp;
    // Four ranges: printable ASCII from 0x20 (1 UTF-8 byte), Latin-1 from 0xA0 (2 bytes), CJK from
    // 0x4E00 (3 bytes), and 64 code points from 0x1F600 (4 bytes, a surrogate pair in UTF-16).
    switch (Rng() % 4) {
      case 0:
        Cp = 0x20 + Rng() % 0x5F;
        break;
      case 1:
        Cp = 0xA0 + Rng() % 0x60;
        break;
      case 2:
        Cp = 0x4E00 + Rng() % 0x1000;
        break;
      default:
        Cp = 0x1F600 + Rng() % 0x40;
        break;
    }
    std::string Enc;
    // Hand-written UTF-8 encoding. For example, 0xE9 becomes 0xC0|(0xE9>>6)=0xC3 followed by
    // 0x80|(0xE9&0x3F)=0xA9.
    if (Cp < 0x80) {
      Enc += static_cast<char>(Cp);
    } else if (Cp < 0x800) {
      Enc += static_cast<char>(0xC0 | (Cp >> 6));
      Enc += static_cast<char>(0x80 | (Cp & 0x3F));
    } else if (Cp < 0x10000) {
      Enc += static_cast<char>(0xE0 | (Cp >> 12));
      Enc += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
      Enc += static_cast<char>(0x80 | (Cp & 0x3F));
    } else {
      Enc += static_cast<char>(0xF0 | (Cp >> 18));
      Enc += static_cast<char>(0x80 | ((Cp >> 12) & 0x3F));
      Enc += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
      Enc += static_cast<char>(0x80 | (Cp & 0x3F));
    }
    // Stops before the first character that would pass the target, so Utf8 never exceeds
    // TargetBytes and a target of 0 gives empty strings.
    if (Utf8.size() + Enc.size() > TargetBytes) return;
    Utf8 += Enc;
    if (Cp < 0x10000) {
      Text += static_cast<char16_t>(Cp);
    } else {
      // Surrogate pair: for 0x1F600, 0xF600>>10=0x3D gives 0xD83D, and 0xF600&0x3FF=0x200 gives
      // 0xDE00.
      Text += static_cast<char16_t>(0xD800 + ((Cp - 0x10000) >> 10));
      Text += static_cast<char16_t>(0xDC00 + ((Cp - 0x10000) & 0x3FF));
    }
  }
}

}  // namespace

TEST(PKCS5Derivation, RFC6070Vectors) {
  struct Vector {
    std::string Password, Salt;
    int32_t Iterations;
    const char* Key;
  };
  const Vector Vectors[] = {
      {"password", "salt", 1, "0C8F3569888F28555F1932429C21D7EF468CC74C"},
      {"password", "salt", 2, "EA2AE9D11CA3B1BD03FC1E171440BBAFDAC4A33C"},
      {"password", "salt", 4096, "4B1C0F64B4E1AC208BD70B3CC21A0C3054156920"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3D2EEC4FE41C849B80C8D83662C0E44A8B291A964CF2F07038"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
       "56FA6AA75548099DCC37D7F03425E0C3"},
  };
  for (const Vector& V : Vectors) {
    SCOPED_TRACE(V.Key);
    auto P = Deriver(Bytes(V.Salt), V.Iterations);
    // Bits follow from the hex length: 40 hex digits give 20 bytes or 160 bits, and 50 give 25
    // bytes or 200 bits.
    const int32_t Bits = static_cast<int32_t>(std::string(V.Key).size() / 2 * 8);
    EXPECT_EQ(BytesToHexText(P->DeriveKey(Bytes(V.Password), Bits)), V.Key);
    // The text form gives the UTF-8 bytes of the text: the same key here.
    std::u16string Text(V.Password.begin(), V.Password.end());
    EXPECT_EQ(BytesToHexText(P->DeriveKey(Text, Bits)), V.Key);
  }
}

TEST(PKCS5Derivation, MorvaneShapeMatchesOpenSSL) {
  // 2048 iterations, 48 bytes, the 16 characters of the file header as salt.
  const std::u16string Password = u"Mot de passe \u00e9t\u00e9 \u2603";
  // The UTF-8 bytes written out by hand for OpenSSL, so the reference does not depend on the code
  // under test.
  const std::string Utf8 = "Mot de passe \xC3\xA9t\xC3\xA9 \xE2\x98\x83";
  const ByteArray Salt = Bytes("a1B2c3D4e5F6g7H8");
  auto P = Deriver(Salt, 2048);
  // 384 bits is 48 bytes, which is two full 20-byte HMAC-SHA1 blocks plus 8 bytes of a third.
  const ByteArray Key = P->DeriveKey(Password, 384);
  ASSERT_EQ(Key.size(), 48u);
  EXPECT_EQ(Key, OpenSSLPBKDF2(EVP_sha1(), Bytes(Utf8), Salt, 2048, 48));
  // Derivation keeps no state: a second call gives the same key.
  EXPECT_EQ(P->DeriveKey(Password, 384), Key);
}

// Both roads of a derivation (TElPKCS5PBE, the symmetric key material's
// DeriveKey) against OpenSSL over a table, on both paths of the SHA-1 core.
// HMAC-SHA1 runs in the built-in provider's own PBKDF2 (up to four blocks
// side by side: 1 to 5 blocks here), the SHA-2 functions through hash
// contexts.
TEST(PKCS5Derivation, TableMatchesOpenSSLOnBothRoadsAndBothSHA1Paths) {
  const std::pair<int32_t, const EVP_MD*> PRFs[] = {
      {algHMACSHA1, EVP_sha1()}, {algHMACSHA256, EVP_sha256()}, {algHMACSHA512, EVP_sha512()}};
  // Empty, short, and longer than every hash block (hashed first).
  const std::string Passwords[] = {"", "pw", std::string(150, 'p') + "!"};
  const ByteArray Salt = Bytes("a1B2c3D4e5F6g7H8");
  for (const auto& Row : PRFs) {
    const int32_t PRF = Row.first;
    const EVP_MD* Md = Row.second;
    for (const std::string& Password : Passwords) {
      const std::u16string Text(Password.begin(), Password.end());
      for (const int32_t Iterations : {1, 2, 2048}) {
        // Lengths around the 20-byte SHA-1 block: 1 (a partial block), 20 and 40 (exact
        // multiples), 48, 64, and 100 (five blocks).
        for (const size_t Length : {1, 20, 40, 48, 64, 100}) {
          SCOPED_TRACE(testing::Message() << "PRF " << PRF << " password " << Password.size()
                                          << " c " << Iterations << " len " << Length);
          const ByteArray Expected = OpenSSLPBKDF2(Md, Bytes(Password), Salt, Iterations, Length);
          const auto Bits = static_cast<int32_t>(Length * 8);
          testsupport::OnEveryPath(UseSHA1Instructions, "portable SHA-1", "SHA instructions", [&] {
            EXPECT_EQ(Deriver(Salt, Iterations, PRF)->DeriveKey(Text, Bits), Expected);
            // The second road: the symmetric key material derives the same key into its Key from
            // the same inputs.
            auto KM = TElSymmetricKeyMaterial::Create();
            KM->DeriveKey(Bits, Text, Salt, Iterations, PRF);
            EXPECT_EQ(KM->Key(), Expected);
          });
        }
      }
    }
  }
}

// One randomised cross-check per pseudo-random function that OpenSSL has.
class PKCS5AgainstOpenSSL : public ::testing::TestWithParam<int32_t> {};

TEST_P(PKCS5AgainstOpenSSL, RandomPasswordsSaltsCountsAndLengths) {
  const int32_t PRF = GetParam();
  // The default branch covers algHMACSHA3_512, the last value in the instantiation list below.
  const EVP_MD* Md = nullptr;
  switch (PRF) {
    case algHMACSHA1:
      Md = EVP_sha1();
      break;
    case algHMACSHA224:
      Md = EVP_sha224();
      break;
    case algHMACSHA256:
      Md = EVP_sha256();
      break;
    case algHMACSHA384:
      Md = EVP_sha384();
      break;
    case algHMACSHA512:
      Md = EVP_sha512();
      break;
    case algHMACSHA3_224:
      Md = EVP_sha3_224();
      break;
    case algHMACSHA3_256:
      Md = EVP_sha3_256();
      break;
    case algHMACSHA3_384:
      Md = EVP_sha3_384();
      break;
    default:
      Md = EVP_sha3_512();
      break;
  }
  // Seeding with the prf value gives each instantiation its own cases, repeatable from run to run.
  std::mt19937 Rng(static_cast<uint32_t>(PRF));
  // The edges first (empty and longest password and salt, 1 and 3000
  // iterations, 1 and 100 bytes), then random cases.
  struct Shape {
    size_t PasswordBytes, SaltBytes;
    int32_t Iterations;
    size_t Length;
  };
  // Edge shapes: everything empty with count 1 and length 1, the longest password and salt with
  // 3000 iterations and 100 bytes, and an empty password with a full salt.
  std::vector<Shape> Shapes = {{0, 0, 1, 1}, {100, 64, 3000, 100}, {0, 64, 2, 100}};
  for (int i = 0; i < 6; ++i)
    Shapes.push_back(
        {Rng() % 101, Rng() % 65, static_cast<int32_t>(1 + Rng() % 3000), 1 + Rng() % 100});
  for (const Shape& S : Shapes) {
    std::u16string Text;
    std::string Utf8;
    RandomPassword(Rng, S.PasswordBytes, Text, Utf8);
    ByteArray Salt(S.SaltBytes);
    for (auto& B : Salt) B = static_cast<uint8_t>(Rng());
    SCOPED_TRACE(testing::Message() << "password " << Utf8.size() << " salt " << Salt.size()
                                    << " c " << S.Iterations << " len " << S.Length);
    auto P = Deriver(Salt, S.Iterations, PRF);
    EXPECT_EQ(P->DeriveKey(Text, static_cast<int32_t>(S.Length * 8)),
              OpenSSLPBKDF2(Md, Bytes(Utf8), Salt, S.Iterations, S.Length));
  }
}

INSTANTIATE_TEST_SUITE_P(PRF, PKCS5AgainstOpenSSL,
                         ::testing::Values(algHMACSHA1, algHMACSHA224, algHMACSHA256, algHMACSHA384,
                                           algHMACSHA512, algHMACSHA3_224, algHMACSHA3_256,
                                           algHMACSHA3_384, algHMACSHA3_512));

TEST(PKCS5Derivation, KeyLengthRoundsBitsUpAndRefusesBelowOne) {
  auto P = Deriver(Bytes("salt"), 3);
  const ByteArray Long = P->DeriveKey(Bytes("pw"), 49 * 8);
  // Bits round up to whole bytes: 1, 7 and 8 all give one byte, the first byte of the longer
  // output.
  for (int32_t Bits : {1, 7, 8}) EXPECT_EQ(P->DeriveKey(Bytes("pw"), Bits), ByteArray{Long[0]});
  EXPECT_EQ(P->DeriveKey(Bytes("pw"), 384), ByteArray(Long.begin(), Long.begin() + 48));
  // 385 bits rounds up to 49 bytes, and shorter requests are prefixes of the same output.
  EXPECT_EQ(P->DeriveKey(Bytes("pw"), 385), Long);
  // Zero, negative and INT32_MIN bit counts are refused.
  for (int32_t Bits : {0, -1, INT32_MIN})
    EXPECT_THROW(P->DeriveKey(Bytes("pw"), Bits), EElPKCS5InvalidParameterError);
}

TEST(PKCS5Derivation, IterationCountBelowOneIsRefused) {
  for (int32_t Count : {0, -1}) {
    // Deriver stores counts of 0 and -1 without complaint; the refusal comes only at DeriveKey.
    auto P = Deriver(Bytes("salt"), Count);
    try {
      P->DeriveKey(Bytes("password"), 160);
      ADD_FAILURE() << "accepted " << Count;
    } catch (const EElPKCS5InvalidParameterError& E) {
      EXPECT_EQ(E.Message(), "Invalid iteration count");
    }
  }
}

TEST(PKCS5Derivation, PseudoRandomFunctionWriter) {
  auto P = Deriver(Bytes("salt"), 1);
  try {
    P->SetPseudoRandomFunction(algHMACMD5);
    ADD_FAILURE();
  } catch (const EElPKCS5UnsupportedError& E) {
    EXPECT_EQ(E.Message(), "Unsupported pseudorandom function: 29446");
    EXPECT_EQ(E.ErrorCode(), 0);
  }
  // The refused write left the prf at HMAC-SHA1 with its 20-byte output.
  EXPECT_EQ(P->PseudoRandomFunction(), algHMACSHA1);
  EXPECT_EQ(P->PseudoRandomFunctionSize(), 20);
  P->SetPseudoRandomFunction(algHMACSHA512);
  EXPECT_EQ(P->PseudoRandomFunctionSize(), 64);
  P->SetPseudoRandomFunction(algMACBLAKE2s128);
  EXPECT_EQ(P->PseudoRandomFunctionSize(), 16);
  // BLAKE2s-128 gives 16-byte blocks, so 256 bits takes exactly two of them.
  EXPECT_EQ(P->DeriveKey(Bytes("pw"), 256).size(), 32u);

  // Writing the current value is accepted without any check.
  auto V1 = TElPKCS5PBE::Create(OID(kPBEWithSHA1AndDES), Seq({Oct("0102030405060708"), Int(5)}));
  EXPECT_EQ(V1->PseudoRandomFunction(), 0);
  // The PBES1 object has prf 0, and writing that same 0 does not throw.
  V1->SetPseudoRandomFunction(0);
}

TEST(PKCS5Derivation, PBKDF1MatchesRepeatedSHA1AndChecksItsInputs) {
  const ByteArray Salt = Hex("0102030405060708");
  auto P = TElPKCS5PBE::Create(OID(kPBEWithSHA1AndDES), Seq({Oct("0102030405060708"), Int(1000)}));
  // Reference PBKDF1: T starts as password followed by salt and is replaced by its SHA-1 1000
  // times.
  ByteArray T = JoinByteArrays(Bytes("password"), Salt);
  for (int i = 0; i < 1000; ++i) {
    ByteArray D(20);
    SHA1(T.data(), T.size(), D.data());
    T = D;
  }
  EXPECT_EQ(P->DeriveKey(u"password", 160), T);
  // 160 bits is the whole SHA-1 digest, and 64 bits is its first 8 bytes.
  EXPECT_EQ(P->DeriveKey(Bytes("password"), 64), ByteArray(T.begin(), T.begin() + 8));

  auto Raises = [](TElPKCS5PBE& Obj, int32_t Bits, const char* Message) {
    try {
      Obj.DeriveKey(Bytes("password"), Bits);
      ADD_FAILURE() << "accepted";
    } catch (const EElPKCS5Error& E) {
      EXPECT_EQ(E.Message(), Message);
    }
  };
  // 168 bits is 21 bytes, more than the 20-byte SHA-1 digest.
  Raises(*P, 168, "Digest too short");
  P->SetSalt(Hex("01020304050607"));
  Raises(*P, 168, "Digest too short");  // the digest check comes first
  // With the length in range, the 7-byte salt is what gets refused.
  Raises(*P, 160, "Invalid salt or iteration count");
  P->SetSalt(Salt);
  P->SetIterationCount(0);
  // A count of 0 is refused with the same message as the bad salt.
  Raises(*P, 160, "Invalid salt or iteration count");
}
