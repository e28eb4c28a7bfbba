#include "app/UDestinationTree.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/pack/SBRandom.h"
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

TTakingBackHook& TakingBackHook() {
  static TTakingBackHook Hook;
  return Hook;
}

void TakingBackStep(TTakingBackStep Step) {
  if (const TTakingBackHook& Hook = TakingBackHook()) Hook(Step);
}

// A name in a folder that no other program can know before the entry appears
// under it: 128 random bits.
std::string FreshName() {
  uint8_t Bits[16];
  FillRandomBytes(Bits, sizeof Bits);
  static const char Digits[] = "0123456789abcdef";
  std::string Name = ".morvane-";
  for (const uint8_t B : Bits) {
    Name += Digits[B >> 4];
    Name += Digits[B & 15];
  }
  return Name;
}

// Renames From to To in the folder At, never over anything at To: 0, or the
// system's error (EEXIST when something is there). Where the file system
// cannot rename without replacing (FUSE file systems answer EINVAL), To is
// renamed to only when Fresh says it is a fresh name, checked free just
// before, that nobody could have put anything under; never otherwise.
int RenameNoReplace(int At, const std::string& From, const std::string& To, bool Fresh) {
  if (::renameat2(At, From.c_str(), At, To.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int Err = errno;
  if (!Fresh || (Err != EINVAL && Err != ENOSYS && Err != EPERM)) return Err;
  struct stat St {};
  if (::fstatat(At, To.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(At, From.c_str(), At, To.c_str()) == 0 ? 0 : errno;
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

TTakingBackHook SetTakingBackHook(TTakingBackHook Hook) {
  TTakingBackHook Previous = std::move(TakingBackHook());
  TakingBackHook() = std::move(Hook);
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
      Lost(Folder, TPlaceAnswer::LookUpFailed(errno).Error());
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
    FWay =
        FirstWay() == TCreationWay::Unnamed && OwnHandlePathsWork() ? TWay::Unnamed : TWay::Named;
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
  if (const TPlaceAnswer Here = FWalk->StillThere(); !Here.There())
    RaiseCreateError(Shown, FolderGone(!CheckThere().There(), Here.Error()), Here.Error());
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
  if (!CachedIdentityAt(At, Name, Id)) return errno;
  return Id.SameHeld(File.Identity()) ? 0 : EEXIST;
}

std::string TDestinationTree::TakeBack(const std::string& Name, const TFileIdentity& File) const {
  // Only the file the run wrote, wherever its folder went: the folder is the
  // one held, and the file is still open, so the numbers tell on every file
  // system. Whatever else is at the name is left alone.
  const int At = FWalk->Handle();
  const auto NotRemoved = [](int Err) {
    return std::string("; the file written there could not be removed: ") + std::strerror(Err);
  };
  TFileIdentity Id;
  if (!CachedIdentityAt(At, Name, Id)) return errno == ENOENT ? "" : NotRemoved(errno);
  if (!Id.SameHeld(File)) return "";
  // The name may lead elsewhere by the time it is removed: the entry is first
  // taken out of everyone's reach, under a fresh name, and removed from there
  // once it is known to be the run's file. (A program that lists the folder
  // learns the fresh name once the entry is under it; renaming a file over it
  // then takes the rights that removing that file itself takes.)
  const std::string Fresh = FreshName();
  TakingBackStep(TTakingBackStep::TakingAway);
  if (const int Err = RenameNoReplace(At, Name, Fresh, true))
    return Err == ENOENT ? "" : NotRemoved(Err);
  const bool Ours = CachedIdentityAt(At, Fresh, Id) && Id.SameHeld(File);
  int Err = 0;
  if (Ours) {
    if (::unlinkat(At, Fresh.c_str(), 0) == 0) return "; the file written there was removed";
    Err = errno;
  } else {
    // Another file took the name before it was taken away: it goes back,
    // unless its name has been taken again meanwhile.
    TakingBackStep(TTakingBackStep::PuttingBack);
  }
  const int BackErr = RenameNoReplace(At, Fresh, Name, false);
  const std::string Left = "left under the name \"" + BytesToDisplayText(Fresh) + "\"";
  if (Ours) return NotRemoved(Err) + (BackErr == 0 ? "" : "; it was " + Left);
  if (BackErr == 0) return "";
  return std::string("; another file that took its name there could not be put back (") +
         std::strerror(BackErr) + ") and was " + Left;
}

void TDestinationTree::CheckInPlace(TDestinationFile& File, const std::string& Name,
                                    const std::string& Shown) const {
  TPlaceAnswer Here = FWalk->StillThere();
  if (Here.There()) {
    if (const int PlaceErr = Place(File, Name)) {
      if (File.Unnamed()) RaiseCreateError(Shown, std::strerror(PlaceErr), PlaceErr);
      if (PlaceErr == EEXIST)
        RaiseWriteError("another file took its place while it was written", 0);
      RaiseWriteError(std::strerror(PlaceErr), PlaceErr);
    }
    // The folder may have left between its answer and this step: a file at
    // its name where the folder went is taken back below.
    Here = FWalk->StillThere();
    if (Here.There()) return;
  }
  // Not inside the destination any more, so not where the user will look
  // for it: nothing decrypted is left where it went.
  const bool Top = !CheckThere().There();
  std::string Why = FolderGone(Top, Here.Error());
  if (!File.Unnamed()) Why += TakeBack(Name, File.Identity());
  RaiseCreateError(Shown, Why, Here.Error());
}

void TDestinationTree::KeepIfInPlace(TDestinationFile& File,
                                     const std::string& Name) const noexcept {
  if (!FWalk) return;
  TPlaceAnswer Here = FWalk->StillThere();
  if (Here.There()) {
    // What was written goes to its name, as in CheckInPlace, and is answered
    // for once more after that.
    if (Place(File, Name) != 0) return;
    Here = FWalk->StillThere();
  }
  if (Here.There() || File.Unnamed()) return;
  try {
    TakeBack(Name, File.Identity());
  } catch (...) {
    // Out of memory for the message: the file stays where it is.
  }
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
