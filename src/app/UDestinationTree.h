// Where the folder run writes: the destination folder, held open for the whole
// run, and the folders and files the run creates below it.
//
// Everything is made relative to the held folder, one name at a time, and no
// symbolic link below it is ever followed, so nothing is created above the
// destination folder or outside it, even when its path or its subfolders are
// removed, replaced or turned into links during the run. Files are created
// exclusively: whatever is already at a path is left untouched. Relative paths
// are names separated by "/"; empty names (a leading or doubled "/") are
// skipped. Paths in messages are the destination folder's text followed by
// the relative path, as the run shows them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/UHeldFolder.h"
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

// Permission bits for a folder to be created at a path relative to the
// destination folder.
using TFolderModeEvent = std::function<uint32_t(const std::string& Relative)>;

class TDestinationTree : public THeldFolder {
 public:
  using THeldFolder::THeldFolder;

  // Opens the folder Folder, creating each missing folder with the bits
  // FolderMode gives for its relative path (the umask applies). A folder
  // that cannot be made or opened raises EFCreateError "Cannot create folder
  // "%s". %s" with the system's reason; "File exists" when something that is
  // not a folder (a link included) is in its place.
  std::unique_ptr<TFolderHandle> OpenFolder(const std::string& Folder,
                                            const TFolderModeEvent& FolderMode) const;

  // Creates the file Name in Folder, exclusively and never through a link,
  // with the permission bits Mode (the umask applies). Shown is its path in
  // messages; a failure raises EFCreateError "Cannot create file "%s". %s".
  std::unique_ptr<TDestinationFile> CreateFile(const TFolderHandle& Folder, const std::string& Name,
                                               uint32_t Mode, const std::string& Shown) const;

  // Raises EWriteError ("Stream write error: <reason>") unless the file File
  // is still at Relative below the destination folder and that folder is
  // still there: a file whose folder vanished, or that was moved or
  // replaced, while it was written is not where the user will look for it.
  void CheckInPlace(const std::string& Relative, const TFileIdentity& File) const;

  // False when the user may no longer create anything in the destination
  // folder: its permissions refuse it, or its file system is read-only.
  bool TakesFiles() const;

  // Asks the file system to store everything written to it and reports the
  // write-back errors it met since the folder was opened: EWriteError
  // "Cannot store the decrypted files in destination directory "%s". %s".
  void Flush() const;
};
