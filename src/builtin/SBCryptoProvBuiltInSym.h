// Built-in symmetric engine: the cipher-independent engine, its modes and
// paddings, the engine classes and their registry, and the symmetric key.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/pack/SBTypes.h"
#include "platform/pack/SBUtils.h"
#include "platform/rtl/Classes.h"

class TElCustomCryptoKey;
class TStream;

// The engine's own numberings (CCM before GCM, unlike the front end's).
enum class TSBBuiltInSymmetricCryptoMode : uint8_t {
  cmDefault = 0,
  cmECB = 1,
  cmCBC = 2,
  cmCTR = 3,
  cmCFB8 = 4,
  cmCCM = 5,
  cmGCM = 6,
  cmAEADChaCha20Poly1305 = 7
};

enum class TSBBuiltInSymmetricCipherPadding : uint8_t { cpNone = 0, cpPKCS5 = 1, cpANSIX923 = 2 };

enum class TSBBuiltInSymmetricCryptoOperation : uint8_t {
  coNone = 0,
  coEncryption = 1,
  coDecryption = 2
};

namespace SBCryptoProvBuiltInSym {

// The engines' error (distinct from the front end's class of the same name);
// carries one of the provider codes below.
class EElSymmetricCryptoError : public EDovariRirarureError {
 public:
  using EDovariRirarureError::EDovariRirarureError;
};

}  // namespace SBCryptoProvBuiltInSym

// Provider error codes the engines raise.
inline constexpr int32_t SB_ENGINE_ERROR_INVALID_KEY_MATERIAL = 88070;
inline constexpr int32_t SB_ENGINE_ERROR_INVALID_CIPHER_MODE = 88076;
inline constexpr int32_t SB_ENGINE_ERROR_INVALID_PROPERTY_VALUE = 88077;
inline constexpr int32_t SB_ENGINE_ERROR_BUFFER_TOO_SMALL = 88080;
inline constexpr int32_t SB_ENGINE_ERROR_UNSUPPORTED_ALGORITHM = 88081;
inline constexpr int32_t SB_ENGINE_ERROR_NO_IV = 88099;
inline constexpr int32_t SB_ENGINE_ERROR_INVALID_INPUT_SIZE = 88100;
inline constexpr int32_t SB_ENGINE_ERROR_INTERRUPTED = 88101;

// Messages of the engines' own (the shared ones are in provider/SBCryptoProv.h
// and crypto/SBCryptoProvBuiltIn.h).
inline constexpr const char* SInvalidInputBlockSizeEngine = "Invalid input block size";
inline constexpr const char* SInvalidPropertyValue = "Invalid property value";

// Progress report of the one-shot operations; setting Cancel stops the
// operation with "Operation interrupted by user".
using TSBSymmetricProgressEvent =
    std::function<void(TObject* Sender, int64_t Total, int64_t Current, bool& Cancel)>;

class TElBuiltInSymmetricCrypto;
using TElBuiltInSymmetricCryptoPtr = std::unique_ptr<TElBuiltInSymmetricCrypto>;

// An engine class as a value: its class operations and its three factories,
// callable without an instance. One static instance per engine class; the
// registry holds pointers to them.
struct TElBuiltInSymmetricCryptoClass {
  const char* ClassName;
  bool (*IsAlgorithmSupportedByID)(int32_t AlgID);
  bool (*IsAlgorithmSupportedByIDAndMac)(int32_t AlgID, int32_t MacAlg);
  bool (*IsAlgorithmSupportedByOID)(const ByteArray& AlgOID);
  bool (*IsStreamCipherClassFn)();
  void (*GetDefaultKeyAndBlockLengthsByID)(int32_t AlgID, int32_t& KeyLen, int32_t& BlockLen);
  void (*GetDefaultKeyAndBlockLengthsByOID)(const ByteArray& AlgOID, int32_t& KeyLen,
                                            int32_t& BlockLen);
  TElBuiltInSymmetricCryptoPtr (*CreateByID)(int32_t AlgID, TSBBuiltInSymmetricCryptoMode Mode);
  TElBuiltInSymmetricCryptoPtr (*CreateByOID)(const ByteArray& AlgOID,
                                              TSBBuiltInSymmetricCryptoMode Mode);
  TElBuiltInSymmetricCryptoPtr (*CreateByMode)(TSBBuiltInSymmetricCryptoMode Mode);

