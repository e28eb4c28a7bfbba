// The reading ahead opens files only in the folders the listing met, as the
// walk answers for them: a folder swapped with a look-alike outside the
// source, a mount laid over one, a link put in one, or a way up through ".."
// that leads outside, never gets a file outside the source opened. Each run
// goes file by file in the listing's order with one worker (two files ahead
// at most), and the tree is changed between two files or from the reading
// ahead's own hook; an inotify watch on the files outside sees every open.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FileTreeSupport.h"
#include "MorvaneReference.h"
#include "MountSupport.h"
#include "VolumeSupport.h"
#include "app/UFolderRun.h"
#include "platform/rtl/SysUtils.h"

namespace {

using namespace filetree;

const std::string Password = "ahead";
const char* const SReplaced = "Replaced after it was listed";

enum class TVolume { Scratch, Tmpfs, Ext4, Ext4WithoutBirthTimes, Btrfs, Xfs, ExFat };

std::string NameOf(const testing::TestParamInfo<TVolume>& Info) {
  switch (Info.param) {
    case TVolume::Scratch:
      return "ScratchFolder";
    case TVolume::Tmpfs:
      return "Tmpfs";
    case TVolume::Ext4:
      return "Ext4";
    case TVolume::Ext4WithoutBirthTimes:
      return "Ext4WithoutBirthTimes";
    case TVolume::Btrfs:
      return "Btrfs";
    case TVolume::Xfs:
      return "Xfs";
    case TVolume::ExFat:
      return "ExFatThroughFuse";
  }
  return "";
}

// Every open of the files watched, wherever they go.
class OpenWatch {
 public:
  OpenWatch() : FWatch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenWatch() { ::close(FWatch); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  void Add(const std::string& Path) {
    const int Wd = ::inotify_add_watch(FWatch, Path.c_str(), IN_OPEN);
    ASSERT_GE(Wd, 0) << Path;
    FWatched[Wd] = Path;
  }
  // The files opened since the watch began.
  std::vector<std::string> Opened() {
    std::vector<std::string> Out;
    alignas(inotify_event) char Events[8192];
    ssize_t Got;
    while ((Got = ::read(FWatch, Events, sizeof Events)) > 0) {
      for (ssize_t At = 0; At < Got;) {
        const auto* Event = reinterpret_cast<const inotify_event*>(Events + At);
        if (Event->mask & IN_OPEN) Out.push_back(FWatched[Event->wd]);
        At += static_cast<ssize_t>(sizeof(inotify_event) + Event->len);
      }
    }
    return Out;
  }

 private:
  int FWatch;
  std::map<int, std::string> FWatched;
};

class ReadAheadTest : public testing::TestWithParam<TVolume> {
 protected:
  void SetUp() override {
    const TVolume Kind = GetParam();
    if (Kind == TVolume::Scratch) {
      Root = Dir.Path + "/trees";
      MakeDir(Root);
      return;
    }
    Root = Dir.Path + "/volume";
    MakeDir(Root);
    if (Kind == TVolume::Tmpfs) {
      Why = privilege::MountRefusal();
      if (!Why.empty()) return;
      FTmpfs = std::make_unique<volume::Mount>("tmpfs", Root, "tmpfs", "size=16m");
      if (!FTmpfs->Mounted) Why = "tmpfs: " + FTmpfs->Error;
      return;
    }
    volume::TKind Loop = volume::TKind::ExFatThroughFuse;
    if (Kind == TVolume::Ext4) Loop = volume::TKind::Ext4;
    if (Kind == TVolume::Ext4WithoutBirthTimes) Loop = volume::TKind::Ext4WithoutBirthTimes;
    if (Kind == TVolume::Btrfs) Loop = volume::TKind::Btrfs;
    if (Kind == TVolume::Xfs) Loop = volume::TKind::Xfs;
    Why = volume::Refusal(Loop);
    if (!Why.empty()) return;
    // btrfs and XFS volumes need more room than the others.
    FLoop = std::make_unique<volume::LoopVolume>(Dir.Path + "/volume.img", Root, Loop,
                                                 Loop == volume::TKind::Btrfs ? 128
                                                 : Loop == volume::TKind::Xfs ? 300
                                                                              : 64);
    if (!FLoop->Mounted) {
      ADD_FAILURE() << "the volume could not be made or mounted";
      Why = "no volume";
    }
  }

