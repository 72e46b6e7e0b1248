#include "platform/forms/track_bar.h"

#include <QSlider>
#include <algorithm>

namespace forms {

TTrackBar::TTrackBar(QSlider* slider) : TControl(slider), FSlider(slider) {
  slider->setTracking(true);
  FTickFrequency = std::max(1, slider->tickInterval());
  Track(QObject::connect(slider, &QAbstractSlider::actionTriggered, slider, [this](int action) {
    if (action != QAbstractSlider::SliderNoAction) Fire(OnChange, this);
  }));
  Track(QObject::connect(slider, &QAbstractSlider::sliderReleased, slider,
                         [this] { Fire(OnChange, this); }));
}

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

void TTrackBar::MoveAsUser(int position) {
  FSlider->setSliderPosition(position);
  FSlider->triggerAction(QAbstractSlider::SliderMove);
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

void TTrackBar::UpdateTicks() {
  FSlider->setTickPosition(QSlider::TicksBelow);
  // Qt takes an interval of 0 for "choose one", so an empty range still gets 1.
  const int span = std::max(1, FSlider->maximum() - FSlider->minimum());
  FSlider->setTickInterval(FTickMarks == TickMarks::EndsOnly ? span : FTickFrequency);
}

}  // namespace forms
