#include "app/UKeysAhead.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "platform/rtl/SysUtils.h"

namespace {

std::atomic<int32_t> RunningWorkers{0};

}  // namespace

int32_t DefaultKeysAheadWorkers() {
  cpu_set_t Set;
  CPU_ZERO(&Set);
  if (::sched_getaffinity(0, sizeof Set, &Set) != 0) return 0;
  const int32_t Cores = CPU_COUNT(&Set);
  return Cores > 1 ? Cores - 1 : 0;
}

TKeysAhead::TKeysAhead(const std::u16string& Password, int32_t Workers, TKeyDerivation Derive)
    : FPassword(std::u16string(Password)), FDerive(std::move(Derive)) {
  // The copy went through vector registers, and a long password stays in
  // them. Cleared before any other call: the first start of a thread goes
  // through a lazily bound entry of the C++ library, whose resolver saves
  // every vector register on this thread's stack, and the threads start with
  // this thread's registers.
  ClearVectorRegisters();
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
  // The run ends here. Its own thread derived keys too (those not derived
  // ahead), which leaves pieces of the password in its vector registers:
  // cleared before the calls below, which may be the first through a lazily
  // bound entry, and the dead stack below wiped once the workers are gone.
  ClearVectorRegisters();
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FStop = true;
    FQueue.clear();
    FEntries.clear();
  }
  FWake.notify_all();
  FDone.notify_all();
  for (std::thread& T : FThreads) T.join();
  WipeStackBelow();
}

size_t TKeysAhead::Room() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FEntries.size() < FCapacity ? FCapacity - FEntries.size() : 0;
}

void TKeysAhead::Offer(size_t File, const uint8_t (&Header)[KestHeaderSize],
                       const TFileIdentity& Id) {
  if (FThreads.empty()) return;
  auto Entry = std::make_shared<TEntry>();
  Entry->File = File;
  Entry->Header.assign(Header, Header + KestHeaderSize);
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

ByteArray TKeysAhead::Take(size_t File, const uint8_t (&Header)[KestHeaderSize],
                           const TFileIdentity& Id, const std::u16string& Password) {
  std::unique_lock<std::mutex> Guard(FLock);
  const auto It = FEntries.find(File);
  if (It == FEntries.end()) return ByteArray();
  const std::shared_ptr<TEntry> Entry = It->second;
  FEntries.erase(It);
  if (Entry->State == TState::stWaiting) {
    // Not started: deriving it here is as quick as waiting for a worker.
    Unqueue(Entry);
    return ByteArray();
  }
  if (std::memcmp(Entry->Header.data(), Header, KestHeaderSize) != 0 || !Entry->Id.MayStillBe(Id) ||
      Password != FPassword.Text())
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
      // As the stream makes it; a header that is not UTF-8 gets no key here.
      const TSecretText Salt(KestSaltOf(Entry->Header.data()));
      Key = FDerive(FPassword.Text(), Salt.Text());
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
