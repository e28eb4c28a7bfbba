// Run-time library stand-in: the file system's facts. Which file or folder a
// handle or a name is (TFileIdentity), what its file system keeps (inode
// numbers, birth times, subvolumes; overlays and btrfs asked as they need),
// learnt once per mount while the mount table stays as it is, and where the
// kernel records a held folder to be.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <tuple>

// The path through which the system reopens or names the open Handle: its
// entry in /proc/self/fd.
std::string OwnHandlePath(int Handle);
// Whether open handles can be reopened and named through their entries in
// /proc/self/fd (OwnHandlePath): false where /proc is not mounted here.
bool OwnHandlePathsWork();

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
// its old number). An overlay shows a folder merged from two layers (one of
// a lower layer, once copied up) with the birth time of its upper folder,
// born at the copy-up, whatever its numbering options: where it keeps
// numbers, with the lasting number of its lower folder; where it does not
// (layers on two file systems without "xino"), with a number it keeps only
// while the folder is in memory. A folder met merged (OverlayMerged) at the
// place of one met before may have been copied up in between: its birth time
// is not compared then, and its number tells where the overlay keeps
// numbers, its device alone where not. A folder met merged before is still
// told by its birth time: the overlay copies a folder up once, and what
// takes its place after a removal is a folder of the upper layer alone, born
// then.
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
  // Whether it is a folder an overlay shows as merged from two layers (with
  // one link; so is a folder of one layer on a file system that counts no
  // links for folders, such as btrfs).
  bool OverlayMerged = false;

  // The same file, both identities taken while it was held (in use): device,
  // subvolume and inode, and the birth time where both have one and neither
  // is a merged overlay folder (one of them may have been met before the
  // copy-up).
  bool SameHeld(const TFileIdentity& Other) const;
  // A key for sets of files that are all held, equal for files that are
  // SameHeld: the birth time adds nothing while both are in use.
  std::tuple<dev_t, uint64_t, ino_t> HeldKey() const { return {Device, Subvolume, Inode}; }
  // Whether Later, met at this file's place after the file was let go, may
  // still be the file recorded here: on the same device and in the same
  // subvolume, with the same inode number where the file system keeps
  // numbers, and born at the same time where it says, unless Later is a
  // merged overlay folder.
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
bool CachedIdentityOf(int Handle, TFileIdentity& Id);
bool CachedIdentityAt(int At, const std::string& Name, TFileIdentity& Id);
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
