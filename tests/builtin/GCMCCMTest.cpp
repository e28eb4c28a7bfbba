// GCM and CCM in the built-in engine: the published examples of both modes,
// randomised cross-checks against OpenSSL with input fed in random pieces,
// authentication failures reported as -1 with nothing written, and the
// parameter and length checks.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <random>

#include "SymmetricEngineTestKey.h"
#include "TestSupport.h"
#include "platform/pack/SBUtils.h"

using CM = TSBBuiltInSymmetricCryptoMode;
using SBCryptoProvBuiltInSym::EElSymmetricCryptoError;

namespace {

// Body runs once with GHASH on the 4-bit table and once on carry-less
// multiplication (when the processor has it); the automatic choice is
// restored afterwards.
template <class TBody>
void OnEveryGHASHPath(TBody Body) {
  testsupport::OnEveryPath(UseGHASHInstructions, "4-bit table", "carry-less multiplication", Body);
}

// Key lengths 16 and 24 are matched exactly and anything else, 32 in these tests, falls through to
// 0x7007; OpenSSLCipher below makes the same three-way choice, so both sides always use the same
// key size.
int32_t AlgOfKey(size_t KeyLen) {
  return KeyLen == 16 ? 0x7005 : KeyLen == 24 ? 0x7006 : 0x7007;
}

// Data is the plaintext and TagSize is in bytes; for CCM the sizes of AD and Data also become the
// lengths declared to the engine in MakeEngine, so a message whose vectors are resized declares
// other lengths without changing what is fed.
struct TMessage {
  CM Mode;
  ByteArray Key, Nonce, AD, Data;
  int32_t TagSize;
};

// Feeds Data through Update in random pieces (one piece when Rng is null);
// Update answers the bytes written at Out.
void FeedInPieces(const ByteArray& Data, std::mt19937* Rng,
                  const std::function<void(const uint8_t*, int32_t)>& Update) {
  size_t Pos = 0;
  while (Pos < Data.size()) {
    size_t Len = Data.size() - Pos;
    // A draw that is a multiple of 40 gives a zero-length piece: Pos stays put and the loop goes
    // round again, so empty updates get exercised too; empty Data calls Update never.
    if (Rng) Len = std::min<size_t>(Len, (*Rng)() % 40);
    Update(Data.data() + Pos, static_cast<int32_t>(Len));
    Pos += Len;
  }
}

std::unique_ptr<TElBuiltInAESSymmetricCrypto> MakeEngine(const TMessage& M,
                                                         TTestSymmetricKey& Key) {
  // The setters run before any Initialize call, which is when the engine checks them and takes
  // them for the message (see ParametersChangedAfterInitialisingWaitForTheNextMessage).
  auto E = TElBuiltInAESSymmetricCrypto::Create(AlgOfKey(M.Key.size()), M.Mode);
  E->SetKeyMaterial(&Key);
  E->SetNonce(M.Nonce);
  E->SetTagSize(M.TagSize);
  // Only CCM gets declared lengths, and they must equal what is fed later or finalisation raises
  // (encryption) or answers -1 (decryption).
  if (M.Mode == CM::cmCCM) {
    E->SetAssociatedDataSize(static_cast<int64_t>(M.AD.size()));
    E->SetPayloadSize(static_cast<int64_t>(M.Data.size()));
  }
  return E;
}

// Ciphertext followed by the tag.
ByteArray EngineEncrypt(const TMessage& M, std::mt19937* Rng = nullptr, bool SwitchPhase = true) {
  // The IV part of the key stays empty; the nonce reaches the engine through SetNonce.
  TTestSymmetricKey Key(M.Key, {});
  auto E = MakeEngine(M, Key);
  E->InitializeEncryption();
  // Associated-data updates must write nothing: Room goes in as a capacity of one byte and must
  // come back as 0.
  uint8_t Dummy[1];
  FeedInPieces(M.AD, Rng, [&](const uint8_t* In, int32_t Len) {
    int32_t Room = 1;
    E->EncryptUpdate(In, Len, Dummy, Room);
    EXPECT_EQ(Room, 0);
  });
  // Only the empty-payload GCM check passes false, to show the switch may be skipped there.
  if (SwitchPhase) E->SetAssociatedData(false);
  // The 32 spare bytes cover the largest tag (16) plus whatever the updates hold back.
  ByteArray Out(M.Data.size() + 32);
  size_t Written = 0;
  FeedInPieces(M.Data, Rng, [&](const uint8_t* In, int32_t Len) {
    // Room is capacity on the way in and bytes written on the way out, so Written advances by what
    // each update released.
    int32_t Room = static_cast<int32_t>(Out.size() - Written);
    E->EncryptUpdate(In, Len, Out.data() + Written, Room);
    Written += Room;
  });
  int32_t Query = 0;
  // A null output asks only for the size still owed: the data bytes the updates held back plus the
  // tag; e.g. if updates wrote 48 of 60 bytes with a 16-byte tag, the query and the final write
  // must both be 28.
  E->FinalizeEncryption(nullptr, Query);
  const size_t Rest = M.Data.size() - Written + M.TagSize;
  EXPECT_EQ(Query, static_cast<int32_t>(Rest));
  int32_t Room = static_cast<int32_t>(Out.size() - Written);
  E->FinalizeEncryption(Out.data() + Written, Room);
  EXPECT_EQ(Room, static_cast<int32_t>(Rest));
  Out.resize(Written + Room);
  return Out;
}

// Decrypts ciphertext-and-tag; answers the finalisation's OutSize and leaves
// what it wrote in Plain (which starts filled with a marker, so that a
// failure can be seen to write nothing).
int32_t EngineDecrypt(const TMessage& M, const ByteArray& Sealed, ByteArray& Plain,
                      std::mt19937* Rng = nullptr) {
  TTestSymmetricKey Key(M.Key, {});
  auto E = MakeEngine(M, Key);
  E->InitializeDecryption();
  uint8_t Dummy[1];
  // Decryption updates must release nothing, ciphertext included, so no plaintext leaves the
  // engine before the tag has been checked at finalisation.
  auto Collect = [&](const uint8_t* In, int32_t Len) {
    int32_t Room = 1;
    E->DecryptUpdate(In, Len, Dummy, Room);
    EXPECT_EQ(Room, 0);
  };
  FeedInPieces(M.AD, Rng, Collect);
  E->SetAssociatedData(false);
  // Sealed still carries the tag at its end; the engine has to split off the last TagSize bytes
  // itself.
  FeedInPieces(Sealed, Rng, Collect);
  int32_t Query = 0;
  E->FinalizeDecryption(nullptr, Query);
  const int64_t D = static_cast<int64_t>(Sealed.size()) - M.TagSize;
  // With D the ciphertext length, a message no longer than its tag (D <= 0) queries as 1, not 0 or
  // a negative number; e.g. a 15-byte input with a 16-byte tag gives D = -1 and a query of 1, and
  // an empty payload (D = 0) also gives 1.
  EXPECT_EQ(Query, D <= 0 ? 1 : D);
  // Room goes in as the whole capacity and comes back as the bytes written, or -1 when
  // authentication fails, in which case every marker byte must still be there.
  Plain.assign(Sealed.size() + 16, 0xA5);
  int32_t Room = static_cast<int32_t>(Plain.size());
  E->FinalizeDecryption(Plain.data(), Room);
  return Room;
}

const EVP_CIPHER* OpenSSLCipher(CM Mode, size_t KeyLen) {
  if (Mode == CM::cmGCM)
    return KeyLen == 16 ? EVP_aes_128_gcm() : KeyLen == 24 ? EVP_aes_192_gcm() : EVP_aes_256_gcm();
  return KeyLen == 16 ? EVP_aes_128_ccm() : KeyLen == 24 ? EVP_aes_192_ccm() : EVP_aes_256_ccm();
}

ByteArray OpenSSLEncrypt(const TMessage& M) {
  const bool GCM = M.Mode == CM::cmGCM;
  EVP_CIPHER_CTX* C = EVP_CIPHER_CTX_new();
  // The first init picks only the cipher, so the nonce length (and for CCM the tag length) can be
  // set before key and nonce go in at the second init.
  EXPECT_EQ(EVP_EncryptInit_ex(C, OpenSSLCipher(M.Mode, M.Key.size()), nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(C, GCM ? EVP_CTRL_GCM_SET_IVLEN : EVP_CTRL_CCM_SET_IVLEN,
                                static_cast<int>(M.Nonce.size()), nullptr),
            1);
  if (!GCM) {
    // CCM needs its tag length before the key and nonce; a null buffer sets only the length.
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(C, EVP_CTRL_CCM_SET_TAG, M.TagSize, nullptr), 1);
  }
  EXPECT_EQ(EVP_EncryptInit_ex(C, nullptr, nullptr, M.Key.data(), M.Nonce.data()), 1);
  int Len = 0;
  if (!GCM) {
    // CCM needs the total payload length before any associated data, given as an update with null
    // input and output.
    EXPECT_EQ(EVP_EncryptUpdate(C, nullptr, &Len, nullptr, static_cast<int>(M.Data.size())), 1);
  }
  if (!M.AD.empty()) {
    EXPECT_EQ(EVP_EncryptUpdate(C, nullptr, &Len, M.AD.data(), static_cast<int>(M.AD.size())), 1);
  }
  // CCM computes its tag in this call, so it needs an input even when empty.
  ByteArray Out(M.Data.size() + 32);
  // &None is only a non-null pointer for the zero-length case; with length 0 none of it is read.
  const uint8_t None = 0;
  EXPECT_EQ(EVP_EncryptUpdate(C, Out.data(), &Len, M.Data.empty() ? &None : M.Data.data(),
                              static_cast<int>(M.Data.size())),
            1);
  int Fin = 0;
  EXPECT_EQ(EVP_EncryptFinal_ex(C, Out.data() + Len, &Fin), 1);
  Out.resize(Len + Fin);
  uint8_t Tag[16];
  EXPECT_EQ(
      EVP_CIPHER_CTX_ctrl(C, GCM ? EVP_CTRL_GCM_GET_TAG : EVP_CTRL_CCM_GET_TAG, M.TagSize, Tag), 1);
  Out.insert(Out.end(), Tag, Tag + M.TagSize);
  EVP_CIPHER_CTX_free(C);
  return Out;
}

// Decrypts ours with OpenSSL; false when OpenSSL rejects the tag.
bool OpenSSLDecrypt(const TMessage& M, const ByteArray& Sealed, ByteArray& Plain) {
  const bool GCM = M.Mode == CM::cmGCM;
  // Sealed must hold at least TagSize bytes; every caller passes a complete engine output.
  const size_t D = Sealed.size() - M.TagSize;
  ByteArray Tag(Sealed.begin() + D, Sealed.end());
  EVP_CIPHER_CTX* C = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(C, OpenSSLCipher(M.Mode, M.Key.size()), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(C, GCM ? EVP_CTRL_GCM_SET_IVLEN : EVP_CTRL_CCM_SET_IVLEN,
                      static_cast<int>(M.Nonce.size()), nullptr);
  // CCM takes the expected tag up front and checks it inside the single data update, which is why
  // only GCM calls DecryptFinal_ex.
  if (!GCM) EVP_CIPHER_CTX_ctrl(C, EVP_CTRL_CCM_SET_TAG, M.TagSize, Tag.data());
  EVP_DecryptInit_ex(C, nullptr, nullptr, M.Key.data(), M.Nonce.data());
  int Len = 0;
  if (!GCM) EVP_DecryptUpdate(C, nullptr, &Len, nullptr, static_cast<int>(D));
  if (!M.AD.empty())
    EVP_DecryptUpdate(C, nullptr, &Len, M.AD.data(), static_cast<int>(M.AD.size()));
  Plain.assign(D + 16, 0);
  bool Ok = EVP_DecryptUpdate(C, Plain.data(), &Len, Sealed.data(), static_cast<int>(D)) > 0;
  if (GCM) {
    // GCM takes the expected tag only after all data and checks it in DecryptFinal_ex.
    EVP_CIPHER_CTX_ctrl(C, EVP_CTRL_GCM_SET_TAG, M.TagSize, Tag.data());
    int Fin = 0;
    Ok = Ok && EVP_DecryptFinal_ex(C, Plain.data() + Len, &Fin) == 1;
    Len += Fin;
  }
  // On a rejected tag Plain is left empty, so a comparison with the message fails visibly.
  Plain.resize(Ok ? Len : 0);
  EVP_CIPHER_CTX_free(C);
  return Ok;
}

ByteArray RandomBytes(std::mt19937& Rng, size_t Size) {
  ByteArray Out(Size);
  // Each byte is the low eight bits of one 32-bit draw.
  for (auto& B : Out) B = static_cast<uint8_t>(Rng());
  return Out;
}

// Round trip through our engine and OpenSSL's in both directions, then one
// flipped bit in the data, the tag or the associated data.
void CrossCheck(const TMessage& M, std::mt19937& Rng) {
  // Piece sizes, the flip target and the bit position all come from the same Rng, so a seed fixes
  // the whole run, messages included.
  const ByteArray Ours = EngineEncrypt(M, &Rng);
  ASSERT_EQ(Ours, OpenSSLEncrypt(M));
  ByteArray Plain;
  ASSERT_EQ(EngineDecrypt(M, Ours, Plain, &Rng), static_cast<int32_t>(M.Data.size()));
  // The extra 16 marker bytes are cut off before comparing.
  Plain.resize(M.Data.size());
  ASSERT_EQ(Plain, M.Data);
  ByteArray Theirs;
  ASSERT_TRUE(OpenSSLDecrypt(M, Ours, Theirs));
  ASSERT_EQ(Theirs, M.Data);

  // What Plain must still hold after a failed decryption: EngineDecrypt fills Sealed.size() + 16
  // bytes with 0xA5, and Sealed is as long as Ours.
  const ByteArray Untouched(Ours.size() + 16, 0xA5);
  // Targets 0 and 2 fall back to the tag when their region is empty, and 1 always hits the tag, so
  // exactly one bit always changes; the ciphertext is as long as Data, so M.Data.size() + k lands
  // in the tag.
  const int Target = static_cast<int>(Rng() % 3);
  TMessage Altered = M;
  ByteArray Sealed = Ours;
  if (Target == 0 && !M.Data.empty())
    Sealed[Rng() % M.Data.size()] ^= static_cast<uint8_t>(1u << (Rng() % 8));
  else if (Target == 2 && !M.AD.empty())
    Altered.AD[Rng() % M.AD.size()] ^= static_cast<uint8_t>(1u << (Rng() % 8));
  else
    Sealed[M.Data.size() + Rng() % M.TagSize] ^= static_cast<uint8_t>(1u << (Rng() % 8));
  // Only the bytes of AD change, never its length, so for CCM the declared lengths still match and
  // the failure comes from the tag check alone.
  ASSERT_EQ(EngineDecrypt(Altered, Sealed, Plain, &Rng), -1);
  ASSERT_EQ(Plain, Untouched);
}

template <class F>
void ExpectError(int32_t Code, const std::string& Message, F&& Action) {
  // Any other exception type escapes and fails the test through gtest; no exception at all is
  // reported as a failure.
  try {
    Action();
    ADD_FAILURE() << "no error, expected " << Code;
  } catch (const EDovariRirarureError& Err) {
    EXPECT_EQ(Err.ErrorCode(), Code);
    EXPECT_EQ(Err.Message(), Message);
  }
}

// The published GCM test cases (AES-128, -192 and -256 with 96-bit,
// 64-bit and 480-bit nonces).
struct TGCMVector {
  // Hex strings; an empty one means a zero-length field.
  const char *Key, *Nonce, *Plain, *AD, *Cipher, *Tag;
};

const char* const GCMKeyA = "feffe9928665731c6d6a8f9467308308";
const char* const GCMPlain64 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
// GCMPlain60 is the first 60 bytes of GCMPlain64, so its payload ends 12 bytes into a block.
const char* const GCMPlain60 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39";
const char* const GCMAD = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
// 60 bytes, the 480-bit nonce of cases 6, 12 and 18.
const char* const GCMNonce60 =
    "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728"
    "c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57a637b39b";

const TGCMVector GCMVectors[] = {
    // 1 and 2: zero key and nonce.
    {"00000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"00000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "0388dace60b6a392f328c2b971b2fe78",
     "ab6e47d42cec13bdf53a67b21257bddf"},
    // 3 to 6.
    {GCMKeyA, "cafebabefacedbaddecaf888", GCMPlain64, "",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {GCMKeyA, "cafebabefacedbaddecaf888", GCMPlain60, GCMAD,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {GCMKeyA, "cafebabefacedbad", GCMPlain60, GCMAD,
     "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c7423"
     "73806900e49f24b22b097544d4896b424989b5e1ebac0f07c23f4598",
     "3612d2e79e3b0785561be14aaca2fccb"},
    {GCMKeyA, GCMNonce60, GCMPlain60, GCMAD,
     "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca7"
     "01e4a9a4fba43c90ccdcb281d48c7c6fd62875d2aca417034c34aee5",
     "619cc5aefffe0bfa462af43c1699d050"},
    // 7 to 12: AES-192.
    {"000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "cd33b28ac773f74ba00ed1f312572435"},
    {"000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "98e7247c07f0fe411c267e4384b0f600",
     "2ff58d80033927ab8ef4d4587514f0fb"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c", "cafebabefacedbaddecaf888", GCMPlain64, "",
     "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c"
     "7d773d00c144c525ac619d18c84a3f4718e2448b2fe324d9ccda2710acade256",
     "9924a7c8587336bfb118024db8674a14"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c", "cafebabefacedbaddecaf888", GCMPlain60,
     GCMAD,
     "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c"
     "7d773d00c144c525ac619d18c84a3f4718e2448b2fe324d9ccda2710",
     "2519498e80f1478f37ba55bd6d27618c"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c", "cafebabefacedbad", GCMPlain60, GCMAD,
     "0f10f599ae14a154ed24b36e25324db8c566632ef2bbb34f8347280fc4507057"
     "fddc29df9a471f75c66541d4d4dad1c9e93a19a58e8b473fa0f062f7",
     "65dcc57fcf623a24094fcca40d3533f8"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c", GCMNonce60, GCMPlain60, GCMAD,
     "d27e88681ce3243c4830165a8fdcf9ff1de9a1d8e6b447ef6ef7b79828666e45"
     "81e79012af34ddd9e2f037589b292db3e67c036745fa22e7e9b7373b",
     "dcf566ff291c25bbb8568fc3d376a6d9"},
    // 13 to 18: AES-256.
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     GCMPlain64, "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     GCMPlain60, GCMAD,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbad",
     GCMPlain60, GCMAD,
     "c3762df1ca787d32ae47c13bf19844cbaf1ae14d0b976afac52ff7d79bba9de0"
     "feb582d33934a4f0954cc2363bc73f7862ac430e64abe499f47c9b1f",
     "3a337dbf46a792c45e454913fe2ea8f2"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", GCMNonce60, GCMPlain60,
     GCMAD,
     "5a8def2f0c9e53f1f75d7853659e2a20eeb2b22aafde6419a058ab4f6f746bf4"
     "0fc0c3b780f244452da3ebf1c5d82cdea2418997200ef82e44ae7e3f",
     "a44a8266ee1c8eb0c8b5d4cf5ae9f19a"},
};

TEST(GCM, PublishedTestCases) {
  OnEveryGHASHPath([&] {
    // Seeded inside the lambda, so each GHASH path sees the same piece sizes.
    std::mt19937 Rng(1);
    int Case = 0;
    for (const TGCMVector& V : GCMVectors) {
      SCOPED_TRACE(++Case);
      const TMessage M = {CM::cmGCM, Hex(V.Key), Hex(V.Nonce), Hex(V.AD), Hex(V.Plain), 16};
      // Expected is the published ciphertext followed by the full 16-byte tag.
      const ByteArray Expected = JoinByteArrays(Hex(V.Cipher), Hex(V.Tag));
      EXPECT_EQ(EngineEncrypt(M), Expected);
      EXPECT_EQ(EngineEncrypt(M, &Rng), Expected);
      ByteArray Plain;
      EXPECT_EQ(EngineDecrypt(M, Expected, Plain, &Rng), static_cast<int32_t>(M.Data.size()));
      Plain.resize(M.Data.size());
      EXPECT_EQ(Plain, M.Data);
      // A shorter tag is the prefix of the full one.
      TMessage Short = M;
      Short.TagSize = 12;
      // 12 bytes of tag means dropping the last 4 bytes of Expected.
      EXPECT_EQ(EngineEncrypt(Short), ByteArray(Expected.begin(), Expected.end() - 4));
      // Without payload the phase switch may be left out before finalising.
      if (M.Data.empty()) {
        EXPECT_EQ(EngineEncrypt(M, nullptr, false), Expected);
      }
    }
  });
}

TEST(GCM, RandomisedAgainstOpenSSL) {
  OnEveryGHASHPath([&] {
    // Seeded inside the lambda as well, so both GHASH paths check the same 480 messages.
    std::mt19937 Rng(2024);
    for (size_t KeyLen : {16, 24, 32})
      for (int I = 0; I < 160; ++I) {
        TMessage M;
        M.Mode = CM::cmGCM;
        M.Key = RandomBytes(Rng, KeyLen);
        // Nonce lengths 1 to 64, not just 12, so counters derived from longer or shorter nonces
        // are covered.
        M.Nonce = RandomBytes(Rng, 1 + Rng() % 64);
        M.AD = RandomBytes(Rng, Rng() % 101);
        M.Data = RandomBytes(Rng, Rng() % 301);
        // Tag sizes cycle through 1 to 16 across the 160 messages of each key size.
        M.TagSize = 1 + I % 16;
        SCOPED_TRACE(testing::Message()
                     << "key " << KeyLen << " nonce " << M.Nonce.size() << " ad " << M.AD.size()
                     << " data " << M.Data.size() << " tag " << M.TagSize);
        CrossCheck(M, Rng);
      }
  });
}

TEST(GCM, ShortInputAndTagSizes) {
  OnEveryGHASHPath([&] {
    // Fewer bytes than the tag: the size query answers 1 and the finalisation
    // fails the check instead of reading before its data.
    const TMessage M = {CM::cmGCM, ByteArray(16, 1), ByteArray(12, 2), {}, {}, 16};
    // All three lengths are below the 16-byte tag, and the marker buffer of Len + 16 bytes must
    // come back untouched.
    for (size_t Len : {0, 1, 15}) {
      ByteArray Plain;
      EXPECT_EQ(EngineDecrypt(M, ByteArray(Len, 3), Plain), -1);
      EXPECT_EQ(Plain, ByteArray(Len + 16, 0xA5));
    }
    // Tag sizes outside 1 to 16 are refused at initialisation, either way.
    for (int32_t Tag : {0, -1, 17}) {
      TMessage Bad = M;
      Bad.TagSize = Tag;
      TTestSymmetricKey Key(Bad.Key, {});
      auto E = MakeEngine(Bad, Key);
      // The same engine is initialised twice; both directions must refuse the tag size.
      ExpectError(88077, "Invalid property value", [&] { E->InitializeEncryption(); });
      ExpectError(88077, "Invalid property value", [&] { E->InitializeDecryption(); });
    }
  });
}

// NIST SP 800-38C, Appendix C, examples 1 to 4.
TEST(CCM, SP800_38CExamples) {
  const ByteArray Key = Hex("404142434445464748494a4b4c4d4e4f");
  ByteArray AD4;
  // 65536 bytes, each the low byte of its index.
  for (int I = 0; I < 65536; ++I) AD4.push_back(static_cast<uint8_t>(I));
  struct TCase {
    int32_t Tag;
    ByteArray Nonce, AD, Plain, Sealed;
  } Cases[] = {
      {4, Hex("10111213141516"), Hex("0001020304050607"), Hex("20212223"), Hex("7162015b4dac255d")},
      {6, Hex("1011121314151617"), Hex("000102030405060708090a0b0c0d0e0f"),
       Hex("202122232425262728292a2b2c2d2e2f"),
       Hex("d2a1f0e051ea5f62081a7792073d593d1fc64fbfaccd")},
      {8, Hex("101112131415161718191a1b"), Hex("000102030405060708090a0b0c0d0e0f10111213"),
       Hex("202122232425262728292a2b2c2d2e2f3031323334353637"),
       Hex("e3b201a9f5b71a7a9b1ceaeccd97e70b6176aad9a4428aa5484392fbc1b09951")},
      {14, Hex("101112131415161718191a1b1c"), AD4,
       Hex("202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"),
       Hex("69915dad1e84c6376a68c2967e4dab615ae0fd1faec44cc484828529463ccf72"
           "b4ac6bec93e8598e7f0dadbcea5b")},
  };
  std::mt19937 Rng(3);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Tag);
    const TMessage M = {CM::cmCCM, Key, C.Nonce, C.AD, C.Plain, C.Tag};
    EXPECT_EQ(EngineEncrypt(M), C.Sealed);
    EXPECT_EQ(EngineEncrypt(M, &Rng), C.Sealed);
    ByteArray Plain;
    EXPECT_EQ(EngineDecrypt(M, C.Sealed, Plain, &Rng), static_cast<int32_t>(C.Plain.size()));
    Plain.resize(C.Plain.size());
    EXPECT_EQ(Plain, C.Plain);
  }
}

TEST(CCM, RandomisedAgainstOpenSSL) {
  // 3 key sizes x 7 nonce lengths (7 to 13) x 7 tag sizes (4 to 16, even) x 2 gives 294 messages;
  // I == 0 forces empty associated data, while I == 1 may still draw 0.
  std::mt19937 Rng(38);
  for (size_t KeyLen : {16, 24, 32})
    for (int N = 7; N <= 13; ++N)
      for (int32_t Tag = 4; Tag <= 16; Tag += 2)
        for (int I = 0; I < 2; ++I) {
          TMessage M;
          M.Mode = CM::cmCCM;
          M.Key = RandomBytes(Rng, KeyLen);
          M.Nonce = RandomBytes(Rng, N);
          M.AD = RandomBytes(Rng, I == 0 ? 0 : Rng() % 101);
          M.Data = RandomBytes(Rng, Rng() % 301);
          M.TagSize = Tag;
          SCOPED_TRACE(testing::Message()
                       << "key " << KeyLen << " nonce " << N << " ad " << M.AD.size() << " data "
                       << M.Data.size() << " tag " << Tag);
          CrossCheck(M, Rng);
        }
  // The associated-data length prefix changes form above 65279 bytes.
  for (size_t ADLen : {65279, 65280}) {
    TMessage M = {CM::cmCCM,
                  RandomBytes(Rng, 16),
                  RandomBytes(Rng, 13),
                  RandomBytes(Rng, ADLen),
                  RandomBytes(Rng, 40),
                  16};
    SCOPED_TRACE(ADLen);
    CrossCheck(M, Rng);
  }
}

TEST(CCM, DeclaredLengthsMustBeMet) {
  std::mt19937 Rng(5);
  // 11-byte nonce, 9 bytes of associated data, 12 of payload and an 8-byte tag.
  const TMessage M = {CM::cmCCM,           RandomBytes(Rng, 16), RandomBytes(Rng, 11),
                      RandomBytes(Rng, 9), RandomBytes(Rng, 12), 8};
  const ByteArray Sealed = EngineEncrypt(M);

  // Encryption: 10 payload bytes fed where 12 were declared, or one
  // associated-data byte short, raise at finalisation, the size query too.
  for (int Short : {0, 1}) {
    TTestSymmetricKey Key(M.Key, {});
    auto E = MakeEngine(M, Key);
    E->InitializeEncryption();
    uint8_t Out[64];
    int32_t Room = 64;
    // Short = 0 feeds all 9 associated bytes and then 10 payload bytes; Short = 1 feeds 8
    // associated bytes and all 12 payload bytes.
    E->EncryptUpdate(M.AD.data(), static_cast<int32_t>(M.AD.size()) - Short, Out, Room);
    E->SetAssociatedData(false);
    Room = 64;
    E->EncryptUpdate(M.Data.data(), Short ? 12 : 10, Out, Room);
    Room = 0;
    // Room 0 with a null output is the size query, which must fail the same way as the real
    // finalisation.
    ExpectError(88100, "Invalid input block size", [&] { E->FinalizeEncryption(nullptr, Room); });
    Room = 64;
    ExpectError(88100, "Invalid input block size", [&] { E->FinalizeEncryption(Out, Room); });
  }

  // Decryption: the same message against other declared lengths gives -1.
  ByteArray Plain;
  // The unchanged message decrypts to its 12 bytes, so the failures below come from the declared
  // lengths alone.
  ASSERT_EQ(EngineDecrypt(M, Sealed, Plain), 12);
  TMessage Declared = M;
  // Sealed is 20 bytes, so 12 bytes of ciphertext meet a declared payload of 14.
  Declared.Data.resize(14);  // payload declared as 14 bytes
  EXPECT_EQ(EngineDecrypt(Declared, Sealed, Plain), -1);
  EXPECT_EQ(Plain, ByteArray(Sealed.size() + 16, 0xA5));
  TTestSymmetricKey Key(M.Key, {});
  auto E = MakeEngine(M, Key);
  // Set before InitializeDecryption, so it replaces the 9 from MakeEngine for this message; 9
  // bytes fed against 10 declared must fail.
  E->SetAssociatedDataSize(10);
  E->InitializeDecryption();
  uint8_t Dummy[1];
  int32_t Room = 1;
  E->DecryptUpdate(M.AD.data(), static_cast<int32_t>(M.AD.size()), Dummy, Room);
  E->SetAssociatedData(false);
  Room = 1;
  E->DecryptUpdate(Sealed.data(), static_cast<int32_t>(Sealed.size()), Dummy, Room);
  ByteArray Out(64, 0xA5);
  Room = 64;
  E->FinalizeDecryption(Out.data(), Room);
  EXPECT_EQ(Room, -1);
  EXPECT_EQ(Out, ByteArray(64, 0xA5));
}

TEST(CCM, ParameterChecks) {
  struct TCase {
    size_t Nonce;
    int32_t Tag;
    int64_t Payload, AD;
    int32_t Code;
    const char* Message;
  } Cases[] = {
      {13, 16, 65535, 0, 0, ""},
      {13, 16, 65536, 0, 88100, "Invalid input block size"},
      {7, 4, INT64_MAX, 0, 0, ""},
      {12, 16, -1, 0, 88100, "Invalid input block size"},
      {12, 16, 0, -1, 88100, "Invalid input block size"},
      {6, 16, 0, 0, 88070, "Invalid key material"},
      {14, 16, 0, 0, 88070, "Invalid key material"},
      {12, 5, 0, 0, 88077, "Invalid property value"},
      {12, 2, 0, 0, 88077, "Invalid property value"},
      {12, 18, 0, 0, 88077, "Invalid property value"},
  };
  // One key serves every case; each case gets a fresh engine.
  TTestSymmetricKey Key(ByteArray(16, 1), {});
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Nonce << " " << C.Tag << " " << C.Payload);
    auto E = TElBuiltInAESSymmetricCrypto::Create(0x7005, CM::cmCCM);
    E->SetKeyMaterial(&Key);
    E->SetNonce(ByteArray(C.Nonce, 2));
    E->SetTagSize(C.Tag);
    E->SetPayloadSize(C.Payload);
    E->SetAssociatedDataSize(C.AD);
    if (C.Code == 0) {
      EXPECT_NO_THROW(E->InitializeEncryption());
    } else {
      ExpectError(C.Code, C.Message, [&] { E->InitializeEncryption(); });
    }
  }
}

