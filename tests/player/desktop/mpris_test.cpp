// The MPRIS2 adapter on a private session bus of its own, driven the way the
// desktop drives it: gdbus in a child process calls methods and reads
// properties off the wire, and a second connection listens for the signals.

#include "player/desktop/mpris.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QVariantMap>
#include <QtTest/QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using mpris::MprisService;
using mpris::PlaybackStatus;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// An upper limit only: the waits below end as soon as their condition holds, so a passing test
// does not spend it.
constexpr int kTimeoutMs = 30000;

// A track without tags.
mpris::Track Untagged(QByteArray path, qint64 lengthUs) {
  mpris::Track track;
  // The tag fields keep their defaults, which is what makes the service leave their keys out of
  // Metadata. A lengthUs of 0 stands for a length that is not known, and such a track cannot be
  // sought in.
  track.path = std::move(path);
  track.lengthUs = lengthUs;
  return track;
}

// Behaves as the window does: its commands change its state, and it records
// them in the order they came.
class FakePlayer : public mpris::MprisPlayer {
 public:
  void play() override { Record("play", PlaybackStatus::Playing); }
  void pause() override { Record("pause", PlaybackStatus::Paused); }
  void stop() override { Record("stop", PlaybackStatus::Stopped); }
  void openAndPlay(const QByteArray& path) override {
    Record("openAndPlay " + path.toStdString(), PlaybackStatus::Playing);
    // The call, the status and the track are all in place before the hook runs. A hook may spin an
    // event loop in which the bus reads this state again, and it must then find the new file, not
    // the old one.
    opened = Untagged(path, 1000000);
    if (onOpen) onOpen();
  }
  void raise() override { calls.push_back("raise"); }
  void quit() override {
    calls.push_back("quit");
    // Comes last because the hook may destroy the service whose command led here. The player
    // itself outlives that, as the fixture owns it.
    if (onQuit) onQuit();
  }
  void setPositionUs(qint64 positionUs) override {
    calls.push_back("setPositionUs " + std::to_string(positionUs));
    position = positionUs;
  }
  void setVolume(double value) override {
    // std::to_string prints a double with six decimals, so a volume of 0.25 is recorded as
    // "setVolume 0.250000". The expected strings in the tests depend on that form.
    calls.push_back("setVolume " + std::to_string(value));
    volume_ = value;
  }

  PlaybackStatus status() const override { return status_; }
  std::optional<mpris::Track> track() const override { return opened; }
  qint64 positionUs() const override { return position; }
  double volume() const override { return volume_; }
  bool showsMessage() const override { return showingMessage; }

  // Puts the player into a state as if the user had acted in the window: no call is recorded and
  // the service is not told. A test that wants the change signalled must call notifyChanged()
  // itself. The parameter hides the member of the same name, hence this->.
  void Open(mpris::Track opened, PlaybackStatus playback) {
    this->opened = std::move(opened);
    status_ = playback;
  }

  // The tests compare this list exactly, order included, and clear it between table rows so that
  // each row sees its own calls alone.
  std::vector<std::string> calls;
  std::function<void()> onQuit;
  // Run at the end of openAndPlay, inside the service's command. Left empty, it does nothing;
  // tests set it to stand in for a message box that keeps the command from returning.
  std::function<void()> onOpen;
  bool showingMessage = false;
  std::optional<mpris::Track> opened;
  // The state is public so that tests can change it without leaving an entry in calls.
  PlaybackStatus status_ = PlaybackStatus::Stopped;
  qint64 position = 0;
  double volume_ = 0.5;

 private:
  void Record(std::string call, PlaybackStatus playback) {
    calls.push_back(std::move(call));
    status_ = playback;
  }
};

struct GdbusResult {
  // Stays -1 when the child was still running at the timeout or ended by a crash, so such a call
  // cannot pass for a successful one with exit code 0.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Calls a method of our object with gdbus while this thread keeps serving
// the bus.
GdbusResult Call(const QString& busName, const QString& method, const QStringList& args = {}) {
  QProcess process;
  // A local event loop instead of QProcess::waitForFinished, which would block this thread. The
  // service answers from this same thread, so gdbus would wait for an answer that could not be
  // given until the wait had timed out.
  QEventLoop loop;
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
  // The loop is also the timer's context object, so a timer that has not fired is dropped with it
  // and cannot quit a loop that is gone.
  QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
  // The closing "--" ends gdbus's options. Without it an argument such as -1 for SetPosition or
  // -100000000 for Seek would be read as an option and the call would never be made.
  process.start(QStringLiteral("gdbus"),
                QStringList{QStringLiteral("call"), QStringLiteral("--session"),
                            QStringLiteral("--dest"), busName, QStringLiteral("--object-path"),
                            QString::fromLatin1(MprisService::kObjectPath),
                            QStringLiteral("--method"), method, QStringLiteral("--")} +
                    args);
  loop.exec();
  GdbusResult result;
  // A child still running here has hit the timeout; it is killed when the QProcess is destroyed on
  // return.
  if (process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit) {
    result.exitCode = process.exitCode();
  }
  result.out = process.readAllStandardOutput().toStdString();
  result.err = process.readAllStandardError().toStdString();
  return result;
}

// Returns gdbus's text as printed, with the tuple, the variant brackets and the newline: a playing
// status comes back as "(<'Playing'>,)\n". The exit code is dropped; on an error the text goes to
// stderr, so the result is empty and an expected value does not match.
std::string Get(const QString& busName, const char* interface, const char* property) {
  return Call(busName, QStringLiteral("org.freedesktop.DBus.Properties.Get"),
              {QString::fromLatin1(interface), QString::fromLatin1(property)})
      .out;
}

std::string GetPlayer(const QString& busName, const char* property) {
  return Get(busName, "org.mpris.MediaPlayer2.Player", property);
}

// Collects what the service signals, on a connection of its own as a remote
// would have.
class SignalListener : public QObject {
  Q_OBJECT

