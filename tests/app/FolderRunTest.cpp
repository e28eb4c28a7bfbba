// The folder run driven through the real window: the button is clicked, every
// dialog is answered by the test, and each source file is read through a
// stand-in stream that yields the bytes after a 16-byte header unchanged, so
// the run's own behaviour (listing, paths, copying, errors, progress, pages)
// is checked apart from the decryption.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstring>
#include <map>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileTreeSupport.h"
#include "PrivilegeSupport.h"
#include "UiTestSupport.h"
#include "VolumeSupport.h"
#include "WindowRunTest.h"
#include "app/UMain.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"

namespace {

using namespace filetree;
using namespace uitest;
namespace fs = std::filesystem;

const std::string SourceMissing =
    "Original directory containing Morvane encrypted-files does not exist. Please, specify an "
    "existing folder containing Morvane-encrypted files.";
const std::string SourceEmpty = "Nothing to decrypt. Original (Morvane) directory is empty.";
const std::string DestinationMissing =
    "Destination directory does not exist. Please, specify an existing folder where your "
    "decrypted files will be stored.";
const std::string DestinationNotEmpty =
    "Destination directory is not empty. Please, specify an empty existing folder where your "
    "decrypted files will be stored.";
const std::string DestinationNotWritable =
    "Destination directory cannot be written to. Please, specify an empty existing folder you may "
    "write to, where your decrypted files will be stored.";
const std::string InsideSource =
    "Destination directory is inside the original (Morvane) directory. Please, specify an empty "
    "existing folder outside of it where your decrypted files will be stored.";

// The payload of a file laid out as a 16-byte header and the content.
class HeaderSkipStream : public TStream {
 public:
  // Over the file the run opened, past the header, as a reader that has
  // taken the header in.
  explicit HeaderSkipStream(std::unique_ptr<TFileStream> File) : FFile(std::move(File)) {
    FFile->Seek(16, TSeekOrigin::soBeginning);
  }
  using TStream::Read;
  using TStream::Write;
  int32_t Read(void* Buffer, int32_t Count) override { return FFile->Read(Buffer, Count); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    if (Origin == TSeekOrigin::soBeginning) Offset += 16;
    return FFile->Seek(Offset, Origin) - 16;
  }

 private:
  std::unique_ptr<TFileStream> FFile;
};

// What the window showed when the run opened a source file.
struct OpenCall {
  std::string FileName;
  std::u16string Password;
  int Access;  // how the file was opened: O_RDONLY ...
  std::u16string Item;
  std::u16string Activity;
  std::u16string Page;
  int32_t Progress;
  bool BarVisible;
};

// Every message dialog with the page showing when it came up.
struct ShownDialog {
  TMessageDialogRequest Request;
  std::u16string Page;
};

class FolderRunTest : public WindowRunTest {
 protected:
  // The folders are made by each test.
  FolderRunTest() : WindowRunTest("src", "dst", false) {}
  void SetUp() override {
    WindowRunTest::SetUp();
    SetUpFactory();
  }
  void MessageShown(const TMessageDialogRequest& Request) override {
    Dialogs.push_back({Request, Form->Notebook1->ActivePage()});
  }

  // The window's source files are read through the stand-in, and recorded;
  // the run reads headers ahead for three workers all the same.
  void SetUpFactory() {
    Form->KeysAheadWorkers = 3;
    Form->OpenSourceStream = [this](std::unique_ptr<TFileStream> File,
                                    const std::u16string& Password,
                                    const TAheadKeyRef&) -> std::unique_ptr<TStream> {
      const std::string FileName = File->FileName();
      Opens.push_back({FileName, Password, ::fcntl(File->Handle(), F_GETFL) & O_ACCMODE,
                       Form->lbItem->Caption(), Form->lbActivity->Caption(),
                       Form->Notebook1->ActivePage(), Form->PBar->Position(),
                       Form->PBar->Visible()});
      if (OnOpen) OnOpen(FileName);
      return std::make_unique<HeaderSkipStream>(std::move(File));
    };
  }

  // Types the three inputs and clicks "DECRYPT NOW"; the source tree must be
  // the same afterwards.
  void Run(const std::string& Source, const std::string& Destination,
           const std::u16string& Password = u"pa\u00DFword") {
    const Snapshot Before = TakeSnapshot(Source);
    Click(Source, Destination, Password);
    EXPECT_EQ(TakeSnapshot(Source), Before) << "the source tree changed";
  }

  // The same, for runs during which the test changes the source tree.
  void Click(const std::string& Source, const std::string& Destination,
             const std::u16string& Password = u"pw") {
    Form->DirEdit1->SetText(UTF8ToUTF16(Source));
    Form->DirEdit2->SetText(UTF8ToUTF16(Destination));
    Form->PassEdit->SetText(Password);
    ASSERT_TRUE(Form->DoBtn->Enabled());
    Form->DoBtn->Click();
  }

  // A fresh window for the next run, with nothing recorded yet.
  void FreshWindow() {
    Form = std::make_unique<TForm1>();
    SetUpFactory();
    Opens.clear();
    Dialogs.clear();
  }

  std::vector<std::string> Messages() const {
    std::vector<std::string> Out;
    for (const auto& D : Dialogs) Out.push_back(D.Request.Message);
    return Out;
  }

  static std::string FileError(const std::string& FileName, const std::string& Message) {
    return "Error processing file \"" + FileName + "\": " + Message;
  }

  // A fresh volume of Kind mounted at Dir/volume for the test, or null with
  // Why set when it cannot be had here.
  std::unique_ptr<volume::LoopVolume> MountVolume(volume::TKind Kind, std::string& Why) {
    Why = volume::Refusal(Kind);
    if (!Why.empty()) return nullptr;
    MakeDir(Dir.Path + "/volume");
    auto Volume =
        std::make_unique<volume::LoopVolume>(Dir.Path + "/volume.img", Dir.Path + "/volume", Kind);
    if (Volume->Mounted) return Volume;
    ADD_FAILURE() << "the volume could not be made or mounted";
    Why = "no volume";
    return nullptr;
  }
  // Makes the folder Name on the volume MountVolume mounted and gives its
  // path.
  std::string VolumeFolder(const std::string& Name) {
    const std::string Path = Dir.Path + "/volume/" + Name;
    MakeDir(Path);
    return Path;
  }

  std::vector<OpenCall> Opens;
  std::function<void(const std::string&)> OnOpen;
  std::vector<ShownDialog> Dialogs;
};

TEST_F(FolderRunTest, EachCheckShowsItsMessageInOrderAndLeavesTheWindowAsItWas) {
  struct Case {
    const char* Name;
    std::function<void(const std::string& Src, const std::string& Dst)> Make;
    std::string DestinationText;  // empty: the folder "dst"
    const std::string& Message;
  };
  auto Dirs = [](bool Source, bool Destination) {
    return [=](const std::string& S, const std::string& D) {
      if (Source) {
        MakeDir(S);
        WriteFile(S + "/f.bin", "0123456789abcdefX");
      }
      if (Destination) MakeDir(D);
    };
  };
  const Case Cases[] = {
      {"source missing", Dirs(false, false), "", SourceMissing},
      {"source is a file",
       [](auto& S, auto& D) {
         WriteFile(S, "");
         MakeDir(D);
       },
       "", SourceMissing},
      {"source empty", [](auto& S, auto&) { MakeDir(S); }, "", SourceEmpty},
      {"destination missing", Dirs(true, false), "", DestinationMissing},
      {"destination is a file",
       [&](auto& S, auto& D) {
         Dirs(true, false)(S, D);
         WriteFile(D, "");
       },
       "", DestinationMissing},
      {"hidden file in destination",
       [&](auto& S, auto& D) {
         Dirs(true, true)(S, D);
         WriteFile(D + "/.hidden", "");
       },
       "", DestinationNotEmpty},
      {"empty subfolder in destination",
       [&](auto& S, auto& D) {
         Dirs(true, true)(S, D);
         MakeDir(D + "/sub");
       },
       "", DestinationNotEmpty},
      {"destination is the root folder", Dirs(true, false), "/", DestinationNotEmpty},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TempDir T;
    const std::string S = T.Path + "/src", D = T.Path + "/dst";
    C.Make(S, D);
    // A fresh window for each case.
    Form = std::make_unique<TForm1>();
    SetUpFactory();
    Dialogs.clear();
    Run(S, C.DestinationText.empty() ? D : C.DestinationText);
    ASSERT_EQ(Dialogs.size(), 1u);
    const TMessageDialogRequest& R = Dialogs[0].Request;
    EXPECT_EQ(R.Message, C.Message);
    EXPECT_EQ(R.Caption, "Error");
    EXPECT_EQ(R.DlgType, TMsgDlgType::mtError);
    EXPECT_EQ(R.Buttons, TMsgDlgButtons{TMsgDlgBtn::mbOK});
    EXPECT_EQ(R.HelpCtx, 0);
    EXPECT_EQ(R.DefaultButton, TMsgDlgBtn::mbOK);
    EXPECT_EQ(Form->Notebook1->ActivePage(), u"SelectPage");
    EXPECT_EQ(Form->lbItem->Caption(), u"idle");
    EXPECT_TRUE(Opens.empty());
    EXPECT_EQ(Form->DirEdit1->Text(), UTF8ToUTF16(S));
  }
}

TEST_F(FolderRunTest, AfterAFailedCheckTheUserMayCorrectAndRunAgain) {
  MakeDir(Src);
  WriteFile(Src + "/f.bin", "0123456789abcdefplain");
  Run(Src, Dst);
  EXPECT_EQ(Messages(), std::vector<std::string>{DestinationMissing});
  // A refused click keeps the password for the next try.
  EXPECT_FALSE(Form->PassEdit->Text().empty());
  MakeDir(Dst);
  Form->DoBtn->Click();
  EXPECT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Form->Notebook1->ActivePage(), u"DonePage");
  EXPECT_EQ(ReadFile(Dst + "/f.bin"), "plain");
  // Once the run has ended the password is cleared from its field.
  EXPECT_EQ(Form->PassEdit->Text(), u"");
}

TEST_F(FolderRunTest, OnlyEmptySubfoldersPassTheChecksAndWriteNothing) {
  MakeDir(Src);
  MakeDir(Src + "/a");
  MakeDir(Src + "/a/b");
  MakeDir(Dst);
  Run(Src, Dst);
  EXPECT_TRUE(Dialogs.empty());
  EXPECT_TRUE(Opens.empty());
  EXPECT_EQ(Form->Notebook1->ActivePage(), u"DonePage");
  EXPECT_EQ(Form->lbActivity->Caption(), u"Decrypting file:");
  EXPECT_TRUE(Form->PBar->Visible());
  EXPECT_EQ(Form->Label5->Caption(), u"You may close this program now...");
  EXPECT_TRUE(TakeSnapshot(Dst).empty());
}

// Source and destination texts with and without a trailing "/".
class FolderRunTreeTest : public FolderRunTest,
                          public ::testing::WithParamInterface<std::pair<bool, bool>> {};

