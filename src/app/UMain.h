// The main window: collects the source folder, the password and the
// destination folder, shows the run's progress and its end.
#pragma once

#include <memory>

#include "platform/ui/Controls.h"
#include "platform/ui/Forms.h"

class TForm1 : public TForm {
 public:
  TForm1();
  ~TForm1() override;

  // Controls, in declaration order.
  std::unique_ptr<TLabel> Label1;
  std::unique_ptr<TNotebook> Notebook1;
  std::unique_ptr<TLabel> Label2;
  std::unique_ptr<TJvDirectoryEdit> DirEdit1;
  std::unique_ptr<TLabel> Label3;
  std::unique_ptr<TJvDirectoryEdit> DirEdit2;
  std::unique_ptr<TButton> DoBtn;
  std::unique_ptr<TLabel> Label4;
  std::unique_ptr<TLabel> Label5;
  std::unique_ptr<TLabel> lbActivity;
  std::unique_ptr<TLabel> lbItem;
  std::unique_ptr<TProgressBar> PBar;
  std::unique_ptr<TEdit> PassEdit;
  std::unique_ptr<TLabel> Label6;

  // Change of either folder field or the password: "DECRYPT NOW" is enabled
  // exactly when all three hold text.
  void PassEditChange(TObject* Sender);
  // Click on "DECRYPT NOW": the folder run.
  void DoBtnClick(TObject* Sender);
};

// The program's main window, made by the start-up.
extern TForm1* Form1;
