#include "player/desktop/mpris.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>

#include "player/desktop/file_uri.h"

namespace mpris {
namespace {

constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
constexpr const char* kTrackIdPrefix = "/org/oggvorbiszelk/Player/Track/";
constexpr const char* kMessageShown = "a message box waits for the user: close it first";

QString StatusText(PlaybackStatus status) {
  switch (status) {
    case PlaybackStatus::Playing:
      return QStringLiteral("Playing");
    case PlaybackStatus::Paused:
      return QStringLiteral("Paused");
    case PlaybackStatus::Stopped:
      break;
  }
  return QStringLiteral("Stopped");
}

// The answer to a call, given when its command runs rather than when the
// call arrives. One never given (its command was dropped with the service)
// is an error, so that the caller does not wait for its time-out.
class DeferredAnswer {
 public:
  DeferredAnswer(QDBusConnection connection, QDBusMessage call)
      : connection_(std::move(connection)), call_(std::move(call)) {}
  ~DeferredAnswer() {
    if (!answered_) Refuse(QStringLiteral("the player closed before it served the call"));
  }
  DeferredAnswer(const DeferredAnswer&) = delete;
  DeferredAnswer& operator=(const DeferredAnswer&) = delete;

  void Accept() { Send(call_.createReply()); }
  void Refuse(const QString& why) { Send(call_.createErrorReply(QDBusError::Failed, why)); }

 private:
  void Send(const QDBusMessage& answer) {
    answered_ = true;
    connection_.send(answer);
  }

  QDBusConnection connection_;
  QDBusMessage call_;
  bool answered_ = false;
};

// Gives each newly opened file an id of its own, so that a remote can tell a
// SetPosition meant for an earlier file.
class TrackIds {
 public:
  QString IdFor(const std::optional<Track>& track) {
    if (!track) return QString::fromLatin1(kNoTrack);
    if (track->path != path_ || count_ == 0) {
      path_ = track->path;
      ++count_;
    }
    return QString::fromLatin1(kTrackIdPrefix) + QString::number(count_);
  }

 private:
  QByteArray path_;
  quint64 count_ = 0;
};

// What the bus was last told.
struct Published {
  PlaybackStatus status = PlaybackStatus::Stopped;
  std::optional<Track> track;
  QString trackId;
  double volume = 0;
};

// The object on the bus that carries both interfaces. The bus hands the
// context of a call to it, not to the adaptors, so refusals go through it.
class Host : public QObject, public QDBusContext {
  Q_OBJECT
};

class Bridge;

class RootAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ CanQuit)
  Q_PROPERTY(bool CanRaise READ CanRaise)
  Q_PROPERTY(bool HasTrackList READ HasTrackList)
  Q_PROPERTY(QString Identity READ Identity)
  Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

 public:
  RootAdaptor(QObject* host, Bridge& bridge) : QDBusAbstractAdaptor(host), bridge_(bridge) {}

  bool CanQuit() const { return true; }
  bool CanRaise() const { return true; }
  bool HasTrackList() const { return false; }
  QString Identity() const { return QStringLiteral("OggVorbisZELK Player"); }
  QString DesktopEntry() const { return QStringLiteral("org.oggvorbiszelk.Player"); }
  QStringList SupportedUriSchemes() const { return {QStringLiteral("file")}; }
  QStringList SupportedMimeTypes() const {
    // The Vorbis types only, as the desktop entry lists them: an Ogg file of
    // another codec is one the player refuses.
    return {QStringLiteral("audio/x-vorbis+ogg"), QStringLiteral("audio/vorbis")};
  }

 public slots:
  void Raise();
  void Quit();

 private:
  Bridge& bridge_;
};

class PlayerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
  Q_PROPERTY(double Rate READ Rate WRITE SetRate)
  Q_PROPERTY(double MinimumRate READ Rate)
  Q_PROPERTY(double MaximumRate READ Rate)
  Q_PROPERTY(QVariantMap Metadata READ Metadata)
  Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
  Q_PROPERTY(qlonglong Position READ Position)
  Q_PROPERTY(bool CanGoNext READ CanGoNext)
  Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
  Q_PROPERTY(bool CanPlay READ HasTrack)
  Q_PROPERTY(bool CanPause READ HasTrack)
  Q_PROPERTY(bool CanSeek READ CanSeek)
  Q_PROPERTY(bool CanControl READ CanControl)

 public:
  PlayerAdaptor(QObject* host, Bridge& bridge) : QDBusAbstractAdaptor(host), bridge_(bridge) {}

  QString PlaybackStatus() const;
  // The player plays at its own speed; its frequency control is not a rate.
  double Rate() const { return 1.0; }
  void SetRate(double) {}
  QVariantMap Metadata() const;
  double Volume() const;
  void SetVolume(double volume);
  qlonglong Position() const;
  bool CanGoNext() const { return false; }
  bool CanGoPrevious() const { return false; }
  bool HasTrack() const;
  bool CanSeek() const;
  bool CanControl() const { return true; }

 public slots:
  void Next() {}
  void Previous() {}
  void Pause();
  void PlayPause();
  void Stop();
  void Play();
  void Seek(qlonglong offsetUs);
  void SetPosition(const QDBusObjectPath& trackId, qlonglong positionUs);
  void OpenUri(const QString& uri);

 signals:
  void Seeked(qlonglong positionUs);

 private:
  Bridge& bridge_;
};

