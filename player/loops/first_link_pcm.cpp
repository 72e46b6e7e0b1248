/*
 * Pulls blocks of float samples from the decoder and interleaves them until the first link or the
 * data ends, calling Checkpoint between blocks when the length is known.
 */
#include "player/loops/first_link_pcm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "decoder/OggVorbisUnit.h"
#include "platform/rtl/stream.h"
#include "player/loops/checked_decoder.h"
#include "player/output/command_input.h"

namespace Loops {

namespace ov = OggVorbisUnit;

PcmAudio DecodeFirstLink(std::span<const uint8_t> file, const FindControl& control) {
  if (ov::ov_read_float == nullptr) throw std::runtime_error("the decoder cannot decode to float");
  CheckedDecoder decoder(file);
  OggVorbis_File& vf = decoder.File();
  PcmAudio audio;
  audio.rate = vf.vi[0].rate;
  audio.channels = vf.vi[0].channels;
  // A negative result, the library's error code, becomes 0: nothing is reserved and no progress is
  // reported, but decoding still runs.
  const int64_t expected = std::max<int64_t>(0, ov::ov_pcm_total(&vf, 0));
  audio.samples.reserve(static_cast<size_t>(expected * audio.channels));
  int64_t frames = 0;
  for (;;) {
    float** pcm = nullptr;
    int link = 0;
    const long got = ov::ov_read_float(&vf, &pcm, 4096, &link);
    // A gap in the data; reading goes on after it.
    if (got == OV_HOLE) continue;
    if (got < 0) throw std::runtime_error("the stream cannot be decoded");
    // A block from a later link is dropped whole.
    if (got == 0 || link != 0) break;
    for (long i = 0; i < got; ++i) {
      for (int c = 0; c < audio.channels; ++c) audio.samples.push_back(pcm[c][i]);
    }
    frames += got;
    if (expected > 0) {
      Checkpoint(control,
                 std::min(1.0, static_cast<double>(frames) / static_cast<double>(expected)));
    }
  }
  return audio;
}

PcmAudio DecodeFirstLinkOfFile(const std::string& path, const FindControl& control) {
  // Holds the bytes that the span below points into.
  const TCommandInput file = ReadCommandInput(path, "analyse");
  return DecodeFirstLink({file.stream->Memory(), static_cast<size_t>(file.stream->Size())},
                         control);
}

}  // namespace Loops
