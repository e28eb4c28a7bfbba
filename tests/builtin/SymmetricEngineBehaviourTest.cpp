// Engine behaviour independent of the cipher: size queries, tail buffering,
// padding and its removal, finalisation, one-shot buffer and stream operations.
#include <gtest/gtest.h>

#include <cstring>

#include "SymmetricEngineTestKey.h"
#include "platform/rtl/Streams.h"

using CM = TSBBuiltInSymmetricCryptoMode;
using CP = TSBBuiltInSymmetricCipherPadding;
using SBCryptoProvBuiltInSym::EElSymmetricCryptoError;

namespace {

// The fixed key and the IV below give every TEngine of the same mode and padding the same cipher
// state, so one engine's ciphertext can be decrypted by a second engine built the same way.
const ByteArray Key256(32, 0x11);
const ByteArray IV16(16, 0x22);

struct TEngine {
  // ECB gets an empty IV and every other mode the 16-byte one. The engine is made from identifier
  // 0x7007, which the registry tests show is the AES class with a 32-byte key.
  explicit TEngine(CM Mode, CP Padding = CP::cpNone)
      : Key(Key256, Mode == CM::cmECB ? ByteArray() : IV16),
        E(TElBuiltInAESSymmetricCrypto::Create(0x7007, Mode)) {
    E->SetKeyMaterial(&Key);
    E->SetPadding(Padding);
  }
  // Key is declared before E, so it is built first and destroyed after E, and the pointer given to
  // SetKeyMaterial stays valid for the engine's whole life.
  TTestSymmetricKey Key;
  std::unique_ptr<TElBuiltInAESSymmetricCrypto> E;
};

// Returns the code of an EElSymmetricCryptoError thrown by F, or 0 when F returns normally; any
// other exception type passes through to the test instead of turning into a 0.
int32_t ErrorCode(const std::function<void()>& F) {
  try {
    F();
  } catch (const EElSymmetricCryptoError& Err) {
    return Err.ErrorCode();
  }
  return 0;
}

}  // namespace

// Each case first feeds Held bytes with ample room, then makes the measured call with Room bytes
// of room. A room of 0 gets the needed size back instead of an error, while a nonzero room below
// the need fails, as in the ECB case with 32 bytes in and 31 of room.
TEST(SymmetricEngineBehaviour, SizeQueriesAndRoomChecks) {
  // (mode, held bytes before, input size, room, expected answer; -1: 88080)
  struct TCase {
    CM Mode;
    // Held bytes count toward the answer: ECB with 5 held and 20 in has 25 bytes, of which one
    // whole block, 16, can go out.
    int32_t Held, In, Room, Answer;
  } Cases[] = {
      {CM::cmECB, 0, 0, 0, 0},    {CM::cmECB, 0, 0, 100, 0},  {CM::cmECB, 0, 5, 0, 1},
      {CM::cmECB, 5, 20, 0, 16},  {CM::cmECB, 0, 32, 0, 32},  {CM::cmECB, 0, 32, 31, -1},
      {CM::cmCBC, 10, 22, 0, 32}, {CM::cmCTR, 0, 5, 0, 5},    {CM::cmCTR, 0, 5, 4, -1},
      {CM::cmCFB8, 3, 1, 0, 1},   {CM::cmECB, 0, 16, 16, 16},
  };
  for (const TCase& C : Cases) {
    TEngine T(C.Mode);
    T.E->InitializeEncryption();
    ByteArray In(64, 0x33), Out(64);
    int32_t Size = 64;
    // For ECB and CBC, fewer than 16 bytes produce no output and stay buffered as the tail that
    // the measured call adds to.
    if (C.Held) T.E->EncryptUpdate(In.data(), C.Held, Out.data(), Size);
    Size = C.Room;
    // The lambda captures Size by reference, so the answer the engine writes back through its room
    // argument is the one checked below.
    const int32_t Code = ErrorCode([&] { T.E->EncryptUpdate(In.data(), C.In, Out.data(), Size); });
    if (C.Answer < 0) {
      EXPECT_EQ(Code, 88080);
    } else {
      EXPECT_EQ(Code, 0);
      EXPECT_EQ(Size, C.Answer) << int(C.Mode) << " " << C.Held << " " << C.In;
    }
    // A null buffer is a query too and consumes nothing.
    Size = 100;
    T.E->EncryptUpdate(In.data(), 16, nullptr, Size);
    // For ECB and CBC the answer is the whole blocks in Held plus 16, e.g. CBC with 10 held gives
    // (10 + 16) / 16 * 16 = 16. The other modes answer with the 16 bytes given.
    EXPECT_EQ(Size, C.Mode == CM::cmECB || C.Mode == CM::cmCBC ? (C.Held + 16) / 16 * 16 : 16);
  }
}

