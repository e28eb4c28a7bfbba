// Helpers for tests of windows: one application object per test process,
// dialogs and the folder picker answered by the test, and typing.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <string>
#include <vector>

#include "WindowSystemSupport.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"

namespace uitest {

// Creates the process's application object on first use.
inline void EnsureApplication() {
  Application->Initialize();
}

// Records every message dialog while it lives and answers each with Answer.
class DialogRecorder {
 public:
  explicit DialogRecorder(TModalResult Answer = mrOk) {
    FPrevious = SetMessageDialogHook([this, Answer](const TMessageDialogRequest& Request) {
      Requests.push_back(Request);
      return Answer;
    });
  }
  ~DialogRecorder() { SetMessageDialogHook(std::move(FPrevious)); }
  DialogRecorder(const DialogRecorder&) = delete;
  DialogRecorder& operator=(const DialogRecorder&) = delete;

  std::vector<TMessageDialogRequest> Requests;

 private:
  TMessageDialogHook FPrevious;
};

// Answers the folder picker while it lives: picks Folder, or cancels when Pick is false.
class FolderPickerAnswer {
 public:
  FolderPickerAnswer(std::u16string Folder, bool Pick = true) {
    FPrevious = SetFolderPickerHook(
        [this, Folder, Pick](const std::u16string& Initial, std::u16string& Chosen) {
          InitialFolders.push_back(Initial);
          if (Pick) Chosen = Folder;
          return Pick;
        });
  }
  ~FolderPickerAnswer() { SetFolderPickerHook(std::move(FPrevious)); }
  FolderPickerAnswer(const FolderPickerAnswer&) = delete;
  FolderPickerAnswer& operator=(const FolderPickerAnswer&) = delete;

  std::vector<std::u16string> InitialFolders;

 private:
  TFolderPickerHook FPrevious;
};

// Sends one key press (and release) to a widget, as the keyboard would.
inline void PressKey(QWidget* Target, int Key, const QString& Text = QString()) {
  QKeyEvent Press(QEvent::KeyPress, Key, Qt::NoModifier, Text);
  QApplication::sendEvent(Target, &Press);
  QKeyEvent Release(QEvent::KeyRelease, Key, Qt::NoModifier, Text);
  QApplication::sendEvent(Target, &Release);
}

// Types Text into a widget one character (code point) at a time.
inline void TypeText(QWidget* Target, const std::u16string& Text) {
  const QString All = QString::fromStdU16String(Text);
  for (qsizetype I = 0; I < All.size(); ++I) {
    qsizetype Length = All.at(I).isHighSurrogate() && I + 1 < All.size() ? 2 : 1;
    QString One = All.mid(I, Length);
    PressKey(Target, One == QStringLiteral(" ") ? Qt::Key_Space : Qt::Key_unknown, One);
    I += Length - 1;
  }
}

inline void PressBackspace(QWidget* Target) {
  PressKey(Target, Qt::Key_Backspace);
}

}  // namespace uitest
