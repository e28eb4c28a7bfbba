// The folder run's steps, apart from the window: the source and destination
// folders held for the whole run, the listing, the per-file steps and the
// final flush. The window's run, the tests and the benchmarks all go through
// these.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/UDestinationTree.h"
#include "app/UReadAhead.h"
#include "app/USourceTree.h"
#include "platform/rtl/Streams.h"

// Opens the stream that yields the plain content of one Morvane file over
// File, the source file as the run opened it (for reading, at its start;
// File->FileName() is its full name), which the stream takes over, with the
// password as typed and where its key derived ahead may be found (Ahead.Keys
// is null when the run derives none).
using TSourceStreamFactory = std::function<std::unique_ptr<TStream>(
    std::unique_ptr<TFileStream> File, const std::u16string& Password, const TAheadKeyRef& Ahead)>;

// The run's default source: the Morvane file stream over File.
std::unique_ptr<TStream> OpenMorvaneFile(std::unique_ptr<TFileStream> File,
                                         const std::u16string& Password,
                                         const TAheadKeyRef& Ahead = {});

// Gives the stream a run copies one file's plain content into, over the
// destination file it created (File), which stays the run's. A stand-in here
// can fail as a full or vanishing file system would.
using TDestinationStreamFactory = std::function<std::unique_ptr<TStream>(TStream& File)>;

class TFolderRun {
 public:
  // Opens the source folder, then the destination folder (each followed when
  // it is a link, as the user named it); a failure raises EFOpenError
  // "Cannot open folder "%s". %s".
  TFolderRun(const std::string& SourceFolder, const std::string& DestinationFolder);

  TSourceTree& Source() { return FSource; }
  const TSourceTree& Source() const { return FSource; }
  const TDestinationTree& Destination() const { return FDestination; }

  // Lists every file below the source folder (TSourceTree::List); the
  // destination follows the listing.
  const TSourceListing& List();

  // After List: true when the destination folder is the source folder or
  // one the listing met below it, by whatever path (a link, a bind mount).
  bool DestinationInsideSource() const;

  // The full name of the listed file File as shown: the source folder's
  // text, a "/" unless it ends with one, and the file's relative path.
  std::string ShownFile(size_t File) const;
  // The same for a listed folder; the source folder itself is its text.
  std::string ShownFolder(size_t Folder) const;

  // The per-file steps for the listed file File, in this order:
  //   1. the source: its folder is answered for (the walk's checked step)
  //      and the file looked at right after;
  //   2. the headers of the next listed files are read ahead for the workers
  //      (TReadAhead), unless the run derives no keys ahead;
  //   3. the destination's folders are made: each new folder with the bits
  //      of its source folder and full access for the owner, in a folder
  //      just answered for;
  //   4. the source file is opened through the handle it was looked at by,
  //      and its stream through OpenSource;
  //   5. the destination file is created with its source file's bits:
  //      without a name where the file system can, else exclusively under
  //      its name once its folder is answered for;
  //   6. the stream's whole size is copied (through OpenDestination's stream
  //      when given);
  //   7. the folder is answered for again and the file named; when the
  //      folder left the destination, the file is not named, or is removed
  //      from where it went;
  //   8. the file is closed.
  // Consecutive files of one folder, or below it, reuse the folders the run
  // holds. Any failure raises; what was created inside the destination stays.
  void DecryptFile(size_t File, const std::u16string& Password,
                   const TSourceStreamFactory& OpenSource = OpenMorvaneFile,
                   const TDestinationStreamFactory& OpenDestination = nullptr);

  // How many threads derive keys ahead; below 0 (the default) as
  // DefaultKeysAheadWorkers says, 0 for none. Takes effect before the first
  // file.
  void SetKeysAheadWorkers(int32_t Workers) { FAhead.SetWorkers(Workers); }

  // Asks the destination's file system to store what the run wrote
  // (TDestinationTree::Flush).
  void Flush() const { FDestination.Flush(); }

 private:
  // The path of the listed file File below the source folder.
  std::string FilePath(size_t File) const;

  TSourceTree FSource;
  TDestinationTree FDestination;
  // The headers of the next files, read ahead for the workers (step 2).
  TReadAhead FAhead;
  // The paths of the folders of the files decrypted.
  mutable TFolderPaths FRunPaths;
};
