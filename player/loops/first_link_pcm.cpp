/*
 * Decodes a file's first link to float samples, and serves ranges of them from memory or by
 * decoding again. On a stream DecodeAll has to come before Read: it counts the frames that Read
 * clamps to, and until then a read gives silence. Both move the one decoder, and FPosition records
 * where it stands, or -1 when that is not known and a seek is needed. DecodeWhole gathers the
 * blocks for the two functions that return a link whole.
 */
#include "player/loops/first_link_pcm.h"

#include <algorithm>
#include <stdexcept>

#include "player/loops/checked_decoder.h"
#include "player/output/command_input.h"

namespace Loops {

namespace ov = OggVorbisUnit;

namespace {

// The most frames one call of the decoder hands over.
constexpr int kBlockFrames = 4096;

}  // namespace

std::vector<float> PcmSource::Read(int64_t first, int64_t count) {
  std::vector<float> samples(static_cast<size_t>(std::max<int64_t>(0, count) * Channels()));
  Read(first, count, samples);
  return samples;
}

void MemoryPcm::Read(int64_t first, int64_t count, std::span<float> out) {
  std::fill(out.begin(), out.end(), 0.0f);
  // Frames outside the audio keep the zeros filled in above. With 1000 frames held, first = -100
  // and count = 300 give from = 0 and to = 200, copied to frame 100 of `out` onwards.
  const int64_t from = std::clamp<int64_t>(first, 0, Frames());
  const int64_t to = std::clamp<int64_t>(first + count, from, Frames());
  const int channels = FAudio.channels;
  std::copy(FAudio.samples.begin() + from * channels, FAudio.samples.begin() + to * channels,
            out.begin() + (from - first) * channels);
}

FirstLinkStream::FirstLinkStream(std::unique_ptr<const ov::ByteSource> file) {
  if (ov::ov_read_float == nullptr) throw std::runtime_error("the decoder cannot decode to float");
  FDecoder = std::make_unique<CheckedDecoder>(std::move(file));
  const vorbis_info& info = FDecoder->File().vi[0];
  FRate = info.rate;
  FChannels = info.channels;
  // ov_pcm_total reports an error as a negative number; it is kept as 0, which leaves DecodeAll no
  // length to measure progress against.
  FClaimedFrames = std::max<int64_t>(0, ov::ov_pcm_total(&FDecoder->File(), 0));
  FPosition = 0;
}

std::unique_ptr<FirstLinkStream> FirstLinkStream::OfFile(const std::string& path) {
  return std::make_unique<FirstLinkStream>(OpenCommandSource(path, "analyse").source);
}

FirstLinkStream::~FirstLinkStream() = default;

void FirstLinkStream::DecodeAll(const BlockSink& sink, const FindControl& control) {
  OggVorbis_File& vf = FDecoder->File();
  if (FPosition != 0 && ov::ov_pcm_seek(&vf, 0) != 0) {
    throw std::runtime_error("the stream cannot be decoded from its start");
  }
  const int64_t claimed = FClaimedFrames;
  FFrames = 0;
  // Unknown from here on, whether the loop ends or throws: the last call may have gone into the
  // next link, so the next Read has to seek.
  FPosition = -1;
  for (;;) {
    float** pcm = nullptr;
    int link = 0;
    const long got = ov::ov_read_float(&vf, &pcm, kBlockFrames, &link);
    // A hole is a gap in the data, not the end: decoding goes on after it, and it adds nothing to
    // FFrames.
    if (got == OV_HOLE) continue;
    if (got < 0) throw std::runtime_error("the stream cannot be decoded");
    if (got == 0 || link != 0) break;
    sink(pcm, got);
    FFrames += got;
    if (claimed > 0) {
      Checkpoint(control,
                 std::min(1.0, static_cast<double>(FFrames) / static_cast<double>(claimed)));
    }
  }
  // The decoder seeks by the page positions, which end at the length the
  // stream gives: what lies past it could be decoded once but never found again.
  if (claimed < FFrames) {
    throw std::runtime_error("its last page gives a length of " + std::to_string(claimed) +
                             " samples, but it holds " + std::to_string(FFrames));
  }
}

int64_t FirstLinkStream::ReadOn(int64_t count, std::span<float> out) {
  float** pcm = nullptr;
  int link = 0;
  long got = OV_HOLE;
  while (got == OV_HOLE) {
    // One call may hand over fewer frames than asked, so Read loops over this: of 10000 frames
    // wanted, the first call asks for 4096.
    got = ov::ov_read_float(&FDecoder->File(), &pcm,
                            static_cast<int>(std::min<int64_t>(count, kBlockFrames)), &link);
  }
  if (got <= 0 || link != 0) {
    throw std::runtime_error("the stream does not decode again as it did");
  }
  for (long i = 0; i < got; ++i) {
    for (int c = 0; c < FChannels; ++c) out[i * FChannels + c] = pcm[c][i];
  }
  return got;
}

void FirstLinkStream::Read(int64_t first, int64_t count, std::span<float> out) {
  std::fill(out.begin(), out.end(), 0.0f);
  const int64_t from = std::clamp<int64_t>(first, 0, FFrames);
  const int64_t to = std::clamp<int64_t>(first + count, from, FFrames);
  if (from == to) return;
  if (FPosition != from) {
    // Forgotten before the seek, so that if the seek or a read after it throws, the next Read
    // seeks again instead of trusting an old position.
    FPosition = -1;
    if (ov::ov_pcm_seek(&FDecoder->File(), from) != 0) {
      throw std::runtime_error("its page positions do not lead to its samples");
    }
  }
  for (int64_t at = from; at < to;) {
    at += ReadOn(to - at, out.subspan(static_cast<size_t>((at - first) * FChannels)));
  }
  FPosition = to;
}

namespace {

PcmAudio DecodeWhole(FirstLinkStream& stream, const FindControl& control) {
  PcmAudio audio;
  audio.rate = stream.Rate();
  audio.channels = stream.Channels();
  stream.DecodeAll(
      [&](const float* const* planar, int64_t frames) {
        const size_t at = audio.samples.size();
        audio.samples.resize(at + static_cast<size_t>(frames * audio.channels));
        float* out = audio.samples.data() + at;
        for (int64_t i = 0; i < frames; ++i) {
          for (int c = 0; c < audio.channels; ++c) *out++ = planar[c][i];
        }
      },
      control);
  return audio;
}

}  // namespace

PcmAudio DecodeFirstLink(std::span<const uint8_t> file, const FindControl& control) {
  // The stream lives no longer than the call, so it reads the bytes in place.
  FirstLinkStream stream(std::make_unique<ov::SpanSource>(file));
  return DecodeWhole(stream, control);
}

PcmAudio DecodeFirstLinkOfFile(const std::string& path, const FindControl& control) {
  // The temporary stream lasts until the full expression ends, so the reference holds for the
  // whole decode.
  return DecodeWhole(*FirstLinkStream::OfFile(path), control);
}

}  // namespace Loops
