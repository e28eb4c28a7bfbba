// Built-in symmetric engine: set-up, updates, padding, finalisation, one-shot
// operations, the ECB/CBC/CTR/CFB8 workers, the AES engine and the registry.
#include "builtin/SBCryptoProvBuiltInSym.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

#include "builtin/SBAES.h"
#include "builtin/SBCryptoProvBuiltIn.h"
#include "platform/pack/SBAlgorithmMaps.h"
#include "platform/rtl/Streams.h"

using SBCryptoProvBuiltInSym::EElSymmetricCryptoError;
using CM = TSBBuiltInSymmetricCryptoMode;
using CP = TSBBuiltInSymmetricCipherPadding;
using CO = TSBBuiltInSymmetricCryptoOperation;

namespace {

// Messages of the padding, IV and interruption errors; the codes travel separately in each Raise
// call.
constexpr const char* SSymInvalidPadding = "Invalid symmetric cipher padding";
constexpr const char* SSymUnrecognizedPadding = "Unrecognized padding mode";
constexpr const char* SSymNoIV = "Required IV not set in key material";
constexpr const char* SSymInterrupted = "Operation interrupted by user";

// One-shot Encrypt feeds the engine 64 KiB at a time and reports progress after each piece.
constexpr int32_t OneShotChunk = 65536;
// Buffer size of the stream overloads. It is a multiple of both block sizes (8 and 16), so a
// whole-block update of one chunk plus a tail shorter than a block never yields more than 16384
// bytes. For example, 16384 read bytes plus a 10-byte tail gives 16394 bytes, rounded down to
// 16384.
constexpr int32_t StreamChunk = 16384;

// Every engine error of this file goes through here, so it always surfaces as
// EElSymmetricCryptoError carrying both the numeric code and the message.
[[noreturn]] void Raise(int32_t Code, const char* Message) {
  throw EElSymmetricCryptoError(Message, Code);
}

// Modes that turn the block cipher into a keystream: any byte count is processed at once, nothing
// is buffered, and decryption uses the forward cipher.
bool IsStreamingMode(CM M) {
  return M == CM::cmCTR || M == CM::cmCFB8;
}
// Modes that work on whole blocks only. They buffer a partial block in FTail, use padding at the
// finalisation, and decrypt with the inverse cipher.
bool IsChainedBlockMode(CM M) {
  return M == CM::cmECB || M == CM::cmCBC;
}

template <int W>
inline void LoadBlock(const uint8_t* P, uint32_t* Words) {
  for (int I = 0; I < W; ++I) Words[I] = GetUInt32LE(P + 4 * I);
}

template <int W>
inline void StoreBlock(uint8_t* P, const uint32_t* Words) {
  for (int I = 0; I < W; ++I) PutUInt32LE(P + 4 * I, Words[I]);
}

// Counter step on W words in the engine's word form: the short path touches
// one word; a carry goes through the bytes of the whole block.
template <int W>
inline void StepCounter(uint32_t* Words, bool LittleEndian) {
  // Little-endian counter: word 0 holds bytes 0..3, so adding 1 to it increments the counter from
  // byte 0. Only a carry out of byte 3 needs the byte path.
  if (LittleEndian) {
    if (Words[0] != 0xFFFFFFFFu) {
      ++Words[0];
      return;
    }
  } else if ((Words[W - 1] >> 24) != 0xFF) {
    Words[W - 1] += 0x01000000u;
    return;
  }
  // Carry path. For example, with W=2 big-endian and bytes ending ..01 FF, byte 7 wraps to 00 and
  // byte 6 becomes 02. An all-0xFF block wraps to all zeros because the loop never breaks.
  uint8_t Bytes[4 * W];
  StoreBlock<W>(Bytes, Words);
  if (LittleEndian) {
    for (int I = 0; I < 4 * W; ++I)
      if (++Bytes[I] != 0) break;
  } else {
    for (int I = 4 * W - 1; I >= 0; --I)
      if (++Bytes[I] != 0) break;
  }
  LoadBlock<W>(Bytes, Words);
}

// ECB over the whole blocks of Size bytes; Cipher transforms W words in place.
template <int W, class F>
inline void ECBLoop(const void* Buffer, void* OutBuffer, int32_t Size, F&& Cipher) {
  // Any bytes past the last whole block (Size % 4W) are neither read nor written. Each block is
  // loaded before its output is stored, so In and Out may be the same buffer.
  const uint8_t* In = static_cast<const uint8_t*>(Buffer);
  uint8_t* Out = static_cast<uint8_t*>(OutBuffer);
  for (int32_t Count = Size / (4 * W); Count > 0; --Count) {
    uint32_t B[W];
    LoadBlock<W>(In, B);
    Cipher(B);
    StoreBlock<W>(Out, B);
    In += 4 * W;
    Out += 4 * W;
  }
}

template <int W, class F>
void CBCEncryptLoop(const void* Buffer, void* OutBuffer, int32_t Size, ByteArray& Vector,
                    F&& Cipher) {
  const uint8_t* In = static_cast<const uint8_t*>(Buffer);
  uint8_t* Out = static_cast<uint8_t*>(OutBuffer);
  // C is the chaining value, starting at the IV. Vector must hold at least 4W bytes; the workers
  // check it has exactly the block size.
  uint32_t C[W];
  LoadBlock<W>(Vector.data(), C);
  for (int32_t Count = Size / (4 * W); Count > 0; --Count) {
    uint32_t B[W];
    LoadBlock<W>(In, B);
    for (int I = 0; I < W; ++I) B[I] ^= C[I];
    Cipher(B);
    StoreBlock<W>(Out, B);
    std::memcpy(C, B, sizeof C);
    In += 4 * W;
    Out += 4 * W;
  }
  // The last ciphertext block becomes the new vector, so the next update continues the chain as if
  // all the data had come in one call.
  StoreBlock<W>(Vector.data(), C);
}

template <int W, class F>
void CBCDecryptLoop(const void* Buffer, void* OutBuffer, int32_t Size, ByteArray& Vector,
                    F&& InvCipher) {
  const uint8_t* In = static_cast<const uint8_t*>(Buffer);
  uint8_t* Out = static_cast<uint8_t*>(OutBuffer);
  // C starts at the IV and then holds the previous ciphertext block, which is xored into each
  // decrypted block.
  uint32_t C[W];
  LoadBlock<W>(Vector.data(), C);
  for (int32_t Count = Size / (4 * W); Count > 0; --Count) {
    uint32_t B[W], Saved[W];
    LoadBlock<W>(In, B);
    // The ciphertext is saved before it is deciphered in B. When Out is In, the input block is
    // overwritten on store, so only this copy can chain into the next block.
    std::memcpy(Saved, B, sizeof B);
    InvCipher(B);
    for (int I = 0; I < W; ++I) B[I] ^= C[I];
    StoreBlock<W>(Out, B);
    std::memcpy(C, Saved, sizeof C);
    In += 4 * W;
    Out += 4 * W;
  }
  // Leaves the last ciphertext block as the vector for the next update.
  StoreBlock<W>(Vector.data(), C);
}

// CTR over any byte count. Vector is the counter block, Tail the keystream
// block in use and BytesLeft its unused bytes (the block size when none).
template <int W, class F>
void CTRLoop(const void* Buffer, void* OutBuffer, int32_t Size, ByteArray& Vector, ByteArray& Tail,
             int32_t& BytesLeft, bool LittleEndian, F&& Cipher) {
  // The counter in Vector advances only when a keystream block is fully used. For example, with
  // B=16 a 20-byte update enciphers counter c for 16 bytes and steps to c+1. It then keeps E(c+1)
  // in Tail with BytesLeft=12 and stores c+1. A following 12-byte update uses Tail bytes 4..15,
  // then steps to c+2 with BytesLeft=16.
  constexpr int32_t B = 4 * W;
  const uint8_t* In = static_cast<const uint8_t*>(Buffer);
  uint8_t* Out = static_cast<uint8_t*>(OutBuffer);
  uint32_t Ctr[W];
  LoadBlock<W>(Vector.data(), Ctr);
  // The leftover keystream is used only when Tail really holds one whole keystream block.
  // InitializeEncryption and InitializeDecryption clear Tail, so a fresh message never reuses
  // bytes from an earlier one.
  if (BytesLeft < B && Size > 0 && static_cast<int32_t>(Tail.size()) == B) {
    const int32_t N = std::min(BytesLeft, Size);
    // The unused bytes are the last BytesLeft bytes of the block, which is why the read starts at
    // offset B - BytesLeft.
    const uint8_t* K = Tail.data() + (B - BytesLeft);
    for (int32_t I = 0; I < N; ++I) Out[I] = In[I] ^ K[I];
    In += N;
    Out += N;
    Size -= N;
    BytesLeft -= N;
    if (BytesLeft == 0) {
      StepCounter<W>(Ctr, LittleEndian);
      BytesLeft = B;
    }
  }
  for (; Size >= B; Size -= B) {
    uint32_t K[W];
    // The counter is copied before enciphering, since Cipher works in place and Ctr must stay the
    // counter value.
    std::memcpy(K, Ctr, sizeof K);
    Cipher(K);
    for (int I = 0; I < W; ++I) PutUInt32LE(Out + 4 * I, GetUInt32LE(In + 4 * I) ^ K[I]);
    StepCounter<W>(Ctr, LittleEndian);
    In += B;
    Out += B;
  }
  if (Size > 0) {
    uint32_t K[W];
    std::memcpy(K, Ctr, sizeof K);
    Cipher(K);
    // The keystream of the current counter is kept whole; only its first Size bytes are used now.
    // The counter is not stepped, so Vector still names this block until it is used up.
    Tail.resize(B);
    StoreBlock<W>(Tail.data(), K);
    for (int32_t I = 0; I < Size; ++I) Out[I] = In[I] ^ Tail[I];
    BytesLeft = B - Size;
  }
  StoreBlock<W>(Vector.data(), Ctr);
}

// Cipher feedback with full-block feedback, streamed byte by byte. Vector is
// the feedback register (see the header of the worker for its layout).
template <int W, class F>
void CFBLoop(const void* Buffer, void* OutBuffer, int32_t Size, ByteArray& Vector,
             int32_t& BytesLeft, bool Encryption, F&& Cipher) {
  // Layout of V while a block is partly used: its first BytesLeft bytes are the unused keystream
  // and the rest are the ciphertext fed back so far. Once a whole block has been fed, V is that
  // full ciphertext block, ready to be enciphered as the next register.
  constexpr int32_t B = 4 * W;
  const uint8_t* In = static_cast<const uint8_t*>(Buffer);
  uint8_t* Out = static_cast<uint8_t*>(OutBuffer);
  uint8_t* V = Vector.data();
  // Shift the register left by Count bytes and append Count ciphertext bytes.
  auto Feed = [V](const uint8_t* Cipherbytes, int32_t Count) {
    std::memmove(V, V + Count, B - Count);
    std::memcpy(V + B - Count, Cipherbytes, Count);
  };
  // Finishes a block left partly used by an earlier update. In decryption the feedback is the
  // input byte; in encryption it is the output byte.
  if (BytesLeft < B && Size > 0) {
    const int32_t A = std::min(BytesLeft, Size);
    uint8_t C[B];
    for (int32_t I = 0; I < A; ++I) {
      const uint8_t X = In[I];
      Out[I] = X ^ V[I];
      // The byte is read into X before Out[I] is written, so in-place use still feeds back the
      // right ciphertext.
      C[I] = Encryption ? Out[I] : X;
    }
    Feed(C, A);
    In += A;
    Out += A;
    Size -= A;
    BytesLeft -= A;
    if (BytesLeft == 0) BytesLeft = B;
  }
  // When the whole input went into the pending block, V already holds the updated register, and
  // BytesLeft says how much keystream it still holds.
  if (Size <= 0) return;
  uint32_t R[W];
  // R is the register as words: the last ciphertext block, or the IV at the start.
  LoadBlock<W>(V, R);
  for (; Size >= B; Size -= B) {
    uint32_t K[W], X[W];
    std::memcpy(K, R, sizeof K);
    Cipher(K);
    LoadBlock<W>(In, X);
    for (int I = 0; I < W; ++I) {
      const uint32_t Y = X[I] ^ K[I];
      // Decryption feeds back X, the ciphertext read before Out is written, which keeps in-place
      // decryption correct.
      R[I] = Encryption ? Y : X[I];
      PutUInt32LE(Out + 4 * I, Y);
    }
    In += B;
    Out += B;
  }
  if (Size > 0) {
    uint32_t K[W];
    std::memcpy(K, R, sizeof K);
    Cipher(K);
    // A trailing partial block: the keystream is written over V, then Feed pushes the used part
    // out. For example, with B=16 and Size=5, V ends as the 11 unused keystream bytes plus the 5
    // ciphertext bytes, and BytesLeft is 11.
    StoreBlock<W>(V, K);
    uint8_t C[B];
    for (int32_t I = 0; I < Size; ++I) {
      const uint8_t X = In[I];
      Out[I] = X ^ V[I];
      C[I] = Encryption ? Out[I] : X;
    }
    Feed(C, Size);
    BytesLeft = B - Size;
  } else {
    // No partial block is left, so the register is the last ciphertext block and BytesLeft keeps
    // the block size it had after the first part.
    StoreBlock<W>(V, R);
  }
}

// Half-open byte ranges [A, A+ASize) and [B, B+BSize) intersect. For example, A=100 with size 10
// and B=105 with size 10 overlap, because 100 < 115 and 105 < 110.
bool Overlaps(const void* A, size_t ASize, const void* B, size_t BSize) {
  const auto A0 = reinterpret_cast<uintptr_t>(A), B0 = reinterpret_cast<uintptr_t>(B);
  return A0 < B0 + BSize && B0 < A0 + ASize;
}

}  // namespace

