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
#include <cryptopp/gost.h>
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

#include "platform/pack/SBDigests.h"

namespace {

template <class F>
auto GuardCipher(F&& Body) -> decltype(Body()) {
  try {
    return Body();
  } catch (const CryptoPP::Exception& E) {
    throw EElCipherCoreError(E.what());
  }
}

inline uint32_t LoadLE(const uint8_t* P) {
  return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}

inline void StoreLE(uint8_t* P, uint32_t V) {
  P[0] = uint8_t(V);
  P[1] = uint8_t(V >> 8);
  P[2] = uint8_t(V >> 16);
  P[3] = uint8_t(V >> 24);
}

}  // namespace

// ---------------------------------------------------------------------------
// Block cores

bool TElBlockCipherCore::SetEffectiveKeyBits(int32_t) {
  return false;
}

void TElBlockCipherCore::EncryptBlocks(const uint8_t* In, uint8_t* Out, size_t Count) const {
  const size_t B = BlockSize();
  for (size_t I = 0; I < Count; ++I) {
    if (Out != In) std::memmove(Out + I * B, In + I * B, B);
    EncryptBlock(Out + I * B);
  }
}

void TElBlockCipherCore::DecryptBlocks(const uint8_t* In, uint8_t* Out, size_t Count) const {
  const size_t B = BlockSize();
  for (size_t I = 0; I < Count; ++I) {
    if (Out != In) std::memmove(Out + I * B, In + I * B, B);
    DecryptBlock(Out + I * B);
  }
}

void TElBlockCipherCore::EncryptWords64(uint32_t& B0, uint32_t& B1) const {
  uint8_t Block[8];
  StoreLE(Block, B0);
  StoreLE(Block + 4, B1);
  EncryptBlock(Block);
  B0 = LoadLE(Block);
  B1 = LoadLE(Block + 4);
}

void TElBlockCipherCore::DecryptWords64(uint32_t& B0, uint32_t& B1) const {
  uint8_t Block[8];
  StoreLE(Block, B0);
  StoreLE(Block + 4, B1);
  DecryptBlock(Block);
  B0 = LoadLE(Block);
  B1 = LoadLE(Block + 4);
}

void TElBlockCipherCore::EncryptWords128(uint32_t& B0, uint32_t& B1, uint32_t& B2,
                                         uint32_t& B3) const {
  uint8_t Block[16];
  StoreLE(Block, B0);
  StoreLE(Block + 4, B1);
  StoreLE(Block + 8, B2);
  StoreLE(Block + 12, B3);
  EncryptBlock(Block);
  B0 = LoadLE(Block);
  B1 = LoadLE(Block + 4);
  B2 = LoadLE(Block + 8);
  B3 = LoadLE(Block + 12);
}

void TElBlockCipherCore::DecryptWords128(uint32_t& B0, uint32_t& B1, uint32_t& B2,
                                         uint32_t& B3) const {
  uint8_t Block[16];
  StoreLE(Block, B0);
  StoreLE(Block + 4, B1);
  StoreLE(Block + 8, B2);
  StoreLE(Block + 12, B3);
  DecryptBlock(Block);
  B0 = LoadLE(Block);
  B1 = LoadLE(Block + 4);
  B2 = LoadLE(Block + 8);
  B3 = LoadLE(Block + 12);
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
    return Size >= FMinKey && Size <= FMaxKey && (Size - FMinKey) % FKeyStep == 0;
  }
  void SetEncryptionKey(const uint8_t* Key, size_t Size) override {
    FEnc.reset();
    ByteArray K = PrepareKey(Key, Size);
    FEnc.emplace();
    GuardCipher([&] { KeyObject(*FEnc, K); });
  }
  void SetDecryptionKey(const uint8_t* Key, size_t Size) override {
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
    if (Count > 0) FEnc->AdvancedProcessBlocks(In, nullptr, Out, Count * C::BLOCKSIZE, 0);
  }
  void DecryptBlocks(const uint8_t* In, uint8_t* Out, size_t Count) const override {
    if (!FDec) throw EElCipherCoreError("Cipher key not set");
    if (Count > 0) FDec->AdvancedProcessBlocks(In, nullptr, Out, Count * C::BLOCKSIZE, 0);
  }

 protected:
  virtual void KeyObject(CryptoPP::BlockCipher& Cipher, const ByteArray& Key) {
    Cipher.SetKey(Key.data(), Key.size());
  }

 private:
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
  std::optional<typename C::Encryption> FEnc;
  std::optional<typename C::Decryption> FDec;
};

