// Component-pack stand-in: random generators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// A seedable cryptographic random generator. Seed material is mixed into the
// pool; SeedSystem adds entropy from the operating system.
class TElRandom {
 public:
  TElRandom();
  ~TElRandom();
  TElRandom(const TElRandom&) = delete;
  TElRandom& operator=(const TElRandom&) = delete;

  void Seed(const void* Data, int32_t DataSize);
  void SeedSystem();
  void Generate(void* Buffer, int32_t Size);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// Fills Buffer from the process-wide generator, which is created and seeded
// from the operating system on first use, sits behind a lock and lives until
// the process ends.
void FillRandomBytes(void* Buffer, size_t Size);
