/*
 * Shrinks one line of plain text to the label's width, measuring again from the largest pixel size
 * at each paint, so a resize or new text needs no extra step.
 */
#include "widgets/fit_label.h"

#include <QFontMetricsF>
#include <QPainter>

namespace ui {

FitLabel::FitLabel(QWidget* parent, int largestPixels, int smallestPixels)
    : QLabel(parent), largest_(largestPixels), smallest_(std::min(smallestPixels, largestPixels)) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QFont f = font();
  f.setPixelSize(largest_);
  setFont(f);
}

double FitLabel::fittedPointSize() const {
  const double available = contentsRect().width();
  QFont f = font();
  // With 14 and 12 it measures 14, then 13, and otherwise returns 12 unmeasured, even if the text
  // is still too wide.
  for (int size = largest_; size > smallest_; --size) {
    f.setPixelSize(size);
    if (QFontMetricsF(f).horizontalAdvance(text()) <= available) return size;
  }
  return smallest_;
}

void FitLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QFont f = font();
  f.setPixelSize(static_cast<int>(fittedPointSize()));
  p.setFont(f);
  p.setPen(palette().color(foregroundRole()));
  p.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, text());
}

}  // namespace ui