class TRC2BlockCipher final : public TLibraryBlockCipher<CryptoPP::RC2> {
 public:
  TRC2BlockCipher() : TLibraryBlockCipher(1, 128, 1, TKeyRule::Exact) {}
  bool SetEffectiveKeyBits(int32_t Bits) override {
    if (Bits < 1 || Bits > 1024) throw EElCipherCoreError("Invalid effective key bits");
    FEffectiveBits = Bits;
    return true;
  }

 protected:
  void KeyObject(CryptoPP::BlockCipher& Cipher, const ByteArray& Key) override {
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

std::unique_ptr<TElBlockCipherCore> CreateBlockCipherCore(int32_t Algorithm) {
  using namespace CryptoPP;
  switch (Algorithm) {
    case 0x7002:
      return MakeBlock<DES>(8, 8);
    case 0x7003:
      return MakeBlock<DES_EDE3>(24, 24);
    case 0x7004:
      return std::make_unique<TRC2BlockCipher>();
    case 0x7010:
      return MakeBlock<Blowfish>(4, 56);
    case 0x7011:
      return MakeBlock<Twofish>(16, 32, 1, TKeyRule::ZeroPad);
    case 0x7016:
      return MakeBlock<Twofish>(16, 16);
    case 0x7017:
      return MakeBlock<Twofish>(24, 24);
    case 0x7018:
      return MakeBlock<Twofish>(32, 32);
    case 0x7012:
      return MakeBlock<Camellia>(16, 32, 8);
    case 0x7019:
      return MakeBlock<Camellia>(16, 16);
    case 0x701A:
      return MakeBlock<Camellia>(24, 24);
    case 0x701B:
      return MakeBlock<Camellia>(32, 32);
    case 0x7013:
      return MakeBlock<CAST128>(16, 16);
    case 0x7014:
      return MakeBlock<IDEA>(16, 16);
    case 0x7015:
      return MakeBlock<Serpent>(16, 32, 1, TKeyRule::SerpentPad);
    case 0x701C:
      return MakeBlock<Serpent>(16, 16);
    case 0x701D:
      return MakeBlock<Serpent>(24, 24);
    case 0x701E:
      return MakeBlock<Serpent>(32, 32);
    case 0x7020:
      return MakeBlock<SEED>(16, 16);
    case 0x7023:
      return MakeBlock<GOST>(32, 32);
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Stream cores

void TElStreamCipherCore::Keystream(uint8_t* Out, size_t Size) {
  std::memset(Out, 0, Size);
  Process(Out, Out, Size);
}

bool TElStreamCipherCore::SetBlockCounter(uint64_t) {
  return false;
}

namespace {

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
    const bool Overlap = In < Out + Size && Out < In + Size;
    if (!Overlap || FInPlaceSafe) {
      FCipher->ProcessData(Out, In, Size);
      return;
    }
    // The library's Rabbit gives wrong output when a bulk call runs in place,
    // so overlapping data goes through a separate buffer.
    uint8_t Chunk[4096];
    for (size_t Pos = 0; Pos < Size; Pos += sizeof(Chunk)) {
      const size_t N = std::min(sizeof(Chunk), Size - Pos);
      FCipher->ProcessData(Chunk, In + Pos, N);
      std::memcpy(Out + Pos, Chunk, N);
    }
  }

 protected:
  std::unique_ptr<CryptoPP::SymmetricCipher> FCipher;
  bool FInPlaceSafe = true;
};

class TRC4Cipher final : public TLibraryStreamCipher {
 public:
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
      if (IVSize == 16) FCipher->Seek(uint64_t(LoadLE(IV)) * 64);
    });
  }
  bool SetBlockCounter(uint64_t Index) override {
    if (!FCipher) throw EElCipherCoreError("Cipher key not set");
    GuardCipher([&] { FCipher->Seek(Index * 64); });
    return true;
  }
};

}  // namespace

std::unique_ptr<TElStreamCipherCore> CreateStreamCipherCore(int32_t Algorithm) {
  switch (Algorithm) {
    case 0x7001:
      return std::make_unique<TRC4Cipher>();
    case 0x700A:
      return std::make_unique<TIdentityCipher>();
    case 0x7021:
      return std::make_unique<TRabbitCipher>();
    case 0x7024:
      return std::make_unique<TChaCha20Cipher>();
    default:
      return nullptr;
  }
}

bool IsStreamCipherCore(int32_t Algorithm) {
  return Algorithm == 0x7001 || Algorithm == 0x700A || Algorithm == 0x7021 || Algorithm == 0x7024;
}

bool IsCipherCoreSupported(int32_t Algorithm) {
  return IsStreamCipherCore(Algorithm) || CreateBlockCipherCore(Algorithm) != nullptr;
}

