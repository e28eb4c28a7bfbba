// The hash front end and the MAC key material through the default manager and
// the built-in provider, against OpenSSL's SHA-1 and HMAC.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "builtin/SBCryptoProvManager.h"
#include "crypto/SBHashFunction.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBUtils.h"
#include "platform/rtl/Streams.h"

using SBHashFunction::EElHashFunctionError;

namespace {

// Each 32-bit draw is cut to its low 8 bits; with a fixed seed the same bytes come back on every
// run, so a failure can be reproduced.
ByteArray RandomBytes(std::mt19937& Rng, size_t Count) {
  ByteArray Out(Count);
  for (auto& B : Out) B = static_cast<uint8_t>(Rng());
  return Out;
}

// Reference digest from OpenSSL's one-shot SHA-1; the buffer is 20 bytes because that is the SHA-1
// output size.
ByteArray OpenSSLSHA1(const ByteArray& Data) {
  ByteArray Out(20);
  SHA1(Data.data(), Data.size(), Out.data());
  return Out;
}

// Reference HMAC for any digest: the buffer starts at EVP_MAX_MD_SIZE and is cut to the length
// OpenSSL reports. For an empty key, data() of an empty vector may be null, so the address of a
// static zero byte goes in with length 0.
ByteArray OpenSSLHMAC(const EVP_MD* Md, const ByteArray& Key, const ByteArray& Data) {
  ByteArray Out(EVP_MAX_MD_SIZE);
  unsigned int Len = 0;
  static const uint8_t Zero = 0;
  HMAC(Md, Key.empty() ? &Zero : Key.data(), static_cast<int>(Key.size()), Data.data(), Data.size(),
       Out.data(), &Len);
  Out.resize(Len);
  return Out;
}

// Wraps raw key bytes in MAC key material; Create(nullptr) takes the default manager's provider,
// as the last test checks. The caller keeps the returned object alive while any hash function uses
// KM.get().
std::unique_ptr<TElHMACKeyMaterial> MacKey(const ByteArray& Key) {
  auto KM = TElHMACKeyMaterial::Create(nullptr);
  KM->SetKey(Key);
  return KM;
}

// Feeds Data in random pieces, alternating the three Update forms.
void FeedInPieces(TElHashFunction& H, const ByteArray& Data, std::mt19937& Rng) {
  // Pos walks through Data, and Form cycles through 0, 1 and 2, so each of the three Update
  // overloads takes every third piece.
  size_t Pos = 0;
  int Form = 0;
  while (Pos < Data.size()) {
    // A draw from 0 to 149, capped at what is left, so the last piece ends exactly at Data.size().
    // A zero-length piece leaves Pos where it is and must not change the digest.
    const size_t Piece = std::min<size_t>(Data.size() - Pos, Rng() % 150);
    switch (Form++ % 3) {
      case 0:
        H.Update(Data.data() + Pos, static_cast<int32_t>(Piece));
        break;
      case 1:
        H.Update(Data, static_cast<int32_t>(Pos), static_cast<int32_t>(Piece));
        break;
      default:
        // Copies the piece into its own array to exercise the Update overload that takes a whole
        // ByteArray.
        H.Update(ByteArray(Data.begin() + Pos, Data.begin() + Pos + Piece));
        break;
    }
    Pos += Piece;
  }
}

// A stream whose reads fail (-1) or stop early (0) after the first chunk.
class TBrokenStream : public TMemoryStream {
 public:
  // Answer is what every Read after the first returns; the test below uses -1 and 0.
  TBrokenStream(int32_t Answer) : FAnswer(Answer) {}
  int32_t Read(void* Buffer, int32_t Count) override {
    // Only the first call reads real data, and at most 10 bytes, so hashing has already started
    // when the stream breaks. FCalls counts calls, not bytes.
    if (FCalls++ == 0) return TMemoryStream::Read(Buffer, std::min(Count, 10));
    return FAnswer;
  }
  using TMemoryStream::Read;

