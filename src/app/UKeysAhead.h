// Keys derived ahead: while the run decrypts one file, worker threads derive
// the keys of the next files from the salt headers the run read ahead, as the
// Morvane stream would (DeriveKestKey). A key derived ahead is used only for
// the very file it was derived for, with the header read again when the file
// is opened byte for byte the one read ahead and the same password;
// everything else derives as before.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/UKestCryptoFS.h"
#include "platform/rtl/FileIdentity.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/SecureMemory.h"

// The workers to use by default: the processors this process may run on, less
// one (the run's own), and none on a single processor.
int32_t DefaultKeysAheadWorkers();

// How a worker derives a file's key from the password and the salt: the
// Morvane stream's own recipe, which a test may watch or stand in for.
using TKeyDerivation =
    std::function<ByteArray(const std::u16string& Password, const std::u16string& Salt)>;

class TKeysAhead : public TKeyAheadSource {
 public:
  // Starts Workers threads (none when Workers < 1) that derive keys from
  // Password, of which they keep a copy, wiped when the object dies.
  TKeysAhead(const std::u16string& Password, int32_t Workers,
             TKeyDerivation Derive = DeriveKestKey);
  // Stops the workers: a derivation under way is finished and dropped.
  ~TKeysAhead() override;
  TKeysAhead(const TKeysAhead&) = delete;
  TKeysAhead& operator=(const TKeysAhead&) = delete;

  int32_t Workers() const { return static_cast<int32_t>(FThreads.size()); }
  // The worker threads of every TKeysAhead that were started and have not
  // ended yet.
  static int32_t Running();
  // How many more files may be handed in now: at most two per worker wait or
  // are derived at once.
  size_t Room() const;

  // Hands in the listed file File: its header as read ahead (bytes it did not
  // have are zero) and the identity of the file it was read from.
  void Offer(size_t File, const uint8_t (&Header)[KestHeaderSize], const TFileIdentity& Id);
  // Drops every file handed in before File; their keys are wiped.
  void DropBefore(size_t File);

  // The 48 derived bytes for the listed file File, as its stream opens it:
  // when it was handed in with exactly Header, Id may still be the file read
  // ahead and Password is the one the workers derive from; waits while its
  // key is being derived. Else empty, and the stream derives the key itself.
  // The file is dropped either way.
  ByteArray Take(size_t File, const uint8_t (&Header)[KestHeaderSize], const TFileIdentity& Id,
                 const std::u16string& Password) override;

 private:
  enum class TState { stWaiting, stDeriving, stDone, stFailed };
  struct TEntry {
    size_t File = 0;
    ByteArray Header;
    TFileIdentity Id;
    TState State = TState::stWaiting;
    ByteArray Key;
  };
  void Work();
  // Takes Entry off the queue of files waiting for a worker (FLock held).
  void Unqueue(const std::shared_ptr<TEntry>& Entry);

  TSecretText FPassword;
  TKeyDerivation FDerive;
  size_t FCapacity = 0;
  mutable std::mutex FLock;
  std::condition_variable FWake;  // a file to derive, or the stop
  std::condition_variable FDone;  // a derivation ended
  std::map<size_t, std::shared_ptr<TEntry>> FEntries;
  std::deque<std::shared_ptr<TEntry>> FQueue;
  bool FStop = false;
  std::vector<std::thread> FThreads;
};
