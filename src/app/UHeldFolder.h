// A folder the folder run holds open by its handle for the whole run, so that
// everything below it can be reached one name at a time from handles, never
// through its path again, and the walk that reaches folders below it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/FileIdentity.h"
#include "platform/rtl/FileUtils.h"

// How the walk holds folders below a held folder: as places to reach names
// from, which asks nothing of the file system but the lookup (a file system
// in user space is not asked to open the folder), never through a link, and
// closed on exec.
inline constexpr int HeldFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// How the listing opens a folder whose entries it reads.
inline constexpr int ListedFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Makes the system call until no signal interrupts it.
template <typename F>
int RetryCall(F Call) {
  int R;
  do {
    R = Call();
  } while (R < 0 && errno == EINTR);
  return R;
}

// Calls Visit(Name) for the names of Relative in order ("/"-separated);
// empty names are left out.
template <typename F>
void ForEachName(const std::string& Relative, F Visit) {
  size_t Start = 0;
  while (Start <= Relative.size()) {
    size_t End = Relative.find(PathDelim, Start);
    if (End == std::string::npos) End = Relative.size();
    if (End > Start) Visit(Relative.substr(Start, End - Start));
    Start = End + 1;
  }
}

// Opens the folder Name in the folder At: one name, never through a link,
// close-on-exec, with Flags (HeldFolderFlags unless given). Returns the
// handle, or -1 with errno set; ELOOP when a link is in the folder's place,
// whatever it leads to.
int OpenFolderBelow(int At, const std::string& Name, int Flags = HeldFolderFlags);

// Opens Path ("/"-separated names) below the folder At through the kernel's
// confined look-up, with Flags (close-on-exec added): no link followed,
// nothing outside At reached, and what Resolve adds (RESOLVE_NO_XDEV: no
// mount crossed). Returns the handle, -1 with errno set, or -2 when the system
// refuses the call itself (before Linux 5.6, a system-call filter).
int OpenBeneath(int At, const std::string& Path, int Flags, uint64_t Resolve = 0);

// Looks up the folder at Relative ("/"-separated names) below the folder At
// without following any link and without leaving At, and gives its identity.
// The kernel makes the lookup, one call per few thousand bytes of path; where
// the system refuses that call, LookUpByName does. Returns 0, or the system's
// error.
int LookUpBelow(int At, const std::string& Relative, TFileIdentity& Id);
// The same, one name at a time.
int LookUpByName(int At, const std::string& Relative, TFileIdentity& Id);

// The answer to whether a folder is at its place: There() while it is;
// else Error() says why not: ENOENT once it was moved, removed or replaced
// (or a file system was mounted over it or unmounted from it), the system's
// error when that cannot be told (a folder on the way that may not be
// searched, a failing disk).
class TPlaceAnswer {
 public:
  // At its place.
  constexpr TPlaceAnswer() = default;
  // Not at its place, for the reason Error (not 0).
  static constexpr TPlaceAnswer Not(int Error) { return TPlaceAnswer(Error); }
  // What a failed look-up of the place says, the system's error Error: a
  // folder missing there, something that is not a folder, or a link in its
  // place all mean the folder is not there (ENOENT).
  static constexpr TPlaceAnswer LookUpFailed(int Error) {
    return Not(Error == ENOENT || Error == ENOTDIR || Error == ELOOP ? ENOENT : Error);
  }

  constexpr bool There() const { return FError == 0; }
  // 0 while There().
  constexpr int Error() const { return FError; }

 private:
  constexpr explicit TPlaceAnswer(int Error) : FError(Error) {}
  int FError = 0;
};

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

  // Whether Path still names the folder that was opened and that folder has
  // not been removed.
  TPlaceAnswer CheckThere() const;

 protected:
  std::string FPath;
};

// A folder of a tree the walk moves through: the listing meets it, the run
// reaches it later.
struct TListedFolder {
  size_t Parent = 0;  // the top folder is its own parent
  size_t Depth = 0;
  std::string Name;          // its name in its parent; empty for the top
  TFileIdentity Identity{};  // as the listing met it
  uint32_t Mode = 0;         // its permission bits
};

// The path of Folder relative to the top of Folders ("" for the top).
std::string FolderPathOf(const std::vector<TListedFolder>& Folders, size_t Folder);

// The nearest folder on both a way down from the top of Folders (Way(D) is
// the way's folder at depth D, for D < Length) and the way to Folder: Folder
// itself or the first of its parents on that way. Passed(F) is called for
// each folder met below it on the way up from Folder, Folder first. Costs a
// step per folder between them, whatever the depth.
template <typename W, typename P>
size_t NearestOnWay(const std::vector<TListedFolder>& Folders, size_t Folder, size_t Length, W Way,
                    P Passed) {
  size_t N = Folder;
  while (Folders[N].Depth >= Length) {
    Passed(N);
    N = Folders[N].Parent;
  }
  while (Way(Folders[N].Depth) != N) {
    Passed(N);
    N = Folders[N].Parent;
  }
  return N;
}

