// A PBKDF2 derivation and a GCM decryption leave no 16-byte piece of their
// secrets in the process's writable memory once their objects are released:
// the password (UTF-8 and UTF-16), the derived bytes, the HMAC padded keys and
// states; the AES key, its schedule and GCM's hash subkey, on every AES and
// GHASH path. The derivation leaves none of them, nor its U and T values, in
// the stack below the caller, on both SHA-1 paths; nor does an HMAC or a
// derivation under a key shorter or longer than the hash block leave a piece
// of the key or of its padded forms there, as stored or byte-reversed as the
// SHA instructions load a block. GCM and CCM leave none of their per-message
// blocks (hash subkey, keystream, the encrypted first counter block, MAC
// chain values, tags) in the stack below the caller once they have returned,
// nor CCM the padded last block of a payload that ends in part of a block.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "SecretScan.h"
#include "builtin/AESPaths.h"
#include "builtin/SBAES.h"
#include "builtin/SBCryptoProvBuiltInSym.h"
#include "builtin/SBSHA.h"
#include "crypto/SBHashFunction.h"
#include "crypto/SBPKCS5.h"
#include "crypto/SBSymmetricCrypto.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBUtils.h"
#include "platform/rtl/SecureMemory.h"

namespace {

// The stack scans look at what a call left below its caller's frame; the
// sanitizers put frames and copies of their own there.
#if defined(MORVANE_TEST_ASAN)
#define SKIP_STACK_SCAN_UNDER_SANITIZERS() \
  GTEST_SKIP() << "the sanitizer moves locals off the stack and pads its frames"
#elif defined(MORVANE_TEST_TSAN)
#define SKIP_STACK_SCAN_UNDER_SANITIZERS() \
  GTEST_SKIP() << "the sanitizer's own frames, below the code's, hold copies of what it watches"
#else
#define SKIP_STACK_SCAN_UNDER_SANITIZERS() static_cast<void>(0)
#endif

using namespace testsupport;

constexpr char Salt[] = "saltSALTsaltSALT";
// PBKDF2-HMAC-SHA1 of the tests' password and Salt, 2048 iterations, 48 bytes.
constexpr char DerivedHex[] =
    "0731216b21534a22b1f19785dd6e7230b03fbcd6ad327607cb8ad34a244e209b"
    "42cc141a534498336a3ca2ea98add842";

TEST(SecretWipe, APBKDF2DerivationLeavesNoSecretInMemory) {
  TSecretScan Scan;
  const int PasswordIndex = Scan.AddPassword();
  uint8_t Derived[48];
  HexToArray(DerivedHex, Derived);
  const int DerivedIndex = Scan.Add("derived bytes", Derived, sizeof Derived);
  WipeObject(Derived);

  {
    const TSecretText Password{std::u16string(SecretPasswordText)};
    auto PBE = TElPKCS5PBE::Create(algAES128, algSHA256, true);
    PBE->SetSalt(ByteArray(Salt, Salt + sizeof Salt - 1));
    PBE->SetIterationCount(2048);
    PBE->SetPseudoRandomFunction(algHMACSHA1);
    const ByteArray Key = PBE->DeriveKey(Password, 384);
    EXPECT_TRUE(Scan.Equals(DerivedIndex, Key.data(), Key.size()));
  }
  ExpectNothingLeft(Scan);
  ExpectScanFindsAFreedCopy(Scan, PasswordIndex);
  ExpectScanFindsAFreedCopy(Scan, DerivedIndex);
}

// The five words of a SHA-1 value as the SHA instructions' vectors lay them
// in memory: A to D in reversed order, then E over zeros.
void AddVectorForm(TSecretScan& Scan, const char* Name, const uint32_t* W) {
  const uint32_t Lanes[8] = {W[3], W[2], W[1], W[0], 0, 0, 0, W[4]};
  Scan.Add(Name, Lanes, sizeof Lanes, 4);
}

// A value as bytes, as its big-endian words, and in vector form.
void AddSHA1Value(TSecretScan& Scan, const char* Name, const uint8_t* Bytes) {
  uint32_t W[5];
  for (int J = 0; J < 5; ++J) W[J] = GetUInt32BE(Bytes + 4 * J);
  Scan.Add(Name, Bytes, 20);
  Scan.Add(Name, W, sizeof W);
  AddVectorForm(Scan, Name, W);
  WipeObject(W);
}

// The derivation leaves none of its secrets in the stack below the caller:
// the password's HMAC states (also in vector form) and padded keys, the
// first and last U values of each block and the derived T values, on both
// paths of the SHA-1 core.
TEST(SecretWipe, APBKDF2DerivationLeavesNoSecretInTheStackBelowTheCaller) {
  SKIP_STACK_SCAN_UNDER_SANITIZERS();
  TSecretScan Scan;
  Scan.AddPassword();
  const auto* Password = reinterpret_cast<const uint8_t*>(SecretPasswordUtf8);
  const size_t PasswordSize = sizeof SecretPasswordUtf8 - 1;
  for (const uint8_t Fill : {uint8_t{0x36}, uint8_t{0x5C}}) {
    uint8_t Pad[64];
    for (size_t I = 0; I < 64; ++I)
      Pad[I] = static_cast<uint8_t>((I < PasswordSize ? Password[I] : 0) ^ Fill);
    TSHA1Context Context;
    StartSHA1(Context);
    FeedSHA1(Context, Pad, 64);
    const uint32_t State[5] = {Context.A, Context.B, Context.C, Context.D, Context.E};
    AddVectorForm(Scan, "HMAC state (vector form)", State);
    WipeObject(Pad);
  }
  uint8_t Derived[48];
  HexToArray(DerivedHex, Derived);
  int DerivedIndex = 0;
  for (int Block = 0; Block < 3; ++Block) {
    uint8_t U[20], T[20] = {};
    unsigned Length = 0;
    uint8_t First[sizeof Salt + 3];
    std::memcpy(First, Salt, sizeof Salt - 1);
    PutUInt32BE(First + sizeof Salt - 1, static_cast<uint32_t>(Block + 1));
    HMAC(EVP_sha1(), Password, int(PasswordSize), First, sizeof First, U, &Length);
    AddSHA1Value(Scan, "first U", U);
    for (int I = 0; I < 2048; ++I) {
      if (I > 0) HMAC(EVP_sha1(), Password, int(PasswordSize), U, 20, U, &Length);
      for (int J = 0; J < 20; ++J) T[J] ^= U[J];
    }
    AddSHA1Value(Scan, "last U", U);
    AddSHA1Value(Scan, "T", T);
    EXPECT_EQ(0, std::memcmp(T, Derived + 20 * Block, std::min(20, 48 - 20 * Block)));
    if (Block == 0) DerivedIndex = Scan.Add("derived bytes", Derived, sizeof Derived);
    WipeObject(U);
    WipeObject(T);
  }
  WipeObject(Derived);
  OnEveryPath(UseSHA1Instructions, "portable SHA-1", "SHA instructions", [&] {
    const TSecretText Text{std::u16string(SecretPasswordText)};
    auto PBE = TElPKCS5PBE::Create(algAES128, algSHA256, true);
    PBE->SetSalt(ByteArray(Salt, Salt + sizeof Salt - 1));
    PBE->SetIterationCount(2048);
    PBE->SetPseudoRandomFunction(algHMACSHA1);
    ByteArray Key;
    const TStackRange Range = RunBelowFrame([&] { Key = PBE->DeriveKey(Text, 384); });
    EXPECT_TRUE(Scan.Equals(DerivedIndex, Key.data(), Key.size()));
    ExpectNothingLeftIn(Scan, Range);
  });
  ExpectStackScanFindsALeftCopy(Scan, DerivedIndex);
}

// An HMAC-SHA1 through the hash front end and a PBKDF2 derivation leave no
// piece of their key in the stack below the caller, as stored or
// byte-reversed as the SHA instructions load a block: the key itself, the
// digest that stands for a key longer than the 64-byte block, and the inner
// and outer padded keys; for a key shorter and one longer than the block,
// on both paths of the SHA-1 core. A derivation of one iteration ends with
// the first MAC, with no chain run after it that might overwrite what the
// key's preparation left.
TEST(SecretWipe, HMACAndPBKDF2LeaveNoPieceOfTheirKeyInTheStackBelowTheCaller) {
  SKIP_STACK_SCAN_UNDER_SANITIZERS();
  constexpr char Message[] = "a message of a few words";
  for (const size_t KeySize : {size_t{36}, size_t{87}}) {
    SCOPED_TRACE(testing::Message() << KeySize << "-byte key");
    const ByteArray Key = Pattern(KeySize, 0x4D);
    TSecretScan Scan;
    const int KeyIndex = Scan.AddMessage("key", Key.data(), Key.size());
    Scan.AddHMACSHA1Key(Key.data(), Key.size());
    ByteArray MAC(20);
    unsigned Length = 0;
    HMAC(EVP_sha1(), Key.data(), static_cast<int>(KeySize),
         reinterpret_cast<const uint8_t*>(Message), sizeof Message - 1, MAC.data(), &Length);
    OnEveryPath(UseSHA1Instructions, "portable SHA-1", "SHA instructions", [&] {
      // The key object keeps a long key's digest once a MAC has started: a
      // fresh one for each run.
      auto KM = TElHMACKeyMaterial::Create(nullptr);
      KM->SetKey(Key);
      ByteArray Out;
      const TStackRange Range = RunBelowFrame([&] {
        auto H = TElHashFunction::CreateWithKey(algHMACSHA1, KM.get());
        H->Update(Message, sizeof Message - 1);
        Out = H->Finish();
      });
      SCOPED_TRACE("HMAC");
      EXPECT_EQ(Out, MAC);
      ExpectNothingLeftIn(Scan, Range);
    });
    for (const int Iterations : {1, 2048}) {
      SCOPED_TRACE(testing::Message() << "PBKDF2, iteration count " << Iterations);
      ByteArray Derived(48);
      ASSERT_EQ(
          PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(Key.data()), static_cast<int>(KeySize),
                            reinterpret_cast<const uint8_t*>(Salt), sizeof Salt - 1, Iterations,
                            EVP_sha1(), static_cast<int>(Derived.size()), Derived.data()),
          1);
      OnEveryPath(UseSHA1Instructions, "portable SHA-1", "SHA instructions", [&] {
        auto PBE = TElPKCS5PBE::Create(algAES128, algSHA256, true);
        PBE->SetSalt(ByteArray(Salt, Salt + sizeof Salt - 1));
        PBE->SetIterationCount(Iterations);
        PBE->SetPseudoRandomFunction(algHMACSHA1);
        ByteArray Out;
        const TStackRange Range = RunBelowFrame([&] { Out = PBE->DeriveKey(Key, 384); });
        EXPECT_EQ(Out, Derived);
        ExpectNothingLeftIn(Scan, Range);
      });
    }
    ExpectStackScanFindsALeftCopy(Scan, KeyIndex);
    ExpectStackScanFindsALeftCopy(Scan, KeyIndex, true);
  }
}

