#include "builtin/SBAES.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>

#include "builtin/SBAESTables.h"
#include "platform/pack/SBCPUFeatures.h"
#include "platform/pack/SBUtils.h"
#include "platform/rtl/SecureMemory.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SBAES_X86 1
#endif

namespace {

// Zeroes the vector registers the routines below use, which the compiler
// leaves holding round keys and the blocks made (keystream, in counter mode):
// the routines on the AES instructions are compiled for SSE, which reaches
// only the low 128 bits of xmm0-15, and the table code vectorises into the
// same registers. The schedule routines and those of many blocks end with
// it (the one-block routine zeroes the two registers it uses itself), so
// that nothing of a key or of its output stays there for the next code that
// saves every register to memory (the dynamic linker's lazy binding, a
// signal handler). Zeroing idioms, which the processor handles as it renames
// registers: a few cycles a call.
#ifdef SBAES_X86
inline void ClearCoreRegisters() {
  ClearSSERegisters();
}
#else
inline void ClearCoreRegisters() {}
#endif

// ---------------------------------------------------------------------------
// Constant tables, computed at compile time from the field arithmetic.

constexpr uint8_t GFMul(uint8_t A, uint8_t B) {
  uint8_t Product = 0;
  while (B != 0) {
    if (B & 1) Product ^= A;
    A = static_cast<uint8_t>((A << 1) ^ ((A & 0x80) ? 0x1B : 0));
    B >>= 1;
  }
  return Product;
}

constexpr uint8_t RotL8(uint8_t X, int N) {
  return static_cast<uint8_t>((X << N) | (X >> (8 - N)));
}

constexpr uint32_t RotL32(uint32_t X, int N) {
  return (X << N) | (X >> (32 - N));
}
constexpr uint32_t RotR32(uint32_t X, int N) {
  return (X >> N) | (X << (32 - N));
}

constexpr uint32_t Pack(uint8_t B0, uint8_t B1, uint8_t B2, uint8_t B3) {
  return uint32_t(B0) | (uint32_t(B1) << 8) | (uint32_t(B2) << 16) | (uint32_t(B3) << 24);
}

struct TByteTables {
  std::array<uint8_t, 256> S{};
  std::array<uint8_t, 256> Si{};
};

// The S-box from logarithms: the powers of 3 run through all 255 non-zero
// elements of the field, and the inverse of 3^i is 3^(255 - i). This takes a
// few thousand steps, little enough for any compiler's constant evaluation.
constexpr TByteTables MakeByteTables() {
  std::array<uint8_t, 255> Power{};
  std::array<uint8_t, 256> Log{};
  uint8_t X = 1;
  for (int I = 0; I < 255; ++I) {
    Power[I] = X;
    Log[X] = static_cast<uint8_t>(I);
    X = static_cast<uint8_t>(X ^ GFMul(X, 2));  // X times 3
  }
  TByteTables T;
  for (int A = 0; A < 256; ++A) {
    const uint8_t B = A == 0 ? 0 : Power[(255 - Log[A]) % 255];
    const uint8_t S =
        static_cast<uint8_t>(B ^ RotL8(B, 1) ^ RotL8(B, 2) ^ RotL8(B, 3) ^ RotL8(B, 4) ^ 0x63);
    T.S[A] = S;
    T.Si[S] = static_cast<uint8_t>(A);
  }
  return T;
}

constexpr TByteTables ByteTables = MakeByteTables();

enum class TTableKind { SBox, InvSBox, Te, Td };

constexpr std::array<uint32_t, 256> MakeTable(TTableKind Kind, int Rotation) {
  std::array<uint32_t, 256> Table{};
  for (int X = 0; X < 256; ++X) {
    const uint8_t S = ByteTables.S[X];
    const uint8_t Si = ByteTables.Si[X];
    uint32_t Word = 0;
    switch (Kind) {
      case TTableKind::SBox:
        Word = S;
        break;
      case TTableKind::InvSBox:
        Word = Si;
        break;
      case TTableKind::Te:
        Word = Pack(GFMul(S, 2), S, S, GFMul(S, 3));
        break;
      case TTableKind::Td:
        Word = Pack(GFMul(Si, 14), GFMul(Si, 9), GFMul(Si, 13), GFMul(Si, 11));
        break;
    }
    Table[X] = Rotation == 0 ? Word : RotL32(Word, Rotation);
  }
  return Table;
}

constexpr std::array<uint32_t, 30> MakeRcon() {
  std::array<uint32_t, 30> Rcon{};
  uint8_t X = 1;
  for (auto& Entry : Rcon) {
    Entry = X;
    X = GFMul(X, 2);
  }
  return Rcon;
}

// Spot checks against the values published in FIPS-197.
static_assert(ByteTables.S[0x00] == 0x63 && ByteTables.S[0x53] == 0xED);
static_assert(ByteTables.Si[0x00] == 0x52 && ByteTables.Si[0xFF] == 0x7D);
static_assert(MakeRcon()[9] == 0x36);

}  // namespace

constexpr std::array<uint32_t, 256> AESSBox = MakeTable(TTableKind::SBox, 0);
constexpr std::array<uint32_t, 256> AESInvSBox = MakeTable(TTableKind::InvSBox, 0);
alignas(64) constexpr std::array<uint32_t, 256> AESTe0 = MakeTable(TTableKind::Te, 0);
alignas(64) constexpr std::array<uint32_t, 256> AESTe1 = MakeTable(TTableKind::Te, 8);
alignas(64) constexpr std::array<uint32_t, 256> AESTe2 = MakeTable(TTableKind::Te, 16);
alignas(64) constexpr std::array<uint32_t, 256> AESTe3 = MakeTable(TTableKind::Te, 24);
alignas(64) constexpr std::array<uint32_t, 256> AESTd0 = MakeTable(TTableKind::Td, 0);
alignas(64) constexpr std::array<uint32_t, 256> AESTd1 = MakeTable(TTableKind::Td, 8);
alignas(64) constexpr std::array<uint32_t, 256> AESTd2 = MakeTable(TTableKind::Td, 16);
alignas(64) constexpr std::array<uint32_t, 256> AESTd3 = MakeTable(TTableKind::Td, 24);
constexpr std::array<uint32_t, 30> AESRcon = MakeRcon();

