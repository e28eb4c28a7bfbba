#include "app/UMain.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "FileTreeSupport.h"
#include "MorvaneReference.h"
#include "UiTestSupport.h"
#include "app/MorvaneDecrypt.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Themes.h"

namespace {

using namespace uitest;

class UMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    Form = std::make_unique<TForm1>();
  }
  void TearDown() override { Form.reset(); }

  QWidget* Field(int Index) const {
    switch (Index) {
      case 0:
        return Form->DirEdit1->Widget();
      case 1:
        return Form->PassEdit->Widget();
      default:
        return Form->DirEdit2->Widget();
    }
  }

  std::unique_ptr<TForm1> Form;
};

TEST_F(UMainTest, StartsOnSelectPageWithButtonDisabledAndBarHidden) {
  EXPECT_EQ(Form->Caption(), u"Morvane Decrypt");
  EXPECT_EQ(Form->ClientWidth(), 502);
  EXPECT_EQ(Form->ClientHeight(), 197);
  EXPECT_EQ(Form->Notebook1->ActivePage(), u"SelectPage");
  ASSERT_EQ(Form->Notebook1->PageCount(), 3);
  EXPECT_NE(Form->Notebook1->Page(u"DoPage"), nullptr);
  EXPECT_NE(Form->Notebook1->Page(u"DonePage"), nullptr);
  EXPECT_TRUE(Form->DirEdit1->Text().empty());
  EXPECT_TRUE(Form->DirEdit2->Text().empty());
  EXPECT_TRUE(Form->PassEdit->Text().empty());
  EXPECT_FALSE(Form->DoBtn->Enabled());
  EXPECT_EQ(Form->DoBtn->Caption(), u"DECRYPT NOW");
  EXPECT_FALSE(Form->PBar->Visible());
  EXPECT_EQ(Form->PBar->Min(), 0);
  EXPECT_EQ(Form->PBar->Max(), 100);
  EXPECT_EQ(Form->lbItem->Caption(), u"idle");
  EXPECT_EQ(Form->lbActivity->Caption(), u"Currently doing:");
  EXPECT_EQ(Form->Label4->Caption(), u"DONE");
  EXPECT_EQ(Form->Label5->Caption(), u"You may close this program now...");

  // A click on the disabled button does nothing.
  DialogRecorder Dialogs;
  Form->DoBtn->Click();
  EXPECT_TRUE(Dialogs.Requests.empty());
  EXPECT_EQ(Form->Notebook1->ActivePage(), u"SelectPage");
}

