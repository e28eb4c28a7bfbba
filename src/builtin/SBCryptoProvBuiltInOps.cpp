// The built-in provider's step operations: Init, Update and Final of
// encryption, decryption, signing, verification and hashing, and the release
// of contexts.
#include "builtin/SBCryptoProvBuiltIn.h"
#include "builtin/SBCryptoProvBuiltInHash.h"
#include "builtin/SBCryptoProvBuiltInPKI.h"
#include "builtin/SBCryptoProvBuiltInSym.h"
#include "platform/pack/SBAlgorithmMaps.h"

using CCT = TSBBuiltInCryptoContextType;
using CCO = TSBBuiltInCryptoContextOperation;

namespace {

// Every error of this file leaves as EElBuiltInCryptoProviderError with the given message and
// code. Because it is [[noreturn]], callers can use it as the last branch of an if-chain with no
// fall-through value.
[[noreturn]] void Raise(const char* Message, int32_t Code) {
  throw EElBuiltInCryptoProviderError(Message, Code);
}

// HashInit uses this when an identifier passes the provider's support check but is neither a hash
// nor a MAC; the message carries the identifier as a number.
[[noreturn]] void RaiseUnsupportedHash(int32_t Algorithm) {
  throw EElBuiltInCryptoProviderError(
      Format(SUnsupportedHashAlgorithmInt, static_cast<int>(Algorithm)),
      SB_BUILTIN_ERROR_UNSUPPORTED_ALGORITHM);
}

// BuiltInObjectCast gives null for anything that is not a built-in context, so a null or foreign
// context raises the invalid-context error here instead of being dereferenced.
TElBuiltInCryptoContext& BuiltIn(TElCustomCryptoContext* Context) {
  auto* C = BuiltInObjectCast<TElBuiltInCryptoContext>(Context);
  if (C == nullptr) Raise(SInvalidContext, SB_BUILTIN_ERROR_INVALID_CONTEXT);
  return *C;
}

// Adds a check of the context type. A hash context passed to SignUpdate, for example, raises
// invalid-context before any engine of the wrong kind is touched.
TElBuiltInCryptoContext& BuiltInOfType(TElCustomCryptoContext* Context, CCT Type) {
  TElBuiltInCryptoContext& C = BuiltIn(Context);
  if (C.ContextType() != Type) Raise(SInvalidContext, SB_BUILTIN_ERROR_INVALID_CONTEXT);
  return C;
}

}  // namespace

// ---------------------------------------------------------------------------
// Start steps

struct TElBuiltInContextStarter {
  // A symmetric context starts its cipher. A public-key context only empties its spool, because
  // public-key encryption collects all input until EncryptFinal. Any other type, such as a hash
  // context, raises invalid-algorithm.
  static void Encryption(TElBuiltInCryptoContext& C) {
    if (C.FContextType == CCT::cctSymCrypto)
      C.FSymCrypto->InitializeEncryption();
    else if (C.FContextType == CCT::cctPKICrypto)
      C.FSpool.clear();
    else
      Raise(SInvalidAlgorithm, SB_BUILTIN_ERROR_INVALID_ALGORITHM);
    // The operation is recorded only after the start has succeeded, so a start that throws leaves
    // it unchanged.
    C.FOperation = CCO::ccoEncrypt;
  }
  // Mirrors Encryption. The spool is shared, so emptying it here also discards anything left from
  // an earlier encryption.
  static void Decryption(TElBuiltInCryptoContext& C) {
    if (C.FContextType == CCT::cctSymCrypto)
      C.FSymCrypto->InitializeDecryption();
    else if (C.FContextType == CCT::cctPKICrypto)
      C.FSpool.clear();
    else
      Raise(SInvalidAlgorithm, SB_BUILTIN_ERROR_INVALID_ALGORITHM);
    C.FOperation = CCO::ccoDecrypt;
  }
  // Only public-key contexts can sign. The engine is started before the operation is recorded, so
  // a failing SignInit leaves FOperation as it was.
  static void Signing(TElBuiltInCryptoContext& C, bool Detached) {
    if (C.FContextType != CCT::cctPKICrypto)
      Raise(SInvalidAlgorithm, SB_BUILTIN_ERROR_INVALID_ALGORITHM);
    C.FPKICrypto->SignInit(Detached);
    C.FOperation = Detached ? CCO::ccoSignDetached : CCO::ccoSign;
  }
  // A non-zero SigSize means a detached signature is given up front. SigSize 0 selects ccoVerify,
  // where no signature is passed at the start.
  static void Verification(TElBuiltInCryptoContext& C, const void* SigBuffer, int32_t SigSize) {
    if (C.FContextType != CCT::cctPKICrypto)
      Raise(SInvalidAlgorithm, SB_BUILTIN_ERROR_INVALID_ALGORITHM);
    C.FPKICrypto->VerifyInit(SigSize != 0, SigBuffer, SigSize);
    C.FOperation = SigSize != 0 ? CCO::ccoVerifyDetached : CCO::ccoVerify;
  }
};

