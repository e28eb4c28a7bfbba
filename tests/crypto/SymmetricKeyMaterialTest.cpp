// The symmetric key material: derivation functions against OpenSSL and the
// raw bcrypt routine, and key blobs through the built-in provider.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "crypto/SBSymmetricCrypto.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBKDF.h"
#include "platform/pack/SBUtils.h"
#include "platform/rtl/Streams.h"

namespace {

using K = TSBKeyDerivationAlgorithm;

// Reference scrypt through OpenSSL with block size r = 8, parallelism p = 1 and a memory limit of
// 0, which makes OpenSSL use its default limit; N is the cost. A failed call is recorded as a test
// failure, and the buffer is still returned, so the comparison that follows fails as well.
ByteArray OpenSSLScrypt(const std::string& Password, const ByteArray& Salt, uint64_t N,
                        size_t Length) {
  ByteArray Out(Length);
  EXPECT_EQ(EVP_PBE_scrypt(Password.data(), Password.size(), Salt.data(), Salt.size(), N, 8, 1, 0,
                           Out.data(), Out.size()),
            1);
  return Out;
}

// DeriveKeyMaterial gives scrypt floor(Bits / 8) bytes. With 100 bits, 100 / 8 = 12.5, so 12 bytes
// come out. OpenSSL receives the UTF-8 bytes of the same password, so the UTF-16 password must be
// hashed in its UTF-8 form.
TEST(SymmetricKeyDerivation, ScryptRoundsBitsDownToWholeBytes) {
  const ByteArray Salt = BytesOf("NaCl");
  // Every listed case asks for at least one byte.
  const struct {
    int32_t Bits;
    size_t Bytes;
  } Cases[] = {{100, 12}, {256, 32}, {8, 1}};
  for (const auto& Case : Cases) {
    const ByteArray Ours =
        TElSymmetricKeyMaterial::DeriveKeyMaterial(Case.Bits, u"p\u00e4ss", Salt, 16, K::kdaSCrypt);
    EXPECT_EQ(Ours.size(), Case.Bytes);
    // This guard keeps the reference call away from a zero length.
    if (Case.Bytes > 0) {
      EXPECT_EQ(Ours, OpenSSLScrypt("p\xc3\xa4ss", Salt, 16, Case.Bytes));
    }
  }
}

// The bcrypt output is capped at 192 bits, which is the 24 bytes that the raw routine returns.
// Shorter requests get a prefix of that output, rounded down to whole bytes.
TEST(SymmetricKeyDerivation, BCryptIsLimitedTo192BitsAndCutToWholeBytes) {
  const ByteArray Salt(16, 0x42);
  // Cost 0 would make the bcrypt routine raise: the length check comes first.
  try {
    // 193 bits is refused by the length check. The cost of 0 is never reached.
    TElSymmetricKeyMaterial::DeriveKeyMaterial(193, u"pw", Salt, 0, K::kdaBCrypt);
    ADD_FAILURE() << "no error";
  } catch (const EElBCryptException& E) {
    EXPECT_EQ(E.Message(), "BCrypt key derivation function output length is limited to 192 bits");
    EXPECT_EQ(E.ErrorCode(), 0);
  }
  // 192 bits passes the length check. The cost of 0 then makes the bcrypt routine raise the same
  // exception type.
  EXPECT_THROW(TElSymmetricKeyMaterial::DeriveKeyMaterial(192, u"pw", Salt, 0, K::kdaBCrypt),
               EElBCryptException);

  // The raw routine is given cost 4 and the password's bytes. Its 24-byte result is the reference
  // for both lengths below.
  const ByteArray Raw = TElBCrypt::EncryptRaw(4, BytesOf("pw"), Salt);
  ASSERT_EQ(Raw.size(), 24u);
  EXPECT_EQ(TElSymmetricKeyMaterial::DeriveKeyMaterial(192, u"pw", Salt, 4, K::kdaBCrypt), Raw);
  // 100 bits gives floor(100 / 8) = 12 bytes, which are the first 12 of the raw output.
  EXPECT_EQ(TElSymmetricKeyMaterial::DeriveKeyMaterial(100, u"pw", Salt, 4, K::kdaBCrypt),
            ByteArray(Raw.begin(), Raw.begin() + 12));
}

// bcrypt and scrypt refuse every size below 8 bits. PBKDF2 is only checked for 0 and -8, the sizes
// below 1.
TEST(SymmetricKeyDerivation, FewerThanEightBitsAreRefusedLikePBKDF2sZero) {
  const ByteArray Salt(16, 0x42);
  for (int32_t Bits : {7, 1, 0, -8}) {
    SCOPED_TRACE(Bits);
    // The lambda returns the message of the error caught through EDovariRirarureError, or "no
    // error" if the call returns. The bcrypt and scrypt exception types checked below are caught
    // here through this type.
    const auto Message = [&](K Algorithm) -> std::string {
      try {
        TElSymmetricKeyMaterial::DeriveKeyMaterial(Bits, u"pw", Salt, 4, Algorithm);
      } catch (const EDovariRirarureError& E) {
        return E.Message();
      }
      return "no error";
    };
    EXPECT_EQ(Message(K::kdaBCrypt), "Invalid key length");
    EXPECT_EQ(Message(K::kdaSCrypt), "Invalid key length");
    if (Bits < 1) {
      EXPECT_EQ(Message(K::kdaPKCS5v2), "Invalid key length");
    }
  }
  EXPECT_THROW(TElSymmetricKeyMaterial::DeriveKeyMaterial(7, u"pw", Salt, 4, K::kdaBCrypt),
               EElBCryptException);
  EXPECT_THROW(TElSymmetricKeyMaterial::DeriveKeyMaterial(7, u"pw", Salt, 4, K::kdaSCrypt),
               EElScryptError);
  // 8 bits is the smallest accepted size and yields one byte.
  EXPECT_EQ(TElSymmetricKeyMaterial::DeriveKeyMaterial(8, u"pw", Salt, 4, K::kdaBCrypt).size(), 1u);
}

// Reference PBKDF2 through OpenSSL's HMAC form, with the given digest as the pseudo-random
// function.
ByteArray OpenSSLPBKDF2(const std::string& Password, const ByteArray& Salt, int Iterations,
                        const EVP_MD* Digest, size_t Length) {
  ByteArray Out(Length);
  EXPECT_EQ(PKCS5_PBKDF2_HMAC(Password.data(), static_cast<int>(Password.size()), Salt.data(),
                              static_cast<int>(Salt.size()), Iterations, Digest,
                              static_cast<int>(Length), Out.data()),
            1);
  return Out;
}

// When no count or function is given, DeriveKey runs PBKDF2 with 2048 iterations of HMAC-SHA1. 384
// bits gives 48 bytes. Only the key changes; the IV that was set beforehand survives.
TEST(SymmetricKeyDerivation, DeriveKeyRunsPBKDF2IntoTheKeyOnly) {
  auto KM = TElSymmetricKeyMaterial::Create();
  KM->SetIV({1, 2, 3});
  KM->DeriveKey(384, u"pass", u"saltsaltsaltsalt");
  // The UTF-16 salt text is compared with the byte form of the same ASCII text.
  EXPECT_EQ(KM->Key(), OpenSSLPBKDF2("pass", BytesOf("saltsaltsaltsalt"), 2048, EVP_sha1(), 48));
  EXPECT_EQ(KM->IV(), (ByteArray{1, 2, 3}));
  // No salt; 100 bits round up to 13 bytes.
  KM->DeriveKey(100, u"pass");
  // DeriveKey rounds up, while DeriveKeyMaterial with scrypt or bcrypt turned 100 bits into 12
  // bytes.
  EXPECT_EQ(KM->Key(), OpenSSLPBKDF2("pass", {}, 2048, EVP_sha1(), 13));
  // Own iteration count and pseudo-random function.
  KM->DeriveKey(256, u"pass", BytesOf("NaCl"), 3, algHMACSHA256);
  // 3 iterations of HMAC-SHA256 at 256 bits give 32 bytes.
  EXPECT_EQ(KM->Key(), OpenSSLPBKDF2("pass", BytesOf("NaCl"), 3, EVP_sha256(), 32));
}

// Key materials of their own derive on several threads at once, each with
// its own password, as a folder run's workers do.
TEST(SymmetricKeyDerivation, SeparateKeyMaterialsDeriveOnSeveralThreadsAtOnce) {
  // 4 threads × 3 rounds give 12 results.
  constexpr int Threads = 4, Rounds = 3;
  const ByteArray Salt = BytesOf("a1B2c3D4e5F6g7H8");
  // Got is sized before the workers start. Each worker writes only its own slots, so no thread
  // resizes the vector that the others use.
  std::vector<ByteArray> Expected, Got(Threads * Rounds);
  // The expected keys are computed on the main thread, one per thread password.
  for (int T = 0; T < Threads; ++T)
    Expected.push_back(OpenSSLPBKDF2("pw" + std::to_string(T), Salt, 2048, EVP_sha1(), 48));
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T) {
    // T is captured by value so that each worker keeps its own index. Got and Salt are shared by
    // reference.
    Workers.emplace_back([&, T] {
      const std::string Password = "pw" + std::to_string(T);
      for (int R = 0; R < Rounds; ++R) {
        auto KM = TElSymmetricKeyMaterial::Create();
        // The ASCII password is widened character by character into UTF-16.
        KM->DeriveKey(384, std::u16string(Password.begin(), Password.end()), Salt);
        // Slot T * Rounds + R; for example, thread 2, round 1 writes slot 7.
        Got[static_cast<size_t>(T * Rounds + R)] = KM->Key();
      }
    });
  }
  // All workers are joined before Got is read.
  for (std::thread& W : Workers) W.join();
  for (int I = 0; I < Threads * Rounds; ++I)
    EXPECT_EQ(Got[static_cast<size_t>(I)], Expected[static_cast<size_t>(I / Rounds)]) << I;
}

