#pragma once
// The whole stream's waveform, one lane per channel, with the loop shaded
// and its start and end marked. Either marker is dragged with the mouse; a
// drag elsewhere moves the view, the wheel zooms about the pointer, from the
// whole stream down to single samples. UI thread only.

#include <QPixmap>
#include <QRectF>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "player/window/loop_editing.h"

class WaveformView : public QWidget {
 public:
  explicit WaveformView(QWidget* parent = nullptr);

  // The stream drawn: from its summary where a pixel spans a summary's
  // bucket or more, from its samples, read for the part in view, closer in.
  void SetStream(std::shared_ptr<EditorStream> stream);
  void SetLoop(EditedLoop loop);

  // Halves or doubles the samples per pixel about the view's centre (or a
  // pixel), and shows the whole stream again.
  void ZoomIn();
  void ZoomOut();
  void ZoomAbout(double x, double factor);
  void ShowAll();
  double SamplesPerPixel() const { return FPerPixel; }

  // Where a sample lies and which sample lies under a pixel.
  double XOf(int64_t sample) const;
  int64_t SampleAt(double x) const;

  // A marker dragged to a sample: the new start, the new end.
  std::function<void(int64_t)> OnStartDragged;
  std::function<void(int64_t)> OnEndDragged;

  // At the finest zoom a sample is this many pixels wide.
  static constexpr double kFinestPerPixel = 1.0 / 16;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  enum class Drag { None, Start, End, View };

  int64_t Frames() const;
  double CoarsestPerPixel() const;
  void SetView(double first, double perPixel);
  // The waveform is drawn once per view and size; the markers over it each time.
  const QPixmap& Waveform();

  // The samples in view when the view is closer than the summary: frames
  // from FSamplesFirst on, read once for each view.
  void ReadSamplesInView();
  void PaintSummary(QPainter& painter, const QRectF& lane, int channel) const;

  std::shared_ptr<EditorStream> FStream;
  Loops::PcmAudio FSamples;
  int64_t FSamplesFirst = 0;
  EditedLoop FLoop;
  double FFirst = 0;
  double FPerPixel = 1;
  bool FWhole = true;
  Drag FDrag = Drag::None;
  double FDragX = 0;
  double FDragFirst = 0;
  QPixmap FWaveform;
  bool FWaveformStale = true;
};
