// The program keeps no state between runs. A whole session (start-up with
// the style, the folder picker for both fields, a run, closing the window)
// runs with the home, configuration, data, cache and state folders pointed at
// a temporary folder that holds settings files of the toolkit's folder picker:
// none of them is opened, and nothing below that folder changes. The session
// runs in a child process of this test binary, so that the toolkit starts
// afresh with those folders.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ChildSessionSupport.h"
#include "FileTreeSupport.h"
#include "MorvaneReference.h"
#include "UiTestSupport.h"
#include "app/MorvaneDecrypt.h"
#include "app/UMain.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Forms.h"

namespace {

using namespace filetree;

const char* const ChildMark = "MORVANE_NO_SETTINGS_CHILD";
const char* const SourceVar = "MORVANE_NO_SETTINGS_SOURCE";
const char* const DestinationVar = "MORVANE_NO_SETTINGS_DESTINATION";
const std::string Password = "no settings";

// The folder picker's settings as the toolkit keeps them, pointing at Planted.
std::string PickerSettings(const std::string& Planted) {
  return "[FileDialog]\nhistory=file://" + Planted + "\nlastVisited=file://" + Planted +
         "\nshortcuts=file://" + Planted + "\nviewMode=Detail\n";
}

TEST(NoSettingsTest, ASessionOpensNoSettingsFileAndLeavesTheHomeFoldersAsTheyWere) {
  TempDir Home, Work;
  const std::string Config = Home.Path + "/config";
  MakeDir(Config);
  MakeDir(Home.Path + "/.config");
  MakeDir(Home.Path + "/data");
  MakeDir(Home.Path + "/cache");
  MakeDir(Home.Path + "/state");
  const std::string Planted = Work.Path + "/planted";
  MakeDir(Planted);
  const std::vector<std::string> SettingsFiles = {Config + "/QtProject.conf",
                                                  Home.Path + "/.config/QtProject.conf"};
  for (const std::string& File : SettingsFiles) WriteFile(File, PickerSettings(Planted));
  MakeDir(Work.Path + "/src");
  MakeDir(Work.Path + "/dst");
  std::mt19937_64 Random(5);
  WriteFile(Work.Path + "/src/file.bin",
            morvane_ref::EncryptFile(morvane_ref::HexHeader(Random), Password, "content\n"));

  const Snapshot Before = TakeSnapshot(Home.Path);
  const int Watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(Watch, 0);
  for (const std::string& File : SettingsFiles) ::inotify_add_watch(Watch, File.c_str(), IN_OPEN);

  const int Status = child::RunChildSession("NoSettingsTest.ChildSession",
                                            {{ChildMark, "1"},
                                             {SourceVar, Work.Path + "/src"},
                                             {DestinationVar, Work.Path + "/dst"},
                                             {"HOME", Home.Path},
                                             {"XDG_CONFIG_HOME", Config},
                                             {"XDG_DATA_HOME", Home.Path + "/data"},
                                             {"XDG_CACHE_HOME", Home.Path + "/cache"},
                                             {"XDG_STATE_HOME", Home.Path + "/state"}});
  EXPECT_EQ(Status, 0) << "the session in the child process failed";

  int Opens = 0;
  char Events[4096];
  while (::read(Watch, Events, sizeof Events) > 0) ++Opens;
  ::close(Watch);
  EXPECT_EQ(Opens, 0) << "a settings file was opened";
  EXPECT_EQ(TakeSnapshot(Home.Path), Before) << "something below the home folders changed";
  EXPECT_EQ(ReadFile(Work.Path + "/dst/file.bin"), "content\n");
}

// The session itself: run only by the test above, in its child process (the
// build registers no test of this name with CTest).
TEST(NoSettingsTest, ChildSession) {
  if (std::getenv(ChildMark) == nullptr) GTEST_SKIP() << "runs in the child of the test above";
  const std::string Source = std::getenv(SourceVar);
  const std::string Destination = std::getenv(DestinationVar);
  // The timers need the application object; the start-up keeps it.
  Application->Initialize();

  std::vector<std::string> Events;
  // Answers every modal dialog: the folder picker picks the folder the
  // session asks for, a message box is recorded and closed.
  QString Pick;
  QTimer Answer;
  Answer.setInterval(10);
  QObject::connect(&Answer, &QTimer::timeout, [&] {
    if (auto* Picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      Picker->setDirectory(Pick);
      static_cast<QDialog*>(Picker)->accept();
    } else if (QMessageBox* Box = uitest::ShownMessageBox()) {
      Events.push_back("message: " + Box->text().toStdString());
      Box->defaultButton()->click();
    }
  });
  Answer.start();
  QTimer::singleShot(0, [&] {
    Pick = QString::fromStdString(Source);
    Form1->DirEdit1->BrowseAction()->trigger();
    Pick = QString::fromStdString(Destination);
    Form1->DirEdit2->BrowseAction()->trigger();
    Form1->PassEdit->SetText(UTF8ToUTF16(Password));
    Form1->DoBtn->Click();
    Events.push_back("page " + UTF16ToUTF8(Form1->Notebook1->ActivePage()));
    Form1->Close();
  });
  EXPECT_EQ(MorvaneDecryptMain(), 0);
  EXPECT_EQ(Form1->DirEdit1->Text(), UTF8ToUTF16(Source));
  EXPECT_EQ(Form1->DirEdit2->Text(), UTF8ToUTF16(Destination));
  EXPECT_EQ(Events, std::vector<std::string>{"page DonePage"});
}

}  // namespace
