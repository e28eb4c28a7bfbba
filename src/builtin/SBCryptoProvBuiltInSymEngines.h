// Built-in symmetric engine: the engine classes other than AES, each a thin
// class over a block or stream cipher core of the component pack.
#pragma once

#include <memory>

#include "builtin/SBCryptoProvBuiltInSym.h"
#include "platform/pack/SBCiphers.h"

// Block-cipher engines (8- or 16-byte blocks) over a pack core. The modes,
// padding and tail buffering are the base class's.
class TElBuiltInPackBlockSymmetricCrypto : public TElBuiltInSymmetricCrypto {
 public:
  // The algorithm identifier the engine was made for.
  int32_t Algorithm() const { return FAlgorithm; }
  // Refuses a key or IV length the cipher does not take (88070).
  void SetKeyMaterial(TElCustomCryptoKey* Value) override;

 protected:
  TElBuiltInPackBlockSymmetricCrypto() = default;
  // Set-up shared by the factories of the derived classes: the core for
  // AlgID (88081 when the pack has none), the mode, key and block sizes.
  void SetupEngine(int32_t AlgID, TSBBuiltInSymmetricCryptoMode Mode);

  void CipherBlock64(uint32_t& B0, uint32_t& B1) override;
  void CipherBlock128(uint32_t& B0, uint32_t& B1, uint32_t& B2, uint32_t& B3) override;
  void InvCipherBlock64(uint32_t& B0, uint32_t& B1) override;
  void InvCipherBlock128(uint32_t& B0, uint32_t& B1, uint32_t& B2, uint32_t& B3) override;
  void BuildEncryptionSchedule() override;
  void BuildDecryptionSchedule() override;

  int32_t FAlgorithm = 0;
  std::unique_ptr<TElBlockCipherCore> FCore;
};

// Stream-cipher engines over a pack core: every update goes through the core.
class TElBuiltInPackStreamSymmetricCrypto : public TElBuiltInSymmetricCrypto {
 public:
  int32_t Algorithm() const { return FAlgorithm; }
  void SetKeyMaterial(TElCustomCryptoKey* Value) override;

 protected:
  TElBuiltInPackStreamSymmetricCrypto() = default;
  void SetupEngine(int32_t AlgID, TSBBuiltInSymmetricCryptoMode Mode);

  void ProcessEncryptStream(const void* Buffer, void* OutBuffer, int32_t Size) override;
  void ProcessDecryptStream(const void* Buffer, void* OutBuffer, int32_t Size) override;
  void BuildEncryptionSchedule() override;
  void BuildDecryptionSchedule() override;
  // The IV the core is keyed with; the key object's IV here.
  virtual ByteArray StreamIV() const;

  int32_t FAlgorithm = 0;
  std::unique_ptr<TElStreamCipherCore> FCore;
};

// Declares the descriptor, class operations and factories of one engine class.
#define SB_DECLARE_PACK_ENGINE_CLASS(ClassName, Base)                                          \
 public:                                                                                       \
  const TElBuiltInSymmetricCryptoClass& ClassType() const override;                            \
  static const TElBuiltInSymmetricCryptoClass Descriptor;                                      \
  static bool IsAlgorithmSupported(int32_t AlgID);                                             \
  static bool IsAlgorithmSupported(int32_t AlgID, int32_t MacAlg);                             \
  static bool IsAlgorithmSupported(const ByteArray& AlgOID);                                   \
  static bool IsStreamCipherClass();                                                           \
  static void GetDefaultKeyAndBlockLengths(int32_t AlgID, int32_t& KeyLen, int32_t& BlockLen); \
  static void GetDefaultKeyAndBlockLengths(const ByteArray& AlgOID, int32_t& KeyLen,           \
                                           int32_t& BlockLen);                                 \
  static std::unique_ptr<ClassName> Create(int32_t AlgID, TSBBuiltInSymmetricCryptoMode Mode); \
  static std::unique_ptr<ClassName> Create(const ByteArray& AlgOID,                            \
                                           TSBBuiltInSymmetricCryptoMode Mode);                \
  static std::unique_ptr<ClassName> Create(TSBBuiltInSymmetricCryptoMode Mode);                \
                                                                                               \
 protected:                                                                                    \
  ClassName() = default;

// Null cipher: output equals input.
class TElBuiltInIdentitySymmetricCrypto : public TElBuiltInPackStreamSymmetricCrypto {
  SB_DECLARE_PACK_ENGINE_CLASS(TElBuiltInIdentitySymmetricCrypto,
                               TElBuiltInPackStreamSymmetricCrypto)
};