// ---------------------------------------------------------------------------
// Class operations and construction of the base class.

const TElBuiltInSymmetricCryptoClass TElBuiltInSymmetricCrypto::Descriptor = {
    "TElBuiltInSymmetricCrypto",
    [](int32_t A) { return TElBuiltInSymmetricCrypto::IsAlgorithmSupported(A); },
    [](int32_t A, int32_t M) { return TElBuiltInSymmetricCrypto::IsAlgorithmSupported(A, M); },
    [](const ByteArray& O) { return TElBuiltInSymmetricCrypto::IsAlgorithmSupported(O); },
    &TElBuiltInSymmetricCrypto::IsStreamCipherClass,
    [](int32_t A, int32_t& K, int32_t& B) {
      // Each lambda picks one overload of an overloaded static member, so the class table can hold
      // them as plain callables.
      TElBuiltInSymmetricCrypto::GetDefaultKeyAndBlockLengths(A, K, B);
    },
    [](const ByteArray& O, int32_t& K, int32_t& B) {
      TElBuiltInSymmetricCrypto::GetDefaultKeyAndBlockLengths(O, K, B);
    },
    [](int32_t A, CM M) { return TElBuiltInSymmetricCrypto::Create(A, M); },
    [](const ByteArray& O, CM M) { return TElBuiltInSymmetricCrypto::Create(O, M); },
    [](CM M) { return TElBuiltInSymmetricCrypto::Create(M); },
};

// ClassType is virtual, so the class table reached from an engine object belongs to its actual
// class, not to this base.
TElBuiltInSymmetricCrypto::~TElBuiltInSymmetricCrypto() = default;

const TElBuiltInSymmetricCryptoClass& TElBuiltInSymmetricCrypto::ClassType() const {
  return Descriptor;
}

// The base engine claims no algorithm, so a factory search never returns it.
bool TElBuiltInSymmetricCrypto::IsAlgorithmSupported(int32_t) {
  return false;
}
bool TElBuiltInSymmetricCrypto::IsAlgorithmSupported(int32_t, int32_t) {
  return false;
}
bool TElBuiltInSymmetricCrypto::IsAlgorithmSupported(const ByteArray&) {
  return false;
}
bool TElBuiltInSymmetricCrypto::IsStreamCipherClass() {
  return false;
}

void TElBuiltInSymmetricCrypto::GetDefaultKeyAndBlockLengths(int32_t, int32_t& KeyLen,
                                                             int32_t& BlockLen) {
  // Zero for both lengths marks an algorithm the base class does not know.
  KeyLen = 0;
  BlockLen = 0;
}

void TElBuiltInSymmetricCrypto::GetDefaultKeyAndBlockLengths(const ByteArray&, int32_t& KeyLen,
                                                             int32_t& BlockLen) {
  KeyLen = 0;
  BlockLen = 0;
}

TElBuiltInSymmetricCryptoPtr TElBuiltInSymmetricCrypto::Create(int32_t AlgID, CM) {
  // Always raises: the base class cannot build an engine for any algorithm.
  throw EElSymmetricCryptoError(Format(SUnsupportedAlgorithmInt, AlgID),
                                SB_ENGINE_ERROR_UNSUPPORTED_ALGORITHM);
}

TElBuiltInSymmetricCryptoPtr TElBuiltInSymmetricCrypto::Create(const ByteArray& AlgOID, CM) {
  throw EElSymmetricCryptoError(Format(SUnsupportedAlgorithmStr, OIDToDottedText(AlgOID).c_str()),
                                SB_ENGINE_ERROR_UNSUPPORTED_ALGORITHM);
}

// Builds a bare base engine whose cipher hooks do nothing, set up for mode M.
TElBuiltInSymmetricCryptoPtr TElBuiltInSymmetricCrypto::Create(CM M) {
  TElBuiltInSymmetricCryptoPtr Engine(new TElBuiltInSymmetricCrypto());
  Engine->CreateWithMode(M);
  return Engine;
}

void TElBuiltInSymmetricCrypto::CreateWithMode(CM M) {
  // ClassType() is virtual, so a derived engine's own IsStreamCipherClass decides here. Stream
  // ciphers get no mode and a block size of 1. Block ciphers default to CBC, and their block size
  // stays 0 until set by Create or SetKeyMaterial.
  if (ClassType().IsStreamCipherClass()) {
    FMode = CM::cmDefault;
    FBlockSize = 1;
  } else {
    FMode = M == CM::cmDefault ? CM::cmCBC : M;
    FBlockSize = 0;
  }
  FAssociatedData = false;
  // The tag size copies the block size as it stands at this point, which is 1 for a stream cipher
  // and 0 otherwise.
  FTagSize = FBlockSize;
  FKeyMaterial = nullptr;
  FOID.clear();
  FKeySize = 0;
  FCTRLittleEndian = false;
  // No operation is in progress until an Initialize call.
  FOperation = CO::coNone;
}

// ---------------------------------------------------------------------------
// Key material and initialisation.

void TElBuiltInSymmetricCrypto::SetKeyMaterial(TElCustomCryptoKey* Value) {
  // The key is checked against FKeySize only when the engine already has one (Create sets it). For
  // example, an AES-256 engine has 32, so a 16-byte key is refused.
  if (Value == nullptr) Raise(SB_ENGINE_ERROR_INVALID_KEY_MATERIAL, SInvalidKeyMaterial);
  const ByteArray Key = Value->Value();
  const ByteArray IV = Value->IV();
  if (FKeySize > 0 && static_cast<int64_t>(Key.size()) != FKeySize)
    Raise(SB_ENGINE_ERROR_INVALID_KEY_MATERIAL, SInvalidKeyMaterial);
  const bool Stream = IsStreamCipher();
  if (!Stream) {
    // An IV whose length differs from a known block size is refused. For example, an 8-byte IV for
    // a 16-byte block raises the no-IV error.
    if (FBlockSize > 0 && !IV.empty() && static_cast<int64_t>(IV.size()) != FBlockSize)
      Raise(SB_ENGINE_ERROR_NO_IV, SSymNoIV);
    // Every block mode except default, ECB, CCM and GCM chains from an IV, so an empty one is
    // refused.
    if (IV.empty() && FMode != CM::cmDefault && FMode != CM::cmECB && FMode != CM::cmCCM &&
        FMode != CM::cmGCM)
      Raise(SB_ENGINE_ERROR_NO_IV, SSymNoIV);
  }
  // Only the pointer is kept; the key and IV bytes are read again at initialisation. The key
  // object must therefore stay alive and hold its final bytes until then.
  FKeyMaterial = Value;
  // With no block size set, the IV length becomes the block size. The key length likewise becomes
  // FKeySize.
  if (!Stream && !IV.empty()) FBlockSize = static_cast<int32_t>(IV.size());
  if (!Key.empty()) FKeySize = static_cast<int32_t>(Key.size());
}

