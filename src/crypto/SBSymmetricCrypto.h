// Symmetric cipher front ends: the symmetric key material (key, initial vector
// and password-based key derivation), the symmetric cipher front end
// TElSymmetricCrypto and its AES flavour TElAESSymmetricCrypto.
//
// The front ends do no cryptography themselves: every operation goes to a
// crypto provider, chosen anew at each use (ResolveCryptoProvider).
//
// Construction: every constructor is a static Create factory that builds the
// object and then runs its set-up, so that the virtual IsStreamCipher,
// ResolveCryptoProvider and ApplyDefaults of the most derived class take part.
// A set-up that raises frees the object and passes the error on.
//
// Ownership: a key material owns its provider key and gives it back to the
// provider that made it; a front end owns its provider context and releases
// it the same way. A front end only refers to its key material: whoever
// assigns it frees it (after the front end is done with it).
//
// A caller of the decryption road does:
//   auto Crypto = TElAESSymmetricCrypto::Create(algAES256, TSBSymmetricCryptoMode::cmECB);
//   auto KM = TElSymmetricKeyMaterial::Create();
//   KM->DeriveKey(384, Password, Salt);     // 48 bytes in KM->Key()
//   KM->SetKey(...); KM->SetIV(...);
//   Crypto->SetKeyMaterial(KM.get());
//   Crypto->SetPadding(TSBSymmetricCipherPadding::cpNone);
//   Crypto->InitializeEncryption();
//   Crypto->EncryptUpdate(In, InSize, Out, OutSize);   // as often as needed
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "crypto/SBCustomCrypto.h"
#include "platform/pack/SBAlgorithmMaps.h"  // the algorithm identifiers the factories take
#include "platform/pack/SBTypes.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Streams.h"
#include "provider/SBCryptoProv.h"

namespace SBSymmetricCrypto {

// The front end's error (error code 0); the engines raise a class of the same
// name in namespace SBCryptoProvBuiltInSym.
class EElSymmetricCryptoError : public EDovariRirarureError {
 public:
  using EDovariRirarureError::EDovariRirarureError;
};

}  // namespace SBSymmetricCrypto

// Messages of the front end.
inline constexpr const char* SUnsupportedAlgorithmFrontInt = "Unsupported algorithm %d";
inline constexpr const char* SUnsupportedAlgorithmFrontStr = "Unsupported algorithm (%s)";
inline constexpr const char* SKeyMaterialIsNotSet = "Key material is not set";
inline constexpr const char* SCryptoProviderErrorCode = "Crypto provider error %d";
inline constexpr const char* SInvalidInputBlockSize = "Invalid input block size";
inline constexpr const char* SInvalidKeyFormat = "Invalid key format";
inline constexpr const char* SBCryptOutputLimit =
    "BCrypt key derivation function output length is limited to 192 bits";
// bcrypt and scrypt asked for less than one byte, as PBKDF2 refuses Bits
// below 1.
inline constexpr const char* SKDFInvalidKeyLength = "Invalid key length";
inline constexpr const char* SOutputBufferTooSmall = "Output buffer too small";
inline constexpr const char* SNoCryptoProvider = "No crypto provider available";
inline constexpr const char* SNoKeyObject = "No key object given";
inline constexpr const char* SKeyObjectReleased = "Key material holds no key object";
inline constexpr const char* SOperationInterrupted = "Operation interrupted by user";
inline constexpr const char* SInvalidCipherModeFront = "Invalid cipher mode of operation";
inline constexpr const char* SInputShorterThanTag = "Input is shorter than the authentication tag";
inline constexpr const char* SAuthenticationFailed = "Authentication tag check failed";
inline constexpr const char* SUnknownBlockSize = "Cipher block size unknown";
inline constexpr const char* SInvalidInputSizeFront = "Invalid input size";

// The front end's cipher modes (the provider numbers them differently, see
// ModeToProviderMode).
enum class TSBSymmetricCryptoMode : uint8_t {
  cmDefault = 0,
  cmECB = 1,
  cmCBC = 2,
  cmCTR = 3,
  cmCFB8 = 4,
  cmGCM = 5,
  cmCCM = 6,
  cmAEADChaCha20Poly1305 = 7
};

