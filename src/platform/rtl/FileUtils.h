// Run-time library stand-in: folder tests, the folder scan and path helpers.
// What a file system says of its files (identities, what it keeps, where the
// kernel records a folder) is in FileIdentity.h.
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

#include "platform/rtl/SysUtils.h"

inline constexpr char PathDelim = '/';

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

// Whether this process, by its effective user and groups, may make entries
// in the folder Path (relative to the open folder At, or to the working
// folder with AT_FDCWD): 0 when it may; EACCES, EPERM or EROFS when it may
// not; the system's error for a path it cannot examine. Where a system-call
// filter refuses the kernel's check by effective ids (with EPERM or ENOSYS,
// as older container runtimes answer calls they do not know), the kernel's
// older check by real ids answers while they are the effective ones; else a
// file made without a name in the folder, gone as soon as it is closed,
// says. When nothing can tell, 0: each file made there later says why not.
int MayWriteInFolder(int At, const std::string& Path);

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