// AES-256-GCM with a 96-bit IV and associated data (the published test case
// with the key feffe992...).
constexpr char KeyHex[] = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
const ByteArray IV = Hex("cafebabefacedbaddecaf888");
const ByteArray AD = Hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
const ByteArray Plain =
    Hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
        "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
const ByteArray CipherAndTag =
    Hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
        "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
        "76fc6ece0f4e1768cddf8853bb2d551b");

TEST(SecretWipe, AGCMDecryptionLeavesNoSecretInMemory) {
  TSecretScan Scan;
  std::vector<uint8_t> Out(256);
  uint8_t Key[32];
  HexToArray(KeyHex, Key);
  const int KeyIndex = Scan.Add("AES key", Key, sizeof Key);
  TAESExpandedKey256 Schedule;
  ExpandAESKey256(Key, Schedule);
  Scan.Add("AES key schedule", Schedule.data(), 60 * sizeof(uint32_t));
  TAESBuffer H{};
  uint32_t B0 = 0, B1 = 0, B2 = 0, B3 = 0;
  CipherAESBlock256(B0, B1, B2, B3, Schedule);
  JoinAESBlock(B0, B1, B2, B3, H);
  Scan.Add("GCM hash subkey", H.data(), H.size());
  WipeObject(Schedule);
  WipeObject(H);

  OnEveryAESPath([&] {
    OnEveryPath(UseGHASHInstructions, "4-bit table", "carry-less multiplication", [&] {
      {
        auto KM = TElSymmetricKeyMaterial::Create();
        KM->SetKey(ByteArray(Key, Key + sizeof Key));
        auto C = TElAESSymmetricCrypto::Create(algAES256, TSBSymmetricCryptoMode::cmGCM);
        C->SetKeyMaterial(KM.get());
        C->SetNonce(IV);
        C->SetTagSize(16);
        int32_t Size = static_cast<int32_t>(Out.size());
        C->DecryptAEAD(AD.data(), static_cast<int32_t>(AD.size()), CipherAndTag.data(),
                       static_cast<int32_t>(CipherAndTag.size()), Out.data(), Size);
        ASSERT_EQ(Size, static_cast<int32_t>(Plain.size()));
        EXPECT_EQ(0, std::memcmp(Out.data(), Plain.data(), Plain.size()));
      }
      ExpectNothingLeft(Scan);
    });
  });
  WipeObject(Key);
  ExpectScanFindsAFreedCopy(Scan, KeyIndex);
}

