/*
 * Draws the toolbar's icons as vector shapes in a single colour, with an optional text label on
 * top. The constructor stores the kind, colour and label, and paintEvent maps a 24-unit square
 * onto the largest centred square of the widget before paintKind draws the chosen shape there. The
 * label comes last and in widget pixels, so it covers the icon and doesn't scale with it.
 */
#include "desktop/session/toolbar/toolbar_glyphs.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace ui {

ToolbarGlyph::ToolbarGlyph(ToolbarGlyphKind kind, QColor color, int size, std::optional<GlyphLabel> label,
                           QWidget* parent)
    : QWidget(parent), kind_(kind), color_(color), size_(size), label_(std::move(label)) {
  setObjectName(QStringLiteral("toolbarGlyph"));
  // Clicks and hover pass through to the widget underneath, so a glyph placed on a button doesn't
  // swallow the button's input.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // A size of 0 or less leaves the widget free for a layout to size; painting goes by the actual
  // width and height, not by size_.
  if (size > 0) setFixedSize(size, size);
}

namespace {

// The drawings work on a 24-unit square centred in the widget.
void paintKind(QPainter& p, ToolbarGlyphKind kind, const QColor& color) {
  // The width is in drawing units and scales with the painter: 1.8 pixels on a 24-pixel glyph, 3.6
  // on a 48-pixel one.
  QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  // Shapes are hollow by default. A case that needs a fill sets the brush itself and may leave it
  // set, since paintEvent restores the painter afterwards.
  p.setBrush(Qt::NoBrush);
  // Strokes an open path through three points; with a brush set, drawPath would also fill the
  // triangle between them.
  auto chevron = [&](QPointF a, QPointF b, QPointF c) {
    QPainterPath path(a);
    path.lineTo(b);
    path.lineTo(c);
    p.drawPath(path);
  };
  switch (kind) {
    case ToolbarGlyphKind::pinned:
    case ToolbarGlyphKind::unpinned: {
      const bool pinned = kind == ToolbarGlyphKind::pinned;
      p.save();
      if (!pinned) {
        // Moving the origin to (12, 12) and back makes the pin turn about the centre of the
        // square. Its tip at (12, 20) ends up near (6.3, 17.7), down and to the left; without the
        // shifts it would swing around the top-left corner.
        p.translate(12, 12);
        p.rotate(45);
        p.translate(-12, -12);
      }
      p.setBrush(pinned ? color : QColor(Qt::transparent));
      p.drawRoundedRect(QRectF(8.5, 4, 7, 8), 1.5, 1.5);
      p.drawLine(QPointF(6, 12.5), QPointF(18, 12.5));
      p.drawLine(QPointF(12, 12.5), QPointF(12, 20));
      p.restore();
      break;
    }
    case ToolbarGlyphKind::close:
      p.drawLine(QPointF(7, 7), QPointF(17, 17));
      p.drawLine(QPointF(17, 7), QPointF(7, 17));
      break;
    case ToolbarGlyphKind::actionsMobile:
      p.drawRoundedRect(QRectF(7.5, 3.5, 9, 17), 2, 2);
      p.drawLine(QPointF(10.5, 17.5), QPointF(13.5, 17.5));
      break;
    case ToolbarGlyphKind::displaySwitcher:
      p.setBrush(color);
      p.drawRoundedRect(QRectF(3, 4, 18, 12.5), 2, 2);
      p.drawLine(QPointF(9, 20), QPointF(15, 20));
      p.drawLine(QPointF(12, 16.5), QPointF(12, 20));
      break;
    case ToolbarGlyphKind::screen:
      // A filled screen: a display button's number stands over it in the button's own colour.
      p.setBrush(color);
      p.drawRoundedRect(QRectF(3, 4.5, 18, 13), 1.5, 1.5);
      p.drawLine(QPointF(8, 20.5), QPointF(16, 20.5));
      break;
    case ToolbarGlyphKind::dragGrip:
      // The dots are pure fill, so the pen is switched off; its stroke would add 0.9 units to each
      // radius of 1.6.
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      for (int row = 0; row < 2; ++row) {
        // Centres fall at x 7, 12 and 17 and at y 9.5 and 14.5, a grid symmetric about (12, 12).
        for (int col = 0; col < 3; ++col) p.drawEllipse(QPointF(7 + col * 5, 9.5 + row * 5), 1.6, 1.6);
      }
      break;
    case ToolbarGlyphKind::dragHandle:
      p.drawLine(QPointF(9.5, 5), QPointF(9.5, 19));
      p.drawLine(QPointF(14.5, 5), QPointF(14.5, 19));
      break;
    case ToolbarGlyphKind::fullscreen:
      chevron({5, 10}, {5, 5}, {10, 5});
      chevron({14, 5}, {19, 5}, {19, 10});
      chevron({19, 14}, {19, 19}, {14, 19});
      chevron({10, 19}, {5, 19}, {5, 14});
      break;
    case ToolbarGlyphKind::fullscreenExit:
      chevron({5, 10}, {10, 10}, {10, 5});
      chevron({14, 5}, {14, 10}, {19, 10});
      chevron({19, 14}, {14, 14}, {14, 19});
      chevron({10, 19}, {10, 14}, {5, 14});
      break;
    case ToolbarGlyphKind::chevronUp:
      chevron({7, 14.5}, {12, 9.5}, {17, 14.5});
      break;
    case ToolbarGlyphKind::chevronDown:
      chevron({7, 9.5}, {12, 14.5}, {17, 9.5});
      break;
    case ToolbarGlyphKind::chevronLeft:
      chevron({14.5, 7}, {9.5, 12}, {14.5, 17});
      break;
    case ToolbarGlyphKind::chevronRight:
      chevron({9.5, 7}, {14.5, 12}, {9.5, 17});
      break;
    case ToolbarGlyphKind::display:
      p.drawRoundedRect(QRectF(3, 4.5, 18, 12.5), 1.5, 1.5);
      p.drawLine(QPointF(8, 20.5), QPointF(16, 20.5));
      p.drawLine(QPointF(7, 9), QPointF(17, 9));
      p.drawLine(QPointF(7, 12.5), QPointF(17, 12.5));
      // The brush is set after the frame is drawn, so the frame stays hollow and just the two
      // slider knobs are filled.
      p.setBrush(color);
      p.drawEllipse(QPointF(10, 9), 1.3, 1.3);
      p.drawEllipse(QPointF(14, 12.5), 1.3, 1.3);
      break;
    case ToolbarGlyphKind::keyboardMouse:
      p.drawRoundedRect(QRectF(2.5, 7, 13, 9), 1.5, 1.5);
      // A point takes the shape of the round pen cap, so these come out as dots 1.8 units wide, at
      // x 5.5, 9 and 12.5.
      for (int i = 0; i < 3; ++i) p.drawPoint(QPointF(5.5 + i * 3.5, 10));
      p.drawLine(QPointF(6, 13), QPointF(12, 13));
      p.drawRoundedRect(QRectF(17.5, 8, 4.5, 8), 2.2, 2.2);
      break;
    case ToolbarGlyphKind::chat: {
      QPainterPath bubble;
      bubble.addRoundedRect(QRectF(3.5, 4.5, 14, 10), 2, 2);
      p.drawPath(bubble);
      p.drawLine(QPointF(7, 14.5), QPointF(6, 18));
      p.drawLine(QPointF(6, 18), QPointF(10, 14.5));
      p.drawRoundedRect(QRectF(11, 11, 9.5, 7.5), 2, 2);
      break;
    }
    case ToolbarGlyphKind::message:
      p.drawRoundedRect(QRectF(4, 5, 16, 11), 2, 2);
      p.drawLine(QPointF(8, 16), QPointF(6.5, 20));
      p.drawLine(QPointF(6.5, 20), QPointF(12, 16));
      p.drawLine(QPointF(7.5, 9), QPointF(16.5, 9));
      p.drawLine(QPointF(7.5, 12), QPointF(13.5, 12));
      break;
    case ToolbarGlyphKind::voiceCall:
    case ToolbarGlyphKind::callWait: {
      QPainterPath handset;
      handset.moveTo(6, 4);
      handset.lineTo(9, 4);
      handset.lineTo(10.5, 8);
      handset.lineTo(8.5, 9.5);
      handset.cubicTo(9.5, 12, 12, 14.5, 14.5, 15.5);
      handset.lineTo(16, 13.5);
      handset.lineTo(20, 15);
      handset.lineTo(20, 18);
      // The last curve ends on the starting point (6, 4), which closes the outline without
      // closeSubpath. Both call kinds share this handset and differ in the mark beside it.
      handset.cubicTo(12, 19, 5, 12, 6, 4);
      p.drawPath(handset);
      if (kind == ToolbarGlyphKind::callWait) {
        p.setBrush(color);
        for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(13 + i * 3, 6), 0.9, 0.9);
      } else {
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so 90
        // * 16 is a quarter circle from (22, 7) up to (17, 2).
        p.drawArc(QRectF(12, 2, 10, 10), 0, 90 * 16);
      }
      break;
    }
    case ToolbarGlyphKind::record:
      // The outer ring has to come before the brush is set, or it would be filled and hide the
      // inner dot.
      p.drawEllipse(QPointF(12, 12), 8, 8);
      p.setBrush(color);
      p.drawEllipse(QPointF(12, 12), 4, 4);
      break;
    case ToolbarGlyphKind::actions:
      p.setBrush(color);
      p.drawPolygon(QPolygonF({QPointF(13.5, 3), QPointF(6, 13.5), QPointF(11.5, 13.5), QPointF(10.5, 21),
                               QPointF(18, 10.5), QPointF(12.5, 10.5)}));
      break;
  }
}

}  // namespace

void ToolbarGlyph::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The shorter edge decides the scale and the rest becomes margin: a 40 by 24 widget gives a side
  // of 24, a scale of 1 and a shift of 8 to the right.
  const double side = std::min(width(), height());
  p.save();
  p.translate((width() - side) / 2, (height() - side) / 2);
  p.scale(side / 24.0, side / 24.0);
  paintKind(p, kind_, color_);
  // Drops the shift and scale along with the pen and brush, so the label below is laid out in
  // plain widget coordinates.
  p.restore();
  if (!label_ || label_->text.isEmpty()) return;
  QFont font = p.font();
  font.setPixelSize(label_->pixelSize);
  font.setBold(true);
  p.setFont(font);
  p.setPen(label_->color);
  const QFontMetricsF metrics(font);
  const double textHeight = metrics.height();
  // Maps an alignment of -1 to the top edge and 1 to the bottom edge. With a height of 24 and a
  // text height of 14, -1 gives a top of 0 and 1 gives 10.
  const double top = (label_->verticalAlignment + 1) / 2 * (height() - textHeight);
  p.drawText(QRectF(0, top, width(), textHeight), Qt::AlignHCenter | Qt::AlignVCenter, label_->text);
}

}  // namespace ui
