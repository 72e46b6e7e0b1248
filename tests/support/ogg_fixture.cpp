/*
 * Encodes Ogg Vorbis streams in memory and patches finished ones. A stream goes through encode,
 * which loads the libraries, writes the header pages, has a callback fill the encoder's buffer
 * block by block and then finishes; tones and caller PCM differ only in that callback. Packets
 * pass from the analysis through bitrate management into the Ogg stream, whose pages are appended
 * to one byte vector. The patching half changes bytes in place and recomputes page checksums,
 * since the Ogg library drops a page whose checksum does not match.
 */
#include "tests/support/ogg_fixture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

#include "decoder/OggVorbisUnit.h"
#include "tests/support/decoder_libraries.h"

namespace test_support {
namespace ov = OggVorbisUnit;

namespace {

// The encoder's five pieces of state, each cleared only if it was set up.
class EncoderState {
 public:
  explicit EncoderState(const FixtureOptions& options) {
    ov::vorbis_info_init(&FInfo);
    FInfoReady = true;
    if (ov::vorbis_encode_init_vbr(&FInfo, options.channels, options.rate, options.quality) != 0) {
      throw std::invalid_argument("the encoder does not take " + std::to_string(options.channels) +
                                  " channels at " + std::to_string(options.rate) + " Hz");
    }
    ov::vorbis_comment_init(&FComment);
    FCommentReady = true;
    for (const auto& [tag, value] : options.tags) {
      ov::vorbis_comment_add_tag(&FComment, tag.c_str(), value.c_str());
    }
    if (ov::vorbis_analysis_init(&FDsp, &FInfo) != 0) {
      throw std::runtime_error("vorbis_analysis_init failed");
    }
    FDspReady = true;
    if (ov::vorbis_block_init(&FDsp, &FBlock) != 0) {
      throw std::runtime_error("vorbis_block_init failed");
    }
    FBlockReady = true;
    if (ov::ogg_stream_init(&FStream, options.serial) != 0) {
      throw std::runtime_error("ogg_stream_init failed");
    }
    FStreamReady = true;
  }

  ~EncoderState() {
    // Reverse order of set-up: the block points to the DSP state and that to the info, so what
    // points goes before what it points to.
    if (FStreamReady) ov::ogg_stream_clear(&FStream);
    if (FBlockReady) ov::vorbis_block_clear(&FBlock);
    if (FDspReady) ov::vorbis_dsp_clear(&FDsp);
    if (FCommentReady) ov::vorbis_comment_clear(&FComment);
    if (FInfoReady) ov::vorbis_info_clear(&FInfo);
  }

  EncoderState(const EncoderState&) = delete;
  EncoderState& operator=(const EncoderState&) = delete;

  // The three header packets, flushed so that audio starts on a page of its own.
  void writeHeaders(std::vector<uint8_t>& out) {
    ogg_packet identification;
    ogg_packet comment;
    ogg_packet codebooks;
    if (ov::vorbis_analysis_headerout(&FDsp, &FComment, &identification, &comment, &codebooks) !=
        0) {
      throw std::runtime_error("vorbis_analysis_headerout failed");
    }
    ov::ogg_stream_packetin(&FStream, &identification);
    ov::ogg_stream_packetin(&FStream, &comment);
    ov::ogg_stream_packetin(&FStream, &codebooks);
    ogg_page page;
    while (ov::ogg_stream_flush(&FStream, &page) != 0) appendPage(page, out);
  }

  // One array per channel. Fill them and hand them over with wrote() before calling buffer()
  // again, since the library may move its storage then.
  float** buffer(int frames) { return ov::vorbis_analysis_buffer(&FDsp, frames); }

  // Hands over `frames` frames written into buffer(); 0 marks the end, which
  // also records the exact length in the last page's granule position.
  void wrote(int frames, std::vector<uint8_t>& out) {
    if (ov::vorbis_analysis_wrote(&FDsp, frames) != 0) {
      throw std::runtime_error("vorbis_analysis_wrote failed");
    }
    // Blocks overlap and need samples ahead, so one call may yield no block and a later one
    // several.
    while (ov::vorbis_analysis_blockout(&FDsp, &FBlock) == 1) {
      // No packet is asked for here: bitrate management takes the block and gives the packet out
      // below.
      ov::vorbis_analysis(&FBlock, nullptr);
      ov::vorbis_bitrate_addblock(&FBlock);
      ogg_packet packet;
      while (ov::vorbis_bitrate_flushpacket(&FDsp, &packet) == 1) {
        ov::ogg_stream_packetin(&FStream, &packet);
        ogg_page page;
        // The first audio packet gets a page of its own. When a link's first
        // audio page is also its last, vorbisfile opens a chained file at the
        // end of that link and skips its audio; short links must still play.
        if (!FFirstAudioPageOut) {
          FFirstAudioPageOut = true;
          while (ov::ogg_stream_flush(&FStream, &page) != 0) appendPage(page, out);
        }
        while (ov::ogg_stream_pageout(&FStream, &page) != 0) appendPage(page, out);
      }
    }
  }

