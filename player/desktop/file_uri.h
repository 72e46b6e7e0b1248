#pragma once
// file:// URIs and the local names they stand for, byte for byte: a name on
// this system need not be UTF-8, and a URI carries its bytes percent-encoded.
// Every URI the desktop hands the player (a drop, the bus, a second start)
// goes through here, so that each names the same file.

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>

class QUrl;

// The local path a file:// URI names, decoded to the bytes of the name;
// nothing for anything else. Only this machine's files are taken: another
// host, a relative path, a query or fragment, or an embedded NUL would not
// name the file the user saw.
std::optional<QByteArray> LocalPathOf(const QUrl& url);
// The same for a URI as text, read strictly.
std::optional<QByteArray> LocalPathOf(const QString& uri);

// The file:// URL of an absolute local name, from its bytes. What a path
// segment may hold stays as it is.
QString FileUrl(const QByteArray& path);

// A local name made absolute against the working folder, byte for byte, so
// that its URL names the file whatever its encoding and wherever it is read.
QByteArray AbsoluteName(const std::string& name);
