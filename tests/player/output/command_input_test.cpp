// A command's input opened to be read by parts is refused as the one read
// whole is, in the same words, and names the same file.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "player/output/command_input.h"

namespace fs = std::filesystem;

namespace {

// Gives the error's text, or nothing when the open succeeded, so that one comparison covers both
// outcomes. Exceptions of other types pass through and fail the test.
std::optional<std::string> Refusal(const std::function<void()>& open) {
  try {
    open();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return std::nullopt;
}

TEST(CommandInput, ByPartsOrWholeTheFileIsRefusedAlike) {
  const fs::path folder =
      fs::temp_directory_path() / ("command_input_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path fifo = folder / "fifo.ogg";
  // Nobody writes to this FIFO, so an ordinary open for reading would wait for ever; the refusal
  // has to come without that wait.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path large = folder / "large.ogg";
  std::ofstream(large).close();
  // Exactly 2147483648 bytes, the smallest size refused as 2 GiB. Only the size is set, and the
  // shift is done in uintmax_t because the value does not fit in an int.
  fs::resize_file(large, uintmax_t{1} << 31);
  const fs::path song = folder / "song.ogg";
  // Opening looks at the file and not at what it holds, so this one is expected to open.
  std::ofstream(song) << "not even Ogg";
  const struct {
    fs::path path;
    std::optional<std::string> refusal;
  } cases[] = {
      {folder / "missing.ogg",
       "cannot open " + (folder / "missing.ogg").string() + ": No such file or directory"},
      {folder, "cannot analyse " + folder.string() + ": it is not a regular file"},
      {fifo, "cannot analyse " + fifo.string() + ": it is not a regular file"},
      {large, "cannot analyse " + large.string() + ": it is 2 GiB or larger"},
      {song, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Refusal([&] { ReadCommandInput(c.path, "analyse"); }), c.refusal);
    EXPECT_EQ(Refusal([&] { OpenCommandSource(c.path, "analyse"); }), c.refusal);
  }
  const TCommandSource bySource = OpenCommandSource(song, "analyse");
  const TCommandInput whole = ReadCommandInput(song, "analyse");
  EXPECT_EQ(bySource.source->size(), static_cast<uint64_t>(whole.stream->Size()));
  EXPECT_TRUE(bySource.identity == whole.identity);
  struct stat info {};
  ASSERT_EQ(::stat(song.c_str(), &info), 0);
  // Checked against the system's own device and inode too, as two identities could agree and both
  // be wrong.
  EXPECT_TRUE(bySource.identity == (FileIdentity{info.st_dev, info.st_ino}));
  fs::remove_all(folder);
}

}  // namespace