// Reads the key bytes again at schedule build, checking the length against the size the engine was
// set up with.
ByteArray TElBuiltInSymmetricCrypto::CheckedKeyValue() const {
  if (FKeyMaterial == nullptr) Raise(SB_ENGINE_ERROR_INVALID_KEY_MATERIAL, SInvalidKeyMaterial);
  ByteArray Key = FKeyMaterial->Value();
  if (FKeySize > 0 && static_cast<int64_t>(Key.size()) != FKeySize)
    Raise(SB_ENGINE_ERROR_INVALID_KEY_MATERIAL, SInvalidKeyMaterial);
  return Key;
}

void TElBuiltInSymmetricCrypto::InitializeEncryption() {
  if (FKeyMaterial == nullptr) Raise(SB_ENGINE_ERROR_INVALID_KEY_MATERIAL, SInvalidKeyMaterial);
  // Each message starts from the key's IV. Clearing the tail drops any partial block or keystream
  // left from an earlier message.
  FVector = FKeyMaterial->IV();
  FTail.clear();
  // For CTR and CFB, a BytesLeft equal to the block size means no keystream is in hand, so the
  // first byte starts a new block.
  if (IsStreamingMode(FMode)) FBytesLeft = FBlockSize;
  // The schedule is built before SelectWorker, so any GCM or CCM preparation it triggers runs with
  // the key already expanded.
  BuildEncryptionSchedule();
  SelectWorker(true);
  FOperation = CO::coEncryption;
}

void TElBuiltInSymmetricCrypto::InitializeDecryption() {
  if (FKeyMaterial == nullptr) Raise(SB_ENGINE_ERROR_INVALID_KEY_MATERIAL, SInvalidKeyMaterial);
  FVector = FKeyMaterial->IV();
  FTail.clear();
  // Drops a plaintext block held back by padded decryption of an earlier message, so it is not
  // emitted into this one.
  FPadBytes.clear();
  if (IsStreamingMode(FMode)) FBytesLeft = FBlockSize;
  // Only ECB and CBC run the inverse cipher. CTR, CFB and the authenticated modes decrypt with the
  // forward cipher, so they keep the encryption schedule.
  if (IsChainedBlockMode(FMode))
    BuildDecryptionSchedule();
  else
    BuildEncryptionSchedule();
  SelectWorker(false);
  FOperation = CO::coDecryption;
}

void TElBuiltInSymmetricCrypto::SelectWorker(bool Encryption) {
  // A stream cipher processes data through ProcessEncryptStream and ProcessDecryptStream and needs
  // no worker.
  if (IsStreamCipher()) return;
  using T = TElBuiltInSymmetricCrypto;
  TSBSymmetricCryptoProcessingFunction Worker = nullptr;
  // Only 64-bit and 128-bit blocks have workers. GCM takes only 16-byte blocks; CCM takes either
  // size.
  const bool B8 = FBlockSize == 8, B16 = FBlockSize == 16;
  switch (FMode) {
    case CM::cmECB:
      if (B8) Worker = Encryption ? &T::ProcessEncryptECB64 : &T::ProcessDecryptECB64;
      if (B16) Worker = Encryption ? &T::ProcessEncryptECB128 : &T::ProcessDecryptECB128;
      break;
    case CM::cmCBC:
      if (B8) Worker = Encryption ? &T::ProcessEncryptCBC64 : &T::ProcessDecryptCBC64;
      if (B16) Worker = Encryption ? &T::ProcessEncryptCBC128 : &T::ProcessDecryptCBC128;
      break;
    case CM::cmCTR:
      // CTR uses the same worker for both directions, since encryption and decryption are the same
      // keystream xor.
      if (B8) Worker = &T::ProcessCTR64;
      if (B16) Worker = &T::ProcessCTR128;
      break;
    case CM::cmCFB8:
      if (B8) Worker = Encryption ? &T::ProcessEncryptCFB64 : &T::ProcessDecryptCFB64;
      if (B16) Worker = Encryption ? &T::ProcessEncryptCFB128 : &T::ProcessDecryptCFB128;
      break;
    case CM::cmGCM:
      if (B16) Worker = Encryption ? &T::ProcessEncryptGCM : &T::ProcessDecryptGCM;
      break;
    case CM::cmCCM:
      if (B8 || B16) Worker = Encryption ? &T::ProcessEncryptCCM : &T::ProcessDecryptCCM;
      break;
    case CM::cmAEADChaCha20Poly1305:
      // This mode leaves both worker slots as they are and raises nothing.
      return;
    default:
      break;
  }
  // Any other mode or block size ends here. For example, CBC with a 12-byte block raises the
  // invalid-mode error.
  if (Worker == nullptr) Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SInvalidCipherMode);
  (Encryption ? FInternalEncryptFunction : FInternalDecryptFunction) = Worker;
  if (FMode == CM::cmGCM) PrepareGCM();
  if (FMode == CM::cmCCM) PrepareCCM();
}

// ---------------------------------------------------------------------------
// Updates.

void TElBuiltInSymmetricCrypto::BlockUpdate(const uint8_t* In, int32_t InSize, uint8_t* Out,
                                            TSBSymmetricCryptoProcessingFunction Worker) {
  // Feeds block workers whole blocks only, keeping the remainder in FTail. For example, with B=16,
  // T=10 and InSize=40: 6 input bytes complete the tail, which goes out as 16 bytes. The next 32
  // bytes go straight through to Out+16, and the last 2 become the new tail, for 48 bytes in all.
  const int32_t B = FBlockSize;
  const int32_t T = static_cast<int32_t>(FTail.size());
  // Too little for a whole block, so the bytes are only buffered and nothing is written.
  if (InSize + static_cast<int64_t>(T) < B) {
    FTail.insert(FTail.end(), In, In + InSize);
    return;
  }
  if (Worker == nullptr) Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SInvalidCipherMode);
  if (T == 0) {
    // Without a tail, whole blocks run straight from In to Out, possibly in place. The tail is
    // taken from In past the processed part, which the worker has not written.
    const int32_t Whole = InSize / B * B;
    if (Whole > 0) (this->*Worker)(In, Out, Whole);
    FTail.assign(In + Whole, In + InSize);
    return;
  }
  // The output runs T bytes ahead of the input: work from a copy when the
  // two share memory, so no input byte is overwritten before it is read.
  if (Overlaps(In, InSize, Out, static_cast<size_t>(InSize) + B)) {
    FScratch.assign(In, In + InSize);
    In = FScratch.data();
  }
  // First is the number of input bytes that complete the buffered block.
  const int32_t First = B - T;
  FTail.insert(FTail.end(), In, In + First);
  (this->*Worker)(FTail.data(), Out, B);
  const int32_t Rest = InSize - First;
  const int32_t Whole = Rest / B * B;
  if (Whole > 0) (this->*Worker)(In + First, Out + B, Whole);
  FTail.assign(In + First + Whole, In + InSize);
}

void TElBuiltInSymmetricCrypto::EncryptUpdate(const void* InBuffer, int32_t InSize, void* OutBuffer,
                                              int32_t& OutSize) {
  // An empty update writes nothing and changes no state, even for a size query.
  if (InSize == 0) {
    OutSize = 0;
    return;
  }
  if (InSize < 0) Raise(SB_ENGINE_ERROR_INVALID_INPUT_SIZE, SInvalidInputBlockSizeEngine);
  const bool Stream = IsStreamCipher();
  int64_t Needed;
  // Streaming modes and stream ciphers return one output byte per input byte. Associated data of
  // an authenticated mode produces no output. Block modes return only the whole blocks of tail
  // plus input; for example, a 10-byte tail plus 40 input bytes with B=16 gives 48.
  if (Stream || IsStreamingMode(FMode)) {
    Needed = InSize;
  } else if (IsAEADMode() && FAssociatedData) {
    Needed = 0;
  } else {
    if (FBlockSize <= 0) Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SInvalidCipherMode);
    const int64_t Total = InSize + static_cast<int64_t>(FTail.size());
    Needed = Total - Total % FBlockSize;
  }
  if (Needed > INT32_MAX) Raise(SB_ENGINE_ERROR_INVALID_INPUT_SIZE, SInvalidInputBlockSizeEngine);
  // A null buffer or a zero size asks for the size only. A size of 0 is reported as 1, because 0
  // on the way in would itself mean a query.
  if (OutBuffer == nullptr || OutSize == 0) {
    OutSize = Needed == 0 ? 1 : static_cast<int32_t>(Needed);
    return;
  }
  // The room is checked before any state changes, so a caller can retry with a larger buffer.
  if (OutSize < Needed) Raise(SB_ENGINE_ERROR_BUFFER_TOO_SMALL, SBufferTooSmall);
  // GCM and CCM count associated-data bytes and payload bytes apart, according to FAssociatedData,
  // for use at their finalisation.
  if (FMode == CM::cmCCM) (FAssociatedData ? FAEADASize : FAEADPSize) += InSize;
  if (FMode == CM::cmGCM) (FAssociatedData ? FGCMCtx.ASize : FGCMCtx.PSize) += InSize;
  if (Stream) {
    ProcessEncryptStream(InBuffer, OutBuffer, InSize);
  } else if (IsStreamingMode(FMode)) {
    if (FInternalEncryptFunction == nullptr)
      Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SInvalidCipherMode);
    (this->*FInternalEncryptFunction)(InBuffer, OutBuffer, InSize);
  } else {
    BlockUpdate(static_cast<const uint8_t*>(InBuffer), InSize, static_cast<uint8_t*>(OutBuffer),
                FInternalEncryptFunction);
  }
  OutSize = static_cast<int32_t>(Needed);
}