TEST(AEAD, PhaseSwitchAndBlockSize) {
  TTestSymmetricKey Key(ByteArray(16, 1), ByteArray(16, 0));
  auto CBC = TElBuiltInAESSymmetricCrypto::Create(0x7005, CM::cmCBC);
  CBC->SetKeyMaterial(&Key);
  // Only the AEAD modes have a phase switch; CBC refuses it.
  ExpectError(88076, "Invalid cipher mode of operation", [&] { CBC->SetAssociatedData(false); });

  auto GCM = TElBuiltInAESSymmetricCrypto::Create(0x7005, CM::cmGCM);
  GCM->SetKeyMaterial(&Key);
  GCM->SetTagSize(16);
  GCM->InitializeEncryption();
  EXPECT_TRUE(GCM->AssociatedData());
  // The switch goes one way: repeating false is accepted, going back to true raises.
  GCM->SetAssociatedData(false);
  GCM->SetAssociatedData(false);  // no change
  ExpectError(88077, "Invalid property value", [&] { GCM->SetAssociatedData(true); });

  // Both modes need a 16-byte block.
  TTestSymmetricKey Key8(ByteArray(16, 1), {});
  for (CM Mode : {CM::cmGCM, CM::cmCCM}) {
    auto Blowfish = TElBuiltInBlowfishSymmetricCrypto::Create(Mode);
    Blowfish->SetKeyMaterial(&Key8);
    Blowfish->SetNonce(ByteArray(12, 0));
    Blowfish->SetTagSize(8);
    // Blowfish has an 8-byte block, so both modes must be refused at initialisation, not at the
    // first update.
    ASSERT_EQ(Blowfish->BlockSize(), 8);
    ExpectError(88076, "Invalid cipher mode of operation",
                [&] { Blowfish->InitializeEncryption(); });
  }
}