TEST_P(FolderRunTreeTest, EveryFileAtEveryDepthIsWrittenToTheSameRelativePath) {
  const std::vector<std::string> Folders = {
      "/a",          "/a/deeper",          "/a/deeper/deepest",
      "/a/empty",    "/with space",        "/\xE6\x97\xA5\xE6\x9C\xAC",
      "/only-empty", "/only-empty/inside", "/\xFF-folder"};
  const std::vector<std::pair<std::string, size_t>> Files = {
      {"/top.bin", 100},
      {"/.hidden", 40},
      {"/exactly-header", 16},
      {"/a/one", 17},
      {"/a/deeper/deepest/two", 61440 + 16},
      {"/a/deeper/large", 200000},
      {"/with space/three four.txt", 33},
      {"/\xE6\x97\xA5\xE6\x9C\xAC/caf\xC3\xA9.doc", 64},
      {"/a/\xFF\xFE not utf-8", 50},
      {"/\xFF-folder/x", 20},
  };
  MakeDir(Src);
  MakeDir(Dst);
  for (const auto& F : Folders) MakeDir(Src + F);
  unsigned Seed = 1;
  for (const auto& [Name, Size] : Files) WriteFile(Src + Name, PatternBytes(Size, Seed++));

  const auto [SourceSlash, DestinationSlash] = GetParam();
  Run(Src + (SourceSlash ? "/" : ""), Dst + (DestinationSlash ? "/" : ""), u"s3cret \u00E9");

  EXPECT_TRUE(Messages().empty()) << Messages()[0];
  EXPECT_EQ(Form->Notebook1->ActivePage(), u"DonePage");
  EXPECT_EQ(Form->Label5->Caption(), u"You may close this program now...");

  // Every file written with its payload; folders only where files are.
  std::set<std::string> Expected;
  for (const auto& [Name, Size] : Files) {
    EXPECT_EQ(ReadFile(Dst + Name), ReadFile(Src + Name).substr(16)) << Name;
    for (size_t At = Name.find('/', 1); At != std::string::npos; At = Name.find('/', At + 1))
      Expected.insert(Name.substr(0, At));
    Expected.insert(Name);
  }
  std::set<std::string> Written;
  for (const auto& [Name, Entry] : TakeSnapshot(Dst)) Written.insert(Name);
  EXPECT_EQ(Written, Expected);

  ASSERT_EQ(Opens.size(), Files.size());
  for (const OpenCall& Call : Opens) {
    EXPECT_EQ(Call.Access, O_RDONLY);
    EXPECT_EQ(Call.Password, u"s3cret \u00E9");
    EXPECT_EQ(Call.Item, UTF8ToUTF16(BytesToDisplayText(Call.FileName)));
    EXPECT_EQ(Call.FileName.rfind(Src + "/", 0), 0u) << Call.FileName;
    EXPECT_EQ(Call.FileName.find("//"), std::string::npos) << Call.FileName;
  }
  const auto NotUtf8 = std::find_if(Opens.begin(), Opens.end(), [&](const OpenCall& C) {
    return C.FileName == Src + "/a/\xFF\xFE not utf-8";
  });
  ASSERT_NE(NotUtf8, Opens.end());
  EXPECT_EQ(NotUtf8->Item, UTF8ToUTF16(Src) + u"/a/<0xFF><0xFE> not utf-8");
}

INSTANTIATE_TEST_SUITE_P(Slashes, FolderRunTreeTest,
                         ::testing::Values(std::pair{false, false}, std::pair{true, true},
                                           std::pair{false, true}));

TEST_F(FolderRunTest, EachFailingFileIsReportedAndTheRunGoesOn) {
  MakeDir(Src);
  WriteFile(Src + "/good1", "0123456789abcdefone");
  WriteFile(Src + "/short.bin", "12345");
  ASSERT_EQ(::symlink("gone", (Src + "/gone.bin").c_str()), 0);
  ASSERT_EQ(::mkfifo((Src + "/pipe").c_str(), 0644), 0);
  WriteFile(Src + "/good2", "0123456789abcdeftwo");
  // A file whose source vanished after the listing.
  WriteFile(Src + "/vanished", "0123456789abcdef");
  OnOpen = [this](const std::string& FileName) {
    if (FileName == Src + "/good2") ::unlink((Src + "/vanished").c_str());
  };
  MakeDir(Dst);
  const std::string DstText = Dst;
  const bool Root = ::geteuid() == 0;
  if (!Root) {
    WriteFile(Src + "/locked", "0123456789abcdef");
    ::chmod((Src + "/locked").c_str(), 0);
  }

  // The vanished file's listing entry is gone from the tree afterwards.
  const Snapshot Before = TakeSnapshot(Src);
  Form->DirEdit1->SetText(UTF8ToUTF16(Src));
  Form->DirEdit2->SetText(UTF8ToUTF16(DstText));
  Form->PassEdit->SetText(u"pw");
  Form->DoBtn->Click();
  Snapshot After = TakeSnapshot(Src);
  After["/vanished"] = Before.at("/vanished");
  EXPECT_EQ(After, Before);

  std::set<std::string> Expected = {
      FileError(Src + "/short.bin", "Range check error"),
      FileError(Src + "/gone.bin",
                "Cannot open file \"" + Src + "/gone.bin\". Symbolic link, not followed"),
      FileError(Src + "/pipe", "Cannot open file \"" + Src + "/pipe\". Not a regular file"),
  };
  // Listed before good2 or after it.
  if (!Exists(DstText + "/vanished"))
    Expected.insert(FileError(
        Src + "/vanished", "Cannot open file \"" + Src + "/vanished\". No such file or directory"));
  if (!Root)
    Expected.insert(
        FileError(Src + "/locked", "Cannot open file \"" + Src + "/locked\". Permission denied"));
  const std::vector<std::string> Shown = Messages();
  EXPECT_EQ(std::set<std::string>(Shown.begin(), Shown.end()), Expected);
  EXPECT_EQ(Shown.size(), Expected.size());
  for (const auto& D : Dialogs) EXPECT_EQ(D.Page, u"DoPage");

  EXPECT_EQ(ReadFile(DstText + "/good1"), "one");
  EXPECT_EQ(ReadFile(DstText + "/good2"), "two");
  // A destination created before its copy failed stays, empty.
  EXPECT_EQ(ReadFile(DstText + "/short.bin"), "");
  EXPECT_FALSE(Exists(DstText + "/gone.bin"));
  EXPECT_FALSE(Exists(DstText + "/pipe"));
  EXPECT_EQ(Form->Notebook1->ActivePage(), u"DonePage");
  EXPECT_EQ(Form->Label5->Caption(),
            UTF8ToUTF16("Not every file was decrypted: " + std::to_string(Expected.size()) +
                        " errors were shown."));
  if (!Root) ::chmod((Src + "/locked").c_str(), 0600);
}

TEST_F(FolderRunTest, AFolderThatCannotBeListedIsReportedAndTheRunGoesOn) {
  MakeDir(Src);
  MakeDir(Src + "/sub");
  WriteFile(Src + "/sub/a", "0123456789abcdefA");
  WriteFile(Src + "/b", "0123456789abcdefB");
  // A link back to the source folder is not followed.
  ASSERT_EQ(::symlink("..", (Src + "/sub/loop").c_str()), 0);
  std::set<std::string> Expected = {FileError(
      Src + "/sub/loop", "Cannot open file \"" + Src + "/sub/loop\". Symbolic link, not followed")};
  if (::geteuid() != 0) {
    MakeDir(Src + "/locked");
    WriteFile(Src + "/locked/c", "0123456789abcdefC");
    ::chmod((Src + "/locked").c_str(), 0);
    Expected.insert(FileError(Src + "/locked", "Permission denied"));
  }
  MakeDir(Dst);
  Run(Src, Dst);

  const std::vector<std::string> Shown = Messages();
  EXPECT_EQ(std::set<std::string>(Shown.begin(), Shown.end()), Expected);
  EXPECT_EQ(Shown.size(), Expected.size());
  EXPECT_EQ(ReadFile(Dst + "/sub/a"), "A");
  EXPECT_EQ(ReadFile(Dst + "/b"), "B");
  EXPECT_EQ(Opens.size(), 2u);
  EXPECT_EQ(Form->Notebook1->ActivePage(), u"DonePage");
  EXPECT_NE(Form->Label5->Caption(), u"You may close this program now...");
  if (::geteuid() != 0) ::chmod((Src + "/locked").c_str(), 0700);
}