namespace {

// ---------------------------------------------------------------------------
// Key expansion.

inline uint32_t SubWord(uint32_t W) {
  return AESSBox[W & 0xFF] | (AESSBox[(W >> 8) & 0xFF] << 8) | (AESSBox[(W >> 16) & 0xFF] << 16) |
         (AESSBox[W >> 24] << 24);
}

// Nk key words, then Groups groups of Nk words each; every word of the array
// is written. Nk = 8 adds the extra SubWord at the fifth word of a group.
template <int Nk, int Groups, std::size_t Words>
void ExpandKey(const uint8_t* Key, std::array<uint32_t, Words>& W) {
  static_assert(Words == std::size_t(Nk) * (Groups + 1));
  for (int I = 0; I < Nk; ++I) W[I] = GetUInt32LE(Key + 4 * I);
  for (int G = 1; G <= Groups; ++G) {
    const int I = G * Nk;
    W[I] = W[I - Nk] ^ SubWord(RotR32(W[I - 1], 8)) ^ AESRcon[G - 1];
    for (int J = 1; J < Nk; ++J) {
      if (Nk == 8 && J == 4)
        W[I + J] = W[I + J - Nk] ^ SubWord(W[I + J - 1]);
      else
        W[I + J] = W[I + J - Nk] ^ W[I + J - 1];
    }
  }
}

// InvMixColumns of one column, four bytes at once.
inline uint32_t XTimeWord(uint32_t A) {
  return ((A & 0x7F7F7F7Fu) << 1) ^ (((A & 0x80808080u) >> 7) * 0x1Bu);
}

inline uint32_t InvMixColumn(uint32_t A) {
  const uint32_t A2 = XTimeWord(A);
  const uint32_t A4 = XTimeWord(A2);
  const uint32_t A8 = XTimeWord(A4);
  const uint32_t A9 = A8 ^ A;
  const uint32_t A11 = A8 ^ A2 ^ A;
  const uint32_t A13 = A8 ^ A4 ^ A;
  const uint32_t A14 = A8 ^ A4 ^ A2;
  return A14 ^ RotR32(A11, 8) ^ RotR32(A13, 16) ^ RotR32(A9, 24);
}

// Round keys 1 to Nr - 1 become InvMixColumns of themselves.
template <int Nr, std::size_t Words>
void InvertSchedule(std::array<uint32_t, Words>& W) {
  for (int I = 4; I < 4 * Nr; ++I) W[I] = InvMixColumn(W[I]);
  ClearCoreRegisters();
}

}  // namespace

// ---------------------------------------------------------------------------
// Counter blocks. The 16 counter bytes are a 128-bit number, big-endian or
// little-endian, held as two 64-bit halves while the routines step it.

namespace {

inline uint64_t GetUInt64LEBytes(const uint8_t* P) {
  return uint64_t(GetUInt32LE(P)) | (uint64_t(GetUInt32LE(P + 4)) << 32);
}

inline void PutUInt64LEBytes(uint8_t* P, uint64_t V) {
  PutUInt32LE(P, static_cast<uint32_t>(V));
  PutUInt32LE(P + 4, static_cast<uint32_t>(V >> 32));
}

inline void ReadCounter(const uint8_t* Counter, bool LittleEndian, uint64_t& Hi, uint64_t& Lo) {
  if (LittleEndian) {
    Lo = GetUInt64LEBytes(Counter);
    Hi = GetUInt64LEBytes(Counter + 8);
  } else {
    Hi = GetUInt64BE(Counter);
    Lo = GetUInt64BE(Counter + 8);
  }
}

inline void WriteCounter(uint8_t* Counter, bool LittleEndian, uint64_t Hi, uint64_t Lo) {
  if (LittleEndian) {
    PutUInt64LEBytes(Counter, Lo);
    PutUInt64LEBytes(Counter + 8, Hi);
  } else {
    PutUInt64BE(Counter, Hi);
    PutUInt64BE(Counter + 8, Lo);
  }
}

// The counter block's four words in the word convention.
inline void CounterWords(uint64_t Hi, uint64_t Lo, bool LittleEndian, uint32_t& B0, uint32_t& B1,
                         uint32_t& B2, uint32_t& B3) {
  if (LittleEndian) {
    B0 = static_cast<uint32_t>(Lo), B1 = static_cast<uint32_t>(Lo >> 32);
    B2 = static_cast<uint32_t>(Hi), B3 = static_cast<uint32_t>(Hi >> 32);
  } else {
    B0 = __builtin_bswap32(static_cast<uint32_t>(Hi >> 32));
    B1 = __builtin_bswap32(static_cast<uint32_t>(Hi));
    B2 = __builtin_bswap32(static_cast<uint32_t>(Lo >> 32));
    B3 = __builtin_bswap32(static_cast<uint32_t>(Lo));
  }
}

inline void StepCounter(uint64_t& Hi, uint64_t& Lo) {
  if (++Lo == 0) ++Hi;
}

}  // namespace

