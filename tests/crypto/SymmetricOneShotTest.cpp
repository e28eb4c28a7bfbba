// The front end's one-shot operations through the default provider: buffers
// and streams against the step-by-step operations, size queries, progress and
// cancelling, stream faults, the class-level operations, and the AEAD
// operations in GCM and CCM against OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "crypto/SBSymmetricCrypto.h"
#include "crypto/SBSymmetricCryptoFactory.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBUtils.h"
#include "platform/rtl/Streams.h"

namespace {

using testsupport::Pattern;

using SBSymmetricCrypto::EElSymmetricCryptoError;
using M = TSBSymmetricCryptoMode;
using P = TSBSymmetricCipherPadding;
using Events = std::vector<std::pair<int64_t, int64_t>>;

// 16 bytes gives AES-128, 24 gives AES-192, and any other size, 32 included, gives AES-256.
int32_t AESAlg(size_t KeyBytes) {
  return KeyBytes == 16 ? algAES128 : KeyBytes == 24 ? algAES192 : algAES256;
}

// A front end with its key material (which outlives it).
struct TCipher {
  // KM is declared before Crypto, so members are destroyed in reverse order: Crypto first, then
  // KM, which keeps the material alive as long as the front end that points to it.
  std::unique_ptr<TElSymmetricKeyMaterial> KM;
  std::unique_ptr<TElSymmetricCrypto> Crypto;
  // This holds one (Total, Current) pair per progress event, in the order reported.
  Events Progress;
  int CancelAt = -1;  // index of the event whose handler cancels

  // Key and IV come from Seed and Seed + 1, so different seeds give different keys and IVs.
  TCipher(size_t KeyBytes, M Mode, P Padding, uint32_t Seed = 1) {
    KM = TElSymmetricKeyMaterial::Create();
    KM->SetKey(Pattern(KeyBytes, Seed));
    KM->SetIV(Pattern(16, Seed + 1));
    Crypto = TElAESSymmetricCrypto::Create(AESAlg(KeyBytes), Mode);
    Crypto->SetKeyMaterial(KM.get());
    Crypto->SetPadding(Padding);
    // The handler checks that the sender is this front end. It sets Cancel when the number of
    // events so far equals CancelAt, so CancelAt = 1 cancels at the second event. The cancelling
    // event is still recorded.
    Crypto->SetOnProgress([this](TObject* Sender, int64_t Total, int64_t Current, bool& Cancel) {
      EXPECT_EQ(Sender, Crypto.get());
      if (static_cast<int>(Progress.size()) == CancelAt) Cancel = true;
      Progress.emplace_back(Total, Current);
    });
  }

  // Initialise, one update, finalise.
  ByteArray StepByStep(bool Encrypt, const ByteArray& In) {
    // 64 bytes of slack leave room for padding or a tag beyond the input length.
    ByteArray Out(In.size() + 64);
    // Room goes in as capacity and comes back as the count the update wrote.
    int32_t Room = static_cast<int32_t>(Out.size());
    if (Encrypt) {
      Crypto->InitializeEncryption();
      Crypto->EncryptUpdate(In.data(), static_cast<int32_t>(In.size()), Out.data(), Room);
    } else {
      Crypto->InitializeDecryption();
      Crypto->DecryptUpdate(In.data(), static_cast<int32_t>(In.size()), Out.data(), Room);
    }
    // The final step gets what capacity is left and writes right after the update's output.
    int32_t Final = static_cast<int32_t>(Out.size()) - Room;
    if (Encrypt)
      Crypto->FinalizeEncryption(Out.data() + Room, Final);
    else
      Crypto->FinalizeDecryption(Out.data() + Room, Final);
    // If the update wrote 32 bytes and the final step 16, Out keeps 48.
    Out.resize(static_cast<size_t>(Room + Final));
    return Out;
  }

  // Size query, then the call into a buffer of that size.
  ByteArray Buffer(bool Encrypt, const ByteArray& In) {
    // A size of 0 with a null buffer makes the first call a size query.
    int32_t Size = 0;
    const auto Call = [&](void* Out) {
      if (Encrypt)
        Crypto->Encrypt(In.data(), static_cast<int32_t>(In.size()), Out, Size);
      else
        Crypto->Decrypt(In.data(), static_cast<int32_t>(In.size()), Out, Size);
    };
    Call(nullptr);
    // The exact room (at least 1: a room of 0 is a size query).
    ByteArray Out(static_cast<size_t>(std::max(Size, 1)));
    // Size is reset to the buffer's capacity before the real call. On return it holds the bytes
    // written, which the resize then keeps.
    Size = static_cast<int32_t>(Out.size());
    Call(Out.data());
    Out.resize(static_cast<size_t>(Size));
    return Out;
  }