  // Writes the Morvane file Path, and keeps its plain text when Real.
  void Encrypted(const std::string& Path, bool Real = true) {
    const std::string Plain = (Real ? "inside " : "OUTSIDE ") + Path;
    WriteFile(Path, morvane_ref::EncryptFile(morvane_ref::HexHeader(Random), Password, Plain));
    if (Real) Expected[Path] = Plain;
  }
  // Fills Folder (made here unless it is there) with Count files g0.., real
  // or look-alikes.
  void Fill(const std::string& Folder, int Count, bool Real = true) {
    std::filesystem::create_directory(Folder);
    for (int I = 0; I < Count; ++I) Encrypted(Folder + "/g" + std::to_string(I), Real);
  }
  // A fresh case folder on the volume; gives its path.
  std::string CaseFolder() {
    const std::string Path = Root + "/case" + std::to_string(++FCases);
    MakeDir(Path);
    return Path;
  }

  // Decrypts the run's listed files one by one in the listing's order;
  // Before(I), when given, comes before the I-th file. Gives each file's
  // message by its path below the source, or "" once decrypted with its own
  // plain text.
  std::map<std::string, std::string> Decrypt(TFolderRun& Run, const std::string& Source,
                                             const std::string& Destination,
                                             const std::function<void(size_t)>& Before) {
    const TSourceListing& L = Run.Source().Listing();
    std::map<std::string, std::string> Result;
    for (size_t I = 0; I < L.Files.size(); ++I) {
      if (Before) Before(I);
      const std::string Path = L.FilePath(I);
      try {
        Run.DecryptFile(I, UTF8ToUTF16(Password));
        const std::string Got = ReadFile(Destination + "/" + Path);
        Result[Path] = Got == Expected[Source + "/" + Path] ? "" : "wrong content: " + Got;
      } catch (const Exception& E) {
        Result[Path] = E.Message();
      }
    }
    return Result;
  }

  TempDir Dir;
  std::string Root, Why;
  std::map<std::string, std::string> Expected;
  std::mt19937_64 Random{44};