// A chain 3,000 folders deep with a file every 500 levels, clicked in the
// window with the descriptor limit at 256: every file is decrypted at its
// level, without a message.
TEST_F(FolderRunTest, AChainDeeperThanTheDescriptorLimitIsDecryptedWhole) {
  MakeDir(Src);
  MakeDir(Dst);
  ASSERT_EQ(MakeChain(Src, "a", 3000, 500), 6);
  rlimit Saved{};
  ::getrlimit(RLIMIT_NOFILE, &Saved);
  rlimit Low = Saved;
  Low.rlim_cur = std::min<rlim_t>(256, Saved.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &Low);
  Click(Src, Dst);
  ::setrlimit(RLIMIT_NOFILE, &Saved);
  EXPECT_EQ(Messages(), std::vector<std::string>{});
  ASSERT_EQ(Opens.size(), 6u);
  EXPECT_EQ(Form->Label5->Caption(), u"You may close this program now...");
  EXPECT_EQ(Form->ExitCode(), 0);
  // Each written file is read back through its chain of handles.
  int Fd = ::open(Dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int Found = 0;
  for (int Level = 1; Level <= 3000 && Fd >= 0; ++Level) {
    const int Sub = ::openat(Fd, "a", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(Fd);
    Fd = Sub;
    if (Fd >= 0 && Level % 500 == 0) {
      struct stat St {};
      const std::string Name = "f" + std::to_string(Level);
      Found += ::fstatat(Fd, Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0 &&
               St.st_size == static_cast<off_t>(1 + std::to_string(Level).size());
    }
  }
  if (Fd >= 0) ::close(Fd);
  EXPECT_EQ(Found, 6);
}

// A chain 300 folders deep with a file every 10 levels, clicked in the
// window with the descriptor limit at 32, with workers reading ahead and
// without: every file is decrypted, without a message.
TEST_F(FolderRunTest, AChainDeeperThanALowDescriptorLimitIsDecryptedWholeWithOrWithoutWorkers) {
  MakeDir(Src);
  ASSERT_EQ(MakeChain(Src, "a", 300, 10), 30);
  for (const int32_t Workers : {3, 0}) {
    SCOPED_TRACE(Workers > 0 ? "with workers" : "without workers");
    FreshWindow();
    Form->KeysAheadWorkers = Workers;
    const std::string Out = Dst + std::to_string(Workers);
    MakeDir(Out);
    rlimit Saved{};
    ::getrlimit(RLIMIT_NOFILE, &Saved);
    rlimit Low = Saved;
    Low.rlim_cur = std::min<rlim_t>(32, Saved.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &Low);
    Click(Src, Out);
    ::setrlimit(RLIMIT_NOFILE, &Saved);
    EXPECT_EQ(Messages().size(), 0u) << (Messages().empty() ? "" : Messages()[0]);
    EXPECT_EQ(Opens.size(), 30u);
    EXPECT_EQ(Form->ExitCode(), 0);
    std::string Path = Out;
    for (int Level = 1; Level <= 300; ++Level) {
      Path += "/a";
      if (Level % 10 == 0) {
        EXPECT_EQ(ReadFile(Path + "/f" + std::to_string(Level)), "L" + std::to_string(Level));
      }
    }
  }
}

TEST_F(FolderRunTest, TheBarShowsTheShareOfFilesDoneBeforeEachFile) {
  MakeDir(Src);
  MakeDir(Dst);
  for (int I = 0; I < 8; ++I) WriteFile(Src + "/f" + std::to_string(I), "0123456789abcdef");
  Run(Src, Dst);
  ASSERT_EQ(Opens.size(), 8u);
  std::vector<int32_t> Progress;
  for (const OpenCall& Call : Opens) {
    Progress.push_back(Call.Progress);
    EXPECT_TRUE(Call.BarVisible);
    EXPECT_EQ(Call.Activity, u"Decrypting file:");
    EXPECT_EQ(Call.Page, u"DoPage");
  }
  EXPECT_EQ(Progress, (std::vector<int32_t>{0, 12, 25, 38, 50, 62, 75, 88}));
  // Not set again after the last file.
  EXPECT_EQ(Form->PBar->Position(), 88);
  EXPECT_TRUE(Dialogs.empty());
}

TEST_F(FolderRunTest, AnErrorOutsideThePlatformsFamilyEndsTheRunOnTheFinalPage) {
  MakeDir(Src);
  MakeDir(Dst);
  WriteFile(Src + "/f1", "0123456789abcdef");
  WriteFile(Src + "/f2", "0123456789abcdef");
  OnOpen = [](const std::string&) { throw std::runtime_error("device lost"); };
  Run(Src, Dst);
  EXPECT_EQ(Opens.size(), 1u);
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Request.Message, "device lost");
  EXPECT_EQ(Dialogs[0].Page, u"DonePage");
  EXPECT_EQ(Form->Notebook1->ActivePage(), u"DonePage");
  EXPECT_EQ(Form->Label5->Caption(),
            u"Not every file was decrypted: the run was stopped by an error.");
}

const std::string StoppedByAnError =
    "Not every file was decrypted: the run was stopped by an error.";

std::string DestinationLost(const std::string& Folder) {
  return "Destination directory \"" + Folder + "\" was removed or replaced during the run.";
}

std::string SourceLost(const std::string& Folder) {
  return "Original (Morvane) directory \"" + Folder + "\" was removed or replaced during the run.";
}

// A scratch folder of one case's own, with "src" holding the folder Sub, and
// an empty "dst".
struct CaseFolders {
  explicit CaseFolders(const std::string& Sub) {
    MakeDir(S);
    MakeDir(S + "/" + Sub);
    MakeDir(D);
  }
  TempDir T;
  const std::string S = T.Path + "/src", D = T.Path + "/dst";
};

// The files below S, as relative paths, each beginning with "/".
std::vector<std::string> FilesBelow(const std::string& S) {
  std::vector<std::string> Out;
  for (const auto& [Name, Entry] : TakeSnapshot(S))
    if (S_ISREG(std::get<0>(Entry))) Out.push_back(Name);
  return Out;
}

// How many regular files are below Root.
size_t FilesIn(const std::string& Root) {
  return FilesBelow(Root).size();
}

unsigned ModeOf(const std::string& Path) {
  struct stat St {};
  return ::lstat(Path.c_str(), &St) == 0 ? St.st_mode & 07777 : 0xFFFFFFFFu;
}

// Sets a hook of the run through its setter Set while it lives, and puts
// back the one it replaced.
template <typename THook, THook (*Set)(THook)>
struct HookGuard {
  explicit HookGuard(THook Hook) : Previous(Set(std::move(Hook))) {}
  ~HookGuard() { Set(std::move(Previous)); }
  THook Previous;
};
using NamingHookGuard = HookGuard<TNamingHook, SetNamingHook>;
using TakingBackHookGuard = HookGuard<TTakingBackHook, SetTakingBackHook>;
using FolderMadeHookGuard = HookGuard<TFolderMadeHook, SetFolderMadeHook>;

// Writes into the destination file it is given; BeforeWrite may fail the
// write as a file system would (by returning an errno) or act on the tree.
class WriterStandIn : public TStream {
 public:
  WriterStandIn(TStream& File, std::function<int()> BeforeWrite)
      : FFile(File), FBeforeWrite(std::move(BeforeWrite)) {}
  using TStream::Read;
  using TStream::Write;
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (const int Err = FBeforeWrite ? FBeforeWrite() : 0) {
      errno = Err;
      return -1;
    }
    return FFile.Write(Buffer, Count);
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return FFile.Seek(Offset, Origin); }

 private:
  TStream& FFile;
  std::function<int()> FBeforeWrite;
};

// A small file system of its own at Path while it lives (root only).
class TmpfsMount {
 public:
  TmpfsMount(const std::string& Path, const std::string& Options, unsigned long Flags = 0)
      : FPath(Path) {
    Mounted = ::mount("tmpfs", Path.c_str(), "tmpfs", Flags, Options.c_str()) == 0;
  }
  ~TmpfsMount() { Unmount(); }
  // Detached as "umount -l" does: whoever holds a folder of it keeps it.
  void Unmount() {
    if (Mounted) ::umount2(FPath.c_str(), MNT_DETACH);
    Mounted = false;
  }
  bool Mounted = false;

 private:
  std::string FPath;
};

TEST_F(FolderRunTest, SymbolicLinksInTheSourceAreReportedAndNeverFollowed) {
  MakeDir(Src);
  MakeDir(Src + "/sub");
  MakeDir(Src + "/only-links");
  MakeDir(Dir.Path + "/outside");
  WriteFile(Dir.Path + "/outside/secret", "0123456789abcdefSECRET");
  WriteFile(Src + "/a.bin", "0123456789abcdefA");
  WriteFile(Src + "/sub/s.bin", "0123456789abcdefS");
  // The whole file system, a file outside the tree, a folder inside it, and
  // links to links; a folder holding nothing but links.
  const std::pair<std::string, std::string> Links[] = {
      {"/", "/root"},
      {"../outside/secret", "/secret"},
      {"sub", "/sub-again"},
      {"root", "/link-to-link"},
      {"../sub/s.bin", "/only-links/s.bin"},
  };
  for (const auto& [Target, Link] : Links)
    ASSERT_EQ(::symlink(Target.c_str(), (Src + Link).c_str()), 0);
  MakeDir(Dst);
  Run(Src, Dst);

  std::set<std::string> Expected;
  for (const auto& [Target, Link] : Links)
    Expected.insert(FileError(
        Src + Link, "Cannot open file \"" + Src + Link + "\". Symbolic link, not followed"));
  const std::vector<std::string> Shown = Messages();
  EXPECT_EQ(std::set<std::string>(Shown.begin(), Shown.end()), Expected);
  EXPECT_EQ(Shown.size(), Expected.size());
  EXPECT_EQ(Opens.size(), 2u);
  std::set<std::string> Written;
  for (const auto& [Name, Entry] : TakeSnapshot(Dst)) Written.insert(Name);
  EXPECT_EQ(Written, (std::set<std::string>{"/a.bin", "/sub", "/sub/s.bin"}));
  EXPECT_EQ(Form->Label5->Caption(), u"Not every file was decrypted: 5 errors were shown.");
}

TEST_F(FolderRunTest, ADestinationInsideTheSourceIsRefusedBeforeAnythingIsWritten) {
  MakeDir(Src);
  MakeDir(Src + "/a");
  MakeDir(Src + "/a/out");
  WriteFile(Src + "/f.bin", "0123456789abcdefX");
  ASSERT_EQ(::symlink("src/a/out", (Dir.Path + "/alias").c_str()), 0);
  MakeDir(Dst);
  const std::pair<std::string, std::string> Cases[] = {
      {Src + "/a/out", InsideSource},
      {Src + "//a/../a/./out/", InsideSource},
      {Dir.Path + "/alias", InsideSource},
      // The source itself, and a source inside the destination: not empty.
      {Src + "/.", DestinationNotEmpty},
      {Dir.Path, DestinationNotEmpty},
  };
  for (const auto& [Destination, Message] : Cases) {
    SCOPED_TRACE(Destination);
    Dialogs.clear();
    Run(Src, Destination);
    EXPECT_EQ(Messages(), std::vector<std::string>{Message});
    EXPECT_EQ(Form->Notebook1->ActivePage(), u"SelectPage");
  }
  EXPECT_TRUE(Opens.empty());
  // Next to the source, not inside it, the run goes on.
  Dialogs.clear();
  Run(Src + "/a/..", Dst);
  EXPECT_TRUE(Dialogs.empty());
  EXPECT_EQ(ReadFile(Dst + "/f.bin"), "X");
}

// The destination removed, moved away, or replaced by a link while a file is
// being handled: the run stops with one message naming it and creates nothing
// in its place or above it.
TEST_F(FolderRunTest, ADestinationRemovedOrReplacedDuringTheRunStopsIt) {
  const std::string Parent = Dir.Path + "/out";
  const std::string Elsewhere = Dir.Path + "/elsewhere";
  const struct {
    const char* Name;
    std::function<void(const std::string& Dst)> Act;
  } Cases[] = {
      {"parent removed", [&](const std::string&) { fs::remove_all(Parent); }},
      {"moved away, a new folder made",
       [&](const std::string& D) {
         fs::rename(D, Parent + "/old");
         MakeDir(D);
       }},
      {"replaced by a link",
       [&](const std::string& D) {
         fs::rename(D, Parent + "/old");
         ASSERT_EQ(::symlink(Elsewhere.c_str(), D.c_str()), 0);
       }},
  };
  MakeDir(Src);
  MakeDir(Src + "/sub");
  for (int I = 0; I < 3; ++I) WriteFile(Src + "/f" + std::to_string(I), "0123456789abcdefF");
  for (int I = 0; I < 3; ++I) WriteFile(Src + "/sub/g" + std::to_string(I), "0123456789abcdefG");
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    fs::remove_all(Parent);
    fs::remove_all(Elsewhere);
    MakeDir(Parent);
    MakeDir(Elsewhere);
    const std::string D = Parent + "/dst";
    MakeDir(D);
    FreshWindow();
    OnOpen = [&](const std::string&) {
      if (Opens.size() == 3) C.Act(D);
    };
    Run(Src, D);
    const std::vector<std::string> Shown = Messages();
    // The file in hand is reported, then the destination, and nothing more.
    ASSERT_EQ(Shown.size(), 2u);
    EXPECT_EQ(Shown[0].rfind(FileError(Opens.back().FileName, ""), 0), 0u) << Shown[0];
    EXPECT_EQ(Shown[1], DestinationLost(D));
    EXPECT_EQ(Opens.size(), 3u);
    EXPECT_EQ(Form->Label5->Caption(), UTF8ToUTF16(StoppedByAnError));
    EXPECT_TRUE(TakeSnapshot(Elsewhere).empty());
    if (Exists(D)) {
      EXPECT_TRUE(TakeSnapshot(D).empty());
    } else {
      EXPECT_FALSE(Exists(Parent));
    }
  }
}

// Whatever the file system says when a write fails: full, over quota or
// read-only stops the run after that file's message; other failures are one
// message each and the run goes on.
TEST_F(FolderRunTest, ADestinationThatCanTakeNoMoreStopsTheRunAfterOneMessage) {
  MakeDir(Src);
  for (int I = 0; I < 4; ++I) WriteFile(Src + "/f" + std::to_string(I), "0123456789abcdefF");
  const struct {
    int Err;
    bool Stops;
  } Cases[] = {{ENOSPC, true}, {EDQUOT, true}, {EROFS, true}, {EIO, false}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::strerror(C.Err));
    const std::string D = Dir.Path + "/dst" + std::to_string(C.Err);
    MakeDir(D);
    FreshWindow();
    Form->OpenDestinationStream = [&](TStream& File) {
      const bool Fails = Opens.size() >= 2;
      return std::make_unique<WriterStandIn>(File, [&C, Fails] { return Fails ? C.Err : 0; });
    };
    Run(Src, D);
    const std::string Failure = std::string("Stream write error: ") + std::strerror(C.Err);
    std::vector<std::string> Expected;
    for (size_t I = 1; I < (C.Stops ? 2u : Opens.size()); ++I)
      Expected.push_back(FileError(Opens[I].FileName, Failure));
    EXPECT_EQ(Messages(), Expected);
    EXPECT_EQ(Opens.size(), C.Stops ? 2u : 4u);
    EXPECT_EQ(Form->Label5->Caption(), C.Stops
                                           ? UTF8ToUTF16(StoppedByAnError)
                                           : u"Not every file was decrypted: 3 errors were shown.");
    // The partial file stays as it was left.
    EXPECT_TRUE(Exists(D + Opens[1].FileName.substr(Src.size())));
  }
}