void TElBuiltInSymmetricCrypto::DecryptUpdate(const void* InBuffer, int32_t InSize, void* OutBuffer,
                                              int32_t& OutSize) {
  if (InSize == 0) {
    OutSize = 0;
    return;
  }
  // The size rules match EncryptUpdate, except that an authenticated mode outputs nothing at all
  // here, whatever the data kind.
  if (InSize < 0) Raise(SB_ENGINE_ERROR_INVALID_INPUT_SIZE, SInvalidInputBlockSizeEngine);
  const bool Stream = IsStreamCipher();
  int64_t Needed;
  if (Stream || IsStreamingMode(FMode)) {
    Needed = InSize;
  } else if (IsAEADMode()) {
    Needed = 0;
  } else {
    if (FBlockSize <= 0) Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SInvalidCipherMode);
    const int64_t Total = InSize + static_cast<int64_t>(FTail.size());
    Needed = Total - Total % FBlockSize;
  }
  if (Needed > INT32_MAX) Raise(SB_ENGINE_ERROR_INVALID_INPUT_SIZE, SInvalidInputBlockSizeEngine);
  if (OutBuffer == nullptr || OutSize == 0) {
    OutSize = Needed == 0 ? 1 : static_cast<int32_t>(Needed);
    return;
  }
  if (OutSize < Needed) Raise(SB_ENGINE_ERROR_BUFFER_TOO_SMALL, SBufferTooSmall);
  const uint8_t* In = static_cast<const uint8_t*>(InBuffer);
  uint8_t* Out = static_cast<uint8_t*>(OutBuffer);
  // Authenticated decryption buffers all input in FTail and releases plaintext only at the
  // finalisation, after the tag is checked.
  if (IsAEADMode()) {
    if (FMode == CM::cmCCM) (FAssociatedData ? FAEADASize : FAEADPSize) += InSize;
    if (FMode == CM::cmGCM) (FAssociatedData ? FGCMCtx.ASize : FGCMCtx.PSize) += InSize;
    FTail.insert(FTail.end(), In, In + InSize);
    OutSize = 0;
    return;
  }
  if (Stream) {
    ProcessDecryptStream(InBuffer, OutBuffer, InSize);
    OutSize = InSize;
    return;
  }
  if (IsStreamingMode(FMode)) {
    if (FInternalDecryptFunction == nullptr)
      Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SInvalidCipherMode);
    (this->*FInternalDecryptFunction)(InBuffer, OutBuffer, InSize);
    OutSize = InSize;
    return;
  }
  BlockUpdate(In, InSize, Out, FInternalDecryptFunction);
  // Without padding, or with no whole block produced, everything decrypted goes out now.
  if (FPadding == CP::cpNone || Needed == 0) {
    OutSize = static_cast<int32_t>(Needed);
    return;
  }
  // With padding the last block decrypted is held back until the next call
  // or the finalisation; a block held from before goes out first.
  const int32_t B = FBlockSize;
  const int32_t N = static_cast<int32_t>(Needed);
  // Takes a copy of the block just decrypted at the end of the output, before the buffer is
  // reshuffled.
  uint8_t Last[16];
  std::memcpy(Last, Out + N - B, B);
  int32_t Written;
  if (!FPadBytes.empty()) {
    // A block held from the previous call goes in front: the new blocks shift one block up and the
    // held one fills the start. For example, with B=16 and N=16 the output is the held block
    // alone, and the new block is held instead.
    std::memmove(Out + B, Out, N - B);
    std::memcpy(Out, FPadBytes.data(), B);
    Written = N;
  } else {
    // The held-back plaintext is wiped from the caller's buffer, since it is not reported as
    // written yet.
    std::memset(Out + N - B, 0, B);
    Written = N - B;
  }
  FPadBytes.assign(Last, Last + B);
  OutSize = Written;
}

// ---------------------------------------------------------------------------
// Finalisation and padding.

void TElBuiltInSymmetricCrypto::BuildPaddedBlock(ByteArray& Block, const uint8_t* Tail,
                                                 int32_t TailLen) const {
  // The tail must be shorter than a block; FinalizeEncryption passes FTail, which BlockUpdate
  // always leaves shorter.
  if (TailLen >= FBlockSize) Raise(SB_ENGINE_ERROR_BUFFER_TOO_SMALL, SBufferTooSmall);
  switch (FPadding) {
    case CP::cpNone:
      Block.assign(Tail, Tail + TailLen);
      break;
    case CP::cpPKCS5:
      // Each pad byte is the pad length. For example, B=16 with a 5-byte tail gives eleven bytes
      // of 0x0B, and an empty tail gives a whole block of 0x10.
      Block.assign(FBlockSize, static_cast<uint8_t>(FBlockSize - TailLen));
      std::copy(Tail, Tail + TailLen, Block.begin());
      break;
    case CP::cpANSIX923:
      // Zero filler and, in the last byte, the number of data bytes.
      Block.assign(FBlockSize, 0);
      std::copy(Tail, Tail + TailLen, Block.begin());
      // For example, a 5-byte tail with B=16 gives the 5 data bytes, ten zero bytes, and 5 in the
      // last byte. An empty tail gives a zero block.
      Block[FBlockSize - 1] = static_cast<uint8_t>(TailLen);
      break;
    default:
      Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SSymUnrecognizedPadding);
  }
}

void TElBuiltInSymmetricCrypto::EndStreamingMessage() {
  // CTR: the unused rest of the current keystream block is dropped and the
  // counter moves on, so an update after the finalisation starts on a fresh
  // block instead of encrypting again under the block just used.
  if (FMode == CM::cmCTR && FBytesLeft < FBlockSize &&
      static_cast<int32_t>(FVector.size()) == FBlockSize) {
    if (FBlockSize == 8) {
      uint32_t W0, W1;
      LoadWords64(FVector, W0, W1);
      StepCTRCounter64(W0, W1, FCTRLittleEndian);
      StoreWords64(W0, W1, FVector);
    } else if (FBlockSize == 16) {
      uint32_t W0, W1, W2, W3;
      LoadWords128(FVector, W0, W1, W2, W3);
      StepCTRCounter128(W0, W1, W2, W3, FCTRLittleEndian);
      StoreWords128(W0, W1, W2, W3, FVector);
    }
    FBytesLeft = FBlockSize;
  }
  // The buffer is zeroed before clearing, since it may hold keystream or plaintext.
  std::fill(FTail.begin(), FTail.end(), 0);
  FTail.clear();
}

void TElBuiltInSymmetricCrypto::FinalizeEncryption(void* OutBuffer, int32_t& OutSize) {
  // GCM and CCM finish in their own routine, which also writes the tag.
  if (IsAEADMode()) return FinalizeEncryptionAEAD(OutBuffer, OutSize);
  if (IsStreamCipher()) {
    OutSize = 0;
    return;
  }
  if (IsStreamingMode(FMode)) {
    // A size query ends nothing. Only a real call drops the partial keystream block.
    if (OutBuffer != nullptr && OutSize != 0) EndStreamingMessage();
    OutSize = 0;
    return;
  }
  if (FPadding == CP::cpNone) {
    // Without padding, data must end on a block boundary; a leftover tail raises the padding
    // error.
    if (!FTail.empty()) Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SSymInvalidPadding);
    // A size query ends nothing.
    if (OutBuffer != nullptr && OutSize != 0) FOperation = CO::coNone;
    OutSize = 0;
    return;
  }
  if (FPadding != CP::cpPKCS5 && FPadding != CP::cpANSIX923)
    Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SSymUnrecognizedPadding);
  if (OutBuffer == nullptr || OutSize == 0) {
    // Padding always adds exactly one block, even when the tail is empty.
    OutSize = FBlockSize;
    return;
  }
  // The room is checked before the tail is touched, so a caller who retries
  // with more room still gets the whole tail.
  if (OutSize < FBlockSize) Raise(SB_ENGINE_ERROR_BUFFER_TOO_SMALL, SBufferTooSmall);
  ByteArray Block;
  BuildPaddedBlock(Block, FTail.data(), static_cast<int32_t>(FTail.size()));
  // The tail is cleared before the padded block is encrypted. Otherwise EncryptUpdate would put
  // the tail in front of the block a second time.
  FTail.clear();
  EncryptUpdate(Block.data(), static_cast<int32_t>(Block.size()), OutBuffer, OutSize);
  FOperation = CO::coNone;
}

void TElBuiltInSymmetricCrypto::FinalizeDecryption(void* OutBuffer, int32_t& OutSize) {
  if (IsAEADMode()) return FinalizeDecryptionAEAD(OutBuffer, OutSize);
  if (IsStreamCipher()) {
    OutSize = 0;
    return;
  }
  if (IsStreamingMode(FMode)) {
    if (OutBuffer != nullptr && OutSize != 0) EndStreamingMessage();
    OutSize = 0;
    return;
  }
  // Decrypted ciphertext must end on a block boundary. A leftover partial block raises the padding
  // error before anything else is checked.
  if (!FTail.empty()) Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SSymInvalidPadding);
  const bool Query = OutBuffer == nullptr || OutSize == 0;
  if (FPadding == CP::cpNone) {
    OutSize = 0;
    if (!Query) FOperation = CO::coNone;
    return;
  }
  if (FPadding != CP::cpPKCS5 && FPadding != CP::cpANSIX923)
    Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SSymUnrecognizedPadding);
  // No held block means no block was decrypted, so there is nothing to unpad.
  if (FPadBytes.empty()) {
    OutSize = 0;
    if (!Query) FOperation = CO::coNone;
    return;
  }
  const int32_t B = static_cast<int32_t>(FPadBytes.size());
  // Both schemes read the pad length from the last byte of the held block.
  const uint8_t LastByte = FPadBytes[B - 1];
  int32_t L;
  if (FPadding == CP::cpPKCS5) {
    // Every pad byte must carry the pad length, which is 1 to B.
    if (LastByte == 0 || LastByte > B)
      Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SSymInvalidPadding);
    // For example, with B=16 and a last byte of 3, L=13 and bytes 13..15 must all be 3.
    L = B - LastByte;
    for (int32_t I = L; I < B; ++I)
      if (FPadBytes[I] != LastByte) Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SSymInvalidPadding);
  } else {
    // The last byte counts the data bytes. Only that byte is read: other
    // writers fill the rest as they like, and a count of a whole block keeps
    // the block as data.
    L = LastByte;
    if (L > B) Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SSymInvalidPadding);
  }
  if (Query) {
    // As in the updates, a query reports 0 bytes as 1.
    OutSize = L == 0 ? 1 : L;
    return;
  }
  if (OutSize < L) Raise(SB_ENGINE_ERROR_BUFFER_TOO_SMALL, SBufferTooSmall);
  // Only the data bytes are released and the held block is dropped, so a second finalisation
  // writes nothing.
  std::memcpy(OutBuffer, FPadBytes.data(), L);
  OutSize = L;
  FPadBytes.clear();
  FOperation = CO::coNone;
}

