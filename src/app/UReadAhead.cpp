#include "app/UReadAhead.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "app/UKestCryptoFS.h"
#include "platform/rtl/SecureMemory.h"

namespace {

TReadAheadHook& ReadAheadHook() {
  static TReadAheadHook Hook;
  return Hook;
}

// Reads the header of the file that the handle Located locates (opened as a
// path only), known as Name, into Header (bytes the file does not have stay
// zero), and its identity; false when it is not a regular file or cannot be
// read at once. The file is looked at through that handle and read only
// through it (OpenLocatedFile, as the run's own open does), so nothing but
// the regular file looked at is ever opened; where there is no /proc, nothing
// is read ahead (no workers start). Not waiting: a file under a lease is
// left for its turn.
bool ReadHeader(int Located, const std::string& Name, uint8_t (&Header)[KestHeaderSize],
                TFileIdentity& Id) {
  struct stat St {};
  if (Located < 0 || !IdentityOf(Located, Id, &St) || !S_ISREG(St.st_mode)) return false;
  if (const TReadAheadHook& Hook = ReadAheadHook()) Hook(Name);
  const int H = OpenLocatedFile(Located, O_NONBLOCK);
  if (H < 0) return false;
  const bool Read = ReadKestHeader(H, Header) == 0;
  ::close(H);
  return Read;
}

}  // namespace

TReadAheadHook SetReadAheadHook(TReadAheadHook Hook) {
  TReadAheadHook Previous = std::move(ReadAheadHook());
  ReadAheadHook() = std::move(Hook);
  return Previous;
}

TReadAhead::TReadAhead(const TSourceTree& Source) : FSource(Source) {}

TReadAhead::~TReadAhead() = default;

void TReadAhead::Follow() {
  FPaths.Follow(FSource.Listing().Folders);
}

int TReadAhead::Locate(size_t Folder, int At, const TListedFile& File) {
  const TWalkedTree& Tree = FSource.Walked();
  const std::vector<TListedFolder>& Folders = Tree.Folders();
  const std::string& There = FPaths.PathOf(File.Folder);
  // The nearest folder on the ways to both the folder in hand and the file.
  const size_t Common = FPaths.Common(Folder);
  const size_t Depth = Folders[Common].Depth;
  const size_t Up = Folders[Folder].Depth - Depth;
  // From the folder in hand, which the walk has just answered for, or from a
  // folder on its way up, reached through ".." as the walk climbs, where that
  // is fewer steps than from the source folder down.
  int Base = FSource.Handle();
  size_t From = 0;
  if (Up < Depth || Up == 0) {
    Base = At;
    if (Up > 0) {
      TFileIdentity Id;
      Base = CachedIdentityOf(At, Id) ? ClimbChecked(Tree, At, Id, Folder, Up) : -1;
      if (Base < 0) return -1;
    }
    From = FPaths.EndAt(Depth);
    if (From > 0) ++From;
  }
  auto Release = [&](int H) {
    if (H != At && H != FSource.Handle()) ::close(H);
  };
  // The file's folder, looked up by the kernel through no link and across no
  // mount, so that nothing outside the base is reached.
  int Located = Base;
  if (From < There.size()) {
    Located = OpenBeneath(Base, There.substr(From), O_PATH | O_DIRECTORY, RESOLVE_NO_XDEV);
    Release(Base);
    if (Located < 0) return Located;
  }
  // It must be the folder listed there, as the walk finds it: by its
  // identity where its file system keeps numbers; where it makes them up, by
  // looking its place up again from the source folder and finding the
  // folder just opened there (both in use: exact).
  if (File.Folder != 0) {
    TFileIdentity Id, Placed;
    const TFileIdentity& Listed = Folders[File.Folder].Identity;
    if (!CachedIdentityOf(Located, Id) || !Tree.Expects(File.Folder, Id) ||
        (!(Listed.InodeKept && Id.InodeKept) &&
         (LookUpBelow(FSource.Handle(), There, Placed) != 0 || !Placed.SameHeld(Id)))) {
      Release(Located);
      return -1;
    }
  }
  // Only the entry itself, never through a link.
  const int H = RetryCall(
      [&] { return ::openat(Located, File.Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); });
  Release(Located);
  return H;
}

void TReadAhead::Run(size_t File, int At, const std::u16string& Password) {
  if (!FKeys) {
    if (FNoWorkers) return;
    const int32_t Workers = FWorkers < 0 ? DefaultKeysAheadWorkers() : FWorkers;
    // A header is read only through the handle its file was looked at by,
    // reopened through /proc: without it, no key could be derived ahead.
    FNoWorkers = Workers < 1 || !OwnHandlePathsWork();
    if (FNoWorkers) return;
    FKeys = std::make_unique<TKeysAhead>(Password, Workers);
  }
  FKeys->DropBefore(File);
  const std::vector<TListedFile>& Files = FSource.Listing().Files;
  const size_t Folder = Files[File].Folder;
  if (FNext <= File) FNext = File + 1;
  while (FNext < Files.size() && FKeys->Room() > 0) {
    const TListedFile& Next = Files[FNext];
    int Located;
    if (Next.Folder == Folder) {
      // In the folder the walk has just answered for.
      Located = RetryCall(
          [&] { return ::openat(At, Next.Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); });
    } else {
      // In a folder the walk has not reached: looked up by the kernel,
      // through no link and across no mount, so that only a file beneath the
      // source is found, never one of a folder moved out of it. Where the
      // kernel cannot confine the look-up, only the folder in hand is read
      // ahead.
      if (!FBeneath) break;
      Located = Locate(Folder, At, Next);
      if (Located == -2) {
        FBeneath = false;
        break;
      }
    }
    uint8_t Header[KestHeaderSize] = {};
    TFileIdentity Id;
    if (ReadHeader(Located, Next.Name, Header, Id)) FKeys->Offer(FNext, Header, Id);
    WipeMemory(Header, sizeof Header);
    if (Located >= 0) ::close(Located);
    ++FNext;
  }
}
