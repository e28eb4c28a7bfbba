// Built-in symmetric engine: the authenticated modes GCM (Galois/Counter mode,
// NIST SP 800-38D) and CCM (Counter with CBC-MAC, NIST SP 800-38C) for ciphers
// with 16-byte blocks. Associated data and payload pass through the engine's
// updates; encryption appends the tag at finalisation; decryption collects the
// whole message and releases the plaintext only after the tag has matched.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "builtin/SBCryptoProvBuiltIn.h"
#include "builtin/SBCryptoProvBuiltInSym.h"
#include "platform/pack/SBCPUFeatures.h"
#include "platform/pack/SBDigests.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define SBGHASH_X86 1
#endif

using SBCryptoProvBuiltInSym::EElSymmetricCryptoError;
using CM = TSBBuiltInSymmetricCryptoMode;
using CO = TSBBuiltInSymmetricCryptoOperation;

namespace {

// The authenticated modes report their parameter errors as built-in provider
// errors with provider codes.
[[noreturn]] void Raise(int32_t Code, const char* Message) {
  throw EElBuiltInCryptoProviderError(Message, Code);
}

// GCM counts at most 2^32 - 2 payload blocks under one nonce: beyond that the
// 32-bit counter would wrap and reuse keystream.
constexpr uint64_t GCMMaxPayload = (uint64_t{0xFFFFFFFF} - 1) * 16;

// Reduction values of the 4-bit table method: the bits shifted out of the low
// end of the product, folded back by the field polynomial, for the top 16 bits.
constexpr uint16_t GHASHReduction[16] = {0x0000, 0x1C20, 0x3840, 0x2460, 0x7080, 0x6CA0,
                                         0x48C0, 0x54E0, 0xE100, 0xFD20, 0xD940, 0xC560,
                                         0x9180, 0x8DA0, 0xA9C0, 0xB5E0};

#ifdef SBGHASH_X86

// The same product with carry-less multiplication. The element's halves go
// into one vector as the 128-bit number Y0:Y1, in which the coefficient of
// x^i is bit 127 - i; the 256-bit product of two such numbers, shifted left
// by one place, is the product in that bit order, and its upper half is
// folded in by the field polynomial x^128 + x^7 + x^2 + x + 1.
// The element goes in and out by value, in registers: the hash state, from
// which H could be solved for, gets no address on the stack. H is read here
// from the state, straight into vector registers: a caller holding it over
// its loop could spill it to its frame.
struct TGHASHElement {
  uint64_t Y0, Y1;
};

__attribute__((target("pclmul,sse4.1"))) TGHASHElement GHASHMultiplyCLMUL(const TSBGCMContext& C,
                                                                          uint64_t Y0,
                                                                          uint64_t Y1) {
  const __m128i A = _mm_set_epi64x(static_cast<long long>(Y0), static_cast<long long>(Y1));
  const __m128i B = _mm_set_epi64x(static_cast<long long>(C.H0), static_cast<long long>(C.H1));
  // Karatsuba-free schoolbook product: low, high and the two middle terms.
  __m128i Lo = _mm_clmulepi64_si128(A, B, 0x00);
  __m128i Hi = _mm_clmulepi64_si128(A, B, 0x11);
  __m128i Mid = _mm_xor_si128(_mm_clmulepi64_si128(A, B, 0x10), _mm_clmulepi64_si128(A, B, 0x01));
  Lo = _mm_xor_si128(Lo, _mm_slli_si128(Mid, 8));
  Hi = _mm_xor_si128(Hi, _mm_srli_si128(Mid, 8));
  // Hi:Lo <<= 1.
  const __m128i LoCarry = _mm_srli_epi32(Lo, 31);
  const __m128i HiCarry = _mm_srli_epi32(Hi, 31);
  Lo = _mm_or_si128(_mm_slli_epi32(Lo, 1), _mm_slli_si128(LoCarry, 4));
  Hi = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(Hi, 1), _mm_slli_si128(HiCarry, 4)),
                    _mm_srli_si128(LoCarry, 12));
  // Reduction of Lo into Hi, in two phases.
  __m128i T = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi32(Lo, 31), _mm_slli_epi32(Lo, 30)),
                            _mm_slli_epi32(Lo, 25));
  const __m128i Spill = _mm_srli_si128(T, 4);
  Lo = _mm_xor_si128(Lo, _mm_slli_si128(T, 12));
  T = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi32(Lo, 1), _mm_srli_epi32(Lo, 2)),
                    _mm_srli_epi32(Lo, 7));
  Hi = _mm_xor_si128(Hi, _mm_xor_si128(Lo, _mm_xor_si128(T, Spill)));
  return {static_cast<uint64_t>(_mm_extract_epi64(Hi, 1)),
          static_cast<uint64_t>(_mm_cvtsi128_si64(Hi))};
}

