// The real program: the arguments it answers without a window, and on a
// private session bus of its own, driven as the desktop drives it: gdbus
// calls the player's methods and reads its properties while the window runs
// without a display and plays into SDL's dummy driver.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/decoder_libraries.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/temp_file.h"

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Bounds each single wait on a process or condition; a passing run does not use it up.
constexpr int kTimeoutMs = 30000;
constexpr char kBusName[] = "org.mpris.MediaPlayer2.oggvorbiszelk";

// What gdbus printed; empty when the call failed.
std::string Gdbus(const QStringList& arguments) {
  QProcess gdbus;
  gdbus.start(QStringLiteral("gdbus"), arguments);
  // A failed start, a time-out, a crash and an error reply from the bus all end in the same empty
  // string.
  if (!gdbus.waitForFinished(kTimeoutMs) || gdbus.exitStatus() != QProcess::NormalExit ||
      gdbus.exitCode() != 0) {
    return {};
  }
  return gdbus.readAllStandardOutput().toStdString();
}

std::string CallPlayer(const QString& method, const QStringList& arguments = {}) {
  // The lone "--" ends gdbus's own options, so an argument that starts with a dash is passed on as
  // a value.
  return Gdbus(QStringList{QStringLiteral("call"), QStringLiteral("--session"),
                           QStringLiteral("--dest"), QString::fromLatin1(kBusName),
                           QStringLiteral("--object-path"),
                           QStringLiteral("/org/mpris/MediaPlayer2"), QStringLiteral("--method"),
                           method, QStringLiteral("--")} +
               arguments);
}

// The value comes back as gdbus prints a variant in a tuple, such as (<'Playing'>,), so callers
// search the text for the part they want.
std::string Property(const char* name) {
  return CallPlayer(QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                    {QStringLiteral("org.mpris.MediaPlayer2.Player"), QString::fromLatin1(name)});
}

std::string Status() {
  return Property("PlaybackStatus");
}

bool NameIsOwned() {
  // Asks the bus itself and not the player, so there is an answer even before the player has
  // connected.
  return Gdbus({QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"),
                QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("--method"),
                QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QString::fromLatin1(kBusName)})
             .find("true") != std::string::npos;
}

// Asks again until `done` holds or the generous time-out passes.
bool WaitFor(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (!done()) {
    // The condition is tried before the clock is read, so it gets at least one try. A slow
    // condition can run past the deadline, as it is not interrupted.
    if (std::chrono::steady_clock::now() > end) return false;
    QThread::msleep(20);
  }
  return true;
}