  void finish(std::vector<uint8_t>& out) {
    // The end mark drains the last blocks; the flush then puts out what pageout may still hold
    // back.
    wrote(0, out);
    ogg_page page;
    while (ov::ogg_stream_flush(&FStream, &page) != 0) appendPage(page, out);
  }

 private:
  // Copies at once, because header and body point into the stream's own memory, which later calls
  // on the stream may overwrite.
  static void appendPage(const ogg_page& page, std::vector<uint8_t>& out) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
  }

  vorbis_info FInfo{};
  vorbis_comment FComment{};
  vorbis_dsp_state FDsp{};
  vorbis_block FBlock{};
  ogg_stream_state FStream{};
  bool FInfoReady = false;
  bool FCommentReady = false;
  bool FDspReady = false;
  bool FBlockReady = false;
  bool FStreamReady = false;
  bool FFirstAudioPageOut = false;
};

void checkOptions(const FixtureOptions& options) {
  if (options.channels < 1 || options.channels > 255) {
    throw std::invalid_argument("a fixture has 1 to 255 channels");
  }
  if (options.rate < 1) throw std::invalid_argument("a fixture's rate is positive");
  if (options.frames < 0) throw std::invalid_argument("a fixture's length is not negative");
  if (options.firstTone < 0) throw std::invalid_argument("tone indexes start at 0");
  // Seconds begun, rounded up: at 44100 Hz, 44100 frames give 1 and 44101 give 2.
  const int64_t seconds = options.frames == 0 ? 0 : (options.frames - 1) / options.rate + 1;
  if (options.firstTone + seconds - 1 > maxToneFor(options.rate)) {
    throw std::invalid_argument("too many seconds of distinct tones for " +
                                std::to_string(options.rate) + " Hz");
  }
}

// Fills one block of frames of the signal, keeping the phase across blocks.
class ToneSignal {
 public:
  explicit ToneSignal(const FixtureOptions& options) : FOptions(options) {}

  void fill(float** channels, int64_t firstFrame, int frames) {
    for (int i = 0; i < frames; ++i) {
      const int64_t frame = firstFrame + i;
      const int tone = FOptions.firstTone + static_cast<int>(frame / FOptions.rate);
      const double value = std::sin(FPhase);
      for (int c = 0; c < FOptions.channels; ++c) {
        channels[c][i] = static_cast<float>(value * 0.5 / (c + 1));
      }
      // The phase is added up rather than computed from the frame number, so a change of tone
      // bends the sine without a jump.
      FPhase += 2.0 * std::numbers::pi * toneFrequency(tone) / static_cast<double>(FOptions.rate);
      // maxToneFor keeps the frequency below the rate, so a step is less than one turn and one
      // subtraction is enough.
      if (FPhase > 2.0 * std::numbers::pi) FPhase -= 2.0 * std::numbers::pi;
    }
  }

 private:
  // A reference, so the options must outlive the signal.
  const FixtureOptions& FOptions;
  double FPhase = 0.0;
};

}  // namespace

double toneFrequency(int tone) {
  return 300.0 + 100.0 * tone;
}

// Solves 300 + 100 * k <= 0.4 * rate for k and cuts off the fraction: 44100 Hz gives 173.4, so
// tone 173 at 17600 Hz.
int maxToneFor(long rate) {
  return static_cast<int>((0.4 * static_cast<double>(rate) - 300.0) / 100.0);
}

namespace {

// Encodes options.frames frames that fill(channels, firstFrame, frames) writes.
template <typename Fill>
std::vector<uint8_t> encode(const FixtureOptions& options, Fill&& fill) {
  // Must come before EncoderState, whose constructor already calls library entries.
  ensureDecoderLibraries();
  std::vector<uint8_t> out;
  EncoderState encoder(options);
  encoder.writeHeaders(out);
  constexpr int blockFrames = 1024;
  // 44100 frames make 43 blocks of 1024 and a last one of 68. With no frames the loop is skipped
  // and finish still ends the stream.
  for (int64_t done = 0; done < options.frames;) {
    const int frames = static_cast<int>(std::min<int64_t>(blockFrames, options.frames - done));
    fill(encoder.buffer(frames), done, frames);
    encoder.wrote(frames, out);
    done += frames;
  }
  encoder.finish(out);
  return out;
}

}  // namespace

std::vector<uint8_t> makeOgg(const FixtureOptions& options) {
  checkOptions(options);
  ToneSignal signal(options);
  return encode(options, [&](float** channels, int64_t firstFrame, int frames) {
    signal.fill(channels, firstFrame, frames);
  });
}

