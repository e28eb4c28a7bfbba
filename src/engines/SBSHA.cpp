/*
 * Computes SHA-1 digests in three stages that share one TSHA1Context. StartSHA1 resets the
 * context. FeedSHA1 gathers input into 64-byte blocks and passes each full block to
 * ProcessSHA1Block, keeping any partial block in the context. FinishSHA1 pads the tail, compresses
 * it and writes the five chaining words big-endian as the 20-byte digest. The context holds the
 * byte count, the partial block and the schedule scratch between calls, so calls must go Start,
 * then any number of Feeds, then one Finish. DigestSHA1 runs that sequence over a single buffer.
 */
#include "engines/SBSHA.h"

#include <bit>
#include <cstring>

namespace {

// Each of the 16 message words of a block is read big-endian this way.
inline uint32_t LoadBE32(const uint8_t* P) {
  return (uint32_t(P[0]) << 24) | (uint32_t(P[1]) << 16) | (uint32_t(P[2]) << 8) | uint32_t(P[3]);
}

// Writes the length field and the digest words in the same big-endian order that LoadBE32 reads.
inline void StoreBE32(uint32_t W, uint8_t* P) {
  P[0] = static_cast<uint8_t>(W >> 24);
  P[1] = static_cast<uint8_t>(W >> 16);
  P[2] = static_cast<uint8_t>(W >> 8);
  P[3] = static_cast<uint8_t>(W);
}

constexpr uint32_t K0 = 0x5A827999;
constexpr uint32_t K1 = 0x6ED9EBA1;
constexpr uint32_t K2 = 0x8F1BBCDC;
constexpr uint32_t K3 = 0xCA62C1D6;

}  // namespace

// Must run before the first FeedSHA1; it clears the byte count and the partial block, so a context
// can be reused after FinishSHA1.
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

// W points into the context's scratch, so the 16 loaded words are extended in place to 80 as the
// steps need them. The block's result is added to the chaining values, not stored over them.
void ProcessSHA1Block(const void* Chunk, TSHA1Context& Context) {
  const uint8_t* P = static_cast<const uint8_t*>(Chunk);
  uint32_t* W = Context.LChunk.data();
  for (int T = 0; T < 16; ++T) W[T] = LoadBE32(P + 4 * T);

  uint32_t a = Context.A, b = Context.B, c = Context.C, d = Context.D, e = Context.E;

  SHA1_5(SHA1_F0, K0, 0, SHA1_WLOAD);
  SHA1_5(SHA1_F0, K0, 5, SHA1_WLOAD);
  SHA1_5(SHA1_F0, K0, 10, SHA1_WLOAD);
  // Step 15 is written alone because step 16 onward must first compute its schedule word from
  // earlier ones.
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

  // Example: BufSize 60 and Size 10 give Room 4; those 4 bytes complete the buffered block, which
  // is compressed, and the remaining 6 are buffered below.
  if (Context.BufSize > 0) {
    const uint32_t Room = 64 - Context.BufSize;
    // Strict comparison: input that exactly fills the room is compressed now, so BufSize always
    // stays below 64.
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

  // Whole blocks are compressed straight from the caller's memory without copying.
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
  uint8_t Tail[128] = {};
  std::memcpy(Tail, Context.Buffer.data(), Context.BufSize);
  Tail[Context.BufSize] = 0x80;
  // The 0x80 byte and 8 length bytes fit after at most 55 buffered bytes. With 56 buffered, 0x80
  // goes at 56 and the length at 120, so two blocks are compressed.
  const uint32_t LengthAt = Context.BufSize <= 55 ? 56 : 120;
  // Size counts bytes; it is widened before the shift by 3, so the bit count keeps its high bits.
  const uint64_t Bits = static_cast<uint64_t>(Context.Size) << 3;
  StoreBE32(static_cast<uint32_t>(Bits >> 32), Tail + LengthAt);
  StoreBE32(static_cast<uint32_t>(Bits), Tail + LengthAt + 4);
  ProcessSHA1Block(Tail, Context);
  if (LengthAt == 120) ProcessSHA1Block(Tail + 64, Context);

  uint8_t Bytes[20];
  StoreBE32(Context.A, Bytes);
  StoreBE32(Context.B, Bytes + 4);
  StoreBE32(Context.C, Bytes + 8);
  StoreBE32(Context.D, Bytes + 12);
  StoreBE32(Context.E, Bytes + 16);
  TMessageDigest160 Digest;
  std::memcpy(&Digest, Bytes, sizeof(Digest));
  return Digest;
}

TMessageDigest160 DigestSHA1(const void* Buffer, int32_t Size) {
  // A negative size is refused here because the cast to uint32_t below would otherwise make it a
  // huge length.
  if (Size < 0) throw EDovariRirarureError("Invalid buffer size");
  TSHA1Context Context;
  StartSHA1(Context);
  FeedSHA1(Context, Buffer, static_cast<uint32_t>(Size));
  return FinishSHA1(Context);
}

TMessageDigest160 DigestSHA1Bytes(const ByteArray& Buffer) {
  return DigestSHA1(Buffer.data(), static_cast<int32_t>(Buffer.size()));
}
