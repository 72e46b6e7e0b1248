#pragma once
// The loop's seam on one time axis: left of the centre line the last samples
// before the loop end, right of it the first from the loop start, one lane
// per channel, so that a step or a jump of phase where they meet shows at
// once. What the stream itself plays after the loop end is drawn faintly on
// the right for comparison. The wheel widens or narrows the span. UI thread only.

#include <QWidget>
#include <cstdint>
#include <memory>

#include "player/window/loop_editing.h"

class SeamView : public QWidget {
 public:
  explicit SeamView(QWidget* parent = nullptr);

  void SetAudio(std::shared_ptr<const Loops::PcmAudio> audio);
  void SetLoop(EditedLoop loop);

  // Samples shown on each side of the seam.
  int64_t Span() const { return FSpan; }
  void SetSpan(int64_t span);

  static constexpr int64_t kNarrowestSpan = 8;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  int64_t WidestSpan() const;

  std::shared_ptr<const Loops::PcmAudio> FAudio;
  EditedLoop FLoop;
  int64_t FSpan = 441;
};
