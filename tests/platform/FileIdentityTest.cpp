// What a file's identity keeps on real file systems: whether an overlay keeps
// inode numbers as its layers lie, what a folder mounted on answers, and the
// subvolume that tells a btrfs subvolume from a look-alike made in its place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "FileTreeSupport.h"
#include "JailSupport.h"
#include "VolumeSupport.h"
#include "platform/rtl/FileIdentity.h"
#include "platform/rtl/FileUtils.h"

namespace {

using namespace filetree;
using volume::TLayers;

TFileIdentity IdOfPath(const std::string& Path) {
  TFileIdentity Id;
  EXPECT_TRUE(IdentityOfPath(Path, Id)) << Path << ": " << std::strerror(errno);
  return Id;
}

// An open file or folder, closed when the test is done with it.
struct Handle {
  explicit Handle(int Opened) : Fd(Opened) {}
  ~Handle() {
    if (Fd >= 0) ::close(Fd);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  const int Fd;
};

bool Shell(const std::string& Command) {
  return std::system((Command + " >/dev/null 2>&1").c_str()) == 0;
}

// Whether the kernel maps the numbers of an overlay's layers unless told not
// to.
bool OverlaysMapByDefault() {
  return ReadFile("/sys/module/overlay/parameters/xino_auto").rfind('Y', 0) == 0;
}

// A folder of the lower layer only, one in both layers and a file, before and
// after the kernel loads them again: where the numbers count as kept they
// stay, and either way the folders may still be the ones met before.
TEST(FileIdentityTest, AnOverlayKeepsInodeNumbersOnlyOnOneFileSystemOrWithTheKernelsMapping) {
  if (const std::string Why = volume::OverlayRefusal(); !Why.empty()) GTEST_SKIP() << Why;
  const bool CanDrop = volume::DropCachesRefusal().empty();
  const std::optional<bool> ByDefault =
      OverlaysMapByDefault() ? std::nullopt : std::optional<bool>(false);
  const struct {
    const char* Name;
    TLayers Layers;
    const char* Options;
    std::optional<bool> Kept;  // none: as the kernel decides
  } Cases[] = {
      {"lower in the scratch folder, upper on a tmpfs", TLayers::LowerInScratchFolder, "",
       ByDefault},
      {"lower in the scratch folder, xino=off", TLayers::LowerInScratchFolder, "xino=off", false},
      {"two tmpfs, xino=on", TLayers::LowerOnItsOwnTmpfs, "xino=on", true},
      {"two tmpfs, xino=auto", TLayers::LowerOnItsOwnTmpfs, "xino=auto", std::nullopt},
      {"one tmpfs", TLayers::AllOnOneTmpfs, "", true},
      {"one tmpfs, xino=off", TLayers::AllOnOneTmpfs, "xino=off", true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TempDir T;
    volume::Overlay O(T.Path, C.Layers, C.Options);
    MakeDir(O.Lower + "/both");
    MakeDir(O.Lower + "/both/lower");
    WriteFile(O.Lower + "/both/file", "x");
    MakeDir(O.Upper + "/both");
    ASSERT_TRUE(O.MountIt()) << O.Error;
    const char* const Names[] = {"/both", "/both/lower", "/both/file"};
    TFileIdentity Before[3];
    for (int I = 0; I < 3; ++I) Before[I] = IdOfPath(O.Merged + Names[I]);
    if (C.Kept) {
      EXPECT_EQ(Before[0].InodeKept, *C.Kept);
    }
    EXPECT_EQ(Before[1].InodeKept, Before[0].InodeKept);
    EXPECT_EQ(Before[2].InodeKept, Before[0].InodeKept);
    if (!CanDrop) continue;
    ASSERT_TRUE(volume::DropCaches());
    for (int I = 0; I < 3; ++I) {
      const TFileIdentity After = IdOfPath(O.Merged + Names[I]);
      if (Before[I].InodeKept) {
        EXPECT_EQ(After.Inode, Before[I].Inode) << Names[I];
      }
      EXPECT_TRUE(Before[I].MayStillBe(After)) << Names[I];
    }
  }
}

// A folder met on an overlay, and the folder met at its place later: a folder
// met merged from two layers later may have been copied up since, which
// gives it the birth time of its upper folder, so that only its number (where
// the overlay keeps numbers) tells; one met merged earlier is still told by
// its birth time. Both held, the numbers tell alone.
TEST(FileIdentityTest, AFolderAnOverlayMergesIsToldByItsBirthTimeOnlyWhenMetMergedEarlier) {
  auto Folder = [](ino_t Inode, int64_t Born, bool Merged, bool Kept) {
    TFileIdentity Id;
    Id.Device = 42;
    Id.Inode = Inode;
    Id.HasBirth = true;
    Id.BirthSeconds = Born;
    Id.OverlayMerged = Merged;
    Id.InodeKept = Kept;
    return Id;
  };
  const struct {
    const char* Name;
    TFileIdentity Earlier, Later;
    bool MayStillBe;
  } Cases[] = {
      {"copied up, numbers not kept", Folder(5, 1, false, false), Folder(6, 2, true, false), true},
      {"copied up, numbers kept", Folder(5, 1, false, true), Folder(5, 2, true, true), true},
      {"merged, another number kept", Folder(5, 1, false, true), Folder(7, 2, true, true), false},
      {"merged both times", Folder(5, 2, true, false), Folder(9, 2, true, false), true},
      {"merged, then of the upper layer alone", Folder(5, 2, true, false),
       Folder(6, 3, false, false), false},
      {"of one layer, then born again", Folder(5, 1, false, false), Folder(5, 3, false, false),
       false},
  };
  for (const auto& C : Cases) EXPECT_EQ(C.Earlier.MayStillBe(C.Later), C.MayStillBe) << C.Name;
  EXPECT_TRUE(Folder(5, 1, false, false).SameHeld(Folder(5, 2, true, false)));
  EXPECT_TRUE(Folder(5, 2, true, false).SameHeld(Folder(5, 1, false, false)));
  EXPECT_FALSE(Folder(5, 1, false, false).SameHeld(Folder(5, 2, false, false)));
  EXPECT_FALSE(Folder(5, 1, false, false).SameHeld(Folder(6, 1, true, false)));
}

// An overlay whose numbers are not kept, mounted on a folder of a tmpfs, which
// keeps them: the entry's identity, read from the tmpfs folder, is the
// overlay's.
TEST(FileIdentityTest, AFolderMountedOnIsAnsweredByTheMountedFileSystem) {
  if (const std::string Why = volume::OverlayRefusal(); !Why.empty()) GTEST_SKIP() << Why;
  TempDir T;
  MakeDir(T.Path + "/outer");
  const volume::Mount Outer("tmpfs", T.Path + "/outer", "tmpfs", "size=16m");
  ASSERT_TRUE(Outer.Mounted) << Outer.Error;
  volume::Overlay O(T.Path + "/outer", TLayers::LowerOnItsOwnTmpfs, "xino=off");
  ASSERT_TRUE(O.MountIt()) << O.Error;
  const Handle At(::open((T.Path + "/outer").c_str(), O_PATH | O_DIRECTORY));
  ASSERT_GE(At.Fd, 0);
  TFileIdentity Parent, Entry;
  ASSERT_TRUE(IdentityOf(At.Fd, Parent));
  ASSERT_TRUE(IdentityAt(At.Fd, "merged", Entry));
  EXPECT_TRUE(Parent.InodeKept);
  EXPECT_FALSE(Entry.InodeKept);
  const TFileIdentity Mounted = IdOfPath(O.Merged);
  EXPECT_TRUE(Entry.SameHeld(Mounted));
  EXPECT_EQ(Entry.InodeKept, Mounted.InodeKept);
}

// A subvolume deleted and made again under its name as a snapshot of a copy
// of it: same device number, inode number and birth time, another subvolume.
TEST(FileIdentityTest, ASubvolumeMadeAgainUnderItsNameIsAnotherFolder) {
  if (const std::string Why = volume::Refusal(volume::TKind::Btrfs); !Why.empty())
    GTEST_SKIP() << Why;
  TempDir T;
  const std::string M = T.Path + "/volume";
  MakeDir(M);
  const volume::LoopVolume Volume(T.Path + "/btrfs.img", M, volume::TKind::Btrfs, 128);
  ASSERT_TRUE(Volume.Mounted) << "mounting btrfs failed";
  ASSERT_TRUE(Shell("btrfs subvolume create '" + M + "/sv'"));
  WriteFile(M + "/sv/file", "x");
  ASSERT_TRUE(Shell("btrfs subvolume snapshot '" + M + "/sv' '" + M + "/copy'"));
  const std::string Paths[] = {M, M + "/sv", M + "/sv/file", M + "/copy"};
  TFileIdentity Ids[4];
  for (int I = 0; I < 4; ++I) {
    Ids[I] = IdOfPath(Paths[I]);
    EXPECT_TRUE(Ids[I].HasSubvolume) << Paths[I];
    // The file system's own answer, as kernels before 6.10 ask it.
    const Handle H(::open(Paths[I].c_str(), O_RDONLY | O_CLOEXEC));
    uint64_t Subvolume = 0;
    EXPECT_TRUE(BtrfsSubvolumeOf(H.Fd, Subvolume)) << Paths[I] << ": " << std::strerror(errno);
    EXPECT_EQ(Subvolume, Ids[I].Subvolume) << Paths[I];
  }
  EXPECT_EQ(Ids[0].Subvolume, 5u) << "the top subvolume";
  EXPECT_EQ(Ids[2].Subvolume, Ids[1].Subvolume);
  EXPECT_NE(Ids[3].Subvolume, Ids[1].Subvolume);

  ASSERT_TRUE(Shell("(btrfs subvolume delete --commit-each '" + M +
                    "/sv' && btrfs subvolume sync '" + M + "')"));
  ASSERT_TRUE(Shell("btrfs subvolume snapshot '" + M + "/copy' '" + M + "/sv'"));
  const TFileIdentity Again = IdOfPath(M + "/sv");
  SCOPED_TRACE(Again.Device == Ids[1].Device && Again.Inode == Ids[1].Inode &&
                       Again.BirthSeconds == Ids[1].BirthSeconds &&
                       Again.BirthNanoseconds == Ids[1].BirthNanoseconds
                   ? "made again with the old device and inode numbers and birth time"
                   : "made again under other numbers");
  EXPECT_FALSE(Ids[1].MayStillBe(Again));
  EXPECT_FALSE(Ids[1].SameHeld(Again));
}

// The kernel's record of where a folder is: its path while it is there; none
// once it is removed, even where its last name with the kernel's mark for
// a removed folder spells the path it had.
TEST(FileIdentityTest, TheKernelsRecordOfAFolderIsGivenOnlyWhileItIsThere) {
  TempDir T;
  char Real[PATH_MAX];
  ASSERT_NE(::realpath(T.Path.c_str(), Real), nullptr);
  const std::string Marked = std::string(Real) + "/x (deleted)";
  MakeDir(Marked);
  const Handle H(::open(Marked.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(H.Fd, 0);
  std::string Path;
  uint64_t Mount = 0;
  if (!RecordedPlace(H.Fd, Path, Mount))
    GTEST_SKIP() << "the scratch folder's file system is not one whose names the kernel keeps";
  EXPECT_EQ(Path, Marked);
  ASSERT_EQ(::rename(Marked.c_str(), (std::string(Real) + "/x").c_str()), 0);
  ASSERT_EQ(::rmdir((std::string(Real) + "/x").c_str()), 0);
  EXPECT_FALSE(RecordedPlace(H.Fd, Path, Mount)) << Path;
}

// In a chroot the kernel's record is given while the root is the top of a
// mount, and not where the root is a plain folder: there, a folder moved out
// from under the root would be recorded by its path from the real root.
TEST(FileIdentityTest, InAChrootTheKernelsRecordIsGivenOnlyWhereTheRootIsTheTopOfAMount) {
  if (const std::string Why = privilege::MountRefusal(); !Why.empty()) GTEST_SKIP() << Why;
  for (const jail::TRoot Root : {jail::TRoot::PlainFolder, jail::TRoot::MountTop}) {
    const bool Given = Root == jail::TRoot::MountTop;
    SCOPED_TRACE(Given ? "the top of a mount" : "a plain folder");
    const std::string Why = jail::RunInJail(Root, [&](const jail::TJail& Jail) {
      const std::string X = Jail.Place + "/x";
      MakeDir(X);
      const Handle H(::open(X.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      ASSERT_GE(H.Fd, 0);
      std::string Path;
      uint64_t Mount = 0;
      EXPECT_EQ(RecordedPlace(H.Fd, Path, Mount), Given);
      if (Given) {
        EXPECT_EQ(Path, X);
      }
    });
    if (!Why.empty()) GTEST_SKIP() << Why;
  }
}

}  // namespace
