// The window on the desktop, in process: a file given at start or dropped on
// the window opens as the File menu's open item opens it and plays as Play
// plays it, the loop start box
// keeps taking dropped text, a missing sound device is reported once, and the
// MPRIS player runs the window's own commands and reads its state.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <string_view>

#include "platform/dsound/faults/fault_injection.h"
#include "platform/forms/message_box.h"
#include "player/desktop/desktop_session.h"
#include "player/desktop/window_mpris.h"
#include "tests/player/ui_doubles.h"
#include "tests/player/window/player_fixture.h"
#include "tests/support/scripted_tells.h"

namespace {

using mpris::PlaybackStatus;

// Serves the events waiting now, so that what was queued for "once the
// window shows" has run.
void ServeEvents() {
  // Qt delivers posted events of equal priority in the order they were posted. Once this flag is
  // set, whatever was queued earlier on this thread has therefore run too.
  bool served = false;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { served = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(test_doubles::WaitUntil([&] { return served; }));
}

// Tests of files that reach the window from outside: given at start, or dropped on it. The helpers
// make the files, send the drag events and check what a successful open leaves behind.
class Desktop : public PlayerTest {
 protected:
  // The window as the program starts it, without a bus: drops and the
  // desktop entry's names.
  void SetUp() override {
    // The base set-up comes first because AttachDesktop works on the form.
    PlayerTest::SetUp();
    AttachDesktop(form(), std::nullopt);
  }

  // The default of 44100 frames at 44100 Hz is one second of sound. ExpectPlaying relies on this
  // rate, so a song made otherwise would fail its checks of the caption and the wave format.
  std::string Song(int64_t frames = 44100) {
    return WriteFile(MakeOgg({.channels = 2, .rate = 44100, .frames = frames}));
  }

  // Readable text with no Ogg page in it: the file exists and can be read, so the open has to fail
  // on its content and not on its path.
  std::string NotOgg() {
    const std::string_view text = "this is not an ogg file\n";
    return WriteFile(std::vector<uint8_t>(text.begin(), text.end()));
  }

  // Holds for files made by Song(), whatever their length. The ASSERT in the middle guards the
  // pointer used on the next line; it leaves just this helper, so the calling test goes on after
  // such a failure.
  void ExpectPlaying(const std::string& path) {
    EXPECT_TRUE(TForm1Probe::Opened(form()));
    EXPECT_EQ(form().Label1.Caption(), path);
    EXPECT_EQ(form().Label7.Caption(), "Opened");
    EXPECT_EQ(form().Label10.Caption(), "44.100 KHz");
    ASSERT_NE(TForm1Probe::WaveData(form()), nullptr);
    EXPECT_EQ(TForm1Probe::WaveData(form())->Format().nSamplesPerSec, 44100u);
    EXPECT_NE(channel().GetStatus(), 0u) << "opened and played";
    // Tells an ordinary play from a looped one, which the channel's status alone would not show.
    EXPECT_FALSE(TForm1Probe::LoopPlay(form())) << "played as Play plays it";
  }

  // A drag over the window and its drop; whether each was accepted.
  std::pair<bool, bool> DragAndDrop(const QMimeData& data) {
    // The events go straight to the widget, so no window system or real mouse is needed.
    QWidget* window = form().Window();
    const QPoint inside(20, 60);
    QDragEnterEvent enter(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Marked as ignored before it is sent, so isAccepted() turns true only if a handler accepts
    // it. The drop below is prepared the same way.
    enter.ignore();
    QCoreApplication::sendEvent(window, &enter);
    // Sent even when the drag was refused, so the two answers in the returned pair are independent
    // of each other.
    QDropEvent drop(QPointF(inside), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QCoreApplication::sendEvent(window, &drop);
    return {enter.isAccepted(), drop.isAccepted()};
  }
};

// The same file is already open with LoopPlay on when the start request comes. LoopPlay still
// being on afterwards shows that the request has only been queued; once the events are served,
// ExpectPlaying wants it off.
TEST_F(Desktop, AFileGivenAtStartPlaysOnceTheWindowShows) {
  const std::string path = Song();
  OpenThroughMenu(path);
  form().N3.Click();
  form().OpenFileWhenShown(path);
  EXPECT_EQ(form().Label7.Caption(), "Opened");
  EXPECT_TRUE(TForm1Probe::LoopPlay(form())) << "nothing happens before the window shows";
  ServeEvents();
  ExpectPlaying(path);
  EXPECT_TRUE(test_doubles::TakeMessages().empty());

  // The counterpart: opening the same path by the menu while it plays leaves the channel silent,
  // so the playing above came from the start request and not from the open.
  OpenThroughMenu(path);
  EXPECT_EQ(channel().GetStatus(), 0u) << "the open item only opens";
}

// The menu's message for each path is taken as the reference, then the same path is given at start
// and must produce the same kind and text. One path does not exist, the other exists but is no Ogg
// file.
TEST_F(Desktop, ABadFileGivenAtStartGivesTheOpenItemsMessage) {
  const std::string missing = testing::TempDir() + "/no-such-file.ogg";
  for (const std::string& path : {missing, NotOgg()}) {
    SCOPED_TRACE(path);
    OpenThroughMenu(path);
    const auto byMenu = test_doubles::TakeMessages();
    ASSERT_EQ(byMenu.size(), 1u);

    // A good song is opened in between, so the failed open has something to close; otherwise the
    // checks for a closed file and a silent channel would hold from the start.
    OpenThroughMenu(Song());
    form().N2.Click();
    form().OpenFileWhenShown(path);
    ServeEvents();
    const auto atStart = test_doubles::TakeMessages();
    ASSERT_EQ(atStart.size(), 1u);
    EXPECT_EQ(atStart[0].kind, byMenu[0].kind);
    EXPECT_EQ(atStart[0].text, byMenu[0].text);
    EXPECT_FALSE(TForm1Probe::Opened(form())) << "the file open before was closed";
    EXPECT_EQ(channel().GetStatus(), 0u) << "nothing plays after a failed open";
    EXPECT_EQ(form().Label1.Caption(), path);
    EXPECT_EQ(form().Label7.Caption(), "Closed");
  }
}

TEST_F(Desktop, ADroppedFilePlays) {
  const std::string first = Song();
  // Half a second at the same rate, so the labels for state and rate would read the same for both
  // songs. The path in Label1 is what shows which of the two was opened.
  const std::string second = Song(22050);
  struct Case {
    const char* name;
    QList<QUrl> urls;
  };
  // Every case must end with the first song playing: later files are passed over, and so is an
  // address that names no local file, even when it comes first.
  const Case cases[] = {
      {"one file", {QUrl::fromLocalFile(QString::fromStdString(first))}},
      {"two files: the first",
       {QUrl::fromLocalFile(QString::fromStdString(first)),
        QUrl::fromLocalFile(QString::fromStdString(second))}},
      {"a web address, then a file",
       {QUrl(QStringLiteral("https://example.org/a.ogg")),
        QUrl::fromLocalFile(QString::fromStdString(first))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases expect the same song, so the one left open by the previous round is closed; else a
    // drop that did nothing would still pass.
    form().Close1.Click();
    QMimeData data;
    data.setUrls(c.urls);
    EXPECT_EQ(DragAndDrop(data), std::pair(true, true));
    ServeEvents();
    ExpectPlaying(first);
    EXPECT_TRUE(test_doubles::TakeMessages().empty());
  }
}

// A file manager sends the bytes of a name percent-encoded in the URI list,
// whatever they are; the drop opens the file those bytes name.
TEST_F(Desktop, ADroppedFileWhoseNameIsNotUtf8Plays) {
  const std::vector<uint8_t> ogg = MakeOgg({.channels = 2, .rate = 44100, .frames = 4410});
  // The bytes FF and FE occur nowhere in valid UTF-8, and E9 followed by a space is a broken
  // sequence. The space and the percent sign must be encoded in a URI, so a wrong round of
  // decoding would show as well.
  const std::string path = testing::TempDir() + "/\xff\xfe-caf\xe9 %.ogg";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(ogg.data()), static_cast<std::streamsize>(ogg.size()));
  }
  // Slashes stay as they are and the other special bytes are encoded, so the file's name becomes
  // %FF%FE-caf%E9%20%25.ogg.
  const QByteArray encoded =
      QByteArray::fromStdString(path).toPercentEncoding("/").replace("%2F", "/");
  QMimeData data;
  // The raw URI list is set instead of calling setUrls: a QUrl made from a QString path could not
  // carry these bytes. Lines of a URI list end in CR LF.
  data.setData(QStringLiteral("text/uri-list"), "file://" + encoded + "\r\n");
  EXPECT_EQ(DragAndDrop(data), std::pair(true, true));
  ServeEvents();
  // State is read while the file is open and checked after the clean-up, so the oddly named file
  // is removed whatever the checks find.
  const std::string opened = TForm1Probe::FileName(form());
  const bool playing = channel().GetStatus() != 0;
  form().Close1.Click();
  std::remove(path.c_str());
  EXPECT_TRUE(test_doubles::TakeMessages().empty());
  EXPECT_EQ(opened, path);
  EXPECT_TRUE(playing);
}

// Neither plain text nor a web address names a local file. The text is a number, which the loop
// start box could take, but here it is dropped on the window itself.
TEST_F(Desktop, ADropWithoutALocalFileIsRefused) {
  QMimeData text;
  text.setText(QStringLiteral("1.5"));
  QMimeData web;
  web.setUrls({QUrl(QStringLiteral("https://example.org/a.ogg"))});
  const std::string caption = form().Label1.Caption();
  for (const QMimeData* data : {&text, &web}) {
    EXPECT_EQ(DragAndDrop(*data), std::pair(false, false));
    ServeEvents();
    EXPECT_FALSE(TForm1Probe::Opened(form()));
    EXPECT_EQ(form().Label1.Caption(), caption);
  }
  EXPECT_TRUE(test_doubles::TakeMessages().empty());
}

TEST_F(Desktop, TextDroppedOnTheLoopStartBoxLandsInIt) {
  const std::string path = Song();
  OpenThroughMenu(path);  // the box can be used only then
  // The cast is unchecked: it relies on the edit box being built on a QLineEdit.
  auto* box = static_cast<QLineEdit*>(form().Edit1.Widget());
  ASSERT_EQ(form().Edit1.Text(), "0.000");
  QMimeData data;
  data.setText(QStringLiteral("1"));
  // A drag into the box and a drop before its first character.
  const QPoint at(1, box->height() / 2);
  // A line edit takes a drop as a sequence of enter, move and drop, and the position decides where
  // the text goes in. At x = 1 that is before the first character, so "1" and "0.000" make
  // "10.000".
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(box, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(box, &move);
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(box, &drop);
  ServeEvents();
  EXPECT_EQ(form().Edit1.Text(), "10.000");
  // The song lasts one second, so the change handler takes a loop start of 10 seconds without
  // limiting it to the length.
  EXPECT_DOUBLE_EQ(TForm1Probe::LoopStart(form()), 10.0) << "through the box's change handler";
  EXPECT_EQ(form().Label1.Caption(), path) << "no file was opened";
  EXPECT_TRUE(test_doubles::TakeMessages().empty());
}

// The value of a key of the player's desktop entry; empty when it has none.
std::string EntryValue(const std::string& key) {
  // The first line that begins with the key and an equals sign wins, whatever group it stands in.
  // A localized key such as Name[ja] does not match Name, because the bracket comes before the
  // equals sign.
  QFile entry(QStringLiteral(ZELK_DESKTOP_ENTRY));
  EXPECT_TRUE(entry.open(QIODevice::ReadOnly | QIODevice::Text)) << ZELK_DESKTOP_ENTRY;
  while (!entry.atEnd()) {
    const std::string line = entry.readLine().trimmed().toStdString();
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return {};
}

TEST_F(Desktop, TheWindowCarriesTheClassAndTheNameOfItsDesktopEntry) {
  // Qt's X11 windows take their WM_CLASS from the application's name.
  EXPECT_EQ(QCoreApplication::applicationName().toStdString(), EntryValue("StartupWMClass"));
  // Without this, the comparison above would also pass if both sides were empty.
  EXPECT_FALSE(EntryValue("StartupWMClass").empty());
  // Qt's desktop file name is given without the suffix, so it is added before comparing with the
  // entry's real file name.
  EXPECT_EQ(QGuiApplication::desktopFileName().toStdString() + ".desktop",
            QFileInfo(QStringLiteral(ZELK_DESKTOP_ENTRY)).fileName().toStdString());
}

// Creates its own forms instead of using the fixture, because the sound device has to fail while
// the form is being created.
TEST(DesktopStart, AMissingSoundDeviceIsToldOnceTheWindowShows) {
  // Drops messages left by earlier tests, which would spoil the counts below.
  test_doubles::TakeMessages();
  // The failing round comes first, so the second round also shows that a failed creation does not
  // stop the next form from getting its device.
  for (const bool device : {false, true}) {
    SCOPED_TRACE(device ? "with a device" : "without a device");
    // Must be set before CreateForm: the form has already tried the device by the time it is
    // returned, as the check of Initialized() right after it shows.
    if (!device) dsound::faults::FailCall(dsound::faults::Op::DirectSoundCreate, DSERR_NODRIVER);
    forms::FormPtr<TForm1> form = forms::CreateForm<TForm1>(nullptr);
    ASSERT_EQ(form->ZELK1->Initialized(), device);
    form->WarnWhenNoSoundDevice();
    EXPECT_TRUE(test_doubles::TakeMessages().empty()) << "not before the window shows";
    ServeEvents();
    const auto messages = test_doubles::TakeMessages();
    if (device) {
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].kind, forms::MessageKind::Information);
      EXPECT_EQ(messages[0].text,
                "サウンドデバイスを開けませんでした。ファイルを再生しても音は出ません。");
    }
  }
}

// A track without tags.
mpris::Track Untagged(QByteArray path, qint64 lengthUs) {
  // The tag fields keep their defaults, so comparing a whole track with this one also checks that
  // no tags were taken from elsewhere.
  mpris::Track track;
  track.path = std::move(path);
  track.lengthUs = lengthUs;
  return track;
}

// Drives WindowMpris directly on a real form, with no bus between them. Its methods are called as
// the bus side would call them, and the results are read from the form, the channel and the
// decoder.
class WindowMprisTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    FPlayer = std::make_unique<WindowMpris>(form());
  }
  void TearDown() override {
    // The player works on the form, so it goes before the base class takes the window down.
    FPlayer.reset();
    PlayerTest::TearDown();
  }

  WindowMpris& Player() { return *FPlayer; }

  // Tests that go on to PlayAWhile open their file here, so that the counting is set up before
  // anything plays.
  void OpenAndCount(const std::string& path) {
    OpenThroughMenu(path);
    CountPasses();
  }

  void PlayAWhile() {
    form().N2.Click();
    RestartCursorCount();
    // 44100 * 8 / 5 is 70560, the frames of 1.6 seconds at 44100 Hz. The tests that use this play
    // four-second files, so the end is not reached.
    Render(44100 * 8 / 5);
    Settle();
  }

 private:
  std::unique_ptr<WindowMpris> FPlayer;
};

// Walks through the states in order, since what a stop does depends on the one before: from Paused
// it leaves Paused, from Playing it gives Stopped and rewinds. The channel is silent in a pause
// too, so its status alone could not tell the two apart.
TEST_F(WindowMprisTest, TheStatusIsTheWindowsOwn) {
  EXPECT_EQ(Player().status(), PlaybackStatus::Stopped) << "nothing open";
  OpenAndCount(WriteFile(MakeOgg({.channels = 2, .rate = 44100, .frames = 44100 * 4})));
  EXPECT_EQ(Player().status(), PlaybackStatus::Stopped) << "opened";
  PlayAWhile();
  EXPECT_EQ(Player().status(), PlaybackStatus::Playing);
  EXPECT_GT(Player().positionUs(), 0);
  Player().pause();
  EXPECT_EQ(Player().status(), PlaybackStatus::Paused);
  EXPECT_EQ(channel().GetStatus(), 0u);
  Player().stop();
  EXPECT_EQ(Player().status(), PlaybackStatus::Paused) << "the window's stop leaves a pause";
  Player().play();
  EXPECT_EQ(Player().status(), PlaybackStatus::Playing);
  Player().stop();
  EXPECT_EQ(Player().status(), PlaybackStatus::Stopped);
  EXPECT_EQ(Player().positionUs(), 0);
  EXPECT_EQ(DecoderSample(form()), 0) << "rewound by the window's stop";
}

// Repeated tags keep their order in the lists, and of the track number "4/10" only the 4 is kept.
TEST_F(WindowMprisTest, TheTrackIsTheOpenFileWithItsTagsAndLength) {
  EXPECT_FALSE(Player().track().has_value());
  const std::string tagged = WriteFile(MakeOgg({.channels = 2,
                                                .rate = 44100,
                                                .frames = 44100 * 2,
                                                .tags = {{"TITLE", "タイトル"},
                                                         {"ARTIST", "歌手"},
                                                         {"ARTIST", "Band"},
                                                         {"ALBUM", "盤"},
                                                         {"TRACKNUMBER", "4/10"},
                                                         {"DATE", "2004"},
                                                         {"GENRE", "Game"},
                                                         {"GENRE", "Rock"}}}));
  // 33075 frames at 22050 Hz are 1.5 seconds. A rate other than the first file's shows that the
  // length is worked out with the open file's own rate.
  const std::string plain = WriteFile(MakeOgg({.channels = 1, .rate = 22050, .frames = 33075}));
  OpenThroughMenu(tagged);
  EXPECT_EQ(Player().track(),
            (mpris::Track{.path = QByteArray::fromStdString(tagged),
                          .title = QStringLiteral("タイトル"),
                          .artists = {QStringLiteral("歌手"), QStringLiteral("Band")},
                          .lengthUs = 2000000,
                          .album = QStringLiteral("盤"),
                          .trackNumber = 4,
                          .date = QStringLiteral("2004"),
                          .genres = {QStringLiteral("Game"), QStringLiteral("Rock")}}));
  // Opened over the tagged file without closing it first, so a tag left over from that one would
  // show in the comparison.
  OpenThroughMenu(plain);
  EXPECT_EQ(Player().track(), (Untagged(QByteArray::fromStdString(plain), 1500000)));
  form().Close1.Click();
  EXPECT_FALSE(Player().track().has_value());
}

// The decoder's sample count as a damaged file's last granule gives it.
struct PcmTotal {
  static inline ogg_int64_t samples = 0;
  static ogg_int64_t Total(OggVorbis_File*, int) { return samples; }
};

TEST_F(WindowMprisTest, ALengthTooLongForMicrosecondsIsLeftOut) {
  OpenThroughMenu(WriteFile(MakeOgg({.channels = 2, .rate = 44100, .frames = 4410})));
  // Put in place after the open, so the file itself is opened with its real sample count.
  EntryOverride total(OggVorbisUnit::ov_pcm_total, &PcmTotal::Total);
  struct Case {
    ogg_int64_t samples;
    qint64 lengthUs;
  };
  // 2^62 samples at 44100 Hz are about 1.05 * 10^20 microseconds, beyond the 9.2 * 10^18 a qint64
  // holds, so the length is 0. 2^50 samples give 25530610132485804.99, which fits and is rounded
  // down. A negative count, which the library uses for errors, gives 0 as well.
  const Case cases[] = {
      {ogg_int64_t{1} << 62, 0},
      {std::numeric_limits<ogg_int64_t>::max(), 0},
      // Its product with 10^6 overflows; the length itself fits.
      {ogg_int64_t{1} << 50, 25530610132485804},
      {-1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    PcmTotal::samples = c.samples;
    const std::optional<mpris::Track> track = Player().track();
    ASSERT_TRUE(track.has_value());
    EXPECT_EQ(track->lengthUs, c.lengthUs);
  }
}

TEST_F(WindowMprisTest, TheTrackKeepsTheBytesOfANameThatIsNotUtf8) {
  const std::vector<uint8_t> ogg = MakeOgg({.channels = 2, .rate = 44100, .frames = 4410});
  const std::string path = testing::TempDir() + "/\xff\xfe-\xe9.ogg";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(ogg.data()), static_cast<std::streamsize>(ogg.size()));
  }
  OpenThroughMenu(path);
  // A copy that outlives the close. The file is closed and removed before the ASSERT, which would
  // otherwise leave the test early and the file behind.
  const std::optional<mpris::Track> track = Player().track();
  form().Close1.Click();
  std::remove(path.c_str());
  ASSERT_TRUE(track.has_value());
  EXPECT_EQ(track->path, QByteArray::fromStdString(path));
}

// The position is asked of the decoder as the feeder asks it: only where it
// can tell one, else it would read outside its own tables.
TEST_F(WindowMprisTest, ThePositionIsAskedOnlyWhereTheDecoderCanTellOne) {
  OpenThroughMenu(WriteFile(MakeOgg({.channels = 2, .rate = 44100, .frames = 44100})));
  const test_support::ScriptedTells tells;
  struct Case {
    ogg_int64_t pcm;
    bool asked;
  };
  // The position is 0 in all three cases, so the number of time queries is what tells them apart:
  // none for a negative sample position, one for a valid one.
  for (const Case& c : {Case{-1, false}, Case{-4096, false}, Case{0, true}}) {
    SCOPED_TRACE(c.pcm);
    test_support::ScriptedTells::pcm = c.pcm;
    // The counter is static and would otherwise carry over from the round before.
    test_support::ScriptedTells::timeTells = 0;
    EXPECT_EQ(Player().positionUs(), 0);
    EXPECT_EQ(test_support::ScriptedTells::timeTells, c.asked ? 1 : 0);
  }
}

TEST_F(WindowMprisTest, AMessageBoxIsSeenWhileItWaitsForTheUser) {
  // The presenter runs at the moment a box would be on the screen, so showsMessage() is sampled
  // there. One entry in the list also means that the failed open showed one box.
  std::vector<bool> seen;
  const forms::MessageBoxPresenter doubles = forms::SetMessageBoxPresenter(
      [&](const forms::MessageBoxRequest&) { seen.push_back(Player().showsMessage()); });
  EXPECT_FALSE(Player().showsMessage());
  Player().openAndPlay(QByteArray::fromStdString(testing::TempDir() + "/no-such-file.ogg"));
  // The previous presenter is put back before the test ends, because the temporary one refers to
  // locals of this test.
  forms::SetMessageBoxPresenter(doubles);
  EXPECT_EQ(seen, std::vector<bool>{true});
  EXPECT_FALSE(Player().showsMessage()) << "once it is closed";
}

TEST_F(WindowMprisTest, OpenAndPlayPlaysOnlyAFileThatOpened) {
  const std::string good = WriteFile(MakeOgg({.channels = 2, .rate = 44100, .frames = 44100}));
  Player().openAndPlay(QByteArray::fromStdString(good));
  EXPECT_EQ(form().Label1.Caption(), good);
  EXPECT_EQ(Player().status(), PlaybackStatus::Playing);
  EXPECT_TRUE(test_doubles::TakeMessages().empty());

  const std::string bad = testing::TempDir() + "/no-such-file.ogg";
  // The good file is still playing here, so the Stopped below shows that a failed open also ends
  // the playing of the file before.
  Player().openAndPlay(QByteArray::fromStdString(bad));
  const auto messages = test_doubles::TakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "ファイル " + bad + " は開けません");
  EXPECT_FALSE(TForm1Probe::Opened(form()));
  EXPECT_EQ(Player().status(), PlaybackStatus::Stopped);
}