  // The stream forms start from position 0 of a memory stream. A decryption count of 0 reads to
  // the end.
  ByteArray Stream(bool Encrypt, const ByteArray& In) {
    TMemoryStream Src(In), Dst;
    if (Encrypt)
      Crypto->Encrypt(Src, Dst);
    else
      Crypto->Decrypt(Src, Dst, 0);
    return Dst.Bytes();
  }
};

// This returns the message of the front end's error raised by Call, through the shared test
// helper.
template <class F>
std::string FrontError(F&& Call) {
  return testsupport::ErrorMessageOf<EElSymmetricCryptoError>(std::forward<F>(Call));
}

// Every mode, padding and size combination is checked: each one-shot form must equal the
// step-by-step result, and each must decrypt back to the plaintext.
TEST(SymmetricOneShot, BuffersAndStreamsEqualTheStepByStepResults) {
  const M Modes[] = {M::cmECB, M::cmCBC, M::cmCTR, M::cmCFB8};
  const P Paddings[] = {P::cpNone, P::cpPKCS5, P::cpANSIX923};
  // The sizes cover empty input, a partial block, a whole block, a 64 KiB piece plus one block,
  // and several pieces.
  const size_t Sizes[] = {0, 1, 16, 33, 65536 + 16, 200000};
  for (M Mode : Modes)
    for (P Padding : Paddings)
      for (size_t Size : Sizes) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << int(Mode) << " padding " << int(Padding) << " size " << Size);
        // Size % 3 == 0 picks a 32-byte key; that covers the sizes 0 and 33. The others get 16
        // bytes. The seed follows the size, so each case has its own key and IV.
        TCipher C(Size % 3 == 0 ? 32 : 16, Mode, Padding, static_cast<uint32_t>(Size));
        const ByteArray Plain = Pattern(Size, 99);
        ByteArray Reference;
        // The step-by-step run decides whether the combination is accepted at all. A refusal there
        // must be matched by both one-shot forms.
        try {
          Reference = C.StepByStep(true, Plain);
        } catch (const Exception&) {
          // Block modes without padding refuse a partial block: so do the one-shots.
          EXPECT_ANY_THROW(C.Buffer(true, Plain));
          EXPECT_ANY_THROW(C.Stream(true, Plain));
          continue;
        }
        EXPECT_EQ(C.Buffer(true, Plain), Reference);
        EXPECT_EQ(C.Stream(true, Plain), Reference);
        // All three decryption forms must restore the plaintext from the same reference.
        EXPECT_EQ(C.StepByStep(false, Reference), Plain);
        EXPECT_EQ(C.Buffer(false, Reference), Plain);
        EXPECT_EQ(C.Stream(false, Reference), Plain);
      }
}

// Size queries answer an estimate. Encryption adds a padding block for block modes with padding,
// even on whole blocks (16 to 32). Decryption answers the input length, because the padding is
// unknown until decryption. Stream modes and cpNone answer the input length. GCM adds room for the
// 16-byte tag (20 to 36).
TEST(SymmetricOneShot, SizeQueriesAnswerTheEstimateAndMakeNoContext) {
  struct {
    M Mode;
    P Padding;
    int32_t In, Encrypt, Decrypt;
  } const Cases[] = {
      {M::cmCBC, P::cpPKCS5, 16, 32, 16},  {M::cmCBC, P::cpPKCS5, 20, 32, 20},
      {M::cmECB, P::cpANSIX923, 0, 16, 0}, {M::cmCBC, P::cpNone, 20, 20, 20},
      {M::cmCTR, P::cpPKCS5, 20, 20, 20},  {M::cmCFB8, P::cpANSIX923, 7, 7, 7},
      {M::cmGCM, P::cpPKCS5, 20, 36, 20},  // the tag has room
  };
  for (const auto& Case : Cases) {
    TCipher C(16, Case.Mode, Case.Padding);
    const ByteArray In(static_cast<size_t>(Case.In));
    int32_t Size = 0;
    // A null output buffer with Size 0 is the query. The input's content does not matter.
    C.Crypto->Encrypt(In.data(), Case.In, nullptr, Size);
    EXPECT_EQ(Size, Case.Encrypt);
    Size = 0;
    C.Crypto->Decrypt(In.data(), Case.In, nullptr, Size);
    EXPECT_EQ(Size, Case.Decrypt);
    // Neither query may create a context.
    EXPECT_EQ(C.Crypto->Context(), nullptr);
  }

  // Decrypting a full padding block leaves only the data.
  TCipher C(16, M::cmCBC, P::cpPKCS5);
  // 16 bytes with PKCS5 padding encrypt to 32, a whole padding block being added.
  const ByteArray Cipher = C.Buffer(true, Pattern(16, 5));
  ASSERT_EQ(Cipher.size(), 32u);
  // The room equals the 32-byte estimate. Decryption then reports 16 once the padding is stripped.
  int32_t Size = 32;
  ByteArray Out(32);
  C.Crypto->Decrypt(Cipher.data(), 32, Out.data(), Size);
  EXPECT_EQ(Size, 16);

  // Too small a room is refused before the context is touched.
  TElCustomCryptoContext* Before = C.Crypto->Context();
  // A room of 31 is one short of the 32-byte estimate for 20 bytes under CBC with PKCS5.
  Size = 31;
  EXPECT_EQ(FrontError([&] { C.Crypto->Encrypt(Out.data(), 20, Out.data(), Size); }),
            "Output buffer too small");
  EXPECT_EQ(C.Crypto->Context(), Before);
}

// Buffer encryption reports progress after each 65536-byte chunk against the input length as
// total: 65536, 131072 and 196608, then 200000 for the last 3392 bytes.
TEST(SymmetricOneShot, BufferEncryptionReportsProgressPerChunkAndCancels) {
  const ByteArray Plain = Pattern(200000, 7);
  TCipher C(16, M::cmCTR, P::cpNone);
  const ByteArray Reference = C.StepByStep(true, Plain);
  EXPECT_EQ(C.Buffer(true, Plain), Reference);
  EXPECT_EQ(C.Progress,
            (Events{{200000, 65536}, {200000, 131072}, {200000, 196608}, {200000, 200000}}));

  // Decryption works in one piece and reports nothing; nor does an empty input.
  C.Progress.clear();
  EXPECT_EQ(C.Buffer(false, Reference), Plain);
  EXPECT_EQ(C.Buffer(true, {}), ByteArray());
  EXPECT_TRUE(C.Progress.empty());

  // The handler cancels at the second event, after 131072 bytes.
  C.CancelAt = 1;
  ByteArray Out(Plain.size(), 0);
  int32_t Size = static_cast<int32_t>(Out.size());
  EXPECT_EQ(FrontError([&] {
              C.Crypto->Encrypt(Plain.data(), static_cast<int32_t>(Plain.size()), Out.data(), Size);
            }),
            "Operation interrupted by user");
  // Two events are recorded, and none after the cancel.
  EXPECT_EQ(C.Progress.size(), 2u);
  // The first two chunks were written and match the reference. The third chunk's start is left as
  // the zero it was given.
  EXPECT_TRUE(std::equal(Out.begin(), Out.begin() + 131072, Reference.begin()));
  EXPECT_EQ(Out[131072], 0);
}