#endif

bool ProcessorHasGHASHInstructions() {
#ifdef SBGHASH_X86
  const TCPUFeatures& F = CPUFeatures();
  return F.PCLMULQDQ && F.SSE41;
#else
  return false;
#endif
}

// Whether GHASH runs on carry-less multiplication, chosen once from what the
// processor offers.
std::atomic<bool> GHASHInstructionsInUse{ProcessorHasGHASHInstructions()};

// Multiplies the field element (Y0, Y1) by H through the 4-bit table: the
// nibbles of the element from the last byte to the first, low nibble first;
// before each one the partial product is shifted by four places and the bits
// that leave it are reduced back in. With the instructions, the table is not
// read.
[[gnu::always_inline]] inline void GHASHMultiply(const TSBGCMContext& C, uint64_t& Y0,
                                                 uint64_t& Y1) {
#ifdef SBGHASH_X86
  if (GHASHInstructionsInUse.load(std::memory_order_relaxed)) {
    const TGHASHElement Product = GHASHMultiplyCLMUL(C, Y0, Y1);
    Y0 = Product.Y0;
    Y1 = Product.Y1;
    return;
  }
#endif
  uint64_t Z0 = 0, Z1 = 0;
  auto Step = [&](unsigned Nibble) {
    const unsigned Rem = static_cast<unsigned>(Z1 & 0xF);
    Z1 = (Z1 >> 4) | (Z0 << 60);
    Z0 = (Z0 >> 4) ^ (static_cast<uint64_t>(GHASHReduction[Rem]) << 48);
    Z0 ^= C.HTable[Nibble][0];
    Z1 ^= C.HTable[Nibble][1];
  };
  uint64_t V = Y1;
  for (int I = 0; I < 8; ++I, V >>= 8) {
    Step(static_cast<unsigned>(V & 0xF));
    Step(static_cast<unsigned>((V >> 4) & 0xF));
  }
  V = Y0;
  for (int I = 0; I < 8; ++I, V >>= 8) {
    Step(static_cast<unsigned>(V & 0xF));
    Step(static_cast<unsigned>((V >> 4) & 0xF));
  }
  Y0 = Z0;
  Y1 = Z1;
}

// Bytes 0-7 of a block given as its words Lo (bytes 0-3) and Hi (4-7), read
// as a big-endian number, as GHASH reads them.
inline uint64_t BigEndianHalf(uint32_t Lo, uint32_t Hi) {
  return static_cast<uint64_t>(__builtin_bswap32(Lo)) << 32 | __builtin_bswap32(Hi);
}

// inc32: the last 32 bits of the counter block as a big-endian number, held
// here as the last word of the block (little-endian word convention).
inline uint32_t Inc32(uint32_t Word) {
  uint32_t BE = Word;
  if constexpr (std::endian::native == std::endian::little) BE = __builtin_bswap32(BE);
  ++BE;
  if constexpr (std::endian::native == std::endian::little) BE = __builtin_bswap32(BE);
  return BE;
}

bool IsQuery(const void* OutBuffer, int32_t OutSize) {
  return OutBuffer == nullptr || OutSize == 0;
}

}  // namespace

bool GHASHInstructionsAvailable() {
  return ProcessorHasGHASHInstructions();
}

bool UseGHASHInstructions(bool Enable) {
  const bool InUse = Enable && ProcessorHasGHASHInstructions();
  GHASHInstructionsInUse.store(InUse, std::memory_order_relaxed);
  return InUse;
}

// ---------------------------------------------------------------------------
// Unit routines.

void StepCCMCounter(const ByteArray& Source, ByteArray& Dest) {
  if (Source.size() != 16 || Dest.size() != 16) return;
  const int Q = (Source[0] & 7) + 1;
  if (&Source != &Dest) std::copy(Source.begin(), Source.end() - Q, Dest.begin());
  bool Carry = true;
  for (int I = 15; I >= 16 - Q; --I) {
    const uint8_t V = Source[I];
    Dest[I] = static_cast<uint8_t>(Carry ? V + 1 : V);
    Carry = Carry && V == 0xFF;
  }
}

