#pragma once
// Draws one channel of samples across a lane of a view: where a pixel spans
// many samples, a bar from their lowest to their highest value; where samples
// are wider apart than a pixel, a line through them with a dot on each.

#include <QRectF>
#include <cstdint>
#include <functional>

class QPainter;

struct TraceAxis {
  double first = 0;     // the sample index at the lane's left edge
  double perPixel = 1;  // samples per pixel
  int64_t begin = 0;    // the samples that exist: [begin, end)
  int64_t end = 0;
};

// `valueAt` gives the sample at an index inside [begin, end), full scale at +-1.
void PaintTrace(QPainter& painter, const QRectF& lane, const TraceAxis& axis,
                const std::function<float(int64_t)>& valueAt);
