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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/UHeldFolder.h"
#include "platform/rtl/Streams.h"

// The two ways a destination file is made, under one contract that
// CreateFile, CheckInPlace and KeepIfInPlace keep for both: nothing that is
// already at the file's name is touched, the file is put at its name (or
// found still there) between two answers for its folder, and a file at its
// name in a folder that left the destination is taken back. Unnamed: made
// without a name in its folder, and named once written and its folder
// answered for. Named: created under its name from the start, exclusively
// and never through a link, right after its folder is answered for. A tree
// goes on Named once the file system refuses Unnamed.
enum class TCreationWay { Unnamed, Named };
// For tests: the way trees take for their first file from now on (Unnamed
// unless set), so that the named way runs where the unnamed one would work.
// Returns the way it replaces.
TCreationWay SetFirstCreationWay(TCreationWay Way);

// For tests: called right before a written file is put at its name, the step
// after its folder was answered for: given its name (Unnamed), or found still
// at it (Named). Returns the hook it replaces.
using TNamingHook = std::function<void()>;
TNamingHook SetNamingHook(TNamingHook Hook);

// For tests: called at the steps of taking a file back from where its folder
// went: right before its name is taken away from the user's reach, and right
// before another file found there is put back under its name. Returns the
// hook it replaces.
enum class TTakingBackStep { TakingAway, PuttingBack };
using TTakingBackHook = std::function<void(TTakingBackStep Step)>;
TTakingBackHook SetTakingBackHook(TTakingBackHook Hook);

// For tests: called with the name of each folder the run has just made,
// before it looks at what it made. Returns the hook it replaces.
using TFolderMadeHook = std::function<void(const std::string& Name)>;
TFolderMadeHook SetFolderMadeHook(TFolderMadeHook Hook);

// A destination file the run created, open for writing.
class TDestinationFile : public THandleStream {
 public:
  TDestinationFile(int Handle, const TFileIdentity& Identity, bool Unnamed = false)
      : THandleStream(Handle), FIdentity(Identity), FUnnamed(Unnamed) {}

  const TFileIdentity& Identity() const { return FIdentity; }
  // True while the file has no name yet: it is given one once it is written
  // and its folder is answered for.
  bool Unnamed() const { return FUnnamed; }
  void Named() { FUnnamed = false; }
  // Closes the file; the system's late write errors (a full disk, a quota)
  // raise "Stream write error: <reason>".
  void Close();

 private:
  TFileIdentity FIdentity;
  bool FUnnamed;
};

// The destination below the held folder mirrors the source's listed folders:
// the folder of each listed folder is the one at the same relative path. The
// run writes only into folders it made itself during the run, known from the
// moment they exist: a folder that is already there, or that another user
// slips in, is left alone, and a folder the run made that was moved, removed
// or replaced since is neither written into nor made again. A file whose
// folder, or the destination folder itself, left its place while the file was
// written, or whose folder's place cannot be confirmed, is removed from where
// it went.
class TDestinationTree : public THeldFolder, private TWalkedTree {
 public:
  explicit TDestinationTree(const std::string& Path);
  ~TDestinationTree() override;

  // Follows the listed folders Folders (which must outlive the use of the
  // tree); ShownPrefix is what paths in messages put before a relative path.
  void Mirror(const std::vector<TListedFolder>& Folders, const std::string& ShownPrefix);
  // The relative path Relative as shown in messages.
  std::string Shown(const std::string& Relative) const { return FShownPrefix + Relative; }

  // Goes to the folder of the listed folder Folder below the destination
  // folder, for the file shown as File, making each missing folder on the way
  // with the bits of its source folder and full access for the owner (the
  // umask applies), and returns its handle, valid until the next call. The
  // folder is answered for (the walk's checked step) before a folder is made
  // in it; CreateFile and CheckInPlace answer for the file's folder before
  // anything is created in it. A folder that cannot be made or opened raises
  // EFCreateError "Cannot create folder "%s". %s" with the system's reason;
  // "File exists" when something the run did not make (a file, a link,
  // another folder) is in its place. A folder the run made that is not found
  // at its place raises EFCreateError "Cannot create file "<File>". Its
  // folder was moved or removed during the run" ("The destination directory
  // was moved or removed during the run" when it is the destination folder
  // that left its place; "... Its folder cannot be reached: <reason>" when
  // the system refuses to tell), and nothing is made below it.
  int OpenFolder(size_t Folder, const std::string& File);