int32_t CountSignificantBits(int64_t Value) {
  if (Value <= 0) return 0;
  return static_cast<int32_t>(std::bit_width(static_cast<uint64_t>(Value)));
}

// ---------------------------------------------------------------------------
// Block helpers.

void TElBuiltInSymmetricCrypto::CipherByteBlock(const ByteArray& Block, ByteArray& Out) {
  if (Block.size() == 16) {
    TSBSecretBlock128 B(Block.data());
    CipherBlock(B);
    Out.resize(16);
    B.Store(Out.data());
  } else if (Block.size() == 8) {
    TWipedArray<uint32_t, 2> B;
    LoadWords64(Block, B[0], B[1]);
    CipherBlock64(B[0], B[1]);
    Out.resize(8);
    StoreWords64(B[0], B[1], Out);
  }
}

void TElBuiltInSymmetricCrypto::CipherHashSubkey() {
  TSBSecretBlock128 H;
  CipherBlock(H);
  FGCMCtx.H0 = H.BigEndian64(0);
  FGCMCtx.H1 = H.BigEndian64(1);
}

// ---------------------------------------------------------------------------
// GHASH.

void TElBuiltInSymmetricCrypto::PrecomputeGHASHTable() {
  auto& T = FGCMCtx.HTable;
  // Every entry is a multiple of H and as good as H to an attacker. Each is
  // made from entries already in the table and stored before the next one is
  // begun (the empty assembly statement makes the compiler read the table
  // again): no entry stays in registers long enough to be spilled to the
  // stack.
  auto Stored = [] { __asm__ __volatile__("" : : : "memory"); };
  // Multiplying by x shifts towards the low end; a bit leaving it is folded
  // back by the field polynomial (0xE1 in the top byte).
  auto TimesX = [&](int To, int From) {
    const uint64_t V0 = T[From][0], V1 = T[From][1];
    T[To][0] = (V0 >> 1) ^ ((0 - (V1 & 1)) & (uint64_t{0xE1} << 56));
    T[To][1] = (V1 >> 1) | (V0 << 63);
    Stored();
  };
  auto Xor = [&](int To, int A, int B) {
    T[To][0] = T[A][0] ^ T[B][0];
    T[To][1] = T[A][1] ^ T[B][1];
    Stored();
  };
  T[0] = {0, 0};
  T[8] = {FGCMCtx.H0, FGCMCtx.H1};
  Stored();
  TimesX(4, 8);
  TimesX(2, 4);
  TimesX(1, 2);
  Xor(3, 2, 1);
  Xor(5, 4, 1);
  Xor(6, 4, 2);
  Xor(7, 6, 1);
  for (int I = 1; I < 8; ++I) Xor(8 + I, 8, I);
}

void TElBuiltInSymmetricCrypto::MixGHASHBlock(const uint8_t* Block) {
  FGCMCtx.Y0 ^= GetUInt64BE(Block);
  FGCMCtx.Y1 ^= GetUInt64BE(Block + 8);
  GHASHMultiply(FGCMCtx, FGCMCtx.Y0, FGCMCtx.Y1);
}

// ---------------------------------------------------------------------------
// Phase switch.

void TElBuiltInSymmetricCrypto::SetAssociatedData(bool Value) {
  if (!IsAEADMode()) Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SInvalidCipherMode);
  if (Value == FAssociatedData) return;
  if (Value) Raise(SB_ENGINE_ERROR_INVALID_PROPERTY_VALUE, SInvalidPropertyValue);
  // The bytes still in the tail are the last associated data (in decryption
  // all of it): zero-filled to whole blocks, they are only authenticated.
  if (!FTail.empty() && FOperation != CO::coNone) {
    const bool Encryption = FOperation == CO::coEncryption;
    TSBSymmetricCryptoProcessingFunction Worker =
        Encryption ? FInternalEncryptFunction : FInternalDecryptFunction;
    if (Worker == nullptr) Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SInvalidCipherMode);
    const size_t Padded = (FTail.size() + 15) / 16 * 16;
    if (Padded > INT32_MAX) Raise(SB_ENGINE_ERROR_INVALID_INPUT_SIZE, SInvalidInputBlockSizeEngine);
    FTail.resize(Padded, 0);
    (this->*Worker)(FTail.data(), FTail.data(), static_cast<int32_t>(Padded));
  }
  FTail.clear();
  FAssociatedData = false;
}

