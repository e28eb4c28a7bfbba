// Where the folder run reads: the source folder, held open for the whole run,
// and the folders and files below it.
//
// Everything below the held folder is reached from folder handles, one name
// at a time, and no symbolic link below it is ever followed: the listing and
// every later opening. The listing records each folder it meets; a folder
// found later at that place is read only when it may be the one the listing
// met (TFileIdentity::MayStillBe), so a folder moved, removed or replaced after
// the listing (by a link, a file, or another folder where its file system
// tells) is never read through its old place, and nothing outside the source
// folder is read. Relative paths are names separated by "/"; paths in
// messages are the source folder's text, a "/" unless it ends with one, and
// the relative path.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/UHeldFolder.h"
#include "platform/rtl/Streams.h"

// A file the listing met (every entry that is not a folder): its folder and
// its name.
struct TListedFile {
  size_t Folder = 0;
  std::string Name;
};

// A folder that could not be listed, or not completely, and why.
struct TUnlistedFolder {
  size_t Folder = 0;
  std::string Reason;
};

// What the listing met below the source folder: each name is kept once.
struct TSourceListing {
  // Folders[0] is the source folder itself.
  std::vector<TListedFolder> Folders;
  // Depth first, in the order the file system lists entries: a subfolder's
  // files come at the place of its entry.
  std::vector<TListedFile> Files;
  std::vector<TUnlistedFolder> Unlisted;

  // The folder's path relative to the source folder ("" for the top).
  std::string FolderPath(size_t Folder) const { return FolderPathOf(Folders, Folder); }
  // The file's path relative to the source folder.
  std::string FilePath(size_t File) const;
};

// A source file as the run examined it: a handle that only locates it (it
// reads nothing), what the system said of it, and its identity.
struct TExaminedFile : TFolderHandle {
  using TFolderHandle::TFolderHandle;
  struct stat Status {};
  TFileIdentity Identity;
};

// Opens for reading the file that the handle Located locates (one opened as a
// path only, whose file was looked at through it and found a regular file),
// through the handle's own entry in /proc: the very file looked at, whatever
// bears its name by now, so that a FIFO, a socket or a device swapped in after
// the look is never opened. Flags adds to O_RDONLY | O_NOCTTY | O_CLOEXEC.
// Returns the handle, or -1 with errno set: ENOENT where there is no /proc
// (OwnHandlePathsWork).
int OpenLocatedFile(int Located, int Flags = 0);

class TSourceTree : public THeldFolder, private TWalkedTree {
 public:
  explicit TSourceTree(const std::string& Path);
  ~TSourceTree() override;

  // Lists every folder and file below the folder, without a call frame or a
  // held handle per level: any depth the file system holds is listed with a
  // few handles, in memory that grows with the names listed. A folder that
  // cannot be listed (one met inside itself, a bind mount of a parent, counts
  // as "Too many levels of symbolic links") is recorded in Unlisted with the
  // system's reason, and the listing goes on. The listing is kept.
  const TSourceListing& List();
  const TSourceListing& Listing() const { return FListing; }

  // True when the listing met the folder Id: the source folder or any folder
  // below it, including those it could not list.
  bool Holds(const TFileIdentity& Id) const;

  // The relative path Relative as shown in messages.
  std::string Shown(const std::string& Relative) const;

  // Reaches the listed folder Folder from the folders the run holds and
  // returns its handle, valid until the next call: the walk's checked step
  // (TFolderWalk::Reach), to be taken immediately before the files of the
  // folder are looked at and opened. Raises EFOpenError "Cannot open folder
  // "%s". %s" naming the first folder on the way that is not the one the
  // listing met: "Symbolic link, not followed", "Replaced after it was
  // listed", "Moved or removed during the run" (it, or the source folder
  // itself, is not at its place any more) or the system's reason.
  int OpenFolder(size_t Folder);

  // Reaches the listed folder Folder (OpenFolder) and, right after, looks at
  // its entry Name without following it: only a regular file is read. Gives
  // a handle that locates the file without opening it, what the system says
  // of it and its identity. Raises what OpenFolder raises, and EFOpenError
  // "Cannot open file "%s". %s" (FileName is its full name) with the system's
  // reason, "Symbolic link, not followed" or "Not a regular file".
  std::unique_ptr<TExaminedFile> Examine(size_t Folder, const std::string& Name,
                                         const std::string& FileName);
  // The handle OpenFolder (or Examine) returned last, valid until the next
  // call of either; -1 before the first.
  int ReachedFolder() const { return FWalk ? FWalk->Handle() : -1; }
  // The listing as a tree the walk moves through: what it expects at each
  // place, for a look that must keep to the walk's rules.
  const TWalkedTree& Walked() const { return *this; }

  // Opens the examined file File (Name in Folder) for reading through its
  // handle (OpenLocatedFile), without looking its name up again; the open
  // waits, as any program's does, while the holder of a lease on the file
  // gives it up. Where the system cannot reopen a handle (no /proc), the
  // folder is reached again and Name opened in it, never through a link and
  // without waiting on a FIFO; a file other than the one examined is refused
  // with "The file was replaced while it was being opened".
  std::unique_ptr<TFileStream> OpenFile(const TExaminedFile& File, size_t Folder,
                                        const std::string& Name, const std::string& FileName);

 private:
  int Enter(int At, size_t Folder) override;
  bool Expects(size_t Folder, const TFileIdentity& Id) const override {
    return FListing.Folders[Folder].Identity.MayStillBe(Id);
  }
  TPlaceAnswer TopThere() const override { return CheckThere(); }
  [[noreturn]] void Lost(size_t Folder, int Err) const override;

  TSourceListing FListing;
  std::unique_ptr<TFolderWalk> FWalk;
};
