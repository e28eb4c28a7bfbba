#include "app/UDestinationTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/rtl/FileIdentity.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Raises the write error of a file that could not be written or closed, or
// is not where it was written.
[[noreturn]] void RaiseWriteError(const std::string& Reason, int Err) {
  throw EWriteError(Format("%s: %s", SWriteError, Reason.c_str()), Err);
}

// Why a file's folder is not where it was: Top when the destination folder
// itself left its place.
std::string FolderGone(bool Top, int Err) {
  if (Err != ENOENT) return std::string("Its folder cannot be reached: ") + std::strerror(Err);
  return Top ? "The destination directory was moved or removed during the run"
             : "Its folder was moved or removed during the run";
}

[[noreturn]] void RaiseCreateError(const std::string& File, const std::string& Why, int Err) {
  throw EFCreateError(
      Format("Cannot create file \"%s\". %s", BytesToDisplayText(File).c_str(), Why.c_str()), Err);
}

TCreationWay& FirstWay() {
  static TCreationWay Way = TCreationWay::Unnamed;
  return Way;
}

TNamingHook& NamingHook() {
  static TNamingHook Hook;
  return Hook;
}

TFolderMadeHook& FolderMadeHook() {
  static TFolderMadeHook Hook;
  return Hook;
}

}  // namespace

TCreationWay SetFirstCreationWay(TCreationWay Way) {
  return std::exchange(FirstWay(), Way);
}

TNamingHook SetNamingHook(TNamingHook Hook) {
  TNamingHook Previous = std::move(NamingHook());
  NamingHook() = std::move(Hook);
  return Previous;
}

TFolderMadeHook SetFolderMadeHook(TFolderMadeHook Hook) {
  TFolderMadeHook Previous = std::move(FolderMadeHook());
  FolderMadeHook() = std::move(Hook);
  return Previous;
}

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

void TDestinationTree::Mirror(const std::vector<TListedFolder>& Folders,
                              const std::string& ShownPrefix) {
  FWalk.reset();
  FFolders = &Folders;
  FShownPrefix = ShownPrefix;
  FMade.assign(Folders.size(), std::nullopt);
  struct stat St {};
  if (::fstat(Handle(), &St) != 0) RaiseFolderError(0, errno);
  FOwner = St.st_uid;
}

void TDestinationTree::RaiseFolderError(size_t Folder, int Err) const {
  const std::string Shown = Folder == 0 ? FPath : this->Shown(PathOf(Folder));
  throw EFCreateError(Format("Cannot create folder \"%s\". %s", BytesToDisplayText(Shown).c_str(),
                             std::strerror(Err)),
                      Err);
}

void TDestinationTree::Lost(size_t Folder, int Err) const {
  RaiseCreateError(FFile, FolderGone(Folder == 0, Err), Err);
}

bool TDestinationTree::Expects(size_t Folder, const TFileIdentity& Id) const {
  return FMade[Folder] && FMade[Folder]->MayStillBe(Id);
}

int TDestinationTree::Enter(int At, size_t Folder) {
  const TListedFolder& Source = Folders()[Folder];
  const char* Name = Source.Name.c_str();
  if (FMade[Folder]) {
    // Made by the run earlier: it is still the one at its place, or the
    // files that go into it are not written.
    const int H = OpenFolderBelow(At, Source.Name);
    if (H < 0) {
      const int Err = errno;
      Lost(Folder, Err == ENOENT || Err == ENOTDIR || Err == ELOOP ? ENOENT : Err);
    }
    TFileIdentity Id;
    const int Err = !IdentityOf(H, Id) ? errno : Expects(Folder, Id) ? 0 : ENOENT;
    if (Err != 0) {
      ::close(H);
      Lost(Folder, Err);
    }
    return H;
  }
  // Only as open as its source folder, and the run can write into it and the
  // user can remove it. Whatever is already there (a file, a link, a folder)
  // is not the run's: "File exists".
  const mode_t Mode = static_cast<mode_t>((Source.Mode | S_IRWXU) & 07777);
  if (::mkdirat(At, Name, Mode) != 0) RaiseFolderError(Folder, errno);
  if (const TFolderMadeHook& Hook = FolderMadeHook()) Hook(Source.Name);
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
  FFile = File;
  return FWalk->GoTo(Folder);
}

std::unique_ptr<TDestinationFile> TDestinationTree::CreateFile(size_t Folder,
                                                               const std::string& Name,
                                                               uint32_t Mode,
                                                               const std::string& Shown) {
  const mode_t Bits = static_cast<mode_t>(Mode & 07777);
  if (FWay == TWay::Untried)
    // An unnamed file is named through its handle's entry in /proc.
    FWay = FirstWay() == TCreationWay::Unnamed && ::access("/proc/self/fd", X_OK) == 0
               ? TWay::Unnamed
               : TWay::Named;
  if (FWay == TWay::Unnamed) {
    if (std::unique_ptr<TDestinationFile> File = CreateUnnamed(Folder, Bits, Shown)) return File;
    FWay = TWay::Named;
  }
  return CreateNamed(Folder, Name, Bits, Shown);
}