// A memory stream whose writes take at most Taken bytes (-1: they fail).
class TShortWriteStream : public TMemoryStream {
 public:
  explicit TShortWriteStream(int32_t Taken) : FTaken(Taken) {}
  using TMemoryStream::Write;
  // A negative FTaken fails without writing. Otherwise at most FTaken bytes are taken; for
  // example, with 40, an 86-byte write takes 40 and returns 40, so the caller must write the rest
  // again. With 0, nothing is taken and 0 is returned.
  int32_t Write(const void* Buffer, int32_t Count) override {
    return FTaken < 0 ? -1 : TMemoryStream::Write(Buffer, std::min(Count, FTaken));
  }

 private:
  // The most bytes a single write takes, or a negative value for failing writes.
  int32_t FTaken;
};

// Once Invalidate has run, each listed use raises the front end's error, and none of them reads or
// writes a stream.
TEST(SymmetricKeyMaterial, AfterInvalidateEveryUseOfTheKeyObjectRaises) {
  auto KM = TElSymmetricKeyMaterial::Create(algAES128, nullptr);
  KM->SetKey(ByteArray(16, 0x11));
  KM->SetIV(ByteArray(16, 0x22));
  TMemoryStream Blob;
  // The blob is saved while the key is still valid, so that a Load below has real data it could
  // consume.
  KM->Save(Blob);
  ASSERT_TRUE(KM->Valid());
  // Invalidate drops the key object. Key and IV then read as empty instead of raising.
  KM->Invalidate();
  EXPECT_FALSE(KM->Valid());
  EXPECT_TRUE(KM->Key().empty());
  EXPECT_TRUE(KM->IV().empty());

  // The front end is bound to the invalidated material, so initialising it must raise too.
  auto Crypto = TElAESSymmetricCrypto::Create(algAES128, TSBSymmetricCryptoMode::cmCBC);
  Crypto->SetKeyMaterial(KM.get());
  // These are a buffer and a size for the buffer forms of Load and Save.
  uint8_t Buffer[128] = {};
  int32_t Size = sizeof Buffer;
  // Blob is rewound, so any read by a use would move its position, which is checked at the end.
  Blob.SetPosition(0);
  TMemoryStream Out;
  // Each use is paired with a name for the trace.
  const std::pair<const char*, std::function<void()>> Uses[] = {
      {"Bits", [&] { KM->Bits(); }},
      {"Algorithm", [&] { KM->Algorithm(); }},
      {"SetAlgorithm", [&] { KM->SetAlgorithm(algAES256); }},
      {"SetKey", [&] { KM->SetKey(ByteArray(16, 1)); }},
      {"SetIV", [&] { KM->SetIV(ByteArray(16, 1)); }},
      {"Generate", [&] { KM->Generate(128); }},
      {"GenerateIV", [&] { KM->GenerateIV(128); }},
      {"DeriveKey", [&] { KM->DeriveKey(128, u"pw", u"salt"); }},
      {"Load buffer", [&] { KM->Load(Buffer, Size); }},
      {"Save buffer", [&] { KM->Save(Buffer, Size); }},
      {"Load stream", [&] { KM->Load(Blob, 0); }},
      {"Save stream", [&] { KM->Save(Out); }},
      {"Persistentiate", [&] { KM->Persistentiate(); }},
      {"front end", [&] { Crypto->InitializeEncryption(); }},
  };
  // Each use must throw EElSymmetricCryptoError with exactly this message. A use that returns
  // normally adds a failure.
  for (const auto& [Name, Use] : Uses) {
    SCOPED_TRACE(Name);
    try {
      Use();
      ADD_FAILURE() << "no error";
    } catch (const SBSymmetricCrypto::EElSymmetricCryptoError& E) {
      EXPECT_EQ(E.Message(), "Key material holds no key object");
    }
  }
  // Nothing was read from or written to the streams.
  EXPECT_EQ(Blob.Position(), 0);
  EXPECT_EQ(Out.Size(), 0);
}

