#pragma once
// A decoder state opened the way the player opens one: the bytes in a memory
// stream, handed to ov_open_callbacks through the product's callbacks with the
// address of the variable that holds the stream.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "decoder/OggVorbisUnit.h"
#include "platform/rtl/stream.h"

class OpenedStream {
 public:
  // `stream` already holds the bytes to decode.
  explicit OpenedStream(std::unique_ptr<rtl::TStream> stream) : FOwned(std::move(stream)) {
    FStream = FOwned.get();
    FResult = OggVorbisUnit::ov_open_callbacks(&FStream, &FFile, nullptr, 0,
                                               OggVorbisUnit::OggVorbisCallbacks);
    // From here on the decoder owns the stream and frees it in ov_clear; a
    // refused stream stays ours.
    if (FResult == 0) static_cast<void>(FOwned.release());
  }

  explicit OpenedStream(std::span<const uint8_t> bytes) : OpenedStream(memoryStreamOf(bytes)) {}

  ~OpenedStream() {
    if (FResult == 0) OggVorbisUnit::ov_clear(&FFile);
  }

  OpenedStream(const OpenedStream&) = delete;
  OpenedStream& operator=(const OpenedStream&) = delete;

  int result() const { return FResult; }
  OggVorbis_File* file() { return &FFile; }

  // Up to `limit` bytes of PCM from the current position, fewer at the end.
  std::vector<uint8_t> read(size_t limit) {
    std::vector<uint8_t> pcm;
    char buffer[4096];
    while (pcm.size() < limit) {
      const int want = static_cast<int>(std::min(sizeof buffer, limit - pcm.size()));
      int link = 0;
      const long got = OggVorbisUnit::ov_read(&FFile, buffer, want, 0, 2, 1, &link);
      if (got <= 0) break;
      pcm.insert(pcm.end(), buffer, buffer + got);
    }
    return pcm;
  }

  std::vector<uint8_t> readToEnd() { return read(SIZE_MAX); }

  // Reads on past the decoder's errors, as a player that skips what it
  // cannot decode does: to the end, or until errors come kErrorsInARow times
  // in a row. True when the end was reached.
  static constexpr int kErrorsInARow = 100;
  bool readOnPastErrors() {
    char buffer[4096];
    for (int errors = 0; errors < kErrorsInARow;) {
      int link = 0;
      const long got = OggVorbisUnit::ov_read(&FFile, buffer, sizeof buffer, 0, 2, 1, &link);
      if (got == 0) return true;
      errors = got < 0 ? errors + 1 : 0;
    }
    return false;
  }

 private:
  static std::unique_ptr<rtl::TStream> memoryStreamOf(std::span<const uint8_t> bytes) {
    auto stream = std::make_unique<rtl::TMemoryStream>();
    stream->Assign(bytes.data(), static_cast<int64_t>(bytes.size()));
    return stream;
  }

  std::unique_ptr<rtl::TStream> FOwned;
  rtl::TStream* FStream = nullptr;
  OggVorbis_File FFile{};
  int FResult = -1;
};