// Each routine of the AES core leaves none of its output blocks (keystream, in
// counter mode) nor a round key in the vector registers: the registers are
// read right after the call returns. Twenty blocks: two rounds of the
// instructions' eight-block batches and four blocks one at a time.
TEST(SecretWipe, TheAESCoreLeavesNoBlockOrRoundKeyInTheVectorRegisters) {
  constexpr size_t Blocks = 20;
  uint8_t Key[32];
  HexToArray(KeyHex, Key);
  const ByteArray Plain = Pattern(16 * Blocks, 7);
  uint8_t Counter[16];
  HexToArray("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", Counter);
  // The blocks the routines make, from OpenSSL, and the schedules.
  uint8_t Cipher[16 * Blocks], Keystream[16 * Blocks];
  EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
  int Length = 0;
  ASSERT_EQ(EVP_EncryptInit_ex(Ctx, EVP_aes_256_ecb(), nullptr, Key, nullptr), 1);
  EVP_CIPHER_CTX_set_padding(Ctx, 0);
  ASSERT_EQ(EVP_EncryptUpdate(Ctx, Cipher, &Length, Plain.data(), sizeof Cipher), 1);
  std::memset(Keystream, 0, sizeof Keystream);
  ASSERT_EQ(EVP_EncryptInit_ex(Ctx, EVP_aes_256_ctr(), nullptr, Key, Counter), 1);
  ASSERT_EQ(EVP_EncryptUpdate(Ctx, Keystream, &Length, Keystream, sizeof Keystream), 1);
  EVP_CIPHER_CTX_free(Ctx);
  TAESExpandedKey256 Schedule, Inverse;
  ExpandAESKey256(Key, Schedule);
  Inverse = Schedule;
  InvertAESSchedule256(Inverse);
  TSecretScan Scan;
  const int CipherIndex = Scan.Add("enciphered blocks", Cipher, sizeof Cipher);
  const int KeystreamIndex = Scan.Add("keystream", Keystream, sizeof Keystream);
  Scan.Add("key schedule", Schedule.data(), sizeof Schedule);
  Scan.Add("inverted key schedule", Inverse.data(), sizeof Inverse);
  WipeObject(Cipher);
  WipeObject(Keystream);

  std::vector<uint8_t> Out(16 * Blocks), Zeros(16 * Blocks);
  uint8_t Next[16];
  uint32_t B[4];
  TAESExpandedKey256 Inverting;
  using TCall = std::function<void()>;
  const std::pair<const char*, TCall> Calls[] = {
      {"many blocks enciphered",
       [&] { CipherAESBlocks256(Plain.data(), Out.data(), Blocks, Schedule); }},
      {"many blocks deciphered",
       [&] { InvCipherAESBlocks256(Out.data(), Out.data(), Blocks, Inverse); }},
      {"counter mode",
       [&] { CipherAESCounterBlocks256(Zeros.data(), Out.data(), Blocks, Next, false, Schedule); }},
      {"one block enciphered", [&] { CipherAESBlock256(B[0], B[1], B[2], B[3], Schedule); }},
      {"one block deciphered", [&] { InvCipherAESBlock256(B[0], B[1], B[2], B[3], Inverse); }},
      {"schedule inverted", [&] { InvertAESSchedule256(Inverting); }},
  };
  OnEveryAESPath([&] {
    for (const auto& [Name, Call] : Calls) {
      SCOPED_TRACE(Name);
      std::memcpy(Next, Counter, sizeof Next);
      for (int I = 0; I < 4; ++I) B[I] = GetUInt32LE(Plain.data() + 4 * I);
      Inverting = Schedule;
      ClearVectorRegisters();
      TVectorRegisters Registers;
      Call();
      SaveVectorRegisters(Registers);
      ExpectNothingLeftInRegisters(Scan, Registers);
    }
  });
  // The calls made what was searched for.
  CipherAESBlocks256(Plain.data(), Out.data(), Blocks, Schedule);
  EXPECT_TRUE(Scan.Equals(CipherIndex, Out.data(), Out.size()));
  std::memcpy(Next, Counter, sizeof Next);
  CipherAESCounterBlocks256(Zeros.data(), Out.data(), Blocks, Next, false, Schedule);
  EXPECT_TRUE(Scan.Equals(KeystreamIndex, Out.data(), Out.size()));
  EXPECT_EQ(0, std::memcmp(Inverting.data(), Inverse.data(), sizeof Inverse));
  WipeObject(Key);
  WipeObject(Schedule);
  WipeObject(Inverse);
  WipeObject(Inverting);
  ExpectRegisterScanFindsALeftCopy(Scan, CipherIndex);
}

