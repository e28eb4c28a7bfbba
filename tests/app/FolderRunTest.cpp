// The folder run driven through the real window: the button is clicked, every
// dialog is answered by the test, and each source file is read through a
// stand-in stream that yields the bytes after a 16-byte header unchanged, so
// the run's own behaviour (listing, paths, copying, errors, progress, pages)
// is checked apart from the decryption.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileTreeSupport.h"
#include "UiTestSupport.h"
#include "app/UMain.h"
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

// The payload of a file laid out as a 16-byte header and the content.
class HeaderSkipStream : public TStream {
 public:
  // Opened past the header, as a reader that has taken the header in.
  HeaderSkipStream(const std::string& FileName, uint16_t Mode) : FFile(FileName, Mode) {
    FFile.Seek(16, TSeekOrigin::soBeginning);
  }
  using TStream::Read;
  using TStream::Write;
  int32_t Read(void* Buffer, int32_t Count) override { return FFile.Read(Buffer, Count); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    if (Origin == TSeekOrigin::soBeginning) Offset += 16;
    return FFile.Seek(Offset, Origin) - 16;
  }

 private:
  TFileStream FFile;
};

// What the window showed when the run opened a source file.
struct OpenCall {
  std::string FileName;
  std::u16string Password;
  uint16_t Mode;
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

class FolderRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    Form = std::make_unique<TForm1>();
    Form->OpenSourceStream = [this](const std::string& FileName, const std::u16string& Password,
                                    uint16_t Mode) -> std::unique_ptr<TStream> {
      Opens.push_back({FileName, Password, Mode, Form->lbItem->Caption(),
                       Form->lbActivity->Caption(), Form->Notebook1->ActivePage(),
                       Form->PBar->Position(), Form->PBar->Visible()});
      if (OnOpen) OnOpen(FileName);
      return std::make_unique<HeaderSkipStream>(FileName, Mode);
    };
    Previous = SetMessageDialogHook([this](const TMessageDialogRequest& Request) {
      Dialogs.push_back({Request, Form->Notebook1->ActivePage()});
      return mrOk;
    });
    Src = Dir.Path + "/src";
    Dst = Dir.Path + "/dst";
  }
  void TearDown() override {
    SetMessageDialogHook(std::move(Previous));
    Form.reset();
  }

  // Types the three inputs and clicks "DECRYPT NOW"; the source tree must be
  // the same afterwards.
  void Run(const std::string& Source, const std::string& Destination,
           const std::u16string& Password = u"pa\u00DFword") {
    const Snapshot Before = TakeSnapshot(Source);
    Form->DirEdit1->SetText(UTF8ToUTF16(Source));
    Form->DirEdit2->SetText(UTF8ToUTF16(Destination));
    Form->PassEdit->SetText(Password);
    ASSERT_TRUE(Form->DoBtn->Enabled());
    Form->DoBtn->Click();
    EXPECT_EQ(TakeSnapshot(Source), Before) << "the source tree changed";
  }

  std::vector<std::string> Messages() const {
    std::vector<std::string> Out;
    for (const auto& D : Dialogs) Out.push_back(D.Request.Message);
    return Out;
  }

  static std::string FileError(const std::string& FileName, const std::string& Message) {
    return "Error processing file \"" + FileName + "\": " + Message;
  }

  TempDir Dir;
  std::string Src;
  std::string Dst;
  std::unique_ptr<TForm1> Form;
  std::vector<OpenCall> Opens;
  std::function<void(const std::string&)> OnOpen;
  std::vector<ShownDialog> Dialogs;
  TMessageDialogHook Previous;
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
    TSourceStreamFactory Factory = Form->OpenSourceStream;
    Form = std::make_unique<TForm1>();
    Form->OpenSourceStream = Factory;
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
  MakeDir(Dst);
  Form->DoBtn->Click();
  EXPECT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Form->Notebook1->ActivePage(), u"DonePage");
  EXPECT_EQ(ReadFile(Dst + "/f.bin"), "plain");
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
    EXPECT_EQ(Call.Mode, 32);
    EXPECT_EQ(Call.Password, u"s3cret \u00E9");
    EXPECT_EQ(Call.Item, UTF8ToUTF16(BytesToDisplayText(Call.FileName)));
    EXPECT_EQ(Call.FileName.rfind(Src + "/", 0), 0u) << Call.FileName;
    EXPECT_EQ(Call.FileName.find("//"), std::string::npos) << Call.FileName;
  }
  const auto NotUtf8 = std::find_if(Opens.begin(), Opens.end(), [&](const OpenCall& C) {
    return C.FileName == Src + "/a/\xFF\xFE not utf-8";
  });
  ASSERT_NE(NotUtf8, Opens.end());
  EXPECT_EQ(NotUtf8->Item, UTF8ToUTF16(Src) + u"/a/\uFFFD\uFFFD not utf-8");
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
  // A destination path past the system's path limit cannot be created.
  const std::string Deep = MakeDeepFolders(Src, std::string(250, 's'), 3, "f.bin");
  MakeDir(Dst);
  const std::string DstText = Dst + "/" + MakeDeepFolders(Dst, std::string(250, 'd'), 14);
  const bool Root = ::geteuid() == 0;
  if (!Root) {
    WriteFile(Src + "/locked", "0123456789abcdef");
    ::chmod((Src + "/locked").c_str(), 0);
  }

  Run(Src, DstText);

  std::set<std::string> Expected = {
      FileError(Src + "/short.bin", "Range check error"),
      FileError(Src + "/gone.bin",
                "Cannot open file \"" + Src + "/gone.bin\". Symbolic link, not followed"),
      FileError(Src + "/pipe", "Cannot open file \"" + Src + "/pipe\". Not a regular file"),
      FileError(Src + "/" + Deep + "/f.bin",
                "Cannot create file \"" + DstText + "//" + Deep + "/f.bin\". File name too long"),
  };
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
  const std::string InsideSource =
      "Destination directory is inside the original (Morvane) directory. Please, specify an "
      "empty existing folder outside of it where your decrypted files will be stored.";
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

// A source file swapped for a link between the look at it and its opening is
// not read.
TEST_F(FolderRunTest, ASourceFileReplacedByALinkAsItIsOpenedIsNotRead) {
  MakeDir(Src);
  WriteFile(Src + "/f", "0123456789abcdefF");
  MakeDir(Dir.Path + "/outside");
  WriteFile(Dir.Path + "/outside/secret", "0123456789abcdefSECRET");
  MakeDir(Dst);
  Form->OpenSourceStream = [&](const std::string& FileName, const std::u16string&, uint16_t Mode) {
    ::unlink(FileName.c_str());
    EXPECT_EQ(::symlink((Dir.Path + "/outside/secret").c_str(), FileName.c_str()), 0);
    return std::make_unique<TFileStream>(FileName, Mode);
  };
  Form->DirEdit1->SetText(UTF8ToUTF16(Src));
  Form->DirEdit2->SetText(UTF8ToUTF16(Dst));
  Form->PassEdit->SetText(u"pw");
  Form->DoBtn->Click();
  EXPECT_EQ(Messages(), std::vector<std::string>{FileError(
                            Src + "/f", "Cannot open file \"" + Src +
                                            "/f\". The file was replaced while it was being "
                                            "opened")});
  EXPECT_FALSE(Exists(Dst + "/f"));
}

}  // namespace
