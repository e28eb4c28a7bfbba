// Run-time library stand-in: folder tests, the folder scan and path helpers.
//
// Paths are the system's byte strings; "/" is the only separator and the root
// folder is "/". File names need not be valid UTF-8: they are kept as the
// bytes the file system gave and only made readable when shown in a message
// (BytesToDisplayText).
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include "platform/rtl/SysUtils.h"

inline constexpr char PathDelim = '/';

// A file or folder as its file system knows it.
//
// Device and inode tell files apart while they are in use: a file held open
// keeps its inode, and so does every folder above a held folder. Once a file
// is let go, not every file system keeps its number: FAT, exFAT, most FUSE
// file systems and others make a number up each time they load a file, and
// so does an overlay whose layers lie on different file systems without the
// kernel's own numbering across them ("xino"); those that keep numbers may
// give a removed file's number to the next file made. So whether a place
// still holds the file met there earlier (MayStillBe) rests on what its file
// system keeps: the device, the subvolume where the file system has them, the
// inode number where the file system keeps numbers, and the birth time where
// it reports one (a folder removed and made again gets a new one, even under
// its old number). An overlay that keeps numbers shows a folder merged from
// two layers (one of a lower layer, once copied up) with the lasting number
// of its lower folder and the birth time of its upper one, born at the
// copy-up: such a folder has no birth time here, and its number tells.
struct TFileIdentity {
  dev_t Device = 0;
  ino_t Inode = 0;
  // Only where the file system reports a birth time (HasBirth).
  int64_t BirthSeconds = 0;
  uint32_t BirthNanoseconds = 0;
  bool HasBirth = false;
  // Only where the file system has subvolumes (btrfs, bcachefs): the id of
  // the file's subvolume, which is never handed out again, whereas a
  // subvolume's device number is, and every subvolume's top folder has the
  // same inode number.
  uint64_t Subvolume = 0;
  bool HasSubvolume = false;
  // Whether its file system keeps inode numbers while the file is let go;
  // false unless its file system was asked and said so.
  bool InodeKept = false;

  // The same file, both identities taken while it was held (in use): device,
  // subvolume and inode, and the birth time where both have one.
  bool SameHeld(const TFileIdentity& Other) const;
  // A key for sets of files that are all held, equal for files that are
  // SameHeld: the birth time adds nothing while both are in use.
  std::tuple<dev_t, uint64_t, ino_t> HeldKey() const { return {Device, Subvolume, Inode}; }
  // Whether Later, met at this file's place after the file was let go, may
  // still be the file recorded here: on the same device and in the same
  // subvolume, with the same inode number where the file system keeps
  // numbers, and born at the same time where it says.
  bool MayStillBe(const TFileIdentity& Later) const;
};

// The identity of the open file (or folder) Handle, with what its file system
// keeps; St, when given, gets its type and permission bits, owner and group,
// link count, size, device and inode. False with errno set when the system
// cannot say. What a file system keeps is learnt once per mount and
// remembered until the mounts change.
bool IdentityOf(int Handle, TFileIdentity& Id, struct stat* St = nullptr);
// The same for the entry Name of the open folder At, not followed when it is
// a link; what is kept is asked of the entry's own file system (a folder
// mounted on is the mounted one).
bool IdentityAt(int At, const std::string& Name, TFileIdentity& Id, struct stat* St = nullptr);
// The same as IdentityOf and IdentityAt, from the status the system has in
// hand: a network or user-space file system is not asked for it again (the
// entry Name is still looked up as ever). For comparing identities, which do
// not change while a file is held.
bool KnownIdentityOf(int Handle, TFileIdentity& Id);
bool KnownIdentityAt(int At, const std::string& Name, TFileIdentity& Id);
// The same for the folder or file Path names, followed when it is a link.
bool IdentityOfPath(const std::string& Path, TFileIdentity& Id, struct stat* St = nullptr);

