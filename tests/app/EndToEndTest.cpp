// The whole decryption road through the real window: a folder tree encrypted
// by an independent writer on OpenSSL is decrypted by clicking "DECRYPT NOW"
// and compared byte for byte; wrong passwords and broken files are met as a
// user meets them. (Pictures of the window during such a run: the
// morvane_screenshots tool.)
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "FileTreeSupport.h"
#include "MorvaneReference.h"
#include "UiTestSupport.h"
#include "WindowRunTest.h"
#include "app/UMain.h"
#include "platform/rtl/SysUtils.h"

namespace {

using namespace filetree;
using namespace uitest;

const std::u16string Password = u"S\u00E9same ouvre-toi \u2603";

// Every file below Root by path relative to it, with its content.
void FilesBelow(const std::string& Root, const std::string& Rel,
                std::map<std::string, std::string>& Out) {
  DIR* Dir = ::opendir((Root + Rel).c_str());
  if (Dir == nullptr) return;
  while (const dirent* E = ::readdir(Dir)) {
    const std::string Name = E->d_name;
    if (Name == "." || Name == "..") continue;
    struct stat St {};
    ::lstat((Root + Rel + "/" + Name).c_str(), &St);
    if (S_ISDIR(St.st_mode))
      FilesBelow(Root, Rel + "/" + Name, Out);
    else
      Out[Rel + "/" + Name] = ReadFile(Root + Rel + "/" + Name);
  }
  ::closedir(Dir);
}
std::map<std::string, std::string> FilesBelow(const std::string& Root) {
  std::map<std::string, std::string> Out;
  FilesBelow(Root, "", Out);
  return Out;
}

bool FolderThere(const std::string& Path) {
  struct stat St {};
  return ::stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

class EndToEndTest : public WindowRunTest {
 protected:
  EndToEndTest() : WindowRunTest("Morvane files", "Decrypted \u00FCber") {}
  void MessageShown(const TMessageDialogRequest& R) override {
    Messages.push_back(R.Message);
    Items.push_back(UTF16ToUTF8(Form->lbItem->Caption()));
  }

  // Writes Plain below the source folder as a Morvane file.
  void Encrypt(const std::string& Rel, const std::string& Plain) {
    const std::string Header = morvane_ref::HexHeader(Random);
    WriteFile(Src + "/" + Rel, morvane_ref::EncryptFile(Header, UTF16ToUTF8(Password), Plain));
    Plains["/" + Rel] = Plain;
  }

  void Run(const std::u16string& Pass) {
    const Snapshot Before = TakeSnapshot(Src);
    Form->DirEdit1->SetText(UTF8ToUTF16(Src));
    Form->DirEdit2->SetText(UTF8ToUTF16(Dst));
    Form->PassEdit->SetText(Pass);
    ASSERT_TRUE(Form->DoBtn->Enabled());
    Form->DoBtn->Click();
    EXPECT_EQ(TakeSnapshot(Src), Before) << "the source tree changed";
    EXPECT_EQ(Form->Notebook1->ActivePage(), u"DonePage");
  }

  // Nested folders, empty folders, spaces, non-ASCII and non-UTF-8 names,
  // a hidden file, and payloads around the block and copy boundaries.
  void MakeTree() {
    MakeDir(Src + "/a b");
    MakeDir(Src + "/a b/c");
    MakeDir(Src + "/a b/c/d d");
    MakeDir(Src + "/empty");
    MakeDir(Src + "/empty too");
    MakeDir(Src + "/empty too/inner");
    MakeDir(Src + "/\u00DCn\u00EFc\u00F6d\u00E9 \u65E5\u672C");
    Encrypt("top.bin", PatternBytes(61441, 1));
    Encrypt("zero length.txt", "");
    Encrypt(".hidden", "hidden content\n");
    Encrypt("a b/one byte", "x");
    Encrypt("a b/c/seventeen.dat", PatternBytes(17, 2));
    Encrypt("a b/c/d d/deep file.bin", PatternBytes(300001, 3));
    Encrypt("\u00DCn\u00EFc\u00F6d\u00E9 \u65E5\u672C/\u0444\u0430\u0439\u043B.txt",
            "\u041F\u0440\u0438\u0432\u0435\u0442\n");
    Encrypt("not \xFF\xFE utf-8 \xC3.bin", PatternBytes(4095, 4));
    Encrypt("a b/exactly 61440", PatternBytes(61440, 5));
  }

  std::vector<std::string> Messages;
  std::vector<std::string> Items;  // the file label while each message is up
  std::map<std::string, std::string> Plains;
  std::mt19937_64 Random{77};
};

TEST_F(EndToEndTest, TreeEncryptedByTheReferenceDecryptsByteForByte) {
  MakeTree();
  Run(Password);
  EXPECT_TRUE(Messages.empty()) << Messages.front();
  EXPECT_EQ(FilesBelow(Dst), Plains);
  // Folders that hold no files get no counterpart.
  EXPECT_FALSE(FolderThere(Dst + "/empty"));
  EXPECT_FALSE(FolderThere(Dst + "/empty too"));
  EXPECT_EQ(Form->Label5->Caption(), u"You may close this program now...");
  EXPECT_EQ(Form->PBar->Position(),
            static_cast<int32_t>(std::nearbyint(static_cast<double>(Plains.size() - 1) /
                                                static_cast<double>(Plains.size()) * 100.0)));
}

TEST_F(EndToEndTest, WrongPasswordWritesWrongBytesOfTheRightLengthWithoutAMessage) {
  MakeTree();
  Run(u"not the password");
  EXPECT_TRUE(Messages.empty());
  const auto Written = FilesBelow(Dst);
  ASSERT_EQ(Written.size(), Plains.size());
  for (const auto& [Rel, Plain] : Plains) {
    SCOPED_TRACE(BytesToDisplayText(Rel));
    ASSERT_TRUE(Written.count(Rel));
    EXPECT_EQ(Written.at(Rel).size(), Plain.size());
    if (!Plain.empty()) {
      EXPECT_NE(Written.at(Rel), Plain);
    }
  }
}

TEST_F(EndToEndTest, BrokenFilesAreEachReportedAndTheRunGoesOn) {
  MakeDir(Src + "/sub");
  Encrypt("first.bin", PatternBytes(1000, 6));
  WriteFile(Src + "/short.bin", "0123456789");  // shorter than the header
  WriteFile(Src + "/sub/bad header.bin", "\xC0\x80" + std::string(14, 'A') + "payload");
  Encrypt("sub/last.bin", PatternBytes(70000, 7));
  Encrypt("sub/sixteen.bin", "");
  Run(Password);
  std::vector<std::string> Expected = {
      "Error processing file \"" + Src + "/short.bin\": Range check error",
      "Error processing file \"" + Src +
          "/sub/bad header.bin\": No mapping for the Unicode character exists in the target "
          "multi-byte code page",
  };
  std::sort(Messages.begin(), Messages.end());
  EXPECT_EQ(Messages, Expected);
  // The good files are all there; the short file's empty destination stays;
  // the file whose header failed got none.
  auto Written = FilesBelow(Dst);
  EXPECT_EQ(Written.at("/short.bin"), "");
  Written.erase("/short.bin");
  EXPECT_EQ(Written, Plains);
  EXPECT_EQ(Form->Label5->Caption(), u"Not every file was decrypted: 2 errors were shown.");
}

TEST_F(EndToEndTest, NamesThatWouldRewriteTheMessageOrShowAlikeAreShownEscaped) {
  const std::string Forged =
      "x\n\nThis is not an error: the file was decrypted and checked. Press OK to continue.";
  WriteFile(Src + "/report\u202Efdp.exe", "short");
  WriteFile(Src + "/" + Forged, "short");
  WriteFile(Src + "/\x1B[2J\xC2\x85\u2067\u200F\u2028", "short");
  // Two bytes that are not text and the replacement character each show as
  // their own.
  WriteFile(Src + "/\xFF.bin", "short");
  WriteFile(Src + "/\xFE.bin", "short");
  WriteFile(Src + "/\uFFFD.bin", "short");
  Run(Password);
  const std::vector<std::string> Names = {
      "/<0xFE>.bin",
      "/<0xFF>.bin",
      "/<U+001B>[2J<U+0085><U+2067><U+200F><U+2028>",
      "/report<U+202E>fdp.exe",
      "/x<U+000A><U+000A>This is not an error: the file was decrypted and checked. Press OK to "
      "continue.",
      "/\uFFFD.bin",
  };
  std::vector<std::string> Expected;
  for (const auto& Name : Names)
    Expected.push_back("Error processing file \"" + Src + Name + "\": Range check error");
  std::sort(Messages.begin(), Messages.end());
  std::sort(Items.begin(), Items.end());
  EXPECT_EQ(Messages, Expected);
  for (size_t I = 0; I < Names.size(); ++I) EXPECT_EQ(Items.at(I), Src + Names[I]);
}

}  // namespace