  bool IsAlgorithmSupported(int32_t AlgID) const { return IsAlgorithmSupportedByID(AlgID); }
  bool IsAlgorithmSupported(int32_t AlgID, int32_t MacAlg) const {
    return IsAlgorithmSupportedByIDAndMac(AlgID, MacAlg);
  }
  bool IsAlgorithmSupported(const ByteArray& AlgOID) const {
    return IsAlgorithmSupportedByOID(AlgOID);
  }
  bool IsStreamCipherClass() const { return IsStreamCipherClassFn(); }
  void GetDefaultKeyAndBlockLengths(int32_t AlgID, int32_t& KeyLen, int32_t& BlockLen) const {
    GetDefaultKeyAndBlockLengthsByID(AlgID, KeyLen, BlockLen);
  }
  void GetDefaultKeyAndBlockLengths(const ByteArray& AlgOID, int32_t& KeyLen,
                                    int32_t& BlockLen) const {
    GetDefaultKeyAndBlockLengthsByOID(AlgOID, KeyLen, BlockLen);
  }
  TElBuiltInSymmetricCryptoPtr Create(int32_t AlgID, TSBBuiltInSymmetricCryptoMode Mode) const {
    return CreateByID(AlgID, Mode);
  }
  TElBuiltInSymmetricCryptoPtr Create(const ByteArray& AlgOID,
                                      TSBBuiltInSymmetricCryptoMode Mode) const {
    return CreateByOID(AlgOID, Mode);
  }
  TElBuiltInSymmetricCryptoPtr Create(TSBBuiltInSymmetricCryptoMode Mode) const {
    return CreateByMode(Mode);
  }
};

// State of the Galois/Counter mode, held by the engine; the hash subkey and
// its table come from the key, so it is wiped when it dies.
struct TSBGCMContext {
  ~TSBGCMContext() { WipeMemory(this, sizeof *this); }

  uint32_t IV0 = 0, IV1 = 0, IV2 = 0, IV3 = 0;
  uint64_t H0 = 0, H1 = 0;
  uint64_t Y0 = 0, Y1 = 0;
  uint64_t Ctr0 = 0, Ctr1 = 0;
  uint64_t ASize = 0, PSize = 0;
  std::array<std::array<uint64_t, 2>, 16> HTable{};
};

// A 16-byte block that holds a secret of the authenticated modes while the
// engine works on it: a keystream block, an encrypted counter block, the hash
// subkey, a CBC-MAC chain value. It keeps the block in the four words the
// block transforms take (word i = bytes 4i..4i+3, least significant first)
// and is handed to the transform itself (TElBuiltInSymmetricCrypto::
// CipherBlock), so the transform's output lands nowhere else; it wipes its
// words when it dies, on every way out, and is never copied.
struct TSBSecretBlock128 {
  uint32_t W[4] = {};

  TSBSecretBlock128() noexcept = default;
  TSBSecretBlock128(uint32_t W0, uint32_t W1, uint32_t W2, uint32_t W3) noexcept
      : W{W0, W1, W2, W3} {}
  // The 16 bytes at Bytes.
  explicit TSBSecretBlock128(const uint8_t* Bytes) noexcept { Load(Bytes); }
  TSBSecretBlock128(const TSBSecretBlock128&) = delete;
  TSBSecretBlock128& operator=(const TSBSecretBlock128&) = delete;
  ~TSBSecretBlock128() { WipeObject(W); }