// The program with its arguments (a file to open), ended if a test leaves it
// running.
class Program {
 public:
  explicit Program(const std::string& file) : Program(QStringList{QString::fromStdString(file)}) {}
  // With `keepErrors` its standard error is kept for Errors() rather than shown.
  explicit Program(const QStringList& arguments, const QString& folder = {},
                   bool keepErrors = false) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
#if defined(__SANITIZE_THREAD__)
    // See __tsan_default_options below: the same holds for the program.
    environment.insert(QStringLiteral("TSAN_OPTIONS"),
                       environment.value(QStringLiteral("TSAN_OPTIONS")) +
                           QStringLiteral(":ignore_noninstrumented_modules=1"));
#endif
    FProcess.setProcessEnvironment(environment);
    FProcess.setProcessChannelMode(keepErrors ? QProcess::ForwardedOutputChannel
                                              : QProcess::ForwardedChannels);
    if (!folder.isEmpty()) FProcess.setWorkingDirectory(folder);
    FProcess.start(QStringLiteral(ZELK_PLAYER_PROGRAM), arguments);
  }
  ~Program() {
    if (FProcess.state() != QProcess::NotRunning) {
      FProcess.kill();
      FProcess.waitForFinished(kTimeoutMs);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Started() {
    return FProcess.waitForStarted(kTimeoutMs);
  }
  // The exit code once it has ended by itself; -1 when it did not.
  int Ended() {
    if (!FProcess.waitForFinished(kTimeoutMs) || FProcess.exitStatus() != QProcess::NormalExit) {
      return -1;
    }
    return FProcess.exitCode();
  }
  qint64 Pid() const {
    return FProcess.processId();
  }
  std::string Errors() {
    return FProcess.readAllStandardError().toStdString();
  }

 private:
  QProcess FProcess;
};

// What the bus carries, as a monitor prints it: what the program signals
// (gdbus monitor), or the calls of one method that reach it (dbus-monitor).
class Monitor {
 public:
  Monitor() {
    FProcess.start(QStringLiteral("gdbus"),
                   {QStringLiteral("monitor"), QStringLiteral("--session"),
                    QStringLiteral("--dest"), QString::fromLatin1(kBusName)});
  }
  explicit Monitor(const char* member) {
    FProcess.start(
        QStringLiteral("dbus-monitor"),
        {QStringLiteral("--session"),
         QStringLiteral("type='method_call',member='%1'").arg(QString::fromLatin1(member))});
  }
  ~Monitor() {
    FProcess.kill();
    FProcess.waitForFinished(kTimeoutMs);
  }
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  bool Started() { return FProcess.waitForStarted(kTimeoutMs); }
  // Everything printed so far.
  const std::string& Seen() {
    // Gives the pipe up to 20 ms to deliver, without needing a running event loop. The text is
    // added to what came before, so a signal read in one call is still found by a later one.
    FProcess.waitForReadyRead(20);
    FSeen += FProcess.readAllStandardOutput().toStdString();
    return FSeen;
  }

 private:
  QProcess FProcess;
  std::string FSeen;
};

std::string FileUrl(const std::string& path) {
  // Percent-encodes the path, so a space becomes %20; the same form is expected in the metadata
  // and passed to OpenUri.
  return QUrl::fromLocalFile(QString::fromStdString(path))
      .toString(QUrl::FullyEncoded)
      .toStdString();
}

TEST(DesktopBus, TheDesktopDrivesTheRealWindow) {
  test_support::ensureDecoderLibraries();
  const test_support::TempFile first(test_support::makeOgg({.channels = 2,
                                                            .rate = 44100,
                                                            .frames = 44100 * 3,
                                                            .tags = {{"TITLE", "First Song"},
                                                                     {"ARTIST", "Singer"},
                                                                     {"ARTIST", "Band"},
                                                                     {"ALBUM", "Album"},
                                                                     {"TRACKNUMBER", "3/9"},
                                                                     {"DATE", "2004"},
                                                                     {"GENRE", "Game"}}}));
  const test_support::TempFile second(test_support::makeOgg(
      {.channels = 2, .rate = 44100, .frames = 44100, .tags = {{"TITLE", "Second Song"}}}));

  Program program(first.path());
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(WaitFor(NameIsOwned)) << "the player never came onto the bus";
  Monitor monitor;
  ASSERT_TRUE(monitor.Started());
  ASSERT_TRUE(WaitFor([&] { return monitor.Seen().find("Monitoring") != std::string::npos; }));
  ASSERT_TRUE(WaitFor([] { return Status().find("'Playing'") != std::string::npos; }))
      << "the file from the command line, opened and played";
  EXPECT_THAT(
      Property("Metadata"),
      AllOf(HasSubstr("'xesam:title': <'First Song'>"),
            HasSubstr("'xesam:artist': <['Singer', 'Band']>"),
            HasSubstr("'xesam:album': <'Album'>"), HasSubstr("'xesam:trackNumber': <3>"),
            HasSubstr("'xesam:contentCreated': <'2004'>"), HasSubstr("'xesam:genre': <['Game']>"),
            HasSubstr("'mpris:length': <int64 3000000>"),
            HasSubstr("'xesam:url': <'" + FileUrl(first.path()) + "'>")));

  struct Step {
    const char* method;
    const char* status;
  };
  const Step steps[] = {
      {"org.mpris.MediaPlayer2.Player.PlayPause", "'Paused'"},
      {"org.mpris.MediaPlayer2.Player.PlayPause", "'Playing'"},
      {"org.mpris.MediaPlayer2.Player.Stop", "'Stopped'"},
      {"org.mpris.MediaPlayer2.Player.PlayPause", "'Playing'"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.method) + " to " + step.status);
    // A pause is told apart from a stop by the sound played before it.
    if (std::string(step.status) == "'Paused'") {
      ASSERT_TRUE(
          WaitFor([] { return Property("Position").find("<int64 0>") == std::string::npos; }));
    }
    ASSERT_EQ(CallPlayer(QString::fromLatin1(step.method)), "()\n");
    EXPECT_TRUE(WaitFor([&] { return Status().find(step.status) != std::string::npos; }))
        << "status: " << Status();
  }

  ASSERT_EQ(CallPlayer(QStringLiteral("org.mpris.MediaPlayer2.Player.OpenUri"),
                       {QString::fromStdString(FileUrl(second.path()))}),
            "()\n");
  EXPECT_TRUE(
      WaitFor([] { return Property("Metadata").find("Second Song") != std::string::npos; }));
  EXPECT_THAT(Property("Metadata"), HasSubstr("'mpris:length': <int64 1000000>"));
  EXPECT_THAT(Status(), HasSubstr("'Playing'")) << "an open from the bus plays";
  EXPECT_THAT(monitor.Seen(), HasSubstr("PropertiesChanged ('org.mpris.MediaPlayer2.Player', "
                                        "{'PlaybackStatus': <'Paused'>}"));
  // A second in, the stream goes round to its start, which the window tells
  // the bus as a jump of the position.
  EXPECT_TRUE(WaitFor([&] { return monitor.Seen().find("Player.Seeked") != std::string::npos; }))
      << monitor.Seen();

  ASSERT_EQ(CallPlayer(QStringLiteral("org.mpris.MediaPlayer2.Quit")), "()\n");
  EXPECT_EQ(program.Ended(), 0);
}

