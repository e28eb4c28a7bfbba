// The real message box (offscreen): whatever the length of its text, the box
// fits the screen, its OK button can be reached and the whole text can be read
// and copied.
#include "platform/ui/Dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <functional>
#include <string>

#include "WindowSystemSupport.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Themes.h"

namespace {

using uitest::AnswerMessageBox;
using uitest::ClickWithMouse;

// A path of exactly Bytes bytes without a space: folders of ten characters.
std::string LongPath(size_t Bytes) {
  std::string Path;
  for (int Folder = 0; Path.size() < Bytes; ++Folder)
    Path += "/folder" + std::to_string(1000 + Folder % 1000).substr(1);
  return Path.substr(0, Bytes);
}

// What the test saw of the box while it was up.
struct TSeenBox {
  bool Seen = false;
  QString Text;  // the box's text()
  QRect Box;     // its frame, in screen coordinates
  QRect Ok;      // its OK button, in screen coordinates
  bool OkVisible = false;
  QString Shown;  // the text of the visible widget that shows the message
  QRect ShownIn;  // that widget, in screen coordinates
  bool InTextView = false;
};

QRect OnScreen(const QWidget* Widget) {
  return QRect(Widget->mapToGlobal(QPoint(0, 0)), Widget->size());
}

// Shows Message in the real box, reads the box once it is up and closes it
// with Close (a click on OK unless given).
TSeenBox ShowAndClose(const std::string& Message,
                      std::function<void(QMessageBox* Box)> Close = nullptr) {
  TSeenBox Seen;
  QTimer Poll;
  AnswerMessageBox(Poll, [&](QMessageBox* Box) {
    Seen.Seen = true;
    Seen.Text = Box->text();
    Seen.Box = Box->frameGeometry();
    QAbstractButton* Ok = Box->button(QMessageBox::Ok);
    Seen.Ok = OnScreen(Ok);
    Seen.OkVisible = Ok->isVisible();
    for (QLabel* Label : Box->findChildren<QLabel*>())
      if (Label->isVisible() && !Label->text().isEmpty()) {
        Seen.Shown = Label->text();
        Seen.ShownIn = OnScreen(Label);
      }
    for (QTextEdit* View : Box->findChildren<QTextEdit*>())
      if (View->isVisible()) {
        Seen.Shown = View->toPlainText();
        Seen.ShownIn = OnScreen(View);
        Seen.InTextView = true;
      }
    if (Close)
      Close(Box);
    else
      Ok->click();
  });
  EXPECT_EQ(
      ShowMessageDialog(Message, TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, 0, TMsgDlgBtn::mbOK),
      mrOk);
  return Seen;
}

std::string ManyLines(int Lines) {
  std::string Text;
  for (int Line = 0; Line < Lines; ++Line) Text += "Cannot open file \"" + LongPath(60) + "\"\n";
  return Text;
}

// A box too big for the screen would hide its OK button; a word wider than the
// box would be cut. Such texts go to a scrolling view; those the box shows
// whole keep the plain label.
TEST(MessageBoxTest, AnyTextFitsTheScreenWithItsOkButtonAndIsShownWhole) {
  Application->Initialize();
  const struct {
    std::string Message;
    bool InTextView;
  } Cases[] = {
      {"Nothing to decrypt.", false},
      {"Error processing file \"/home/someone/Morvane files/Projects 2023/Customer "
       "correspondence/bad header.doc\": No such file or directory",
       false},
      {"Error processing file \"" + LongPath(4000) + "\": No such file or directory", true},
      // No place to break a line: the path is one word.
      {"Error processing file \"/" + std::string(4000, '7') + "\": File name too long", true},
      {"Error processing file \"/" + std::string(1000, '7') + "\": File name too long", true},
      {ManyLines(300), true},
      {LongPath(4000) + "\n" + ManyLines(300), true},
  };
  for (const char* Style : {"Windows10 SlateGray", TStyleManager::SystemStyleName}) {
    ASSERT_TRUE(TStyleManager::TrySetStyle(Style, true));
    for (const auto& Case : Cases) {
      SCOPED_TRACE(std::string(Style) + ": " + Case.Message.substr(0, 40));
      const TSeenBox Seen = ShowAndClose(Case.Message);
      ASSERT_TRUE(Seen.Seen);
      const QRect Screen = QGuiApplication::primaryScreen()->availableGeometry();
      EXPECT_TRUE(Screen.contains(Seen.Box)) << Seen.Box.x() << "," << Seen.Box.y() << " "
                                             << Seen.Box.width() << "x" << Seen.Box.height();
      EXPECT_TRUE(Seen.OkVisible);
      EXPECT_TRUE(Seen.Box.contains(Seen.Ok));
      EXPECT_TRUE(Seen.Box.contains(Seen.ShownIn));
      EXPECT_FALSE(Seen.ShownIn.intersects(Seen.Ok));
      EXPECT_EQ(Seen.Text.toStdString(), Case.Message);
      EXPECT_EQ(Seen.Shown.toStdString(), Case.Message);
      EXPECT_EQ(Seen.InTextView, Case.InTextView);
    }
  }
  TStyleManager::TrySetStyle(TStyleManager::SystemStyleName, true);
}

void PressKey(QWidget* Target, int Key, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
  QKeyEvent Press(QEvent::KeyPress, Key, Modifiers);
  QApplication::sendEvent(Target, &Press);
  QKeyEvent Release(QEvent::KeyRelease, Key, Modifiers);
  QApplication::sendEvent(Target, &Release);
}

// The scrolling view takes the keyboard like a label the user can select in:
// select all and copy give the whole message, and Enter still answers OK.
TEST(MessageBoxTest, LongTextCopiesWholeAndEnterInItAnswersOk) {
  Application->Initialize();
  const std::string Message = "Error processing file \"" + LongPath(4000) + "\": Permission denied";
  QGuiApplication::clipboard()->clear();
  bool ClosedByEnter = false;
  const TSeenBox Seen = ShowAndClose(Message, [&](QMessageBox* Box) {
    QTextEdit* View = Box->findChild<QTextEdit*>();
    ASSERT_NE(View, nullptr);
    View->setFocus();
    PressKey(View, Qt::Key_A, Qt::ControlModifier);
    PressKey(View, Qt::Key_C, Qt::ControlModifier);
    PressKey(View, Qt::Key_Return);
    ClosedByEnter = !Box->isVisible();
    if (!ClosedByEnter) Box->button(QMessageBox::Ok)->click();
  });
  ASSERT_TRUE(Seen.InTextView);
  EXPECT_TRUE(ClosedByEnter);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), Message);
}