// Stream encryption reads in 16384-byte pieces. It reports once before the first piece, after
// every piece, and once more after the final step.
TEST(SymmetricOneShot, StreamsReportProgressAroundEveryPiece) {
  TCipher C(16, M::cmCBC, P::cpPKCS5);
  const ByteArray Plain = Pattern(40000, 3);
  const ByteArray Cipher = C.Stream(true, Plain);
  EXPECT_EQ(Cipher.size(), 40016u);
  // 40000 bytes come as pieces of 16384, 16384 and 7232. The final event repeats 40000 after the
  // padding block.
  EXPECT_EQ(C.Progress,
            (Events{{40000, 0}, {40000, 16384}, {40000, 32768}, {40000, 40000}, {40000, 40000}}));

  // An empty stream: an event before and after, and one padding block.
  C.Progress.clear();
  EXPECT_EQ(C.Stream(true, {}).size(), 16u);
  EXPECT_EQ(C.Progress, (Events{{0, 0}, {0, 0}}));

  // Decryption from the middle of a stream, limited by InCount.
  TMemoryStream Src(JoinByteArrays(Pattern(5, 1), Cipher)), Dst;
  Src.SetPosition(5);
  C.Progress.clear();
  C.Crypto->Decrypt(Src, Dst, 1000000);  // more than the rest: the rest
  EXPECT_EQ(Dst.Bytes(), Plain);
  // The total is what remains from the starting position (40016), not the stream size (40021).
  EXPECT_EQ(C.Progress.front(), (std::pair<int64_t, int64_t>(40016, 0)));

  C.Progress.clear();
  // The third event is the one after 32768 bytes have been read, so the handler cancels there.
  C.CancelAt = 2;
  TMemoryStream Src2(Cipher), Dst2;
  EXPECT_EQ(FrontError([&] { C.Crypto->Decrypt(Src2, Dst2, 0); }), "Operation interrupted by user");
  EXPECT_EQ(Dst2.Bytes().size(), 32768u - 16);  // CBC holds back the padding block
}

// CTR with no padding maps bytes one to one. The stream position after decryption shows exactly
// how much input was consumed.
TEST(SymmetricOneShot, StreamDecryptionCountsHonourInCount) {
  TCipher C(16, M::cmCTR, P::cpNone);
  const ByteArray Plain = Pattern(100, 4);
  const ByteArray Cipher = C.StepByStep(true, Plain);
  // 0 means everything, and a count inside the data stops there. A negative count reads nothing
  // and leaves the position at 0.
  for (const auto& [InCount, Expected] :
       std::vector<std::pair<int64_t, size_t>>{{0, 100}, {40, 40}, {100, 100}, {-5, 0}}) {
    TMemoryStream Src(Cipher), Dst;
    C.Crypto->Decrypt(Src, Dst, InCount);
    EXPECT_EQ(Dst.Bytes(), ByteArray(Plain.begin(), Plain.begin() + Expected)) << InCount;
    EXPECT_EQ(Src.Position(), static_cast<int64_t>(Expected));
  }
}

// A stream that claims Claimed bytes and delivers Delivered of them, then
// answers every read with Tail (0: nothing, -1: failure). Writes return Write.
class TFaultyStream : public TStream {
 public:
  // The sentinel -2 makes writes take every byte offered.
  TFaultyStream(int64_t Claimed, int64_t Delivered, int32_t Tail, int32_t Write = -2)
      : FClaimed(Claimed), FDelivered(Delivered), FTail(Tail), FWrite(Write) {}
  using TStream::Read;
  using TStream::Write;
  // Until Delivered bytes have been read, each read fills min(Count, remaining) bytes with 0x11.
  // After that, every read returns Tail without touching the buffer.
  int32_t Read(void* Buffer, int32_t Count) override {
    if (FPos >= FDelivered) return FTail;
    const int32_t N = static_cast<int32_t>(std::min<int64_t>(Count, FDelivered - FPos));
    std::memset(Buffer, 0x11, static_cast<size_t>(N));
    FPos += N;
    return N;
  }
  int32_t Write(const void*, int32_t Count) override { return FWrite == -2 ? Count : FWrite; }
  // Seeking from the end answers Claimed + Offset without moving FPos. A size check therefore sees
  // Claimed bytes while reads stop at Delivered. The other origins move FPos.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    if (Origin == TSeekOrigin::soEnd) return FClaimed + Offset;
    if (Origin == TSeekOrigin::soBeginning) FPos = Offset;
    if (Origin == TSeekOrigin::soCurrent) FPos += Offset;
    return FPos;
  }

 private:
  int64_t FClaimed, FDelivered, FPos = 0;
  int32_t FTail, FWrite;
};

TEST(SymmetricOneShot, StreamsStopOnReadsThatDeliverNothingAndOnFailedWrites) {
  for (int32_t Tail : {0, -1}) {
    TCipher C(16, M::cmCTR, P::cpNone);
    // The stream claims 50000 bytes but delivers 20000. Encryption must raise a read error rather
    // than stop early with a short result or retry without end.
    TFaultyStream Src(50000, 20000, Tail);
    TMemoryStream Dst;
    try {
      C.Crypto->Encrypt(Src, Dst);
      ADD_FAILURE() << "no error";
    } catch (const EReadError& E) {
      EXPECT_EQ(E.Message(), "Stream read error");
    }
    TFaultyStream Src2(50000, 20000, Tail);
    EXPECT_THROW(C.Crypto->Decrypt(Src2, Dst, 0), EReadError);
  }
  // A destination that takes nothing (0) or fails (-1) must raise a write error.
  for (int32_t Written : {0, -1}) {
    TCipher C(16, M::cmCTR, P::cpNone);
    TMemoryStream Src(Pattern(100, 1));
    TFaultyStream Dst(0, 0, 0, Written);
    EXPECT_THROW(C.Crypto->Encrypt(Src, Dst), EWriteError);
  }
}

