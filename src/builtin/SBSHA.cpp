#include "builtin/SBSHA.h"

#include <atomic>
#include <bit>
#include <cstring>

#include "platform/pack/SBCPUFeatures.h"
#include "platform/pack/SBUtils.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SBSHA_X86 1
#endif

namespace {

constexpr uint32_t K0 = 0x5A827999;
constexpr uint32_t K1 = 0x6ED9EBA1;
constexpr uint32_t K2 = 0x8F1BBCDC;
constexpr uint32_t K3 = 0xCA62C1D6;

}  // namespace

void StartSHA1(TSHA1Context& Context) {
  Context.Size = 0;
  Context.Buffer.fill(0);
  Context.BufSize = 0;
  Context.A = 0x67452301;
  Context.B = 0xEFCDAB89;
  Context.C = 0x98BADCFE;
  Context.D = 0x10325476;
  Context.E = 0xC3D2E1F0;
}

// The 80 steps are written out. Instead of renaming the five working
// variables after every step, each step uses them in rotated roles: the step
// computes e += ROTL5(a) + f(b, c, d) + K + W and b := ROTL30(b), and the next
// step sees (e, a, b, c, d) as its (a, b, c, d, e).
#define SHA1_F0(B, C, D) ((D) ^ ((B) & ((C) ^ (D))))  // (b and c) or (not b and d)
#define SHA1_F1(B, C, D) ((B) ^ (C) ^ (D))
#define SHA1_F2(B, C, D) (((B) & (C)) | ((D) & ((B) | (C))))  // majority

// Schedule word t >= 16, stored in the context's scratch as it is made.
#define SHA1_W(T) (W[T] = std::rotl(W[(T)-3] ^ W[(T)-8] ^ W[(T)-14] ^ W[(T)-16], 1))

#define SHA1_STEP(F, K, Wt, A, B, C, D, E)        \
  E += std::rotl(A, 5) + F(B, C, D) + (K) + (Wt); \
  B = std::rotl(B, 30)

#define SHA1_5(F, K, T, WFN)                    \
  SHA1_STEP(F, K, WFN((T) + 0), a, b, c, d, e); \
  SHA1_STEP(F, K, WFN((T) + 1), e, a, b, c, d); \
  SHA1_STEP(F, K, WFN((T) + 2), d, e, a, b, c); \
  SHA1_STEP(F, K, WFN((T) + 3), c, d, e, a, b); \
  SHA1_STEP(F, K, WFN((T) + 4), b, c, d, e, a)

#define SHA1_WLOAD(T) W[T]