std::unique_ptr<TDestinationFile> TDestinationTree::CreateUnnamed(size_t Folder, mode_t Bits,
                                                                  const std::string& Shown) {
  // Without a name, nothing of it can be found anywhere until it is named.
  const int At = FWalk && FWalk->Folder() == Folder ? FWalk->Handle() : OpenFolder(Folder, Shown);
  const int H = RetryCall([&] { return ::openat(At, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, Bits); });
  TFileIdentity Id;
  if (H >= 0 && IdentityOf(H, Id)) return std::make_unique<TDestinationFile>(H, Id, true);
  const int Err = errno;
  if (H >= 0) ::close(H);
  if (H < 0 && (Err == EOPNOTSUPP || Err == EISDIR || Err == EINVAL)) return nullptr;
  // A folder removed since it was reached says why.
  if (const int Gone = FWalk->StillThere(); Gone != 0)
    RaiseCreateError(Shown, FolderGone(CheckThere() != 0, Gone), Gone);
  RaiseCreateError(Shown, std::strerror(Err), Err);
}

std::unique_ptr<TDestinationFile> TDestinationTree::CreateNamed(size_t Folder,
                                                                const std::string& Name,
                                                                mode_t Bits,
                                                                const std::string& Shown) {
  // Right after answering for its folder; whatever is at the name (a file, a
  // link to anywhere) is left as it is.
  if (!FWalk) OpenFolder(Folder, Shown);
  FFile = Shown;
  const int At = FWalk->Reach(Folder);
  const int H = RetryCall([&] {
    return ::openat(At, Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, Bits);
  });
  TFileIdentity Id;
  if (H < 0 || !IdentityOf(H, Id)) {
    const int Err = errno;
    if (H >= 0) ::close(H);
    RaiseCreateError(Shown, std::strerror(Err), Err);
  }
  return std::make_unique<TDestinationFile>(H, Id);
}

int TDestinationTree::Place(TDestinationFile& File, const std::string& Name) const {
  if (const TNamingHook& Hook = NamingHook()) Hook();
  const int At = FWalk->Handle();
  if (File.Unnamed()) {
    // Exclusively: whatever took the name meanwhile stays.
    const std::string Own = OwnHandlePath(File.Handle());
    if (::linkat(AT_FDCWD, Own.c_str(), At, Name.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
    File.Named();
    return 0;
  }
  // The file is still open: the numbers tell on every file system.
  TFileIdentity Id;
  if (!KnownIdentityAt(At, Name, Id)) return errno;
  return Id.SameHeld(File.Identity()) ? 0 : EEXIST;
}

int TDestinationTree::Remove(const std::string& Name, const TFileIdentity& File) const {
  // Only the file the run wrote, wherever its folder went: the folder is the
  // one held, and the file is still open.
  TFileIdentity Id;
  if (!KnownIdentityAt(FWalk->Handle(), Name, Id)) return errno;
  if (!Id.SameHeld(File)) return EEXIST;
  return ::unlinkat(FWalk->Handle(), Name.c_str(), 0) == 0 ? 0 : errno;
}

void TDestinationTree::CheckInPlace(TDestinationFile& File, const std::string& Name,
                                    const std::string& Shown) const {
  int Err = FWalk->StillThere();
  if (Err == 0) {
    if (const int PlaceErr = Place(File, Name)) {
      if (File.Unnamed()) RaiseCreateError(Shown, std::strerror(PlaceErr), PlaceErr);
      if (PlaceErr == EEXIST)
        RaiseWriteError("another file took its place while it was written", 0);
      RaiseWriteError(std::strerror(PlaceErr), PlaceErr);
    }
    // The folder may have left between its answer and this step: a file at
    // its name where the folder went is taken back below.
    Err = FWalk->StillThere();
    if (Err == 0) return;
  }
  // Not inside the destination any more, so not where the user will look
  // for it: nothing decrypted is left where it went.
  const bool Top = CheckThere() != 0;
  std::string Why = FolderGone(Top, Err);
  if (!File.Unnamed()) {
    const int Removed = Err == ENOENT ? Remove(Name, File.Identity()) : ENOENT;
    if (Removed == 0)
      Why += "; the file written there was removed";
    else if (Removed != ENOENT && Removed != EEXIST)
      Why +=
          std::string("; the file written there could not be removed: ") + std::strerror(Removed);
  }
  RaiseCreateError(Shown, Why, Err);
}

void TDestinationTree::KeepIfInPlace(TDestinationFile& File,
                                     const std::string& Name) const noexcept {
  if (!FWalk) return;
  int Err = FWalk->StillThere();
  if (Err == 0) {
    // What was written goes to its name, as in CheckInPlace, and is answered
    // for once more after that.
    if (Place(File, Name) != 0) return;
    Err = FWalk->StillThere();
  }
  if (Err == ENOENT && !File.Unnamed()) Remove(Name, File.Identity());
}

bool TDestinationTree::TakesFiles() const {
  const int Err = MayWriteInFolder(Handle(), ".");
  return Err != EACCES && Err != EPERM && Err != EROFS;
}

void TDestinationTree::Flush() const {
  if (RetryCall([&] { return ::syncfs(Handle()); }) == 0) return;
  const int Err = errno;
  throw EWriteError(Format("Cannot store the decrypted files in destination directory \"%s\". %s",
                           BytesToDisplayText(FPath).c_str(), std::strerror(Err)),
                    Err);
}
