#include "app/UMain.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/rtl/FileUtils.h"
#include "platform/rtl/SecureMemory.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Dialogs.h"

TForm1* Form1 = nullptr;

namespace {

const TFont WindowFont{u"Tahoma", -11, false};

void ShowError(const std::string& Message) {
  ShowMessageDialog(Message, TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, 0, TMsgDlgBtn::mbOK);
}

// A name from the file system as label text.
std::u16string DisplayName(const std::string& Path) {
  return UTF8ToUTF16(BytesToDisplayText(Path));
}

void ShowFileError(const std::string& FileName, const std::string& Message) {
  ShowError("Error processing file \"" + BytesToDisplayText(FileName) + "\": " + Message);
}

// After these the destination takes no further file either.
bool DestinationIsFull(const Exception& E) {
  const auto* Stream = dynamic_cast<const EStreamError*>(&E);
  if (Stream == nullptr) return false;
  const int Err = Stream->SystemError();
  return Err == ENOSPC || Err == EDQUOT || Err == EROFS;
}

// The one message of a folder the run holds that is not there any more
// (Err ENOENT) or that the system does not let the run reach.
void ShowFolderLost(const char* What, const std::string& Folder, int Err) {
  const std::string Shown = std::string(What) + " \"" + BytesToDisplayText(Folder) + "\"";
  ShowError(Err == ENOENT ? Shown + " was removed or replaced during the run."
                          : Shown + " cannot be reached: " + std::strerror(Err));
}

const char* const InsideSource =
    "Destination directory is inside the original (Morvane) directory. Please, specify an empty "
    "existing folder outside of it where your decrypted files will be stored.";

}  // namespace

bool IsDirEmpty(const std::string& Dir) {
  bool Result = false;
  TSearchRec Rec;
  // A scan that does not start leaves the name empty: not empty.
  FindFirstEntry(EnsureTrailingDelimiter(Dir) + "*", faAnyFile, Rec);
  for (int Step = 0; Step < 2; ++Step) {
    if (Rec.Name == "." || Rec.Name == "..") Result = FindNextEntry(Rec) != 0;
  }
  EndEntrySearch(Rec);
  return Result;
}

TForm1::TForm1() {
  SetCaption(u"Morvane Decrypt");
  SetBorderStyle(TFormBorderStyle::bsSingle);
  SetBorderIcons({TBorderIcon::biSystemMenu, TBorderIcon::biMinimize});
  SetPosition(TPosition::poScreenCenter);
  SetFont(WindowFont);
  SetClientSize(502, 197);
  SetOnCloseQuery([this](TObject* Sender, bool& CanClose) { FormCloseQuery(Sender, CanClose); });

  auto OnFieldChange = [this](TObject* Sender) { PassEditChange(Sender); };

  // The window.
  // Wrapped, so its width stays and its height follows the text.
  Label1 = std::make_unique<TLabel>(this);
  Label1->SetWordWrap(true);
  Label1->SetCaption(
      u"This program will process a folder (and all of its subfolders) that contains Morvane "
      u"encrypted files, and decrypt every file to a new (initially empty) folder.");
  Label1->SetBounds(8, 8, 461, 26);

  Notebook1 = std::make_unique<TNotebook>(this);
  Notebook1->SetBounds(8, 54, 482, 140);
  Notebook1->SetTabOrder(0);
  TPage* SelectPage = Notebook1->AddPage(u"SelectPage");
  TPage* DoPage = Notebook1->AddPage(u"DoPage");
  TPage* DonePage = Notebook1->AddPage(u"DonePage");
  Notebook1->SetPageIndex(0);

  // Page "SelectPage": the three inputs.
  Label2 = std::make_unique<TLabel>(SelectPage);
  Label2->SetBounds(2, 0, 219, 13);
  Label2->SetCaption(u"Folder containing Morvane encrypted files:");

  DirEdit1 = std::make_unique<TJvDirectoryEdit>(SelectPage);
  DirEdit1->SetBounds(2, 19, 380, 21);
  DirEdit1->SetTabOrder(0);
  DirEdit1->SetOnChange(OnFieldChange);

  Label3 = std::make_unique<TLabel>(SelectPage);
  Label3->SetBounds(2, 56, 213, 13);
  Label3->SetCaption(u"Destination folder (for your decrypted files):");

  DirEdit2 = std::make_unique<TJvDirectoryEdit>(SelectPage);
  DirEdit2->SetBounds(2, 75, 482, 21);
  DirEdit2->SetTabOrder(2);
  DirEdit2->SetOnChange(OnFieldChange);

  DoBtn = std::make_unique<TButton>(SelectPage);
  DoBtn->SetBounds(352, 110, 130, 25);
  DoBtn->SetCaption(u"DECRYPT NOW");
  DoBtn->SetEnabled(false);
  DoBtn->SetTabOrder(3);
  DoBtn->SetOnClick([this](TObject* Sender) { RunHoldingClose(Sender); });

  // Page "DonePage".
  Label4 = std::make_unique<TLabel>(DonePage);
  Label4->SetBounds(178, 26, 126, 58);
  Label4->SetFont(TFont{u"Tahoma", -48, false});
  Label4->SetCaption(u"DONE");

  Label5 = std::make_unique<TLabel>(DonePage);
  Label5->SetBounds(158, 84, 166, 13);
  Label5->SetCaption(u"You may close this program now...");

  // Page "DoPage": what the run is doing.
  lbActivity = std::make_unique<TLabel>(DoPage);
  lbActivity->SetBounds(0, 16, 78, 13);
  lbActivity->SetCaption(u"Currently doing:");

  lbItem = std::make_unique<TLabel>(DoPage);
  lbItem->SetAutoSize(false);
  lbItem->SetBounds(0, 35, 481, 13);
  lbItem->SetEllipsisPosition(TEllipsisPosition::epPathEllipsis);
  lbItem->SetFont(TFont{u"Tahoma", -11, true});
  lbItem->SetCaption(u"idle");

  PBar = std::make_unique<TProgressBar>(DoPage);
  PBar->SetBounds(0, 61, 481, 17);
  PBar->SetVisible(false);
  PBar->SetTabOrder(0);

  // Back on "SelectPage".
  PassEdit = std::make_unique<TEdit>(SelectPage);
  PassEdit->SetBounds(388, 19, 93, 21);
  PassEdit->SetPasswordChar(u'*');
  PassEdit->SetTabOrder(1);
  PassEdit->SetOnChange(OnFieldChange);

  Label6 = std::make_unique<TLabel>(SelectPage);
  Label6->SetBounds(388, 0, 50, 13);
  Label6->SetCaption(u"Password:");

  ApplyTabOrder();
}