namespace {

// The 80 steps over the schedule W (80 words, the first 16 given; the others
// are written as they are made) into the chaining value H.
[[gnu::always_inline]] inline void CompressSHA1Portable(uint32_t* W, uint32_t* H) {
  uint32_t a = H[0], b = H[1], c = H[2], d = H[3], e = H[4];

  SHA1_5(SHA1_F0, K0, 0, SHA1_WLOAD);
  SHA1_5(SHA1_F0, K0, 5, SHA1_WLOAD);
  SHA1_5(SHA1_F0, K0, 10, SHA1_WLOAD);
  SHA1_STEP(SHA1_F0, K0, W[15], a, b, c, d, e);
  SHA1_STEP(SHA1_F0, K0, SHA1_W(16), e, a, b, c, d);
  SHA1_STEP(SHA1_F0, K0, SHA1_W(17), d, e, a, b, c);
  SHA1_STEP(SHA1_F0, K0, SHA1_W(18), c, d, e, a, b);
  SHA1_STEP(SHA1_F0, K0, SHA1_W(19), b, c, d, e, a);

  SHA1_5(SHA1_F1, K1, 20, SHA1_W);
  SHA1_5(SHA1_F1, K1, 25, SHA1_W);
  SHA1_5(SHA1_F1, K1, 30, SHA1_W);
  SHA1_5(SHA1_F1, K1, 35, SHA1_W);

  SHA1_5(SHA1_F2, K2, 40, SHA1_W);
  SHA1_5(SHA1_F2, K2, 45, SHA1_W);
  SHA1_5(SHA1_F2, K2, 50, SHA1_W);
  SHA1_5(SHA1_F2, K2, 55, SHA1_W);

  SHA1_5(SHA1_F1, K3, 60, SHA1_W);
  SHA1_5(SHA1_F1, K3, 65, SHA1_W);
  SHA1_5(SHA1_F1, K3, 70, SHA1_W);
  SHA1_5(SHA1_F1, K3, 75, SHA1_W);

  H[0] += a;
  H[1] += b;
  H[2] += c;
  H[3] += d;
  H[4] += e;
}

void ProcessSHA1BlockPortable(const void* Chunk, TSHA1Context& Context) {
  const uint8_t* P = static_cast<const uint8_t*>(Chunk);
  uint32_t* W = Context.LChunk.data();
  for (int T = 0; T < 16; ++T) W[T] = GetUInt32BE(P + 4 * T);
  uint32_t H[5] = {Context.A, Context.B, Context.C, Context.D, Context.E};
  CompressSHA1Portable(W, H);
  Context.A = H[0];
  Context.B = H[1];
  Context.C = H[2];
  Context.D = H[3];
  Context.E = H[4];
}

// The block of the inner and of the outer hash of an HMAC-SHA1 link: the
// 20-byte value (words 0 to 4, filled in per link), the padding byte and the
// length of the message after the 64-byte padded key, 84 bytes.
constexpr uint32_t LinkPad = 0x80000000u;
constexpr uint32_t LinkBits = (64 + 20) * 8;

void AdvanceSHA1HMACChainsPortable(const TSHA1HMACKey& Key, TSHA1HMACChain* Chains,
                                   size_t ChainCount, uint32_t Count) {
  // The schedule and the chaining value hold key-dependent words: wiped on
  // every way out.
  TWipedArray<uint32_t, 80> W;
  TWipedArray<uint32_t, 5> H;
  W.fill(0);
  W[5] = LinkPad;
  W[15] = LinkBits;
  for (size_t I = 0; I < ChainCount; ++I) {
    TSHA1HMACChain& Chain = Chains[I];
    for (uint32_t N = Count; N > 0; --N) {
      for (int J = 0; J < 5; ++J) {
        W[J] = Chain.U[J];
        H[J] = Key.Inner[J];
      }
      CompressSHA1Portable(W.data(), H.data());
      for (int J = 0; J < 5; ++J) {
        W[J] = H[J];
        Chain.U[J] = Key.Outer[J];
      }
      CompressSHA1Portable(W.data(), Chain.U);
      for (int J = 0; J < 5; ++J) Chain.T[J] ^= Chain.U[J];
    }
  }
}

#ifdef SBSHA_X86

// The same compression on the processor's SHA instructions. The four-word
// vectors hold the words in reversed lane order (W[t] in the top lane), as the
// instructions expect: ABCD the chaining value's A to D, E its E in the top
// lane over zeros, M the four groups of four schedule words. With
// KeepSchedule the schedule is also written to Schedule (as LChunk holds it),
// so that a context looks the same afterwards whichever path compressed the
// block.
template <bool KeepSchedule>
[[gnu::always_inline]] __attribute__((target("sha,sse4.1,ssse3"))) inline void CompressSHA1SHANI(
    __m128i& ABCD, __m128i& E, __m128i (&M)[4], __m128i* Schedule) {
  const __m128i ABCDSaved = ABCD;
  const __m128i ESaved = E;
  __m128i E0, E1;

#define SHA1NI_STORE(G, V) \
  if constexpr (KeepSchedule) _mm_storeu_si128(Schedule + (G), _mm_shuffle_epi32((V), 0x1B))
  // W[4g..4g+3] from the four groups before it, into the slot of group g-4.
#define SHA1NI_NEXT(G)                                                                 \
  M[(G)&3] = _mm_sha1msg2_epu32(                                                       \
      _mm_xor_si128(_mm_sha1msg1_epu32(M[(G)&3], M[((G) + 1) & 3]), M[((G) + 2) & 3]), \
      M[((G) + 3) & 3]);                                                               \
  SHA1NI_STORE(G, M[(G)&3])
  // Four steps; Ein already holds e + W for them, Eout receives a for the next group.
#define SHA1NI_ROUNDS(G, Ein, Eout, F) \
  Eout = ABCD;                         \
  ABCD = _mm_sha1rnds4_epu32(ABCD, Ein, F)
#define SHA1NI_GROUP(G, Ein, Eout, F)       \
  SHA1NI_NEXT(G);                           \
  Ein = _mm_sha1nexte_epu32(Ein, M[(G)&3]); \
  SHA1NI_ROUNDS(G, Ein, Eout, F)

  SHA1NI_STORE(0, M[0]);
  SHA1NI_STORE(1, M[1]);
  SHA1NI_STORE(2, M[2]);
  SHA1NI_STORE(3, M[3]);
  E0 = _mm_add_epi32(ESaved, M[0]);
  SHA1NI_ROUNDS(0, E0, E1, 0);
  E1 = _mm_sha1nexte_epu32(E1, M[1]);
  SHA1NI_ROUNDS(1, E1, E0, 0);
  E0 = _mm_sha1nexte_epu32(E0, M[2]);
  SHA1NI_ROUNDS(2, E0, E1, 0);
  E1 = _mm_sha1nexte_epu32(E1, M[3]);
  SHA1NI_ROUNDS(3, E1, E0, 0);
  SHA1NI_GROUP(4, E0, E1, 0);
  SHA1NI_GROUP(5, E1, E0, 1);
  SHA1NI_GROUP(6, E0, E1, 1);
  SHA1NI_GROUP(7, E1, E0, 1);
  SHA1NI_GROUP(8, E0, E1, 1);
  SHA1NI_GROUP(9, E1, E0, 1);
  SHA1NI_GROUP(10, E0, E1, 2);
  SHA1NI_GROUP(11, E1, E0, 2);
  SHA1NI_GROUP(12, E0, E1, 2);
  SHA1NI_GROUP(13, E1, E0, 2);
  SHA1NI_GROUP(14, E0, E1, 2);
  SHA1NI_GROUP(15, E1, E0, 3);
  SHA1NI_GROUP(16, E0, E1, 3);
  SHA1NI_GROUP(17, E1, E0, 3);
  SHA1NI_GROUP(18, E0, E1, 3);
  SHA1NI_GROUP(19, E1, E0, 3);

#undef SHA1NI_STORE
#undef SHA1NI_NEXT
#undef SHA1NI_ROUNDS
#undef SHA1NI_GROUP

  // E0 holds the a of the last group: its rotation is the final e (the lanes
  // below it come from ESaved, zeros).
  E = _mm_sha1nexte_epu32(E0, ESaved);
  ABCD = _mm_add_epi32(ABCD, ABCDSaved);
}

__attribute__((target("sha,sse4.1,ssse3"))) void ProcessSHA1BlockSHANI(const void* Chunk,
                                                                       TSHA1Context& Context) {
  const __m128i ByteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  const __m128i* In = static_cast<const __m128i*>(Chunk);
  __m128i ABCD = _mm_set_epi32(static_cast<int>(Context.A), static_cast<int>(Context.B),
                               static_cast<int>(Context.C), static_cast<int>(Context.D));
  __m128i E = _mm_set_epi32(static_cast<int>(Context.E), 0, 0, 0);
  // The block's words, which may be key bytes (an HMAC's padded key, a long
  // key itself), lie in this frame: wiped once the schedule is made.
  __m128i M[4];
  for (int G = 0; G < 4; ++G) M[G] = _mm_shuffle_epi8(_mm_loadu_si128(In + G), ByteSwap);
  CompressSHA1SHANI<true>(ABCD, E, M, reinterpret_cast<__m128i*>(Context.LChunk.data()));
  WipeObject(M);
  Context.A = static_cast<uint32_t>(_mm_extract_epi32(ABCD, 3));
  Context.B = static_cast<uint32_t>(_mm_extract_epi32(ABCD, 2));
  Context.C = static_cast<uint32_t>(_mm_extract_epi32(ABCD, 1));
  Context.D = static_cast<uint32_t>(_mm_extract_epi32(ABCD, 0));
  Context.E = static_cast<uint32_t>(_mm_extract_epi32(E, 3));
}

// The five words of a chaining value held as ABCD and E vectors.
[[gnu::always_inline]] __attribute__((target("sha,sse4.1,ssse3"))) inline void StoreWordsSHANI(
    __m128i ABCD, __m128i E, uint32_t* W) {
  W[0] = static_cast<uint32_t>(_mm_extract_epi32(ABCD, 3));
  W[1] = static_cast<uint32_t>(_mm_extract_epi32(ABCD, 2));
  W[2] = static_cast<uint32_t>(_mm_extract_epi32(ABCD, 1));
  W[3] = static_cast<uint32_t>(_mm_extract_epi32(ABCD, 0));
  W[4] = static_cast<uint32_t>(_mm_extract_epi32(E, 3));
}

// Up to four chains side by side: each link's compressions of the chains are
// independent, so the processor overlaps them. Values stay in vectors (U's
// A..D is the first group of the next block's words, E over zeros with the
// padding word the second); only the chains themselves are written.
template <size_t Lanes>
__attribute__((target("sha,sse4.1,ssse3"))) void AdvanceChainsSHANI(const TSHA1HMACKey& Key,
                                                                    TSHA1HMACChain* Chains,
                                                                    uint32_t Count) {
  auto Words = [](const uint32_t* W) {
    return _mm_set_epi32(static_cast<int>(W[0]), static_cast<int>(W[1]), static_cast<int>(W[2]),
                         static_cast<int>(W[3]));
  };
  auto Top = [](uint32_t W) { return _mm_set_epi32(static_cast<int>(W), 0, 0, 0); };
  const __m128i InnerABCD = Words(Key.Inner), InnerE = Top(Key.Inner[4]);
  const __m128i OuterABCD = Words(Key.Outer), OuterE = Top(Key.Outer[4]);
  const __m128i Pad = _mm_set_epi32(0, static_cast<int>(LinkPad), 0, 0);
  const __m128i Length = _mm_set_epi32(0, 0, 0, static_cast<int>(LinkBits));
  __m128i UABCD[Lanes], UE[Lanes], TABCD[Lanes], TE[Lanes];
  for (size_t L = 0; L < Lanes; ++L) {
    UABCD[L] = Words(Chains[L].U);
    UE[L] = Top(Chains[L].U[4]);
    TABCD[L] = Words(Chains[L].T);
    TE[L] = Top(Chains[L].T[4]);
  }
  __m128i HABCD[Lanes], HE[Lanes];
  for (uint32_t N = Count; N > 0; --N) {
    for (size_t L = 0; L < Lanes; ++L) {
      __m128i M[4] = {UABCD[L], _mm_or_si128(UE[L], Pad), _mm_setzero_si128(), Length};
      HABCD[L] = InnerABCD;
      HE[L] = InnerE;
      CompressSHA1SHANI<false>(HABCD[L], HE[L], M, nullptr);
    }
    for (size_t L = 0; L < Lanes; ++L) {
      __m128i M[4] = {HABCD[L], _mm_or_si128(HE[L], Pad), _mm_setzero_si128(), Length};
      UABCD[L] = OuterABCD;
      UE[L] = OuterE;
      CompressSHA1SHANI<false>(UABCD[L], UE[L], M, nullptr);
      TABCD[L] = _mm_xor_si128(TABCD[L], UABCD[L]);
      TE[L] = _mm_xor_si128(TE[L], UE[L]);
    }
  }
  for (size_t L = 0; L < Lanes; ++L) {
    StoreWordsSHANI(UABCD[L], UE[L], Chains[L].U);
    StoreWordsSHANI(TABCD[L], TE[L], Chains[L].T);
  }
  // The vectors that did not fit in registers lie in this frame.
  WipeObject(UABCD);
  WipeObject(UE);
  WipeObject(TABCD);
  WipeObject(TE);
  WipeObject(HABCD);
  WipeObject(HE);
}

void AdvanceSHA1HMACChainsSHANI(const TSHA1HMACKey& Key, TSHA1HMACChain* Chains, size_t ChainCount,
                                uint32_t Count) {
  for (; ChainCount >= 4; ChainCount -= 4, Chains += 4) AdvanceChainsSHANI<4>(Key, Chains, Count);
  switch (ChainCount) {
    case 3:
      AdvanceChainsSHANI<3>(Key, Chains, Count);
      break;
    case 2:
      AdvanceChainsSHANI<2>(Key, Chains, Count);
      break;
    case 1:
      AdvanceChainsSHANI<1>(Key, Chains, Count);
      break;
    default:
      break;
  }
}

bool ProcessorHasSHA1Instructions() {
  const TCPUFeatures& F = CPUFeatures();
  return F.SHA && F.SSE41 && F.SSSE3;
}

#else

bool ProcessorHasSHA1Instructions() {
  return false;
}

#endif

using TBlockRoutine = void (*)(const void*, TSHA1Context&);
using TChainRoutine = void (*)(const TSHA1HMACKey&, TSHA1HMACChain*, size_t, uint32_t);

// The compression and the chain links in use, chosen together once from what
// the processor offers.
struct TRoutines {
  TBlockRoutine Block;
  TChainRoutine Chain;
};

TRoutines ChooseRoutines(bool Accelerated) {
#ifdef SBSHA_X86
  if (Accelerated && ProcessorHasSHA1Instructions())
    return {ProcessSHA1BlockSHANI, AdvanceSHA1HMACChainsSHANI};
#endif
  (void)Accelerated;
  return {ProcessSHA1BlockPortable, AdvanceSHA1HMACChainsPortable};
}

std::atomic<TBlockRoutine> BlockRoutine{ChooseRoutines(true).Block};
std::atomic<TChainRoutine> ChainRoutine{ChooseRoutines(true).Chain};

}  // namespace

