/*
 * Serves ranges of a file through positioned reads on one descriptor, bounded by the size taken at
 * opening; the bytes land in the caller's scratch.
 */
#include "decoder/file_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace OggVorbisUnit {

FileSource::Opening FileSource::open(const std::string& path) {
  rtl::TReadableFile file = rtl::OpenReadableFile(path);
  Opening opening{file.load, nullptr};
  if (file.load.result == rtl::TFileLoad::TResult::Loaded) {
    opening.source =
        std::make_unique<FileSource>(std::move(file.file), static_cast<uint64_t>(file.size));
  }
  return opening;
}

FileSource::FileSource(rtl::TFileDescriptor file, uint64_t size)
    : FFile(std::move(file)), FSize(size) {}

std::span<const uint8_t> FileSource::bytesAt(uint64_t offset, size_t count,
                                             std::vector<uint8_t>& scratch) const {
  // Must precede the subtraction below, which would wrap for an offset past the end.
  if (offset >= FSize) return {};
  // With 100 bytes, asking for 20 at 90 gives 10.
  count = static_cast<size_t>(std::min<uint64_t>(count, FSize - offset));
  scratch.resize(count);
  size_t done = 0;
  // pread may return fewer bytes than asked, so it resumes at what is still lacking.
  while (done < count) {
    const ssize_t got = ::pread(FFile.Get(), scratch.data() + done, count - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::system_error(errno, std::generic_category(), "cannot read it");
    // The count was clipped to FSize, so end of file here means lost bytes; retrying would loop
    // forever.
    if (got == 0) {
      throw std::system_error(std::make_error_code(std::errc::io_error),
                              "it got shorter while it was read");
    }
    done += static_cast<size_t>(got);
  }
  // The span is valid only until scratch is resized or refilled.
  return {scratch.data(), count};
}

}  // namespace OggVorbisUnit