// ---------------------------------------------------------------------------
// Init

TElCustomCryptoContext* TElBuiltInCryptoProvider::AnnounceContext(
    std::unique_ptr<TElBuiltInCryptoContext> Context) {
  // When the provider's options store keys, the context is listed in FContexts under the write
  // lock. The flag tells ReleaseCryptoContext that the list has to be searched. The context is
  // passed on to Announce whether or not it was listed.
  if (Options()->StoreKeys()) {
    TElWriteLock L(*FLock);
    // This release store pairs with the acquire load in ReleaseCryptoContext, which skips the lock
    // entirely while the flag is false.
    FListedKeysOrContexts.store(true, std::memory_order_release);
    FContexts.Add(Context.get());
  }
  return Announce(std::move(Context), FContexts);
}

// Start can be a plain function pointer (Encryption, Decryption) or a lambda that carries extra
// arguments (Detached, the signature buffer and size).
template <class TStart>
TElCustomCryptoContext* TElBuiltInCryptoProvider::InitContext(
    std::unique_ptr<TElBuiltInCryptoContext> Context, TStart Start) {
  // A context whose start fails is freed before the error goes on.
  Start(*Context);
  // Announcing comes only after the start, so a context that is listed or announced has always
  // been started.
  return AnnounceContext(std::move(Context));
}

// The identifier and mode are checked before Create, so an unsupported pair raises before any
// context is built. The progress function and its data are ignored.
TElCustomCryptoContext* TElBuiltInCryptoProvider::EncryptInit(
    int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
    const TElRelativeDistinguishedName* Params, const TSBProgressFunc&, void*) {
  if (!IsAlgorithmSupported(Algorithm, Mode)) RaiseUnsupportedAlgorithm(Algorithm);
  return InitContext(TElBuiltInCryptoContext::Create(Algorithm, Mode, Key, this, Params),
                     &TElBuiltInContextStarter::Encryption);
}

// The OID form runs the same path; AlgParams goes both to the support check and to Create.
TElCustomCryptoContext* TElBuiltInCryptoProvider::EncryptInit(
    const ByteArray& AlgOID, const ByteArray& AlgParams, int32_t Mode, TElCustomCryptoKey* Key,
    const TElRelativeDistinguishedName* Params, const TSBProgressFunc&, void*) {
  if (!IsAlgorithmSupported(AlgOID, AlgParams, Mode)) RaiseUnsupportedAlgorithm(AlgOID);
  return InitContext(TElBuiltInCryptoContext::Create(AlgOID, AlgParams, Mode, Key, this, Params),
                     &TElBuiltInContextStarter::Encryption);
}

// Takes the same path as EncryptInit but ends in the decryption start.
TElCustomCryptoContext* TElBuiltInCryptoProvider::DecryptInit(
    int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
    const TElRelativeDistinguishedName* Params, const TSBProgressFunc&, void*) {
  if (!IsAlgorithmSupported(Algorithm, Mode)) RaiseUnsupportedAlgorithm(Algorithm);
  return InitContext(TElBuiltInCryptoContext::Create(Algorithm, Mode, Key, this, Params),
                     &TElBuiltInContextStarter::Decryption);
}