// AES-128, a 12-byte nonce and a 40-byte message: two whole blocks and a
// part, so that the last keystream block is made at the finalisation.
constexpr char StackKeyHex[] = "0718293a4b5c6d7e8fa0b1c2d3e4f506";
constexpr char StackNonceHex[] = "a0a1a2a3a4a5a6a7a8a9aaab";
constexpr size_t MessageSize = 40;

// Blocks of In enciphered one by one with AES-128 through OpenSSL.
void ReferenceECB(const uint8_t* Key, const uint8_t* In, uint8_t* Out, size_t Size) {
  EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
  int Len = 0;
  ASSERT_EQ(EVP_EncryptInit_ex(Ctx, EVP_aes_128_ecb(), nullptr, Key, nullptr), 1);
  EVP_CIPHER_CTX_set_padding(Ctx, 0);
  ASSERT_EQ(EVP_EncryptUpdate(Ctx, Out, &Len, In, static_cast<int>(Size)), 1);
  EVP_CIPHER_CTX_free(Ctx);
}

// The blocks of one message that must not outlive the call that makes them,
// computed apart from the code under test, and the ciphertext and tag it
// must write.
struct TMessageBlocks {
  uint8_t Keystream[3][16];  // encrypted counter blocks of the payload
  uint8_t FirstCounter[16];  // the encrypted counter block that masks the tag
  uint8_t HashKey[16];       // GCM: H; CCM: unused
  uint8_t Chain[4][16];      // CCM: the CBC-MAC chain values; GCM: unused
  uint8_t Tag[16];
  uint8_t Cipher[MessageSize];
};

