// A folder the folder run holds open by its handle for the whole run, so that
// everything below it can be reached one name at a time from handles, never
// through its path again, and the helpers such walks share.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <string>

#include "platform/rtl/FileUtils.h"

// A file or folder as the file system knows it, whatever its path.
struct TFileIdentity {
  dev_t Device = 0;
  ino_t Inode = 0;
  bool operator==(const TFileIdentity&) const = default;
};

// How folders below a held folder are opened: for reading, never through a
// link.
inline constexpr int HeldFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Makes the system call until no signal interrupts it.
template <typename F>
int RetryCall(F Call) {
  int R;
  do {
    R = Call();
  } while (R < 0 && errno == EINTR);
  return R;
}

// Calls Visit(Name, End) for the names of Relative in order ("/"-separated),
// End being the position just after the name; empty names are left out.
template <typename F>
void ForEachName(const std::string& Relative, F Visit) {
  size_t Start = 0;
  while (Start <= Relative.size()) {
    size_t End = Relative.find(PathDelim, Start);
    if (End == std::string::npos) End = Relative.size();
    if (End > Start) Visit(Relative.substr(Start, End - Start), End);
    Start = End + 1;
  }
}

// An open folder handle, closed with its owner.
class TFolderHandle {
 public:
  explicit TFolderHandle(int Handle) : FHandle(Handle) {}
  ~TFolderHandle();
  TFolderHandle(const TFolderHandle&) = delete;
  TFolderHandle& operator=(const TFolderHandle&) = delete;

  int Handle() const { return FHandle; }

 private:
  int FHandle;
};

// A folder the run holds: opened by its path once, then reached only through
// the handle, which closes with it.
class THeldFolder : public TFolderHandle {
 public:
  // Opens the folder Path (following it when it is a link, as the user named
  // it); a failure raises EFOpenError "Cannot open folder "%s". %s".
  explicit THeldFolder(const std::string& Path);

  const std::string& Path() const { return FPath; }
  // The held folder itself.
  TFileIdentity Identity() const;

  // True while Path still names the folder that was opened and that folder
  // has not been removed; false once it was removed, moved, replaced, or
  // another file system was mounted over it or unmounted from it.
  bool IsThere() const;

 protected:
  std::string FPath;
};