// Another window of the program while a box is up: it takes no typing and no
// clicks, but a request to close it from the window manager reaches it, also
// one made before the box came up; once the box is answered it takes input
// again.
TEST(MessageBoxTest, OtherWindowsTakeNoInputWhileTheBoxIsUpButHearRequestsToClose) {
  Application->Initialize();
  class TOtherWindow : public QWidget {
   public:
    int CloseRequests = 0;

   protected:
    void closeEvent(QCloseEvent* Event) override {
      ++CloseRequests;
      Event->ignore();
    }
  } Other;
  auto* Edit = new QLineEdit(&Other);
  auto* Button = new QPushButton(QStringLiteral("Go"), &Other);
  Button->move(0, 40);
  int Clicks = 0;
  QObject::connect(Button, &QPushButton::clicked, [&] { ++Clicks; });
  Other.show();
  auto TypeAndClick = [&] {
    for (QEvent::Type Type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent Key(Type, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
      QApplication::sendEvent(Edit, &Key);
    }
    ClickWithMouse(Button);
  };

  QString Typed;
  int Requests = 0;
  uitest::RequestCloseFromWindowManager(&Other);
  const TSeenBox Seen = ShowAndClose("Nothing to decrypt.", [&](QMessageBox* Box) {
    TypeAndClick();
    uitest::RequestCloseFromWindowManager(&Other);
    QCoreApplication::processEvents();
    Typed = Edit->text();
    Requests = Other.CloseRequests;
    Box->button(QMessageBox::Ok)->click();
  });
  ASSERT_TRUE(Seen.Seen);
  EXPECT_EQ(Typed, QString());
  EXPECT_EQ(Clicks, 0);
  EXPECT_EQ(Requests, 2);
  TypeAndClick();
  EXPECT_EQ(Edit->text(), QStringLiteral("x"));
  EXPECT_EQ(Clicks, 1);
}

// A box shown while another is up (from a handler the first box's message
// loop runs) takes the user's clicks, whatever window it belongs to.
TEST(MessageBoxTest, ABoxShownWhileAnotherIsUpTakesTheClicks) {
  Application->Initialize();
  QWidget Other;
  Other.show();
  QAbstractButton* InnerOk = nullptr;
  bool InnerAnswered = false;
  const TSeenBox Seen = ShowAndClose("Outer.", [&](QMessageBox* Outer) {
    // The inner box belongs to the window that is active then.
    Other.activateWindow();
    QCoreApplication::processEvents();
    QTimer Poll;
    Poll.setInterval(5);
    QObject::connect(&Poll, &QTimer::timeout, [&] {
      QMessageBox* Inner = nullptr;
      for (QWidget* Window : QApplication::topLevelWidgets())
        if (auto* Box = qobject_cast<QMessageBox*>(Window); Box && Box != Outer && Box->isVisible())
          Inner = Box;
      if (Inner == nullptr) return;
      Poll.stop();
      InnerOk = Inner->button(QMessageBox::Ok);
      ClickWithMouse(InnerOk);
      // Still up: the click did not get through.
      if (Inner->isVisible())
        InnerOk->click();
      else
        InnerAnswered = true;
    });
    Poll.start();
    ShowMessageDialog("Inner.", TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, 0, TMsgDlgBtn::mbOK);
    Outer->button(QMessageBox::Ok)->click();
  });
  ASSERT_TRUE(Seen.Seen);
  ASSERT_NE(InnerOk, nullptr);
  EXPECT_TRUE(InnerAnswered);
}

}  // namespace
