// The glyphs of a connection-manager card, drawn as paths so that they take any size and colour.
#include "desktop/pages/server_page_card_internal.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace ui {

// Fits the glyph into the largest square centred in `box`, so a box that isn't square leaves equal
// margins on its longer axis. The shapes below are given as fractions of that square. save() and
// restore() bracket the work, so the caller's pen, brush and render hints come back unchanged.
void drawGlyph(QPainter& p, Glyph glyph, const QRectF& box, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double s = std::min(box.width(), box.height());
  const QPointF c = box.center();
  const QRectF r(c.x() - s / 2, c.y() - s / 2, s, s);
  // Strokes grow with the glyph but never get thinner than 1.5: a square of 60 gets a pen of 5,
  // one of 22 about 1.8, and below 18 the floor takes over.
  QPen pen(colour, std::max(1.5, s / 12));
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Maps fractions of the square to painter coordinates, y downwards: in a square of 24 at the
  // origin, at(0.5, 0.25) is the point (12, 6).
  const auto at = [&r](double x, double y) { return QPointF(r.left() + x * r.width(), r.top() + y * r.height()); };
  switch (glyph) {
    case Glyph::keyboard:
      p.drawRoundedRect(QRectF(at(0.1, 0.3), at(0.9, 0.75)), 2, 2);
      // A point drawn with a round-capped pen is a dot as wide as the pen, so the keys grow with
      // the glyph.
      for (double x : {0.25, 0.42, 0.58, 0.75}) p.drawPoint(at(x, 0.45));
      p.drawLine(at(0.3, 0.6), at(0.7, 0.6));
      break;
    case Glyph::clipboard:
      p.drawRoundedRect(QRectF(at(0.22, 0.18), at(0.78, 0.88)), 2, 2);
      p.drawRect(QRectF(at(0.38, 0.1), at(0.62, 0.24)));
      break;
    case Glyph::speaker: {
      QPolygonF body{at(0.15, 0.4), at(0.3, 0.4), at(0.5, 0.22), at(0.5, 0.78), at(0.3, 0.6), at(0.15, 0.6)};
      p.drawPolygon(body);
      // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. From
      // -60 over 120 degrees, the wave opens to the right, symmetric about the middle line.
      p.drawArc(QRectF(at(0.45, 0.3), at(0.7, 0.7)), -60 * 16, 120 * 16);
      p.drawArc(QRectF(at(0.45, 0.18), at(0.85, 0.82)), -60 * 16, 120 * 16);
      break;
    }
    case Glyph::file:
    case Glyph::fileTransfer:
      p.drawPolygon(QPolygonF{at(0.25, 0.1), at(0.6, 0.1), at(0.78, 0.28), at(0.78, 0.9), at(0.25, 0.9)});
      p.drawLine(at(0.52, 0.72), at(0.52, 0.42));
      p.drawLine(at(0.52, 0.42), at(0.4, 0.54));
      p.drawLine(at(0.52, 0.42), at(0.64, 0.54));
      break;
    case Glyph::restart:
      // Starts at twelve o'clock and runs 300 degrees counter-clockwise, which leaves the gap
      // between one and twelve o'clock. The two lines below put the arrow head on the starting
      // point, (0.5, 0.2).
      p.drawArc(QRectF(at(0.2, 0.2), at(0.8, 0.8)), 90 * 16, 300 * 16);
      p.drawLine(at(0.5, 0.2), at(0.38, 0.1));
      p.drawLine(at(0.5, 0.2), at(0.38, 0.3));
      break;
    case Glyph::camera:
      p.drawRoundedRect(QRectF(at(0.1, 0.3), at(0.65, 0.72)), 2, 2);
      p.drawPolygon(QPolygonF{at(0.65, 0.45), at(0.9, 0.32), at(0.9, 0.7), at(0.65, 0.57)});
      break;
    case Glyph::eyeOff: {
      QPainterPath eye;
      eye.moveTo(at(0.1, 0.5));
      eye.quadTo(at(0.5, 0.15), at(0.9, 0.5));
      eye.quadTo(at(0.5, 0.85), at(0.1, 0.5));
      p.drawPath(eye);
      p.drawEllipse(c, s * 0.1, s * 0.1);
      p.drawLine(at(0.15, 0.85), at(0.85, 0.15));
      break;
    }
    case Glyph::chat: {
      QPainterPath bubble;
      bubble.addRoundedRect(QRectF(at(0.12, 0.18), at(0.88, 0.7)), s * 0.12, s * 0.12);
      p.drawPath(bubble);
      p.drawLine(at(0.3, 0.7), at(0.25, 0.88));
      p.drawLine(at(0.25, 0.88), at(0.45, 0.7));
      break;
    }
    case Glyph::arrow:
      p.drawLine(at(0.15, 0.5), at(0.85, 0.5));
      p.drawLine(at(0.85, 0.5), at(0.62, 0.28));
      p.drawLine(at(0.85, 0.5), at(0.62, 0.72));
      break;
    case Glyph::remove:
      p.drawLine(at(0.2, 0.25), at(0.8, 0.25));
      p.drawLine(at(0.4, 0.15), at(0.6, 0.15));
      p.drawPolygon(QPolygonF{at(0.28, 0.25), at(0.72, 0.25), at(0.66, 0.88), at(0.34, 0.88)});
      break;
    case Glyph::newFolder:
      p.drawPolygon(QPolygonF{at(0.1, 0.25), at(0.4, 0.25), at(0.48, 0.35), at(0.9, 0.35), at(0.9, 0.82),
                              at(0.1, 0.82)});
      p.drawLine(at(0.5, 0.48), at(0.5, 0.72));
      p.drawLine(at(0.38, 0.6), at(0.62, 0.6));
      break;
    case Glyph::moved:
      p.drawPolygon(QPolygonF{at(0.2, 0.1), at(0.55, 0.1), at(0.7, 0.25), at(0.7, 0.9), at(0.2, 0.9)});
      p.drawLine(at(0.35, 0.55), at(0.9, 0.55));
      p.drawLine(at(0.9, 0.55), at(0.75, 0.42));
      p.drawLine(at(0.9, 0.55), at(0.75, 0.68));
      break;
    case Glyph::shield: {
      QPainterPath shield;
      shield.moveTo(at(0.5, 0.1));
      shield.lineTo(at(0.85, 0.25));
      shield.quadTo(at(0.85, 0.75), at(0.5, 0.92));
      shield.quadTo(at(0.15, 0.75), at(0.15, 0.25));
      shield.closeSubpath();
      p.drawPath(shield);
      break;
    }
    case Glyph::call:
    case Glyph::callEnd:
    case Glyph::callOff: {
      // The three call glyphs share this handset: callOff adds a slash, call adds an arc above it,
      // and callEnd stays bare.
      QPainterPath handset;
      handset.moveTo(at(0.2, 0.6));
      handset.quadTo(at(0.5, 0.3), at(0.8, 0.6));
      p.drawPath(handset);
      p.drawLine(at(0.2, 0.6), at(0.28, 0.72));
      p.drawLine(at(0.8, 0.6), at(0.72, 0.72));
      if (glyph == Glyph::callOff) p.drawLine(at(0.15, 0.15), at(0.85, 0.85));
      if (glyph == Glyph::call) p.drawArc(QRectF(at(0.35, 0.1), at(0.65, 0.4)), 20 * 16, 140 * 16);
      break;
    }
    case Glyph::reply:
      p.drawLine(at(0.15, 0.45), at(0.4, 0.2));
      p.drawLine(at(0.15, 0.45), at(0.4, 0.7));
      // A quarter of the ellipse, from its right end up to its top at (0.5, 0.45), level with the
      // arrow's tip.
      p.drawArc(QRectF(at(0.15, 0.45), at(0.85, 1.1)), 0, 90 * 16);
      break;
    case Glyph::brokenLink:
      p.drawRoundedRect(QRectF(at(0.08, 0.38), at(0.45, 0.62)), s * 0.1, s * 0.1);
      p.drawRoundedRect(QRectF(at(0.55, 0.38), at(0.92, 0.62)), s * 0.1, s * 0.1);
      p.drawLine(at(0.5, 0.15), at(0.5, 0.28));
      p.drawLine(at(0.5, 0.72), at(0.5, 0.85));
      break;
  }
  p.restore();
}

GlyphView::GlyphView(Glyph glyph, int size, QColor colour, double rotation)
    : glyph_(glyph), colour_(colour), rotation_(rotation) {
  setFixedSize(size, size);
  // Clicks fall through to the widget beneath, so an icon on a clickable area doesn't swallow
  // them.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GlyphView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Turns the glyph about the widget's centre: the origin moves there, rotates and moves back.
  // Without the two shifts it would swing round the top left corner and out of view. A rotation of
  // 180 makes the right-pointing arrow point left.
  painter.translate(width() / 2.0, height() / 2.0);
  painter.rotate(rotation_);
  painter.translate(-width() / 2.0, -height() / 2.0);
  drawGlyph(painter, glyph_, QRectF(rect()), colour_);
}

GlyphButton::GlyphButton(Glyph glyph) : glyph_(glyph) {
  setFixedSize(28, 28);
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
}

// The base class's painting isn't called, so the button shows nothing but its glyph, also while
// hovered or pressed.
void GlyphButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The inset of 3 on each side leaves a square of 22 in the 28 wide button.
  drawGlyph(painter, glyph_, QRectF(rect()).adjusted(3, 3, -3, -3), Qt::white);
}

}  // namespace ui