// ---------------------------------------------------------------------------
// GCM.

void TElBuiltInSymmetricCrypto::PrepareGCM() {
  if (FBlockSize != 16) Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SInvalidCipherMode);
  // The tag is a prefix of one block; an empty tag would authenticate nothing.
  if (FTagSize < 1 || FTagSize > 16)
    Raise(SB_ENGINE_ERROR_INVALID_PROPERTY_VALUE, SInvalidPropertyValue);

  FGCMCtx.Y0 = FGCMCtx.Y1 = 0;
  CipherHashSubkey();
  PrecomputeGHASHTable();

  // From a nonce of another length than 12 bytes J0 is a hash under H, from
  // which H could be solved for: it is wiped on the way out.
  TWipedArray<uint8_t, 16> J0{};
  if (FNonce.size() == 12) {
    std::memcpy(J0.data(), FNonce.data(), 12);
    J0[15] = 1;
  } else {
    // J0 = GHASH(nonce, zero-padded to whole blocks, then its bit length).
    const size_t Whole = FNonce.size() / 16 * 16;
    for (size_t I = 0; I < Whole; I += 16) MixGHASHBlock(FNonce.data() + I);
    if (FNonce.size() > Whole) {
      uint8_t Last[16] = {};
      std::memcpy(Last, FNonce.data() + Whole, FNonce.size() - Whole);
      MixGHASHBlock(Last);
    }
    uint8_t Lengths[16] = {};
    PutUInt64BE(Lengths + 8, static_cast<uint64_t>(FNonce.size()) * 8);
    MixGHASHBlock(Lengths);
    PutUInt64BE(J0.data(), FGCMCtx.Y0);
    PutUInt64BE(J0.data() + 8, FGCMCtx.Y1);
    FGCMCtx.Y0 = FGCMCtx.Y1 = 0;
  }
  FGCMCtx.Ctr0 = GetUInt64BE(J0.data());
  FGCMCtx.Ctr1 = GetUInt64BE(J0.data() + 8);
  FGCMCtx.IV0 = GetUInt32LE(J0.data());
  FGCMCtx.IV1 = GetUInt32LE(J0.data() + 4);
  FGCMCtx.IV2 = GetUInt32LE(J0.data() + 8);
  FGCMCtx.IV3 = Inc32(GetUInt32LE(J0.data() + 12));
  FGCMCtx.ASize = 0;
  FGCMCtx.PSize = 0;
  FAssociatedData = true;
  // The finalisation uses the tag size of this initialisation; a later
  // change of TagSize waits for the next one.
  FAEADTagSize = FTagSize;
}

void TElBuiltInSymmetricCrypto::ProcessEncryptGCM(const void* Buffer, void* OutBuffer,
                                                  int32_t Size) {
  const uint8_t* In = static_cast<const uint8_t*>(Buffer);
  uint8_t* Out = static_cast<uint8_t*>(OutBuffer);
  TSBGCMContext& C = FGCMCtx;
  uint64_t Y0 = C.Y0, Y1 = C.Y1;
  if (FAssociatedData) {
    for (int32_t Count = Size / 16; Count > 0; --Count, In += 16) {
      Y0 ^= GetUInt64BE(In);
      Y1 ^= GetUInt64BE(In + 8);
      GHASHMultiply(C, Y0, Y1);
    }
  } else {
    if (C.PSize > GCMMaxPayload)
      Raise(SB_ENGINE_ERROR_INVALID_INPUT_SIZE, SInvalidInputBlockSizeEngine);
    // The counter block's words go into the keystream block from registers: a
    // 16-byte load of them right after the counter's store would stall.
    const uint32_t IV0 = C.IV0, IV1 = C.IV1, IV2 = C.IV2;
    uint32_t IV3 = C.IV3;
    TSBSecretBlock128 K;  // the keystream block
    for (int32_t Count = Size / 16; Count > 0; --Count, In += 16, Out += 16) {
      K.W[0] = IV0, K.W[1] = IV1, K.W[2] = IV2, K.W[3] = IV3;
      CipherBlock(K);
      C.IV3 = IV3 = Inc32(IV3);
      const uint32_t C0 = GetUInt32LE(In) ^ K.W[0], C1 = GetUInt32LE(In + 4) ^ K.W[1],
                     C2 = GetUInt32LE(In + 8) ^ K.W[2], C3 = GetUInt32LE(In + 12) ^ K.W[3];
      PutUInt32LE(Out, C0);
      PutUInt32LE(Out + 4, C1);
      PutUInt32LE(Out + 8, C2);
      PutUInt32LE(Out + 12, C3);
      // The ciphertext goes into the hash from its words, not read back from
      // Out: a wide load of narrower stores just made would stall.
      Y0 ^= BigEndianHalf(C0, C1);
      Y1 ^= BigEndianHalf(C2, C3);
      GHASHMultiply(C, Y0, Y1);
    }
  }
  C.Y0 = Y0;
  C.Y1 = Y1;
}