  // Creates the file Name in the folder of Folder, with the permission bits
  // Mode (the umask applies), the tree's way (TCreationWay). Unnamed: in the
  // folder OpenFolder reached last, named by CheckInPlace once written.
  // Named: right after reaching its folder as OpenFolder does (and raising
  // what it raises). Shown is its path in messages; a failure raises
  // EFCreateError "Cannot create file "%s". %s".
  std::unique_ptr<TDestinationFile> CreateFile(size_t Folder, const std::string& Name,
                                               uint32_t Mode, const std::string& Shown);

  // After the file File was written by CreateFile, before it is closed:
  // answers again for its folder (TFolderWalk::StillThere). Then the file is
  // put at Name: a file without a name is given it, exclusively ("File
  // exists" when something is there by now); a file with a name must still
  // be the one there (EWriteError "Stream write error: another file took its
  // place while it was written" when Name is another file by now). Its
  // folder is answered for once more, as it may have left between the answer
  // and this step. When the folder or the destination folder left its place,
  // or its place cannot be confirmed, a file without a name is never named,
  // one with a name is taken back from where it went (TakeBack), and
  // EFCreateError "Cannot create file "<Shown>". Its folder was moved or
  // removed during the run" is raised ("... Its folder cannot be reached:
  // <reason>" when the system refuses to tell), followed by what was done.
  void CheckInPlace(TDestinationFile& File, const std::string& Name,
                    const std::string& Shown) const;
  // The same without raising, for a file whose writing failed: what was
  // written stays under Name when it is inside the destination, and nowhere
  // else (a name given as the folder left is taken back).
  void KeepIfInPlace(TDestinationFile& File, const std::string& Name) const noexcept;

  // False when the user may no longer create anything in the destination
  // folder: its permissions refuse it, or its file system is read-only.
  bool TakesFiles() const;

  // Asks the file system to store everything written to it and reports the
  // write-back errors it met since the folder was opened: EWriteError
  // "Cannot store the decrypted files in destination directory "%s". %s".
  void Flush() const;

 private:
  int Enter(int At, size_t Folder) override;
  bool Expects(size_t Folder, const TFileIdentity& Id) const override;
  bool Makes(size_t Folder) const override { return !FMade[Folder]; }
  TPlaceAnswer TopThere() const override { return CheckThere(); }
  [[noreturn]] void Lost(size_t Folder, int Err) const override;
  [[noreturn]] void RaiseFolderError(size_t Folder, int Err) const;
  // The two ways of CreateFile. CreateUnnamed returns null when the file
  // system refuses to make a file without a name.
  std::unique_ptr<TDestinationFile> CreateUnnamed(size_t Folder, mode_t Bits,
                                                  const std::string& Shown);
  std::unique_ptr<TDestinationFile> CreateNamed(size_t Folder, const std::string& Name, mode_t Bits,
                                                const std::string& Shown);
  // Puts the written file File at Name in the walk's folder, just answered
  // for: names it when it has no name, else finds it still there. 0, EEXIST
  // when another file is there, or the system's error.
  int Place(TDestinationFile& File, const std::string& Name) const;
  // Takes the file File (still open) back from Name in the walk's folder,
  // which left the destination, and says what was done, for the message:
  // "; the file written there was removed", "; the file written there could
  // not be removed: <reason>" (with "; it was left under the name "<fresh
  // name>"" when it could not be put back at its name either), "; another
  // file that took its name there could not be put back (<reason>) and was
  // left under the name "<fresh name>"", or nothing when something else, or
  // nothing, is at the name. Whatever another program does meanwhile, only
  // File is removed.
  std::string TakeBack(const std::string& Name, const TFileIdentity& File) const;

  std::string FShownPrefix;
  // The folders the run made, by listed folder.
  std::vector<std::optional<TFileIdentity>> FMade;
  uid_t FOwner = 0;
  std::unique_ptr<TFolderWalk> FWalk;
  // The file the run is writing, as shown in messages.
  std::string FFile;
  // The way files are made (TCreationWay), chosen at the first file.
  enum class TWay { Untried, Unnamed, Named } FWay = TWay::Untried;
};