void ProcessSHA1Block(const void* Chunk, TSHA1Context& Context) {
  BlockRoutine.load(std::memory_order_relaxed)(Chunk, Context);
}

void AdvanceSHA1HMACChains(const TSHA1HMACKey& Key, TSHA1HMACChain* Chains, size_t ChainCount,
                           uint32_t Count) {
  if (Count == 0 || ChainCount == 0) return;
  ChainRoutine.load(std::memory_order_relaxed)(Key, Chains, ChainCount, Count);
}

bool SHA1InstructionsAvailable() {
  return ProcessorHasSHA1Instructions();
}

bool UseSHA1Instructions(bool Enable) {
  const TRoutines Routines = ChooseRoutines(Enable);
  BlockRoutine.store(Routines.Block, std::memory_order_relaxed);
  ChainRoutine.store(Routines.Chain, std::memory_order_relaxed);
  return Routines.Block != ProcessSHA1BlockPortable;
}

#undef SHA1_F0
#undef SHA1_F1
#undef SHA1_F2
#undef SHA1_W
#undef SHA1_STEP
#undef SHA1_5
#undef SHA1_WLOAD

void FeedSHA1(TSHA1Context& Context, const void* Buffer, uint32_t Size) {
  if (Size == 0) return;
  const uint8_t* P = static_cast<const uint8_t*>(Buffer);
  Context.Size += Size;

  if (Context.BufSize > 0) {
    const uint32_t Room = 64 - Context.BufSize;
    if (Size < Room) {
      std::memcpy(Context.Buffer.data() + Context.BufSize, P, Size);
      Context.BufSize += Size;
      return;
    }
    std::memcpy(Context.Buffer.data() + Context.BufSize, P, Room);
    ProcessSHA1Block(Context.Buffer.data(), Context);
    Context.BufSize = 0;
    P += Room;
    Size -= Room;
  }

  while (Size >= 64) {
    ProcessSHA1Block(P, Context);
    P += 64;
    Size -= 64;
  }

  if (Size > 0) {
    std::memcpy(Context.Buffer.data(), P, Size);
    Context.BufSize = Size;
  }
}

