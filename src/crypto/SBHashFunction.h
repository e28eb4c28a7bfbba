// The hash and MAC front end (TElHashFunction) and the MAC key holder it is
// given (TElHMACKeyMaterial). Neither computes anything: both reach a provider
// of the provider framework, chosen as described at each factory, and forward
// every step to it.
//
// Ownership: a TElHMACKeyMaterial owns its provider key object (also one handed
// to it) and gives it back through the provider recorded in the key. A
// TElHashFunction owns its provider context only; the key material it is given
// must outlive it.
#pragma once

#include <cstdint>
#include <memory>

#include "crypto/SBCustomCrypto.h"
#include "platform/pack/SBTypes.h"
#include "platform/rtl/Streams.h"
#include "provider/SBCryptoProv.h"

// The front end's own error classes. The hash engine's unit declares classes
// of the same names, hence the namespace. They are raised only for misuse that
// would otherwise reach a missing object: a buffer range outside the buffer, a
// step that needs a context or key material the object does not have, or no
// manager or provider to work with.
namespace SBHashFunction {
class EElHashFunctionError : public EDovariRirarureError {
 public:
  using EDovariRirarureError::EDovariRirarureError;
};
class EElHashFunctionUnsupportedError : public EElHashFunctionError {
 public:
  using EElHashFunctionError::EElHashFunctionError;
};
}  // namespace SBHashFunction

inline constexpr const char* SHashNoContext = "The hash function has no context";
inline constexpr const char* SHashNoKeyMaterial = "No key material given";
inline constexpr const char* SHashNoKeyObject = "No key object given";
inline constexpr const char* SHashNoProvider = "No cryptographic provider available";
inline constexpr const char* SHashNoManager = "No cryptographic provider manager available";
inline constexpr const char* SHashInvalidRange = "Buffer range out of bounds";

// Largest piece UpdateStream feeds at a time.
inline constexpr int32_t HashStreamChunkSize = 32768;

// ---------------------------------------------------------------------------

class TElHMACKeyMaterial : public TElKeyMaterial {
 public:
  // A new generic HMAC key (algGenericHMAC, mode 0) made by Prov; when Prov is
  // null, by the default manager's suitable provider for opCreateKey.
  static std::unique_ptr<TElHMACKeyMaterial> Create(TElCustomCryptoProvider* Prov = nullptr);
  // The same, the suitable provider taken from Manager (the default manager
  // when null); the manager used is kept.
  static std::unique_ptr<TElHMACKeyMaterial> CreateWithManager(
      TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Prov);
  // Adopts Key (required); the provider is Prov, or the one recorded in Key.
  static std::unique_ptr<TElHMACKeyMaterial> CreateFromKey(TElCustomCryptoKey* Key,
                                                           TElCustomCryptoProvider* Prov);
  static std::unique_ptr<TElHMACKeyMaterial> CreateFromKey(TElCustomCryptoKey* Key,
                                                           TElCustomCryptoProviderManager* Manager,
                                                           TElCustomCryptoProvider* Prov);
  // Gives the key object back through the provider recorded in it.
  ~TElHMACKeyMaterial() override;

  // The key object's value; writing stores an independent copy.
  const ByteArray& Key() const;
  void SetKey(const ByteArray& Value);
  // The key object's initial vector; writing stores an independent copy.
  const ByteArray& Nonce() const;
  void SetNonce(const ByteArray& Value);
  // The provider the hash front end is to use with this key.
  TElCustomCryptoProvider* CryptoProvider() const { return FCryptoProvider; }
  TElCustomCryptoProviderManager* CryptoProviderManager() const { return FCryptoProviderManager; }
  // The provider key object (owned by this key material).
  TElCustomCryptoKey* KeyObject() const { return FKey; }

 protected:
  TElHMACKeyMaterial() = default;

 private:
  void ReleaseKeyObject() noexcept;

  TElCustomCryptoKey* FKey = nullptr;
  TElCustomCryptoProvider* FCryptoProvider = nullptr;
  TElCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
};

// ---------------------------------------------------------------------------

