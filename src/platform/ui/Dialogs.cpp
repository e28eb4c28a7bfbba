#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/rtl/SysUtils.h"

namespace {

TMessageDialogHook& MessageDialogHook() {
  static TMessageDialogHook Hook;
  return Hook;
}

TFolderPickerHook& FolderPickerHook() {
  static TFolderPickerHook Hook;
  return Hook;
}

QMessageBox::Icon IconOf(TMsgDlgType DlgType) {
  switch (DlgType) {
    case TMsgDlgType::mtWarning:
      return QMessageBox::Warning;
    case TMsgDlgType::mtError:
      return QMessageBox::Critical;
    case TMsgDlgType::mtInformation:
      return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation:
      return QMessageBox::Question;
    case TMsgDlgType::mtCustom:
      break;
  }
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButton StandardButtonOf(TMsgDlgBtn Button) {
  switch (Button) {
    case TMsgDlgBtn::mbYes:
      return QMessageBox::Yes;
    case TMsgDlgBtn::mbNo:
      return QMessageBox::No;
    case TMsgDlgBtn::mbOK:
      return QMessageBox::Ok;
    case TMsgDlgBtn::mbCancel:
      return QMessageBox::Cancel;
    case TMsgDlgBtn::mbAbort:
      return QMessageBox::Abort;
    case TMsgDlgBtn::mbRetry:
      return QMessageBox::Retry;
    case TMsgDlgBtn::mbIgnore:
      return QMessageBox::Ignore;
  }
  return QMessageBox::NoButton;
}

// A message box that stays on the screen whatever its text, and centres itself
// there once its final size is known.
//
// The toolkit's box lays out (and wraps) its text only as it is shown, so a
// size taken earlier is that of the unwrapped text and puts a long message off
// centre. Left to itself, it grows as tall as its text and cuts off a word
// wider than it can be: a message naming a path of a few thousand bytes would
// push the OK button off the screen, or lose part of the path. Such a message
// is shown instead in a read-only text view of bounded size that wraps inside
// words where it must and scrolls; the text stays whole, selectable and
// copyable, and the box's own text (text()) is still the message. Messages the
// box shows whole keep its usual look.
class TMessageBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* Event) override {
    QMessageBox::showEvent(Event);
    QScreen* Screen = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (Screen == nullptr) return;
    const QRect Area = Screen->availableGeometry();
    if (FTextView == nullptr && !ShowsWholeTextWithin(Area)) ShowTextInView(Area);
    QPoint TopLeft = Area.center() - QPoint(width() / 2, height() / 2);
    TopLeft.rx() = std::max(TopLeft.x(), Area.left());
    TopLeft.ry() = std::max(TopLeft.y(), Area.top());
    move(TopLeft);
  }

 private:
  // The toolkit's label that shows the message.
  QLabel* MessageLabel() const {
    return findChild<QLabel*>(QStringLiteral("qt_msgbox_label"), Qt::FindDirectChildrenOnly);
  }

  // Whether the box as laid out shows all of its text and leaves room on the
  // screen (a tenth of it, for the window's frame and title).
  bool ShowsWholeTextWithin(const QRect& Area) const {
    if (width() > Area.width() * 9 / 10 || height() > Area.height() * 9 / 10) return false;
    const QLabel* Label = MessageLabel();
    if (Label == nullptr) return true;
    // A word wider than the label is cut off, and so are lines below its foot.
    if (Label->minimumSizeHint().width() > Label->width()) return false;
    return !Label->hasHeightForWidth() || Label->heightForWidth(Label->width()) <= Label->height();
  }