// ---------------------------------------------------------------------------
// The same cipher on the processor's AES instructions. The schedules are the
// very arrays of the table path: round key r is words 4r..4r+3, which lie in
// memory as the 16 bytes the instructions expect, and the inverted schedule
// is the one of the equivalent inverse cipher that AESDEC runs. Blocks are
// loaded as they lie in memory, so the word convention needs no conversion.
// The instructions take no table lookups, so nothing here depends on the key
// or the data through the cache.

#ifdef SBAES_X86

#define SBAES_NI __attribute__((target("aes,sse4.1,ssse3")))

namespace {

// Blocks encrypted or decrypted together by the many-block routines: enough
// independent blocks to keep the AES units busy through an instruction's
// latency.
constexpr std::size_t NIBatch = 8;

SBAES_NI inline __m128i RoundKey(const uint32_t* W, int R) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(W + 4 * R));
}

// S-box of each byte of W, from AESKEYGENASSIST (whose lowest result word is
// SubWord of the second source word).
SBAES_NI uint32_t SubWordNI(uint32_t W) {
  const __m128i X = _mm_set_epi32(0, 0, static_cast<int>(W), 0);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_aeskeygenassist_si128(X, 0)));
}

// The key expansion of the table path, word for word, with the S-box from
// the instructions.
template <int Nk, int Groups, std::size_t Words>
SBAES_NI void ExpandKeyNI(const uint8_t* Key, std::array<uint32_t, Words>& W) {
  static_assert(Words == std::size_t(Nk) * (Groups + 1));
  for (int I = 0; I < Nk; ++I) W[I] = GetUInt32LE(Key + 4 * I);
  for (int G = 1; G <= Groups; ++G) {
    const int I = G * Nk;
    W[I] = W[I - Nk] ^ SubWordNI(RotR32(W[I - 1], 8)) ^ AESRcon[G - 1];
    for (int J = 1; J < Nk; ++J) {
      if (Nk == 8 && J == 4)
        W[I + J] = W[I + J - Nk] ^ SubWordNI(W[I + J - 1]);
      else
        W[I + J] = W[I + J - Nk] ^ W[I + J - 1];
    }
  }
  ClearCoreRegisters();
}

// Round keys 1 to Nr - 1 through AESIMC (InvMixColumns).
template <int Nr, std::size_t Words>
SBAES_NI void InvertScheduleNI(std::array<uint32_t, Words>& W) {
  for (int R = 1; R < Nr; ++R)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(W.data() + 4 * R),
                     _mm_aesimc_si128(RoundKey(W.data(), R)));
  ClearCoreRegisters();
}

template <int Nr>
SBAES_NI inline __m128i EncryptNI(__m128i B, const uint32_t* W) {
  B = _mm_xor_si128(B, RoundKey(W, 0));
  for (int R = 1; R < Nr; ++R) B = _mm_aesenc_si128(B, RoundKey(W, R));
  return _mm_aesenclast_si128(B, RoundKey(W, Nr));
}

template <int Nr>
SBAES_NI inline __m128i DecryptNI(__m128i B, const uint32_t* W) {
  B = _mm_xor_si128(B, RoundKey(W, Nr));
  for (int R = Nr - 1; R > 0; --R) B = _mm_aesdec_si128(B, RoundKey(W, R));
  return _mm_aesdeclast_si128(B, RoundKey(W, 0));
}

// One block, called once per block by the modes: rather than zero every
// register after each block, the cipher runs in one statement that takes
// every round key through the one register K and zeroes it at its end, and
// the block's register is zeroed once its words are out. The round keys'
// offsets in the schedule, in the order the rounds use them:
#define SBAES_FORWARD_10 "16, 32, 48, 64, 80, 96, 112, 128, 144"
#define SBAES_FORWARD_12 SBAES_FORWARD_10 ", 160, 176"
#define SBAES_FORWARD_14 SBAES_FORWARD_12 ", 192, 208"
#define SBAES_BACKWARD_10 "144, 128, 112, 96, 80, 64, 48, 32, 16"
#define SBAES_BACKWARD_12 "176, 160, " SBAES_BACKWARD_10
#define SBAES_BACKWARD_14 "208, 192, " SBAES_BACKWARD_12
#define SBAES_ENCRYPT(ROUNDS, LAST)                                            \
  "movdqu (%[w]), %[k]\n\tpxor %[k], %[x]\n\t.irp off, " ROUNDS                \
  "\n\tmovdqu \\off(%[w]), %[k]\n\taesenc %[k], %[x]\n\t.endr\n\tmovdqu " LAST \
  "(%[w]), "                                                                   \
  "%[k]\n\taesenclast %[k], %[x]\n\tpxor %[k], %[k]"
#define SBAES_DECRYPT(FIRST, ROUNDS)                                                      \
  "movdqu " FIRST "(%[w]), %[k]\n\tpxor %[k], %[x]\n\t.irp off, " ROUNDS                  \
  "\n\tmovdqu \\off(%[w]), %[k]\n\taesdec %[k], %[x]\n\t.endr\n\tmovdqu (%[w]), %[k]\n\t" \
  "aesdeclast %[k], %[x]\n\tpxor %[k], %[k]"

