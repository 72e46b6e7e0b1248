#pragma once
// A horizontal track bar over a QSlider, with the change events of the
// desktop control it stands in for:
// - every scroll action of the user (a key, a click on the groove, a wheel
//   notch, each movement of a drag) raises OnChange, also when the position
//   stays the same, and the end of a drag raises one more;
// - an arrow key moves the thumb by one line (LineSize);
// - Page Up and Page Down, a click on the groove beside the thumb and a notch
//   of the wheel move the thumb by one page; a wheel that turns in finer
//   steps moves it once its steps add up to a notch; a bar told to jump to
//   clicks puts the thumb at a click on the groove, one change, and the drag
//   that follows raises its own;
// - setting Position to a different value raises OnChange once; setting the
//   value it already has raises nothing;
// - changing the range does not raise OnChange, even when it moves the
//   position into the new range.
// During OnChange, Position is already the new position. UI thread only.

#include <memory>

#include "platform/forms/controls.h"

class QSlider;

namespace forms {

enum class TickMarks {
  Every,     // one every TickFrequency positions
  EndsOnly,  // at the two ends of the range only
};

class TrackBarInput;

class TTrackBar : public TControl {
 public:
  explicit TTrackBar(QSlider* slider);
  ~TTrackBar() override;

  int Position() const;
  void SetPosition(int position);
  int Min() const;
  void SetMin(int min);
  int Max() const;
  void SetMax(int max);
  void SetTickMarks(TickMarks marks, int frequency = 1);
  int PageSize() const;
  // At least 1.
  void SetPageSize(int size);
  int LineSize() const;
  // At least 1.
  void SetLineSize(int size);
  // From now on a left click on the groove puts the thumb where it was
  // clicked (one change event) and goes on as a drag from there.
  void JumpToClicks();

  TNotifyEvent OnChange;

 private:
  void UpdateTicks();

  QSlider* FSlider;
  std::unique_ptr<TrackBarInput> FInput;
  TickMarks FTickMarks = TickMarks::Every;
  int FTickFrequency = 1;
};

}  // namespace forms
