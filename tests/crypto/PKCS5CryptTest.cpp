// PBES1 and PBES2 encryption and decryption under a password: size queries,
// round trips for every scheme row and cipher, and both directions against
// OpenSSL's password-based encryption.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <chrono>
#include <climits>
#include <string>

#include "TestSupport.h"
#include "crypto/SBPKCS5.h"
#include "crypto/SBSymmetricCrypto.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBUtils.h"

namespace {

using testsupport::Pattern;

ByteArray Encrypt(TElPKCS5PBE& PBE, const ByteArray& In, const std::u16string& Password) {
  int32_t Size = 0;
  PBE.Encrypt(In.data(), static_cast<int32_t>(In.size()), nullptr, Size, Password);
  ByteArray Out(static_cast<size_t>(Size));
  PBE.Encrypt(In.data(), static_cast<int32_t>(In.size()), Out.data(), Size, Password);
  Out.resize(static_cast<size_t>(Size));
  return Out;
}

ByteArray Decrypt(TElPKCS5PBE& PBE, const ByteArray& In, const std::u16string& Password) {
  int32_t Size = 0;
  PBE.Decrypt(In.data(), static_cast<int32_t>(In.size()), nullptr, Size, Password);
  ByteArray Out(static_cast<size_t>(std::max(Size, 1)));
  Size = static_cast<int32_t>(Out.size());
  PBE.Decrypt(In.data(), static_cast<int32_t>(In.size()), Out.data(), Size, Password);
  Out.resize(static_cast<size_t>(Size));
  return Out;
}

// The PBES1 row object identifiers.
ByteArray SchemeOID(const char* LastArc) {
  return DottedTextToOID((std::string("1.2.840.113549.1.5.") + LastArc).c_str());
}

TEST(PKCS5Crypt, SizeQueriesDeriveNothing) {
  auto PBE = TElPKCS5PBE::Create(algAES256, algSHA256, true);
  PBE->SetIterationCount(0x7FFFFFFF);  // a derivation would never end
  const auto Start = std::chrono::steady_clock::now();
  uint8_t Buf[4] = {};
  int32_t Size = 0;
  PBE->Encrypt(Buf, 100, Buf, Size, u"pw");
  EXPECT_EQ(Size, 132);
  Size = 4;
  PBE->Encrypt(Buf, 100, nullptr, Size, u"pw");
  EXPECT_EQ(Size, 132);
  Size = 0;
  PBE->Decrypt(Buf, 100, Buf, Size, u"pw");
  EXPECT_EQ(Size, 100);
  Size = 0;
  PBE->Encrypt(Buf, INT32_MAX - 32, nullptr, Size, u"pw");
  EXPECT_EQ(Size, INT32_MAX);
  // Sizes whose answer would overflow, or that are negative, are refused.
  for (int32_t In : {INT32_MAX - 31, INT32_MAX, -1}) {
    SCOPED_TRACE(In);
    Size = 0;
    EXPECT_THROW(PBE->Encrypt(Buf, In, nullptr, Size, u"pw"),
                 SBSymmetricCrypto::EElSymmetricCryptoError);
    EXPECT_EQ(Size, 0);
  }
  EXPECT_THROW(PBE->Decrypt(Buf, -1, nullptr, Size, u"pw"),
               SBSymmetricCrypto::EElSymmetricCryptoError);
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(1));
}

