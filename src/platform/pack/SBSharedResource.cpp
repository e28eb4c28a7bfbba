#include "platform/pack/SBSharedResource.h"

void TElSharedResource::WaitToRead() {
  std::unique_lock<std::mutex> L(FMutex);
  const auto Me = std::this_thread::get_id();
  if (FWriter == Me) {
    ++FWriteDepth;  // a read inside a write is one more write level
    return;
  }
  auto It = FReaders.find(Me);
  if (It != FReaders.end()) {
    ++It->second;  // nested read: never wait, or a waiting writer would deadlock us
    return;
  }
  FChanged.wait(L, [&] { return FWriteDepth == 0 && FWaitingWriters == 0; });
  FReaders[Me] = 1;
}

void TElSharedResource::WaitToWrite() {
  std::unique_lock<std::mutex> L(FMutex);
  const auto Me = std::this_thread::get_id();
  if (FWriter == Me) {
    ++FWriteDepth;
    return;
  }
  if (FReaders.count(Me) != 0)
    throw ESharedResourceError("Cannot take the write lock while holding the read lock");
  ++FWaitingWriters;
  FChanged.wait(L, [&] { return FWriteDepth == 0 && FReaders.empty(); });
  --FWaitingWriters;
  FWriter = Me;
  FWriteDepth = 1;
}

void TElSharedResource::Done() {
  std::lock_guard<std::mutex> L(FMutex);
  const auto Me = std::this_thread::get_id();
  if (FWriter == Me) {
    if (--FWriteDepth == 0) {
      FWriter = std::thread::id();
      FChanged.notify_all();
    }
    return;
  }
  auto It = FReaders.find(Me);
  if (It == FReaders.end()) return;
  if (--It->second == 0) {
    FReaders.erase(It);
    if (FReaders.empty()) FChanged.notify_all();
  }
}

int32_t TElSharedResource::WriteDepth() const {
  std::lock_guard<std::mutex> L(FMutex);
  return FWriter == std::this_thread::get_id() ? FWriteDepth : 0;
}

int32_t TElSharedResource::ReadDepth() const {
  std::lock_guard<std::mutex> L(FMutex);
  auto It = FReaders.find(std::this_thread::get_id());
  return It == FReaders.end() ? 0 : It->second;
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
