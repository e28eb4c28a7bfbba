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

}  // namespace

void TDestinationFile::Close() {
  const int H = FHandle;
  FHandle = -1;
  // The handle is gone whatever close answers; an interrupted close is not
  // repeated, as the handle may already be reused.
  if (H >= 0 && ::close(H) != 0 && errno != EINTR) RaiseWriteError(std::strerror(errno), errno);
}

TDestinationTree::TDestinationTree(const std::string& Path) : THeldFolder(Path) {}

TDestinationTree::~TDestinationTree() = default;

void TDestinationTree::Mirror(const TSourceListing& Listing, const std::string& ShownPrefix) {
  FWalk.reset();
  FListing = &Listing;
  FShownPrefix = ShownPrefix;
  FMade.assign(Listing.Folders.size(), TFileIdentity{});
  struct stat St {};
  if (::fstat(Handle(), &St) != 0) RaiseFolderError(0, errno);
  FMade[0] = TFileIdentity::Of(St);
  FOwner = St.st_uid;
}

void TDestinationTree::RaiseFolderError(size_t Folder, int Err) const {
  const std::string Shown = Folder == 0 ? FPath : this->Shown(FListing->FolderPath(Folder));
  throw EFCreateError(Format("Cannot create folder \"%s\". %s", BytesToDisplayText(Shown).c_str(),
                             std::strerror(Err)),
                      Err);
}

bool TDestinationTree::Expects(size_t Folder, const TFileIdentity& Id) const {
  return FMade[Folder] != TFileIdentity{} && FMade[Folder] == Id;
}

int TDestinationTree::Enter(int At, size_t Folder) {
  const TListedFolder& Source = FListing->Folders[Folder];
  const char* Name = Source.Name.c_str();
  int H = OpenFolderBelow(At, Source.Name);
  const bool Make = H < 0 && errno == ENOENT;
  if (Make) {
    // Only as open as its source folder, and the run can write into it and
    // the user can remove it.
    const mode_t Mode = static_cast<mode_t>((Source.Mode | S_IRWXU) & 07777);
    // Something made there in between is not the run's: "File exists".
    if (::mkdirat(At, Name, Mode) != 0) RaiseFolderError(Folder, errno);
    H = OpenFolderBelow(At, Source.Name);
  }
  // A link or a file in the folder's place is left as it is.
  if (H < 0) RaiseFolderError(Folder, errno == ELOOP || errno == ENOTDIR ? EEXIST : errno);
  TFileIdentity Id;
  struct stat St {};
  if (!IdentityOf(H, Id, &St)) {
    const int Err = errno;
    ::close(H);
    RaiseFolderError(Folder, Err);
  }
  // The folder just made belongs to the run's user (or, where the file
  // system gives every file one owner, to the destination's owner): another
  // user's folder slipped into its place is not the run's. A folder found
  // there is the run's only when the run made it.
  const bool Ours = Make ? St.st_uid == ::geteuid() || St.st_uid == FOwner : Expects(Folder, Id);
  if (!Ours) {
    ::close(H);
    RaiseFolderError(Folder, EEXIST);
  }
  FMade[Folder] = Id;
  return H;
}

int TDestinationTree::OpenFolder(size_t Folder) {
  if (!FWalk) FWalk = std::make_unique<TFolderWalk>(Handle(), static_cast<TWalkedTree&>(*this));
  return FWalk->MoveTo(Folder);
}

std::unique_ptr<TDestinationFile> TDestinationTree::CreateFile(int Folder, const std::string& Name,
                                                               uint32_t Mode,
                                                               const std::string& Shown) const {
  const int H = RetryCall([&] {
    return ::openat(Folder, Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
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
  return std::make_unique<TDestinationFile>(H, TFileIdentity::Of(St));
}

void TDestinationTree::CheckInPlace(size_t Folder, const std::string& Name,
                                    const TFileIdentity& File) const {
  struct stat St {};
  if (::fstatat(FWalk->Handle(), Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0)
    RaiseWriteError(std::strerror(errno), errno);
  if (TFileIdentity::Of(St) != File)
    RaiseWriteError("another file took its place while it was written", 0);
  if (Folder != 0) {
    // The folder in hand is still the one at its place, whatever happened to
    // the folders above it.
    TFileIdentity Id;
    if (const int Err = LookUpBelow(Handle(), FListing->FolderPath(Folder), Id))
      RaiseWriteError(std::strerror(Err), Err);
    if (Id != FMade[Folder])
      RaiseWriteError("its folder was moved or replaced while it was written", 0);
  }
  if (!IsThere()) RaiseWriteError("the destination directory was removed or replaced", 0);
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