TMessageDigest160 FinishSHA1(TSHA1Context& Context) {
  // Only the bytes up to the length field are written: one block when the
  // padding fits behind the pending bytes, two otherwise. The pending bytes
  // may be key bytes (the end of a key longer than a block): the blocks are
  // wiped once compressed.
  uint8_t Tail[128];
  const uint32_t Pending = Context.BufSize;
  const uint32_t LengthAt = Pending <= 55 ? 56 : 120;
  std::memcpy(Tail, Context.Buffer.data(), Pending);
  Tail[Pending] = 0x80;
  std::memset(Tail + Pending + 1, 0, LengthAt - Pending - 1);
  const uint64_t Bits = static_cast<uint64_t>(Context.Size) << 3;
  PutUInt32BE(Tail + LengthAt, static_cast<uint32_t>(Bits >> 32));
  PutUInt32BE(Tail + LengthAt + 4, static_cast<uint32_t>(Bits));
  ProcessSHA1Block(Tail, Context);
  if (LengthAt == 120) ProcessSHA1Block(Tail + 64, Context);
  WipeMemory(Tail, LengthAt + 8);

  // The digest (a long HMAC key's stand-in, say) is written straight into
  // the result, with no copy left in this frame.
  TMessageDigest160 Digest;
  auto* Bytes = reinterpret_cast<uint8_t*>(&Digest);
  PutUInt32BE(Bytes, Context.A);
  PutUInt32BE(Bytes + 4, Context.B);
  PutUInt32BE(Bytes + 8, Context.C);
  PutUInt32BE(Bytes + 12, Context.D);
  PutUInt32BE(Bytes + 16, Context.E);
  return Digest;
}

