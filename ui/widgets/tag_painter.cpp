/*
 * Builds one filled path per tag colour and paints them from right to left. The constructor
 * reverses the colours, so the last entry is the leftmost dot, the one left uncut.
 */
#include "widgets/tag_painter.h"

#include <QPainter>

#include <algorithm>

namespace ui {

TagPainter::TagPainter(std::vector<QColor> colors, double radius) : colors_(std::move(colors)), radius_(radius) {
  std::reverse(colors_.begin(), colors_.end());
}

std::vector<TagPainter::Dot> TagPainter::dots() const {
  std::vector<Dot> out;
  const double r = radius_;
  double x = 0;
  for (size_t i = 0; i < colors_.size(); ++i) {
    x -= r + 1;
    Dot dot{.color = colors_[i], .center = QPointF(x, r), .whole = i + 1 == colors_.size(), .path = {}};
    const QRectF own(x - r, 0, 2 * r, 2 * r);
    if (dot.whole) {
      dot.path.addEllipse(own);
    } else {
      // Qt counts angles counter-clockwise: 240 degrees clockwise on screen
      // from 240 is -240 from -240, through the right side.
      dot.path.arcMoveTo(own, -240);
      dot.path.arcTo(own, -240, -240);
      dot.path.closeSubpath();
      // The cutting circle is centred one radius to the left, a unit nearer than the neighbour
      // itself, which leaves a thin gap. With radius 4, dots at x -5 and -10 have the cut centred
      // at -9.
      const QRectF left(x - 2 * r, 0, 2 * r, 2 * r);
      dot.path.arcMoveTo(left, -300);
      dot.path.arcTo(left, -300, -120);
      dot.path.closeSubpath();
      dot.path.setFillRule(Qt::OddEvenFill);
    }
    out.push_back(std::move(dot));
  }
  return out;
}

void TagPainter::paint(QPainter& painter) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (const Dot& dot : dots()) {
    painter.setBrush(dot.color);
    painter.drawPath(dot.path);
  }
  painter.restore();
}

}  // namespace ui