TEST(SymmetricEngineBehaviour, TailBufferingAndPaddedFinalisation) {
  TEngine T(CM::cmECB, CP::cpPKCS5);
  T.E->InitializeEncryption();
  ByteArray In(32, 0x44), Out(64);
  // Trace of the ECB tail: 5 bytes give 0 out and 5 held; 5 + 20 = 25 give one block out and 9
  // held; 9 + 7 = 16 give one more block and nothing held.
  int32_t Sizes[3] = {5, 20, 7}, Expected[3] = {0, 16, 16};
  size_t Pos = 0;
  ByteArray Cipher;
  for (int I = 0; I < 3; ++I) {
    int32_t Room = 64;
    T.E->EncryptUpdate(In.data() + Pos, Sizes[I], Out.data(), Room);
    EXPECT_EQ(Room, Expected[I]);
    // Only the first Room bytes of Out are new output, so the ciphertext is built from those
    // alone.
    Cipher.insert(Cipher.end(), Out.begin(), Out.begin() + Room);
    Pos += Sizes[I];
  }
  int32_t Room = 0;
  // Nothing is held after 32 bytes, yet PKCS5 still adds a whole block of padding, so the query
  // answers 16.
  T.E->FinalizeEncryption(nullptr, Room);
  EXPECT_EQ(Room, 16);
  Room = 64;
  T.E->FinalizeEncryption(Out.data(), Room);
  ASSERT_EQ(Room, 16);
  Cipher.insert(Cipher.end(), Out.begin(), Out.begin() + 16);
  // Finalising with a real buffer ends the operation, so the engine reports coNone afterwards.
  EXPECT_EQ(T.E->Operation(), TSBBuiltInSymmetricCryptoOperation::coNone);

  // Decryption holds the last block back and strips 16 pad bytes of 16.
  TEngine D(CM::cmECB, CP::cpPKCS5);
  D.E->InitializeDecryption();
  Room = 64;
  // One block in gives nothing out, because the engine cannot yet tell whether this block is the
  // last one.
  D.E->DecryptUpdate(Cipher.data(), 16, Out.data(), Room);
  EXPECT_EQ(Room, 0);
  ByteArray Plain;
  Room = 64;
  // With 48 bytes seen, the first 32 come out and the third block, the padding block, stays held.
  D.E->DecryptUpdate(Cipher.data() + 16, 32, Out.data(), Room);
  EXPECT_EQ(Room, 32);
  Plain.insert(Plain.end(), Out.begin(), Out.begin() + Room);
  Room = 64;
  D.E->FinalizeDecryption(Out.data(), Room);
  // The held block is all padding, so finalisation writes nothing and Plain is exactly the 32
  // original bytes.
  EXPECT_EQ(Room, 0);
  EXPECT_EQ(Plain, In);
}

