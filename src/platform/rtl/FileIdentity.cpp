#include "platform/rtl/FileIdentity.h"

#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/magic.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/rtl/FileUtils.h"

std::string OwnHandlePath(int Handle) {
  return "/proc/self/fd/" + std::to_string(Handle);
}

bool OwnHandlePathsWork() {
  return ::access("/proc/self/fd", X_OK) == 0;
}

namespace {

// File systems known to keep a file's inode number for as long as the file
// exists, whether or not it is in use. Every other one (FAT, exFAT, FUSE,
// CIFS without server inode numbers, and any not named here) may make
// numbers up when it loads a file. An overlay keeps them or not depending on
// how it was mounted (OverlayKeepsNumbers).
bool KeepsInodeNumbers(int64_t Type) {
  switch (Type) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case NFS_SUPER_MAGIC:
    case REISERFS_SUPER_MAGIC:
    case SQUASHFS_MAGIC:
    case ISOFS_SUPER_MAGIC:
    case UDF_SUPER_MAGIC:
    case EROFS_SUPER_MAGIC_V1:
    case 0x3153464a:  // JFS
    case 0x2fc12fc1:  // ZFS
    case 0xca451a4e:  // bcachefs
    case 0x3434:      // NILFS
    case 0x482b:      // HFS+
    case 0x7366746e:  // NTFS (record numbers)
    case 0x5346544e:  // NTFS, the older driver (record numbers)
      return true;
    default:
      return false;
  }
}

