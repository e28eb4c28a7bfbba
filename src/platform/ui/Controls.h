// Window toolkit: the controls a form is built from, over Qt Widgets.
//
// Each control object owns its Qt widget (the widget is deleted with the
// control); the widget sits inside its container's widget, at the control's
// pixel position. Containers are forms and notebook pages. Events are
// std::function and are dispatched so that an error escaping an event handler
// is reported by the application and the message loop goes on.
#pragma once

#include "platform/rtl/Classes.h"

#include <QPointer>
#include <QString>
#include <QStringView>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QStyle;
class QFont;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

class TControl;

using TNotifyEvent = std::function<void(TObject* Sender)>;

// A font description: Height < 0 is the character height in pixels (without
// internal leading), Height > 0 the cell height in pixels.
struct TFont {
  std::u16string Name = u"Tahoma";
  int32_t Height = -11;
  bool Bold = false;
};

// The Qt font for a font description.
QFont ToQFont(const TFont& Font);

// Something that holds controls: a form or a notebook page.
class TContainer {
 public:
  TContainer() = default;
  TContainer(const TContainer&) = delete;
  TContainer& operator=(const TContainer&) = delete;
  virtual ~TContainer();

  // The widget the container's controls are placed in.
  QWidget* ClientWidget() const { return FClient; }
  // The container's controls, in creation order.
  const std::vector<TControl*>& Controls() const { return FControls; }
  // The font that controls with ParentFont inherit.
  virtual TFont Font() const { return TFont{}; }
  // Passes a changed font on to the controls that inherit it.
  void NotifyFontChanged();

 protected:
  void SetClientWidget(QWidget* Client) { FClient = Client; }

 private:
  friend class TControl;
  QPointer<QWidget> FClient;
  std::vector<TControl*> FControls;
};

class TControl : public TObject {
 public:
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;
  ~TControl() override;

  // The Qt widget that shows this control (for drawing and for tests).
  QWidget* Widget() const { return FWidget; }
  TContainer* Parent() const { return FParent; }

  int32_t Left() const;
  int32_t Top() const;
  int32_t Width() const;
  int32_t Height() const;
  void SetBounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height);

  // The control's own visible and enabled flags (not those of its containers).
  bool Visible() const;
  void SetVisible(bool Value);
  bool Enabled() const;
  void SetEnabled(bool Value);

  // Position in the tab sequence of its container; -1 when not a tab stop.
  int32_t TabOrder() const { return FTabOrder; }
  void SetTabOrder(int32_t Value) { FTabOrder = Value; }

  // The control's font: its own one, or its container's while ParentFont is on.
  TFont Font() const;
  void SetFont(const TFont& Value);
  bool ParentFont() const { return FParentFont; }
  // The container's font changed: take it over while ParentFont is on.
  void ParentFontChanged();

  // Containers inside this control (a notebook's pages); none by default.
  virtual std::vector<TContainer*> ChildContainers() const { return {}; }

 protected:
  // Widget must have been created with Parent's client widget as its parent.
  TControl(TContainer* Parent, QWidget* Widget);
  // Called after the font or the bounds changed.
  virtual void Changed() {}
  // Calls an event handler; an error escaping it goes to the application.
  void CallEvent(const TNotifyEvent& Event);

 private:
  friend class TContainer;
  QPointer<QWidget> FWidget;
  TContainer* FParent;
  int32_t FTabOrder = -1;
  TFont FFont;
  bool FParentFont = true;
};

enum class TEllipsisPosition { epNone, epPathEllipsis, epEndEllipsis, epWordEllipsis };

// Shortens Text so that it fits in Width pixels of the font: a path keeps its
// start and its last part and loses the middle ("C:\data\...\file.bin").
std::u16string PathEllipsis(const std::u16string& Text, const TFont& Font, int32_t Width);

class TLabel : public TControl {
 public:
  explicit TLabel(TContainer* Parent);

  const std::u16string& Caption() const { return FCaption; }
  void SetCaption(const std::u16string& Value);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool Value);
  // On by default: the label takes the size of its text (with WordWrap, only
  // its height follows the text).
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool Value);
  TEllipsisPosition EllipsisPosition() const { return FEllipsisPosition; }
  void SetEllipsisPosition(TEllipsisPosition Value);

  // The text as drawn now (shortened when an ellipsis applies).
  std::u16string DisplayedText() const;
  // Lines the drawn text takes.
  int32_t DisplayedLineCount() const;

 protected:
  void Changed() override;

 private:
  void Update();
  QLabel* View() const;
  std::u16string FCaption;
  bool FWordWrap = false;
  bool FAutoSize = true;
  TEllipsisPosition FEllipsisPosition = TEllipsisPosition::epNone;
  // What the path ellipsis worked out for the caption shown last.
  std::shared_ptr<struct TPathElision> FElision;
  bool FUpdating = false;
};