// The paths of the folders of Folders, one at a time, each built from the one
// asked for before: asked for in the listing's order, that costs a step or
// two a folder, whatever the depth.
class TFolderPaths {
 public:
  // Follows Folders, which must outlive the use.
  void Follow(const std::vector<TListedFolder>& Folders);
  // Folder's path relative to the top ("" for the top), valid until the next
  // call.
  const std::string& PathOf(size_t Folder);
  // The length of the path of the folder at Depth on the way to the folder
  // PathOf was asked for last (at most that folder's depth): its path is
  // that much of the last path.
  size_t EndAt(size_t Depth) const { return FEnds[Depth]; }
  // The nearest folder on both the way to the folder PathOf was asked for
  // last and the way to Folder.
  size_t Common(size_t Folder) const {
    return NearestOnWay(
        *FFolders, Folder, FWay.size(), [this](size_t D) { return FWay[D]; }, [](size_t) {});
  }

 private:
  const std::vector<TListedFolder>* FFolders = nullptr;
  // The folders on the way to the folder asked for last, from the top, the
  // end of each one's name in FPath, and that folder's path.
  std::vector<size_t> FWay{0}, FEnds{0}, FNew;
  std::string FPath;
};

// The folders a walk moves through: Folders() numbers them, 0 being the held
// folder at the top. The tree says how each is entered, what it expects to
// find at each place, and what it raises for a folder that is not there.
class TWalkedTree {
 public:
  virtual ~TWalkedTree() = default;
  const std::vector<TListedFolder>& Folders() const { return *FFolders; }
  size_t ParentOf(size_t Folder) const { return Folders()[Folder].Parent; }
  size_t DepthOf(size_t Folder) const { return Folders()[Folder].Depth; }
  std::string PathOf(size_t Folder) const { return FolderPathOf(Folders(), Folder); }

  // Opens (or makes) Folder in its parent At, one name and never through a
  // link, and checks it is the folder expected there; raises the tree's own
  // error when it cannot.
  virtual int Enter(int At, size_t Folder) = 0;
  // Whether Id, met at Folder's place, may still be the folder expected
  // there (TFileIdentity::MayStillBe).
  virtual bool Expects(size_t Folder, const TFileIdentity& Id) const = 0;
  // Whether the top folder is at its own place (the path it was opened by).
  virtual TPlaceAnswer TopThere() const = 0;
  // Raises the tree's error for Folder, which is not at its place (Err is
  // ENOENT) or cannot be reached (the system's error); Folder 0 is the top.
  [[noreturn]] virtual void Lost(size_t Folder, int Err) const = 0;
  // Whether entering Folder makes it (a folder that is not there yet).
  virtual bool Makes(size_t /*Folder*/) const { return false; }

 protected:
  const std::vector<TListedFolder>* FFolders = nullptr;
};

// Goes Steps levels up from the held folder At, which is Folder of Tree and
// has the identity Id, through "..": each parent must be the folder Tree
// expects at its place and must still hold the child it was reached from
// under the child's name (both held, so that is exact on every file system,
// made-up numbers or not). Returns the handle of the folder reached, or -1
// when a step fails or a parent is not the one expected; At stays open.
int ClimbChecked(const TWalkedTree& Tree, int At, const TFileIdentity& Id, size_t Folder,
                 size_t Steps);

// A position in a tree of folders below a held folder (the top), and the
// handles of the folders on the way to it: the deepest ones, whatever the
// depth, as many at once as the process's descriptor limit leaves room for
// (HeldLevels, at least MinHeld and at most MaxHeld).
//
// The walk's rule: Reach(Folder) answers for the folder it returns, every
// time it is called. That folder is the one the tree expects at Folder's
// place (each folder on the way was checked with Expects when it was
// entered), it is at that place below the top now (the place is looked up
// from the top's handle and the folder found there is the one held: both in
// use, so the comparison is exact on every file system; where the kernel
// keeps the file system's names itself and this process's root is the top
// of a mount, its record of the held folder's path says the same without a
// look-up, see FRecorded), and the top is at its own
// place now (TopThere). Anything else raises the tree's error (Lost, or
// Enter's). What a folder met later may still be is what its file system
// lets be told (TFileIdentity::MayStillBe): on an overlay, whatever its
// numbering options, a folder merged from two layers may have been copied up
// since it was listed, which is no replacement; what takes a folder's place
// after a removal there is a folder of the upper layer alone, told by its
// birth time (and by its number where the overlay keeps numbers), unless
// that layer's file system counts no links for folders, or a merged folder
// is moved there.
//
// Both trees of the run take this step (Reach, or StillThere where
// the walk has not moved since) immediately before each file-system call on
// a file: the source before it looks at a file and opens it, the destination
// before it creates a file under its name or names one it wrote without a
// name (which is seen nowhere until then). So nothing is read from, or
// created in, a folder the walk has not just answered for.
//
// Getting there costs as many steps as folders lie between the last
// position and Folder, not the depth: going up, through ".." of the
// shallowest held level, each parent checked with Expects and found still
// holding the child it was reached from under its name; going down, one
// name at a time (Enter). When the folder reached is not at its place, the
// walk lets go of the held levels that are not, goes down again from the
// nearest one that is (or the top), and answers for the result.
//
// Nor is a folder made anywhere but in a folder the walk has just answered
// for: before going down to make one, the walk answers for the folder it
// starts from. GoTo moves with that alone, for what opens no file there:
// the listing, which records what it meets (with Push), and the
// destination making the folders of a file before the file is opened.
class TFolderWalk {
 public:
  // The most levels below the top a walk holds, and the fewest, however low
  // the descriptor limit: below that, going deeper climbs through ".." more.
  static constexpr size_t MaxHeld = 12;
  static constexpr size_t MinHeld = 2;
  // The descriptors a file's steps open for a moment beside the held levels
  // (the file looked at, the source and destination files, look-ups, the
  // reading ahead) and those the program opens meanwhile.
  static constexpr size_t Passing = 16;
  // How many levels a walk made now holds: half of the descriptors the
  // process's limit (RLIMIT_NOFILE) leaves free once those open now and
  // Passing are counted, as the run walks two trees at once; between MinHeld
  // and MaxHeld.
  static size_t HeldLevels();

