// PKCS #5: scheme tables, PBES1/PBES2 parameter encodings (checked byte for
// byte and against OpenSSL's decoders), and PBKDF2/PBKDF1 through the
// provider framework against published vectors and OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <random>
#include <string>

#include "crypto/SBPKCS5.h"
#include "platform/pack/SBASN1Tree.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBUtils.h"

namespace {

ByteArray Hex(const std::string& Text) {
  ByteArray Out;
  std::string Digits;
  for (char C : Text)
    if (C != ' ') Digits += C;
  for (size_t i = 0; i + 1 < Digits.size(); i += 2)
    Out.push_back(static_cast<uint8_t>(std::stoi(Digits.substr(i, 2), nullptr, 16)));
  return Out;
}

ByteArray OID(const char* Dotted) {
  return DottedTextToOID(Dotted);
}

const char* kPBES2 = "1.2.840.113549.1.5.13";
const char* kPBEWithSHA1AndDES = "1.2.840.113549.1.5.10";
const char* kPBKDF2 = "1.2.840.113549.1.5.12";
const char* kAES128 = "2.16.840.1.101.3.4.1.2";
const char* kHMACSHA1 = "1.2.840.113549.2.7";

// A small DER builder for hand-made parameter encodings.
ByteArray Tlv(uint8_t Tag, const ByteArray& Content) {
  return JoinByteArrays(ASN1Header(Tag, Content.size()), Content);
}
ByteArray Seq(std::initializer_list<ByteArray> Parts) {
  ByteArray Body;
  for (const ByteArray& P : Parts) Body.insert(Body.end(), P.begin(), P.end());
  return Tlv(0x30, Body);
}
ByteArray Obj(const char* Dotted) {
  return Tlv(0x06, OID(Dotted));
}
ByteArray Oct(const std::string& HexText) {
  return Tlv(0x04, Hex(HexText));
}
ByteArray Int(int32_t Value) {
  return WriteASN1Integer(Value);
}
const ByteArray kNull = {0x05, 0x00};

// Runs F and returns the PKCS #5 error it raises (class checked by the caller).
template <class E, class F>
E Raised(F&& Fn) {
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
  EXPECT_EQ(TElPKCS5PBE::GetAlgorithmByOID(OID("1.2.840.113549.1.5.12")), algNone);
  EXPECT_EQ(TElPKCS5PBE::GetAlgorithmByOID(ByteArray()), algNone);
  EXPECT_TRUE(TElPKCS5PBE::IsAlgorithmSupported(algPBEWithMD2AndRC2));
  EXPECT_TRUE(TElPKCS5PBE::IsAlgorithmSupported(algPBES2));
  EXPECT_FALSE(TElPKCS5PBE::IsAlgorithmSupported(algPBES1));
  EXPECT_TRUE(TElPKCS5PBE::IsAlgorithmSupported(OID("1.2.840.113549.1.5.1")));
  EXPECT_FALSE(TElPKCS5PBE::IsAlgorithmSupported(OID("1.2.840.113549.1.5.2")));
  EXPECT_TRUE(TElPKCS5PBE::IsPRFSupported(algHMACSHA1));
  EXPECT_TRUE(TElPKCS5PBE::IsPRFSupported(algMACBLAKE2b512));
  EXPECT_FALSE(TElPKCS5PBE::IsPRFSupported(algHMACMD5));
  EXPECT_FALSE(TElPKCS5PBE::IsPRFSupported(algSHA1));
}

TEST(PKCS5Schemes, CipherConstructorRefusesCiphersOutsideTheTables) {
  auto E2 = Raised<EElPKCS5UnsupportedError>([] { TElPKCS5PBE::Create(algRC4, algSHA256, true); });
  EXPECT_EQ(E2.Message(), "Unsupported algorithm: 28673");
  EXPECT_EQ(E2.ErrorCode(), 7169);
  auto E1 =
      Raised<EElPKCS5UnsupportedError>([] { TElPKCS5PBE::Create(algAES128, algSHA1, false); });
  EXPECT_EQ(E1.Message(), "Unsupported algorithm: 28677");
  EXPECT_EQ(E1.ErrorCode(), 0);
}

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
    auto P = TElPKCS5PBE::Create(C.Cipher, algSHA256, true);
    EXPECT_EQ(P->Version(), TSBPKCS5Version::sbP5v2);
    EXPECT_EQ(P->Algorithm(), C.Cipher);
    EXPECT_EQ(P->KeyLength(), C.KeyLength);
    EXPECT_EQ(P->IterationCount(), 2048);
    EXPECT_EQ(P->PseudoRandomFunction(), algHMACSHA1);
    ASSERT_EQ(P->Salt().size(), 8u);
    ASSERT_EQ(P->IV().size(), C.IVBytes);
    EXPECT_EQ(P->EncryptionAlgorithmOID(), OID(kPBES2));