class TElBuiltInBlowfishSymmetricCrypto : public TElBuiltInPackBlockSymmetricCrypto {
  SB_DECLARE_PACK_ENGINE_CLASS(TElBuiltInBlowfishSymmetricCrypto,
                               TElBuiltInPackBlockSymmetricCrypto)
};

class TElBuiltInTwofishSymmetricCrypto : public TElBuiltInPackBlockSymmetricCrypto {
  SB_DECLARE_PACK_ENGINE_CLASS(TElBuiltInTwofishSymmetricCrypto, TElBuiltInPackBlockSymmetricCrypto)
};

class TElBuiltInCAST128SymmetricCrypto : public TElBuiltInPackBlockSymmetricCrypto {
  SB_DECLARE_PACK_ENGINE_CLASS(TElBuiltInCAST128SymmetricCrypto, TElBuiltInPackBlockSymmetricCrypto)
};

class TElBuiltInRC2SymmetricCrypto : public TElBuiltInPackBlockSymmetricCrypto {
  SB_DECLARE_PACK_ENGINE_CLASS(TElBuiltInRC2SymmetricCrypto, TElBuiltInPackBlockSymmetricCrypto)
};

// RC4; SkipKeyStreamBytes keystream bytes are dropped after keying.
class TElBuiltInRC4SymmetricCrypto : public TElBuiltInPackStreamSymmetricCrypto {
  SB_DECLARE_PACK_ENGINE_CLASS(TElBuiltInRC4SymmetricCrypto, TElBuiltInPackStreamSymmetricCrypto)
 public:
  int32_t SkipKeyStreamBytes() const { return FSkipKeyStreamBytes; }
  void SetSkipKeyStreamBytes(int32_t Value) { FSkipKeyStreamBytes = Value; }

 protected:
  void BuildEncryptionSchedule() override;
  int32_t FSkipKeyStreamBytes = 0;
};

class TElBuiltInSEEDSymmetricCrypto : public TElBuiltInPackBlockSymmetricCrypto {
  SB_DECLARE_PACK_ENGINE_CLASS(TElBuiltInSEEDSymmetricCrypto, TElBuiltInPackBlockSymmetricCrypto)
};

// Rabbit is a keystream generator: a stream-cipher class here.
class TElBuiltInRabbitSymmetricCrypto : public TElBuiltInPackStreamSymmetricCrypto {
  SB_DECLARE_PACK_ENGINE_CLASS(TElBuiltInRabbitSymmetricCrypto, TElBuiltInPackStreamSymmetricCrypto)
};

class TElBuiltInDESSymmetricCrypto : public TElBuiltInPackBlockSymmetricCrypto {
  SB_DECLARE_PACK_ENGINE_CLASS(TElBuiltInDESSymmetricCrypto, TElBuiltInPackBlockSymmetricCrypto)
};

class TElBuiltIn3DESSymmetricCrypto : public TElBuiltInPackBlockSymmetricCrypto {
  SB_DECLARE_PACK_ENGINE_CLASS(TElBuiltIn3DESSymmetricCrypto, TElBuiltInPackBlockSymmetricCrypto)
};

class TElBuiltInCamelliaSymmetricCrypto : public TElBuiltInPackBlockSymmetricCrypto {
  SB_DECLARE_PACK_ENGINE_CLASS(TElBuiltInCamelliaSymmetricCrypto,
                               TElBuiltInPackBlockSymmetricCrypto)
};

class TElBuiltInSerpentSymmetricCrypto : public TElBuiltInPackBlockSymmetricCrypto {
  SB_DECLARE_PACK_ENGINE_CLASS(TElBuiltInSerpentSymmetricCrypto, TElBuiltInPackBlockSymmetricCrypto)
};

// ChaCha20 (RFC 8439): 32-byte key; the nonce (Nonce, else the key's IV) is
// 12 bytes; Counter is the first 64-byte block's number.
class TElBuiltInChaCha20SymmetricCrypto : public TElBuiltInPackStreamSymmetricCrypto {
  SB_DECLARE_PACK_ENGINE_CLASS(TElBuiltInChaCha20SymmetricCrypto,
                               TElBuiltInPackStreamSymmetricCrypto)
 public:
  int32_t Counter() const { return FCounter; }
  void SetCounter(int32_t Value) { FCounter = Value; }

 protected:
  ByteArray StreamIV() const override;
  void BuildEncryptionSchedule() override;
  int32_t FCounter = 0;
};

enum class TSBPoly1305Mode : uint8_t { pmDefault = 0, pmOpenSSH = 1, pmSSL = 2 };

