#include "platform/forms/controls.h"

#include <algorithm>

#include <QAbstractButton>
#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QVariant>

#include "platform/forms/default_handling.h"

namespace forms {
namespace {

// A missing or non-numeric property gives 0.
int TagOf(const QObject* object) {
  return object->property("tag").toInt();
}

}  // namespace

TObject::~TObject() {
  for (const QMetaObject::Connection& connection : FConnections) QObject::disconnect(connection);
}

void TObject::Track(QMetaObject::Connection connection) {
  FConnections.push_back(std::move(connection));
}

void Fire(const TNotifyEvent& event, TObject* sender) {
  if (!event) return;
  // Capturing the event by reference is enough, as RunHandler calls it before returning.
  RunHandler([&event, sender] { event(sender); });
}

TControl::TControl(QWidget* widget) : FWidget(widget) {
  SetTag(TagOf(widget));
}

bool TControl::Enabled() const {
  return FWidget->isEnabled();
}

void TControl::SetEnabled(bool enabled) {
  FWidget->setEnabled(enabled);
}

// Paints a label's caption cut in the middle, in place of the label's own
// painting, which can only cut it at its end.
class TLabelPainter : public QObject {
 public:
  explicit TLabelPainter(QLabel* label) : FLabel(label) {
    label->installEventFilter(this);
    label->update();
  }
  ~TLabelPainter() override {
    FLabel->removeEventFilter(this);
    FLabel->update();
  }
  TLabelPainter(const TLabelPainter&) = delete;
  TLabelPainter& operator=(const TLabelPainter&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != FLabel || event->type() != QEvent::Paint) return false;
    Paint();
    return true;
  }

 private:
  void Paint() {
    QPainter painter(FLabel);
    QStyleOption option;
    option.initFrom(FLabel);
    // The label's background as its style sheet gives it.
    FLabel->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, FLabel);
    const QFont font = FittingFont();
    const QFontMetrics metrics(font);
    const QRect ink = metrics.tightBoundingRect(kTallestAndDeepest);
    // The deepest descender on the label's last row, what rises above the
    // tallest glyph's top cut off.
    const int baseline = FLabel->height() - 1 - ink.bottom();
    painter.setFont(font);
    painter.setPen(FLabel->palette().color(FLabel->foregroundRole()));
    painter.drawText(0, baseline,
                     metrics.elidedText(FLabel->text(), Qt::ElideMiddle, FLabel->width()));
  }

  // The label's font, or a pixel smaller at a time (down to two) while its
  // glyphs from the tallest to the deepest do not fit the label's height.
  QFont FittingFont() const {
    QFont font = FLabel->font();
    const int pixels = font.pixelSize();
    if (pixels <= 0) return font;
    for (int smaller = pixels; smaller >= std::max(1, pixels - 2); --smaller) {
      font.setPixelSize(smaller);
      if (QFontMetrics(font).tightBoundingRect(kTallestAndDeepest).height() <= FLabel->height()) {
        break;
      }
    }
    return font;
  }

  // Latin letters that reach the highest and the lowest, and the Japanese of
  // a folder's name.
  static inline const QString kTallestAndDeepest = QStringLiteral("Hdlfgjpqy/音楽ファイル");

  QLabel* FLabel;
};

TLabel::TLabel(QLabel* label)
    : TControl(label), FLabel(label), FAutoSize(label->property("autoSize").toBool()) {
  // Only one of these two acts: the first on labels that size themselves, the second on those of
  // fixed size.
  FitToCaption();
  PlaceLongLine();
}

TLabel::~TLabel() = default;

void TLabel::SetEllipsisPosition(TEllipsisPosition position) {
  if (position == TEllipsisPosition::epPathEllipsis) {
    if (!FPainter) FPainter = std::make_unique<TLabelPainter>(FLabel);
  } else {
    FPainter.reset();
  }
}

std::string TLabel::Caption() const {
  return FLabel->text().toStdString();
}

void TLabel::SetCaption(const std::string& caption) {
  FLabel->setText(QString::fromStdString(caption));
  FitToCaption();
  if (FRow != nullptr) FRow->Arrange();
}

