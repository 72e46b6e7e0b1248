#pragma once
// Brings the links of a chained stream whose rate differs from the wave
// buffer's to the buffer's rate, so that such a link plays at its own speed
// and pitch. PCM arrives in the buffer's channel layout, tagged with the link
// it came from; a link at the buffer's rate passes unchanged, sample for
// sample. A link at another rate goes through a sinc converter whose state
// carries the fractional position from one read to the next, so the refills
// of a half join without a click.
//
// Each stretch of a link (from its start or a reposition to its end or the
// next reposition) comes out as round(frames x buffer rate / link rate)
// frames: the converter's tail is flushed at the stretch's end and cut or
// padded to that length, so a link lasts its own length in the output.
//
// The converter is libsamplerate's medium sinc (its documentation states a
// worst-case signal-to-noise ratio of at least 97 dB over 90% of the band),
// taken rather than the mixer's own kernels because it is a stable,
// separately tested library with a streaming interface that keeps its own
// state, so the feeder does not depend on the mixer's internals.
//
// All memory is taken by the constructor; Read and Reset allocate nothing.
// Not thread-safe: the owner guards it with the decoder.

#include <cstdint>
#include <memory>
#include <vector>

struct SRC_STATE_tag;

// Where the resampler takes its PCM from.
class LinkPcmSource {
 public:
  // Up to `bytes` bytes of little-endian 16-bit PCM in the buffer's layout,
  // all from one link, which goes into `link`: the bytes written, 0 at the
  // end of the stream, or the decoder's negative code.
  virtual long ReadLinkPcm(uint8_t* destination, uint32_t bytes, int& link) = 0;
  virtual long LinkRate(int link) const = 0;

 protected:
  ~LinkPcmSource() = default;
};

class LinkResampler {
 public:
  // channels: the buffer's, 1 or 2. Raises std::runtime_error when the
  // converter cannot be made.
  LinkResampler(int channels, long outputRate);
  ~LinkResampler();
  LinkResampler(const LinkResampler&) = delete;
  LinkResampler& operator=(const LinkResampler&) = delete;

  // Up to maxFrames frames at the output rate: the frames written, 0 at the
  // end of the stream (after the last link's tail), or the source's negative
  // code.
  long Read(LinkPcmSource& source, uint8_t* destination, uint32_t maxFrames);
  // Forgets what is pending, as after a reposition of the decoder.
  void Reset();

 private:
  struct ConverterDeleter {
    void operator()(SRC_STATE_tag* state) const;
  };
  bool Resampling() const { return FStretchRate != FOutputRate; }
  void StartStretch(long rate);
  uint32_t CopyInput(uint8_t* destination, uint32_t maxFrames);
  // Frames written, or a negative code when the converter fails.
  long Convert(uint8_t* destination, uint32_t maxFrames, bool endOfInput);
  long Flush(uint8_t* destination, uint32_t maxFrames);
  void EndStretch();

  int FChannels;
  long FOutputRate;
  std::unique_ptr<SRC_STATE_tag, ConverterDeleter> FConverter;
  // PCM read from the source and not yet consumed, of link FInputLink.
  std::vector<uint8_t> FInput;
  uint32_t FInputFrames = 0;
  uint32_t FInputUsed = 0;
  int FInputLink = -1;
  std::vector<float> FFloatIn;
  std::vector<float> FFloatOut;
  // The stretch being converted: -1 for none.
  int FStretchLink = -1;
  long FStretchRate = 0;
  int64_t FStretchIn = 0;   // frames given to the converter
  int64_t FStretchOut = 0;  // frames it gave back
  bool FFlushing = false;
  bool FEndAfterFlush = false;
};
