#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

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

// A message box that centres itself on the screen once its final size is
// known: the box lays out (and wraps) its text only as it is shown, so a size
// taken earlier is that of the unwrapped text and puts a long message off
// centre.
class TCentredMessageBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* Event) override {
    QMessageBox::showEvent(Event);
    QScreen* Screen = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (Screen == nullptr) return;
    const QRect Area = Screen->availableGeometry();
    move(Area.center() - QPoint(width() / 2, height() / 2));
  }
};

TModalResult ShowRealMessageBox(const TMessageDialogRequest& Request) {
  TCentredMessageBox Box(IconOf(Request.DlgType), QString::fromStdString(Request.Caption),
                         QString::fromStdString(Request.Message), QMessageBox::NoButton,
                         QApplication::activeWindow());
  Box.setTextFormat(Qt::PlainText);
  Box.setWindowModality(Qt::ApplicationModal);
  for (TMsgDlgBtn Button : Request.Buttons) {
    QPushButton* Added = Box.addButton(StandardButtonOf(Button));
    Added->setProperty("TModalResult", ModalResultOf(Button));
    if (Button == Request.DefaultButton) Box.setDefaultButton(Added);
  }
  Box.exec();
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