TEST(SymmetricEngineBehaviour, FinalisationWithPartialTailPerMode) {
  // (mode, padding, tail bytes, final output size or the error code)
  struct TCase {
    CM Mode;
    CP Padding;
    // Result is only checked when Code is 0. CBC with ANSIX923 and 15 held bytes pads by one byte
    // to a single 16-byte block. ECB without padding cannot finish a 5-byte tail, while CTR and
    // CFB8 already gave out every byte at update time, so they write 0 even with PKCS5 set for
    // CFB8.
    int32_t Tail, Result, Code;
  } Cases[] = {
      {CM::cmECB, CP::cpNone, 5, 0, 88076}, {CM::cmCBC, CP::cpNone, 0, 0, 0},
      {CM::cmECB, CP::cpPKCS5, 5, 16, 0},   {CM::cmCBC, CP::cpANSIX923, 15, 16, 0},
      {CM::cmCTR, CP::cpNone, 5, 0, 0},     {CM::cmCFB8, CP::cpPKCS5, 7, 0, 0},
  };
  for (const TCase& C : Cases) {
    TEngine T(C.Mode, C.Padding);
    T.E->InitializeEncryption();
    ByteArray In(16, 0x55), Out(32);
    int32_t Room = 32;
    T.E->EncryptUpdate(In.data(), C.Tail, Out.data(), Room);
    // Room is reset because the update wrote its own output size into it.
    Room = 32;
    EXPECT_EQ(ErrorCode([&] { T.E->FinalizeEncryption(Out.data(), Room); }), C.Code);
    if (!C.Code) {
      EXPECT_EQ(Room, C.Result);
    }
  }
  // Without padding a size query answers 0 and ends nothing; the
  // finalisation proper ends the message.
  using CO = TSBBuiltInSymmetricCryptoOperation;
  TEngine T(CM::cmCBC);
  T.E->InitializeEncryption();
  int32_t Room = 0;
  T.E->FinalizeEncryption(nullptr, Room);
  EXPECT_EQ(Room, 0);
  EXPECT_EQ(T.E->Operation(), CO::coEncryption);
  uint8_t Out[16];
  Room = 16;
  // Nothing is held and no padding applies, so the real finalisation writes the same 0 that the
  // query answered.
  T.E->FinalizeEncryption(Out, Room);
  EXPECT_EQ(Room, 0);
  EXPECT_EQ(T.E->Operation(), CO::coNone);
}

TEST(SymmetricEngineBehaviour, PaddingLayoutsAndRemoval) {
  // ANSI X.923 keeps the number of data bytes in the last byte.
  TEngine T(CM::cmECB, CP::cpANSIX923);
  ByteArray Data = Hex("0102030405"), Out(16);
  int32_t Size = 16;
  // A one-shot X923 encryption of 5 bytes yields exactly one 16-byte block.
  T.E->Encrypt(Data.data(), 5, Out.data(), Size);
  ASSERT_EQ(Size, 16);
  ByteArray Block(16);
  int32_t BlockSize = 16;
  // Switching this engine to no padding makes the decryption return the raw block, so the padding
  // layout can be compared byte by byte.
  T.E->SetPadding(CP::cpNone);
  T.E->Decrypt(Out.data(), 16, Block.data(), BlockSize);
  EXPECT_EQ(Block, Hex("01020304050000000000000000000005"));

  // Decrypting chosen last blocks: (padding, block, data length or -1 for 88076).
  struct TCase {
    CP Padding;
    const char* Block;
    // The PKCS5 entry written 13 - 13 - 1 evaluates to -1, an expected error. Its last byte 03
    // asks for three pad bytes, but the third from the end is 04, so every pad byte is checked,
    // not only the last.
    int32_t Length;
  } Cases[] = {
      {CP::cpPKCS5, "00112233445566778899aabbcc030303", 13},
      {CP::cpPKCS5, "10101010101010101010101010101010", 0},
      {CP::cpPKCS5, "00112233445566778899aabbcc030300", -1},  // last byte 0
      {CP::cpPKCS5, "00112233445566778899aabbcc030311", -1},  // above the block
      {CP::cpPKCS5, "00112233445566778899aabbcc040303", 13 - 13 - 1},
      // ANSI X.923 reads only the last byte: a count of a whole block keeps the
      // block, the filler is not looked at, only a count above the block fails.
      {CP::cpANSIX923, "01020304050000000000000000000005", 5},
      {CP::cpANSIX923, "01020304050000000000000000000010", 16},
      {CP::cpANSIX923, "01020304050000000000000700000005", 5},
      {CP::cpANSIX923, "0102030405060708090a0b0c0d0e0f0f", 15},
      {CP::cpANSIX923, "01020304050000000000000000000011", -1},
  };
  for (const TCase& C : Cases) {
    TEngine Plain(CM::cmECB, CP::cpNone);
    // Each chosen block is first encrypted without padding, so the decryption under test sees
    // exactly that block as its final plaintext.
    ByteArray Clear = Hex(C.Block), Cipher(16);
    int32_t N = 16;
    Plain.E->Encrypt(Clear.data(), 16, Cipher.data(), N);
    TEngine D(CM::cmECB, C.Padding);
    ByteArray Result(16);
    N = 16;
    const int32_t Code = ErrorCode([&] { D.E->Decrypt(Cipher.data(), 16, Result.data(), N); });
    if (C.Length < 0) {
      EXPECT_EQ(Code, 88076) << C.Block;
    } else {
      EXPECT_EQ(Code, 0) << C.Block;
      EXPECT_EQ(N, C.Length) << C.Block;
      // Besides the length, the kept bytes must be the leading N bytes of the chosen block, e.g.
      // 13 for the block ending cc030303.
      EXPECT_TRUE(std::equal(Result.begin(), Result.begin() + N, Clear.begin()));
    }
  }
}

