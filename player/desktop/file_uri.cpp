/*
 * Converts between file URLs and local paths as raw bytes, without passing the name through a text
 * encoding that could change it.
 */
#include "player/desktop/file_uri.h"

#include <QUrl>
#include <filesystem>
#include <system_error>

std::optional<QByteArray> LocalPathOf(const QUrl& url) {
  if (!url.isValid() || url.scheme() != QLatin1String("file")) return std::nullopt;
  if (!url.host().isEmpty() && url.host() != QLatin1String("localhost")) return std::nullopt;
  if (url.hasQuery() || url.hasFragment()) return std::nullopt;
  // Qt decodes only what is UTF-8 and keeps the rest encoded: the name's
  // bytes are what the encoded path spells.
  const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  if (!path.startsWith('/') || path.contains('\0')) return std::nullopt;
  return path;
}

std::optional<QByteArray> LocalPathOf(const QString& uri) {
  // Strict parsing makes a malformed URI invalid, which the overload above refuses.
  return LocalPathOf(QUrl(uri, QUrl::StrictMode));
}

QString FileUrl(const QByteArray& path) {
  // The listed characters stay; a space becomes %20 and "%" becomes %25, so decoding gives back
  // the same bytes.
  return QStringLiteral("file://") + QString::fromLatin1(path.toPercentEncoding("/!$&'()*+,;=:@"));
}

QByteArray AbsoluteName(const std::string& name) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(name, error);
  // On failure the name is returned as given, possibly still relative.
  return QByteArray::fromStdString(error ? name : absolute.native());
}