int32_t TElBuiltInSymmetricCrypto::CalcOutputSize(int32_t Size, bool Final) const {
  // Stream ciphers and streaming modes output one byte per input byte, final or not.
  if (IsStreamCipher() || IsStreamingMode(FMode)) return Size;
  if (FPadding != CP::cpNone && FPadding != CP::cpPKCS5 && FPadding != CP::cpANSIX923)
    Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SSymUnrecognizedPadding);
  if (!Final || FPadding == CP::cpNone) return Size;
  if (FBlockSize <= 0) Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SInvalidCipherMode);
  // Padding rounds up to the next whole block and adds a full block on a boundary. For example,
  // with B=16, Size 35 gives 48 and Size 32 also gives 48.
  const int64_t Result = static_cast<int64_t>(Size) + FBlockSize - Size % FBlockSize;
  if (Result > INT32_MAX) Raise(SB_ENGINE_ERROR_INVALID_INPUT_SIZE, SInvalidInputBlockSizeEngine);
  return static_cast<int32_t>(Result);
}

// ---------------------------------------------------------------------------
// Authenticated modes (GCM and CCM): SBCryptoProvBuiltInSymAEAD.cpp.

// ---------------------------------------------------------------------------
// One-shot operations.

bool TElBuiltInSymmetricCrypto::NotifyProgress(int64_t Total, int64_t Current) {
  // With no progress handler set, work always goes on.
  if (!FOnProgress) return true;
  bool Cancel = false;
  FOnProgress(this, Total, Current, Cancel);
  return !Cancel;
}

void TElBuiltInSymmetricCrypto::Encrypt(const void* InBuffer, int32_t InSize, void* OutBuffer,
                                        int32_t& OutSize) {
  // Unpadded ECB or CBC input must already be a whole number of blocks, or the finalisation would
  // have a tail it cannot encode.
  if (!IsStreamCipher() && IsChainedBlockMode(FMode) && FPadding == CP::cpNone && FBlockSize > 0 &&
      InSize % FBlockSize != 0)
    Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SSymInvalidPadding);
  if (InSize < 0) Raise(SB_ENGINE_ERROR_INVALID_INPUT_SIZE, SInvalidInputBlockSizeEngine);
  int64_t Needed = CalcOutputSize(InSize, true);
  // GCM and CCM append their tag at the finalisation: it needs room too, or
  // the finalisation would be left with none and answer as a size query.
  if (IsAEADMode() && FTagSize > 0) Needed += FTagSize;
  if (Needed > INT32_MAX) Raise(SB_ENGINE_ERROR_INVALID_INPUT_SIZE, SInvalidInputBlockSizeEngine);
  if (OutBuffer == nullptr || OutSize == 0) {
    OutSize = Needed == 0 ? 1 : static_cast<int32_t>(Needed);
    return;
  }
  if (OutSize < Needed) Raise(SB_ENGINE_ERROR_BUFFER_TOO_SMALL, SBufferTooSmall);
  const uint8_t* In = static_cast<const uint8_t*>(InBuffer);
  uint8_t* Out = static_cast<uint8_t*>(OutBuffer);
  // Initialisation happens only after the size checks, so a size query leaves the engine's state
  // as it was.
  InitializeEncryption();
  int32_t Written = 0, Consumed = 0;
  while (Consumed < InSize) {
    const int32_t Chunk = std::min(OneShotChunk, InSize - Consumed);
    // Each update gets the room still free behind what is already written, and reports back
    // through Room how much it used.
    int32_t Room = OutSize - Written;
    EncryptUpdate(In + Consumed, Chunk, Out + Written, Room);
    Written += Room;
    Consumed += Chunk;
    // The handler runs after each 64 KiB piece with the bytes consumed so far. A cancel raises the
    // interrupted error, and the output written so far stays in the buffer.
    if (!NotifyProgress(InSize, Consumed)) Raise(SB_ENGINE_ERROR_INTERRUPTED, SSymInterrupted);
  }
  int32_t Room = OutSize - Written;
  FinalizeEncryption(Out + Written, Room);
  OutSize = Written + Room;
}

void TElBuiltInSymmetricCrypto::Decrypt(const void* InBuffer, int32_t InSize, void* OutBuffer,
                                        int32_t& OutSize) {
  // ECB and CBC ciphertext must be whole blocks, checked before any work starts.
  if (!IsStreamCipher() && IsChainedBlockMode(FMode) && FBlockSize > 0 && InSize % FBlockSize != 0)
    Raise(SB_ENGINE_ERROR_INVALID_INPUT_SIZE, SInvalidInputBlockSizeEngine);
  if (InSize < 0) Raise(SB_ENGINE_ERROR_INVALID_INPUT_SIZE, SInvalidInputBlockSizeEngine);
  // The needed room equals the input size; padding can only shrink the result.
  const int32_t Needed = CalcOutputSize(InSize, false);
  if (OutBuffer == nullptr || OutSize == 0) {
    OutSize = Needed == 0 ? 1 : Needed;
    return;
  }
  if (OutSize < Needed) Raise(SB_ENGINE_ERROR_BUFFER_TOO_SMALL, SBufferTooSmall);
  InitializeDecryption();
  // The whole input goes through one update with the full buffer as room, without progress
  // reports.
  int32_t Written = OutSize;
  DecryptUpdate(InBuffer, InSize, OutBuffer, Written);
  int32_t Room = OutSize - Written;
  FinalizeDecryption(static_cast<uint8_t*>(OutBuffer) + Written, Room);
  // An authenticated mode reports a failed check as -1: so does the whole.
  OutSize = Room < 0 ? -1 : Written + Room;
}

namespace {

// Reads exactly Count bytes (Count > 0); a stream that ends early or fails
// raises "Stream read error" instead of being asked again forever.
int32_t ReadChunk(TStream& Stream, uint8_t* Buffer, int32_t Count) {
  // A short read is returned as it is; the callers loop on their remaining count. Only 0 or less
  // counts as a failure.
  const int32_t Got = Stream.Read(Buffer, Count);
  if (Got <= 0) throw EReadError(SReadError);
  return Got;
}

}  // namespace

void TElBuiltInSymmetricCrypto::Encrypt(TStream& InStream, TStream& OutStream) {
  // Encrypts the rest of InStream from its current position; a position past the end counts as
  // nothing left.
  int64_t Count = InStream.Size() - InStream.Position();
  if (Count < 0) Count = 0;
  if (!IsStreamCipher() && IsChainedBlockMode(FMode) && FPadding == CP::cpNone && FBlockSize > 0 &&
      Count % FBlockSize != 0)
    Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SSymInvalidPadding);
  ByteArray InBuf(StreamChunk), OutBuf(StreamChunk);
  InitializeEncryption();
  while (Count > 0) {
    const int32_t Got = ReadChunk(InStream, InBuf.data(),
                                  static_cast<int32_t>(std::min<int64_t>(StreamChunk, Count)));
    // StreamChunk bytes are always enough room here: see the reasoning at the constant's
    // declaration.
    int32_t Produced = StreamChunk;
    EncryptUpdate(InBuf.data(), Got, OutBuf.data(), Produced);
    if (Produced > 0) OutStream.WriteBuffer(OutBuf.data(), Produced);
    Count -= Got;
  }
  int32_t Produced = StreamChunk;
  // The padded last block, or a GCM or CCM tag, fits in the same buffer.
  FinalizeEncryption(OutBuf.data(), Produced);
  if (Produced > 0) OutStream.WriteBuffer(OutBuf.data(), Produced);
}

void TElBuiltInSymmetricCrypto::Decrypt(TStream& InStream, TStream& OutStream, int64_t InCount) {
  const int64_t Available = std::max<int64_t>(0, InStream.Size() - InStream.Position());
  // An InCount of 0 means everything left in the stream. Otherwise InCount is limited to what is
  // left, and a negative count gives 0.
  const int64_t Count =
      InCount == 0 ? Available : std::max<int64_t>(0, std::min(InCount, Available));
  if (!IsStreamCipher() && IsChainedBlockMode(FMode) && FBlockSize > 0 && Count % FBlockSize != 0)
    Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SSymInvalidPadding);
  ByteArray InBuf(StreamChunk), OutBuf(StreamChunk);
  InitializeDecryption();
  // The handler hears of the start (0 of Count), each chunk, and the end. A cancel at any of these
  // raises the interrupted error.
  if (!NotifyProgress(Count, 0)) Raise(SB_ENGINE_ERROR_INTERRUPTED, SSymInterrupted);
  int64_t Consumed = 0;
  while (Consumed < Count) {
    const int32_t Got =
        ReadChunk(InStream, InBuf.data(),
                  static_cast<int32_t>(std::min<int64_t>(StreamChunk, Count - Consumed)));
    int32_t Produced = StreamChunk;
    DecryptUpdate(InBuf.data(), Got, OutBuf.data(), Produced);
    if (Produced > 0) OutStream.WriteBuffer(OutBuf.data(), Produced);
    Consumed += Got;
    if (!NotifyProgress(Count, Consumed)) Raise(SB_ENGINE_ERROR_INTERRUPTED, SSymInterrupted);
  }
  int32_t Produced = StreamChunk;
  FinalizeDecryption(OutBuf.data(), Produced);
  if (Produced > 0) OutStream.WriteBuffer(OutBuf.data(), Produced);
  if (!NotifyProgress(Consumed, Consumed)) Raise(SB_ENGINE_ERROR_INTERRUPTED, SSymInterrupted);
}