TEST(SymmetricEngineBehaviour, PaddedFinalisationTooSmallKeepsTheTailForARetry) {
  for (CP Padding : {CP::cpPKCS5, CP::cpANSIX923}) {
    TEngine T(CM::cmCBC, Padding);
    T.E->InitializeEncryption();
    const ByteArray Data = Hex("0102030405");
    ByteArray Out(16);
    int32_t Room = 16;
    // CBC holds the five bytes back, so the update writes nothing.
    T.E->EncryptUpdate(Data.data(), 5, Out.data(), Room);
    ASSERT_EQ(Room, 0);
    Room = 15;
    // A room of 15 bytes is one short of the padded block.
    EXPECT_EQ(ErrorCode([&] { T.E->FinalizeEncryption(Out.data(), Room); }), 88080);
    Room = 16;
    // The retry only works if the failed call left the five held bytes and the open operation in
    // place; the decryption below checks that they come back.
    T.E->FinalizeEncryption(Out.data(), Room);
    ASSERT_EQ(Room, 16);

    TEngine D(CM::cmCBC, Padding);
    ByteArray Plain(16);
    int32_t N = 16;
    D.E->Decrypt(Out.data(), 16, Plain.data(), N);
    // N is the unpadded length, 5, so the buffer is cut to it before comparing.
    Plain.resize(static_cast<size_t>(N));
    EXPECT_EQ(Plain, Data) << int(Padding);
  }
}

TEST(SymmetricEngineBehaviour, CTRNeverRepeatsKeystreamAfterFinalisation) {
  // (algorithm, key, block): AES and pack ciphers of 8- and 16-byte blocks.
  struct TCase {
    int32_t Alg;
    size_t KeyLen, Block;
  } Cases[] = {{0x7007, 32, 16}, {0x7010, 16, 8}, {0x7012, 16, 16}};
  auto Factory = TElBuiltInSymmetricCryptoFactory::Create();
  for (const TCase& C : Cases) {
    // Both directions are checked: CTR decryption applies the same keystream, and with all-zero
    // input each output byte is the keystream byte itself.
    for (bool Encrypt : {true, false}) {
      SCOPED_TRACE(testing::Message() << std::hex << C.Alg << (Encrypt ? " enc" : " dec"));
      TTestSymmetricKey Key(ByteArray(C.KeyLen, 0x11), ByteArray(C.Block, 0x22));
      auto E = Factory->CreateInstance(C.Alg, CM::cmCTR);
      E->SetKeyMaterial(&Key);
      const int32_t B = static_cast<int32_t>(C.Block);
      // The keystream of the first three counter blocks, in one call.
      const ByteArray Zero(3 * C.Block, 0);
      ByteArray Stream(3 * C.Block);
      // For B = 8 this is 24 bytes, enough for the slice compared at Next + 5 = 21.
      int32_t Room = 3 * B;
      E->InitializeEncryption();
      E->EncryptUpdate(Zero.data(), 3 * B, Stream.data(), Room);

      const auto Update = [&](ByteArray& Out) {
        Room = 5;
        if (Encrypt)
          E->EncryptUpdate(Zero.data(), 5, Out.data(), Room);
        else
          E->DecryptUpdate(Zero.data(), 5, Out.data(), Room);
      };
      // Size is a by-value copy, so the engine writes its answer into the lambda's own variable,
      // which must be 0: these CTR finalisations write no output.
      const auto Finalise = [&](uint8_t* Out, int32_t Size) {
        if (Encrypt)
          E->FinalizeEncryption(Out, Size);
        else
          E->FinalizeDecryption(Out, Size);
        EXPECT_EQ(Size, 0);
      };
      // Initialising again restarts the counter, which is why First matches the start of Stream.
      if (Encrypt)
        E->InitializeEncryption();
      else
        E->InitializeDecryption();
      ByteArray First(5), Second(5), Third(5);
      Update(First);
      // A size query ends nothing: the keystream carries on.
      Finalise(nullptr, 0);
      Update(Second);
      uint8_t Scratch[16];
      Finalise(Scratch, sizeof Scratch);
      // After the finalisation the rest of the block in use is dropped, never
      // reused: the next update starts on the next counter block.
      Update(Third);
      EXPECT_EQ(First, ByteArray(Stream.begin(), Stream.begin() + 5));
      EXPECT_EQ(Second, ByteArray(Stream.begin() + 5, Stream.begin() + 10));
      // Rounds the 10 bytes used so far up to a block boundary: for B = 16, (10 + 15) / 16 * 16 =
      // 16; for B = 8, (10 + 7) / 8 * 8 = 16 too, the start of the third 8-byte block.
      const int32_t Next = (10 + B - 1) / B * B;
      EXPECT_EQ(Third, ByteArray(Stream.begin() + Next, Stream.begin() + Next + 5));
    }
  }
}