 public:
  // Connections are kept by name, and asking for a name in use gives back the existing connection.
  // Two listeners alive at once would therefore share one, so a test makes no more than one at a
  // time.
  SignalListener()
      : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                  QStringLiteral("listener"))) {
    const QString path = QString::fromLatin1(MprisService::kObjectPath);
    // The empty service name matches any sender; path and interface do the filtering. The SLOT
    // text has to agree with the slot's argument types, which Qt checks against the signal's
    // signature at run time.
    connection_.connect({}, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                        QStringLiteral("PropertiesChanged"), this,
                        SLOT(OnPropertiesChanged(QString, QVariantMap, QStringList)));
    connection_.connect({}, path, QStringLiteral("org.mpris.MediaPlayer2.Player"),
                        QStringLiteral("Seeked"), this, SLOT(OnSeeked(qlonglong)));
    // The match rules are in place once a round trip has come back.
    connection_.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
  }
  // Frees the name, so that the next test's listener gets a fresh connection without this one's
  // match rules.
  ~SignalListener() override { QDBusConnection::disconnectFromBus(QStringLiteral("listener")); }

  std::vector<QVariantMap> changes;
  std::vector<qlonglong> seeks;

 public slots:
  void OnPropertiesChanged(const QString& interface, const QVariantMap& changed,
                           const QStringList&) {
    // PropertiesChanged is shared by all interfaces of an object and names the one it speaks for
    // in its first argument. Changes of the root interface are left out, so the indexes used in
    // the tests count player changes only.
    if (interface == QLatin1String("org.mpris.MediaPlayer2.Player")) changes.push_back(changed);
  }
  void OnSeeked(qlonglong positionUs) { seeks.push_back(positionUs); }

 private:
  QDBusConnection connection_;
};

std::vector<QString> Keys(const QVariantMap& map) {
  // A QVariantMap keeps its keys sorted, so expected lists are written in alphabetical order,
  // whatever order the service put the properties in.
  const QStringList keys = map.keys();
  return {keys.begin(), keys.end()};
}

class MprisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.emplace(player);
    // The plain name is given only while nobody else holds it. If an earlier test had not released
    // it, the service would carry an instance name and the test would stop here.
    ASSERT_EQ(service_->busName(), QString::fromLatin1(MprisService::kBusName));
  }

  MprisService& Service() { return *service_; }
  // Reads the live service, so it must not be called once service_ has been reset. The quit tests
  // work their bus name out before that happens.
  QString Name() const { return service_->busName(); }

  // Bus commands run once their call has been answered.
  void WaitForCalls(size_t count) {
    // qWaitFor runs the event loop while it waits, and that is what lets a command still pending
    // reach the player. It asks for at least count calls; the exact list is compared by the caller
    // afterwards.
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.calls.size() >= count; }, kTimeoutMs))
        << "only " << player.calls.size() << " calls came";
  }

  void WaitForChanges(const SignalListener& listener, size_t count) {
    // The count is a running total since the listener was made, not a number of new signals: a
    // test waits for 1, then 2, then 3.
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.changes.size() >= count; }, kTimeoutMs))
        << "only " << listener.changes.size() << " PropertiesChanged came";
  }

  // Declared before the service, so that it is destroyed after it: the service works on this
  // player and must not outlive it.
  FakePlayer player;
  // Optional, so that a test can end the service early, even from inside one of its own commands.
  std::optional<MprisService> service_;
};

// The space and the character outside ASCII in the path bring percent-encoding into play. The
// length is 183.5 seconds in microseconds, the bound that the seek tests step over by one.
const mpris::Track kSong{.path = QByteArray("/music/a b/曲.ogg"),
                         .title = QStringLiteral("タイトル"),
                         .artists = {QStringLiteral("歌手"), QStringLiteral("Band")},
                         .lengthUs = 183500000,
                         .album = QStringLiteral("盤"),
                         .trackNumber = 4,
                         .date = QStringLiteral("2004-05-06"),
                         .genres = {QStringLiteral("Game"), QStringLiteral("Rock")}};

