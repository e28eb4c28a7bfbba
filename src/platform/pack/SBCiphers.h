// Component-pack stand-in: block and stream cipher cores.
//
// The cores behind the built-in symmetric engine classes other than AES. A
// block core transforms one block in place (bytes in their natural order; the
// word helpers load and store the engine's little-endian words around it); a
// stream core adds its keystream to data. The factories take the pack's
// symmetric identifiers (0x70xx) and answer null where this layer has no
// core; the engines turn that into their "unsupported algorithm" error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/pack/SBTypes.h"

// Raised by a core for a key, IV or nonce of a length the cipher does not
// take, for use before a key is set, and for misuse of the AEAD sequence.
class EElCipherCoreError : public EDovariRirarureError {
 public:
  using EDovariRirarureError::EDovariRirarureError;
};

class TElBlockCipherCore {
 public:
  virtual ~TElBlockCipherCore() = default;

  virtual size_t BlockSize() const = 0;
  virtual bool IsKeyLengthValid(size_t Size) const = 0;
  // RC2 only: the effective key bits (1 to 1024) of the next key set-up; the
  // other cores answer false. Until set, RC2 uses 8 x the key length.
  virtual bool SetEffectiveKeyBits(int32_t Bits);

  // Key schedule of the forward or of the inverse transform. A key of a
  // length the cipher does not take raises EElCipherCoreError.
  virtual void SetEncryptionKey(const uint8_t* Key, size_t Size) = 0;
  virtual void SetDecryptionKey(const uint8_t* Key, size_t Size) = 0;

  // One block in place; without the matching key set-up: EElCipherCoreError.
  virtual void EncryptBlock(uint8_t* Block) const = 0;
  virtual void DecryptBlock(uint8_t* Block) const = 0;

  // Count whole blocks from In to Out (In may equal Out).
  virtual void EncryptBlocks(const uint8_t* In, uint8_t* Out, size_t Count) const;
  virtual void DecryptBlocks(const uint8_t* In, uint8_t* Out, size_t Count) const;

  // The engine's word form: word i is bytes 4i to 4i+3, least significant
  // first; two words for an 8-byte block, four for a 16-byte block.
  void EncryptWords64(uint32_t& B0, uint32_t& B1) const;
  void DecryptWords64(uint32_t& B0, uint32_t& B1) const;
  void EncryptWords128(uint32_t& B0, uint32_t& B1, uint32_t& B2, uint32_t& B3) const;
  void DecryptWords128(uint32_t& B0, uint32_t& B1, uint32_t& B2, uint32_t& B3) const;
};

class TElStreamCipherCore {
 public:
  virtual ~TElStreamCipherCore() = default;

  virtual bool IsKeyLengthValid(size_t Size) const = 0;
  virtual bool IsIVLengthValid(size_t Size) const = 0;
  // Keys the cipher and starts its keystream; lengths it does not take raise
  // EElCipherCoreError.
  virtual void SetKey(const uint8_t* Key, size_t KeySize, const uint8_t* IV, size_t IVSize) = 0;
  // Out := In xor the next Size keystream bytes (In may equal Out).
  virtual void Process(const uint8_t* In, uint8_t* Out, size_t Size) = 0;
  // The next Size keystream bytes.
  void Keystream(uint8_t* Out, size_t Size);
  // Seekable ciphers (ChaCha20) move to the start of keystream block Index
  // (64-byte blocks) and answer true; the others answer false.
  virtual bool SetBlockCounter(uint64_t Index);
};

// Block cores: DES 0x7002 (8-byte key), Triple DES 0x7003 (24, EDE), RC2
// 0x7004 (1 to 128), Blowfish 0x7010 (4 to 56), Twofish 0x7011 (16 to 32;
// shorter than 24 or 32 bytes: zero-padded to the next defined length) and
// 0x7016 to 0x7018 (16, 24, 32), Camellia 0x7012 (16, 24 or 32) and 0x7019 to
// 0x701B (16, 24, 32), CAST-128 0x7013 (16), IDEA 0x7014 (16), Serpent 0x7015
// (16 to 32, shorter keys padded as the cipher defines) and 0x701C to 0x701E
// (16, 24, 32), SEED 0x7020 (16), GOST 28147-89 0x7023 (32; a
// TElGOST28147Core with the test S-boxes of GOST R 34.11-94). Null for every
// other identifier.
std::unique_ptr<TElBlockCipherCore> CreateBlockCipherCore(int32_t Algorithm);

// Stream cores: RC4 0x7001 (key 1 to 256 bytes, IV ignored), identity
// 0x700A (any key and IV; the keystream is zero), Rabbit 0x7021 (key 16, IV
// empty or 8), ChaCha20 0x7024 (key 32; IV of 12 bytes: RFC 8439 nonce with
// block counter 0; 16 bytes: 4-byte little-endian counter then the 12-byte
// nonce; 8 bytes: the original 64-bit nonce with a 64-bit counter). Null for
// every other identifier.
std::unique_ptr<TElStreamCipherCore> CreateStreamCipherCore(int32_t Algorithm);

// Whether one of the two factories has a core, and whether it is a stream
// cipher.
bool IsCipherCoreSupported(int32_t Algorithm);
bool IsStreamCipherCore(int32_t Algorithm);

// Default key length and block length in bytes (1 for a stream cipher, 0 as
// the identity cipher's key length); false for an identifier without a core,
// leaving both values untouched.
bool GetCipherCoreDefaultLengths(int32_t Algorithm, int32_t& KeyLen, int32_t& BlockLen);

// ChaCha20-Poly1305 (RFC 8439): 32-byte key, 12-byte nonce, 16-byte tag.
// Sequence: Init, any associated data, any data of one direction, Final or
// Verify; Init starts a new message.
class TElChaCha20Poly1305Core {
 public:
  TElChaCha20Poly1305Core();
  ~TElChaCha20Poly1305Core();

  void Init(const uint8_t* Key, size_t KeySize, const uint8_t* Nonce, size_t NonceSize);
  // Associated data; after the first Encrypt or Decrypt: EElCipherCoreError.
  void UpdateAAD(const uint8_t* Data, size_t Size);
  void Encrypt(const uint8_t* In, uint8_t* Out, size_t Size);
  void Decrypt(const uint8_t* In, uint8_t* Out, size_t Size);
  // The 16-byte tag over the associated data and the ciphertext.
  void Final(uint8_t* Tag);
  // Final, then compares the first TagSize (1 to 16) bytes with Tag.
  bool Verify(const uint8_t* Tag, size_t TagSize);

 private:
  void MacCiphertext(const uint8_t* Data, size_t Size);
  std::unique_ptr<TElStreamCipherCore> FCipher;
  struct TMac;
  std::unique_ptr<TMac> FMac;
  uint64_t FAADSize = 0;
  uint64_t FDataSize = 0;
  int FDirection = 0;  // 0 none yet, 1 encrypting, 2 decrypting
  bool FReady = false;
};
