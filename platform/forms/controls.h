#pragma once
// Thin control objects over the widgets a Designer form creates. The widgets
// belong to their Qt parents; a control object only borrows its widget and
// must not outlive it. Events reach the handlers inside the default handling
// (default_handling.h). UI thread only.

#include <QMetaObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QAction;
class QLabel;
class QLineEdit;
class QWidget;

namespace forms {

// What a handler receives as its Sender: the control or menu item that raised
// the event. The tag comes from the widget's dynamic property "tag".
class TObject {
 public:
  virtual ~TObject();
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;

  int Tag() const { return FTag; }
  void SetTag(int tag) { FTag = tag; }

 protected:
  TObject() = default;
  // Kept until destruction so that no signal reaches a destroyed object.
  void Track(QMetaObject::Connection connection);

 private:
  int FTag = 0;
  std::vector<QMetaObject::Connection> FConnections;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// Runs an event inside the default handling with `sender` as its Sender.
void Fire(const TNotifyEvent& event, TObject* sender);

class TControl : public TObject {
 public:
  explicit TControl(QWidget* widget);

  QWidget* Widget() const { return FWidget; }
  bool Enabled() const;
  void SetEnabled(bool enabled);

 private:
  QWidget* FWidget;
};

// Where a label of fixed size cuts a caption too long for it.
enum class TEllipsisPosition {
  epNone,          // at the label's end, where the text runs out of it
  epPathEllipsis,  // in the middle, with "…", so that both ends show
};

class TLabelPainter;
class TLabelRow;

// A label; with the dynamic property "autoSize" it fits its size to its
// caption, keeping its top edge and its left edge, or its right edge when
// right-aligned. A label of fixed size that is shorter than its font's line
// shows the line with its baseline where a font of the label's height has it,
// five sixths down, so that the glyphs keep their edges. With a path
// ellipsis the caption stays whole (as the text of the label) while the label
// shows it cut in the middle, its ascenders and descenders inside the label,
// in a font a pixel or two smaller where the label's own does not fit them.
class TLabel : public TControl {
 public:
  explicit TLabel(QLabel* label);
  ~TLabel() override;

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  void SetEllipsisPosition(TEllipsisPosition position);

 private:
  friend class TLabelRow;
  void FitToCaption();
  void PlaceLongLine();

  QLabel* FLabel;
  bool FAutoSize;
  std::unique_ptr<TLabelPainter> FPainter;
  TLabelRow* FRow = nullptr;  // the row it is arranged in, if any
};

// Labels that size themselves, side by side on one line, kept apart: each
// stands where the form put it or, when the one before it has grown into
// it, a gap after that one; should the last then reach `end` less the gap,
// the labels move back towards the first one's place until they fit. A
// label's new caption arranges the row again. Not copyable: the labels point
// back to it, until it goes (before them).
class TLabelRow {
 public:
  TLabelRow(std::vector<TLabel*> labels, int end, int gap);
  ~TLabelRow();
  TLabelRow(const TLabelRow&) = delete;
  TLabelRow& operator=(const TLabelRow&) = delete;

  void Arrange();

 private:
  std::vector<TLabel*> FLabels;
  std::vector<int> FPlaces;  // the form's left edge of each
  int FEnd;
  int FGap;
};

// An edit box; OnChange comes on every change of its text, by the user or by
// the program.
class TEdit : public TControl {
 public:
  explicit TEdit(QLineEdit* edit);

  std::string Text() const;
  void SetText(const std::string& text);

  TNotifyEvent OnChange;

 private:
  QLineEdit* FEdit;
};

// A push button or a speed button.
class TButton : public TControl {
 public:
  explicit TButton(QAbstractButton* button);

  // As if the user had clicked it.
  void Click();

  TNotifyEvent OnClick;
};

class TMenuItem : public TObject {
 public:
  explicit TMenuItem(QAction* action);

  std::string Caption() const;
  // As if the user had chosen it.
  void Click();

  TNotifyEvent OnClick;

 private:
  QAction* FAction;
};

}  // namespace forms