class TEdit : public TControl {
 public:
  explicit TEdit(TContainer* Parent);
  ~TEdit() override;

  std::u16string Text() const;
  void SetText(const std::u16string& Value);
  // 0 shows the text; any other character is shown once for every character.
  // A password field takes up to 32,767 characters; every block its text
  // lived in is wiped before it is freed.
  char16_t PasswordChar() const { return FPasswordChar; }
  void SetPasswordChar(char16_t Value);
  // What the field shows.
  std::u16string DisplayedText() const;

  const TNotifyEvent& OnChange() const { return FOnChange; }
  void SetOnChange(TNotifyEvent Value) { FOnChange = std::move(Value); }

  QLineEdit* LineEdit() const;

 private:
  // Sets a password field's text and wipes the block of the text it had.
  void PutPassword(QStringView Value);
  // What the next edit of a password field removes: its selection, as it
  // is now, the whole text, or a part of it.
  enum class TRemoval { Selection, Whole, Part };
  // Holds the block of a password field's current text, after wiping and
  // letting go the one held before if the field has left it; gives the
  // text a block of its own instead while the next edit would remove a
  // part of it.
  void HoldPasswordBlock(TRemoval Next = TRemoval::Selection);
  char16_t FPasswordChar = 0;
  QString FHeldText;             // shares the block of a password field's text
  QStyle* FMaskStyle = nullptr;  // owned by the field's widget
  TNotifyEvent FOnChange;
};

class TButton : public TControl {
 public:
  explicit TButton(TContainer* Parent);

  std::u16string Caption() const;
  void SetCaption(const std::u16string& Value);
  // Clicks the button as the user would: nothing happens while it is disabled.
  void Click();

  const TNotifyEvent& OnClick() const { return FOnClick; }
  void SetOnClick(TNotifyEvent Value) { FOnClick = std::move(Value); }

  QPushButton* PushButton() const;

 private:
  TNotifyEvent FOnClick;
};

class TProgressBar : public TControl {
 public:
  explicit TProgressBar(TContainer* Parent);

  int32_t Min() const;
  int32_t Max() const;
  void SetRange(int32_t Min, int32_t Max);
  // Clipped to Min..Max.
  int32_t Position() const;
  void SetPosition(int32_t Value);
};

// One page of a notebook, named by its caption.
class TPage : public TContainer {
 public:
  TPage(class TNotebook* Owner, std::u16string Caption);
  ~TPage() override;

  const std::u16string& Caption() const { return FCaption; }
  TFont Font() const override;

 private:
  class TNotebook* FOwner;
  std::u16string FCaption;
};

// Pages on top of each other; one shows at a time, chosen by its name.
class TNotebook : public TControl {
 public:
  explicit TNotebook(TContainer* Parent);
  ~TNotebook() override;

  TPage* AddPage(const std::u16string& Caption);
  // The page of that name, or nullptr.
  TPage* Page(const std::u16string& Caption) const;
  int32_t PageCount() const { return static_cast<int32_t>(FPages.size()); }

  // Name of the page that shows; setting an unknown name raises Exception.
  std::u16string ActivePage() const;
  void SetActivePage(const std::u16string& Value);
  int32_t PageIndex() const;
  void SetPageIndex(int32_t Value);

  std::vector<TContainer*> ChildContainers() const override;

 private:
  QStackedWidget* Stack() const;
  std::vector<std::unique_ptr<TPage>> FPages;
};

// A one-line folder field with a browse button that opens the system folder
// picker. Its text is exactly what was typed or picked; every change of the
// text raises OnChange.
class TJvDirectoryEdit : public TControl {
 public:
  explicit TJvDirectoryEdit(TContainer* Parent);

  std::u16string Text() const;
  void SetText(const std::u16string& Value);

  const TNotifyEvent& OnChange() const { return FOnChange; }
  void SetOnChange(TNotifyEvent Value) { FOnChange = std::move(Value); }

  // What the browse button does: opens the picker on the current text and
  // takes the picked folder as the new text.
  void Browse();
  // The browse button (trigger it to click it).
  QAction* BrowseAction() const { return FBrowseAction; }
  QLineEdit* LineEdit() const;

 private:
  QAction* FBrowseAction = nullptr;
  TNotifyEvent FOnChange;
};
