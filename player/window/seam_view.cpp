/*
 * Keeps the frames about the loop's end and start in two buffers and paints them joined at the
 * middle of the widget. A change of stream, loop or span reads both buffers again before it asks
 * for a repaint, so that paintEvent can index them with the current span. SetStream and the wheel
 * both go through SetSpan, which holds the span within its limits.
 */
#include "player/window/seam_view.h"

#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

#include "player/window/trace_painter.h"

SeamView::SeamView(QWidget* parent) : QWidget(parent) {
  setMinimumSize(200, 100);
}

void SeamView::SetStream(std::shared_ptr<EditorStream> stream) {
  FStream = std::move(stream);
  // Ten milliseconds either side to begin with.
  SetSpan(FStream ? FStream->Rate() / 100 : FSpan);
}

void SeamView::SetLoop(EditedLoop loop) {
  FLoop = loop;
  ReadAroundTheSeam();
  update();
}

int64_t SeamView::WidestSpan() const {
  // The maximum keeps the bounds of std::clamp in order when there is no stream. With one, the
  // span may grow to Rate() frames, a second on each side.
  return std::max<int64_t>(kNarrowestSpan, FStream ? FStream->Rate() : 0);
}

void SeamView::SetSpan(int64_t span) {
  FSpan = std::clamp(span, kNarrowestSpan, WidestSpan());
  ReadAroundTheSeam();
  update();
}

void SeamView::ReadAroundTheSeam() {
  if (!FStream) return;
  const auto read = [&](int64_t first, int64_t count) {
    return Loops::PcmAudio{.rate = FStream->Rate(),
                           .channels = FStream->Channels(),
                           .samples = FStream->Samples().Read(first, count)};
  };
  // Near the ends of a stream this range can begin below zero or run past the last frame;
  // paintEvent limits k to the frames that exist.
  FAroundEnd = read(FLoop.End() - FSpan, 2 * FSpan);
  FAfterStart = read(FLoop.start, FSpan);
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
  if (!FStream || FStream->Channels() <= 0) return;

  const int channels = FStream->Channels();
  const int64_t frames = FStream->Frames();
  // Index k of the axis plays end + k before the seam and start + k after it.
  const TraceAxis axis{-static_cast<double>(FSpan), 2.0 * FSpan / std::max(1, width()),
                       std::max(-FSpan, -FLoop.End()), std::min(FSpan, frames - FLoop.start)};
  // With a span of 441 and a width of 400 a pixel is 2.205 samples and k = 0 falls at x = 200. A
  // loop that ends with the stream leaves this axis the empty range [0, 0).
  const TraceAxis stream{axis.first, axis.perPixel, 0, std::min(FSpan, frames - FLoop.End())};
  const double laneHeight = static_cast<double>(height() - 16) / channels;
  for (int channel = 0; channel < channels; ++channel) {
    const QRectF lane(0, 16 + channel * laneHeight, width(), laneHeight);
    // Index k of the axis is frame span + k of the samples about the end.
    const auto aroundEnd = [&](int64_t k) {
      return FAroundEnd.samples[static_cast<size_t>((FSpan + k) * channels + channel)];
    };
    const auto afterStart = [&](int64_t k) {
      return FAfterStart.samples[static_cast<size_t>(k * channels + channel)];
    };
    painter.setPen(QColor(220, 220, 220));
    painter.drawLine(QPointF(0, lane.center().y()), QPointF(width(), lane.center().y()));
    painter.setPen(QColor(190, 190, 190));
    PaintTrace(painter, lane, stream, aroundEnd);
    painter.setPen(QColor(30, 60, 160));
    PaintTrace(painter, lane, axis,
               [&](int64_t k) { return k < 0 ? aroundEnd(k) : afterStart(k); });
  }
}

void SeamView::wheelEvent(QWheelEvent* event) {
  const int steps = event->angleDelta().y() / 120;
  if (steps == 0) return;
  // One notch halves or doubles: 441 narrows to 220, which widens to 440. The cap of 30 keeps the
  // shift count below the width of int64_t, and SetSpan brings the result back into range.
  SetSpan(steps > 0 ? FSpan >> std::min(steps, 30) : FSpan << std::min(-steps, 30));
  event->accept();
}