// ---------------------------------------------------------------------------
// Word helpers and the cipher hooks of the base class.

void TElBuiltInSymmetricCrypto::LoadWords64(const ByteArray& Data, uint32_t& B0, uint32_t& B1) {
  // Bytes 0..7 as two little-endian words; Data must hold at least 8 bytes.
  B0 = GetUInt32LE(Data.data());
  B1 = GetUInt32LE(Data.data() + 4);
}

void TElBuiltInSymmetricCrypto::LoadWords128(const ByteArray& Data, uint32_t& B0, uint32_t& B1,
                                             uint32_t& B2, uint32_t& B3) {
  B0 = GetUInt32LE(Data.data());
  B1 = GetUInt32LE(Data.data() + 4);
  B2 = GetUInt32LE(Data.data() + 8);
  B3 = GetUInt32LE(Data.data() + 12);
}

void TElBuiltInSymmetricCrypto::StoreWords64(uint32_t B0, uint32_t B1, ByteArray& Data) {
  // A shorter vector is grown to hold the block; a longer one keeps its bytes past the first 8.
  if (Data.size() < 8) Data.resize(8);
  PutUInt32LE(Data.data(), B0);
  PutUInt32LE(Data.data() + 4, B1);
}

void TElBuiltInSymmetricCrypto::StoreWords128(uint32_t B0, uint32_t B1, uint32_t B2, uint32_t B3,
                                              ByteArray& Data) {
  if (Data.size() < 16) Data.resize(16);
  PutUInt32LE(Data.data(), B0);
  PutUInt32LE(Data.data() + 4, B1);
  PutUInt32LE(Data.data() + 8, B2);
  PutUInt32LE(Data.data() + 12, B3);
}

// Steps an 8-byte counter held in two words, carrying across both words as StepCounter does.
void TElBuiltInSymmetricCrypto::StepCTRCounter64(uint32_t& W0, uint32_t& W1, bool LittleEndian) {
  uint32_t W[2] = {W0, W1};
  StepCounter<2>(W, LittleEndian);
  W0 = W[0];
  W1 = W[1];
}

void TElBuiltInSymmetricCrypto::StepCTRCounter128(uint32_t& W0, uint32_t& W1, uint32_t& W2,
                                                  uint32_t& W3, bool LittleEndian) {
  uint32_t W[4] = {W0, W1, W2, W3};
  StepCounter<4>(W, LittleEndian);
  W0 = W[0];
  W1 = W[1];
  W2 = W[2];
  W3 = W[3];
}

// Forwards to the virtual 128-bit hook, so an engine that overrides only CipherBlock128 still
// serves whole-block callers.
void TElBuiltInSymmetricCrypto::CipherBlock(TSBSecretBlock128& Block) {
  CipherBlock128(Block.W[0], Block.W[1], Block.W[2], Block.W[3]);
}

// Empty hooks. An engine that leaves one of them as it is passes blocks or stream data through
// unchanged. The AES engine below overrides the 128-bit ones and the schedule builders.
void TElBuiltInSymmetricCrypto::CipherBlock64(uint32_t&, uint32_t&) {}
void TElBuiltInSymmetricCrypto::CipherBlock128(uint32_t&, uint32_t&, uint32_t&, uint32_t&) {}
void TElBuiltInSymmetricCrypto::InvCipherBlock64(uint32_t&, uint32_t&) {}
void TElBuiltInSymmetricCrypto::InvCipherBlock128(uint32_t&, uint32_t&, uint32_t&, uint32_t&) {}
void TElBuiltInSymmetricCrypto::ProcessEncryptStream(const void*, void*, int32_t) {}
void TElBuiltInSymmetricCrypto::ProcessDecryptStream(const void*, void*, int32_t) {}
void TElBuiltInSymmetricCrypto::BuildEncryptionSchedule() {}
void TElBuiltInSymmetricCrypto::BuildDecryptionSchedule() {}

// ---------------------------------------------------------------------------
// CM workers.

void TElBuiltInSymmetricCrypto::CheckVector() const {
  // CBC, CTR and CFB read the vector as one whole block, so its length must equal the block size.
  // ECB uses no vector and does not check it.
  if (static_cast<int64_t>(FVector.size()) != FBlockSize)
    Raise(SB_ENGINE_ERROR_INVALID_KEY_MATERIAL, SInvalidKeyMaterial);
}

// These adapt a word array to the hooks' reference arguments and capture this, so the loops call
// the engine's virtual cipher.
#define SB_CIPHER64 [this](uint32_t* B) { CipherBlock64(B[0], B[1]); }
#define SB_INVCIPHER64 [this](uint32_t* B) { InvCipherBlock64(B[0], B[1]); }
#define SB_CIPHER128 [this](uint32_t* B) { CipherBlock128(B[0], B[1], B[2], B[3]); }
#define SB_INVCIPHER128 [this](uint32_t* B) { InvCipherBlock128(B[0], B[1], B[2], B[3]); }

void TElBuiltInSymmetricCrypto::ProcessEncryptECB64(const void* In, void* Out, int32_t Size) {
  ECBLoop<2>(In, Out, Size, SB_CIPHER64);
}
void TElBuiltInSymmetricCrypto::ProcessEncryptECB128(const void* In, void* Out, int32_t Size) {
  ECBLoop<4>(In, Out, Size, SB_CIPHER128);
}
void TElBuiltInSymmetricCrypto::ProcessDecryptECB64(const void* In, void* Out, int32_t Size) {
  ECBLoop<2>(In, Out, Size, SB_INVCIPHER64);
}
void TElBuiltInSymmetricCrypto::ProcessDecryptECB128(const void* In, void* Out, int32_t Size) {
  ECBLoop<4>(In, Out, Size, SB_INVCIPHER128);
}
void TElBuiltInSymmetricCrypto::ProcessEncryptCBC64(const void* In, void* Out, int32_t Size) {
  CheckVector();
  CBCEncryptLoop<2>(In, Out, Size, FVector, SB_CIPHER64);
}
void TElBuiltInSymmetricCrypto::ProcessEncryptCBC128(const void* In, void* Out, int32_t Size) {
  CheckVector();
  CBCEncryptLoop<4>(In, Out, Size, FVector, SB_CIPHER128);
}
void TElBuiltInSymmetricCrypto::ProcessDecryptCBC64(const void* In, void* Out, int32_t Size) {
  CheckVector();
  CBCDecryptLoop<2>(In, Out, Size, FVector, SB_INVCIPHER64);
}
void TElBuiltInSymmetricCrypto::ProcessDecryptCBC128(const void* In, void* Out, int32_t Size) {
  CheckVector();
  CBCDecryptLoop<4>(In, Out, Size, FVector, SB_INVCIPHER128);
}
void TElBuiltInSymmetricCrypto::ProcessCTR64(const void* In, void* Out, int32_t Size) {
  CheckVector();
  CTRLoop<2>(In, Out, Size, FVector, FTail, FBytesLeft, FCTRLittleEndian, SB_CIPHER64);
}
void TElBuiltInSymmetricCrypto::ProcessCTR128(const void* In, void* Out, int32_t Size) {
  CheckVector();
  CTRLoop<4>(In, Out, Size, FVector, FTail, FBytesLeft, FCTRLittleEndian, SB_CIPHER128);
}
void TElBuiltInSymmetricCrypto::ProcessEncryptCFB64(const void* In, void* Out, int32_t Size) {
  CheckVector();
  CFBLoop<2>(In, Out, Size, FVector, FBytesLeft, true, SB_CIPHER64);
}
void TElBuiltInSymmetricCrypto::ProcessEncryptCFB128(const void* In, void* Out, int32_t Size) {
  CheckVector();
  CFBLoop<4>(In, Out, Size, FVector, FBytesLeft, true, SB_CIPHER128);
}
void TElBuiltInSymmetricCrypto::ProcessDecryptCFB64(const void* In, void* Out, int32_t Size) {
  CheckVector();
  CFBLoop<2>(In, Out, Size, FVector, FBytesLeft, false, SB_CIPHER64);
}
void TElBuiltInSymmetricCrypto::ProcessDecryptCFB128(const void* In, void* Out, int32_t Size) {
  CheckVector();
  CFBLoop<4>(In, Out, Size, FVector, FBytesLeft, false, SB_CIPHER128);
}

// ---------------------------------------------------------------------------
// AES engine.

const TElBuiltInSymmetricCryptoClass TElBuiltInAESSymmetricCrypto::Descriptor = {
    "TElBuiltInAESSymmetricCrypto",
    [](int32_t A) { return TElBuiltInAESSymmetricCrypto::IsAlgorithmSupported(A); },
    [](int32_t A, int32_t M) { return TElBuiltInAESSymmetricCrypto::IsAlgorithmSupported(A, M); },
    [](const ByteArray& O) { return TElBuiltInAESSymmetricCrypto::IsAlgorithmSupported(O); },
    &TElBuiltInAESSymmetricCrypto::IsStreamCipherClass,
    [](int32_t A, int32_t& K, int32_t& B) {
      TElBuiltInAESSymmetricCrypto::GetDefaultKeyAndBlockLengths(A, K, B);
    },
    [](const ByteArray& O, int32_t& K, int32_t& B) {
      TElBuiltInAESSymmetricCrypto::GetDefaultKeyAndBlockLengths(O, K, B);
    },
    [](int32_t A, CM M) -> TElBuiltInSymmetricCryptoPtr {
      return TElBuiltInAESSymmetricCrypto::Create(A, M);
    },
    [](const ByteArray& O, CM M) -> TElBuiltInSymmetricCryptoPtr {
      return TElBuiltInAESSymmetricCrypto::Create(O, M);
    },
    [](CM M) -> TElBuiltInSymmetricCryptoPtr { return TElBuiltInAESSymmetricCrypto::Create(M); },
};

