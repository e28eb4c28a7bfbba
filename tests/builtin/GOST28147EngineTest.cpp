// The GOST 28147-89 engine in every mode, its parameter set, boxes and key
// meshing, directly and through the built-in provider's contexts, against the
// OpenSSL gost engine (see GOSTReference.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../GOSTReference.h"
#include "SymmetricEngineTestKey.h"
#include "builtin/SBCryptoProvBuiltIn.h"
#include "builtin/SBCryptoProvBuiltInEx.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBGOST28147.h"
#include "platform/pack/SBRDN.h"
#include "platform/pack/SBUtils.h"
#include "provider/SBCryptoProvUtils.h"

using CM = TSBBuiltInSymmetricCryptoMode;
using SBCryptoProvBuiltInSym::EElSymmetricCryptoError;
using testsupport::Pattern;

namespace {

// The one key and IV shared by the engines and by every reference call, so their outputs can be
// compared byte for byte.
const ByteArray KeyBytes = Pattern(32, 21);
const ByteArray IV = Pattern(8, 22);

// Applies the parameter set only when one is named; otherwise the engine keeps its default boxes,
// which BoxesAndParameterSetApplyBeforeAnyData pins down. Meshing stays off unless asked for, and
// the key material is attached after the settings.
std::unique_ptr<TElBuiltInGOST28147SymmetricCrypto> MakeEngine(CM Mode, TTestSymmetricKey& Key,
                                                               const char* ParamSet = nullptr,
                                                               bool Meshing = false) {
  auto E = TElBuiltInGOST28147SymmetricCrypto::Create(algGOST28147, Mode);
  if (ParamSet) E->SetParamSet(DottedTextToOID(ParamSet));
  E->SetUseKeyMeshing(Meshing);
  E->SetKeyMaterial(&Key);
  return E;
}

// Initialises, feeds Data in pieces of Piece bytes (0: in one update) and
// finalises.
ByteArray Crypt(TElBuiltInSymmetricCrypto& E, const ByteArray& Data, bool Encrypt, size_t Piece = 0,
                bool Initialise = true) {
  // Passing Initialise as false lets a caller change settings between InitializeEncryption and the
  // first update, and then run Crypt on that state.
  if (Initialise) Encrypt ? E.InitializeEncryption() : E.InitializeDecryption();
  // Sixteen bytes beyond the input give the updates and the finalise step room to write more than
  // they were given. Room passes that capacity to each call and comes back as the count written.
  ByteArray Out(Data.size() + 16);
  size_t Done = 0;
  // A Piece of 0 means one update holding all the data. The max with 1 keeps the step nonzero. For
  // example, 2053 bytes in pieces of 100 make 20 full updates and a last one of 53.
  if (Piece == 0) Piece = std::max<size_t>(Data.size(), 1);
  for (size_t P = 0; P < Data.size(); P += Piece) {
    const auto N = int32_t(std::min(Piece, Data.size() - P));
    int32_t Room = int32_t(Out.size() - Done);
    if (Encrypt)
      E.EncryptUpdate(Data.data() + P, N, Out.data() + Done, Room);
    else
      E.DecryptUpdate(Data.data() + P, N, Out.data() + Done, Room);
    // Room now holds what the call wrote, so Done advances by output rather than by input, and the
    // two can differ in a mode that holds back a partial block.
    Done += size_t(Room);
  }
  int32_t Room = int32_t(Out.size() - Done);
  Encrypt ? E.FinalizeEncryption(Out.data() + Done, Room)
          : E.FinalizeDecryption(Out.data() + Done, Room);
  // Cuts the buffer to the total written by the updates and the finalise step.
  Out.resize(Done + size_t(Room));
  return Out;
}

// The engine's generic counter mode: E(IV + i), big-endian, over the data.
ByteArray ReferenceCTR(const char* ParamSet, const ByteArray& Data) {
  ByteArray Counters;
  // The IV, read as one big-endian 64-bit number, is the first counter. Each further 8-byte block
  // of data takes the next value, so 2053 bytes need 257 counters.
  uint64_t Counter = GetUInt64BE(IV.data());
  for (size_t P = 0; P < Data.size(); P += 8, ++Counter) {
    uint8_t Block[8];
    PutUInt64BE(Block, Counter);
    Counters.insert(Counters.end(), Block, Block + 8);
  }
  // ECB over the counter blocks gives the key stream. Cutting it to the data length drops the
  // unused tail of the last block, 3 bytes for 2053, before the XOR.
  ByteArray Out = gostref::ECB(ParamSet, KeyBytes, Counters);
  Out.resize(Data.size());
  for (size_t I = 0; I < Data.size(); ++I) Out[I] ^= Data[I];
  return Out;
}

// Writes each box entry as one uppercase hex digit, row after row. SetSBoxes and
// PropIDGOST28147Parameters take this text form in these tests.
std::string HexOf(const TSBGOST28147SBox& Box) {
  std::string Out;
  for (const auto& Row : Box)
    for (uint8_t V : Row) Out += "0123456789ABCDEF"[V];
  return Out;
}

// Runs Call and returns the code of the EDovariRirarureError it throws, or 0 if it returns
// normally; exceptions of other types pass through.
int32_t CodeOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EDovariRirarureError& E) {
    return E.ErrorCode();
  }
  return 0;
}

}  // namespace