void TElBuiltInSymmetricCrypto::ProcessDecryptGCM(const void* Buffer, void* OutBuffer,
                                                  int32_t Size) {
  const uint8_t* In = static_cast<const uint8_t*>(Buffer);
  uint8_t* Out = static_cast<uint8_t*>(OutBuffer);
  TSBGCMContext& C = FGCMCtx;
  uint64_t Y0 = C.Y0, Y1 = C.Y1;
  const uint32_t IV0 = C.IV0, IV1 = C.IV1, IV2 = C.IV2;
  uint32_t IV3 = C.IV3;
  TSBSecretBlock128 K;  // the keystream block
  for (int32_t Count = Size / 16; Count > 0; --Count, In += 16, Out += 16) {
    Y0 ^= GetUInt64BE(In);
    Y1 ^= GetUInt64BE(In + 8);
    GHASHMultiply(C, Y0, Y1);
    if (FAssociatedData) continue;
    K.W[0] = IV0, K.W[1] = IV1, K.W[2] = IV2, K.W[3] = IV3;
    CipherBlock(K);
    C.IV3 = IV3 = Inc32(IV3);
    PutUInt32LE(Out, GetUInt32LE(In) ^ K.W[0]);
    PutUInt32LE(Out + 4, GetUInt32LE(In + 4) ^ K.W[1]);
    PutUInt32LE(Out + 8, GetUInt32LE(In + 8) ^ K.W[2]);
    PutUInt32LE(Out + 12, GetUInt32LE(In + 12) ^ K.W[3]);
  }
  C.Y0 = Y0;
  C.Y1 = Y1;
}

void TElBuiltInSymmetricCrypto::FinishGCMTag(uint8_t* Tag) {
  uint8_t Lengths[16];
  PutUInt64BE(Lengths, FGCMCtx.ASize);
  PutUInt64BE(Lengths + 8, FGCMCtx.PSize);
  MixGHASHBlock(Lengths);

  // The hash goes straight into the tag with E(J0): neither is stored alone.
  TSBSecretBlock128 EJ0;
  EJ0.SetBigEndian64(FGCMCtx.Ctr0, FGCMCtx.Ctr1);
  CipherBlock(EJ0);
  PutUInt64BE(Tag, FGCMCtx.Y0 ^ EJ0.BigEndian64(0));
  PutUInt64BE(Tag + 8, FGCMCtx.Y1 ^ EJ0.BigEndian64(1));
}

void TElBuiltInSymmetricCrypto::FinalizeEncryptionGCM(void* OutBuffer, int32_t& OutSize) {
  const int32_t A = FAssociatedData ? 0 : static_cast<int32_t>(FTail.size());
  const int32_t Needed = FAEADTagSize + A;
  if (IsQuery(OutBuffer, OutSize)) {
    OutSize = Needed == 0 ? 1 : Needed;
    return;
  }
  if (OutSize < Needed) Raise(SB_ENGINE_ERROR_BUFFER_TOO_SMALL, SBufferTooSmall);
  uint8_t* Out = static_cast<uint8_t*>(OutBuffer);
  if (!FTail.empty()) {
    uint8_t Block[16] = {};
    std::memcpy(Block, FTail.data(), FTail.size());
    if (!FAssociatedData) {
      // The last keystream block.
      TSBSecretBlock128 K(FGCMCtx.IV0, FGCMCtx.IV1, FGCMCtx.IV2, FGCMCtx.IV3);
      CipherBlock(K);
      for (int32_t I = 0; I < A; ++I) Block[I] ^= K.Byte(I);
      std::memcpy(Out, Block, A);
      std::memset(Block + A, 0, 16 - A);
    }
    MixGHASHBlock(Block);
    FTail.clear();
  }
  FGCMCtx.ASize *= 8;
  FGCMCtx.PSize *= 8;
  TWipedArray<uint8_t, 16> Tag;
  FinishGCMTag(Tag.data());
  std::memcpy(Out + A, Tag.data(), FAEADTagSize);
  OutSize = Needed;
  FOperation = CO::coNone;
}

