/*
 * Creates block and stream cipher cores from algorithm identifiers, mostly over Crypto++ classes,
 * and builds ChaCha20-Poly1305 from the ChaCha20 stream core and a Poly1305 MAC core. Every
 * library call that can throw goes through GuardCipher, so callers see only EElCipherCoreError.
 * Block cores must be keyed separately per direction before use, and stream cores through SetKey;
 * both throw "Cipher key not set" otherwise. The AEAD core needs Init, then any UpdateAAD calls,
 * then Encrypt or Decrypt calls in one direction, then exactly one Final or Verify.
 */
#include "platform/pack/SBCiphers.h"

#ifndef CRYPTOPP_ENABLE_NAMESPACE_WEAK
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#endif
#include <cryptopp/algparam.h>
#include <cryptopp/arc4.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/camellia.h>
#include <cryptopp/cast.h>
#include <cryptopp/chacha.h>
#include <cryptopp/cryptlib.h>
#include <cryptopp/des.h>
#include <cryptopp/idea.h>
#include <cryptopp/poly1305.h>
#include <cryptopp/rabbit.h>
#include <cryptopp/rc2.h>
#include <cryptopp/seed.h>
#include <cryptopp/serpent.h>
#include <cryptopp/twofish.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/pack/SBDigests.h"
#include "platform/pack/SBGOST28147.h"
#include "platform/pack/SBUtils.h"