TEST(GOST28147Engine, EveryModeMatchesTheReferenceWithTheTestSetAndCryptoProA) {
  // Blocks feeds ECB and CBC with whole 8-byte blocks. Stream's odd length, 2053, leaves 5 bytes
  // over, so CFB and CTR must handle a partial last block.
  const ByteArray Blocks = Pattern(2048, 1), Stream = Pattern(2053, 2);
  for (const char* Set : {gostref::TestParamSet, gostref::CryptoProA}) {
    SCOPED_TRACE(Set);
    // ECB takes no IV, so it gets NoIV; the other modes use the shared IV.
    TTestSymmetricKey NoIV(KeyBytes, {}), Key(KeyBytes, IV);
    // Meshing is on throughout: only CFB meshes.
    auto Ecb = MakeEngine(CM::cmECB, NoIV, Set, true);
    const ByteArray EcbOut = gostref::ECB(Set, KeyBytes, Blocks);
    EXPECT_EQ(Crypt(*Ecb, Blocks, true), EcbOut);
    // Decrypting in 24-byte pieces, three blocks at a time, must give the same result as one call.
    EXPECT_EQ(Crypt(*Ecb, EcbOut, false, 24), Blocks);

    auto Cbc = MakeEngine(CM::cmCBC, Key, Set, true);
    const ByteArray CbcOut = gostref::Cipher("gost89-cbc", Set, KeyBytes, IV, Blocks);
    // Pieces of 40 bytes are five blocks each, so CBC's chaining has to carry from one update to
    // the next.
    EXPECT_EQ(Crypt(*Cbc, Blocks, true, 40), CbcOut);
    EXPECT_EQ(Crypt(*Cbc, CbcOut, false), Blocks);

    auto Cfb = MakeEngine(CM::cmCFB8, Key, Set, true);
    const ByteArray CfbOut = gostref::Cipher("gost89", Set, KeyBytes, IV, Stream);
    ASSERT_EQ(CfbOut.size(), Stream.size());
    EXPECT_EQ(Crypt(*Cfb, Stream, true), CfbOut);
    // Decrypting the plaintext itself compares the engine's CFB decryption with the reference's on
    // input that is not a ciphertext.
    EXPECT_EQ(Crypt(*Cfb, Stream, false),
              gostref::Cipher("gost89", Set, KeyBytes, IV, Stream, false));
    EXPECT_EQ(Crypt(*Cfb, CfbOut, false), Stream);

    auto Ctr = MakeEngine(CM::cmCTR, Key, Set, true);
    // The reference applies no meshing, so a match shows that CTR is unaffected by the meshing
    // flag.
    const ByteArray CtrOut = ReferenceCTR(Set, Stream);
    EXPECT_EQ(Crypt(*Ctr, Stream, true, 100), CtrOut);
    EXPECT_EQ(Crypt(*Ctr, CtrOut, false), Stream);
  }
}

TEST(GOST28147Engine, CFBMeshesAcrossTheBoundariesInAnySplit) {
  // Three whole 1024-byte stretches and 13 more bytes, so the data crosses several meshing points
  // and ends in a partial block.
  const ByteArray Data = Pattern(3 * 1024 + 13, 3);
  TTestSymmetricKey Key(KeyBytes, IV);
  auto E = MakeEngine(CM::cmCFB8, Key, gostref::CryptoProA, true);
  const ByteArray Expected = gostref::Cipher("gost89", gostref::CryptoProA, KeyBytes, IV, Data);
  // Piece sizes fall below, at and above 1024, so a meshing point lands inside some updates and
  // between others. The same engine is reused, and each Crypt starts again from initialisation.
  for (size_t Piece : {1, 3, 8, 1000, 1024, 1025, 2047}) {
    EXPECT_EQ(Crypt(*E, Data, true, Piece), Expected) << Piece;
    EXPECT_EQ(Crypt(*E, Expected, false, Piece), Data) << Piece;
  }
  // Without meshing only the first 1,024 bytes agree.
  E->SetUseKeyMeshing(false);
  // The whole data goes in one update with meshing off.
  const ByteArray Plain = Crypt(*E, Data, true);
  EXPECT_TRUE(std::equal(Plain.begin(), Plain.begin() + 1024, Expected.begin()));
  // Bytes 1024 to 1031, the first block after the boundary, already differ from the meshed output.
  EXPECT_FALSE(std::equal(Plain.begin() + 1024, Plain.begin() + 1032, Expected.begin() + 1024));
}