TElCustomCryptoContext* TElBuiltInCryptoProvider::DecryptInit(
    const ByteArray& AlgOID, const ByteArray& AlgParams, int32_t Mode, TElCustomCryptoKey* Key,
    const TElRelativeDistinguishedName* Params, const TSBProgressFunc&, void*) {
  if (!IsAlgorithmSupported(AlgOID, AlgParams, Mode)) RaiseUnsupportedAlgorithm(AlgOID);
  return InitContext(TElBuiltInCryptoContext::Create(AlgOID, AlgParams, Mode, Key, this, Params),
                     &TElBuiltInContextStarter::Decryption);
}

// Signing always uses mode 0, both in the support check and in Create. The lambda copies Detached
// so the starter can pick the attached or detached operation.
TElCustomCryptoContext* TElBuiltInCryptoProvider::SignInit(
    int32_t Algorithm, TElCustomCryptoKey* Key, bool Detached,
    const TElRelativeDistinguishedName* Params, const TSBProgressFunc&, void*) {
  if (!IsAlgorithmSupported(Algorithm, 0)) RaiseUnsupportedAlgorithm(Algorithm);
  return InitContext(
      TElBuiltInCryptoContext::Create(Algorithm, 0, Key, this, Params),
      [Detached](TElBuiltInCryptoContext& C) { TElBuiltInContextStarter::Signing(C, Detached); });
}

TElCustomCryptoContext* TElBuiltInCryptoProvider::SignInit(
    const ByteArray& AlgOID, const ByteArray& AlgParams, TElCustomCryptoKey* Key, bool Detached,
    const TElRelativeDistinguishedName* Params, const TSBProgressFunc&, void*) {
  if (!IsAlgorithmSupported(AlgOID, AlgParams, 0)) RaiseUnsupportedAlgorithm(AlgOID);
  return InitContext(
      TElBuiltInCryptoContext::Create(AlgOID, AlgParams, 0, Key, this, Params),
      [Detached](TElBuiltInCryptoContext& C) { TElBuiltInContextStarter::Signing(C, Detached); });
}

// The lambda copies the signature pointer and size. Verification then treats SigSize 0 as the
// attached form.
TElCustomCryptoContext* TElBuiltInCryptoProvider::VerifyInit(
    int32_t Algorithm, TElCustomCryptoKey* Key, const void* SigBuffer, int32_t SigSize,
    const TElRelativeDistinguishedName* Params, const TSBProgressFunc&, void*) {
  if (!IsAlgorithmSupported(Algorithm, 0)) RaiseUnsupportedAlgorithm(Algorithm);
  return InitContext(TElBuiltInCryptoContext::Create(Algorithm, 0, Key, this, Params),
                     [SigBuffer, SigSize](TElBuiltInCryptoContext& C) {
                       TElBuiltInContextStarter::Verification(C, SigBuffer, SigSize);
                     });
}

TElCustomCryptoContext* TElBuiltInCryptoProvider::VerifyInit(
    const ByteArray& AlgOID, const ByteArray& AlgParams, TElCustomCryptoKey* Key,
    const void* SigBuffer, int32_t SigSize, const TElRelativeDistinguishedName* Params,
    const TSBProgressFunc&, void*) {
  if (!IsAlgorithmSupported(AlgOID, AlgParams, 0)) RaiseUnsupportedAlgorithm(AlgOID);
  return InitContext(TElBuiltInCryptoContext::Create(AlgOID, AlgParams, 0, Key, this, Params),
                     [SigBuffer, SigSize](TElBuiltInCryptoContext& C) {
                       TElBuiltInContextStarter::Verification(C, SigBuffer, SigSize);
                     });
}

// ---------------------------------------------------------------------------
// Update

namespace {

// Public-key encryption and decryption collect their input until the Final
// step; a call without an output buffer is a size query and takes nothing.
void SpoolUpdate(ByteArray& Spool, const void* InBuffer, int32_t InSize, void* OutBuffer,
                 int32_t& OutSize) {
  if (OutBuffer == nullptr) {
    // Example: Update(In, 10, nullptr, n) sets n to 1 and leaves the spool unchanged. Repeating
    // the call with a buffer appends the 10 bytes and sets n to 0.
    OutSize = 1;
    return;
  }
  // A zero or negative InSize appends nothing, yet it still counts as a call that took data and
  // reports OutSize 0.
  if (InSize > 0) {
    const auto* P = static_cast<const uint8_t*>(InBuffer);
    Spool.insert(Spool.end(), P, P + InSize);
  }
  OutSize = 0;
}

}  // namespace