    const ByteArray KDFParams = JoinByteArrays(
        Hex("30 1C 04 08"), P->Salt(), Hex("02 02 08 00  30 0C 06 08 2A864886F70D0207 05 00"));
    const ByteArray KDF = JoinByteArrays(Hex("30 29 06 09 2A864886F70D01050C"), KDFParams);
    const ByteArray CipherOID = Hex(C.CipherOID);
    ByteArray CipherParams =
        C.Cipher == algRC2
            ? JoinByteArrays(Hex("30 0D 02 01 3A 04 08"), P->IV())
            : JoinByteArrays(ByteArray{0x04, static_cast<uint8_t>(C.IVBytes)}, P->IV());
    ByteArray SchemeBody = JoinByteArrays(ByteArray{0x06, static_cast<uint8_t>(CipherOID.size())},
                                          CipherOID, CipherParams);
    ByteArray Scheme =
        JoinByteArrays(ByteArray{0x30, static_cast<uint8_t>(SchemeBody.size())}, SchemeBody);
    ByteArray Body = JoinByteArrays(KDF, Scheme);
    ByteArray Expected = JoinByteArrays(ByteArray{0x30, static_cast<uint8_t>(Body.size())}, Body);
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
    EXPECT_EQ(OBJ_obj2nid(Pbe2->encryption->algorithm),
              EVP_CIPHER_get_type(EVP_get_cipherbyobj(Pbe2->encryption->algorithm)));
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
    auto P = TElPKCS5PBE::Create(Cipher, algSHA256, false);
    EXPECT_EQ(P->Version(), TSBPKCS5Version::sbP5v1);
    EXPECT_EQ(P->KeyDerivationFunction(), algPBKDF1);
    EXPECT_EQ(P->PseudoRandomFunction(), 0);
    EXPECT_TRUE(P->IV().empty());
    EXPECT_EQ(P->EncryptionAlgorithmOID(),
              OID(Cipher == algDES ? kPBEWithSHA1AndDES : "1.2.840.113549.1.5.11"));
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
    EXPECT_EQ(Back->KeyDerivationFunction(), 0);
    EXPECT_EQ(Back->KeyLength(), 0);
  }
  // The MD2 and MD5 rows carry their own hash and cipher.
  auto Md5Rc2 =
      TElPKCS5PBE::Create(OID("1.2.840.113549.1.5.6"), Hex("300E 0408 0102030405060708 0202 0800"));
  EXPECT_EQ(Md5Rc2->HashFunction(), algMD5);
  EXPECT_EQ(Md5Rc2->Algorithm(), algRC2);
}

TEST(PKCS5Schemes, ReadsOpenSSLsPBES2EncodingWithoutPRFAndDropsKeyLength) {
  unsigned char Salt[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  unsigned char IV[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                          0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
  X509_ALGOR* Alg =
      PKCS5_pbe2_set_iv(EVP_aes_192_cbc(), 3000, Salt, sizeof Salt, IV, NID_hmacWithSHA1);
  ASSERT_NE(Alg, nullptr);
  const ASN1_STRING* Der = Alg->parameter->value.sequence;
  const ByteArray Params(Der->data, Der->data + Der->length);
  auto P = TElPKCS5PBE::Create(OID(kPBES2), Params);
  X509_ALGOR_free(Alg);
  EXPECT_EQ(P->Salt(), ByteArray(Salt, Salt + sizeof Salt));
  EXPECT_EQ(P->IterationCount(), 3000);
  EXPECT_EQ(P->Algorithm(), algAES192);
  EXPECT_EQ(P->KeyLength(), 24);
  EXPECT_EQ(P->IV(), ByteArray(IV, IV + 16));
  EXPECT_EQ(P->PseudoRandomFunction(), algHMACSHA1);

  // A keyLength element (5 here) is read and then replaced by the cipher's.
  const ByteArray WithKeyLength =
      Seq({Seq({Obj(kPBKDF2), Seq({Oct("AABBCCDD"), Int(2000), Int(5)})}),
           Seq({Obj(kAES128), Oct("")})});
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
  const ByteArray Salt8 = Oct("0102030405060708");
  const ByteArray KDF = Seq({Obj(kPBKDF2), Seq({Salt8, Int(2000)})});
  const ByteArray AES = Seq({Obj(kAES128), Oct("000102030405060708090A0B0C0D0E0F")});
  const char* Invalid = "Invalid parameters";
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
  };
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
  auto Unknown = Raised<EElPKCS5UnsupportedError>(
      [] { TElPKCS5PBE::Create(OID("1.2.840.113549.1.5.12"), ByteArray()); });
  EXPECT_EQ(Unknown.Message(), "Unsupported algorithm: 1.2.840.113549.1.5.12");
  EXPECT_EQ(Unknown.ErrorCode(), 7169);
}

TEST(PKCS5Schemes, FreshObjectsDrawFreshSaltAndIV) {
  auto A = TElPKCS5PBE::Create(algAES256, algSHA256, true);
  auto B = TElPKCS5PBE::Create(algAES256, algSHA256, true);
  EXPECT_NE(A->Salt(), B->Salt());
  EXPECT_NE(A->IV(), B->IV());
  // Later changes do not re-encode the parameters.
  const ByteArray Before = A->EncryptionAlgorithmParams();
  A->SetSalt(ByteArray(8, 0x55));
  A->SetIterationCount(7);
  EXPECT_EQ(A->EncryptionAlgorithmParams(), Before);
}