// Counter block I of the message: GCM's nonce with a 32-bit counter, CCM's
// flags, nonce and a 24-bit counter.
void CounterBlock(bool GCM, const uint8_t* Nonce, uint32_t I, uint8_t* Block) {
  Block[0] = 2;  // CCM: a 3-byte length field
  std::memcpy(Block + (GCM ? 0 : 1), Nonce, 12);
  for (int B = 0; B < (GCM ? 4 : 3); ++B)
    Block[15 - B] = static_cast<uint8_t>((GCM ? I + 1 : I) >> (8 * B));
}

void ComputeBlocks(bool GCM, const uint8_t* Key, const uint8_t* Nonce, const ByteArray& Plain,
                   TMessageBlocks& M) {
  uint8_t Counters[4][16] = {};
  for (uint32_t I = 0; I < 4; ++I) CounterBlock(GCM, Nonce, I, Counters[I]);
  ReferenceECB(Key, Counters[0], M.FirstCounter, 16);
  ReferenceECB(Key, Counters[1], M.Keystream[0], 48);
  for (size_t I = 0; I < MessageSize; ++I) M.Cipher[I] = Plain[I] ^ M.Keystream[I / 16][I % 16];
  if (GCM) {
    const uint8_t Zero[16] = {};
    ReferenceECB(Key, Zero, M.HashKey, 16);
    EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
    int Len = 0;
    uint8_t Out[MessageSize];
    ASSERT_EQ(EVP_EncryptInit_ex(Ctx, EVP_aes_128_gcm(), nullptr, Key, Nonce), 1);
    ASSERT_EQ(EVP_EncryptUpdate(Ctx, Out, &Len, Plain.data(), MessageSize), 1);
    ASSERT_EQ(EVP_EncryptFinal_ex(Ctx, Out + Len, &Len), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(Ctx, EVP_CTRL_GCM_GET_TAG, 16, M.Tag), 1);
    EVP_CIPHER_CTX_free(Ctx);
    EXPECT_EQ(0, std::memcmp(Out, M.Cipher, MessageSize));
  } else {
    // The CBC-MAC over B0 (flags: no associated data, 16-byte tag, 3-byte
    // length field; nonce; payload length) and the zero-padded payload.
    uint8_t Chain[4][16] = {};
    Chain[0][0] = (16 - 2) / 2 << 3 | 2;
    std::memcpy(Chain[0] + 1, Nonce, 12);
    Chain[0][15] = MessageSize;
    std::memcpy(Chain[1], Plain.data(), MessageSize);
    for (int I = 0; I < 4; ++I) {
      if (I > 0)
        for (int B = 0; B < 16; ++B) Chain[I][B] ^= M.Chain[I - 1][B];
      ReferenceECB(Key, Chain[I], M.Chain[I], 16);
    }
    for (int B = 0; B < 16; ++B) M.Tag[B] = M.Chain[3][B] ^ M.FirstCounter[B];
  }
}

