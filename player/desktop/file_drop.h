#pragma once
// Files dropped on a window: a drag that carries a local file is accepted,
// and the drop hands the first local file among its URLs on; any other drag
// (text, remote URLs) is refused. Child widgets that take drops of their own
// (a text box) keep them: only drops that reach the window are looked at.
// UI thread only.

#include <QObject>
#include <functional>
#include <string>

class QMimeData;
class QWidget;

// The first local file among the data's URLs, as the bytes of its name (as
// an open from the bus reads a URI); empty when none.
std::string DroppedFile(const QMimeData& data);

class FileDrop : public QObject {
 public:
  // Makes `window` accept drops; `open` gets each dropped file's path.
  FileDrop(QWidget& window, std::function<void(const std::string&)> open);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& FWindow;
  std::function<void(const std::string&)> FOpen;
};
