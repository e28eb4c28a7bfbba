#include "app/USourceTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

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

const char* const SReplaced = "Replaced after it was listed";
const char* const SMoved = "Moved or removed during the run";

// One entry of a folder, as the listing read it.
struct TEntry {
  std::string Name;
  bool Folder;
};

// The listing's own state: the folders whose entries are still to be gone
// through, deepest last, and the identities of those folders (a folder met
// again among them is one mounted inside itself).
class TLister {
 public:
  TLister(TSourceListing& Listing, TFolderWalk& Walk) : FListing(Listing), FWalk(Walk) {}

  void Run(int Top) {
    TFileIdentity Id;
    const int H = OpenFolderBelow(Top, ".", ListedFolderFlags);
    if (H < 0 || !IdentityOf(H, Id)) {
      const int Err = errno;
      if (H >= 0) ::close(H);
      Unlisted(0, std::strerror(Err));
      return;
    }
    FListing.Folders[0].Identity = Id;
    FChain.insert(Key(Id));
    Read(H, 0);
    ::close(H);
    while (!FFrames.empty()) {
      TFrame& Frame = FFrames.back();
      if (Frame.Next == Frame.Entries.size()) {
        FChain.erase(Key(FListing.Folders[Frame.Folder].Identity));
        FFrames.pop_back();
        continue;
      }
      TEntry Entry = std::move(Frame.Entries[Frame.Next++]);
      if (!Entry.Folder) {
        FListing.Files.push_back({Frame.Folder, std::move(Entry.Name)});
        continue;
      }
      Enter(Frame.Folder, std::move(Entry.Name));
    }
  }

 private:
  struct TFrame {
    size_t Folder;
    std::vector<TEntry> Entries;
    size_t Next = 0;
  };

  // Which folder Id is now: the folders of the chain are all in use.
  using TKey = decltype(std::declval<TFileIdentity>().HeldKey());
  static TKey Key(const TFileIdentity& Id) { return Id.HeldKey(); }

  void Unlisted(size_t Folder, std::string Why) {
    FListing.Unlisted.push_back({Folder, std::move(Why)});
  }

  // Records the subfolder Name of Parent and lists it.
  void Enter(size_t Parent, std::string Name) {
    const size_t Sub = FListing.Folders.size();
    FListing.Folders.push_back(
        {Parent, FListing.Folders[Parent].Depth + 1, std::move(Name), {}, 0});
    int At;
    try {
      At = FWalk.GoTo(Parent);
    } catch (const Exception& E) {
      // Its parent is not what the listing met there any more.
      Unlisted(Sub, E.Message());
      return;
    }
    TListedFolder& Folder = FListing.Folders[Sub];
    const int H = OpenFolderBelow(At, Folder.Name, ListedFolderFlags);
    if (H < 0) {
      const int Err = errno;
      // Known even when it cannot be listed.
      TFileIdentity Id;
      struct stat St {};
      if (IdentityAt(At, Folder.Name, Id, &St) && S_ISDIR(St.st_mode)) Folder.Identity = Id;
      Unlisted(Sub, Reason(Err));
      return;
    }
    struct stat St {};
    if (!IdentityOf(H, Folder.Identity, &St)) {
      const int Err = errno;
      ::close(H);
      Unlisted(Sub, std::strerror(Err));
      return;
    }
    Folder.Mode = St.st_mode & 07777;
    // A folder met again inside itself (a bind mount of a parent) would never
    // end.
    if (!FChain.insert(Key(Folder.Identity)).second) {
      Unlisted(Sub, std::strerror(ELOOP));
      ::close(H);
      return;
    }
    FWalk.Push(Sub, H);
    Read(H, Sub);
  }

  // Reads every entry of the open folder H (Folder) and makes it the next
  // one to go through.
  void Read(int H, size_t Folder) {
    const int Own = ::fcntl(H, F_DUPFD_CLOEXEC, 0);
    DIR* Dir = Own >= 0 ? ::fdopendir(Own) : nullptr;
    if (Dir == nullptr) {
      const int Err = errno;
      if (Own >= 0) ::close(Own);
      Unlisted(Folder, std::strerror(Err));
      FChain.erase(Key(FListing.Folders[Folder].Identity));
      return;
    }
    std::vector<TEntry> Entries;
    for (;;) {
      errno = 0;
      const dirent* Entry = ::readdir(Dir);
      if (Entry == nullptr) {
        const int Err = errno;
        if (Err != 0) Unlisted(Folder, std::strerror(Err));
        break;
      }
      const char* Name = Entry->d_name;
      if (std::strcmp(Name, ".") == 0 || std::strcmp(Name, "..") == 0) continue;
      // A link is never a folder here, whatever it points at.
      bool IsFolder = Entry->d_type == DT_DIR;
      if (Entry->d_type == DT_UNKNOWN) {
        struct stat St {};
        IsFolder = ::fstatat(H, Name, &St, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(St.st_mode);
      }
      Entries.push_back({Name, IsFolder});
    }
    ::closedir(Dir);
    FFrames.push_back({Folder, std::move(Entries)});
  }

  TSourceListing& FListing;
  TFolderWalk& FWalk;
  std::vector<TFrame> FFrames;
  std::set<TKey> FChain;
};

}  // namespace