enum class TStep { Initialise, Encrypt, DecryptForged };

// A front end set up for the message.
std::unique_ptr<TElSymmetricCrypto> MakeFrontEnd(TSBSymmetricCryptoMode Mode,
                                                 TElSymmetricKeyMaterial& KM, const uint8_t* Key,
                                                 const uint8_t* Nonce) {
  KM.SetKey(ByteArray(Key, Key + 16));
  auto C = TElAESSymmetricCrypto::Create(algAES128, Mode);
  C->SetKeyMaterial(&KM);
  C->SetNonce(ByteArray(Nonce, Nonce + 12));
  C->SetTagSize(16);
  if (Mode == TSBSymmetricCryptoMode::cmCCM) {
    C->SetAssociatedDataSize(0);
    C->SetPayloadSize(MessageSize);
  }
  return C;
}

// One call of the front end: the initialisation alone, or a whole message
// written to Out (MessageSize + 16 bytes).
void RunStep(TElSymmetricCrypto& C, TStep Step, const ByteArray& Plain, const ByteArray& Forged,
             const TMessageBlocks& M, uint8_t* Out) {
  int32_t Size = MessageSize + 16;
  switch (Step) {
    case TStep::Initialise:
      C.InitializeEncryption();
      break;
    case TStep::Encrypt:
      C.EncryptAEAD(nullptr, 0, Plain.data(), MessageSize, Out, Size);
      ASSERT_EQ(Size, static_cast<int32_t>(MessageSize + 16));
      EXPECT_EQ(0, std::memcmp(Out, M.Cipher, MessageSize));
      EXPECT_EQ(0, std::memcmp(Out + MessageSize, M.Tag, 16));
      break;
    case TStep::DecryptForged:
      C.DecryptAEAD(nullptr, 0, Forged.data(), static_cast<int32_t>(Forged.size()), Out, Size);
      EXPECT_EQ(Size, -1);
      break;
  }
}

