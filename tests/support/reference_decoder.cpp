/*
 * Decodes an Ogg Vorbis file held in memory into samples per link plus the decoder's totals.
 * referenceDecode wraps the span in a ByteCursor, and OpenFile gives the decoder callbacks that
 * read, seek and tell on that cursor, so the cursor has to outlive the OpenFile. Totals and one
 * entry per link are taken right after opening; the ov_read loop then appends to the entry of the
 * link it reports.
 */
#include "tests/support/reference_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "decoder/OggVorbisUnit.h"
#include "tests/support/decoder_libraries.h"

namespace test_support {
namespace ov = OggVorbisUnit;

namespace {

struct ByteCursor {
  std::span<const uint8_t> bytes;
  size_t position = 0;
};

size_t readBytes(void* ptr, size_t size, size_t nmemb, void* datasource) {
  auto& cursor = *static_cast<ByteCursor*>(datasource);
  if (size == 0 || cursor.position >= cursor.bytes.size()) return 0;
  // Only whole elements go out: with 10 bytes left, size 4 and nmemb 5, two elements (8 bytes) are
  // copied and the position stops 2 bytes short of the end.
  const size_t elements = std::min(nmemb, (cursor.bytes.size() - cursor.position) / size);
  std::memcpy(ptr, cursor.bytes.data() + cursor.position, elements * size);
  cursor.position += elements * size;
  return elements;
}

int seekBytes(void* datasource, ogg_int64_t offset, int whence) {
  auto& cursor = *static_cast<ByteCursor*>(datasource);
  const auto size = static_cast<ogg_int64_t>(cursor.bytes.size());
  ogg_int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<ogg_int64_t>(cursor.position);
  if (whence == SEEK_END) base = size;
  const ogg_int64_t target = base + offset;
  // A target past the end is accepted, as fseek does; readBytes then returns 0 there.
  if (target < 0) return -1;
  cursor.position = static_cast<size_t>(target);
  return 0;
}

long tellBytes(void* datasource) {
  return static_cast<long>(static_cast<ByteCursor*>(datasource)->position);
}

class OpenFile {
 public:
  explicit OpenFile(ByteCursor& cursor) {
    // The null entry is the close callback: the bytes belong to the caller, so ov_clear has
    // nothing to close.
    const ov_callbacks callbacks{readBytes, seekBytes, nullptr, tellBytes};
    const int result = ov::ov_open_callbacks(&cursor, &FFile, nullptr, 0, callbacks);
    if (result != 0) {
      throw std::runtime_error("the decoder refuses the file: " + std::to_string(result));
    }
  }
  ~OpenFile() { ov::ov_clear(&FFile); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  OggVorbis_File* get() { return &FFile; }

 private:
  OggVorbis_File FFile{};
};

}  // namespace

std::vector<uint8_t> DecodedOgg::pcmBytes() const {
  std::vector<uint8_t> bytes;
  for (const DecodedLink& link : links) {
    for (const int16_t sample : link.samples) {
      const auto word = static_cast<uint16_t>(sample);
      bytes.push_back(static_cast<uint8_t>(word & 0xFF));
      bytes.push_back(static_cast<uint8_t>(word >> 8));
    }
  }
  return bytes;
}

DecodedOgg referenceDecode(std::span<const uint8_t> bytes) {
  ensureDecoderLibraries();
  ByteCursor cursor{bytes};
  OpenFile file(cursor);

  DecodedOgg decoded;
  decoded.rawTotal = ov::ov_raw_total(file.get(), -1);
  decoded.pcmTotal = ov::ov_pcm_total(file.get(), -1);
  decoded.timeTotal = ov::ov_time_total(file.get(), -1);
  decoded.bitrate = ov::ov_bitrate(file.get(), -1);
  const long linkCount = ov::ov_streams(file.get());
  for (int link = 0; link < linkCount; ++link) {
    const vorbis_info* info = ov::ov_info(file.get(), link);
    decoded.links.push_back({info->channels, info->rate, {}});
  }

  char buffer[4096];
  for (;;) {
    int link = 0;
    const long got = ov::ov_read(file.get(), buffer, sizeof buffer, 0, 2, 1, &link);
    if (got == 0) break;
    // Negative results include OV_HOLE, a gap in the data, so even a break the decoder could read
    // past ends the decode.
    if (got < 0) throw std::runtime_error("ov_read failed: " + std::to_string(got));
    std::vector<int16_t>& samples = decoded.links.at(static_cast<size_t>(link)).samples;
    for (long i = 0; i + 1 < got; i += 2) {
      const auto low = static_cast<uint8_t>(buffer[i]);
      const auto high = static_cast<uint8_t>(buffer[i + 1]);
      // The low byte comes first: 0x34 then 0xFF joins to 0xFF34, which as a signed sample is
      // -204.
      samples.push_back(static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8))));
    }
  }
  return decoded;
}

}  // namespace test_support