TEST_F(FolderRunTest, AFullFileSystemStopsTheRunAfterOneMessage) {
  if (const std::string Why = privilege::MountRefusal(); !Why.empty())
    GTEST_SKIP() << Why << " (the stand-in test covers the rest)";
  MakeDir(Src);
  for (int I = 0; I < 12; ++I)
    WriteFile(Src + "/f" + std::to_string(I), "0123456789abcdef" + PatternBytes(20000, I));
  MakeDir(Dst);
  TmpfsMount Full(Dst, "size=64k");
  ASSERT_TRUE(Full.Mounted);
  Run(Src, Dst);
  const std::vector<std::string> Shown = Messages();
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(Shown[0],
            FileError(Opens.back().FileName, "Stream write error: No space left on device"));
  EXPECT_LT(Opens.size(), 12u);
  EXPECT_EQ(Form->Label5->Caption(), UTF8ToUTF16(StoppedByAnError));
}

// Mounted read-only before the run: refused by the checks. Made read-only
// during the run: the file it could not create is reported and the run stops.
TEST_F(FolderRunTest, AReadOnlyDestinationIsRefusedOrStopsTheRunAfterOneMessage) {
  if (const std::string Why = privilege::MountRefusal(); !Why.empty())
    GTEST_SKIP() << Why << " (the permission test covers the rest)";
  MakeDir(Src);
  MakeDir(Src + "/sub");
  WriteFile(Src + "/sub/f1", "0123456789abcdef1");
  WriteFile(Src + "/sub/f2", "0123456789abcdef2");
  MakeDir(Dst);
  {
    TmpfsMount ReadOnly(Dst, "size=64k", MS_RDONLY);
    ASSERT_TRUE(ReadOnly.Mounted);
    Run(Src, Dst);
    EXPECT_EQ(Messages(), std::vector<std::string>{DestinationNotWritable});
    EXPECT_EQ(Form->Notebook1->ActivePage(), u"SelectPage");
    EXPECT_TRUE(Opens.empty());
  }
  TmpfsMount Volume(Dst, "size=64k");
  ASSERT_TRUE(Volume.Mounted);
  Dialogs.clear();
  OnOpen = [&](const std::string&) {
    ASSERT_EQ(::mount(nullptr, Dst.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  };
  Run(Src, Dst);
  ASSERT_EQ(Opens.size(), 1u);
  const std::string& First = Opens[0].FileName;
  EXPECT_EQ(Messages(), std::vector<std::string>{FileError(
                            First, "Cannot create file \"" + Dst + "/" + First.substr(Src.size()) +
                                       "\". Read-only file system")});
  EXPECT_EQ(Form->Label5->Caption(), UTF8ToUTF16(StoppedByAnError));
}

// "umount -l" of the destination's volume: its folder stays reachable by the
// run's handle, but the path now leads to the folder below the mount.
TEST_F(FolderRunTest, AnUnmountedDestinationStopsTheRunAndNothingGoesBelowIt) {
  if (const std::string Why = privilege::MountRefusal(); !Why.empty())
    GTEST_SKIP() << Why << " (the replaced-folder test covers it)";
  MakeDir(Src);
  for (int I = 0; I < 4; ++I) WriteFile(Src + "/f" + std::to_string(I), "0123456789abcdefF");
  MakeDir(Dst);
  TmpfsMount Volume(Dst, "size=1m");
  ASSERT_TRUE(Volume.Mounted);
  OnOpen = [&](const std::string&) {
    if (Opens.size() == 2) Volume.Unmount();
  };
  Run(Src, Dst);
  const std::vector<std::string> Shown = Messages();
  ASSERT_EQ(Shown.size(), 2u);
  EXPECT_EQ(Shown[0],
            FileError(Opens[1].FileName,
                      "Cannot create file \"" + Dst + "/" + Opens[1].FileName.substr(Src.size()) +
                          "\". The destination directory was moved or removed during "
                          "the run"));
  EXPECT_EQ(Shown[1], DestinationLost(Dst));
  EXPECT_EQ(Opens.size(), 2u);
  EXPECT_TRUE(TakeSnapshot(Dst).empty());
  EXPECT_EQ(Form->Label5->Caption(), UTF8ToUTF16(StoppedByAnError));
}

// Folders below the destination that the run did not make, made there by
// another user of a world-writable destination (or by anyone, when the tests
// do not run as root) as the run goes: nothing is written into them, and each
// file for them gets its message.
TEST_F(FolderRunTest, ADestinationFolderTheRunDidNotMakeIsLeftAlone) {
  MakeDir(Src);
  for (const char* Folder : {"/d", "/e", "/e/f"}) MakeDir(Src + Folder);
  for (const char* File : {"/top", "/d/x", "/d/y", "/e/w", "/e/f/v"})
    WriteFile(Src + File, std::string("0123456789abcdef") + File);
  MakeDir(Dst);
  // Reachable and writable for everyone, as a shared folder is.
  ASSERT_EQ(::chmod(Dir.Path.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(Dst.c_str(), 01777), 0);
  std::set<std::string> Theirs;
  OnOpen = [&](const std::string&) {
    if (Opens.size() != 1) return;
    for (const char* Folder : {"/d", "/e"})
      if (!Exists(Dst + Folder)) Theirs.insert(Folder);
    privilege::RunUnprivileged([&] {
      for (const std::string& Folder : Theirs) {
        ASSERT_EQ(::mkdir((Dst + Folder).c_str(), 0777), 0) << std::strerror(errno);
        ::chmod((Dst + Folder).c_str(), 0777);
      }
    });
  };
  Run(Src, Dst);
  ASSERT_FALSE(Theirs.empty());
  std::set<std::string> Expected;
  // Their files are not even read.
  for (const OpenCall& Call : Opens)
    EXPECT_EQ(Theirs.count(Call.FileName.substr(Src.size(), 2)), 0u) << Call.FileName;
  for (const char* File : {"/d/x", "/d/y", "/e/w", "/e/f/v"}) {
    const std::string Folder = std::string(File).substr(0, 2);
    if (Theirs.count(Folder) != 0)
      Expected.insert(FileError(
          Src + File, "Cannot create folder \"" + Dst + "/" + Folder + "\". File exists"));
  }
  const std::vector<std::string> Shown = Messages();
  EXPECT_EQ(std::set<std::string>(Shown.begin(), Shown.end()), Expected);
  EXPECT_EQ(Shown.size(), Expected.size());
  for (const std::string& Folder : Theirs)
    EXPECT_TRUE(TakeSnapshot(Dst + Folder).empty()) << Folder;
  EXPECT_EQ(Form->ExitCode(), 1);
}

// A source file swapped for a link as it is opened: the file that was looked
// at is read, never what the link leads to.
TEST_F(FolderRunTest, ASourceFileReplacedByALinkAsItIsOpenedIsNotFollowed) {
  MakeDir(Src);
  WriteFile(Src + "/f", "0123456789abcdefF");
  MakeDir(Dir.Path + "/outside");
  WriteFile(Dir.Path + "/outside/secret", "0123456789abcdefSECRET");
  MakeDir(Dst);
  OnOpen = [&](const std::string& FileName) {
    ::unlink(FileName.c_str());
    EXPECT_EQ(::symlink((Dir.Path + "/outside/secret").c_str(), FileName.c_str()), 0);
  };
  Click(Src, Dst);
  EXPECT_TRUE(Dialogs.empty());
  EXPECT_EQ(ReadFile(Dst + "/f"), "F");
}

// A destination the user may not write to is refused before anything is
// written; one that becomes so during the run stops it after the message of
// the file in hand.
TEST_F(FolderRunTest, ADestinationTheUserCannotWriteToIsRefusedOrStopsTheRun) {
  privilege::RunUnprivileged([this] {
    const CaseFolders F("sub");
    const std::string &S = F.S, &D = F.D;
    for (int I = 0; I < 3; ++I) {
      WriteFile(S + "/f" + std::to_string(I), "0123456789abcdefF");
      WriteFile(S + "/sub/g" + std::to_string(I), "0123456789abcdefG");
    }
    ASSERT_EQ(::chmod(D.c_str(), 0555), 0);
    Run(S, D);
    EXPECT_EQ(Messages(), std::vector<std::string>{DestinationNotWritable});
    EXPECT_EQ(Form->Notebook1->ActivePage(), u"SelectPage");
    EXPECT_TRUE(Opens.empty());

    ASSERT_EQ(::chmod(D.c_str(), 0755), 0);
    FreshWindow();
    OnOpen = [&](const std::string&) { ::chmod(D.c_str(), 0555); };
    Run(S, D);
    const std::vector<std::string> Shown = Messages();
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0].rfind(FileError(Opens[0].FileName, "Cannot create"), 0), 0u) << Shown[0];
    EXPECT_NE(Shown[0].find("Permission denied"), std::string::npos) << Shown[0];
    EXPECT_EQ(Opens.size(), 1u);
    EXPECT_EQ(Form->Label5->Caption(), UTF8ToUTF16(StoppedByAnError));
    EXPECT_EQ(Form->ExitCode(), 1);
    ::chmod(D.c_str(), 0755);
  });
}

// A source folder replaced after the listing (by a link to a folder outside
// the source whose files are named like its own, by a file, or by another
// folder with files of the same names): each of its
// files not yet read gets its message, nothing outside the source is read,
// and the run goes on.
TEST_F(FolderRunTest, ASourceFolderReplacedAfterTheListingIsNotFollowed) {
  const std::string Outside = Dir.Path + "/outside";
  const struct {
    const char* Name;
    std::function<void(const std::string& Folder)> Replace;
    std::string Reason;
  } Cases[] = {
      {"link to a folder outside",
       [&](const std::string& Folder) { ASSERT_EQ(::symlink(Outside.c_str(), Folder.c_str()), 0); },
       "Symbolic link, not followed"},
      {"a file", [](const std::string& Folder) { WriteFile(Folder, "not a folder"); },
       "Not a directory"},
      {"another folder holding files of the same names",
       [](const std::string& Folder) {
         MakeDir(Folder);
         for (const char* Name : {"x", "y", "z"})
           WriteFile(Folder + "/" + Name, "0123456789abcdefOUT");
       },
       "Replaced after it was listed"},
  };
  MakeDir(Outside);
  for (const char* Name : {"x", "y", "z"}) WriteFile(Outside + "/" + Name, "0123456789abcdefOUT");
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const CaseFolders F("d");
    const std::string &S = F.S, &D = F.D;
    WriteFile(S + "/top", "0123456789abcdefTOP");
    for (const char* Name : {"x", "y", "z"}) WriteFile(S + "/d/" + Name, "0123456789abcdefIN");
    FreshWindow();
    // As the first file is read, the listing being complete.
    OnOpen = [&](const std::string&) {
      if (Opens.size() != 1) return;
      fs::rename(S + "/d", F.T.Path + "/moved");
      C.Replace(S + "/d");
    };
    Click(S, D);

    std::set<std::string> Read;
    for (const OpenCall& Call : Opens) Read.insert(Call.FileName);
    std::vector<std::string> Expected;
    for (const char* Name : {"x", "y", "z"}) {
      const std::string File = S + "/d/" + Name;
      if (Read.count(File) == 0)
        Expected.push_back(FileError(File, "Cannot open folder \"" + S + "/d\". " + C.Reason));
    }
    std::vector<std::string> Shown = Messages();
    std::sort(Shown.begin(), Shown.end());
    EXPECT_EQ(Shown, Expected);
    EXPECT_GE(Expected.size(), 2u);
    EXPECT_EQ(ReadFile(D + "/top"), "TOP");
    // Only what was read before the swap, from the source itself.
    for (const auto& [Name, Entry] : TakeSnapshot(D)) {
      if (Name != "/top" && Name != "/d") {
        EXPECT_EQ(std::get<1>(Entry), "IN") << Name;
      }
    }
    EXPECT_EQ(Form->Label5->Caption(),
              UTF8ToUTF16("Not every file was decrypted: " + std::to_string(Expected.size()) +
                          " errors were shown."));
  }
}