  // Puts the message in a text view in the label's place: as wide as a good
  // part of the screen, and as tall as its text up to half the screen (taller
  // text scrolls).
  void ShowTextInView(const QRect& Area) {
    QLabel* Label = MessageLabel();
    auto* Grid = qobject_cast<QGridLayout*>(layout());
    if (Label == nullptr || Grid == nullptr || Grid->indexOf(Label) < 0) return;
    int Row = 0, Column = 0, RowSpan = 0, ColumnSpan = 0;
    Grid->getItemPosition(Grid->indexOf(Label), &Row, &Column, &RowSpan, &ColumnSpan);

    FTextView = new QTextEdit(this);
    FTextView->setReadOnly(true);
    FTextView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    FTextView->setFrameShape(QFrame::NoFrame);
    FTextView->setLineWrapMode(QTextEdit::WidgetWidth);
    FTextView->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    FTextView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FTextView->document()->setDocumentMargin(0);
    // Drawn like the label it replaces, not like an input field.
    QPalette Colours = FTextView->palette();
    Colours.setColor(QPalette::Base, Colours.color(QPalette::Window));
    Colours.setColor(QPalette::Text, Colours.color(QPalette::WindowText));
    FTextView->setPalette(Colours);
    FTextView->setPlainText(text());

    Label->hide();
    Grid->addWidget(FTextView, Row, Column, RowSpan, ColumnSpan);
    FTextView->show();
    const int MaxHeight = Area.height() / 2;
    int ViewWidth = std::min(Area.width() * 3 / 5, 720);
    for (int Pass = 0; Pass < 2; ++Pass) {
      FTextView->setFixedSize(ViewWidth, std::min(TextHeight(ViewWidth), MaxHeight));
      setText(text());  // the box takes its size again
      // The box never grows past a width of its own choosing: narrow the
      // view until the box holds it.
      const int Excess = layout()->totalMinimumSize().width() - width();
      if (Excess <= 0) break;
      ViewWidth -= Excess;
    }
  }

  // The height of the message laid out in the view at ViewWidth.
  int TextHeight(int ViewWidth) const {
    std::unique_ptr<QTextDocument> Document(FTextView->document()->clone());
    Document->setTextWidth(ViewWidth);
    return static_cast<int>(std::ceil(Document->size().height()));
  }

  QTextEdit* FTextView = nullptr;
};

// Keeps the user's input from every window but the box while the box is
// up, and ends the box's message loop when the box goes.
//
// The box is modal to the whole program, but not through the toolkit's own
// modality: that drops, without a word to the window, every request to
// close a window it blocks (the title bar's close button, Alt+F4), also one
// made before the box came up that only the box's message loop hands on.
// A form must hear of each such request: the main window holds one made
// during a run and closes once the run has ended. So the box is shown
// modeless, and this filter, on the whole application, stops the input
// meant for any other window; requests to close reach the windows as ever.
class TModalInputFilter : public QObject {
 public:
  TModalInputFilter(QWidget* Box, QEventLoop* Loop) : FBox(Box), FLoop(Loop), FOuter(Innermost) {
    Innermost = this;
    QApplication::instance()->installEventFilter(this);
  }
  ~TModalInputFilter() override {
    QApplication::instance()->removeEventFilter(this);
    Innermost = FOuter;
  }
  TModalInputFilter(const TModalInputFilter&) = delete;
  TModalInputFilter& operator=(const TModalInputFilter&) = delete;

 protected:
  bool eventFilter(QObject* Target, QEvent* Event) override {
    // Hidden, not only minimised.
    if (Target == FBox && Event->type() == QEvent::Hide && !FBox->isVisible()) {
      FLoop->quit();
      return false;
    }
    // A box shown while this one is up takes the input from here on; its
    // filter, called first, keeps it from everything else.
    if (Innermost != this) return false;
    if (!IsInput(Event->type()) || InBox(Target)) return false;
    // A click elsewhere brings the box forward, where the answer is awaited.
    if (Event->type() == QEvent::MouseButtonPress) {
      FBox->raise();
      FBox->activateWindow();
    }
    return true;
  }

 private:
  static bool IsInput(QEvent::Type Type) {
    switch (Type) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::NonClientAreaMouseButtonPress:
      case QEvent::NonClientAreaMouseButtonRelease:
      case QEvent::NonClientAreaMouseButtonDblClick:
      case QEvent::NonClientAreaMouseMove:
      case QEvent::HoverEnter:
      case QEvent::HoverLeave:
      case QEvent::HoverMove:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::InputMethod:
      case QEvent::ContextMenu:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TouchCancel:
      case QEvent::TabletPress:
      case QEvent::TabletMove:
      case QEvent::TabletRelease:
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
        return true;
      default:
        return false;
    }
  }

  // Whether input for Target is the box's: the box, a widget in it, or a
  // window of its own (a context menu) made by one.
  bool InBox(QObject* Target) const {
    if (auto* Widget = qobject_cast<QWidget*>(Target)) {
      for (; Widget != nullptr; Widget = Widget->parentWidget())
        if (Widget == FBox) return true;
      return false;
    }
    // A window hands its input on to its widgets, which are sorted out then.
    if (Target->isWindowType()) return true;
    // Anything else (an action triggered by its shortcut) goes with the
    // keyboard.
    QWidget* Focus = QApplication::focusWidget();
    return Focus != nullptr && InBox(Focus);
  }

  // The filter of the box shown last of those that are up.
  static inline TModalInputFilter* Innermost = nullptr;

  QWidget* FBox;
  QEventLoop* FLoop;
  TModalInputFilter* FOuter;
};

