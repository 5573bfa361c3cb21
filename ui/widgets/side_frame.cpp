/*
 * Strokes a one-pixel rounded outline, inset by half a pixel to stay inside the widget, lighter
 * than a dark background or darker than a light one.
 */
#include "widgets/side_frame.h"

#include <QPainter>

#include "base/theme.h"

namespace ui {

void SideFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ThemeData& theme = MyTheme::of(*this);
  p.setPen(QPen(theme.dark ? theme.colorScheme.background.lighter(160) : theme.colorScheme.background.darker(110), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

}  // namespace ui
