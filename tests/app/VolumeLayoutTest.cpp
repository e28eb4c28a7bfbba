// Runs over volumes laid out as users' often are: an overlay over two file
// systems (live systems, many containers), whose folders get new inode
// numbers each time the kernel loads them again, and btrfs subvolumes, one of
// which is replaced during the run by a look-alike snapshot; and a run inside
// a chroot, from under which folders are moved out.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "FileTreeSupport.h"
#include "JailSupport.h"
#include "MorvaneReference.h"
#include "PrivilegeSupport.h"
#include "VolumeSupport.h"
#include "app/UFolderRun.h"
#include "app/UHeldFolder.h"
#include "platform/rtl/FileIdentity.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/SysUtils.h"

namespace {

using namespace filetree;

const std::string Password = "layout";

bool Shell(const std::string& Command) {
  return std::system(("(" + Command + ") >/dev/null 2>&1").c_str()) == 0;
}

// The content of the file Path, or "(no file)".
std::string ContentOf(const std::string& Path) {
  struct stat St {};
  return ::lstat(Path.c_str(), &St) == 0 ? ReadFile(Path) : "(no file)";
}

// The Morvane files a test puts in its source tree, and their plain content
// by path below the source folder.
class EncryptedTree {
 public:
  // Writes the Morvane file of a content of its own at Root + "/" + Relative.
  void Add(const std::string& Root, const std::string& Relative) {
    const std::string Content = "content of " + Relative +
                                std::string(Random() % 300, static_cast<char>('a' + Plain.size()));
    WriteFile(Root + "/" + Relative,
              morvane_ref::EncryptFile(morvane_ref::HexHeader(Random), Password, Content));
    Plain[Relative] = Content;
  }

  std::map<std::string, std::string> Plain;