class TElHashFunction : public TObject {
 public:
  // Plain digests (no key). Provider: CryptoProvider, or when null the
  // default manager's suitable provider for opHash and the algorithm (or the
  // object identifier, with empty algorithm parameters).
  static std::unique_ptr<TElHashFunction> Create(int32_t Algorithm,
                                                 TElCustomCryptoProvider* CryptoProvider = nullptr);
  static std::unique_ptr<TElHashFunction> Create(const ByteArray& OID,
                                                 TElCustomCryptoProvider* CryptoProvider = nullptr);
  // The same with a provider property list handed to the context.
  static std::unique_ptr<TElHashFunction> CreateWithParams(
      int32_t Algorithm, const TElRelativeDistinguishedName* Parameters,
      TElCustomCryptoProvider* CryptoProvider);
  static std::unique_ptr<TElHashFunction> CreateWithParams(
      const ByteArray& OID, const TElRelativeDistinguishedName* Parameters,
      TElCustomCryptoProvider* CryptoProvider);
  // The same, the suitable provider taken from Manager (the default manager
  // when null); the manager used is kept for Clone.
  static std::unique_ptr<TElHashFunction> CreateWithParams(
      int32_t Algorithm, const TElRelativeDistinguishedName* Parameters,
      TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* CryptoProvider);
  static std::unique_ptr<TElHashFunction> CreateWithParams(
      const ByteArray& OID, const TElRelativeDistinguishedName* Parameters,
      TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* CryptoProvider);

  // MACs. Key is required. Provider: always the key material's.
  static std::unique_ptr<TElHashFunction> CreateWithKey(int32_t Algorithm, TElHMACKeyMaterial* Key);
  static std::unique_ptr<TElHashFunction> CreateWithKey(const ByteArray& OID,
                                                        TElHMACKeyMaterial* Key);
  // Provider: CryptoProvider, or when null the default manager's default
  // provider (not the key material's).
  static std::unique_ptr<TElHashFunction> CreateWithKey(int32_t Algorithm, TElHMACKeyMaterial* Key,
                                                        TElCustomCryptoProvider* CryptoProvider);
  static std::unique_ptr<TElHashFunction> CreateWithKey(const ByteArray& OID,
                                                        TElHMACKeyMaterial* Key,
                                                        TElCustomCryptoProvider* CryptoProvider);
  // Provider: CryptoProvider, or when null Manager's (or the default
  // manager's) suitable provider for the key object; the manager is kept.
  static std::unique_ptr<TElHashFunction> CreateWithKey(int32_t Algorithm, TElHMACKeyMaterial* Key,
                                                        TElCustomCryptoProviderManager* Manager,
                                                        TElCustomCryptoProvider* CryptoProvider);
  static std::unique_ptr<TElHashFunction> CreateWithKey(const ByteArray& OID,
                                                        TElHMACKeyMaterial* Key,
                                                        TElCustomCryptoProviderManager* Manager,
                                                        TElCustomCryptoProvider* CryptoProvider);

  // No context. Provider: CryptoProvider, or when null the default provider
  // of Manager (or of the default manager).
  static std::unique_ptr<TElHashFunction> CreateEmpty(TElCustomCryptoProvider* CryptoProvider);
  static std::unique_ptr<TElHashFunction> CreateEmpty(TElCustomCryptoProviderManager* Manager,
                                                      TElCustomCryptoProvider* CryptoProvider);

  // Gives the context back through the provider that made it.
  ~TElHashFunction() override;

  // Feeding. Ranges outside the buffer, and negative sizes, raise
  // EElHashFunctionError before anything is fed.
  void Update(const void* Buffer, int32_t Size);
  void Update(const ByteArray& Buffer);
  void Update(const ByteArray& Buffer, int32_t StartIndex, int32_t Count);
  // Count 0: from the stream's position to its end; otherwise the smaller of
  // Count and what is left. A read that fails or ends early raises EReadError
  // "Stream read error".
  void UpdateStream(TStream& Stream, int64_t Count);
  // The digest or MAC (an independent copy). The context is not restarted.
  ByteArray Finish();
  // A fresh context for the same algorithm and the current key; nothing
  // without a context, unless the last restart failed (a refused key): then
  // the algorithm it was for is started again.
  void Reset();
  // An independent copy that uses the same provider, key material and state.
  // Raises EElHashFunctionError without a context.
  std::unique_ptr<TElHashFunction> Clone();

