#include "platform/ui/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>
#include <algorithm>
#include <exception>

#include "platform/pack/SBCPUFeatures.h"
#include "platform/ui/Dialogs.h"

TApplication* const Application = new TApplication();

// The window of a form: tells the form when it is closed.
class TFormWindow : public QWidget {
 public:
  explicit TFormWindow(TForm* Form) : FForm(Form) {}

 protected:
  void closeEvent(QCloseEvent* Event) override {
    if (!FForm->CloseQuery()) {
      Event->ignore();
      return;
    }
    QWidget::closeEvent(Event);
    if (Event->isAccepted()) FForm->WindowClosed();
  }

 private:
  TForm* FForm;
};

// ---- TForm

TForm::TForm() {
  auto* Window = new TFormWindow(this);
  Window->setAttribute(Qt::WA_DeleteOnClose, false);
  SetClientWidget(Window);
  Window->setFont(ToQFont(FFont));
  UpdateWindowFlags();
}

TForm::~TForm() {
  delete Window();
}

std::u16string TForm::Caption() const {
  return Window()->windowTitle().toStdU16String();
}

void TForm::SetCaption(const std::u16string& Value) {
  Window()->setWindowTitle(QString::fromStdU16String(Value));
}

int32_t TForm::ClientWidth() const {
  return Window()->width();
}
int32_t TForm::ClientHeight() const {
  return Window()->height();
}

void TForm::SetClientSize(int32_t Width, int32_t Height) {
  Window()->setMinimumSize(0, 0);
  Window()->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  Window()->resize(Width, Height);
  UpdateWindowFlags();
}

void TForm::SetBorderStyle(TFormBorderStyle Value) {
  FBorderStyle = Value;
  UpdateWindowFlags();
}

void TForm::SetBorderIcons(const TBorderIcons& Value) {
  FBorderIcons = Value;
  UpdateWindowFlags();
}

void TForm::SetFont(const TFont& Value) {
  FFont = Value;
  Window()->setFont(ToQFont(Value));
  NotifyFontChanged();
}

void TForm::UpdateWindowFlags() {
  QWidget* W = Window();
  const bool Sizeable = FBorderStyle == TFormBorderStyle::bsSizeable;
  Qt::WindowFlags Flags = Qt::Window;
  if (FBorderStyle == TFormBorderStyle::bsNone) {
    Flags |= Qt::FramelessWindowHint;
  } else {
    Flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (FBorderIcons.count(TBorderIcon::biSystemMenu)) {
      Flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
      if (FBorderIcons.count(TBorderIcon::biMinimize) && FBorderStyle != TFormBorderStyle::bsDialog)
        Flags |= Qt::WindowMinimizeButtonHint;
      if (FBorderIcons.count(TBorderIcon::biMaximize) && Sizeable)
        Flags |= Qt::WindowMaximizeButtonHint;
    }
  }
  const bool WasVisible = W->isVisible();
  W->setWindowFlags(Flags);
  if (Sizeable) {
    W->setMinimumSize(0, 0);
    W->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    W->setFixedSize(W->size());
  }
  if (WasVisible) W->show();
}

void TForm::Show() {
  QWidget* W = Window();
  const bool Centre = !FShownOnce && FPosition == TPosition::poScreenCenter;
  FShownOnce = true;
  if (Centre) CentreOnScreen();
  W->show();
  // The frame's size is known once the window is shown.
  if (Centre) CentreOnScreen();
  W->raise();
  W->activateWindow();
}

void TForm::CentreOnScreen() {
  QWidget* W = Window();
  QScreen* Screen = W->screen() != nullptr ? W->screen() : QGuiApplication::primaryScreen();
  if (Screen == nullptr) return;
  const QRect Area = Screen->availableGeometry();
  const QSize Frame = W->frameGeometry().size();
  W->move(Area.x() + (Area.width() - Frame.width()) / 2,
          Area.y() + (Area.height() - Frame.height()) / 2);
}

void TForm::Close() {
  Window()->close();
}

bool TForm::Visible() const {
  return Window()->isVisible();
}

bool TForm::CloseQuery() {
  bool CanClose = true;
  if (FOnCloseQuery) FOnCloseQuery(this, CanClose);
  return CanClose;
}

void TForm::WindowClosed() {
  if (Application->MainForm() == this) Application->MainFormClosed();
}

