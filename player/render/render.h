#pragma once
// Rendering loop play into a WAV file, without a window or sound device: the
// stream feeder fills the player's kind of buffer on an engine whose output
// is the virtual one, mixing at the stream's own rate and channels, so that
// every sample passes the mixer unchanged. What comes out is what loop play
// would sound, minus the buffer of silence a play starts with.
//
// Runs on the calling thread (the engine's notification thread refills the
// buffer meanwhile). Needs the decoder libraries loaded.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "player/render/render_request.h"

// Frames of the output: the stream to its loop end (the intro), (loops - 1)
// more passes of the loop, then the faded frames.
struct RenderPlan {
  uint32_t rate = 0;
  uint16_t channels = 0;
  int64_t introFrames = 0;
  int64_t loopFrames = 0;
  int64_t fadeFrames = 0;
  int64_t totalFrames = 0;
};

// A render whose length does not fit a WAV file, or 64 bits on the way.
class RenderTooLong : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Raises RenderTooLong, saying why, before anything is written.
RenderPlan PlanRender(uint32_t rate, uint16_t channels, int64_t introFrames, int64_t loopFrames,
                      int loops, double fadeSeconds);

// The gain of faded frame i of n: a raised cosine from just below 1 to
// exactly 0 at the last frame.
double FadeGain(int64_t i, int64_t n);

// Raises std::runtime_error (or rtl::Exception from the engine) with a
// message for the user; the output file is then not there. `progress` gets
// the share done, 0 to 1, now and then.
void RenderToWav(const RenderRequest& request, const std::function<void(double)>& progress);

// The --render command: loads the decoder libraries, renders, reports errors
// and progress on standard error. Returns the program's exit status.
int RunRenderCommand(const RenderRequest& request, const std::string& program);
