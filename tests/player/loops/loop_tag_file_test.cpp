// Writing loop tags into a file on disk: the file is replaced whole through a
// link, keeps its permissions, and nothing else appears in its folder, also
// when the write is refused.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "player/loops/loop_tag_edit.h"
#include "player/loops/loop_tag_error.h"
#include "player/loops/loop_tag_file.h"
#include "tests/support/decoder_libraries.h"
#include "tests/support/ogg_fixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int64_t kFrames = 44100;

class LoopTagFile : public testing::Test {
 protected:
  void SetUp() override {
    test_support::ensureDecoderLibraries();
    std::string name = (fs::temp_directory_path() / "loop-tag-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    FFolder = name;
    FOriginal = test_support::makeOgg({.frames = kFrames});
    Write(FFolder / "music.ogg", FOriginal);
  }
  void TearDown() override {
    fs::permissions(FFolder, fs::perms::owner_all);
    fs::remove_all(FFolder);
  }

  static void Write(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  static Bytes Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(FFolder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::path FFolder;
  Bytes FOriginal;
};

TEST_F(LoopTagFile, WritesThroughALinkKeepingTheLinkAndTheTargetsPermissions) {
  const fs::path target = FFolder / "music.ogg";
  const fs::path link = FFolder / "link.ogg";
  fs::create_symlink("music.ogg", link);
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

  WriteLoopTags(link.string(), TLoopTag{1000, 20000});
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "music.ogg");
  EXPECT_EQ(Read(target), RewriteLoopTags(FOriginal, TLoopTag{1000, 20000}, kFrames));
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(Names(), (std::set<std::string>{"link.ogg", "music.ogg"}));

  WriteLoopTags(link.string(), std::nullopt);
  EXPECT_EQ(Read(target), FOriginal);
}

TEST_F(LoopTagFile, ARefusedWriteLeavesTheFileAndNothingBeside) {
  const fs::path target = FFolder / "music.ogg";
  EXPECT_THROW(WriteLoopTags(target.string(), TLoopTag{40000, 10000}), ELoopTagError);
  EXPECT_THROW(WriteLoopTags((FFolder / "missing.ogg").string(), TLoopTag{0, 1}), ELoopTagError);
  EXPECT_EQ(Read(target), FOriginal);
  EXPECT_EQ(Names(), (std::set<std::string>{"music.ogg"}));

  // A folder where nothing can be made; the superuser could make it anyway.
  if (::geteuid() == 0) return;
  fs::permissions(FFolder, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(WriteLoopTags(target.string(), TLoopTag{0, 1}), ELoopTagError);
  EXPECT_EQ(Read(target), FOriginal);
  EXPECT_EQ(Names(), (std::set<std::string>{"music.ogg"}));
}

}  // namespace