const TElBuiltInSymmetricCryptoClass& TElBuiltInAESSymmetricCrypto::ClassType() const {
  return Descriptor;
}

namespace {

// Key length in bytes of each AES algorithm ID; 0 means not AES, which every caller below treats
// as unsupported.
int32_t AESKeySizeOf(int32_t AlgID) {
  switch (AlgID) {
    case algAES128:
      return 16;
    case algAES192:
      return 24;
    case algAES256:
      return 32;
    default:
      return 0;
  }
}

// The AES-CBC object identifiers only: the algorithm maps give algAES128..256
// for those three and for no other.
int32_t AESKeySizeOf(const ByteArray& OID) {
  return AESKeySizeOf(AlgorithmFromOID(OID));
}

}  // namespace

bool TElBuiltInAESSymmetricCrypto::IsAlgorithmSupported(int32_t AlgID) {
  return AESKeySizeOf(AlgID) != 0;
}
bool TElBuiltInAESSymmetricCrypto::IsAlgorithmSupported(int32_t AlgID, int32_t) {
  return AESKeySizeOf(AlgID) != 0;
}
bool TElBuiltInAESSymmetricCrypto::IsAlgorithmSupported(const ByteArray& AlgOID) {
  return AESKeySizeOf(AlgOID) != 0;
}

void TElBuiltInAESSymmetricCrypto::GetDefaultKeyAndBlockLengths(int32_t AlgID, int32_t& KeyLen,
                                                                int32_t& BlockLen) {
  // AES always has 16-byte blocks; both lengths stay 0 for an unknown algorithm.
  KeyLen = AESKeySizeOf(AlgID);
  BlockLen = KeyLen == 0 ? 0 : 16;
}

void TElBuiltInAESSymmetricCrypto::GetDefaultKeyAndBlockLengths(const ByteArray& AlgOID,
                                                                int32_t& KeyLen,
                                                                int32_t& BlockLen) {
  KeyLen = AESKeySizeOf(AlgOID);
  BlockLen = KeyLen == 0 ? 0 : 16;
}

std::unique_ptr<TElBuiltInAESSymmetricCrypto> TElBuiltInAESSymmetricCrypto::Create(int32_t AlgID,
                                                                                   CM M) {
  const int32_t KeySize = AESKeySizeOf(AlgID);
  if (KeySize == 0)
    throw EElSymmetricCryptoError(Format(SUnsupportedAlgorithmInt, AlgID),
                                  SB_ENGINE_ERROR_UNSUPPORTED_ALGORITHM);
  std::unique_ptr<TElBuiltInAESSymmetricCrypto> Engine(new TElBuiltInAESSymmetricCrypto());
  // The sizes are set after CreateWithMode, which resets FKeySize to 0. From here on,
  // SetKeyMaterial accepts only this key length.
  Engine->CreateWithMode(M);
  Engine->FKeySize = KeySize;
  Engine->FBlockSize = 16;
  return Engine;
}

std::unique_ptr<TElBuiltInAESSymmetricCrypto> TElBuiltInAESSymmetricCrypto::Create(
    const ByteArray& AlgOID, CM M) {
  const int32_t KeySize = AESKeySizeOf(AlgOID);
  if (KeySize == 0)
    throw EElSymmetricCryptoError(Format(SUnsupportedAlgorithmStr, OIDToDottedText(AlgOID).c_str()),
                                  SB_ENGINE_ERROR_UNSUPPORTED_ALGORITHM);
  // An AES OID always means CBC, so any other explicit mode is refused instead of being ignored.
  if (M != CM::cmDefault && M != CM::cmCBC)
    Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SInvalidCipherMode);
  std::unique_ptr<TElBuiltInAESSymmetricCrypto> Engine(new TElBuiltInAESSymmetricCrypto());
  Engine->CreateWithMode(CM::cmCBC);
  Engine->FOID = AlgOID;
  Engine->FKeySize = KeySize;
  Engine->FBlockSize = 16;
  return Engine;
}

// Without an algorithm, the engine is AES-128.
std::unique_ptr<TElBuiltInAESSymmetricCrypto> TElBuiltInAESSymmetricCrypto::Create(CM M) {
  return Create(algAES128, M);
}

TElBuiltInAESSymmetricCrypto::~TElBuiltInAESSymmetricCrypto() {
  // All three schedules are wiped, whichever key size was used.
  WipeObject(FKey128);
  WipeObject(FKey192);
  WipeObject(FKey256);
}

void TElBuiltInAESSymmetricCrypto::SetKeyMaterial(TElCustomCryptoKey* Value) {
  if (Value == nullptr) Raise(SB_ENGINE_ERROR_INVALID_KEY_MATERIAL, SInvalidKeyMaterial);
  const size_t IVSize = Value->IV().size();
  // The IV is optional, but when given it must be one AES block. The key must be 16, 24 or 32
  // bytes; the base class then also matches it against the size fixed by Create.
  if (IVSize != 0 && IVSize != 16) Raise(SB_ENGINE_ERROR_INVALID_KEY_MATERIAL, SInvalidKeyMaterial);
  const size_t KeySize = Value->Value().size();
  if (KeySize != 16 && KeySize != 24 && KeySize != 32)
    Raise(SB_ENGINE_ERROR_INVALID_KEY_MATERIAL, SInvalidKeyMaterial);
  TElBuiltInSymmetricCrypto::SetKeyMaterial(Value);
}

void TElBuiltInAESSymmetricCrypto::CipherBlock128(uint32_t& B0, uint32_t& B1, uint32_t& B2,
                                                  uint32_t& B3) {
  // The key size picks the schedule set up by BuildEncryptionSchedule. Any other size leaves the
  // block unchanged.
  switch (FKeySize) {
    case 16:
      CipherAESBlock128(B0, B1, B2, B3, FKey128);
      break;
    case 24:
      CipherAESBlock192(B0, B1, B2, B3, FKey192);
      break;
    case 32:
      CipherAESBlock256(B0, B1, B2, B3, FKey256);
      break;
    default:
      break;
  }
}

void TElBuiltInAESSymmetricCrypto::CipherBlock(TSBSecretBlock128& Block) {
  // The words lie in memory as the block's bytes on a little-endian machine:
  // the core's block routine then loads and stores them whole.
  if constexpr (std::endian::native != std::endian::little)
    return TElBuiltInSymmetricCrypto::CipherBlock(Block);
  // The same buffer is passed as input and output, so the block is enciphered in place.
  uint8_t* const Bytes = reinterpret_cast<uint8_t*>(Block.W);
  switch (FKeySize) {
    case 16:
      CipherAESBlocks128(Bytes, Bytes, 1, FKey128);
      break;
    case 24:
      CipherAESBlocks192(Bytes, Bytes, 1, FKey192);
      break;
    case 32:
      CipherAESBlocks256(Bytes, Bytes, 1, FKey256);
      break;
    default:
      break;
  }
}

void TElBuiltInAESSymmetricCrypto::InvCipherBlock128(uint32_t& B0, uint32_t& B1, uint32_t& B2,
                                                     uint32_t& B3) {
  switch (FKeySize) {
    case 16:
      InvCipherAESBlock128(B0, B1, B2, B3, FKey128);
      break;
    case 24:
      InvCipherAESBlock192(B0, B1, B2, B3, FKey192);
      break;
    case 32:
      InvCipherAESBlock256(B0, B1, B2, B3, FKey256);
      break;
    default:
      break;
  }
}

void TElBuiltInAESSymmetricCrypto::BuildEncryptionSchedule() {
  // The key object's owner may have changed its bytes since they were
  // attached: the length is checked again before the expansion reads them.
  const ByteArray Key = CheckedKeyValue();
  switch (FKeySize) {
    case 16:
      ExpandAESKey128(Key.data(), FKey128);
      break;
    case 24:
      ExpandAESKey192(Key.data(), FKey192);
      break;
    case 32:
      ExpandAESKey256(Key.data(), FKey256);
      break;
    default:
      break;
  }
}

void TElBuiltInAESSymmetricCrypto::BuildDecryptionSchedule() {
  // The inverse schedule is derived from the forward one in place, so the forward expansion must
  // come first. Each decryption initialisation rebuilds it from the key.
  BuildEncryptionSchedule();
  switch (FKeySize) {
    case 16:
      InvertAESSchedule128(FKey128);
      break;
    case 24:
      InvertAESSchedule192(FKey192);
      break;
    case 32:
      InvertAESSchedule256(FKey256);
      break;
    default:
      break;
  }
}

// Whole-buffer workers: the core's own block loops for the key size, which
// keep each block in registers, instead of a virtual call per block.
void TElBuiltInAESSymmetricCrypto::ProcessEncryptECB128(const void* In, void* Out, int32_t Size) {
  const auto* I = static_cast<const uint8_t*>(In);
  auto* O = static_cast<uint8_t*>(Out);
  // Size / 16 whole blocks; any remainder is ignored, just as ECBLoop does, and a size of 0 or
  // less processes nothing.
  const std::size_t Blocks = Size > 0 ? static_cast<std::size_t>(Size / 16) : 0;
  switch (FKeySize) {
    case 16:
      return CipherAESBlocks128(I, O, Blocks, FKey128);
    case 24:
      return CipherAESBlocks192(I, O, Blocks, FKey192);
    case 32:
      return CipherAESBlocks256(I, O, Blocks, FKey256);
    default:
      // Other key sizes fall back to the generic loop, whose CipherBlock128 then leaves each block
      // unchanged.
      return TElBuiltInSymmetricCrypto::ProcessEncryptECB128(In, Out, Size);
  }
}

