#include "app/UFolderRun.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "app/UKestCryptoFS.h"
#include "platform/rtl/SysUtils.h"

std::unique_ptr<TStream> OpenMorvaneFile(std::unique_ptr<TFileStream> File,
                                         const std::u16string& Password, const TKeyAhead& Ahead) {
  return TKestCryptoFileStream::Create(std::move(File), Password, Ahead);
}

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
// is read ahead. Not waiting: a file under a lease is left for its turn.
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

TFolderRun::TFolderRun(const std::string& SourceFolder, const std::string& DestinationFolder)
    : FSource(SourceFolder), FDestination(DestinationFolder) {}

const TSourceListing& TFolderRun::List() {
  const TSourceListing& Listing = FSource.List();
  FRunPaths.Follow(Listing.Folders);
  FAheadPaths.Follow(Listing.Folders);
  // Without a trailing "/" on the source text the relative part of a shown
  // source path begins with one, so the shown destination path holds "//"
  // there, which the system reads as one.
  const bool Slash = !FSource.Path().empty() && FSource.Path().back() == PathDelim;
  FDestination.Mirror(Listing.Folders,
                      EnsureTrailingDelimiter(FDestination.Path()) + (Slash ? "" : "/"));
  return Listing;
}

bool TFolderRun::DestinationInsideSource() const {
  return FSource.Holds(FDestination.Identity());
}

std::string TFolderRun::ShownFile(size_t File) const {
  return FSource.Shown(FilePath(File));
}

std::string TFolderRun::ShownFolder(size_t Folder) const {
  const std::string& Text = FSource.Path();
  // The source folder as typed, without a trailing "/".
  if (Folder == 0)
    return Text.size() > 1 && Text.back() == PathDelim ? Text.substr(0, Text.size() - 1) : Text;
  return FSource.Shown(FSource.Listing().FolderPath(Folder));
}

std::string TFolderRun::FilePath(size_t File) const {
  const TListedFile& Listed = FSource.Listing().Files[File];
  const std::string& Folder = FRunPaths.PathOf(Listed.Folder);
  return Folder.empty() ? Listed.Name : Folder + PathDelim + Listed.Name;
}

int TFolderRun::LocateAhead(size_t Folder, int At, const TListedFile& File) {
  const TWalkedTree& Tree = FSource.Walked();
  const std::vector<TListedFolder>& Folders = Tree.Folders();
  const std::string& There = FAheadPaths.PathOf(File.Folder);
  // The nearest folder on the ways to both the folder in hand and the file.
  const size_t Common = FAheadPaths.Common(Folder);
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
      Base = KnownIdentityOf(At, Id) ? ClimbChecked(Tree, At, Id, Folder, Up) : -1;
      if (Base < 0) return -1;
    }
    From = FAheadPaths.EndAt(Depth);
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
    if (!KnownIdentityOf(Located, Id) || !Tree.Expects(File.Folder, Id) ||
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

void TFolderRun::ReadAhead(size_t File, int At, const std::u16string& Password) {
  if (!FAhead) {
    if (FNoWorkers) return;
    const int32_t Workers = FWorkers < 0 ? DefaultKeysAheadWorkers() : FWorkers;
    FNoWorkers = Workers < 1;
    if (FNoWorkers) return;
    FAhead = std::make_unique<TKeysAhead>(Password, Workers);
  }
  FAhead->DropBefore(File);
  const std::vector<TListedFile>& Files = FSource.Listing().Files;
  const size_t Folder = Files[File].Folder;
  if (FAheadNext <= File) FAheadNext = File + 1;
  while (FAheadNext < Files.size() && FAhead->Room() > 0) {
    const TListedFile& Next = Files[FAheadNext];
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
      if (!FAheadBeneath) break;
      Located = LocateAhead(Folder, At, Next);
      if (Located == -2) {
        FAheadBeneath = false;
        break;
      }
    }
    uint8_t Header[KestHeaderSize] = {};
    TFileIdentity Id;
    if (ReadHeader(Located, Next.Name, Header, Id)) FAhead->Offer(FAheadNext, Header, Id);
    WipeMemory(Header, sizeof Header);
    if (Located >= 0) ::close(Located);
    ++FAheadNext;
  }
}

void TFolderRun::DecryptFile(size_t File, const std::u16string& Password,
                             const TSourceStreamFactory& OpenSource,
                             const TDestinationStreamFactory& OpenDestination) {
  const TListedFile& Listed = FSource.Listing().Files[File];
  const std::string Relative = FilePath(File);
  const std::string FileName = FSource.Shown(Relative);
  const std::string Shown = FDestination.Shown(Relative);
  // Each side's folder is answered for right before the file in it is looked
  // at or created (the walk's checked step). Nothing is written for a file
  // that is not read; the folders of its destination path come before the
  // file is opened.
  const std::unique_ptr<TExaminedFile> Examined =
      FSource.Examine(Listed.Folder, Listed.Name, FileName);
  // The folder the walk has just answered for.
  ReadAhead(File, FSource.ReachedFolder(), Password);
  FDestination.OpenFolder(Listed.Folder, Shown);
  // Declared in this order, the destination is released before the source,
  // on every exit.
  std::unique_ptr<TStream> Source =
      OpenSource(FSource.OpenFile(*Examined, Listed.Folder, Listed.Name, FileName), Password,
                 TKeyAhead{FAhead.get(), File});
  if (!Source)
    throw EFOpenError(Format("Cannot open file \"%s\".", BytesToDisplayText(FileName).c_str()));
  // Only as readable as its source file, from the moment it exists.
  const std::unique_ptr<TDestinationFile> Written =
      FDestination.CreateFile(Listed.Folder, Listed.Name, Examined->Status.st_mode & 0777, Shown);
  try {
    const std::unique_ptr<TStream> Writer = OpenDestination ? OpenDestination(*Written) : nullptr;
    (Writer ? *Writer : *Written).CopyFrom(*Source, Source->Size());
  } catch (...) {
    // What was written stays only inside the destination.
    FDestination.KeepIfInPlace(*Written, Listed.Name);
    throw;
  }
  // A file that is not where it was written is not decrypted for the user;
  // checked while it is still open, so that it is known by what it is now.
  FDestination.CheckInPlace(*Written, Listed.Name, Shown);
  Written->Close();
}
