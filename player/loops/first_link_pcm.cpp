#include "player/loops/first_link_pcm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "decoder/OggVorbisUnit.h"
#include "decoder/setup_header_check.h"
#include "platform/rtl/stream.h"
#include "player/output/command_input.h"

namespace Loops {
namespace {

namespace ov = OggVorbisUnit;

// The decoder's state over a memory stream, which the decoder owns once open.
class OpenDecoder {
 public:
  explicit OpenDecoder(std::span<const uint8_t> file) {
    if (ov::findUnsurvivableFirstLink(file)) {
      throw std::runtime_error("the decoder cannot decode this stream's setup header");
    }
    auto stream = std::make_unique<rtl::TMemoryStream>();
    stream->Assign(file.data(), static_cast<int64_t>(file.size()));
    FStream = stream.get();
    if (ov::ov_open_callbacks(&FStream, &FFile, nullptr, 0, ov::OggVorbisCallbacks) < 0) {
      throw std::runtime_error("not an Ogg Vorbis stream");
    }
    stream.release();
    if (ov::findUnsurvivableSetup(file, FFile)) {
      ov::ov_clear(&FFile);
      throw std::runtime_error("the decoder cannot decode this stream's setup header");
    }
  }
  ~OpenDecoder() { ov::ov_clear(&FFile); }
  OpenDecoder(const OpenDecoder&) = delete;
  OpenDecoder& operator=(const OpenDecoder&) = delete;

  OggVorbis_File& File() { return FFile; }

 private:
  rtl::TStream* FStream = nullptr;
  OggVorbis_File FFile{};
};

}  // namespace

PcmAudio DecodeFirstLink(std::span<const uint8_t> file, const FindControl& control) {
  if (ov::ov_read_float == nullptr) throw std::runtime_error("the decoder cannot decode to float");
  OpenDecoder decoder(file);
  OggVorbis_File& vf = decoder.File();
  PcmAudio audio;
  audio.rate = vf.vi[0].rate;
  audio.channels = vf.vi[0].channels;
  const int64_t expected = std::max<int64_t>(0, ov::ov_pcm_total(&vf, 0));
  audio.samples.reserve(static_cast<size_t>(expected * audio.channels));
  int64_t frames = 0;
  for (;;) {
    float** pcm = nullptr;
    int link = 0;
    const long got = ov::ov_read_float(&vf, &pcm, 4096, &link);
    if (got == OV_HOLE) continue;
    if (got < 0) throw std::runtime_error("the stream cannot be decoded");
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
  const TCommandInput file = ReadCommandInput(path, "analyse");
  return DecodeFirstLink({file.stream->Memory(), static_cast<size_t>(file.stream->Size())},
                         control);
}

}  // namespace Loops