void TElBuiltInAESSymmetricCrypto::ProcessDecryptECB128(const void* In, void* Out, int32_t Size) {
  const auto* I = static_cast<const uint8_t*>(In);
  auto* O = static_cast<uint8_t*>(Out);
  const std::size_t Blocks = Size > 0 ? static_cast<std::size_t>(Size / 16) : 0;
  switch (FKeySize) {
    case 16:
      return InvCipherAESBlocks128(I, O, Blocks, FKey128);
    case 24:
      return InvCipherAESBlocks192(I, O, Blocks, FKey192);
    case 32:
      return InvCipherAESBlocks256(I, O, Blocks, FKey256);
    default:
      return TElBuiltInSymmetricCrypto::ProcessDecryptECB128(In, Out, Size);
  }
}

namespace {

// CTR for the AES engine: the whole blocks of an update go through the core's
// counter-mode routine, which makes the counter blocks, enciphers them and
// xors the data in one pass. Counter, keystream carry (Tail/BytesLeft) and
// in-place use behave exactly as in CTRLoop.
template <class F>
void AESCTRRunLoop(const void* Buffer, void* OutBuffer, int32_t Size, ByteArray& Vector,
                   ByteArray& Tail, int32_t& BytesLeft, bool LittleEndian, F&& CounterBlocks) {
  // Same counter and tail rules as CTRLoop. For example, with B=16 a 40-byte update sends 2 blocks
  // to the core, which advances the counter by 2, and keeps the keystream of the third counter for
  // the last 8 bytes with BytesLeft=8.
  constexpr int32_t B = 16;
  const uint8_t* In = static_cast<const uint8_t*>(Buffer);
  uint8_t* Out = static_cast<uint8_t*>(OutBuffer);
  uint32_t Ctr[4];
  LoadBlock<4>(Vector.data(), Ctr);
  if (BytesLeft < B && Size > 0 && static_cast<int32_t>(Tail.size()) == B) {
    const int32_t N = std::min(BytesLeft, Size);
    const uint8_t* K = Tail.data() + (B - BytesLeft);
    for (int32_t I = 0; I < N; ++I) Out[I] = In[I] ^ K[I];
    In += N;
    Out += N;
    Size -= N;
    BytesLeft -= N;
    if (BytesLeft == 0) {
      StepCounter<4>(Ctr, LittleEndian);
      BytesLeft = B;
    }
  }
  uint8_t Counter[B];
  if (Size >= B) {
    const int32_t Blocks = Size / B;
    // The core works on the counter as bytes: it receives the current counter and hands back the
    // advanced one, which is loaded back into Ctr.
    StoreBlock<4>(Counter, Ctr);
    CounterBlocks(In, Out, static_cast<std::size_t>(Blocks), Counter, LittleEndian);
    LoadBlock<4>(Counter, Ctr);
    In += Blocks * B;
    Out += Blocks * B;
    Size -= Blocks * B;
  }
  if (Size > 0) {
    // The keystream block of the counter, kept for the next update; the
    // counter itself steps only once the block is used up.
    Tail.assign(B, 0);
    StoreBlock<4>(Counter, Ctr);
    CounterBlocks(Tail.data(), Tail.data(), 1, Counter, LittleEndian);
    for (int32_t I = 0; I < Size; ++I) Out[I] = In[I] ^ Tail[I];
    BytesLeft = B - Size;
  }
  StoreBlock<4>(Vector.data(), Ctr);
  // The counter blocks start from key material (an IV may be derived with
  // the key); no copy stays on the stack.
  WipeObject(Ctr);
  WipeObject(Counter);
}

}  // namespace

void TElBuiltInAESSymmetricCrypto::ProcessCTR128(const void* In, void* Out, int32_t Size) {
  // The vector must be one block before the counter is loaded from it.
  CheckVector();
  switch (FKeySize) {
    case 16:
      return AESCTRRunLoop(In, Out, Size, FVector, FTail, FBytesLeft, FCTRLittleEndian,
                           [this](const uint8_t* I, uint8_t* O, std::size_t N, uint8_t* C, bool L) {
                             CipherAESCounterBlocks128(I, O, N, C, L, FKey128);
                           });
    case 24:
      return AESCTRRunLoop(In, Out, Size, FVector, FTail, FBytesLeft, FCTRLittleEndian,
                           [this](const uint8_t* I, uint8_t* O, std::size_t N, uint8_t* C, bool L) {
                             CipherAESCounterBlocks192(I, O, N, C, L, FKey192);
                           });
    case 32:
      return AESCTRRunLoop(In, Out, Size, FVector, FTail, FBytesLeft, FCTRLittleEndian,
                           [this](const uint8_t* I, uint8_t* O, std::size_t N, uint8_t* C, bool L) {
                             CipherAESCounterBlocks256(I, O, N, C, L, FKey256);
                           });
    default:
      // Other key sizes use the generic per-block CTR loop.
      return TElBuiltInSymmetricCrypto::ProcessCTR128(In, Out, Size);
  }
}

// ---------------------------------------------------------------------------
// Engine class registry.

void TElBuiltInSymmetricCryptoFactory::RegisterStandardCiphers() {
  // Order matters: lookups return the first class that claims an algorithm, and AES is checked
  // first.
  for (const TElBuiltInSymmetricCryptoClass* Cls : {
           &TElBuiltInAESSymmetricCrypto::Descriptor,
           &TElBuiltInIdentitySymmetricCrypto::Descriptor,
           &TElBuiltInBlowfishSymmetricCrypto::Descriptor,
           &TElBuiltInTwofishSymmetricCrypto::Descriptor,
           &TElBuiltInCAST128SymmetricCrypto::Descriptor,
           &TElBuiltInRC2SymmetricCrypto::Descriptor,
           &TElBuiltInRC4SymmetricCrypto::Descriptor,
           &TElBuiltInSEEDSymmetricCrypto::Descriptor,
           &TElBuiltInRabbitSymmetricCrypto::Descriptor,
           &TElBuiltInDESSymmetricCrypto::Descriptor,
           &TElBuiltIn3DESSymmetricCrypto::Descriptor,
           &TElBuiltInCamelliaSymmetricCrypto::Descriptor,
           &TElBuiltInSerpentSymmetricCrypto::Descriptor,
           &TElBuiltInChaCha20SymmetricCrypto::Descriptor,
           &TElBuiltInAEADChaCha20Poly1305SymmetricCrypto::Descriptor,
           &TElBuiltInGOST28147SymmetricCrypto::Descriptor,
       })
    RegisterClass(Cls);
}

void TElBuiltInSymmetricCryptoFactory::RegisterClass(const TElBuiltInSymmetricCryptoClass* Cls) {
  // Duplicates are not filtered; a class registered twice is simply found at its first position.
  FRegisteredClasses.push_back(Cls);
}

const TElBuiltInSymmetricCryptoClass* TElBuiltInSymmetricCryptoFactory::GetRegisteredClass(
    int32_t Index) const {
  // Indices run from 0 to RegisteredClassCount() - 1; anything else raises a range error.
  if (Index < 0 || Index >= RegisteredClassCount())
    throw ERangeError(Format("List index out of bounds (%d)", Index));
  return FRegisteredClasses[Index];
}

TElBuiltInSymmetricCryptoPtr TElBuiltInSymmetricCryptoFactory::CreateInstance(const ByteArray& OID,
                                                                              CM M) const {
  // Returns null when no class claims the OID. A class that claims it can still raise from Create;
  // for example, the AES OID with a non-CBC mode raises instead of trying the next class.
  for (const auto* Cls : FRegisteredClasses)
    if (Cls->IsAlgorithmSupported(OID)) return Cls->Create(OID, M);
  return nullptr;
}

TElBuiltInSymmetricCryptoPtr TElBuiltInSymmetricCryptoFactory::CreateInstance(int32_t Alg,
                                                                              CM M) const {
  for (const auto* Cls : FRegisteredClasses)
    if (Cls->IsAlgorithmSupported(Alg)) return Cls->Create(Alg, M);
  return nullptr;
}

TElBuiltInSymmetricCryptoPtr TElBuiltInSymmetricCryptoFactory::CreateInstance(int32_t Alg,
                                                                              int32_t MacAlg,
                                                                              CM M) const {
  // MacAlg takes part only in the support check; the engine is created from Alg and M alone.
  for (const auto* Cls : FRegisteredClasses)
    if (Cls->IsAlgorithmSupported(Alg, MacAlg)) return Cls->Create(Alg, M);
  return nullptr;
}

bool TElBuiltInSymmetricCryptoFactory::IsAlgorithmSupported(const ByteArray& OID) const {
  return std::any_of(FRegisteredClasses.begin(), FRegisteredClasses.end(),
                     [&](const auto* Cls) { return Cls->IsAlgorithmSupported(OID); });
}

bool TElBuiltInSymmetricCryptoFactory::IsAlgorithmSupported(int32_t Alg) const {
  return std::any_of(FRegisteredClasses.begin(), FRegisteredClasses.end(),
                     [&](const auto* Cls) { return Cls->IsAlgorithmSupported(Alg); });
}

bool TElBuiltInSymmetricCryptoFactory::IsAlgorithmSupported(int32_t Alg, int32_t MacAlg) const {
  return std::any_of(FRegisteredClasses.begin(), FRegisteredClasses.end(),
                     [&](const auto* Cls) { return Cls->IsAlgorithmSupported(Alg, MacAlg); });
}

bool TElBuiltInSymmetricCryptoFactory::GetDefaultKeyAndBlockLengths(int32_t Alg, int32_t& KeyLen,
                                                                    int32_t& BlockLen) const {
  // The lengths come from the first class claiming the algorithm. When none does, false is
  // returned and KeyLen and BlockLen are left as they were.
  for (const auto* Cls : FRegisteredClasses)
    if (Cls->IsAlgorithmSupported(Alg)) {
      Cls->GetDefaultKeyAndBlockLengths(Alg, KeyLen, BlockLen);
      return true;
    }
  return false;
}

bool TElBuiltInSymmetricCryptoFactory::GetDefaultKeyAndBlockLengths(const ByteArray& OID,
                                                                    int32_t& KeyLen,
                                                                    int32_t& BlockLen) const {
  for (const auto* Cls : FRegisteredClasses)
    if (Cls->IsAlgorithmSupported(OID)) {
      Cls->GetDefaultKeyAndBlockLengths(OID, KeyLen, BlockLen);
      return true;
    }
  return false;
}