// How often `what` occurs in `text`.
size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The object path of the open track, as Metadata names it.
QString TrackId() {
  const std::string metadata = Property("Metadata");
  const size_t start = metadata.find("objectpath '") + 12;
  return QString::fromStdString(metadata.substr(start, metadata.find('\'', start) - start));
}

TEST(DesktopBus, ASetPositionLandsOnItsTimeAndIsToldOnce) {
  test_support::ensureDecoderLibraries();
  const test_support::TempFile song(
      test_support::makeOgg({.channels = 2, .rate = 44100, .frames = 44100 * 20}));
  Program program(song.path());
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(WaitFor(NameIsOwned)) << "the player never came onto the bus";
  ASSERT_TRUE(WaitFor([] { return Status().find("'Playing'") != std::string::npos; }));
  // Paused, nothing moves the position but the seeks.
  ASSERT_EQ(CallPlayer(QStringLiteral("org.mpris.MediaPlayer2.Player.Pause")), "()\n");
  ASSERT_TRUE(WaitFor([] { return Status().find("'Playing'") == std::string::npos; }));
  Monitor monitor;
  ASSERT_TRUE(monitor.Started());
  ASSERT_TRUE(WaitFor([&] { return monitor.Seen().find("Monitoring") != std::string::npos; }));

  for (const char* us : {"12500000", "3000000", "7250011"}) {
    SCOPED_TRACE(us);
    const size_t seeksBefore = Occurrences(monitor.Seen(), "Player.Seeked");
    ASSERT_EQ(CallPlayer(QStringLiteral("org.mpris.MediaPlayer2.Player.SetPosition"),
                         {TrackId(), QString::fromLatin1(us)}),
              "()\n");
    // Commands run in the order they came, and the bus keeps the order of a
    // sender's signals: once the volume's change is seen, so is every seek.
    ASSERT_EQ(CallPlayer(QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                         {QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Volume"),
                          seeksBefore % 2 == 0 ? "<0.5>" : "<0.25>"}),
              "()\n");
    ASSERT_TRUE(WaitFor([&] { return Occurrences(monitor.Seen(), "'Volume'") > seeksBefore; }))
        << monitor.Seen();
    // 7.250011 s is 319725.485 samples: the nearest sample's time.
    const std::string landed = std::string(us) == "7250011" ? "7250000" : us;
    EXPECT_EQ(Occurrences(monitor.Seen(), "Player.Seeked"), seeksBefore + 1) << monitor.Seen();
    EXPECT_THAT(monitor.Seen(), HasSubstr("Player.Seeked (int64 " + landed + ",)"));
    EXPECT_EQ(Property("Position"), "(<int64 " + landed + ">,)\n");
  }
  ASSERT_EQ(CallPlayer(QStringLiteral("org.mpris.MediaPlayer2.Quit")), "()\n");
  EXPECT_EQ(program.Ended(), 0);
}