  void Load(const uint8_t* Bytes) noexcept {
    for (int I = 0; I < 4; ++I) W[I] = GetUInt32LE(Bytes + 4 * I);
  }
  void Store(uint8_t* Bytes) const noexcept {
    for (int I = 0; I < 4; ++I) PutUInt32LE(Bytes + 4 * I, W[I]);
  }
  // Byte I (0 to 15) of the block, and Byte(I) ^= Value.
  uint8_t Byte(int32_t I) const noexcept { return static_cast<uint8_t>(W[I / 4] >> (8 * (I % 4))); }
  void XorByte(int32_t I, uint8_t Value) noexcept {
    W[I / 4] ^= static_cast<uint32_t>(Value) << (8 * (I % 4));
  }
  // Bytes 0-7 (Half 0) or 8-15 (Half 1) read as a big-endian number, as GCM
  // reads a block, and the block made of two such halves.
  uint64_t BigEndian64(int Half) const noexcept {
    return static_cast<uint64_t>(__builtin_bswap32(W[2 * Half])) << 32 |
           __builtin_bswap32(W[2 * Half + 1]);
  }
  void SetBigEndian64(uint64_t Hi, uint64_t Lo) noexcept {
    W[0] = __builtin_bswap32(static_cast<uint32_t>(Hi >> 32));
    W[1] = __builtin_bswap32(static_cast<uint32_t>(Hi));
    W[2] = __builtin_bswap32(static_cast<uint32_t>(Lo >> 32));
    W[3] = __builtin_bswap32(static_cast<uint32_t>(Lo));
  }
};

// Steps the counter field of a CCM counter block (its last (byte 0 AND 7) + 1
// bytes, big-endian, wrapping inside the field) from Source into Dest; the
// bytes before the field are copied. Nothing unless both are 16 bytes long.
void StepCCMCounter(const ByteArray& Source, ByteArray& Dest);
// Bits up to and including the highest one bit; 0 for 0 and negative values.
int32_t CountSignificantBits(int64_t Value);

// GCM's GHASH multiplies on the processor's carry-less multiplication when it
// has it, otherwise through the 4-bit table; both give the same products. The
// choice is made once at start-up; tests switch it to compare the two.
// UseGHASHInstructions returns whether the instructions are in use after the
// call; it must not be called while another thread runs GCM.
bool GHASHInstructionsAvailable();
bool UseGHASHInstructions(bool Enable);

// The cipher-independent symmetric engine. A cipher class supplies the block
// transform on 32-bit words (or a stream transform), its key schedules and its
// class operations; this class supplies key acceptance, mode workers, tail
// buffering, padding, size queries and the one-shot operations.
//
// Engines are made through the factories (the static Create functions of each
// class or its descriptor), never with a bare constructor: construction by
// mode must see the class's own answers.
class TElBuiltInSymmetricCrypto : public TObject {
 public:
  // Worker bound to the engine: (input, output, byte count); input and output
  // may be the same memory.
  using TSBSymmetricCryptoProcessingFunction =
      void (TElBuiltInSymmetricCrypto::*)(const void* Buffer, void* OutBuffer, int32_t Size);

  ~TElBuiltInSymmetricCrypto() override;

  // The descriptor of the object's own class.
  virtual const TElBuiltInSymmetricCryptoClass& ClassType() const;
  static const TElBuiltInSymmetricCryptoClass Descriptor;

  // Class operations of this base class (no algorithm).
  static bool IsAlgorithmSupported(int32_t AlgID);
  static bool IsAlgorithmSupported(int32_t AlgID, int32_t MacAlg);
  static bool IsAlgorithmSupported(const ByteArray& AlgOID);
  static bool IsStreamCipherClass();
  static void GetDefaultKeyAndBlockLengths(int32_t AlgID, int32_t& KeyLen, int32_t& BlockLen);
  static void GetDefaultKeyAndBlockLengths(const ByteArray& AlgOID, int32_t& KeyLen,
                                           int32_t& BlockLen);
  // Base factories: by identifier and by object identifier raise 88081; by
  // mode gives an engine without a cipher.
  static TElBuiltInSymmetricCryptoPtr Create(int32_t AlgID, TSBBuiltInSymmetricCryptoMode Mode);
  static TElBuiltInSymmetricCryptoPtr Create(const ByteArray& AlgOID,
                                             TSBBuiltInSymmetricCryptoMode Mode);
  static TElBuiltInSymmetricCryptoPtr Create(TSBBuiltInSymmetricCryptoMode Mode);