enum class TSBSymmetricCipherPadding : uint8_t { cpNone = 0, cpPKCS5 = 1, cpANSIX923 = 2 };

// The derivation function of DeriveKeyMaterial.
enum class TSBKeyDerivationAlgorithm : uint8_t { kdaPKCS5v2 = 0, kdaBCrypt = 1, kdaSCrypt = 2 };

// Progress of the one-shot operations: (Sender, Total, Current, var Cancel).
using TSBProgressEvent =
    std::function<void(TObject* Sender, int64_t Total, int64_t Current, bool& Cancel)>;

// Iteration count of DeriveKey when the caller gives none.
inline constexpr int32_t DefaultDeriveKeyIterations = 2048;

// Manager, or the process-wide default manager when it is null; raises
// EElSymmetricCryptoError (SNoCryptoProvider) should there be neither.
TElCustomCryptoProviderManager* SymmetricManagerOrDefault(TElCustomCryptoProviderManager* Manager);

// Maps between the front end's and the provider's numbers. An unknown mode or
// padding maps to pmDefault / ppNone; an unknown provider number to cmDefault /
// cpNone.
int32_t ModeToProviderMode(TSBSymmetricCryptoMode Mode);
TSBSymmetricCryptoMode ProviderModeToMode(int32_t Mode);
int32_t PaddingToProviderPadding(TSBSymmetricCipherPadding Padding);
TSBSymmetricCipherPadding ProviderPaddingToPadding(int32_t Padding);

class TElSymmetricCrypto;

// ---------------------------------------------------------------------------
// Symmetric key material

class TElSymmetricKeyMaterial : public TElKeyMaterial {
 public:
  // Provider Prov, else the default manager's provider for generic symmetric
  // keys (0x7022); a new key object of that provider (0x7022).
  static std::unique_ptr<TElSymmetricKeyMaterial> Create(TElCustomCryptoProvider* Prov = nullptr);
  // Takes over Key (which must be given); provider Prov, else Key's own.
  static std::unique_ptr<TElSymmetricKeyMaterial> CreateFromKey(TElCustomCryptoKey* Key,
                                                                TElCustomCryptoProvider* Prov);
  // As Create(Prov), asking Manager (or the default manager when null).
  static std::unique_ptr<TElSymmetricKeyMaterial> Create(TElCustomCryptoProviderManager* Manager,
                                                         TElCustomCryptoProvider* Prov);
  // As CreateFromKey(Key, Prov); Manager is not used.
  static std::unique_ptr<TElSymmetricKeyMaterial> CreateFromKey(
      TElCustomCryptoKey* Key, TElCustomCryptoProviderManager* Manager,
      TElCustomCryptoProvider* Prov);
  // The provider is chosen for generic symmetric keys as above, then asked
  // for a key of Algorithm.
  static std::unique_ptr<TElSymmetricKeyMaterial> Create(int32_t Algorithm,
                                                         TElCustomCryptoProvider* Prov);
  static std::unique_ptr<TElSymmetricKeyMaterial> Create(int32_t Algorithm,
                                                         TElCustomCryptoProviderManager* Manager,
                                                         TElCustomCryptoProvider* Prov);
  ~TElSymmetricKeyMaterial() override;

  // True while the key material holds its key object (until Invalidate gives
  // it back). Every operation below that needs the key object raises
  // "Key material holds no key object" without one; Key and IV read empty.
  bool Valid() const override;
  int32_t Bits() const override;
  int32_t Algorithm() const override;
  void SetAlgorithm(int32_t Value);
  void Generate(int32_t Bits) override;
  // Bits / 8 random bytes as the initial vector; Bits must be a non-negative
  // multiple of 8.
  void GenerateIV(int32_t Bits);

  // The key object's arrays; the setters store copies.
  const ByteArray& Key() const;
  void SetKey(const ByteArray& Value);
  const ByteArray& IV() const;
  void SetIV(const ByteArray& Value);

