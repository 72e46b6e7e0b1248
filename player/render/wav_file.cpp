/*
 * Builds a 44-byte header from the announced frame count, writes it at construction, then appends
 * samples as bytes while counting down the frames still owed. That count has to reach zero before
 * Commit completes the file, so the sizes in the header match the data behind it.
 */
#include "player/render/wav_file.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

namespace {

using WavHeader = std::array<uint8_t, 44>;

// Stores the lowest byte first: 44100 is 0xAC44, so four bytes at offset 24 become 44 AC 00 00. A
// count above 4 would shift a 32-bit value out of range.
void PutLe(WavHeader& header, size_t at, uint32_t value, int bytes) {
  for (int b = 0; b < bytes; ++b)
    header[at + static_cast<size_t>(b)] = static_cast<uint8_t>(value >> (8 * b));
}

void PutTag(WavHeader& header, size_t at, std::string_view tag) {
  std::copy(tag.begin(), tag.end(), header.begin() + static_cast<ptrdiff_t>(at));
}

WavHeader Header(uint32_t rate, uint16_t channels, uint32_t dataBytes) {
  const uint16_t blockAlign = static_cast<uint16_t>(channels * 2);
  WavHeader header{};
  PutTag(header, 0, "RIFF");
  // This size leaves out the first 8 bytes of the file, so it is the other 36 header bytes plus
  // the data.
  PutLe(header, 4, 36 + dataBytes, 4);
  PutTag(header, 8, "WAVE");
  PutTag(header, 12, "fmt ");
  PutLe(header, 16, 16, 4);
  PutLe(header, 20, 1, 2);  // PCM
  PutLe(header, 22, channels, 2);
  PutLe(header, 24, rate, 4);
  // Bytes per second: 44100 Hz stereo has 4-byte frames, hence 176400.
  PutLe(header, 28, rate * blockAlign, 4);
  PutLe(header, 32, blockAlign, 2);
  PutLe(header, 34, 16, 2);
  PutTag(header, 36, "data");
  PutLe(header, 40, dataBytes, 4);
  return header;
}

}  // namespace

// 36 + dataBytes must stay within 32 bits. Stereo gives 4294967259 / 4, rounded down to 1073741814
// frames; zero channels return 0 instead of dividing by zero.
uint64_t WavFileWriter::MaxFrames(uint16_t channels) {
  return channels == 0 ? 0 : (UINT32_MAX - 36) / (uint64_t{channels} * 2);
}

namespace {

// Before the file is made.
uint64_t FittingFrames(const std::string& path, uint16_t channels, uint64_t frames) {
  if (frames > WavFileWriter::MaxFrames(channels)) {
    throw std::runtime_error("cannot write " + path + ": too long for a WAV file");
  }
  return frames;
}

}  // namespace

WavFileWriter::WavFileWriter(const std::string& path, uint32_t rate, uint16_t channels,
                             uint64_t frames, std::optional<FileIdentity> reading)
    : FPath(path),
      FChannels(channels),
      FFramesLeft(FittingFrames(path, channels, frames)),
      FFile(path, reading) {
  // The cast loses nothing, because FittingFrames has already bounded frames in the initializer
  // list.
  const WavHeader header = Header(rate, channels, static_cast<uint32_t>(frames * channels * 2));
  FFile.Write(header);
}

void WavFileWriter::Write(std::span<const int16_t> samples) {
  const uint64_t frames = samples.size() / FChannels;
  // Checked before converting, so a refused call writes nothing and leaves the count as it was.
  if (frames > FFramesLeft) throw std::logic_error("more frames than announced for " + FPath);
  // Little-endian on every host.
  FBytes.resize(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto value = static_cast<uint16_t>(samples[i]);
    FBytes[2 * i] = static_cast<uint8_t>(value & 0xFF);
    FBytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
  }
  FFile.Write(FBytes);
  // Lowered only after the write: one that throws leaves frames owed, and Commit then refuses the
  // file.
  FFramesLeft -= frames;
}

void WavFileWriter::Commit() {
  if (FFramesLeft != 0) {
    throw std::logic_error("the WAV file got fewer frames than its header announces: " + FPath);
  }
  FFile.Commit();
}
