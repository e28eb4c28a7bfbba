// Source files whose reading fails on a real volume: the file system goes
// away between the open of a file and the read of its header, as a drive's
// FUSE daemon that dies does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FileTreeSupport.h"
#include "MorvaneReference.h"
#include "VolumeSupport.h"
#include "app/UFolderRun.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"

namespace {

using namespace filetree;

const std::string Password = "read errors";
const std::string NotConnected = "Transport endpoint is not connected";

// exFAT through FUSE; its daemon is killed once the run has opened the first
// file, before the stream reads the header. That file fails with the read's
// own error and the system's reason, each later one with the system's reason
// at whichever step meets it first, and no destination file is made for any.
TEST(ReadErrorTest, ASourceVolumeWhoseDaemonDiesFailsEachFileWithTheSystemsReason) {
  if (const std::string Why = volume::Refusal(volume::TKind::ExFatThroughFuse); !Why.empty())
    GTEST_SKIP() << Why;
  TempDir Dir;
  const std::string Mount = Dir.Path + "/volume", D = Dir.Path + "/dst";
  MakeDir(Mount);
  MakeDir(D);
  const volume::LoopVolume Volume(Dir.Path + "/exfat.img", Mount, volume::TKind::ExFatThroughFuse);
  ASSERT_TRUE(Volume.Mounted) << "mount.exfat-fuse failed";
  const std::string S = Mount + "/src";
  MakeDir(S);
  MakeDir(S + "/sub");
  std::mt19937_64 Random(34);
  for (const char* Name : {"/f00250.bin", "/f00251.bin", "/sub/f00252.bin"}) {
    WriteFile(S + Name, morvane_ref::EncryptFile(morvane_ref::HexHeader(Random), Password,
                                                 PatternBytes(70000, 1)));
    // What was written stays in the kernel's cache, where the read of the
    // header would find it without asking the daemon.
    const int Fd = ::open((S + Name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(::posix_fadvise(Fd, 0, 0, POSIX_FADV_DONTNEED), 0);
    ::close(Fd);
  }

  TFolderRun Run(S, D);
  const TSourceListing& Listing = Run.List();
  ASSERT_EQ(Listing.Files.size(), 3u);
  const pid_t Daemon = volume::FuseDaemonOf(Mount);
  ASSERT_GT(Daemon, 0) << "no FUSE daemon found for " << Mount;
  bool Killed = false;
  const TSourceStreamFactory Open = [&](std::unique_ptr<TFileStream> File,
                                        const std::u16string& Pass, const TAheadKeyRef& Ahead) {
    if (!Killed) Killed = volume::KillAndWait(Daemon);
    EXPECT_TRUE(Killed) << "the FUSE daemon " << Daemon << " did not end";
    return OpenMorvaneFile(std::move(File), Pass, Ahead);
  };
  std::vector<std::string> Messages;
  for (size_t File = 0; File < Listing.Files.size(); ++File) {
    SCOPED_TRACE(Listing.FilePath(File));
    try {
      Run.DecryptFile(File, UTF8ToUTF16(Password), Open);
      ADD_FAILURE() << "decrypted";
    } catch (const Exception& E) {
      Messages.push_back(E.Message());
      EXPECT_NE(E.Message().find(NotConnected), std::string::npos) << E.Message();
    }
    EXPECT_FALSE(Exists(D + "/" + Listing.FilePath(File)));
  }
  ASSERT_TRUE(Killed);
  ASSERT_FALSE(Messages.empty());
  EXPECT_EQ(Messages[0], "Stream read error: " + NotConnected);
}

}  // namespace