  // The provider the key material works with.
  TElCustomCryptoProvider* Provider() const { return FProvider; }

  // Key derivation into Key (the IV and the algorithm stay). Password and
  // salt texts are taken as UTF-8 bytes.
  void DeriveKey(int32_t Bits, const std::u16string& Password);
  void DeriveKey(int32_t Bits, const std::u16string& Password, const std::u16string& Salt);
  void DeriveKey(int32_t Bits, const std::u16string& Password, const ByteArray& Salt);
  void DeriveKey(int32_t Bits, const std::u16string& Password, const ByteArray& Salt,
                 int32_t Iterations);
  void DeriveKey(int32_t Bits, const std::u16string& Password, const ByteArray& Salt,
                 int32_t Iterations, int32_t HMACAlgorithm);
  // PBKDF2 (HMAC-SHA1 unless HMACAlgorithm says otherwise), raw bcrypt
  // (Iterations is the cost) or scrypt (N = Iterations, r = 8, p = 1).
  static ByteArray DeriveKeyMaterial(int32_t Bits, const std::u16string& Password,
                                     const ByteArray& Salt, int32_t Iterations,
                                     TSBKeyDerivationAlgorithm Algorithm);
  static ByteArray DeriveKeyMaterial(int32_t Bits, const std::u16string& Password,
                                     const ByteArray& Salt, int32_t Iterations,
                                     TSBKeyDerivationAlgorithm Algorithm, int32_t HMACAlgorithm);

  // Key blobs: the key object's export format.
  void Load(const void* Buffer, int32_t Size);
  // Size is the room of Buffer; no buffer or 0 asks for the size needed.
  void Save(void* Buffer, int32_t& Size);
  // One blob from the stream's position; Count 0 means up to the end.
  void Load(TStream& Stream, int32_t Count) override;
  // One blob at the stream's position; a short write raises EWriteError.
  void Save(TStream& Stream) override;
  void Persistentiate() override;

  // Always false: there is no CryptoAPI here.
  bool ImportEncryptedSymmetricKeyWin32(const ByteArray& EncryptedKey, int32_t SymAlgorithm,
                                        int32_t PKAlgorithm, const ByteArray& SymAlgParams,
                                        uint64_t hProv, uint64_t hUserKey);

 protected:
  // Provider and key object chosen as the Create factories describe.
  TElSymmetricKeyMaterial(int32_t Algorithm, TElCustomCryptoProviderManager* Manager,
                          TElCustomCryptoProvider* Prov);
  TElSymmetricKeyMaterial(TElCustomCryptoKey* Key, TElCustomCryptoProvider* Prov);

 private:
  friend class TElSymmetricCrypto;

  // The key object, which every constructor sets and Invalidate may give
  // back; raises when there is none.
  TElCustomCryptoKey& KeyObject() const;
  void ReleaseWin32Handles();

  uint64_t FWin32Handle = 0;
  uint64_t FWin32Prov = 0;
};

// ---------------------------------------------------------------------------
// Symmetric cipher front end

// A front-end class as a value: its class-level operations and a type test,
// callable without an instance. One static instance per class.
struct TElSymmetricCryptoClass {
  const char* ClassName;
  bool (*IsInstance)(const TObject* Obj);
  bool (*IsAlgorithmSupportedByID)(int32_t Algorithm, TElCustomCryptoProviderManager* Manager,
                                   TElCustomCryptoProvider* CryptoProvider);
  bool (*IsAlgorithmSupportedByOID)(const ByteArray& AlgOID,
                                    TElCustomCryptoProviderManager* Manager,
                                    TElCustomCryptoProvider* CryptoProvider);
  void (*GetDefaultKeyAndBlockLengthsByID)(int32_t Algorithm, int32_t& KeyLen, int32_t& BlockLen,
                                           TElCustomCryptoProviderManager* Manager,
                                           TElCustomCryptoProvider* CryptoProvider);
  void (*GetDefaultKeyAndBlockLengthsByOID)(const ByteArray& AlgOID, int32_t& KeyLen,
                                            int32_t& BlockLen,
                                            TElCustomCryptoProviderManager* Manager,
                                            TElCustomCryptoProvider* CryptoProvider);
};

