#pragma once
// What the desktop attaches to the window (the bus service and the drops live
// outside the window, in player/desktop): the window owns it, tells it after
// each command the desktop shows and each jump of the position, and lets it
// go first when the window is destroyed, so that nothing from the desktop
// reaches a window that is going.
//
// Threads: the UI thread only.

class TWindowCompanion {
 public:
  virtual ~TWindowCompanion() = default;
  // A command ran (or failed) and may have changed what the desktop shows.
  virtual void WindowChanged() = 0;
  // The position jumped: a seek, or the stream went round.
  virtual void WindowSeeked() = 0;
};