// For AES-256 with a 16-byte IV, the blob is 86 bytes: the 32-byte key, the 16-byte IV and 38 more
// bytes.
TEST(SymmetricKeyBlob, SavedBlobLoadsBackThroughTheStream) {
  auto KM = TElSymmetricKeyMaterial::Create(algAES256, nullptr);
  KM->SetKey(ByteArray(32, 0x11));
  KM->SetIV(ByteArray(16, 0x22));
  TMemoryStream S;
  // The blob starts after a 4-byte prefix, so Load must begin at the stream's current position.
  S.Write("head", 4);
  KM->Save(S);
  // BlobEnd is 4 + 86 = 90.
  const int64_t BlobEnd = S.Position();
  EXPECT_EQ(BlobEnd - 4, 32 + 16 + 38);
  // Bytes follow the blob, so Load must stop at the blob's end rather than at the end of the
  // stream.
  S.Write("tail", 4);

  S.SetPosition(4);
  auto Back = TElSymmetricKeyMaterial::Create();
  // A count of 0 lets the blob's own length decide how much is read. The position check that
  // follows proves the tail is left unread.
  Back->Load(S, 0);
  EXPECT_EQ(S.Position(), BlobEnd);
  EXPECT_EQ(Back->Key(), KM->Key());
  EXPECT_EQ(Back->IV(), KM->IV());

  // The buffer forms: a size query, then the blob; a damaged digest is refused.
  int32_t Size = 0;
  // A null buffer makes this a size query. Size receives the blob length, and nothing is written.
  KM->Save(nullptr, Size);
  ByteArray Blob(static_cast<size_t>(Size));
  KM->Save(Blob.data(), Size);
  Blob.back() ^= 1;
  EXPECT_THROW(Back->Load(Blob.data(), Size), EDovariRirarureError);
  // A stream that ends inside the blob leaves zeros, which the import refuses.
  S.SetPosition(4);
  TMemoryStream Short;
  // Only 60 of the 86 blob bytes are copied, starting after the prefix.
  Short.CopyFrom(S, 60);
  Short.SetPosition(0);
  // Load is told 86 bytes while the stream holds 60.
  EXPECT_THROW(Back->Load(Short, 86), EDovariRirarureError);

  // A stream that stops taking the blob (or fails) is an error, not a silently
  // truncated key; one that takes it in pieces gets all of it.
  TShortWriteStream Pieces(40);
  // With 40 bytes taken per write, Save needs three writes of 40, 40 and 6 bytes and keeps writing
  // until the whole 86 bytes are in.
  KM->Save(Pieces);
  EXPECT_EQ(Pieces.Size(), 32 + 16 + 38);
  // -1 fails at once and 0 makes no progress. Both must raise EWriteError, not return with part of
  // the blob written or keep retrying forever.
  for (int32_t Taken : {-1, 0}) {
    SCOPED_TRACE(Taken);
    TShortWriteStream Out(Taken);
    try {
      KM->Save(Out);
      ADD_FAILURE() << "no error";
    } catch (const EWriteError& E) {
      EXPECT_EQ(E.Message(), "Stream write error");
    }
  }
}

}  // namespace