class TElSymmetricCrypto : public TElCustomCrypto {
 public:
  // 1: algorithm AlgID in Mode; the provider (CryptoProvider, else the default
  // manager's default) must support it, else "Unsupported algorithm %d".
  // Tag size 16.
  static std::unique_ptr<TElSymmetricCrypto> Create(
      int32_t AlgID, TSBSymmetricCryptoMode Mode,
      TElCustomCryptoProvider* CryptoProvider = nullptr);
  // 2: by object identifier (content bytes); "Unsupported algorithm (%s)".
  static std::unique_ptr<TElSymmetricCrypto> Create(
      const ByteArray& AlgOID, TSBSymmetricCryptoMode Mode,
      TElCustomCryptoProvider* CryptoProvider = nullptr);
  // 3: no algorithm; a block cipher's cmDefault becomes cmCBC.
  static std::unique_ptr<TElSymmetricCrypto> Create(
      TSBSymmetricCryptoMode Mode, TElCustomCryptoProvider* CryptoProvider = nullptr);
  // 4 to 6: as 1 to 3 with a provider manager (its default provider is asked
  // when CryptoProvider is null); tag size 0.
  static std::unique_ptr<TElSymmetricCrypto> Create(int32_t AlgID, TSBSymmetricCryptoMode Mode,
                                                    TElCustomCryptoProviderManager* Manager,
                                                    TElCustomCryptoProvider* CryptoProvider);
  static std::unique_ptr<TElSymmetricCrypto> Create(const ByteArray& AlgOID,
                                                    TSBSymmetricCryptoMode Mode,
                                                    TElCustomCryptoProviderManager* Manager,
                                                    TElCustomCryptoProvider* CryptoProvider);
  static std::unique_ptr<TElSymmetricCrypto> Create(TSBSymmetricCryptoMode Mode,
                                                    TElCustomCryptoProviderManager* Manager,
                                                    TElCustomCryptoProvider* CryptoProvider);
  // 7, 8: as 1 and 4 with the MAC algorithm of a combined cipher.
  static std::unique_ptr<TElSymmetricCrypto> Create(int32_t AlgID, int32_t MacAlgID,
                                                    TSBSymmetricCryptoMode Mode,
                                                    TElCustomCryptoProvider* CryptoProvider);
  static std::unique_ptr<TElSymmetricCrypto> Create(int32_t AlgID, int32_t MacAlgID,
                                                    TSBSymmetricCryptoMode Mode,
                                                    TElCustomCryptoProviderManager* Manager,
                                                    TElCustomCryptoProvider* CryptoProvider);
  // Releases the context through the provider that made it.
  ~TElSymmetricCrypto() override;

  static const TElSymmetricCryptoClass& Class();
  virtual const TElSymmetricCryptoClass& ClassType() const { return Class(); }

  // Class-level questions (provider mode 0).
  static bool IsAlgorithmSupported(int32_t Algorithm, TElCustomCryptoProvider* CryptoProvider);
  static bool IsAlgorithmSupported(const ByteArray& AlgOID,
                                   TElCustomCryptoProvider* CryptoProvider);
  static bool IsAlgorithmSupported(int32_t Algorithm, TElCustomCryptoProviderManager* Manager,
                                   TElCustomCryptoProvider* CryptoProvider);
  static bool IsAlgorithmSupported(const ByteArray& AlgOID, TElCustomCryptoProviderManager* Manager,
                                   TElCustomCryptoProvider* CryptoProvider);
  static void GetDefaultKeyAndBlockLengths(int32_t Algorithm, int32_t& KeyLen, int32_t& BlockLen,
                                           TElCustomCryptoProvider* CryptoProvider);
  static void GetDefaultKeyAndBlockLengths(const ByteArray& AlgOID, int32_t& KeyLen,
                                           int32_t& BlockLen,
                                           TElCustomCryptoProvider* CryptoProvider);
  static void GetDefaultKeyAndBlockLengths(int32_t Algorithm, int32_t& KeyLen, int32_t& BlockLen,
                                           TElCustomCryptoProviderManager* Manager,
                                           TElCustomCryptoProvider* CryptoProvider);
  static void GetDefaultKeyAndBlockLengths(const ByteArray& AlgOID, int32_t& KeyLen,
                                           int32_t& BlockLen,
                                           TElCustomCryptoProviderManager* Manager,
                                           TElCustomCryptoProvider* CryptoProvider);