namespace {

// Runs Body and rethrows any Crypto++ exception as EElCipherCoreError with the same message; the
// result type follows Body, so it wraps both void and value-returning lambdas.
template <class F>
auto GuardCipher(F&& Body) -> decltype(Body()) {
  try {
    return Body();
  } catch (const CryptoPP::Exception& E) {
    throw EElCipherCoreError(E.what());
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Block cores

bool TElBlockCipherCore::SetEffectiveKeyBits(int32_t) {
  // The default core has no effective-key-bits setting and reports false; only the RC2 core
  // overrides this.
  return false;
}

void TElBlockCipherCore::EncryptBlocks(const uint8_t* In, uint8_t* Out, size_t Count) const {
  const size_t B = BlockSize();
  for (size_t I = 0; I < Count; ++I) {
    if (Out != In) std::memmove(Out + I * B, In + I * B, B);
    EncryptBlock(Out + I * B);
  }
}

// Mirror of EncryptBlocks, using DecryptBlock on each copied block.
void TElBlockCipherCore::DecryptBlocks(const uint8_t* In, uint8_t* Out, size_t Count) const {
  const size_t B = BlockSize();
  for (size_t I = 0; I < Count; ++I) {
    if (Out != In) std::memmove(Out + I * B, In + I * B, B);
    DecryptBlock(Out + I * B);
  }
}

namespace {

// Runs Transform (EncryptBlock or DecryptBlock of Core) over Words as one
// block, word i being bytes 4i to 4i + 3, least significant first. The block
// on the stack holds the transform's output (a keystream block in the counter
// modes): it is wiped on the way out.
template <size_t N>
void TransformWords(const TElBlockCipherCore& Core,
                    void (TElBlockCipherCore::*Transform)(uint8_t*) const,
                    const std::array<uint32_t*, N>& Words) {
  TWipedArray<uint8_t, 4 * N> Block;
  // With N 2 the block is 8 bytes, and B0 fills bytes 0 to 3 with its low byte first.
  for (size_t I = 0; I < N; ++I) PutUInt32LE(Block.data() + 4 * I, *Words[I]);
  (Core.*Transform)(Block.data());
  for (size_t I = 0; I < N; ++I) *Words[I] = GetUInt32LE(Block.data() + 4 * I);
}

}  // namespace

void TElBlockCipherCore::EncryptWords64(uint32_t& B0, uint32_t& B1) const {
  // Packs the two words into one 8-byte block, so it fits cores whose block size is 8.
  TransformWords<2>(*this, &TElBlockCipherCore::EncryptBlock, {&B0, &B1});
}

void TElBlockCipherCore::DecryptWords64(uint32_t& B0, uint32_t& B1) const {
  TransformWords<2>(*this, &TElBlockCipherCore::DecryptBlock, {&B0, &B1});
}

void TElBlockCipherCore::EncryptWords128(uint32_t& B0, uint32_t& B1, uint32_t& B2,
                                         uint32_t& B3) const {
  // Packs the four words into one 16-byte block, so it fits cores whose block size is 16.
  TransformWords<4>(*this, &TElBlockCipherCore::EncryptBlock, {&B0, &B1, &B2, &B3});
}

void TElBlockCipherCore::DecryptWords128(uint32_t& B0, uint32_t& B1, uint32_t& B2,
                                         uint32_t& B3) const {
  TransformWords<4>(*this, &TElBlockCipherCore::DecryptBlock, {&B0, &B1, &B2, &B3});
}

namespace {

// How a core turns the caller's key into the library's key.
enum class TKeyRule {
  Exact,       // the library's own lengths
  ZeroPad,     // Twofish: zero bytes up to 24 or 32
  SerpentPad,  // Serpent: a 1 bit after the key, then zeros up to 32
};

// A block core over the library's encryption and decryption objects. Only
// the key lengths listed in [MinKey, MaxKey] with step KeyStep are taken.
template <class C>
class TLibraryBlockCipher : public TElBlockCipherCore {
 public:
  TLibraryBlockCipher(size_t MinKey, size_t MaxKey, size_t KeyStep, TKeyRule Rule)
      : FMinKey(MinKey), FMaxKey(MaxKey), FKeyStep(KeyStep), FRule(Rule) {}

  size_t BlockSize() const override { return C::BLOCKSIZE; }
  bool IsKeyLengthValid(size_t Size) const override {
    // Size is checked against FMinKey first, so the subtraction cannot wrap. Camellia with 16 to
    // 32 in steps of 8 takes 16, 24 or 32; 20 gives (20 - 16) % 8 = 4 and is refused.
    return Size >= FMinKey && Size <= FMaxKey && (Size - FMinKey) % FKeyStep == 0;
  }
  void SetEncryptionKey(const uint8_t* Key, size_t Size) override {
    // The old key object is dropped before validation, so an invalid length leaves the core with
    // no encryption key and later EncryptBlock calls throw.
    FEnc.reset();
    ByteArray K = PrepareKey(Key, Size);
    FEnc.emplace();
    GuardCipher([&] { KeyObject(*FEnc, K); });
  }
  void SetDecryptionKey(const uint8_t* Key, size_t Size) override {
    // The decryption object is keyed independently; keying only for encryption still leaves
    // DecryptBlock throwing.
    FDec.reset();
    ByteArray K = PrepareKey(Key, Size);
    FDec.emplace();
    GuardCipher([&] { KeyObject(*FDec, K); });
  }
  void EncryptBlock(uint8_t* Block) const override {
    if (!FEnc) throw EElCipherCoreError("Cipher key not set");
    FEnc->ProcessBlock(Block);
  }
  void DecryptBlock(uint8_t* Block) const override {
    if (!FDec) throw EElCipherCoreError("Cipher key not set");
    FDec->ProcessBlock(Block);
  }
  void EncryptBlocks(const uint8_t* In, uint8_t* Out, size_t Count) const override {
    if (!FEnc) throw EElCipherCoreError("Cipher key not set");
    // One library call handles all Count * BLOCKSIZE bytes from In to Out (no xor input, no
    // flags); Count 0 is skipped so the library is never called with zero length.
    if (Count > 0) FEnc->AdvancedProcessBlocks(In, nullptr, Out, Count * C::BLOCKSIZE, 0);
  }
  void DecryptBlocks(const uint8_t* In, uint8_t* Out, size_t Count) const override {
    if (!FDec) throw EElCipherCoreError("Cipher key not set");
    if (Count > 0) FDec->AdvancedProcessBlocks(In, nullptr, Out, Count * C::BLOCKSIZE, 0);
  }

 protected:
  // This hook lets a subclass pass extra key parameters; the base hands the prepared bytes
  // straight to SetKey.
  virtual void KeyObject(CryptoPP::BlockCipher& Cipher, const ByteArray& Key) {
    Cipher.SetKey(Key.data(), Key.size());
  }

 private:
  // Lengths 16, 24 and 32 pass unchanged. Twofish padding turns 20 bytes into 24 and 25 bytes into
  // 32, filling with zeros. Serpent padding turns 20 bytes into 32, with byte 20 set to 0x01 and
  // bytes 21 to 31 zero.
  ByteArray PrepareKey(const uint8_t* Key, size_t Size) const {
    if (!IsKeyLengthValid(Size)) throw EElCipherCoreError("Invalid cipher key length");
    ByteArray K(Key, Key + Size);
    if (FRule == TKeyRule::ZeroPad && Size != 16 && Size != 24 && Size != 32)
      K.resize(Size < 24 ? 24 : 32, 0);
    else if (FRule == TKeyRule::SerpentPad && Size != 16 && Size != 24 && Size != 32) {
      K.resize(32, 0);
      K[Size] = 0x01;
    }
    return K;
  }

  size_t FMinKey, FMaxKey, FKeyStep;
  TKeyRule FRule;
  // An empty optional means that direction has not been keyed; both EncryptBlock and DecryptBlock
  // test for it.
  std::optional<typename C::Encryption> FEnc;
  std::optional<typename C::Decryption> FDec;
};

class TRC2BlockCipher final : public TLibraryBlockCipher<CryptoPP::RC2> {
 public:
  // Keys of 1 to 128 bytes, any length in between, taken exactly.
  TRC2BlockCipher() : TLibraryBlockCipher(1, 128, 1, TKeyRule::Exact) {}
  // The value is only stored, so it takes effect at the next SetEncryptionKey or SetDecryptionKey
  // call, where KeyObject reads it; true tells the caller the setting is supported.
  bool SetEffectiveKeyBits(int32_t Bits) override {
    if (Bits < 1 || Bits > 1024) throw EElCipherCoreError("Invalid effective key bits");
    FEffectiveBits = Bits;
    return true;
  }

 protected:
  void KeyObject(CryptoPP::BlockCipher& Cipher, const ByteArray& Key) override {
    // Zero means never set, and the key length in bits is used instead: a 16-byte key gives 128.
    const int Bits = FEffectiveBits > 0 ? FEffectiveBits : static_cast<int>(Key.size() * 8);
    Cipher.SetKey(Key.data(), Key.size(), CryptoPP::MakeParameters("EffectiveKeyLength", Bits));
  }

 private:
  int32_t FEffectiveBits = 0;
};

template <class C>
std::unique_ptr<TElBlockCipherCore> MakeBlock(size_t MinKey, size_t MaxKey, size_t Step = 1,
                                              TKeyRule Rule = TKeyRule::Exact) {
  return std::make_unique<TLibraryBlockCipher<C>>(MinKey, MaxKey, Step, Rule);
}

}  // namespace

// Identifiers without a case give nullptr, stream ciphers included. Most cases fix one key length;
// Blowfish takes any length from 4 to 56 bytes, and the generic Twofish, Camellia and Serpent
// entries take 16 to 32 bytes under their own rules.
std::unique_ptr<TElBlockCipherCore> CreateBlockCipherCore(int32_t Algorithm) {
  using namespace CryptoPP;
  switch (Algorithm) {
    case algDES:
      return MakeBlock<DES>(8, 8);
    case alg3DES:
      return MakeBlock<DES_EDE3>(24, 24);
    case algRC2:
      return std::make_unique<TRC2BlockCipher>();
    case algBlowfish:
      return MakeBlock<Blowfish>(4, 56);
    case algTwofish:
      return MakeBlock<Twofish>(16, 32, 1, TKeyRule::ZeroPad);
    case algTwofish128:
      return MakeBlock<Twofish>(16, 16);
    case algTwofish192:
      return MakeBlock<Twofish>(24, 24);
    case algTwofish256:
      return MakeBlock<Twofish>(32, 32);
    case algCamellia:
      return MakeBlock<Camellia>(16, 32, 8);
    case algCamellia128:
      return MakeBlock<Camellia>(16, 16);
    case algCamellia192:
      return MakeBlock<Camellia>(24, 24);
    case algCamellia256:
      return MakeBlock<Camellia>(32, 32);
    case algCAST128:
      return MakeBlock<CAST128>(16, 16);
    case algIDEA:
      return MakeBlock<IDEA>(16, 16);
    case algSerpent:
      return MakeBlock<Serpent>(16, 32, 1, TKeyRule::SerpentPad);
    case algSerpent128:
      return MakeBlock<Serpent>(16, 16);
    case algSerpent192:
      return MakeBlock<Serpent>(24, 24);
    case algSerpent256:
      return MakeBlock<Serpent>(32, 32);
    case algSEED:
      return MakeBlock<SEED>(16, 16);
    case algGOST28147:
      return std::make_unique<TElGOST28147Core>();
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Stream cores

void TElStreamCipherCore::Keystream(uint8_t* Out, size_t Size) {
  // For a cipher that XORs a keystream into data, encrypting zeros yields the keystream itself.
  // The stream position advances by Size, just as for Process.
  std::memset(Out, 0, Size);
  Process(Out, Out, Size);
}

bool TElStreamCipherCore::SetBlockCounter(uint64_t) {
  // The default core cannot seek and reports false; only ChaCha20 overrides this.
  return false;
}

namespace {

// Passes data through unchanged under any key or IV length; FKeyed exists only so that Process
// before SetKey throws like every other core.
class TIdentityCipher final : public TElStreamCipherCore {
 public:
  bool IsKeyLengthValid(size_t) const override { return true; }
  bool IsIVLengthValid(size_t) const override { return true; }
  void SetKey(const uint8_t*, size_t, const uint8_t*, size_t) override { FKeyed = true; }
  void Process(const uint8_t* In, uint8_t* Out, size_t Size) override {
    if (!FKeyed) throw EElCipherCoreError("Cipher key not set");
    if (Out != In && Size > 0) std::memmove(Out, In, Size);
  }

 private:
  bool FKeyed = false;
};

// Common part of the library-backed stream cores.
class TLibraryStreamCipher : public TElStreamCipherCore {
 public:
  void Process(const uint8_t* In, uint8_t* Out, size_t Size) override {
    if (!FCipher) throw EElCipherCoreError("Cipher key not set");
    if (Size == 0) return;
    // True when [In, In + Size) and [Out, Out + Size) intersect, so exact in-place processing (In
    // == Out) counts as overlap too.
    const bool Overlap = In < Out + Size && Out < In + Size;
    if (!Overlap || FInPlaceSafe) {
      FCipher->ProcessData(Out, In, Size);
      return;
    }
    // The library's Rabbit gives wrong output when a bulk call runs in place,
    // so overlapping data goes through a separate buffer.
    uint8_t Chunk[4096];
    // For 10000 bytes the chunks are 4096, 4096 and 1808; each chunk is read from In before it is
    // written to Out.
    for (size_t Pos = 0; Pos < Size; Pos += sizeof(Chunk)) {
      const size_t N = std::min(sizeof(Chunk), Size - Pos);
      FCipher->ProcessData(Chunk, In + Pos, N);
      std::memcpy(Out + Pos, Chunk, N);
    }
  }

 protected:
  // Null until SetKey succeeds; SetKey resets it first, so a failed SetKey leaves the core
  // unkeyed.
  std::unique_ptr<CryptoPP::SymmetricCipher> FCipher;
  // False in subclasses whose library cipher cannot process overlapping buffers in one call.
  bool FInPlaceSafe = true;
};

class TRC4Cipher final : public TLibraryStreamCipher {
 public:
  // RC4 keys of 1 to 256 bytes; any IV is accepted and ignored by SetKey.
  bool IsKeyLengthValid(size_t Size) const override { return Size >= 1 && Size <= 256; }
  bool IsIVLengthValid(size_t) const override { return true; }
  void SetKey(const uint8_t* Key, size_t KeySize, const uint8_t*, size_t) override {
    FCipher.reset();
    if (!IsKeyLengthValid(KeySize)) throw EElCipherCoreError("Invalid cipher key length");
    FCipher = GuardCipher([&] { return std::make_unique<CryptoPP::Weak::ARC4>(Key, KeySize); });
  }
};

class TRabbitCipher final : public TLibraryStreamCipher {
 public:
  TRabbitCipher() { FInPlaceSafe = false; }
  bool IsKeyLengthValid(size_t Size) const override { return Size == 16; }
  // An empty IV selects plain Rabbit, and an 8-byte IV selects the IV variant; any other length is
  // refused.
  bool IsIVLengthValid(size_t Size) const override { return Size == 0 || Size == 8; }
  void SetKey(const uint8_t* Key, size_t KeySize, const uint8_t* IV, size_t IVSize) override {
    FCipher.reset();
    if (!IsKeyLengthValid(KeySize)) throw EElCipherCoreError("Invalid cipher key length");
    if (!IsIVLengthValid(IVSize)) throw EElCipherCoreError("Invalid cipher IV length");
    FCipher = GuardCipher([&]() -> std::unique_ptr<CryptoPP::SymmetricCipher> {
      if (IVSize == 0) return std::make_unique<CryptoPP::Rabbit::Encryption>(Key, KeySize);
      return std::make_unique<CryptoPP::RabbitWithIV::Encryption>(Key, KeySize, IV);
    });
  }
};

class TChaCha20Cipher final : public TLibraryStreamCipher {
 public:
  bool IsKeyLengthValid(size_t Size) const override { return Size == 32; }
  // 8 bytes selects the original ChaCha with a 64-bit nonce and 20 rounds, and 12 bytes the TLS
  // variant with a 96-bit nonce. With 16 bytes, the first 4 bytes are a little-endian starting
  // block counter and the other 12 bytes are the nonce.
  bool IsIVLengthValid(size_t Size) const override { return Size == 8 || Size == 12 || Size == 16; }
  void SetKey(const uint8_t* Key, size_t KeySize, const uint8_t* IV, size_t IVSize) override {
    FCipher.reset();
    if (!IsKeyLengthValid(KeySize)) throw EElCipherCoreError("Invalid cipher key length");
    if (!IsIVLengthValid(IVSize)) throw EElCipherCoreError("Invalid cipher IV length");
    GuardCipher([&] {
      if (IVSize == 8) {
        auto C = std::make_unique<CryptoPP::ChaCha::Encryption>();
        C->SetKey(Key, KeySize,
                  CryptoPP::MakeParameters(CryptoPP::Name::IV(),
                                           CryptoPP::ConstByteArrayParameter(IV, 8))(
                      CryptoPP::Name::Rounds(), 20));
        FCipher = std::move(C);
        return;
      }
      const uint8_t* Nonce = IVSize == 16 ? IV + 4 : IV;
      FCipher = std::make_unique<CryptoPP::ChaChaTLS::Encryption>(Key, KeySize, Nonce);
      // Blocks are 64 bytes, so counter 1 seeks to byte offset 64.
      if (IVSize == 16) FCipher->Seek(uint64_t(GetUInt32LE(IV)) * 64);
    });
  }
  bool SetBlockCounter(uint64_t Index) override {
    if (!FCipher) throw EElCipherCoreError("Cipher key not set");
    // Index 2 moves the stream to byte 128; the next Process call starts at that block.
    GuardCipher([&] { FCipher->Seek(Index * 64); });
    return true;
  }
};

}  // namespace

std::unique_ptr<TElStreamCipherCore> CreateStreamCipherCore(int32_t Algorithm) {
  switch (Algorithm) {
    case algRC4:
      return std::make_unique<TRC4Cipher>();
    case algIdentity:
      return std::make_unique<TIdentityCipher>();
    case algRabbit:
      return std::make_unique<TRabbitCipher>();
    case algChaCha20:
      return std::make_unique<TChaCha20Cipher>();
    default:
      return nullptr;
  }
}

// This list must match the cases of CreateStreamCipherCore, which it does not consult.
bool IsStreamCipherCore(int32_t Algorithm) {
  return Algorithm == algRC4 || Algorithm == algIdentity || Algorithm == algRabbit ||
         Algorithm == algChaCha20;
}

bool IsCipherCoreSupported(int32_t Algorithm) {
  // Builds a block core only to test for nullptr and then discards it, so each call allocates.
  return IsStreamCipherCore(Algorithm) || CreateBlockCipherCore(Algorithm) != nullptr;
}

// Key lengths are in bytes, and stream ciphers report a block length of 1. An identifier missing
// from the table gives false and leaves KeyLen and BlockLen untouched.
bool GetCipherCoreDefaultLengths(int32_t Algorithm, int32_t& KeyLen, int32_t& BlockLen) {
  struct TRow {
    int32_t Algorithm, Key, Block;
  };
  static const TRow Rows[] = {
      {algRC4, 16, 1},          {algDES, 8, 8},           {alg3DES, 24, 8},
      {algRC2, 16, 8},          {algIdentity, 0, 1},      {algBlowfish, 16, 8},
      {algTwofish, 32, 16},     {algTwofish128, 16, 16},  {algTwofish192, 24, 16},
      {algTwofish256, 32, 16},  {algCamellia, 32, 16},    {algCamellia128, 16, 16},
      {algCamellia192, 24, 16}, {algCamellia256, 32, 16}, {algCAST128, 16, 8},
      {algIDEA, 16, 8},         {algSerpent, 32, 16},     {algSerpent128, 16, 16},
      {algSerpent192, 24, 16},  {algSerpent256, 32, 16},  {algSEED, 16, 16},
      {algRabbit, 16, 1},       {algGOST28147, 32, 8},    {algChaCha20, 32, 1}};
  for (const auto& R : Rows)
    if (R.Algorithm == Algorithm) {
      KeyLen = R.Key;
      BlockLen = R.Block;
      return true;
    }
  return false;
}

// ---------------------------------------------------------------------------
// ChaCha20-Poly1305

struct TElChaCha20Poly1305Core::TMac {
  // The Poly1305 core for the current message, replaced on every Init.
  std::unique_ptr<TElDigestCore> Poly;
};

TElChaCha20Poly1305Core::TElChaCha20Poly1305Core() : FMac(std::make_unique<TMac>()) {}

TElChaCha20Poly1305Core::~TElChaCha20Poly1305Core() = default;

void TElChaCha20Poly1305Core::Init(const uint8_t* Key, size_t KeySize, const uint8_t* Nonce,
                                   size_t NonceSize) {
  // Cleared first, so an Init that throws leaves the core refusing every call until a later Init
  // succeeds.
  FReady = false;
  if (KeySize != 32) throw EElCipherCoreError("Invalid cipher key length");
  if (NonceSize != 12) throw EElCipherCoreError("Invalid cipher IV length");
  // A 12-byte nonce selects the TLS ChaCha20 variant, whose block counter starts at 0.
  FCipher = CreateStreamCipherCore(algChaCha20);
  FCipher->SetKey(Key, KeySize, Nonce, NonceSize);
  // Block 0 gives the one-time Poly1305 key; the data starts at block 1.
  TWipedArray<uint8_t, 64> Block0;
  // Reading 64 bytes moves the stream to block 1, and only the first 32 bytes become the Poly1305
  // key.
  FCipher->Keystream(Block0.data(), Block0.size());
  FMac->Poly = CreateMACCore(algPoly1305, Block0.data(), 32);
  FAADSize = 0;
  FDataSize = 0;
  // 0 means no message data yet, 1 means encrypting and 2 means decrypting; it locks one message
  // to one direction.
  FDirection = 0;
  FReady = true;
}

void TElChaCha20Poly1305Core::UpdateAAD(const uint8_t* Data, size_t Size) {
  if (!FReady) throw EElCipherCoreError("Cipher key not set");
  // The AAD padding is added when the first data arrives, so associated data cannot follow it.
  if (FDirection != 0) throw EElCipherCoreError("Associated data after the message data");
  FMac->Poly->Update(Data, Size);
  FAADSize += Size;
}

namespace {
const uint8_t ZeroPad16[16] = {};
}

void TElChaCha20Poly1305Core::MacCiphertext(const uint8_t* Data, size_t Size) {
  // Padding is added only while FDirection is 0, that is, on the first data call: 13 bytes of AAD
  // get 3 zero bytes.
  if (FDirection == 0 && FAADSize % 16 != 0) FMac->Poly->Update(ZeroPad16, 16 - FAADSize % 16);
  FMac->Poly->Update(Data, Size);
  FDataSize += Size;
}

void TElChaCha20Poly1305Core::Encrypt(const uint8_t* In, uint8_t* Out, size_t Size) {
  if (!FReady) throw EElCipherCoreError("Cipher key not set");
  if (FDirection == 2) throw EElCipherCoreError("Encryption after decryption in one message");
  FCipher->Process(In, Out, Size);
  // The ciphertext, now in Out, is what gets MACed.
  MacCiphertext(Out, Size);
  FDirection = 1;
}

void TElChaCha20Poly1305Core::Decrypt(const uint8_t* In, uint8_t* Out, size_t Size) {
  if (!FReady) throw EElCipherCoreError("Cipher key not set");
  if (FDirection == 1) throw EElCipherCoreError("Decryption after encryption in one message");
  // The ciphertext is MACed before decryption, because decrypting in place would overwrite In.
  MacCiphertext(In, Size);
  FDirection = 2;
  FCipher->Process(In, Out, Size);
}

void TElChaCha20Poly1305Core::Final(uint8_t* Tag) {
  if (!FReady) throw EElCipherCoreError("Cipher key not set");
  // Without any message data, the AAD is padded here instead. 20 bytes of data then get 12 zero
  // bytes. The two lengths follow as 8-byte little-endian counts, AAD first.
  if (FDirection == 0 && FAADSize % 16 != 0) FMac->Poly->Update(ZeroPad16, 16 - FAADSize % 16);
  if (FDataSize % 16 != 0) FMac->Poly->Update(ZeroPad16, 16 - FDataSize % 16);
  uint8_t Lengths[16];
  for (int I = 0; I < 8; ++I) {
    Lengths[I] = uint8_t(FAADSize >> (8 * I));
    Lengths[8 + I] = uint8_t(FDataSize >> (8 * I));
  }
  FMac->Poly->Update(Lengths, sizeof(Lengths));
  FMac->Poly->Final(Tag);
  // The MAC is consumed, so another Init is needed before the next message.
  FReady = false;
}

bool TElChaCha20Poly1305Core::Verify(const uint8_t* Tag, size_t TagSize) {
  // Tags of 1 to 16 bytes are accepted and checked against that many leading bytes of the full
  // tag. Verify runs Final itself, so it replaces Final; calling it after Final throws because
  // FReady is false.
  if (TagSize < 1 || TagSize > 16) throw EElCipherCoreError("Invalid tag length");
  // The expected tag: for a forged message, the one the forger wants.
  TWipedArray<uint8_t, 16> Computed;
  Final(Computed.data());
  return SameBuffers(Computed.data(), Tag, TagSize);
}
