// Where the folder run reads: the source folder, held open for the whole run,
// and the folders and files below it.
//
// Everything below the held folder is reached from folder handles, one name
// at a time, and no symbolic link below it is ever followed: the listing and
// every later opening. A folder that is moved, removed or replaced (by a link,
// say) after the listing is not reached through its old path, so nothing
// outside the source folder is read. Relative paths are names separated by
// "/"; empty names (a leading or doubled "/") are skipped. Paths in messages
// are the source folder's text followed by the relative path.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/UHeldFolder.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Streams.h"

// A folder below the source, open by its handle, with the permission bits of
// each folder on the way to it.
class TSourceFolder : public TFolderHandle {
 public:
  TSourceFolder(int Handle, std::vector<uint32_t> Modes)
      : TFolderHandle(Handle), FModes(std::move(Modes)) {}

  // The permission bits of the folder at Relative, one of the folders on the
  // way (counted by its names); 0 for any other.
  uint32_t ModeOf(const std::string& Relative) const;

 private:
  std::vector<uint32_t> FModes;
};

class TSourceTree : public THeldFolder {
 public:
  using THeldFolder::THeldFolder;

  // Every file below the folder (every entry that is not a folder) as the
  // folder's text, a "/" unless the text ends with one, and the path relative
  // to the folder; depth first, in the order the file system lists entries,
  // a subfolder's files at the place of its entry. A folder that cannot be
  // listed (one met inside itself, a bind mount of a parent, counts as
  // "Too many levels of symbolic links") is passed to OnFolderError with the
  // system's reason, and the listing goes on.
  std::vector<std::string> List(const TFolderErrorEvent& OnFolderError);

  // True when the listing met the folder Id: the source folder or any folder
  // below it, including those it could not list.
  bool Holds(const TFileIdentity& Id) const { return FFolders.count({Id.Device, Id.Inode}) > 0; }

  // Opens the folder Folder (relative) from the held folder. A folder on the
  // way that cannot be opened raises EFOpenError "Cannot open folder "%s". %s",
  // "Symbolic link, not followed" for a link.
  std::unique_ptr<TSourceFolder> OpenFolder(const std::string& Folder) const;

  // Looks at the entry Name in Folder without following it: only a regular
  // file is read. Raises EFOpenError "Cannot open file "%s". %s" (FileName is
  // its full name) with the system's reason, "Symbolic link, not followed"
  // or "Not a regular file".
  struct stat Examine(const TSourceFolder& Folder, const std::string& Name,
                      const std::string& FileName) const;

  // Opens the file Name in Folder for reading, never through a link and
  // without waiting on a FIFO; a file other than the one Examine saw (Seen) is
  // refused with "The file was replaced while it was being opened".
  std::unique_ptr<TFileStream> OpenFile(const TSourceFolder& Folder, const std::string& Name,
                                        const struct stat& Seen, const std::string& FileName) const;

 private:
  void ListFolder(int Handle, const std::string& Shown, const TFolderErrorEvent& OnFolderError);

  std::set<std::pair<dev_t, ino_t>> FFolders;
  std::set<std::pair<dev_t, ino_t>> FChain;
  std::vector<std::string> FFiles;
};
