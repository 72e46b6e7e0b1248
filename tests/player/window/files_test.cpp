// Files that cannot be played, and the ways an open file is closed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QLabel>
#include <cstdio>
#include <fstream>

#include "platform/dsound/dsound.h"
#include "platform/dsound/faults/fault_injection.h"
#include "platform/dsound/output/output.h"
#include "platform/dsound/output/output_selection.h"
#include "platform/forms/application.h"
#include "tests/player/ui_doubles.h"
#include "tests/player/window/player_fixture.h"
#include "tests/support/hostile_files.h"

namespace {

// Opens playable, damaged and out-of-range files through the menu, then checks what the form,
// feeder, channel and message record hold after a refusal, a replacement or a close.
// ExpectNothingOpen is the common picture of a form without a file. Tests that play call
// CountPasses before the play command and then pull sound from the virtual output, usually by
// halves of the play buffer, which is what this constant measures in bytes. The last two tests
// cover teardown: the order in which a closing window lets go of things, and an engine failure in
// the middle of an open.
constexpr size_t kHalf = TForm1::kBufferBytes / 2;

class Files : public PlayerTest {
 protected:
  // `chosen` is what Label1 must show: the path that was tried after a refused open, or the
  // placeholder text after a close. The form's wave data and the channel's wave are checked
  // separately, because a channel that kept its pointer would refer to a buffer the form has
  // already given up.
  void ExpectNothingOpen(const std::string& chosen) {
    TForm1& f = form();
    EXPECT_FALSE(TForm1Probe::Opened(f));
    EXPECT_FALSE(f.GroupBox1.Enabled());
    EXPECT_EQ(TForm1Probe::WaveData(f), nullptr);
    EXPECT_FALSE(TForm1Probe::Feeder(f).IsOpen());
    EXPECT_EQ(channel().Wave(), nullptr);
    EXPECT_EQ(f.Label1.Caption(), chosen);
    EXPECT_EQ(f.Label7.Caption(), "Closed");
  }
};

// The sound server lists the stream under the track's title, else under the
// file's name, always in UTF-8.
TEST_F(Files, TheStreamIsNamedAfterTheTitleOrTheFile) {
  const std::vector<uint8_t> plain = MakeOgg({.channels = 2, .rate = 44100, .frames = 4410});
  // The bytes e9 and ff do not form valid UTF-8 here, so this name cannot be passed on as it is;
  // each of them is expected as one replacement character, ef bf bd.
  const std::string odd = testing::TempDir() + "/caf\xe9 \xff.ogg";
  {
    // The inner block closes the stream, so the bytes are on disk before the form opens the file.
    std::ofstream out(odd, std::ios::binary);
    out.write(reinterpret_cast<const char*>(plain.data()),
              static_cast<std::streamsize>(plain.size()));
  }
  struct Case {
    std::string path;
    std::string name;
  };
  const std::string untitled = WriteFile(plain);
  // The first case shows the choice among tags: the empty title is passed over, the key matches in
  // either case, and the first title with text wins over "later". All cases use one form, so each
  // open also has to replace the previous name.
  const Case cases[] = {
      {WriteFile(MakeOgg({.channels = 2,
                          .rate = 44100,
                          .frames = 4410,
                          .tags = {{"title", ""}, {"TITLE", "曲の名前"}, {"TITLE", "later"}}})),
       "曲の名前"},
      {untitled, untitled.substr(untitled.rfind('/') + 1)},
      {odd, "caf\xef\xbf\xbd \xef\xbf\xbd.ogg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    OpenThroughMenu(c.path);
    EXPECT_EQ(dsound::StreamName(), c.name);
  }
  std::remove(odd.c_str());
}

TEST_F(Files, AFileThatCannotBePlayedIsReportedAndLeavesNothingOpen) {
  const std::vector<uint8_t> good = MakeOgg({.channels = 2, .rate = 44100, .frames = 20000});
  std::vector<uint8_t> notOgg;
  for (int i = 0; i < 100; ++i) {
    for (const char c : std::string("this is not an ogg file\n"))
      notOgg.push_back(static_cast<uint8_t>(c));
  }
  // An Ogg Vorbis stream's first page takes 58 bytes: 27 of header, one segment length and the
  // 30-byte identification packet. Sixty bytes therefore start like a real stream but lack the
  // remaining headers.
  const std::vector<uint8_t> truncated(good.begin(), good.begin() + 60);
  const std::string missing = testing::TempDir() + "/no-such-file.ogg";

  struct Case {
    const char* name;
    std::string path;
    std::string message;
  };
  const std::string notOggPath = WriteFile(notOgg);
  const std::string truncatedPath = WriteFile(truncated);
  // Two wordings are told apart: a path that cannot be opened at all, and a file that opens but is
  // not usable as Ogg Vorbis. Bad rates fall under the second.
  std::vector<Case> cases = {
      {"not an Ogg Vorbis stream", notOggPath,
       "ファイル " + notOggPath + " はOggVorbisファイルとして開けません"},
      {"damaged headers", truncatedPath,
       "ファイル " + truncatedPath + " はOggVorbisファイルとして開けません"},
      {"missing", missing, "ファイル " + missing + " は開けません"},
  };
  // Rates no wave buffer of the platform can play.
  for (const uint32_t rate : {1u, 99u, 200001u, 2147483647u}) {
    const std::string path = WriteFile(test_support::withSampleRate(good, rate));
    cases.push_back(
        {"a rate out of range", path, "ファイル " + path + " はOggVorbisファイルとして開けません"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenThroughMenu(WriteFile(good));  // an open file is closed by the attempt
    ASSERT_TRUE(TForm1Probe::Opened(form()));
    // Drops whatever the good open recorded, so the single message counted below belongs to the
    // refused file.
    test_doubles::TakeMessages();
    OpenThroughMenu(c.path);
    const auto messages = test_doubles::TakeMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, forms::MessageKind::Error);
    EXPECT_EQ(messages[0].text, c.message);
    ExpectNothingOpen(c.path);
  }
}

// The link behind a first link of 600 KB, which the check before the open
// does not reach, is checked once the open has found it: the window refuses
// the file as one it cannot open instead of dying or hanging as it plays.
TEST_F(Files, ALinkTheLibraryCannotSurviveBehindARealSongIsRefused) {
  for (const test_support::UnsurvivableShape& shape : test_support::unsurvivableShapes()) {
    SCOPED_TRACE(shape.name);
    const std::string path = WriteFile(test_support::afterARealLink(shape.make()));
    test_doubles::TakeMessages();
    OpenThroughMenu(path);
    const auto messages = test_doubles::TakeMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "ファイル " + path + " はOggVorbisファイルとして開けません");
    // The library's open had already succeeded when the refusal came, so this also checks that a
    // finished open is undone.
    ExpectNothingOpen(path);
  }
}

// One page after the song's end-of-stream page claims 99,999,999 frames: the
// window shows the song's own length.
TEST_F(Files, APageAfterTheEndOfStreamDoesNotLengthenTheSong) {
  // 132300 frames at 44100 are exactly 3 seconds, which allows the exact comparison below. Taking
  // the stray page's claim would give about 2267.6 seconds.
  OpenThroughMenu(WriteFile(test_support::withStrayPageAfterTheEnd(
      MakeOgg({.channels = 2, .rate = 44100, .frames = 44100 * 3}), 99999999)));
  ASSERT_TRUE(TForm1Probe::Opened(form()));
  // The -1 asks for the total over all links, so a length added behind the song would show up
  // here.
  const double length = TForm1Probe::Feeder(form()).WithDecoder(
      [](OggVorbis_File& vf) { return OggVorbisUnit::ov_time_total(&vf, -1); });
  EXPECT_EQ(length, 3.0);
}

TEST_F(Files, TheFileNamesTooltipShowsTheWholeOfALongPath) {
  const std::vector<uint8_t> good = MakeOgg({.channels = 2, .rate = 44100, .frames = 20000});
  const test_support::TempFile file(good, "-" + std::string(120, 'n') + ".ogg");
  auto* label = form().Window()->findChild<QLabel*>("Label1");
  ASSERT_NE(label, nullptr);
  // A precondition: if the path fitted the label, the tooltip would not be needed and the test
  // would show little.
  ASSERT_GT(label->fontMetrics().horizontalAdvance(QString::fromStdString(file.path())),
            label->width())
      << "the path is cut off at the label's end";
  const std::string missing = file.path() + "-gone.ogg";
  // The tooltip follows the chosen path even when the open fails, just as the label does; the
  // missing file's error box is discarded.
  for (const std::string& path : {file.path(), missing}) {
    SCOPED_TRACE(path);
    OpenThroughMenu(path);
    test_doubles::TakeMessages();
    EXPECT_EQ(label->toolTip().toStdString(), path);
  }
  form().Close1.Click();
  EXPECT_TRUE(label->toolTip().isEmpty()) << label->toolTip().toStdString();
}

TEST_F(Files, StreamsAtTheEdgesOfThePlatformsRatesOpen) {
  const std::vector<uint8_t> ogg = MakeOgg({.channels = 2, .rate = 44100, .frames = 20000});
  for (const uint32_t rate : {100u, 200000u}) {
    SCOPED_TRACE(rate);
    // Only the declared rate changes; the encoded audio is the same for both edges.
    OpenThroughMenu(WriteFile(test_support::withSampleRate(ogg, rate)));
    EXPECT_TRUE(test_doubles::TakeMessages().empty());
    ASSERT_TRUE(TForm1Probe::Opened(form()));
    EXPECT_EQ(TForm1Probe::WaveData(form())->Format().nSamplesPerSec, rate);
    EXPECT_EQ(form().Label10.Caption(), rate == 100 ? "0.100 KHz" : "200.000 KHz");
  }
}

TEST_F(Files, AFileOfTwoGibibytesIsRefused) {
  const std::string path = testing::TempDir() + "/two-gibibytes.ogg";
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // The size is 2147483648, one more than a signed 32-bit integer holds. The shift is done in
  // off_t because shifting an int that far would overflow.
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 31), 0);  // sparse: no disk is used
  ::close(fd);
  OpenThroughMenu(path);
  // Removed before the assertions, as a failing ASSERT returns at once and would leave the file
  // behind.
  std::remove(path.c_str());
  const auto messages = test_doubles::TakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_FALSE(messages[0].text.empty());
  ExpectNothingOpen(path);
}

