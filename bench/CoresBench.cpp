// The AES and SHA-1 cores against OpenSSL's libcrypto on the same buffers.
#include <openssl/evp.h>

#include <vector>

#include "BenchUtil.h"
#include "builtin/SBAES.h"
#include "builtin/SBSHA.h"
#include "platform/pack/SBUtils.h"

namespace {

// Sixteen KiB is 1,024 AES blocks of 16 bytes, and also the long SHA-1 message. Its value appears
// in the names "SHA1_ours/16384" and "SHA1_OpenSSL/16384" that the summary looks up below, so
// changing it means changing those names too.
constexpr size_t BufferSize = 16 * 1024;
// The benchmark names gain "/64" from this argument, and the short SHA-1 summary line looks them
// up by that name.
constexpr size_t ShortMessage = 64;  // one block of data: a PBKDF2-sized message

// A fixed seed gives our code and OpenSSL identical bytes on every run.
std::vector<uint8_t> TestData(size_t Size) {
  return bench::PseudoRandomBytes(Size, 0x12345678);
}

// Our core and OpenSSL share this key, so both expand the same schedule.
const uint8_t Key256[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                            0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                            0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};

// AES-256 in ECB over the buffer, one block at a time through the core's
// single-block routine.
void AES256_ours(benchmark::State& State, bool Instructions) {
  // Held for the whole function. On a processor without AES instructions, the aesni variant is
  // skipped with an error. The destructor restores the automatic choice when the benchmark
  // returns.
  const bench::TAESPath Path(State, Instructions);
  const std::vector<uint8_t> In = TestData(BufferSize);
  std::vector<uint8_t> Out(BufferSize);
  TAESExpandedKey256 W;
  // The key is expanded once, before the timed loop, as OpenSSL's context is initialised once;
  // only the block work is timed.
  ExpandAESKey256(Key256, W);
  for (auto _ : State) {
    // Steps of 16 bytes give 16384 / 16 = 1,024 single-block calls per iteration.
    for (size_t I = 0; I < BufferSize; I += 16) {
      // Each block is loaded as four little-endian words and stored the same way, so output bytes
      // line up with input bytes.
      uint32_t B0 = GetUInt32LE(&In[I]), B1 = GetUInt32LE(&In[I + 4]), B2 = GetUInt32LE(&In[I + 8]),
               B3 = GetUInt32LE(&In[I + 12]);
      CipherAESBlock256(B0, B1, B2, B3, W);
      PutUInt32LE(&Out[I], B0);
      PutUInt32LE(&Out[I + 4], B1);
      PutUInt32LE(&Out[I + 8], B2);
      PutUInt32LE(&Out[I + 12], B3);
    }
    // Without these, the compiler could drop stores to Out that nothing reads.
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  // The summary divides this byte count by time to get MB/s.
  State.SetBytesProcessed(int64_t(State.iterations()) * BufferSize);
}

// The same through the core's many-block routine, the way the cipher engine
// drives it.
void AES256Blocks_ours(benchmark::State& State, bool Instructions) {
  const bench::TAESPath Path(State, Instructions);
  const std::vector<uint8_t> In = TestData(BufferSize);
  std::vector<uint8_t> Out(BufferSize);
  TAESExpandedKey256 W;
  ExpandAESKey256(Key256, W);
  for (auto _ : State) {
    // One call handles all 16384 / 16 = 1,024 blocks.
    CipherAESBlocks256(In.data(), Out.data(), BufferSize / 16, W);
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * BufferSize);
}

void AES256_OpenSSL(benchmark::State& State) {
  const std::vector<uint8_t> In = TestData(BufferSize);
  std::vector<uint8_t> Out(BufferSize);
  EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(Ctx, EVP_aes_256_ecb(), nullptr, Key256, nullptr);
  // Padding is turned off because the loop never calls EncryptFinal. ECB keeps no chaining state,
  // so every update on this context does the same work.
  EVP_CIPHER_CTX_set_padding(Ctx, 0);
  for (auto _ : State) {
    int Len = 0;
    EVP_EncryptUpdate(Ctx, Out.data(), &Len, In.data(), int(BufferSize));
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(Ctx);
  State.SetBytesProcessed(int64_t(State.iterations()) * BufferSize);
}

void SHA1_ours(benchmark::State& State) {
  // Either 16384 or 64, from the Args at registration.
  const size_t Size = size_t(State.range(0));
  const std::vector<uint8_t> In = TestData(Size);
  for (auto _ : State) {
    // Each call hashes the whole message from a fresh state, so the OpenSSL side below
    // re-initialises its context every iteration to match.
    TMessageDigest160 Digest = DigestSHA1(In.data(), int32_t(Size));
    benchmark::DoNotOptimize(Digest);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Size));
}

void SHA1_OpenSSL(benchmark::State& State) {
  const size_t Size = size_t(State.range(0));
  const std::vector<uint8_t> In = TestData(Size);
  EVP_MD_CTX* Ctx = EVP_MD_CTX_new();
  const EVP_MD* MD = EVP_sha1();
  uint8_t Digest[20];
  for (auto _ : State) {
    // Re-initialising makes each iteration one complete digest of Size bytes, not one long stream.
    EVP_DigestInit_ex(Ctx, MD, nullptr);
    EVP_DigestUpdate(Ctx, In.data(), Size);
    EVP_DigestFinal_ex(Ctx, Digest, nullptr);
    benchmark::DoNotOptimize(Digest);
  }
  EVP_MD_CTX_free(Ctx);
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Size));
}

}  // namespace

// The captured name becomes the suffix "/tables" or "/aesni", which the summary lines below use.
BENCHMARK_CAPTURE(AES256_ours, tables, false);
BENCHMARK_CAPTURE(AES256_ours, aesni, true);
BENCHMARK_CAPTURE(AES256Blocks_ours, tables, false);
BENCHMARK_CAPTURE(AES256Blocks_ours, aesni, true);
BENCHMARK(AES256_OpenSSL);
// Each Arg registers a separate benchmark, for example "SHA1_ours/16384" and "SHA1_ours/64".
BENCHMARK(SHA1_ours)->Arg(BufferSize)->Arg(ShortMessage);
BENCHMARK(SHA1_OpenSSL)->Arg(BufferSize)->Arg(ShortMessage);

// These run at static initialisation, and each call returns true. The summary prints its lines in
// the order they are registered. The "(>= 0.8)" in a label is only text and nothing checks it.
static const bool AESRatios[] = {
    bench::AddRatio("AES-256 ECB, one block a call [tables]", "AES256_ours/tables",
                    "AES256_OpenSSL"),
    bench::AddRatio("AES-256 ECB, one block a call [AES-NI]", "AES256_ours/aesni",
                    "AES256_OpenSSL"),
    bench::AddRatio("AES-256 ECB, many blocks a call [tables]", "AES256Blocks_ours/tables",
                    "AES256_OpenSSL"),
    bench::AddRatio("AES-256 ECB, many blocks a call [AES-NI] (>= 0.8)", "AES256Blocks_ours/aesni",
                    "AES256_OpenSSL"),
};
static const bool SHA1Ratio =
    bench::AddRatio("SHA-1 (16 KiB messages)", "SHA1_ours/16384", "SHA1_OpenSSL/16384");
static const bool SHA1ShortRatio =
    bench::AddRatio("SHA-1 (64-byte messages)", "SHA1_ours/64", "SHA1_OpenSSL/64");