TEST(AEAD, OneShotLeavesRoomForTheTagAndDirectionsDoNotMix) {
  // CCM without associated data: the one-shot gives ciphertext and tag, and
  // asks room for both instead of claiming a tag it had no room to write.
  std::mt19937 Rng(9);
  const TMessage M = {CM::cmCCM, RandomBytes(Rng, 16), RandomBytes(Rng, 12),
                      {},        RandomBytes(Rng, 32), 16};
  TTestSymmetricKey Key(M.Key, {});
  auto E = MakeEngine(M, Key);
  int32_t Size = 0;
  E->Encrypt(M.Data.data(), 32, nullptr, Size);
  // 48 = 32 bytes of ciphertext + 16 of tag.
  EXPECT_EQ(Size, 48);
  ByteArray Out(48);
  // Room for the ciphertext alone must raise instead of writing the data and dropping the tag.
  Size = 32;
  ExpectError(88080, "Buffer too small", [&] { E->Encrypt(M.Data.data(), 32, Out.data(), Size); });
  Size = 48;
  E->Encrypt(M.Data.data(), 32, Out.data(), Size);
  EXPECT_EQ(Size, 48);
  EXPECT_EQ(Out, EngineEncrypt(M));

  // Bytes collected by the decryption updates of a message started for
  // encryption are refused at its finalisation, not copied into one block.
  auto G = TElBuiltInAESSymmetricCrypto::Create(0x7005, CM::cmGCM);
  G->SetKeyMaterial(&Key);
  G->SetTagSize(16);
  G->InitializeEncryption();
  G->SetAssociatedData(false);
  const ByteArray In(40, 3);
  Size = 64;
  // A decryption update on a message initialised for encryption.
  G->DecryptUpdate(In.data(), 40, Out.data(), Size);
  ByteArray Final(64);
  Size = 64;
  ExpectError(88076, "Invalid cipher mode of operation",
              [&] { G->FinalizeEncryption(Final.data(), Size); });
}