 private:
  int32_t FAnswer;
  int FCalls = 0;
};

}  // namespace

// Checks against fixed expected hex digests: SHA-1 of empty input given as a null pointer with
// length 0, and HMAC-SHA1 of "Hi There" under a 20-byte key of 0x0B.
TEST(HashFunction, OneShotDigestAndMACMatchPublishedValues) {
  EXPECT_EQ(BytesToHexText(TElHashFunction::Hash(algSHA1, nullptr, 0)),
            "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  auto KM = MacKey(ByteArray(20, 0x0B));
  const std::string Msg = "Hi There";
  EXPECT_EQ(BytesToHexText(TElHashFunction::Hash(algHMACSHA1, KM.get(), Msg.data(),
                                                 static_cast<int32_t>(Msg.size()))),
            "B617318655057264E28BC0B6FB378C8EF146BE00");
}

// 40 rounds with seed 7. In each round a random message of 0 to 999 bytes is hashed in random
// pieces, then MACed under a random key of 0 to 100 bytes, and both results are compared with
// OpenSSL.
TEST(HashFunction, SHA1AndHMACInPiecesMatchOpenSSL) {
  std::mt19937 Rng(7);
  for (int Round = 0; Round < 40; ++Round) {
    const ByteArray Data = RandomBytes(Rng, Rng() % 1000);
    auto H = TElHashFunction::Create(algSHA1);
    FeedInPieces(*H, Data, Rng);
    EXPECT_EQ(H->Finish(), OpenSSLSHA1(Data));

    // Keys from empty to longer than the hash block.
    const ByteArray Key = RandomBytes(Rng, Rng() % 101);
    auto KM = MacKey(Key);
    auto M = TElHashFunction::CreateWithKey(algHMACSHA1, KM.get());
    // CreateWithKey must report the MAC algorithm it was given.
    EXPECT_EQ(M->Algorithm(), algHMACSHA1);
    FeedInPieces(*M, Data, Rng);
    // The key size is streamed into the failure message, so a mismatch shows which key length went
    // wrong.
    EXPECT_EQ(M->Finish(), OpenSSLHMAC(EVP_sha1(), Key, Data)) << "key " << Key.size();
  }
}

TEST(HashFunction, UpdateRefusesRangesOutsideTheBuffer) {
  auto H = TElHashFunction::Create(algSHA1);
  const ByteArray Data(10, 0x61);
  const struct {
    int32_t Start, Count;
  } Bad[] = {{-1, 1}, {0, -1}, {11, 0}, {5, 6}, {0, 11}, {INT32_MAX, 1}, {1, INT32_MAX}};
  for (const auto& B : Bad) {
    SCOPED_TRACE(std::to_string(B.Start) + "," + std::to_string(B.Count));
    EXPECT_THROW(H->Update(Data, B.Start, B.Count), EElHashFunctionError);
  }
  EXPECT_THROW(H->Update(Data.data(), -1), EElHashFunctionError);
  // Nothing was fed by the refused calls; the edges are accepted.
  H->Update(Data, 10, 0);
  H->Update(Data, 0, 10);
  EXPECT_EQ(H->Finish(), OpenSSLSHA1(Data));
}

TEST(HashFunction, CloneResetAndKeyChange) {
  std::mt19937 Rng(11);
  const ByteArray Data = RandomBytes(Rng, 300);
  // The split at 123 makes the clone copy mid-block state: one full 64-byte SHA-1 block plus 59
  // buffered bytes.
  const ByteArray Head(Data.begin(), Data.begin() + 123), Tail(Data.begin() + 123, Data.end());
  // KeyA (16 bytes) is shorter than the 64-byte block. KeyB (100 bytes) is longer, so HMAC hashes
  // it first, as the check after the key change shows.
  const ByteArray KeyA = RandomBytes(Rng, 16), KeyB = RandomBytes(Rng, 100);
  auto KA = MacKey(KeyA);
  auto KB = MacKey(KeyB);

  auto H = TElHashFunction::CreateWithKey(algHMACSHA1, KA.get());
  H->Update(Head);
  // The clone must point to the same key object and provider as the original.
  auto Copy = H->Clone();
  EXPECT_EQ(Copy->Key(), KA.get());
  EXPECT_EQ(Copy->CryptoProvider(), H->CryptoProvider());
  // Both objects take the same Tail and must each give the HMAC of all 300 bytes, so the clone's
  // state is separate from the original's.
  Copy->Update(Tail);
  H->Update(Tail);
  const ByteArray Expected = OpenSSLHMAC(EVP_sha1(), KeyA, Data);
  EXPECT_EQ(Copy->Finish(), Expected);
  EXPECT_EQ(H->Finish(), Expected);

  // Reset after Finish restarts under the same key A, so hashing the whole Data again gives the
  // same Expected.
  H->Reset();
  H->Update(Data);
  EXPECT_EQ(H->Finish(), Expected);

  H->SetKey(KB.get());
  H->Update(Data);
  EXPECT_EQ(H->Finish(), OpenSSLHMAC(EVP_sha1(), KeyB, Data));
  // The engine replaced the 100-byte key by its digest in the key object.
  EXPECT_EQ(KB->Key(), OpenSSLSHA1(KeyB));

  // A plain digest clones as well.
  auto S = TElHashFunction::Create(algSHA1);
  // A plain SHA-1 is cloned after the same 123 bytes and finished on its own.
  S->Update(Head);
  auto SC = S->Clone();
  SC->Update(Tail);
  EXPECT_EQ(SC->Finish(), OpenSSLSHA1(Data));
}

TEST(HashFunction, AGoodKeyAfterARefusedOneGivesAWorkingMACAgain) {
  const ByteArray Key(16, 0x0B), Data = BytesOf("Hi There");
  auto KM = MacKey(Key);
  // The function starts working, and 7 bytes of "partial" go in before the key is taken away.
  auto H = TElHashFunction::CreateWithKey(algHMACSHA1, KM.get());
  H->Update(BytesOf("partial"));
  // A MAC without a key is refused, and the function has no context then.
  EXPECT_THROW(H->SetKey(nullptr), EDovariRirarureError);
  // With no context, Update and Reset both throw; Reset does not restore the lost state.
  EXPECT_THROW(H->Update(Data), EDovariRirarureError);
  EXPECT_THROW(H->Reset(), EDovariRirarureError);
  // A good key starts it again, for the same algorithm.
  H->SetKey(KM.get());
  // The algorithm survives the loss and rebuild of the context.
  EXPECT_EQ(H->Algorithm(), algHMACSHA1);
  H->Update(Data);
  // The result is the HMAC of Data alone, so the "partial" bytes fed before the failure are gone.
  EXPECT_EQ(H->Finish(), OpenSSLHMAC(EVP_sha1(), Key, Data));
  // Once it works, Reset is an ordinary restart.
  H->Reset();
  H->Update(Data);
  EXPECT_EQ(H->Finish(), OpenSSLHMAC(EVP_sha1(), Key, Data));
}

TEST(HashFunction, UpdateStreamReadsTheRestOrTheCountAndRefusesBrokenReads) {
  std::mt19937 Rng(5);
  const ByteArray Data = RandomBytes(Rng, 100000);
  TMemoryStream S;
  S.WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));

  S.SetPosition(40000);
  auto H = TElHashFunction::Create(algSHA1);
  // Count 0 means the rest: from 40000 that is 60000 bytes, and the stream ends up at 100000.
  H->UpdateStream(S, 0);
  EXPECT_EQ(H->Finish(), OpenSSLSHA1(ByteArray(Data.begin() + 40000, Data.end())));
  EXPECT_EQ(S.Position(), 100000);

  S.SetPosition(99000);
  H->Reset();
  // Count 5000 from 99000 asks for more than the 1000 bytes left; the digest covers only those
  // 1000.
  H->UpdateStream(S, 5000);
  EXPECT_EQ(H->Finish(), OpenSSLSHA1(ByteArray(Data.begin() + 99000, Data.end())));

  S.SetPosition(10);
  H->Reset();
  // Count 70000 from 10 stops at 70010 and leaves the rest unread.
  H->UpdateStream(S, 70000);
  EXPECT_EQ(H->Finish(), OpenSSLSHA1(ByteArray(Data.begin() + 10, Data.begin() + 70010)));

  // Both a failing read (-1) and an early stop (0) after the first 10 bytes must raise EReadError
  // with this message. The stream holds 1000 bytes, so a 0 here is a short read.
  for (int32_t Answer : {-1, 0}) {
    TBrokenStream B(Answer);
    B.WriteBuffer(Data.data(), 1000);
    B.SetPosition(0);
    H->Reset();
    try {
      H->UpdateStream(B, 0);
      ADD_FAILURE() << "no error for " << Answer;
    } catch (const EReadError& E) {
      EXPECT_EQ(E.Message(), "Stream read error");
    }
  }
}