TEST(SymmetricEngineBehaviour, OneShotChecksAndSizes) {
  ByteArray In(20, 1), Out(64);
  int32_t Size = 64;
  // Each TEngine temporary is built inside its lambda, so every call starts on a fresh ECB engine
  // without padding. 20 bytes are not a whole number of blocks; Decrypt is expected to raise 88100
  // and Encrypt 88076.
  EXPECT_EQ(ErrorCode([&] { TEngine(CM::cmECB).E->Decrypt(In.data(), 20, Out.data(), Size); }),
            88100);
  EXPECT_EQ(ErrorCode([&] { TEngine(CM::cmECB).E->Encrypt(In.data(), 20, Out.data(), Size); }),
            88076);
  TEngine P(CM::cmECB, CP::cpPKCS5);
  Size = 0;
  // A room of 0 is a size query for the one-shot as well: 20 bytes plus PKCS5 padding need two
  // blocks, 32.
  P.E->Encrypt(In.data(), 20, Out.data(), Size);
  EXPECT_EQ(Size, 32);
  Size = 31;
  EXPECT_EQ(ErrorCode([&] { P.E->Encrypt(In.data(), 20, Out.data(), Size); }), 88080);
  Size = 64;
  // Exactly 16 bytes still get a full padding block, so the output is 32.
  P.E->Encrypt(In.data(), 16, Out.data(), Size);
  EXPECT_EQ(Size, 32);
  TMemoryStream InStream(ByteArray(20, 1)), OutStream;
  // The stream one-shot rejects 20 bytes of unpadded ECB input with the same code as the buffer
  // Encrypt above.
  EXPECT_EQ(ErrorCode([&] { TEngine(CM::cmECB).E->Decrypt(InStream, OutStream, 0); }), 88076);

  // Block size 0 (an engine without a cipher) cannot size a padded output.
  auto Bare = TElBuiltInSymmetricCrypto::Create(CM::cmECB);
  Bare->SetPadding(CP::cpPKCS5);
  EXPECT_EQ(ErrorCode([&] { Bare->CalcOutputSize(10, true); }), 88076);
  // The base class Create is expected to raise 88081 for identifier 0x7005, while the factory in
  // the registry tests builds a CBC engine for that identifier.
  EXPECT_EQ(ErrorCode([&] { TElBuiltInSymmetricCrypto::Create(0x7005, CM::cmECB); }), 88081);
}

