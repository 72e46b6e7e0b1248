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

  void SetStream(std::shared_ptr<EditorStream> stream);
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
  // The samples about the seam, read again whenever the loop or the span moves.
  void ReadAroundTheSeam();

  std::shared_ptr<EditorStream> FStream;
  // Frames [end - span, end + span) and [start, start + span), silence
  // outside the stream.
  Loops::PcmAudio FAroundEnd;
  Loops::PcmAudio FAfterStart;
  EditedLoop FLoop;
  int64_t FSpan = 441;
};