void TElBuiltInSymmetricCrypto::FinalizeDecryptionGCM(void* OutBuffer, int32_t& OutSize) {
  const int64_t L = static_cast<int64_t>(FTail.size());
  const int64_t D = L - FAEADTagSize;
  if (D > INT32_MAX) Raise(SB_ENGINE_ERROR_INVALID_INPUT_SIZE, SInvalidInputBlockSizeEngine);
  if (IsQuery(OutBuffer, OutSize)) {
    OutSize = D <= 0 ? 1 : static_cast<int32_t>(D);
    return;
  }
  // Fewer bytes than the tag, or a message still in its associated data (its
  // bytes cannot be told from the tag): nothing can be authenticated.
  if (D < 0 || FAssociatedData) {
    OutSize = -1;
    return;
  }
  if (OutSize < D) Raise(SB_ENGINE_ERROR_BUFFER_TOO_SMALL, SBufferTooSmall);

  uint8_t Received[16];
  std::memcpy(Received, FTail.data() + D, FAEADTagSize);
  const size_t Padded = (static_cast<size_t>(D) + 15) / 16 * 16;
  ByteArray Work(Padded, 0);
  std::copy(FTail.begin(), FTail.begin() + D, Work.begin());
  ProcessDecryptGCM(Work.data(), Work.data(), static_cast<int32_t>(Padded));

  FGCMCtx.ASize *= 8;
  FGCMCtx.PSize = (FGCMCtx.PSize - FAEADTagSize) * 8;
  // The expected tag: for a forged message, the one the forger wants.
  TWipedArray<uint8_t, 16> Tag;
  FinishGCMTag(Tag.data());
  if (!SameBuffers(Tag.data(), Received, FAEADTagSize)) {
    OutSize = -1;
    return;
  }
  if (D > 0) std::memcpy(OutBuffer, Work.data(), D);
  OutSize = static_cast<int32_t>(D);
}

// ---------------------------------------------------------------------------
// CCM.

void TElBuiltInSymmetricCrypto::PrepareCCM() {
  if (FBlockSize != 16) Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SInvalidCipherMode);
  const int32_t N = static_cast<int32_t>(FNonce.size());
  if (N < 7 || N > 13) Raise(SB_ENGINE_ERROR_INVALID_KEY_MATERIAL, SInvalidKeyMaterial);
  const int32_t T = FTagSize;
  if (T < 4 || T > 16 || T % 2 != 0)
    Raise(SB_ENGINE_ERROR_INVALID_PROPERTY_VALUE, SInvalidPropertyValue);
  const int32_t Q = 15 - N;
  // Declared lengths are byte counts: a negative one can never be met.
  if (FPayloadSize < 0 || FAssociatedDataSize < 0 || CountSignificantBits(FPayloadSize) > 8 * Q)
    Raise(SB_ENGINE_ERROR_INVALID_INPUT_SIZE, SInvalidInputBlockSizeEngine);

  ByteArray B0(16, 0);
  B0[0] = static_cast<uint8_t>((4 * T - 8) | (14 - N));
  std::copy(FNonce.begin(), FNonce.end(), B0.begin() + 1);
  uint64_t P = static_cast<uint64_t>(FPayloadSize);
  for (int I = 15; I > N; --I, P >>= 8) B0[I] = static_cast<uint8_t>(P);

  FTail.clear();
  if (FAssociatedDataSize > 0) {
    B0[0] |= 0x40;
    FAssociatedData = true;
    const uint64_t A = static_cast<uint64_t>(FAssociatedDataSize);
    if (A < 0xFF00) {
      FTail = {static_cast<uint8_t>(A >> 8), static_cast<uint8_t>(A)};
    } else if (A <= 0xFFFFFFFF) {
      FTail = {0xFF, 0xFE};
      for (int S = 24; S >= 0; S -= 8) FTail.push_back(static_cast<uint8_t>(A >> S));
    } else {
      FTail = {0xFF, 0xFF};
      for (int S = 56; S >= 0; S -= 8) FTail.push_back(static_cast<uint8_t>(A >> S));
    }
  } else {
    FAssociatedData = false;
  }
  CipherByteBlock(B0, FAEADY);

  FAEADCtr0.assign(16, 0);
  FAEADCtr0[0] = B0[0] & 7;
  std::copy(FNonce.begin(), FNonce.end(), FAEADCtr0.begin() + 1);
  FVector.assign(16, 0);
  StepCCMCounter(FAEADCtr0, FVector);
  FAEADASize = 0;
  FAEADPSize = 0;
  // The finalisation checks against the values this message was set up with.
  FAEADTagSize = T;
  FAEADDeclaredASize = FAssociatedDataSize;
  FAEADDeclaredPSize = FPayloadSize;
}

