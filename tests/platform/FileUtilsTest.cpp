/*
 * Checks the file utilities against real trees built in a fresh TempDir with MakeDir, WriteFile
 * and symlink. The utilities covered are FolderExists, the
 * FindFirstEntry/FindNextEntry/EndEntrySearch scan, the path string helpers, IsFolderInside, and
 * two text conversions from SBUtils. Tests that depend on privileges run the body through
 * RunUnprivileged, or skip when MountRefusal gives a reason. Table-driven cases print the
 * offending path, so one run reports every failing input.
 */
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

// Symlinks are followed: a link to a folder counts as a folder, while a link to a file or a
// dangling link does not. Trailing and doubled slashes are accepted. A path 5000 characters long,
// an embedded NUL byte and the empty string all count as absent, not as errors.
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
    // Both values of the second argument must give the same answer. The message is cut to 80
    // characters so the 5000-character case stays readable.
    EXPECT_EQ(FolderExists(C.Path, false), C.Expected) << C.Path.substr(0, 80);
    EXPECT_EQ(FolderExists(C.Path, true), C.Expected) << C.Path.substr(0, 80);
  }
}

// A path under a folder with mode 0 cannot be examined, and FolderExists reports it as existing
// rather than missing. The body runs unprivileged because root ignores the permission bits, which
// would make the path examinable. The mode is set back to 0700 afterwards so TempDir can remove
// the tree.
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

  // Collects names while the calls return 0. EndEntrySearch is called even when FindFirstEntry
  // failed at once.
  auto Scan = [&](const std::string& Pattern, uint32_t Attr) {
    std::vector<std::string> Names;
    TSearchRec Rec;
    for (int R = FindFirstEntry(T.Path + "/" + Pattern, Attr, Rec); R == 0; R = FindNextEntry(Rec))
      Names.push_back(Rec.Name);
    EndEntrySearch(Rec);
    return Names;
  };

  std::vector<std::string> All = Scan("*", faAnyFile);
  // There are five names: "." and ".." always come first in that order, followed by the three
  // created entries. Only those three are sorted before the whole list is compared.
  ASSERT_EQ(All.size(), 5u);
  EXPECT_EQ(All[0], ".");
  EXPECT_EQ(All[1], "..");
  std::sort(All.begin() + 2, All.end());
  EXPECT_EQ(All, (std::vector<std::string>{".", "..", ".hidden", "plain.txt", "sub"}));
  // Without the hidden and folder attributes only the plain file is left.
  EXPECT_EQ(Scan("*", 0), (std::vector<std::string>{"plain.txt"}));
  // The pattern is matched against names, so only the one ending in ".txt" is given.
  EXPECT_EQ(Scan("*.txt", faAnyFile), (std::vector<std::string>{"plain.txt"}));

  TSearchRec Rec;
  ASSERT_EQ(FindFirstEntry(T.Path + "/*.txt", faAnyFile, Rec), 0);
  // Size is the length of "abc". After the single match FindNextEntry returns nonzero.
  EXPECT_EQ(Rec.Size, 3);
  EXPECT_EQ(Rec.Attr & faDirectory, 0u);
  EXPECT_NE(FindNextEntry(Rec), 0);
  EndEntrySearch(Rec);

  TSearchRec Missing;
  // For a missing folder the first call fails and leaves Name empty, and EndEntrySearch must still
  // be accepted.
  EXPECT_NE(FindFirstEntry(T.Path + "/missing/*", faAnyFile, Missing), 0);
  EXPECT_TRUE(Missing.Name.empty());
  EndEntrySearch(Missing);
}

// EnsureTrailingDelimiter appends "/" only when the last character is not "/". A backslash is not
// treated as a delimiter, so "a\\b" gains "/". FolderPartOfPath keeps everything up to and
// including the last "/", doubled slashes included, and gives "" when there is none.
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

// Both sides are resolved before comparing: "." and "..", trailing and doubled slashes, and
// symlinks on either side. src/a/link-out sits in src but points to other, so it is not inside.
// src2 starts with the text of src but is a sibling. Missing or empty paths give false.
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
  // The bind mount shows src's contents under alias, so alias/dst is src/dst reached by another
  // path.
  ASSERT_EQ(::mount(Src.c_str(), Alias.c_str(), nullptr, MS_BIND, nullptr), 0);
  const bool Inside = IsFolderInside(Alias + "/dst", Src);
  ::umount2(Alias.c_str(), MNT_DETACH);
  EXPECT_TRUE(Inside);
}

// Decoding keeps an embedded zero byte as a unit. An overlong encoding of zero is refused with
// EEncodingError. The narrowing keeps each unit's low byte, so U+20AC becomes 0xAC.
TEST(SBUtilsTextTest, UTF8BytesToTextIsStrictAndNarrowTextKeepsLowBytes) {
  EXPECT_EQ(UTF8BytesToText(ByteArray{'a', 0xC3, 0xA9, 0x00}), std::u16string(u"a\u00E9\0", 3));
  EXPECT_THROW(UTF8BytesToText(ByteArray{0xC0, 0x80}), EEncodingError);
  EXPECT_EQ(NarrowTextToBytes(u"A\u00E9\u20AC"), (ByteArray{0x41, 0xE9, 0xAC}));
}

}  // namespace