TEST(PKCS5Crypt, EveryRowAndCipherRoundTrips) {
  std::vector<std::unique_ptr<TElPKCS5PBE>> Schemes;
  for (int32_t Cipher : {algDES, alg3DES, algRC2, algAES128, algAES192, algAES256})
    Schemes.push_back(TElPKCS5PBE::Create(Cipher, algSHA1, true));
  // PBES1: the cipher constructor's SHA-1 rows, then every row read back from
  // the same parameters.
  for (int32_t Cipher : {algDES, algRC2}) {
    const auto Base = TElPKCS5PBE::Create(Cipher, algSHA1, false);
    const char* Rows[] = {Cipher == algDES ? "1" : "4", Cipher == algDES ? "3" : "6",
                          Cipher == algDES ? "10" : "11"};
    for (const char* Row : Rows)
      Schemes.push_back(TElPKCS5PBE::Create(SchemeOID(Row), Base->EncryptionAlgorithmParams()));
  }
  for (auto& PBE : Schemes) {
    SCOPED_TRACE(OIDToDottedText(PBE->EncryptionAlgorithmOID()) + " cipher " +
                 std::to_string(PBE->Algorithm()));
    for (size_t Size : {0u, 7u, 8u, 100u}) {
      const ByteArray Plain = Pattern(Size, static_cast<uint32_t>(Size));
      const ByteArray Cipher = Encrypt(*PBE, Plain, u"pass\u00e9word");
      EXPECT_GT(Cipher.size(), Plain.size());
      EXPECT_EQ(Decrypt(*PBE, Cipher, u"pass\u00e9word"), Plain);
    }
  }
}

TEST(PKCS5Crypt, PasswordsAreTakenByTheLowByteOfEachCharacter) {
  auto PBE = TElPKCS5PBE::Create(algAES128, algSHA1, true);
  PBE->SetIterationCount(10);
  const std::u16string Password =
      u"p\u00e4\u0141ss";  // a-umlaut, then U+0141 whose low byte is 0x41
  const ByteArray Narrow = {'p', 0xE4, 0x41, 's', 's'};
  const ByteArray Plain = Pattern(40, 1);
  const ByteArray Cipher = Encrypt(*PBE, Plain, Password);
  EXPECT_EQ(Decrypt(*PBE, Cipher, u"p\u00e4Ass"), Plain);  // the same low bytes
  // The derivation itself takes UTF-8: a different key for this password.
  EXPECT_NE(PBE->DeriveKey(Password, 128), PBE->DeriveKey(Narrow, 128));
  EXPECT_EQ(PBE->DeriveKey(u"plain", 128), PBE->DeriveKey(ByteArray{'p', 'l', 'a', 'i', 'n'}, 128));
}

TEST(PKCS5Crypt, CipherErrorsPassThrough) {
  // Fixed salt and IV (PBES2, AES-128, 10 iterations), so that the outcome of
  // the wrong password below is the same in every run: a random salt or IV
  // would give it valid padding in about one run of 256.
  const ByteArray Params = testsupport::Hex(
      "303B"                                    // PBES2-params
      "301A06092A864886F70D01050C"              // PBKDF2
      "300D0408010203040506070802010A"          // salt 01..08, 10 iterations, HMAC-SHA-1
      "301D0609608648016503040102"              // AES-128 CBC
      "04100F0E0D0C0B0A09080706050403020100");  // IV
  auto PBE = TElPKCS5PBE::Create(SchemeOID("13"), Params);
  ASSERT_EQ(PBE->IterationCount(), 10);
  const ByteArray Cipher = Encrypt(*PBE, Pattern(30, 2), u"right");
  EXPECT_EQ(Decrypt(*PBE, Cipher, u"right"), Pattern(30, 2));
  // Too little room for the padded output.
  ByteArray Out(30);
  int32_t Size = 30;
  EXPECT_ANY_THROW(PBE->Encrypt(Cipher.data(), 30, Out.data(), Size, u"right"));
  // A wrong password ends in padding that does not check out (for this
  // password, salt and IV).
  EXPECT_ANY_THROW(Decrypt(*PBE, Cipher, u"wrong"));
  // Input that is not whole blocks.
  EXPECT_ANY_THROW(Decrypt(*PBE, ByteArray(Cipher.begin(), Cipher.end() - 1), u"right"));
  // PBKDF1 refuses a salt that is not 8 bytes.
  auto PBES1 = TElPKCS5PBE::Create(algDES, algSHA1, false);
  PBES1->SetSalt(Pattern(9, 1));
  EXPECT_THROW(Encrypt(*PBES1, Pattern(8, 1), u"pw"), EElPKCS5InvalidParameterError);
}

// ---------------------------------------------------------------------------
// OpenSSL

// DES and RC2 live in OpenSSL's legacy provider.
const testsupport::TOpenSSLProviders& Providers = testsupport::OpenSSLProviders();

class PKCS5CryptOpenSSL : public testing::Test {};