  // The context's algorithm; raises EElHashFunctionError without a context.
  int32_t Algorithm() const;
  TElHMACKeyMaterial* Key() const { return FKey; }
  // Sets the key material and restarts the context with it.
  void SetKey(TElHMACKeyMaterial* Value);
  TElCustomCryptoProvider* CryptoProvider() const { return FCryptoProvider; }
  // Sets the field only. While it is null, feeding, Finish and Reset raise
  // EElHashFunctionError.
  void SetCryptoProvider(TElCustomCryptoProvider* Value) { FCryptoProvider = Value; }
  TElCustomCryptoProviderManager* CryptoProviderManager() const { return FCryptoProviderManager; }
  TElCustomCryptoContext* Context() const { return FContext; }
  int32_t ShakeOutputLength() const;
  void SetShakeOutputLength(int32_t Value);

  // One-shot digest and MAC through a temporary object.
  static ByteArray Hash(int32_t Algorithm, const void* Buffer, int32_t Size);
  static ByteArray Hash(int32_t Algorithm, TElHMACKeyMaterial* Key, const void* Buffer,
                        int32_t Size);

  // The manager's answer (CryptoProvider is not consulted).
  static bool IsAlgorithmSupported(int32_t Algorithm, TElCustomCryptoProvider* CryptoProvider);
  static bool IsAlgorithmSupported(const ByteArray& OID, TElCustomCryptoProvider* CryptoProvider);
  static bool IsAlgorithmSupported(int32_t Algorithm, TElCustomCryptoProviderManager* Manager,
                                   TElCustomCryptoProvider* CryptoProvider);
  static bool IsAlgorithmSupported(const ByteArray& OID, TElCustomCryptoProviderManager* Manager,
                                   TElCustomCryptoProvider* CryptoProvider);

  // Digest size in bits as the provider reports it (0 when it gives no
  // integer); the provider is CryptoProvider or the suitable one for opHash.
  static int32_t GetDigestSizeBits(int32_t Algorithm, TElCustomCryptoProvider* CryptoProvider);
  static int32_t GetDigestSizeBits(const ByteArray& OID, TElCustomCryptoProvider* CryptoProvider);
  static int32_t GetDigestSizeBits(int32_t Algorithm, TElCustomCryptoProviderManager* Manager,
                                   TElCustomCryptoProvider* CryptoProvider);
  static int32_t GetDigestSizeBits(const ByteArray& OID, TElCustomCryptoProviderManager* Manager,
                                   TElCustomCryptoProvider* CryptoProvider);

 private:
  TElHashFunction() = default;

  // What the factories share: the algorithm as an identifier or an object
  // identifier, and how the provider is found when none is given.
  struct TAlgorithmRef;
  enum class TProviderRule { SuitableDefault, SuitableManager, KeyMaterial, DefaultProvider };
  static std::unique_ptr<TElHashFunction> Build(const TAlgorithmRef& Alg,
                                                const TElRelativeDistinguishedName* Parameters,
                                                TElHMACKeyMaterial* Key,
                                                TElCustomCryptoProviderManager* Manager,
                                                TElCustomCryptoProvider* CryptoProvider,
                                                TProviderRule Rule, bool KeepManager);
  void RequireContext() const;

  TElCustomCryptoProvider* FCryptoProvider = nullptr;
  TElCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
  TElCustomCryptoContext* FContext = nullptr;
  TElHMACKeyMaterial* FKey = nullptr;
  // A restart that gave up the old context and could not make a new one
  // leaves the algorithm here for the next Reset or key change.
  bool FRestartPending = false;
  int32_t FRestartAlgorithm = 0;
};