class Bridge {
 public:
  Bridge(MprisPlayer& player, QDBusConnection connection)
      : player_(player), connection_(std::move(connection)) {
    published_ = Read();
    if (!connection_.isConnected()) return;
    if (!connection_.registerObject(QString::fromLatin1(MprisService::kObjectPath), &host_,
                                    QDBusConnection::ExportAdaptors)) {
      return;
    }
    const QString ours = QString::fromLatin1(MprisService::kBusName);
    for (const QString& name : {ours, ours + QStringLiteral(".instance") +
                                          QString::number(QCoreApplication::applicationPid())}) {
      if (connection_.registerService(name)) {
        busName_ = name;
        return;
      }
    }
    connection_.unregisterObject(QString::fromLatin1(MprisService::kObjectPath));
  }

  ~Bridge() {
    if (busName_.isEmpty()) return;
    connection_.unregisterService(busName_);
    connection_.unregisterObject(QString::fromLatin1(MprisService::kObjectPath));
  }

  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  const QString& BusName() const { return busName_; }
  MprisPlayer& Player() { return player_; }

  // Runs a command from the bus once its call has been answered; dropped if
  // the service is gone by then. The command may end the service itself
  // (quit, or a message box whose loop serves a quit).
  void Later(std::function<void()> command) {
    QMetaObject::invokeMethod(
        &host_,
        [this, command = std::move(command)] {
          const QPointer<QObject> alive(&host_);
          command();
          if (alive) NotifyChanged();
        },
        Qt::QueuedConnection);
  }

  bool HasTrack() const { return player_.track().has_value(); }
  bool Playing() const { return player_.status() == PlaybackStatus::Playing; }

  qint64 LengthUs() const {
    const auto track = player_.track();
    return track ? track->lengthUs : 0;
  }

  bool CanSeek() const { return LengthUs() > 0; }

  QString CurrentTrackId() { return trackIds_.IdFor(player_.track()); }

  QVariantMap Metadata() {
    const auto track = player_.track();
    QVariantMap metadata;
    metadata.insert(QStringLiteral("mpris:trackid"),
                    QVariant::fromValue(QDBusObjectPath(trackIds_.IdFor(track))));
    if (!track) return metadata;
    if (track->lengthUs > 0) {
      metadata.insert(QStringLiteral("mpris:length"), qlonglong{track->lengthUs});
    }
    metadata.insert(QStringLiteral("xesam:url"), FileUrl(track->path));
    metadata.insert(QStringLiteral("xesam:title"),
                    track->title.isEmpty() ? QFileInfo(QFile::decodeName(track->path)).fileName()
                                           : track->title);
    if (!track->artists.isEmpty()) metadata.insert(QStringLiteral("xesam:artist"), track->artists);
    if (!track->album.isEmpty()) metadata.insert(QStringLiteral("xesam:album"), track->album);
    if (track->trackNumber) {
      metadata.insert(QStringLiteral("xesam:trackNumber"), *track->trackNumber);
    }
    if (!track->date.isEmpty()) {
      metadata.insert(QStringLiteral("xesam:contentCreated"), track->date);
    }
    if (!track->genres.isEmpty()) metadata.insert(QStringLiteral("xesam:genre"), track->genres);
    return metadata;
  }

