#include "platform/rtl/FileUtils.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool HasZeroByte(const std::string& Path) {
  return Path.find('\0') != std::string::npos;
}

// Errors that mean "there is no such folder"; any other failure to examine a
// path leaves open that a folder is there.
bool IsNotFoundError(int Error) {
  return Error == ENOENT || Error == ENOTDIR || Error == ENAMETOOLONG || Error == ELOOP;
}

bool IsDotEntry(const char* Name) {
  return std::strcmp(Name, ".") == 0 || std::strcmp(Name, "..") == 0;
}

uint32_t AttributesOf(const std::string& Name, const struct stat& St, bool IsLink) {
  uint32_t Attr = 0;
  if (S_ISDIR(St.st_mode)) {
    Attr |= faDirectory;
  } else if (S_ISREG(St.st_mode)) {
    Attr |= faArchive;
  } else {
    Attr |= faSysFile;
  }
  if (IsLink) Attr |= faSymLink;
  if ((St.st_mode & 0222) == 0) Attr |= faReadOnly;
  if (Name.size() > 1 && Name[0] == '.' && Name != "..") Attr |= faHidden;
  return Attr;
}

// Fills Rec from the entry Name of Rec.Folder; false when the entry is
// filtered out by the attribute mask or by the pattern.
bool AcceptEntry(TSearchRec& Rec, const std::string& Name) {
  if (::fnmatch(Rec.Pattern.c_str(), Name.c_str(), 0) != 0) return false;
  const std::string Full = Rec.Folder + Name;
  struct stat St {};
  bool IsLink = false;
  if (::lstat(Full.c_str(), &St) == 0 && S_ISLNK(St.st_mode)) {
    IsLink = true;
    struct stat Target {};
    // A link shows what it points at; a dangling one is a plain entry.
    if (::stat(Full.c_str(), &Target) == 0) St = Target;
  }
  const uint32_t Attr = AttributesOf(Name, St, IsLink);
  if ((Attr & Rec.ExcludeAttr) != 0) return false;
  Rec.Name = Name;
  Rec.Attr = Attr;
  Rec.Size = S_ISDIR(St.st_mode) ? 0 : static_cast<int64_t>(St.st_size);
  return true;
}

// The next entry of the scan: first the two dot entries, then what the file
// system lists (its own dot entries are left out, having come first).
int NextEntry(TSearchRec& Rec) {
  if (!Rec.FindHandle) return EBADF;
  while (Rec.DotEntriesDone < 2) {
    const std::string Dot = Rec.DotEntriesDone == 0 ? "." : "..";
    ++Rec.DotEntriesDone;
    if (AcceptEntry(Rec, Dot)) return 0;
  }
  for (;;) {
    errno = 0;
    const dirent* Entry = ::readdir(Rec.FindHandle.get());
    if (Entry == nullptr) return errno != 0 ? errno : ENOENT;
    if (IsDotEntry(Entry->d_name)) continue;
    if (AcceptEntry(Rec, Entry->d_name)) return 0;
  }
}

}  // namespace

bool FolderExists(const std::string& Name, bool FollowLink) {
  if (Name.empty() || HasZeroByte(Name)) return false;
  struct stat St {};
  const int R = FollowLink ? ::stat(Name.c_str(), &St) : ::lstat(Name.c_str(), &St);
  if (R != 0) return !IsNotFoundError(errno);
  if (S_ISDIR(St.st_mode)) return true;
  if (S_ISLNK(St.st_mode)) {
    // The link itself is not followed as a path; what it points at decides
    // whether it stands for a folder.
    struct stat Target {};
    return ::stat(Name.c_str(), &Target) == 0 && S_ISDIR(Target.st_mode);
  }
  return false;
}

