// A folder the folder run holds open by its handle for the whole run, so that
// everything below it can be reached one name at a time from handles, never
// through its path again, and the walk that reaches folders below it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/rtl/FileUtils.h"

// How folders below a held folder are opened: for reading, never through a
// link, and closed on exec.
inline constexpr int HeldFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Makes the system call until no signal interrupts it.
template <typename F>
int RetryCall(F Call) {
  int R;
  do {
    R = Call();
  } while (R < 0 && errno == EINTR);
  return R;
}

// Calls Visit(Name, End) for the names of Relative in order ("/"-separated),
// End being the position just after the name; empty names are left out.
template <typename F>
void ForEachName(const std::string& Relative, F Visit) {
  size_t Start = 0;
  while (Start <= Relative.size()) {
    size_t End = Relative.find(PathDelim, Start);
    if (End == std::string::npos) End = Relative.size();
    if (End > Start) Visit(Relative.substr(Start, End - Start), End);
    Start = End + 1;
  }
}

// The identity of the open file Handle; false (errno set) when it cannot be
// known, which callers take as a failed check.
bool IdentityOf(int Handle, TFileIdentity& Id, struct stat* St = nullptr);

// Opens the folder Name in the folder At: one name, never through a link,
// close-on-exec, with Flags (HeldFolderFlags unless given). Returns the
// handle, or -1 with errno set; ELOOP when a link is in the folder's place,
// whatever it leads to.
int OpenFolderBelow(int At, const std::string& Name, int Flags = HeldFolderFlags);

// Looks up the folder at Relative ("/"-separated names) below the folder At
// without following any link and without leaving At, and gives its identity.
// The lookup is made by the kernel in one call per few thousand bytes of path
// where it can, else one name at a time. Returns 0, or the system's error.
int LookUpBelow(int At, const std::string& Relative, TFileIdentity& Id);
// Whether LookUpBelow asks the kernel (the default where the system offers
// it) or goes one name at a time; returns the choice in force.
bool UseKernelLookUp(bool Use);

// An open folder handle, closed with its owner.
class TFolderHandle {
 public:
  explicit TFolderHandle(int Handle) : FHandle(Handle) {}
  ~TFolderHandle();
  TFolderHandle(const TFolderHandle&) = delete;
  TFolderHandle& operator=(const TFolderHandle&) = delete;

  int Handle() const { return FHandle; }

 private:
  int FHandle;
};

// A folder the run holds: opened by its path once, then reached only through
// the handle, which closes with it.
class THeldFolder : public TFolderHandle {
 public:
  // Opens the folder Path (following it when it is a link, as the user named
  // it); a failure raises EFOpenError "Cannot open folder "%s". %s".
  explicit THeldFolder(const std::string& Path);

  const std::string& Path() const { return FPath; }
  // The held folder itself; raises Exception "Cannot examine folder "%s". %s"
  // when the system cannot say.
  TFileIdentity Identity() const;

  // True while Path still names the folder that was opened and that folder
  // has not been removed; false once it was removed, moved, replaced, or
  // another file system was mounted over it or unmounted from it.
  bool IsThere() const;

 protected:
  std::string FPath;
};

// The folders a walk moves through, numbered by their owner: 0 is the held
// folder at the top, every other folder has a parent one level up.
class TWalkedTree {
 public:
  virtual ~TWalkedTree() = default;
  virtual size_t ParentOf(size_t Folder) const = 0;
  virtual size_t DepthOf(size_t Folder) const = 0;
  // Opens (or makes) Folder in its parent At, one name and never through a
  // link, and checks it is the folder expected there; raises the tree's own
  // error when it cannot.
  virtual int Enter(int At, size_t Folder) = 0;
  // On the way up: whether Id is the folder expected at Folder.
  virtual bool Expects(size_t Folder, const TFileIdentity& Id) const = 0;
};

// A position in a tree of folders below a held folder, and the handles of the
// folders on the way to it. At most MaxHeld of them are held at once,
// whatever the depth: the deepest ones. A folder whose handle was let go is
// reached again from the nearest held one: going up, through ".." of its held
// child; going down, one name at a time. Every folder reached is checked
// against the tree (Enter, Expects), so a folder moved or replaced after it
// was recorded is never taken for it. Moving between neighbouring folders
// costs as many steps as folders lie between them, not the depth.
class TFolderWalk {
 public:
  static constexpr size_t MaxHeld = 12;

  TFolderWalk(int Top, TWalkedTree& Tree) : FTree(Tree) { FPath.push_back({0, Top}); }
  ~TFolderWalk();
  TFolderWalk(const TFolderWalk&) = delete;
  TFolderWalk& operator=(const TFolderWalk&) = delete;

  // Moves to Folder and returns its handle, which the walk keeps until it
  // moves again. A folder on the way that cannot be reached raises the tree's
  // error; the walk then stays at the deepest folder it reached.
  int MoveTo(size_t Folder);
  // Goes down into Folder, a child of the current folder that the caller
  // opened (Handle, which the walk takes over) and checked.
  void Push(size_t Folder, int Handle);
  // Lets every handle go and goes back to the top folder.
  void Reset();

  size_t Folder() const { return FPath.back().Folder; }
  int Handle() const { return FPath.back().Handle; }

 private:
  struct TLevel {
    size_t Folder;
    int Handle;  // -1 once let go; the top's is the held folder's own
  };
  void Up();
  void Down(size_t Folder);
  // Reaches the level Index again from the top, one name at a time.
  void Reopen(size_t Index);
  void LetGoSurplus();

  TWalkedTree& FTree;
  // FPath[0] is the top; the held levels are the top and FPath[FFirstHeld..].
  std::vector<TLevel> FPath;
  size_t FFirstHeld = 1;
  std::vector<size_t> FWay;
};