TForm1::~TForm1() = default;

void TForm1::PassEditChange(TObject*) {
  // Reads stop at the first empty field; blanks count as text.
  if (DirEdit1->Text().empty()) {
    DoBtn->SetEnabled(false);
  } else if (DirEdit2->Text().empty()) {
    DoBtn->SetEnabled(false);
  } else {
    DoBtn->SetEnabled(!TSecretText(PassEdit->Text()).Text().empty());
  }
}

bool TForm1::ValidateInputs() {
  if (!FolderExists(UTF16ToUTF8(DirEdit1->Text()), false)) {
    ShowError(
        "Original directory containing Morvane encrypted-files does not exist. Please, specify "
        "an existing folder containing Morvane-encrypted files.");
    return false;
  }
  if (IsDirEmpty(UTF16ToUTF8(DirEdit1->Text()))) {
    ShowError("Nothing to decrypt. Original (Morvane) directory is empty.");
    return false;
  }
  if (!FolderExists(UTF16ToUTF8(DirEdit2->Text()), false)) {
    ShowError(
        "Destination directory does not exist. Please, specify an existing folder where your "
        "decrypted files will be stored.");
    return false;
  }
  if (!IsDirEmpty(UTF16ToUTF8(DirEdit2->Text()))) {
    ShowError(
        "Destination directory is not empty. Please, specify an empty existing folder where "
        "your decrypted files will be stored.");
    return false;
  }
  // Refused now rather than once per file.
  if (MayWriteInFolder(AT_FDCWD, UTF16ToUTF8(DirEdit2->Text())) != 0) {
    ShowError(
        "Destination directory cannot be written to. Please, specify an empty existing folder "
        "you may write to, where your decrypted files will be stored.");
    return false;
  }
  // The run would write into the tree it reads, and a later run over that
  // tree would take the plain copies for encrypted files. (The run compares
  // the destination with every folder of the source once it has listed them.)
  if (IsFolderInside(UTF16ToUTF8(DirEdit2->Text()), UTF16ToUTF8(DirEdit1->Text()))) {
    ShowError(InsideSource);
    return false;
  }
  return true;
}

void TForm1::DoBtnClick(TObject*) {
  // The folder run: check the inputs, then decrypt every file below the
  // source folder into the destination folder.
  if (!ValidateInputs()) return;
  lbItem->SetCaption(u"Enumerating files to be decrypted...");
  Notebook1->SetActivePage(u"DoPage");
  Application->ProcessMessages();
  int32_t Failures = 0;
  TRunEnd End = TRunEnd::reStopped;
  try {
    End = DecryptAll(Failures);
  } catch (...) {
    // The run ends on its final page; the error then goes on to the
    // application's report.
    EndRun(false, Failures);
    throw;
  }
  if (End == TRunEnd::reRefused) {
    // Back to the inputs, as after a failed check.
    lbItem->SetCaption(u"idle");
    Notebook1->SetActivePage(u"SelectPage");
    Application->ProcessMessages();
    return;
  }
  EndRun(End == TRunEnd::reCompleted, Failures);
}