// Dispatches on the context type only. A symmetric context writes output at once through
// FSymCrypto, while a public-key context spools. The operation recorded at Init is not consulted
// here.
void TElBuiltInCryptoProvider::EncryptUpdate(TElCustomCryptoContext* Context, const void* InBuffer,
                                             int32_t InSize, void* OutBuffer, int32_t& OutSize,
                                             const TElRelativeDistinguishedName*,
                                             const TSBProgressFunc&, void*) {
  TElBuiltInCryptoContext& C = BuiltIn(Context);
  if (C.FContextType == CCT::cctSymCrypto)
    C.FSymCrypto->EncryptUpdate(InBuffer, InSize, OutBuffer, OutSize);
  else if (C.FContextType == CCT::cctPKICrypto)
    SpoolUpdate(C.FSpool, InBuffer, InSize, OutBuffer, OutSize);
  else
    Raise(SInvalidContext, SB_BUILTIN_ERROR_INVALID_CONTEXT);
}

// Decryption dispatches the same way. Encrypt and decrypt contexts share one spool, so the Final
// step that runs decides how the spool is used.
void TElBuiltInCryptoProvider::DecryptUpdate(TElCustomCryptoContext* Context, const void* InBuffer,
                                             int32_t InSize, void* OutBuffer, int32_t& OutSize,
                                             const TElRelativeDistinguishedName*,
                                             const TSBProgressFunc&, void*) {
  TElBuiltInCryptoContext& C = BuiltIn(Context);
  if (C.FContextType == CCT::cctSymCrypto)
    C.FSymCrypto->DecryptUpdate(InBuffer, InSize, OutBuffer, OutSize);
  else if (C.FContextType == CCT::cctPKICrypto)
    SpoolUpdate(C.FSpool, InBuffer, InSize, OutBuffer, OutSize);
  else
    Raise(SInvalidContext, SB_BUILTIN_ERROR_INVALID_CONTEXT);
}

// Works only on public-key contexts and follows the same size-query rule as SpoolUpdate. Without
// OutBuffer it reports 1 and feeds nothing, so data is signed only when the call is repeated with
// a buffer.
void TElBuiltInCryptoProvider::SignUpdate(TElCustomCryptoContext* Context, const void* InBuffer,
                                          int32_t InSize, void* OutBuffer, int32_t& OutSize,
                                          const TElRelativeDistinguishedName*,
                                          const TSBProgressFunc&, void*) {
  TElBuiltInCryptoContext& C = BuiltInOfType(Context, CCT::cctPKICrypto);
  if (OutBuffer == nullptr) {
    OutSize = 1;
    return;
  }
  C.FPKICrypto->SignUpdate(InBuffer, InSize);
  OutSize = 0;
}

// Follows the SignUpdate convention: no output buffer means a size query that feeds nothing to the
// verifier.
void TElBuiltInCryptoProvider::VerifyUpdate(TElCustomCryptoContext* Context, const void* InBuffer,
                                            int32_t InSize, void* OutBuffer, int32_t& OutSize,
                                            const TElRelativeDistinguishedName*,
                                            const TSBProgressFunc&, void*) {
  TElBuiltInCryptoContext& C = BuiltInOfType(Context, CCT::cctPKICrypto);
  if (OutBuffer == nullptr) {
    OutSize = 1;
    return;
  }
  C.FPKICrypto->VerifyUpdate(InBuffer, InSize);
  OutSize = 0;
}

// ---------------------------------------------------------------------------
// Final

namespace {

// The public-key Final steps: ask the engine for the size, then run it into
// the caller's buffer (or report the size, at least 1, when there is none).
template <class TRun>
void PublicKeyFinal(void* Buffer, int32_t& Size, TRun Run) {
  // Run is called twice: first with nullptr to learn Need, then with the caller's buffer. Example:
  // with Need 256, a Size of 128 raises buffer-too-small and leaves Size unchanged. A Size of 300
  // lets the engine write its output and set Size.
  int32_t Need = 0;
  Run(nullptr, Need);
  if (Buffer != nullptr) {
    if (Size < Need) Raise(SBufferTooSmall, SB_BUILTIN_ERROR_BUFFER_TOO_SMALL);
    Run(Buffer, Size);
  } else {
    Size = Need != 0 ? Need : 1;
  }
}

}  // namespace

