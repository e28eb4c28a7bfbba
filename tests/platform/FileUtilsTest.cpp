#include "platform/rtl/FileUtils.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "FileTreeSupport.h"
#include "PrivilegeSupport.h"
#include "platform/pack/SBUtils.h"

namespace {

using namespace filetree;
using privilege::RunUnprivileged;
namespace fs = std::filesystem;

struct FolderErrors {
  std::vector<std::pair<std::string, std::string>> Items;
  TFolderErrorEvent Handler() {
    return [this](const std::string& Folder, const std::string& Reason) {
      Items.emplace_back(Folder, Reason);
    };
  }
};

// The files below Root as an independent walk sees them: depth first, in the
// order the file system lists each folder, links not followed.
std::vector<std::string> ReferenceListing(const std::string& Root) {
  std::vector<std::string> Out;
  for (const auto& Entry : fs::recursive_directory_iterator(Root))
    if (!Entry.is_directory()) Out.push_back(Entry.path().string());
  return Out;
}

TEST(FileUtilsTest, FolderExistsTellsFoldersFromEverythingElse) {
  TempDir T;
  MakeDir(T.Path + "/dir");
  WriteFile(T.Path + "/file", "x");
  ASSERT_EQ(::symlink("dir", (T.Path + "/link-to-dir").c_str()), 0);
  ASSERT_EQ(::symlink("file", (T.Path + "/link-to-file").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (T.Path + "/dangling").c_str()), 0);
  const struct {
    std::string Path;
    bool Expected;
  } Cases[] = {
      {T.Path + "/dir", true},
      {T.Path + "/dir/", true},
      {T.Path + "//dir", true},
      {"/", true},
      {T.Path + "/link-to-dir", true},
      {T.Path + "/file", false},
      {T.Path + "/link-to-file", false},
      {T.Path + "/dangling", false},
      {T.Path + "/missing", false},
      {T.Path + "/file/below-a-file", false},
      {std::string(5000, 'a'), false},
      {T.Path + std::string("/dir\0x", 6), false},
      {"", false},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(FolderExists(C.Path, false), C.Expected) << C.Path.substr(0, 80);
    EXPECT_EQ(FolderExists(C.Path, true), C.Expected) << C.Path.substr(0, 80);
  }
}

TEST(FileUtilsTest, FolderExistsCountsAnUnexaminablePathAsExisting) {
  RunUnprivileged([] {
    TempDir T;
    MakeDir(T.Path + "/locked");
    ASSERT_EQ(::chmod((T.Path + "/locked").c_str(), 0), 0);
    EXPECT_TRUE(FolderExists(T.Path + "/locked/anything", false));
    ::chmod((T.Path + "/locked").c_str(), 0700);
  });
}

TEST(FileUtilsTest, FolderScanGivesDotEntriesFirstAndFiltersByAttributes) {
  TempDir T;
  WriteFile(T.Path + "/.hidden", "");
  WriteFile(T.Path + "/plain.txt", "abc");
  MakeDir(T.Path + "/sub");

  auto Scan = [&](const std::string& Pattern, uint32_t Attr) {
    std::vector<std::string> Names;
    TSearchRec Rec;
    for (int R = FindFirstEntry(T.Path + "/" + Pattern, Attr, Rec); R == 0; R = FindNextEntry(Rec))
      Names.push_back(Rec.Name);
    EndEntrySearch(Rec);
    return Names;
  };

  std::vector<std::string> All = Scan("*", faAnyFile);
  ASSERT_EQ(All.size(), 5u);
  EXPECT_EQ(All[0], ".");
  EXPECT_EQ(All[1], "..");
  std::sort(All.begin() + 2, All.end());
  EXPECT_EQ(All, (std::vector<std::string>{".", "..", ".hidden", "plain.txt", "sub"}));
  // Without the hidden and folder attributes only the plain file is left.
  EXPECT_EQ(Scan("*", 0), (std::vector<std::string>{"plain.txt"}));
  EXPECT_EQ(Scan("*.txt", faAnyFile), (std::vector<std::string>{"plain.txt"}));

  TSearchRec Rec;
  ASSERT_EQ(FindFirstEntry(T.Path + "/*.txt", faAnyFile, Rec), 0);
  EXPECT_EQ(Rec.Size, 3);
  EXPECT_EQ(Rec.Attr & faDirectory, 0u);
  EXPECT_NE(FindNextEntry(Rec), 0);
  EndEntrySearch(Rec);

  TSearchRec Missing;
  EXPECT_NE(FindFirstEntry(T.Path + "/missing/*", faAnyFile, Missing), 0);
  EXPECT_TRUE(Missing.Name.empty());
  EndEntrySearch(Missing);
}

TEST(FileUtilsTest, PathHelpers) {
  EXPECT_EQ(EnsureTrailingDelimiter("/a/b"), "/a/b/");
  EXPECT_EQ(EnsureTrailingDelimiter("/a/b/"), "/a/b/");
  EXPECT_EQ(EnsureTrailingDelimiter("/"), "/");
  EXPECT_EQ(EnsureTrailingDelimiter("a\\b"), "a\\b/");
  EXPECT_EQ(FolderPartOfPath("/dst//a/b.bin"), "/dst//a/");
  EXPECT_EQ(FolderPartOfPath("/b.bin"), "/");
  EXPECT_EQ(FolderPartOfPath("b.bin"), "");
  EXPECT_EQ(FolderPartOfPath("/a/b/"), "/a/b/");
}

TEST(FileUtilsTest, CreateFolderChainMakesEveryMissingFolder) {
  TempDir T;
  EXPECT_TRUE(CreateFolderChain(T.Path + "//x/y z/\xC3\xA9/"));
  EXPECT_TRUE(FolderExists(T.Path + "/x/y z/\xC3\xA9", false));
  EXPECT_TRUE(CreateFolderChain(T.Path + "/x"));  // already there
  WriteFile(T.Path + "/file", "");
  EXPECT_FALSE(CreateFolderChain(T.Path + "/file/sub/"));
  EXPECT_FALSE(CreateFolderChain(""));
}

TEST(FileUtilsTest, CollectFileNamesListsEveryFileDepthFirstInListingOrder) {
  TempDir T;
  const std::string Src = T.Path + "/src";
  MakeDir(Src);
  MakeDir(Src + "/a");
  MakeDir(Src + "/a/deeper");
  MakeDir(Src + "/a/empty");
  MakeDir(Src + "/with space");
  MakeDir(Src + "/\xE6\x97\xA5\xE6\x9C\xAC");
  WriteFile(Src + "/top.bin", "1");
  WriteFile(Src + "/.hidden", "2");
  WriteFile(Src + "/a/one", "3");
  WriteFile(Src + "/a/deeper/two", "4");
  WriteFile(Src + "/with space/three four", "5");
  WriteFile(Src + "/\xE6\x97\xA5\xE6\x9C\xAC/caf\xC3\xA9", "6");
  WriteFile(Src + "/a/\xFF\xFEnot-utf8", "7");
  for (int I = 0; I < 20; ++I) WriteFile(Src + "/a/f" + std::to_string(I), "");

  const std::vector<std::string> Expected = ReferenceListing(Src);
  ASSERT_EQ(Expected.size(), 27u);
  FolderErrors Errors;
  EXPECT_EQ(CollectFileNames(Src, "*", TSearchOption::soAllDirectories, Errors.Handler()),
            Expected);
  EXPECT_TRUE(Errors.Items.empty());
  // A trailing "/" adds none; names keep their bytes.
  const std::vector<std::string> Slashed =
      CollectFileNames(Src + "/", "*", TSearchOption::soAllDirectories);
  EXPECT_EQ(Slashed, Expected);
  EXPECT_NE(std::find(Slashed.begin(), Slashed.end(), Src + "/a/\xFF\xFEnot-utf8"), Slashed.end());

  EXPECT_EQ(CollectFileNames(Src, "*", TSearchOption::soTopDirectoryOnly).size(), 2u);
  // The pattern picks files by name; every folder is still searched.
  std::vector<std::string> StartingWithT;
  for (const std::string& F : Expected)
    if (fs::path(F).filename().string()[0] == 't') StartingWithT.push_back(F);
  EXPECT_EQ(StartingWithT.size(), 3u);
  EXPECT_EQ(CollectFileNames(Src, "t*", TSearchOption::soAllDirectories), StartingWithT);
}

TEST(FileUtilsTest, CollectFileNamesRaisesForAMissingFolder) {
  TempDir T;
  WriteFile(T.Path + "/file", "");
  for (const std::string& Path : {T.Path + "/missing", T.Path + "/file", std::string()}) {
    try {
      CollectFileNames(Path, "*", TSearchOption::soAllDirectories);
      ADD_FAILURE() << "no error for " << Path;
    } catch (const EDirectoryNotFoundException& E) {
      EXPECT_EQ(E.Message(), "The specified path was not found");
    }
  }
  EXPECT_THROW(CollectFileNames(std::string("a\0b", 3), "*", TSearchOption::soAllDirectories),
               EArgumentException);
}

TEST(FileUtilsTest, CollectFileNamesNeverFollowsLinks) {
  TempDir T;
  const std::string Src = T.Path + "/src";
  MakeDir(Src);
  MakeDir(Src + "/sub");
  MakeDir(T.Path + "/outside");
  WriteFile(T.Path + "/outside/o.bin", "o");
  WriteFile(Src + "/sub/s.bin", "s");
  // Out of the tree, back up it, to the whole file system, to nothing, and
  // links to links: each is one entry and nothing behind it is listed.
  const std::pair<const char*, std::string> Links[] = {
      {"../../outside", Src + "/sub/out"},
      {"..", Src + "/sub/back"},
      {"/", Src + "/root"},
      {"missing", Src + "/dangling"},
      {"../outside/o.bin", Src + "/file"},
      {"root", Src + "/to-root"},
  };
  for (const auto& [Target, Link] : Links) ASSERT_EQ(::symlink(Target, Link.c_str()), 0);

  FolderErrors Errors;
  std::vector<std::string> Files =
      CollectFileNames(Src, "*", TSearchOption::soAllDirectories, Errors.Handler());
  std::sort(Files.begin(), Files.end());
  std::vector<std::string> Expected = {Src + "/sub/s.bin"};
  for (const auto& [Target, Link] : Links) Expected.push_back(Link);
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(Files, Expected);
  EXPECT_TRUE(Errors.Items.empty());
  // The folder named is followed when it is a link.
  ASSERT_EQ(::symlink("src/sub", (T.Path + "/named").c_str()), 0);
  Files = CollectFileNames(T.Path + "/named", "*", TSearchOption::soAllDirectories);
  std::sort(Files.begin(), Files.end());
  EXPECT_EQ(Files, (std::vector<std::string>{T.Path + "/named/back", T.Path + "/named/out",
                                             T.Path + "/named/s.bin"}));
}

// A folder mounted inside itself is met again below itself: reported once,
// not listed for ever.
TEST(FileUtilsTest, CollectFileNamesReportsAFolderMountedInsideItself) {
  if (const std::string Why = privilege::MountRefusal(); !Why.empty()) GTEST_SKIP() << Why;
  TempDir T;
  const std::string Src = T.Path + "/src";
  MakeDir(Src);
  MakeDir(Src + "/again");
  WriteFile(Src + "/f", "");
  ASSERT_EQ(::mount(Src.c_str(), (Src + "/again").c_str(), nullptr, MS_BIND, nullptr), 0);
  FolderErrors Errors;
  const std::vector<std::string> Files =
      CollectFileNames(Src, "*", TSearchOption::soAllDirectories, Errors.Handler());
  ::umount2((Src + "/again").c_str(), MNT_DETACH);
  EXPECT_EQ(Files, (std::vector<std::string>{Src + "/f"}));
  ASSERT_EQ(Errors.Items.size(), 1u);
  EXPECT_EQ(Errors.Items[0].first, Src + "/again");
  EXPECT_EQ(Errors.Items[0].second, "Too many levels of symbolic links");
}

TEST(FileUtilsTest, IsFolderInsideComparesTheFoldersThemselves) {
  TempDir T;
  const std::string Src = T.Path + "/src";
  MakeDir(Src);
  MakeDir(Src + "/a");
  MakeDir(Src + "/a/b");
  MakeDir(T.Path + "/src2");
  MakeDir(T.Path + "/other");
  ASSERT_EQ(::symlink("src/a", (T.Path + "/link-in").c_str()), 0);
  ASSERT_EQ(::symlink("../../other", (Src + "/a/link-out").c_str()), 0);
  const struct {
    std::string Inner, Outer;
    bool Expected;
  } Cases[] = {
      {Src + "/a/b", Src, true},          {Src, Src, true},
      {Src + "/", Src + "//", true},      {T.Path + "/src/../src/a/./b", Src, true},
      {T.Path + "/link-in/b", Src, true}, {Src + "/a/b", T.Path + "/link-in", true},
      {Src + "/a/b", "/", true},          {Src + "/a/link-out", Src, false},
      {T.Path + "/src2", Src, false},     {T.Path + "/other", Src, false},
      {Src, Src + "/a", false},           {T.Path + "/missing", Src, false},
      {Src, T.Path + "/missing", false},  {"", Src, false},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(IsFolderInside(C.Inner, C.Outer), C.Expected) << C.Inner << " in " << C.Outer;
}

// The same folder seen at another place: a bind mount of the source.
TEST(FileUtilsTest, IsFolderInsideSeesThroughABindMount) {
  if (const std::string Why = privilege::MountRefusal(); !Why.empty()) GTEST_SKIP() << Why;
  TempDir T;
  const std::string Src = T.Path + "/src", Alias = T.Path + "/alias";
  MakeDir(Src);
  MakeDir(Src + "/dst");
  MakeDir(Alias);
  ASSERT_EQ(::mount(Src.c_str(), Alias.c_str(), nullptr, MS_BIND, nullptr), 0);
  const bool Inside = IsFolderInside(Alias + "/dst", Src);
  ::umount2(Alias.c_str(), MNT_DETACH);
  EXPECT_TRUE(Inside);
}

TEST(FileUtilsTest, CollectFileNamesReportsAFolderBeyondThePathLimit) {
  TempDir T;
  const std::string Src = T.Path + "/src";
  MakeDir(Src);
  WriteFile(Src + "/before", "");
  // 20 levels of 250 characters: past the system's 4096-byte path limit.
  MakeDeepFolders(Src, std::string(250, 'd'), 20, "lost.bin");

  FolderErrors Errors;
  const std::vector<std::string> Files =
      CollectFileNames(Src, "*", TSearchOption::soAllDirectories, Errors.Handler());
  EXPECT_EQ(Files, (std::vector<std::string>{Src + "/before"}));
  ASSERT_EQ(Errors.Items.size(), 1u);
  EXPECT_GE(Errors.Items[0].first.size(), 4096u);
  EXPECT_EQ(Errors.Items[0].second, "File name too long");
  // Without a handler the folder is left out, as the platform's listing does.
  EXPECT_EQ(CollectFileNames(Src, "*", TSearchOption::soAllDirectories), Files);
}

TEST(FileUtilsTest, CollectFileNamesReportsAnUnreadableFolder) {
  RunUnprivileged([] {
    TempDir T;
    const std::string Src = T.Path + "/src";
    MakeDir(Src);
    MakeDir(Src + "/locked");
    WriteFile(Src + "/locked/x", "");
    WriteFile(Src + "/y", "");
    ASSERT_EQ(::chmod((Src + "/locked").c_str(), 0), 0);
    FolderErrors Errors;
    EXPECT_EQ(CollectFileNames(Src, "*", TSearchOption::soAllDirectories, Errors.Handler()),
              (std::vector<std::string>{Src + "/y"}));
    ASSERT_EQ(Errors.Items.size(), 1u);
    EXPECT_EQ(Errors.Items[0].first, Src + "/locked");
    EXPECT_EQ(Errors.Items[0].second, "Permission denied");
    ::chmod((Src + "/locked").c_str(), 0700);
  });
}

TEST(SBUtilsTextTest, UTF8BytesToTextIsStrictAndNarrowTextKeepsLowBytes) {
  EXPECT_EQ(UTF8BytesToText(ByteArray{'a', 0xC3, 0xA9, 0x00}), std::u16string(u"a\u00E9\0", 3));
  EXPECT_THROW(UTF8BytesToText(ByteArray{0xC0, 0x80}), EEncodingError);
  EXPECT_EQ(NarrowTextToBytes(u"A\u00E9\u20AC"), (ByteArray{0x41, 0xE9, 0xAC}));
}

}  // namespace
