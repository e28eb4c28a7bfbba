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

void ProcessSHA1BlockPortable(const void* Chunk, TSHA1Context& Context) {
  const uint8_t* P = static_cast<const uint8_t*>(Chunk);
  uint32_t* W = Context.LChunk.data();
  for (int T = 0; T < 16; ++T) W[T] = GetUInt32BE(P + 4 * T);

  uint32_t a = Context.A, b = Context.B, c = Context.C, d = Context.D, e = Context.E;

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

  Context.A += a;
  Context.B += b;
  Context.C += c;
  Context.D += d;
  Context.E += e;
}

#ifdef SBSHA_X86

// The same compression on the processor's SHA instructions. The four-word
// vectors hold the words in reversed lane order (W[t] in the top lane), as the
// instructions expect. The schedule is still written to LChunk, so that the
// context looks the same afterwards whichever path compressed the block.
__attribute__((target("sha,sse4.1,ssse3"))) void ProcessSHA1BlockSHANI(const void* Chunk,
                                                                       TSHA1Context& Context) {
  const __m128i ByteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  const __m128i* In = static_cast<const __m128i*>(Chunk);
  __m128i* Schedule = reinterpret_cast<__m128i*>(Context.LChunk.data());

  const __m128i ABCDSaved = _mm_set_epi32(static_cast<int>(Context.A), static_cast<int>(Context.B),
                                          static_cast<int>(Context.C), static_cast<int>(Context.D));
  const __m128i ESaved = _mm_set_epi32(static_cast<int>(Context.E), 0, 0, 0);
  __m128i ABCD = ABCDSaved;
  __m128i E0, E1;
  __m128i M[4];

#define SHA1NI_STORE(G, V) _mm_storeu_si128(Schedule + (G), _mm_shuffle_epi32((V), 0x1B))
#define SHA1NI_LOAD(G)                                          \
  M[G] = _mm_shuffle_epi8(_mm_loadu_si128(In + (G)), ByteSwap); \
  SHA1NI_STORE(G, M[G])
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

  SHA1NI_LOAD(0);
  SHA1NI_LOAD(1);
  SHA1NI_LOAD(2);
  SHA1NI_LOAD(3);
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
#undef SHA1NI_LOAD
#undef SHA1NI_NEXT
#undef SHA1NI_ROUNDS
#undef SHA1NI_GROUP

  // E0 holds the a of the last group: its rotation is the final e.
  E0 = _mm_sha1nexte_epu32(E0, ESaved);
  ABCD = _mm_add_epi32(ABCD, ABCDSaved);
  Context.A = static_cast<uint32_t>(_mm_extract_epi32(ABCD, 3));
  Context.B = static_cast<uint32_t>(_mm_extract_epi32(ABCD, 2));
  Context.C = static_cast<uint32_t>(_mm_extract_epi32(ABCD, 1));
  Context.D = static_cast<uint32_t>(_mm_extract_epi32(ABCD, 0));
  Context.E = static_cast<uint32_t>(_mm_extract_epi32(E0, 3));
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

TBlockRoutine ChooseBlockRoutine(bool Accelerated) {
#ifdef SBSHA_X86
  if (Accelerated && ProcessorHasSHA1Instructions()) return ProcessSHA1BlockSHANI;
#endif
  (void)Accelerated;
  return ProcessSHA1BlockPortable;
}

// The compression in use, chosen once from what the processor offers.
std::atomic<TBlockRoutine> BlockRoutine{ChooseBlockRoutine(true)};

}  // namespace

void ProcessSHA1Block(const void* Chunk, TSHA1Context& Context) {
  BlockRoutine.load(std::memory_order_relaxed)(Chunk, Context);
}

bool SHA1InstructionsAvailable() {
  return ProcessorHasSHA1Instructions();
}

bool UseSHA1Instructions(bool Enable) {
  const TBlockRoutine Routine = ChooseBlockRoutine(Enable);
  BlockRoutine.store(Routine, std::memory_order_relaxed);
  return Routine != ProcessSHA1BlockPortable;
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
  // padding fits behind the pending bytes, two otherwise.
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

  uint8_t Bytes[20];
  PutUInt32BE(Bytes, Context.A);
  PutUInt32BE(Bytes + 4, Context.B);
  PutUInt32BE(Bytes + 8, Context.C);
  PutUInt32BE(Bytes + 12, Context.D);
  PutUInt32BE(Bytes + 16, Context.E);
  TMessageDigest160 Digest;
  std::memcpy(&Digest, Bytes, sizeof(Digest));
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