TEST(SymmetricOneShot, StreamsBeyond4GiBAreCountedIn64Bits) {
  // Big is 2^32 + 16. Counted in 32 bits, the total would be 16.
  const int64_t Big = (int64_t{1} << 32) + 16;
  TCipher C(16, M::cmCTR, P::cpNone);
  // Cancelling at the second event stops the run after one 16384-byte piece, so the 4 GiB are
  // never processed.
  C.CancelAt = 1;  // after the first piece
  TFaultyStream Src(Big, Big, 0);
  TMemoryStream Dst;
  EXPECT_EQ(FrontError([&] { C.Crypto->Encrypt(Src, Dst); }), "Operation interrupted by user");
  // The total is the full 64-bit size, and the first piece is 16384 bytes.
  EXPECT_EQ(C.Progress, (Events{{Big, 0}, {Big, 16384}}));

  C.Progress.clear();
  TFaultyStream Src2(Big, Big, 0);
  // An InCount of Big - 1 becomes the total, which must also keep all 64 bits.
  EXPECT_EQ(FrontError([&] { C.Crypto->Decrypt(Src2, Dst, Big - 1); }),
            "Operation interrupted by user");
  EXPECT_EQ(C.Progress.front().first, Big - 1);
}

// This is the reference CBC encryption. OpenSSL applies its default block padding here, and the
// output gets a block of slack for it.
ByteArray OpenSSLCBC(const ByteArray& Key, const ByteArray& IV, const ByteArray& Data) {
  const EVP_CIPHER* Cipher = Key.size() == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
  EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(Ctx, Cipher, nullptr, Key.data(), IV.data());
  ByteArray Out(Data.size() + 16);
  int Len = 0, Final = 0;
  EVP_EncryptUpdate(Ctx, Out.data(), &Len, Data.data(), static_cast<int>(Data.size()));
  EVP_EncryptFinal_ex(Ctx, Out.data() + Len, &Final);
  EVP_CIPHER_CTX_free(Ctx);
  Out.resize(static_cast<size_t>(Len + Final));
  return Out;
}

// The class-level operations must equal OpenSSL's padded CBC output, for example 16 bytes in and
// 32 out, or 0 in and one block out, and must decrypt back.
TEST(SymmetricOneShot, ClassLevelOperationsPadTheCBCWayAndRoundTrip) {
  for (size_t KeyBytes : {16u, 32u})
    for (size_t Size : {0u, 15u, 16u, 70000u}) {
      const ByteArray Key = Pattern(KeyBytes, 1), IV = Pattern(16, 2), Data = Pattern(Size, 3);
      const ByteArray Cipher = TElSymmetricCrypto::Encrypt(
          AESAlg(KeyBytes), Key, IV, M::cmCBC, Data.data(), static_cast<int32_t>(Data.size()));
      EXPECT_EQ(Cipher, OpenSSLCBC(Key, IV, Data));
      EXPECT_EQ(TElSymmetricCrypto::Decrypt(AESAlg(KeyBytes), Key, IV, M::cmCBC, Cipher.data(),
                                            static_cast<int32_t>(Cipher.size())),
                Data);
    }
  // Nothing to do without padding: empty in, empty out.
  EXPECT_TRUE(
      TElSymmetricCrypto::Encrypt(algAES128, Pattern(16, 1), Pattern(16, 2), M::cmCTR, nullptr, 0)
          .empty());
  // RC4 in the default mode, with an empty IV, also yields nothing for empty input.
  EXPECT_TRUE(
      TElSymmetricCrypto::Encrypt(algRC4, Pattern(16, 1), {}, M::cmDefault, nullptr, 0).empty());
  // Errors of the engine (bad padding) and of the manager pass through.
  const ByteArray Junk = Pattern(32, 9);
  EXPECT_ANY_THROW(TElSymmetricCrypto::Decrypt(algAES128, Pattern(16, 1), Pattern(16, 2), M::cmCBC,
                                               Junk.data(), 32));
  EXPECT_ANY_THROW(TElSymmetricCrypto::Encrypt(12345, Pattern(16, 1), Pattern(16, 2), M::cmCBC,
                                               Junk.data(), 32));
}

// ---------------------------------------------------------------------------
// AEAD

