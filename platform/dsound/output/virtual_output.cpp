/*
 * Renders the mixer's sound into memory, with no device and no thread of its own. Constructing the
 * output hands the format to the mixer and enters the object in the registry of live virtual
 * outputs; destroying it takes it out again. In between, advance and advanceInto pull frames
 * straight from the mixer.
 */
#include <mutex>

#include "platform/dsound/output/output.h"
#include "platform/dsound/output/virtual_output_registry.h"

namespace dsound {
namespace {

// Renders on the caller's thread, in the primary buffer's format, only when
// a test advances it.
class VirtualDeviceOutput final : public Output, public VirtualOutput {
 public:
  VirtualDeviceOutput(Mixer& mixer, const WAVEFORMATEX& format) : mixer_(mixer), format_(format) {
    mixer_.setFormat(RenderFormatOf(format));
    RegisterVirtualOutput(this);
  }
  ~VirtualDeviceOutput() override { UnregisterVirtualOutput(this); }

  HRESULT applyPrimaryFormat(const WAVEFORMATEX& format) override {
    std::lock_guard lock(mutex_);
    // One lock covers both steps, so two format changes cannot leave format_ and the mixer
    // disagreeing.
    format_ = format;
    mixer_.setFormat(RenderFormatOf(format));
    return DS_OK;
  }

  void wake() override {}
  uint32_t queuedFrames() const override { return 0; }

  std::vector<uint8_t> advance(uint32_t frames) override {
    // 480 frames of 16-bit stereo, at 4 bytes each, make 1920 bytes.
    std::vector<uint8_t> bytes(size_t{frames} * format().nBlockAlign);
    advanceInto(frames, bytes.data());
    return bytes;
  }

  // The destination must hold frames times nBlockAlign bytes.
  void advanceInto(uint32_t frames, void* destination) override {
    mixer_.render(frames, destination);
  }

  WAVEFORMATEX format() const override {
    std::lock_guard lock(mutex_);
    return format_;
  }

 private:
  Mixer& mixer_;
  mutable std::mutex mutex_;
  WAVEFORMATEX format_;
};

}  // namespace

RenderFormat RenderFormatOf(const WAVEFORMATEX& format) {
  return RenderFormat{format.nSamplesPerSec, format.nChannels,
                      format.wBitsPerSample == 8 ? SampleType::U8 : SampleType::S16};
}

std::unique_ptr<Output> MakeVirtualOutput(Mixer& mixer, const WAVEFORMATEX& format) {
  return std::make_unique<VirtualDeviceOutput>(mixer, format);
}

}  // namespace dsound
