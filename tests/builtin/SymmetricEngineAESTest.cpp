// AES engine: the SP 800-38A examples in every mode and key size, and
// randomised cross-checks against OpenSSL with data split into random updates.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>

#include "AESPaths.h"
#include "SymmetricEngineTestKey.h"

using CM = TSBBuiltInSymmetricCryptoMode;
using CP = TSBBuiltInSymmetricCipherPadding;
using SBCryptoProvBuiltInSym::EElSymmetricCryptoError;

namespace {

// The four-block plaintext shared by every example; the spaces only separate 16-byte blocks for
// reading.
const char* const Plain =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";
// Keys of 16, 24 and 32 bytes, indexed by KeyIndex.
const char* const Keys[3] = {"2b7e151628aed2a6abf7158809cf4f3c",
                             "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
                             "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"};
// Engine algorithm identifiers matching Keys by index; ConstructionAndKeyChecks shows that 0x7006
// gives a 24-byte key.
const int32_t Algs[3] = {0x7005, 0x7006, 0x7007};

// One example: the mode, which key to use, the IV in hex (empty for ECB) and the expected
// ciphertext of Plain.
struct TVector {
  CM Mode;
  int KeyIndex;
  const char* IV;
  const char* Cipher;
};

const TVector Vectors[] = {
    {CM::cmECB, 0, "",
     "3ad77bb40d7a3660a89ecaf32466ef97 f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed030688 7b0c785e27e8ad3f8223207104725dd4"},
    {CM::cmECB, 1, "",
     "bd334f1d6e45f25ff712a214571fa5cc 974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e 9a4b41ba738d6c72fb16691603c18e0e"},
    {CM::cmECB, 2, "",
     "f3eed1bdb5d2a03c064b5a7e3db181f8 591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d 23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {CM::cmCBC, 0, "000102030405060708090a0b0c0d0e0f",
     "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7"},
    {CM::cmCBC, 1, "000102030405060708090a0b0c0d0e0f",
     "4f021db243bc633d7178183a9fa071e8 b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e0 08b0e27988598881d920a9e64f5615cd"},
    {CM::cmCBC, 2, "000102030405060708090a0b0c0d0e0f",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b"},
    // The engine's CFB mode feeds back whole blocks: SP 800-38A's CFB128.
    {CM::cmCFB8, 0, "000102030405060708090a0b0c0d0e0f",
     "3b3fd92eb72dad20333449f8e83cfb4a c8a64537a0b3a93fcde3cdad9f1ce58b"
     "26751f67a3cbb140b1808cf187a4f4df c04b05357c5d1c0eeac4c66f9ff7f2e6"},
    {CM::cmCFB8, 1, "000102030405060708090a0b0c0d0e0f",
     "cdc80d6fddf18cab34c25909c99a4174 67ce7f7f81173621961a2b70171d3d7a"
     "2e1e8a1dd59b88b1c8e60fed1efac4c9 c05f9f9ca9834fa042ae8fba584b09ff"},
    {CM::cmCFB8, 2, "000102030405060708090a0b0c0d0e0f",
     "dc7e84bfda79164b7ecd8486985d3860 39ffed143b28b1c832113c6331e5407b"
     "df10132415e54b92a13ed0a8267ae2f9 75a385741ab9cef82031623d55b1e471"},
    {CM::cmCTR, 0, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "874d6191b620e3261bef6864990db6ce 9806f66b7970fdff8617187bb9fffdff"
     "5ae4df3edbd5d35e5b4f09020db03eab 1e031dda2fbe03d1792170a0f3009cee"},
    {CM::cmCTR, 1, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "1abc932417521ca24f2b0459fe7e6e0b 090339ec0aa6faefd5ccc2c6f4ce8e94"
     "1e36b26bd1ebc670d1bd1d665620abf7 4f78a7f6d29809585a97daec58c6b050"},
    {CM::cmCTR, 2, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "601ec313775789a5b7a7f504bbf3d228 f443e3ca4d62b59aca84e990cacaf5c5"
     "2b0930daa23de94ce87017ba2d84988d dfc9c58db67aada613c2dd08457941a6"},
};

// Runs the updates over Data split at the given sizes (cycled), then the
// finalisation; answers everything written.
ByteArray RunSplit(TElBuiltInSymmetricCrypto& E, bool Encrypt, const ByteArray& Data,
                   const std::vector<int32_t>& Splits, bool InPlace) {
  // The 64 bytes of slack cover a padding block the finalisation may add.
  ByteArray Out(Data.size() + 64);
  size_t Pos = 0, Written = 0, K = 0;
  while (Pos < Data.size()) {
    // The split sizes repeat in order, and the last piece is cut to what remains; a zero size
    // feeds an empty update.
    const int32_t Len = std::min<int32_t>(Splits[K++ % Splits.size()], Data.size() - Pos);
    // Room goes in as the space left and comes back as the bytes written, so Written follows what
    // the engine actually produced, which can differ from Len when it holds back a partial block.
    int32_t Room = static_cast<int32_t>(Out.size() - Written);
    const uint8_t* In = Data.data() + Pos;
    if (InPlace) {
      // The input sits where the output goes, so the update works in place.
      std::memcpy(Out.data() + Written, In, Len);
      In = Out.data() + Written;
    }
    if (Encrypt)
      E.EncryptUpdate(In, Len, Out.data() + Written, Room);
    else
      E.DecryptUpdate(In, Len, Out.data() + Written, Room);
    Written += Room;
    Pos += Len;
  }
  int32_t Room = static_cast<int32_t>(Out.size() - Written);
  if (Encrypt)
    E.FinalizeEncryption(Out.data() + Written, Room);
  else
    E.FinalizeDecryption(Out.data() + Written, Room);
  // Trims the buffer to everything written by the updates and the finalisation.
  Out.resize(Written + Room);
  return Out;
}

// The mode picks the row, where anything other than ECB, CBC or CTR maps to CFB128, and KeyIndex
// picks the column for 128-, 192- or 256-bit keys.
const EVP_CIPHER* OpenSSLCipher(CM Mode, int KeyIndex) {
  static const EVP_CIPHER* (*Table[4][3])() = {
      {EVP_aes_128_ecb, EVP_aes_192_ecb, EVP_aes_256_ecb},
      {EVP_aes_128_cbc, EVP_aes_192_cbc, EVP_aes_256_cbc},
      {EVP_aes_128_ctr, EVP_aes_192_ctr, EVP_aes_256_ctr},
      {EVP_aes_128_cfb128, EVP_aes_192_cfb128, EVP_aes_256_cfb128}};
  const int Row = Mode == CM::cmECB ? 0 : Mode == CM::cmCBC ? 1 : Mode == CM::cmCTR ? 2 : 3;
  return Table[Row][KeyIndex]();
}

ByteArray OpenSSLEncrypt(CM Mode, int KeyIndex, const ByteArray& Key, const ByteArray& IV, bool Pad,
                         const ByteArray& Data) {
  EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
  // An empty IV, as in ECB, is passed to OpenSSL as null.
  EVP_EncryptInit_ex(Ctx, OpenSSLCipher(Mode, KeyIndex), nullptr, Key.data(),
                     IV.empty() ? nullptr : IV.data());
  // With padding off, OpenSSL needs whole blocks for ECB and CBC, which the test's size rounding
  // provides.
  EVP_CIPHER_CTX_set_padding(Ctx, Pad ? 1 : 0);
  ByteArray Out(Data.size() + 32);
  int Len1 = 0, Len2 = 0;
  EVP_EncryptUpdate(Ctx, Out.data(), &Len1, Data.data(), static_cast<int>(Data.size()));
  EVP_EncryptFinal_ex(Ctx, Out.data() + Len1, &Len2);
  EVP_CIPHER_CTX_free(Ctx);
  Out.resize(Len1 + Len2);
  return Out;
}

}  // namespace

TEST(SymmetricEngineAES, SP80038AExamplesAllModesAndKeySizes) {
  OnEveryAESPath([&] {
    const ByteArray P = Hex(Plain);
    for (const TVector& V : Vectors) {
      SCOPED_TRACE(testing::Message() << "mode " << int(V.Mode) << " key " << V.KeyIndex);
      TTestSymmetricKey Key(Hex(Keys[V.KeyIndex]), Hex(V.IV));
      auto E = TElBuiltInAESSymmetricCrypto::Create(Algs[V.KeyIndex], V.Mode);
      E->SetKeyMaterial(&Key);
      E->InitializeEncryption();
      // Encryption runs as one 64-byte update, and decryption in pieces of 7, 16, 1 and 40, so
      // blocks are split across updates.
      EXPECT_EQ(RunSplit(*E, true, P, {64}, false), Hex(V.Cipher));
      // The same engine and key serve decryption after a new initialisation.
      E->InitializeDecryption();
      EXPECT_EQ(RunSplit(*E, false, Hex(V.Cipher), {7, 16, 1, 40}, false), P);
    }
  });
}

TEST(SymmetricEngineAES, MatchesOpenSSLWithRandomSplitsAndInPlace) {
  OnEveryAESPath([&] {
    std::mt19937 Rng(1234);
    const CM Modes[] = {CM::cmECB, CM::cmCBC, CM::cmCTR, CM::cmCFB8};
    for (int KeyIndex = 0; KeyIndex < 3; ++KeyIndex)
      for (CM Mode : Modes)
        for (bool Pad : {false, true}) {
          // Padding is only combined with ECB and CBC.
          if (Pad && (Mode == CM::cmCTR || Mode == CM::cmCFB8)) continue;
          for (int Round = 0; Round < 6; ++Round) {
            const bool Blocky = Mode == CM::cmECB || Mode == CM::cmCBC;
            size_t Size = Rng() % 3000;
            // Without padding, ECB and CBC lengths are rounded down to a multiple of 16; for
            // example, 2999 becomes 2992.
            if (Blocky && !Pad) Size -= Size % 16;
            // The key is 16, 24 or 32 bytes according to KeyIndex.
            ByteArray Data(Size), KeyBytes(16 + 8 * KeyIndex), IV(16);
            for (auto& B : Data) B = Rng();
            for (auto& B : KeyBytes) B = Rng();
            for (auto& B : IV) B = Rng();
            // In the first CTR round the last four IV bytes are 0xFF, so the very first increment
            // carries out of the lowest 32-bit word.
            if (Mode == CM::cmCTR && Round == 0) std::fill(IV.begin() + 12, IV.end(), 0xFF);
            // The first piece is empty or a single byte, and the later sizes cut blocks at
            // different offsets.
            const std::vector<int32_t> Splits = {0 + int32_t(Rng() % 2), 1, 17, 16, 300, 5, 1024};
            SCOPED_TRACE(testing::Message() << "key " << KeyIndex << " mode " << int(Mode)
                                            << " pad " << Pad << " size " << Size);
            const ByteArray Expected = OpenSSLEncrypt(
                Mode, KeyIndex, KeyBytes, Mode == CM::cmECB ? ByteArray() : IV, Pad, Data);
            // ECB keys carry no IV, and the other modes use the same IV that OpenSSL was given.
            TTestSymmetricKey Key(KeyBytes, Mode == CM::cmECB ? ByteArray() : IV);
            auto E = TElBuiltInAESSymmetricCrypto::Create(Algs[KeyIndex], Mode);
            E->SetKeyMaterial(&Key);
            E->SetPadding(Pad ? CP::cpPKCS5 : CP::cpNone);
            // Each pass reinitialises, and the second copies the input into the output buffer
            // first, so the engine must give the same result working in place.
            for (bool InPlace : {false, true}) {
              E->InitializeEncryption();
              ASSERT_EQ(RunSplit(*E, true, Data, Splits, InPlace), Expected);
              E->InitializeDecryption();
              ASSERT_EQ(RunSplit(*E, false, Expected, Splits, InPlace), Data);
            }
          }
        }
  });
}

TEST(SymmetricEngineAES, ConstructionAndKeyChecks) {
  // cmDefault resolves to CBC, and 0x7006 gives a 24-byte key.
  auto E = TElBuiltInAESSymmetricCrypto::Create(0x7006, CM::cmDefault);
  EXPECT_EQ(E->Mode(), CM::cmCBC);
  EXPECT_EQ(E->KeySize(), 24);
  EXPECT_EQ(E->BlockSize(), 16);
  // Created from a mode alone, the engine takes a 16-byte key.
  EXPECT_EQ(TElBuiltInAESSymmetricCrypto::Create(CM::cmGCM)->KeySize(), 16);

  try {
    // 0x7008 is refused with 88081, and the message gives it in decimal (0x7008 = 28680).
    TElBuiltInAESSymmetricCrypto::Create(0x7008, CM::cmECB);
    FAIL();
  } catch (const EElSymmetricCryptoError& Err) {
    EXPECT_EQ(Err.ErrorCode(), 88081);
    EXPECT_EQ(Err.Message(), "Unsupported algorithm (28680)");
  }
  const ByteArray OID192 = Hex("608648016503040116");
  try {
    // With this identifier ECB is refused with 88076, while cmDefault gives CBC and a 24-byte key.
    TElBuiltInAESSymmetricCrypto::Create(OID192, CM::cmECB);
    FAIL();
  } catch (const EElSymmetricCryptoError& Err) {
    EXPECT_EQ(Err.ErrorCode(), 88076);
    EXPECT_EQ(Err.Message(), "Invalid cipher mode of operation");
  }
  auto ByOID = TElBuiltInAESSymmetricCrypto::Create(OID192, CM::cmDefault);
  EXPECT_EQ(ByOID->Mode(), CM::cmCBC);
  EXPECT_EQ(ByOID->KeySize(), 24);
  EXPECT_EQ(ByOID->OID(), OID192);
  try {
    // An identifier outside the AES set is refused with 88081, and the message shows it in dotted
    // form.
    TElBuiltInAESSymmetricCrypto::Create(Hex("2a864886f70d0307"), CM::cmGCM);
    FAIL();
  } catch (const EElSymmetricCryptoError& Err) {
    EXPECT_EQ(Err.ErrorCode(), 88081);
    EXPECT_EQ(Err.Message(), "Unsupported algorithm (1.2.840.113549.3.7)");
  }

  int32_t K = -1, B = -1;
  TElBuiltInAESSymmetricCrypto::GetDefaultKeyAndBlockLengths(0x7006, K, B);
  EXPECT_EQ(K, 24);
  EXPECT_EQ(B, 16);
  TElBuiltInAESSymmetricCrypto::GetDefaultKeyAndBlockLengths(OID192, K, B);
  EXPECT_EQ(K, 24);
  // An identifier this engine does not handle gives 0 for both lengths instead of throwing.
  TElBuiltInAESSymmetricCrypto::GetDefaultKeyAndBlockLengths(0x7004, K, B);
  EXPECT_EQ(K, 0);
  EXPECT_EQ(B, 0);
  EXPECT_FALSE(TElBuiltInAESSymmetricCrypto::IsAlgorithmSupported(0x7022));

  // Key checks: (mode, key length, IV length, expected code or 0).
  struct TCase {
    CM Mode;
    size_t KeyLen, IVLen;
    int32_t Code;
  } Cases[] = {{CM::cmECB, 32, 0, 0},      {CM::cmECB, 24, 0, 88070}, {CM::cmCBC, 32, 0, 88099},
               {CM::cmGCM, 32, 12, 88070}, {CM::cmCTR, 32, 16, 0},    {CM::cmECB, 20, 16, 88070}};
  // All cases use the 32-byte-key algorithm. 24- and 20-byte keys fail with 88070, CBC with an
  // empty IV fails with 88099 and GCM with a 12-byte IV fails with 88070. An accepted key is kept
  // by pointer, as KeyMaterial shows.
  for (const TCase& C : Cases) {
    auto A = TElBuiltInAESSymmetricCrypto::Create(0x7007, C.Mode);
    TTestSymmetricKey Key(ByteArray(C.KeyLen, 1), ByteArray(C.IVLen, 2));
    try {
      A->SetKeyMaterial(&Key);
      EXPECT_EQ(C.Code, 0);
      EXPECT_EQ(A->KeyMaterial(), &Key);
    } catch (const EElSymmetricCryptoError& Err) {
      EXPECT_EQ(Err.ErrorCode(), C.Code);
    }
  }
}

TEST(SymmetricEngineAES, RekeyedObjectAndChangedKeyLength) {
  const ByteArray P = Hex(Plain);
  TTestSymmetricKey Key(ByteArray(32, 0), {});
  auto E = TElBuiltInAESSymmetricCrypto::Create(0x7007, CM::cmECB);
  E->SetKeyMaterial(&Key);
  // A new value of the same length is picked up at the next initialisation.
  Key.SetValue(Hex(Keys[2]));
  ByteArray Out(64);
  int32_t Size = 64;
  // The one-shot Encrypt yields the 256-bit ECB example ciphertext, so it used the value set after
  // SetKeyMaterial rather than the zero key.
  E->Encrypt(P.data(), 64, Out.data(), Size);
  EXPECT_EQ(Out, Hex(Vectors[2].Cipher));
  // A value of another length is refused instead of being read past its end.
  Key.SetValue(ByteArray(16, 0));
  try {
    E->InitializeEncryption();
    FAIL();
  } catch (const EElSymmetricCryptoError& Err) {
    EXPECT_EQ(Err.ErrorCode(), 88070);
  }
}

TEST(SymmetricEngineAES, CounterCarriesAndWraps) {
  // Each case gives a start counter, its byte order and the counter one step later. Big-endian
  // counters carry leftwards from the last byte and little-endian ones rightwards from the first,
  // and all-ones wraps to zero in both orders.
  struct TCase {
    const char* IV;
    bool LittleEndian;
    const char* Next;
  } Cases[] = {
      {"000000000000000000000000000000ff", false, "00000000000000000000000000000100"},
      {"0000000000000000000000000000ffff", false, "00000000000000000000000000010000"},
      {"ffffffffffffffffffffffffffffffff", false, "00000000000000000000000000000000"},
      {"ff000000000000000000000000000000", true, "00010000000000000000000000000000"},
      {"ffffffffff0000000000000000000000", true, "00000000000100000000000000000000"},
      {"ffffffffffffffffffffffffffffffff", true, "00000000000000000000000000000000"},
  };
  for (const TCase& C : Cases) {
    // The keystream of the second block is E(next counter).
    TTestSymmetricKey Key(Hex(Keys[0]), Hex(C.IV));
    auto E = TElBuiltInAESSymmetricCrypto::Create(0x7005, CM::cmCTR);
    E->SetKeyMaterial(&Key);
    E->SetCTRLittleEndian(C.LittleEndian);
    // Encrypting zeros yields the keystream itself, so the second 16 bytes are E(counter + 1).
    ByteArray Zero(32, 0), Out(32);
    int32_t Size = 32;
    E->Encrypt(Zero.data(), 32, Out.data(), Size);
    TTestSymmetricKey KeyNext(Hex(Keys[0]), {});
    auto Ecb = TElBuiltInAESSymmetricCrypto::Create(0x7005, CM::cmECB);
    Ecb->SetKeyMaterial(&KeyNext);
    ByteArray Next = Hex(C.Next), Expected(16);
    Size = 16;
    // The expected keystream block is the ECB encryption of the next counter under the same key.
    Ecb->Encrypt(Next.data(), 16, Expected.data(), Size);
    EXPECT_EQ(ByteArray(Out.begin() + 16, Out.end()), Expected) << C.IV << " " << C.LittleEndian;
  }
}

// Long updates whose counter crosses 32-bit word boundaries (and wraps) in the
// middle of a run of blocks, in both byte orders, against the keystream
// E(counter), E(counter + 1), ... built block by block with ECB.
TEST(SymmetricEngineAES, CounterCarriesInsideLongRuns) {
  OnEveryAESPath([&] {
    // Every start counter is 16 increments away from a carry out of its lowest 32-bit word. The
    // carry goes on to cross a word, cross further words, or wrap all 128 bits.
    struct TCase {
      const char* IV;
      bool LittleEndian;
    } Cases[] = {
        {"00000000000000000000000ffffffff0", false}, {"0000000000000000fffffffffffffff0", false},
        {"fffffffffffffffffffffffffffffff0", false}, {"f0ffffff0f0000000000000000000000", true},
        {"f0ffffffffffffffffffffff00000000", true},  {"f0ffffffffffffffffffffffffffffff", true},
    };
    // 300 whole blocks plus 7 bytes, so the run ends in a partial block.
    const size_t Size = 300 * 16 + 7;
    const ByteArray Data = [&] {
      ByteArray D(Size);
      for (size_t I = 0; I < Size; ++I) D[I] = static_cast<uint8_t>(I * 31 + 7);
      return D;
    }();
    for (const TCase& C : Cases)
      for (int KeyIndex = 0; KeyIndex < 3; ++KeyIndex) {
        SCOPED_TRACE(testing::Message() << C.IV << " " << C.LittleEndian << " key " << KeyIndex);
        // Counters are built by hand, with each block appending the current counter and then
        // incrementing it with carry in the chosen byte order. This continues until at least Size
        // bytes exist, which is 301 blocks or 4816 bytes.
        ByteArray Counters;
        ByteArray Ctr = Hex(C.IV);
        while (Counters.size() < Size) {
          Counters.insert(Counters.end(), Ctr.begin(), Ctr.end());
          if (C.LittleEndian) {
            for (int I = 0; I < 16; ++I)
              if (++Ctr[I] != 0) break;
          } else {
            for (int I = 15; I >= 0; --I)
              if (++Ctr[I] != 0) break;
          }
        }
        TTestSymmetricKey EcbKey(Hex(Keys[KeyIndex]), {});
        auto Ecb = TElBuiltInAESSymmetricCrypto::Create(Algs[KeyIndex], CM::cmECB);
        Ecb->SetKeyMaterial(&EcbKey);
        ByteArray Stream(Counters.size());
        int32_t Len = static_cast<int32_t>(Stream.size());
        // One ECB call over all the counters gives the whole expected keystream, with Len serving
        // as both the input length and the output room.
        Ecb->Encrypt(Counters.data(), Len, Stream.data(), Len);
        ByteArray Expected(Size);
        // Expected is Data XOR keystream; the 9 keystream bytes past Size go unused.
        for (size_t I = 0; I < Size; ++I) Expected[I] = Data[I] ^ Stream[I];

        TTestSymmetricKey Key(Hex(Keys[KeyIndex]), Hex(C.IV));
        auto E = TElBuiltInAESSymmetricCrypto::Create(Algs[KeyIndex], CM::cmCTR);
        E->SetKeyMaterial(&Key);
        E->SetCTRLittleEndian(C.LittleEndian);
        // The data is encrypted once as a single update and once in uneven pieces, both in place.
        // Reinitialising before each pass restarts the counter at the IV.
        for (const std::vector<int32_t>& Splits :
             {std::vector<int32_t>{int32_t(Size)}, {5, 2000, 13, 1100}}) {
          E->InitializeEncryption();
          ASSERT_EQ(RunSplit(*E, true, Data, Splits, true), Expected);
        }
      }
  });
}