std::vector<uint8_t> makeOggFromPcm(const FixtureOptions& options,
                                    std::span<const float> interleaved) {
  // Checked here because checkOptions, with its tone limits, is not run for caller samples; a
  // channel count of 0 would divide by zero below.
  if (options.channels < 1 || options.channels > 255) {
    throw std::invalid_argument("a fixture has 1 to 255 channels");
  }
  const size_t channels = static_cast<size_t>(options.channels);
  if (interleaved.size() % channels != 0) {
    throw std::invalid_argument("the samples are not a whole number of frames");
  }
  FixtureOptions pcmOptions = options;
  pcmOptions.frames = static_cast<int64_t>(interleaved.size() / channels);
  return encode(pcmOptions, [&](float** out, int64_t firstFrame, int frames) {
    for (int i = 0; i < frames; ++i) {
      for (size_t c = 0; c < channels; ++c) {
        // From interleaved to one array per channel: frame 5 of channel 1 in stereo is sample 5 *
        // 2 + 1 = 11.
        out[c][i] = interleaved[(static_cast<size_t>(firstFrame) + i) * channels + c];
      }
    }
  });
}

std::vector<uint8_t> makeChainedOgg(std::span<const FixtureOptions> links) {
  std::vector<uint8_t> out;
  int serial = 1;
  for (FixtureOptions link : links) {
    link.serial = serial++;
    const std::vector<uint8_t> bytes = makeOgg(link);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

namespace {

constexpr size_t kPageHeaderBytes = 27;

// Entry i is the remainder of byte i fed in from the top bit down. Entry 1 shifts out its single
// bit on the eighth step and becomes 0x04c11db7.
std::array<uint32_t, 256> oggCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
    table[i] = r;
  }
  return table;
}

// Starts at 0 and does not invert the result, unlike zlib's CRC-32, which therefore cannot stand
// in here.
uint32_t oggCrc(const uint8_t* data, size_t size) {
  static const std::array<uint32_t, 256> table = oggCrcTable();
  uint32_t crc = 0;
  for (size_t i = 0; i < size; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xff];
  return crc;
}

// The length of the complete page at `at`, or 0 when it runs past the end.
size_t pageLength(const std::vector<uint8_t>& bytes, size_t at) {
  // `at` must not be past the end, or the unsigned difference wraps. The header is checked before
  // its segment count is read, and the table before its values: a table of 255 and 10 gives 27 + 2
  // + 265 = 294 bytes.
  if (bytes.size() - at < kPageHeaderBytes) return 0;
  const size_t segments = bytes[at + 26];
  if (bytes.size() - at < kPageHeaderBytes + segments) return 0;
  size_t length = kPageHeaderBytes + segments;
  for (size_t s = 0; s < segments; ++s) length += bytes[at + kPageHeaderBytes + s];
  return bytes.size() - at < length ? 0 : length;
}

}  // namespace

void repairOggPageChecksums(std::vector<uint8_t>& bytes) {
  static constexpr uint8_t kCapture[] = {'O', 'g', 'g', 'S'};
  for (auto at = bytes.begin();;) {
    at = std::search(at, bytes.end(), std::begin(kCapture), std::end(kCapture));
    if (at == bytes.end()) return;
    const size_t start = static_cast<size_t>(at - bytes.begin());
    const size_t length = pageLength(bytes, start);
    // An incomplete page ends the walk; later capture patterns are not looked at.
    if (length == 0) return;
    std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(start + 22), 4, uint8_t{0});
    const uint32_t crc = oggCrc(bytes.data() + start, length);
    for (size_t b = 0; b < 4; ++b) bytes[start + 22 + b] = static_cast<uint8_t>(crc >> (8 * b));
    // Goes on behind the whole page, so an "OggS" inside its body is not taken for a page.
    at = bytes.begin() + static_cast<ptrdiff_t>(start + length);
  }
}

std::vector<uint8_t> withSampleRate(std::vector<uint8_t> ogg, uint32_t rate) {
  // The identification packet: type 1, "vorbis", version (4), channels (1),
  // then the rate, little-endian.
  static constexpr char kHeader[] = "\x01vorbis";
  const size_t length = pageLength(ogg, 0);
  const size_t packet = length == 0 ? 0 : kPageHeaderBytes + ogg[26];
  // 16 bytes reach to the end of the rate, so the write below stays inside the page.
  if (length == 0 || length < packet + 16 || std::memcmp(&ogg[packet], kHeader, 7) != 0) {
    throw std::invalid_argument("no identification header on the first page");
  }
  // 1 + 6 + 4 + 1 bytes come before the rate. 48000 is 0xBB80 and is written as 80 BB 00 00.
  for (size_t b = 0; b < 4; ++b) ogg[packet + 12 + b] = static_cast<uint8_t>(rate >> (8 * b));
  repairOggPageChecksums(ogg);
  return ogg;
}

}  // namespace test_support
