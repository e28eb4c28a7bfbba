// The reading ahead: while the run decrypts one file, the salt headers of the
// next listed files are read for the workers that derive their keys
// (TKeysAhead), as long as they have room. A file is read ahead only in a
// folder the walk's rules answer for: the folder in hand, which the walk has
// just answered for, or a folder not reached yet, found to be the folder
// listed at its place as the walk would find it (TSourceTree). Only regular
// files are read, one at a time, each closed at once, never through a link
// and never waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/UHeldFolder.h"
#include "app/UKeysAhead.h"
#include "app/USourceTree.h"

// For tests: called with the name of each file whose header is read ahead,
// once it was found a regular file and before it is opened. Returns the hook
// it replaces.
using TReadAheadHook = std::function<void(const std::string& Name)>;
TReadAheadHook SetReadAheadHook(TReadAheadHook Hook);

class TReadAhead {
 public:
  // Reads ahead below Source, which must outlive it.
  explicit TReadAhead(const TSourceTree& Source);
  ~TReadAhead();
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  // Follows the source's listing, once it is made.
  void Follow();
  // How many threads derive keys ahead; below 0 (the default) as
  // DefaultKeysAheadWorkers says, 0 for none. Takes effect before the first
  // file.
  void SetWorkers(int32_t Workers) { FWorkers = Workers; }
  // The keys derived ahead; null while none are (before the first file, or
  // with no workers).
  TKeysAhead* Keys() const { return FKeys.get(); }

  // Reads ahead the headers of the files listed after File, as long as the
  // workers have room (starting them with Password on the first call): in
  // File's folder, held as At, and in folders the walk has not reached,
  // beneath the source folder.
  void Run(size_t File, int At, const std::u16string& Password);

 private:
  // Locates (opens as a path only) the listed file File, whose folder the
  // walk has not reached: its folder is looked up by the kernel's confined
  // look-up from the folder in hand (Folder, held as At), from a folder on
  // its way up reached as the walk climbs, or from the source folder,
  // whichever is fewer steps, and must be the folder listed there by the
  // walk's rules; then the file is opened in it, not followed. Returns the
  // handle, -1 when it cannot be located there, or -2 when the kernel
  // refuses the confined look-up.
  int Locate(size_t Folder, int At, const TListedFile& File);

  const TSourceTree& FSource;
  int32_t FWorkers = -1;
  std::unique_ptr<TKeysAhead> FKeys;
  bool FNoWorkers = false;
  // The first file not yet read ahead.
  size_t FNext = 0;
  // Whether the kernel confines a look-up beneath a folder here.
  bool FBeneath = true;
  // The paths of the folders of the files read ahead.
  TFolderPaths FPaths;
};