TEST(AEAD, ParametersChangedAfterInitialisingWaitForTheNextMessage) {
  std::mt19937 Rng(11);
  for (CM Mode : {CM::cmGCM, CM::cmCCM}) {
    SCOPED_TRACE(int(Mode));
    const TMessage M = {
        Mode, RandomBytes(Rng, 16), RandomBytes(Rng, 12), RandomBytes(Rng, 5), RandomBytes(Rng, 21),
        12};
    const ByteArray Sealed = EngineEncrypt(M);
    TTestSymmetricKey Key(M.Key, {});
    // Encryption: a tag size or declared lengths written mid-message change
    // nothing in it (a tag size of 100 would not even fit one block).
    auto E = MakeEngine(M, Key);
    E->InitializeEncryption();
    // A tag of 100 bytes and lengths of 1 and 2 after initialisation must leave this message
    // unchanged.
    E->SetTagSize(100);
    E->SetAssociatedDataSize(1);
    E->SetPayloadSize(2);
    ByteArray Out(Sealed.size() + 100);
    int32_t Room = static_cast<int32_t>(Out.size());
    // The associated-data update must write nothing here, since the payload update writes from
    // Out's start too.
    E->EncryptUpdate(M.AD.data(), 5, Out.data(), Room);
    E->SetAssociatedData(false);
    Room = static_cast<int32_t>(Out.size());
    E->EncryptUpdate(M.Data.data(), 21, Out.data(), Room);
    // Rest is the capacity left behind the payload bytes and comes back as the tag and held-back
    // bytes that were written.
    int32_t Rest = static_cast<int32_t>(Out.size()) - Room;
    E->FinalizeEncryption(Out.data() + Room, Rest);
    Out.resize(static_cast<size_t>(Room + Rest));
    EXPECT_EQ(Out, Sealed);
    // Decryption likewise.
    auto D = MakeEngine(M, Key);
    D->InitializeDecryption();
    D->SetTagSize(100);
    D->SetPayloadSize(2);
    Room = 1;
    D->DecryptUpdate(M.AD.data(), 5, Out.data(), Room);
    D->SetAssociatedData(false);
    Room = 1;
    D->DecryptUpdate(Sealed.data(), static_cast<int32_t>(Sealed.size()), Out.data(), Room);
    ByteArray Plain(64);
    Room = 64;
    // The full 21 bytes must come back, so neither the tag size of 100 nor the declared payload of
    // 2 took effect.
    D->FinalizeDecryption(Plain.data(), Room);
    ASSERT_EQ(Room, 21);
    Plain.resize(21);
    EXPECT_EQ(Plain, M.Data);
  }
}

