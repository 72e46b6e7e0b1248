/*
 * Pins down how the in-memory streams read, seek and load files, with expected numbers worked out
 * by hand from known bytes. The first tests fill a stream with bytes that follow their own
 * offsets, so a wrong position shows up as a wrong value. The view test repeats those reads and
 * seeks over memory the caller still owns. The file tests work in a scratch directory made and
 * removed around each test, and check both the load that throws and the one that returns a result,
 * including that a refused file leaves the stream empty.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/stream.h"

namespace {

// Gives byte i the value i, so what a read returns tells where it came from. The values start
// again at 0 after 255.
void Fill(rtl::TMemoryStream& stream, int size) {
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  stream.Assign(bytes.data(), size);
}

TEST(MemoryStream, ReadCopiesWhatIsLeftAndAdvances) {
  rtl::TMemoryStream stream;
  Fill(stream, 10);
  std::array<uint8_t, 16> buffer{};
  EXPECT_EQ(stream.Read(buffer.data(), 4), 4);
  EXPECT_EQ(stream.Position(), 4);
  EXPECT_EQ(buffer[3], 3);
  // Six bytes are left after the first read, so asking for 16 returns 6. They land at the start of
  // the buffer, where index 5 now holds offset 4 + 5 = 9.
  EXPECT_EQ(stream.Read(buffer.data(), 16), 6);
  EXPECT_EQ(buffer[5], 9);
  EXPECT_EQ(stream.Position(), 10);
}

TEST(MemoryStream, FailedReadsLeaveThePositionAlone) {
  rtl::TMemoryStream stream;
  Fill(stream, 10);
  std::array<uint8_t, 4> buffer{};
  // In order: at the end, past the end, before the start, and a negative count at a valid
  // position.
  const std::pair<int64_t, int32_t> cases[] = {{10, 4}, {11, 4}, {-1, 4}, {3, -1}};
  for (const auto& [position, count] : cases) {
    stream.SetPosition(position);
    EXPECT_EQ(stream.Read(buffer.data(), count), 0) << position << " " << count;
    EXPECT_EQ(stream.Position(), position);
  }
}

TEST(MemoryStream, SeekHasNoBoundsCheck) {
  rtl::TMemoryStream stream;
  Fill(stream, 1000);
  EXPECT_EQ(stream.Seek(-100, rtl::soEnd), 900);
  EXPECT_EQ(stream.Seek(50, rtl::soCurrent), 950);
  EXPECT_EQ(stream.Seek(5000, rtl::soBeginning), 5000);
  // Position 5000 was accepted although the stream holds 1000 bytes; it is the read from there
  // that yields nothing.
  uint8_t byte = 0;
  EXPECT_EQ(stream.Read(&byte, 1), 0);
  EXPECT_EQ(stream.Seek(-10, rtl::soBeginning), -10);
  EXPECT_EQ(stream.Seek(7, 3), -10) << "an unknown origin moves nothing";
}

// The same reads and seeks, over the caller's bytes where they are.
TEST(MemoryView, ReadsAndSeeksAsTheMemoryStreamDoesOverTheBytesInPlace) {
  std::vector<uint8_t> bytes(10);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  rtl::TMemoryView view(bytes.data(), 10);
  EXPECT_EQ(view.Size(), 10);
  std::array<uint8_t, 16> buffer{};
  EXPECT_EQ(view.Read(buffer.data(), 4), 4);
  EXPECT_EQ(buffer[3], 3);
  // Changed after the view was made and just before offset 4 is read: seeing 99 proves that the
  // view reads the vector itself, not a copy.
  bytes[4] = 99;
  EXPECT_EQ(view.Read(buffer.data(), 16), 6);
  EXPECT_EQ(buffer[0], 99);
  EXPECT_EQ(view.Position(), 10);
  const std::pair<int64_t, int32_t> failing[] = {{10, 4}, {11, 4}, {-1, 4}, {3, -1}};
  for (const auto& [position, count] : failing) {
    view.SetPosition(position);
    EXPECT_EQ(view.Read(buffer.data(), count), 0) << position << " " << count;
    EXPECT_EQ(view.Position(), position);
  }
  EXPECT_EQ(view.Seek(-4, rtl::soEnd), 6);
  EXPECT_EQ(view.Seek(2, rtl::soCurrent), 8);
  EXPECT_EQ(view.Seek(50, rtl::soBeginning), 50);
  EXPECT_EQ(view.Seek(7, 3), 50) << "an unknown origin moves nothing";
}

class TempDir : public ::testing::Test {
 protected:
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directory; tests within one process use the name in turn.
  void SetUp() override {
    FDir =
        std::filesystem::temp_directory_path() / ("rtl_stream_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(FDir);
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  std::filesystem::path FDir;
};

TEST_F(TempDir, LoadFromFileReadsTheWholeFile) {
  const auto path = FDir / "song.ogg";
  // The temporary ofstream closes at the end of this statement, so all 100003 bytes are in the
  // file before it is loaded.
  std::ofstream(path, std::ios::binary) << std::string(100000, 'x') << "end";
  rtl::TMemoryStream stream;
  stream.LoadFromFile(path.string());
  EXPECT_EQ(stream.Size(), 100003);
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()) + 100000, 3), "end");
}

TEST_F(TempDir, LoadFromFileRaisesForFilesThatCannotBeOpened) {
  rtl::TMemoryStream stream;
  const std::string missing = (FDir / "missing.ogg").string();
  try {
    stream.LoadFromFile(missing);
    FAIL();
  } catch (const rtl::EFOpenError& e) {
    EXPECT_EQ(e.Message(), "ファイル " + missing + " は開けません");
  }
  EXPECT_THROW(stream.LoadFromFile(FDir.string()), rtl::EFOpenError) << "a folder";
  EXPECT_EQ(stream.Size(), 0);
}

TEST_F(TempDir, LoadFromFileRefusesTwoGibibytes) {
  const auto path = FDir / "huge.ogg";
  { std::ofstream create(path); }
  // 2^31 is one more than the largest signed 32-bit value, 2147483647. The operand is a uintmax_t
  // before the shift because a 32-bit int could not hold the result.
  std::filesystem::resize_file(path, uintmax_t{1} << 31);  // sparse: no disk used
  rtl::TMemoryStream stream;
  EXPECT_THROW(stream.LoadFromFile(path.string()), rtl::EReadError);
  EXPECT_EQ(stream.Size(), 0);
}

// A FIFO without a writer and a device that never ends are refused at once,
// not waited on or read until memory runs out.
TEST_F(TempDir, TryLoadFromFileSaysWhyItRefusesAFile) {
  const auto fifo = FDir / "fifo.ogg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto huge = FDir / "huge.ogg";
  { std::ofstream create(huge); }
  std::filesystem::resize_file(huge, uintmax_t{1} << 31);
  using R = rtl::TFileLoad::TResult;
  // Only the missing file expects an error number, since there the open itself fails; the other
  // cases are refused for their kind or size and expect 0.
  const struct {
    std::string path;
    R result;
    int error;
  } cases[] = {
      {(FDir / "missing.ogg").string(), R::CannotOpen, ENOENT},
      {FDir.string(), R::NotARegularFile, 0},
      {fifo.string(), R::NotARegularFile, 0},
      {"/dev/zero", R::NotARegularFile, 0},
      {huge.string(), R::TooLarge, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    rtl::TMemoryStream stream;
    const rtl::TFileLoad load = stream.TryLoadFromFile(c.path);
    EXPECT_EQ(load.result, c.result);
    EXPECT_EQ(load.error, c.error);
    EXPECT_EQ(stream.Size(), 0);
  }
  rtl::TMemoryStream stream;
  EXPECT_THROW(stream.LoadFromFile(fifo.string()), rtl::EFOpenError);
}

TEST_F(TempDir, TryLoadFromFileNamesTheFileItRead) {
  const auto path = FDir / "song.ogg";
  std::ofstream(path, std::ios::binary) << "bytes";
  // Device and inode together identify the file itself, whatever path led to it, so the system's
  // own answer is taken first and compared with what the load reports.
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  rtl::TMemoryStream stream;
  const rtl::TFileLoad load = stream.TryLoadFromFile(path.string());
  EXPECT_EQ(load.result, rtl::TFileLoad::TResult::Loaded);
  EXPECT_EQ(load.device, info.st_dev);
  EXPECT_EQ(load.inode, info.st_ino);
  EXPECT_EQ(stream.Size(), 5);
}

}  // namespace
