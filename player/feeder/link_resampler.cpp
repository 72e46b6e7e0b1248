/*
 * Brings the PCM of a chained stream's links to one output rate. Read pulls source data a buffer
 * at a time and treats a run of input from the same link as a stretch, which is either copied
 * through or passed to libsamplerate. When the link changes or the source ends, Flush first draws
 * out what the converter still holds, while input of the next stretch waits in FInput. FStretchIn
 * and FStretchOut count frames so that a resampled stretch comes out at its computed length.
 */
#include "player/feeder/link_resampler.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Frames per source read and per conversion step.
constexpr uint32_t kInputFrames = 4096;
constexpr uint32_t kOutputFrames = 4096;
// What a read returns when the converter fails: the decoder's "false".
constexpr long kConverterFailed = -1;

int16_t SampleAt(const uint8_t* bytes) {
  return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

void PutSample(uint8_t* bytes, int16_t sample) {
  bytes[0] = static_cast<uint8_t>(static_cast<uint16_t>(sample) & 0xFF);
  bytes[1] = static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8);
}

// Full scale is 32768, so 1.0 is one too many and clamps to 32767, while -1.0 fits as -32768.
int16_t FromFloat(float value) {
  return static_cast<int16_t>(std::clamp(std::lround(value * 32768.0f), -32768L, 32767L));
}

}  // namespace

void LinkResampler::ConverterDeleter::operator()(SRC_STATE_tag* state) const {
  src_delete(state);
}

// FInput is sized in bytes, the float buffers in samples: for stereo, 16384 bytes and 8192 floats.
// Throws when there is no converter, so the other methods can use FConverter unchecked.
LinkResampler::LinkResampler(int channels, long outputRate)
    : FChannels(channels),
      FOutputRate(outputRate),
      FInput(size_t{kInputFrames} * static_cast<size_t>(channels) * 2),
      FFloatIn(size_t{kInputFrames} * static_cast<size_t>(channels)),
      FFloatOut(size_t{kOutputFrames} * static_cast<size_t>(channels)) {
  int error = 0;
  FConverter.reset(src_new(SRC_SINC_MEDIUM_QUALITY, channels, &error));
  if (!FConverter) {
    throw std::runtime_error(std::string("cannot make a sample rate converter: ") +
                             src_strerror(error));
  }
}

LinkResampler::~LinkResampler() = default;

// Marks the input as used up, so the next Read begins with a fresh source read, and drops an
// unfinished flush.
void LinkResampler::Reset() {
  FInputFrames = 0;
  FInputUsed = 0;
  FInputLink = -1;
  FFlushing = false;
  FEndAfterFlush = false;
  EndStretch();
}

void LinkResampler::EndStretch() {
  FStretchLink = -1;
  FStretchRate = 0;
  FStretchIn = 0;
  FStretchOut = 0;
  src_reset(FConverter.get());
}

void LinkResampler::StartStretch(long rate) {
  FStretchLink = FInputLink;
  // A rate of 0 or less falls back on the output rate, which also keeps Convert and Flush from
  // dividing by zero.
  FStretchRate = rate > 0 ? rate : FOutputRate;
  FStretchIn = 0;
  FStretchOut = 0;
  src_reset(FConverter.get());
}

// Returns the frames written, 0 at the end of the source or for no room, or a negative error. A
// converter that has no output yet does not give 0: the loop reads on.
long LinkResampler::Read(LinkPcmSource& source, uint8_t* destination, uint32_t maxFrames) {
  if (maxFrames == 0) return 0;
  for (;;) {
    // A flush under way goes before new input, and takes several calls when the caller's room is
    // small.
    if (FFlushing) {
      const long frames = Flush(destination, maxFrames);
      if (frames != 0) return frames;
      FFlushing = false;
      // With the stretch forgotten, input that waited for the flush starts a new one further down.
      EndStretch();
      if (FEndAfterFlush) {
        FEndAfterFlush = false;
        return 0;
      }
    }
    if (FInputUsed == FInputFrames) {
      int link = 0;
      const long result =
          source.ReadLinkPcm(FInput.data(), static_cast<uint32_t>(FInput.size()), link);
      if (result < 0) return result;
      if (result == 0) {
        // With no tail in the converter the end goes straight to the caller; otherwise the tail is
        // sent first and the end is reported after it.
        if (FStretchLink < 0 || !Resampling()) return 0;
        FFlushing = true;
        FEndAfterFlush = true;
        continue;
      }
      FInputFrames = static_cast<uint32_t>(result) / (static_cast<uint32_t>(FChannels) * 2);
      FInputUsed = 0;
      FInputLink = link;
      // The read held less than one whole frame, so read again.
      if (FInputFrames == 0) continue;
    }
    if (FInputLink != FStretchLink) {
      // The tail of the stretch before goes first.
      if (FStretchLink >= 0 && Resampling()) {
        FFlushing = true;
        continue;
      }
      StartStretch(source.LinkRate(FInputLink));
    }
    if (!Resampling()) return CopyInput(destination, maxFrames);
    const long frames = Convert(destination, maxFrames, false);
    if (frames != 0) return frames;
  }
}