template <int Nr, bool Encrypt>
SBAES_NI void CryptWordsNI(uint32_t& B0, uint32_t& B1, uint32_t& B2, uint32_t& B3,
                           const uint32_t* W) {
  static_assert(Nr == 10 || Nr == 12 || Nr == 14);
  __m128i X = _mm_set_epi32(static_cast<int>(B3), static_cast<int>(B2), static_cast<int>(B1),
                            static_cast<int>(B0));
  __m128i K;
  uint32_t O0, O1, O2, O3;
  const auto& Schedule = *reinterpret_cast<const uint32_t(*)[4 * (Nr + 1)]>(W);
  // The block leaves the statement in general registers and its register is
  // zeroed there: the compiler keeps no copy of it in another vector register
  // (as it may to take the words out one at a time, with calls in between).
#define SBAES_RUN(CODE)                                                                           \
  __asm__(                                                                                        \
      CODE                                                                                        \
      "\n\tmovd %[x], %[o0]\n\tpextrd $1, %[x], %[o1]\n\tpextrd $2, %[x], %[o2]"                  \
      "\n\tpextrd $3, %[x], %[o3]\n\tpxor %[x], %[x]"                                             \
      : [x] "+x"(X), [k] "=&x"(K), [o0] "=&r"(O0), [o1] "=&r"(O1), [o2] "=&r"(O2), [o3] "=&r"(O3) \
      : [w] "r"(W), "m"(Schedule))
  if constexpr (Encrypt && Nr == 10)
    SBAES_RUN(SBAES_ENCRYPT(SBAES_FORWARD_10, "160"));
  else if constexpr (Encrypt && Nr == 12)
    SBAES_RUN(SBAES_ENCRYPT(SBAES_FORWARD_12, "192"));
  else if constexpr (Encrypt)
    SBAES_RUN(SBAES_ENCRYPT(SBAES_FORWARD_14, "224"));
  else if constexpr (Nr == 10)
    SBAES_RUN(SBAES_DECRYPT("160", SBAES_BACKWARD_10));
  else if constexpr (Nr == 12)
    SBAES_RUN(SBAES_DECRYPT("192", SBAES_BACKWARD_12));
  else
    SBAES_RUN(SBAES_DECRYPT("224", SBAES_BACKWARD_14));
#undef SBAES_RUN
  B0 = O0;
  B1 = O1;
  B2 = O2;
  B3 = O3;
}

#undef SBAES_FORWARD_10
#undef SBAES_FORWARD_12
#undef SBAES_FORWARD_14
#undef SBAES_BACKWARD_10
#undef SBAES_BACKWARD_12
#undef SBAES_BACKWARD_14
#undef SBAES_ENCRYPT
#undef SBAES_DECRYPT

// Eight blocks go through each round together, one round key load serving
// all eight; a remainder of fewer than eight goes a block at a time.
#define SBAES_EACH8(OP) OP(0) OP(1) OP(2) OP(3) OP(4) OP(5) OP(6) OP(7)
#define SBAES_LOAD(I) \
  __m128i X##I = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(In) + I), K);
#define SBAES_ENC(I) X##I = _mm_aesenc_si128(X##I, K);
#define SBAES_ENCLAST(I) X##I = _mm_aesenclast_si128(X##I, K);
#define SBAES_DEC(I) X##I = _mm_aesdec_si128(X##I, K);
#define SBAES_DECLAST(I) X##I = _mm_aesdeclast_si128(X##I, K);
#define SBAES_STORE(I) _mm_storeu_si128(reinterpret_cast<__m128i*>(Out) + I, X##I);

template <int Nr, bool Encrypt>
SBAES_NI void CryptBlocksNI(const uint8_t* In, uint8_t* Out, std::size_t Count, const uint32_t* W) {
  for (; Count >= NIBatch; Count -= NIBatch, In += 16 * NIBatch, Out += 16 * NIBatch) {
    __m128i K = RoundKey(W, Encrypt ? 0 : Nr);
    SBAES_EACH8(SBAES_LOAD)
    if constexpr (Encrypt) {
      for (int R = 1; R < Nr; ++R) {
        K = RoundKey(W, R);
        SBAES_EACH8(SBAES_ENC)
      }
      K = RoundKey(W, Nr);
      SBAES_EACH8(SBAES_ENCLAST)
    } else {
      for (int R = Nr - 1; R > 0; --R) {
        K = RoundKey(W, R);
        SBAES_EACH8(SBAES_DEC)
      }
      K = RoundKey(W, 0);
      SBAES_EACH8(SBAES_DECLAST)
    }
    SBAES_EACH8(SBAES_STORE)
  }
  for (; Count > 0; --Count, In += 16, Out += 16) {
    const __m128i X = _mm_loadu_si128(reinterpret_cast<const __m128i*>(In));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out),
                     Encrypt ? EncryptNI<Nr>(X, W) : DecryptNI<Nr>(X, W));
  }
  ClearCoreRegisters();
}

// The counter block as it lies in memory: on x86 the low lane holds bytes 0..7.
template <bool LittleEndian>
SBAES_NI inline __m128i CounterBlockNI(uint64_t Hi, uint64_t Lo) {
  if constexpr (LittleEndian)
    return _mm_set_epi64x(static_cast<long long>(Hi), static_cast<long long>(Lo));
  else
    return _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(Lo)),
                          static_cast<long long>(__builtin_bswap64(Hi)));
}

// Counter mode, eight blocks a round like CryptBlocksNI. The input is xored
// into the last round key, which AESENCLAST adds at its end.
#define SBAES_CTR(I)                                                     \
  __m128i X##I = _mm_xor_si128(CounterBlockNI<LittleEndian>(Hi, Lo), K); \
  StepCounter(Hi, Lo);
#define SBAES_CTRLAST(I)       \
  X##I = _mm_aesenclast_si128( \
      X##I, _mm_xor_si128(K, _mm_loadu_si128(reinterpret_cast<const __m128i*>(In) + I)));