void TForm1::RunHoldingClose(TObject* Sender) {
  FRunning = true;
  // Stays when the click ends before the final page: a check refused it.
  FOutcome = TRunOutcome::roRefused;
  try {
    DoBtnClick(Sender);
  } catch (...) {
    // The platform's report of an error escaping the handler, made here so
    // that it is shown before a held close ends the program.
    Application->HandleException(this);
  }
  FRunning = false;
  if (FCloseRequested) Close();
}

void TForm1::FormCloseQuery(TObject*, bool& CanClose) {
  if (!FRunning) return;
  FCloseRequested = true;
  CanClose = false;
}

int32_t TForm1::ExitCode() const {
  return FOutcome == TRunOutcome::roRefused || FOutcome == TRunOutcome::roIncomplete ? 1 : 0;
}

TForm1::TRunEnd TForm1::DecryptAll(int32_t& Failures) {
  // Both folders are held from here on: files are read only from below the
  // source folder and go only below the destination folder, and the run
  // notices when either is removed or replaced.
  std::unique_ptr<TFolderRun> Run;
  try {
    Run =
        std::make_unique<TFolderRun>(UTF16ToUTF8(DirEdit1->Text()), UTF16ToUTF8(DirEdit2->Text()));
  } catch (const Exception& E) {
    ShowError(E.Message());
    return TRunEnd::reStopped;
  }
  Run->SetKeysAheadWorkers(KeysAheadWorkers);
  const TSourceListing& Listing = Run->List();
  // By a path the input checks could not see through (a bind mount): the
  // whole source is known now, and nothing has been written yet.
  if (Run->DestinationInsideSource()) {
    ShowError(InsideSource);
    return TRunEnd::reRefused;
  }
  lbActivity->SetCaption(u"Decrypting file:");
  PBar->SetVisible(true);
  Application->ProcessMessages();

  // Folders the listing cannot read are reported, not skipped in silence.
  for (const TUnlistedFolder& Unlisted : Listing.Unlisted) {
    const std::string Folder = Run->ShownFolder(Unlisted.Folder);
    lbItem->SetCaption(DisplayName(Folder));
    Application->ProcessMessages();
    ShowFileError(Folder, Unlisted.Reason);
    ++Failures;
  }

  TRunEnd End = TRunEnd::reCompleted;
  const size_t n = Listing.Files.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string FileName = Run->ShownFile(i);
    lbItem->SetCaption(DisplayName(FileName));
    // Share of the files done before this one, rounded half to even.
    PBar->SetPosition(static_cast<int32_t>(
        std::nearbyint(static_cast<double>(i) / static_cast<double>(n) * 100.0)));
    Application->ProcessMessages();
    if (MustStop(*Run, nullptr)) {
      End = TRunEnd::reStopped;
      break;
    }
    try {
      DecryptFile(i, *Run);
    } catch (const Exception& E) {
      ShowFileError(FileName, E.Message());
      ++Failures;
      if (MustStop(*Run, &E)) {
        End = TRunEnd::reStopped;
        break;
      }
    }
  }
  // The run is done only once the file system has stored what it wrote.
  try {
    Run->Flush();
  } catch (const Exception& E) {
    ShowError(E.Message());
    ++Failures;
  }
  return End;
}

bool TForm1::MustStop(const TFolderRun& Run, const Exception* E) {
  if (const TPlaceAnswer Source = Run.Source().CheckThere(); !Source.There()) {
    ShowFolderLost("Original (Morvane) directory", Run.Source().Path(), Source.Error());
    return true;
  }
  if (const TPlaceAnswer Destination = Run.Destination().CheckThere(); !Destination.There()) {
    ShowFolderLost("Destination directory", Run.Destination().Path(), Destination.Error());
    return true;
  }
  // One message per remaining file would tell nothing more.
  return E != nullptr && (DestinationIsFull(*E) || !Run.Destination().TakesFiles());
}

void TForm1::DecryptFile(size_t File, TFolderRun& Run) {
  Run.DecryptFile(File, TSecretText(PassEdit->Text()), OpenSourceStream, OpenDestinationStream);
}

void TForm1::EndRun(bool Completed, int32_t Failures) {
  FOutcome = Completed && Failures == 0 ? TRunOutcome::roComplete : TRunOutcome::roIncomplete;
  // "DONE" alone would tell the user every file was written.
  if (!Completed) {
    Label5->SetCaption(u"Not every file was decrypted: the run was stopped by an error.");
  } else if (Failures > 0) {
    Label5->SetCaption(U16(Format("Not every file was decrypted: %d error%s shown.", Failures,
                                  Failures == 1 ? " was" : "s were")));
  }
  if (!Completed || Failures > 0) {
    // Kept centred under "DONE" as the page is designed.
    Label5->SetBounds((Notebook1->Width() - Label5->Width()) / 2, Label5->Top(), Label5->Width(),
                      Label5->Height());
  }
  Notebook1->SetActivePage(u"DonePage");
  // The password is not needed any more: the page that holds it never shows again.
  PassEdit->SetText(u"");
  Application->ProcessMessages();
}
