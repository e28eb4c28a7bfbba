#include "app/UDestinationTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/rtl/FileUtils.h"
#include "platform/rtl/SysUtils.h"

namespace {

bool SameFile(const struct stat& St, const TFileIdentity& Id) {
  return St.st_dev == Id.Device && St.st_ino == Id.Inode;
}

[[noreturn]] void RaiseFolderError(const std::string& Shown, int Err) {
  throw EFCreateError(Format("Cannot create folder \"%s\". %s", BytesToDisplayText(Shown).c_str(),
                             std::strerror(Err)),
                      Err);
}

[[noreturn]] void RaiseNotInPlace(const std::string& Reason, int Err) {
  throw EWriteError(Format("%s: %s", SWriteError, Reason.c_str()), Err);
}

}  // namespace

void TDestinationFile::Close() {
  const int H = FHandle;
  FHandle = -1;
  // The handle is gone whatever close answers; an interrupted close is not
  // repeated, as the handle may already be reused.
  if (H >= 0 && ::close(H) != 0 && errno != EINTR) RaiseNotInPlace(std::strerror(errno), errno);
}

std::unique_ptr<TFolderHandle> TDestinationTree::OpenFolder(
    const std::string& Folder, const TFolderModeEvent& FolderMode) const {
  const int Top = RetryCall([&] { return ::openat(Handle(), ".", HeldFolderFlags); });
  if (Top < 0) RaiseFolderError(FPath, errno);
  auto Current = std::make_unique<TFolderHandle>(Top);
  const std::string Shown = EnsureTrailingDelimiter(FPath);
  ForEachName(Folder, [&](const std::string& Name, size_t End) {
    const int At = Current->Handle();
    int Next = RetryCall([&] { return ::openat(At, Name.c_str(), HeldFolderFlags); });
    if (Next < 0 && errno == ENOENT) {
      const mode_t Mode = static_cast<mode_t>(FolderMode(Folder.substr(0, End)) & 07777);
      // Made here or, in between, by someone else: either way it is opened
      // below, never through a link.
      if (::mkdirat(At, Name.c_str(), Mode) != 0 && errno != EEXIST)
        RaiseFolderError(Shown + Folder.substr(0, End), errno);
      Next = RetryCall([&] { return ::openat(At, Name.c_str(), HeldFolderFlags); });
    }
    if (Next < 0) {
      // A link or a file in the folder's place: it is left as it is.
      const int Err = errno == ELOOP || errno == ENOTDIR ? EEXIST : errno;
      RaiseFolderError(Shown + Folder.substr(0, End), Err);
    }
    Current = std::make_unique<TFolderHandle>(Next);
  });
  return Current;
}

std::unique_ptr<TDestinationFile> TDestinationTree::CreateFile(const TFolderHandle& Folder,
                                                               const std::string& Name,
                                                               uint32_t Mode,
                                                               const std::string& Shown) const {
  const int H = RetryCall([&] {
    return ::openat(Folder.Handle(), Name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(Mode & 07777));
  });
  struct stat St {};
  if (H < 0 || ::fstat(H, &St) != 0) {
    const int Err = errno;
    if (H >= 0) ::close(H);
    throw EFCreateError(Format("Cannot create file \"%s\". %s", BytesToDisplayText(Shown).c_str(),
                               std::strerror(Err)),
                        Err);
  }
  return std::make_unique<TDestinationFile>(H, TFileIdentity{St.st_dev, St.st_ino});
}

void TDestinationTree::CheckInPlace(const std::string& Relative, const TFileIdentity& File) const {
  int Current = ::dup(Handle());
  if (Current < 0) RaiseNotInPlace(std::strerror(errno), errno);
  std::string Last;
  // Down through the folders, then the file itself, never through a link.
  ForEachName(Relative, [&](const std::string& Name, size_t End) {
    if (Current < 0) return;
    if (End < Relative.size()) {
      const int Next = RetryCall(
          [&] { return ::openat(Current, Name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW); });
      const int Err = errno;
      ::close(Current);
      Current = Next;
      errno = Err;
    } else {
      Last = Name;
    }
  });
  if (Current < 0) RaiseNotInPlace(std::strerror(errno), errno);
  struct stat St {};
  const int R = ::fstatat(Current, Last.c_str(), &St, AT_SYMLINK_NOFOLLOW);
  const int Err = errno;
  ::close(Current);
  if (R != 0) RaiseNotInPlace(std::strerror(Err), Err);
  if (!SameFile(St, File)) RaiseNotInPlace("another file took its place while it was written", 0);
  if (!IsThere()) RaiseNotInPlace("the destination directory was removed or replaced", 0);
}

bool TDestinationTree::TakesFiles() const {
  if (::faccessat(Handle(), ".", W_OK | X_OK, AT_EACCESS) == 0) return true;
  return errno != EACCES && errno != EPERM && errno != EROFS;
}

void TDestinationTree::Flush() const {
  if (RetryCall([&] { return ::syncfs(Handle()); }) == 0) return;
  const int Err = errno;
  throw EWriteError(Format("Cannot store the decrypted files in destination directory \"%s\". %s",
                           BytesToDisplayText(FPath).c_str(), std::strerror(Err)),
                    Err);
}
