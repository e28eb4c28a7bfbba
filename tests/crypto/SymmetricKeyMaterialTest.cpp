// The symmetric key material: derivation functions against OpenSSL and the
// raw bcrypt routine, and key blobs through the built-in provider.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "crypto/SBSymmetricCrypto.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBKDF.h"
#include "platform/pack/SBUtils.h"

namespace {

using K = TSBKeyDerivationAlgorithm;

ByteArray OpenSSLScrypt(const std::string& Password, const ByteArray& Salt, uint64_t N,
                        size_t Length) {
  ByteArray Out(Length);
  EXPECT_EQ(EVP_PBE_scrypt(Password.data(), Password.size(), Salt.data(), Salt.size(), N, 8, 1,
                           0, Out.data(), Out.size()),
            1);
  return Out;
}

TEST(SymmetricKeyDerivation, ScryptRoundsBitsDownToWholeBytes) {
  const ByteArray Salt = BytesOf("NaCl");
  const struct {
    int32_t Bits;
    size_t Bytes;
  } Cases[] = {{100, 12}, {256, 32}, {7, 0}};
  for (const auto& Case : Cases) {
    const ByteArray Ours =
        TElSymmetricKeyMaterial::DeriveKeyMaterial(Case.Bits, u"p\u00e4ss", Salt, 16, K::kdaSCrypt);
    EXPECT_EQ(Ours.size(), Case.Bytes);
    if (Case.Bytes > 0) {
      EXPECT_EQ(Ours, OpenSSLScrypt("p\xc3\xa4ss", Salt, 16, Case.Bytes));
    }
  }
}

TEST(SymmetricKeyDerivation, BCryptIsLimitedTo192BitsAndCutToWholeBytes) {
  const ByteArray Salt(16, 0x42);
  // Cost 0 would make the bcrypt routine raise: the length check comes first.
  try {
    TElSymmetricKeyMaterial::DeriveKeyMaterial(193, u"pw", Salt, 0, K::kdaBCrypt);
    ADD_FAILURE() << "no error";
  } catch (const EElBCryptException& E) {
    EXPECT_EQ(E.Message(), "BCrypt key derivation function output length is limited to 192 bits");
    EXPECT_EQ(E.ErrorCode(), 0);
  }
  EXPECT_THROW(TElSymmetricKeyMaterial::DeriveKeyMaterial(192, u"pw", Salt, 0, K::kdaBCrypt),
               EElBCryptException);

  const ByteArray Raw = TElBCrypt::EncryptRaw(4, BytesOf("pw"), Salt);
  ASSERT_EQ(Raw.size(), 24u);
  EXPECT_EQ(TElSymmetricKeyMaterial::DeriveKeyMaterial(192, u"pw", Salt, 4, K::kdaBCrypt), Raw);
  EXPECT_EQ(TElSymmetricKeyMaterial::DeriveKeyMaterial(100, u"pw", Salt, 4, K::kdaBCrypt),
            ByteArray(Raw.begin(), Raw.begin() + 12));
}

}  // namespace
