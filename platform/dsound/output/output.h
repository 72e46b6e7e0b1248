#pragma once
// What a device needs of the place its mix goes to.

#include <memory>
#include <string>

#include "platform/dsound/dsound.h"
#include "platform/dsound/mix/mixer.h"
#include "platform/dsound/output/output_selection.h"

namespace dsound {

class Output {
 public:
  virtual ~Output() = default;
  // The primary buffer's format changed; the output sets the mixer's render
  // format accordingly. Called on the API thread.
  virtual HRESULT applyPrimaryFormat(const WAVEFORMATEX& format) = 0;
  // A buffer started or stopped playing: an output that idles while nothing
  // plays resumes or idles. Called on the API thread.
  virtual void wake() = 0;
  // Frames of the mix, in the render format, that the mixer has read and
  // the listener has not heard yet. Any thread; allocates nothing.
  virtual uint32_t queuedFrames() const = 0;
};

RenderFormat RenderFormatOf(const WAVEFORMATEX& format);

// The SDL audio device. Fails with a DSERR_ code, having opened nothing, when
// SDL cannot open any device.
HRESULT OpenDeviceOutput(Mixer& mixer, const WAVEFORMATEX& format, std::unique_ptr<Output>* output);

// The output of tests: renders only when advanced.
std::unique_ptr<Output> MakeVirtualOutput(Mixer& mixer, const WAVEFORMATEX& format);

OutputKind SelectedOutput();

// The name given by SetApplicationName, or empty.
std::string ApplicationName();
// The name given by SetStreamName, or empty.
std::string StreamName();

}  // namespace dsound