bool GetCipherCoreDefaultLengths(int32_t Algorithm, int32_t& KeyLen, int32_t& BlockLen) {
  struct TRow {
    int32_t Algorithm, Key, Block;
  };
  static const TRow Rows[] = {
      {0x7001, 16, 1},  {0x7002, 8, 8},   {0x7003, 24, 8},  {0x7004, 16, 8},  {0x700A, 0, 1},
      {0x7010, 16, 8},  {0x7011, 32, 16}, {0x7016, 16, 16}, {0x7017, 24, 16}, {0x7018, 32, 16},
      {0x7012, 32, 16}, {0x7019, 16, 16}, {0x701A, 24, 16}, {0x701B, 32, 16}, {0x7013, 16, 8},
      {0x7014, 16, 8},  {0x7015, 32, 16}, {0x701C, 16, 16}, {0x701D, 24, 16}, {0x701E, 32, 16},
      {0x7020, 16, 16}, {0x7021, 16, 1},  {0x7023, 32, 8},  {0x7024, 32, 1}};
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
  std::unique_ptr<TElDigestCore> Poly;
};

TElChaCha20Poly1305Core::TElChaCha20Poly1305Core() : FMac(std::make_unique<TMac>()) {}

TElChaCha20Poly1305Core::~TElChaCha20Poly1305Core() = default;

void TElChaCha20Poly1305Core::Init(const uint8_t* Key, size_t KeySize, const uint8_t* Nonce,
                                   size_t NonceSize) {
  FReady = false;
  if (KeySize != 32) throw EElCipherCoreError("Invalid cipher key length");
  if (NonceSize != 12) throw EElCipherCoreError("Invalid cipher IV length");
  FCipher = CreateStreamCipherCore(0x7024);
  FCipher->SetKey(Key, KeySize, Nonce, NonceSize);
  // Block 0 gives the one-time Poly1305 key; the data starts at block 1.
  uint8_t Block0[64];
  FCipher->Keystream(Block0, sizeof(Block0));
  FMac->Poly = CreateMACCore(0x7316, Block0, 32);
  std::memset(Block0, 0, sizeof(Block0));
  FAADSize = 0;
  FDataSize = 0;
  FDirection = 0;
  FReady = true;
}

void TElChaCha20Poly1305Core::UpdateAAD(const uint8_t* Data, size_t Size) {
  if (!FReady) throw EElCipherCoreError("Cipher key not set");
  if (FDirection != 0) throw EElCipherCoreError("Associated data after the message data");
  FMac->Poly->Update(Data, Size);
  FAADSize += Size;
}

namespace {
const uint8_t ZeroPad16[16] = {};
}

void TElChaCha20Poly1305Core::MacCiphertext(const uint8_t* Data, size_t Size) {
  if (FDirection == 0 && FAADSize % 16 != 0) FMac->Poly->Update(ZeroPad16, 16 - FAADSize % 16);
  FMac->Poly->Update(Data, Size);
  FDataSize += Size;
}

void TElChaCha20Poly1305Core::Encrypt(const uint8_t* In, uint8_t* Out, size_t Size) {
  if (!FReady) throw EElCipherCoreError("Cipher key not set");
  if (FDirection == 2) throw EElCipherCoreError("Encryption after decryption in one message");
  FCipher->Process(In, Out, Size);
  MacCiphertext(Out, Size);
  FDirection = 1;
}

void TElChaCha20Poly1305Core::Decrypt(const uint8_t* In, uint8_t* Out, size_t Size) {
  if (!FReady) throw EElCipherCoreError("Cipher key not set");
  if (FDirection == 1) throw EElCipherCoreError("Decryption after encryption in one message");
  MacCiphertext(In, Size);
  FDirection = 2;
  FCipher->Process(In, Out, Size);
}

void TElChaCha20Poly1305Core::Final(uint8_t* Tag) {
  if (!FReady) throw EElCipherCoreError("Cipher key not set");
  if (FDirection == 0 && FAADSize % 16 != 0) FMac->Poly->Update(ZeroPad16, 16 - FAADSize % 16);
  if (FDataSize % 16 != 0) FMac->Poly->Update(ZeroPad16, 16 - FDataSize % 16);
  uint8_t Lengths[16];
  for (int I = 0; I < 8; ++I) {
    Lengths[I] = uint8_t(FAADSize >> (8 * I));
    Lengths[8 + I] = uint8_t(FDataSize >> (8 * I));
  }
  FMac->Poly->Update(Lengths, sizeof(Lengths));
  FMac->Poly->Final(Tag);
  FReady = false;
}

bool TElChaCha20Poly1305Core::Verify(const uint8_t* Tag, size_t TagSize) {
  if (TagSize < 1 || TagSize > 16) throw EElCipherCoreError("Invalid tag length");
  uint8_t Computed[16];
  Final(Computed);
  return SameBuffers(Computed, Tag, TagSize);
}