TEST(GOST28147Engine, EveryParameterSetByItsIdentifier) {
  const ByteArray Data = Pattern(1100, 4);
  TTestSymmetricKey Key(KeyBytes, IV);
  for (const char* Set : {gostref::TestParamSet, gostref::CryptoProA, gostref::CryptoProB,
                          gostref::CryptoProC, gostref::CryptoProD}) {
    auto E = MakeEngine(CM::cmCFB8, Key, Set, true);
    // The engine returns the identifier it was given, in the same encoding.
    EXPECT_EQ(E->ParamSet(), DottedTextToOID(Set));
    EXPECT_EQ(Crypt(*E, Data, true), gostref::Cipher("gost89", Set, KeyBytes, IV, Data)) << Set;
  }
}

TEST(GOST28147Engine, BoxesAndParameterSetApplyBeforeAnyData) {
  const ByteArray Data = Pattern(1500, 5);
  TTestSymmetricKey Key(KeyBytes, IV);
  const ByteArray ExpectedA = gostref::Cipher("gost89", gostref::CryptoProA, KeyBytes, IV, Data);
  const ByteArray ExpectedTest =
      gostref::Cipher("gost89", gostref::TestParamSet, KeyBytes, IV, Data);

  // Set after initialising, before the first update.
  auto E = MakeEngine(CM::cmCFB8, Key);
  E->InitializeEncryption();
  // The settings change after InitializeEncryption but before any data, and they must still take
  // effect. Crypt is told not to initialise again so that it runs on this state.
  E->SetParamSet(DottedTextToOID(gostref::CryptoProA));
  E->SetUseKeyMeshing(true);
  EXPECT_EQ(Crypt(*E, Data, true, 0, false), ExpectedA);

  // Boxes given as bytes take precedence over the parameter set; empty boxes
  // give the parameter set back.
  const std::string TestHex = HexOf(GOST28147ParamSetSBox(TSBGOST28147ParamSet::Test));
  // The test boxes, given as hex text, override the CryptoPro A set the engine still holds. Crypt
  // initialises again here.
  E->SetSBoxes(ByteArray(TestHex.begin(), TestHex.end()));
  EXPECT_EQ(Crypt(*E, Data, true), ExpectedTest);
  // An empty box value clears the override, and the parameter set applies again.
  E->SetSBoxes({});
  EXPECT_EQ(Crypt(*E, Data, true), ExpectedA);

  // No parameters: the test boxes of GOST R 34.11-94, as 1.2.643.2.2.30.0.
  TTestSymmetricKey NoIV(KeyBytes, {});
  auto Default = MakeEngine(CM::cmECB, NoIV);
  auto Named = MakeEngine(CM::cmECB, NoIV, "1.2.643.2.2.30.0");
  // A bare core given only the key is the expectation both for an engine with no parameter set and
  // for one named by that identifier.
  TElGOST28147Core Core;
  Core.SetEncryptionKey(KeyBytes.data(), KeyBytes.size());
  ByteArray Expected = Data;
  // ECB takes whole blocks only, so the 1500 bytes are cut to 1496, which is 187 blocks.
  Expected.resize(1496);
  Core.EncryptBlocks(Expected.data(), Expected.data(), Expected.size() / 8);
  const ByteArray Whole(Data.begin(), Data.begin() + 1496);
  EXPECT_EQ(Crypt(*Default, Whole, true), Expected);
  EXPECT_EQ(Crypt(*Named, Whole, true), Expected);
}

