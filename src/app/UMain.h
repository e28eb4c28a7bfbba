// The main window: collects the source folder, the password and the
// destination folder, shows the run's progress and its end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/UFolderRun.h"
#include "platform/rtl/Streams.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Forms.h"

// True exactly when the folder Dir lists the two dot entries and nothing
// else; a folder that cannot be scanned counts as not empty.
bool IsDirEmpty(const std::string& Dir);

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
  // Asked before the window closes: a request to close during a run is held
  // (CanClose false) and carried out once the run has ended and its final
  // page shows.
  void FormCloseQuery(TObject* Sender, bool& CanClose);

  // The program's exit code for the session so far: 1 when the last click on
  // "DECRYPT NOW" was refused by a check or its run did not decrypt every
  // file, else 0 (also when no run was asked for).
  int32_t ExitCode() const;

  // How the run opens each source file (OpenMorvaneFile unless replaced). A
  // replacement leaves the keys derived ahead as they are: it is handed them
  // and may take its key there or not.
  TSourceStreamFactory OpenSourceStream = OpenMorvaneFile;
  // Threads deriving keys ahead; below 0, as many as DefaultKeysAheadWorkers;
  // 0 for none.
  int32_t KeysAheadWorkers = -1;
  // What the run writes each destination file through (the file itself when
  // empty).
  TDestinationStreamFactory OpenDestinationStream;

 private:
  // The input checks; shows the first failure's message and returns false.
  bool ValidateInputs();
  // How a run ended: every file was tried, it had to stop before the last
  // one, or it was refused before anything was written.
  enum class TRunEnd { reCompleted, reStopped, reRefused };
  // Lists and decrypts every file, then flushes the destination; counts what
  // could not be done in Failures.
  TRunEnd DecryptAll(int32_t& Failures);
  // Decrypts the listed file File to its place below the destination folder.
  void DecryptFile(size_t File, TFolderRun& Run);
  // Whether the run must stop before the next file: the source or the
  // destination folder is gone (after its message), or, after a failure E,
  // the destination takes no further file.
  bool MustStop(const TFolderRun& Run, const Exception* E);
  // The final page; with failures, or when the run was cut short, it says so.
  void EndRun(bool Completed, int32_t Failures);
  // The button's click as delivered: DoBtnClick, the report of an error that
  // escapes it, then the close that was asked for meanwhile.
  void RunHoldingClose(TObject* Sender);

  enum class TRunOutcome { roNone, roRefused, roIncomplete, roComplete };
  TRunOutcome FOutcome = TRunOutcome::roNone;
  bool FRunning = false;
  bool FCloseRequested = false;
};

// The program's main window, made by the start-up.
extern TForm1* Form1;