// Every name on the bus.
std::string BusNames() {
  return Gdbus({QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"),
                QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("--method"),
                QStringLiteral("org.freedesktop.DBus.ListNames")});
}

std::string InstanceName(qint64 pid) {
  return std::string(kBusName) + ".instance" + std::to_string(pid);
}

// A property of the player that holds `name`.
std::string PropertyOf(const std::string& name, const char* property) {
  return Gdbus({QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                QString::fromStdString(name), QStringLiteral("--object-path"),
                QStringLiteral("/org/mpris/MediaPlayer2"), QStringLiteral("--method"),
                QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                QStringLiteral("org.mpris.MediaPlayer2.Player"), QString::fromLatin1(property)});
}

class OnePlayer : public ::testing::Test {
 protected:
  void SetUp() override { test_support::ensureDecoderLibraries(); }

  // A tagged song in a folder of its own, so that it can be named relative to it.
  std::string Song(const std::string& title, int64_t seconds = 20) {
    FFiles.push_back(std::make_unique<test_support::TempFile>(test_support::makeOgg(
        {.channels = 2, .rate = 44100, .frames = 44100 * seconds, .tags = {{"TITLE", title}}})));
    return FFiles.back()->path();
  }

  // The first player, playing `file`, on the bus under the player's name.
  void StartFirst(const std::string& file, const char* title) {
    FFirst = std::make_unique<Program>(file);
    ASSERT_TRUE(FFirst->Started());
    ASSERT_TRUE(WaitFor(NameIsOwned)) << "the player never came onto the bus";
    ASSERT_TRUE(WaitFor([&] {
      return Status().find("'Playing'") != std::string::npos &&
             Property("Metadata").find(title) != std::string::npos;
    }));
  }

  void QuitFirst() {
    ASSERT_EQ(CallPlayer(QStringLiteral("org.mpris.MediaPlayer2.Quit")), "()\n");
    EXPECT_EQ(FFirst->Ended(), 0);
  }

  std::vector<std::unique_ptr<test_support::TempFile>> FFiles;
  std::unique_ptr<Program> FFirst;
};

TEST_F(OnePlayer, ASecondStartHandsItsFileToTheRunningPlayerOrRaisesIt) {
  const std::string first = Song("First Song");
  const std::string second = Song("Second Song");
  ASSERT_NO_FATAL_FAILURE(StartFirst(first, "First Song"));
  Monitor raises("Raise");
  ASSERT_TRUE(raises.Started());

  // Named relative to the second start's own folder.
  const QFileInfo secondFile(QString::fromStdString(second));
  Program start({secondFile.fileName()}, secondFile.absolutePath());
  ASSERT_TRUE(start.Started());
  EXPECT_EQ(start.Ended(), 0);
  EXPECT_TRUE(
      WaitFor([] { return Property("Metadata").find("Second Song") != std::string::npos; }));
  EXPECT_THAT(Property("Metadata"), HasSubstr("'xesam:url': <'" + FileUrl(second) + "'>"));
  EXPECT_THAT(Status(), HasSubstr("'Playing'"));

  Program bare(QStringList{});
  ASSERT_TRUE(bare.Started());
  EXPECT_EQ(bare.Ended(), 0);
  EXPECT_TRUE(WaitFor([&] {
    return raises.Seen().find("interface=org.mpris.MediaPlayer2; member=Raise") !=
           std::string::npos;
  })) << raises.Seen();
  EXPECT_THAT(Property("Metadata"), HasSubstr("Second Song")) << "a raise opens nothing";
  EXPECT_THAT(BusNames(), Not(HasSubstr(std::string(kBusName) + ".instance")))
      << "no second player";
  QuitFirst();
}