// A symmetric context finishes its cipher with the caller's buffer and size as given. A public-key
// context encrypts the whole spool in one call. The spool is not cleared here; the next encryption
// or decryption start empties it.
void TElBuiltInCryptoProvider::EncryptFinal(TElCustomCryptoContext* Context, void* Buffer,
                                            int32_t& Size, const TElRelativeDistinguishedName*,
                                            const TSBProgressFunc&, void*) {
  TElBuiltInCryptoContext& C = BuiltIn(Context);
  if (C.FContextType == CCT::cctSymCrypto) {
    C.FSymCrypto->FinalizeEncryption(Buffer, Size);
  } else if (C.FContextType == CCT::cctPKICrypto) {
    PublicKeyFinal(Buffer, Size, [&C](void* Out, int32_t& OutSize) {
      C.FPKICrypto->Encrypt(C.FSpool.data(), static_cast<int32_t>(C.FSpool.size()), Out, OutSize);
    });
  } else {
    Raise(SInvalidContext, SB_BUILTIN_ERROR_INVALID_CONTEXT);
  }
}

// Handles decryption the same way as EncryptFinal: the cipher finishes directly, or the whole
// spool is decrypted in one engine call.
void TElBuiltInCryptoProvider::DecryptFinal(TElCustomCryptoContext* Context, void* Buffer,
                                            int32_t& Size, const TElRelativeDistinguishedName*,
                                            const TSBProgressFunc&, void*) {
  TElBuiltInCryptoContext& C = BuiltIn(Context);
  if (C.FContextType == CCT::cctSymCrypto) {
    C.FSymCrypto->FinalizeDecryption(Buffer, Size);
  } else if (C.FContextType == CCT::cctPKICrypto) {
    PublicKeyFinal(Buffer, Size, [&C](void* Out, int32_t& OutSize) {
      C.FPKICrypto->Decrypt(C.FSpool.data(), static_cast<int32_t>(C.FSpool.size()), Out, OutSize);
    });
  } else {
    Raise(SInvalidContext, SB_BUILTIN_ERROR_INVALID_CONTEXT);
  }
}

// Works only on public-key contexts; the size of the signature comes from the engine's own size
// query through PublicKeyFinal.
void TElBuiltInCryptoProvider::SignFinal(TElCustomCryptoContext* Context, void* Buffer,
                                         int32_t& Size, const TElRelativeDistinguishedName*,
                                         const TSBProgressFunc&, void*) {
  TElBuiltInCryptoContext& C = BuiltInOfType(Context, CCT::cctPKICrypto);
  PublicKeyFinal(Buffer, Size,
                 [&C](void* Out, int32_t& OutSize) { C.FPKICrypto->SignFinal(Out, OutSize); });
}

int32_t TElBuiltInCryptoProvider::VerifyFinal(TElCustomCryptoContext* Context, void* Buffer,
                                              int32_t& Size, const TElRelativeDistinguishedName*,
                                              const TSBProgressFunc&, void*) {
  TElBuiltInCryptoContext& C = BuiltInOfType(Context, CCT::cctPKICrypto);
  // Without a buffer the engine is not run; the call reports Size 1 and returns pkvrFailure. With
  // a buffer nothing is written to it: Size becomes 0 and the result is the engine's verdict.
  if (Buffer == nullptr) {
    Size = 1;
    return pkvrFailure;
  }
  const int32_t Result = C.FPKICrypto->VerifyFinal();
  Size = 0;
  return Result;
}

// ---------------------------------------------------------------------------
// Hashing