ByteArray OIDBytes(const ASN1_OBJECT* Obj) {
  const unsigned char* Data = OBJ_get0_data(Obj);
  return ByteArray(Data, Data + OBJ_length(Obj));
}

ByteArray ParamBytes(const ASN1_TYPE* Param) {
  unsigned char* Der = nullptr;
  const int Len = i2d_ASN1_TYPE(Param, &Der);
  ByteArray Out(Der, Der + Len);
  OPENSSL_free(Der);
  return Out;
}

// Runs OpenSSL's password-based cipher named by the algorithm identifier.
ByteArray OpenSSLCrypt(const X509_ALGOR* Alg, const std::string& Password, const ByteArray& In,
                       bool Encrypt) {
  EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_PBE_CipherInit(Alg->algorithm, Password.data(), static_cast<int>(Password.size()),
                               Alg->parameter, Ctx, Encrypt ? 1 : 0),
            1)
      << ERR_error_string(ERR_get_error(), nullptr);
  ByteArray Out(In.size() + 32);
  int Len = 0, Final = 0;
  EXPECT_EQ(EVP_CipherUpdate(Ctx, Out.data(), &Len, In.data(), static_cast<int>(In.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(Ctx, Out.data() + Len, &Final), 1);
  EVP_CIPHER_CTX_free(Ctx);
  Out.resize(static_cast<size_t>(Len + Final));
  return Out;
}

// OpenSSL's algorithm identifier for our object's scheme (PBES2 with the given
// pseudo-random function, or PBES1 from our parameters).
X509_ALGOR* AlgorFromOurs(const TElPKCS5PBE& PBE, int PRFNid) {
  if (PBE.Version() == TSBPKCS5Version::sbP5v2) {
    const EVP_CIPHER* Cipher =
        EVP_get_cipherbyobj(OBJ_txt2obj(OIDToDottedText(PBE.SymmetricAlgorithmOID()).c_str(), 1));
    ByteArray Salt = PBE.Salt(), IV = PBE.IV();
    return PKCS5_pbe2_set_iv(Cipher, PBE.IterationCount(), Salt.data(),
                             static_cast<int>(Salt.size()), IV.data(), PRFNid);
  }
  const int Nid = OBJ_txt2nid(OIDToDottedText(PBE.EncryptionAlgorithmOID()).c_str());
  ByteArray Salt = PBE.Salt();
  return PKCS5_pbe_set(Nid, PBE.IterationCount(), Salt.data(), static_cast<int>(Salt.size()));
}

TEST_F(PKCS5CryptOpenSSL, PBES2WithHMACSHA1AndSHA256BothWays) {
  const std::string Password = "correct horse";
  const std::u16string Password16 = u"correct horse";
  struct {
    const EVP_CIPHER* Cipher;
    int PRF;
    int32_t OurPRF;
  } const Cases[] = {
      {EVP_aes_128_cbc(), NID_hmacWithSHA1, algHMACSHA1},
      {EVP_aes_192_cbc(), NID_hmacWithSHA1, algHMACSHA1},
      {EVP_aes_256_cbc(), NID_hmacWithSHA1, algHMACSHA1},
      {EVP_aes_128_cbc(), NID_hmacWithSHA256, algHMACSHA256},
      {EVP_aes_256_cbc(), NID_hmacWithSHA256, algHMACSHA256},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::string(EVP_CIPHER_get0_name(Case.Cipher)) + " " + OBJ_nid2sn(Case.PRF));
    const ByteArray Salt = Pattern(16, 1), IV = Pattern(16, 2), Plain = Pattern(77, 3);
    // OpenSSL encrypts; its parameters say everything but a SHA-256 prf, which
    // our reader does not take: for that we read the same parameters with the
    // default prf and then choose the prf.
    X509_ALGOR* Theirs = PKCS5_pbe2_set_iv(Case.Cipher, 1000, const_cast<uint8_t*>(Salt.data()), 16,
                                           const_cast<uint8_t*>(IV.data()), Case.PRF);
    X509_ALGOR* SHA1Form = PKCS5_pbe2_set_iv(Case.Cipher, 1000, const_cast<uint8_t*>(Salt.data()),
                                             16, const_cast<uint8_t*>(IV.data()), NID_hmacWithSHA1);
    ASSERT_NE(Theirs, nullptr);
    const ByteArray Cipher = OpenSSLCrypt(Theirs, Password, Plain, true);
    auto Ours = TElPKCS5PBE::Create(OIDBytes(SHA1Form->algorithm), ParamBytes(SHA1Form->parameter));
    Ours->SetPseudoRandomFunction(Case.OurPRF);
    EXPECT_EQ(Decrypt(*Ours, Cipher, Password16), Plain);
    // ... and we encrypt the same way as OpenSSL does, which decrypts ours.
    const ByteArray OursCipher = Encrypt(*Ours, Plain, Password16);
    EXPECT_EQ(OursCipher, Cipher);
    EXPECT_EQ(OpenSSLCrypt(Theirs, Password, OursCipher, false), Plain);
    X509_ALGOR_free(Theirs);
    X509_ALGOR_free(SHA1Form);
  }

  // Our own objects, with their random salt and IV, through OpenSSL.
  for (int32_t Alg : {algAES128, algAES256}) {
    auto Ours = TElPKCS5PBE::Create(Alg, algSHA1, true);
    const ByteArray Plain = Pattern(50, 4);
    const ByteArray Cipher = Encrypt(*Ours, Plain, Password16);
    X509_ALGOR* Alg1 = AlgorFromOurs(*Ours, NID_hmacWithSHA1);
    EXPECT_EQ(OpenSSLCrypt(Alg1, Password, Cipher, false), Plain);
    X509_ALGOR_free(Alg1);
    Ours->SetPseudoRandomFunction(algHMACSHA256);
    const ByteArray Cipher256 = Encrypt(*Ours, Plain, Password16);
    X509_ALGOR* Alg256 = AlgorFromOurs(*Ours, NID_hmacWithSHA256);
    EXPECT_EQ(OpenSSLCrypt(Alg256, Password, Cipher256, false), Plain);
    X509_ALGOR_free(Alg256);
  }
}