TEST_F(Files, DamageInsideTheAudioPlaysOnWithoutAReport) {
  std::vector<uint8_t> ogg = MakeOgg({.channels = 2, .rate = 44100, .frames = 44100 * 3});
  // XOR with a nonzero constant changes each of the 400 bytes, whatever it held. Starting at the
  // middle of the file keeps the headers intact, so the open itself succeeds.
  for (size_t i = ogg.size() / 2; i < ogg.size() / 2 + 400; ++i) ogg[i] ^= 0x5A;
  OpenThroughMenu(WriteFile(ogg));
  ASSERT_TRUE(TForm1Probe::Opened(form()));
  CountPasses();
  form().N2.Click();
  // Render counts frames and kHalf counts bytes; at 4 bytes per 16-bit stereo frame this is ten
  // halves. The check below skips the first two, a whole buffer, and wants sound after them.
  const std::vector<uint8_t> heard = Render(kHalf / 4 * 10);
  EXPECT_TRUE(
      std::any_of(heard.begin() + 2 * kHalf, heard.end(), [](uint8_t b) { return b != 0; }));
  EXPECT_TRUE(test_doubles::TakeMessages().empty());
}

TEST_F(Files, OpeningAnotherFileWhilePlayingStopsAndClosesTheFirst) {
  OpenThroughMenu(WriteFile(MakeOgg({.channels = 2, .rate = 44100, .frames = 44100 * 2})));
  CountPasses();
  form().N2.Click();
  Render(kHalf / 4 * 3);
  // The second file differs in both channels and rate, so a format or label left over from the
  // first would be noticed.
  OpenThroughMenu(WriteFile(MakeOgg({.channels = 1, .rate = 22050, .frames = 22050})));
  EXPECT_TRUE(TForm1Probe::Opened(form()));
  EXPECT_EQ(channel().GetStatus(), 0u) << "nothing plays until a play command";
  EXPECT_EQ(channel().Wave(), TForm1Probe::WaveData(form()));
  EXPECT_EQ(form().Label10.Caption(), "22.050 KHz");
  // The new stream starts from its own beginning; the position reached in the first file must not
  // carry over.
  EXPECT_EQ(DecoderSample(form()), 0);
}

