#include "platform/ui/Controls.h"

#include <QtWidgets/private/qlineedit_p.h>
#include <QtWidgets/private/qwidgetlinecontrol_p.h>
#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <utility>

#include "platform/rtl/SecureMemory.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"

namespace {

QString ToQString(const std::u16string& Text) {
  return QString::fromStdU16String(Text);
}

// Keeps the first Count UTF-16 units of Text, never splitting a surrogate pair.
QString LeftWhole(const QString& Text, qsizetype Count) {
  if (Count > 0 && Count < Text.size() && Text.at(Count - 1).isHighSurrogate()) --Count;
  return Text.left(Count);
}

// Keeps the last Count UTF-16 units of Text, never splitting a surrogate pair.
QString RightWhole(const QString& Text, qsizetype Count) {
  if (Count > 0 && Count < Text.size() && Text.at(Text.size() - Count).isLowSurrogate()) --Count;
  return Text.right(Count);
}

// A part at one end of a text, as measured.
struct TMeasuredPart {
  qsizetype Count;  // UTF-16 units; -1 when the whole text fits
  int Width;        // pixels of the part measured last
};

// A start of Text (taken by LeftWhole) or, with FromEnd, an end of it (by
// RightWhole) that alone is wider than Width, or Count -1 when the whole text
// is not wider. Nothing past such a part can be shown, so it bounds what has to be
// laid out: the lengths tried start a little above what Width holds of
// average characters and double, so what is measured stays within a few times
// what fits however long Text is. (A text of characters with no width, which
// all fit, is measured whole.)
TMeasuredPart WiderPart(const QString& Text, const QFontMetrics& Metrics, int Width, bool FromEnd) {
  qsizetype Count =
      16 + static_cast<qsizetype>(std::max(Width, 0)) / std::max(1, Metrics.averageCharWidth());
  for (;;) {
    if (Count >= Text.size()) {
      const int Whole = Metrics.horizontalAdvance(Text);
      return {Whole > Width ? Text.size() : qsizetype{-1}, Whole};
    }
    const int PartWidth =
        Metrics.horizontalAdvance(FromEnd ? RightWhole(Text, Count) : LeftWhole(Text, Count));
    if (PartWidth > Width) return {Count, PartWidth};
    Count *= 2;
  }
}

// The largest N in 0..Limit for which Fits(N) holds, where Fits(0) holds and
// Fits holds for every N below one for which it holds. Guess is where to
// look first: the steps away from it double until the answer is enclosed,
// and halve from there, so a guess that is right costs two measures.
template <class TFits>
qsizetype LongestFitting(qsizetype Limit, qsizetype Guess, const TFits& Fits) {
  qsizetype Low = 0, High = Limit;  // Fits(Low) holds; nothing above High fits
  Guess = std::clamp<qsizetype>(Guess, 0, Limit);
  const bool Up = Guess == 0 || Fits(Guess);
  if (Up) {
    Low = Guess;
  } else {
    High = Guess - 1;
  }
  for (qsizetype Step = 1; Low < High; Step *= 2) {
    const qsizetype Probe = Up ? std::min(High, Low + Step) : std::max(Low + 1, High - Step + 1);
    if (Fits(Probe)) {
      Low = Probe;
      if (!Up) break;
    } else {
      High = Probe - 1;
      if (Up) break;
    }
  }
  while (Low < High) {
    const qsizetype Mid = (Low + High + 1) / 2;
    if (Fits(Mid)) {
      Low = Mid;
    } else {
      High = Mid - 1;
    }
  }
  return Low;
}

}  // namespace

// What PathEllipsisOf worked out for a path wider than its label, with a
// folder part and a last part that fits: the result depends on nothing but
// these, so a next path that shares them (the files of a deep tree, one after
// the other) is shortened without measuring anything.
struct TPathElision {
  int Width = -1;
  QFont Font;
  QString Start;  // the start of the path found wider than the label
  QString Head;   // the start of the folder part searched for what fits
  QString DotsTail;
  QString Shown;
};

