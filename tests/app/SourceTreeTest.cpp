// The held walk: the source listing (order, relative paths, links, folders
// it cannot list) and the folder run over trees of any depth, with a few
// handles and little memory, and the walk's way up and down between folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FileTreeSupport.h"
#include "JailSupport.h"
#include "PrivilegeSupport.h"
#include "SecretScan.h"
#include "app/UDestinationTree.h"
#include "app/UFolderRun.h"
#include "app/UHeldFolder.h"
#include "app/USourceTree.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"

namespace {

using namespace filetree;
namespace fs = std::filesystem;

// The files below Root as an independent walk sees them, relative to Root:
// depth first, in the order the file system lists each folder, links not
// followed.
std::vector<std::string> ReferenceListing(const std::string& Root) {
  std::vector<std::string> Out;
  for (const auto& Entry : fs::recursive_directory_iterator(Root))
    if (!Entry.is_directory() || Entry.is_symlink())
      Out.push_back(Entry.path().string().substr(Root.size() + 1));
  return Out;
}

std::vector<std::string> Listed(const TSourceListing& L) {
  std::vector<std::string> Out;
  for (size_t I = 0; I < L.Files.size(); ++I) Out.push_back(L.FilePath(I));
  return Out;
}

std::vector<std::pair<std::string, std::string>> UnlistedOf(const TSourceTree& Tree) {
  std::vector<std::pair<std::string, std::string>> Out;
  for (const auto& U : Tree.Listing().Unlisted)
    Out.emplace_back(Tree.Listing().FolderPath(U.Folder), U.Reason);
  return Out;
}

// The number of descriptors the process has open.
int OpenDescriptors() {
  int Count = 0;
  for ([[maybe_unused]] const auto& E : fs::directory_iterator("/proc/self/fd")) ++Count;
  return Count;
}

// The payload after a 16-byte header, as the run's stand-in source stream.
std::unique_ptr<TStream> HeaderSkip(std::unique_ptr<TFileStream> File) {
  auto Out = std::make_unique<TMemoryStream>();
  File->Seek(16, TSeekOrigin::soBeginning);
  Out->CopyFrom(*File, File->Size() - 16);
  Out->SetPosition(0);
  return Out;
}

// A lower descriptor limit while it lives.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t Limit) {
    ::getrlimit(RLIMIT_NOFILE, &FSaved);
    rlimit Low = FSaved;
    Low.rlim_cur = std::min(Limit, FSaved.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &Low);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &FSaved); }

 private:
  rlimit FSaved{};
};

TEST(SourceTreeTest, ListsEveryFileDepthFirstInListingOrderByRelativePath) {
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
  for (const std::string& Text : {Src, Src + "/"}) {
    TSourceTree Tree(Text);
    EXPECT_EQ(Listed(Tree.List()), Expected);
    EXPECT_TRUE(Tree.Listing().Unlisted.empty());
    // Five folders below the top, each named once.
    EXPECT_EQ(Tree.Listing().Folders.size(), 6u);
    // Only what is shown adds the folder's text.
    EXPECT_EQ(Tree.Shown("a/one"), Src + "/a/one");
  }
}

TEST(SourceTreeTest, LinksAreListedAsTheEntriesTheyAreAndNeverFollowed) {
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
      {"../../outside", "sub/out"}, {"..", "sub/back"},           {"/", "root"},
      {"missing", "dangling"},      {"../outside/o.bin", "file"}, {"root", "to-root"},
  };
  for (const auto& [Target, Link] : Links)
    ASSERT_EQ(::symlink(Target, (Src + "/" + Link).c_str()), 0);

  TSourceTree Tree(Src);
  std::vector<std::string> Files = Listed(Tree.List());
  std::sort(Files.begin(), Files.end());
  std::vector<std::string> Expected = {"sub/s.bin"};
  for (const auto& [Target, Link] : Links) Expected.push_back(Link);
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(Files, Expected);
  EXPECT_TRUE(Tree.Listing().Unlisted.empty());
  // The folder named is followed when it is a link.
  ASSERT_EQ(::symlink("src/sub", (T.Path + "/named").c_str()), 0);
  TSourceTree Named(T.Path + "/named");
  Files = Listed(Named.List());
  std::sort(Files.begin(), Files.end());
  EXPECT_EQ(Files, (std::vector<std::string>{"back", "out", "s.bin"}));
}

