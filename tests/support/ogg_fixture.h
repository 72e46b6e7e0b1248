#pragma once
// Ogg Vorbis test files made from known signals, encoded through the decoder
// binding's own ogg/vorbis/vorbisenc entries, so that tests exercise the same
// libraries the player loads. The libraries are loaded on first use.
//
// The signal: during second k of a link (frames k * rate to (k + 1) * rate - 1)
// every channel carries a sine of toneFrequency(firstTone + k) Hz, with phase
// continuous across the seconds. Channel c has amplitude 0.5 / (c + 1), so the
// channels can be told apart by level. toneSecondOf (tone_analysis.h) tells
// which second a window of decoded PCM comes from.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct FixtureOptions {
  // 1 to 255. Avoid 6: the installed encoder leaks memory for 5.1 streams,
  // which fails the AddressSanitizer build.
  int channels = 2;
  long rate = 44100;
  // Length in samples per channel; the decoder returns exactly this many.
  int64_t frames = 44100;
  // The tone index of the first second, so that links of a chain can carry
  // different tones.
  int firstTone = 0;
  // Variable-bitrate quality, -0.1 to 1.0.
  float quality = 0.3f;
  // Comment tags, e.g. {"TITLE", "..."}; the vendor string is the encoder's.
  std::vector<std::pair<std::string, std::string>> tags = {};
  // Logical stream serial number.
  int serial = 1;
};

// Frequency in Hz of tone k: 300 + 100 * k.
double toneFrequency(int tone);
// The highest tone index that stays well below the Nyquist frequency of rate.
int maxToneFor(long rate);

// One complete Ogg Vorbis stream. Throws std::invalid_argument for options the
// encoder cannot take (more tones than the rate allows included) and
// std::runtime_error when the libraries cannot be loaded or encoding fails.
std::vector<uint8_t> makeOgg(const FixtureOptions& options);

// One stream of the given interleaved samples (options.channels of them per
// frame, full scale at +-1) instead of the tones; options.frames is ignored.
// Throws as makeOgg does, and std::invalid_argument for a sample count that
// is not a whole number of frames.
std::vector<uint8_t> makeOggFromPcm(const FixtureOptions& options,
                                    std::span<const float> interleaved);

// A chained file: the links' streams one after another. Each link gets the
// serial number of its index + 1 whatever its options say, so they differ.
std::vector<uint8_t> makeChainedOgg(std::span<const FixtureOptions> links);

// Sets the checksum of every complete page, found by its capture pattern
// "OggS", after its bytes were changed; a page that runs past the end is left
// as it is. The checksum is the one of the Ogg format (CRC-32, polynomial
// 0x04c11db7, over the page with its checksum field zeroed).
void repairOggPageChecksums(std::vector<uint8_t>& bytes);

// The same stream with another sample rate in its first identification header
// (the audio is left as it is), checksums repaired. Throws std::invalid_argument
// when the bytes do not start with such a header.
std::vector<uint8_t> withSampleRate(std::vector<uint8_t> ogg, uint32_t rate);

}  // namespace test_support
