// Writing loop tags into a file on disk: the file is replaced whole through a
// link, keeps its permissions, owner and attributes, nothing else appears in
// its folder, also when the write is refused; a file another program changes
// meanwhile is that program's; a file whose comments stay is not touched; a
// loop is judged by the samples the stream holds; leading bytes are kept.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "player/loops/loop_tag_edit.h"
#include "player/loops/loop_tag_error.h"
#include "player/loops/loop_tag_file.h"
#include "player/loops/loop_tag_messages.h"
#include "player/output/output_file.h"
#include "tests/player/loops/decoded_loop.h"
#include "tests/support/decoder_libraries.h"
#include "tests/support/ogg_craft.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/reference_decoder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Samples in the song that SetUp writes. Loops are picked against it: 1000 + 20000 = 21000 fits in
// 44100, while 40000 + 10000 = 50000 runs past the end.
constexpr int64_t kFrames = 44100;

// Gives each test a fresh folder that holds just music.ogg, and keeps the same bytes in FOriginal.
// Since the starting contents are known, a test can compare the whole folder and the whole file
// afterwards.
class LoopTagFile : public testing::Test {
 protected:
  void SetUp() override {
    test_support::ensureDecoderLibraries();
    // mkdtemp replaces the six X's in place, so the path has to be a writable string and not a
    // temporary's c_str().
    std::string name = (fs::temp_directory_path() / "loop-tag-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    FFolder = name;
    FOriginal = test_support::makeOgg({.frames = kFrames});
    Write(FFolder / "music.ogg", FOriginal);
  }
  void TearDown() override {
    // One test takes the write permission off the folder. Without it remove_all could not unlink
    // the files inside.
    fs::permissions(FFolder, fs::perms::owner_all);
    fs::remove_all(FFolder);
  }

  // Opening the stream truncates an existing file in place, so the name keeps its inode. The
  // temporary stream is closed at the end of the statement, so the bytes can be read back as soon
  // as this returns.
  static void Write(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  static Bytes Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Directory order is unspecified, so the names go into a sorted set that compares directly with
  // an expected one. Dot files are listed too, so a hidden temporary file left behind would show.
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
  // The link text is relative and resolves against the link's own folder. read_symlink returns
  // that text unchanged, so a link rewritten with a full path would fail below.
  fs::create_symlink("music.ogg", link);
  // A mode unlike the 0644 that a new file commonly gets, so a replacement that did not take over
  // the mode would be noticed.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

  WriteLoopTags(link.string(), TLoopTag{1000, 20000});
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "music.ogg");
  // The expected bytes come from the in-memory edit of the same song, which ties the file on disk
  // to RewriteLoopTags byte for byte.
  EXPECT_EQ(Read(target), RewriteLoopTags(FOriginal, TLoopTag{1000, 20000}, kFrames));
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(Names(), (std::set<std::string>{"link.ogg", "music.ogg"}));

  // The song started without loop tags, so clearing them has to give back the first bytes exactly.
  WriteLoopTags(link.string(), std::nullopt);
  EXPECT_EQ(Read(target), FOriginal);
}

TEST_F(LoopTagFile, ARefusedWriteLeavesTheFileAndNothingBeside) {
  const fs::path target = FFolder / "music.ogg";
  // 40000 + 10000 = 50000 is past the 44100 samples, so this is refused for the loop itself; the
  // next call is refused for its path.
  EXPECT_THROW(WriteLoopTags(target.string(), TLoopTag{40000, 10000}), ELoopTagError);
  EXPECT_THROW(WriteLoopTags((FFolder / "missing.ogg").string(), TLoopTag{0, 1}), ELoopTagError);
  EXPECT_EQ(Read(target), FOriginal);
  EXPECT_EQ(Names(), (std::set<std::string>{"music.ogg"}));

  // A folder where nothing can be made; the superuser could make it anyway.
  if (::geteuid() == 0) return;
  // Read and execute still let the song be found and read, but no entry can be created or renamed
  // here. The loop {0, 1} is valid, so the refusal comes from the folder.
  fs::permissions(FFolder, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(WriteLoopTags(target.string(), TLoopTag{0, 1}), ELoopTagError);
  EXPECT_EQ(Read(target), FOriginal);
  EXPECT_EQ(Names(), (std::set<std::string>{"music.ogg"}));
}

// What another program does while the new file is written.
TEST_F(LoopTagFile, AChangeDuringTheWriteIsKeptAndTheWriteRefused) {
  // A shorter song with another tone, so its bytes cannot be mistaken for the original or for a
  // tagged copy of it.
  const Bytes other = test_support::makeOgg({.frames = 4410, .firstTone = 5});
  const fs::path song = FFolder / "music.ogg";
  const struct {
    const char* name;
    // Run from the commit hook. It captures by reference, so it acts on the folder as rebuilt for
    // the current case.
    std::function<void()> change;
    fs::path written;  // what the write was asked to tag
    fs::path changed;  // what the other program left, which must stay
  } cases[] = {
      {"truncated", [&] { fs::resize_file(song, 100); }, song, song},
      {"copied over", [&] { Write(song, other); }, song, song},
      {"moved onto its name",
       [&] {
         // The rename puts a different inode under the song's name in one step, while the case
         // above rewrites the bytes of the same inode.
         Write(FFolder / "incoming.ogg", other);
         fs::rename(FFolder / "incoming.ogg", song);
       },
       song, song},
      {"a link pointed at another file",
       [&] {
         // From here link.ogg resolves to other.ogg. That is why `written` and `changed` differ in
         // this case: the write was asked for through the link, and the file now behind it must
         // stay.
         fs::remove(FFolder / "link.ogg");
         fs::create_symlink("other.ogg", FFolder / "link.ogg");
       },
       FFolder / "link.ogg", FFolder / "other.ogg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case leaves its changes behind, so the folder is emptied and rebuilt. create_symlink
    // fails on a name that exists, and remove takes away a link itself, not its target.
    for (const fs::directory_entry& entry : fs::directory_iterator(FFolder)) {
      fs::remove(entry.path());
    }
    Write(song, FOriginal);
    Write(FFolder / "other.ogg", other);
    fs::create_symlink("music.ogg", FFolder / "link.ogg");
    Bytes left;
    // `left` is read right after the change and before the writer carries on, so it records
    // exactly what the other program left.
    OutputFile::SetBeforeCommitHook([&] {
      c.change();
      left = Read(c.changed);
    });
    try {
      WriteLoopTags(c.written.string(), TLoopTag{1000, 20000});
      ADD_FAILURE() << "written over another program's change";
    } catch (const ELoopTagError& error) {
      // Only a refusal from the output step carries an output error, so this shows that the change
      // was caught there and not while the song was read.
      ASSERT_TRUE(error.Output().has_value()) << error.what();
      EXPECT_EQ(error.Output()->Problem(), EOutputFileError::TProblem::Changed);
      EXPECT_EQ(LoopTagErrorInJapanese(error),
                "書き込み中にファイルが別のプログラムによって変更または置き換えられました。"
                "そちらの内容を残しました。");
    }
    // The hook refers to `left` and `c`, which end with this pass of the loop, so it is taken out
    // before they go.
    OutputFile::SetBeforeCommitHook(nullptr);
    EXPECT_TRUE(Read(c.changed) == left) << "the other program's file";
    // In the link case the song was the link's first target, and it must not have been tagged
    // either.
    if (c.changed != song) {
      EXPECT_TRUE(Read(song) == FOriginal);
    }
    EXPECT_EQ(Names(), (std::set<std::string>{"link.ogg", "music.ogg", "other.ogg"}));
  }
}

TEST_F(LoopTagFile, AFileChangedSinceTheEditorReadItIsKept) {
  const fs::path song = FFolder / "music.ogg";
  // The version is taken before the swap and handed to the write as what the editor saw.
  const std::optional<FileVersion> read = FileVersionAt(song.string());
  const Bytes other = test_support::makeOgg({.frames = 4410, .firstTone = 5});
  Write(FFolder / "other.ogg", other);
  fs::rename(FFolder / "other.ogg", song);
  try {
    // {0, 100} fits in the 4410 samples of the new song, so the loop gives no reason to refuse;
    // only the version does.
    WriteLoopTags(song.string(), TLoopTag{0, 100}, read);
    ADD_FAILURE() << "written into a replaced file";
  } catch (const ELoopTagError& error) {
    EXPECT_EQ(error.Problem(), TLoopTagProblem::ChangedSinceRead);
  }
  EXPECT_TRUE(Read(song) == other);
}

TEST_F(LoopTagFile, KeepsTheOwnerTheAttributesAndRefusesToPartHardLinks) {
  const fs::path song = FFolder / "music.ogg";
  // The value is one byte without a terminator. The temporary folder's file system has to support
  // user attributes, or the test stops here.
  ASSERT_EQ(::lsetxattr(song.c_str(), "user.rating", "5", 1, 0), 0);
  // Giving a file to another owner needs the superuser. Other users skip the owner checks but
  // still run the attribute and hard link ones.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(song.c_str(), 1234, 5678), 0);
  }
  WriteLoopTags(song.string(), TLoopTag{1000, 20000});
  struct stat status {};
  ASSERT_EQ(::stat(song.c_str(), &status), 0);
  if (::geteuid() == 0) {
    EXPECT_EQ(status.st_uid, 1234u);
    EXPECT_EQ(status.st_gid, 5678u);
  }
  // The zeroed buffer supplies the terminator that the stored value lacks, so it can be read as a
  // string.
  char rating[8] = {};
  EXPECT_EQ(::lgetxattr(song.c_str(), "user.rating", rating, sizeof rating), 1);
  EXPECT_EQ(std::string(rating), "5");

  const Bytes tagged = Read(song);
  fs::create_hard_link(song, FFolder / "second name.ogg");
  try {
    // The song has loop tags at this point, so clearing them is a real change. Replacing the file
    // under one name would leave the old contents under the other.
    WriteLoopTags(song.string(), std::nullopt);
    ADD_FAILURE() << "a hard link parted";
  } catch (const ELoopTagError& error) {
    EXPECT_NE(std::string(error.what()).find("hard links"), std::string::npos) << error.what();
  }
  EXPECT_TRUE(Read(song) == tagged);
  EXPECT_TRUE(Read(FFolder / "second name.ogg") == tagged);
}

// Not rewritten at all: the same file, untouched since.
TEST_F(LoopTagFile, ACommentThatWouldNotChangeLeavesTheFileUntouched) {
  const fs::path song = FFolder / "music.ogg";
  // Access and modification times, both 1,000,000 seconds after the epoch. A rewritten file would
  // carry the current time instead.
  const struct timespec long_ago[2] = {{1'000'000, 0}, {1'000'000, 0}};
  for (const std::optional<TLoopTag>& loop :
       {std::optional<TLoopTag>{}, std::optional<TLoopTag>{TLoopTag{1000, 20000}}}) {
    SCOPED_TRACE(loop ? "setting the loop it has" : "clearing a file without loop tags");
    // The empty loop comes first, while the song has no tags. For the second, this call writes the
    // tags, so that the call being tested has nothing to change.
    if (loop) WriteLoopTags(song.string(), loop);
    ASSERT_EQ(::utimensat(AT_FDCWD, song.c_str(), long_ago, 0), 0);
    // Taken after utimensat, since setting the times itself alters the file's status.
    const std::optional<FileVersion> before = FileVersionAt(song.string());
    WriteLoopTags(song.string(), loop);
    EXPECT_EQ(FileVersionAt(song.string()), before);
  }
}

// The last page's granule position says the stream is a billion samples
// long; its packets hold what the encoder put in them.
TEST_F(LoopTagFile, ALoopIsJudgedByTheSamplesTheStreamHolds) {
  Bytes damaged = FOriginal;
  size_t last = 0;
  // Keeps the position of the last "OggS", the capture pattern that opens a page. The position is
  // stored in bytes 6 to 13 of the page, lowest byte first: 1,000,000,000 is 0x3B9ACA00, so they
  // become 00 CA 9A 3B and four zeros.
  for (size_t at = 0; at + 4 <= damaged.size(); ++at) {
    if (std::equal(damaged.begin() + at, damaged.begin() + at + 4, "OggS")) last = at;
  }
  for (int i = 0; i < 8; ++i)
    damaged[last + 6 + i] = static_cast<uint8_t>(uint64_t{1'000'000'000} >> (8 * i));
  // The checksum covers the page header too, so without this the page would count as corrupt and
  // the stated length would not be tested.
  test_support::repairOggPageChecksums(damaged);
  const fs::path song = FFolder / "music.ogg";
  Write(song, damaged);
  try {
    WriteLoopTags(song.string(), TLoopTag{1'000'000'000, 5000});
    ADD_FAILURE() << "a loop past the audio was taken";
  } catch (const ELoopTagError& error) {
    EXPECT_EQ(error.Problem(), TLoopTagProblem::LoopOutside);
    // The count reported is what the reference decoder gets out of the packets, not the billion in
    // the page header.
    EXPECT_EQ(error.Loop().samples, test_support::referenceDecode(damaged).links.at(0).frames());
  }
  EXPECT_TRUE(Read(song) == damaged);
  // 44100 - 5000 = 39100, so the loop ends exactly on the last sample's end, which is allowed.
  WriteLoopTags(song.string(), TLoopTag{kFrames - 5000, 5000});
  EXPECT_EQ(DecodedLoop(Read(song)).value().start, kFrames - 5000);
}

// Files that play: bytes before the first page are kept and the tags
// written; a video stream before the Vorbis one is refused for what it is.
TEST_F(LoopTagFile, LeadingBytesAreKeptAndAVideoFirstIsNamed) {
  const fs::path song = FFolder / "music.ogg";
  for (size_t leading : {size_t{66}, size_t{60'000}}) {
    SCOPED_TRACE(leading);
    Bytes file(leading, 0);
    // Gives 1, 8, 15 and so on, wrapping at 256. Neighbours always differ, so the run cannot
    // contain "OggS" with its two equal letters and be taken for a page.
    for (size_t i = 0; i < leading; ++i) file[i] = static_cast<uint8_t>(i * 7 + 1);
    file.insert(file.end(), FOriginal.begin(), FOriginal.end());
    ASSERT_EQ(test_support::referenceDecode(file).links.at(0).frames(), kFrames)
        << "the decoder plays it";
    Write(song, file);
    WriteLoopTags(song.string(), TLoopTag{1000, 20000});
    const Bytes tagged = Read(song);
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(leading),
                           tagged.begin()));
    // The tag holds a start and a length, the decoded loop a start and an end: 1000 + 20000 =
    // 21000.
    EXPECT_EQ(DecodedLoop(tagged), (SampleLoop{1000, 21000}));
    EXPECT_TRUE(test_support::referenceDecode(tagged).pcmBytes() ==
                test_support::referenceDecode(file).pcmBytes());
  }

  // 0x80 followed by "theora" is how a Theora identification header begins; zeros fill it up to 42
  // bytes.
  std::vector<uint8_t> theora = {0x80, 't', 'h', 'e', 'o', 'r', 'a', 3, 2, 1};
  theora.resize(42, 0);
  // A video stream and another stream's first page before the Vorbis one.
  Bytes videoFirst = test_support::pageBytes({.serial = 77, .flags = 2, .pieces = {theora}});
  // Flag 2 marks the first page of a logical stream. Ogg puts these pages ahead of the streams'
  // other pages, so both go before the song, each with its own serial number.
  const Bytes skeleton = test_support::pageBytes(
      {.serial = 78, .flags = 2, .pieces = {{'f', 'i', 's', 'h', 'e', 'a', 'd', 0}}});
  videoFirst.insert(videoFirst.end(), skeleton.begin(), skeleton.end());
  videoFirst.insert(videoFirst.end(), FOriginal.begin(), FOriginal.end());
  // Shows that the file plays in full, so the refusal below is about tagging it and not about a
  // broken file.
  ASSERT_EQ(test_support::referenceDecode(videoFirst).links.at(0).frames(), kFrames)
      << "the decoder plays it";
  Write(song, videoFirst);
  try {
    WriteLoopTags(song.string(), TLoopTag{1000, 20000});
    ADD_FAILURE() << "not refused";
  } catch (const ELoopTagError& error) {
    EXPECT_EQ(error.Problem(), TLoopTagProblem::OtherStream) << error.what();
    // The file does hold a Vorbis stream, so the message must not deny that.
    EXPECT_EQ(std::string(error.what()).find("not an Ogg Vorbis"), std::string::npos);
  }
  EXPECT_TRUE(Read(song) == videoFirst);
}

}  // namespace
