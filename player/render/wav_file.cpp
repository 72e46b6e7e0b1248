/*
 * Writes 16-bit PCM sound as a RIFF file from front to back, without returning to patch a size.
 * The constructor checks the announced frames and the loop, then writes a header that already
 * holds the final sizes. Write passes samples on and counts down the frames still owed; Commit
 * needs that count at zero, then appends any loop chunk and completes the file.
 */
#include "player/render/wav_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <stdexcept>
#include <string_view>

namespace {

constexpr size_t kHeaderBytes = 44;
// The sampler chunk with one loop: its 8-byte head, 36 bytes of fields and 24 of the loop.
constexpr size_t kLoopChunkBytes = 8 + 36 + 24;

template <size_t N>
class LeBytes {
 public:
  // Lowest byte first: 44100 (0xAC44) in 4 bytes becomes 44 AC 00 00. `at + bytes` must not exceed
  // N.
  void Put(size_t at, uint32_t value, int bytes) {
    for (int b = 0; b < bytes; ++b)
      FBytes[at + static_cast<size_t>(b)] = static_cast<uint8_t>(value >> (8 * b));
  }
  void PutTag(size_t at, std::string_view tag) {
    std::copy(tag.begin(), tag.end(), FBytes.begin() + static_cast<ptrdiff_t>(at));
  }
  std::span<const uint8_t> Bytes() const { return FBytes; }

 private:
  std::array<uint8_t, N> FBytes{};
};

LeBytes<kHeaderBytes> Header(uint32_t rate, uint16_t channels, uint32_t dataBytes, bool loop) {
  const uint16_t blockAlign = static_cast<uint16_t>(channels * 2);
  LeBytes<kHeaderBytes> header;
  header.PutTag(0, "RIFF");
  // The RIFF size leaves out its own tag and size field, 8 bytes: 100 stereo frames give 36 + 400
  // = 436, or 504 with the loop chunk that Commit adds later.
  header.Put(4, static_cast<uint32_t>(kHeaderBytes - 8 + dataBytes + (loop ? kLoopChunkBytes : 0)),
             4);
  header.PutTag(8, "WAVE");
  header.PutTag(12, "fmt ");
  header.Put(16, 16, 4);
  header.Put(20, 1, 2);  // PCM
  header.Put(22, channels, 2);
  header.Put(24, rate, 4);
  header.Put(28, rate * blockAlign, 4);
  header.Put(32, blockAlign, 2);
  header.Put(34, 16, 2);
  header.PutTag(36, "data");
  header.Put(40, dataBytes, 4);
  return header;
}

// The sampler chunk's fields, as samplers read them: the length of a sample
// in nanoseconds, the MIDI note the sample plays unchanged at (middle C), no
// SMPTE offset, one loop; the loop itself is forward (type 0), from its first
// frame to its last frame inclusive, played without end (count 0).
LeBytes<kLoopChunkBytes> LoopChunk(uint32_t rate, const WavLoop& loop) {
  LeBytes<kLoopChunkBytes> chunk;
  chunk.PutTag(0, "smpl");
  chunk.Put(4, kLoopChunkBytes - 8, 4);
  // Rounded to the nearest nanosecond: 44100 Hz gives 22676. Fields not put here keep the array's
  // zeros.
  chunk.Put(16, static_cast<uint32_t>((uint64_t{1000000000} + rate / 2) / rate), 4);
  chunk.Put(20, 60, 4);
  chunk.Put(36, 1, 4);
  chunk.Put(52, static_cast<uint32_t>(loop.start), 4);
  chunk.Put(56, static_cast<uint32_t>(loop.end - 1), 4);
  return chunk;
}

}  // namespace

uint64_t WavFileWriter::MaxFrames(uint16_t channels) {
  // Room for the loop chunk is set aside even without a loop: stereo gives 4294967191 / 4 =
  // 1073741797 frames. Zero channels must not reach the division.
  return channels == 0
             ? 0
             : (UINT32_MAX - (kHeaderBytes - 8) - kLoopChunkBytes) / (uint64_t{channels} * 2);
}

namespace {

// Before the file is made.
uint64_t FittingFrames(const std::string& path, uint16_t channels, uint64_t frames) {
  if (frames > WavFileWriter::MaxFrames(channels)) {
    throw std::runtime_error("cannot write " + path + ": too long for a WAV file");
  }
  return frames;
}

std::optional<WavLoop> LoopInside(const std::optional<WavLoop>& loop, uint64_t frames) {
  if (loop && !(loop->start < loop->end && loop->end <= frames)) {
    throw std::logic_error("the WAV file's loop is not inside its frames");
  }
  return loop;
}

}  // namespace

// Members are initialised in the order the class declares them, so both checks throw before FFile
// is constructed; keep FFile declared after them.
WavFileWriter::WavFileWriter(const std::string& path, uint32_t rate, uint16_t channels,
                             uint64_t frames, std::optional<WavLoop> loop,
                             std::optional<FileIdentity> reading)
    : FPath(path),
      FRate(rate),
      FChannels(channels),
      FFramesLeft(FittingFrames(path, channels, frames)),
      FLoop(LoopInside(loop, frames)),
      FFile(path, reading) {
  FFile.Write(
      Header(rate, channels, static_cast<uint32_t>(frames * channels * 2), FLoop.has_value())
          .Bytes());
}

void WavFileWriter::Write(std::span<const int16_t> samples) {
  const uint64_t frames = samples.size() / FChannels;
  if (frames > FFramesLeft) throw std::logic_error("more frames than announced for " + FPath);
  if constexpr (std::endian::native == std::endian::little) {
    FFile.Write({reinterpret_cast<const uint8_t*>(samples.data()), samples.size_bytes()});
  } else {
    FBytes.resize(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
      const auto value = static_cast<uint16_t>(samples[i]);
      FBytes[2 * i] = static_cast<uint8_t>(value & 0xFF);
      FBytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
    FFile.Write(FBytes);
  }
  // Lowered after the write, so frames whose write threw are still owed and Commit refuses.
  FFramesLeft -= frames;
}

void WavFileWriter::Commit() {
  if (FFramesLeft != 0) {
    throw std::logic_error("the WAV file got fewer frames than its header announces: " + FPath);
  }
  // 16-bit samples fill an even number of bytes, so the chunk follows without a RIFF pad byte.
  if (FLoop) FFile.Write(LoopChunk(FRate, *FLoop).Bytes());
  FFile.Commit();
}