TElCustomCryptoContext* TElBuiltInCryptoProvider::HashInit(
    int32_t Algorithm, TElCustomCryptoKey* Key, const TElRelativeDistinguishedName* Params,
    const TSBProgressFunc&, void*) {
  // There are two checks. The provider must support the identifier, and it must be a hash or a
  // MAC, so a supported cipher identifier raises the unsupported-hash error. No starter runs; the
  // context is announced just as Create returned it.
  if (!IsAlgorithmSupported(Algorithm, 0)) RaiseUnsupportedAlgorithm(Algorithm);
  if (!AlgorithmIsHash(Algorithm) && !AlgorithmIsMAC(Algorithm)) RaiseUnsupportedHash(Algorithm);
  return AnnounceContext(TElBuiltInCryptoContext::Create(Algorithm, 0, Key, this, Params));
}

TElCustomCryptoContext* TElBuiltInCryptoProvider::HashInit(
    const ByteArray& AlgOID, const ByteArray& AlgParams, TElCustomCryptoKey* Key,
    const TElRelativeDistinguishedName* Params, const TSBProgressFunc&, void*) {
  if (!IsAlgorithmSupported(AlgOID, AlgParams, 0)) RaiseUnsupportedAlgorithm(AlgOID);
  // The OID is turned into an identifier only for the hash-or-MAC test; Create still receives the
  // OID and its parameters.
  const int32_t Algorithm = AlgorithmFromOID(AlgOID, true);
  if (!AlgorithmIsHash(Algorithm) && !AlgorithmIsMAC(Algorithm)) RaiseUnsupportedHash(Algorithm);
  return AnnounceContext(TElBuiltInCryptoContext::Create(AlgOID, AlgParams, 0, Key, this, Params));
}

void TElBuiltInCryptoProvider::HashUpdate(TElCustomCryptoContext* Context, const void* Buffer,
                                          int32_t Size, const TElRelativeDistinguishedName*,
                                          const TSBProgressFunc&, void*) {
  // Works only on hash contexts. The engine itself decides what a negative or zero Size does.
  BuiltInOfType(Context, CCT::cctHash).FHashFunction->Update(Buffer, Size);
}

ByteArray TElBuiltInCryptoProvider::HashFinal(TElCustomCryptoContext* Context,
                                              const TElRelativeDistinguishedName*,
                                              const TSBProgressFunc&, void*) {
  // The engine is not reset here, so this context's engine needs a Reset before it can take more
  // data.
  return BuiltInOfType(Context, CCT::cctHash).FHashFunction->Finish();
}

std::unique_ptr<TElCustomPBKDF2Function> TElBuiltInCryptoProvider::CreatePBKDF2Function(
    int32_t Algorithm, TElCustomCryptoKey* Key) {
  // Returns nullptr rather than raising when the identifier is not HMAC-SHA1, the key is not a
  // built-in MAC key, or the provider does not support HMAC-SHA1.
  const auto* MACKey = BuiltInObjectCast<TElBuiltInMACKey>(Key);
  if (Algorithm != algHMACSHA1 || MACKey == nullptr || !IsAlgorithmSupported(Algorithm, 0))
    return nullptr;
  // The password is the key's Value at this moment. The PBKDF2 object computes its HMAC states in
  // its constructor, so later changes to the key do not reach it.
  const ByteArray& Password = MACKey->Value();
  return std::make_unique<TElBuiltInPBKDF2SHA1>(Password.data(), Password.size());
}

// ---------------------------------------------------------------------------
// Release

void TElBuiltInCryptoProvider::ReleaseCryptoContext(TElCustomCryptoContext*& Context) {
  // The context must be a built-in context that this very provider created; a context of any other
  // provider raises invalid-context.
  auto* C = BuiltInObjectCast<TElBuiltInCryptoContext>(Context);
  if (C == nullptr || C->FProvider != this)
    Raise(SInvalidContext, SB_BUILTIN_ERROR_INVALID_CONTEXT);
  // The list is searched only once some context or key has been listed, which avoids taking the
  // lock when StoreKeys was never on.
  if (FListedKeysOrContexts.load(std::memory_order_acquire)) {
    TElWriteLock L(*FLock);
    FContexts.Remove(Context);
  }
  // Listeners are told before the object is deleted, while the pointer they receive still refers
  // to a live context.
  NotifyDestroyObject(Context);
  std::unique_ptr<TElCustomCryptoContext> Doomed(Context);
  // The caller's pointer is cleared through the reference, so it cannot be released a second time
  // by mistake.
  Context = nullptr;
}
