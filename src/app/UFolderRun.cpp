#include "app/UFolderRun.h"

#include <utility>

#include "app/UKestCryptoFS.h"
#include "platform/rtl/SysUtils.h"

std::unique_ptr<TStream> OpenMorvaneFile(std::unique_ptr<TFileStream> File,
                                         const std::u16string& Password,
                                         const TAheadKeyRef& Ahead) {
  return TKestCryptoFileStream::Create(std::move(File), Password, Ahead);
}

TFolderRun::TFolderRun(const std::string& SourceFolder, const std::string& DestinationFolder)
    : FSource(SourceFolder), FDestination(DestinationFolder), FAhead(FSource) {}

const TSourceListing& TFolderRun::List() {
  const TSourceListing& Listing = FSource.List();
  FRunPaths.Follow(Listing.Folders);
  FAhead.Follow();
  // Without a trailing "/" on the source text the relative part of a shown
  // source path begins with one, so the shown destination path holds "//"
  // there, which the system reads as one.
  const bool Slash = !FSource.Path().empty() && FSource.Path().back() == PathDelim;
  FDestination.Mirror(Listing.Folders,
                      EnsureTrailingDelimiter(FDestination.Path()) + (Slash ? "" : "/"));
  return Listing;
}

bool TFolderRun::DestinationInsideSource() const {
  return FSource.Holds(FDestination.Identity());
}

std::string TFolderRun::ShownFile(size_t File) const {
  return FSource.Shown(FilePath(File));
}

std::string TFolderRun::ShownFolder(size_t Folder) const {
  const std::string& Text = FSource.Path();
  // The source folder as typed, without a trailing "/".
  if (Folder == 0)
    return Text.size() > 1 && Text.back() == PathDelim ? Text.substr(0, Text.size() - 1) : Text;
  return FSource.Shown(FSource.Listing().FolderPath(Folder));
}

std::string TFolderRun::FilePath(size_t File) const {
  const TListedFile& Listed = FSource.Listing().Files[File];
  const std::string& Folder = FRunPaths.PathOf(Listed.Folder);
  return Folder.empty() ? Listed.Name : Folder + PathDelim + Listed.Name;
}

void TFolderRun::DecryptFile(size_t File, const std::u16string& Password,
                             const TSourceStreamFactory& OpenSource,
                             const TDestinationStreamFactory& OpenDestination) {
  const TListedFile& Listed = FSource.Listing().Files[File];
  const std::string Relative = FilePath(File);
  const std::string FileName = FSource.Shown(Relative);
  const std::string Shown = FDestination.Shown(Relative);
  // Each side's folder is answered for right before the file in it is looked
  // at or created (the walk's checked step). Nothing is written for a file
  // that is not read; the folders of its destination path come before the
  // file is opened.
  const std::unique_ptr<TExaminedFile> Examined =
      FSource.Examine(Listed.Folder, Listed.Name, FileName);
  // The folder the walk has just answered for.
  FAhead.Run(File, FSource.ReachedFolder(), Password);
  FDestination.OpenFolder(Listed.Folder, Shown);
  // Declared in this order, the destination is released before the source,
  // on every exit.
  std::unique_ptr<TStream> Source =
      OpenSource(FSource.OpenFile(*Examined, Listed.Folder, Listed.Name, FileName), Password,
                 TAheadKeyRef{FAhead.Keys(), File});
  if (!Source)
    throw EFOpenError(Format("Cannot open file \"%s\".", BytesToDisplayText(FileName).c_str()));
  // Only as readable as its source file, from the moment it exists.
  const std::unique_ptr<TDestinationFile> Written =
      FDestination.CreateFile(Listed.Folder, Listed.Name, Examined->Status.st_mode & 0777, Shown);
  try {
    const std::unique_ptr<TStream> Writer = OpenDestination ? OpenDestination(*Written) : nullptr;
    (Writer ? *Writer : *Written).CopyFrom(*Source, Source->Size());
  } catch (...) {
    // What was written stays only inside the destination.
    FDestination.KeepIfInPlace(*Written, Listed.Name);
    throw;
  }
  // A file that is not where it was written is not decrypted for the user;
  // checked while it is still open, so that it is known by what it is now.
  FDestination.CheckInPlace(*Written, Listed.Name, Shown);
  Written->Close();
}
