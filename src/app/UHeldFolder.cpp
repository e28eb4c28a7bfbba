#include "app/UHeldFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"

TFolderHandle::~TFolderHandle() {
  if (FHandle >= 0) ::close(FHandle);
}

namespace {

int OpenHeldFolder(const std::string& Path) {
  const int H = RetryCall([&] { return ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (H < 0) {
    const int Err = errno;
    throw EFOpenError(Format("Cannot open folder \"%s\". %s", BytesToDisplayText(Path).c_str(),
                             std::strerror(Err)),
                      Err);
  }
  return H;
}

}  // namespace

THeldFolder::THeldFolder(const std::string& Path)
    : TFolderHandle(OpenHeldFolder(Path)), FPath(Path) {}

TFileIdentity THeldFolder::Identity() const {
  struct stat St {};
  if (::fstat(Handle(), &St) != 0) return {};
  return {St.st_dev, St.st_ino};
}

bool THeldFolder::IsThere() const {
  struct stat Held {
  }, Named{};
  // A removed folder has no links left; the path may name another one by now.
  if (::fstat(Handle(), &Held) != 0 || Held.st_nlink == 0) return false;
  if (::stat(FPath.c_str(), &Named) != 0) return false;
  return Named.st_dev == Held.st_dev && Named.st_ino == Held.st_ino;
}