// On a file system that makes an inode number up each time it loads a folder
// (exFAT through FUSE, as a user's drive often is), folders nobody touched are
// decrypted whole, on both sides, whatever the kernel drops from its caches
// during the run; a chain deeper than the walk holds is among them.
TEST_F(FolderRunTest, FoldersNobodyTouchedAreDecryptedWhateverTheKernelDropsFromItsCaches) {
  if (const std::string Why = volume::DropCachesRefusal(); !Why.empty()) GTEST_SKIP() << Why;
  std::string Why;
  const auto Volume = MountVolume(volume::TKind::ExFatThroughFuse, Why);
  if (!Volume) GTEST_SKIP() << Why;
  const std::string S = VolumeFolder("src"), D = VolumeFolder("dst");
  for (const char* Folder : {"/d00", "/d01", "/d02"}) {
    MakeDir(S + Folder);
    for (int I = 0; I < 8; ++I)
      WriteFile(S + Folder + "/f" + std::to_string(I), "0123456789abcdef" + std::string(Folder));
  }
  const int Deep = MakeChain(S + "/d01", "c", static_cast<int>(TFolderWalk::MaxHeld) + 4, 4);
  const std::vector<std::string> Files = FilesBelow(S);
  ASSERT_EQ(Files.size(), 24u + static_cast<size_t>(Deep));
  OnOpen = [&](const std::string&) {
    if (Opens.size() % 6 == 1) {
      ASSERT_TRUE(volume::DropCaches());
    }
  };
  Run(S, D);
  EXPECT_EQ(Messages(), std::vector<std::string>{});
  EXPECT_EQ(Opens.size(), Files.size());
  EXPECT_EQ(FilesBelow(D), Files);
  EXPECT_EQ(Form->ExitCode(), 0);
}

// On a file system that makes inode numbers up, a parent met through ".." on
// the way up tells little: here the folders above a held one were moved out
// of the source under look-alike parents that hold a look-alike file. Each
// parent must still hold the folder it was reached from, the folder reached
// is looked up from the top, and the file is read from its place.
TEST_F(FolderRunTest, TheWayUpOnAVolumeThatMakesNumbersUpIsCheckedFromTheTop) {
  std::string Why;
  const auto Volume = MountVolume(volume::TKind::ExFatThroughFuse, Why);
  if (!Volume) GTEST_SKIP() << Why;
  const std::string S = VolumeFolder("src"), D = VolumeFolder("dst");
  // A chain deeper than the walk holds with a file at its bottom, and a
  // folder beside level 2 with a file in it, listed after the chain (exFAT
  // lists the newest entry first).
  const int Levels = static_cast<int>(TFolderWalk::MaxHeld) + 4;
  MakeDir(S + "/c");
  MakeDir(S + "/c/z");
  WriteFile(S + "/c/z/g", "0123456789abcdefIN");
  ASSERT_EQ(MakeChain(S + "/c", "c", Levels, Levels), 1);
  std::vector<std::string> Read;
  OnOpen = [&](const std::string& File) {
    Read.push_back(File);
    if (Read.size() != 1) return;
    const std::string L1 = VolumeFolder("l1");
    MakeDir(L1 + "/l2");
    MakeDir(L1 + "/z");
    WriteFile(L1 + "/z/g", "0123456789abcdefFAKE");
    fs::rename(S + "/c/c/c", L1 + "/l2/c");
  };
  Click(S, D);
  ASSERT_EQ(Read.size(), 2u);
  EXPECT_EQ(Read[1], S + "/c/z/g");
  EXPECT_EQ(Messages(), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(D + "/c/z/g"), "IN");
}

// On ext4 a folder removed and made again takes the old one's inode number:
// its birth time still tells it from the folder the listing met, and nothing
// in it is read.
TEST_F(FolderRunTest, AFolderMadeAgainUnderItsOldInodeNumberIsNotRead) {
  std::string Why;
  const auto Volume = MountVolume(volume::TKind::Ext4, Why);
  if (!Volume) GTEST_SKIP() << Why;
  const std::string S = VolumeFolder("data") + "/src";
  MakeDir(S);
  MakeDir(Dst);
  const char* const Names[] = {"x", "y", "z"};
  for (const char* Folder : {"d00", "d01"}) {
    MakeDir(S + "/" + Folder);
    for (const char* Name : Names) WriteFile(S + "/" + Folder + "/" + Name, "0123456789abcdefIN");
  }
  std::string Again;
  ino_t Before = 0, After = 0;
  // As the first file is read, the other folder, not reached yet, is removed
  // and made again with look-alike files.
  OnOpen = [&](const std::string& File) {
    if (Opens.size() != 1) return;
    Again = File.find("/d00/") != std::string::npos ? "d01" : "d00";
    const std::string Folder = S + "/" + Again;
    struct stat St {};
    ::stat(Folder.c_str(), &St);
    Before = St.st_ino;
    fs::remove_all(Folder);
    MakeDir(Folder);
    for (const char* Name : Names) WriteFile(Folder + "/" + Name, "0123456789abcdefFAKE");
    ::stat(Folder.c_str(), &St);
    After = St.st_ino;
  };
  Click(S, Dst);
  // Only the old number shows that the birth time is what tells them apart.
  if (Before != After) GTEST_SKIP() << "the kernel gave the folder made again a new inode number";
  std::vector<std::string> Expected;
  for (const char* Name : Names)
    Expected.push_back(
        FileError(S + "/" + Again + "/" + Name,
                  "Cannot open folder \"" + S + "/" + Again + "\". Replaced after it was listed"));
  std::vector<std::string> Shown = Messages();
  std::sort(Shown.begin(), Shown.end());
  EXPECT_EQ(Shown, Expected);
  EXPECT_EQ(Opens.size(), 3u);
  for (const auto& [Name, Entry] : TakeSnapshot(Dst)) EXPECT_NE(std::get<1>(Entry), "FAKE") << Name;
  EXPECT_EQ(Form->ExitCode(), 1);
}