namespace {

// A path shortened to Width: the longest start of its folder part that fits
// beside "..." and its last part. Only a bounded part of each end of the path
// is ever laid out (see WiderPart), so a label showing the files of a deep
// tree one after the other does not lay out each whole path. Memo, when
// given, keeps what was worked out for the path shown with Font, and spares
// the measuring for a next path that shares it.
QString PathEllipsisOf(const QString& Text, const QFontMetrics& Metrics, int Width,
                       TPathElision* Memo = nullptr, const QFont& Font = QFont()) {
  const QString Dots = QStringLiteral("...");
  qsizetype Split =
      std::max(Text.lastIndexOf(QLatin1Char('\\')), Text.lastIndexOf(QLatin1Char('/')));
  // The same start (measured the same way, as Text is longer), the same
  // start of the folder part and the same last part: the same result.
  if (Memo != nullptr && Memo->Width == Width && !Memo->Shown.isEmpty() && Memo->Font == Font &&
      Split > 0 && Text.size() > Memo->Start.size() && Text.startsWith(Memo->Start) &&
      LeftWhole(Text, std::min(Split, Memo->Start.size())) == Memo->Head &&
      Text.size() - Split + Dots.size() == Memo->DotsTail.size() &&
      QStringView(Text).mid(Split) == QStringView(Memo->DotsTail).mid(Dots.size()))
    return Memo->Shown;
  const TMeasuredPart WideStart = WiderPart(Text, Metrics, Width, false);
  if (WideStart.Count < 0) return Text;
  if (Split <= 0) {
    // No folder part: the middle goes. The ends that can stay lie within the
    // wide parts at both ends, so the middle between them is left out before
    // it is measured.
    const qsizetype WideEnd = WiderPart(Text, Metrics, Width, true).Count;
    const QString Ends = WideStart.Count + WideEnd < Text.size()
                             ? LeftWhole(Text, WideStart.Count) + RightWhole(Text, WideEnd)
                             : Text;
    return Metrics.elidedText(Ends, Qt::ElideMiddle, Width);
  }
  const QString DotsTail = Dots + Text.mid(Split);
  const TMeasuredPart WideTail = WiderPart(DotsTail, Metrics, Width, false);
  if (WideTail.Count >= 0) {
    // Not even the last part fits: show as much of it as fits.
    return Metrics.elidedText(LeftWhole(DotsTail, WideTail.Count), Qt::ElideRight, Width);
  }
  // The longest start of the folder part that still fits beside the last
  // part; a start as wide as the label does not. The first guess takes the
  // characters of the start measured above to be of even width.
  const QString Head = LeftWhole(Text, std::min(Split, WideStart.Count));
  const qsizetype Guess = static_cast<qsizetype>(
      std::nearbyint(static_cast<double>(Width - WideTail.Width) *
                     static_cast<double>(WideStart.Count) / std::max(1, WideStart.Width)));
  const qsizetype Kept = LongestFitting(Head.size(), Guess, [&](qsizetype Count) {
    return Metrics.horizontalAdvance(LeftWhole(Head, Count) + DotsTail) <= Width;
  });
  const QString Shown = LeftWhole(Head, Kept) + DotsTail;
  if (Memo != nullptr) *Memo = {Width, Font, Text.left(WideStart.Count), Head, DotsTail, Shown};
  return Shown;
}

// A style that answers the password mask character of one field.
class TPasswordCharStyle : public QProxyStyle {
 public:
  explicit TPasswordCharStyle(QObject* Owner) : QProxyStyle() { setParent(Owner); }
  int styleHint(StyleHint Hint, const QStyleOption* Option, const QWidget* Widget,
                QStyleHintReturn* Return) const override {
    if (Hint == SH_LineEdit_PasswordCharacter && Char != 0) return Char;
    return QProxyStyle::styleHint(Hint, Option, Widget, Return);
  }
  char16_t Char = 0;
};

// The longest text a password field takes: the toolkit's own default for a
// field.
constexpr int PasswordMaxLength = 32767;

// Zeroes the whole block that holds Text's characters: where they are now and
// where earlier ones were (a deletion, or an insertion at the front, moves
// characters inside the block and leaves the old places as they were). Every
// string sharing the block sees the zeros.
void WipeTextBlock(QString Text) {
  QString::DataPointer& Data = Text.data_ptr();
  // Text that lives in no block of its own (the empty text) has nothing to wipe.
  const qsizetype Capacity = Data.constAllocatedCapacity();
  if (Capacity == 0) return;
  WipeMemory(Data.data() - Data.freeSpaceAtBegin(),
             static_cast<size_t>(Capacity) * sizeof(char16_t));
}

// The line control behind a field: it keeps the text and its undo record.
QWidgetLineControl* LineControlOf(QLineEdit* Edit) {
  return static_cast<QLineEditPrivate*>(QObjectPrivate::get(Edit))->control;
}

// The undo record of a line control holds one command for every character an
// edit typed or removed, the character in it, and the control keeps it
// private. Naming a private member in an explicit instantiation is allowed,
// and the friends defined there reach the record through that name.
template <auto History>
struct TUndoRecordAccess {
  // Zeroes the commands the record holds (Used of them; all it has room for
  // with Whole) in place and empties it: the record keeps its block.
  static void Wipe(QWidgetLineControl& Control, bool Whole) {
    auto& Record = Control.*History;
    const size_t Used = Whole ? Record.capacity() : Record.size();
    auto* Block = Record.data();
    Control.clearUndo();
    if (Used != 0) WipeMemory(Block, Used * sizeof *Block);
  }
  // Gives the empty record a block of Commands commands.
  static void Reserve(QWidgetLineControl& Control, size_t Commands) {
    (Control.*History).reserve(Commands);
  }
  friend void WipeUndoRecord(QWidgetLineControl& Control, bool Whole) { Wipe(Control, Whole); }
  friend void ReserveUndoRecord(QWidgetLineControl& Control, size_t Commands) {
    Reserve(Control, Commands);
  }
};
template struct TUndoRecordAccess<&QWidgetLineControl::m_history>;
void WipeUndoRecord(QWidgetLineControl& Control, bool Whole);
void ReserveUndoRecord(QWidgetLineControl& Control, size_t Commands);

// The text of a line control, which the control keeps private as well.
template <auto Text>
struct TLineTextAccess {
  friend QString& LineTextOf(QWidgetLineControl& Control) { return Control.*Text; }
};
template struct TLineTextAccess<&QWidgetLineControl::m_text>;
QString& LineTextOf(QWidgetLineControl& Control);

// Runs Before ahead of every edit of a field's text that the field does not
// tell by its selection: the undo key, which removes the whole text, and an
// input method's edit that replaces characters around the cursor (with
// where they start from the cursor, and how many).
class TRemovalFilter : public QObject {
 public:
  using TBefore = std::function<void(bool Undo, int Start, int Length)>;
  TRemovalFilter(QObject* Owner, TBefore Before) : QObject(Owner), FBefore(std::move(Before)) {}
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(Event)->matches(QKeySequence::Undo))
      FBefore(true, 0, 0);
    if (Event->type() == QEvent::InputMethod) {
      const auto* Edit = static_cast<QInputMethodEvent*>(Event);
      if (Edit->replacementLength() > 0)
        FBefore(false, Edit->replacementStart(), Edit->replacementLength());
    }
    return false;
  }

 private:
  TBefore FBefore;
};