  void NotifyChanged() {
    const Published now = Read();
    QVariantMap changed;
    if (now.status != published_.status) {
      changed.insert(QStringLiteral("PlaybackStatus"), StatusText(now.status));
    }
    if (now.track != published_.track || now.trackId != published_.trackId) {
      changed.insert(QStringLiteral("Metadata"), Metadata());
    }
    if (now.track.has_value() != published_.track.has_value()) {
      changed.insert(QStringLiteral("CanPlay"), now.track.has_value());
      changed.insert(QStringLiteral("CanPause"), now.track.has_value());
    }
    const auto seekable = [](const Published& p) { return p.track && p.track->lengthUs > 0; };
    if (seekable(now) != seekable(published_)) {
      changed.insert(QStringLiteral("CanSeek"), seekable(now));
    }
    if (now.volume != published_.volume) changed.insert(QStringLiteral("Volume"), now.volume);
    published_ = now;
    if (changed.isEmpty() || busName_.isEmpty()) return;

    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(MprisService::kObjectPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    signal << QString::fromLatin1(kPlayerInterface) << changed << QStringList{};
    connection_.send(signal);
  }

  void NotifySeeked();

  // Answers the call being served with an error instead of its reply.
  void Refuse(const QString& why) { host_.sendErrorReply(QDBusError::InvalidArgs, why); }

  // The call being served is answered later, through what this returns.
  std::shared_ptr<DeferredAnswer> AnswerLater() {
    host_.setDelayedReply(true);
    return std::make_shared<DeferredAnswer>(host_.connection(), host_.message());
  }

 private:
  Published Read() {
    Published now;
    now.status = player_.status();
    now.track = player_.track();
    now.trackId = trackIds_.IdFor(now.track);
    now.volume = player_.volume();
    return now;
  }

  MprisPlayer& player_;
  QDBusConnection connection_;
  TrackIds trackIds_;
  Published published_;
  QString busName_;
  // Declared after everything the adaptors use, so they go first.
  Host host_;
  RootAdaptor root_{&host_, *this};
  PlayerAdaptor playerAdaptor_{&host_, *this};
};

void Bridge::NotifySeeked() {
  if (!busName_.isEmpty()) emit playerAdaptor_.Seeked(player_.positionUs());
}

void RootAdaptor::Raise() {
  bridge_.Later([this] { bridge_.Player().raise(); });
}

void RootAdaptor::Quit() {
  bridge_.Later([this] { bridge_.Player().quit(); });
}

QString PlayerAdaptor::PlaybackStatus() const {
  return StatusText(bridge_.Player().status());
}

QVariantMap PlayerAdaptor::Metadata() const {
  return bridge_.Metadata();
}

double PlayerAdaptor::Volume() const {
  return bridge_.Player().volume();
}

void PlayerAdaptor::SetVolume(double volume) {
  if (std::isnan(volume)) return;
  // The volume bar cannot be used while no file is open. The write of a
  // property gets no context of its call, so this refusal cannot be an error
  // reply: the volume is left as it was.
  if (!bridge_.HasTrack()) return;
  bridge_.Later([this, volume] { bridge_.Player().setVolume(std::clamp(volume, 0.0, 1.0)); });
}

qlonglong PlayerAdaptor::Position() const {
  return std::max<qint64>(0, bridge_.Player().positionUs());
}

bool PlayerAdaptor::HasTrack() const {
  return bridge_.HasTrack();
}

bool PlayerAdaptor::CanSeek() const {
  return bridge_.CanSeek();
}

void PlayerAdaptor::Pause() {
  bridge_.Later([this] {
    if (bridge_.Playing()) bridge_.Player().pause();
  });
}

void PlayerAdaptor::PlayPause() {
  bridge_.Later([this] {
    if (!bridge_.HasTrack()) return;
    if (bridge_.Playing()) {
      bridge_.Player().pause();
    } else {
      bridge_.Player().play();
    }
  });
}

void PlayerAdaptor::Stop() {
  bridge_.Later([this] {
    if (bridge_.Player().status() != mpris::PlaybackStatus::Stopped) bridge_.Player().stop();
  });
}

void PlayerAdaptor::Play() {
  bridge_.Later([this] {
    if (bridge_.HasTrack() && !bridge_.Playing()) bridge_.Player().play();
  });
}

void PlayerAdaptor::Seek(qlonglong offsetUs) {
  bridge_.Later([this, offsetUs] {
    if (!bridge_.CanSeek()) return;
    const qint64 length = bridge_.LengthUs();
    const qint64 position = std::clamp<qint64>(bridge_.Player().positionUs(), 0, length);
    // Past the end would mean the next track, and there is none.
    if (offsetUs > length - position) return;
    bridge_.Player().setPositionUs(offsetUs < -position ? 0 : position + offsetUs);
    bridge_.NotifySeeked();
  });
}

void PlayerAdaptor::SetPosition(const QDBusObjectPath& trackId, qlonglong positionUs) {
  const QString wanted = trackId.path();
  bridge_.Later([this, wanted, positionUs] {
    if (!bridge_.CanSeek() || wanted != bridge_.CurrentTrackId()) return;
    if (positionUs < 0 || positionUs > bridge_.LengthUs()) return;
    bridge_.Player().setPositionUs(positionUs);
    bridge_.NotifySeeked();
  });
}

void PlayerAdaptor::OpenUri(const QString& uri) {
  const auto path = LocalPathOf(uri);
  if (!path) {
    bridge_.Refuse(QStringLiteral("only local file:// URIs can be opened: ") + uri);
    return;
  }
  // Answered when its turn comes, before the open: a box may be showing by
  // then, also one that an open sent in the same burst brought up, and each
  // open served inside its loop would bring up another.
  bridge_.Later([this, path = *path, answer = bridge_.AnswerLater()] {
    if (bridge_.Player().showsMessage()) {
      answer->Refuse(QString::fromLatin1(kMessageShown));
      return;
    }
    answer->Accept();
    bridge_.Player().openAndPlay(path);
  });
}

}  // namespace

struct MprisService::Impl {
  Impl(MprisPlayer& player, QDBusConnection connection) : bridge(player, std::move(connection)) {}
  Bridge bridge;
};

MprisService::MprisService(MprisPlayer& player, QDBusConnection connection)
    : impl_(std::make_unique<Impl>(player, std::move(connection))) {}

MprisService::~MprisService() = default;

QString MprisService::busName() const {
  return impl_->bridge.BusName();
}

void MprisService::notifyChanged() {
  impl_->bridge.NotifyChanged();
}

void MprisService::notifySeeked() {
  impl_->bridge.NotifySeeked();
}

}  // namespace mpris

#include "mpris.moc"