TEST(SecretWipe, GCMAndCCMLeaveNoBlockInTheStackBelowTheCaller) {
  SKIP_STACK_SCAN_UNDER_SANITIZERS();
  uint8_t Key[16], Nonce[12];
  HexToArray(StackKeyHex, Key);
  HexToArray(StackNonceHex, Nonce);
  const ByteArray Plain = Pattern(MessageSize, 31);
  for (const TSBSymmetricCryptoMode Mode :
       {TSBSymmetricCryptoMode::cmGCM, TSBSymmetricCryptoMode::cmCCM}) {
    const bool GCM = Mode == TSBSymmetricCryptoMode::cmGCM;
    SCOPED_TRACE(GCM ? "GCM" : "CCM");
    TMessageBlocks M;
    ComputeBlocks(GCM, Key, Nonce, Plain, M);
    // The last tag byte changed: the tag the decryption computes is the
    // one a forger wants.
    ByteArray Forged(M.Cipher, M.Cipher + MessageSize);
    Forged.insert(Forged.end(), M.Tag, M.Tag + 16);
    Forged.back() ^= 1;
    TSecretScan Scan;
    const char* KeystreamNames[] = {"keystream block 1", "keystream block 2", "keystream block 3"};
    int LastKeystream = 0;
    for (int I = 0; I < 3; ++I) LastKeystream = Scan.Add(KeystreamNames[I], M.Keystream[I], 16);
    Scan.Add("encrypted first counter block", M.FirstCounter, 16);
    // The tag goes out with an encrypted message, but to a forger of the
    // decrypted one it is the prize: no temporary copy is left either way.
    Scan.Add("tag", M.Tag, 16);
    if (GCM) {
      Scan.Add("hash subkey", M.HashKey, 16);
      // H as GHASH keeps it: two big-endian 64-bit halves in native words.
      uint64_t Halves[2] = {GetUInt64BE(M.HashKey), GetUInt64BE(M.HashKey + 8)};
      Scan.Add("hash subkey (words)", Halves, 16);
      // The hash of the message, which the tag masks.
      uint8_t Hash[16];
      for (int I = 0; I < 16; ++I) Hash[I] = M.Tag[I] ^ M.FirstCounter[I];
      Scan.Add("hash", Hash, 16);
      Halves[0] = GetUInt64BE(Hash);
      Halves[1] = GetUInt64BE(Hash + 8);
      Scan.Add("hash (words)", Halves, 16);
      WipeObject(Hash);
      WipeObject(Halves);
    } else {
      const char* ChainNames[] = {"MAC chain 0", "MAC chain 1", "MAC chain 2", "MAC chain 3"};
      for (int I = 0; I < 4; ++I) Scan.Add(ChainNames[I], M.Chain[I], 16);
    }
    const auto Steps = {std::pair{TStep::Initialise, "initialisation"},
                        std::pair{TStep::Encrypt, "encryption"},
                        std::pair{TStep::DecryptForged, "decryption with a forged tag"}};
    for (const auto& StepAndName : Steps) {
      const TStep Step = StepAndName.first;
      SCOPED_TRACE(StepAndName.second);
      OnEveryAESPath([&] {
        OnEveryPath(UseGHASHInstructions, "4-bit table", "carry-less multiplication", [&] {
          // The objects and the output outlive the search, which sees the
          // stack as the call left it.
          auto KM = TElSymmetricKeyMaterial::Create();
          auto C = MakeFrontEnd(Mode, *KM, Key, Nonce);
          ByteArray Out(MessageSize + 16);
          const TStackRange Range =
              RunBelowFrame([&] { RunStep(*C, Step, Plain, Forged, M, Out.data()); });
          ExpectNothingLeftIn(Scan, Range);
        });
      });
    }
    // The search finds what a returned frame leaves.
    ExpectStackScanFindsALeftCopy(Scan, LastKeystream);
    WipeObject(M);
  }
  WipeObject(Key);
}