TEST(GOST28147Engine, UnknownValuesAreRefusedAndChangeNothing) {
  const ByteArray Data = Pattern(64, 6);
  TTestSymmetricKey Key(KeyBytes, IV);
  // CBC with CryptoPro A and no meshing. Before records the output that the refused calls must
  // leave unchanged.
  auto E = MakeEngine(CM::cmCBC, Key, gostref::CryptoProA);
  const ByteArray Before = Crypt(*E, Data, true);
  // The first value is one digit short of 128. The second has 128 digits, with a non-hex character
  // at index 3.
  ByteArray ShortBoxes(127, '1'), BadDigit(128, '1');
  BadDigit[3] = 'x';
  const ByteArray Unknown = DottedTextToOID("1.2.643.2.2.30.1");
  // An unknown identifier in the same arc, a malformed identifier and two bad box texts must each
  // throw the same error, code and message.
  for (const auto& Call : std::vector<std::function<void()>>{[&] { E->SetParamSet(Unknown); },
                                                             [&] {
                                                               E->SetParamSet({1, 2, 3});
                                                             },
                                                             [&] { E->SetSBoxes(ShortBoxes); },
                                                             [&] { E->SetSBoxes(BadDigit); }}) {
    try {
      Call();
      ADD_FAILURE() << "no error";
    } catch (const EElSymmetricCryptoError& Err) {
      EXPECT_EQ(Err.ErrorCode(), 88077);
      EXPECT_EQ(Err.Message(), "Invalid property value");
    }
  }
  // After the refusals the earlier set is still there, no boxes are held, and the output matches
  // Before.
  EXPECT_EQ(E->ParamSet(), DottedTextToOID(gostref::CryptoProA));
  EXPECT_TRUE(E->SBoxes().empty());
  EXPECT_EQ(Crypt(*E, Data, true), Before);
}

// ---------------------------------------------------------------------------
// Through the built-in provider

TEST(GOST28147Engine, ContextPropertiesReachTheEngine) {
  auto Prov = TElBuiltInExtendedCryptoProvider::Create();
  TElCryptoKeyHolder K(Prov->CreateKey(algGenericSymmetric, 0, nullptr));
  K->SetValue(KeyBytes);
  K->SetIV(IV);
  const ByteArray Data = Pattern(2100, 7);
  const ByteArray Expected = gostref::Cipher("gost89", gostref::CryptoProA, KeyBytes, IV, Data);
  // Encrypts in three updates of 700 bytes, 2100 in all, with no finalise step, so Out is sized to
  // the data.
  auto Steps = [&](TElCustomCryptoContext* C) {
    ByteArray Out(Data.size());
    size_t Done = 0;
    for (size_t P = 0; P < Data.size(); P += 700) {
      int32_t Room = int32_t(Out.size() - Done);
      Prov->EncryptUpdate(C, Data.data() + P, 700, Out.data() + Done, Room, nullptr, {}, nullptr);
      Done += size_t(Room);
    }
    return Out;
  };
  // Written after the start step, as the front end does.
  TElCryptoContextHolder C(Prov->EncryptInit(algGOST28147, pmCFB8, K.get(), nullptr, {}, nullptr));
  C->SetContextProp(PropIDGOST28147ParamSet, DottedTextToOID(gostref::CryptoProA));
  C->SetContextProp(PropIDGOST28147UseKeyMeshing, BooleanToPropValue(true));
  EXPECT_EQ(Steps(C.get()), Expected);
  // Only the setter knows them.
  EXPECT_EQ(C->GetContextProp(PropIDGOST28147ParamSet, {9}), ByteArray{9});
  // A one-byte identifier is refused with the same code as the engine's own setter.
  EXPECT_EQ(CodeOf([&] { C->SetContextProp(PropIDGOST28147ParamSet, {1}); }), 88077);

  // Given in the parameter list at creation; the boxes as bytes.
  const std::string AHex = HexOf(GOST28147ParamSetSBox(TSBGOST28147ParamSet::CryptoProA));
  // The same settings passed as the parameter list at EncryptInit. Boxes as hex text, in place of
  // a set identifier, must give the same output.
  TElRelativeDistinguishedName Params;
  Params.Add(PropIDGOST28147Parameters, ByteArray(AHex.begin(), AHex.end()));
  Params.Add(PropIDGOST28147UseKeyMeshing, BooleanToPropValue(true));
  TElCryptoContextHolder P(Prov->EncryptInit(algGOST28147, pmCFB8, K.get(), &Params, {}, nullptr));
  EXPECT_EQ(Steps(P.get()), Expected);

  // Another cipher's context refuses them.
  TElCryptoKeyHolder AesKey(Prov->CreateKey(algGenericSymmetric, 0, nullptr));
  AesKey->SetValue(KeyBytes);
  TElCryptoContextHolder Aes(
      Prov->EncryptInit(algAES256, pmECB, AesKey.get(), nullptr, {}, nullptr));
  // An AES-256 context rejects the GOST meshing property with a code of its own.
  EXPECT_EQ(CodeOf([&] { Aes->SetContextProp(PropIDGOST28147UseKeyMeshing, {1}); }), 88092);
}