// OpenSSL's ciphertext followed by the tag.
ByteArray OpenSSLAEAD(M Mode, const ByteArray& Key, const ByteArray& Nonce, const ByteArray& AD,
                      const ByteArray& Data, int TagSize) {
  const bool GCM = Mode == M::cmGCM;
  const EVP_CIPHER* Cipher = GCM ? (Key.size() == 16   ? EVP_aes_128_gcm()
                                    : Key.size() == 24 ? EVP_aes_192_gcm()
                                                       : EVP_aes_256_gcm())
                                 : (Key.size() == 16   ? EVP_aes_128_ccm()
                                    : Key.size() == 24 ? EVP_aes_192_ccm()
                                                       : EVP_aes_256_ccm());
  EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
  // The first init only selects the cipher. The nonce length, and for CCM the tag length, must be
  // set before the key and nonce go in.
  EVP_EncryptInit_ex(Ctx, Cipher, nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(Ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(Nonce.size()), nullptr);
  // For CCM a null tag buffer sets only the tag length.
  if (!GCM) EVP_CIPHER_CTX_ctrl(Ctx, EVP_CTRL_AEAD_SET_TAG, TagSize, nullptr);
  EVP_EncryptInit_ex(Ctx, nullptr, nullptr, Key.data(), Nonce.data());
  int Len = 0;
  // CCM must learn the total payload length, here given through a null input, before any
  // associated data.
  if (!GCM) EVP_EncryptUpdate(Ctx, nullptr, &Len, nullptr, static_cast<int>(Data.size()));
  if (!AD.empty()) EVP_EncryptUpdate(Ctx, nullptr, &Len, AD.data(), static_cast<int>(AD.size()));
  ByteArray Out(Data.size() + 16 + static_cast<size_t>(TagSize));
  // An empty payload still gets a non-null input pointer, so the call is not taken as the
  // null-input length form used earlier.
  static const uint8_t None = 0;
  EVP_EncryptUpdate(Ctx, Out.data(), &Len, Data.empty() ? &None : Data.data(),
                    static_cast<int>(Data.size()));
  int Final = 0;
  EVP_EncryptFinal_ex(Ctx, Out.data() + Len, &Final);
  Len += Final;
  // The tag is appended right after the ciphertext, so the result is ciphertext followed by
  // TagSize tag bytes.
  EVP_CIPHER_CTX_ctrl(Ctx, EVP_CTRL_AEAD_GET_TAG, TagSize, Out.data() + Len);
  EVP_CIPHER_CTX_free(Ctx);
  Out.resize(static_cast<size_t>(Len + TagSize));
  return Out;
}

// One AEAD case: the mode, the sizes of key, nonce, associated data and payload, and the tag
// length in bytes.
struct TAEADCase {
  M Mode;
  size_t KeyBytes, NonceBytes, ADBytes, DataBytes;
  int TagSize;
};

// The nonce comes from Seed + 2, so it differs from the key (Seed) and the IV (Seed + 1).
void SetUpAEAD(TCipher& C, const TAEADCase& Case, uint32_t Seed) {
  C.Crypto->SetNonce(Pattern(Case.NonceBytes, Seed + 2));
  C.Crypto->SetTagSize(Case.TagSize);
}

// EncryptAEAD / DecryptAEAD with a size query first, then the exact room
// (at least 1).
int32_t RunAEAD(TCipher& C, bool Encrypt, const ByteArray& AD, const ByteArray& In,
                ByteArray& Out) {
  // Size 0 with a null buffer is the query.
  int32_t Size = 0;
  const auto Call = [&](void* Buf) {
    if (Encrypt)
      C.Crypto->EncryptAEAD(AD.data(), static_cast<int32_t>(AD.size()), In.data(),
                            static_cast<int32_t>(In.size()), Buf, Size);
    else
      C.Crypto->DecryptAEAD(AD.data(), static_cast<int32_t>(AD.size()), In.data(),
                            static_cast<int32_t>(In.size()), Buf, Size);
  };
  Call(nullptr);
  // The room is filled with 0xEE so that a failed decryption can be shown to have written nothing.
  // At least 1 byte is needed, because a room of 0 would be another query.
  Out.assign(static_cast<size_t>(std::max(Size, 1)), 0xEE);
  Size = static_cast<int32_t>(Out.size());
  Call(Out.data());
  // A size of -1 marks a failed tag check. Out then keeps its full 0xEE room.
  if (Size >= 0) Out.resize(static_cast<size_t>(Size));
  return Size;
}

// 3 key sizes × 6 size pairs × 2 modes give 36 cases. The generator is fixed-seeded, so every run
// draws the same nonce and tag sizes.
TEST(SymmetricOneShotAEAD, GCMAndCCMMatchOpenSSLAndRefuseAnyFlippedBit) {
  std::vector<TAEADCase> Cases;
  std::mt19937 Rng(2024);
  for (size_t KeyBytes : {16u, 24u, 32u}) {
    for (auto [AD, Data] : std::vector<std::pair<size_t, size_t>>{
             {0, 0}, {0, 17}, {13, 0}, {20, 100}, {70000, 33}, {5, 70001}}) {
      // GCM nonces of 12, 1, 8 or 64 bytes.
      const size_t GCMNonce = std::vector<size_t>{12, 1, 8, 64}[Rng() % 4];
      // GCM tags are 16 - (0..12) bytes, from 4 to 16.
      Cases.push_back({M::cmGCM, KeyBytes, GCMNonce, AD, Data, 16 - static_cast<int>(Rng() % 13)});
      // CCM nonces are 7 to 13 bytes. Tags are even lengths from 4 to 16.
      Cases.push_back(
          {M::cmCCM, KeyBytes, 7 + Rng() % 7, AD, Data, 4 + 2 * static_cast<int>(Rng() % 7)});
    }
  }
  uint32_t Seed = 0;
  for (const TAEADCase& Case : Cases) {
    ++Seed;
    SCOPED_TRACE(testing::Message()
                 << (Case.Mode == M::cmGCM ? "GCM" : "CCM") << " key " << Case.KeyBytes << " nonce "
                 << Case.NonceBytes << " ad " << Case.ADBytes << " data " << Case.DataBytes
                 << " tag " << Case.TagSize);
    // PKCS5 padding is set, yet the results must equal OpenSSL's unpadded AEAD output.
    TCipher C(Case.KeyBytes, Case.Mode, P::cpPKCS5, Seed);
    SetUpAEAD(C, Case, Seed);
    const ByteArray AD = Pattern(Case.ADBytes, Seed + 3), Data = Pattern(Case.DataBytes, Seed + 4);
    // The reference uses the key that the material holds and the nonce that the front end holds.
    const ByteArray Expected =
        OpenSSLAEAD(Case.Mode, C.KM->Key(), C.Crypto->Nonce(), AD, Data, Case.TagSize);

    ByteArray Out;
    // Encryption returns the ciphertext plus tag, the same length as the reference.
    EXPECT_EQ(RunAEAD(C, true, AD, Data, Out), static_cast<int32_t>(Expected.size()));
    EXPECT_EQ(Out, Expected);
    EXPECT_EQ(RunAEAD(C, false, AD, Expected, Out), static_cast<int32_t>(Data.size()));
    EXPECT_EQ(Out, Data);
    // After a CCM run, the front end reports the associated data and payload sizes of the last
    // call.
    if (Case.Mode == M::cmCCM) {
      EXPECT_EQ(C.Crypto->AssociatedDataSize(), static_cast<int32_t>(AD.size()));
      EXPECT_EQ(C.Crypto->PayloadSize(), static_cast<int32_t>(Data.size()));
    }

    // A flipped bit in the ciphertext, the tag or the associated data: -1 and
    // nothing written.
    std::vector<std::pair<ByteArray, ByteArray>> Bad;
    ByteArray Flipped = Expected;
    // This changes the last byte, which belongs to the tag.
    Flipped.back() ^= 0x01;
    Bad.emplace_back(AD, Flipped);
    if (!Data.empty()) {
      Flipped = Expected;
      // This changes a byte that lies within the ciphertext part, before the tag.
      Flipped[Rng() % Data.size()] ^= 0x80;
      Bad.emplace_back(AD, Flipped);
    }
    if (!AD.empty()) {
      ByteArray BadAD = AD;
      BadAD[Rng() % AD.size()] ^= 0x10;
      Bad.emplace_back(BadAD, Expected);
    }
    for (const auto& [BadAD, BadIn] : Bad) {
      EXPECT_EQ(RunAEAD(C, false, BadAD, BadIn, Out), -1);
      // The room is the decryption estimate, max(data size, 1), and it must still be all 0xEE.
      EXPECT_EQ(Out, ByteArray(std::max<size_t>(Data.size(), 1), 0xEE));
    }
  }
}

TEST(SymmetricOneShotAEAD, PlainBufferOperationsInGCMTakeEverythingAsAssociatedData) {
  // Only the AEAD operations switch the context to the payload: the plain
  // one-shots authenticate their input as associated data.
  TCipher C(16, M::cmGCM, P::cpNone);
  // A 12-byte nonce and a 16-byte tag.
  SetUpAEAD(C, TAEADCase{M::cmGCM, 16, 12, 0, 0, 16}, 1);
  const ByteArray Data = Pattern(5, 4);
  // With Data as associated data and an empty payload, OpenSSL yields just the 16-byte tag.
  const ByteArray Tag = OpenSSLAEAD(M::cmGCM, C.KM->Key(), C.Crypto->Nonce(), Data, {}, 16);
  int32_t Size = 0;
  C.Crypto->Encrypt(Data.data(), 5, nullptr, Size);
  EXPECT_EQ(Size, 21);  // room for the tag, whatever the padding says
  // The buffer and stream forms both return only that tag.
  EXPECT_EQ(C.Buffer(true, Data), Tag);
  EXPECT_EQ(C.Stream(true, Data), Tag);

  // Decryption can authenticate nothing that way: a failed check, -1 for a
  // buffer and an error for a stream.
  ByteArray Out(Tag.size(), 0xEE);
  Size = static_cast<int32_t>(Out.size());
  // The tag is fed in as if it were ciphertext.
  C.Crypto->Decrypt(Tag.data(), static_cast<int32_t>(Tag.size()), Out.data(), Size);
  EXPECT_EQ(Size, -1);
  EXPECT_EQ(Out, ByteArray(Tag.size(), 0xEE));
  // Nor an empty input: the call with a buffer after the size query (room 0)
  // is the decryption, not another query answered as an empty message.
  Size = 7;
  C.Crypto->Decrypt(Tag.data(), 0, nullptr, Size);
  ASSERT_EQ(Size, 0);
  C.Crypto->Decrypt(Tag.data(), 0, Out.data(), Size);
  EXPECT_EQ(Size, -1);
  TMemoryStream Src(Tag), Dst;
  // The stream form raises instead and writes nothing.
  EXPECT_EQ(FrontError([&] { C.Crypto->Decrypt(Src, Dst, 0); }), "Authentication tag check failed");
  EXPECT_TRUE(Dst.Bytes().empty());
}

TEST(SymmetricOneShotAEAD, EmptyPayloadStillChecksTheTagAfterTheSizeQuery) {
  for (M Mode : {M::cmGCM, M::cmCCM}) {
    SCOPED_TRACE(Mode == M::cmGCM ? "GCM" : "CCM");
    TCipher C(16, Mode, P::cpNone);
    C.Crypto->SetNonce(Pattern(12, 5));
    C.Crypto->SetTagSize(16);
    const ByteArray AD = Pattern(20, 6);
    ByteArray Sealed;
    // An empty payload seals to the 16-byte tag alone.
    ASSERT_EQ(RunAEAD(C, true, AD, ByteArray(), Sealed), 16);
    ByteArray Forged = Sealed;
    // One bit of the tag is flipped.
    Forged[3] ^= 0x40;
    // The query with no buffer answers 0; the call that follows with exactly
    // that room and a buffer is the decryption itself.
    for (const auto& [Tag, Expected] : {std::pair{Sealed, 0}, std::pair{Forged, -1}}) {
      int32_t Size = 0;
      // The query with a null buffer answers the 0 bytes of payload.
      C.Crypto->DecryptAEAD(AD.data(), 20, Tag.data(), 16, nullptr, Size);
      ASSERT_EQ(Size, 0);
      uint8_t Out[1] = {0xEE};
      C.Crypto->DecryptAEAD(AD.data(), 20, Tag.data(), 16, Out, Size);
      EXPECT_EQ(Size, Expected);
      EXPECT_EQ(Out[0], 0xEE);
    }
  }
}

// Progress counts associated data first, then payload, against their sum. 200000 bytes of
// associated data give 65536, 131072, 196608, 200000, and the 70000-byte payload then adds 65536
// and 4464.
TEST(SymmetricOneShotAEAD, ProgressRunsThroughAssociatedDataThenPayload) {
  TCipher C(32, M::cmGCM, P::cpNone);
  C.Crypto->SetNonce(Pattern(12, 1));
  const ByteArray AD = Pattern(200000, 2), Data = Pattern(70000, 3);
  ByteArray Out;
  RunAEAD(C, true, AD, Data, Out);
  const Events Expected{{270000, 65536},  {270000, 131072}, {270000, 196608},
                        {270000, 200000}, {270000, 265536}, {270000, 270000}};
  EXPECT_EQ(C.Progress, Expected);
  C.Progress.clear();
  const ByteArray Sealed = Out;
  EXPECT_EQ(RunAEAD(C, false, AD, Sealed, Out), 70000);
  // For decryption the total is 200000 + 70016, since the input also carries the 16-byte tag.
  EXPECT_EQ(C.Progress, (Events{{270016, 65536},
                                {270016, 131072},
                                {270016, 196608},
                                {270016, 200000},
                                {270016, 265536},
                                {270016, 270016}}));
  C.Progress.clear();
  // Cancelling at the fourth event stops the run once the associated data is done.
  C.CancelAt = 3;
  EXPECT_EQ(FrontError([&] { RunAEAD(C, true, AD, Data, Out); }), "Operation interrupted by user");
}

TEST(SymmetricOneShotAEAD, ModesAndSizesAreCheckedBeforeAnythingElse) {
  TCipher CBC(16, M::cmCBC, P::cpPKCS5);
  int32_t Size = 0;
  uint8_t Buf[64] = {};
  // A non-AEAD mode is refused before anything else.
  EXPECT_EQ(FrontError([&] { CBC.Crypto->EncryptAEAD(nullptr, 0, Buf, 10, nullptr, Size); }),
            "Invalid cipher mode of operation");
  EXPECT_EQ(FrontError([&] { CBC.Crypto->DecryptAEAD(nullptr, 0, Buf, 10, nullptr, Size); }),
            "Invalid cipher mode of operation");

  TCipher GCM(16, M::cmGCM, P::cpNone);
  // 12-byte tag.
  GCM.Crypto->SetTagSize(12);
  Size = 0;
  GCM.Crypto->EncryptAEAD(nullptr, 0, Buf, 10, nullptr, Size);
  // Encryption answers 10 + 12 = 22.
  EXPECT_EQ(Size, 22);
  Size = 0;
  GCM.Crypto->DecryptAEAD(nullptr, 0, Buf, 30, nullptr, Size);
  // Decryption answers 30 - 12 = 18.
  EXPECT_EQ(Size, 18);
  // Never a negative size: input shorter than the tag is refused.
  for (int32_t Room : {0, 64}) {
    Size = Room;
    EXPECT_EQ(FrontError([&] { GCM.Crypto->DecryptAEAD(nullptr, 0, Buf, 11, Buf, Size); }),
              "Input is shorter than the authentication tag");
  }
  // A room of 17 is one short of the 18-byte answer.
  Size = 17;
  EXPECT_EQ(FrontError([&] { GCM.Crypto->DecryptAEAD(nullptr, 0, Buf, 30, Buf, Size); }),
            "Output buffer too small");
  // None of these calls created a context.
  EXPECT_EQ(GCM.Crypto->Context(), nullptr);
}

}  // namespace