TEST(HashFunction, ClassFunctionsAskTheManager) {
  // The MAC identifier gives the size of its hash, 160 bits for HMAC-SHA1, and the
  // object-identifier form of SHA-1 gives the same.
  EXPECT_EQ(TElHashFunction::GetDigestSizeBits(algHMACSHA1, nullptr), 160);
  EXPECT_EQ(TElHashFunction::GetDigestSizeBits(algSHA256, nullptr), 256);
  EXPECT_EQ(TElHashFunction::GetDigestSizeBits(OIDFromAlgorithm(algSHA1), nullptr), 160);
  auto KM = TElHMACKeyMaterial::Create(nullptr);
  TElCustomCryptoProvider* Prov = KM->CryptoProvider();
  // A null provider and the default provider must agree for every identifier, including 0x12345,
  // which the next test shows no provider supports.
  for (int32_t Alg : {algSHA1, algHMACSHA1, algMD5, 0x12345}) {
    EXPECT_EQ(TElHashFunction::IsAlgorithmSupported(Alg, nullptr),
              TElHashFunction::IsAlgorithmSupported(Alg, Prov));
  }
  EXPECT_TRUE(TElHashFunction::IsAlgorithmSupported(algSHA1, nullptr));
  EXPECT_FALSE(TElHashFunction::IsAlgorithmSupported(0x12345, nullptr, nullptr));

  // The object-identifier forms give the same digest.
  const std::string Msg = "abc";
  // The object-identifier constructor must give the same SHA-1 of "abc" as the algorithm constant.
  auto ByOID = TElHashFunction::Create(OIDFromAlgorithm(algSHA1));
  ByOID->Update(Msg.data(), 3);
  EXPECT_EQ(BytesToHexText(ByOID->Finish()), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST(HashFunction, ObjectWithoutContextOrKeyRefusesClearly) {
  // An empty object still gets a provider, but it has no context and a zero output length.
  auto E = TElHashFunction::CreateEmpty(nullptr);
  EXPECT_NE(E->CryptoProvider(), nullptr);
  EXPECT_EQ(E->Context(), nullptr);
  EXPECT_EQ(E->ShakeOutputLength(), 0);
  // Setting the output length and calling Reset do not throw without a context. Update and Finish
  // throw EDovariRirarureError, while Algorithm and Clone throw the hash function's own error
  // class.
  E->SetShakeOutputLength(32);
  E->Reset();
  EXPECT_THROW(E->Update("abc", 3), EDovariRirarureError);
  EXPECT_THROW(E->Finish(), EDovariRirarureError);
  EXPECT_THROW(E->Algorithm(), EElHashFunctionError);
  EXPECT_THROW(E->Clone(), EElHashFunctionError);

  // A MAC with null key material is refused with the hash function error, in both the short and
  // the long argument forms.
  EXPECT_THROW(TElHashFunction::CreateWithKey(algHMACSHA1, nullptr), EElHashFunctionError);
  EXPECT_THROW(TElHashFunction::CreateWithKey(algHMACSHA1, nullptr, nullptr, nullptr),
               EElHashFunctionError);
  EXPECT_THROW(TElHMACKeyMaterial::CreateFromKey(nullptr, nullptr), EElHashFunctionError);
  // An identifier no provider supports: the manager's error passes through.
  EXPECT_THROW(TElHashFunction::Create(0x12345), EDovariRirarureError);

  // A provider cleared after creation: every step that needs it refuses
  // clearly, and the object (whose context came from that provider) is still
  // freed cleanly.
  auto H = TElHashFunction::Create(algSHA1);
  // Once the provider is cleared, each of the four steps must throw with the same message.
  H->SetCryptoProvider(nullptr);
  TMemoryStream S(BytesOf("abc"));
  for (const auto& Step : std::vector<std::function<void()>>{
           [&] { H->Update("abc", 3); }, [&] { H->UpdateStream(S, 0); }, [&] { H->Finish(); },
           [&] { H->Reset(); }}) {
    try {
      Step();
      ADD_FAILURE() << "no error";
    } catch (const EElHashFunctionError& E) {
      EXPECT_EQ(E.Message(), "No cryptographic provider available");
    }
  }
  // The refused UpdateStream read nothing: the stream stays at position 0.
  EXPECT_EQ(S.Position(), 0);
  // The context made by the old provider is still held, and it is freed when H goes out of scope.
  EXPECT_NE(H->Context(), nullptr);
}

TEST(HMACKeyMaterial, KeyObjectValueNonceAndProvider) {
  auto KM = TElHMACKeyMaterial::Create(nullptr);
  ASSERT_NE(KM->KeyObject(), nullptr);
  // Create(nullptr) records the default manager's default provider.
  EXPECT_EQ(KM->CryptoProvider(), GetDefaultProviderManager()->DefaultCryptoProvider());
  EXPECT_TRUE(KM->Key().empty());
  EXPECT_EQ(KM->CryptoKey(), nullptr);
  EXPECT_FALSE(KM->Valid());
  EXPECT_EQ(KM->Bits(), 0);
  EXPECT_EQ(KM->Algorithm(), algNone);

  ByteArray Bytes(16, 0x42);
  KM->SetKey(Bytes);
  // SetKey keeps its own copy, so changing the caller's array afterwards leaves Key() at sixteen
  // 0x42 bytes.
  Bytes[0] = 0;
  EXPECT_EQ(KM->Key(), ByteArray(16, 0x42));
  KM->SetNonce({1, 2, 3});
  EXPECT_EQ(KM->Nonce(), (ByteArray{1, 2, 3}));

  // A key object handed over is adopted, with the provider recorded in it.
  TElCustomCryptoProvider* Prov = KM->CryptoProvider();
  // A raw key made by the provider; CreateFromKey with a null provider takes the provider recorded
  // in the key.
  TElCustomCryptoKey* Raw = Prov->CreateKey(algGenericHMAC, 0, nullptr);
  auto Adopted = TElHMACKeyMaterial::CreateFromKey(Raw, nullptr);
  EXPECT_EQ(Adopted->CryptoProvider(), Prov);
  EXPECT_EQ(Adopted->KeyObject(), Raw);
  // CreateWithManager with nulls falls back to the default manager.
  auto Managed = TElHMACKeyMaterial::CreateWithManager(nullptr, nullptr);
  EXPECT_EQ(Managed->CryptoProviderManager(), GetDefaultProviderManager());
}