TMessageDigest160 DigestSHA1(const void* Buffer, int32_t Size) {
  if (Size < 0) throw EDovariRirarureError("Invalid buffer size");
  TSHA1Context Context;
  StartSHA1(Context);
  FeedSHA1(Context, Buffer, static_cast<uint32_t>(Size));
  return FinishSHA1(Context);
}

TMessageDigest160 DigestSHA1Bytes(const ByteArray& Buffer) {
  return DigestSHA1(Buffer.data(), static_cast<int32_t>(Buffer.size()));
}

// ---------------------------------------------------------------------------
// HMAC-SHA1 on a prepared key

void PrepareSHA1HMACKey(TSHA1HMACKey& HMACKey, const void* Key, size_t Size) {
  // The padded key, the shortened key and the context are wiped on every
  // way out.
  TWipedArray<uint8_t, 64> Padded;
  Padded.fill(0);
  if (Size > 64) {
    TSHA1Context Context;
    StartSHA1(Context);
    FeedSHA1(Context, Key, static_cast<uint32_t>(Size));
    TMessageDigest160 Short = FinishSHA1(Context);
    std::memcpy(Padded.data(), &Short, sizeof Short);
    WipeObject(Short);
  } else if (Size > 0) {
    std::memcpy(Padded.data(), Key, Size);
  }
  TSHA1Context Context;
  for (const uint8_t Fill : {uint8_t{0x36}, uint8_t{0x5C}}) {
    TWipedArray<uint8_t, 64> Pad;
    for (size_t I = 0; I < 64; ++I) Pad[I] = Padded[I] ^ Fill;
    StartSHA1(Context);
    ProcessSHA1Block(Pad.data(), Context);
    uint32_t* State = Fill == 0x36 ? HMACKey.Inner : HMACKey.Outer;
    State[0] = Context.A;
    State[1] = Context.B;
    State[2] = Context.C;
    State[3] = Context.D;
    State[4] = Context.E;
  }
}

void StartSHA1HMAC(TSHA1Context& Context, const TSHA1HMACKey& Key) {
  StartSHA1(Context);
  Context.Size = 64;  // the padded key, already compressed
  Context.A = Key.Inner[0];
  Context.B = Key.Inner[1];
  Context.C = Key.Inner[2];
  Context.D = Key.Inner[3];
  Context.E = Key.Inner[4];
}

TMessageDigest160 FinishSHA1HMAC(TSHA1Context& Context, const TSHA1HMACKey& Key) {
  TMessageDigest160 Inner = FinishSHA1(Context);
  StartSHA1(Context);
  Context.Size = 64;
  Context.A = Key.Outer[0];
  Context.B = Key.Outer[1];
  Context.C = Key.Outer[2];
  Context.D = Key.Outer[3];
  Context.E = Key.Outer[4];
  FeedSHA1(Context, &Inner, sizeof Inner);
  WipeObject(Inner);
  return FinishSHA1(Context);
}