uint32_t LinkResampler::CopyInput(uint8_t* destination, uint32_t maxFrames) {
  const uint32_t frames = std::min(maxFrames, FInputFrames - FInputUsed);
  const size_t frameBytes = static_cast<size_t>(FChannels) * 2;
  std::memcpy(destination, FInput.data() + FInputUsed * frameBytes, frames * frameBytes);
  FInputUsed += frames;
  return frames;
}

long LinkResampler::Convert(uint8_t* destination, uint32_t maxFrames, bool endOfInput) {
  const uint32_t inFrames = FInputFrames - FInputUsed;
  const size_t channels = static_cast<size_t>(FChannels);
  const uint8_t* in = FInput.data() + FInputUsed * channels * 2;
  for (size_t i = 0; i < inFrames * channels; ++i) {
    FFloatIn[i] = static_cast<float>(SampleAt(in + 2 * i)) / 32768.0f;
  }
  SRC_DATA data{};
  data.data_in = FFloatIn.data();
  data.input_frames = static_cast<long>(inFrames);
  data.data_out = FFloatOut.data();
  // Capped at the size of FFloatOut, however much room the caller has.
  data.output_frames = static_cast<long>(std::min(maxFrames, kOutputFrames));
  data.end_of_input = endOfInput ? 1 : 0;
  // Output rate over input rate: from 48000 to 44100 it is 0.91875.
  data.src_ratio = static_cast<double>(FOutputRate) / static_cast<double>(FStretchRate);
  if (src_process(FConverter.get(), &data) != 0) return kConverterFailed;
  // Frames the converter did not take stay in FInput for the next call.
  FInputUsed += static_cast<uint32_t>(data.input_frames_used);
  FStretchIn += data.input_frames_used;
  const auto frames = static_cast<uint32_t>(data.output_frames_gen);
  for (size_t i = 0; i < frames * channels; ++i) {
    PutSample(destination + 2 * i, FromFloat(FFloatOut[i]));
  }
  FStretchOut += frames;
  return static_cast<long>(frames);
}

long LinkResampler::Flush(uint8_t* destination, uint32_t maxFrames) {
  // The stretch's input length at the output rate, rounded to the nearest frame: 1000 frames from
  // 48000 to 44100 are 918.75, so 919.
  const int64_t length = (FStretchIn * FOutputRate + FStretchRate / 2) / FStretchRate;
  const int64_t left = length - FStretchOut;
  if (left <= 0) return 0;
  const uint32_t room = static_cast<uint32_t>(std::min<int64_t>(maxFrames, left));
  // The input of the next stretch waits; the converter gets none of it.
  const uint32_t savedFrames = FInputFrames;
  // Makes the buffer look used up, so Convert sees zero input frames. The count is put back before
  // the error check, so a failure does not lose the waiting input.
  FInputFrames = FInputUsed;
  long frames = Convert(destination, room, true);
  FInputFrames = savedFrames;
  if (frames < 0) return frames;
  if (frames == 0) {
    // The converter's tail is shorter than the stretch's length.
    std::memset(destination, 0, size_t{room} * static_cast<size_t>(FChannels) * 2);
    // The silence counts as output, so that later calls find less left and the flush comes to an
    // end.
    FStretchOut += room;
    frames = room;
  }
  return frames;
}