 private:
  std::unique_ptr<volume::Mount> FTmpfs;
  std::unique_ptr<volume::LoopVolume> FLoop;
  int FCases = 0;
};

// The run's listing, once made.
struct Listed {
  explicit Listed(TFolderRun& Run) : L(Run.List()) {}
  // The listed folder whose path below the source is Path.
  size_t Folder(const std::string& Path) const {
    for (size_t F = 0; F < L.Folders.size(); ++F)
      if (L.FolderPath(F) == Path) return F;
    ADD_FAILURE() << "not listed: " << Path;
    return 0;
  }
  // The index of the first file of Folder.
  size_t FirstFileOf(size_t Folder) const {
    for (size_t I = 0; I < L.Files.size(); ++I)
      if (L.Files[I].Folder == Folder) return I;
    ADD_FAILURE() << "no file in folder " << Folder;
    return 0;
  }
  // Of the sibling folders Parent/a and Parent/b, the one listed second.
  std::string Second(const std::string& Parent) const {
    const std::string P = Parent.empty() ? "" : Parent + "/";
    return FirstFileOf(Folder(P + "a")) < FirstFileOf(Folder(P + "b")) ? P + "b" : P + "a";
  }
  const TSourceListing& L;
};

// Makes Parent, filled by FillParent (given the number of the try, to name
// its files by), with a subfolder, filled by FillSub, that the file system
// lists after at least three of Parent's files: the names of both and the
// order of making are tried until it does (a file system that lists in the
// order of a hash of the names may put a given set of file names first
// whatever the subfolder's name). Gives the subfolder's name.
std::string SubfolderListedLate(const std::string& Parent,
                                const std::function<void(const std::string&)>& FillSub,
                                const std::function<void(const std::string&, int)>& FillParent) {
  for (int Try = 0; Try < 40; ++Try) {
    std::filesystem::remove_all(Parent);
    MakeDir(Parent);
    const std::string Sub = std::string(1, static_cast<char>('b' + Try / 2));
    const bool SubFirst = Try % 2 == 0;
    if (SubFirst) MakeDir(Parent + "/" + Sub);
    FillParent(Parent, Try);
    if (!SubFirst) MakeDir(Parent + "/" + Sub);
    size_t Position = 0, Seen = 0;
    DIR* D = ::opendir(Parent.c_str());
    while (const dirent* E = D != nullptr ? ::readdir(D) : nullptr) {
      const std::string Name = E->d_name;
      if (Name == "." || Name == "..") continue;
      if (Name == Sub) Position = Seen;
      ++Seen;
    }
    if (D != nullptr) ::closedir(D);
    if (Position >= 3) {
      FillSub(Parent + "/" + Sub);
      return Sub;
    }
  }
  ADD_FAILURE() << "no subfolder is listed after three files here";
  return "";
}

using ReadAheadExchangeTest = ReadAheadTest;

// A listed folder not reached yet is swapped (RENAME_EXCHANGE) with a folder
// outside the source that holds look-alike files of the same names, after the
// first file: reached from the source folder, from the folder in hand, and
// through ".." from it. No outside file is ever opened; the run refuses the
// swapped folder as the walk does, and where it was swapped back before the
// walk reached it, decrypts it whole from the real one.
TEST_P(ReadAheadExchangeTest, AFolderSwappedWithALookAlikeOutsideIsNeverReadAhead) {
  if (!Why.empty()) GTEST_SKIP() << Why;
  enum TWay { wySource, wyInHand, wyUp };
  const struct {
    const char* Name;
    TWay Way;
  } Ways[] = {{"from the source folder", wySource},
              {"from the folder in hand", wyInHand},
              {"through '..' from the folder in hand", wyUp}};
  for (const auto& W : Ways) {
    for (const bool Back : {false, true}) {
      SCOPED_TRACE(std::string(W.Name) + (Back ? ", swapped back" : ""));
      const std::string Case = CaseFolder(), Src = Case + "/src", Dst = Case + "/dst";
      MakeDir(Src);
      MakeDir(Dst);
      MakeDir(Case + "/outside");
      std::string Target;
      if (W.Way == wyInHand) {
        const std::string Sub = SubfolderListedLate(
            Src + "/p", [&](const std::string& F) { Fill(F, 3); },
            [&](const std::string& F, int Try) {
              for (int I = 0; I < 4; ++I)
                Encrypted(F + "/f" + std::to_string(Try) + "-" + std::to_string(I));
            });
        ASSERT_FALSE(Sub.empty());
        Target = "p/" + Sub;
      } else {
        const std::string Parent = W.Way == wyUp ? "q/r" : "";
        if (W.Way == wyUp) {
          MakeDir(Src + "/q");
          MakeDir(Src + "/q/r");
        }
        Fill(Src + "/" + (Parent.empty() ? "" : Parent + "/") + "a", 4);
        Fill(Src + "/" + (Parent.empty() ? "" : Parent + "/") + "b", 4);
      }
      TFolderRun Run(Src, Dst);
      Run.SetKeysAheadWorkers(1);
      const Listed L(Run);
      if (Target.empty()) Target = L.Second(W.Way == wyUp ? "q/r" : "");
      const size_t First = L.FirstFileOf(L.Folder(Target));
      // Its files are read ahead only after the swap.
      ASSERT_GE(First, 3u);
      const std::string Outside = Case + "/outside/" + Target.substr(Target.rfind('/') + 1);
      Fill(Outside, 4, false);
      OpenWatch Watch;
      for (int I = 0; I < 4; ++I) Watch.Add(Outside + "/g" + std::to_string(I));
      auto Exchange = [&] {
        ASSERT_EQ(::renameat2(AT_FDCWD, (Src + "/" + Target).c_str(), AT_FDCWD, Outside.c_str(),
                              RENAME_EXCHANGE),
                  0)
            << std::strerror(errno);
      };
      const auto Result = Decrypt(Run, Src, Dst, [&](size_t I) {
        if (I == 1 || (Back && I == First)) Exchange();
      });
      EXPECT_EQ(Watch.Opened(), std::vector<std::string>{});
      for (const auto& [Path, Message] : Result) {
        if (Back || Path.rfind(Target + "/", 0) != 0) {
          EXPECT_EQ(Message, "") << Path;
        } else {
          EXPECT_NE(Message.find(SReplaced), std::string::npos) << Path << ": " << Message;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, ReadAheadExchangeTest,
                         testing::Values(TVolume::Scratch, TVolume::Tmpfs, TVolume::Ext4,
                                         TVolume::Ext4WithoutBirthTimes, TVolume::Btrfs,
                                         TVolume::Xfs),
                         NameOf);

using ReadAheadMountTest = ReadAheadTest;

// A look-alike folder of the same volume, outside the source, bind-mounted
// over a listed folder not reached yet and taken off before the walk reaches
// it: the reading ahead crosses no mount, so no outside file is opened, also
// where the volume makes its numbers up and the folder met there looks the
// same; the run decrypts every file from the real folder.
TEST_P(ReadAheadMountTest, AMountLaidOverAFolderNotReachedYetIsNotReadThrough) {
  if (!Why.empty()) GTEST_SKIP() << Why;
  if (const std::string Refused = privilege::MountRefusal(); !Refused.empty())
    GTEST_SKIP() << Refused;
  const std::string Case = CaseFolder(), Src = Case + "/src", Dst = Dir.Path + "/dst";
  MakeDir(Src);
  MakeDir(Dst);
  Fill(Src + "/a", 4);
  Fill(Src + "/b", 4);
  TFolderRun Run(Src, Dst);
  Run.SetKeysAheadWorkers(1);
  const Listed L(Run);
  const std::string Target = L.Second("");
  const size_t First = L.FirstFileOf(L.Folder(Target));
  ASSERT_GE(First, 3u);
  const std::string Outside = Case + "/outside";
  Fill(Outside, 4, false);
  OpenWatch Watch;
  for (int I = 0; I < 4; ++I) Watch.Add(Outside + "/g" + std::to_string(I));
  bool Mounted = false;
  const auto Result = Decrypt(Run, Src, Dst, [&](size_t I) {
    if (I == 1) {
      Mounted =
          ::mount(Outside.c_str(), (Src + "/" + Target).c_str(), nullptr, MS_BIND, nullptr) == 0;
      ASSERT_TRUE(Mounted) << std::strerror(errno);
    }
    if (I == First && Mounted) {
      ASSERT_EQ(::umount2((Src + "/" + Target).c_str(), MNT_DETACH), 0);
      Mounted = false;
    }
  });
  if (Mounted) ::umount2((Src + "/" + Target).c_str(), MNT_DETACH);
  EXPECT_EQ(Watch.Opened(), std::vector<std::string>{});
  for (const auto& [Path, Message] : Result) EXPECT_EQ(Message, "") << Path;
}

INSTANTIATE_TEST_SUITE_P(Volumes, ReadAheadMountTest,
                         testing::Values(TVolume::Scratch, TVolume::ExFat), NameOf);

using ReadAheadLinkTest = ReadAheadTest;

// A file not read ahead yet is replaced by a symbolic link to a file outside
// the source: in the folder in hand, and in a folder not reached yet. The
// link is not followed: nothing outside is opened, and the run reports the
// link when it comes to it.
TEST_P(ReadAheadLinkTest, ALinkToAFileOutsideIsNotFollowed) {
  if (!Why.empty()) GTEST_SKIP() << Why;
  for (const bool InHand : {true, false}) {
    SCOPED_TRACE(InHand ? "in the folder in hand" : "in a folder not reached yet");
    const std::string Case = CaseFolder(), Src = Case + "/src", Dst = Case + "/dst";
    MakeDir(Src);
    MakeDir(Dst);
    Fill(Src + "/a", 4);
    Fill(Src + "/b", 4);
    const std::string Outside = Case + "/outside";
    Fill(Outside, 1, false);
    TFolderRun Run(Src, Dst);
    Run.SetKeysAheadWorkers(1);
    const Listed L(Run);
    const std::string Second = L.Second("");
    const size_t First = L.FirstFileOf(L.Folder(Second));
    ASSERT_EQ(First, 4u);
    // Read ahead with the third file, in its folder or from the source.
    const size_t Linked = InHand ? 3 : 4;
    const std::string Path = Src + "/" + L.L.FilePath(Linked);
    OpenWatch Watch;
    Watch.Add(Outside + "/g0");
    const auto Result = Decrypt(Run, Src, Dst, [&](size_t I) {
      if (I != 1) return;
      ASSERT_EQ(::unlink(Path.c_str()), 0);
      ASSERT_EQ(::symlink((Outside + "/g0").c_str(), Path.c_str()), 0);
    });
    EXPECT_EQ(Watch.Opened(), std::vector<std::string>{});
    for (const auto& [Relative, Message] : Result) {
      if (Relative == L.L.FilePath(Linked)) {
        EXPECT_NE(Message.find("Symbolic link, not followed"), std::string::npos) << Message;
      } else {
        EXPECT_EQ(Message, "") << Relative;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, ReadAheadLinkTest, testing::Values(TVolume::Scratch), NameOf);

using ReadAheadClimbTest = ReadAheadTest;

// The folder in hand is moved, from the reading ahead's hook, into a
// look-alike parent outside the source that holds a look-alike of the next
// folder, whose files are read ahead through ".." from the folder in hand.
// The way up is checked as the walk checks it, and on a volume that makes
// its numbers up the folder met is looked up from the source folder: nothing
// outside is opened, and the next folder is decrypted from its place.
TEST_P(ReadAheadClimbTest, AFolderInHandMovedUnderALookAlikeParentLeadsNowhereOutside) {
  if (!Why.empty()) GTEST_SKIP() << Why;
  const std::string Case = CaseFolder(), Src = Case + "/src", Dst = Dir.Path + "/dst";
  MakeDir(Dst);
  for (const std::string& F : {Src, Src + "/q", Src + "/q/r", Case + "/outside"}) MakeDir(F);
  Fill(Src + "/q/r/a", 2);
  Fill(Src + "/q/r/b", 2);
  TFolderRun Run(Src, Dst);
  Run.SetKeysAheadWorkers(1);
  const Listed L(Run);
  const std::string Second = L.Second("q/r");
  const std::string FirstName = Second.back() == 'a' ? "b" : "a";
  ASSERT_EQ(L.FirstFileOf(L.Folder(Second)), 2u);
  const std::string LookAlike = Case + "/outside/r";
  MakeDir(LookAlike);
  Fill(LookAlike + "/" + Second.substr(Second.size() - 1), 2, false);
  OpenWatch Watch;
  for (const char* G : {"/g0", "/g1"}) Watch.Add(LookAlike + "/" + Second.back() + G);
  // With the first file, the second of its folder is read ahead, then the
  // first of the next one through "..".
  bool Moved = false;
  TReadAheadHook Previous = SetReadAheadHook([&](const std::string&) {
    if (Moved) return;
    Moved = std::rename((Src + "/q/r/" + FirstName).c_str(),
                        (LookAlike + "/" + FirstName).c_str()) == 0;
  });
  const auto Result = Decrypt(Run, Src, Dst, nullptr);
  SetReadAheadHook(std::move(Previous));
  ASSERT_TRUE(Moved);
  EXPECT_EQ(Watch.Opened(), std::vector<std::string>{});
  for (const char* G : {"/g0", "/g1"}) EXPECT_EQ(Result.at(Second + G), "") << Second << G;
  // Its folder gone, the file read ahead is reported at its turn.
  EXPECT_NE(Result.at(L.L.FilePath(1)).find("Moved or removed during the run"), std::string::npos)
      << Result.at(L.L.FilePath(1));
}

INSTANTIATE_TEST_SUITE_P(Volumes, ReadAheadClimbTest,
                         testing::Values(TVolume::Scratch, TVolume::ExFat), NameOf);

}  // namespace