std::string TSourceListing::FilePath(size_t File) const {
  const TListedFile& F = Files[File];
  if (F.Folder == 0) return F.Name;
  return FolderPath(F.Folder) + PathDelim + F.Name;
}

TSourceTree::TSourceTree(const std::string& Path) : THeldFolder(Path) {
  FListing.Folders.push_back({});
  FFolders = &FListing.Folders;
}

TSourceTree::~TSourceTree() = default;

const TSourceListing& TSourceTree::List() {
  FWalk.reset();
  FListing = TSourceListing{};
  FListing.Folders.push_back({});
  {
    TFolderWalk Walk(Handle(), *this);
    TLister(FListing, Walk).Run(Handle());
  }
  return FListing;
}

bool TSourceTree::Holds(const TFileIdentity& Id) const {
  return std::any_of(FListing.Folders.begin(), FListing.Folders.end(),
                     [&Id](const TListedFolder& F) { return F.Identity.SameHeld(Id); });
}

std::string TSourceTree::Shown(const std::string& Relative) const {
  return Relative.empty() ? FPath : EnsureTrailingDelimiter(FPath) + Relative;
}

int TSourceTree::Enter(int At, size_t Folder) {
  const TListedFolder& Listed = FListing.Folders[Folder];
  const int H = OpenFolderBelow(At, Listed.Name);
  if (H < 0) {
    // Nothing at its place: moved or removed, as the walk says of a folder
    // it held.
    const int Err = errno;
    RaiseOpenError("folder", Shown(FListing.FolderPath(Folder)),
                   Err == ENOENT ? SMoved : Reason(Err), Err);
  }
  TFileIdentity Id;
  if (!IdentityOf(H, Id)) {
    const int Err = errno;
    ::close(H);
    RaiseOpenError("folder", Shown(FListing.FolderPath(Folder)), std::strerror(Err), Err);
  }
  if (!Expects(Folder, Id)) {
    ::close(H);
    RaiseOpenError("folder", Shown(FListing.FolderPath(Folder)), SReplaced, 0);
  }
  return H;
}

void TSourceTree::Lost(size_t Folder, int Err) const {
  const std::string Shown = this->Shown(FListing.FolderPath(Folder));
  RaiseOpenError("folder", Shown, Err == ENOENT ? SMoved : std::strerror(Err), Err);
}

int TSourceTree::OpenFolder(size_t Folder) {
  if (!FWalk) FWalk = std::make_unique<TFolderWalk>(Handle(), static_cast<TWalkedTree&>(*this));
  return FWalk->Reach(Folder);
}

std::unique_ptr<TExaminedFile> TSourceTree::Examine(size_t Folder, const std::string& Name,
                                                    const std::string& FileName) {
  const int At = OpenFolder(Folder);
  auto File = std::make_unique<TExaminedFile>(
      RetryCall([&] { return ::openat(At, Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
  if (File->Handle() < 0 || !IdentityOf(File->Handle(), File->Identity, &File->Status)) {
    const int Err = errno;
    RaiseOpenError("file", FileName, std::strerror(Err), Err);
  }
  // A symbolic link could lead anywhere outside the tree. Opening a FIFO or a
  // device for reading could wait forever or never end.
  if (S_ISLNK(File->Status.st_mode)) RaiseOpenError("file", FileName, Reason(ELOOP), 0);
  if (!S_ISREG(File->Status.st_mode)) RaiseOpenError("file", FileName, "Not a regular file", 0);
  return File;
}

int OpenLocatedFile(int Located, int Flags) {
  const std::string Own = OwnHandlePath(Located);
  return RetryCall([&] { return ::open(Own.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | Flags); });
}

std::unique_ptr<TFileStream> TSourceTree::OpenFile(const TExaminedFile& File, size_t Folder,
                                                   const std::string& Name,
                                                   const std::string& FileName) {
  // Found regular through its handle, the file is opened without
  // O_NONBLOCK: a lease on it (a file server's oplock or delegation) is
  // broken and waited for, instead of failing the open.
  int H = OpenLocatedFile(File.Handle());
  if (H < 0 && errno == ENOENT && !OwnHandlePathsWork()) {
    // No /proc here: by its name, right after reaching its folder again. Not
    // waiting: a FIFO may have taken the name since.
    const int At = OpenFolder(Folder);
    H = RetryCall([&] {
      return ::openat(At, Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    });
  }
  if (H < 0) {
    const int Err = errno;
    RaiseOpenError("file", FileName, Reason(Err), Err);
  }
  auto Stream = std::make_unique<TFileStream>(H, FileName);
  TFileIdentity Id;
  struct stat St {};
  if (!IdentityOf(H, Id, &St)) {
    const int Err = errno;
    RaiseOpenError("file", FileName, std::strerror(Err), Err);
  }
  // Both held: the numbers tell on every file system.
  if (!S_ISREG(St.st_mode) || !File.Identity.SameHeld(Id))
    RaiseOpenError("file", FileName, "The file was replaced while it was being opened", 0);
  return Stream;
}
