#include "app/UFolderRun.h"

#include <sys/stat.h>

#include "app/UKestCryptoFS.h"
#include "platform/rtl/SysUtils.h"

std::unique_ptr<TStream> OpenMorvaneFile(std::unique_ptr<TFileStream> File,
                                         const std::u16string& Password) {
  return TKestCryptoFileStream::Create(std::move(File), Password);
}

TFolderRun::TFolderRun(const std::string& SourceFolder, const std::string& DestinationFolder)
    : FSource(SourceFolder), FDestination(DestinationFolder) {}

std::vector<std::string> TFolderRun::List(const TFolderErrorEvent& OnFolderError) {
  return FSource.List(OnFolderError);
}

bool TFolderRun::DestinationInsideSource() const {
  return FSource.Holds(FDestination.Identity());
}

void TFolderRun::DecryptFile(const std::string& FileName, const std::u16string& Password,
                             const TSourceStreamFactory& OpenSource,
                             const TDestinationStreamFactory& OpenDestination) const {
  // Every listed name begins with the source folder text.
  const std::string Relative = FileName.substr(FSource.Path().size());
  // Without a trailing "/" on the source text the relative part begins with
  // one, so the shown path holds "//" there, which the system reads as one.
  const std::string Shown = EnsureTrailingDelimiter(FDestination.Path()) + Relative;
  const std::string Folder = FolderPartOfPath(Relative);
  const std::string Name = Relative.substr(Folder.size());
  // Nothing is written for a file that is not read.
  const std::unique_ptr<TSourceFolder> From = FSource.OpenFolder(Folder);
  const struct stat Seen = FSource.Examine(*From, Name, FileName);
  // A destination folder gets the permission bits of its source folder, and
  // full access for the owner, so that the run can write into it and the
  // user can remove it.
  const std::unique_ptr<TFolderHandle> Parent = FDestination.OpenFolder(
      Folder, [&From](const std::string& Sub) { return From->ModeOf(Sub) | S_IRWXU; });
  // Declared in this order, the destination is released before the source,
  // on every exit.
  std::unique_ptr<TStream> Source =
      OpenSource(FSource.OpenFile(*From, Name, Seen, FileName), Password);
  if (!Source)
    throw EFOpenError(Format("Cannot open file \"%s\".", BytesToDisplayText(FileName).c_str()));
  // Only as readable as its source file, from the moment it exists.
  const std::unique_ptr<TDestinationFile> File =
      FDestination.CreateFile(*Parent, Name, Seen.st_mode & 0777, Shown);
  {
    const std::unique_ptr<TStream> Writer = OpenDestination ? OpenDestination(*File) : nullptr;
    (Writer ? *Writer : *File).CopyFrom(*Source, Source->Size());
  }
  File->Close();
  // A file that is not where it was written is not decrypted for the user.
  FDestination.CheckInPlace(Relative, File->Identity());
}
