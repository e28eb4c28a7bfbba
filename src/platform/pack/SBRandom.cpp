/*
 * Wraps a Crypto++ RandomPool per instance: Seed and SeedSystem mix bytes into the pool, and
 * Generate draws from it. FillRandomBytes serves every caller from one generator, created on first
 * use and seeded with 48 bytes from getrandom, all under one mutex.
 */
#include "platform/pack/SBRandom.h"

#include <sys/random.h>

#include <cryptopp/osrng.h>
#include <cryptopp/randpool.h>
#include <cerrno>
#include <mutex>

#include "platform/rtl/SysUtils.h"

namespace {

void ReadSystemEntropy(uint8_t* Buffer, size_t Size) {
  size_t Done = 0;
  while (Done < Size) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // retries on EINTR and resumes at Done until the whole buffer is filled.
    ssize_t N = getrandom(Buffer + Done, Size - Done, 0);
    if (N < 0) {
      if (errno == EINTR) continue;
      throw Exception("Cannot read random bytes from the operating system");
    }
    Done += static_cast<size_t>(N);
  }
}

}  // namespace

struct TElRandom::TImpl {
  CryptoPP::RandomPool Pool;
};

TElRandom::TElRandom() : FImpl(std::make_unique<TImpl>()) {}
TElRandom::~TElRandom() = default;

void TElRandom::Seed(const void* Data, int32_t DataSize) {
  // A null pointer or a size of zero or less is ignored rather than raising.
  if (Data == nullptr || DataSize <= 0) return;
  FImpl->Pool.IncorporateEntropy(static_cast<const CryptoPP::byte*>(Data),
                                 static_cast<size_t>(DataSize));
}

void TElRandom::SeedSystem() {
  uint8_t Entropy[48];
  ReadSystemEntropy(Entropy, sizeof Entropy);
  FImpl->Pool.IncorporateEntropy(Entropy, sizeof Entropy);
}

void TElRandom::Generate(void* Buffer, int32_t Size) {
  if (Buffer == nullptr || Size <= 0) return;
  FImpl->Pool.GenerateBlock(static_cast<CryptoPP::byte*>(Buffer), static_cast<size_t>(Size));
}

void FillRandomBytes(void* Buffer, size_t Size) {
  // Created once, never freed: the generator lives until the process ends.
  static std::mutex* Lock = new std::mutex;
  static TElRandom* Generator = nullptr;
  std::lock_guard<std::mutex> Guard(*Lock);
  if (Generator == nullptr) {
    auto* G = new TElRandom;
    G->SeedSystem();
    // Published only after seeding returns, so if SeedSystem throws, the next call tries again.
    Generator = G;
  }
  auto* P = static_cast<uint8_t*>(Buffer);
  while (Size > 0) {
    // Generate takes an int32_t size, so large requests are split into chunks of 2^30 bytes; 3
    // GiB, for example, takes three calls.
    const int32_t Chunk = Size > 0x40000000 ? 0x40000000 : static_cast<int32_t>(Size);
    Generator->Generate(P, Chunk);
    P += Chunk;
    Size -= static_cast<size_t>(Chunk);
  }
}
