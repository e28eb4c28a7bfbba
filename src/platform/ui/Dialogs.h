// Window toolkit: modal message dialogs and the system folder picker.
//
// Both go through replaceable hooks, so that tests (and anything else that
// must run without a person in front of the screen) can see every dialog the
// program shows and answer it. With no hook set, the real dialogs appear.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum class TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore };
using TMsgDlgButtons = std::set<TMsgDlgBtn>;

// Result of a modal dialog: which button closed it.
using TModalResult = int32_t;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;

// The modal result a button stands for.
TModalResult ModalResultOf(TMsgDlgBtn Button);

// Title of a dialog of the given type ("Error" for mtError).
std::string DialogCaptionOf(TMsgDlgType DlgType);

// Everything a message dialog would show.
struct TMessageDialogRequest {
  std::string Caption;  // window title, UTF-8
  std::string Message;  // UTF-8
  TMsgDlgType DlgType;
  TMsgDlgButtons Buttons;
  int32_t HelpCtx;
  TMsgDlgBtn DefaultButton;
};

// Answers a message dialog in place of the user; returns the modal result.
using TMessageDialogHook = std::function<TModalResult(const TMessageDialogRequest& Request)>;

// Installs a hook (an empty one restores the real dialog); returns the previous hook.
TMessageDialogHook SetMessageDialogHook(TMessageDialogHook Hook);

// Shows a modal message box centred on the screen and waits until it is closed.
// Returns the modal result of the button that closed it (the Escape key and the
// window's close button count as mrCancel, or as the only button when there is one).
// While it is up the program's other windows take no input, but a request to
// close one of them (its close button, Alt+F4) still reaches it and its
// CloseQuery; the wait ends early when the program ends.
TModalResult ShowMessageDialog(const std::string& Msg, TMsgDlgType DlgType,
                               const TMsgDlgButtons& Buttons, int32_t HelpCtx,
                               TMsgDlgBtn DefaultButton);
TModalResult ShowMessageDialog(const std::u16string& Msg, TMsgDlgType DlgType,
                               const TMsgDlgButtons& Buttons, int32_t HelpCtx,
                               TMsgDlgBtn DefaultButton);

// Answers the folder picker in place of the user: given the folder the picker
// would open on, returns true and sets Chosen to pick a folder, or returns false
// to cancel.
using TFolderPickerHook =
    std::function<bool(const std::u16string& InitialFolder, std::u16string& Chosen)>;

// Installs a hook (an empty one restores the system picker); returns the previous hook.
TFolderPickerHook SetFolderPickerHook(TFolderPickerHook Hook);

// Opens the system folder picker on InitialFolder. Returns true and sets Chosen
// when the user picked a folder, false when the picker was cancelled. The
// picker reads and writes no settings (no history or last folder between runs).
bool SelectFolder(const std::u16string& InitialFolder, std::u16string& Chosen);
