/*
 * Serves reads and seeks over bytes in memory and fills an owning stream from a file or a caller's
 * buffer. Both stream classes pass their own size and position to the same two helpers, so they
 * behave alike at the edges. File loading runs in layers: OpenReadableFile checks and opens,
 * TryLoadFromFile reads the bytes, and LoadFromFile turns the result into exceptions.
 */
#include "platform/rtl/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/file_descriptor.h"

namespace rtl {
namespace {

// Read and Seek of both memory streams, over the bytes at `data`.
int32_t ReadMemory(const uint8_t* data, int64_t size, int64_t& position, void* buffer,
                   int32_t count) {
  // This test keeps `available` positive, since Seek may have left the position negative or past
  // the end. With size 10 and position 8, a count of 5 copies 2 bytes; the next call returns 0.
  if (count < 0 || position < 0 || position >= size) return 0;
  const int64_t available = size - position;
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, available));
  std::memcpy(buffer, data + position, static_cast<size_t>(n));
  position += n;
  return n;
}

int64_t SeekMemory(int64_t size, int64_t& position, int32_t offset, uint16_t origin) {
  switch (origin) {
    case soBeginning:
      position = offset;
      break;
    case soCurrent:
      position += offset;
      break;
    case soEnd:
      // A negative offset counts back from the end: size 100 and offset -10 give 90.
      position = size + offset;
      break;
    default:
      break;
  }
  return position;
}

}  // namespace

TMemoryStream::TMemoryStream() = default;
TMemoryStream::~TMemoryStream() = default;

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  return ReadMemory(FMemory.get(), FSize, FPosition, buffer, count);
}

int64_t TMemoryStream::Seek(int32_t offset, uint16_t origin) {
  return SeekMemory(FSize, FPosition, offset, origin);
}

int32_t TMemoryView::Read(void* buffer, int32_t count) {
  return ReadMemory(FData, FSize, FPosition, buffer, count);
}

int64_t TMemoryView::Seek(int32_t offset, uint16_t origin) {
  return SeekMemory(FSize, FPosition, offset, origin);
}

void TMemoryStream::Assign(const void* data, int64_t size) {
  auto memory = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
  // Copying before FMemory is replaced lets `data` point into the stream's present contents; a
  // size of 0 never touches `data`.
  if (size > 0) std::memcpy(memory.get(), data, static_cast<size_t>(size));
  FMemory = std::move(memory);
  FSize = size;
  FPosition = 0;
}

TReadableFile OpenReadableFile(const std::string& fileName) {
  TReadableFile opened;
  TFileLoad& load = opened.load;
  // Without O_NONBLOCK a FIFO without a writer would block the open; on a
  // regular file the flag changes nothing.
  TFileDescriptor file(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0) {
    // The result keeps its default, CannotOpen.
    load.error = errno;
    return opened;
  }
  load.device = info.st_dev;
  load.inode = info.st_ino;
  if (!S_ISREG(info.st_mode)) {
    load.result = TFileLoad::TResult::NotARegularFile;
    return opened;
  }
  if (info.st_size >= TMemoryStream::MaxFileSize) {
    load.result = TFileLoad::TResult::TooLarge;
    return opened;
  }
  // Ownership moves out only here; on the refusals above, the local object closes the descriptor.
  opened.file = std::move(file);
  opened.size = info.st_size;
  load.result = TFileLoad::TResult::Loaded;
  return opened;
}

TFileLoad TMemoryStream::TryLoadFromFile(const std::string& fileName) {
  // Emptying the stream first means every failure below leaves it empty.
  FMemory.reset();
  FSize = 0;
  FPosition = 0;

  TReadableFile opened = OpenReadableFile(fileName);
  TFileLoad& load = opened.load;
  if (load.result != TFileLoad::TResult::Loaded) return load;

  const auto size = static_cast<size_t>(opened.size);
  auto memory = std::make_unique_for_overwrite<uint8_t[]>(size);
  size_t done = 0;
  // A read may deliver fewer bytes than asked, so the loop goes on until the size taken at opening
  // is reached.
  while (done < size) {
    const ssize_t n = ::read(opened.file.Get(), memory.get() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      load.result = TFileLoad::TResult::CannotRead;
      // Error 0 marks a file that ended before that size, as when it shrank meanwhile.
      load.error = n < 0 ? errno : 0;
      return load;
    }
    done += static_cast<size_t>(n);
  }
  FMemory = std::move(memory);
  FSize = static_cast<int64_t>(size);
  return load;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  switch (TryLoadFromFile(fileName).result) {
    case TFileLoad::TResult::Loaded:
      return;
    case TFileLoad::TResult::CannotOpen:
    case TFileLoad::TResult::NotARegularFile:
      throw EFOpenError::ForFile(fileName);
    case TFileLoad::TResult::TooLarge:
      throw EReadError("ファイル " + fileName + " は大きすぎます (2GB 以上のファイルは読めません)");
    case TFileLoad::TResult::CannotRead:
      throw EReadError("ファイル " + fileName + " の読み込みに失敗しました");
  }
}

}  // namespace rtl
