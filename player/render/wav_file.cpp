#include "player/render/wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace {

using WavHeader = std::array<uint8_t, 44>;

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
  PutLe(header, 4, 36 + dataBytes, 4);
  PutTag(header, 8, "WAVE");
  PutTag(header, 12, "fmt ");
  PutLe(header, 16, 16, 4);
  PutLe(header, 20, 1, 2);  // PCM
  PutLe(header, 22, channels, 2);
  PutLe(header, 24, rate, 4);
  PutLe(header, 28, rate * blockAlign, 4);
  PutLe(header, 32, blockAlign, 2);
  PutLe(header, 34, 16, 2);
  PutTag(header, 36, "data");
  PutLe(header, 40, dataBytes, 4);
  return header;
}

// Beside the target, so that the final rename stays on one file system.
std::string TemporaryPathFor(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "." + name + ".XXXXXX";
}

}  // namespace

WavFileWriter::WavFileWriter(const std::string& path, uint32_t rate, uint16_t channels,
                             uint64_t frames)
    : FPath(path),
      FTemporaryPath(TemporaryPathFor(path)),
      FChannels(channels),
      FFramesLeft(frames) {
  const uint64_t dataBytes = frames * channels * 2;
  if (dataBytes > UINT32_MAX - 36) {
    throw std::runtime_error("cannot write " + path + ": too long for a WAV file");
  }
  const int descriptor = mkstemp(FTemporaryPath.data());
  if (descriptor < 0) {
    const std::string reason = std::strerror(errno);
    throw std::runtime_error("cannot write " + path + ": " + reason);
  }
  FFile.reset(fdopen(descriptor, "wb"));
  if (!FFile) {
    const std::string reason = std::strerror(errno);
    close(descriptor);
    unlink(FTemporaryPath.c_str());
    throw std::runtime_error("cannot write " + path + ": " + reason);
  }
  std::setvbuf(FFile.get(), nullptr, _IOFBF, size_t{1} << 20);
  // mkstemp makes the file private; an output file gets the usual rights.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(descriptor, 0666 & ~mask);
  const WavHeader header = Header(rate, channels, static_cast<uint32_t>(dataBytes));
  if (std::fwrite(header.data(), 1, header.size(), FFile.get()) != header.size()) {
    Fail("cannot write " + path);
  }
}

WavFileWriter::~WavFileWriter() {
  if (FCommitted) return;
  FFile.reset();
  unlink(FTemporaryPath.c_str());
}

void WavFileWriter::Write(std::span<const int16_t> samples) {
  const uint64_t frames = samples.size() / FChannels;
  if (frames > FFramesLeft) throw std::logic_error("more frames than announced for " + FPath);
  if constexpr (std::endian::native == std::endian::little) {
    const size_t bytes = samples.size() * 2;
    if (std::fwrite(samples.data(), 1, bytes, FFile.get()) != bytes) Fail("cannot write " + FPath);
    FFramesLeft -= frames;
    return;
  }
  // Little-endian on every host.
  std::vector<uint8_t>& bytes = FBytes;
  bytes.resize(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto value = static_cast<uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<uint8_t>(value & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), FFile.get()) != bytes.size()) {
    Fail("cannot write " + FPath);
  }
  FFramesLeft -= frames;
}

void WavFileWriter::Commit() {
  if (FFramesLeft != 0) throw std::logic_error("fewer frames than announced for " + FPath);
  std::FILE* file = FFile.release();
  if (std::fflush(file) != 0 || std::fclose(file) != 0) Fail("cannot write " + FPath);
  if (std::rename(FTemporaryPath.c_str(), FPath.c_str()) != 0) Fail("cannot write " + FPath);
  FCommitted = true;
}

void WavFileWriter::Fail(const std::string& what) const {
  const std::string reason = errno != 0 ? std::string(": ") + std::strerror(errno) : "";
  throw std::runtime_error(what + reason);
}
