// Saves pictures of the main window for a person to look at: a folder run
// over a small tree of encrypted files, shot before the run ("1-before.png",
// the filled-in fields), during it ("2-during.png", the progress page) and
// after it ("3-after.png", the final page), with the program's own style.
//
//   build/morvane_screenshots OUTPUT-FOLDER
//
// The window is drawn without a screen (QT_QPA_PLATFORM=offscreen unless the
// environment names another platform). Exits with 1 when the run did not
// decrypt every file or a picture could not be written.
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "FileTreeSupport.h"
#include "app/UMain.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Themes.h"

namespace {

namespace fs = std::filesystem;

const std::u16string Password = u"S\u00E9same ouvre-toi \u2603";

// Writes Plain to Path as a Morvane file under Password. The content of such a
// file is the plain text XORed with a keystream fixed by the password and the
// file's 16-byte header, so the program's own reading stream, run over the
// header and zeros, yields the keystream to encrypt with.
void Encrypt(const fs::path& Path, const std::string& Plain, std::mt19937_64& Random) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Header;
  for (int I = 0; I < 16; ++I) Header += Digits[Random() & 15];
  filetree::WriteFile(Path.string(), Header + std::string(Plain.size(), '\0'));
  std::string Keystream(Plain.size(), '\0');
  {
    std::unique_ptr<TStream> Stream =
        OpenMorvaneFile(std::make_unique<TFileStream>(Path.string(), fmOpenRead), Password);
    Stream->ReadBuffer(Keystream.data(), static_cast<int64_t>(Keystream.size()));
  }
  std::string Cipher = Plain;
  for (size_t I = 0; I < Cipher.size(); ++I) Cipher[I] ^= Keystream[I];
  filetree::WriteFile(Path.string(), Header + Cipher);
}

// Every file below Root by path relative to it, with its content.
std::map<std::string, std::string> FilesBelow(const fs::path& Root) {
  std::map<std::string, std::string> Out;
  for (const auto& Entry : fs::recursive_directory_iterator(Root))
    if (Entry.is_regular_file())
      Out[fs::relative(Entry.path(), Root).string()] = filetree::ReadFile(Entry.path().string());
  return Out;
}

int Shoot(const fs::path& OutDir) {
  // A scratch tree: three folders of four files each, and an empty destination.
  const filetree::TempDir Scratch;
  const fs::path Src = fs::path(Scratch.Path) / "Morvane files";
  const fs::path Dst = fs::path(Scratch.Path) / "Decrypted";
  fs::create_directories(Dst);
  std::map<std::string, std::string> Plains;
  std::mt19937_64 Random{77};
  for (int I = 0; I < 12; ++I) {
    const std::string Rel =
        "folder " + std::to_string(I / 4) + "/file " + std::to_string(I) + ".bin";
    fs::create_directories((Src / Rel).parent_path());
    fs::create_directories(Src / ("folder " + std::to_string(I / 4)) / "deeper");
    Plains[Rel] = filetree::PatternBytes(20000, static_cast<unsigned>(I));
    Encrypt(Src / Rel, Plains[Rel], Random);
  }

  std::vector<std::string> Messages;
  SetMessageDialogHook([&Messages](const TMessageDialogRequest& Request) {
    Messages.push_back(Request.Message);
    return mrOk;
  });
  TStyleManager::TrySetStyle("Windows10 SlateGray", false);
  auto Form = std::make_unique<TForm1>();
  bool Saved = true;
  auto Save = [&](const std::string& Name) {
    Application->ProcessMessages();
    const fs::path File = OutDir / (Name + ".png");
    if (Form->Window()->grab().save(QString::fromStdString(File.string()))) {
      std::printf("%s\n", File.c_str());
    } else {
      std::fprintf(stderr, "cannot write %s\n", File.c_str());
      Saved = false;
    }
  };
  Form->Show();
  Form->DirEdit1->SetText(UTF8ToUTF16(Src.string()));
  Form->DirEdit2->SetText(UTF8ToUTF16(Dst.string()));
  Form->PassEdit->SetText(Password);
  Save("1-before");
  int Opened = 0;
  Form->OpenSourceStream = [&](std::unique_ptr<TFileStream> File, const std::u16string& Pass,
                               const TAheadKeyRef& Ahead) {
    if (++Opened == 7) Save("2-during");
    return OpenMorvaneFile(std::move(File), Pass, Ahead);
  };
  Form->DoBtn->Click();
  Save("3-after");
  Form.reset();
  SetMessageDialogHook(nullptr);

  for (const auto& Message : Messages) std::fprintf(stderr, "message: %s\n", Message.c_str());
  const bool Decrypted = FilesBelow(Dst) == Plains;
  if (!Decrypted) std::fprintf(stderr, "the run did not decrypt every file\n");
  return Saved && Decrypted && Messages.empty() ? 0 : 1;
}

}  // namespace

// The font library keeps caches for the life of the process that the leak
// checker of sanitizer builds would report; they are not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  try {
    fs::create_directories(argv[1]);
    Application->Initialize();
    return Shoot(argv[1]);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 1;
  }
}
