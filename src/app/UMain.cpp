#include "app/UMain.h"

TForm1* Form1 = nullptr;

namespace {

const TFont WindowFont{u"Tahoma", -11, false};

}  // namespace

TForm1::TForm1() {
  SetCaption(u"Morvane Decrypt");
  SetBorderStyle(TFormBorderStyle::bsSingle);
  SetBorderIcons({TBorderIcon::biSystemMenu, TBorderIcon::biMinimize});
  SetPosition(TPosition::poScreenCenter);
  SetFont(WindowFont);
  SetClientSize(502, 197);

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
  DoBtn->SetOnClick([this](TObject* Sender) { DoBtnClick(Sender); });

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
    DoBtn->SetEnabled(!PassEdit->Text().empty());
  }
}

void TForm1::DoBtnClick(TObject*) {
  // The folder run: check the inputs, then decrypt every file below the
  // source folder into the destination folder.
}
