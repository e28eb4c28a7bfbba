#include "platform/pack/SBSharedResource.h"

std::pair<std::thread::id, int32_t>* TElSharedResource::FindReader(std::thread::id Id) {
  for (auto& R : FReaders)
    if (R.first == Id) return &R;
  return nullptr;
}

const std::pair<std::thread::id, int32_t>* TElSharedResource::FindReader(std::thread::id Id) const {
  for (const auto& R : FReaders)
    if (R.first == Id) return &R;
  return nullptr;
}

void TElSharedResource::WaitToRead() {
  std::unique_lock<std::mutex> L(FMutex);
  const auto Me = std::this_thread::get_id();
  if (FWriter == Me) {
    ++FWriteDepth;  // a read inside a write is one more write level
    return;
  }
  if (auto* Mine = FindReader(Me)) {
    ++Mine->second;  // nested read: never wait, or a waiting writer would deadlock us
    return;
  }
  if (FWriteDepth != 0 || FWaitingWriters != 0) {
    ++FWaitingReaders;
    FChanged.wait(L, [&] { return FWriteDepth == 0 && FWaitingWriters == 0; });
    --FWaitingReaders;
  }
  FReaders.emplace_back(Me, 1);
}

void TElSharedResource::WaitToWrite() {
  std::unique_lock<std::mutex> L(FMutex);
  const auto Me = std::this_thread::get_id();
  if (FWriter == Me) {
    ++FWriteDepth;
    return;
  }
  if (FindReader(Me) != nullptr)
    throw ESharedResourceError("Cannot take the write lock while holding the read lock");
  if (FWriteDepth != 0 || !FReaders.empty()) {
    ++FWaitingWriters;
    FChanged.wait(L, [&] { return FWriteDepth == 0 && FReaders.empty(); });
    --FWaitingWriters;
    // Readers held back by this writer may go again once it is done; they
    // are woken then.
  }
  FWriter = Me;
  FWriteDepth = 1;
}

void TElSharedResource::Done() {
  std::lock_guard<std::mutex> L(FMutex);
  const auto Me = std::this_thread::get_id();
  if (FWriter == Me) {
    if (--FWriteDepth == 0) {
      FWriter = std::thread::id();
      if (FWaitingWriters != 0 || FWaitingReaders != 0) FChanged.notify_all();
    }
    return;
  }
  auto* Mine = FindReader(Me);
  if (Mine == nullptr) return;
  if (--Mine->second == 0) {
    *Mine = FReaders.back();  // order does not matter
    FReaders.pop_back();
    if (FReaders.empty() && FWaitingWriters != 0) FChanged.notify_all();
  }
}

int32_t TElSharedResource::WriteDepth() const {
  std::lock_guard<std::mutex> L(FMutex);
  return FWriter == std::this_thread::get_id() ? FWriteDepth : 0;
}

int32_t TElSharedResource::ReadDepth() const {
  std::lock_guard<std::mutex> L(FMutex);
  const auto* Mine = FindReader(std::this_thread::get_id());
  return Mine == nullptr ? 0 : Mine->second;
}

namespace {
// Never freed: the process lock must outlive every static destructor.
std::recursive_mutex& ProcessLock() {
  static auto* M = new std::recursive_mutex;
  return *M;
}
}  // namespace

void EnterProcessLock() {
  ProcessLock().lock();
}
void LeaveProcessLock() {
  ProcessLock().unlock();
}
