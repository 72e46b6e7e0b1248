#include "player/desktop/running_player.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>

#include "player/desktop/file_uri.h"
#include "player/desktop/mpris.h"

namespace {

// A read that the running player's own thread answers, as it would the
// request itself: a call left unanswered is still delivered once a stopped
// player goes on, so the request is sent only to a player that answers.
QDBusMessage Probe() {
  QDBusMessage probe = QDBusMessage::createMethodCall(
      QString::fromLatin1(mpris::MprisService::kBusName),
      QString::fromLatin1(mpris::MprisService::kObjectPath),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  probe << QStringLiteral("org.mpris.MediaPlayer2") << QStringLiteral("Identity");
  return probe;
}

QDBusMessage RequestFor(const std::string& file) {
  const QString name = QString::fromLatin1(mpris::MprisService::kBusName);
  const QString path = QString::fromLatin1(mpris::MprisService::kObjectPath);
  if (file.empty()) {
    return QDBusMessage::createMethodCall(name, path, QStringLiteral("org.mpris.MediaPlayer2"),
                                          QStringLiteral("Raise"));
  }
  QDBusMessage open = QDBusMessage::createMethodCall(
      name, path, QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("OpenUri"));
  open << FileUrl(AbsoluteName(file));
  return open;
}

// Errors that mean nobody took the call: no answer in time, or the player
// went away between the look-up and the call.
bool NobodyAnswered(const QDBusError& error) {
  switch (error.type()) {
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
    case QDBusError::ServiceUnknown:
    case QDBusError::Disconnected:
      return true;
    default:
      return false;
  }
}

}  // namespace

HandOver HandToRunningPlayer(QDBusConnection bus, const std::string& file,
                             std::chrono::milliseconds timeout) {
  if (!bus.isConnected()) return {};
  if (!bus.interface()->isServiceRegistered(QString::fromLatin1(mpris::MprisService::kBusName))) {
    return {};
  }
  const int timeoutMs = static_cast<int>(timeout.count());
  if (bus.call(Probe(), QDBus::Block, timeoutMs).type() != QDBusMessage::ReplyMessage) return {};
  const QDBusMessage answer = bus.call(RequestFor(file), QDBus::Block, timeoutMs);
  if (answer.type() == QDBusMessage::ReplyMessage) return {HandOver::Outcome::Taken, {}};
  const QDBusError error(answer);
  if (NobodyAnswered(error)) return {};
  return {HandOver::Outcome::Refused, error.message().toStdString()};
}
