#include "platform/forms/track_bar.h"

#include <QApplication>
#include <QProxyStyle>
#include <QSlider>
#include <QStyleFactory>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>

namespace forms {
namespace {

// The application's style, but a left click on a slider's groove sets the
// position there.
class ClickSetsPosition : public QProxyStyle {
 public:
  // A copy of the application's style of its own: a proxy owns its base.
  ClickSetsPosition() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_Slider_AbsoluteSetButtons) {
      return QProxyStyle::styleHint(hint, option, widget, data) | Qt::LeftButton;
    }
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

}  // namespace

// The user's input that Qt's slider reads otherwise.
class TrackBarInput : public QObject {
 public:
  explicit TrackBarInput(QSlider* slider) : FSlider(slider) { slider->installEventFilter(this); }

  // Whether a move is the second report of a click's jump: Qt's slider
  // reports the jump twice before the drag that follows it starts.
  bool RepeatsTheJump() { return FPressing && ++FPressMoves > 1; }
  void DragStarted() { FPressing = false; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != FSlider) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        FPressing = true;
        FPressMoves = 0;
        return false;
      case QEvent::MouseButtonRelease:
        FPressing = false;
        return false;
      case QEvent::Wheel:
        TurnWheel(*static_cast<QWheelEvent*>(event));
        return true;
      default:
        return false;
    }
  }

 private:
  // A notch moves the thumb by a page; finer steps add up to notches.
  void TurnWheel(QWheelEvent& wheel) {
    const QPoint angle = wheel.angleDelta();
    // As Qt's sliders read a wheel: a sideways one moves right for a left
    // turn, and a "natural" one turns the other way.
    int delta = std::abs(angle.x()) > std::abs(angle.y()) ? -angle.x() : angle.y();
    if (wheel.inverted()) delta = -delta;
    // A turn back starts a new notch.
    if ((delta > 0 && FTurned < 0) || (delta < 0 && FTurned > 0)) FTurned = 0;
    FTurned += delta;
    for (; FTurned >= kNotch; FTurned -= kNotch) {
      FSlider->triggerAction(QAbstractSlider::SliderPageStepAdd);
    }
    for (; FTurned <= -kNotch; FTurned += kNotch) {
      FSlider->triggerAction(QAbstractSlider::SliderPageStepSub);
    }
    wheel.accept();
  }

  // One notch of a common wheel, in eighths of a degree.
  static constexpr int kNotch = 120;
  QSlider* FSlider;
  int FTurned = 0;
  bool FPressing = false;
  int FPressMoves = 0;
};

TTrackBar::TTrackBar(QSlider* slider)
    : TControl(slider), FSlider(slider), FInput(std::make_unique<TrackBarInput>(slider)) {
  slider->setTracking(true);
  FTickFrequency = std::max(1, slider->tickInterval());
  Track(QObject::connect(slider, &QAbstractSlider::actionTriggered, slider, [this](int action) {
    if (action == QAbstractSlider::SliderNoAction) return;
    if (action == QAbstractSlider::SliderMove && FInput->RepeatsTheJump()) return;
    Fire(OnChange, this);
  }));
  Track(QObject::connect(slider, &QAbstractSlider::sliderPressed, slider,
                         [this] { FInput->DragStarted(); }));
  Track(QObject::connect(slider, &QAbstractSlider::sliderReleased, slider,
                         [this] { Fire(OnChange, this); }));
}

TTrackBar::~TTrackBar() = default;

// The slider position runs ahead of its value while Qt applies a user's
// action, and the handler must see where the user put the thumb.
int TTrackBar::Position() const {
  return FSlider->sliderPosition();
}

void TTrackBar::SetPosition(int position) {
  const int bounded =
      std::clamp(position, FSlider->minimum(), std::max(FSlider->minimum(), FSlider->maximum()));
  if (bounded == Position()) return;
  FSlider->setValue(bounded);
  Fire(OnChange, this);
}

int TTrackBar::Min() const {
  return FSlider->minimum();
}

void TTrackBar::SetMin(int min) {
  FSlider->setMinimum(min);
  UpdateTicks();
}

int TTrackBar::Max() const {
  return FSlider->maximum();
}

void TTrackBar::SetMax(int max) {
  FSlider->setMaximum(max);
  UpdateTicks();
}

void TTrackBar::SetTickMarks(TickMarks marks, int frequency) {
  FTickMarks = marks;
  FTickFrequency = std::max(1, frequency);
  UpdateTicks();
}

int TTrackBar::PageSize() const {
  return FSlider->pageStep();
}

void TTrackBar::SetPageSize(int size) {
  FSlider->setPageStep(std::max(1, size));
}

int TTrackBar::LineSize() const {
  return FSlider->singleStep();
}

void TTrackBar::SetLineSize(int size) {
  FSlider->setSingleStep(std::max(1, size));
}

void TTrackBar::JumpToClicks() {
  // Owned by the slider; a widget does not own the style it is given.
  auto* style = new ClickSetsPosition;
  style->setParent(FSlider);
  FSlider->setStyle(style);
}

void TTrackBar::UpdateTicks() {
  FSlider->setTickPosition(QSlider::TicksBelow);
  // Qt takes an interval of 0 for "choose one", so an empty range still gets 1.
  const int span = std::max(1, FSlider->maximum() - FSlider->minimum());
  FSlider->setTickInterval(FTickMarks == TickMarks::EndsOnly ? span : FTickFrequency);
}

}  // namespace forms