// A one-call CCM encryption whose payload ends in part of a block pads that
// part with zeros and encrypts it whole: past the payload, the encrypted
// block is the last keystream block itself. That block must be gone from the
// stack below the caller once the call returns.
TEST(SecretWipe, CCMLeavesNoPaddedLastBlockInTheStackBelowTheCaller) {
  SKIP_STACK_SCAN_UNDER_SANITIZERS();
  uint8_t Key[16], Nonce[12];
  HexToArray(StackKeyHex, Key);
  HexToArray(StackNonceHex, Nonce);
  for (const size_t Length : {size_t{1}, size_t{8}, size_t{33}, size_t{40}}) {
    SCOPED_TRACE(testing::Message() << "payload " << Length << " bytes");
    const ByteArray Plain = Pattern(Length, 17);
    const size_t Whole = Length / 16 * 16, Part = Length - Whole;
    // The last payload block goes with counter block Whole / 16 + 1.
    uint8_t Counter[16] = {}, Padded[16];
    CounterBlock(false, Nonce, static_cast<uint32_t>(Whole / 16 + 1), Counter);
    ReferenceECB(Key, Counter, Padded, 16);
    for (size_t I = 0; I < Part; ++I) Padded[I] ^= Plain[Whole + I];
    TSecretScan Scan;
    const int Index = Scan.Add("encrypted zero-padded last block", Padded, 16);
    OnEveryAESPath([&] {
      auto KM = TElSymmetricKeyMaterial::Create();
      KM->SetKey(ByteArray(Key, Key + 16));
      auto C = TElAESSymmetricCrypto::Create(algAES128, TSBSymmetricCryptoMode::cmCCM);
      C->SetKeyMaterial(KM.get());
      C->SetNonce(ByteArray(Nonce, Nonce + 12));
      C->SetTagSize(16);
      C->SetAssociatedDataSize(0);
      C->SetPayloadSize(static_cast<int32_t>(Length));
      ByteArray Out(Length + 16);
      int32_t Size = static_cast<int32_t>(Out.size());
      const TStackRange Range = RunBelowFrame([&] {
        C->EncryptAEAD(nullptr, 0, Plain.data(), static_cast<int32_t>(Length), Out.data(), Size);
      });
      ASSERT_EQ(Size, static_cast<int32_t>(Length + 16));
      // The payload's last bytes are the block's first ones.
      EXPECT_EQ(0, std::memcmp(Out.data() + Whole, Padded, Part));
      ExpectNothingLeftIn(Scan, Range);
    });
    ExpectStackScanFindsALeftCopy(Scan, Index);
    WipeObject(Padded);
  }
  WipeObject(Key);
}

}  // namespace