void TElBuiltInSymmetricCrypto::ProcessEncryptCCM(const void* Buffer, void* OutBuffer,
                                                  int32_t Size) {
  const uint8_t* In = static_cast<const uint8_t*>(Buffer);
  uint8_t* Out = static_cast<uint8_t*>(OutBuffer);
  if (FAEADY.size() != 16 || FVector.size() != 16)
    Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SInvalidCipherMode);
  TSBSecretBlock128 Y(FAEADY.data());  // the CBC-MAC chain value
  TSBSecretBlock128 K;                 // the keystream block
  for (int32_t Count = Size / 16; Count > 0; --Count, In += 16, Out += 16) {
    // The MAC covers the plaintext block, read before its output is written.
    const uint32_t P0 = GetUInt32LE(In), P1 = GetUInt32LE(In + 4), P2 = GetUInt32LE(In + 8),
                   P3 = GetUInt32LE(In + 12);
    Y.W[0] ^= P0;
    Y.W[1] ^= P1;
    Y.W[2] ^= P2;
    Y.W[3] ^= P3;
    CipherBlock(Y);
    if (FAssociatedData) continue;
    K.Load(FVector.data());
    CipherBlock(K);
    PutUInt32LE(Out, P0 ^ K.W[0]);
    PutUInt32LE(Out + 4, P1 ^ K.W[1]);
    PutUInt32LE(Out + 8, P2 ^ K.W[2]);
    PutUInt32LE(Out + 12, P3 ^ K.W[3]);
    StepCCMCounter(FVector, FVector);
  }
  Y.Store(FAEADY.data());
}

void TElBuiltInSymmetricCrypto::ProcessDecryptCCM(const void* Buffer, void* OutBuffer,
                                                  int32_t Size) {
  const uint8_t* In = static_cast<const uint8_t*>(Buffer);
  uint8_t* Out = static_cast<uint8_t*>(OutBuffer);
  if (FAEADY.size() != 16 || FVector.size() != 16)
    Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SInvalidCipherMode);
  TSBSecretBlock128 Y(FAEADY.data());  // the CBC-MAC chain value
  TSBSecretBlock128 K;                 // the keystream block
  for (int32_t Count = Size / 16; Count > 0; --Count, In += 16, Out += 16) {
    uint32_t P0 = GetUInt32LE(In), P1 = GetUInt32LE(In + 4), P2 = GetUInt32LE(In + 8),
             P3 = GetUInt32LE(In + 12);
    if (!FAssociatedData) {
      K.Load(FVector.data());
      CipherBlock(K);
      P0 ^= K.W[0];
      P1 ^= K.W[1];
      P2 ^= K.W[2];
      P3 ^= K.W[3];
      PutUInt32LE(Out, P0);
      PutUInt32LE(Out + 4, P1);
      PutUInt32LE(Out + 8, P2);
      PutUInt32LE(Out + 12, P3);
      StepCCMCounter(FVector, FVector);
    }
    Y.W[0] ^= P0;
    Y.W[1] ^= P1;
    Y.W[2] ^= P2;
    Y.W[3] ^= P3;
    CipherBlock(Y);
  }
  Y.Store(FAEADY.data());
}

void TElBuiltInSymmetricCrypto::FinalizeEncryptionCCM(void* OutBuffer, int32_t& OutSize) {
  if (FAEADASize != FAEADDeclaredASize || FAEADPSize != FAEADDeclaredPSize)
    Raise(SB_ENGINE_ERROR_INVALID_INPUT_SIZE, SInvalidInputBlockSizeEngine);
  const int32_t A = FAssociatedData ? 0 : static_cast<int32_t>(FTail.size());
  const int32_t Needed = FAEADTagSize + A;
  if (IsQuery(OutBuffer, OutSize)) {
    OutSize = Needed == 0 ? 1 : Needed;
    return;
  }
  if (OutSize < Needed) Raise(SB_ENGINE_ERROR_BUFFER_TOO_SMALL, SBufferTooSmall);
  uint8_t* Out = static_cast<uint8_t*>(OutBuffer);
  if (!FTail.empty()) {
    // After the encryption the bytes past the payload are keystream: the
    // block wipes itself.
    TWipedArray<uint8_t, 16> Block;
    Block.fill(0);
    std::memcpy(Block.data(), FTail.data(), FTail.size());
    ProcessEncryptCCM(Block.data(), Block.data(), 16);
    std::memcpy(Out, Block.data(), A);
    FTail.clear();
  }
  // The tag goes out masked by S0 = E(counter block 0), never stored unmasked.
  TSBSecretBlock128 S0(FAEADCtr0.data());
  CipherBlock(S0);
  for (int32_t I = 0; I < FAEADTagSize; ++I) Out[A + I] = FAEADY[I] ^ S0.Byte(I);
  OutSize = Needed;
  FOperation = CO::coNone;
}

