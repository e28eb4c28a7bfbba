// Helpers for the tests, benchmarks and tools that work on folder trees: a
// scratch folder removed afterwards (also when it holds paths longer than the
// system's limit), files written and read as bytes, and a snapshot of a whole
// tree for before/after comparisons.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace filetree {

// Removes everything below the open folder Fd, at any depth, with a few
// handles: down into the first subfolder left, back up through ".." once a
// folder is empty.
inline void RemoveBelow(int Fd) {
  std::vector<std::string> Names;  // the way down from Fd
  int Here = ::fcntl(Fd, F_DUPFD_CLOEXEC, 0);
  while (Here >= 0) {
    std::string Sub;
    DIR* Dir = ::fdopendir(::fcntl(Here, F_DUPFD_CLOEXEC, 0));
    while (const dirent* Entry = Dir != nullptr ? ::readdir(Dir) : nullptr) {
      const std::string Name = Entry->d_name;
      if (Name == "." || Name == "..") continue;
      struct stat St {};
      if (::fstatat(Here, Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISDIR(St.st_mode)) {
        ::unlinkat(Here, Name.c_str(), 0);
      } else if (Sub.empty()) {
        Sub = Name;
      }
    }
    if (Dir != nullptr) ::closedir(Dir);
    if (!Sub.empty()) {
      constexpr int Flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      int Next = ::openat(Here, Sub.c_str(), Flags);
      if (Next < 0 && errno == EACCES && ::fchmodat(Here, Sub.c_str(), 0700, 0) == 0)
        Next = ::openat(Here, Sub.c_str(), Flags);
      if (Next >= 0) {
        ::close(Here);
        Here = Next;
        Names.push_back(Sub);
        continue;
      }
      // What cannot be entered stays, with the folders above it.
      break;
    }
    if (Names.empty()) break;
    const int Up = ::openat(Here, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(Here);
    Here = Up;
    if (Here >= 0) ::unlinkat(Here, Names.back().c_str(), AT_REMOVEDIR);
    Names.pop_back();
  }
  if (Here >= 0) ::close(Here);
}

// The temporary folder: TMPDIR when it is set, else /tmp.
inline std::string TempBase() {
  const char* Base = std::getenv("TMPDIR");
  return Base != nullptr && *Base != '\0' ? Base : "/tmp";
}

// A fresh folder named Prefix-XXXXXX (made unique) below the temporary
// folder, or below /tmp when this user may not write to TMPDIR (a test body
// that runs as another user than the suite's).
inline std::string MakeTempFolder(const std::string& Prefix) {
  std::string Pattern = TempBase() + "/" + Prefix + "-XXXXXX";
  if (::mkdtemp(Pattern.data()) != nullptr) return Pattern;
  if (errno == EACCES && TempBase() != "/tmp") {
    Pattern = "/tmp/" + Prefix + "-XXXXXX";
    if (::mkdtemp(Pattern.data()) != nullptr) return Pattern;
  }
  throw std::runtime_error("cannot make a temporary folder: " + Pattern);
}

// A fresh folder below the temporary folder, removed with all it holds.
class TempDir {
 public:
  TempDir() : Path(MakeTempFolder("morvane-test")) {}
  ~TempDir() {
    const int Fd = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY);
    if (Fd >= 0) {
      RemoveBelow(Fd);
      ::close(Fd);
    }
    ::rmdir(Path.c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Path;  // no trailing "/"
};

inline void MakeDir(const std::string& Path) {
  if (::mkdir(Path.c_str(), 0755) != 0) throw std::runtime_error("mkdir failed: " + Path);
}

inline void WriteFile(const std::string& Path, const std::string& Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  if (!Out) throw std::runtime_error("cannot write " + Path);
  Out << Bytes;
}

inline std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Path);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& Path) {
  struct stat St {};
  return ::lstat(Path.c_str(), &St) == 0;
}

// Deterministic bytes of the given length.
inline std::string PatternBytes(size_t Length, unsigned Seed) {
  std::string Out(Length, '\0');
  uint32_t X = Seed * 2654435761u + 1;
  for (auto& C : Out) {
    X = X * 1103515245u + 12345u;
    C = static_cast<char>(X >> 24);
  }
  return Out;
}

// Makes a chain of Depth nested folders named Name below Base, one at a
// time relative to the one before, so that the whole may be far longer than
// the system's path limit, and calls AtLevel with the handle and the level
// (from 1) of each folder made.
inline void MakeChainWith(const std::string& Base, const std::string& Name, int Depth,
                          const std::function<void(int Folder, int Level)>& AtLevel) {
  int Fd = ::open(Base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int Level = 1; Level <= Depth && Fd >= 0; ++Level) {
    ::mkdirat(Fd, Name.c_str(), 0755);
    const int Sub = ::openat(Fd, Name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(Fd);
    Fd = Sub;
    if (Fd >= 0) AtLevel(Fd, Level);
  }
  if (Fd < 0) throw std::runtime_error("cannot make a chain of folders");
  ::close(Fd);
}

// The same chain where every FileEvery levels (from level FileEvery on) the
// folder gets a file "f<level>" holding a 16-byte header and "L<level>".
// Returns how many files were written.
inline int MakeChain(const std::string& Base, const std::string& Name, int Depth,
                     int FileEvery = 0) {
  int Files = 0;
  MakeChainWith(Base, Name, Depth, [&](int Fd, int Level) {
    if (FileEvery <= 0 || Level % FileEvery != 0) return;
    const std::string File = "f" + std::to_string(Level);
    const std::string Content = "0123456789abcdefL" + std::to_string(Level);
    const int F = ::openat(Fd, File.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (F < 0 || ::write(F, Content.data(), Content.size()) != static_cast<ssize_t>(Content.size()))
      throw std::runtime_error("cannot write " + File);
    ::close(F);
    ++Files;
  });
  return Files;
}

// Every entry below Root by relative path: its type and mode, the content of
// files and the target of links, and the modification time.
using Snapshot = std::map<std::string, std::tuple<unsigned, std::string, long long, long long>>;

inline void SnapshotBelow(const std::string& Root, const std::string& Rel, Snapshot& Out) {
  DIR* Dir = ::opendir((Root + Rel).c_str());
  if (Dir == nullptr) return;
  while (const dirent* Entry = ::readdir(Dir)) {
    const std::string Name = Entry->d_name;
    if (Name == "." || Name == "..") continue;
    const std::string Sub = Rel + "/" + Name;
    const std::string Full = Root + Sub;
    struct stat St {};
    if (::lstat(Full.c_str(), &St) != 0) continue;
    std::string Content;
    if (S_ISREG(St.st_mode)) {
      // An unreadable file is told by its mode alone.
      if (::access(Full.c_str(), R_OK) == 0) Content = ReadFile(Full);
    } else if (S_ISLNK(St.st_mode)) {
      char Target[4096];
      const ssize_t N = ::readlink(Full.c_str(), Target, sizeof Target);
      if (N > 0) Content.assign(Target, static_cast<size_t>(N));
    }
    Out[Sub] = {static_cast<unsigned>(St.st_mode), Content, St.st_mtim.tv_sec, St.st_mtim.tv_nsec};
    if (S_ISDIR(St.st_mode) && (St.st_mode & 0500) == 0500) SnapshotBelow(Root, Sub, Out);
  }
  ::closedir(Dir);
}

inline Snapshot TakeSnapshot(const std::string& Root) {
  Snapshot Out;
  SnapshotBelow(Root, "", Out);
  return Out;
}

}  // namespace filetree