  // Key object giving Value (key bytes) and IV; not owned, must outlive the
  // engine's use of it.
  TElCustomCryptoKey* KeyMaterial() const { return FKeyMaterial; }
  virtual void SetKeyMaterial(TElCustomCryptoKey* Value);

  TSBBuiltInSymmetricCryptoMode Mode() const { return FMode; }
  int32_t KeySize() const { return FKeySize; }
  int32_t BlockSize() const { return FBlockSize; }
  bool IsStreamCipher() const { return ClassType().IsStreamCipherClass(); }
  TSBBuiltInSymmetricCryptoOperation Operation() const { return FOperation; }
  const ByteArray& OID() const { return FOID; }

  TSBBuiltInSymmetricCipherPadding Padding() const { return FPadding; }
  void SetPadding(TSBBuiltInSymmetricCipherPadding Value) { FPadding = Value; }
  bool CTRLittleEndian() const { return FCTRLittleEndian; }
  void SetCTRLittleEndian(bool Value) { FCTRLittleEndian = Value; }

  // Authenticated-mode parameters, read at initialisation.
  const ByteArray& Nonce() const { return FNonce; }
  void SetNonce(const ByteArray& Value) { FNonce = Value; }
  int32_t TagSize() const { return FTagSize; }
  void SetTagSize(int32_t Value) { FTagSize = Value; }
  int64_t AssociatedDataSize() const { return FAssociatedDataSize; }
  void SetAssociatedDataSize(int64_t Value) { FAssociatedDataSize = Value; }
  int64_t PayloadSize() const { return FPayloadSize; }
  void SetPayloadSize(int64_t Value) { FPayloadSize = Value; }
  bool AssociatedData() const { return FAssociatedData; }
  void SetAssociatedData(bool Value);

  const TSBSymmetricProgressEvent& OnProgress() const { return FOnProgress; }
  void SetOnProgress(TSBSymmetricProgressEvent Value) { FOnProgress = std::move(Value); }

  // Start a new message with the current key, mode and parameters.
  virtual void InitializeEncryption();
  virtual void InitializeDecryption();

