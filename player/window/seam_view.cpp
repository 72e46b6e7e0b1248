/*
 * Draws the samples around a loop's seam on an axis whose index 0 is the centre line, with two
 * traces for each channel. New audio, a new loop or a turn of the wheel changes a field and asks
 * for a repaint, and the painting then works everything out afresh from the audio, the loop and
 * the span. The wheel and new audio both set the span through SetSpan, so its limits hold for
 * either.
 */
#include "player/window/seam_view.h"

#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

#include "player/window/trace_painter.h"

SeamView::SeamView(QWidget* parent) : QWidget(parent) {
  setMinimumSize(200, 100);
}

void SeamView::SetAudio(std::shared_ptr<const Loops::PcmAudio> audio) {
  // Stored before SetSpan runs, because the upper limit there comes from the new rate: 44100 gives
  // a span of 441 and a limit of 44100.
  FAudio = std::move(audio);
  // Ten milliseconds either side to begin with.
  SetSpan(FAudio ? FAudio->rate / 100 : FSpan);
}

void SeamView::SetLoop(EditedLoop loop) {
  FLoop = loop;
  update();
}

int64_t SeamView::WidestSpan() const {
  // One second of audio at most. The max keeps the upper limit from falling below the lower one,
  // which std::clamp requires; without audio both are 8.
  return std::max<int64_t>(kNarrowestSpan, FAudio ? FAudio->rate : 0);
}

void SeamView::SetSpan(int64_t span) {
  FSpan = std::clamp(span, kNarrowestSpan, WidestSpan());
  update();
}

void SeamView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  const double centre = width() / 2.0;
  painter.setPen(QPen(Qt::gray, 1, Qt::DashLine));
  painter.drawLine(QPointF(centre, 0), QPointF(centre, height()));
  painter.setPen(Qt::darkGray);
  painter.drawText(QRectF(4, 2, centre - 8, 14), Qt::AlignLeft, QStringLiteral("← ループ終了の前"));
  painter.drawText(QRectF(centre + 4, 2, centre - 8, 14), Qt::AlignRight,
                   QStringLiteral("ループ開始から →"));
  if (!FAudio || FAudio->channels <= 0) return;

  const Loops::PcmAudio& audio = *FAudio;
  const int64_t frames = audio.Frames();
  // Index k of the axis plays end + k before the seam and start + k after it.
  const TraceAxis axis{-static_cast<double>(FSpan), 2.0 * FSpan / std::max(1, width()),
                       std::max(-FSpan, -FLoop.End()), std::min(FSpan, frames - FLoop.start)};
  // Index 0 is sample FLoop.End(). A loop that ends with the stream leaves this range empty, and
  // PaintTrace then draws nothing.
  const TraceAxis stream{axis.first, axis.perPixel, 0, std::min(FSpan, frames - FLoop.End())};
  const double laneHeight = static_cast<double>(height() - 16) / audio.channels;
  for (int channel = 0; channel < audio.channels; ++channel) {
    const QRectF lane(0, 16 + channel * laneHeight, width(), laneHeight);
    const auto sample = [&](int64_t frame) {
      return audio.samples[static_cast<size_t>(frame * audio.channels + channel)];
    };
    painter.setPen(QColor(220, 220, 220));
    painter.drawLine(QPointF(0, lane.center().y()), QPointF(width(), lane.center().y()));
    painter.setPen(QColor(190, 190, 190));
    PaintTrace(painter, lane, stream, [&](int64_t k) { return sample(FLoop.End() + k); });
    painter.setPen(QColor(30, 60, 160));
    // Drawn after the faint trace, so it covers that one wherever the two agree.
    PaintTrace(painter, lane, axis,
               [&](int64_t k) { return sample(k < 0 ? FLoop.End() + k : FLoop.start + k); });
  }
}

void SeamView::wheelEvent(QWheelEvent* event) {
  const int steps = event->angleDelta().y() / 120;
  if (steps == 0) return;
  // A notch up halves the span and a notch down doubles it: 441 becomes 220 or 882. The cap of 30
  // keeps the shift count below the width of the type, and SetSpan brings the result back into
  // range.
  SetSpan(steps > 0 ? FSpan >> std::min(steps, 30) : FSpan << std::min(-steps, 30));
  event->accept();
}