  // A new context (the previous one is released first) from the stored
  // algorithm, mode, padding, counter order and AEAD fields.
  void InitializeEncryption();
  void InitializeDecryption();
  // Straight to the provider: OutSize is the room of OutBuffer on entry and
  // the bytes written on return; no buffer or room 0 asks for the size.
  void EncryptUpdate(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  void DecryptUpdate(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  // The context stays until the next initialisation or destruction.
  void FinalizeEncryption(void* OutBuffer, int32_t& OutSize);
  void FinalizeDecryption(void* OutBuffer, int32_t& OutSize);
  // Decryption through the key material's CryptoAPI key handle; InBuffer is
  // decrypted in place. Nothing makes such a handle on this platform.
  void DecryptUpdateWin32(void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);

  int32_t AlgID() const { return FAlgID; }
  const ByteArray& AlgOID() const { return FAlgOID; }
  int32_t MACAlgorithm() const { return FMACAlgorithm; }
  TElSymmetricKeyMaterial* KeyMaterial() const { return FKeyMaterial; }
  // Stores the reference only.
  virtual void SetKeyMaterial(TElSymmetricKeyMaterial* Value);
  TElCustomCryptoProvider* CryptoProvider() const { return FCryptoProvider; }
  void SetCryptoProvider(TElCustomCryptoProvider* Value) { FCryptoProvider = Value; }
  TElCustomCryptoProviderManager* CryptoProviderManager() const { return FCryptoProviderManager; }
  void SetCryptoProviderManager(TElCustomCryptoProviderManager* Value) {
    FCryptoProviderManager = Value;
  }
  const TSBProgressEvent& OnProgress() const { return FOnProgress; }
  void SetOnProgress(TSBProgressEvent Value) { FOnProgress = std::move(Value); }

  // With a context these read (and the setters write) the context; see each.
  TSBSymmetricCryptoMode Mode() const;
  int32_t BlockSize();
  int32_t KeySize();
  TSBSymmetricCipherPadding Padding() const;
  // With a context: the context only (the stored padding applies again at
  // the next initialisation).
  void SetPadding(TSBSymmetricCipherPadding Value);
  bool CTRLittleEndian() const;
  // With a context: the context only.
  void SetCTRLittleEndian(bool Value);
  ByteArray Nonce() const;
  // Stored, and with a context also written to it.
  void SetNonce(const ByteArray& Value);
  int32_t TagSize() const;
  void SetTagSize(int32_t Value);
  int32_t AssociatedDataSize() const;
  void SetAssociatedDataSize(int32_t Value);
  int32_t PayloadSize() const;
  void SetPayloadSize(int32_t Value);
  // Context only: False and no effect without one.
  bool AssociatedData() const;
  void SetAssociatedData(bool Value);
  virtual bool IsStreamCipher();

  // The current provider context (null before the first initialisation).
  TElCustomCryptoContext* Context() const { return FContext; }

 protected:
  TElSymmetricCrypto() = default;

  // Two-phase construction: Setup runs the set-up on a new object of the
  // most derived class; if it raises, the object is freed.
  template <class T, class F>
  static std::unique_ptr<T> Construct(std::unique_ptr<T> Obj, F&& Setup) {
    Setup(*Obj);
    return Obj;
  }

  // The set-ups of the constructors (orders 1 and 4 with MacAlgID algNone
  // and 7, 8; 2 and 5; 3 and 6).
  void SetupByID(int32_t AlgID, int32_t MacAlgID, TSBSymmetricCryptoMode Mode,
                 TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* CryptoProvider,
                 int32_t TagSize);
  void SetupByOID(const ByteArray& AlgOID, TSBSymmetricCryptoMode Mode,
                  TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* CryptoProvider);
  void SetupByMode(TSBSymmetricCryptoMode Mode, TElCustomCryptoProviderManager* Manager,
                   TElCustomCryptoProvider* CryptoProvider);

  // Last step of every constructor: PKCS #5 padding, big-endian counter.
  virtual void ApplyDefaults();
  // The given provider; else (with a manager) the key material's provider
  // when the manager allows it, or the manager's default; else the key
  // material's provider, or the default manager's default. Never stored.
  virtual TElCustomCryptoProvider* ResolveCryptoProvider();

  TElSymmetricKeyMaterial* FKeyMaterial = nullptr;
  TSBProgressEvent FOnProgress;
  TElCustomCryptoProvider* FCryptoProvider = nullptr;
  TElCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
  int32_t FAlgID = 0;
  ByteArray FAlgOID;
  int32_t FMACAlgorithm = 0;
  TSBSymmetricCryptoMode FMode = TSBSymmetricCryptoMode::cmDefault;
  TElCustomCryptoContext* FContext = nullptr;
  TSBSymmetricCipherPadding FPadding = TSBSymmetricCipherPadding::cpNone;
  bool FCTRLittleEndian = false;
  ByteArray FNonce;
  int32_t FTagSize = 0;
  int32_t FAssociatedDataSize = 0;
  int32_t FPayloadSize = 0;

 private:
  void Initialize(bool Encrypt);
  void ReleaseContext();
  // ResolveCryptoProvider, raising when there is none at all.
  TElCustomCryptoProvider* Provider();
  ByteArray AlgorithmProperty(const ByteArray& PropID);

  // -------------------------------------------------------------------------
  // One-shot and AEAD operations (SBSymmetricCryptoOneShot.cpp). Each runs
  // its own initialisation, updates and finalisation on the object's context
  // and leaves the finalised context behind.
 public:
  // Buffers. OutSize is the room of OutBuffer on entry and the bytes written
  // on return; 0 on entry asks for the room needed and does nothing else.
  // Encrypt works in chunks of 65536 bytes with a progress event after each;
  // Decrypt passes the whole input in one update and reports no progress. A
  // failed authentication check (AEAD modes) comes back as OutSize -1.
  void Encrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  void Decrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  // Streams: from InStream's position to its end (Decrypt: at most InCount
  // bytes, all of them when InCount is 0), through 16384-byte buffers, with
  // progress events before, after each piece and at the end. A read that
  // delivers nothing before the counted end raises "Stream read error".
  void Encrypt(TStream& InStream, TStream& OutStream);
  void Decrypt(TStream& InStream, TStream& OutStream, int64_t InCount);
  // A whole buffer with a key and an IV, through a front end the front-end
  // factory makes for (AlgID, Mode); PKCS #5 padding for block modes.
  // Decrypt raises when an authentication check fails.
  static ByteArray Encrypt(int32_t AlgID, const ByteArray& Key, const ByteArray& IV,
                           TSBSymmetricCryptoMode Mode, const void* Buffer, int32_t Size);
  static ByteArray Decrypt(int32_t AlgID, const ByteArray& Key, const ByteArray& IV,
                           TSBSymmetricCryptoMode Mode, const void* Buffer, int32_t Size);
  // GCM and CCM (DecryptAEAD also ChaCha20-Poly1305): the associated data,
  // then the payload, through one context. Encryption writes the ciphertext
  // followed by the tag (InSize + TagSize bytes); decryption takes that and
  // writes InSize - TagSize bytes, or sets OutSize to -1 when the tag check
  // fails. CCM's declared sizes are set from the arguments. A null OutBuffer
  // asks for the size; so does a room of 0, except on a decryption whose
  // answer would be 0: a buffer there means the call decrypts and checks.
  virtual void EncryptAEAD(const void* AssociatedData, int32_t ADataSize, const void* InBuffer,
                           int32_t InSize, void* OutBuffer, int32_t& OutSize);
  virtual void DecryptAEAD(const void* AssociatedData, int32_t ADataSize, const void* InBuffer,
                           int32_t InSize, void* OutBuffer, int32_t& OutSize);

 private:
  // Calls OnProgress; false when the handler asked to cancel.
  bool NotifyProgress(int64_t Total, int64_t Current);
  // Output room a one-shot of Size input bytes needs (Final: encryption).
  int32_t CalcOutputSize(int32_t Size, bool Final);
  bool IsAEADMode() const;
  // An update or finalisation into Room bytes at Out that never turns into
  // a size query: a room of 0 gets a scratch buffer, which must stay unused.
  void UpdateInto(bool Encrypt, const void* In, int32_t InSize, uint8_t* Out, int32_t& Room);
  void FinalizeInto(bool Encrypt, uint8_t* Out, int32_t& Room);
  // Updates over In[0 .. InSize - 1] in chunks written from Out on (Free bytes
  // of room, decreased by what is written); after each chunk the progress is
  // ProgressBase + bytes consumed of ProgressTotal. Returns the end of the output.
  uint8_t* UpdateChunks(bool Encrypt, const uint8_t* In, int32_t InSize, uint8_t* Out,
                        int32_t& Free, int64_t ProgressTotal, int64_t ProgressBase);
  void StreamOneShot(bool Encrypt, TStream& InStream, TStream& OutStream, int64_t Count);
  void AEADOneShot(bool Encrypt, const void* AssociatedData, int32_t ADataSize,
                   const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  static ByteArray ClassOneShot(bool Encrypt, int32_t AlgID, const ByteArray& Key,
                                const ByteArray& IV, TSBSymmetricCryptoMode Mode,
                                const void* Buffer, int32_t Size);
};

// ---------------------------------------------------------------------------
// AES cipher front end

class TElAESSymmetricCrypto : public TElSymmetricCrypto {
 public:
  // As the base constructors of the same parameters; the algorithm is what
  // AlgID says (algAES128, algAES192 or algAES256).
  static std::unique_ptr<TElAESSymmetricCrypto> Create(
      int32_t AlgID, TSBSymmetricCryptoMode Mode,
      TElCustomCryptoProvider* CryptoProvider = nullptr);
  static std::unique_ptr<TElAESSymmetricCrypto> Create(
      const ByteArray& AlgOID, TSBSymmetricCryptoMode Mode,
      TElCustomCryptoProvider* CryptoProvider = nullptr);
  // By mode alone: AES-128 (0x7005), with or without a manager.
  static std::unique_ptr<TElAESSymmetricCrypto> Create(
      TSBSymmetricCryptoMode Mode, TElCustomCryptoProvider* CryptoProvider = nullptr);
  static std::unique_ptr<TElAESSymmetricCrypto> Create(int32_t AlgID, TSBSymmetricCryptoMode Mode,
                                                       TElCustomCryptoProviderManager* Manager,
                                                       TElCustomCryptoProvider* CryptoProvider);
  static std::unique_ptr<TElAESSymmetricCrypto> Create(const ByteArray& AlgOID,
                                                       TSBSymmetricCryptoMode Mode,
                                                       TElCustomCryptoProviderManager* Manager,
                                                       TElCustomCryptoProvider* CryptoProvider);
  static std::unique_ptr<TElAESSymmetricCrypto> Create(TSBSymmetricCryptoMode Mode,
                                                       TElCustomCryptoProviderManager* Manager,
                                                       TElCustomCryptoProvider* CryptoProvider);
  static std::unique_ptr<TElAESSymmetricCrypto> Create(int32_t AlgID, int32_t MacAlgID,
                                                       TSBSymmetricCryptoMode Mode,
                                                       TElCustomCryptoProvider* CryptoProvider);
  static std::unique_ptr<TElAESSymmetricCrypto> Create(int32_t AlgID, int32_t MacAlgID,
                                                       TSBSymmetricCryptoMode Mode,
                                                       TElCustomCryptoProviderManager* Manager,
                                                       TElCustomCryptoProvider* CryptoProvider);

  static const TElSymmetricCryptoClass& Class();
  const TElSymmetricCryptoClass& ClassType() const override { return Class(); }

 protected:
  TElAESSymmetricCrypto() = default;
};