// ChaCha20-Poly1305. Created in cmAEADChaCha20Poly1305 it is the RFC 8439
// AEAD: AAD before initialising, ciphertext from the updates, the 16-byte Tag
// after FinalizeEncryption; decryption checks Tag (set beforehand) at
// FinalizeDecryption, which reports a mismatch as an output size of -1. In
// any other mode it is plain ChaCha20. The registry reaches this class for
// ChaCha20 named together with the MAC algorithm Poly1305 (the plain
// ChaCha20 class, registered before it, refuses that pair).
class TElBuiltInAEADChaCha20Poly1305SymmetricCrypto : public TElBuiltInChaCha20SymmetricCrypto {
  SB_DECLARE_PACK_ENGINE_CLASS(TElBuiltInAEADChaCha20Poly1305SymmetricCrypto,
                               TElBuiltInChaCha20SymmetricCrypto)
 public:
  ~TElBuiltInAEADChaCha20Poly1305SymmetricCrypto() override;
  const ByteArray& AAD() const { return FAAD; }
  void SetAAD(const ByteArray& Value) { FAAD = Value; }
  const ByteArray& Tag() const { return FTag; }
  void SetTag(const ByteArray& Value) { FTag = Value; }
  TSBPoly1305Mode Poly1305Mode() const { return FPoly1305Mode; }
  void SetPoly1305Mode(TSBPoly1305Mode Value) { FPoly1305Mode = Value; }

  void InitializeEncryption() override;
  void InitializeDecryption() override;
  void FinalizeEncryption(void* OutBuffer, int32_t& OutSize) override;
  void FinalizeDecryption(void* OutBuffer, int32_t& OutSize) override;

 protected:
  void ProcessEncryptStream(const void* Buffer, void* OutBuffer, int32_t Size) override;
  void ProcessDecryptStream(const void* Buffer, void* OutBuffer, int32_t Size) override;

 private:
  bool IsAEAD() const { return FMode == TSBBuiltInSymmetricCryptoMode::cmAEADChaCha20Poly1305; }
  void StartAEAD();
  ByteArray FAAD;
  ByteArray FTag;
  TSBPoly1305Mode FPoly1305Mode = TSBPoly1305Mode::pmDefault;
  std::unique_ptr<TElChaCha20Poly1305Core> FAEAD;
};

// GOST 28147-89 over the pack's core, in ECB, CBC, CTR (the engine's generic
// counter over 8-byte blocks) and cmCFB8 (CFB with 64-bit feedback, the
// standard's gamma mode with feedback).
//
// Substitution boxes: those given by SBoxes (128 bytes: one hexadecimal
// digit or one byte of value 0 to 15 per entry, K1 to K8 in turn), else
// those of the parameter set named by ParamSet (the content bytes of its
// object identifier, as GOST28147ParamSetOfOID takes them), else the test
// boxes of GOST R 34.11-94. The setters refuse other values with 88077
// "Invalid property value" and leave the engine as it was; a value set
// after initialising, before any data, applies to that message.
//
// UseKeyMeshing: CryptoPro key meshing in cmCFB8, after every 1,024 bytes
// of a message; ECB, CBC and CTR run without it.
class TElBuiltInGOST28147SymmetricCrypto : public TElBuiltInPackBlockSymmetricCrypto {
  SB_DECLARE_PACK_ENGINE_CLASS(TElBuiltInGOST28147SymmetricCrypto,
                               TElBuiltInPackBlockSymmetricCrypto)
 public:
  const ByteArray& ParamSet() const { return FParamSet; }
  void SetParamSet(const ByteArray& Value);
  const ByteArray& SBoxes() const { return FSBoxes; }
  void SetSBoxes(const ByteArray& Value);
  bool UseKeyMeshing() const { return FUseKeyMeshing; }
  void SetUseKeyMeshing(bool Value) { FUseKeyMeshing = Value; }

 protected:
  void BuildEncryptionSchedule() override;
  void BuildDecryptionSchedule() override;
  void ProcessEncryptCFB64(const void* Buffer, void* OutBuffer, int32_t Size) override;
  void ProcessDecryptCFB64(const void* Buffer, void* OutBuffer, int32_t Size) override;

 private:
  void ApplySBox(const ByteArray& ParamSet, const ByteArray& SBoxes);
  // The CFB worker in pieces that end on the meshing boundaries.
  void ProcessCFBMeshed(const void* Buffer, void* OutBuffer, int32_t Size, bool Encryption);
  ByteArray FParamSet;
  ByteArray FSBoxes;
  bool FUseKeyMeshing = false;
  // Bytes of the message since the start or the last meshing.
  int32_t FMeshingCount = 0;
};

#undef SB_DECLARE_PACK_ENGINE_CLASS