TEST_F(Files, TheCloseItemWhilePlayingStopsAndFreesEverything) {
  OpenThroughMenu(WriteFile(MakeOgg({.channels = 2, .rate = 44100, .frames = 44100 * 2})));
  CountPasses();
  form().N3.Click();
  // Five halves are more than the whole buffer, so the close comes after refills have taken place.
  Render(kHalf / 4 * 5);
  form().Close1.Click();
  ExpectNothingOpen("ファイルが指定されていません。");
  EXPECT_EQ(channel().GetStatus(), 0u);
  // The output goes on with nothing to play.
  const std::vector<uint8_t> after = dsound::ActiveVirtualOutput()->advance(4410);
  // Pure silence shows that no channel goes on playing the buffer that was closed.
  EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](uint8_t b) { return b == 0; }));
}

// At ov_clear: whether channel 0 had stopped and the libraries were loaded.
struct ClearWitness {
  // Holds the library's function while Clear stands in the table. If the entry is declared as a
  // reference, stripping it makes this a copy; an alias would point back to Clear after the swap
  // and recurse without end.
  static inline std::remove_reference_t<decltype(OggVorbisUnit::ov_clear)> real = nullptr;
  static inline TZELKChannel* channel = nullptr;
  static inline int clears = 0;
  static inline bool stoppedFirst = false;
  static inline bool librariesLoaded = false;
  // The table holds a plain function pointer, so the witness keeps its findings in statics. It
  // reads the channel and the library handle first and then calls the real function, so the
  // decoder is still freed.
  static int Clear(OggVorbis_File* vf) {
    ++clears;
    stoppedFirst = channel->GetStatus() == 0;
    librariesLoaded = OggVorbisUnit::VorbisFileHandle != nullptr;
    return real(vf);
  }
};

