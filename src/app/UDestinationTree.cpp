#include "app/UDestinationTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/rtl/FileUtils.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Raises the write error of a file that could not be written or closed, or
// is not where it was written.
[[noreturn]] void RaiseWriteError(const std::string& Reason, int Err) {
  throw EWriteError(Format("%s: %s", SWriteError, Reason.c_str()), Err);
}

// A folder the run made that is not at its place any more (ENOENT), or that
// the system refuses to reach (its reason).
struct TFolderGone {
  int Err;
};

}  // namespace

void TDestinationFile::Close() {
  const int H = FHandle;
  FHandle = -1;
  // The handle is gone whatever close answers; an interrupted close is not
  // repeated, as the handle may already be reused.
  if (H >= 0 && ::close(H) != 0) {
    const int Err = errno;
    if (Err != EINTR) RaiseWriteError(std::strerror(Err), Err);
  }
}

TDestinationTree::TDestinationTree(const std::string& Path) : THeldFolder(Path) {}

TDestinationTree::~TDestinationTree() = default;

void TDestinationTree::Mirror(const TSourceListing& Listing, const std::string& ShownPrefix) {
  FWalk.reset();
  FListing = &Listing;
  FFolders = &Listing.Folders;
  FShownPrefix = ShownPrefix;
  FMade.assign(Listing.Folders.size(), std::nullopt);
  struct stat St {};
  if (::fstat(Handle(), &St) != 0) RaiseFolderError(0, errno);
  FOwner = St.st_uid;
}

void TDestinationTree::RaiseFolderError(size_t Folder, int Err) const {
  const std::string Shown = Folder == 0 ? FPath : this->Shown(FListing->FolderPath(Folder));
  throw EFCreateError(Format("Cannot create folder \"%s\". %s", BytesToDisplayText(Shown).c_str(),
                             std::strerror(Err)),
                      Err);
}

void TDestinationTree::RaiseFolderGone(const std::string& File, int Err) {
  const std::string Why = Err == ENOENT
                              ? std::string("Its folder was moved or removed during the run")
                              : std::string("Its folder cannot be reached: ") + std::strerror(Err);
  throw EFCreateError(
      Format("Cannot create file \"%s\". %s", BytesToDisplayText(File).c_str(), Why.c_str()), Err);
}

bool TDestinationTree::Expects(size_t Folder, const TFileIdentity& Id) const {
  return FMade[Folder] && FMade[Folder]->MayStillBe(Id);
}

int TDestinationTree::Enter(int At, size_t Folder) {
  const TListedFolder& Source = FListing->Folders[Folder];
  const char* Name = Source.Name.c_str();
  if (FMade[Folder]) {
    // Made by the run earlier: it is still the one at its place, or the
    // files that go into it are not written.
    const int H = OpenFolderBelow(At, Source.Name);
    if (H < 0) {
      const int Err = errno;
      throw TFolderGone{Err == ENOENT || Err == ENOTDIR || Err == ELOOP ? ENOENT : Err};
    }
    TFileIdentity Id;
    const int Err = !IdentityOf(H, Id) ? errno : Expects(Folder, Id) ? 0 : ENOENT;
    if (Err != 0) {
      ::close(H);
      throw TFolderGone{Err};
    }
    return H;
  }
  // Only as open as its source folder, and the run can write into it and the
  // user can remove it. Whatever is already there (a file, a link, a folder)
  // is not the run's: "File exists".
  const mode_t Mode = static_cast<mode_t>((Source.Mode | S_IRWXU) & 07777);
  if (::mkdirat(At, Name, Mode) != 0) RaiseFolderError(Folder, errno);
  // Known as the run's from the moment it exists, so a failure below leaves
  // it the run's for the next file. It belongs to the run's user (or, where
  // the file system gives every file one owner, to the destination's owner):
  // another user's folder slipped into its place is not the run's.
  TFileIdentity Made;
  struct stat St {};
  if (!IdentityAt(At, Source.Name, Made, &St)) RaiseFolderError(Folder, errno);
  if (!S_ISDIR(St.st_mode) || (St.st_uid != ::geteuid() && St.st_uid != FOwner))
    RaiseFolderError(Folder, EEXIST);
  FMade[Folder] = Made;
  const int H = OpenFolderBelow(At, Source.Name);
  if (H < 0) {
    const int Err = errno;
    RaiseFolderError(Folder, Err == ELOOP || Err == ENOTDIR ? EEXIST : Err);
  }
  TFileIdentity Id;
  const int Err = !IdentityOf(H, Id) ? errno : Expects(Folder, Id) ? 0 : EEXIST;
  if (Err != 0) {
    ::close(H);
    RaiseFolderError(Folder, Err);
  }
  return H;
}

int TDestinationTree::OpenFolder(size_t Folder, const std::string& File) {
  if (!FWalk) FWalk = std::make_unique<TFolderWalk>(Handle(), static_cast<TWalkedTree&>(*this));
  try {
    return FWalk->Reach(Folder);
  } catch (const TFolderGone& Gone) {
    RaiseFolderGone(File, Gone.Err);
  }
}

std::unique_ptr<TDestinationFile> TDestinationTree::CreateFile(const std::string& Name,
                                                               uint32_t Mode,
                                                               const std::string& Shown) const {
  // Whatever happened to the folder since OpenFolder reached it.
  if (const int Err = FWalk->InPlace()) RaiseFolderGone(Shown, Err);
  const int H = RetryCall([&] {
    return ::openat(FWalk->Handle(), Name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(Mode & 07777));
  });
  TFileIdentity Id;
  if (H < 0 || !IdentityOf(H, Id)) {
    const int Err = errno;
    if (H >= 0) ::close(H);
    throw EFCreateError(Format("Cannot create file \"%s\". %s", BytesToDisplayText(Shown).c_str(),
                               std::strerror(Err)),
                        Err);
  }
  return std::make_unique<TDestinationFile>(H, Id);
}

void TDestinationTree::CheckInPlace(const std::string& Name, const TFileIdentity& File,
                                    const std::string& Shown) const {
  if (const int Err = FWalk->InPlace()) RaiseFolderGone(Shown, Err);
  // The file is still open: the numbers tell on every file system.
  TFileIdentity Id;
  if (!IdentityAt(FWalk->Handle(), Name, Id)) {
    const int Err = errno;
    RaiseWriteError(std::strerror(Err), Err);
  }
  if (!Id.SameHeld(File)) RaiseWriteError("another file took its place while it was written", 0);
  if (const int Err = CheckThere()) {
    if (Err == ENOENT) RaiseWriteError("the destination directory was removed or replaced", 0);
    RaiseWriteError(
        std::string("the destination directory cannot be reached: ") + std::strerror(Err), Err);
  }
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