TEST_F(UMainTest, WindowIsFixedWithoutMaximiseButtonAndCentred) {
  Form->Show();
  QWidget* W = Form->Window();
  EXPECT_EQ(W->minimumSize(), QSize(502, 197));
  EXPECT_EQ(W->maximumSize(), QSize(502, 197));
  EXPECT_FALSE(W->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(W->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(W->windowFlags() & Qt::WindowCloseButtonHint);
  QPoint ScreenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
  EXPECT_LE((W->frameGeometry().center() - ScreenCentre).manhattanLength(), 2);
}

TEST_F(UMainTest, TabOrderRunsSourcePasswordDestinationButton) {
  Form->Show();
  std::vector<QWidget*> Stops;
  QWidget* W = Form->DirEdit1->Widget();
  do {
    if ((W->focusPolicy() & Qt::TabFocus) && W->isVisibleTo(Form->Window())) Stops.push_back(W);
    W = W->nextInFocusChain();
  } while (W != Form->DirEdit1->Widget() && Stops.size() < 10);
  std::vector<QWidget*> Expected{Form->DirEdit1->Widget(), Form->PassEdit->Widget(),
                                 Form->DirEdit2->Widget(), Form->DoBtn->Widget()};
  EXPECT_EQ(Stops, Expected);
}

// Every mix of empty, blank and filled fields, typed in every order: the
// button is enabled exactly when all three fields hold at least one character.
TEST_F(UMainTest, ButtonEnabledExactlyWhenAllThreeFieldsHoldText) {
  const std::array<std::u16string, 3> Values{u"", u"  ", u"C:\\data"};
  const std::array<std::array<int, 3>, 6> Orders{
      {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};
  for (const auto& Source : Values) {
    for (const auto& Password : Values) {
      for (const auto& Destination : Values) {
        for (const auto& Order : Orders) {
          Form = std::make_unique<TForm1>();
          const std::array<const std::u16string*, 3> Texts{&Source, &Password, &Destination};
          for (int Index : Order) TypeText(Field(Index), *Texts[Index]);
          SCOPED_TRACE(UTF16ToUTF8(u"source '" + Source + u"' password '" + Password +
                                   u"' destination '" + Destination + u"' order " +
                                   char16_t(u'0' + Order[0]) + char16_t(u'0' + Order[1]) +
                                   char16_t(u'0' + Order[2])));
          ASSERT_EQ(Form->DirEdit1->Text(), Source);
          ASSERT_EQ(Form->PassEdit->Text(), Password);
          ASSERT_EQ(Form->DirEdit2->Text(), Destination);
          EXPECT_EQ(Form->DoBtn->Enabled(),
                    !Source.empty() && !Password.empty() && !Destination.empty());
        }
      }
    }
  }
}

TEST_F(UMainTest, DeletingTheLastCharacterOfAnyFieldDisablesTheButton) {
  for (int Emptied = 0; Emptied < 3; ++Emptied) {
    Form = std::make_unique<TForm1>();
    for (int Index = 0; Index < 3; ++Index) TypeText(Field(Index), u"x");
    ASSERT_TRUE(Form->DoBtn->Enabled());
    PressBackspace(Field(Emptied));
    EXPECT_FALSE(Form->DoBtn->Enabled()) << "field " << Emptied;
    TypeText(Field(Emptied), u" ");
    EXPECT_TRUE(Form->DoBtn->Enabled()) << "field " << Emptied;
  }
}

TEST_F(UMainTest, PickedFolderBehavesLikeTyping) {
  TypeText(Field(1), u"pw");
  TypeText(Field(2), u"/tmp/out");
  ASSERT_FALSE(Form->DoBtn->Enabled());
  {
    // Taken exactly as picked, blanks included.
    FolderPickerAnswer Picker(u"/data/Morvane files ");
    Form->DirEdit1->BrowseAction()->trigger();
    EXPECT_EQ(Picker.InitialFolders, std::vector<std::u16string>{u""});
  }
  EXPECT_EQ(Form->DirEdit1->Text(), u"/data/Morvane files ");
  EXPECT_TRUE(Form->DoBtn->Enabled());

  // A cancelled picker changes nothing.
  {
    FolderPickerAnswer Cancel(u"", false);
    Form->DirEdit2->BrowseAction()->trigger();
    EXPECT_EQ(Cancel.InitialFolders, std::vector<std::u16string>{u"/tmp/out"});
  }
  EXPECT_EQ(Form->DirEdit2->Text(), u"/tmp/out");
  EXPECT_TRUE(Form->DoBtn->Enabled());
}

TEST_F(UMainTest, PasswordShowsOnlyAsterisks) {
  const std::u16string Password = u"p\u00e4ss w\u00f6rd\U0001F511!";
  for (const char* Style : {TStyleManager::SystemStyleName, "Windows10 SlateGray"}) {
    ASSERT_TRUE(TStyleManager::TrySetStyle(Style, false));
    Form = std::make_unique<TForm1>();
    TypeText(Field(1), Password);
    EXPECT_EQ(Form->PassEdit->Text(), Password);
    std::u16string Shown = Form->PassEdit->DisplayedText();
    EXPECT_FALSE(Shown.empty());
    EXPECT_EQ(std::count(Shown.begin(), Shown.end(), u'*'), std::ptrdiff_t(Shown.size())) << Style;
  }
  TStyleManager::TrySetStyle(TStyleManager::SystemStyleName, false);
}

TEST_F(UMainTest, LongPathInItemLabelIsShortenedInsideThePathOnOneLine) {
  struct Case {
    std::u16string Path;
    std::u16string Start;
    std::u16string End;
  };
  const std::u16string Long(60, u'x');
  const Case Cases[] = {
      {u"C:\\Users\\someone\\Documents\\" + Long + u"\\" + Long + u"\\report 2024.docx", u"C:\\",
       u"\\report 2024.docx"},
      {u"/home/someone/" + Long + u"/" + Long + u"/archive.tar", u"/home/", u"/archive.tar"},
      {u"/home/\U0001F511\U0001F511\U0001F511" + Long + Long + u"/\U0001F511.bin", u"/home/",
       u"/\U0001F511.bin"},
  };
  for (const Case& C : Cases) {
    Form->lbItem->SetCaption(C.Path);
    const std::u16string Shown = Form->lbItem->DisplayedText();
    SCOPED_TRACE(UTF16ToUTF8(Shown));
    EXPECT_EQ(Form->lbItem->Caption(), C.Path);
    EXPECT_NE(Shown.find(u"..."), std::u16string::npos);
    EXPECT_EQ(Shown.rfind(C.Start, 0), 0u);
    EXPECT_TRUE(Shown.size() >= C.End.size() &&
                Shown.compare(Shown.size() - C.End.size(), C.End.size(), C.End) == 0);
    // Never split inside a character.
    for (size_t I = 0; I < Shown.size(); ++I) {
      if (Shown[I] >= 0xD800 && Shown[I] <= 0xDBFF) {
        ASSERT_LT(I + 1, Shown.size());
        EXPECT_TRUE(Shown[I + 1] >= 0xDC00 && Shown[I + 1] <= 0xDFFF);
      }
    }
    // One line, inside the label's fixed size.
    EXPECT_EQ(Form->lbItem->DisplayedLineCount(), 1);
    EXPECT_EQ(Form->lbItem->Width(), 481);
    EXPECT_EQ(Form->lbItem->Height(), 13);
    QLabel* View = static_cast<QLabel*>(Form->lbItem->Widget());
    EXPECT_FALSE(View->wordWrap());
    EXPECT_LE(QFontMetrics(View->font()).horizontalAdvance(View->text()), 481);
  }
  // A path that fits is shown whole.
  Form->lbItem->SetCaption(u"C:\\a\\b.bin");
  EXPECT_EQ(Form->lbItem->DisplayedText(), u"C:\\a\\b.bin");
}

// The label lays out only what it can show of a path, however long: a path of
// 200 KB is shortened in a millisecond or so, where laying the whole path out
// takes a tenth of a second and more, and keeps as much of its start as fits
// beside its last part.
TEST_F(UMainTest, VeryLongPathInItemLabelIsShortenedFastAndKeepsItsEnds) {
  std::u16string Deep = u"/home/someone";
  while (Deep.size() < 200000) Deep += u"/folder";
  Deep += u"/report 2024.docx";
  const std::u16string LongName = u"/home/someone/" + std::u16string(200000, u'n') + u".bin";
  std::u16string NoSeparator = u"start";
  while (NoSeparator.size() < 200000) NoSeparator += u"abcdefgh";
  NoSeparator += u"end";
  struct Case {
    std::u16string Path;
    std::u16string Start;
    std::u16string End;
  };
  const Case Cases[] = {
      {Deep, u"/home/someone/folder", u".../report 2024.docx"},
      // Not even the last part fits: as much of it as fits after the dots.
      {LongName, u".../nnnn", u"nnn\u2026"},
      // No folder part: the middle goes.
      {NoSeparator, u"startabcdefgh", u"abcdefghend"},
  };
  QLabel* View = static_cast<QLabel*>(Form->lbItem->Widget());
  const QFontMetrics Metrics(View->font());
  for (const Case& C : Cases) {
    // The best of a few, against a busy machine.
    double Seconds = 1e9;
    for (int Try = 0; Try < 3; ++Try) {
      const auto Start = std::chrono::steady_clock::now();
      Form->lbItem->SetCaption(C.Path);
      Seconds = std::min(
          Seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
    }
    const std::u16string Shown = Form->lbItem->DisplayedText();
    SCOPED_TRACE(UTF16ToUTF8(Shown));
    EXPECT_LT(Seconds, 0.02);
    EXPECT_EQ(Form->lbItem->Caption(), C.Path);
    EXPECT_EQ(Shown.rfind(C.Start, 0), 0u);
    EXPECT_TRUE(Shown.size() >= C.End.size() &&
                Shown.compare(Shown.size() - C.End.size(), C.End.size(), C.End) == 0);
    EXPECT_TRUE(Shown.find(u"...") != std::u16string::npos ||
                Shown.find(u'\u2026') != std::u16string::npos);
    EXPECT_LE(Metrics.horizontalAdvance(View->text()), 481);
    EXPECT_LT(Shown.size(), 200u);
  }
  // Where Qt elides, it gives what it gives for the whole text.
  Form->lbItem->SetCaption(LongName);
  EXPECT_EQ(View->text(),
            Metrics.elidedText(QString::fromStdU16String(u"..." + LongName.substr(13)),
                               Qt::ElideRight, 481));
  Form->lbItem->SetCaption(NoSeparator);
  EXPECT_EQ(View->text(),
            Metrics.elidedText(QString::fromStdU16String(NoSeparator), Qt::ElideMiddle, 481));
  // The start shown is the longest that fits: one character more does not,
  // also where the characters of the start differ in width.
  std::u16string Keys = u"/home/";
  for (int I = 0; I < 100; ++I) Keys += u"\U0001F511";
  const std::u16string Mixed[] = {
      Deep,
      u"/" + std::u16string(30, u'i') + u"/" + std::u16string(200, u'W') + Deep + u"/x.bin",
      u"/" + std::u16string(200, u'W') + u"/" + std::u16string(300, u'i') + Deep + u"/x.bin",
      Keys + Deep,
  };
  for (const std::u16string& Path : Mixed) {
    Form->lbItem->SetCaption(Path);
    const std::u16string Shown = Form->lbItem->DisplayedText();
    SCOPED_TRACE(UTF16ToUTF8(Shown));
    const size_t Dots = Shown.find(u"...");
    ASSERT_NE(Dots, std::u16string::npos);
    ASSERT_EQ(Shown.substr(0, Dots), Path.substr(0, Dots));
    const size_t Next = Dots + (Path[Dots] >= 0xD800 && Path[Dots] <= 0xDBFF ? 2 : 1);
    const std::u16string Longer = Path.substr(0, Next) + Shown.substr(Dots);
    EXPECT_LE(Metrics.horizontalAdvance(View->text()), 481);
    EXPECT_GT(Metrics.horizontalAdvance(QString::fromStdU16String(Longer)), 481) << Dots;
  }
}

// The files of a deep tree one after the other, and paths that differ from
// the one before in their start, their last part or their width, each show
// what the path alone gives, whatever the label showed before.
TEST_F(UMainTest, ConsecutivePathsInItemLabelShowWhatEachAloneGives) {
  std::u16string Deep = u"/home/someone/";
  std::vector<std::u16string> Paths;
  for (int I = 0; I < 200; ++I) {
    Deep += u"a/";
    Paths.push_back(Deep + u"file.bin");
  }
  Paths.push_back(Deep + u"fila.bin");
  Paths.push_back(Deep + u"other name.bin");
  Paths.push_back(u"/home/someOne/" + Deep.substr(14) + u"other name.bin");
  Paths.push_back(u"/home/some/" + Deep.substr(14) + u"other name.bin");
  Paths.push_back(u"/x/y.bin");
  Paths.push_back(Deep + u"file.bin");
  Paths.push_back(Deep + u"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW.bin");
  for (const int32_t Width : {481, 300, 481}) {
    Form->lbItem->SetBounds(0, 35, Width, 13);
    for (const std::u16string& Path : Paths) {
      Form->lbItem->SetCaption(Path);
      EXPECT_EQ(Form->lbItem->DisplayedText(), PathEllipsis(Path, Form->lbItem->Font(), Width))
          << UTF16ToUTF8(Path) << " at " << Width;
    }
  }
}

TEST_F(UMainTest, NotebookShowsPagesByName) {
  Form->Show();
  Form->Notebook1->SetActivePage(u"DoPage");
  Application->ProcessMessages();
  EXPECT_EQ(Form->Notebook1->ActivePage(), u"DoPage");
  EXPECT_TRUE(Form->lbItem->Widget()->isVisible());
  EXPECT_FALSE(Form->DoBtn->Widget()->isVisible());
  Form->PBar->SetVisible(true);
  Form->PBar->SetPosition(38);
  EXPECT_TRUE(Form->PBar->Widget()->isVisible());
  EXPECT_EQ(Form->PBar->Position(), 38);
  Form->Notebook1->SetActivePage(u"DonePage");
  EXPECT_TRUE(Form->Label4->Widget()->isVisible());
  EXPECT_THROW(Form->Notebook1->SetActivePage(u"NoPage"), Exception);
  EXPECT_EQ(Form->Notebook1->ActivePage(), u"DonePage");
}

TEST_F(UMainTest, ErrorDialogIsErrorTypeWithOneOkTitledError) {
  DialogRecorder Dialogs;
  EXPECT_EQ(ShowMessageDialog(std::string("Something failed"), TMsgDlgType::mtError,
                              {TMsgDlgBtn::mbOK}, 0, TMsgDlgBtn::mbOK),
            mrOk);
  ASSERT_EQ(Dialogs.Requests.size(), 1u);
  const TMessageDialogRequest& R = Dialogs.Requests[0];
  EXPECT_EQ(R.Caption, "Error");
  EXPECT_EQ(R.Message, "Something failed");
  EXPECT_EQ(R.DlgType, TMsgDlgType::mtError);
  EXPECT_EQ(R.Buttons, TMsgDlgButtons{TMsgDlgBtn::mbOK});
  EXPECT_EQ(R.DefaultButton, TMsgDlgBtn::mbOK);
}

// Without a hook the real modal box appears; the test closes it like a user.
// A message long enough to wrap must be centred as well as a short one.
TEST_F(UMainTest, RealErrorDialogIsModalCentredAndClosedByOk) {
  const std::u16string Messages[] = {
      u"Nothing to decrypt.",
      u"Error processing file \"/home/someone/Morvane files/Projects 2023/Customer "
      u"correspondence/bad header.doc\": No mapping for the Unicode character exists in the "
      u"target multi-byte code page"};
  for (const std::u16string& Message : Messages) {
    SCOPED_TRACE(UTF16ToUTF8(Message));
    QString Title, Text;
    int ButtonCount = -1;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QPoint Offset(1000, 1000);
    // Waits for the box to appear, reads it and clicks its default button.
    QTimer Poll;
    AnswerMessageBox(Poll, [&](QMessageBox* Box) {
      Title = Box->windowTitle();
      Text = Box->text();
      Icon = Box->icon();
      ButtonCount = static_cast<int>(Box->buttons().size());
      Offset =
          Box->geometry().center() - QGuiApplication::primaryScreen()->availableGeometry().center();
      Box->defaultButton()->click();
    });
    EXPECT_EQ(
        ShowMessageDialog(Message, TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, 0, TMsgDlgBtn::mbOK),
        mrOk);
    EXPECT_EQ(Title, "Error");
    EXPECT_EQ(Text, QString::fromStdU16String(Message));
    EXPECT_EQ(Icon, QMessageBox::Critical);
    EXPECT_EQ(ButtonCount, 1);
    EXPECT_LE(Offset.manhattanLength(), 4);
  }
}

TEST_F(UMainTest, ErrorEscapingAnEventHandlerIsReportedAndTheWindowGoesOn) {
  DialogRecorder Dialogs;
  Form->DoBtn->SetOnClick([](TObject*) { throw Exception("The specified path is too long"); });
  Form->DoBtn->SetEnabled(true);
  EXPECT_NO_THROW(Form->DoBtn->Click());
  ASSERT_EQ(Dialogs.Requests.size(), 1u);
  EXPECT_EQ(Dialogs.Requests[0].Message, "The specified path is too long");
  EXPECT_EQ(Dialogs.Requests[0].Caption, "Error");
}

}  // namespace

// The embedded styles' resource, so that a test can take it away.
static void RemoveEmbeddedStyles() {
  Q_CLEANUP_RESOURCE(UIStyles);
}
static void RestoreEmbeddedStyles() {
  Q_INIT_RESOURCE(UIStyles);
}

namespace {

TEST(StartUpTest, EmbeddedStyleIsFoundAndApplied) {
  EnsureApplication();
  DialogRecorder Dialogs;
  EXPECT_TRUE(TStyleManager::TrySetStyle("Windows10 SlateGray", true));
  EXPECT_TRUE(Dialogs.Requests.empty());
  EXPECT_EQ(TStyleManager::ActiveStyleName(), "Windows10 SlateGray");
  EXPECT_FALSE(qApp->styleSheet().isEmpty());
  EXPECT_TRUE(TStyleManager::TrySetStyle(TStyleManager::SystemStyleName, true));
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

const char* const OneProgramPerProcess =
    "the program runs once per process (ctest runs every test in a process of its own)";

// The whole start-up with the style missing: its message comes first, then the
// window opens with the system look; closing it ends the program with 0.
TEST(StartUpTest, MissingStyleShowsItsMessageFirstAndTheWindowStillOpens) {
  if (Application->MainForm() != nullptr) GTEST_SKIP() << OneProgramPerProcess;
  EnsureApplication();
  TStyleManager::IsStyleAvailable("Windows10 SlateGray");  // registers the styles
  RemoveEmbeddedStyles();
  std::vector<std::string> Events;
  TMessageDialogHook Previous = SetMessageDialogHook([&](const TMessageDialogRequest& R) {
    Events.push_back("dialog " + R.Caption + ": " + R.Message);
    return mrOk;
  });
  QTimer::singleShot(0, [&] {
    Events.push_back(Form1 != nullptr && Form1->Visible() ? "window shown" : "no window");
    Events.push_back("style sheet '" + qApp->styleSheet().toStdString() + "'");
    if (Form1 != nullptr) Form1->Close();
  });
  const int ExitCode = MorvaneDecryptMain();
  SetMessageDialogHook(std::move(Previous));
  RestoreEmbeddedStyles();

  EXPECT_EQ(ExitCode, 0);
  EXPECT_EQ(Events, (std::vector<std::string>{
                        "dialog Error: Style 'Windows10 SlateGray' not found",
                        "window shown",
                        "style sheet ''",
                    }));
  EXPECT_EQ(Application->MainForm(), Form1);
  EXPECT_EQ(TStyleManager::ActiveStyleName(), TStyleManager::SystemStyleName);
}

// The whole program, asked to close during a run from the title bar, then by
// the platform's request to quit while a message box is up: both are held,
// every message box really shows and waits for its OK with the window there,
// the final page appears, then the program ends with 1, as a file was not
// decrypted.
TEST(StartUpTest, CloseAndQuitDuringARunAreHeldAndTheExitCodeTellsOfTheFailure) {
  if (Application->MainForm() != nullptr) GTEST_SKIP() << OneProgramPerProcess;
  EnsureApplication();
  filetree::TempDir Dir;
  filetree::MakeDir(Dir.Path + "/src");
  filetree::MakeDir(Dir.Path + "/dst");
  std::mt19937_64 Random(9);
  for (const char* Name : {"a.bin", "b.bin", "c.bin"})
    filetree::WriteFile(Dir.Path + "/src/" + Name,
                        morvane_ref::EncryptFile(morvane_ref::HexHeader(Random), "pw", Name));
  for (const char* Name : {"short 1.bin", "short 2.bin"})
    filetree::WriteFile(Dir.Path + "/src/" + Name, "short");

  // Answers the real message boxes; the first one is met by a request to quit.
  std::vector<std::string> Events;
  QTimer Answer;
  Answer.setInterval(5);
  QObject::connect(&Answer, &QTimer::timeout, [&] {
    QMessageBox* Box = ShownMessageBox();
    if (Box == nullptr) return;
    if (Events.empty()) QCoreApplication::quit();
    const std::string Text = Box->text().toStdString();
    Events.push_back(std::string(Box->isVisible() ? "shown" : "closed unanswered") +
                     (Form1->Visible() ? "" : " without window") + ": " +
                     Text.substr(Text.rfind(':') + 2));
    if (Box->isVisible()) Box->defaultButton()->click();
  });
  Answer.start();
  // Ends a program that failed to end on its own.
  QTimer::singleShot(60000, [] { QCoreApplication::exit(99); });
  QTimer::singleShot(0, [&] {
    int Opens = 0;
    Form1->OpenSourceStream = [&](std::unique_ptr<TFileStream> File, const std::u16string& Pass,
                                  const TAheadKeyRef& Ahead) {
      if (++Opens == 1)
        QCoreApplication::postEvent(Form1->Window()->windowHandle(), new QCloseEvent);
      return OpenMorvaneFile(std::move(File), Pass, Ahead);
    };
    Form1->DirEdit1->SetText(UTF8ToUTF16(Dir.Path + "/src"));
    Form1->DirEdit2->SetText(UTF8ToUTF16(Dir.Path + "/dst"));
    Form1->PassEdit->SetText(u"pw");
    Form1->DoBtn->Click();
  });
  // The final page is seen before the window goes.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] {
    Events.push_back("end on " + UTF16ToUTF8(Form1->Notebook1->ActivePage()));
  });
  const int ExitCode = MorvaneDecryptMain();

  EXPECT_EQ(ExitCode, 1);
  EXPECT_EQ(Events, (std::vector<std::string>{"shown: Range check error",
                                              "shown: Range check error", "end on DonePage"}));
  EXPECT_FALSE(Form1->Visible());
  EXPECT_EQ(filetree::ReadFile(Dir.Path + "/dst/c.bin"), "c.bin");
}

}  // namespace