 private:
  std::mt19937_64 Random{11};
};

// The files of the listing L, in its own order.
std::vector<size_t> ListingOrder(const TSourceListing& L) {
  std::vector<size_t> Order(L.Files.size());
  std::iota(Order.begin(), Order.end(), size_t{0});
  return Order;
}

// Decrypts the files of the run's listing L in the order Order, calling After
// with the number of files done after each; the message of each file that
// failed, by its path below the source folder.
std::map<std::string, std::string> DecryptInOrder(TFolderRun& Run, const TSourceListing& L,
                                                  const std::vector<size_t>& Order,
                                                  const std::function<void(size_t)>& After) {
  std::map<std::string, std::string> Failed;
  for (size_t I = 0; I < Order.size(); ++I) {
    try {
      Run.DecryptFile(Order[I], UTF8ToUTF16(Password), OpenMorvaneFile);
    } catch (const Exception& E) {
      Failed[L.FilePath(Order[I])] = E.Message();
    }
    After(I + 1);
  }
  return Failed;
}

// Source and destination below the merged folder of an overlay whose lower
// layer lies on the scratch folder's file system and whose upper one on a
// tmpfs: folders of the lower layer only, of both and of the upper one only.
// The kernel drops its caches after the first file and every few files: each
// file is decrypted, none refused.
TEST(VolumeLayoutTest, AnOverlayOverTwoFileSystemsIsDecryptedWholeWhateverTheKernelDrops) {
  if (const std::string Why = volume::OverlayRefusal(); !Why.empty()) GTEST_SKIP() << Why;
  if (const std::string Why = volume::DropCachesRefusal(); !Why.empty()) GTEST_SKIP() << Why;
  TempDir T;
  volume::Overlay O(T.Path, volume::TLayers::LowerInScratchFolder);
  EncryptedTree Tree;
  for (const char* Folder : {"/src", "/src/low", "/src/low/deeper", "/src/low/deeper/still",
                             "/src/both", "/src/both/low"})
    MakeDir(O.Lower + Folder);
  for (const char* Folder : {"/src", "/src/both", "/src/up", "/src/up/deeper"})
    MakeDir(O.Upper + Folder);
  for (int I = 0; I < 5; ++I) {
    const std::string N = std::to_string(I);
    Tree.Add(O.Lower + "/src", "low/f" + N);
    Tree.Add(O.Lower + "/src", "low/deeper/still/f" + N);
    Tree.Add(O.Lower + "/src", "both/low/f" + N);
    Tree.Add(O.Lower + "/src", "both/l" + N);
    Tree.Add(O.Upper + "/src", "both/u" + N);
    Tree.Add(O.Upper + "/src", "up/deeper/f" + N);
  }
  Tree.Add(O.Lower + "/src", "top");
  ASSERT_TRUE(O.MountIt()) << O.Error;
  const std::string D = O.Merged + "/dst";
  MakeDir(D);

  TFolderRun Run(O.Merged + "/src", D);
  const TSourceListing& L = Run.List();
  EXPECT_TRUE(L.Unlisted.empty());
  ASSERT_EQ(L.Files.size(), Tree.Plain.size());
  std::vector<size_t> Order = ListingOrder(L);
  const auto Failed = DecryptInOrder(Run, L, Order, [](size_t Done) {
    if (Done % 7 == 1) {
      ASSERT_TRUE(volume::DropCaches());
    }
  });
  Run.Flush();
  EXPECT_EQ(Failed, (std::map<std::string, std::string>{}));
  for (const auto& [Relative, Content] : Tree.Plain)
    EXPECT_EQ(ContentOf(D + "/" + Relative), Content) << Relative;
}

// Where an overlay's layers lie: all on one ext4 volume, as most container
// images lay theirs out; or the lower one on an ext4 volume and the upper one
// on a tmpfs, as a live system's are, with the kernel's numbering over layers
// ("xino") turned off (its default) or on.
struct OverlayLayout {
  const char* Name;
  volume::TLayers Layers;
  const char* Options;
};
const OverlayLayout OverlayLayouts[] = {
    {"layers on one ext4 volume", volume::TLayers::AllInFolder, ""},
    {"lower layer on ext4, upper on tmpfs, xino off", volume::TLayers::LowerInScratchFolder,
     "xino=off"},
    {"lower layer on ext4, upper on tmpfs, xino on", volume::TLayers::LowerInScratchFolder,
     "xino=on"},
};

// An overlay laid out as Layout says over an ext4 volume in a scratch folder
// of its own.
struct OverlayOnVolume {
  explicit OverlayOnVolume(const OverlayLayout& Layout)
      : Volume(T.Path + "/ext4.img", (MakeDir(M), M), volume::TKind::Ext4),
        O(M, Layout.Layers, Layout.Options) {}
  static std::string Refusal() {
    const std::string Why = volume::Refusal(volume::TKind::Ext4);
    return Why.empty() ? volume::OverlayRefusal() : Why;
  }
  TempDir T;
  const std::string M = T.Path + "/volume";
  const volume::LoopVolume Volume;
  volume::Overlay O;
};

// The source's folders lie in the lower layer of an overlay, on each layout.
// After the second file, the overlay copies each of them up to the upper
// layer: its times changed, its mode changed, a file made in it. Each is the
// same folder, though born again in the upper layer (and, where the overlay
// keeps no numbers, under the number it had in memory). Every file is
// decrypted, none refused.
TEST(VolumeLayoutTest, FoldersAnOverlayCopiesUpDuringTheRunAreDecryptedWhole) {
  if (const std::string Why = OverlayOnVolume::Refusal(); !Why.empty()) GTEST_SKIP() << Why;
  for (const OverlayLayout& Layout : OverlayLayouts) {
    SCOPED_TRACE(Layout.Name);
    OverlayOnVolume V(Layout);
    ASSERT_TRUE(V.Volume.Mounted) << "mounting ext4 failed";
    volume::Overlay& O = V.O;
    EncryptedTree Tree;
    for (const char* Folder : {"/src", "/src/a", "/src/a/deeper", "/src/b", "/src/c"})
      MakeDir(O.Lower + Folder);
    for (int I = 0; I < 4; ++I) {
      const std::string N = std::to_string(I);
      for (const char* Folder : {"a/f", "a/deeper/f", "b/f", "c/f"})
        Tree.Add(O.Lower + "/src", Folder + N);
    }
    Tree.Add(O.Lower + "/src", "top");
    ASSERT_TRUE(O.MountIt()) << O.Error;
    const std::string S = O.Merged + "/src", D = O.Merged + "/dst";
    MakeDir(D);

    TFolderRun Run(S, D);
    const TSourceListing& L = Run.List();
    ASSERT_EQ(L.Files.size(), Tree.Plain.size());
    std::vector<size_t> Order = ListingOrder(L);
    const auto Failed = DecryptInOrder(Run, L, Order, [&](size_t Done) {
      if (Done != 2) return;
      ASSERT_TRUE(Shell("touch '" + S + "/a' '" + S + "/a/deeper' && chmod 700 '" + S +
                        "/b' && touch '" + S + "/c/new'"));
      for (const char* Folder : {"/a", "/a/deeper", "/b", "/c"})
        ASSERT_TRUE(FolderExists(O.Upper + "/src" + Folder, false)) << "not copied up: " << Folder;
    });
    Run.Flush();
    EXPECT_EQ(Failed, (std::map<std::string, std::string>{}));
    for (const auto& [Relative, Content] : Tree.Plain)
      EXPECT_EQ(ContentOf(D + "/" + Relative), Content) << Relative;
  }
}

// Each layout: a folder of the lower layer ("a"), one of the upper layer only
// ("u") and one merged from both ("m") are removed and made again through
// the overlay, with look-alike files, between two files of the run, while
// another folder of the lower layer ("k") is copied up. The new folders are
// of the upper layer alone; the new "u" may get its old number back, as a
// file system hands the lowest free one out, and is told apart by its birth
// time. Nothing of the new folders is read: each of their files is reported,
// and every other file is decrypted.
TEST(VolumeLayoutTest, AFolderReplacedOnAnOverlayIsNotReadAndEverythingElseIs) {
  if (const std::string Why = OverlayOnVolume::Refusal(); !Why.empty()) GTEST_SKIP() << Why;
  for (const OverlayLayout& Layout : OverlayLayouts) {
    SCOPED_TRACE(Layout.Name);
    OverlayOnVolume V(Layout);
    ASSERT_TRUE(V.Volume.Mounted) << "mounting ext4 failed";
    volume::Overlay& O = V.O;
    for (const char* Folder : {"/src", "/src/a", "/src/k", "/src/m"}) MakeDir(O.Lower + Folder);
    for (const char* Folder : {"/src", "/src/u", "/src/m"}) MakeDir(O.Upper + Folder);
    EncryptedTree Tree;
    for (const char* Name : {"a/x", "a/y", "k/z", "k/w", "m/x", "top"})
      Tree.Add(O.Lower + "/src", Name);
    for (const char* Name : {"u/x", "u/y", "m/y"}) Tree.Add(O.Upper + "/src", Name);
    ASSERT_TRUE(O.MountIt()) << O.Error;
    const std::string S = O.Merged + "/src", D = O.Merged + "/dst";
    MakeDir(D);

    TFolderRun Run(S, D);
    const TSourceListing& L = Run.List();
    ASSERT_EQ(L.Files.size(), Tree.Plain.size());
    auto Replaced = [](const std::string& Relative) {
      return Relative.rfind("a/", 0) == 0 || Relative.rfind("u/", 0) == 0 ||
             Relative.rfind("m/", 0) == 0;
    };
    // "top" first, then the other files outside the replaced folders.
    auto Rank = [&](size_t F) {
      return L.FilePath(F) == "top" ? 0 : Replaced(L.FilePath(F)) ? 2 : 1;
    };
    std::vector<size_t> Order = ListingOrder(L);
    std::stable_sort(Order.begin(), Order.end(),
                     [&](size_t A, size_t B) { return Rank(A) < Rank(B); });
    TFileIdentity Before, After;
    ASSERT_TRUE(IdentityOfPath(S + "/u", Before));
    const auto Failed = DecryptInOrder(Run, L, Order, [&](size_t Done) {
      if (Done != 1) return;
      EncryptedTree Fakes;
      for (const char* Folder : {"/a", "/u", "/m"}) {
        ASSERT_TRUE(Shell("rm -r '" + S + Folder + "'"));
        MakeDir(S + Folder);
        for (const char* Name : {"/x", "/y"}) Fakes.Add(S + Folder, Name);
      }
      ASSERT_TRUE(Shell("touch '" + S + "/k/new'"));
      ASSERT_TRUE(FolderExists(O.Upper + "/src/k", false)) << "not copied up";
      ASSERT_TRUE(IdentityOfPath(S + "/u", After));
    });
    SCOPED_TRACE(After.Inode == Before.Inode ? "\"u\" made again under its old number"
                                             : "\"u\" made again under another number");
    std::map<std::string, std::string> Refused;
    for (const auto& [Relative, Content] : Tree.Plain) {
      if (Replaced(Relative))
        Refused[Relative] = "Cannot open folder \"" + S + "/" + Relative.substr(0, 1) +
                            "\". Replaced after it was listed";
      EXPECT_EQ(ContentOf(D + "/" + Relative), Replaced(Relative) ? "(no file)" : Content)
          << Relative;
    }
    EXPECT_EQ(Failed, Refused);
  }
}

// A held folder removed and made again at its place on ext4 with 128-byte
// inodes, which keep no birth time and hand a removed folder's number out
// again: the folder made again is not taken for the held one, which has no
// link left whatever number the other has.
TEST(VolumeLayoutTest, AHeldFolderMadeAgainOnAVolumeWithoutBirthTimesIsNotTakenForIt) {
  const volume::TKind Kind = volume::TKind::Ext4WithoutBirthTimes;
  if (const std::string Why = volume::Refusal(Kind); !Why.empty()) GTEST_SKIP() << Why;
  TempDir T;
  const std::string M = T.Path + "/volume", Top = M + "/top";
  MakeDir(M);
  const volume::LoopVolume Volume(T.Path + "/ext4.img", M, Kind);
  ASSERT_TRUE(Volume.Mounted) << "mounting ext4 failed";
  MakeDir(Top);
  const THeldFolder Held(Top);
  EXPECT_TRUE(Held.CheckThere().There());
  const TFileIdentity Before = Held.Identity();
  ASSERT_FALSE(Before.HasBirth) << "this volume keeps birth times";
  ASSERT_EQ(::rmdir(Top.c_str()), 0);
  MakeDir(Top);
  TFileIdentity After;
  ASSERT_TRUE(IdentityOfPath(Top, After));
  EXPECT_EQ(Held.CheckThere().Error(), ENOENT);
  // Only the old number shows that the link count is what tells them apart.
  if (After.Inode != Before.Inode)
    GTEST_SKIP() << "the kernel gave the folder made again a new inode number (it keeps the "
                    "number of a removed folder while a handle holds it)";
}

// A btrfs volume in a scratch folder of its own: its source folder holds the
// subvolume "sv" with the folder "deeper"; the destination lies beside it.
struct BtrfsWithSubvolume {
  BtrfsWithSubvolume() : Volume(T.Path + "/btrfs.img", (MakeDir(M), M), volume::TKind::Btrfs, 128) {
    if (!Volume.Mounted) return;
    MakeDir(S);
    MakeDir(D);
    Made = Shell("btrfs subvolume create '" + S + "/sv'");
    if (Made) MakeDir(S + "/sv/deeper");
  }
  TempDir T;
  const std::string M = T.Path + "/volume", S = M + "/src", D = T.Path + "/dst";
  const volume::LoopVolume Volume;
  bool Made = false;
};

// The source holds the subvolume "sv". After the first file it is deleted
// and a snapshot of a copy of it, made before the run with other content in
// look-alike files, takes its name: the same device number (handed out again),
// inode number and birth time. Nothing of it is read, each of its files is
// reported, and every other file is decrypted.
TEST(VolumeLayoutTest, ABtrfsSubvolumeReplacedByALookAlikeIsNotReadAndEverythingElseIs) {
  if (const std::string Why = volume::Refusal(volume::TKind::Btrfs); !Why.empty())
    GTEST_SKIP() << Why;
  const BtrfsWithSubvolume B;
  ASSERT_TRUE(B.Made) << "making the btrfs volume failed";
  const std::string &M = B.M, &S = B.S, &D = B.D;
  MakeDir(S + "/a");
  EncryptedTree Tree;
  for (const char* Name : {"a/f0", "a/f1", "a/f2", "top", "sv/x", "sv/y", "sv/deeper/z"})
    Tree.Add(S, Name);
  ASSERT_TRUE(Shell("btrfs subvolume snapshot '" + S + "/sv' '" + M + "/aside'"));
  EncryptedTree Fakes;
  for (const char* Name : {"x", "y", "deeper/z"}) Fakes.Add(M + "/aside", Name);

  TFolderRun Run(S, D);
  const TSourceListing& L = Run.List();
  ASSERT_EQ(L.Files.size(), Tree.Plain.size());
  // The files outside the subvolume first.
  std::vector<size_t> Order = ListingOrder(L);
  std::stable_partition(Order.begin(), Order.end(),
                        [&](size_t F) { return L.FilePath(F).rfind("sv/", 0) != 0; });
  TFileIdentity Before, After;
  ASSERT_TRUE(IdentityOfPath(S + "/sv", Before));
  const auto Failed = DecryptInOrder(Run, L, Order, [&](size_t Done) {
    if (Done != 1) return;
    ASSERT_TRUE(Shell("btrfs subvolume delete --commit-each '" + S +
                      "/sv' && btrfs subvolume sync '" + M + "'"));
    ASSERT_TRUE(Shell("btrfs subvolume snapshot '" + M + "/aside' '" + S + "/sv'"));
    ASSERT_TRUE(IdentityOfPath(S + "/sv", After));
  });
  SCOPED_TRACE(Before.Device == After.Device && Before.Inode == After.Inode &&
                       Before.BirthSeconds == After.BirthSeconds &&
                       Before.BirthNanoseconds == After.BirthNanoseconds
                   ? "made again with the old device and inode numbers and birth time"
                   : "made again under other numbers");
  const std::string Refused = "Cannot open folder \"" + S + "/sv\". Replaced after it was listed";
  EXPECT_EQ(Failed, (std::map<std::string, std::string>{
                        {"sv/deeper/z", Refused}, {"sv/x", Refused}, {"sv/y", Refused}}));
  for (const auto& [Relative, Content] : Tree.Plain)
    EXPECT_EQ(ContentOf(D + "/" + Relative), Relative.rfind("sv/", 0) == 0 ? "(no file)" : Content)
        << Relative;
}

// The run holds a folder inside the subvolume "sv" when the subvolume is
// deleted and a snapshot with look-alike files takes its name: the kernel
// still names the held folder by its old path, yet the next file in it is
// not read from the deleted subvolume, nor from the look-alike.
TEST(VolumeLayoutTest, AFolderHeldInsideASubvolumeReplacedByALookAlikeIsNotReadFrom) {
  if (const std::string Why = volume::Refusal(volume::TKind::Btrfs); !Why.empty())
    GTEST_SKIP() << Why;
  const BtrfsWithSubvolume B;
  ASSERT_TRUE(B.Made) << "making the btrfs volume failed";
  const std::string &M = B.M, &S = B.S, &D = B.D;
  EncryptedTree Tree;
  for (const char* Name : {"sv/deeper/z1", "sv/deeper/z2"}) Tree.Add(S, Name);
  ASSERT_TRUE(Shell("btrfs subvolume snapshot '" + S + "/sv' '" + M + "/aside'"));
  EncryptedTree Fakes;
  for (const char* Name : {"deeper/z1", "deeper/z2"}) Fakes.Add(M + "/aside", Name);

  TFolderRun Run(S, D);
  const TSourceListing& L = Run.List();
  ASSERT_EQ(L.Files.size(), 2u);
  const auto Failed = DecryptInOrder(Run, L, {0, 1}, [&](size_t Done) {
    if (Done != 1) return;
    ASSERT_TRUE(Shell("btrfs subvolume delete '" + S + "/sv' && btrfs subvolume snapshot '" + M +
                      "/aside' '" + S + "/sv'"));
  });
  const std::string First = L.FilePath(0), Second = L.FilePath(1);
  EXPECT_EQ(Failed,
            (std::map<std::string, std::string>{
                {Second, "Cannot open folder \"" + S + "/sv\". Replaced after it was listed"}}));
  EXPECT_EQ(ContentOf(D + "/" + First), Tree.Plain[First]);
  EXPECT_EQ(ContentOf(D + "/" + Second), "(no file)");
}

// The names in the folder Relative below the open folder At, sorted.
std::vector<std::string> NamesIn(int At, const std::string& Relative) {
  std::vector<std::string> Names;
  const int H = ::openat(At, Relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* Dir = H >= 0 ? ::fdopendir(H) : nullptr;
  if (Dir == nullptr) return {"(no folder)"};
  while (const dirent* E = ::readdir(Dir))
    if (std::strcmp(E->d_name, ".") != 0 && std::strcmp(E->d_name, "..") != 0)
      Names.push_back(E->d_name);
  ::closedir(Dir);
  std::sort(Names.begin(), Names.end());
  return Names;
}

// A run inside a chroot, whose root is a plain folder of a tmpfs or the top
// of a mount. After the first file of the folder "a" of the source or of the
// destination, that folder is moved from outside the jail to where its path
// from the real root spells its place in the jail. Nothing more is read from
// it or written into it: each of its files left gets its message, and every
// other file is decrypted.
TEST(VolumeLayoutTest, AFolderMovedOutFromUnderAChrootIsLeftAlone) {
  if (const std::string Why = privilege::MountRefusal(); !Why.empty()) GTEST_SKIP() << Why;
  const struct {
    const char* Name;
    jail::TRoot Root;
    const char* Moved;  // the side whose folder "a" is moved, if any
  } Cases[] = {
      {"plain folder, source moved", jail::TRoot::PlainFolder, "/src"},
      {"plain folder, destination moved", jail::TRoot::PlainFolder, "/dst"},
      {"mount top, source moved", jail::TRoot::MountTop, "/src"},
      {"mount top, destination moved", jail::TRoot::MountTop, "/dst"},
      {"mount top, nothing moved", jail::TRoot::MountTop, nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Why = jail::RunInJail(C.Root, [&](const jail::TJail& Jail) {
      const std::string S = Jail.Place + "/src", D = Jail.Place + "/dst";
      for (const std::string& Folder : {S, D, S + "/a", S + "/b"}) MakeDir(Folder);
      EncryptedTree Tree;
      for (const char* Name : {"a/f0", "a/f1", "a/f2", "a/f3", "b/g0", "b/g1", "top"})
        Tree.Add(S, Name);
      const std::string Side = C.Moved != nullptr ? C.Moved : "";
      if (C.Moved != nullptr) {
        ASSERT_EQ(::mkdirat(Jail.Outside, (Jail.Beside + Side).c_str(), 0755), 0);
      }

      TFolderRun Run(S, D);
      const TSourceListing& L = Run.List();
      ASSERT_EQ(L.Files.size(), Tree.Plain.size());
      // The files of "a" first.
      std::vector<size_t> Order = ListingOrder(L);
      std::stable_partition(Order.begin(), Order.end(),
                            [&](size_t F) { return L.FilePath(F).rfind("a/", 0) == 0; });
      const std::string First = L.FilePath(Order[0]);
      const auto Failed = DecryptInOrder(Run, L, Order, [&](size_t Done) {
        if (Done != 1 || C.Moved == nullptr) return;
        ASSERT_EQ(::renameat(Jail.Outside, (Jail.Inside + Side + "/a").c_str(), Jail.Outside,
                             (Jail.Beside + Side + "/a").c_str()),
                  0)
            << std::strerror(errno);
      });
      Run.Flush();

      std::map<std::string, std::string> Refused;
      for (const auto& [Relative, Content] : Tree.Plain) {
        const bool Left = C.Moved != nullptr && Relative.rfind("a/", 0) == 0 && Relative != First;
        if (Left && Side == "/src")
          Refused[Relative] = "Cannot open folder \"" + S + "/a\". Moved or removed during the run";
        if (Left && Side == "/dst")
          Refused[Relative] = "Cannot create file \"" + D + "//" + Relative +
                              "\". Its folder was moved or removed during the run";
        const bool Away = Side == "/dst" && Relative == First;
        EXPECT_EQ(ContentOf(D + "/" + Relative), Left || Away ? "(no file)" : Content) << Relative;
      }
      EXPECT_EQ(Failed, Refused);
      // Outside the jail, the moved folder holds what it held when it went.
      if (Side == "/src") {
        EXPECT_EQ(NamesIn(Jail.Outside, Jail.Beside + "/src/a"),
                  (std::vector<std::string>{"f0", "f1", "f2", "f3"}));
      }
      if (Side == "/dst") {
        EXPECT_EQ(NamesIn(Jail.Outside, Jail.Beside + "/dst/a"),
                  (std::vector<std::string>{First.substr(2)}));
      }
    });
    if (!Why.empty()) GTEST_SKIP() << Why;
  }
}

}  // namespace