TEST(SourceTreeTest, AFolderThatCannotBeListedIsRecordedWithItsReason) {
  privilege::RunUnprivileged([] {
    TempDir T;
    const std::string Src = T.Path + "/src";
    MakeDir(Src);
    MakeDir(Src + "/locked");
    WriteFile(Src + "/locked/x", "");
    WriteFile(Src + "/y", "");
    ASSERT_EQ(::chmod((Src + "/locked").c_str(), 0), 0);
    TSourceTree Tree(Src);
    EXPECT_EQ(Listed(Tree.List()), std::vector<std::string>{"y"});
    EXPECT_EQ(UnlistedOf(Tree),
              (std::vector<std::pair<std::string, std::string>>{{"locked", "Permission denied"}}));
    // Known all the same, for the comparison with the destination.
    TFileIdentity Locked;
    ASSERT_TRUE(IdentityOfPath(Src + "/locked", Locked));
    EXPECT_TRUE(Tree.Holds(Locked));
    ::chmod((Src + "/locked").c_str(), 0700);
  });
}

// A folder the listing met in its parent and finds a link in its place when
// it comes to list it is reported as every link is, and not followed.
TEST(SourceTreeTest, AFolderReplacedByALinkBeforeItIsListedIsReportedAsALink) {
  TempDir T;
  const std::string Src = T.Path + "/src";
  MakeDir(Src);
  MakeDir(T.Path + "/outside");
  WriteFile(T.Path + "/outside/o", "");
  for (const char* Name : {"/x", "/y"}) {
    MakeDir(Src + Name);
    WriteFile(Src + Name + "/f", "");
  }
  // The listing is held at the opening of whichever of the two it lists
  // first, while the other is replaced by a link.
  const int Fan = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
  if (Fan < 0)
    GTEST_SKIP() << "the system does not let this test hold a folder's opening: "
                 << std::strerror(errno);
  for (const char* Name : {"/x", "/y"})
    ASSERT_EQ(::fanotify_mark(Fan, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD,
                              (Src + Name).c_str()),
              0);
  std::string Replaced;
  std::atomic<bool> Done{false};
  std::thread Holder([&] {
    while (!Done) {
      pollfd P{Fan, POLLIN, 0};
      fanotify_event_metadata M{};
      if (::poll(&P, 1, 20) <= 0 || ::read(Fan, &M, sizeof M) != sizeof M) continue;
      if (Replaced.empty()) {
        char Opened[4096] = {};
        const std::string Link = "/proc/self/fd/" + std::to_string(M.fd);
        const ssize_t N = ::readlink(Link.c_str(), Opened, sizeof Opened - 1);
        Replaced = N > 0 && std::string(Opened, static_cast<size_t>(N)) == Src + "/x" ? "y" : "x";
        fs::rename(Src + "/" + Replaced, T.Path + "/moved");
        fs::create_directory_symlink("../outside", Src + "/" + Replaced);
      }
      const fanotify_response Answer{M.fd, FAN_ALLOW};
      EXPECT_EQ(::write(Fan, &Answer, sizeof Answer), static_cast<ssize_t>(sizeof Answer));
      ::close(M.fd);
    }
  });
  TSourceTree Tree(Src);
  const std::vector<std::string> Files = Listed(Tree.List());
  Done = true;
  Holder.join();
  ::close(Fan);
  ASSERT_FALSE(Replaced.empty());
  EXPECT_EQ(Files, std::vector<std::string>{(Replaced == "x" ? "y" : "x") + std::string("/f")});
  EXPECT_EQ(UnlistedOf(Tree), (std::vector<std::pair<std::string, std::string>>{
                                  {Replaced, "Symbolic link, not followed"}}));
}

// A destination folder is the run's from the moment the run made it: made
// with a umask that leaves the run no access to it, it is reached (the walk
// asks nothing of it but its place), the file cannot be created in it, and
// once the user gives access the next file goes into it instead of finding
// it "File exists".
TEST(SourceTreeTest, AFolderTheRunMadeStaysItsOwnWhenTheRunCannotWriteInIt) {
  privilege::RunUnprivileged([] {
    TempDir T;
    const std::string Src = T.Path + "/src", Dst = T.Path + "/dst";
    MakeDir(Src);
    MakeDir(Src + "/a");
    WriteFile(Src + "/a/f", "");
    MakeDir(Dst);
    TSourceTree Source(Src);
    const TSourceListing& Listing = Source.List();
    ASSERT_EQ(Listing.Folders.size(), 2u);
    TDestinationTree Destination(Dst);
    Destination.Mirror(Listing.Folders, Dst + "/");
    const mode_t Umask = ::umask(0777);
    std::string Message;
    try {
      Destination.OpenFolder(1, Dst + "/a/f");
      Destination.CreateFile(1, "f", 0600, Dst + "/a/f");
    } catch (const Exception& E) {
      Message = E.Message();
    }
    ::umask(Umask);
    EXPECT_EQ(Message, "Cannot create file \"" + Dst + "/a/f\". Permission denied");
    ASSERT_EQ(::chmod((Dst + "/a").c_str(), 0700), 0);
    EXPECT_GE(Destination.OpenFolder(1, Dst + "/a/f"), 0);
    EXPECT_NE(Destination.CreateFile(1, "f", 0600, Dst + "/a/f"), nullptr);
  });
}