TEST(SymmetricEngineBehaviour, StreamOneShotsRoundTripWithProgress) {
  ByteArray Data(100000);
  // Taking I * 7 truncated to a byte keeps the data from being uniform, so a misplaced block would
  // show up.
  for (size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<uint8_t>(I * 7);
  TEngine T(CM::cmCBC, CP::cpPKCS5);
  TMemoryStream In(Data), Cipher;
  T.E->Encrypt(In, Cipher);
  // 100000 is 6250 whole blocks, so 100000 % 16 is 0 and PKCS5 adds a full block: 100016 bytes.
  EXPECT_EQ(Cipher.Bytes().size(), 100000u + 16 - 100000 % 16);
  std::vector<std::pair<int64_t, int64_t>> Reports;
  // Each report carries Total, the size of the stream being processed, and Current, the bytes done
  // so far; here that is the 100016-byte ciphertext.
  T.E->SetOnProgress([&](TObject*, int64_t Total, int64_t Current, bool&) {
    Reports.emplace_back(Total, Current);
  });
  TMemoryStream CipherIn(Cipher.Bytes()), Plain;
  T.E->Decrypt(CipherIn, Plain, 0);
  EXPECT_EQ(Plain.Bytes(), Data);
  // With the 65536-byte chunks seen below, 100016 bytes give at least the reports 0, 65536 and
  // 100016.
  ASSERT_GE(Reports.size(), 3u);
  EXPECT_EQ(Reports.front(), (std::pair<int64_t, int64_t>(100016, 0)));
  EXPECT_EQ(Reports.back(), (std::pair<int64_t, int64_t>(100016, 100016)));

  // Cancelling on the first report stops before any data is read, and the
  // buffer one-shot after its first 65536-byte chunk.
  int Calls = 0;
  T.E->SetOnProgress([&](TObject*, int64_t, int64_t Current, bool& Cancel) {
    ++Calls;
    EXPECT_EQ(Current, Calls == 1 ? 0 : 65536);
    Cancel = true;
  });
  TMemoryStream Again(Cipher.Bytes()), Sink;
  // Setting Cancel in the first report makes Decrypt throw 88101 before anything is read, so the
  // input stream's position stays 0.
  EXPECT_EQ(ErrorCode([&] { T.E->Decrypt(Again, Sink, 0); }), 88101);
  EXPECT_EQ(Again.Position(), 0);
  ByteArray Out(Data.size() + 16);
  int32_t Size = static_cast<int32_t>(Out.size());
  // Calls starts at 1, so the callback's first call sees Calls == 2 and expects Current 65536: the
  // buffer one-shot reports first after its first chunk, and cancelling there stops it, leaving
  // Calls at 2.
  Calls = 1;
  EXPECT_EQ(ErrorCode([&] { T.E->Encrypt(Data.data(), 100000, Out.data(), Size); }), 88101);
  EXPECT_EQ(Calls, 2);
}

namespace {

// A stream that claims Size bytes of zeros; it can stop short.
class TZeroStream : public TStream {
 public:
  // Size is what the stream reports as its length; Delivers is how many zero bytes Read hands out
  // before it starts returning 0.
  TZeroStream(int64_t Size, int64_t Delivers) : FSize(Size), FDelivers(Delivers) {}
  using TStream::Read;
  int32_t Read(void* Buffer, int32_t Count) override {
    // Clamps each read to what is left of Delivers; once FPos reaches it every Read returns 0, so
    // the stream falls short of its reported size.
    const int64_t N = std::min<int64_t>(Count, FDelivers - FPos);
    if (N <= 0) return 0;
    std::memset(Buffer, 0, N);
    FPos += N;
    return static_cast<int32_t>(N);
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    // An end-relative seek answers FSize + Offset without moving FPos, so finding the size by
    // seeking to the end leaves the read position as it was.
    if (Origin == TSeekOrigin::soEnd) return FSize + Offset;
    // Only a seek from the beginning moves FPos; any other origin just returns the current
    // position.
    if (Origin == TSeekOrigin::soBeginning) FPos = Offset;
    return FPos;
  }
  int64_t FSize, FDelivers, FPos = 0;
};

// A sink that discards the data and keeps a 64-bit total of the bytes written.
class TCountingStream : public TStream {
 public:
  using TStream::Write;
  int32_t Write(const void*, int32_t Count) override {
    Written += Count;
    return Count;
  }
  int64_t Written = 0;
};

}  // namespace

TEST(SymmetricEngineBehaviour, StreamShortOfItsSizeRaisesReadError) {
  TEngine T(CM::cmCTR);
  // The stream claims 1000 bytes but delivers 600, so the reads run dry before the reported size
  // is reached.
  TZeroStream In(1000, 600);
  TCountingStream Out;
  EXPECT_THROW(T.E->Encrypt(In, Out), EReadError);
}

TEST(SymmetricEngineBehaviour, StreamsBeyond2GiBAreCountedIn64Bits) {
  // The identity cipher keeps this fast; the count is the engine's.
  auto E = TElBuiltInIdentitySymmetricCrypto::Create(CM::cmDefault);
  TTestSymmetricKey Key(ByteArray(16, 1), {});
  E->SetKeyMaterial(&Key);
  // 2^31 + 48 = 2147483696 bytes, more than the largest int32_t, 2147483647, so a 32-bit count
  // could not hold it.
  const int64_t Size = (int64_t(1) << 31) + 48;
  TZeroStream In(Size, Size);
  TCountingStream Out;
  E->Encrypt(In, Out);
  // The sink's total must equal the full 64-bit size, so every byte went through.
  EXPECT_EQ(Out.Written, Size);
}