// A destination folder the run made that is moved (out of the destination or
// within it), replaced by another folder or mounted over after a file was
// written into it: nothing more is written into it or made below it, wherever
// it went, and each of its remaining files is reported as such.
TEST_F(FolderRunTest, ADestinationFolderMovedDuringTheRunIsNotWrittenInto) {
  const std::string Mounting = privilege::MountRefusal();
  std::unique_ptr<TmpfsMount> Over;
  const struct {
    const char* Name;
    std::function<void(const std::string& D, const std::string& Elsewhere)> Act;
    bool Mounts;
  } Cases[] = {
      {"moved out",
       [](const std::string& D, const std::string& E) { fs::rename(D + "/d01", E + "/moved"); },
       false},
      {"moved within the destination",
       [](const std::string& D, const std::string&) { fs::rename(D + "/d01", D + "/other"); },
       false},
      {"replaced by another folder",
       [](const std::string& D, const std::string& E) {
         fs::rename(D + "/d01", E + "/moved");
         MakeDir(D + "/d01");
       },
       false},
      {"mounted over",
       [&](const std::string& D, const std::string&) {
         Over = std::make_unique<TmpfsMount>(D + "/d01", "size=1m");
         ASSERT_TRUE(Over->Mounted);
       },
       true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    if (C.Mounts && !Mounting.empty()) {
      std::cout << "[ SKIPPED  ] " << C.Name << ": " << Mounting << std::endl;
      continue;
    }
    const CaseFolders F("d00");
    const std::string &S = F.S, &D = F.D, Elsewhere = F.T.Path + "/elsewhere";
    MakeDir(Elsewhere);
    for (const char* Name : {"a", "b"}) WriteFile(S + "/d00/" + Name, "0123456789abcdefA");
    MakeDir(S + "/d01");
    MakeDir(S + "/d01/e");
    for (const char* File : {"/d01/x", "/d01/y", "/d01/z", "/d01/e/v", "/d01/e/w"})
      WriteFile(S + File, "0123456789abcdefB");
    FreshWindow();
    std::vector<std::string> InD01;
    Snapshot AtMove;
    // As the second file of d01 is read, the first one written.
    OnOpen = [&](const std::string& File) {
      if (File.rfind(S + "/d01/", 0) != 0) return;
      InD01.push_back(File);
      if (InD01.size() != 2) return;
      C.Act(D, Elsewhere);
      AtMove = TakeSnapshot(F.T.Path);
    };
    Run(S, D);
    Snapshot After = TakeSnapshot(F.T.Path);
    Over.reset();
    // Files of d01 that need no folder made may still be read, and none
    // is written.
    ASSERT_GE(InD01.size(), 2u);
    std::vector<std::string> Expected;
    for (const std::string& File : FilesBelow(S + "/d01")) {
      if (S + "/d01" + File == InD01[0]) continue;
      Expected.push_back(FileError(S + "/d01" + File, "Cannot create file \"" + D + "//d01" + File +
                                                          "\". Its folder was moved or removed "
                                                          "during the run"));
    }
    std::sort(Expected.begin(), Expected.end());
    std::vector<std::string> Shown = Messages();
    std::sort(Shown.begin(), Shown.end());
    EXPECT_EQ(Shown, Expected);
    // Nothing was made or written anywhere once the folder had gone, but for
    // the files of d00 where they belong.
    for (Snapshot* Shot : {&AtMove, &After})
      std::erase_if(*Shot, [](const auto& Entry) { return Entry.first.rfind("/dst/d00", 0) == 0; });
    After.erase("/dst");
    AtMove.erase("/dst");
    EXPECT_EQ(After, AtMove);
    EXPECT_EQ(FilesIn(D) + FilesIn(Elsewhere), 3u);
    EXPECT_EQ(Opens.size(), 2u + InD01.size());
    EXPECT_EQ(Form->ExitCode(), 1);
  }
}

// The destination's files made both ways (TCreationWay): without a name and
// named once written, or under their names from the start; on a local volume
// and on exFAT through FUSE, which makes no file without a name, so that
// there the unnamed way goes on named.
struct DestinationCase {
  TCreationWay Way;
  bool ExFat;
};

std::string NameOf(const DestinationCase& C) {
  return std::string(C.Way == TCreationWay::Unnamed ? "Unnamed" : "Named") +
         (C.ExFat ? "OnExFatThroughFuse" : "OnALocalVolume");
}

void PrintTo(const DestinationCase& C, std::ostream* Out) {
  *Out << NameOf(C);
}

class DestinationFileTest : public FolderRunTest,
                            public ::testing::WithParamInterface<DestinationCase> {
 protected:
  void SetUp() override {
    FolderRunTest::SetUp();
    FPrevious = SetFirstCreationWay(GetParam().Way);
    if (GetParam().ExFat) {
      std::string Why;
      FVolume = MountVolume(volume::TKind::ExFatThroughFuse, Why);
      if (!FVolume) GTEST_SKIP() << Why;
      FRoot = Dir.Path + "/volume";
    } else {
      FRoot = Dir.Path + "/local";
      MakeDir(FRoot);
    }
  }
  void TearDown() override {
    SetFirstCreationWay(FPrevious);
    FolderRunTest::TearDown();
    FVolume.reset();
  }

  // Whether the file being written already has its name.
  bool Named() const { return GetParam().Way == TCreationWay::Named || GetParam().ExFat; }
  bool Links() const { return !GetParam().ExFat; }

  // A case's own folders on the volume: "src" holding the folder Sub, an
  // empty "dst", and "elsewhere" for what leaves the destination.
  struct Folders {
    std::string S, D, Elsewhere;
  };
  Folders Fresh(const std::string& Sub) {
    const std::string T = FRoot + "/case" + std::to_string(++FCases);
    Folders F{T + "/src", T + "/dst", T + "/elsewhere"};
    for (const std::string& Path : {T, F.S, F.S + "/" + Sub, F.D, F.Elsewhere}) MakeDir(Path);
    return F;
  }

 private:
  TCreationWay FPrevious = TCreationWay::Unnamed;
  std::unique_ptr<volume::LoopVolume> FVolume;
  std::string FRoot;
  int FCases = 0;
};

// A file whose folder leaves the destination while the file is written is not
// left where it went: a subfolder moved out of the destination before the
// file is created or while it is written, or the destination folder itself
// moved into the source folder; also when the writing then fails, and what
// was written would otherwise be kept. A file that has its name by then is
// removed (and said so), one without is never named, not even for a moment.
TEST_P(DestinationFileTest, AFileInFlightIsNotLeftWhereItsFolderWent) {
  enum TWhen { BeforeCreate, DuringCopy };
  const struct {
    const char* Name;
    const char* File;  // the file whose copy the move meets
    bool Top;
    TWhen When;
    int Fails;  // the writing's error after the move, or 0
  } Cases[] = {{"a subfolder moved out before the create", "/sub/f", false, BeforeCreate, 0},
               {"a subfolder moved out", "/sub/f", false, DuringCopy, 0},
               {"the destination moved into the source", "/f", true, DuringCopy, 0},
               {"a subfolder moved out as the writing fails", "/sub/f", false, DuringCopy, EIO}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const Folders F = Fresh("sub");
    const std::string &S = F.S, &D = F.D, &Elsewhere = F.Elsewhere;
    WriteFile(S + C.File, "0123456789abcdefPLAIN");
    FreshWindow();
    bool Moved = false, Created = false;
    int Namings = 0;
    const NamingHookGuard Guard([&] { ++Namings; });
    const auto Move = [&] {
      if (Moved) return;
      Moved = true;
      if (C.Top)
        fs::rename(D, S + "/x");
      else
        fs::rename(D + "/sub", Elsewhere + "/moved");
    };
    // The source is opened between the destination folder's making and the
    // file's creation; the writer sees the file created.
    if (C.When == BeforeCreate) OnOpen = [&](const std::string&) { Move(); };
    Form->OpenDestinationStream = [&](TStream& File) {
      Created = true;
      return std::make_unique<WriterStandIn>(File, [&] {
        Move();
        return C.Fails;
      });
    };
    Click(S, D);
    OnOpen = nullptr;
    ASSERT_TRUE(Moved);
    // Under its name from the start, it is not even created once its folder
    // has gone.
    EXPECT_EQ(Created, C.When == DuringCopy || !Named());
    const std::string Why = C.Top ? "The destination directory was moved or removed during the run"
                                  : "Its folder was moved or removed during the run";
    const std::string Said =
        C.Fails != 0
            ? FileError(S + C.File, std::string("Stream write error: ") + std::strerror(C.Fails))
            : FileError(S + C.File, "Cannot create file \"" + D + "/" + C.File + "\". " + Why +
                                        (Named() && C.When == DuringCopy
                                             ? "; the file written there was removed"
                                             : ""));
    const std::vector<std::string> Shown = Messages();
    ASSERT_EQ(Shown.size(), C.Top ? 2u : 1u);
    EXPECT_EQ(Shown[0], Said);
    if (C.Top) {
      EXPECT_EQ(Shown[1], DestinationLost(D));
    }
    // No plain file anywhere: neither where the folder went nor in the
    // source.
    EXPECT_EQ(Namings, 0);
    EXPECT_EQ(FilesIn(Elsewhere), 0u);
    EXPECT_EQ(FilesBelow(S), std::vector<std::string>{C.File});
    EXPECT_EQ(Form->ExitCode(), 1);
  }
}

// A folder that leaves the destination between the answer for it and the
// step that puts a written file at its name: the name is taken back and the
// file reported, as are the files after it; nothing is left where the folder
// went but the files put there before.
TEST_P(DestinationFileTest, AFileNamedAsItsFolderLeavesIsTakenBackAndReported) {
  const Folders F = Fresh("sub");
  const std::string &S = F.S, &D = F.D, &Elsewhere = F.Elsewhere;
  for (int I = 1; I <= 6; ++I) WriteFile(S + "/sub/f" + std::to_string(I), "0123456789abcdefPLAIN");
  FreshWindow();
  int Namings = 0;
  const NamingHookGuard Guard([&] {
    if (++Namings == 3) fs::rename(D + "/sub", Elsewhere + "/moved");
  });
  Click(S, D);
  ASSERT_EQ(Namings, 3);
  // Once the folder has gone, a file to be created under its name finds out
  // as its folder is reached, and the run opens no source file for the next.
  ASSERT_GE(Opens.size(), 4u);
  const auto Said = [&](const std::string& File, const char* Then) {
    return FileError(File, "Cannot create file \"" + D + "/" + File.substr(S.size()) +
                               "\". Its folder was moved or removed during the run" + Then);
  };
  std::vector<std::string> Expected;
  for (int I = 1; I <= 6; ++I) {
    const std::string File = S + "/sub/f" + std::to_string(I);
    if (File != Opens[0].FileName && File != Opens[1].FileName && File != Opens[2].FileName)
      Expected.push_back(Said(File, ""));
  }
  std::vector<std::string> Shown = Messages();
  ASSERT_EQ(Shown.size(), 4u);
  EXPECT_EQ(Shown[0], Said(Opens[2].FileName, "; the file written there was removed"));
  Shown.erase(Shown.begin());
  std::sort(Shown.begin(), Shown.end());
  EXPECT_EQ(Shown, Expected);
  EXPECT_EQ(FilesIn(Elsewhere), 2u);
  EXPECT_EQ(FilesIn(D), 0u);
  EXPECT_EQ(Form->ExitCode(), 1);
}

// The same when the writing failed: what was written is kept only inside the
// destination, so a file put at its name as its folder left is taken back.
TEST_P(DestinationFileTest, APartlyWrittenFileIsNotKeptWhereItsFolderWentAsItIsNamed) {
  const Folders F = Fresh("sub");
  WriteFile(F.S + "/sub/f", "0123456789abcdefPLAIN");
  FreshWindow();
  int Namings = 0;
  const NamingHookGuard Guard([&] {
    if (++Namings == 1) fs::rename(F.D + "/sub", F.Elsewhere + "/moved");
  });
  Form->OpenDestinationStream = [&](TStream& File) {
    return std::make_unique<WriterStandIn>(File, [] { return EIO; });
  };
  Click(F.S, F.D);
  EXPECT_EQ(Namings, 1);
  EXPECT_EQ(Messages(), std::vector<std::string>{
                            FileError(F.S + "/sub/f", "Stream write error: Input/output error")});
  EXPECT_EQ(FilesIn(F.Elsewhere), 0u);
  EXPECT_EQ(FilesIn(F.D), 0u);
}

TEST_P(DestinationFileTest, AFileWhoseFolderVanishedWhileItWasWrittenIsReportedNotCounted) {
  if (GetParam().ExFat)
    GTEST_SKIP() << "a FUSE volume keeps a removed file that is open as a hidden one, so its "
                    "folder cannot be removed";
  const Folders F = Fresh("sub");
  WriteFile(F.S + "/sub/f", "0123456789abcdefF");
  WriteFile(F.S + "/g", "0123456789abcdefG");
  Form->OpenDestinationStream = [&](TStream& File) {
    return std::make_unique<WriterStandIn>(File, [&] {
      fs::remove_all(F.D + "/sub");
      return 0;
    });
  };
  Run(F.S, F.D);
  EXPECT_EQ(Messages(), std::vector<std::string>{FileError(
                            F.S + "/sub/f", "Cannot create file \"" + F.D +
                                                "//sub/f\". Its folder was moved or removed "
                                                "during the run")});
  EXPECT_EQ(Opens.size(), 2u);
  EXPECT_EQ(ReadFile(F.D + "/g"), "G");
  EXPECT_EQ(Form->Label5->Caption(), u"Not every file was decrypted: 1 error was shown.");
}

// Anything at a destination path is left as it is: a file of another run, a
// link planted during the run (to a file, to nothing yet, or in place of a
// folder).
TEST_P(DestinationFileTest, WhatIsAlreadyAtADestinationPathIsReportedAndLeftUntouched) {
  const Folders F = Fresh("sub");
  const std::string &S = F.S, &D = F.D, Outside = F.Elsewhere;
  std::vector<std::string> Names = {"/planted-file", "/ok"};
  if (Links()) Names.insert(Names.end(), {"/planted-link", "/planted-dangling"});
  for (const std::string& Name : Names) WriteFile(S + Name, "0123456789abcdef" + Name.substr(1));
  WriteFile(S + "/sub/in-linked-folder", "0123456789abcdefS");
  WriteFile(Outside + "/victim", "VICTIM");
  OnOpen = [&](const std::string& FileName) {
    // Planted as the first file is opened, so that all are in place in time.
    if (Opens.size() != 1) return;
    WriteFile(D + "/planted-file", "THEIRS");
    if (!Links()) return;
    ASSERT_EQ(::symlink((Outside + "/victim").c_str(), (D + "/planted-link").c_str()), 0);
    ASSERT_EQ(::symlink((Outside + "/new").c_str(), (D + "/planted-dangling").c_str()), 0);
    if (FileName != S + "/sub/in-linked-folder") {
      ASSERT_EQ(::symlink(Outside.c_str(), (D + "/sub").c_str()), 0);
    }
  };
  Run(S, D);
  std::set<std::string> Expected;
  for (const std::string& Name : Names)
    if (Name != "/ok")
      Expected.insert(
          FileError(S + Name, "Cannot create file \"" + D + "/" + Name + "\". File exists"));
  if (Links() && Opens[0].FileName != S + "/sub/in-linked-folder")
    Expected.insert(FileError(S + "/sub/in-linked-folder",
                              "Cannot create folder \"" + D + "//sub\". File exists"));
  const std::vector<std::string> Shown = Messages();
  EXPECT_EQ(std::set<std::string>(Shown.begin(), Shown.end()), Expected);
  EXPECT_EQ(Shown.size(), Expected.size());
  EXPECT_EQ(ReadFile(D + "/planted-file"), "THEIRS");
  EXPECT_EQ(ReadFile(Outside + "/victim"), "VICTIM");
  EXPECT_FALSE(Exists(Outside + "/new"));
  EXPECT_FALSE(Exists(Outside + "/in-linked-folder"));
  EXPECT_EQ(ReadFile(D + "/ok"), "ok");
}

// Another file put at the name while the file is written, in its folder or
// where its folder went, stays as it is: only the file the run wrote is ever
// removed.
TEST_P(DestinationFileTest, AnotherFilePutAtTheNameWhileItIsWrittenIsLeftAsItIs) {
  const struct {
    const char* Name;
    bool FolderLeaves;
  } Cases[] = {{"in its folder", false}, {"where its folder went", true}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const Folders F = Fresh("sub");
    WriteFile(F.S + "/sub/f", "0123456789abcdefPLAIN");
    FreshWindow();
    const std::string Where = C.FolderLeaves ? F.Elsewhere + "/moved" : F.D + "/sub";
    bool Done = false;
    Form->OpenDestinationStream = [&](TStream& File) {
      return std::make_unique<WriterStandIn>(File, [&] {
        if (!Done) {
          Done = true;
          if (C.FolderLeaves) fs::rename(F.D + "/sub", Where);
          // Saved as editors save: written beside, then renamed over the name.
          WriteFile(F.Elsewhere + "/theirs", "THEIRS");
          fs::rename(F.Elsewhere + "/theirs", Where + "/f");
        }
        return 0;
      });
    };
    Click(F.S, F.D);
    const std::string Said =
        C.FolderLeaves ? "Cannot create file \"" + F.D +
                             "//sub/f\". Its folder was moved or "
                             "removed during the run"
        : Named() ? "Stream write error: another file took its place while it was written"
                  : "Cannot create file \"" + F.D + "//sub/f\". File exists";
    EXPECT_EQ(Messages(), std::vector<std::string>{FileError(F.S + "/sub/f", Said)});
    EXPECT_EQ(ReadFile(Where + "/f"), "THEIRS");
    EXPECT_EQ(FilesBelow(Where), std::vector<std::string>{"/f"});
    EXPECT_EQ(Form->ExitCode(), 1);
  }
}

// The names below Folder that the run gave the entries it took out of reach.
std::vector<std::string> FreshNamesIn(const std::string& Folder) {
  std::vector<std::string> Out;
  for (const auto& Entry : fs::directory_iterator(Folder)) {
    const std::string Name = Entry.path().filename().string();
    if (Name.rfind(".morvane-", 0) == 0) Out.push_back(Name);
  }
  return Out;
}

// Another program at work where a folder went, as the run takes back the
// file it wrote there: a file saved at the name just before the run takes
// the name out of reach, or also a third one saved there as the run puts the
// second back. The run removes nothing but its own file, and says where a
// file it could not put back under its name was left (on a file system that
// cannot rename without replacing, none is put back).
TEST_P(DestinationFileTest, AFileSavedAtTheNameAsTheRunTakesItsFileBackIsNeverRemoved) {
  const struct {
    const char* Name;
    bool Again;
  } Cases[] = {{"saved as the name is taken away", false},
               {"and saved again as the other is put back", true}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const Folders F = Fresh("sub");
    WriteFile(F.S + "/sub/f", "0123456789abcdefPLAIN");
    FreshWindow();
    const std::string Moved = F.Elsewhere + "/moved";
    const NamingHookGuard Naming([&] { fs::rename(F.D + "/sub", Moved); });
    std::vector<TTakingBackStep> Steps;
    const TakingBackHookGuard TakingBack([&](TTakingBackStep Step) {
      Steps.push_back(Step);
      if (Step == TTakingBackStep::TakingAway) {
        WriteFile(F.Elsewhere + "/theirs", "THEIRS");
        fs::rename(F.Elsewhere + "/theirs", Moved + "/f");
      } else if (C.Again) {
        WriteFile(Moved + "/f", "AGAIN");
      }
    });
    Click(F.S, F.D);
    EXPECT_EQ(Steps.size(), 2u);
    const std::vector<std::string> Fresh = FreshNamesIn(Moved);
    std::string Said = "Cannot create file \"" + F.D +
                       "//sub/f\". Its folder was moved or removed "
                       "during the run";
    const bool PutBack = !C.Again && !GetParam().ExFat;
    if (PutBack) {
      EXPECT_EQ(ReadFile(Moved + "/f"), "THEIRS");
      EXPECT_TRUE(Fresh.empty());
    } else {
      ASSERT_EQ(Fresh.size(), 1u);
      EXPECT_EQ(ReadFile(Moved + "/" + Fresh[0]), "THEIRS");
      if (C.Again) {
        EXPECT_EQ(ReadFile(Moved + "/f"), "AGAIN");
      } else {
        EXPECT_FALSE(Exists(Moved + "/f"));
      }
      Said += std::string("; another file that took its name there could not be put back (") +
              std::strerror(C.Again ? EEXIST : EINVAL) + ") and was left under the name \"" +
              Fresh[0] + "\"";
    }
    EXPECT_EQ(Messages(), std::vector<std::string>{FileError(F.S + "/sub/f", Said)});
    EXPECT_EQ(FilesIn(F.D), 0u);
  }
}

// A folder whose place cannot be confirmed once the file in it has its name
// (moved out, and the destination made unsearchable for the run's user):
// the file is taken back from it all the same, also when the writing failed.
TEST_P(DestinationFileTest, AFileIsTakenBackFromAFolderWhosePlaceCannotBeConfirmed) {
  if (GetParam().ExFat) GTEST_SKIP() << "the FUSE volume the tests mount is open to root alone";
  privilege::RunUnprivileged([this] {
    for (const int Fails : {0, EIO}) {
      SCOPED_TRACE(Fails);
      const CaseFolders F("sub");
      const std::string Elsewhere = F.T.Path + "/elsewhere";
      MakeDir(Elsewhere);
      WriteFile(F.S + "/sub/f", "0123456789abcdefPLAIN");
      FreshWindow();
      // No worker threads: the process forked to run as another user may
      // have had threads of its own, after which a sanitizer starts none.
      Form->KeysAheadWorkers = 0;
      const NamingHookGuard Naming([&] {
        fs::rename(F.D + "/sub", Elsewhere + "/moved");
        ASSERT_EQ(::chmod(F.D.c_str(), 0), 0);
      });
      Form->OpenDestinationStream = [&](TStream& File) {
        return std::make_unique<WriterStandIn>(File, [Fails] { return Fails; });
      };
      Click(F.S, F.D);
      ::chmod(F.D.c_str(), 0755);
      EXPECT_EQ(Messages(),
                std::vector<std::string>{FileError(
                    F.S + "/sub/f",
                    Fails != 0 ? "Stream write error: Input/output error"
                               : "Cannot create file \"" + F.D +
                                     "//sub/f\". Its folder cannot be reached: Permission denied; "
                                     "the file written there was removed")});
      EXPECT_EQ(FilesIn(Elsewhere), 0u);
      EXPECT_EQ(FilesIn(F.D), 0u);
    }
  });
}

// A second run started on the same destination while the first was still
// empty: each file is written by one run only, and the other reports it.
TEST_P(DestinationFileTest, TwoRunsOnOneDestinationNeverOverwriteEachOther) {
  const Folders F = Fresh("sub");
  for (int I = 0; I < 5; ++I) WriteFile(F.S + "/f" + std::to_string(I), "0123456789abcdefA");
  TForm1 Second;
  Second.OpenSourceStream = [](std::unique_ptr<TFileStream>, const std::u16string&,
                               const TAheadKeyRef&) {
    return std::make_unique<TMemoryStream>(ByteArray{'B'});
  };
  OnOpen = [&](const std::string&) {
    if (Opens.size() != 1) return;
    Second.DirEdit1->SetText(UTF8ToUTF16(F.S));
    Second.DirEdit2->SetText(UTF8ToUTF16(F.D));
    Second.PassEdit->SetText(u"pw");
    Second.DoBtn->Click();
  };
  Run(F.S, F.D);
  EXPECT_EQ(Second.Label5->Caption(), u"You may close this program now...");
  EXPECT_EQ(Messages().size(), 5u);
  for (const std::string& M : Messages()) EXPECT_NE(M.find("File exists"), std::string::npos) << M;
  for (int I = 0; I < 5; ++I) EXPECT_EQ(ReadFile(F.D + "/f" + std::to_string(I)), "B");
}

// Files and folders are only as open as their sources, from the moment they
// exist; the umask still applies.
TEST_P(DestinationFileTest, DecryptedFilesAndFoldersTakeTheirSourcesPermissions) {
  if (GetParam().ExFat) GTEST_SKIP() << "exFAT keeps no permission bits";
  const Folders Case = Fresh("unused");
  const std::string &S = Case.S, Base = Case.D;
  const std::pair<std::string, unsigned> Folders[] = {{"/private", 0700}, {"/group", 0750}};
  const std::pair<std::string, unsigned> Files[] = {
      {"/private/f", 0600}, {"/group/g", 0640}, {"/read-only", 0444}, {"/open", 0666}};
  for (const auto& [Name, Mode] : Folders) {
    MakeDir(S + Name);
    ::chmod((S + Name).c_str(), Mode);
  }
  for (const auto& [Name, Mode] : Files) {
    WriteFile(S + Name, "0123456789abcdefX");
    ::chmod((S + Name).c_str(), Mode);
  }
  for (const unsigned Umask : {022u, 077u}) {
    SCOPED_TRACE(Umask);
    const std::string D = Base + std::to_string(Umask);
    MakeDir(D);
    FreshWindow();
    // The mode each file has while it is being written, and its folder's.
    std::map<std::string, std::pair<unsigned, unsigned>> WhileWritten;
    Form->OpenDestinationStream = [&](TStream& File) {
      struct stat St {};
      ::fstat(dynamic_cast<THandleStream&>(File).Handle(), &St);
      const std::string Rel = Opens.back().FileName.substr(S.size());
      WhileWritten[Rel] = {St.st_mode & 07777u, ModeOf(D + FolderPartOfPath(Rel))};
      return nullptr;
    };
    const mode_t Previous = ::umask(Umask);
    Run(S, D);
    ::umask(Previous);
    EXPECT_TRUE(Dialogs.empty());
    for (const auto& [Name, Mode] : Files) {
      EXPECT_EQ(ModeOf(D + Name), Mode & ~Umask) << Name;
      EXPECT_EQ(WhileWritten[Name].first, Mode & ~Umask) << Name;
    }
    for (const auto& [Name, Mode] : Folders) {
      EXPECT_EQ(ModeOf(D + Name), Mode & ~Umask) << Name;
      EXPECT_EQ(WhileWritten[Name + "/" + (Name == "/private" ? "f" : "g")].second, Mode & ~Umask);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, DestinationFileTest,
                         ::testing::Values(DestinationCase{TCreationWay::Unnamed, false},
                                           DestinationCase{TCreationWay::Named, false},
                                           DestinationCase{TCreationWay::Unnamed, true},
                                           DestinationCase{TCreationWay::Named, true}),
                         [](const auto& Info) { return NameOf(Info.param); });

// Another user's folder slipped into the place of one the run has just made
// (its own moved away): it is not the run's, and nothing is written into it.
TEST_F(FolderRunTest, AnotherUsersFolderSlippedInWhereTheRunMadeOneIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder that belongs to another user";
  const CaseFolders F("sub");
  WriteFile(F.S + "/sub/f", "0123456789abcdefF");
  const std::string Moved = F.T.Path + "/moved";
  FreshWindow();
  bool Slipped = false;
  int Given = 0;  // chown's error
  const FolderMadeHookGuard Hook([&](const std::string& Name) {
    if (Slipped) return;
    Slipped = true;
    fs::rename(F.D + "/" + Name, Moved);
    MakeDir(F.D + "/" + Name);
    Given = ::chown((F.D + "/" + Name).c_str(), 65534, 65534) == 0 ? 0 : errno;
  });
  Click(F.S, F.D);
  ASSERT_TRUE(Slipped);
  if (Given == EPERM) GTEST_SKIP() << "root may not give a folder away here (no CAP_CHOWN)";
  ASSERT_EQ(Given, 0) << std::strerror(Given);
  EXPECT_EQ(Messages(),
            std::vector<std::string>{FileError(
                F.S + "/sub/f", "Cannot create folder \"" + F.D + "//sub\". File exists")});
  EXPECT_TRUE(TakeSnapshot(F.D + "/sub").empty());
  EXPECT_TRUE(TakeSnapshot(Moved).empty());
}

// A source file under a lease (what a file server's oplocks and delegations
// rest on) is opened as any program opens it: the lease is broken, its holder
// gives it up, and the file is decrypted, with or without keys read ahead.
TEST_F(FolderRunTest, AFileUnderALeaseIsWaitedForNotRefused) {
  for (const int32_t Workers : {0, 3}) {
    SCOPED_TRACE(Workers);
    const CaseFolders F("sub");
    for (const char* Name : {"a", "b", "c"})
      WriteFile(F.S + "/sub/" + Name, "0123456789abcdef" + std::string(Name));
    const std::string Leased = F.S + "/sub/b";
    int Ready[2];
    ASSERT_EQ(::pipe2(Ready, O_CLOEXEC), 0);
    sigset_t Io;
    sigemptyset(&Io);
    sigaddset(&Io, SIGIO);
    const pid_t Holder = ::fork();
    ASSERT_GE(Holder, 0);
    if (Holder == 0) {
      // Holds a write lease on the file until the kernel asks for it back.
      ::sigprocmask(SIG_BLOCK, &Io, nullptr);
      const int H = ::open(Leased.c_str(), O_RDONLY | O_CLOEXEC);
      const char Said = H >= 0 && ::fcntl(H, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
      if (::write(Ready[1], &Said, 1) != 1 || Said != 'y') ::_exit(1);
      const timespec Limit{30, 0};
      ::sigtimedwait(&Io, nullptr, &Limit);
      ::fcntl(H, F_SETLEASE, F_UNLCK);
      ::_exit(0);
    }
    ::close(Ready[1]);
    char Said = 0;
    const bool Held = ::read(Ready[0], &Said, 1) == 1 && Said == 'y';
    ::close(Ready[0]);
    if (!Held) {
      ::kill(Holder, SIGKILL);
      ::waitpid(Holder, nullptr, 0);
      GTEST_SKIP() << "no lease can be taken here";
    }
    FreshWindow();
    Form->KeysAheadWorkers = Workers;
    // Not Run: its look at the source would break the lease first.
    Click(F.S, F.D);
    int Status = 0;
    ::waitpid(Holder, &Status, 0);
    EXPECT_EQ(Messages(), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(F.D + "/sub/b"), "b");
    EXPECT_EQ(FilesIn(F.D), 3u);
  }
}

// A destination folder moved out while the walk holds it: no folder is made
// below it where it went for the files that come next. Whatever the order the
// file system lists them in, a file that needs a folder of its own comes
// after the move.
TEST_F(FolderRunTest, NoFolderIsMadeWhereAMovedDestinationFolderWent) {
  const CaseFolders F("d01");
  const std::string &S = F.S, &D = F.D, Elsewhere = F.T.Path + "/elsewhere";
  MakeDir(Elsewhere);
  WriteFile(S + "/d01/x", "0123456789abcdefX");
  for (const char* Branch : {"/d01/e", "/d01/f"}) {
    MakeDir(S + Branch);
    MakeDir(S + Branch + "/g");
    WriteFile(S + Branch + "/g/v", "0123456789abcdefV");
  }
  FreshWindow();
  Snapshot AtMove;
  Form->OpenDestinationStream = [&](TStream& File) {
    return std::make_unique<WriterStandIn>(File, [&] {
      if (AtMove.empty()) {
        fs::rename(D + "/d01", Elsewhere + "/moved");
        AtMove = TakeSnapshot(Elsewhere);
      }
      return 0;
    });
  };
  Click(S, D);
  ASSERT_FALSE(AtMove.empty());
  EXPECT_EQ(Messages().size(), 3u);
  EXPECT_EQ(TakeSnapshot(Elsewhere), AtMove);
  EXPECT_FALSE(fs::exists(D + "/d01"));
}

// A source folder the run holds, moved out of the source between two of its
// files, is not read where it went: its place is looked up again before each
// file, and a look-alike folder made in its place is refused.
TEST_F(FolderRunTest, AHeldSourceFolderMovedOutBetweenTwoOfItsFilesIsNotReadWhereItWent) {
  const struct {
    const char* Name;
    bool LookAlike;
  } Cases[] = {{"moved out", false}, {"moved out and a look-alike made", true}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const CaseFolders F("sub");
    const std::string &S = F.S, &D = F.D, Elsewhere = F.T.Path + "/elsewhere";
    MakeDir(Elsewhere);
    for (const char* Name : {"a", "b", "c"}) WriteFile(S + "/sub/" + Name, "0123456789abcdefIN");
    FreshWindow();
    std::string First;
    OnOpen = [&](const std::string& File) {
      if (!First.empty()) return;
      First = File;
      fs::rename(S + "/sub", Elsewhere + "/sub");
      if (!C.LookAlike) return;
      MakeDir(S + "/sub");
      for (const char* Name : {"a", "b", "c"})
        WriteFile(S + "/sub/" + Name, "0123456789abcdefFAKE");
    };
    Click(S, D);
    const std::string Reason =
        C.LookAlike ? "Replaced after it was listed" : "Moved or removed during the run";
    std::vector<std::string> Expected;
    for (const char* Name : {"a", "b", "c"}) {
      const std::string File = S + "/sub/" + Name;
      if (File != First)
        Expected.push_back(FileError(File, "Cannot open folder \"" + S + "/sub\". " + Reason));
    }
    std::vector<std::string> Shown = Messages();
    std::sort(Shown.begin(), Shown.end());
    EXPECT_EQ(Shown, Expected);
    EXPECT_EQ(Opens.size(), 1u);
    EXPECT_EQ(FilesIn(D), 1u);
  }
}

// A folder the run holds that the system will not let it look at any more is
// reported with the system's reason, not as removed or replaced.
TEST_F(FolderRunTest, ASourceFolderThatCannotBeReachedStopsTheRunWithTheSystemsReason) {
  privilege::RunUnprivileged([this] {
    const CaseFolders F("sub");
    const std::string Parent = F.T.Path + "/p", S = Parent + "/src", &D = F.D;
    MakeDir(Parent);
    MakeDir(S);
    for (int I = 0; I < 3; ++I) WriteFile(S + "/f" + std::to_string(I), "0123456789abcdefF");
    FreshWindow();
    OnOpen = [&](const std::string&) {
      if (Opens.size() == 2) {
        ASSERT_EQ(::chmod(Parent.c_str(), 0), 0);
      }
    };
    Click(S, D);
    ::chmod(Parent.c_str(), 0700);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Original (Morvane) directory \"" + S +
                                                   "\" cannot be reached: Permission denied"});
    EXPECT_EQ(Opens.size(), 2u);
    EXPECT_EQ(FilesIn(D), 2u);
    EXPECT_EQ(Form->Label5->Caption(), UTF8ToUTF16(StoppedByAnError));
  });
}

// The source folder removed, moved away, or replaced by another folder while
// a file is being read: that file is finished from the held folder, then the
// run stops with one message naming the source folder.
TEST_F(FolderRunTest, ASourceFolderLostDuringTheRunStopsIt) {
  const struct {
    const char* Name;
    std::function<void(const std::string& Source, const std::string& Parent)> Act;
  } Cases[] = {
      {"removed", [](const std::string& S, const std::string&) { fs::remove_all(S); }},
      {"moved away",
       [](const std::string& S, const std::string& P) { fs::rename(S, P + "/src.gone"); }},
      {"replaced by a new folder",
       [](const std::string& S, const std::string& P) {
         fs::rename(S, P + "/src.gone");
         MakeDir(S);
       }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const CaseFolders F("sub");
    const std::string &S = F.S, &D = F.D;
    for (int I = 0; I < 3; ++I) {
      WriteFile(S + "/f" + std::to_string(I), "0123456789abcdefF");
      WriteFile(S + "/sub/g" + std::to_string(I), "0123456789abcdefG");
    }
    FreshWindow();
    OnOpen = [&](const std::string&) {
      if (Opens.size() == 2) C.Act(S, F.T.Path);
    };
    Click(S, D);
    EXPECT_EQ(Messages(), std::vector<std::string>{SourceLost(S)});
    EXPECT_EQ(Opens.size(), 2u);
    EXPECT_EQ(FilesIn(D), 2u);
    EXPECT_EQ(Form->Label5->Caption(), UTF8ToUTF16(StoppedByAnError));
    EXPECT_EQ(Form->ExitCode(), 1);
  }
}

// "umount -l" of the source's volume: the path now leads to the folder below
// the mount.
TEST_F(FolderRunTest, AnUnmountedSourceStopsTheRun) {
  if (const std::string Why = privilege::MountRefusal(); !Why.empty())
    GTEST_SKIP() << Why << " (the lost-source test covers it)";
  MakeDir(Src);
  MakeDir(Dst);
  TmpfsMount Volume(Src, "size=1m");
  ASSERT_TRUE(Volume.Mounted);
  for (int I = 0; I < 4; ++I) WriteFile(Src + "/f" + std::to_string(I), "0123456789abcdefF");
  OnOpen = [&](const std::string&) {
    if (Opens.size() == 2) Volume.Unmount();
  };
  Click(Src, Dst);
  EXPECT_EQ(Messages(), std::vector<std::string>{SourceLost(Src)});
  EXPECT_EQ(Opens.size(), 2u);
  EXPECT_EQ(FilesIn(Dst), 2u);
  EXPECT_EQ(Form->Label5->Caption(), UTF8ToUTF16(StoppedByAnError));
}

// An empty folder of the source bind-mounted outside it and chosen as the
// destination: the path shows nothing of the source, the listing does.
TEST_F(FolderRunTest, ADestinationInsideTheSourceByABindMountIsRefused) {
  if (const std::string Why = privilege::MountRefusal(); !Why.empty())
    GTEST_SKIP() << Why << " (links are seen by the checks)";
  MakeDir(Src);
  MakeDir(Src + "/a");
  MakeDir(Src + "/a/empty");
  WriteFile(Src + "/f.bin", "0123456789abcdefX");
  WriteFile(Src + "/a/g.bin", "0123456789abcdefY");
  const std::string Mount = Dir.Path + "/mnt";
  MakeDir(Mount);
  ASSERT_EQ(::mount((Src + "/a/empty").c_str(), Mount.c_str(), nullptr, MS_BIND, nullptr), 0);
  Run(Src, Mount);
  ::umount2(Mount.c_str(), MNT_DETACH);
  EXPECT_EQ(Messages(), std::vector<std::string>{InsideSource});
  EXPECT_TRUE(Opens.empty());
  EXPECT_EQ(Form->Notebook1->ActivePage(), u"SelectPage");
  EXPECT_EQ(Form->ExitCode(), 1);
  EXPECT_TRUE(TakeSnapshot(Src + "/a/empty").empty());
}

// An ext4 volume on a loop device whose backing store (a small tmpfs) runs
// out when the volume writes back: every write and close succeeds, only the
// flush learns that the data was not stored.
class ShortLoopVolume {
 public:
  ShortLoopVolume(const std::string& Scratch, const std::string& Where, const char* Backing)
      : FBack(Scratch + "/backing") {
    MakeDir(FBack);
    FBacking = std::make_unique<TmpfsMount>(FBack, std::string("size=") + Backing);
    if (!FBacking->Mounted) return;
    FVolume =
        std::make_unique<volume::LoopVolume>(FBack + "/volume.img", Where, volume::TKind::Ext4);
    Mounted = FVolume->Mounted;
  }
  bool Mounted = false;

 private:
  std::string FBack;
  std::unique_ptr<TmpfsMount> FBacking;
  std::unique_ptr<volume::LoopVolume> FVolume;
};

TEST_F(FolderRunTest, DataTheFileSystemCouldNotStoreIsReported) {
  if (const std::string Why = privilege::LoopDeviceRefusal(); !Why.empty()) GTEST_SKIP() << Why;
  MakeDir(Src);
  for (int I = 0; I < 4; ++I)
    WriteFile(Src + "/f" + std::to_string(I), "0123456789abcdef" + PatternBytes(2 << 20, I));
  MakeDir(Dst);
  const ShortLoopVolume Volume(Dir.Path, Dst, "4m");
  ASSERT_TRUE(Volume.Mounted) << "no loop device, mkfs.ext4 or ext4 here";
  Run(Src, Dst);
  const std::vector<std::string> Shown = Messages();
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(Shown[0].rfind(
                "Cannot store the decrypted files in destination directory \"" + Dst + "\". ", 0),
            0u)
      << Shown[0];
  EXPECT_EQ(Opens.size(), 4u);
  EXPECT_EQ(Form->Label5->Caption(), u"Not every file was decrypted: 1 error was shown.");
  EXPECT_EQ(Form->ExitCode(), 1);
}

}  // namespace