TEST_F(MprisTest, RootInterfaceNamesThePlayerAndWhatItOpens) {
  const std::string all = Call(Name(), QStringLiteral("org.freedesktop.DBus.Properties.GetAll"),
                               {QStringLiteral("org.mpris.MediaPlayer2")})
                              .out;
  EXPECT_THAT(all, HasSubstr("'Identity': <'OggVorbisZELK Player'>"));
  EXPECT_THAT(all, HasSubstr("'DesktopEntry': <'org.oggvorbiszelk.Player'>"));
  EXPECT_THAT(all, HasSubstr("'SupportedUriSchemes': <['file']>"));
  EXPECT_THAT(all, HasSubstr("'SupportedMimeTypes': <['audio/x-vorbis+ogg', 'audio/vorbis']>"));
  EXPECT_THAT(all, HasSubstr("'CanQuit': <true>"));
  EXPECT_THAT(all, HasSubstr("'CanRaise': <true>"));
  EXPECT_THAT(all, HasSubstr("'HasTrackList': <false>"));
}

TEST_F(MprisTest, TransportCommandsFollowTheStatusTheyFind) {
  struct Case {
    const char* method;
    bool open;
    PlaybackStatus before;
    std::vector<std::string> calls;
    // The status expected on the bus afterwards, which for a command that is not passed on is the
    // one it started with.
    const char* after;
  };
  const Case cases[] = {
      {"PlayPause", true, PlaybackStatus::Playing, {"pause"}, "Paused"},
      {"PlayPause", true, PlaybackStatus::Paused, {"play"}, "Playing"},
      {"PlayPause", true, PlaybackStatus::Stopped, {"play"}, "Playing"},
      {"Play", true, PlaybackStatus::Paused, {"play"}, "Playing"},
      {"Pause", true, PlaybackStatus::Playing, {"pause"}, "Paused"},
      {"Stop", true, PlaybackStatus::Playing, {"stop"}, "Stopped"},
      {"Stop", true, PlaybackStatus::Paused, {"stop"}, "Stopped"},
      // A command that would change nothing is not passed on: the window's
      // own buttons may toggle.
      {"Play", true, PlaybackStatus::Playing, {}, "Playing"},
      {"Pause", true, PlaybackStatus::Paused, {}, "Paused"},
      {"Pause", true, PlaybackStatus::Stopped, {}, "Stopped"},
      {"Stop", true, PlaybackStatus::Stopped, {}, "Stopped"},
      // Nothing to play while no file is open.
      {"PlayPause", false, PlaybackStatus::Stopped, {}, "Stopped"},
      {"Play", false, PlaybackStatus::Stopped, {}, "Stopped"},
      {"Next", true, PlaybackStatus::Playing, {}, "Playing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " from " + std::to_string(static_cast<int>(c.before)));
    player.calls.clear();
    if (c.open) {
      player.Open(kSong, c.before);
    } else {
      // Without a file the track has to be absent, not merely stopped, since a stopped track can
      // be played again.
      player.opened.reset();
      player.status_ = c.before;
    }
    const GdbusResult result =
        Call(Name(), QStringLiteral("org.mpris.MediaPlayer2.Player.") + c.method);
    // Commands that change nothing are answered as successes too; the empty rows differ only in
    // what reaches the player.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The status read after the call's answer already shows the command.
    EXPECT_EQ(GetPlayer(Name(), "PlaybackStatus"), std::string("(<'") + c.after + "'>,)\n");
    // No wait is needed: the command ran before the status read above was answered, so the list is
    // complete. For the empty rows this is what shows that nothing was passed on.
    EXPECT_THAT(player.calls, ElementsAreArray(c.calls));
  }
}

TEST_F(MprisTest, MetadataOfTheOpenFileKeepsItsTypesOnTheWire) {
  player.Open(kSong, PlaybackStatus::Playing);
  const std::string metadata = GetPlayer(Name(), "Metadata");
  // Only the start of the id is checked, as its last part tells tracks apart and is the service's
  // own choice.
  EXPECT_THAT(metadata,
              HasSubstr("'mpris:trackid': <objectpath '/org/oggvorbiszelk/Player/Track/"));
  // The type is part of the check: gdbus marks a 64-bit integer as int64 but prints a 32-bit one
  // bare, as with the track number below. A length sent with the wrong width would fail here.
  EXPECT_THAT(metadata, HasSubstr("'mpris:length': <int64 183500000>"));
  EXPECT_THAT(metadata, HasSubstr("'xesam:title': <'タイトル'>"));
  EXPECT_THAT(metadata, HasSubstr("'xesam:artist': <['歌手', 'Band']>"));
  EXPECT_THAT(metadata, HasSubstr("'xesam:url': <'file:///music/a%20b/%E6%9B%B2.ogg'>"));
  EXPECT_THAT(metadata, HasSubstr("'xesam:album': <'盤'>"));
  EXPECT_THAT(metadata, HasSubstr("'xesam:trackNumber': <4>"));
  EXPECT_THAT(metadata, HasSubstr("'xesam:contentCreated': <'2004-05-06'>"));
  EXPECT_THAT(metadata, HasSubstr("'xesam:genre': <['Game', 'Rock']>"));
  EXPECT_EQ(GetPlayer(Name(), "CanPlay"), "(<true>,)\n");
  EXPECT_EQ(GetPlayer(Name(), "CanSeek"), "(<true>,)\n");
  EXPECT_EQ(GetPlayer(Name(), "CanControl"), "(<true>,)\n");
}

TEST_F(MprisTest, MetadataWithoutTagsOrWithoutAFile) {
  player.Open(Untagged(QByteArray("/music/untagged.ogg"), 0), PlaybackStatus::Stopped);
  const std::string untagged = GetPlayer(Name(), "Metadata");
  EXPECT_THAT(untagged, HasSubstr("'xesam:title': <'untagged.ogg'>"));
  // Missing tags are left out altogether, not sent as empty strings, an empty list or a track
  // number of 0.
  for (const char* key : {"xesam:artist", "xesam:album", "xesam:trackNumber",
                          "xesam:contentCreated", "xesam:genre"}) {
    EXPECT_THAT(untagged, Not(HasSubstr(key)));
  }
  EXPECT_THAT(untagged, Not(HasSubstr("mpris:length")));
  EXPECT_EQ(GetPlayer(Name(), "CanSeek"), "(<false>,)\n");

  player.opened.reset();
  // Compared as a whole, not by substring, so it also proves that no key of the file just closed
  // is left behind. The id is the one MPRIS sets aside for having no track.
  EXPECT_EQ(GetPlayer(Name(), "Metadata"),
            "(<{'mpris:trackid': <objectpath '/org/mpris/MediaPlayer2/TrackList/NoTrack'>}>,)\n");
  EXPECT_EQ(GetPlayer(Name(), "CanPlay"), "(<false>,)\n");
  EXPECT_EQ(GetPlayer(Name(), "CanPause"), "(<false>,)\n");
}

TEST_F(MprisTest, ChangesAreSignalledOnceWithOnlyWhatChanged) {
  SignalListener listener;
  // Nothing changed: nothing is sent (the next signal shows it).
  Service().notifyChanged();
  // The default is 0.5, so this is a real change, and 0.25 is exact in binary, which lets the test
  // compare it with plain equality.
  player.volume_ = (0.25);
  Service().notifyChanged();
  WaitForChanges(listener, 1);
  EXPECT_THAT(Keys(listener.changes[0]), ElementsAre(QStringLiteral("Volume")));
  EXPECT_EQ(listener.changes[0].value(QStringLiteral("Volume")).toDouble(), 0.25);

  player.Open(kSong, PlaybackStatus::Playing);
  Service().notifyChanged();
  WaitForChanges(listener, 2);
  // Going from no file to a playing one turns the three flags to true along with the new metadata
  // and status. Volume is absent because its value was already sent with the signal before.
  EXPECT_THAT(
      Keys(listener.changes[1]),
      ElementsAre(QStringLiteral("CanPause"), QStringLiteral("CanPlay"), QStringLiteral("CanSeek"),
                  QStringLiteral("Metadata"), QStringLiteral("PlaybackStatus")));
  EXPECT_EQ(listener.changes[1].value(QStringLiteral("PlaybackStatus")).toString(),
            QStringLiteral("Playing"));
  // A map nested in a variant arrives still packed as a QDBusArgument; qdbus_cast unpacks it,
  // where toMap() would give an empty map.
  const QVariantMap metadata = qdbus_cast<QVariantMap>(listener.changes[1].value("Metadata"));
  EXPECT_EQ(metadata.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("タイトル"));

  // Another file with the same tags is still another track.
  mpris::Track other = kSong;
  other.path = QByteArray("/music/other.ogg");
  player.Open(other, PlaybackStatus::Playing);
  Service().notifyChanged();
  WaitForChanges(listener, 3);
  // The status stays Playing and the flags stay true, so the metadata stands alone.
  EXPECT_THAT(Keys(listener.changes[2]), ElementsAre(QStringLiteral("Metadata")));
  const QVariantMap next = qdbus_cast<QVariantMap>(listener.changes[2].value("Metadata"));
  // The ids have to differ although the tags are equal, or a remote's SetPosition meant for the
  // old track would move the new one.
  EXPECT_NE(qdbus_cast<QDBusObjectPath>(next.value("mpris:trackid")).path(),
            qdbus_cast<QDBusObjectPath>(metadata.value("mpris:trackid")).path());
}

TEST_F(MprisTest, ACommandFromTheBusIsSignalledWithoutTheWindowsHelp) {
  player.Open(kSong, PlaybackStatus::Playing);
  // Brings what the service has announced up to date before anyone listens. Otherwise the signal
  // after PlayPause would carry the open as well, not just the status.
  Service().notifyChanged();
  SignalListener listener;
  ASSERT_EQ(Call(Name(), QStringLiteral("org.mpris.MediaPlayer2.Player.PlayPause")).exitCode, 0);
  WaitForChanges(listener, 1);
  EXPECT_THAT(Keys(listener.changes[0]), ElementsAre(QStringLiteral("PlaybackStatus")));
  EXPECT_EQ(listener.changes[0].value(QStringLiteral("PlaybackStatus")).toString(),
            QStringLiteral("Paused"));
}

TEST_F(MprisTest, OpenUriTakesOnlyLocalFiles) {
  struct Case {
    const char* uri;
    const char* path;  // nullptr: refused
  };
  // Escapes are decoded once: 100%25.ogg opens 100%.ogg. The host may be empty or localhost. A
  // zero byte is refused, as it would cut a file name short, and so are a query and a fragment,
  // since a "?" or "#" belonging to a name has to be escaped.
  const Case cases[] = {
      {"file:///music/a%20b.ogg", "/music/a b.ogg"},
      {"file:///music/%E6%9B%B2.ogg", "/music/曲.ogg"},
      {"file://localhost/music/x.ogg", "/music/x.ogg"},
      {"file:///music/100%25.ogg", "/music/100%.ogg"},
      {"http://example.com/a.ogg", nullptr},
      {"file://otherhost/music/a.ogg", nullptr},
      {"file:music/a.ogg", nullptr},
      {"/music/a.ogg", nullptr},
      {"file:///music/a%00.ogg", nullptr},
      {"file:///music/a.ogg?x=1", nullptr},
      {"file:///music/a.ogg#start", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    player.calls.clear();
    player.opened.reset();
    const GdbusResult result = Call(Name(), QStringLiteral("org.mpris.MediaPlayer2.Player.OpenUri"),
                                    {QString::fromUtf8(c.uri)});
    if (c.path) {
      EXPECT_EQ(result.exitCode, 0) << result.err;
      // The answer goes out before the player is called, so gdbus may be done while the open is
      // still pending.
      WaitForCalls(1);
      EXPECT_THAT(player.calls, ElementsAre(std::string("openAndPlay ") + c.path));
    } else {
      EXPECT_NE(result.exitCode, 0);
      EXPECT_THAT(result.err, HasSubstr("org.freedesktop.DBus.Error.InvalidArgs"));
      // A later command's turn comes after the refused one's would have.
      Call(Name(), QStringLiteral("org.mpris.MediaPlayer2.Raise"));
      WaitForCalls(1);
      EXPECT_THAT(player.calls, ElementsAre("raise"));
    }
  }
}

TEST_F(MprisTest, OpenUriPlaysTheFileAndTellsTheBus) {
  SignalListener listener;
  ASSERT_EQ(Call(Name(), QStringLiteral("org.mpris.MediaPlayer2.Player.OpenUri"),
                 {QStringLiteral("file:///music/new.ogg")})
                .exitCode,
            0);
  // The test never calls notifyChanged(): the service has to announce the new file by itself once
  // the player has opened it.
  WaitForChanges(listener, 1);
  EXPECT_EQ(listener.changes[0].value(QStringLiteral("PlaybackStatus")).toString(),
            QStringLiteral("Playing"));
  EXPECT_THAT(GetPlayer(Name(), "Metadata"), HasSubstr("'xesam:url': <'file:///music/new.ogg'>"));
}

// The URL is made from the bytes of the name, so that a name that is not
// UTF-8 still names its file, and opening that URL opens that file.
TEST_F(MprisTest, TheUrlOfTheOpenFileNamesItWhateverItsBytes) {
  struct Case {
    QByteArray path;
    const char* url;
  };
  // In the second path the bytes ff, fe and e9 are not valid UTF-8; passing through a QString
  // would replace them and lose the file. Each becomes an escape of its own. In the third, "%",
  // "#" and "?" are escaped because unescaped they would start an escape, a fragment or a query.
  const Case cases[] = {
      {"/music/a b/曲.ogg", "file:///music/a%20b/%E6%9B%B2.ogg"},
      {"/music/\xff\xfe latin1 \xe9.ogg", "file:///music/%FF%FE%20latin1%20%E9.ogg"},
      {"/music/100%#?.ogg", "file:///music/100%25%23%3F.ogg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    player.Open(Untagged(c.path, 1000000), PlaybackStatus::Stopped);
    EXPECT_THAT(GetPlayer(Name(), "Metadata"),
                HasSubstr(std::string("'xesam:url': <'") + c.url + "'>"));
    player.calls.clear();
    // Hands the URL back to the service, closing the circle: the path that reaches the player must
    // equal the first one byte for byte.
    ASSERT_EQ(Call(Name(), QStringLiteral("org.mpris.MediaPlayer2.Player.OpenUri"),
                   {QString::fromLatin1(c.url)})
                  .exitCode,
              0);
    WaitForCalls(1);
    EXPECT_THAT(player.calls, ElementsAre("openAndPlay " + c.path.toStdString()));
  }
}

// A refused open shows a message box, whose event loop goes on serving the
// bus until the user closes it. Opens that come meanwhile get an error
// instead of a box in the box.
TEST_F(MprisTest, AnOpenWhileAMessageBoxWaitsForTheUserIsRefused) {
  const QString openUri = QStringLiteral("org.mpris.MediaPlayer2.Player.OpenUri");
  GdbusResult during;
  int opens = 0;
  // Runs inside openAndPlay, with the service's command still on the stack. The nested Call spins
  // an event loop there, just as a message box would, so the second open is served in the middle
  // of the first.
  player.onOpen = [&] {
    // Only the first open plays the box. The third, made after it has closed, passes straight
    // through, and a second one let in by mistake would not nest another call.
    if (opens++ > 0) return;
    player.showingMessage = true;
    during = Call(Name(), openUri, {QStringLiteral("file:///music/second.ogg")});
    player.showingMessage = false;
  };
  ASSERT_EQ(Call(Name(), openUri, {QStringLiteral("file:///music/first.ogg")}).exitCode, 0);
  // The hook runs on this thread, within the open, so it has returned and filled during by the
  // time this wait ends.
  WaitForCalls(1);
  EXPECT_NE(during.exitCode, 0);
  // Another error than for a bad URI: the URI is fine, only the moment is wrong.
  EXPECT_THAT(during.err, HasSubstr("org.freedesktop.DBus.Error.Failed"));
  // Raise serves as a marker. Had the second open been put off instead of refused, it would show
  // up before "raise" in the list.
  Call(Name(), QStringLiteral("org.mpris.MediaPlayer2.Raise"));
  WaitForCalls(2);
  EXPECT_THAT(player.calls, ElementsAre("openAndPlay /music/first.ogg", "raise"));

  // Once the box is closed, opens are taken again.
  ASSERT_EQ(Call(Name(), openUri, {QStringLiteral("file:///music/third.ogg")}).exitCode, 0);
  WaitForCalls(3);
  EXPECT_EQ(player.calls.back(), "openAndPlay /music/third.ogg");
}

// A remote that sends opens without waiting for their answers: those that
// come up while the first one's box shows are refused too. Qt's client side
// may put a burst's calls on the bus in another order than they were made, so
// whichever is served first opens.
TEST_F(MprisTest, OpensSentInOneBurstOpenNoBoxInTheBox) {
  const QString remoteName = QStringLiteral("burst remote");
  // A connection in this process instead of gdbus, because gdbus waits for each answer and so
  // could not send a burst.
  QDBusConnection remote = QDBusConnection::connectToBus(QDBusConnection::SessionBus, remoteName);
  const auto openUri = [&](const char* uri) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        Name(), QString::fromLatin1(MprisService::kObjectPath),
        QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("OpenUri"));
    call << QString::fromLatin1(uri);
    return remote.asyncCall(call);
  };
  // Everything queued before this marker has run once it has.
  const auto serveQueued = [] {
    bool served = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { served = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&] { return served; }, kTimeoutMs);
  };
  std::vector<QDBusPendingCall> calls;
  int opens = 0;
  player.onOpen = [&] {
    if (opens++ > 0) return;
    player.showingMessage = true;
    // Waits until all three calls are answered while the box is still up. The open being served is
    // among them, so its answer must have been sent before the player was called, and the other
    // two must be refused without waiting for the box to close.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return std::all_of(calls.begin(), calls.end(),
                             [](const QDBusPendingCall& c) { return c.isFinished(); });
        },
        kTimeoutMs));
    // Gives work queued behind the answers its turn while the box shows, so an open that got past
    // the refusal would reach the player now and spoil the final list.
    EXPECT_TRUE(serveQueued());
    player.showingMessage = false;
  };
  for (const char* uri : {"file:///music/1.ogg", "file:///music/2.ogg", "file:///music/3.ogg"}) {
    // The event loop does not run between these sends, so the list holds all three calls before
    // the hook can look at it.
    calls.push_back(openUri(uri));
  }
  WaitForCalls(1);
  ASSERT_TRUE(serveQueued());
  ASSERT_EQ(calls.size(), 3u);
  std::vector<std::string> accepted;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (!calls[i].isError()) {
      // The index gives the file: call 0 asked for 1.ogg. Whichever call succeeded thus names the
      // one entry the player should have.
      accepted.push_back("openAndPlay /music/" + std::to_string(i + 1) + ".ogg");
    } else {
      EXPECT_EQ(calls[i].error().type(), QDBusError::Failed) << "open " << i + 1;
    }
  }
  EXPECT_EQ(accepted.size(), 1u) << "one open, the others refused";
  // Ties answers to deeds: the open that was told it succeeded is the one that was carried out,
  // and no refused one was.
  EXPECT_EQ(player.calls, accepted);
  QDBusConnection::disconnectFromBus(remoteName);
}