template <int Nr, bool LittleEndian>
SBAES_NI void CounterBlocksNI(const uint8_t* In, uint8_t* Out, std::size_t Count,
                              uint64_t& Counter0, uint64_t& Counter1, const uint32_t* W) {
  // The halves in locals, so that they stay in registers across the stores.
  uint64_t Hi = Counter0, Lo = Counter1;
  for (; Count >= NIBatch; Count -= NIBatch, In += 16 * NIBatch, Out += 16 * NIBatch) {
    __m128i K = RoundKey(W, 0);
    SBAES_EACH8(SBAES_CTR)
    for (int R = 1; R < Nr; ++R) {
      K = RoundKey(W, R);
      SBAES_EACH8(SBAES_ENC)
    }
    K = RoundKey(W, Nr);
    SBAES_EACH8(SBAES_CTRLAST)
    SBAES_EACH8(SBAES_STORE)
  }
  for (; Count > 0; --Count, In += 16, Out += 16) {
    const __m128i X = EncryptNI<Nr>(CounterBlockNI<LittleEndian>(Hi, Lo), W);
    StepCounter(Hi, Lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out),
                     _mm_xor_si128(X, _mm_loadu_si128(reinterpret_cast<const __m128i*>(In))));
  }
  Counter0 = Hi;
  Counter1 = Lo;
  ClearCoreRegisters();
}

#undef SBAES_CTR
#undef SBAES_CTRLAST
#undef SBAES_EACH8
#undef SBAES_LOAD
#undef SBAES_ENC
#undef SBAES_ENCLAST
#undef SBAES_DEC
#undef SBAES_DECLAST
#undef SBAES_STORE

bool ProcessorHasAESInstructions() {
  const TCPUFeatures& F = CPUFeatures();
  return F.AES && F.SSE41 && F.SSSE3;
}

}  // namespace

#undef SBAES_NI

#else

namespace {

bool ProcessorHasAESInstructions() {
  return false;
}

}  // namespace

#endif

namespace {

// Whether the routines run on the AES instructions, chosen once from what the
// processor offers.
std::atomic<bool> InstructionsInUse{ProcessorHasAESInstructions()};

inline bool UsingInstructions() {
  return InstructionsInUse.load(std::memory_order_relaxed);
}

}  // namespace

bool AESInstructionsAvailable() {
  return ProcessorHasAESInstructions();
}

bool UseAESInstructions(bool Enable) {
  const bool InUse = Enable && ProcessorHasAESInstructions();
  InstructionsInUse.store(InUse, std::memory_order_relaxed);
  return InUse;
}

// With the instructions, each public routine below hands its work to the
// routine above; otherwise it runs the table code.
#ifdef SBAES_X86
#define SBAES_DISPATCH(...) \
  if (UsingInstructions()) return __VA_ARGS__
#else
#define SBAES_DISPATCH(...)
#endif

void ExpandAESKey128(const uint8_t* Key, TAESExpandedKey128& ExpandedKey) {
  SBAES_DISPATCH(ExpandKeyNI<4, 10>(Key, ExpandedKey));
  ExpandKey<4, 10>(Key, ExpandedKey);
}

void ExpandAESKey192(const uint8_t* Key, TAESExpandedKey192& ExpandedKey) {
  SBAES_DISPATCH(ExpandKeyNI<6, 8>(Key, ExpandedKey));
  ExpandKey<6, 8>(Key, ExpandedKey);
}

void ExpandAESKey256(const uint8_t* Key, TAESExpandedKey256& ExpandedKey) {
  SBAES_DISPATCH(ExpandKeyNI<8, 7>(Key, ExpandedKey));
  ExpandKey<8, 7>(Key, ExpandedKey);
}

void InvertAESSchedule128(TAESExpandedKey128& ExpandedKey) {
  SBAES_DISPATCH(InvertScheduleNI<10>(ExpandedKey));
  InvertSchedule<10>(ExpandedKey);
}
void InvertAESSchedule192(TAESExpandedKey192& ExpandedKey) {
  SBAES_DISPATCH(InvertScheduleNI<12>(ExpandedKey));
  InvertSchedule<12>(ExpandedKey);
}
void InvertAESSchedule256(TAESExpandedKey256& ExpandedKey) {
  SBAES_DISPATCH(InvertScheduleNI<14>(ExpandedKey));
  InvertSchedule<14>(ExpandedKey);
}

// ---------------------------------------------------------------------------
// Block rounds. Each round computes four new column words from the old ones
// with four table lookups and the round key; the rounds are written out.

#define AES_B0(X) ((X)&0xFF)
#define AES_B1(X) (((X) >> 8) & 0xFF)
#define AES_B2(X) (((X) >> 16) & 0xFF)
#define AES_B3(X) ((X) >> 24)

// Forward round r: t_c = Te0[s_c] ^ Te1[s_(c+1)] ^ Te2[s_(c+2)] ^ Te3[s_(c+3)] ^ w[4r+c].
#define AES_ENC_ROUND(T0, T1, T2, T3, S0, S1, S2, S3, R)                                   \
  T0 = AESTe0[AES_B0(S0)] ^ AESTe1[AES_B1(S1)] ^ AESTe2[AES_B2(S2)] ^ AESTe3[AES_B3(S3)] ^ \
       W[4 * (R) + 0];                                                                     \
  T1 = AESTe0[AES_B0(S1)] ^ AESTe1[AES_B1(S2)] ^ AESTe2[AES_B2(S3)] ^ AESTe3[AES_B3(S0)] ^ \
       W[4 * (R) + 1];                                                                     \
  T2 = AESTe0[AES_B0(S2)] ^ AESTe1[AES_B1(S3)] ^ AESTe2[AES_B2(S0)] ^ AESTe3[AES_B3(S1)] ^ \
       W[4 * (R) + 2];                                                                     \
  T3 = AESTe0[AES_B0(S3)] ^ AESTe1[AES_B1(S0)] ^ AESTe2[AES_B2(S1)] ^ AESTe3[AES_B3(S2)] ^ \
       W[4 * (R) + 3]

