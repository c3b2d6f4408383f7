/*
 * Paints the toolbar glyphs and the program icon in code, onto transparent pixmaps, so no image
 * files are needed. toolbarIcon picks one drawing per Glyph and paints it with a single QPainter
 * onto a 16 x 15 pixmap. The page helper draws the white sheet shape that several glyphs reuse.
 * programIcon paints a 32 x 32 window picture the same way. Each painter is ended before its
 * pixmap is wrapped in a QIcon.
 */
#include "debug-monitor/toolbar_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygon>

namespace monitor {

namespace {

// Leaves the painter's pen black and its brush white, so later drawing in the same case inherits
// them unless it sets its own.
void page(QPainter& p, int x, int y, int w, int h) {
  p.setPen(Qt::black);
  p.setBrush(Qt::white);
  p.drawRect(x, y, w, h);
}

}  // namespace

QIcon toolbarIcon(Glyph glyph) {
  QPixmap pixmap(16, 15);
  // Pixels that no case paints stay transparent and show the toolbar behind them.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  // There is no default case, so a Glyph value without a case here gives an empty, fully
  // transparent icon.
  switch (glyph) {
    case Glyph::New:
      page(p, 3, 1, 9, 12);
      break;
    case Glyph::Save:
      p.setPen(Qt::black);
      p.setBrush(QColor(0, 0, 128));
      p.drawRect(1, 1, 13, 12);
      p.setBrush(Qt::white);
      p.drawRect(4, 1, 7, 5);
      p.setBrush(Qt::lightGray);
      p.drawRect(4, 9, 7, 4);
      break;
    case Glyph::Cut:
      p.setPen(QPen(Qt::black, 1));
      p.drawLine(4, 1, 10, 9);
      p.drawLine(11, 1, 5, 9);
      p.drawEllipse(2, 9, 4, 4);
      p.drawEllipse(9, 9, 4, 4);
      break;
    case Glyph::Copy:
      page(p, 1, 1, 8, 9);
      // The second sheet is drawn after the first, so it covers the first sheet's lower right
      // corner.
      page(p, 6, 4, 8, 10);
      break;
    case Glyph::Paste:
      p.setPen(Qt::black);
      p.setBrush(QColor(160, 120, 40));
      p.drawRect(1, 2, 10, 12);
      p.setBrush(Qt::lightGray);
      p.drawRect(4, 0, 4, 3);
      page(p, 7, 6, 7, 8);
      break;
    case Glyph::Start: {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 150, 0));
      p.drawPolygon(QPolygon({QPoint(4, 1), QPoint(13, 7), QPoint(4, 13)}));
      break;
    }
    case Glyph::Pause:
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 160));
      p.drawRect(3, 2, 3, 11);
      p.drawRect(9, 2, 3, 11);
      break;
    case Glyph::Separator:
      p.setPen(QPen(Qt::black, 1));
      p.drawLine(1, 5, 14, 5);
      p.drawLine(1, 9, 14, 9);
      break;
    case Glyph::Active:
      p.setPen(Qt::black);
      p.setBrush(QColor(0, 128, 0));
      p.drawRect(1, 3, 13, 8);
      p.setPen(QColor(255, 215, 0));
      // x runs 3, 5, 7, 9, 11, giving five yellow pins below the body.
      for (int x = 3; x < 13; x += 2) p.drawLine(x, 11, x, 13);
      p.setBrush(Qt::black);
      p.drawRect(4, 5, 4, 3);
      break;
    case Glyph::Close:
      p.setPen(QPen(QColor(200, 0, 0), 2));
      p.drawLine(3, 2, 12, 12);
      p.drawLine(12, 2, 3, 12);
      break;
    case Glyph::Send:
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 160));
      p.drawRect(1, 5, 8, 5);
      p.drawPolygon(QPolygon({QPoint(8, 1), QPoint(15, 7), QPoint(8, 14)}));
      break;
    case Glyph::Reset: {
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(QColor(200, 0, 0), 2));
      // Qt measures arc angles in sixteenths of a degree; the arc starts at 60 degrees and spans
      // 300, which leaves a 60 degree gap.
      p.drawArc(2, 2, 11, 11, 60 * 16, 300 * 16);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(200, 0, 0));
      p.drawPolygon(QPolygon({QPoint(8, 0), QPoint(13, 3), QPoint(8, 6)}));
      break;
    }
    case Glyph::Print:
      p.setPen(Qt::black);
      page(p, 4, 1, 7, 5);
      p.setBrush(Qt::lightGray);
      p.drawRect(1, 6, 13, 5);
      page(p, 4, 9, 7, 4);
      break;
    case Glyph::About: {
      p.setPen(Qt::black);
      p.setBrush(QColor(255, 255, 200));
      p.drawEllipse(1, 0, 13, 13);
      QFont font = p.font();
      font.setPixelSize(11);
      font.setBold(true);
      p.setFont(font);
      p.setPen(QColor(0, 0, 160));
      p.drawText(QRect(1, 0, 14, 14), Qt::AlignCenter, QStringLiteral("?"));
      break;
    }
  }
  // Painting is finished before the pixmap is handed to QIcon.
  p.end();
  return QIcon(pixmap);
}

QIcon programIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setPen(Qt::black);
  p.setBrush(Qt::white);
  p.drawRect(2, 4, 27, 22);
  p.setBrush(QColor(0, 0, 128));
  p.drawRect(2, 4, 27, 5);
  p.setPen(QColor(0, 128, 0));
  // y runs 12, 15, 18, 21, 24, giving five green lines below the 5-pixel blue bar.
  for (int y = 12; y < 25; y += 3) p.drawLine(5, y, 24, y);
  p.end();
  return QIcon(pixmap);
}

}  // namespace monitor
