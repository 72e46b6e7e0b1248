// A file read by parts from disk: the bytes it gives are the file's, it
// refuses what the whole-file load refuses, and it keeps reading the file it
// opened.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "decoder/file_source.h"
#include "platform/rtl/stream.h"
#include "tests/support/temp_file.h"

namespace ov = OggVorbisUnit;
namespace fs = std::filesystem;
using Result = rtl::TFileLoad::TResult;

namespace {

std::vector<uint8_t> numbered(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i % 251 + i / 65536);
  return bytes;
}

std::unique_ptr<ov::FileSource> opened(const std::string& path) {
  ov::FileSource::Opening opening = ov::FileSource::open(path);
  EXPECT_EQ(opening.outcome.result, Result::Loaded) << path;
  return std::move(opening.source);
}

// The descriptors this process has open on `path`.
std::vector<int> descriptorsOn(const std::string& path) {
  std::vector<int> found;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == fs::path(path)) {
      found.push_back(std::stoi(entry.path().filename().string()));
    }
  }
  return found;
}

class Folder {
 public:
  Folder() : FPath(fs::temp_directory_path() / ("file_source_" + std::to_string(getpid()))) {
    fs::create_directories(FPath);
  }
  ~Folder() { fs::remove_all(FPath); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const fs::path& path() const { return FPath; }

 private:
  fs::path FPath;
};

TEST(FileSource, GivesTheFilesBytesWhereverAsked) {
  const std::vector<uint8_t> bytes = numbered(300001);
  const test_support::TempFile file(bytes);
  const std::unique_ptr<ov::FileSource> source = opened(file.path());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->size(), bytes.size());
  std::vector<uint8_t> scratch;
  const struct {
    uint64_t offset;
    size_t count;
    size_t given;
  } reads[] = {{0, 1, 1},      {299000, 5000, 1001}, {65535, 131075, 131075},
               {300000, 1, 1}, {300001, 10, 0},      {1u << 30, 10, 0},
               {7, 0, 0},      {0, 300001, 300001}};
  for (const auto& read : reads) {
    const std::span<const uint8_t> got = source->bytesAt(read.offset, read.count, scratch);
    ASSERT_EQ(got.size(), read.given) << read.offset;
    EXPECT_TRUE(std::equal(
        got.begin(), got.end(),
        bytes.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(read.offset, bytes.size()))))
        << read.offset;
  }
}

// What the player's whole-file load refuses, with the same outcome and the
// identity of what was opened; a FIFO without a writer is refused at once.
TEST(FileSource, RefusesWhatTheWholeFileLoadRefuses) {
  const Folder folder;
  const fs::path fifo = folder.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path large = folder.path() / "large.ogg";
  const fs::path largest = folder.path() / "largest.ogg";
  for (const auto& [path, size] : {std::pair(large, rtl::TMemoryStream::MaxFileSize),
                                   std::pair(largest, rtl::TMemoryStream::MaxFileSize - 1)}) {
    std::ofstream(path).close();
    fs::resize_file(path, static_cast<uintmax_t>(size));
  }
  const struct {
    fs::path path;
    Result result;
  } cases[] = {
      {folder.path() / "missing.ogg", Result::CannotOpen},
      {folder.path(), Result::NotARegularFile},
      {fifo, Result::NotARegularFile},
      {large, Result::TooLarge},
      {largest, Result::Loaded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const ov::FileSource::Opening opening = ov::FileSource::open(c.path);
    EXPECT_EQ(opening.outcome.result, c.result);
    EXPECT_EQ(opening.source != nullptr, c.result == Result::Loaded);
    if (opening.source) {
      EXPECT_EQ(opening.source->size(), static_cast<uint64_t>(rtl::TMemoryStream::MaxFileSize - 1));
    }
    struct stat info {};
    if (c.result == Result::CannotOpen) {
      EXPECT_EQ(opening.outcome.error, ENOENT);
    } else {
      ASSERT_EQ(::stat(c.path.c_str(), &info), 0);
      EXPECT_EQ(opening.outcome.device, info.st_dev);
      EXPECT_EQ(opening.outcome.inode, info.st_ino);
    }
  }
}

// The source holds one descriptor, closed on exec (a child the program
// starts does not inherit it) and when the source goes.
TEST(FileSource, OwnsOneDescriptorClosedOnExec) {
  const test_support::TempFile file(numbered(1000));
  ASSERT_TRUE(descriptorsOn(file.path()).empty());
  {
    const std::unique_ptr<ov::FileSource> source = opened(file.path());
    const std::vector<int> open = descriptorsOn(file.path());
    ASSERT_EQ(open.size(), 1u);
    EXPECT_NE(::fcntl(open.front(), F_GETFD) & FD_CLOEXEC, 0);
  }
  EXPECT_TRUE(descriptorsOn(file.path()).empty());
}

// Another file moved over the name, or the name removed, leaves the source
// with the file it opened; one that gets shorter cannot be read past its end.
TEST(FileSource, ReadsTheFileItOpened) {
  const Folder folder;
  const fs::path path = folder.path() / "song.ogg";
  const std::vector<uint8_t> bytes = numbered(100000);
  const auto write = [](const fs::path& where, const std::vector<uint8_t>& what) {
    std::ofstream(where, std::ios::binary)
        .write(reinterpret_cast<const char*>(what.data()),
               static_cast<std::streamsize>(what.size()));
  };
  write(path, bytes);
  const std::unique_ptr<ov::FileSource> source = opened(path);
  write(folder.path() / "other.ogg", std::vector<uint8_t>(5000, 0));
  fs::rename(folder.path() / "other.ogg", path);
  std::vector<uint8_t> scratch;
  const std::span<const uint8_t> after = source->bytesAt(0, 100000, scratch);
  EXPECT_TRUE(std::equal(after.begin(), after.end(), bytes.begin(), bytes.end()));
  fs::remove(path);
  EXPECT_EQ(source->bytesAt(99999, 1, scratch)[0], bytes[99999]);

  write(path, bytes);
  const std::unique_ptr<ov::FileSource> shrinking = opened(path);
  fs::resize_file(path, 60000);
  EXPECT_EQ(shrinking->bytesAt(0, 60000, scratch).size(), 60000u);
  EXPECT_THROW(shrinking->bytesAt(50000, 20000, scratch), std::system_error);
}

}  // namespace
