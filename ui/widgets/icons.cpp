/*
 * Paints one small line icon per widget with plain painter calls. The widget holds the kind, the
 * size and an optional colour; a change of kind only stores it and asks for a repaint. Painting
 * then picks the colour, scales the painter so that the 24-unit grid fills the widget, sets a
 * round outline pen with no fill, and runs the branch for the kind. A branch may change pen or
 * brush freely, because each paint starts with a new painter.
 */
#include "widgets/icons.h"

#include <QPainter>
#include <QPainterPath>

namespace ui {

IconView::IconView(IconKind kind, int size, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), kind_(kind), size_(size), color_(color) {
  setFixedSize(size, size);
}

void IconView::setKind(IconKind kind) {
  kind_ = kind;
  update();
}

void IconView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Read at paint time, so an icon without a colour of its own takes the palette's current text
  // colour at its next paint.
  const QColor colour = color_.value_or(palette().color(QPalette::WindowText));
  // Drawn on a 24-unit grid, as the usual icon sets are.
  const double s = std::min(width(), height()) / 24.0;
  // The pen is scaled along with the shapes: in an 18-pixel icon s is 0.75, and the 2-unit line
  // comes out 1.5 pixels wide.
  p.scale(s, s);
  QPen pen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (kind_) {
    case IconKind::cancel:
      p.drawEllipse(QRectF(2, 2, 20, 20));
      p.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
      p.drawLine(QPointF(15.5, 8.5), QPointF(8.5, 15.5));
      break;
    case IconKind::checkCircle:
      p.drawEllipse(QRectF(2, 2, 20, 20));
      p.drawPolyline(QPolygonF({QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 9)}));
      break;
    case IconKind::hourglass:
      p.drawLine(QPointF(6, 3), QPointF(18, 3));
      p.drawLine(QPointF(6, 21), QPointF(18, 21));
      // The outline passes through (12, 12) twice, which makes two triangles that meet at the
      // waist.
      p.drawPolygon(QPolygonF({QPointF(7, 3), QPointF(17, 3), QPointF(12, 12), QPointF(17, 21), QPointF(7, 21),
                               QPointF(12, 12)}));
      break;
    case IconKind::adminShield: {
      QPainterPath shield;
      shield.moveTo(12, 2);
      shield.lineTo(20, 5.5);
      shield.lineTo(20, 11);
      shield.cubicTo(20, 16, 16.5, 20, 12, 22);
      shield.cubicTo(7.5, 20, 4, 16, 4, 11);
      shield.lineTo(4, 5.5);
      shield.closeSubpath();
      p.drawPath(shield);
      p.drawEllipse(QRectF(10, 8, 4, 4));
      // Qt counts arc angles in sixteenths of a degree from three o'clock, so 0 to 180 * 16 is the
      // upper half of the ellipse.
      p.drawArc(QRectF(8, 13, 8, 6), 0, 180 * 16);
      break;
    }
    case IconKind::info:
      p.drawEllipse(QRectF(2, 2, 20, 20));
      p.drawLine(QPointF(12, 11), QPointF(12, 17));
      p.setBrush(colour);
      p.drawEllipse(QPointF(12, 7.5), 0.6, 0.6);
      break;
    case IconKind::lockOutline:
      p.drawRoundedRect(QRectF(5, 10, 14, 11), 2, 2);
      // The ellipse is centred at y = 4 + 5 = 9, so its upper half ends there; the two short lines
      // carry it down to the body at y = 10.
      p.drawArc(QRectF(8, 4, 8, 10), 0, 180 * 16);
      p.drawLine(QPointF(8, 9), QPointF(8, 10));
      p.drawLine(QPointF(16, 9), QPointF(16, 10));
      break;
    case IconKind::visibility:
    case IconKind::visibilityOff: {
      QPainterPath eye;
      eye.moveTo(2, 12);
      eye.quadTo(12, 2, 22, 12);
      eye.quadTo(12, 22, 2, 12);
      p.drawPath(eye);
      p.drawEllipse(QPointF(12, 12), 3, 3);
      if (kind_ == IconKind::visibilityOff) p.drawLine(QPointF(4, 3), QPointF(20, 21));
      break;
    }
    case IconKind::close:
      p.drawLine(QPointF(6, 6), QPointF(18, 18));
      p.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    case IconKind::arrowDropDown:
      p.setBrush(colour);
      // Without this the pen would widen the filled triangle by one unit on each side.
      p.setPen(Qt::NoPen);
      p.drawPolygon(QPolygonF({QPointF(7, 10), QPointF(17, 10), QPointF(12, 15)}));
      break;
    case IconKind::chat: {
      QPainterPath bubble;
      bubble.addRoundedRect(QRectF(3, 4, 18, 13), 2, 2);
      p.drawPath(bubble);
      p.drawPolyline(QPolygonF({QPointF(7, 17), QPointF(7, 21), QPointF(11, 17)}));
      break;
    }
    case IconKind::key:
      p.drawEllipse(QPointF(7.5, 12), 4, 4);
      p.drawLine(QPointF(11.5, 12), QPointF(21, 12));
      p.drawLine(QPointF(18, 12), QPointF(18, 15.5));
      p.drawLine(QPointF(21, 12), QPointF(21, 15));
      break;
    case IconKind::addressBook:
      p.drawRoundedRect(QRectF(5, 2.5, 14, 19), 1.5, 1.5);
      p.drawLine(QPointF(3, 7), QPointF(6.5, 7));
      p.drawLine(QPointF(3, 12), QPointF(6.5, 12));
      p.drawLine(QPointF(3, 17), QPointF(6.5, 17));
      p.drawEllipse(QPointF(12, 10), 2.2, 2.2);
      p.drawArc(QRectF(8, 13.5, 8, 6), 0, 180 * 16);
      break;
    case IconKind::person:
      p.drawEllipse(QPointF(12, 8), 4, 4);
      // The rectangle reaches y = 26, below the grid, but only its upper half is drawn, from y =
      // 20 up to 14.
      p.drawArc(QRectF(4, 14, 16, 12), 0, 180 * 16);
      break;
    case IconKind::mail:
      p.drawRoundedRect(QRectF(3, 5, 18, 14), 1.5, 1.5);
      p.drawPolyline(QPolygonF({QPointF(3.5, 6), QPointF(12, 13), QPointF(20.5, 6)}));
      break;
    case IconKind::errorOutline:
      p.drawEllipse(QRectF(2, 2, 20, 20));
      p.drawLine(QPointF(12, 7), QPointF(12, 13.5));
      p.drawPoint(QPointF(12, 17));
      break;
  }
}

}  // namespace ui