TEST(AEAD, CounterStepAndBitCount) {
  struct TStep {
    const char *From, *To;
  } Steps[] = {
      // q = 2: the carry stays inside the last two bytes.
      {"01aaaaaaaaaaaaaaaaaaaaaaaaaa12ff", "01aaaaaaaaaaaaaaaaaaaaaaaaaa1300"},
      {"01aaaaaaaaaaaaaaaaaaaaaaaaaaffff", "01aaaaaaaaaaaaaaaaaaaaaaaaaa0000"},
      // q = 8.
      {"07bbbbbbbbbbbbbb00ffffffffffffff", "07bbbbbbbbbbbbbb0100000000000000"},
  };
  for (const TStep& S : Steps) {
    const ByteArray From = Hex(S.From);
    ByteArray To(16, 0);
    StepCCMCounter(From, To);
    EXPECT_EQ(To, Hex(S.To));
    ByteArray InPlace = From;
    // Source and destination may be the same array.
    StepCCMCounter(InPlace, InPlace);
    EXPECT_EQ(InPlace, Hex(S.To));
  }
  ByteArray Short(8, 0xFF), Dest(8, 0);
  // With an input shorter than 16 bytes the expected output is eight zero bytes.
  StepCCMCounter(Short, Dest);
  EXPECT_EQ(Dest, ByteArray(8, 0));

  // Pairs of value and expected bit count: 0 and negative values count 0, 255 needs 8 bits and 256
  // needs 9.
  const std::pair<int64_t, int32_t> Bits[] = {{0, 0},   {-5, 0},     {1, 1},         {255, 8},
                                              {256, 9}, {65535, 16}, {INT64_MAX, 63}};
  for (auto [Value, Count] : Bits) EXPECT_EQ(CountSignificantBits(Value), Count) << Value;
}

}  // namespace
