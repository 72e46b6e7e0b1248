#pragma once
// A file's bytes read from disk by parts, for a command that analyses a long
// file without holding it: the file is opened once, under the rules the
// player's whole-file load follows (a regular file below
// TMemoryStream::MaxFileSize, opened without waiting on a FIFO and closed on
// exec), and read with pread at the offsets asked for.
//
// Contract: as ByteSource's; the file must not change while the source
// lives (a file replaced under its name does not matter: the source reads
// the one it opened).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "decoder/byte_source.h"
#include "platform/rtl/file_descriptor.h"
#include "platform/rtl/stream.h"

namespace OggVorbisUnit {

class FileSource final : public ByteSource {
 public:
  struct Opening {
    // Loaded when the file is open for reading; its device and inode are
    // those of the file opened whenever it could be opened.
    rtl::TFileLoad outcome;
    std::unique_ptr<FileSource> source;  // only when Loaded
  };
  static Opening open(const std::string& path);

  // `file` is open for reading and holds `size` bytes.
  FileSource(rtl::TFileDescriptor file, uint64_t size);

  uint64_t size() const override { return FSize; }
  // Throws std::system_error when the file cannot be read, or ends before
  // its size (it got shorter).
  std::span<const uint8_t> bytesAt(uint64_t offset, size_t count,
                                   std::vector<uint8_t>& scratch) const override;

 private:
  rtl::TFileDescriptor FFile;
  uint64_t FSize;
};

}  // namespace OggVorbisUnit
