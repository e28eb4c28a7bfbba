/*
 * Checks scrypt and bcrypt derivation. ScryptDeriveKey is compared with published vectors and with
 * OpenSSL's EVP_PBE_scrypt on a non-ASCII password, and must reject bad parameters.
 * TElBCrypt::EncryptRaw is compared with bcrypt text forms: BCryptBase64 turns their salt and hash
 * characters into bytes, and the cost and salt bounds are probed.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "TestSupport.h"
#include "platform/pack/SBKDF.h"
#include "platform/pack/SBRandom.h"
#include "platform/pack/SBUtils.h"

namespace {

using testsupport::Hex;

// The base-64 variant of the bcrypt text form, cut to Count bytes.
ByteArray BCryptBase64(const std::string& Text, size_t Count) {
  // The bcrypt alphabet puts "./" before the letters and digits, so standard base-64 decoding
  // cannot be used.
  static const std::string Alphabet =
      "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  ByteArray Out;
  uint32_t Acc = 0;
  int Bits = 0;
  for (char C : Text) {
    // Each character adds 6 bits and a byte is taken once 8 are pending. Acc may lose high bits as
    // it shifts, but only the lowest 14 bits are ever read. 22 characters give 132 bits, which is
    // 16 bytes with 4 bits left over.
    Acc = (Acc << 6) | static_cast<uint32_t>(Alphabet.find(C));
    Bits += 6;
    if (Bits >= 8) {
      Bits -= 8;
      Out.push_back(static_cast<uint8_t>(Acc >> Bits));
    }
  }
  // Cuts to the byte count the field really holds: 16 for the salt, 23 for the hash.
  Out.resize(Count);
  return Out;
}

ByteArray OpenSSLScrypt(const ByteArray& P, const ByteArray& S, uint64_t N, uint64_t r, uint64_t p,
                        size_t Len) {
  ByteArray Out(Len);
  // A maxmem of 0 lets OpenSSL use its default memory limit. A return of 1 means success.
  EXPECT_EQ(EVP_PBE_scrypt(reinterpret_cast<const char*>(P.data()), P.size(), S.data(), S.size(), N,
                           r, p, 0, Out.data(), Out.size()),
            1);
  return Out;
}

}  // namespace

TEST(Scrypt, PublishedVectors) {
  struct Case {
    const char16_t* Password;
    const char* Salt;
    int64_t N, r, p;
    const char* Expected;
  } Cases[] = {
      {u"", "", 16, 1, 1,
       "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442"
       "fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906"},
      {u"password", "NaCl", 1024, 8, 16,
       "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b373162"
       "2eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d8360cbdfa2cc0640"},
      {u"pleaseletmein", "SodiumChloride", 16384, 8, 1,
       "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2"
       "d5432955613f0fcf62d49705242a9af9e61e85dc0d651e40dfcf017b45575887"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Salt);
    // The UTF-16 password and byte salt must give these 64 bytes.
    EXPECT_EQ(ScryptDeriveKey(C.Password, BytesOf(C.Salt), C.N, C.r, C.p, 64), Hex(C.Expected));
  }
}

// The password has non-ASCII and a character outside the BMP. ScryptDeriveKey must encode it as
// the same UTF-8 that TextToUTF8Bytes gives. The output lengths are not multiples of 32, and a
// length of 0 gives an empty result.
TEST(Scrypt, AgreesWithOpenSSLOnUnicodeAndOddLengths) {
  const std::u16string Password = u"p\u00e4ss\U0001F511";
  ByteArray Salt(13);
  FillRandomBytes(Salt.data(), Salt.size());
  for (int32_t Len : {1, 12, 33, 100}) {
    EXPECT_EQ(ScryptDeriveKey(Password, Salt, 32, 2, 3, Len),
              OpenSSLScrypt(TextToUTF8Bytes(Password), Salt, 32, 2, 3, static_cast<size_t>(Len)))
        << Len;
  }
  EXPECT_TRUE(ScryptDeriveKey(Password, Salt, 16, 1, 1, 0).empty());
}

TEST(Scrypt, RefusesBadParameters) {
  struct Bad {
    int64_t N, r, p;
    int32_t Len;
  } Cases[] = {{0, 8, 1, 16},
               {1, 8, 1, 16},
               {1000, 8, 1, 16},
               {-16, 8, 1, 16},
               {16, 0, 1, 16},
               {16, 8, 0, 16},
               {16, -1, 1, 16},
               {16, 1 << 20, 1 << 10, 16},
               {16, 8, 1, -1},
               {int64_t(1) << 40, 8, 1, 16},
               {int64_t(1) << 21, 8, 1, 16}};  // 2 GiB of blocks, over the limit
  // The refused cases are an N of 0, 1, not a power of two, negative or huge; r or p zero or
  // negative; r*p too large; and a negative length. The last case needs 128*r*N = 128*8*2^21 =
  // 2^31 bytes.
  for (const auto& C : Cases)
    EXPECT_THROW(ScryptDeriveKey(u"x", {}, C.N, C.r, C.p, C.Len), EElScryptError)
        << C.N << " " << C.r << " " << C.p << " " << C.Len;
}

TEST(BCrypt, PublishedVectors) {
  // Text forms: "$2?$" cost "$" 22 characters of salt, 31 of hash.
  struct Case {
    const char* Password;
    const char* Hash;
  } Cases[] = {
      {"U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"},
      {"U*U*", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK"},
      {"U*U*U", "$2a$05$XXXXXXXXXXXXXXXXXXXXXOAcXxm9kjPGEMsLznoKqmqw7tc8WCx4a"},
      {"", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy"},
      // 72 bytes: the terminating zero byte no longer fits the key.
      {"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
       "$2b$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Password);
    const std::string H = C.Hash;
    // For "$2a$05$...", the two characters at offset 4 give cost 5, the 22 at offset 7 give the
    // salt, and the 31 from offset 29 give the hash.
    const int32_t Cost = std::stoi(H.substr(4, 2));
    const ByteArray Salt = BCryptBase64(H.substr(7, 22), 16);
    const ByteArray Raw = TElBCrypt::EncryptRaw(Cost, BytesOf(C.Password), Salt);
    ASSERT_EQ(Raw.size(), 24u);
    // The text form carries only 23 bytes of the 24-byte raw result, so the last byte is not
    // compared.
    EXPECT_EQ(ByteArray(Raw.begin(), Raw.begin() + 23), BCryptBase64(H.substr(29), 23));
  }
}

// Costs 3, 32 and -1 are refused while 4 is taken. The salt must be exactly 16 bytes. A 73-byte
// password is refused while 72 bytes still gives 24 bytes.
TEST(BCrypt, RefusesBadCostSaltAndPassword) {
  const ByteArray Salt(16, 7);
  EXPECT_THROW(TElBCrypt::EncryptRaw(3, {}, Salt), EElBCryptException);
  EXPECT_THROW(TElBCrypt::EncryptRaw(32, {}, Salt), EElBCryptException);
  EXPECT_THROW(TElBCrypt::EncryptRaw(-1, {}, Salt), EElBCryptException);
  EXPECT_THROW(TElBCrypt::EncryptRaw(4, {}, ByteArray(15)), EElBCryptException);
  EXPECT_THROW(TElBCrypt::EncryptRaw(4, {}, ByteArray(17)), EElBCryptException);
  EXPECT_THROW(TElBCrypt::EncryptRaw(4, ByteArray(73, 'a'), Salt), EElBCryptException);
  EXPECT_EQ(TElBCrypt::EncryptRaw(4, ByteArray(72, 'a'), Salt).size(), 24u);
}
