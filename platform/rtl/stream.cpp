#include "platform/rtl/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/rtl/exceptions.h"

namespace rtl {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : FFd(fd) {}
  ~FileDescriptor() {
    if (FFd >= 0) ::close(FFd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return FFd; }

 private:
  int FFd;
};

}  // namespace

TMemoryStream::TMemoryStream() = default;
TMemoryStream::~TMemoryStream() = default;

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  if (count < 0 || FPosition < 0 || FPosition >= FSize) return 0;
  const int64_t available = FSize - FPosition;
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, available));
  std::memcpy(buffer, FMemory.get() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Seek(int32_t offset, uint16_t origin) {
  switch (origin) {
    case soBeginning:
      FPosition = offset;
      break;
    case soCurrent:
      FPosition += offset;
      break;
    case soEnd:
      FPosition = FSize + offset;
      break;
    default:
      break;
  }
  return FPosition;
}

void TMemoryStream::Assign(const void* data, int64_t size) {
  auto memory = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
  if (size > 0) std::memcpy(memory.get(), data, static_cast<size_t>(size));
  FMemory = std::move(memory);
  FSize = size;
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  FMemory.reset();
  FSize = 0;
  FPosition = 0;

  FileDescriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) throw EFOpenError::ForFile(fileName);
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw EFOpenError::ForFile(fileName);
  }
  if (info.st_size >= MaxFileSize) {
    throw EReadError("ファイル " + fileName + " は大きすぎます (2GB 以上のファイルは読めません)");
  }

  const auto size = static_cast<size_t>(info.st_size);
  auto memory = std::make_unique_for_overwrite<uint8_t[]>(size);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(file.Get(), memory.get() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EReadError("ファイル " + fileName + " の読み込みに失敗しました");
    done += static_cast<size_t>(n);
  }
  FMemory = std::move(memory);
  FSize = static_cast<int64_t>(size);
}

}  // namespace rtl