// Last forward round: S-box bytes in their rows, then the last round key.
#define AES_ENC_LAST_COLUMN(S0, S1, S2, S3, K)                                      \
  (AESSBox[AES_B0(S0)] ^ (AESSBox[AES_B1(S1)] << 8) ^ (AESSBox[AES_B2(S2)] << 16) ^ \
   (AESSBox[AES_B3(S3)] << 24) ^ (K))

// Inverse round r: t_c = Td0[s_c] ^ Td1[s_(c-1)] ^ Td2[s_(c-2)] ^ Td3[s_(c-3)] ^ dw[4r+c].
#define AES_DEC_ROUND(T0, T1, T2, T3, S0, S1, S2, S3, R)                                   \
  T0 = AESTd0[AES_B0(S0)] ^ AESTd1[AES_B1(S3)] ^ AESTd2[AES_B2(S2)] ^ AESTd3[AES_B3(S1)] ^ \
       W[4 * (R) + 0];                                                                     \
  T1 = AESTd0[AES_B0(S1)] ^ AESTd1[AES_B1(S0)] ^ AESTd2[AES_B2(S3)] ^ AESTd3[AES_B3(S2)] ^ \
       W[4 * (R) + 1];                                                                     \
  T2 = AESTd0[AES_B0(S2)] ^ AESTd1[AES_B1(S1)] ^ AESTd2[AES_B2(S0)] ^ AESTd3[AES_B3(S3)] ^ \
       W[4 * (R) + 2];                                                                     \
  T3 = AESTd0[AES_B0(S3)] ^ AESTd1[AES_B1(S2)] ^ AESTd2[AES_B2(S1)] ^ AESTd3[AES_B3(S0)] ^ \
       W[4 * (R) + 3]

#define AES_DEC_LAST_COLUMN(S0, S1, S2, S3, K)                                               \
  (AESInvSBox[AES_B0(S0)] ^ (AESInvSBox[AES_B1(S1)] << 8) ^ (AESInvSBox[AES_B2(S2)] << 16) ^ \
   (AESInvSBox[AES_B3(S3)] << 24) ^ (K))

#define AES_ENC_FINISH(NR)                                   \
  B0 = AES_ENC_LAST_COLUMN(S0, S1, S2, S3, W[4 * (NR) + 0]); \
  B1 = AES_ENC_LAST_COLUMN(S1, S2, S3, S0, W[4 * (NR) + 1]); \
  B2 = AES_ENC_LAST_COLUMN(S2, S3, S0, S1, W[4 * (NR) + 2]); \
  B3 = AES_ENC_LAST_COLUMN(S3, S0, S1, S2, W[4 * (NR) + 3])

#define AES_DEC_FINISH                            \
  B0 = AES_DEC_LAST_COLUMN(S0, S3, S2, S1, W[0]); \
  B1 = AES_DEC_LAST_COLUMN(S1, S0, S3, S2, W[1]); \
  B2 = AES_DEC_LAST_COLUMN(S2, S1, S0, S3, W[2]); \
  B3 = AES_DEC_LAST_COLUMN(S3, S2, S1, S0, W[3])