// The most commands one edit adds to the record: removing a selected whole
// text and putting a whole one in its place take one command a character,
// and the selection and the separators before them a few more.
constexpr size_t UndoCommandsPerEdit = 2 * size_t{PasswordMaxLength} + 16;

}  // namespace

QFont ToQFont(const TFont& Font) {
  QFont Result;
  // Tahoma is often missing outside its home platform; fall back on sans faces
  // of similar width.
  Result.setFamilies(
      {ToQString(Font.Name), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
  Result.setPixelSize(std::max(1, Font.Height < 0 ? -Font.Height : Font.Height));
  Result.setBold(Font.Bold);
  return Result;
}

std::u16string PathEllipsis(const std::u16string& Text, const TFont& Font, int32_t Width) {
  return PathEllipsisOf(ToQString(Text), QFontMetrics(ToQFont(Font)), Width).toStdU16String();
}

// ---- TContainer

TContainer::~TContainer() {
  for (TControl* Control : FControls) Control->FParent = nullptr;
}

void TContainer::NotifyFontChanged() {
  for (TControl* Control : FControls) Control->ParentFontChanged();
}

// ---- TControl

TControl::TControl(TContainer* Parent, QWidget* Widget) : FWidget(Widget), FParent(Parent) {
  FParent->FControls.push_back(this);
  // Set explicitly: style sheets do not reliably pass fonts down the widget tree.
  Widget->setFont(ToQFont(FParent->Font()));
  if (FParent->ClientWidget() != nullptr && FParent->ClientWidget()->isVisible()) Widget->show();
}

TControl::~TControl() {
  if (FParent != nullptr) {
    auto& List = FParent->FControls;
    List.erase(std::remove(List.begin(), List.end(), this), List.end());
  }
  delete FWidget.data();
}

int32_t TControl::Left() const {
  return FWidget->x();
}
int32_t TControl::Top() const {
  return FWidget->y();
}
int32_t TControl::Width() const {
  return FWidget->width();
}
int32_t TControl::Height() const {
  return FWidget->height();
}

void TControl::SetBounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
  FWidget->setGeometry(Left, Top, std::max(0, Width), std::max(0, Height));
  Changed();
}

bool TControl::Visible() const {
  return !FWidget->isHidden();
}
void TControl::SetVisible(bool Value) {
  FWidget->setVisible(Value);
}
bool TControl::Enabled() const {
  return !FWidget->testAttribute(Qt::WA_ForceDisabled);
}
void TControl::SetEnabled(bool Value) {
  FWidget->setEnabled(Value);
}

TFont TControl::Font() const {
  if (!FParentFont) return FFont;
  return FParent != nullptr ? FParent->Font() : TFont{};
}

void TControl::SetFont(const TFont& Value) {
  FFont = Value;
  FParentFont = false;
  FWidget->setFont(ToQFont(Value));
  Changed();
  for (TContainer* Child : ChildContainers()) Child->NotifyFontChanged();
}

void TControl::ParentFontChanged() {
  if (!FParentFont) return;
  FWidget->setFont(ToQFont(Font()));
  Changed();
  for (TContainer* Child : ChildContainers()) Child->NotifyFontChanged();
}

void TControl::CallEvent(const TNotifyEvent& Event) {
  if (!Event) return;
  try {
    Event(this);
  } catch (...) {
    Application->HandleException(this);
  }
}

// ---- TLabel

TLabel::TLabel(TContainer* Parent) : TControl(Parent, new QLabel(Parent->ClientWidget())) {
  View()->setTextFormat(Qt::PlainText);
  View()->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Update();
}

QLabel* TLabel::View() const {
  return static_cast<QLabel*>(Widget());
}

void TLabel::SetCaption(const std::u16string& Value) {
  FCaption = Value;
  Update();
}

void TLabel::SetWordWrap(bool Value) {
  FWordWrap = Value;
  Update();
}

void TLabel::SetAutoSize(bool Value) {
  FAutoSize = Value;
  Update();
}

void TLabel::SetEllipsisPosition(TEllipsisPosition Value) {
  FEllipsisPosition = Value;
  Update();
}

void TLabel::Changed() {
  Update();
}

void TLabel::Update() {
  if (FUpdating) return;
  FUpdating = true;
  QLabel* Label = View();
  const QFontMetrics Metrics(Label->font());
  const QString Text = ToQString(FCaption);
  // A shortened text is always drawn on one line.
  const bool Wrap = FWordWrap && FEllipsisPosition == TEllipsisPosition::epNone;
  Label->setWordWrap(Wrap);
  if (FAutoSize) {
    if (Wrap) {
      QRect Needed = Metrics.boundingRect(QRect(0, 0, std::max(1, Width()), INT_MAX / 2),
                                          Qt::TextWordWrap, Text);
      SetBounds(Left(), Top(), Width(), std::max(Needed.height(), Metrics.height()));
    } else {
      SetBounds(Left(), Top(), Metrics.horizontalAdvance(Text), Metrics.height());
    }
  }
  QString Shown = Text;
  switch (FEllipsisPosition) {
    case TEllipsisPosition::epNone:
      break;
    case TEllipsisPosition::epPathEllipsis:
      if (!FElision) FElision = std::make_shared<TPathElision>();
      Shown = PathEllipsisOf(Text, Metrics, Width(), FElision.get(), Label->font());
      break;
    case TEllipsisPosition::epEndEllipsis:
    case TEllipsisPosition::epWordEllipsis:
      Shown = Metrics.elidedText(Text, Qt::ElideRight, Width());
      break;
  }
  Label->setText(Shown);
  FUpdating = false;
}

std::u16string TLabel::DisplayedText() const {
  return View()->text().toStdU16String();
}

int32_t TLabel::DisplayedLineCount() const {
  const QFontMetrics Metrics(View()->font());
  if (!View()->wordWrap()) return static_cast<int32_t>(View()->text().count(QLatin1Char('\n'))) + 1;
  QRect Needed = Metrics.boundingRect(QRect(0, 0, std::max(1, Width()), INT_MAX / 2),
                                      Qt::TextWordWrap, View()->text());
  return std::max(1, Needed.height() / std::max(1, Metrics.lineSpacing()));
}

// ---- TEdit

TEdit::TEdit(TContainer* Parent) : TControl(Parent, new QLineEdit(Parent->ClientWidget())) {
  LineEdit()->setMaxLength(INT_MAX);
  QObject::connect(LineEdit(), &QLineEdit::textChanged, LineEdit(),
                   [this](const QString&) { CallEvent(FOnChange); });
}

QLineEdit* TEdit::LineEdit() const {
  return static_cast<QLineEdit*>(Widget());
}

TEdit::~TEdit() {
  // The field zeroes its characters when it dies, but not the rest of the
  // block, which is also the one held.
  if (FPasswordChar != 0 && Widget() != nullptr) {
    WipeUndoRecord(*LineControlOf(LineEdit()), false);
    WipeTextBlock(LineEdit()->text());
  }
  WipeTextBlock(std::move(FHeldText));
}

std::u16string TEdit::Text() const {
  return LineEdit()->text().toStdU16String();
}
void TEdit::SetText(const std::u16string& Value) {
  if (FPasswordChar != 0)
    PutPassword(QStringView(Value.data(), static_cast<qsizetype>(Value.size())));
  else
    LineEdit()->setText(ToQString(Value));
}

void TEdit::PutPassword(QStringView Value) {
  QLineEdit* Edit = LineEdit();
  // Setting the text empties the undo record without wiping it.
  WipeUndoRecord(*LineControlOf(Edit), false);
  Edit->setText(Value.toString());
  // The field tells no change when the text stays the same, but it has
  // taken the new block all the same.
  HoldPasswordBlock();
}

void TEdit::HoldPasswordBlock(TRemoval Next) {
  QWidgetLineControl* Control = LineControlOf(LineEdit());
  QString& Text = LineTextOf(*Control);
  // A block the field has left: it held no characters since but those of
  // the text it had then, and it is the field's alone (or a copy's that the
  // field makes for the change and drops), so it is wiped.
  QString Left;
  const bool Part = Control->hasSelectedText() && !Control->allSelected();
  if (Next == TRemoval::Part || (Next == TRemoval::Selection && Part)) {
    // Typing over a part of the text removes the part from a copy of a
    // shared block, made just large enough, and then grows that copy, which
    // leaves it behind unwiped. So while a part is selected (or is about to
    // be replaced) the text is the field's alone, in a block reserved for
    // the longest text, where both steps stay.
    if (Text.isSharedWith(FHeldText) || Text.capacity() < PasswordMaxLength) {
      QString Own;
      Own.reserve(PasswordMaxLength);
      Own.append(Text);
      Left = std::exchange(Text, std::move(Own));
    }
    if (!FHeldText.isSharedWith(Text)) WipeTextBlock(std::exchange(FHeldText, QString()));
  } else if (!Text.isSharedWith(FHeldText)) {
    Left = std::exchange(FHeldText, Text);
  }
  WipeTextBlock(std::move(Left));
}

void TEdit::SetPasswordChar(char16_t Value) {
  FPasswordChar = Value;
  QLineEdit* Edit = LineEdit();
  Edit->setEchoMode(Value == 0 ? QLineEdit::Normal : QLineEdit::Password);
  // The mask character is a style hint; this field gets a style of its own
  // that answers it, on top of whatever style the application has.
  if (Value != 0 && FMaskStyle == nullptr) {
    FMaskStyle = new TPasswordCharStyle(Edit);
    Edit->setStyle(FMaskStyle);
    // The undo record keeps every character typed or removed, one command
    // each, and leaves its older blocks behind unwiped when it grows. A
    // password's record is wiped whole first (what the field took as plain
    // text may lie anywhere in its block), gets one block with room for the
    // largest edit, and is wiped and emptied after every change of the text,
    // which is when the field has added commands (an edit only adds to the
    // record: with no validator nothing takes part of it back). So the
    // field's undo is lost: the Undo entry of its menu stays off, while the
    // undo key still clears the field, the only undo the toolkit allows a
    // password field anyway.
    QWidgetLineControl* Control = LineControlOf(Edit);
    WipeUndoRecord(*Control, true);
    ReserveUndoRecord(*Control, UndoCommandsPerEdit);
    QObject::connect(Control, &QWidgetLineControl::textChanged, Edit, [this, Control] {
      if (FPasswordChar == 0) return;
      WipeUndoRecord(*Control, false);
      HoldPasswordBlock();
    });
    QObject::connect(Control, &QWidgetLineControl::selectionChanged, Edit, [this] {
      if (FPasswordChar != 0) HoldPasswordBlock();
    });
    // The undo key removes the whole text, even while a part is selected;
    // an input method may replace a part of it, or the whole text.
    Edit->installEventFilter(new TRemovalFilter(Edit, [this, Control](bool Undo, int Start,
                                                                      int Length) {
      if (FPasswordChar == 0) return;
      if (Undo) return HoldPasswordBlock(TRemoval::Whole);
      if (Control->hasSelectedText()) return;
      Start = std::max(0, Control->cursor() + Start);
      HoldPasswordBlock(Start == 0 && Length == Control->end() ? TRemoval::Whole : TRemoval::Part);
    }));
    // The field frees a block of its text unwiped whenever it changes the
    // text while something else shares the block: when it removes a
    // selection, say, it first copies out what it removes, which is the
    // whole block when the whole text goes, and it grows its block as
    // characters come in. So the field's current block is shared with the
    // one held here (but while a part of the text is selected, see
    // HoldPasswordBlock): any change of the text copies it to a new block
    // instead, and after the change the held block, left to this hold
    // alone, is wiped and let go and the new one held. Each change copies
    // at most the longest text, 32,767 characters.
    if (Edit->maxLength() > PasswordMaxLength) Edit->setMaxLength(PasswordMaxLength);
    HoldPasswordBlock();
  }
  if (FMaskStyle != nullptr) {
    static_cast<TPasswordCharStyle*>(FMaskStyle)->Char = Value;
    // The field reads the hint again on a style change.
    QEvent Changed(QEvent::StyleChange);
    QApplication::sendEvent(Edit, &Changed);
  }
}

std::u16string TEdit::DisplayedText() const {
  return LineEdit()->displayText().toStdU16String();
}

// ---- TButton

TButton::TButton(TContainer* Parent) : TControl(Parent, new QPushButton(Parent->ClientWidget())) {
  PushButton()->setAutoDefault(false);
  QObject::connect(PushButton(), &QPushButton::clicked, PushButton(),
                   [this] { CallEvent(FOnClick); });
}

QPushButton* TButton::PushButton() const {
  return static_cast<QPushButton*>(Widget());
}

std::u16string TButton::Caption() const {
  return PushButton()->text().toStdU16String();
}
void TButton::SetCaption(const std::u16string& Value) {
  PushButton()->setText(ToQString(Value));
}

void TButton::Click() {
  if (PushButton()->isEnabled()) PushButton()->click();
}

// ---- TProgressBar

TProgressBar::TProgressBar(TContainer* Parent)
    : TControl(Parent, new QProgressBar(Parent->ClientWidget())) {
  auto* Bar = static_cast<QProgressBar*>(Widget());
  Bar->setRange(0, 100);
  Bar->setValue(0);
  Bar->setTextVisible(false);
}

int32_t TProgressBar::Min() const {
  return static_cast<QProgressBar*>(Widget())->minimum();
}
int32_t TProgressBar::Max() const {
  return static_cast<QProgressBar*>(Widget())->maximum();
}

void TProgressBar::SetRange(int32_t Min, int32_t Max) {
  static_cast<QProgressBar*>(Widget())->setRange(Min, std::max(Min, Max));
}

int32_t TProgressBar::Position() const {
  return static_cast<QProgressBar*>(Widget())->value();
}

void TProgressBar::SetPosition(int32_t Value) {
  static_cast<QProgressBar*>(Widget())->setValue(std::clamp(Value, Min(), Max()));
}

// ---- TPage and TNotebook

TPage::TPage(TNotebook* Owner, std::u16string Caption)
    : FOwner(Owner), FCaption(std::move(Caption)) {
  auto* Stack = static_cast<QStackedWidget*>(Owner->Widget());
  auto* PageWidget = new QWidget(Stack);
  Stack->addWidget(PageWidget);
  SetClientWidget(PageWidget);
}

TPage::~TPage() {
  delete ClientWidget();
}

TFont TPage::Font() const {
  return FOwner->Font();
}

TNotebook::TNotebook(TContainer* Parent)
    : TControl(Parent, new QStackedWidget(Parent->ClientWidget())) {}

TNotebook::~TNotebook() {
  FPages.clear();
}

QStackedWidget* TNotebook::Stack() const {
  return static_cast<QStackedWidget*>(Widget());
}

TPage* TNotebook::AddPage(const std::u16string& Caption) {
  FPages.push_back(std::make_unique<TPage>(this, Caption));
  return FPages.back().get();
}

TPage* TNotebook::Page(const std::u16string& Caption) const {
  for (const auto& P : FPages)
    if (P->Caption() == Caption) return P.get();
  return nullptr;
}

int32_t TNotebook::PageIndex() const {
  return Stack()->currentIndex();
}

void TNotebook::SetPageIndex(int32_t Value) {
  if (Value >= 0 && Value < PageCount()) Stack()->setCurrentIndex(Value);
}

std::u16string TNotebook::ActivePage() const {
  int32_t Index = PageIndex();
  return Index >= 0 && Index < PageCount() ? FPages[Index]->Caption() : std::u16string();
}

void TNotebook::SetActivePage(const std::u16string& Value) {
  for (int32_t I = 0; I < PageCount(); ++I) {
    if (FPages[I]->Caption() == Value) {
      SetPageIndex(I);
      return;
    }
  }
  throw Exception("Page '" + UTF16ToUTF8(Value) + "' not found");
}

std::vector<TContainer*> TNotebook::ChildContainers() const {
  std::vector<TContainer*> Result;
  for (const auto& P : FPages) Result.push_back(P.get());
  return Result;
}

// ---- TJvDirectoryEdit

TJvDirectoryEdit::TJvDirectoryEdit(TContainer* Parent)
    : TControl(Parent, new QLineEdit(Parent->ClientWidget())) {
  QLineEdit* Edit = LineEdit();
  Edit->setMaxLength(INT_MAX);
  FBrowseAction = Edit->addAction(QApplication::style()->standardIcon(QStyle::SP_DirOpenIcon),
                                  QLineEdit::TrailingPosition);
  FBrowseAction->setToolTip(QStringLiteral("Browse"));
  QObject::connect(FBrowseAction, &QAction::triggered, Edit, [this] {
    try {
      Browse();
    } catch (...) {
      Application->HandleException(this);
    }
  });
  QObject::connect(Edit, &QLineEdit::textChanged, Edit,
                   [this](const QString&) { CallEvent(FOnChange); });
}

QLineEdit* TJvDirectoryEdit::LineEdit() const {
  return static_cast<QLineEdit*>(Widget());
}

std::u16string TJvDirectoryEdit::Text() const {
  return LineEdit()->text().toStdU16String();
}

void TJvDirectoryEdit::SetText(const std::u16string& Value) {
  LineEdit()->setText(ToQString(Value));
}

void TJvDirectoryEdit::Browse() {
  std::u16string Chosen;
  if (SelectFolder(Text(), Chosen)) SetText(Chosen);
}
