#pragma once
// The window as the MPRIS2 service's player: each command is one of the
// window's own (its buttons' handlers, the open item's code after its
// dialog, its bars as a user moves them, a seek by time), run inside the window library's
// default handling so that a failure shows the box it shows in the window;
// the state it reports is read off the window and its open file. UI thread.

#include "player/desktop/mpris.h"

class TForm1;

class WindowMpris : public mpris::MprisPlayer {
 public:
  explicit WindowMpris(TForm1& form) : FForm(form) {}

  void play() override;
  void pause() override;
  void stop() override;
  void openAndPlay(const QByteArray& path) override;
  void raise() override;
  void quit() override;
  void setPositionUs(qint64 positionUs) override;
  void setVolume(double volume) override;

  mpris::PlaybackStatus status() const override;
  std::optional<mpris::Track> track() const override;
  qint64 positionUs() const override;
  double volume() const override;
  bool showsMessage() const override;

 private:
  TForm1& FForm;
};