namespace {

// The forward cipher with Nr rounds (10, 12 or 14); the rounds of the longer
// keys are the same rounds continued.
template <int Nr, std::size_t Words>
[[gnu::always_inline]] inline void EncryptWords(uint32_t& B0, uint32_t& B1, uint32_t& B2,
                                                uint32_t& B3,
                                                const std::array<uint32_t, Words>& W) {
  uint32_t S0 = B0 ^ W[0], S1 = B1 ^ W[1], S2 = B2 ^ W[2], S3 = B3 ^ W[3];
  uint32_t T0, T1, T2, T3;
  AES_ENC_ROUND(T0, T1, T2, T3, S0, S1, S2, S3, 1);
  AES_ENC_ROUND(S0, S1, S2, S3, T0, T1, T2, T3, 2);
  AES_ENC_ROUND(T0, T1, T2, T3, S0, S1, S2, S3, 3);
  AES_ENC_ROUND(S0, S1, S2, S3, T0, T1, T2, T3, 4);
  AES_ENC_ROUND(T0, T1, T2, T3, S0, S1, S2, S3, 5);
  AES_ENC_ROUND(S0, S1, S2, S3, T0, T1, T2, T3, 6);
  AES_ENC_ROUND(T0, T1, T2, T3, S0, S1, S2, S3, 7);
  AES_ENC_ROUND(S0, S1, S2, S3, T0, T1, T2, T3, 8);
  AES_ENC_ROUND(T0, T1, T2, T3, S0, S1, S2, S3, 9);
  if constexpr (Nr >= 12) {
    AES_ENC_ROUND(S0, S1, S2, S3, T0, T1, T2, T3, 10);
    AES_ENC_ROUND(T0, T1, T2, T3, S0, S1, S2, S3, 11);
  }
  if constexpr (Nr >= 14) {
    AES_ENC_ROUND(S0, S1, S2, S3, T0, T1, T2, T3, 12);
    AES_ENC_ROUND(T0, T1, T2, T3, S0, S1, S2, S3, 13);
  }
  S0 = T0, S1 = T1, S2 = T2, S3 = T3;
  AES_ENC_FINISH(Nr);
}

// The equivalent inverse cipher with Nr rounds, from round Nr - 1 down.
template <int Nr, std::size_t Words>
[[gnu::always_inline]] inline void DecryptWords(uint32_t& B0, uint32_t& B1, uint32_t& B2,
                                                uint32_t& B3,
                                                const std::array<uint32_t, Words>& W) {
  uint32_t S0 = B0 ^ W[4 * Nr], S1 = B1 ^ W[4 * Nr + 1], S2 = B2 ^ W[4 * Nr + 2],
           S3 = B3 ^ W[4 * Nr + 3];
  uint32_t T0, T1, T2, T3;
  if constexpr (Nr >= 14) {
    AES_DEC_ROUND(T0, T1, T2, T3, S0, S1, S2, S3, 13);
    AES_DEC_ROUND(S0, S1, S2, S3, T0, T1, T2, T3, 12);
  }
  if constexpr (Nr >= 12) {
    AES_DEC_ROUND(T0, T1, T2, T3, S0, S1, S2, S3, 11);
    AES_DEC_ROUND(S0, S1, S2, S3, T0, T1, T2, T3, 10);
  }
  AES_DEC_ROUND(T0, T1, T2, T3, S0, S1, S2, S3, 9);
  AES_DEC_ROUND(S0, S1, S2, S3, T0, T1, T2, T3, 8);
  AES_DEC_ROUND(T0, T1, T2, T3, S0, S1, S2, S3, 7);
  AES_DEC_ROUND(S0, S1, S2, S3, T0, T1, T2, T3, 6);
  AES_DEC_ROUND(T0, T1, T2, T3, S0, S1, S2, S3, 5);
  AES_DEC_ROUND(S0, S1, S2, S3, T0, T1, T2, T3, 4);
  AES_DEC_ROUND(T0, T1, T2, T3, S0, S1, S2, S3, 3);
  AES_DEC_ROUND(S0, S1, S2, S3, T0, T1, T2, T3, 2);
  AES_DEC_ROUND(T0, T1, T2, T3, S0, S1, S2, S3, 1);
  S0 = T0, S1 = T1, S2 = T2, S3 = T3;
  AES_DEC_FINISH;
}

// Count blocks from In to Out, each block's words kept in registers from its
// load to its store (no round trip through memory between the two).
template <int Nr, bool Encrypt, std::size_t Words>
void CryptBlocks(const uint8_t* In, uint8_t* Out, std::size_t Count,
                 const std::array<uint32_t, Words>& W) {
  for (; Count > 0; --Count, In += 16, Out += 16) {
    uint32_t B0 = GetUInt32LE(In), B1 = GetUInt32LE(In + 4), B2 = GetUInt32LE(In + 8),
             B3 = GetUInt32LE(In + 12);
    if constexpr (Encrypt)
      EncryptWords<Nr>(B0, B1, B2, B3, W);
    else
      DecryptWords<Nr>(B0, B1, B2, B3, W);
    PutUInt32LE(Out, B0);
    PutUInt32LE(Out + 4, B1);
    PutUInt32LE(Out + 8, B2);
    PutUInt32LE(Out + 12, B3);
  }
  ClearCoreRegisters();
}

// Counter mode a block at a time, the counter block made in registers.
template <int Nr, std::size_t Words>
void CounterBlocks(const uint8_t* In, uint8_t* Out, std::size_t Count, uint64_t& Hi, uint64_t& Lo,
                   bool LittleEndian, const std::array<uint32_t, Words>& W) {
  for (; Count > 0; --Count, In += 16, Out += 16) {
    uint32_t B0, B1, B2, B3;
    CounterWords(Hi, Lo, LittleEndian, B0, B1, B2, B3);
    EncryptWords<Nr>(B0, B1, B2, B3, W);
    StepCounter(Hi, Lo);
    PutUInt32LE(Out, GetUInt32LE(In) ^ B0);
    PutUInt32LE(Out + 4, GetUInt32LE(In + 4) ^ B1);
    PutUInt32LE(Out + 8, GetUInt32LE(In + 8) ^ B2);
    PutUInt32LE(Out + 12, GetUInt32LE(In + 12) ^ B3);
  }
  ClearCoreRegisters();
}

// Either path of counter mode for Nr rounds.
template <int Nr, std::size_t Words>
void CounterMode(const uint8_t* In, uint8_t* Out, std::size_t Count, uint8_t* Counter,
                 bool LittleEndian, const std::array<uint32_t, Words>& W) {
  uint64_t Hi, Lo;
  ReadCounter(Counter, LittleEndian, Hi, Lo);
#ifdef SBAES_X86
  if (UsingInstructions()) {
    if (LittleEndian)
      CounterBlocksNI<Nr, true>(In, Out, Count, Hi, Lo, W.data());
    else
      CounterBlocksNI<Nr, false>(In, Out, Count, Hi, Lo, W.data());
  } else
#endif
    CounterBlocks<Nr>(In, Out, Count, Hi, Lo, LittleEndian, W);
  WriteCounter(Counter, LittleEndian, Hi, Lo);
}

}  // namespace

void CipherAESBlock128(uint32_t& B0, uint32_t& B1, uint32_t& B2, uint32_t& B3,
                       const TAESExpandedKey128& W) {
  SBAES_DISPATCH(CryptWordsNI<10, true>(B0, B1, B2, B3, W.data()));
  EncryptWords<10>(B0, B1, B2, B3, W);
}

void CipherAESBlock192(uint32_t& B0, uint32_t& B1, uint32_t& B2, uint32_t& B3,
                       const TAESExpandedKey192& W) {
  SBAES_DISPATCH(CryptWordsNI<12, true>(B0, B1, B2, B3, W.data()));
  EncryptWords<12>(B0, B1, B2, B3, W);
}

void CipherAESBlock256(uint32_t& B0, uint32_t& B1, uint32_t& B2, uint32_t& B3,
                       const TAESExpandedKey256& W) {
  SBAES_DISPATCH(CryptWordsNI<14, true>(B0, B1, B2, B3, W.data()));
  EncryptWords<14>(B0, B1, B2, B3, W);
}

void InvCipherAESBlock128(uint32_t& B0, uint32_t& B1, uint32_t& B2, uint32_t& B3,
                          const TAESExpandedKey128& W) {
  SBAES_DISPATCH(CryptWordsNI<10, false>(B0, B1, B2, B3, W.data()));
  DecryptWords<10>(B0, B1, B2, B3, W);
}