// Whether a folder's names on the file system Type change only through
// this kernel, which records every rename and removal where it happens: a
// local file system without subvolumes that can be removed under a held
// folder (btrfs) and without names the kernel must check again (network
// and user-space file systems, overlays).
bool KernelKeepsNames(int64_t Type) {
  switch (Type) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:  // the kernel's FAT
    case 0x2011bab0:         // the kernel's exFAT
    case SQUASHFS_MAGIC:
    case EROFS_SUPER_MAGIC_V1:
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace {

// Born at the same time, where both say when.
bool SameBirth(const TFileIdentity& A, const TFileIdentity& B) {
  return !A.HasBirth || !B.HasBirth ||
         (A.BirthSeconds == B.BirthSeconds && A.BirthNanoseconds == B.BirthNanoseconds);
}

// In the same subvolume. A file system reports subvolumes for every file or
// for none, so an identity with one and one without are different files.
bool SameSubvolume(const TFileIdentity& A, const TFileIdentity& B) {
  return A.HasSubvolume == B.HasSubvolume && A.Subvolume == B.Subvolume;
}

}  // namespace

bool TFileIdentity::SameHeld(const TFileIdentity& Other) const {
  return Device == Other.Device && Inode == Other.Inode && SameSubvolume(*this, Other) &&
         (OverlayMerged || Other.OverlayMerged || SameBirth(*this, Other));
}

bool TFileIdentity::MayStillBe(const TFileIdentity& Later) const {
  if (Device != Later.Device || !SameSubvolume(*this, Later)) return false;
  if (InodeKept && Later.InodeKept && Inode != Later.Inode) return false;
  // A merged folder's birth time is that of its copy-up, which may have come
  // after this was met.
  return Later.OverlayMerged || SameBirth(*this, Later);
}

namespace {

// The file status record as the kernel fills it since Linux 6.11; the
// system's headers may predate the mount id and subvolume fields.
struct TStatx {
  uint32_t Mask;
  uint32_t BlockSize;
  uint64_t Attributes;
  uint32_t Links;
  uint32_t Owner;
  uint32_t Group;
  uint16_t Mode;
  uint16_t Spare0;
  uint64_t Inode;
  uint64_t Size;
  uint64_t Blocks;
  uint64_t AttributesMask;
  struct statx_timestamp Accessed, Born, Changed, Modified;
  uint32_t RdevMajor, RdevMinor;
  uint32_t DevMajor, DevMinor;
  uint64_t MountId;
  uint32_t DirectMemoryAlign, DirectOffsetAlign;
  uint64_t Subvolume;
  uint64_t Spare[11];
};
static_assert(sizeof(TStatx) == sizeof(struct statx), "the kernel's record has 256 bytes");
static_assert(offsetof(TStatx, MountId) == 0x90 && offsetof(TStatx, Subvolume) == 0xa0,
              "laid out as the kernel's record");

constexpr unsigned StatxMountId = 0x1000;    // the mount id, Linux 5.8
constexpr unsigned StatxSubvolume = 0x8000;  // the subvolume, Linux 6.10
constexpr uint64_t BtrfsTopFolder = 256;     // every subvolume's top folder

bool ReadStatus(int At, const char* Name, int Flags, TStatx& X) {
  struct statx Raw {};
  if (::statx(At, Name, Flags | AT_STATX_SYNC_AS_STAT,
              STATX_BASIC_STATS | STATX_BTIME | StatxMountId | StatxSubvolume, &Raw) != 0)
    return false;
  std::memcpy(&X, &Raw, sizeof X);
  return true;
}

// The text of a mount table field with its octal escapes ("\040" for a
// space) undone.
std::string MountTableText(const std::string& Field) {
  std::string Out;
  for (size_t I = 0; I < Field.size(); ++I) {
    if (Field[I] == '\\' && I + 3 < Field.size() && Field[I + 1] >= '0' && Field[I + 1] <= '3' &&
        Field[I + 2] >= '0' && Field[I + 2] <= '7' && Field[I + 3] >= '0' && Field[I + 3] <= '7') {
      Out += static_cast<char>((Field[I + 1] - '0') * 64 + (Field[I + 2] - '0') * 8 +
                               (Field[I + 3] - '0'));
      I += 3;
    } else {
      Out += Field[I];
    }
  }
  return Out;
}

// The paths of an overlay's layer list: separated by ":", each character
// after a "\" taken as it is. Lower layers that hold only data follow "::".
std::vector<std::string> LayerPaths(const std::string& List, bool Split) {
  std::vector<std::string> Paths;
  std::string Path;
  for (size_t I = 0; I < List.size(); ++I) {
    if (List[I] == '\\' && I + 1 < List.size()) {
      Path += List[++I];
    } else if (Split && List[I] == ':') {
      if (!Path.empty()) Paths.push_back(std::move(Path));
      Path.clear();
    } else {
      Path += List[I];
    }
  }
  if (!Path.empty()) Paths.push_back(std::move(Path));
  return Paths;
}

// The whole of a small system file; empty when it cannot be read.
std::string ReadSystemFile(const char* Path) {
  std::string Text;
  const int H = ::open(Path, O_RDONLY | O_CLOEXEC);
  if (H < 0) return Text;
  char Buffer[16384];
  for (;;) {
    const ssize_t N = ::read(H, Buffer, sizeof Buffer);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Text.append(Buffer, static_cast<size_t>(N));
  }
  ::close(H);
  return Text;
}

// The file system type and its own options of the mount MountId as the mount
// table shows them: "ID PARENT MAJ:MIN ROOT POINT OPTIONS [TAGS...] - TYPE
// SOURCE FS-OPTIONS". False when the mount is not in this process's table.
bool MountOptions(uint64_t MountId, std::string& Type, std::string& Options) {
  const std::string Table = ReadSystemFile("/proc/self/mountinfo");
  const std::string Id = std::to_string(MountId) + ' ';
  for (size_t Start = 0; Start < Table.size();) {
    size_t End = Table.find('\n', Start);
    if (End == std::string::npos) End = Table.size();
    if (Table.compare(Start, Id.size(), Id) == 0) {
      std::vector<std::string> Fields;
      for (size_t F = Start; F < End;) {
        const size_t Space = std::min(Table.find(' ', F), End);
        Fields.push_back(Table.substr(F, Space - F));
        F = Space + 1;
      }
      for (size_t I = 6; I + 3 < Fields.size(); ++I) {
        if (Fields[I] != "-") continue;
        Type = Fields[I + 1];
        Options = Fields[I + 3];
        return true;
      }
      return false;
    }
    Start = End + 1;
  }
  return false;
}

struct TMountFacts {
  int64_t Type = 0;  // the file system's magic number
  bool Kept = false;
  // Whether the kernel's record of where a folder of the mount is (its path
  // from the root) is exact: the kernel keeps the file system's names
  // (KernelKeepsNames).
  bool Recorded = false;
};

bool LearnFacts(int Handle, const TStatx& X, int Depth, TMountFacts& Facts);

// Whether the overlay mounted as MountId keeps its inode numbers. It gives
// its folders numbers of its own, made up each time it loads one, unless all
// its layers lie on one file system, whose numbers it then shows, or it maps
// each layer's numbers into a range of their own ("xino"), which the kernel
// turns off where a layer's numbers leave no room; either way the layers'
// own file systems must keep theirs. Its options in the mount table name
// the layers and show "xino" unless it is as the kernel's default (turned
// off "xino" shows as off). When anything is unclear (a layer named
// relative to the mounting process, or out of this process's reach) the
// numbers count as not kept.
bool OverlayKeepsNumbers(uint64_t MountId, int Depth) {
  std::string Type, Options;
  if (Depth > 3 || !MountOptions(MountId, Type, Options) || Type != "overlay") return false;
  bool Mapped = false, Shown = false;
  std::vector<std::string> Layers;
  for (size_t Start = 0; Start <= Options.size();) {
    size_t End = Options.find(',', Start);
    if (End == std::string::npos) End = Options.size();
    const std::string Option = Options.substr(Start, End - Start);
    Start = End + 1;
    const size_t Equals = Option.find('=');
    if (Equals == std::string::npos) continue;
    const std::string Key = Option.substr(0, Equals);
    const std::string Value = MountTableText(Option.substr(Equals + 1));
    if (Key == "xino") {
      Shown = true;
      Mapped = Value == "on" || Value == "auto";
    } else if (Key == "lowerdir" || Key == "upperdir" || Key == "lowerdir+" || Key == "datadir+") {
      for (std::string& Path : LayerPaths(Value, Key == "lowerdir")) Layers.push_back(Path);
    }
  }
  if (!Shown)
    Mapped = ReadSystemFile("/sys/module/overlay/parameters/xino_auto").rfind('Y', 0) == 0;
  if (Layers.empty()) return false;
  bool OneFileSystem = true;
  dev_t First = 0;
  for (size_t I = 0; I < Layers.size(); ++I) {
    if (Layers[I][0] != PathDelim) return false;
    const int H = ::open(Layers[I].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (H < 0) return false;
    TStatx X{};
    TMountFacts Facts;
    const bool Kept =
        ReadStatus(H, "", AT_EMPTY_PATH, X) && LearnFacts(H, X, Depth + 1, Facts) && Facts.Kept;
    ::close(H);
    if (!Kept) return false;
    const dev_t Device = makedev(X.DevMajor, X.DevMinor);
    if (I == 0) First = Device;
    OneFileSystem = OneFileSystem && Device == First;
  }
  return Mapped || OneFileSystem;
}

// What the file system of the open Handle keeps, whose status X holds.
bool LearnFacts(int Handle, const TStatx& X, int Depth, TMountFacts& Facts) {
  struct statfs Fs {};
  if (::fstatfs(Handle, &Fs) != 0) return false;
  Facts.Type = static_cast<int64_t>(Fs.f_type);
  if (Facts.Type == OVERLAYFS_SUPER_MAGIC)
    Facts.Kept = (X.Mask & StatxMountId) != 0 && OverlayKeepsNumbers(X.MountId, Depth);
  else
    Facts.Kept = KeepsInodeNumbers(Facts.Type);
  Facts.Recorded = KernelKeepsNames(Facts.Type);
  return true;
}

// What each mount's file system keeps, learnt once per mount, since the
// identity of a file is read several times for every file of a run. Mount ids
// are handed out again once a mount is gone, so everything learnt is
// forgotten whenever this process's mount table changes, which the kernel
// flags on an open mount table for poll. Without one nothing is kept.
class TMountFactsCache {
 public:
  static TMountFactsCache& Get() {
    // Never freed: identities may be read while static objects are destroyed.
    static TMountFactsCache* const Cache = new TMountFactsCache;
    return *Cache;
  }

  // The facts of MountId when known; otherwise the generation of the mount
  // table they are then learnt in, for Add.
  bool Find(uint64_t MountId, TMountFacts& Facts, uint64_t& Generation) {
    const std::lock_guard<std::mutex> Guard(FLock);
    Generation = Refresh();
    for (size_t I = 0; I < FCount; ++I) {
      if (FEntries[I].MountId != MountId) continue;
      Facts = FEntries[I].Facts;
      return true;
    }
    return false;
  }

  // The generation of the mount table; false when it cannot be watched.
  bool Generation(uint64_t& Generation) {
    const std::lock_guard<std::mutex> Guard(FLock);
    Generation = Refresh();
    return FWatch >= 0;
  }

  // Keeps what was learnt unless the mounts changed since Find.
  void Add(uint64_t MountId, const TMountFacts& Facts, uint64_t Generation) {
    const std::lock_guard<std::mutex> Guard(FLock);
    if (Refresh() != Generation || FWatch < 0) return;
    if (FCount < FEntries.size()) {
      FEntries[FCount++] = {MountId, Facts};
    } else {
      FEntries[FNext] = {MountId, Facts};
      FNext = (FNext + 1) % FEntries.size();
    }
  }

 private:
  TMountFactsCache() {
    // A child shares the parent's open mount table, and with it the flag:
    // it opens its own.
    ::pthread_atfork([] { Get().FLock.lock(); }, [] { Get().FLock.unlock(); },
                     [] {
                       TMountFactsCache& C = Get();
                       if (C.FWatch >= 0) ::close(C.FWatch);
                       C.FWatch = -1;
                       C.FOpened = false;
                       C.Forget();
                       C.FLock.unlock();
                     });
  }

  void Forget() {
    FCount = 0;
    FNext = 0;
    ++FGeneration;
  }

  // Forgets everything when the mounts changed; the current generation.
  uint64_t Refresh() {
    if (!FOpened) {
      FOpened = true;
      FWatch = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    }
    if (FWatch < 0) return FGeneration;
    pollfd Changed{FWatch, POLLPRI, 0};
    if (::poll(&Changed, 1, 0) != 0) Forget();
    return FGeneration;
  }

  struct TEntry {
    uint64_t MountId = 0;
    TMountFacts Facts;
  };
  std::mutex FLock;
  std::array<TEntry, 64> FEntries{};
  size_t FCount = 0, FNext = 0;
  uint64_t FGeneration = 0;
  int FWatch = -1;
  bool FOpened = false;
};

// The btrfs subvolume of the file whose status X holds, the entry Name of At
// or, with Name empty, At itself, asked through a handle opened for reading
// (the file system answers nothing through one opened only as a path); only
// folders and regular files are opened.
bool AskSubvolume(int At, const char* Name, const TStatx& X, uint64_t& Subvolume) {
  const bool Own = Name[0] == '\0';
  if (Own && BtrfsSubvolumeOf(At, Subvolume)) return true;
  int H = -1;
  if (S_ISDIR(X.Mode)) {
    H = ::openat(At, Own ? "." : Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } else if (S_ISREG(X.Mode)) {
    constexpr int Flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    H = Own ? ::open((OwnHandlePath(At)).c_str(), Flags & ~O_NOFOLLOW) : ::openat(At, Name, Flags);
  }
  if (H < 0) return false;
  struct stat St {};
  const bool Known = ::fstat(H, &St) == 0 && St.st_dev == makedev(X.DevMajor, X.DevMinor) &&
                     St.st_ino == X.Inode && BtrfsSubvolumeOf(H, Subvolume);
  ::close(H);
  return Known;
}

// The status X of the entry Name of At (At itself with Name empty) and what
// its mount's file system keeps.
bool StatusAndFacts(int At, const char* Name, int Flags, TStatx& X, TMountFacts& Facts) {
  if (!ReadStatus(At, Name, Flags, X)) return false;
  uint64_t Generation = 0;
  TMountFactsCache& Cache = TMountFactsCache::Get();
  if ((X.Mask & StatxMountId) != 0 && Cache.Find(X.MountId, Facts, Generation)) return true;
  // Asked of the file's own file system, through a handle of the file whose
  // status is then taken again: an entry may be a folder mounted on.
  const bool Own = Name[0] == '\0';
  const int H = Own ? At : ::openat(At, Name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (H < 0) return false;
  const bool Known = (Own || ReadStatus(H, "", AT_EMPTY_PATH, X)) && LearnFacts(H, X, 0, Facts);
  const int Err = errno;
  if (!Own) ::close(H);
  if (!Known) {
    errno = Err;
    return false;
  }
  if ((X.Mask & StatxMountId) != 0) Cache.Add(X.MountId, Facts, Generation);
  return true;
}

// Whether X is the status of a folder that an overlay merges from its upper
// layer and a lower one, as it does with a folder of a lower layer once
// anything in it or about it changes (copied up). Its birth time is its
// upper folder's, which is born when the folder is copied up. Where the
// overlay keeps numbers it shows the number of its lower folder, which stays
// in use while the lower layer exists, so that no other folder of the overlay
// shows it; where it does not, a number of its own while the folder is in
// memory. The overlay counts one link for a merged folder and the real links
// of any other: a folder of one layer only, such as one made again after a
// removal, whose birth time tells. Such a folder counts one link only on a
// file system that counts none for folders (btrfs) or past its count's limit.
bool MergedOverlayFolder(const TStatx& X, const TMountFacts& Facts) {
  return Facts.Type == OVERLAYFS_SUPER_MAGIC && S_ISDIR(X.Mode) && (X.Mask & STATX_NLINK) != 0 &&
         X.Links == 1;
}

bool ReadIdentity(int At, const char* Name, int Flags, TFileIdentity& Id, struct stat* St) {
  TStatx X{};
  TMountFacts Facts;
  if (!StatusAndFacts(At, Name, Flags, X, Facts)) return false;
  Id = {};
  Id.Device = makedev(X.DevMajor, X.DevMinor);
  Id.Inode = X.Inode;
  Id.HasBirth = (X.Mask & STATX_BTIME) != 0;
  Id.OverlayMerged = MergedOverlayFolder(X, Facts);
  if (Id.HasBirth) {
    Id.BirthSeconds = X.Born.tv_sec;
    Id.BirthNanoseconds = X.Born.tv_nsec;
  }
  if ((X.Mask & StatxSubvolume) != 0) {
    Id.Subvolume = X.Subvolume;
    Id.HasSubvolume = true;
  } else if (Facts.Type == static_cast<int64_t>(BTRFS_SUPER_MAGIC)) {
    Id.HasSubvolume = AskSubvolume(At, Name, X, Id.Subvolume);
    if (!Id.HasSubvolume) Id.Subvolume = 0;
  }
  Id.InodeKept = Facts.Kept;
  if (St != nullptr) {
    *St = {};
    St->st_dev = Id.Device;
    St->st_ino = Id.Inode;
    St->st_mode = X.Mode;
    St->st_nlink = X.Links;
    St->st_uid = X.Owner;
    St->st_gid = X.Group;
    St->st_size = static_cast<off_t>(X.Size);
  }
  return true;
}

}  // namespace

bool BtrfsSubvolumeOf(int Handle, uint64_t& Subvolume) {
  struct statfs Fs {};
  if (::fstatfs(Handle, &Fs) != 0) return false;
  if (Fs.f_type != static_cast<decltype(Fs.f_type)>(BTRFS_SUPER_MAGIC)) {
    errno = ENOTTY;
    return false;
  }
  // Asked for its top folder, the file system names the file's subvolume to
  // anyone.
  btrfs_ioctl_ino_lookup_args Args{};
  Args.treeid = 0;
  Args.objectid = BtrfsTopFolder;
  if (::ioctl(Handle, BTRFS_IOC_INO_LOOKUP, &Args) != 0) return false;
  Subvolume = Args.treeid;
  return true;
}

bool IdentityOf(int Handle, TFileIdentity& Id, struct stat* St) {
  return ReadIdentity(Handle, "", AT_EMPTY_PATH, Id, St);
}

bool IdentityAt(int At, const std::string& Name, TFileIdentity& Id, struct stat* St) {
  return ReadIdentity(At, Name.c_str(), AT_SYMLINK_NOFOLLOW, Id, St);
}

bool CachedIdentityOf(int Handle, TFileIdentity& Id) {
  return ReadIdentity(Handle, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, Id, nullptr);
}

bool CachedIdentityAt(int At, const std::string& Name, TFileIdentity& Id) {
  return ReadIdentity(At, Name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, Id, nullptr);
}

bool MountTableGeneration(uint64_t& Generation) {
  return TMountFactsCache::Get().Generation(Generation);
}

namespace {

// Whether this process's root is the top of a mount. The kernel writes a
// folder's path by going up from it, parent by parent and from a mount's top
// to the folder it is mounted on, until it meets the process's root; from the
// top of a mount, nothing on that mount or below it can be moved out past the
// root without a change of the mount table: a folder moved out of the part of
// its file system that a mount shows is written as the root alone. A root
// inside a mount (a chroot into a plain folder) is another matter: a folder
// moved out from under it is written by its path from the real root, which
// may spell the very place it had below this root. False where the kernel
// does not say (before Linux 5.8).
bool RootIsMountTop() {
  struct statx Root {};
  if (::statx(AT_FDCWD, "/", AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, STATX_TYPE, &Root) != 0)
    return false;
  return (Root.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (Root.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

}  // namespace

bool RecordedPlace(int Handle, std::string& Path, uint64_t& MountId) {
  if (!RootIsMountTop()) return false;
  char Text[PATH_MAX];
  const std::string Own = OwnHandlePath(Handle);
  const ssize_t Length = ::readlink(Own.c_str(), Text, sizeof Text);
  // Cut short, or not a path from the root (out of this process's reach). A
  // folder moved out of the part of its file system that the mount shows
  // reads as the root alone.
  if (Length <= 0 || static_cast<size_t>(Length) >= sizeof Text || Text[0] != PathDelim)
    return false;
  // Asked after the path was read: a folder removed by then is recorded
  // under its last name, marked, and is at no place.
  TStatx X{};
  TMountFacts Facts;
  if (!StatusAndFacts(Handle, "", AT_EMPTY_PATH, X, Facts) || !Facts.Recorded ||
      (X.Mask & StatxMountId) == 0 || X.Links == 0)
    return false;
  Path.assign(Text, static_cast<size_t>(Length));
  MountId = X.MountId;
  return true;
}

bool IdentityOfPath(const std::string& Path, TFileIdentity& Id, struct stat* St) {
  const int H = ::open(Path.c_str(), O_PATH | O_CLOEXEC);
  if (H < 0) return false;
  const bool Known = IdentityOf(H, Id, St);
  const int Err = errno;
  ::close(H);
  errno = Err;
  return Known;
}
