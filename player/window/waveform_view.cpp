/*
 * Shows a stretch of the stream given by two numbers, the sample at the left edge and the samples
 * per pixel. Zooming, panning, resizing and a new stream all end in SetView, which clamps both and
 * marks the cached pixmap stale; the next paint redraws it from the summary or from samples. The
 * loop's bands and markers are painted over the pixmap, so moving the loop costs no redraw of the
 * waveform. Dragging a marker leaves the loop as it is here and reports the sample through a
 * callback; SetLoop brings in the new loop.
 */
#include "player/window/waveform_view.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "player/window/trace_painter.h"

namespace {

// How near a marker, in pixels, a press takes hold of it.
constexpr double kGrip = 5;
// The height of the bands that mark the loop.
constexpr double kBand = 4;

// Dark enough for white names on them, and apart from the trace's navy.
const QColor kStartColour(0, 120, 0);
const QColor kEndColour(190, 0, 0);

// A marker's line, and its name in white on a tag of the line's colour
// beside it, so that it reads over the trace.
void PaintMarker(QPainter& painter, double x, double height, const QColor& colour,
                 const QString& name, bool tagToTheLeft) {
  painter.setPen(QPen(colour, 2));
  painter.drawLine(QPointF(x, 0), QPointF(x, height));
  const QFontMetricsF metrics(painter.font());
  const QSizeF size(metrics.horizontalAdvance(name) + 6, metrics.height() + 2);
  // The tag starts a pixel off the line's middle, at the edge of its two-pixel pen. With the
  // start's tag on the right and the end's on the left, both lie towards the inside of the loop.
  const QRectF tag(QPointF(tagToTheLeft ? x - 1 - size.width() : x + 1, kBand), size);
  painter.fillRect(tag, colour);
  painter.setPen(Qt::white);
  painter.drawText(tag, Qt::AlignCenter, name);
}

}  // namespace

WaveformView::WaveformView(QWidget* parent) : QWidget(parent) {
  setMinimumSize(200, 120);
  setMouseTracking(false);
}

void WaveformView::SetStream(std::shared_ptr<EditorStream> stream) {
  FStream = std::move(stream);
  // ReadSamplesInView compares only the range it holds, so samples kept from the old stream would
  // pass for the new one's wherever the ranges agree.
  FSamples = {};
  ShowAll();
}

void WaveformView::SetLoop(EditedLoop loop) {
  FLoop = loop;
  update();
}

int64_t WaveformView::Frames() const {
  return FStream ? FStream->Frames() : 0;
}

double WaveformView::CoarsestPerPixel() const {
  // 441000 frames on 900 pixels give 490 samples per pixel. A stream too short to fill the width
  // stops at the finest scale, which also keeps the lower bound of the clamps from exceeding the
  // upper.
  return std::max(kFinestPerPixel, static_cast<double>(Frames()) / std::max(1, width()));
}

void WaveformView::SetView(double first, double perPixel) {
  FPerPixel = std::clamp(perPixel, kFinestPerPixel, CoarsestPerPixel());
  const double visible = FPerPixel * width();
  // Needs the clamped scale from above. With 441000 frames, 900 pixels and 245 samples per pixel,
  // 220500 frames are visible and the left edge goes no further than 220500; a stream shorter than
  // the view stays at 0.
  FFirst = std::clamp(first, 0.0, std::max(0.0, static_cast<double>(Frames()) - visible));
  FWhole = FPerPixel >= CoarsestPerPixel();
  FWaveformStale = true;
  update();
}

void WaveformView::ZoomIn() {
  ZoomAbout(width() / 2.0, 0.5);
}

void WaveformView::ZoomOut() {
  ZoomAbout(width() / 2.0, 2.0);
}

void WaveformView::ZoomAbout(double x, double factor) {
  const double anchor = FFirst + x * FPerPixel;
  // Clamped before the left edge is derived from it, or the view would slide when zooming at a
  // limit. From first 1000 and 8 samples per pixel, halving about x = 100 keeps sample 1800 there:
  // the scale becomes 4 and first 1400. Near the stream's ends SetView may still shift it.
  const double perPixel = std::clamp(FPerPixel * factor, kFinestPerPixel, CoarsestPerPixel());
  SetView(anchor - x * perPixel, perPixel);
}

void WaveformView::ShowAll() {
  SetView(0, CoarsestPerPixel());
}

double WaveformView::XOf(int64_t sample) const {
  return (static_cast<double>(sample) - FFirst) / FPerPixel;
}

int64_t WaveformView::SampleAt(double x) const {
  return static_cast<int64_t>(std::llround(FFirst + x * FPerPixel));
}

void WaveformView::resizeEvent(QResizeEvent*) {
  // A view of the whole stream stays whole; a zoomed one keeps its scale.
  if (FWhole) {
    ShowAll();
  } else {
    SetView(FFirst, FPerPixel);
  }
}

