/*
 * Draws a range of samples across a lane by one of two methods, with the pen the caller has set.
 * PaintTrace saves the painter, clips to the lane and chooses: bars from one sample per pixel
 * upwards, a joined line below that. Both methods cut their loops to the axis's range, so the
 * callback is not asked for an index outside it.
 */
#include "player/window/trace_painter.h"

#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

namespace {

double YOf(const QRectF& lane, float value) {
  // Full scale fills the lane: +1 lies on its top edge, -1 on its bottom edge, and louder values
  // are held there.
  return lane.center().y() - std::clamp(value, -1.0f, 1.0f) * lane.height() / 2;
}

void PaintBars(QPainter& painter, const QRectF& lane, const TraceAxis& axis,
               const std::function<float(int64_t)>& valueAt) {
  const int columns = static_cast<int>(std::ceil(lane.width()));
  for (int column = 0; column < columns; ++column) {
    // A column's end is the same expression as the next one's start, so no sample is skipped or
    // counted twice. At 2.5 samples per pixel from 0 the columns take [0, 2), [2, 5) and [5, 7).
    const auto from = std::max<int64_t>(
        axis.begin, static_cast<int64_t>(std::floor(axis.first + column * axis.perPixel)));
    const auto to = std::min<int64_t>(
        axis.end, static_cast<int64_t>(std::floor(axis.first + (column + 1) * axis.perPixel)));
    if (from >= to) continue;
    float low = valueAt(from);
    float high = low;
    for (int64_t index = from + 1; index < to; ++index) {
      const float value = valueAt(index);
      low = std::min(low, value);
      high = std::max(high, value);
    }
    const double x = lane.left() + column + 0.5;
    painter.drawLine(QPointF(x, YOf(lane, high)), QPointF(x, YOf(lane, low)));
  }
}

void PaintSamples(QPainter& painter, const QRectF& lane, const TraceAxis& axis,
                  const std::function<float(int64_t)>& valueAt) {
  const auto from = std::max<int64_t>(axis.begin, static_cast<int64_t>(std::floor(axis.first)));
  // Reaches past the right edge, so that the line runs on to the edge and the clip cuts it there.
  const auto to = std::min<int64_t>(
      axis.end, static_cast<int64_t>(std::ceil(axis.first + lane.width() * axis.perPixel)) + 1);
  QPolygonF line;
  for (int64_t index = from; index < to; ++index) {
    line << QPointF(lane.left() + (static_cast<double>(index) - axis.first) / axis.perPixel,
                    YOf(lane, valueAt(index)));
  }
  painter.drawPolyline(line);
  // Dots appear only once samples lie at least four pixels apart.
  if (axis.perPixel > 0.25) return;
  for (const QPointF& point : line) painter.drawEllipse(point, 1.5, 1.5);
}

}  // namespace

void PaintTrace(QPainter& painter, const QRectF& lane, const TraceAxis& axis,
                const std::function<float(int64_t)>& valueAt) {
  // PaintSamples divides by perPixel, so zero must not get through.
  if (axis.perPixel <= 0 || axis.begin >= axis.end) return;
  painter.save();
  painter.setClipRect(lane);
  if (axis.perPixel >= 1) {
    PaintBars(painter, lane, axis, valueAt);
  } else {
    painter.setRenderHint(QPainter::Antialiasing);
    PaintSamples(painter, lane, axis, valueAt);
  }
  painter.restore();
}
