// The player on the desktop's session bus as an MPRIS2 media player, so that
// media keys, sound menus and other players' remotes can drive it.
//
// The adapter knows nothing of the window: it talks to MprisPlayer, which the
// window implements with its own commands. Commands that arrive over the bus
// run on the next turn of the event loop, after their reply has gone out, so
// that a message box or the window closing never happens inside a bus call.
// An open is answered when its turn comes, just before it runs: whether it
// may run depends on whether a message box is showing then.
#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <memory>
#include <optional>

namespace mpris {

enum class PlaybackStatus { Stopped, Playing, Paused };

// The open file as the desktop shows it.
struct Track {
  // The local file's name as the file system spells it, which need not be
  // UTF-8; its URL is made from these bytes.
  QByteArray path;
  QString title;  // empty: the file's name stands in
  QStringList artists;
  qint64 lengthUs = 0;  // 0: unknown, or too long to say in microseconds
  QString album;        // empty: none
  std::optional<int> trackNumber;
  QString date;  // as the file gives it; empty: none
  QStringList genres;

  bool operator==(const Track&) const = default;
};

// What the window offers the bus. Every call comes on the thread that owns
// the window.
class MprisPlayer {
 public:
  virtual ~MprisPlayer() = default;

  // Plays a paused or stopped file.
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void stop() = 0;
  // Opens the file of this local name as the File menu's open item does,
  // then plays it.
  virtual void openAndPlay(const QByteArray& path) = 0;
  virtual void raise() = 0;
  virtual void quit() = 0;
  virtual void setPositionUs(qint64 positionUs) = 0;
  // 0 is silent, 1 is the loudest the volume bar goes. Only while a file is
  // open: the volume bar cannot be used without one.
  virtual void setVolume(double volume) = 0;

  virtual PlaybackStatus status() const = 0;
  // Empty while no file is open.
  virtual std::optional<Track> track() const = 0;
  virtual qint64 positionUs() const = 0;
  virtual double volume() const = 0;
  // A message box waits for the user. Opens from the bus are refused then,
  // so that a remote cannot pile box on box.
  virtual bool showsMessage() const = 0;
};

class MprisService {
 public:
  static constexpr const char* kBusName = "org.mpris.MediaPlayer2.oggvorbiszelk";
  static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";

  // Takes kBusName, or kBusName.instance<pid> when another player of ours
  // holds it. Without a bus it stays unregistered and says nothing.
  explicit MprisService(MprisPlayer& player,
                        QDBusConnection connection = QDBusConnection::sessionBus());
  ~MprisService();
  MprisService(const MprisService&) = delete;
  MprisService& operator=(const MprisService&) = delete;

  // The name taken on the bus; empty when there is none.
  QString busName() const;

  // Reads the player again and tells the bus what changed since last time;
  // call it after every change of status, file, tags or volume. Nothing is
  // sent when nothing changed.
  void notifyChanged();
  // Tells the bus that the position jumped (a seek, a loop restart).
  void notifySeeked();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mpris
