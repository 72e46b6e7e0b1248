/*
 * Connects Qt widgets and menu actions to handlers stored in plain control objects. A Qt signal
 * calls a lambda, which passes the control's current handler to Fire, and Fire runs it inside the
 * default handling with the control as sender. The connections are tracked by the base class and
 * cut when it is destroyed. Labels also adjust their geometry or margins to the font in use.
 */
#include "platform/forms/controls.h"

#include <algorithm>

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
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

TLabel::TLabel(QLabel* label)
    : TControl(label), FLabel(label), FAutoSize(label->property("autoSize").toBool()) {
  // Only one of these two acts: the first on labels that size themselves, the second on those of
  // fixed size.
  FitToCaption();
  PlaceLongLine();
}

std::string TLabel::Caption() const {
  return FLabel->text().toStdString();
}

void TLabel::SetCaption(const std::string& caption) {
  FLabel->setText(QString::fromStdString(caption));
  FitToCaption();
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