TEST_F(Files, ClosingTheWindowWhilePlayingStopsClearsFreesThenReleasesTheLibraries) {
  OpenThroughMenu(WriteFile(MakeOgg({.channels = 2, .rate = 44100, .frames = 44100 * 2})));
  CountPasses();
  // The 66150 frames pulled below are 1.5 seconds of a 2-second song, so the channel is still
  // playing when the form goes; otherwise finding it stopped would prove nothing.
  form().N2.Click();
  // Left without waiting for the last refills: the window goes while the
  // notification thread may still be in a pass.
  dsound::ActiveVirtualOutput()->advance(22050 * 3);
  // Saved before the entry is replaced, and only after the open, which needs the real table.
  ClearWitness::real = OggVorbisUnit::ov_clear;
  ClearWitness::channel = &channel();
  ClearWitness::clears = 0;
  OggVorbisUnit::ov_clear = &ClearWitness::Clear;
  FForm.reset();
  // Exactly one: none would leak the decoder's state, and a second call would mean the close ran
  // twice.
  EXPECT_EQ(ClearWitness::clears, 1);
  EXPECT_TRUE(ClearWitness::stoppedFirst);
  EXPECT_TRUE(ClearWitness::librariesLoaded);
  EXPECT_EQ(OggVorbisUnit::VorbisFileHandle, nullptr);
  // The entry being null also means the witness is gone from the table, so the test has nothing to
  // restore.
  EXPECT_EQ(OggVorbisUnit::ov_clear, nullptr) << "the table was cleared after the close";
}

// An engine failure after the decoder took the stream and before the file
// counts as open ends the program through the shutdown; what the open made
// (the decoder's state, the stream, the file's bytes) is released on the way,
// which the AddressSanitizer build's leak check at the exit sees.
TEST(FilesDeathTest, AnEngineFailureDuringTheOpenEndsTheProgramAndLeaksNothing) {
  using dsound::faults::Op;
  struct Case {
    const char* name;
    Op op;
    // Which call of `op` is to fail, counting from 1.
    unsigned nth;
    bool fileOpenBefore;
  };
  // The steps of an open, each failing in turn, so each row leaves more behind to release. The
  // last row repeats the first write with an earlier file already open.
  const Case cases[] = {
      {"creating the wave buffer", Op::CreateSoundBuffer, 1, false},
      {"its notification interface", Op::QueryInterface, 1, false},
      {"its notification positions", Op::SetNotificationPositions, 1, false},
      {"the first write", Op::Lock, 1, false},
      {"the first write, another file open before", Op::Lock, 1, true},
  };
  test_support::TempFile file(
      test_support::makeOgg({.channels = 2, .rate = 44100, .frames = 44100}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The block runs in a child process. Shutdown is expected to end it with code 0; if the click
    // returned, the child would print "went on" and exit with 5, so surviving the failure cannot
    // pass for a proper end.
    EXPECT_EXIT(
        {
          forms::Application().RegisterShutdown();
          forms::Application().CreateForm(Form1);
          if (c.fileOpenBefore) {
            // This first open runs before the failure is armed, so it succeeds and the failure
            // strikes the second one.
            test_doubles::QueueDialogAnswer(file.path());
            Form1->OggVorbis1.Click();
          }
          dsound::faults::FailCall(c.op, DSERR_GENERIC, c.nth);
          test_doubles::QueueDialogAnswer(file.path());
          Form1->OggVorbis1.Click();
          std::fputs("went on\n", stderr);
          std::exit(5);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
