// Window toolkit: forms (top-level windows) and the application object that
// runs the message loop.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog };
enum class TBorderIcon { biSystemMenu, biMinimize, biMaximize };
using TBorderIcons = std::set<TBorderIcon>;
enum class TPosition { poDesigned, poScreenCenter };

// Asked before a form closes; setting CanClose to false keeps it open.
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

// A top-level window. Its controls are placed in its client area.
class TForm : public TObject, public TContainer {
 public:
  TForm();
  ~TForm() override;

  QWidget* Window() const { return ClientWidget(); }

  std::u16string Caption() const;
  void SetCaption(const std::u16string& Value);
  int32_t ClientWidth() const;
  int32_t ClientHeight() const;
  void SetClientSize(int32_t Width, int32_t Height);
  TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle Value);
  const TBorderIcons& BorderIcons() const { return FBorderIcons; }
  void SetBorderIcons(const TBorderIcons& Value);
  TPosition Position() const { return FPosition; }
  void SetPosition(TPosition Value) { FPosition = Value; }
  TFont Font() const override { return FFont; }
  void SetFont(const TFont& Value);

  // Shows the window (centred on the screen the first time, for poScreenCenter).
  void Show();
  // Closes the window; closing the main form ends the application's message
  // loop. Every request to close (this call, the title bar's close button, the
  // window manager, the application being asked to quit) asks CloseQuery first.
  void Close();
  bool Visible() const;
  // Whether the form may close now: OnCloseQuery's answer, true without one.
  bool CloseQuery();
  const TCloseQueryEvent& OnCloseQuery() const { return FOnCloseQuery; }
  void SetOnCloseQuery(TCloseQueryEvent Value) { FOnCloseQuery = std::move(Value); }

  // Orders the tab sequence by the controls' TabOrder values, container by
  // container (a notebook's pages in page order).
  void ApplyTabOrder();

 private:
  friend class TFormWindow;
  void UpdateWindowFlags();
  void CentreOnScreen();
  void WindowClosed();
  TFormBorderStyle FBorderStyle = TFormBorderStyle::bsSizeable;
  TBorderIcons FBorderIcons{TBorderIcon::biSystemMenu, TBorderIcon::biMinimize,
                            TBorderIcon::biMaximize};
  TPosition FPosition = TPosition::poDesigned;
  TFont FFont;
  bool FShownOnce = false;
  TCloseQueryEvent FOnCloseQuery;
};

// The application: owns the forms made with CreateForm and runs the message loop.
class TApplication : public TObject {
 public:
  TApplication() = default;
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Prepares the toolkit; further calls do nothing. Reads no command line,
  // and leaves the toolkit no place to keep settings.
  void Initialize();
  bool Initialized() const;

  bool MainFormOnTaskBar() const { return FMainFormOnTaskBar; }
  void SetMainFormOnTaskBar(bool Value) { FMainFormOnTaskBar = Value; }

  // Creates a form owned by the application; the first one becomes the main form.
  template <class T>
  void CreateForm(T*& Reference) {
    Initialize();
    auto Form = std::make_unique<T>();
    Reference = Form.get();
    AddForm(std::move(Form));
  }
  TForm* MainForm() const { return FMainForm; }

  // Shows the main form and handles messages until it is closed; returns the exit code.
  int Run();
  // Handles every waiting message (painting, input) and returns, with the
  // upper halves of the vector registers cleared for the code that follows.
  void ProcessMessages();
  // Reports the exception being handled in a modal error message; call only
  // inside a catch block. The message loop goes on afterwards.
  void HandleException(TObject* Sender);
  void ShowException(const std::string& Message);

 private:
  friend class TForm;
  void AddForm(std::unique_ptr<TForm> Form);
  void MainFormClosed();
  std::vector<std::unique_ptr<TForm>> FForms;
  TForm* FMainForm = nullptr;
  bool FMainFormOnTaskBar = false;
};

// The process's application object; lives until the process ends.
extern TApplication* const Application;