void InvCipherAESBlock192(uint32_t& B0, uint32_t& B1, uint32_t& B2, uint32_t& B3,
                          const TAESExpandedKey192& W) {
  SBAES_DISPATCH(CryptWordsNI<12, false>(B0, B1, B2, B3, W.data()));
  DecryptWords<12>(B0, B1, B2, B3, W);
}

void InvCipherAESBlock256(uint32_t& B0, uint32_t& B1, uint32_t& B2, uint32_t& B3,
                          const TAESExpandedKey256& W) {
  SBAES_DISPATCH(CryptWordsNI<14, false>(B0, B1, B2, B3, W.data()));
  DecryptWords<14>(B0, B1, B2, B3, W);
}

void CipherAESBlocks128(const uint8_t* In, uint8_t* Out, std::size_t Count,
                        const TAESExpandedKey128& ExpandedKey) {
  SBAES_DISPATCH(CryptBlocksNI<10, true>(In, Out, Count, ExpandedKey.data()));
  CryptBlocks<10, true>(In, Out, Count, ExpandedKey);
}
void CipherAESBlocks192(const uint8_t* In, uint8_t* Out, std::size_t Count,
                        const TAESExpandedKey192& ExpandedKey) {
  SBAES_DISPATCH(CryptBlocksNI<12, true>(In, Out, Count, ExpandedKey.data()));
  CryptBlocks<12, true>(In, Out, Count, ExpandedKey);
}
void CipherAESBlocks256(const uint8_t* In, uint8_t* Out, std::size_t Count,
                        const TAESExpandedKey256& ExpandedKey) {
  SBAES_DISPATCH(CryptBlocksNI<14, true>(In, Out, Count, ExpandedKey.data()));
  CryptBlocks<14, true>(In, Out, Count, ExpandedKey);
}
void InvCipherAESBlocks128(const uint8_t* In, uint8_t* Out, std::size_t Count,
                           const TAESExpandedKey128& ExpandedKey) {
  SBAES_DISPATCH(CryptBlocksNI<10, false>(In, Out, Count, ExpandedKey.data()));
  CryptBlocks<10, false>(In, Out, Count, ExpandedKey);
}
void InvCipherAESBlocks192(const uint8_t* In, uint8_t* Out, std::size_t Count,
                           const TAESExpandedKey192& ExpandedKey) {
  SBAES_DISPATCH(CryptBlocksNI<12, false>(In, Out, Count, ExpandedKey.data()));
  CryptBlocks<12, false>(In, Out, Count, ExpandedKey);
}
void InvCipherAESBlocks256(const uint8_t* In, uint8_t* Out, std::size_t Count,
                           const TAESExpandedKey256& ExpandedKey) {
  SBAES_DISPATCH(CryptBlocksNI<14, false>(In, Out, Count, ExpandedKey.data()));
  CryptBlocks<14, false>(In, Out, Count, ExpandedKey);
}

void CipherAESCounterBlocks128(const uint8_t* In, uint8_t* Out, std::size_t Count, uint8_t* Counter,
                               bool LittleEndian, const TAESExpandedKey128& ExpandedKey) {
  CounterMode<10>(In, Out, Count, Counter, LittleEndian, ExpandedKey);
}
void CipherAESCounterBlocks192(const uint8_t* In, uint8_t* Out, std::size_t Count, uint8_t* Counter,
                               bool LittleEndian, const TAESExpandedKey192& ExpandedKey) {
  CounterMode<12>(In, Out, Count, Counter, LittleEndian, ExpandedKey);
}
void CipherAESCounterBlocks256(const uint8_t* In, uint8_t* Out, std::size_t Count, uint8_t* Counter,
                               bool LittleEndian, const TAESExpandedKey256& ExpandedKey) {
  CounterMode<14>(In, Out, Count, Counter, LittleEndian, ExpandedKey);
}

#undef AES_B0
#undef AES_B1
#undef AES_B2
#undef AES_B3
#undef AES_ENC_ROUND
#undef AES_ENC_LAST_COLUMN
#undef AES_DEC_ROUND
#undef AES_DEC_LAST_COLUMN
#undef AES_ENC_FINISH
#undef AES_DEC_FINISH
#undef SBAES_DISPATCH

// ---------------------------------------------------------------------------
// Byte buffers.

void SplitAESBlock(const TAESBuffer& Buffer, uint32_t& B0, uint32_t& B1, uint32_t& B2,
                   uint32_t& B3) {
  B0 = GetUInt32LE(Buffer.data());
  B1 = GetUInt32LE(Buffer.data() + 4);
  B2 = GetUInt32LE(Buffer.data() + 8);
  B3 = GetUInt32LE(Buffer.data() + 12);
}

void JoinAESBlock(uint32_t B0, uint32_t B1, uint32_t B2, uint32_t B3, TAESBuffer& Buffer) {
  PutUInt32LE(Buffer.data(), B0);
  PutUInt32LE(Buffer.data() + 4, B1);
  PutUInt32LE(Buffer.data() + 8, B2);
  PutUInt32LE(Buffer.data() + 12, B3);
}

void CipherAESBuffer128(const TAESBuffer& Input, const TAESExpandedKey128& ExpandedKey,
                        TAESBuffer& Output) {
  // The whole input is read into the words before the output is written, so
  // Input and Output may be the same buffer.
  uint32_t B0, B1, B2, B3;
  SplitAESBlock(Input, B0, B1, B2, B3);
  CipherAESBlock128(B0, B1, B2, B3, ExpandedKey);
  JoinAESBlock(B0, B1, B2, B3, Output);
}