int MayWriteInFolder(int At, const std::string& Path) {
  constexpr int Wanted = W_OK | X_OK;
  // The system call itself: the C library falls back to the older call only
  // on ENOSYS, and passes a filter's EPERM on as a refusal.
  int Err = ::syscall(SYS_faccessat2, At, Path.c_str(), Wanted, AT_EACCESS) == 0 ? 0 : errno;
  // EPERM is also the answer for a folder marked immutable, which the checks
  // below give again.
  if (Err != ENOSYS && Err != EPERM) return Err;
  if (::getuid() == ::geteuid() && ::getgid() == ::getegid()) {
    Err = ::syscall(SYS_faccessat, At, Path.c_str(), Wanted) == 0 ? 0 : errno;
    if (Err != ENOSYS) return Err;
  }
  const int Folder = ::openat(At, Path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (Folder < 0) return errno;
  // The kernel asks for write and search permission on the folder; the file
  // has no name and is gone with its handle.
  const int Probe = ::openat(Folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  Err = Probe >= 0 ? 0 : errno;
  if (Probe >= 0) ::close(Probe);
  ::close(Folder);
  return Err == EACCES || Err == EPERM || Err == EROFS ? Err : 0;
}

void TSearchRec::TDirCloser::operator()(DIR* Dir) const {
  if (Dir != nullptr) ::closedir(Dir);
}

int FindFirstEntry(const std::string& Path, uint32_t Attr, TSearchRec& Rec) {
  EndEntrySearch(Rec);
  if (HasZeroByte(Path)) return EINVAL;
  Rec.Folder = FolderPartOfPath(Path);
  Rec.Pattern = Path.substr(Rec.Folder.size());
  Rec.ExcludeAttr = ~Attr & (faHidden | faSysFile | faVolumeID | faDirectory);
  Rec.DotEntriesDone = 0;
  DIR* Dir = ::opendir(Rec.Folder.empty() ? "." : Rec.Folder.c_str());
  if (Dir == nullptr) return errno;
  Rec.FindHandle.reset(Dir);
  const int R = NextEntry(Rec);
  if (R != 0) EndEntrySearch(Rec);
  return R;
}

int FindNextEntry(TSearchRec& Rec) {
  return NextEntry(Rec);
}

void EndEntrySearch(TSearchRec& Rec) {
  Rec.FindHandle.reset();
}

std::string EnsureTrailingDelimiter(const std::string& Path) {
  if (!Path.empty() && Path.back() == PathDelim) return Path;
  return Path + PathDelim;
}

std::string FolderPartOfPath(const std::string& Path) {
  const size_t Slash = Path.rfind(PathDelim);
  return Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
}

bool IsFolderInside(const std::string& Inner, const std::string& Outer) {
  if (HasZeroByte(Inner) || HasZeroByte(Outer) || Inner.empty() || Outer.empty()) return false;
  struct stat Top {};
  if (::stat(Outer.c_str(), &Top) != 0 || !S_ISDIR(Top.st_mode)) return false;
  int Fd = ::open(Inner.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return false;
  // Up through the real parents until the root, whose parent is itself.
  bool Walked = false;
  for (int Steps = 0; Steps < 4096; ++Steps) {
    struct stat Here {};
    if (::fstat(Fd, &Here) != 0) break;
    if (Here.st_dev == Top.st_dev && Here.st_ino == Top.st_ino) {
      ::close(Fd);
      return true;
    }
    const int Up = ::openat(Fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (Up < 0) break;
    struct stat Parent {};
    const bool AtRoot =
        ::fstat(Up, &Parent) == 0 && Parent.st_dev == Here.st_dev && Parent.st_ino == Here.st_ino;
    ::close(Fd);
    Fd = Up;
    if (AtRoot) {
      Walked = true;
      break;
    }
  }
  ::close(Fd);
  if (Walked) return false;
  // Fall back on the resolved paths.
  std::unique_ptr<char, decltype(&std::free)> In(::realpath(Inner.c_str(), nullptr), &std::free);
  std::unique_ptr<char, decltype(&std::free)> Out(::realpath(Outer.c_str(), nullptr), &std::free);
  if (!In || !Out) return false;
  const std::string I = In.get(), O = Out.get();
  return I == O || I.rfind(EnsureTrailingDelimiter(O), 0) == 0;
}