namespace {

void CollectTabStops(const TContainer* Container, std::vector<QWidget*>& Out) {
  std::vector<TControl*> Controls = Container->Controls();
  std::stable_sort(Controls.begin(), Controls.end(),
                   [](TControl* A, TControl* B) { return A->TabOrder() < B->TabOrder(); });
  for (TControl* Control : Controls) {
    if (Control->TabOrder() < 0) continue;
    if (Control->Widget()->focusPolicy() & Qt::TabFocus) Out.push_back(Control->Widget());
    for (TContainer* Child : Control->ChildContainers()) CollectTabStops(Child, Out);
  }
}

}  // namespace

void TForm::ApplyTabOrder() {
  std::vector<QWidget*> Stops;
  CollectTabStops(this, Stops);
  for (size_t I = 1; I < Stops.size(); ++I) QWidget::setTabOrder(Stops[I - 1], Stops[I]);
}

// ---- TApplication

namespace {

// The toolkit's application object. A request to quit (the session ending,
// the platform's termination request) would close every window, the modal
// message box that is up included, and end every message loop at once, so it
// is first put to the main form: a main form that may not close now keeps
// the application running, and it ends when that form closes.
class TQtApplication : public QApplication {
 public:
  using QApplication::QApplication;

 protected:
  bool event(QEvent* Event) override {
    if (Event->type() == QEvent::Quit) {
      TForm* Main = Application->MainForm();
      if (Main != nullptr && Main->Visible() && !Main->CloseQuery()) {
        Event->ignore();
        return true;
      }
    }
    return QApplication::event(Event);
  }
};

// QApplication keeps references to these for its whole life.
int AppArgc = 1;
char AppName[] = "morvane_decrypt";
char* AppArgv[] = {AppName, nullptr};
}  // namespace

void TApplication::Initialize() {
  if (QApplication::instance() == nullptr) {
    // Drawing through X shared memory makes every repaint of a region shown
    // before wait for the X server (a round trip per message pass during a
    // run); the small regions a run repaints go faster over the connection.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    new TQtApplication(AppArgc, AppArgv);
  }
  // The program keeps no state between runs, but the toolkit keeps some in
  // its settings files (the folder picker its history, last folder, view and
  // sidebar). They are looked for below these paths, where no file can exist,
  // so nothing is read and every write fails unseen.
  for (QSettings::Format Format : {QSettings::NativeFormat, QSettings::IniFormat})
    for (QSettings::Scope Scope : {QSettings::UserScope, QSettings::SystemScope})
      QSettings::setPath(Format, Scope, QStringLiteral("/dev/null"));
  QApplication::setQuitOnLastWindowClosed(false);
}

bool TApplication::Initialized() const {
  return QApplication::instance() != nullptr;
}

void TApplication::AddForm(std::unique_ptr<TForm> Form) {
  if (FMainForm == nullptr) FMainForm = Form.get();
  FForms.push_back(std::move(Form));
}

int TApplication::Run() {
  Initialize();
  if (FMainForm == nullptr) return 0;
  FMainForm->Show();
  if (!FMainForm->Visible()) return 0;
  return QApplication::exec();
}

void TApplication::MainFormClosed() {
  QCoreApplication::exit(0);
}

namespace {

// The toolkit's drawing (and the libraries under it) can return with the
// upper halves of the AVX registers still in use. Until that state is
// cleared, every legacy-SSE instruction that runs next pays for it, and the
// SHA-1 and AES cores are made of such instructions: after one pass over the
// window messages a key derivation took almost three times as long.
void ClearUpperVectorState() {
#if defined(__x86_64__) || defined(__i386__)
  // VZEROUPPER exists only where AVX does.
  if (CPUFeatures().AVX) __asm__ volatile("vzeroupper" ::: "memory");
#endif
}

}  // namespace

void TApplication::ProcessMessages() {
  if (QApplication::instance() == nullptr) return;
  QApplication::processEvents(QEventLoop::AllEvents);
  ClearUpperVectorState();
}

void TApplication::ShowException(const std::string& Message) {
  ShowMessageDialog(Message, TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, 0, TMsgDlgBtn::mbOK);
}

void TApplication::HandleException(TObject*) {
  try {
    throw;
  } catch (const std::exception& E) {
    ShowException(E.what());
  } catch (...) {
    ShowException("Unknown error");
  }
}