TEST_F(PKCS5CryptOpenSSL, PBES1AgainstOpenSSLsSchemes) {
  if (!Providers.HasLegacy()) GTEST_SKIP() << "OpenSSL's legacy provider is not available";
  const std::string Password = "p\xe4ss";  // low bytes of u"p\u00e4ss"
  const std::u16string Password16 = u"p\u00e4ss";
  for (int Nid : {NID_pbeWithMD5AndDES_CBC, NID_pbeWithSHA1AndDES_CBC, NID_pbeWithMD5AndRC2_CBC,
                  NID_pbeWithSHA1AndRC2_CBC}) {
    SCOPED_TRACE(OBJ_nid2sn(Nid));
    const ByteArray Salt = Pattern(8, static_cast<uint32_t>(Nid)), Plain = Pattern(61, 5);
    X509_ALGOR* Theirs = PKCS5_pbe_set(Nid, 777, Salt.data(), 8);
    ASSERT_NE(Theirs, nullptr);
    const ByteArray Cipher = OpenSSLCrypt(Theirs, Password, Plain, true);
    auto Ours = TElPKCS5PBE::Create(OIDBytes(Theirs->algorithm), ParamBytes(Theirs->parameter));
    EXPECT_EQ(Ours->Salt(), Salt);
    EXPECT_EQ(Ours->IterationCount(), 777);
    EXPECT_EQ(Decrypt(*Ours, Cipher, Password16), Plain);
    EXPECT_EQ(Encrypt(*Ours, Plain, Password16), Cipher);
    X509_ALGOR_free(Theirs);
  }
  // Our cipher constructor's PBES1 objects through OpenSSL.
  for (int32_t Alg : {algDES, algRC2}) {
    auto Ours = TElPKCS5PBE::Create(Alg, algSHA1, false);
    const ByteArray Plain = Pattern(24, 6);
    X509_ALGOR* Theirs = AlgorFromOurs(*Ours, 0);
    EXPECT_EQ(OpenSSLCrypt(Theirs, Password, Encrypt(*Ours, Plain, Password16), false), Plain);
    X509_ALGOR_free(Theirs);
  }
}

}  // namespace