#include "provider/FakeCryptoProvTest.h"

namespace {

// A block-cipher context with a settable padding and no block size.
class TStrictContext : public TElCustomCryptoContext {
 public:
  using TElCustomCryptoContext::TElCustomCryptoContext;
  int32_t AlgorithmClass() const override { return 1; }
  int32_t Mode() const override { return 1; }
  int32_t Padding() const override { return FPadding; }
  void SetPadding(int32_t V) override { FPadding = V; }
  // A block size of 0 leaves the front end no block size to size padding with.
  int32_t BlockSize() const override { return 0; }
  int32_t KeySize() const override { return 16; }
  // Any property reads as the default passed in. Writes are dropped.
  ByteArray GetContextProp(const ByteArray&, const ByteArray& Default) override { return Default; }
  void SetContextProp(const ByteArray&, const ByteArray&) override {}

 private:
  int32_t FPadding = 0;
};

// Keeps the size-query convention to the letter: a final step given a room
// of 0 answers 1 (its need, at least 1) and writes nothing.
class TStrictProvider : public TFakeProvider {
 public:
  static std::unique_ptr<TStrictProvider> Create() {
    auto P = Construct(std::unique_ptr<TStrictProvider>(new TStrictProvider), nullptr);
    // Registers the algorithm number the front end below is created with.
    P->Algorithms = {0x10};
    return P;
  }
  using TFakeProvider::EncryptInit;
  // Every encryption gets a new TStrictContext for this provider.
  TElCustomCryptoContext* EncryptInit(int32_t, int32_t, TElCustomCryptoKey*,
                                      const TElRelativeDistinguishedName*, const TSBProgressFunc&,
                                      void*) override {
    return new TStrictContext(this);
  }
};

TEST(SymmetricOneShot, AnExactlyFilledBufferNeverTurnsTheFinalStepIntoASizeQuery) {
  auto Prov = TStrictProvider::Create();
  Prov->UpdateOut = 8;
  auto KM = TElSymmetricKeyMaterial::Create(Prov.get());
  auto Crypto = TElSymmetricCrypto::Create(0x10, M::cmECB, Prov.get());
  Crypto->SetKeyMaterial(KM.get());
  Crypto->SetPadding(P::cpNone);
  ByteArray In(8, 1), Out(8, 0);
  // The room is exactly the 8 input bytes.
  int32_t Size = 8;
  Crypto->Encrypt(In.data(), 8, Out.data(), Size);
  // All 8 bytes of room are used and filled with 0xAA. The final step, left with a room of 0, was
  // not answered as a size query.
  EXPECT_EQ(Size, 8);
  EXPECT_EQ(Out, ByteArray(8, 0xAA));
  // The final step cannot write into the scratch room either.
  Prov->FinalOut = 1;
  Size = 8;
  EXPECT_EQ(FrontError([&] { Crypto->Encrypt(In.data(), 8, Out.data(), Size); }),
            "Output buffer too small");

  // Padding with a block size nobody reports cannot be sized.
  Crypto->SetPadding(P::cpPKCS5);
  Size = 0;
  EXPECT_EQ(FrontError([&] { Crypto->Encrypt(In.data(), 8, nullptr, Size); }),
            "Cipher block size unknown");
}

}  // namespace

