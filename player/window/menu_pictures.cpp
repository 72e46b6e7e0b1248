/*
 * Draws the menu's icons in code, so no image files are needed. Each function passes its drawing
 * steps to Drawn, which supplies a transparent pixmap and a painter and returns the result as an
 * icon.
 */
#include "player/window/menu_pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

namespace {

constexpr int kSize = 16;

QIcon Drawn(const std::function<void(QPainter&)>& draw) {
  QPixmap picture(kSize, kSize);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  draw(painter);
  // Painting ends before the icon takes the pixmap, since a pixmap should not be copied while a
  // painter is active on it.
  painter.end();
  return QIcon(picture);
}

}  // namespace

QIcon PlayPicture() {
  return Drawn([](QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    const QPoint triangle[] = {{4, 2}, {12, 8}, {4, 14}};
    p.drawPolygon(triangle, 3);
  });
}

QIcon LoopPlayPicture() {
  return Drawn([](QPainter& p) {
    const QColor green(0, 128, 0);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(green, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    // Out to the right, down, and back to the left.
    QPainterPath path;
    path.moveTo(2, 4);
    path.lineTo(12, 4);
    path.lineTo(12, 11);
    // Stops at x = 6, just inside the arrow head's base at x = 7, so no gap shows.
    path.lineTo(6, 11);
    p.drawPath(path);
    p.setPen(Qt::NoPen);
    p.setBrush(green);
    const QPoint head[] = {{2, 11}, {7, 7}, {7, 15}};
    p.drawPolygon(head, 3);
  });
}

QIcon StopPicture() {
  return Drawn([](QPainter& p) { p.fillRect(QRect(3, 3, 10, 10), Qt::black); });
}

QIcon PausePicture() {
  return Drawn([](QPainter& p) {
    p.fillRect(QRect(3, 3, 3, 10), Qt::black);
    // Columns 10 to 12 mirror 3 to 5, filling the stop square's outline.
    p.fillRect(QRect(10, 3, 3, 10), Qt::black);
  });
}