TEST_F(MprisTest, VolumeIsReadAndSetWithinTheBar) {
  player.Open(kSong, PlaybackStatus::Stopped);
  player.volume_ = (0.75);
  EXPECT_EQ(GetPlayer(Name(), "Volume"), "(<0.75>,)\n");
  struct Case {
    const char* value;
    const char* set;
  };
  // Values outside 0 to 1 are moved to the nearer end, not refused: 1.5 is set as 1 and -0.5 as 0,
  // and the call still succeeds.
  const Case cases[] = {{"0.25", "setVolume 0.250000"},
                        {"1.5", "setVolume 1.000000"},
                        {"-0.5", "setVolume 0.000000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    player.calls.clear();
    // Set takes its value as a variant, and "<0.25>" is how gdbus writes a variant holding a
    // double.
    const GdbusResult result =
        Call(Name(), QStringLiteral("org.freedesktop.DBus.Properties.Set"),
             {QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Volume"),
              QStringLiteral("<%1>").arg(QString::fromLatin1(c.value))});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    WaitForCalls(1);
    EXPECT_THAT(player.calls, ElementsAre(c.set));
  }
}

// The volume bar cannot be used while no file is open; neither can the bus
// move it then.
TEST_F(MprisTest, VolumeIsLeftAloneWhileNoFileIsOpen) {
  Call(Name(), QStringLiteral("org.freedesktop.DBus.Properties.Set"),
       {QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Volume"),
        QStringLiteral("<0.25>")});
  // Shows by its arrival that the volume change had its turn: if that had been passed on, it would
  // stand before "raise".
  Call(Name(), QStringLiteral("org.mpris.MediaPlayer2.Raise"));
  WaitForCalls(1);
  EXPECT_THAT(player.calls, ElementsAre("raise"));
  EXPECT_EQ(GetPlayer(Name(), "Volume"), "(<0.5>,)\n");
}

TEST_F(MprisTest, PositionMovesOnlyWithinTheOpenTrack) {
  player.Open(kSong, PlaybackStatus::Playing);
  player.position = 10000000;
  EXPECT_EQ(GetPlayer(Name(), "Position"), "(<int64 10000000>,)\n");
  const std::string metadata = GetPlayer(Name(), "Metadata");
  // The 12 is the length of the searched text, ten letters, a space and the opening quote, so
  // start is the first character of the path; the next quote ends it.
  const auto start = metadata.find("objectpath '") + 12;
  const QString trackId =
      QString::fromStdString(metadata.substr(start, metadata.find('\'', start) - start));
  SignalListener listener;

  struct Case {
    QString method;
    QStringList args;
    std::vector<std::string> calls;
  };
  const QString on = QStringLiteral("org.mpris.MediaPlayer2.Player.");
  // The rows build on one another, as each seek starts where the last jump landed. From 10000000,
  // SetPosition goes to 5000000; a foreign id, one microsecond past the end and a negative
  // position leave it there. Seek by 2000000 gives 7000000, and by -100000000 stops at 0 instead
  // of going below. The largest 64-bit offset then lands past the end and moves nothing.
  const Case cases[] = {
      {on + "SetPosition", {trackId, "5000000"}, {"setPositionUs 5000000"}},
      {on + "SetPosition", {"/org/oggvorbiszelk/Player/Track/999", "1000"}, {}},
      {on + "SetPosition", {trackId, "183500001"}, {}},
      {on + "SetPosition", {trackId, "-1"}, {}},
      {on + "Seek", {"2000000"}, {"setPositionUs 7000000"}},
      {on + "Seek", {"-100000000"}, {"setPositionUs 0"}},
      {on + "Seek", {"9223372036854775807"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.method + " " + c.args.join(' ')).toStdString());
    player.calls.clear();
    EXPECT_EQ(Call(Name(), c.method, c.args).exitCode, 0);
    Call(Name(), QStringLiteral("org.mpris.MediaPlayer2.Raise"));
    std::vector<std::string> expected = c.calls;
    // The marker comes last in each row, so an ignored request shows as "raise" alone.
    expected.push_back("raise");
    WaitForCalls(expected.size());
    EXPECT_THAT(player.calls, ElementsAreArray(expected));
  }
  // Each jump is announced with where it landed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return listener.seeks.size() >= 3; }, kTimeoutMs));
  // Three jumps out of seven requests: the ignored ones must not be announced. The last seek
  // reports 0, where it landed, not the offset asked for.
  EXPECT_THAT(listener.seeks, ElementsAre(5000000, 7000000, 0));
}

TEST_F(MprisTest, QuitAndRaiseReachThePlayerAfterTheirAnswer) {
  EXPECT_EQ(Call(Name(), QStringLiteral("org.mpris.MediaPlayer2.Raise")).exitCode, 0);
  EXPECT_EQ(Call(Name(), QStringLiteral("org.mpris.MediaPlayer2.Quit")).exitCode, 0);
  // gdbus returns on the answer, and the player may be called only after that, so the list is read
  // after a wait.
  WaitForCalls(2);
  EXPECT_THAT(player.calls, ElementsAre("raise", "quit"));
}

TEST_F(MprisTest, ASecondPlayerTakesAnInstanceNameAndNamesAreGivenBack) {
  // Another process of ours is another connection to the bus.
  const QString secondConnection = QStringLiteral("second player");
  FakePlayer second;
  auto other = std::make_optional<MprisService>(
      second, QDBusConnection::connectToBus(QDBusConnection::SessionBus, secondConnection));
  // The process id tells several players apart. Here both services live in one process, so the id
  // is our own.
  const QString instance = QString::fromLatin1(MprisService::kBusName) +
                           QStringLiteral(".instance") +
                           QString::number(QCoreApplication::applicationPid());
  EXPECT_EQ(other->busName(), instance);
  // The second service is reachable under its instance name and answers for itself while the first
  // keeps the plain one.
  EXPECT_EQ(Get(instance, "org.mpris.MediaPlayer2", "Identity"), "(<'OggVorbisZELK Player'>,)\n");

  other.reset();
  service_.reset();
  QDBusConnection::disconnectFromBus(secondConnection);
  auto* bus = QDBusConnection::sessionBus().interface();
  EXPECT_FALSE(bus->isServiceRegistered(instance).value());
  // The session connection is still open, so this name can only be gone because the service gave
  // it back when it was destroyed.
  EXPECT_FALSE(bus->isServiceRegistered(QString::fromLatin1(MprisService::kBusName)).value());
}

TEST_F(MprisTest, AQuitThatClosesTheWindowEndsTheServiceSafely) {
  // The window owns the service: closing it ends the service in the middle
  // of the bus's own command.
  player.Open(kSong, PlaybackStatus::Playing);
  // Destroys the service from within the command it is carrying out. After the player's quit()
  // returns, the service must not touch its own members.
  player.onQuit = [this] { service_.reset(); };
  // The exit code shows that the remote still got its answer, although the service was gone right
  // after.
  EXPECT_EQ(Call(Name(), QStringLiteral("org.mpris.MediaPlayer2.Quit")).exitCode, 0);
  WaitForCalls(1);
  EXPECT_THAT(player.calls, ElementsAre("quit"));
  EXPECT_FALSE(service_.has_value());
  EXPECT_FALSE(QDBusConnection::sessionBus()
                   .interface()
                   ->isServiceRegistered(QString::fromLatin1(MprisService::kBusName))
                   .value());
}

TEST_F(MprisTest, AnOpenLeftUnservedByAQuitIsAnsweredAtOnce) {
  player.onQuit = [this] { service_.reset(); };
  const QString remoteName = QStringLiteral("quitting remote");
  QDBusConnection remote = QDBusConnection::connectToBus(QDBusConnection::SessionBus, remoteName);
  const auto call = [&](const char* interface, const char* method, QVariantList args) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(Name(), QString::fromLatin1(MprisService::kObjectPath),
                                       QString::fromLatin1(interface), QString::fromLatin1(method));
    message.setArguments(args);
    return remote.asyncCall(message);
  };
  // Both calls are built before the event loop runs again, while the service still exists: Name()
  // reads it, and the quit will destroy it.
  QDBusPendingCall quit = call("org.mpris.MediaPlayer2", "Quit", {});
  QDBusPendingCall open =
      call("org.mpris.MediaPlayer2.Player", "OpenUri", {QStringLiteral("file:///music/late.ogg")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return quit.isFinished() && open.isFinished(); }, kTimeoutMs));
  EXPECT_FALSE(service_.has_value());
  // The bus does not always hand the two over in the order they were sent.
  if (open.isError()) {
    // NoReply is the error a caller gets when its wait runs out, so any other error shows that
    // someone did answer. In this order the quit came first and the open never reached the player.
    EXPECT_NE(open.error().type(), QDBusError::NoReply) << "answered, not left to time out";
    EXPECT_THAT(player.calls, ElementsAre("quit"));
  } else {
    // Here the open was served first, so both run, and the quit must not overtake it.
    EXPECT_THAT(player.calls, ElementsAre("openAndPlay /music/late.ogg", "quit"));
  }
  QDBusConnection::disconnectFromBus(remoteName);
}

// Global because Qt's message handler is a plain function pointer: the lambda installed below
// cannot capture anything.
std::vector<std::string> qtMessages;

// Does without the fixture, whose SetUp insists on a registered name.
TEST(MprisWithoutABus, StaysQuietAndUnregistered) {
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        qtMessages.push_back(text.toStdString());
      });
  FakePlayer player;
  {
    // No bus listens at this address, so the service gets a connection that is not connected. It
    // must take that as a normal state: an empty bus name and calls that do nothing.
    MprisService service(player,
                         QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                       QStringLiteral("nobus")));
    EXPECT_THAT(service.busName().toStdString(), IsEmpty());
    // Gives notifyChanged() a real change, so that it gets as far as wanting to send and does not
    // stop for lack of news.
    player.volume_ = (0.1);
    service.notifyChanged();
    service.notifySeeked();
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("nobus"));
  // Put back only after the service is destroyed and the connection closed, so that warnings from
  // tearing them down are caught as well.
  qInstallMessageHandler(previous);
  EXPECT_THAT(qtMessages, IsEmpty());
  EXPECT_THAT(player.calls, IsEmpty());
}

}  // namespace

#include "mpris_test.moc"
