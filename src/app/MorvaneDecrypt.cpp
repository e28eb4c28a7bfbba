#include "app/MorvaneDecrypt.h"

#include <cstdio>
#include <exception>

#include "app/UMain.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Themes.h"

int MorvaneDecryptMain() {
  // Unit initialisation (the crypto units' constant tables) has run as the
  // process started; nothing here has start-up work of its own.
  try {
    Application->Initialize();
    Application->SetMainFormOnTaskBar(true);
    TStyleManager::TrySetStyle("Windows10 SlateGray", true);
    Application->CreateForm(Form1);
    const int Code = Application->Run();
    // The window was closed: 0 only when the session's run decrypted every file.
    return Code != 0 ? Code : Form1->ExitCode();
  } catch (const std::exception& E) {
    // An error before the message loop ends the program after reporting it.
    std::fprintf(stderr, "%s\n", E.what());
    if (Application->Initialized())
      ShowMessageDialog(std::string(E.what()), TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, 0,
                        TMsgDlgBtn::mbOK);
    return 1;
  }
}