  // OutSize: room at OutBuffer on entry, bytes written on return. A null
  // OutBuffer or a room of 0 only reports the room needed (1 when 0).
  void EncryptUpdate(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  void DecryptUpdate(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  virtual void FinalizeEncryption(void* OutBuffer, int32_t& OutSize);
  virtual void FinalizeDecryption(void* OutBuffer, int32_t& OutSize);

  // One-shot operations: the whole initialise/update/finalise sequence.
  void Encrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  void Decrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  // From InStream's position to its end.
  void Encrypt(TStream& InStream, TStream& OutStream);
  // InCount bytes (0: up to the end) from InStream's position.
  void Decrypt(TStream& InStream, TStream& OutStream, int64_t InCount);

  // Bytes of output for Size input bytes (Final: with the padded last block).
  int32_t CalcOutputSize(int32_t Size, bool Final) const;

  // Word convention: word i = bytes 4i..4i+3, least significant first.
  static void LoadWords64(const ByteArray& Data, uint32_t& B0, uint32_t& B1);
  static void LoadWords128(const ByteArray& Data, uint32_t& B0, uint32_t& B1, uint32_t& B2,
                           uint32_t& B3);
  static void StoreWords64(uint32_t B0, uint32_t B1, ByteArray& Data);
  static void StoreWords128(uint32_t B0, uint32_t B1, uint32_t B2, uint32_t B3, ByteArray& Data);
  // Advance a counter block held in words by one, in the engine's counter
  // byte order (big-endian unless LittleEndian).
  static void StepCTRCounter64(uint32_t& W0, uint32_t& W1, bool LittleEndian);
  static void StepCTRCounter128(uint32_t& W0, uint32_t& W1, uint32_t& W2, uint32_t& W3,
                                bool LittleEndian);

 protected:
  TElBuiltInSymmetricCrypto() = default;

  // The common set-up of construction by mode; factories call it right after
  // allocating the object.
  void CreateWithMode(TSBBuiltInSymmetricCryptoMode Mode);

  // Block transforms on words, in place; nothing in this class.
  virtual void CipherBlock64(uint32_t& B0, uint32_t& B1);
  virtual void CipherBlock128(uint32_t& B0, uint32_t& B1, uint32_t& B2, uint32_t& B3);
  virtual void InvCipherBlock64(uint32_t& B0, uint32_t& B1);
  virtual void InvCipherBlock128(uint32_t& B0, uint32_t& B1, uint32_t& B2, uint32_t& B3);

  // Mode workers.
  virtual void ProcessEncryptECB64(const void* Buffer, void* OutBuffer, int32_t Size);
  virtual void ProcessEncryptECB128(const void* Buffer, void* OutBuffer, int32_t Size);
  virtual void ProcessEncryptCBC64(const void* Buffer, void* OutBuffer, int32_t Size);
  virtual void ProcessEncryptCBC128(const void* Buffer, void* OutBuffer, int32_t Size);
  virtual void ProcessCTR64(const void* Buffer, void* OutBuffer, int32_t Size);
  virtual void ProcessCTR128(const void* Buffer, void* OutBuffer, int32_t Size);
  virtual void ProcessEncryptCFB64(const void* Buffer, void* OutBuffer, int32_t Size);
  virtual void ProcessEncryptCFB128(const void* Buffer, void* OutBuffer, int32_t Size);
  virtual void ProcessEncryptGCM(const void* Buffer, void* OutBuffer, int32_t Size);
  virtual void ProcessEncryptCCM(const void* Buffer, void* OutBuffer, int32_t Size);
  virtual void ProcessDecryptECB64(const void* Buffer, void* OutBuffer, int32_t Size);
  virtual void ProcessDecryptECB128(const void* Buffer, void* OutBuffer, int32_t Size);
  virtual void ProcessDecryptCBC64(const void* Buffer, void* OutBuffer, int32_t Size);
  virtual void ProcessDecryptCBC128(const void* Buffer, void* OutBuffer, int32_t Size);
  virtual void ProcessDecryptCFB64(const void* Buffer, void* OutBuffer, int32_t Size);
  virtual void ProcessDecryptCFB128(const void* Buffer, void* OutBuffer, int32_t Size);
  virtual void ProcessDecryptGCM(const void* Buffer, void* OutBuffer, int32_t Size);
  virtual void ProcessDecryptCCM(const void* Buffer, void* OutBuffer, int32_t Size);
  // Stream ciphers: every update; nothing in this class.
  virtual void ProcessEncryptStream(const void* Buffer, void* OutBuffer, int32_t Size);
  virtual void ProcessDecryptStream(const void* Buffer, void* OutBuffer, int32_t Size);
  // Key state from the key object; nothing in this class.
  virtual void BuildEncryptionSchedule();
  virtual void BuildDecryptionSchedule();
  // Authenticated-mode set-up, run when their worker is selected.
  virtual void PrepareGCM();
  virtual void PrepareCCM();
  // E() of a secret block, in place; here through CipherBlock128. A cipher
  // may transform the block's four words as one (as AES does, with whole-block
  // loads and stores, which the modes' whole-block reads of the result then
  // take straight from the store).
  virtual void CipherBlock(TSBSecretBlock128& Block);
  // GCM and CCM helpers: Y := (Y XOR Block) * H over 16 bytes; the 4-bit
  // multiples of H; H = E(0^128) into the GCM state; E() of an 8- or 16-byte
  // block given as bytes.
  void MixGHASHBlock(const uint8_t* Block);
  void PrecomputeGHASHTable();
  void CipherHashSubkey();
  void CipherByteBlock(const ByteArray& Block, ByteArray& Out);

  // Mode worker helpers.
  void CheckVector() const;
  bool NotifyProgress(int64_t Total, int64_t Current);
  void BuildPaddedBlock(ByteArray& Block, const uint8_t* Tail, int32_t TailLen) const;
  // The key object's current key bytes, checked against the key size fixed
  // at attach time (88070 when the owner changed its length since).
  ByteArray CheckedKeyValue() const;

  TElCustomCryptoKey* FKeyMaterial = nullptr;
  TSBBuiltInSymmetricCryptoMode FMode = TSBBuiltInSymmetricCryptoMode::cmDefault;
  bool FAssociatedData = false;
  ByteArray FNonce;
  TSBGCMContext FGCMCtx;
  ByteArray FGCMH;
  ByteArray FAEADY, FAEADCtr0;
  int64_t FAEADASize = 0, FAEADPSize = 0;
  int64_t FAssociatedDataSize = 0, FPayloadSize = 0;
  int32_t FTagSize = 0;
  TSBBuiltInSymmetricCryptoOperation FOperation = TSBBuiltInSymmetricCryptoOperation::coNone;
  bool FCTRLittleEndian = false;
  TSBSymmetricCryptoProcessingFunction FInternalEncryptFunction = nullptr;
  TSBSymmetricCryptoProcessingFunction FInternalDecryptFunction = nullptr;
  int32_t FKeySize = 0;
  int32_t FBlockSize = 0;
  TSBBuiltInSymmetricCipherPadding FPadding = TSBBuiltInSymmetricCipherPadding::cpNone;
  ByteArray FVector;
  int32_t FBytesLeft = 0;
  ByteArray FTail;
  ByteArray FPadBytes;
  ByteArray FOID;
  TSBSymmetricProgressEvent FOnProgress;

 private:
  void BlockUpdate(const uint8_t* In, int32_t InSize, uint8_t* Out,
                   TSBSymmetricCryptoProcessingFunction Worker);
  void SelectWorker(bool Encryption);
  // The finalisation of CTR and CFB8: the held keystream is dropped (CTR
  // steps past its block).
  void EndStreamingMessage();
  void FinalizeEncryptionAEAD(void* OutBuffer, int32_t& OutSize);
  void FinalizeDecryptionAEAD(void* OutBuffer, int32_t& OutSize);
  void FinalizeEncryptionGCM(void* OutBuffer, int32_t& OutSize);
  void FinalizeEncryptionCCM(void* OutBuffer, int32_t& OutSize);
  void FinalizeDecryptionGCM(void* OutBuffer, int32_t& OutSize);
  void FinalizeDecryptionCCM(void* OutBuffer, int32_t& OutSize);
  // GCM's last step: the bit lengths in FGCMCtx go through GHASH, and Tag
  // receives E(J0) XOR the hash, all 16 bytes.
  void FinishGCMTag(uint8_t* Tag);
  bool IsAEADMode() const {
    return FMode == TSBBuiltInSymmetricCryptoMode::cmGCM ||
           FMode == TSBBuiltInSymmetricCryptoMode::cmCCM;
  }
  // Scratch copy of an update's input when its output runs ahead of it in the
  // same memory; reused, so it allocates only when it grows.
  ByteArray FScratch;
  // Tag size (GCM, CCM) and declared lengths (CCM) as read by the last
  // initialisation; the finalisations use these.
  int32_t FAEADTagSize = 0;
  int64_t FAEADDeclaredASize = 0, FAEADDeclaredPSize = 0;
};

// AES with 128-, 192- and 256-bit keys, 16-byte blocks.
class TElBuiltInAESSymmetricCrypto : public TElBuiltInSymmetricCrypto {
 public:
  const TElBuiltInSymmetricCryptoClass& ClassType() const override;
  static const TElBuiltInSymmetricCryptoClass Descriptor;

  static bool IsAlgorithmSupported(int32_t AlgID);
  static bool IsAlgorithmSupported(int32_t AlgID, int32_t MacAlg);
  static bool IsAlgorithmSupported(const ByteArray& AlgOID);
  static bool IsStreamCipherClass() { return false; }
  static void GetDefaultKeyAndBlockLengths(int32_t AlgID, int32_t& KeyLen, int32_t& BlockLen);
  static void GetDefaultKeyAndBlockLengths(const ByteArray& AlgOID, int32_t& KeyLen,
                                           int32_t& BlockLen);
  // algAES128/192/256 (else 88081); by object identifier always CBC (a mode
  // other than default or CBC: 88076); by mode: AES-128.
  static std::unique_ptr<TElBuiltInAESSymmetricCrypto> Create(int32_t AlgID,
                                                              TSBBuiltInSymmetricCryptoMode Mode);
  static std::unique_ptr<TElBuiltInAESSymmetricCrypto> Create(const ByteArray& AlgOID,
                                                              TSBBuiltInSymmetricCryptoMode Mode);
  static std::unique_ptr<TElBuiltInAESSymmetricCrypto> Create(TSBBuiltInSymmetricCryptoMode Mode);

  // Wipes the key schedules.
  ~TElBuiltInAESSymmetricCrypto() override;

  void SetKeyMaterial(TElCustomCryptoKey* Value) override;

 protected:
  TElBuiltInAESSymmetricCrypto() = default;

  void CipherBlock128(uint32_t& B0, uint32_t& B1, uint32_t& B2, uint32_t& B3) override;
  void InvCipherBlock128(uint32_t& B0, uint32_t& B1, uint32_t& B2, uint32_t& B3) override;
  void CipherBlock(TSBSecretBlock128& Block) override;
  void BuildEncryptionSchedule() override;
  void BuildDecryptionSchedule() override;

  // Whole-buffer workers over the core without a virtual call per block.
  void ProcessEncryptECB128(const void* Buffer, void* OutBuffer, int32_t Size) override;
  void ProcessDecryptECB128(const void* Buffer, void* OutBuffer, int32_t Size) override;
  void ProcessCTR128(const void* Buffer, void* OutBuffer, int32_t Size) override;

  std::array<uint32_t, 44> FKey128{};
  std::array<uint32_t, 54> FKey192{};
  std::array<uint32_t, 64> FKey256{};
};

// The registry of engine classes: the first class that accepts a request
// answers it or is created for it.
class TElBuiltInSymmetricCryptoFactory {
 public:
  // Builds the list, then runs RegisterStandardCiphers (AES first). A derived
  // registry is made with Create<TDerived>() (and befriends this class), so
  // that its own RegisterStandardCiphers runs after construction.
  template <class TFactory = TElBuiltInSymmetricCryptoFactory>
  static std::unique_ptr<TFactory> Create() {
    std::unique_ptr<TFactory> Factory(new TFactory());
    Factory->RegisterStandardCiphers();
    return Factory;
  }
  virtual ~TElBuiltInSymmetricCryptoFactory() = default;

  virtual void RegisterStandardCiphers();
  void RegisterClass(const TElBuiltInSymmetricCryptoClass* Cls);
  int32_t RegisteredClassCount() const { return static_cast<int32_t>(FRegisteredClasses.size()); }

  // Null when no class accepts; a class's construction error passes through.
  TElBuiltInSymmetricCryptoPtr CreateInstance(const ByteArray& OID,
                                              TSBBuiltInSymmetricCryptoMode Mode) const;
  TElBuiltInSymmetricCryptoPtr CreateInstance(int32_t Alg,
                                              TSBBuiltInSymmetricCryptoMode Mode) const;
  TElBuiltInSymmetricCryptoPtr CreateInstance(int32_t Alg, int32_t MacAlg,
                                              TSBBuiltInSymmetricCryptoMode Mode) const;
  bool IsAlgorithmSupported(const ByteArray& OID) const;
  bool IsAlgorithmSupported(int32_t Alg) const;
  bool IsAlgorithmSupported(int32_t Alg, int32_t MacAlg) const;
  // False (and both values untouched) when no class accepts.
  bool GetDefaultKeyAndBlockLengths(int32_t Alg, int32_t& KeyLen, int32_t& BlockLen) const;
  bool GetDefaultKeyAndBlockLengths(const ByteArray& OID, int32_t& KeyLen, int32_t& BlockLen) const;

  // The Index-th registered class from 0 (outside the list: ERangeError).
  const TElBuiltInSymmetricCryptoClass* GetRegisteredClass(int32_t Index) const;

 protected:
  TElBuiltInSymmetricCryptoFactory() = default;

 private:
  std::vector<const TElBuiltInSymmetricCryptoClass*> FRegisteredClasses;
};

#include "builtin/SBCryptoProvBuiltInSymEngines.h"
