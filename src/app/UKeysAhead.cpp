#include "app/UKeysAhead.h"

#include <sched.h>

#include <atomic>
#include <cstring>

#include "crypto/SBSymmetricCrypto.h"
#include "platform/pack/SBUtils.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr int32_t DerivedBits = 384;

std::atomic<int32_t> RunningWorkers{0};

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
    for (int32_t k = 0; k < Workers; ++k) FThreads.emplace_back([this] { Work(); });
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

bool TKeysAhead::Holds(size_t File) const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FEntries.count(File) != 0;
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

void TKeysAhead::DropBefore(size_t File) {
  std::lock_guard<std::mutex> Guard(FLock);
  while (!FEntries.empty() && FEntries.begin()->first < File) {
    std::shared_ptr<TEntry> Entry = FEntries.begin()->second;
    FEntries.erase(FEntries.begin());
    // A worker deriving it drops it when done.
    if (Entry->State == TState::stWaiting) {
      for (auto It = FQueue.begin(); It != FQueue.end(); ++It)
        if (*It == Entry) {
          FQueue.erase(It);
          break;
        }
    }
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
    for (auto Q = FQueue.begin(); Q != FQueue.end(); ++Q)
      if (*Q == Entry) {
        FQueue.erase(Q);
        break;
      }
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
  ++RunningWorkers;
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
    Guard.lock();
    Entry->Key = std::move(Key);
    Entry->State = Entry->Key.empty() ? TState::stFailed : TState::stDone;
    FDone.notify_all();
  }
}