TModalResult ShowRealMessageBox(const TMessageDialogRequest& Request) {
  TMessageBox Box(IconOf(Request.DlgType), QString::fromStdString(Request.Caption),
                  QString::fromStdString(Request.Message), QMessageBox::NoButton,
                  QApplication::activeWindow());
  Box.setTextFormat(Qt::PlainText);
  Box.setWindowModality(Qt::NonModal);
  for (TMsgDlgBtn Button : Request.Buttons) {
    QPushButton* Added = Box.addButton(StandardButtonOf(Button));
    Added->setProperty("TModalResult", ModalResultOf(Button));
    if (Button == Request.DefaultButton) Box.setDefaultButton(Added);
  }
  {
    QEventLoop Loop;
    TModalInputFilter Filter(&Box, &Loop);
    Box.show();
    // Until it is answered or goes otherwise (the program ending).
    if (Box.isVisible()) Loop.exec(QEventLoop::DialogExec);
  }
  QAbstractButton* Clicked = Box.clickedButton();
  if (Clicked != nullptr) return Clicked->property("TModalResult").toInt();
  if (Request.Buttons.size() == 1) return ModalResultOf(*Request.Buttons.begin());
  return mrCancel;
}

}  // namespace

TModalResult ModalResultOf(TMsgDlgBtn Button) {
  switch (Button) {
    case TMsgDlgBtn::mbYes:
      return mrYes;
    case TMsgDlgBtn::mbNo:
      return mrNo;
    case TMsgDlgBtn::mbOK:
      return mrOk;
    case TMsgDlgBtn::mbCancel:
      return mrCancel;
    case TMsgDlgBtn::mbAbort:
      return mrAbort;
    case TMsgDlgBtn::mbRetry:
      return mrRetry;
    case TMsgDlgBtn::mbIgnore:
      return mrIgnore;
  }
  return mrNone;
}

std::string DialogCaptionOf(TMsgDlgType DlgType) {
  switch (DlgType) {
    case TMsgDlgType::mtWarning:
      return "Warning";
    case TMsgDlgType::mtError:
      return "Error";
    case TMsgDlgType::mtInformation:
      return "Information";
    case TMsgDlgType::mtConfirmation:
      return "Confirm";
    case TMsgDlgType::mtCustom:
      break;
  }
  return QApplication::applicationDisplayName().toStdString();
}

TMessageDialogHook SetMessageDialogHook(TMessageDialogHook Hook) {
  TMessageDialogHook Previous = std::move(MessageDialogHook());
  MessageDialogHook() = std::move(Hook);
  return Previous;
}

TModalResult ShowMessageDialog(const std::string& Msg, TMsgDlgType DlgType,
                               const TMsgDlgButtons& Buttons, int32_t HelpCtx,
                               TMsgDlgBtn DefaultButton) {
  TMessageDialogRequest Request{
      DialogCaptionOf(DlgType), Msg, DlgType, Buttons, HelpCtx, DefaultButton};
  if (Request.Buttons.empty()) Request.Buttons.insert(TMsgDlgBtn::mbOK);
  // A copy, so that a hook may replace itself while it runs.
  if (TMessageDialogHook Hook = MessageDialogHook()) return Hook(Request);
  return ShowRealMessageBox(Request);
}

TModalResult ShowMessageDialog(const std::u16string& Msg, TMsgDlgType DlgType,
                               const TMsgDlgButtons& Buttons, int32_t HelpCtx,
                               TMsgDlgBtn DefaultButton) {
  return ShowMessageDialog(UTF16ToUTF8(Msg), DlgType, Buttons, HelpCtx, DefaultButton);
}

TFolderPickerHook SetFolderPickerHook(TFolderPickerHook Hook) {
  TFolderPickerHook Previous = std::move(FolderPickerHook());
  FolderPickerHook() = std::move(Hook);
  return Previous;
}

bool SelectFolder(const std::u16string& InitialFolder, std::u16string& Chosen) {
  if (TFolderPickerHook Hook = FolderPickerHook()) return Hook(InitialFolder, Chosen);
  // The toolkit's own picker: a desktop's native one may keep its own
  // settings and recent-folder lists, and the program keeps no state.
  QString Picked = QFileDialog::getExistingDirectory(
      QApplication::activeWindow(), QString(), QString::fromStdU16String(InitialFolder),
      QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  if (Picked.isEmpty()) return false;
  Chosen = QDir::toNativeSeparators(Picked).toStdU16String();
  return true;
}