TEST_F(WindowMprisTest, TheVolumeIsTheVolumeBar) {
  // Without an open file the bar does not move and setVolume would change nothing.
  OpenThroughMenu(WriteFile(MakeOgg({.channels = 2, .rate = 44100, .frames = 44100})));
  struct Case {
    double volume;
    int bar;
    double readBack;
  };
  // The bar runs from -3000 (quietest) to 0 (loudest).
  const Case cases[] = {{1.0, 0, 1.0},     {0.0, -3000, 0.0},
                        {0.5, -1500, 0.5}, {0.1234, -2630, 0.1233333},
                        {1.5, 0, 1.0},     {-0.5, -3000, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    Player().setVolume(c.volume);
    EXPECT_EQ(form().TrackBar2.Position(), c.bar);
    EXPECT_EQ(channel().Volume(), c.bar) << "through the bar's change handler";
    EXPECT_EQ(form().Label11.Caption(), std::to_string(c.bar));
    EXPECT_NEAR(Player().volume(), c.readBack, 1e-6);
  }
}

TEST_F(WindowMprisTest, TheVolumeBarCannotBeMovedWhileNoFileIsOpen) {
  // The one reference for both checks: neither the ignored volume nor opening and closing a file
  // may move the bar.
  const int before = form().TrackBar2.Position();
  Player().setVolume(0.25);
  EXPECT_EQ(form().TrackBar2.Position(), before);
  EXPECT_EQ(form().Label11.Caption(), "0");
  OpenThroughMenu(WriteFile(MakeOgg({.channels = 2, .rate = 44100, .frames = 4410})));
  form().Close1.Click();
  Player().setVolume(0.25);
  EXPECT_EQ(form().TrackBar2.Position(), before) << "nor after a close";
}

// Two seconds of silence, then two of noise: a time turned into compressed
// bytes at the average rate lands far from where that time is.
std::vector<uint8_t> QuietThenLoud() {
  // Four seconds of interleaved stereo, 352800 values, all zero at first. The loop below fills
  // just the second half.
  std::vector<float> pcm(44100 * 2 * 4, 0.0f);
  uint32_t noise = 12345;
  for (size_t i = pcm.size() / 2; i < pcm.size(); ++i) {
    // A fixed seed and a plain generator give the same noise, and so the same file, on every run.
    // The upper 24 bits, which a float holds exactly, are scaled to the range from -0.5 up to just
    // below 0.5.
    noise = noise * 1664525u + 1013904223u;
    pcm[i] = static_cast<float>(noise >> 8) / static_cast<float>(1u << 24) - 0.5f;
  }
  return test_support::makeOggFromPcm({.channels = 2, .rate = 44100}, pcm);
}

TEST_F(WindowMprisTest, APositionLandsOnItsTimeAndTheBarShowsWhereTheDecoderIs) {
  OpenAndCount(WriteFile(QuietThenLoud()));
  // The decoder's place in compressed bytes, the unit of the position bar, asked through the
  // feeder that owns access to the decoder.
  const auto rawTell = [&] {
    return TForm1Probe::Feeder(form()).WithDecoder(
        [](OggVorbis_File& vf) { return OggVorbisUnit::ov_raw_tell(&vf); });
  };
  struct Case {
    qint64 positionUs;
    int64_t sample;
  };
  // The times go forwards and backwards. 3999977 us is 176398.99 samples, which gives 176399, the
  // last of the file's 176400; 1500011 us is 66150.49 and gives 66150, so it reads back as
  // 1500000.
  for (const Case c : {Case{1000000, 44100}, Case{2500000, 110250}, Case{3999977, 176399},
                       Case{0, 0}, Case{1500011, 66150}}) {
    SCOPED_TRACE(c.positionUs);
    Player().setPositionUs(c.positionUs);
    EXPECT_EQ(DecoderSample(form()), c.sample);
    // The byte position can lie beyond the end of the bar's range, so the expected value is
    // limited to its maximum.
    EXPECT_EQ(form().TrackBar4.Position(), std::min<int64_t>(rawTell(), form().TrackBar4.Max()));
    EXPECT_FALSE(TForm1Probe::PositionByFeeder(form()));
    EXPECT_EQ(Player().positionUs(), std::llround(static_cast<double>(c.sample) * 1e6 / 44100));
  }

  // The same time again after playing on: the decoder goes back to it.
  PlayAWhile();
  // Makes sure that playing has moved the decoder away; otherwise the seek below would prove
  // nothing.
  ASSERT_NE(DecoderSample(form()), 66150);
  form().N5.Click();
  // The same time as the last one set: a player that skipped a request equal to its previous one
  // would leave the decoder where playing took it.
  Player().setPositionUs(1500011);
  EXPECT_EQ(DecoderSample(form()), 66150);
}

}  // namespace