  TFolderWalk(int Top, TWalkedTree& Tree);
  ~TFolderWalk();
  TFolderWalk(const TFolderWalk&) = delete;
  TFolderWalk& operator=(const TFolderWalk&) = delete;

  // The checked step: returns Folder's handle, valid until the walk moves
  // again, once the walk has answered for it as the rule above says.
  int Reach(size_t Folder);

  // Moves to Folder without answering for it (but for the folder a folder
  // to be made is made in), and returns its handle, as Reach does.
  int GoTo(size_t Folder);
  // For the listing: goes down into Folder, a child of the current folder
  // that the caller opened (Handle, which the walk takes over) and checked.
  void Push(size_t Folder, int Handle);

  int Handle() const { return FPath.back().Handle; }
  // The folder the walk is at.
  size_t Folder() const { return FPath.back().Folder; }
  // Answers again for the folder Reach returned last, without moving: there
  // while it is still at its place below the top and the top at its own.
  TPlaceAnswer StillThere() const;

 private:
  struct TLevel {
    size_t Folder;
    int Handle;  // -1 once let go; the top's is the held folder's own
    size_t End;  // the length of FPlace up to this level's name
    // The held folder's identity, read once: it does not change while held.
    mutable TFileIdentity Held{};
    mutable bool Known = false;
  };
  void Go(size_t Folder);
  // Answers for the current folder, Folder, as Reach does.
  void Answer(size_t Folder);
  // Goes up to the level Index, which becomes the current one.
  void Climb(size_t Index);
  // Lets go every level below Index.
  void Cut(size_t Index);
  // Goes down again to the folders of the levels below From.
  void Redo(size_t From);
  // Whether the level Index is the folder at its place below the top (not
  // there when another folder, or none, is there).
  TPlaceAnswer InPlace(size_t Index) const;
  // True when the kernel's record says the level Index is at its place below
  // the top, and that record is exact for it (see FRecorded).
  bool InRecordedPlace(size_t Index) const;
  // The identity of the held level Index, read once; null with errno set
  // when the system cannot say.
  const TFileIdentity* HeldIdentity(size_t Index) const;
  void Down(size_t Folder);
  void LetGoSurplus();

  TWalkedTree& FTree;
  // FPath[0] is the top; the held levels are the top and FPath[FFirstHeld..].
  std::vector<TLevel> FPath;
  size_t FFirstHeld = 1;
  // The most levels below the top held at once (HeldLevels).
  size_t FMaxHeld = MaxHeld;
  // The current folder's path below the top.
  std::string FPlace;
  // Whether a place may be read from the kernel's record of where a held
  // folder is (RecordedPlace), which costs no look-up: where the top's mount
  // allows it and the mount table is watched. The record stands for a
  // look-up for a held folder on the top's own mount while the mount table
  // is at generation FEntered: no folder on the way to the held levels was
  // covered by a mount then, as the walk started at that generation, or a
  // look-up of the deepest level went through at it. Each level entered at
  // it was entered by its name, so a mount on it would have been entered
  // instead, on another mount. And only while this process's root is the
  // top of a mount, which RecordedPlace asks each time: the kernel writes a
  // held folder's path up to that root, or as the root alone once the folder
  // left the part of its file system that its mount shows. Under a root
  // inside a mount (a chroot into a plain folder), a folder moved out from
  // under the root is written by its path from the real root, which may
  // spell its old place below this root: there the walk looks places up.
  bool FRecorded = false;
  mutable uint64_t FEntered = 0;
  std::vector<size_t> FWay;
};
