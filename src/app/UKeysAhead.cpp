#include "app/UKeysAhead.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "crypto/SBSymmetricCrypto.h"
#include "platform/pack/SBUtils.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr int32_t DerivedBits = 384;

std::atomic<int32_t> RunningWorkers{0};

// Clears the vector registers, which the copies made of the password and
// during a derivation leave holding pieces of it and of keys: the next
// routine that saves every register on the stack (the dynamic linker binding
// a symbol, a signal) would put them where the worker's stack, which
// outlives it, keeps them.
[[gnu::noinline, gnu::target("avx512f")]] void ClearWideVectorRegisters() {
  __asm__ volatile(
      "vzeroall\n\t"
      "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
      "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
      "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
      "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
      "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
      "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
      "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
      "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31"
      :
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20",
        "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30",
        "xmm31");
}

[[gnu::noinline, gnu::target("avx")]] void ClearVectorRegistersAVX() {
  __asm__ volatile("vzeroall"
                   :
                   :
                   : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                     "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

[[gnu::noinline]] void ClearVectorRegistersSSE() {
  __asm__ volatile(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
      "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
      "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
      "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
      "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
      "pxor %%xmm15, %%xmm15"
      :
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

void ClearVectorRegisters() {
  if (__builtin_cpu_supports("avx512f"))
    ClearWideVectorRegisters();
  else if (__builtin_cpu_supports("avx"))
    ClearVectorRegistersAVX();
  else
    ClearVectorRegistersSSE();
}

// Wipes the stack below the caller's frame as far as a derivation's frames
// reach: a worker's stack outlives the worker.
[[gnu::noinline]] void WipeStackBelow() {
  uint8_t Area[64 * 1024];
  WipeMemory(Area, sizeof Area);
  __asm__ volatile("" : : "r"(Area) : "memory");
}

}  // namespace

int32_t DefaultKeysAheadWorkers() {
  cpu_set_t Set;
  CPU_ZERO(&Set);
  if (::sched_getaffinity(0, sizeof Set, &Set) != 0) return 0;
  const int32_t Cores = CPU_COUNT(&Set);
  return Cores > 1 ? Cores - 1 : 0;
}

TKeysAhead::TKeysAhead(const std::u16string& Password, int32_t Workers)
    : FPassword(std::u16string(Password)) {
  if (Workers < 1) return;
  FCapacity = 2 * static_cast<size_t>(Workers);
  FThreads.reserve(static_cast<size_t>(Workers));
  try {
    for (int32_t k = 0; k < Workers; ++k) {
      // Counted from its start, so that a worker not yet scheduled counts.
      ++RunningWorkers;
      try {
        FThreads.emplace_back([this] { Work(); });
      } catch (...) {
        --RunningWorkers;
        throw;
      }
    }
  } catch (...) {
    // Fewer workers than asked for; the run goes on with those.
    FCapacity = 2 * FThreads.size();
  }
}

TKeysAhead::~TKeysAhead() {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FStop = true;
    FQueue.clear();
    FEntries.clear();
  }
  FWake.notify_all();
  FDone.notify_all();
  for (std::thread& T : FThreads) T.join();
}

size_t TKeysAhead::Room() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FEntries.size() < FCapacity ? FCapacity - FEntries.size() : 0;
}

void TKeysAhead::Offer(size_t File, const uint8_t (&Header)[KeysAheadHeaderSize],
                       const TFileIdentity& Id) {
  if (FThreads.empty()) return;
  auto Entry = std::make_shared<TEntry>();
  Entry->File = File;
  Entry->Header.assign(Header, Header + KeysAheadHeaderSize);
  Entry->Id = Id;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (FStop || FEntries.size() >= FCapacity || FEntries.count(File) != 0) return;
    FEntries.emplace(File, Entry);
    FQueue.push_back(std::move(Entry));
  }
  FWake.notify_one();
}

void TKeysAhead::Unqueue(const std::shared_ptr<TEntry>& Entry) {
  const auto It = std::find(FQueue.begin(), FQueue.end(), Entry);
  if (It != FQueue.end()) FQueue.erase(It);
}

void TKeysAhead::DropBefore(size_t File) {
  std::lock_guard<std::mutex> Guard(FLock);
  while (!FEntries.empty() && FEntries.begin()->first < File) {
    std::shared_ptr<TEntry> Entry = FEntries.begin()->second;
    FEntries.erase(FEntries.begin());
    // A worker deriving it drops it when done.
    if (Entry->State == TState::stWaiting) Unqueue(Entry);
  }
}

ByteArray TKeysAhead::Take(const uint8_t (&Header)[KeysAheadHeaderSize], const TFileIdentity& Id,
                           const std::u16string& Password) {
  std::unique_lock<std::mutex> Guard(FLock);
  const auto It = FEntries.find(FExpected);
  FExpected = SIZE_MAX;
  if (It == FEntries.end()) return ByteArray();
  const std::shared_ptr<TEntry> Entry = It->second;
  FEntries.erase(It);
  if (Entry->State == TState::stWaiting) {
    // Not started: deriving it here is as quick as waiting for a worker.
    Unqueue(Entry);
    return ByteArray();
  }
  if (std::memcmp(Entry->Header.data(), Header, KeysAheadHeaderSize) != 0 ||
      !Entry->Id.MayStillBe(Id) || Password != FPassword.Text())
    return ByteArray();
  FDone.wait(Guard, [&] { return Entry->State != TState::stDeriving || FStop; });
  if (Entry->State != TState::stDone) return ByteArray();
  return std::move(Entry->Key);
}

int32_t TKeysAhead::Running() {
  return RunningWorkers.load();
}

void TKeysAhead::Work() {
  // A thread starts with its creator's registers, which may hold pieces of
  // the password just copied.
  ClearVectorRegisters();
  struct TCount {
    ~TCount() { --RunningWorkers; }
  } Count;
  std::unique_lock<std::mutex> Guard(FLock);
  for (;;) {
    FWake.wait(Guard, [this] { return FStop || !FQueue.empty(); });
    if (FStop) return;
    const std::shared_ptr<TEntry> Entry = std::move(FQueue.front());
    FQueue.pop_front();
    Entry->State = TState::stDeriving;
    Guard.unlock();
    ByteArray Key;
    try {
      // The salt as the stream takes it: the header read as UTF-8 text and
      // written back; a header that is not UTF-8 gets no key here.
      const TSecretText Salt(UTF8ToUTF16(Entry->Header.data(), Entry->Header.size()));
      const ByteArray SaltBytes = TextToUTF8Bytes(Salt.Text());
      Key = TElSymmetricKeyMaterial::DeriveKeyMaterial(DerivedBits, FPassword.Text(), SaltBytes,
                                                       DefaultDeriveKeyIterations,
                                                       TSBKeyDerivationAlgorithm::kdaPKCS5v2);
    } catch (...) {
      Key.clear();
    }
    WipeStackBelow();
    ClearVectorRegisters();
    Guard.lock();
    Entry->Key = std::move(Key);
    Entry->State = Entry->Key.empty() ? TState::stFailed : TState::stDone;
    FDone.notify_all();
  }
}
