#include "app/USourceTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/rtl/SysUtils.h"

namespace {

[[noreturn]] void RaiseOpenError(const char* What, const std::string& Path, const char* Reason,
                                 int Err) {
  throw EFOpenError(
      Format("Cannot open %s \"%s\". %s", What, BytesToDisplayText(Path).c_str(), Reason), Err);
}

// The reason a name could not be opened without following it.
const char* Reason(int Err) {
  return Err == ELOOP ? "Symbolic link, not followed" : std::strerror(Err);
}

// Why the folder Name in At could not be opened (Err): a link in its place
// fails with ELOOP or ENOTDIR, depending on what it leads to.
int FolderFailure(int At, const std::string& Name, int Err) {
  struct stat St {};
  if (Err == ENOTDIR && ::fstatat(At, Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(St.st_mode))
    return ELOOP;
  return Err;
}

size_t CountNames(const std::string& Relative) {
  size_t Count = 0;
  ForEachName(Relative, [&Count](const std::string&, size_t) { ++Count; });
  return Count;
}

// Reports a folder by its name without the trailing "/" the listing added.
void FolderFailed(const TFolderErrorEvent& OnFolderError, const std::string& Shown, int Err) {
  if (!OnFolderError) return;
  const bool Trim = Shown.size() > 1 && Shown.back() == PathDelim;
  OnFolderError(Trim ? Shown.substr(0, Shown.size() - 1) : Shown, std::strerror(Err));
}

}  // namespace

uint32_t TSourceFolder::ModeOf(const std::string& Relative) const {
  const size_t Index = CountNames(Relative);
  return Index >= 1 && Index <= FModes.size() ? FModes[Index - 1] : 0;
}

std::vector<std::string> TSourceTree::List(const TFolderErrorEvent& OnFolderError) {
  FFiles.clear();
  FFolders.clear();
  const int Top = RetryCall([&] { return ::openat(Handle(), ".", HeldFolderFlags); });
  if (Top < 0)
    FolderFailed(OnFolderError, FPath, errno);
  else
    ListFolder(Top, EnsureTrailingDelimiter(FPath), OnFolderError);
  return std::move(FFiles);
}

void TSourceTree::ListFolder(int Handle, const std::string& Shown,
                             const TFolderErrorEvent& OnFolderError) {
  struct stat St {};
  if (::fstat(Handle, &St) != 0) {
    FolderFailed(OnFolderError, Shown, errno);
    ::close(Handle);
    return;
  }
  const std::pair<dev_t, ino_t> Id{St.st_dev, St.st_ino};
  FFolders.insert(Id);
  // A folder met again inside itself (a bind mount of a parent) would never
  // end.
  if (!FChain.insert(Id).second) {
    FolderFailed(OnFolderError, Shown, ELOOP);
    ::close(Handle);
    return;
  }
  DIR* Dir = ::fdopendir(Handle);
  if (Dir == nullptr) {
    FolderFailed(OnFolderError, Shown, errno);
    ::close(Handle);
    FChain.erase(Id);
    return;
  }
  const int At = ::dirfd(Dir);
  for (;;) {
    errno = 0;
    const dirent* Entry = ::readdir(Dir);
    if (Entry == nullptr) {
      if (errno != 0) FolderFailed(OnFolderError, Shown, errno);
      break;
    }
    const std::string Name = Entry->d_name;
    if (Name == "." || Name == "..") continue;
    // A link is never a folder here, whatever it points at.
    bool Folder = Entry->d_type == DT_DIR;
    if (Entry->d_type == DT_UNKNOWN) {
      struct stat Sub {};
      Folder = ::fstatat(At, Name.c_str(), &Sub, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(Sub.st_mode);
    }
    if (!Folder) {
      FFiles.push_back(Shown + Name);
      continue;
    }
    const int Sub = RetryCall([&] { return ::openat(At, Name.c_str(), HeldFolderFlags); });
    if (Sub >= 0) {
      ListFolder(Sub, Shown + Name + PathDelim, OnFolderError);
      continue;
    }
    const int Err = errno;
    // Known even when it cannot be listed.
    struct stat Unlisted {};
    if (::fstatat(At, Name.c_str(), &Unlisted, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(Unlisted.st_mode))
      FFolders.insert({Unlisted.st_dev, Unlisted.st_ino});
    FolderFailed(OnFolderError, Shown + Name, Err);
  }
  ::closedir(Dir);
  FChain.erase(Id);
}

std::unique_ptr<TSourceFolder> TSourceTree::OpenFolder(const std::string& Folder) const {
  std::vector<uint32_t> Modes;
  int Current = RetryCall([&] { return ::openat(Handle(), ".", HeldFolderFlags); });
  if (Current < 0) RaiseOpenError("folder", FPath, std::strerror(errno), errno);
  ForEachName(Folder, [&](const std::string& Name, size_t End) {
    const int Next = RetryCall([&] { return ::openat(Current, Name.c_str(), HeldFolderFlags); });
    const int Err = Next < 0 ? FolderFailure(Current, Name, errno) : 0;
    ::close(Current);
    Current = Next;
    struct stat St {};
    if (Next < 0 || ::fstat(Next, &St) != 0) {
      const int Failure = Next < 0 ? Err : errno;
      if (Next >= 0) ::close(Next);
      RaiseOpenError("folder", FPath + Folder.substr(0, End), Reason(Failure), Failure);
    }
    Modes.push_back(St.st_mode & 0777);
  });
  return std::make_unique<TSourceFolder>(Current, std::move(Modes));
}

struct stat TSourceTree::Examine(const TSourceFolder& Folder, const std::string& Name,
                                 const std::string& FileName) const {
  struct stat St {};
  if (::fstatat(Folder.Handle(), Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0)
    RaiseOpenError("file", FileName, std::strerror(errno), errno);
  // A symbolic link could lead anywhere outside the tree. Opening a FIFO or a
  // device for reading could wait forever or never end.
  if (S_ISLNK(St.st_mode)) RaiseOpenError("file", FileName, Reason(ELOOP), 0);
  if (!S_ISREG(St.st_mode)) RaiseOpenError("file", FileName, "Not a regular file", 0);
  return St;
}

std::unique_ptr<TFileStream> TSourceTree::OpenFile(const TSourceFolder& Folder,
                                                   const std::string& Name, const struct stat& Seen,
                                                   const std::string& FileName) const {
  const int H = RetryCall([&] {
    return ::openat(Folder.Handle(), Name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  });
  if (H < 0) {
    const int Err = errno;
    RaiseOpenError("file", FileName, Reason(Err), Err);
  }
  auto File = std::make_unique<TFileStream>(H, FileName);
  struct stat St {};
  if (::fstat(H, &St) != 0) RaiseOpenError("file", FileName, std::strerror(errno), errno);
  if (St.st_dev != Seen.st_dev || St.st_ino != Seen.st_ino)
    RaiseOpenError("file", FileName, "The file was replaced while it was being opened", 0);
  return File;
}