void TElBuiltInSymmetricCrypto::FinalizeDecryptionCCM(void* OutBuffer, int32_t& OutSize) {
  const int64_t L = static_cast<int64_t>(FTail.size());
  const int64_t D = L - FAEADTagSize;
  if (D > INT32_MAX) Raise(SB_ENGINE_ERROR_INVALID_INPUT_SIZE, SInvalidInputBlockSizeEngine);
  if (IsQuery(OutBuffer, OutSize)) {
    OutSize = D <= 0 ? 1 : static_cast<int32_t>(D);
    return;
  }
  if (FAEADASize != FAEADDeclaredASize || FAEADPSize != FAEADDeclaredPSize + FAEADTagSize ||
      FAssociatedData || D < 0) {
    OutSize = -1;
    return;
  }
  if (OutSize < D) Raise(SB_ENGINE_ERROR_BUFFER_TOO_SMALL, SBufferTooSmall);

  uint8_t Received[16];
  std::memcpy(Received, FTail.data() + D, FAEADTagSize);
  ByteArray Plain(FTail.begin(), FTail.begin() + D);
  const int32_t Whole = static_cast<int32_t>(D / 16 * 16);
  ProcessDecryptCCM(Plain.data(), Plain.data(), Whole);
  const int32_t R = static_cast<int32_t>(D) - Whole;
  if (R > 0) {
    // The last keystream block, and the zero-padded last plaintext block into
    // the MAC chain.
    TSBSecretBlock128 K(FVector.data());
    CipherBlock(K);
    TSBSecretBlock128 Y(FAEADY.data());
    for (int32_t I = 0; I < R; ++I) {
      Plain[Whole + I] ^= K.Byte(I);
      Y.XorByte(I, Plain[Whole + I]);
    }
    CipherBlock(Y);
    Y.Store(FAEADY.data());
  }
  // The expected tag: for a forged message, the one the forger wants.
  TSBSecretBlock128 S0(FAEADCtr0.data());
  CipherBlock(S0);
  TWipedArray<uint8_t, 16> Tag;
  for (int I = 0; I < 16; ++I) Tag[I] = FAEADY[I] ^ S0.Byte(I);
  if (!SameBuffers(Tag.data(), Received, FAEADTagSize)) {
    OutSize = -1;
    return;
  }
  if (D > 0) std::memcpy(OutBuffer, Plain.data(), D);
  OutSize = static_cast<int32_t>(D);
}

// ---------------------------------------------------------------------------
// Finalisation dispatch.

// A message must have been started in the same direction: the mode state is
// built by the initialisation.
void TElBuiltInSymmetricCrypto::FinalizeEncryptionAEAD(void* OutBuffer, int32_t& OutSize) {
  // Encryption updates leave less than one block in the tail; more means the
  // message was fed through the decryption updates, which only collect.
  if (FOperation != CO::coEncryption || FTail.size() >= 16)
    Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SInvalidCipherMode);
  if (FMode == CM::cmGCM)
    FinalizeEncryptionGCM(OutBuffer, OutSize);
  else
    FinalizeEncryptionCCM(OutBuffer, OutSize);
}

void TElBuiltInSymmetricCrypto::FinalizeDecryptionAEAD(void* OutBuffer, int32_t& OutSize) {
  if (FOperation != CO::coDecryption)
    Raise(SB_ENGINE_ERROR_INVALID_CIPHER_MODE, SInvalidCipherMode);
  if (FMode == CM::cmGCM)
    FinalizeDecryptionGCM(OutBuffer, OutSize);
  else
    FinalizeDecryptionCCM(OutBuffer, OutSize);
}
