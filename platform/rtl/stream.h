#pragma once
// Streams. Positions are 64-bit; Read and Seek take 32-bit counts and offsets
// as the decoder callbacks do.
//
// TMemoryStream's behaviour, which the decoder callbacks rely on:
// - Read(buffer, count): when 0 <= Position < Size and count >= 0 it copies
//   min(count, Size - Position) bytes, advances Position by that many and
//   returns the number; otherwise it returns 0 and leaves Position alone.
// - Seek(offset, origin): origins 0, 1, 2 set Position to offset,
//   Position + offset or Size + offset, without a bounds check; any other
//   origin leaves it. Returns the new Position.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/file_descriptor.h"

namespace rtl {

enum TSeekOrigin : uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
 public:
  virtual ~TStream() = default;
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int64_t Seek(int32_t offset, uint16_t origin) = 0;
  virtual int64_t Size() const = 0;
  int64_t Position() const { return FPosition; }
  void SetPosition(int64_t position) { FPosition = position; }

 protected:
  int64_t FPosition = 0;
};

// What became of reading a whole file into a TMemoryStream. Only a regular
// file below TMemoryStream::MaxFileSize is read; anything else (a folder, a
// FIFO, a device) is refused at once, without waiting for a writer or reading
// without end.
struct TFileLoad {
  enum class TResult { Loaded, CannotOpen, NotARegularFile, TooLarge, CannotRead };
  TResult result = TResult::CannotOpen;
  // The system's error number for CannotOpen and CannotRead.
  int error = 0;
  // The file that was opened, for callers that must not write over it.
  dev_t device = 0;
  ino_t inode = 0;
};

// A file open for reading under the rules of TMemoryStream's load, for a
// reader that takes it by parts: `file` is open, and `size` its size, only
// when `load.result` is Loaded (which then means ready to read, not read).
struct TReadableFile {
  TFileDescriptor file;
  int64_t size = 0;
  TFileLoad load;
};
TReadableFile OpenReadableFile(const std::string& fileName);

class TMemoryStream : public TStream {
 public:
  // Files of this size or more are refused: the decoder callbacks carry
  // 32-bit positions.
  static constexpr int64_t MaxFileSize = int64_t{1} << 31;

  TMemoryStream();
  ~TMemoryStream() override;
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;

  int32_t Read(void* buffer, int32_t count) override;
  int64_t Seek(int32_t offset, uint16_t origin) override;
  int64_t Size() const override { return FSize; }

  // Replaces the contents with the whole file and sets Position to 0.
  // Raises EFOpenError when the file cannot be opened, EReadError when it
  // cannot be read or is MaxFileSize or larger; the stream is then empty.
  void LoadFromFile(const std::string& fileName);
  // The same without exceptions, for callers with messages of their own.
  TFileLoad TryLoadFromFile(const std::string& fileName);
  // Replaces the contents with a copy of the bytes; Position 0.
  void Assign(const void* data, int64_t size);
  const uint8_t* Memory() const { return FMemory.get(); }

 private:
  std::unique_ptr<uint8_t[]> FMemory;
  int64_t FSize = 0;
};

// A stream over bytes it does not own, read as TMemoryStream reads its own:
// for handing a decoder a file that is already in memory without a second
// copy. The bytes must stay where they are while the stream lives.
class TMemoryView : public TStream {
 public:
  TMemoryView(const uint8_t* data, int64_t size) : FData(data), FSize(size) {}

  int32_t Read(void* buffer, int32_t count) override;
  int64_t Seek(int32_t offset, uint16_t origin) override;
  int64_t Size() const override { return FSize; }

 private:
  const uint8_t* FData;
  int64_t FSize;
};

}  // namespace rtl
