// Component-pack stand-in: reader/writer lock and the process-wide lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/rtl/SysUtils.h"

// Raised when a thread that holds only a read lock asks for the write lock:
// granting it could deadlock against another reader doing the same.
class ESharedResourceError : public Exception {
 public:
  using Exception::Exception;
};

// Reader/writer lock. Readers of different threads share it; a writer holds it
// alone and waiting writers keep new readers out. It is re-entrant: the thread
// that holds the write lock may call WaitToRead or WaitToWrite again, and each
// such nested call counts as one more write level; a thread that holds a read
// lock may take further read levels. Every WaitToRead/WaitToWrite is matched
// by one Done, and the lock is given up when the outermost level is done.
class TElSharedResource {
 public:
  TElSharedResource() = default;
  TElSharedResource(const TElSharedResource&) = delete;
  TElSharedResource& operator=(const TElSharedResource&) = delete;

  void WaitToRead();
  void WaitToWrite();
  // Ends the innermost level that the calling thread holds; a call from a
  // thread that holds nothing does nothing.
  void Done();

  // Write levels held by the calling thread (0 when it is not the writer).
  int32_t WriteDepth() const;
  // Read levels held by the calling thread.
  int32_t ReadDepth() const;

 private:
  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  std::thread::id FWriter;  // default id: no writer
  int32_t FWriteDepth = 0;
  int32_t FWaitingWriters = 0;
  int32_t FWaitingReaders = 0;
  // Read levels per reading thread. A flat list: there are few readers at a
  // time, and the list keeps its capacity, so taking a read lock does not
  // allocate once the list has grown to the number of concurrent readers.
  std::vector<std::pair<std::thread::id, int32_t>> FReaders;

  std::pair<std::thread::id, int32_t>* FindReader(std::thread::id Id);
  const std::pair<std::thread::id, int32_t>* FindReader(std::thread::id Id) const;
};

// Scoped read and write sections over a TElSharedResource.
class TElReadLock {
 public:
  explicit TElReadLock(TElSharedResource& R) : FR(R) { FR.WaitToRead(); }
  ~TElReadLock() { FR.Done(); }
  TElReadLock(const TElReadLock&) = delete;
  TElReadLock& operator=(const TElReadLock&) = delete;

 private:
  TElSharedResource& FR;
};

class TElWriteLock {
 public:
  explicit TElWriteLock(TElSharedResource& R) : FR(R) { FR.WaitToWrite(); }
  ~TElWriteLock() { FR.Done(); }
  TElWriteLock(const TElWriteLock&) = delete;
  TElWriteLock& operator=(const TElWriteLock&) = delete;

 private:
  TElSharedResource& FR;
};

// The process-wide critical section, re-entrant for the thread that holds it.
// It lives until the process ends.
void EnterProcessLock();
void LeaveProcessLock();

// Scoped use of the process-wide critical section.
class TElProcessLockGuard {
 public:
  TElProcessLockGuard() { EnterProcessLock(); }
  ~TElProcessLockGuard() { LeaveProcessLock(); }
  TElProcessLockGuard(const TElProcessLockGuard&) = delete;
  TElProcessLockGuard& operator=(const TElProcessLockGuard&) = delete;
};