void TLabel::FitToCaption() {
  if (!FAutoSize) return;
  const QRect old = FLabel->geometry();
  const QFontMetrics metrics = FLabel->fontMetrics();
  const int width = metrics.horizontalAdvance(FLabel->text());
  const bool keepRight = (FLabel->alignment() & Qt::AlignRight) != 0;
  // QRect::right() is left + width - 1, hence the + 1. A label at 10, 50 wide, has its right at
  // 59; narrowed to 30 it moves to 30 and still ends at 59.
  const int left = keepRight ? old.right() + 1 - width : old.left();
  FLabel->setGeometry(left, old.top(), width, metrics.height());
}

TLabelRow::TLabelRow(std::vector<TLabel*> labels, int end, int gap)
    : FLabels(std::move(labels)), FEnd(end), FGap(gap) {
  for (TLabel* label : FLabels) {
    FPlaces.push_back(label->FLabel->x());
    label->FRow = this;
  }
  Arrange();
}

TLabelRow::~TLabelRow() {
  for (TLabel* label : FLabels) label->FRow = nullptr;
}

void TLabelRow::Arrange() {
  const size_t count = FLabels.size();
  if (count == 0) return;
  std::vector<int> lefts(count);
  for (size_t i = 0; i < count; ++i) {
    lefts[i] = i == 0 ? FPlaces[0]
                      : std::max(FPlaces[i], lefts[i - 1] + FLabels[i - 1]->FLabel->width() + FGap);
  }
  int bound = FEnd - FGap;
  for (size_t i = count; i-- > 0;) {
    const int width = FLabels[i]->FLabel->width();
    lefts[i] = std::max(std::min(lefts[i], bound - width), FPlaces[0]);
    bound = lefts[i] - FGap;
  }
  // Pulled back to the first one's place, a line too long for the row keeps
  // its order and its gaps, running past the end rather than into itself.
  for (size_t i = 1; i < count; ++i) {
    lefts[i] = std::max(lefts[i], lefts[i - 1] + FLabels[i - 1]->FLabel->width() + FGap);
  }
  for (size_t i = 0; i < count; ++i) FLabels[i]->FLabel->move(lefts[i], FLabels[i]->FLabel->y());
}

// The stored sizes were made for a font whose line fits them; a substitute's
// line can be taller, with more of it above the baseline, so that centring the
// line would push the glyphs down and cut off their feet.
void TLabel::PlaceLongLine() {
  if (FAutoSize) return;
  const QFontMetrics metrics = FLabel->fontMetrics();
  const int overflow = metrics.height() - FLabel->height();
  if (overflow <= 0) return;
  const int baseline = (FLabel->height() * 5 + 3) / 6;
  const int above = std::clamp(metrics.ascent() - baseline, 0, overflow);
  // Margins that respect the screen's safe area are never below zero.
  FLabel->setAttribute(Qt::WA_ContentsMarginsRespectsSafeArea, false);
  // Negative margins enlarge the contents area to the line's full height without moving the label.
  FLabel->setContentsMargins(0, -above, 0, -(overflow - above));
}

TEdit::TEdit(QLineEdit* edit) : TControl(edit), FEdit(edit) {
  // OnChange is read when the signal comes, so it can be assigned after construction.
  Track(QObject::connect(edit, &QLineEdit::textChanged, edit, [this] { Fire(OnChange, this); }));
}

std::string TEdit::Text() const {
  return FEdit->text().toStdString();
}

// A text that differs fires OnChange before this returns, so a handler that sets the text is
// entered again.
void TEdit::SetText(const std::string& text) {
  FEdit->setText(QString::fromStdString(text));
}

TButton::TButton(QAbstractButton* button) : TControl(button) {
  Track(
      QObject::connect(button, &QAbstractButton::clicked, button, [this] { Fire(OnClick, this); }));
}

void TButton::Click() {
  // The cast holds because the constructor takes nothing but a QAbstractButton.
  static_cast<QAbstractButton*>(Widget())->click();
}

TMenuItem::TMenuItem(QAction* action) : FAction(action) {
  SetTag(TagOf(action));
  Track(QObject::connect(action, &QAction::triggered, action, [this] { Fire(OnClick, this); }));
}

std::string TMenuItem::Caption() const {
  return FAction->text().toStdString();
}

// Goes through Qt's triggered signal, so OnClick runs as it does for the user.
void TMenuItem::Click() {
  FAction->trigger();
}

}  // namespace forms