// The generation of this process's mount table, which changes whenever a
// mount is made, moved or removed; false when the table cannot be watched.
bool MountTableGeneration(uint64_t& Generation);

// Where the kernel records the open folder Handle to be now: its path from
// this process's root, as /proc/self/fd shows it, and its mount. Given only
// where that record is exact: while this process's root is the top of a
// mount (not a chroot into a plain folder, whose root a folder may be moved
// out from under, to be recorded by its path from the real root; false where
// the kernel does not tell), on a file system whose names change only
// through this kernel (ext2/3/4, XFS, tmpfs, F2FS, the kernel's FAT and
// exFAT, squashfs, EROFS), for a folder not removed; false otherwise, or
// when the path is longer than the kernel gives or there is no /proc.
bool RecordedPlace(int Handle, std::string& Path, uint64_t& MountId);

// The btrfs subvolume of the open file Handle (opened for reading, not only
// as a path), asked of the file system itself, as kernels before 6.10 need:
// later ones report it with the rest of the file's status. False with errno
// set when the file is not on btrfs or the system cannot say.
bool BtrfsSubvolumeOf(int Handle, uint64_t& Subvolume);

// Entry attributes reported by the folder scan.
inline constexpr uint32_t faReadOnly = 0x0001;
inline constexpr uint32_t faHidden = 0x0002;   // name begins with "." (not the dot entries)
inline constexpr uint32_t faSysFile = 0x0004;  // FIFO, socket or device
inline constexpr uint32_t faVolumeID = 0x0008;
inline constexpr uint32_t faDirectory = 0x0010;
inline constexpr uint32_t faArchive = 0x0020;  // every other entry
inline constexpr uint32_t faSymLink = 0x0400;
inline constexpr uint32_t faAnyFile = 0x01FF;

// True when Name is an existing folder. With FollowLink false a symbolic link
// is not followed for the test itself, but counts as a folder when it points at
// one (a link has no folder attribute of its own here). A path that cannot be
// examined for another reason than "does not exist" (ENOENT, ENOTDIR,
// ENAMETOOLONG, ELOOP, an empty name or one holding a zero byte) counts as
// existing, for example one below a folder without search permission.
bool FolderExists(const std::string& Name, bool FollowLink);

// One entry of a folder scan, and the scan's state.
struct TSearchRec {
  std::string Name;  // the entry's name, as bytes
  uint32_t Attr = 0;
  int64_t Size = 0;

  struct TDirCloser {
    void operator()(DIR* Dir) const;
  };
  std::unique_ptr<DIR, TDirCloser> FindHandle;
  std::string Pattern;
  std::string Folder;
  uint32_t ExcludeAttr = 0;
  int DotEntriesDone = 0;
};

// Folder scan of Path, "folder/pattern" with "*" and "?" wildcards in the last
// part. Entries with the hidden, system or folder attribute are returned only
// when Attr holds that attribute; faAnyFile returns every entry. The two dot
// entries "." and ".." come first, then the entries in the order the file
// system lists them. Return 0 and fill Rec with the entry, or the system's
// error number (ENOENT when no further entry matches).
int FindFirstEntry(const std::string& Path, uint32_t Attr, TSearchRec& Rec);
int FindNextEntry(TSearchRec& Rec);
void EndEntrySearch(TSearchRec& Rec);

// Path with a "/" appended unless it already ends with one.
std::string EnsureTrailingDelimiter(const std::string& Path);

// Path up to and including its last "/"; empty when it has none.
std::string FolderPartOfPath(const std::string& Path);

// True when the folder Inner is the folder Outer or lies anywhere below it.
// The folders themselves are compared (device and inode), going up from Inner
// through its real parents, so links, doubled separators, "." and ".." in
// either text and bind mounts cannot hide it; when the parents cannot be
// walked the real, resolved paths are compared. False when either folder
// cannot be examined.
bool IsFolderInside(const std::string& Inner, const std::string& Outer);
