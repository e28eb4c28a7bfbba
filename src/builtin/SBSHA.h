// SHA-1 message digest (FIPS 180-4) over a caller-owned context: start, feed,
// finish, the compression of one block, and one-call digests. The routines
// keep no state of their own and allocate nothing; the blocks they copy into
// their frames (a message block, the padded tail) are wiped before they
// return, as these can hold key bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/pack/SBTypes.h"

// State of one SHA-1 computation. Valid for feeding after StartSHA1. Its
// words and pending bytes can hold a key (an HMAC's padded key, its chaining
// value), so it is wiped when it dies.
struct TSHA1Context {
  ~TSHA1Context() { WipeMemory(this, sizeof *this); }

  int64_t Size;                     // message bytes fed since the start
  std::array<uint8_t, 64> Buffer;   // pending bytes of an incomplete block
  std::array<uint32_t, 80> LChunk;  // message schedule of the block being compressed
  uint32_t BufSize;                 // number of pending bytes in Buffer, 0 to 63
  uint32_t A, B, C, D, E;           // chaining value H0..H4
};

// The 20-byte digest. The words hold H0..H4 with their bytes arranged so that
// the 20 bytes in memory are the digest in the standard's byte order (H0
// big-endian first): copy the bytes as they lie.
struct TMessageDigest160 {
  uint32_t A, B, C, D, E;
};
static_assert(sizeof(TMessageDigest160) == 20);

// Size := 0, Buffer := zeros, BufSize := 0, A..E := the initial hash value.
void StartSHA1(TSHA1Context& Context);
// Feed Size bytes; whole blocks are compressed straight from Buffer.
void FeedSHA1(TSHA1Context& Context, const void* Buffer, uint32_t Size);
// Pad and compress the tail; returns the digest. Size, Buffer and BufSize are
// left as they were; the context must be started again before the next message.
TMessageDigest160 FinishSHA1(TSHA1Context& Context);
// Compress one 64-byte block into A..E, building the schedule in LChunk.
void ProcessSHA1Block(const void* Chunk, TSHA1Context& Context);

// The compression (and AdvanceSHA1HMACChains below) runs on the processor's
// SHA instructions when it has them, otherwise on portable code; both leave
// the context in the same state. The choice is made once at start-up; tests
// and benchmarks switch it to compare the two. UseSHA1Instructions returns
// whether the instructions are in use after the call; it must not be called
// while another thread hashes.
bool SHA1InstructionsAvailable();
bool UseSHA1Instructions(bool Enable);

// HMAC-SHA1 (RFC 2104) under one key, prepared once: the chaining values
// after the inner padded key (the key XOR 0x36 bytes) and after the outer
// padded key (XOR 0x5C). They stand for the key, so the state wipes itself.
struct TSHA1HMACKey {
  ~TSHA1HMACKey() { WipeMemory(this, sizeof *this); }

  uint32_t Inner[5];
  uint32_t Outer[5];
};

// Prepares the Size bytes at Key; a key longer than the 64-byte block is
// first replaced by its digest, as HMAC does.
void PrepareSHA1HMACKey(TSHA1HMACKey& HMACKey, const void* Key, size_t Size);
// Starts Context on the key's inner state: what is fed next is the message.
void StartSHA1HMAC(TSHA1Context& Context, const TSHA1HMACKey& Key);
// The MAC of the message fed since StartSHA1HMAC; Context must be started
// again before the next message.
TMessageDigest160 FinishSHA1HMAC(TSHA1Context& Context, const TSHA1HMACKey& Key);

// A chain of HMAC-SHA1 values under one key, each the MAC of the 20 bytes
// before it (the U values of a PBKDF2 block): U holds the last value and T
// the XOR of all values so far, each as the digest words H0..H4 (the digest
// is their big-endian bytes). Both are secrets: the chain wipes itself.
struct TSHA1HMACChain {
  ~TSHA1HMACChain() { WipeMemory(this, sizeof *this); }

  uint32_t U[5];
  uint32_t T[5];
};

// Count more links on each of the ChainCount chains: U := HMAC(Key, U),
// T := T XOR U. Each link is two compressions straight on the core in use,
// on the processor's SHA instructions where they are, with nothing
// allocated; the chains run side by side, so that the processor overlaps
// their compressions.
void AdvanceSHA1HMACChains(const TSHA1HMACKey& Key, TSHA1HMACChain* Chains, size_t ChainCount,
                           uint32_t Count);

// Start, feed and finish on a context of their own. A negative Size raises
// EDovariRirarureError instead of reading outside the buffer.
TMessageDigest160 DigestSHA1(const void* Buffer, int32_t Size);
TMessageDigest160 DigestSHA1Bytes(const ByteArray& Buffer);
