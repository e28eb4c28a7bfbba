// Closing the window during a run (the title bar's close button or Alt+F4,
// which reach the window as the window manager's close request): the request
// is held, the window stays, every message is shown, the final page appears,
// and then the window closes. The exit code follows the session's outcome.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>
#include <cerrno>
#include <memory>
#include <random>
#include <stdexcept>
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

const std::string Password = "close test";

class CloseDuringRunTest : public WindowRunTest {
 protected:
  void MessageShown(const TMessageDialogRequest& R) override {
    Events.push_back("message " + R.Message + (Form->Visible() ? "" : " (window gone)") + " on " +
                     UTF16ToUTF8(Form->Notebook1->ActivePage()));
  }

  void Encrypt(const std::string& Name, const std::string& Plain) {
    WriteFile(Src + "/" + Name,
              morvane_ref::EncryptFile(morvane_ref::HexHeader(Random), Password, Plain));
  }

  void Click() {
    Form->DirEdit1->SetText(UTF8ToUTF16(Src));
    Form->DirEdit2->SetText(UTF8ToUTF16(Dst));
    Form->PassEdit->SetText(UTF8ToUTF16(Password));
    Form->DoBtn->Click();
  }

  // A close request from the window manager, handled at the next message pass.
  void RequestClose() {
    RequestCloseFromWindowManager(Form->Window());
    Application->ProcessMessages();
    Events.push_back(Form->Visible() ? "close held" : "window closed during the run");
  }

  std::vector<std::string> Events;
  std::mt19937_64 Random{3};
};

TEST_F(CloseDuringRunTest, CloseIsHeldUntilTheRunHasEndedAndEveryMessageWasShown) {
  Encrypt("a.bin", "first");
  WriteFile(Src + "/short.bin", "too short");
  Encrypt("c.bin", "third");
  int Opens = 0;
  Form->OpenSourceStream = [&](std::unique_ptr<TFileStream> File, const std::u16string& Pass,
                               const TAheadKeyRef& Ahead) {
    if (++Opens == 1) RequestClose();
    return OpenMorvaneFile(std::move(File), Pass, Ahead);
  };
  Form->Show();
  Click();
  EXPECT_EQ(Events, (std::vector<std::string>{
                        "close held",
                        "message Error processing file \"" + Src +
                            "/short.bin\": Range check error on DoPage",
                    }));
  EXPECT_EQ(Form->Notebook1->ActivePage(), u"DonePage");
  EXPECT_EQ(Form->Label5->Caption(), u"Not every file was decrypted: 1 error was shown.");
  EXPECT_FALSE(Form->Visible()) << "the held close was not carried out";
  EXPECT_EQ(ReadFile(Dst + "/a.bin"), "first");
  EXPECT_EQ(ReadFile(Dst + "/c.bin"), "third");
  EXPECT_EQ(Form->ExitCode(), 1);
}

// An error that stops the run is reported first; the window closes after it.
TEST_F(CloseDuringRunTest, AnErrorThatStopsTheRunIsShownBeforeTheHeldClose) {
  Encrypt("a.bin", "first");
  Encrypt("b.bin", "second");
  int Opens = 0;
  Form->OpenSourceStream = [&](std::unique_ptr<TFileStream> File, const std::u16string& Pass,
                               const TAheadKeyRef& Ahead) -> std::unique_ptr<TStream> {
    if (++Opens == 2) {
      RequestClose();
      throw std::runtime_error("not a platform error");
    }
    return OpenMorvaneFile(std::move(File), Pass, Ahead);
  };
  Form->Show();
  Click();
  EXPECT_EQ(Events,
            (std::vector<std::string>{"close held", "message not a platform error on DonePage"}));
  EXPECT_EQ(Form->Label5->Caption(),
            u"Not every file was decrypted: the run was stopped by an error.");
  EXPECT_FALSE(Form->Visible());
  EXPECT_EQ(Form->ExitCode(), 1);
}

// The destination fills up while a file is written: the run stops, and its
// message shows in the real message box. A close asked as the file fails
// (it comes in while the box is up, as the run handles no messages while it
// writes) or while the box is up is held like any other: the window closes
// once the box was answered and the final page shows.
TEST_F(CloseDuringRunTest, CloseAskedAsAFileFailsIsHeldThroughItsMessageBox) {
  struct TCase {
    const char* Moment;
    bool WhileBoxIsUp;
  };
  for (const TCase& Case :
       {TCase{"as the file fails", false}, TCase{"while the box is up", true}}) {
    SCOPED_TRACE(Case.Moment);
    Events.clear();
    Form = std::make_unique<TForm1>();
    Dst = Dir.Path + "/dst " + Case.Moment;
    MakeDir(Dst);
    Encrypt("big.bin", "does not fit");
    Form->OpenDestinationStream = [&](TStream&) -> std::unique_ptr<TStream> {
      if (!Case.WhileBoxIsUp) RequestCloseFromWindowManager(Form->Window());
      throw EWriteError("No space left on device", ENOSPC);
    };
    // The real box, answered with OK by a person in front of the screen who
    // may have asked to close the window first.
    SetMessageDialogHook(nullptr);
    QTimer Answer;
    AnswerMessageBox(Answer, [&](QMessageBox* Box) {
      if (Case.WhileBoxIsUp) RequestCloseFromWindowManager(Form->Window());
      // The box's message loop hands the request on.
      QCoreApplication::processEvents();
      Events.push_back("message " + Box->text().toStdString() + " on " +
                       UTF16ToUTF8(Form->Notebook1->ActivePage()));
      Box->button(QMessageBox::Ok)->click();
    });
    Form->Show();
    Click();
    EXPECT_EQ(Events, std::vector<std::string>{"message Error processing file \"" + Src +
                                               "/big.bin\": No space left on device on DoPage"});
    EXPECT_EQ(Form->Label5->Caption(),
              u"Not every file was decrypted: the run was stopped by an error.");
    EXPECT_FALSE(Form->Visible()) << "the close asked during the run was lost";
    EXPECT_EQ(Form->ExitCode(), 1);
  }
}

// Outside a run a close request closes the window at once.
TEST_F(CloseDuringRunTest, CloseOutsideARunIsNotHeld) {
  Form->Show();
  RequestClose();
  EXPECT_EQ(Events, std::vector<std::string>{"window closed during the run"});
  EXPECT_EQ(Form->ExitCode(), 0);
}

TEST_F(CloseDuringRunTest, ExitCodeIsZeroOnlyWhenTheLastRequestDecryptedEveryFile) {
  // A refused click (empty source) counts until a run decrypts every file.
  EXPECT_EQ(Form->ExitCode(), 0);
  Click();
  EXPECT_EQ(Form->ExitCode(), 1);
  Encrypt("a.bin", "content");
  Click();
  EXPECT_EQ(Form->Notebook1->ActivePage(), u"DonePage");
  EXPECT_EQ(Form->ExitCode(), 0);
  ASSERT_EQ(Events.size(), 1u);  // the refusal's message
}

}  // namespace