const QPixmap& WaveformView::Waveform() {
  // The size is compared as well as the flag, as the pixmap must match the widget to be drawn at
  // its origin unscaled.
  if (!FWaveformStale && FWaveform.size() == size()) return FWaveform;
  FWaveform = QPixmap(size());
  FWaveform.fill(Qt::white);
  QPainter painter(&FWaveform);
  if (FStream && FStream->Channels() > 0) {
    const int channels = FStream->Channels();
    // Below a bucket per pixel the summary is too coarse to give each column values of its own, so
    // the samples themselves are read.
    const bool summarised = FPerPixel >= WaveformSummary::kFinestFrames;
    if (!summarised) ReadSamplesInView();
    const double laneHeight = static_cast<double>(height()) / channels;
    for (int channel = 0; channel < channels; ++channel) {
      const QRectF lane(0, channel * laneHeight, width(), laneHeight);
      painter.setPen(QColor(210, 210, 210));
      painter.drawLine(QPointF(0, lane.center().y()), QPointF(width(), lane.center().y()));
      painter.setPen(QColor(30, 60, 160));
      if (summarised) {
        PaintSummary(painter, lane, channel);
        continue;
      }
      const TraceAxis axis{FFirst, FPerPixel, FSamplesFirst, FSamplesFirst + FSamples.Frames()};
      PaintTrace(painter, lane, axis, [&](int64_t index) {
        // The samples are interleaved and begin at FSamplesFirst rather than at the stream's
        // start. The axis above confines the index to the frames held.
        return FSamples.samples[static_cast<size_t>((index - FSamplesFirst) * channels + channel)];
      });
    }
  }
  FWaveformStale = false;
  return FWaveform;
}

void WaveformView::ReadSamplesInView() {
  const int64_t first = std::max<int64_t>(0, static_cast<int64_t>(std::floor(FFirst)) - 1);
  // A margin of one sample before and up to two after lets the trace run on to the edges. With
  // FFirst 10.5, 200 pixels and 1/16 sample per pixel, the view ends at 23 and [9, 25) is read.
  const int64_t end = std::min<int64_t>(
      Frames(), static_cast<int64_t>(std::ceil(FFirst + width() * FPerPixel)) + 2);
  if (first == FSamplesFirst && FSamples.Frames() == end - first) return;
  FSamplesFirst = first;
  FSamples = {.rate = FStream->Rate(),
              .channels = FStream->Channels(),
              .samples = FStream->Samples().Read(first, std::max<int64_t>(0, end - first))};
}

void WaveformView::PaintSummary(QPainter& painter, const QRectF& lane, int channel) const {
  const WaveformSummary& summary = FStream->Summary();
  const auto yOf = [&](float value) { return lane.center().y() - value * lane.height() / 2; };
  for (int column = 0; column < width(); ++column) {
    const auto from = static_cast<int64_t>(std::floor(FFirst + column * FPerPixel));
    // The same expression gives the next column's start, so neighbouring columns share a boundary
    // and no sample falls between them.
    const auto to = static_cast<int64_t>(std::floor(FFirst + (column + 1) * FPerPixel));
    if (from >= to || from >= summary.Frames()) continue;
    const auto [low, high] = summary.Range(channel, from, to);
    const double x = column + 0.5;
    painter.drawLine(QPointF(x, yOf(high)), QPointF(x, yOf(low)));
  }
}

void WaveformView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, Waveform());
  if (!FStream) return;
  const double start = XOf(FLoop.start);
  const double end = XOf(FLoop.End());
  // Bands along the edges rather than a tint over the waveform: a large
  // translucent fill is blended on Qt's painting threads.
  const QColor band(240, 190, 0);
  painter.fillRect(QRectF(start, 0, end - start, kBand), band);
  painter.fillRect(QRectF(start, height() - kBand, end - start, kBand), band);
  PaintMarker(painter, start, height(), kStartColour, QStringLiteral("開始"), false);
  PaintMarker(painter, end, height(), kEndColour, QStringLiteral("終了"), true);
}

void WaveformView::mousePressEvent(QMouseEvent* event) {
  const double x = event->position().x();
  const double toStart = std::fabs(x - XOf(FLoop.start));
  const double toEnd = std::fabs(x - XOf(FLoop.End()));
  if (std::min(toStart, toEnd) <= kGrip) {
    // On a tie, as with both markers on one pixel, the start is taken.
    FDrag = toStart <= toEnd ? Drag::Start : Drag::End;
  } else {
    FDrag = Drag::View;
    FDragX = x;
    FDragFirst = FFirst;
  }
}

void WaveformView::mouseMoveEvent(QMouseEvent* event) {
  const double x = event->position().x();
  // A pointer outside the widget still gives a sample in range. Frames() itself is allowed, so
  // that the end can lie just after the last sample.
  const int64_t sample = std::clamp<int64_t>(SampleAt(x), 0, Frames());
  switch (FDrag) {
    case Drag::Start:
      if (OnStartDragged) OnStartDragged(sample);
      break;
    case Drag::End:
      if (OnEndDragged) OnEndDragged(sample);
      break;
    case Drag::View:
      // Reckoned from where the press was, not from the last move, so that neither rounding nor a
      // stop at the stream's end adds up. Dragging from x = 300 to 200 at 4 samples per pixel
      // moves the left edge on by 400.
      SetView(FDragFirst - (x - FDragX) * FPerPixel, FPerPixel);
      break;
    case Drag::None:
      break;
  }
}

void WaveformView::mouseReleaseEvent(QMouseEvent* event) {
  // Takes in the final position before the drag is dropped. A press and release on a marker
  // without a move therefore reports a sample too.
  mouseMoveEvent(event);
  FDrag = Drag::None;
}

void WaveformView::wheelEvent(QWheelEvent* event) {
  const int steps = event->angleDelta().y() / 120;
  if (steps == 0) return;
  // One notch up gives a factor of 0.5, two give 0.25, and one down gives 2.
  ZoomAbout(event->position().x(), std::pow(2.0, -steps));
  event->accept();
}
