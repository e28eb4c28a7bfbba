// Where the folder run writes: the destination folder, held open for the whole
// run, and the folders and files the run creates below it.
//
// Everything is made relative to the held folder, one name at a time, and no
// symbolic link below it is ever followed, so nothing is created above the
// destination folder or outside it, even when its path or its subfolders are
// removed, replaced or turned into links during the run. Files are created
// exclusively: whatever is already at a path is left untouched. Paths in
// messages are the destination folder's text followed by the relative path,
// as the run shows them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/UHeldFolder.h"
#include "app/USourceTree.h"
#include "platform/rtl/Streams.h"

// A destination file the run created, open for writing.
class TDestinationFile : public THandleStream {
 public:
  TDestinationFile(int Handle, const TFileIdentity& Identity)
      : THandleStream(Handle), FIdentity(Identity) {}

  const TFileIdentity& Identity() const { return FIdentity; }
  // Closes the file; the system's late write errors (a full disk, a quota)
  // raise "Stream write error: <reason>".
  void Close();

 private:
  TFileIdentity FIdentity;
};

// The destination below the held folder mirrors the source's listing: the
// folder of each listed folder is the one at the same relative path. The run
// writes only into folders it made itself during the run (known by device
// and inode from the moment they are made): a folder that is already there,
// or that another user slips in, is left alone.
class TDestinationTree : public THeldFolder, private TWalkedTree {
 public:
  explicit TDestinationTree(const std::string& Path);
  ~TDestinationTree() override;

  // Follows Listing (which must outlive the use of the tree); ShownPrefix
  // is what paths in messages put before a relative path.
  void Mirror(const TSourceListing& Listing, const std::string& ShownPrefix);
  // The relative path Relative as shown in messages.
  std::string Shown(const std::string& Relative) const { return FShownPrefix + Relative; }

  // Reaches the folder of the listed folder Folder, making each missing
  // folder on the way with the bits of its source folder and full access for
  // the owner (the umask applies), and returns its handle, valid until the
  // next call. A folder that cannot be made or opened raises EFCreateError
  // "Cannot create folder "%s". %s" with the system's reason; "File exists"
  // when something the run did not make (a file, a link, another folder) is
  // in its place.
  int OpenFolder(size_t Folder);

  // Creates the file Name in Folder, exclusively and never through a link,
  // with the permission bits Mode (the umask applies). Shown is its path in
  // messages; a failure raises EFCreateError "Cannot create file "%s". %s".
  std::unique_ptr<TDestinationFile> CreateFile(int Folder, const std::string& Name, uint32_t Mode,
                                               const std::string& Shown) const;

  // After OpenFolder(Folder): raises EWriteError ("Stream write error:
  // <reason>") unless the file File is still Name in that folder, the folder
  // is still at its place below the destination folder and that folder is
  // still there: a file whose folder vanished, or that was moved or replaced,
  // while it was written is not where the user will look for it.
  void CheckInPlace(size_t Folder, const std::string& Name, const TFileIdentity& File) const;

  // False when the user may no longer create anything in the destination
  // folder: its permissions refuse it, or its file system is read-only.
  bool TakesFiles() const;

  // Asks the file system to store everything written to it and reports the
  // write-back errors it met since the folder was opened: EWriteError
  // "Cannot store the decrypted files in destination directory "%s". %s".
  void Flush() const;

 private:
  size_t ParentOf(size_t Folder) const override { return FListing->Folders[Folder].Parent; }
  size_t DepthOf(size_t Folder) const override { return FListing->Folders[Folder].Depth; }
  int Enter(int At, size_t Folder) override;
  bool Expects(size_t Folder, const TFileIdentity& Id) const override;
  [[noreturn]] void RaiseFolderError(size_t Folder, int Err) const;

  const TSourceListing* FListing = nullptr;
  std::string FShownPrefix;
  // The folders the run made, by listed folder; zero where it made none.
  std::vector<TFileIdentity> FMade;
  uid_t FOwner = 0;
  std::unique_ptr<TFolderWalk> FWalk;
};
