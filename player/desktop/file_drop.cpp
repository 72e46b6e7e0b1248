/*
 * Watches one widget's drag and drop events through an event filter and passes a dropped local
 * file to a callback. DroppedFile decides both whether a drag is accepted and what the drop
 * delivers, so the two agree.
 */
#include "player/desktop/file_drop.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "player/desktop/file_uri.h"

std::string DroppedFile(const QMimeData& data) {
  if (!data.hasUrls()) return {};
  for (const QUrl& url : data.urls()) {
    // URLs that name no local file are skipped, so a remote one before a local one does not spoil
    // the drop.
    if (const std::optional<QByteArray> path = LocalPathOf(url)) return path->toStdString();
  }
  return {};
}

FileDrop::FileDrop(QWidget& window, std::function<void(const std::string&)> open)
    : FWindow(window), FOpen(std::move(open)) {
  window.setAcceptDrops(true);
  window.installEventFilter(this);
}

bool FileDrop::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &FWindow) return false;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (drag->mimeData() != nullptr && !DroppedFile(*drag->mimeData()).empty()) {
        drag->acceptProposedAction();
      } else {
        drag->ignore();
      }
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const std::string path =
          drop->mimeData() != nullptr ? DroppedFile(*drop->mimeData()) : std::string();
      if (path.empty()) {
        drop->ignore();
        return true;
      }
      drop->acceptProposedAction();
      FOpen(path);
      return true;
    }
    default:
      return false;
  }
}