namespace {

// ChaCha20 front ends in cmAEADChaCha20Poly1305, made directly without
// naming the MAC and by the factory.
std::vector<std::unique_ptr<TElSymmetricCrypto>> ChaCha20Poly1305Fronts() {
  std::vector<std::unique_ptr<TElSymmetricCrypto>> Fronts;
  // Made directly, without naming the MAC.
  Fronts.push_back(TElSymmetricCrypto::Create(algChaCha20, M::cmAEADChaCha20Poly1305));
  // Made by the factory under the same algorithm and mode.
  Fronts.push_back(
      TElSymmetricCryptoFactory::Create()->CreateInstance(algChaCha20, M::cmAEADChaCha20Poly1305));
  return Fronts;
}

TEST(SymmetricOneShotAEAD, ChaCha20Poly1305IsTheAuthenticatedEngineWhicheverWayItIsMade) {
  auto KM = TElSymmetricKeyMaterial::Create();
  KM->SetKey(Pattern(32, 1));
  // Never plain ChaCha20 under the authenticated mode's name.
  for (auto& Crypto : ChaCha20Poly1305Fronts()) {
    // Both construction paths must pick Poly1305 as the MAC.
    EXPECT_EQ(Crypto->MACAlgorithm(), algPoly1305);
    Crypto->SetKeyMaterial(KM.get());
    Crypto->SetNonce(Pattern(12, 2));
    const ByteArray Plain = Pattern(40, 4);
    ByteArray Out(40);
    int32_t Size = 40;
    Crypto->InitializeEncryption();
    EXPECT_EQ(Crypto->Mode(), M::cmAEADChaCha20Poly1305);
    Crypto->EncryptUpdate(Plain.data(), 40, Out.data(), Size);
    uint8_t Spare[16];
    // The final step gets 16 bytes of room.
    Size = 16;
    Crypto->FinalizeEncryption(Spare, Size);

    ByteArray Expected(40), ExpectedTag(16);
    EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
    int L = 0;
    // The reference is OpenSSL's ChaCha20-Poly1305 with the same key and nonce and no associated
    // data.
    EVP_EncryptInit_ex(Ctx, EVP_chacha20_poly1305(), nullptr, KM->Key().data(),
                       Crypto->Nonce().data());
    EVP_EncryptUpdate(Ctx, Expected.data(), &L, Plain.data(), 40);
    EVP_EncryptFinal_ex(Ctx, Expected.data() + L, &L);
    EVP_CIPHER_CTX_ctrl(Ctx, EVP_CTRL_AEAD_GET_TAG, 16, ExpectedTag.data());
    EVP_CIPHER_CTX_free(Ctx);
    EXPECT_EQ(Out, Expected);
    // The front end does not append the tag to the output. It is read from the context property.
    EXPECT_EQ(Crypto->Context()->GetContextProp(PropIDChaCha20Poly1305Tag, {}), ExpectedTag);
  }
}

TEST(SymmetricOneShotAEAD, ChaCha20Poly1305PassesOnlyTheDecryptionModeTest) {
  auto KM = TElSymmetricKeyMaterial::Create();
  KM->SetKey(Pattern(32, 1));
  for (auto& Crypto : ChaCha20Poly1305Fronts()) {
    Crypto->SetKeyMaterial(KM.get());
    Crypto->SetNonce(Pattern(12, 2));
    const ByteArray AD = Pattern(1000, 3), In = Pattern(40, 4);
    ByteArray Out(64);
    int32_t Size = 64;
    // EncryptAEAD is refused by the mode test, before any context exists.
    EXPECT_EQ(
        FrontError([&] { Crypto->EncryptAEAD(AD.data(), 10, In.data(), 40, Out.data(), Size); }),
        "Invalid cipher mode of operation");
    EXPECT_EQ(Crypto->Context(), nullptr);
    // Decryption gets past the mode test and initialises; the provider's
    // context then refuses the switch from associated data to payload, the
    // same way whatever the size of the associated data.
    for (int32_t ADSize : {0, 10, 12, 1000}) {
      SCOPED_TRACE(ADSize);
      Size = 64;
      try {
        Crypto->DecryptAEAD(AD.data(), ADSize, In.data(), 40, Out.data(), Size);
        ADD_FAILURE() << "no error";
      } catch (const EDovariRirarureError& E) {
        // Every associated-data size gives the same error code and message.
        EXPECT_EQ(E.ErrorCode(), 88076) << E.Message();
        EXPECT_EQ(E.Message(), "Invalid cipher mode of operation");
      }
      // Unlike encryption, decryption left a context behind.
      EXPECT_NE(Crypto->Context(), nullptr);
    }
  }
}

}  // namespace