TEST_F(OnePlayer, ARunningPlayerThatDoesNotAnswerIsLeftAlone) {
  ASSERT_NO_FATAL_FAILURE(StartFirst(Song("First Song"), "First Song"));
  ASSERT_EQ(kill(static_cast<pid_t>(FFirst->Pid()), SIGSTOP), 0);
  Program second(Song("Second Song"));
  ASSERT_TRUE(second.Started());
  const std::string name = InstanceName(second.Pid());
  const bool started = WaitFor([&] {
    return PropertyOf(name, "Metadata").find("Second Song") != std::string::npos &&
           PropertyOf(name, "PlaybackStatus").find("'Playing'") != std::string::npos;
  });
  ASSERT_EQ(kill(static_cast<pid_t>(FFirst->Pid()), SIGCONT), 0);
  EXPECT_TRUE(started) << "the second start opened its own window and played its file";
  // Once it goes on, the first serves what waited for it, and a raise sent
  // after it comes back after all of that.
  ASSERT_EQ(CallPlayer(QStringLiteral("org.mpris.MediaPlayer2.Raise")), "()\n");
  EXPECT_THAT(Property("Metadata"), HasSubstr("First Song")) << "the file went to one player";
  QuitFirst();
}

TEST_F(OnePlayer, ANewInstanceIsAskedForOnPurpose) {
  ASSERT_NO_FATAL_FAILURE(StartFirst(Song("First Song"), "First Song"));
  Program second({QStringLiteral("--new-instance"), QString::fromStdString(Song("Second Song"))});
  ASSERT_TRUE(second.Started());
  const std::string name = InstanceName(second.Pid());
  EXPECT_TRUE(WaitFor(
      [&] { return PropertyOf(name, "Metadata").find("Second Song") != std::string::npos; }));
  EXPECT_THAT(Property("Metadata"), HasSubstr("First Song"));
  QuitFirst();
}

// While a message box waits for the user, the running player takes no file
// (as for an OpenUri); the second start says why and opens no window.
TEST_F(OnePlayer, AFileTheRunningPlayerCannotTakeNowIsRefusedWithItsReason) {
  const test_support::TempFile bad(std::vector<uint8_t>{'n', 'o', 't', ' ', 'o', 'g', 'g'});
  FFirst = std::make_unique<Program>(bad.path());
  ASSERT_TRUE(FFirst->Started());
  ASSERT_TRUE(WaitFor(NameIsOwned));
  const std::string song = Song("Second Song");
  Program second({QString::fromStdString(song)}, {}, true);
  ASSERT_TRUE(second.Started());
  EXPECT_EQ(second.Ended(), 1);
  EXPECT_THAT(second.Errors(), HasSubstr("Project1: the running player did not take " + song +
                                         ": a message box waits for the user: close it first\n"));
  EXPECT_THAT(BusNames(), Not(HasSubstr(std::string(kBusName) + ".instance")));
}

// Without a display: these end before the window library would need one.
TEST(ProgramArguments, TheVersionAndAnUnknownOptionNeedNoWindow) {
  struct Case {
    QStringList arguments;
    int status;
    std::string out;
    std::string errFirstLine;
  };
  const Case cases[] = {
      {{QStringLiteral("--version")}, 0, "Project1 " ZELK_VERSION "\n", ""},
      {{QStringLiteral("--bogus")}, 2, "", "Project1: unknown option '--bogus'"},
      {{QStringLiteral("a.ogg"), QStringLiteral("b.ogg")},
       2,
       "",
       "Project1: the window opens one file, not also 'b.ogg'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(ZELK_PLAYER_PROGRAM), c.arguments);
    ASSERT_TRUE(program.waitForFinished(kTimeoutMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), c.status);
    EXPECT_EQ(program.readAllStandardOutput().toStdString(), c.out);
    const std::string err = program.readAllStandardError().toStdString();
    // A usage error is its line and a pointer to --help, not the whole usage.
    EXPECT_EQ(err,
              c.status == 0 ? "" : c.errFirstLine + "\nTry 'Project1 --help' for the usage.\n");
  }
}

}  // namespace
