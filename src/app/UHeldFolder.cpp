#include "app/UHeldFolder.h"

#include <linux/openat2.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"

TFolderHandle::~TFolderHandle() {
  if (FHandle >= 0) ::close(FHandle);
}

int OpenFolderBelow(int At, const std::string& Name, int Flags) {
  Flags |= O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const int H = RetryCall([&] { return ::openat(At, Name.c_str(), Flags); });
  if (H >= 0 || errno != ENOTDIR) return H;
  // A link in the folder's place fails as ELOOP or ENOTDIR, depending on what
  // it leads to; it is a link either way.
  struct stat St {};
  if (::fstatat(At, Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(St.st_mode))
    errno = ELOOP;
  else
    errno = ENOTDIR;
  return -1;
}

int OpenBeneath(int At, const std::string& Path, int Flags, uint64_t Resolve) {
  open_how How{};
  How.flags = static_cast<uint64_t>(Flags | O_CLOEXEC);
  How.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | Resolve;
  for (int Try = 0; Try < 8; ++Try) {
    const long H = ::syscall(SYS_openat2, At, Path.c_str(), &How, sizeof How);
    if (H >= 0) return static_cast<int>(H);
    const int Err = errno;
    // The lookup is retried when a rename or a mount raced with it.
    if (Err == EINTR || Err == EAGAIN) continue;
    if (Err == ENOSYS || Err == EPERM || Err == E2BIG) return -2;
    errno = Err;
    return -1;
  }
  return -1;
}

namespace {

// The identity of H, which is closed; 0 or the system's error.
int IdentityOfOpened(int H, TFileIdentity& Id) {
  const int Err = CachedIdentityOf(H, Id) ? 0 : errno;
  ::close(H);
  return Err;
}

}  // namespace

int LookUpByName(int At, const std::string& Relative, TFileIdentity& Id) {
  int Current = At;
  int Err = 0;
  ForEachName(Relative, [&](const std::string& Name) {
    if (Err != 0) return;
    const int Sub = OpenFolderBelow(Current, Name, O_PATH);
    if (Sub < 0) Err = errno;
    if (Current != At) ::close(Current);
    Current = Sub;
  });
  if (Err != 0) return Err;
  if (Current != At) return IdentityOfOpened(Current, Id);
  return CachedIdentityOf(At, Id) ? 0 : errno;
}

int LookUpBelow(int At, const std::string& Relative, TFileIdentity& Id) {
  // Pieces of whole names that the kernel takes in one call.
  constexpr size_t Piece = PATH_MAX - NAME_MAX - 2;
  int Current = At;
  size_t Start = 0;
  while (Start < Relative.size()) {
    size_t End = Relative.size();
    if (End - Start > Piece) End = Relative.rfind(PathDelim, Start + Piece);
    if (End == std::string::npos || End <= Start) End = Relative.find(PathDelim, Start + 1);
    if (End == std::string::npos) End = Relative.size();
    const int Next =
        OpenBeneath(Current, Relative.substr(Start, End - Start), O_PATH | O_DIRECTORY);
    const int Err = Next == -1 ? errno : 0;
    if (Next == -2) {
      // The rest one name at a time.
      const int ByName = LookUpByName(Current, Relative.substr(Start), Id);
      if (Current != At) ::close(Current);
      return ByName;
    }
    if (Current != At) ::close(Current);
    if (Err != 0) return Err;
    Current = Next;
    Start = End + 1;
  }
  if (Current != At) return IdentityOfOpened(Current, Id);
  return CachedIdentityOf(At, Id) ? 0 : errno;
}

namespace {

int OpenHeldFolder(const std::string& Path) {
  const int H = RetryCall([&] { return ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (H < 0) {
    const int Err = errno;
    throw EFOpenError(Format("Cannot open folder \"%s\". %s", BytesToDisplayText(Path).c_str(),
                             std::strerror(Err)),
                      Err);
  }
  return H;
}

}  // namespace

THeldFolder::THeldFolder(const std::string& Path)
    : TFolderHandle(OpenHeldFolder(Path)), FPath(Path) {}

TFileIdentity THeldFolder::Identity() const {
  TFileIdentity Id;
  if (!IdentityOf(Handle(), Id)) {
    const int Err = errno;
    throw Exception(Format("Cannot examine folder \"%s\". %s", BytesToDisplayText(FPath).c_str(),
                           std::strerror(Err)));
  }
  return Id;
}

TPlaceAnswer THeldFolder::CheckThere() const {
  TFileIdentity Held;
  struct stat HeldSt {};
  if (!IdentityOf(Handle(), Held, &HeldSt)) return TPlaceAnswer::Not(errno);
  // A removed folder has no links left; the path may name another one by now.
  if (HeldSt.st_nlink == 0) return TPlaceAnswer::Not(ENOENT);
  TFileIdentity Named;
  if (!IdentityOfPath(FPath, Named)) return TPlaceAnswer::LookUpFailed(errno);
  // Both in use now: the numbers tell on every file system.
  return Named.SameHeld(Held) ? TPlaceAnswer() : TPlaceAnswer::Not(ENOENT);
}

std::string FolderPathOf(const std::vector<TListedFolder>& Folders, size_t Folder) {
  std::vector<size_t> Way;
  size_t Length = 0;
  for (size_t F = Folder; F != 0; F = Folders[F].Parent) {
    Way.push_back(F);
    Length += Folders[F].Name.size() + 1;
  }
  std::string Path;
  Path.reserve(Length);
  for (auto It = Way.rbegin(); It != Way.rend(); ++It) {
    if (!Path.empty()) Path += PathDelim;
    Path += Folders[*It].Name;
  }
  return Path;
}

void TFolderPaths::Follow(const std::vector<TListedFolder>& Folders) {
  FFolders = &Folders;
  FWay.assign(1, 0);
  FEnds.assign(1, 0);
  FPath.clear();
}

const std::string& TFolderPaths::PathOf(size_t Folder) {
  const std::vector<TListedFolder>& Folders = *FFolders;
  // Up to the deepest folder on both the way held and the way to Folder,
  // then down.
  FNew.clear();
  const size_t N = NearestOnWay(
      Folders, Folder, FWay.size(), [this](size_t D) { return FWay[D]; },
      [this](size_t F) { FNew.push_back(F); });
  const size_t Index = Folders[N].Depth;
  FWay.resize(Index + 1);
  FEnds.resize(Index + 1);
  FPath.resize(FEnds[Index]);
  for (auto It = FNew.rbegin(); It != FNew.rend(); ++It) {
    if (!FPath.empty()) FPath += PathDelim;
    FPath += Folders[*It].Name;
    FWay.push_back(*It);
    FEnds.push_back(FPath.size());
  }
  return FPath;
}

namespace {

// How many of the descriptors below Limit (at most the first 4096) are open:
// asked in one call, which marks each one that is not.
size_t OpenDescriptors(size_t Limit) {
  std::vector<pollfd> Fds(std::min<size_t>(Limit, 4096));
  for (size_t I = 0; I < Fds.size(); ++I) Fds[I] = {static_cast<int>(I), 0, 0};
  if (RetryCall([&] { return ::poll(Fds.data(), Fds.size(), 0); }) < 0) return Fds.size();
  return static_cast<size_t>(std::count_if(
      Fds.begin(), Fds.end(), [](const pollfd& Fd) { return (Fd.revents & POLLNVAL) == 0; }));
}

}  // namespace

size_t TFolderWalk::HeldLevels() {
  rlimit Limit{};
  if (::getrlimit(RLIMIT_NOFILE, &Limit) != 0) return MinHeld;
  const size_t Soft = static_cast<size_t>(std::min<rlim_t>(Limit.rlim_cur, 1 << 20));
  const size_t Used = OpenDescriptors(Soft) + Passing;
  return std::clamp<size_t>(Soft > Used ? (Soft - Used) / 2 : 0, MinHeld, MaxHeld);
}

TFolderWalk::TFolderWalk(int Top, TWalkedTree& Tree) : FTree(Tree), FMaxHeld(HeldLevels()) {
  FPath.push_back({0, Top, 0, {}, false});
  std::string Path;
  uint64_t Mount = 0;
  FRecorded = RecordedPlace(Top, Path, Mount) && MountTableGeneration(FEntered);
}

TFolderWalk::~TFolderWalk() {
  Cut(0);
}

void TFolderWalk::Cut(size_t Index) {
  for (size_t I = std::max(FFirstHeld, Index + 1); I < FPath.size(); ++I) ::close(FPath[I].Handle);
  FPath.resize(Index + 1);
  FFirstHeld = std::min(FFirstHeld, Index + 1);
  FPlace.resize(FPath[Index].End);
}

void TFolderWalk::LetGoSurplus() {
  while (FPath.size() - FFirstHeld > FMaxHeld) {
    ::close(FPath[FFirstHeld].Handle);
    FPath[FFirstHeld].Handle = -1;
    ++FFirstHeld;
  }
}

void TFolderWalk::Push(size_t Folder, int Handle) {
  const std::string& Name = FTree.Folders()[Folder].Name;
  try {
    FPlace.reserve(FPlace.size() + Name.size() + 1);
    FPath.reserve(FPath.size() + 1);
  } catch (...) {
    ::close(Handle);
    throw;
  }
  if (!FPlace.empty()) FPlace += PathDelim;
  FPlace += Name;
  FPath.push_back({Folder, Handle, FPlace.size(), {}, false});
  LetGoSurplus();
}

void TFolderWalk::Down(size_t Folder) {
  Push(Folder, FTree.Enter(Handle(), Folder));
}

void TFolderWalk::Redo(size_t From) {
  std::vector<size_t> Folders;
  for (size_t I = From + 1; I < FPath.size(); ++I) Folders.push_back(FPath[I].Folder);
  Cut(From);
  for (size_t Folder : Folders) Down(Folder);
}

void TFolderWalk::Climb(size_t Index) {
  if (Index == 0 || FFirstHeld <= Index) {
    Cut(Index);
    return;
  }
  // Its handle was let go: ".." of the shallowest held level, once per level
  // between them, each parent checked.
  const TFileIdentity* Held = HeldIdentity(FFirstHeld);
  const int Up = Held == nullptr ? -1
                                 : ClimbChecked(FTree, FPath[FFirstHeld].Handle, *Held,
                                                FPath[FFirstHeld].Folder, FFirstHeld - Index);
  Cut(Index);
  if (Up >= 0) {
    FPath[Index].Handle = Up;
    FPath[Index].Known = false;
    FFirstHeld = Index;
    return;
  }
  // Down from the top, one name at a time, checking each.
  Redo(0);
}

int ClimbChecked(const TWalkedTree& Tree, int At, const TFileIdentity& Id, size_t Folder,
                 size_t Steps) {
  int Up = -1;
  TFileIdentity Child = Id;
  for (size_t Step = 0; Step < Steps; ++Step) {
    const int Parent = OpenFolderBelow(Up >= 0 ? Up : At, "..");
    if (Up >= 0) ::close(Up);
    Up = Parent;
    TFileIdentity ParentId, Named;
    const size_t Above = Tree.ParentOf(Folder);
    if (Up < 0 || !CachedIdentityOf(Up, ParentId) || !Tree.Expects(Above, ParentId) ||
        !CachedIdentityAt(Up, Tree.Folders()[Folder].Name, Named) || !Named.SameHeld(Child)) {
      if (Up >= 0) ::close(Up);
      return -1;
    }
    Child = ParentId;
    Folder = Above;
  }
  return Up;
}

bool TFolderWalk::InRecordedPlace(size_t Index) const {
  if (!FRecorded) return false;
  std::string Top, Here;
  uint64_t TopMount = 0, HereMount = 0, Now = 0;
  if (!RecordedPlace(FPath[0].Handle, Top, TopMount) ||
      !RecordedPlace(FPath[Index].Handle, Here, HereMount) || HereMount != TopMount)
    return false;
  // Read last: a mount made while the places were read counts.
  if (!MountTableGeneration(Now) || Now != FEntered) return false;
  const size_t End = FPath[Index].End;
  const size_t TopLength = Top.size() - (Top.back() == PathDelim ? 1 : 0);
  return Here.size() == TopLength + 1 + End && Here.compare(0, TopLength, Top, 0, TopLength) == 0 &&
         Here[TopLength] == PathDelim && Here.compare(TopLength + 1, End, FPlace, 0, End) == 0;
}

TPlaceAnswer TFolderWalk::InPlace(size_t Index) const {
  if (Index == 0 || InRecordedPlace(Index)) return TPlaceAnswer();
  // A look-up of the deepest level re-arms the kernel's record (FEntered).
  uint64_t Before = 0;
  const bool Watched = FRecorded && Index + 1 == FPath.size() && MountTableGeneration(Before);
  TFileIdentity There;
  if (const int Err = LookUpBelow(FPath[0].Handle, FPlace.substr(0, FPath[Index].End), There))
    return TPlaceAnswer::LookUpFailed(Err);
  const TFileIdentity* Held = HeldIdentity(Index);
  if (Held == nullptr) return TPlaceAnswer::Not(errno);
  // Both in use now: the numbers tell on every file system.
  if (!There.SameHeld(*Held)) return TPlaceAnswer::Not(ENOENT);
  // The look-up went through every folder on the way to the deepest level:
  // none was covered by a mount at that generation of the mount table.
  if (Watched) FEntered = Before;
  return TPlaceAnswer();
}

const TFileIdentity* TFolderWalk::HeldIdentity(size_t Index) const {
  const TLevel& Level = FPath[Index];
  if (!Level.Known) {
    if (!CachedIdentityOf(Level.Handle, Level.Held)) return nullptr;
    Level.Known = true;
  }
  return &Level.Held;
}

void TFolderWalk::Go(size_t Folder) {
  // The deepest folder on both the current way and the way to Folder.
  FWay.clear();
  const size_t N = NearestOnWay(
      FTree.Folders(), Folder, FPath.size(), [this](size_t D) { return FPath[D].Folder; },
      [this](size_t F) { FWay.push_back(F); });
  Climb(FTree.DepthOf(N));
  // A folder is made only in a folder just answered for.
  if (std::any_of(FWay.begin(), FWay.end(), [this](size_t F) { return FTree.Makes(F); }))
    Answer(FPath.back().Folder);
  for (auto It = FWay.rbegin(); It != FWay.rend(); ++It) Down(*It);
}

int TFolderWalk::GoTo(size_t Folder) {
  Go(Folder);
  return Handle();
}

int TFolderWalk::Reach(size_t Folder) {
  Go(Folder);
  Answer(Folder);
  return Handle();
}

void TFolderWalk::Answer(size_t Folder) {
  const size_t Last = FPath.size() - 1;
  TPlaceAnswer Here = InPlace(Last);
  if (Here.Error() == ENOENT) {
    // Something on the way was moved since the walk went there: the held
    // levels that are not at their places are let go, and the walk goes
    // down again, checking each folder, from the nearest one that is.
    size_t From = Last - 1;
    while (From >= FFirstHeld && !InPlace(From).There()) --From;
    if (From < FFirstHeld) From = 0;
    Redo(From);
    Here = InPlace(Last);
  }
  if (!Here.There()) FTree.Lost(Folder, Here.Error());
  if (const TPlaceAnswer Top = FTree.TopThere(); !Top.There()) FTree.Lost(0, Top.Error());
}

TPlaceAnswer TFolderWalk::StillThere() const {
  if (const TPlaceAnswer Here = InPlace(FPath.size() - 1); !Here.There()) return Here;
  return FTree.TopThere();
}
