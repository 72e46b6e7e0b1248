#pragma once
// The decoded PCM of a file's first link, which is what the loop finder reads
// and what loop tags count samples of: a chained file's later links are left
// out.
//
// A long stream is never held whole: FirstLinkStream decodes it once from
// start to end for whoever builds a compact copy of it as it goes (the
// finder's frames, the editor's waveform), and reads any few seconds of it
// again later by seeking. PcmAudio holds a whole stream, for short ones.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "decoder/byte_source.h"
#include "player/loops/find_control.h"
#include "player/loops/pcm_source.h"

namespace Loops {

class CheckedDecoder;

struct PcmAudio {
  long rate = 0;
  int channels = 0;
  // Interleaved, full scale at +-1.
  std::vector<float> samples;

  int64_t Frames() const {
    return channels == 0 ? 0 : static_cast<int64_t>(samples.size()) / channels;
  }
};

// A PcmAudio read as a source.
class MemoryPcm : public PcmSource {
 public:
  explicit MemoryPcm(const PcmAudio& audio) : FAudio(audio) {}
  long Rate() const override { return FAudio.rate; }
  int Channels() const override { return FAudio.channels; }
  int64_t Frames() const override { return FAudio.Frames(); }
  void Read(int64_t first, int64_t count, std::span<float> out) override;
  using PcmSource::Read;

 private:
  const PcmAudio& FAudio;
};

// Link 0 of a file, through the decoder binding, whose libraries must be
// loaded. Not thread-safe: one thread at a time.
class FirstLinkStream : public PcmSource {
 public:
  // Each block of the decode: `planar[c][i]` for `frames` frames.
  using BlockSink = std::function<void(const float* const* planar, int64_t frames)>;

  // Throws std::runtime_error with one line for bytes the decoder refuses or
  // cannot survive, and what the source throws while the open reads it.
  explicit FirstLinkStream(std::unique_ptr<const OggVorbisUnit::ByteSource> file);
  // The file on disk, read by parts as a command reads its input
  // (player/output/command_input.h), so that it is never held whole;
  // std::runtime_error also when it cannot be opened.
  static std::unique_ptr<FirstLinkStream> OfFile(const std::string& path);
  ~FirstLinkStream() override;

  // Decodes the link from its start to its end once, handing every block to
  // `sink`; the control hears the share decoded. Throws std::runtime_error
  // for a stream that cannot be decoded or holds more samples than its last
  // page says (they could not be read again), LoopSearchCancelled once the
  // control's flag is set. Frames() counts what it decoded.
  void DecodeAll(const BlockSink& sink, const FindControl& control = {});

  // The length the stream's last page gives, which a damaged file may give
  // as anything: for progress and room, never for what is read.
  int64_t ClaimedFrames() const { return FClaimedFrames; }

  long Rate() const override { return FRate; }
  int Channels() const override { return FChannels; }
  int64_t Frames() const override { return FFrames; }
  // Seeks the decoder; std::runtime_error when the stream's page positions
  // do not lead to its samples.
  void Read(int64_t first, int64_t count, std::span<float> out) override;
  using PcmSource::Read;

 private:
  // Up to `count` frames into `out` from where the decoder is; the number read.
  int64_t ReadOn(int64_t count, std::span<float> out);

  std::unique_ptr<CheckedDecoder> FDecoder;
  long FRate = 0;
  int FChannels = 0;
  int64_t FClaimedFrames = 0;
  int64_t FFrames = 0;
  // Where the decoder stands, so that a read that goes on from the last
  // needs no seek.
  int64_t FPosition = -1;
};

// Decodes link 0 whole, for streams short enough to hold; the control hears
// the share decoded. Throws as FirstLinkStream does.
PcmAudio DecodeFirstLink(std::span<const uint8_t> file, const FindControl& control = {});
PcmAudio DecodeFirstLinkOfFile(const std::string& path, const FindControl& control = {});

}  // namespace Loops
