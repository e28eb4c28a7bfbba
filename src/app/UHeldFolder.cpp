#include "app/UHeldFolder.h"

#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"

TFolderHandle::~TFolderHandle() {
  if (FHandle >= 0) ::close(FHandle);
}

bool IdentityOf(int Handle, TFileIdentity& Id, struct stat* St) {
  struct stat Own {};
  struct stat& S = St != nullptr ? *St : Own;
  if (::fstat(Handle, &S) != 0) return false;
  Id = TFileIdentity::Of(S);
  return true;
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

namespace {

// Whether the kernel's own confined lookup is used; cleared for good the
// first time the system refuses the call itself.
std::atomic<bool> KernelLookUp{true};
std::atomic<bool> KernelRefused{false};

// Opens Path below At through the kernel's confined lookup: no link followed,
// nothing outside At. Returns the handle, -1 with errno set, or -2 when the
// call itself is not available here.
int OpenBeneath(int At, const std::string& Path) {
  open_how How{};
  How.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  How.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (int Try = 0; Try < 8; ++Try) {
    const long H = ::syscall(SYS_openat2, At, Path.c_str(), &How, sizeof How);
    if (H >= 0) return static_cast<int>(H);
    // The lookup is retried when a rename or a mount raced with it.
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == ENOSYS || errno == EPERM || errno == E2BIG) return -2;
    return -1;
  }
  return -1;
}

}  // namespace

bool UseKernelLookUp(bool Use) {
  KernelLookUp = Use && !KernelRefused;
  return KernelLookUp;
}

int LookUpBelow(int At, const std::string& Relative, TFileIdentity& Id) {
  // Pieces of whole names that the kernel takes in one call.
  constexpr size_t Piece = PATH_MAX - NAME_MAX - 2;
  int Current = At;
  int Err = 0;
  size_t Start = 0;
  while (Err == 0 && Start < Relative.size()) {
    size_t End = Relative.size();
    if (End - Start > Piece) End = Relative.rfind(PathDelim, Start + Piece);
    if (End == std::string::npos || End <= Start) End = Relative.find(PathDelim, Start + 1);
    if (End == std::string::npos) End = Relative.size();
    const std::string Part = Relative.substr(Start, End - Start);
    int Next = -2;
    if (KernelLookUp) {
      Next = OpenBeneath(Current, Part);
      // Refused by the system: by name from now on, whatever a test asks.
      if (Next == -2) {
        KernelRefused = true;
        KernelLookUp = false;
      }
    }
    if (Next == -2) {
      // One name at a time, never through a link.
      Next = Current;
      ForEachName(Part, [&](const std::string& Name, size_t) {
        if (Next < 0) return;
        const int Sub = OpenFolderBelow(Next, Name, O_PATH);
        const int E = errno;
        if (Next != Current) ::close(Next);
        Next = Sub;
        errno = E;
      });
      if (Next == Current) Next = ::fcntl(Current, F_DUPFD_CLOEXEC, 0);
    }
    if (Next < 0) Err = errno;
    if (Current != At) ::close(Current);
    Current = Next;
    Start = End + 1;
  }
  if (Err == 0 && !IdentityOf(Current, Id)) Err = errno;
  if (Current != At && Current >= 0) ::close(Current);
  return Err;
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
  if (!IdentityOf(Handle(), Id))
    throw Exception(Format("Cannot examine folder \"%s\". %s", BytesToDisplayText(FPath).c_str(),
                           std::strerror(errno)));
  return Id;
}

bool THeldFolder::IsThere() const {
  struct stat Held {
  }, Named{};
  // A removed folder has no links left; the path may name another one by now.
  if (::fstat(Handle(), &Held) != 0 || Held.st_nlink == 0) return false;
  if (::stat(FPath.c_str(), &Named) != 0) return false;
  return TFileIdentity::Of(Named) == TFileIdentity::Of(Held);
}

TFolderWalk::~TFolderWalk() {
  for (size_t I = FFirstHeld; I < FPath.size(); ++I) ::close(FPath[I].Handle);
}

void TFolderWalk::Reset() {
  for (size_t I = FFirstHeld; I < FPath.size(); ++I) ::close(FPath[I].Handle);
  FPath.resize(1);
  FFirstHeld = 1;
}

void TFolderWalk::LetGoSurplus() {
  while (FPath.size() - FFirstHeld > MaxHeld) {
    ::close(FPath[FFirstHeld].Handle);
    FPath[FFirstHeld].Handle = -1;
    ++FFirstHeld;
  }
}

void TFolderWalk::Push(size_t Folder, int Handle) {
  FPath.push_back({Folder, Handle});
  LetGoSurplus();
}

void TFolderWalk::Down(size_t Folder) {
  Push(Folder, FTree.Enter(Handle(), Folder));
}

void TFolderWalk::Up() {
  const TLevel Last = FPath.back();
  FPath.pop_back();
  const size_t Index = FPath.size() - 1;
  if (FFirstHeld > Index) FFirstHeld = Index == 0 ? 1 : Index;
  TLevel& Now = FPath.back();
  if (Index == 0 || Now.Handle >= 0) {
    ::close(Last.Handle);
    return;
  }
  // The parent's handle was let go: ".." of the child, if it is still the
  // folder recorded there.
  const int Parent = OpenFolderBelow(Last.Handle, "..");
  ::close(Last.Handle);
  TFileIdentity Id;
  if (Parent >= 0 && IdentityOf(Parent, Id) && FTree.Expects(Now.Folder, Id)) {
    Now.Handle = Parent;
    return;
  }
  if (Parent >= 0) ::close(Parent);
  Reopen(Index);
}

void TFolderWalk::Reopen(size_t Index) {
  // Nothing below the top is held here: down from the top, checking each.
  std::vector<size_t> Folders;
  for (size_t I = 1; I <= Index; ++I) Folders.push_back(FPath[I].Folder);
  FPath.resize(1);
  FFirstHeld = 1;
  for (size_t Folder : Folders) Down(Folder);
}

int TFolderWalk::MoveTo(size_t Folder) {
  FWay.clear();
  size_t N = Folder;
  while (FTree.DepthOf(N) > FPath.size() - 1) {
    FWay.push_back(N);
    N = FTree.ParentOf(N);
  }
  while (FPath.size() - 1 > FTree.DepthOf(N)) Up();
  while (FPath.back().Folder != N) {
    Up();
    FWay.push_back(N);
    N = FTree.ParentOf(N);
  }
  for (auto It = FWay.rbegin(); It != FWay.rend(); ++It) Down(*It);
  return Handle();
}
