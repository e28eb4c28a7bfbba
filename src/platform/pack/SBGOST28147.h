// Component-pack stand-in: the GOST 28147-89 block cipher core.
//
// 64-bit blocks, 256-bit keys, 32 rounds of a Feistel network whose round
// function adds a key word, passes the sum through eight 4-bit substitution
// boxes and rotates it left by 11 bits. A block is two 32-bit words read
// little-endian from its bytes (N1 = bytes 0 to 3, N2 = bytes 4 to 7); the
// key is eight such words K0 to K7 (bytes 4i to 4i+3).
//
// The substitution boxes are data: one of the named parameter sets
// (RFC 4357) chosen by object identifier, or any eight boxes given as bytes.
// Beside the block transform the core offers CryptoPro key meshing
// (RFC 4357, 2.3.2) and the 16-round MAC transform; TElGOST28147MACCore
// computes the MAC (imitovstavka) over a message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/pack/SBCiphers.h"
#include "platform/pack/SBDigests.h"
#include "platform/pack/SBTypes.h"

// Eight substitution boxes K1 to K8 of 16 entries (each 0 to 15); K1 acts on
// the least significant four bits of the round function's input.
using TSBGOST28147SBox = std::array<std::array<uint8_t, 16>, 8>;

enum class TSBGOST28147ParamSet : uint8_t {
  GOSTR3411Test,  // the test boxes of GOST R 34.11-94 (the default)
  Test,           // the test parameter set of GOST 28147-89
  CryptoProA,
  CryptoProB,
  CryptoProC,
  CryptoProD,
};

// The boxes of a parameter set.
const TSBGOST28147SBox& GOST28147ParamSetSBox(TSBGOST28147ParamSet ParamSet);

// The parameter set named by an object identifier, given as its content
// bytes: 1.2.643.2.2.30.0 (the test set of GOST R 34.11-94),
// 1.2.643.2.2.31.0 (the test set of GOST 28147-89) and 1.2.643.2.2.31.1 to
// 1.2.643.2.2.31.4 (CryptoPro A to D). False for any other identifier,
// ParamSet untouched.
bool GOST28147ParamSetOfOID(const ByteArray& OID, TSBGOST28147ParamSet& ParamSet);

// Boxes from 128 bytes, K1 to K8 in turn, 16 entries each: either one
// hexadecimal digit per entry (upper or lower case) or one byte of value 0 to
// 15 per entry. False for anything else, SBox untouched.
bool GOST28147SBoxFromBytes(const ByteArray& Bytes, TSBGOST28147SBox& SBox);

// The block core. Encryption and decryption use the same key words, so
// either key set-up serves both directions.
class TElGOST28147Core final : public TElBlockCipherCore {
 public:
  TElGOST28147Core();
  // Wipes the key.
  ~TElGOST28147Core() override { WipeObject(FKey); }

  size_t BlockSize() const override { return 8; }
  bool IsKeyLengthValid(size_t Size) const override { return Size == 32; }
  void SetEncryptionKey(const uint8_t* Key, size_t Size) override;
  void SetDecryptionKey(const uint8_t* Key, size_t Size) override;
  void EncryptBlock(uint8_t* Block) const override;
  void DecryptBlock(uint8_t* Block) const override;

  // Replaces the boxes; the key stays.
  void SetSBox(const TSBGOST28147SBox& SBox);
  const TSBGOST28147SBox& SBox() const { return FSBox; }
  bool Keyed() const { return FKeyed; }

  // The transforms on the block's two words, in place.
  void EncryptWords(uint32_t& N1, uint32_t& N2) const;
  void DecryptWords(uint32_t& N1, uint32_t& N2) const;
  // The 16 rounds of the MAC (K0 to K7 twice, no final swap).
  void MACWords(uint32_t& N1, uint32_t& N2) const;

  // CryptoPro key meshing of the key: K := the ECB decryption under K of
  // the 32-byte meshing constant. The caller encrypts its IV under the new
  // key where its mode asks for that.
  void MeshKey();

 private:
  void CheckKeyed() const;
  uint32_t Round(uint32_t X) const {
    return FTable[0][X & 0xFF] ^ FTable[1][(X >> 8) & 0xFF] ^ FTable[2][(X >> 16) & 0xFF] ^
           FTable[3][X >> 24];
  }

  TSBGOST28147SBox FSBox;
  // Two boxes per byte of the input, already rotated into place.
  std::array<std::array<uint32_t, 256>, 4> FTable;
  std::array<uint32_t, 8> FKey{};
  bool FKeyed = false;
};

// The GOST 28147-89 MAC (imitovstavka): the register starts as the IV (zero
// when none is given); each 8-byte block is XORed into it and the register
// goes through the 16-round transform. A last partial block is completed with
// zero bytes, and a message of one block or less is followed by a zero block,
// so that at least two blocks pass the transform; an empty message passes
// none, and its MAC is the starting value. The result is the whole 8-byte
// register. With key meshing the key is meshed after every 1,024 bytes (the
// register is carried on unchanged).
class TElGOST28147MACCore final : public TElDigestCore {
 public:
  TElGOST28147MACCore();
  // Wipes the key and the running state.
  ~TElGOST28147MACCore() override {
    WipeObject(FKey);
    WipeObject(FIV);
    WipeObject(FTail);
  }

  // A 32-byte key (else EElCipherCoreError); the running MAC starts again.
  void SetKey(const uint8_t* Key, size_t Size);
  // Empty (all-zero start) or 8 bytes (else EElCipherCoreError); takes
  // effect at the next Reset.
  void SetIV(const uint8_t* IV, size_t Size);
  void SetSBox(const TSBGOST28147SBox& SBox);
  void SetUseKeyMeshing(bool Value) { FUseKeyMeshing = Value; }

  void Reset() override;
  void Update(const void* Data, size_t Size) override;
  void Final(uint8_t* Out) override;
  using TElDigestCore::Final;
  std::unique_ptr<TElDigestCore> Clone() const override;
  size_t DigestSize() const override { return 8; }
  size_t BlockLength() const override { return 8; }

 private:
  void MixBlock(const uint8_t* Block);

  TElGOST28147Core FCipher;
  std::array<uint8_t, 32> FKey{};
  std::array<uint8_t, 8> FIV{};
  uint32_t FN1 = 0, FN2 = 0;
  std::array<uint8_t, 8> FTail{};
  size_t FTailSize = 0;
  uint64_t FBlocks = 0;  // blocks mixed since the start
  bool FUseKeyMeshing = false;
};
