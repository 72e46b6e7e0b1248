#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/stream.h"

namespace {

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
  EXPECT_EQ(stream.Read(buffer.data(), 16), 6);
  EXPECT_EQ(buffer[5], 9);
  EXPECT_EQ(stream.Position(), 10);
}

TEST(MemoryStream, FailedReadsLeaveThePositionAlone) {
  rtl::TMemoryStream stream;
  Fill(stream, 10);
  std::array<uint8_t, 4> buffer{};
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
  uint8_t byte = 0;
  EXPECT_EQ(stream.Read(&byte, 1), 0);
  EXPECT_EQ(stream.Seek(-10, rtl::soBeginning), -10);
  EXPECT_EQ(stream.Seek(7, 3), -10) << "an unknown origin moves nothing";
}

class TempDir : public ::testing::Test {
 protected:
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
  std::filesystem::resize_file(path, uintmax_t{1} << 31);  // sparse: no disk used
  rtl::TMemoryStream stream;
  EXPECT_THROW(stream.LoadFromFile(path.string()), rtl::EReadError);
  EXPECT_EQ(stream.Size(), 0);
}

}  // namespace