// A folder mounted inside itself is met again below itself: recorded once,
// not listed for ever.
TEST(SourceTreeTest, AFolderMountedInsideItselfIsRecordedOnce) {
  if (const std::string Why = privilege::MountRefusal(); !Why.empty()) GTEST_SKIP() << Why;
  TempDir T;
  const std::string Src = T.Path + "/src";
  MakeDir(Src);
  MakeDir(Src + "/again");
  WriteFile(Src + "/f", "");
  if (::mount(Src.c_str(), (Src + "/again").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "the system refused a bind mount: " << std::strerror(errno);
  TSourceTree Tree(Src);
  const std::vector<std::string> Files = Listed(Tree.List());
  ::umount2((Src + "/again").c_str(), MNT_DETACH);
  EXPECT_EQ(Files, std::vector<std::string>{"f"});
  EXPECT_EQ(UnlistedOf(Tree), (std::vector<std::pair<std::string, std::string>>{
                                  {"again", "Too many levels of symbolic links"}}));
}

// 16,000 levels, far past the system's path limit and the usual descriptor
// limit, with the descriptor limit at 256: every file is listed and written
// at its place, with a few descriptors open at any time.
TEST(SourceTreeTest, AChainOfAnyDepthIsDecryptedWithAFewDescriptors) {
  TempDir T;
  const std::string Src = T.Path + "/src", Dst = T.Path + "/dst";
  MakeDir(Src);
  MakeDir(Dst);
  constexpr int Depth = 16000, Every = 4000;
  ASSERT_EQ(MakeChain(Src, "a", Depth, Every), Depth / Every);

  const DescriptorLimit Limit(256);
  const int Before = OpenDescriptors();
  int Most = 0;
  TFolderRun Run(Src, Dst);
  const TSourceListing& L = Run.List();
  ASSERT_EQ(L.Files.size(), static_cast<size_t>(Depth / Every));
  EXPECT_TRUE(L.Unlisted.empty());
  EXPECT_EQ(L.Folders.size(), static_cast<size_t>(Depth + 1));
  for (size_t F = 0; F < L.Files.size(); ++F) {
    Run.DecryptFile(
        F, u"pw",
        [&](std::unique_ptr<TFileStream> File, const std::u16string&, const TAheadKeyRef&) {
          Most = std::max(Most, OpenDescriptors());
          return HeaderSkip(std::move(File));
        });
  }
  EXPECT_LE(Most - Before, 2 * static_cast<int>(TFolderWalk::MaxHeld) + 8);

  // Each file at its level below the destination, read back through handles.
  int Fd = ::open(Dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int Level = 1; Level <= Depth && Fd >= 0; ++Level) {
    const int Sub = ::openat(Fd, "a", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(Fd);
    Fd = Sub;
    if (Level % Every != 0 || Fd < 0) continue;
    const std::string Name = "f" + std::to_string(Level);
    const int H = ::openat(Fd, Name.c_str(), O_RDONLY | O_CLOEXEC);
    char Buffer[32] = {};
    const ssize_t N = H >= 0 ? ::read(H, Buffer, sizeof Buffer) : -1;
    if (H >= 0) ::close(H);
    EXPECT_EQ(std::string(Buffer, N > 0 ? static_cast<size_t>(N) : 0), "L" + std::to_string(Level));
  }
  ASSERT_GE(Fd, 0) << "the destination chain is not complete";
  ::close(Fd);
}

// The peak memory of listing a chain 4,000 deep of 255-byte names: each name
// is kept once, so it stays near the names' own megabyte (a path per level
// would take gigabytes). Measured in a child process.
TEST(SourceTreeTest, ListingADeepChainTakesMemoryInProportionToItsNames) {
#if defined(MORVANE_TEST_ASAN) || defined(MORVANE_TEST_TSAN)
  GTEST_SKIP() << "the sanitizer keeps freed memory in quarantine, so the peak says nothing here";
#endif
  TempDir T;
  const std::string Src = T.Path + "/src", Dst = T.Path + "/dst";
  MakeDir(Src);
  MakeDir(Dst);
  MakeChain(Src, std::string(255, 'n'), 4000);
  std::fflush(nullptr);
  int Pipe[2];
  ASSERT_EQ(::pipe(Pipe), 0);
  const pid_t Child = ::fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    rusage U{};
    ::getrusage(RUSAGE_SELF, &U);
    long Values[3] = {U.ru_maxrss, 0, 0};
    try {
      TFolderRun Run(Src, Dst);
      Values[2] = static_cast<long>(Run.List().Folders.size());
      Values[2] = Run.DestinationInsideSource() ? -1 : Values[2];
    } catch (...) {
    }
    ::getrusage(RUSAGE_SELF, &U);
    Values[1] = U.ru_maxrss;
    const ssize_t Ignored = ::write(Pipe[1], Values, sizeof Values);
    (void)Ignored;
    ::_exit(0);
  }
  ::close(Pipe[1]);
  long Values[3] = {};
  const ssize_t N = ::read(Pipe[0], Values, sizeof Values);
  ::close(Pipe[0]);
  ::waitpid(Child, nullptr, 0);
  ASSERT_EQ(N, static_cast<ssize_t>(sizeof Values));
  EXPECT_EQ(Values[2], 4001);
  EXPECT_LT(Values[1] - Values[0], 20 * 1024) << "KiB more at the peak";
}

// The lookup of a folder below a held one, by the kernel and one name at a
// time: the same answers, links never followed, paths past the system's
// limit.
TEST(SourceTreeTest, LookUpBelowFindsOnlyRealFoldersBelow) {
  TempDir T;
  MakeDir(T.Path + "/a");
  MakeDir(T.Path + "/a/b");
  MakeDir(T.Path + "/outside");
  WriteFile(T.Path + "/a/file", "");
  ASSERT_EQ(::symlink("b", (T.Path + "/a/link").c_str()), 0);
  ASSERT_EQ(::symlink("../outside", (T.Path + "/a/out").c_str()), 0);
  MakeDir(T.Path + "/deep");
  const std::string Long(200, 'l');
  MakeChain(T.Path + "/deep", Long, 40);
  std::string Deep = "deep";
  for (int I = 0; I < 40; ++I) Deep += "/" + Long;
  const int Top = ::open(T.Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(Top, 0);
  auto IdAt = [&](const std::string& Rel) {
    TFileIdentity Id;
    EXPECT_TRUE(IdentityAt(Top, Rel, Id)) << Rel.substr(0, 40);
    return Id;
  };
  // The deepest folder, reached through handles.
  TFileIdentity DeepId;
  int Fd = ::openat(Top, "deep", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int I = 0; I < 40 && Fd >= 0; ++I) {
    const int Sub = ::openat(Fd, Long.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(Fd);
    Fd = Sub;
  }
  ASSERT_TRUE(Fd >= 0 && IdentityOf(Fd, DeepId));
  ::close(Fd);
  const struct {
    std::string Relative;
    int Err;
  } Cases[] = {
      {"a", 0},
      {"a/b", 0},
      {"", 0},
      {Deep, 0},
      {"a/link", ELOOP},
      {"a/out", ELOOP},
      {"a/link/x", ELOOP},
      {"a/file", ENOTDIR},
      {"a/missing", ENOENT},
  };
  for (const bool Kernel : {true, false}) {
    for (const auto& C : Cases) {
      SCOPED_TRACE((Kernel ? "kernel: " : "by name: ") + C.Relative.substr(0, 40));
      TFileIdentity Id;
      EXPECT_EQ((Kernel ? LookUpBelow : LookUpByName)(Top, C.Relative, Id), C.Err);
      if (C.Err == 0) {
        EXPECT_TRUE(
            Id.SameHeld(C.Relative == Deep ? DeepId : IdAt(C.Relative.empty() ? "." : C.Relative)));
      }
    }
  }
  ::close(Top);
}

// A tree of its own over real folders, for the walk alone: a chain 0 -> 1 ->
// ... -> N, each folder known by its identity when made.
class ChainTree : public TWalkedTree {
 public:
  ChainTree(const std::string& Top, int Depth) {
    MakeChain(Top, "c", Depth);
    const int Fd = ::open(Top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int I = 0; I <= Depth; ++I) {
      TFileIdentity Id;
      if (!IdentityAt(Fd, Path(I), Id)) throw std::runtime_error("no level " + std::to_string(I));
      Ids.push_back(Id);
      Chain.push_back({I == 0 ? 0u : I - 1u, static_cast<size_t>(I), I == 0 ? "" : "c", Id, 0});
    }
    ::close(Fd);
    FFolders = &Chain;
  }
  // Level I's path below the top.
  static std::string Path(int I) {
    std::string P = ".";
    for (int L = 0; L < I; ++L) P += "/c";
    return P;
  }
  int Enter(int At, size_t Folder) override {
    ++Entered;
    const int H = OpenFolderBelow(At, "c");
    TFileIdentity Id;
    if (H < 0 || !IdentityOf(H, Id) || !Expects(Folder, Id)) {
      if (H >= 0) ::close(H);
      throw Exception("not the folder " + std::to_string(Folder));
    }
    return H;
  }
  bool Expects(size_t Folder, const TFileIdentity& Id) const override {
    return Ids[Folder].MayStillBe(Id);
  }
  TPlaceAnswer TopThere() const override { return TPlaceAnswer(); }
  [[noreturn]] void Lost(size_t Folder, int Err) const override {
    throw Exception("folder " + std::to_string(Folder) + " lost: " + std::strerror(Err));
  }

  std::vector<TFileIdentity> Ids;
  std::vector<TListedFolder> Chain;
  int Entered = 0;
};

TFileIdentity IdOf(int Handle) {
  TFileIdentity Id;
  EXPECT_TRUE(IdentityOf(Handle, Id));
  return Id;
}

// A chain of Depth levels in a scratch folder of its own, its top held.
struct HeldChain {
  explicit HeldChain(int Depth)
      : Tree(T.Path, Depth), Top(::open(T.Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  TempDir T;
  ChainTree Tree;
  TFolderHandle Top;
};

// Down and up and down again costs the steps between the folders, with a
// bounded number of handles; the way up through ".." is checked, and a
// folder moved away is not taken for the one that was there.
TEST(SourceTreeTest, TheWalkMovesStepByStepAndChecksTheWayUp) {
  HeldChain C(60);
  const std::string& Path = C.T.Path;
  ChainTree& Tree = C.Tree;
  ASSERT_GE(C.Top.Handle(), 0);
  {
    const int Before = OpenDescriptors();
    TFolderWalk Walk(C.Top.Handle(), Tree);
    EXPECT_TRUE(IdOf(Walk.Reach(60)).SameHeld(Tree.Ids[60]));
    EXPECT_EQ(Tree.Entered, 60);
    EXPECT_LE(OpenDescriptors() - Before, static_cast<int>(TFolderWalk::MaxHeld));
    // Up by ".." and down again: no walk from the top.
    EXPECT_TRUE(IdOf(Walk.Reach(20)).SameHeld(Tree.Ids[20]));
    EXPECT_TRUE(IdOf(Walk.Reach(22)).SameHeld(Tree.Ids[22]));
    EXPECT_EQ(Tree.Entered, 62);
    EXPECT_LE(OpenDescriptors() - Before, static_cast<int>(TFolderWalk::MaxHeld));

    // Level 10 moved out of the chain while the walk is below it: going up,
    // ".." of level 10 is no longer level 9, so level 9 is reached again from
    // the top and checked; below it, level 10 is gone.
    EXPECT_TRUE(IdOf(Walk.Reach(40)).SameHeld(Tree.Ids[40]));
    std::string Ten = Path;
    for (int I = 0; I < 10; ++I) Ten += "/c";
    ASSERT_EQ(::rename(Ten.c_str(), (Path + "/moved").c_str()), 0);
    EXPECT_TRUE(IdOf(Walk.Reach(5)).SameHeld(Tree.Ids[5]));
    EXPECT_THROW(Walk.Reach(30), Exception);
    // Another folder in its place is refused the same way.
    MakeDir(Ten);
    EXPECT_THROW(Walk.Reach(10), Exception);
    EXPECT_TRUE(IdOf(Walk.Reach(9)).SameHeld(Tree.Ids[9]));
  }
}

// The way up to a folder goes only through the levels it needs: folders moved
// or replaced below it do not keep the walk from it.
TEST(SourceTreeTest, TheWayUpIsNotBarredByFoldersMovedBelowTheFolderReached) {
  HeldChain C(40);
  const std::string& Path = C.T.Path;
  ChainTree& Tree = C.Tree;
  ASSERT_GE(C.Top.Handle(), 0);
  {
    TFolderWalk Walk(C.Top.Handle(), Tree);
    EXPECT_TRUE(IdOf(Walk.Reach(40)).SameHeld(Tree.Ids[40]));
    // Level 20 moved away with all below it and another folder made in its
    // place; then level 23 moved out of it, so ".." of level 23 leads
    // elsewhere.
    const std::string Twenty = Path + "/" + ChainTree::Path(20);
    ASSERT_EQ(::rename(Twenty.c_str(), (Path + "/m20").c_str()), 0);
    MakeDir(Twenty);
    ASSERT_EQ(::rename((Path + "/m20/c/c/c").c_str(), (Path + "/m23").c_str()), 0);
    EXPECT_TRUE(IdOf(Walk.Reach(15)).SameHeld(Tree.Ids[15]));
    EXPECT_THROW(Walk.Reach(21), Exception);
  }
}

// Going up without answering for the folder reached, as the listing does, each
// parent met through ".." must be the folder expected there and must still
// hold the folder it was reached from under that folder's name: here the
// shallowest held level was moved under a look-alike chain outside the tree,
// whose parent holds no folder of the child's name, or another folder under
// it. Each check alone catches one of the cases; the walk then goes down again
// from the top.
TEST(SourceTreeTest, TheWayUpWithoutAnAnswerChecksEachParent) {
  // Expects what a volume that makes numbers up can tell: the device alone.
  struct LooseChainTree : ChainTree {
    using ChainTree::ChainTree;
    bool Expects(size_t Folder, const TFileIdentity& Id) const override {
      return Ids[Folder].Device == Id.Device;
    }
  };
  const struct {
    const char* Name;
    bool Loose;        // the tree can tell folders apart by device alone
    const char* Kept;  // the name the moved level has in the look-alike chain
    bool Other;        // the look-alike parent holds another folder under "c"
  } Cases[] = {{"a parent that is not the folder expected", false, "c", false},
               {"a parent that no longer holds the folder under its name", true, "d", false},
               {"a parent that holds another folder under its name", true, "d", true}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TempDir T;
    std::unique_ptr<ChainTree> Tree = C.Loose ? std::make_unique<LooseChainTree>(T.Path, 40)
                                              : std::make_unique<ChainTree>(T.Path, 40);
    const TFolderHandle Top(::open(T.Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(Top.Handle(), 0);
    TFolderWalk Walk(Top.Handle(), *Tree);
    Walk.GoTo(40);
    // The levels held are the deepest 12: the shallowest is level 29.
    const int Shallowest = 40 - static_cast<int>(TFolderWalk::MaxHeld) + 1;
    // Nine look-alike levels "x/c/c/..." stand for levels 20 to 28.
    std::string LookAlike = T.Path + "/x";
    MakeDir(LookAlike);
    for (int I = 21; I < Shallowest; ++I) MakeDir(LookAlike += "/c");
    ASSERT_EQ(::rename((T.Path + "/" + ChainTree::Path(Shallowest)).c_str(),
                       (LookAlike + "/" + C.Kept).c_str()),
              0);
    if (C.Other) MakeDir(LookAlike + "/c");
    EXPECT_TRUE(IdOf(Walk.GoTo(20)).SameHeld(Tree->Ids[20]));
  }
}

// Reach makes sure the folder in hand is still at its place: a held folder
// moved away since the walk reached it is let go, and the walk goes down again
// from the nearest held folder still at its place, refusing what is not.
TEST(SourceTreeTest, TheWalkReachesOnlyFoldersStillAtTheirPlaces) {
  HeldChain C(30);
  const std::string& Path = C.T.Path;
  ChainTree& Tree = C.Tree;
  ASSERT_GE(C.Top.Handle(), 0);
  {
    TFolderWalk Walk(C.Top.Handle(), Tree);
    EXPECT_TRUE(IdOf(Walk.Reach(30)).SameHeld(Tree.Ids[30]));
    EXPECT_TRUE(Walk.StillThere().There());
    const std::string Level25 = Path + "/" + ChainTree::Path(25);
    ASSERT_EQ(::rename(Level25.c_str(), (Path + "/moved").c_str()), 0);
    // The folder in hand is the same, but not at its place any more.
    EXPECT_EQ(Walk.StillThere().Error(), ENOENT);
    const int Entered = Tree.Entered;
    EXPECT_THROW(Walk.Reach(30), Exception);
    // From level 24, the nearest held level still at its place.
    EXPECT_EQ(Tree.Entered, Entered + 1);
    ASSERT_EQ(::rename((Path + "/moved").c_str(), Level25.c_str()), 0);
    EXPECT_TRUE(IdOf(Walk.Reach(30)).SameHeld(Tree.Ids[30]));
    EXPECT_EQ(Tree.Entered, Entered + 7);
    // A folder moved within the tree, under another name, is not at its place
    // either, though it is the same folder below the same parent.
    const std::string Level30 = Path + "/" + ChainTree::Path(30);
    ASSERT_EQ(::rename(Level30.c_str(), (Level30 + "x").c_str()), 0);
    EXPECT_EQ(Walk.StillThere().Error(), ENOENT);
    EXPECT_THROW(Walk.Reach(30), Exception);
  }
}

// A file system of its own for a walk's chain, where the kernel's record of
// a held folder's place stands for a look-up (a tmpfs), and the chain's top
// held; unmounted when done.
struct ChainOnTmpfs {
  ChainOnTmpfs() : Mounted(::mount("tmpfs", M.c_str(), "tmpfs", 0, "size=8m") == 0) {}
  ~ChainOnTmpfs() {
    for (auto It = Covers.rbegin(); It != Covers.rend(); ++It) ::umount2(It->c_str(), MNT_DETACH);
    if (Mounted) ::umount2(M.c_str(), MNT_DETACH);
  }
  // Mounts Source (a tmpfs when empty) on Where: bound when Source is given.
  bool Cover(const std::string& Where, const std::string& Source = "") {
    const bool Done = Source.empty()
                          ? ::mount("tmpfs", Where.c_str(), "tmpfs", 0, "size=1m") == 0
                          : ::mount(Source.c_str(), Where.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (Done) Covers.push_back(Where);
    return Done;
  }
  TempDir T;
  const std::string M = (MakeDir(T.Path + "/m"), T.Path + "/m");
  const bool Mounted;
  std::vector<std::string> Covers;
};

// A folder on the way covered by a mount while the walk holds a folder below
// it: the held folder is no longer at its place, though nothing of its own
// path changed; once the mount is gone, it is again.
TEST(SourceTreeTest, AFolderOnTheWayCoveredByAMountHidesTheFoldersBelowIt) {
  if (const std::string Why = privilege::MountRefusal(); !Why.empty()) GTEST_SKIP() << Why;
  ChainOnTmpfs F;
  ASSERT_TRUE(F.Mounted);
  ChainTree Tree(F.M, 20);
  const TFolderHandle Top(::open(F.M.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  TFolderWalk Walk(Top.Handle(), Tree);
  EXPECT_TRUE(IdOf(Walk.Reach(20)).SameHeld(Tree.Ids[20]));
  EXPECT_TRUE(Walk.StillThere().There());
  const std::string Ten = F.M + "/" + ChainTree::Path(10);
  ASSERT_TRUE(F.Cover(Ten));
  EXPECT_EQ(Walk.StillThere().Error(), ENOENT);
  EXPECT_THROW(Walk.Reach(20), Exception);
  ASSERT_EQ(::umount2(Ten.c_str(), MNT_DETACH), 0);
  F.Covers.pop_back();
  EXPECT_TRUE(IdOf(Walk.Reach(20)).SameHeld(Tree.Ids[20]));
}

// The top is a folder of a file system bound elsewhere: a held folder moved
// out of the bound folder, to where the file system's own path spells the
// held folder's place, is not at its place.
TEST(SourceTreeTest, AFolderMovedOutOfABoundFolderIsNotTakenForOneInIt) {
  if (const std::string Why = privilege::MountRefusal(); !Why.empty()) GTEST_SKIP() << Why;
  ChainOnTmpfs F;
  ASSERT_TRUE(F.Mounted);
  const std::string Inner = F.M + "/inner", B = F.T.Path + "/bound";
  MakeDir(Inner);
  MakeDir(B);
  ASSERT_TRUE(F.Cover(B, Inner));
  ChainTree Tree(B, 6);
  const TFolderHandle Top(::open(B.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  TFolderWalk Walk(Top.Handle(), Tree);
  EXPECT_TRUE(IdOf(Walk.Reach(6)).SameHeld(Tree.Ids[6]));
  const std::string LookAlike = F.M + B;
  ASSERT_EQ(std::system(("mkdir -p '" + LookAlike + "'").c_str()), 0);
  ASSERT_EQ(::rename((Inner + "/c").c_str(), (LookAlike + "/c").c_str()), 0);
  EXPECT_EQ(Walk.StillThere().Error(), ENOENT);
  EXPECT_THROW(Walk.Reach(6), Exception);
}

// Without /proc a file cannot be reopened through the handle it was looked at
// by: it is opened by its name in its folder, reached again. Whatever took
// that name between the look and the opening is not read: another file is
// refused, a link is not followed; a file left alone is read.
TEST(SourceTreeTest, WithoutProcAFileSwappedBetweenTheLookAndTheOpeningIsNotRead) {
  if (const std::string Why = privilege::MountRefusal(); !Why.empty()) GTEST_SKIP() << Why;
  const std::string Why = jail::RunWithoutProc([] {
    ASSERT_NE(::access("/proc/self/fd", F_OK), 0) << "/proc is still there";
    TempDir T;
    const std::string S = T.Path + "/src";
    MakeDir(S);
    MakeDir(T.Path + "/outside");
    for (const char* Name : {"kept", "swapped", "linked"}) WriteFile(S + "/" + Name, Name);
    WriteFile(T.Path + "/other", "other");
    WriteFile(T.Path + "/outside/o", "outside");
    const struct {
      const char* Name;
      std::function<void(const std::string& File)> Swap;
      std::string Expected;  // the content read, or the message
    } Cases[] = {
        {"kept", nullptr, "kept"},
        {"swapped", [&](const std::string& File) { fs::rename(T.Path + "/other", File); },
         "Cannot open file \"" + S + "/swapped\". The file was replaced while it was being opened"},
        {"linked",
         [](const std::string& File) {
           fs::remove(File);
           fs::create_symlink("../outside/o", File);
         },
         "Cannot open file \"" + S + "/linked\". Symbolic link, not followed"},
    };
    TSourceTree Tree(S);
    ASSERT_EQ(Tree.List().Files.size(), 3u);
    for (const auto& C : Cases) {
      SCOPED_TRACE(C.Name);
      const std::string FileName = S + "/" + C.Name;
      std::string Got;
      try {
        const std::unique_ptr<TExaminedFile> Examined = Tree.Examine(0, C.Name, FileName);
        if (C.Swap) C.Swap(FileName);
        const std::unique_ptr<TFileStream> File = Tree.OpenFile(*Examined, 0, C.Name, FileName);
        char Buffer[32];
        Got.assign(Buffer, static_cast<size_t>(File->Read(Buffer, sizeof Buffer)));
      } catch (const Exception& E) {
        Got = E.Message();
      }
      EXPECT_EQ(Got, C.Expected);
    }
  });
  if (!Why.empty()) GTEST_SKIP() << Why;
}

// A run driven without the window, which stops nothing by itself: the source
// or the destination folder moved away, or replaced by a look-alike folder,
// between two files. Each file after that is reported; none is read from the
// source folder where it went or from its look-alike, and nothing is written
// into the destination folder where it went or into its look-alike.
TEST(SourceTreeTest, ARunWithoutTheWindowLeavesAFolderOfTheRunThatLeftItsPlace) {
  const struct {
    const char* Name;
    bool Destination;  // the folder that leaves: the destination, else the source
    bool LookAlike;    // a look-alike folder is made in its place
  } Cases[] = {
      {"source moved away", false, false},
      {"source replaced by a look-alike", false, true},
      {"destination moved away", true, false},
      {"destination replaced by a look-alike", true, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TempDir T;
    const std::string S = T.Path + "/src", D = T.Path + "/dst", Gone = T.Path + "/gone";
    MakeDir(S);
    MakeDir(S + "/a");
    MakeDir(D);
    const char* const Names[] = {"t0", "t1", "a/f0", "a/f1"};
    for (const char* Name : Names) WriteFile(S + "/" + Name, std::string(16, 'h') + Name);
    TFolderRun Run(S, D);
    Run.SetKeysAheadWorkers(0);
    const TSourceListing& L = Run.List();
    ASSERT_EQ(L.Files.size(), 4u);
    const std::string First = L.FilePath(0);
    std::vector<std::string> Read;
    std::map<std::string, std::string> Failed;
    for (size_t F = 0; F < L.Files.size(); ++F) {
      if (F == 1) {
        const std::string& Leaving = C.Destination ? D : S;
        fs::rename(Leaving, Gone);
        if (C.LookAlike) MakeDir(Leaving);
        if (C.LookAlike && !C.Destination) {
          MakeDir(S + "/a");
          for (const char* Name : Names) WriteFile(S + "/" + Name, std::string(16, 'h') + "FAKE");
        }
      }
      try {
        Run.DecryptFile(
            F, u"pw",
            [&](std::unique_ptr<TFileStream> File, const std::u16string&, const TAheadKeyRef&) {
              Read.push_back(File->FileName());
              return HeaderSkip(std::move(File));
            });
      } catch (const Exception& E) {
        Failed[L.FilePath(F)] = E.Message();
      }
    }
    std::map<std::string, std::string> Expected;
    for (size_t F = 1; F < L.Files.size(); ++F) {
      const std::string Relative = L.FilePath(F);
      Expected[Relative] =
          C.Destination ? "Cannot create file \"" + D + "//" + Relative +
                              "\". The destination directory was moved or removed during the run"
                        : "Cannot open folder \"" + S + "\". Moved or removed during the run";
    }
    EXPECT_EQ(Failed, Expected);
    if (!C.Destination) {
      EXPECT_EQ(Read, std::vector<std::string>{S + "/" + First});
      EXPECT_EQ(ReferenceListing(D), std::vector<std::string>{First});
    } else {
      EXPECT_EQ(ReadFile(Gone + "/" + First), First);
      EXPECT_EQ(ReferenceListing(Gone), std::vector<std::string>{First});
      if (C.LookAlike) {
        EXPECT_EQ(ReferenceListing(D), std::vector<std::string>{});
      }
    }
  }
}

}  // namespace
