/*
 * Places an image on the canvas and draws it, and works out that placement for the remote cursor.
 * An ImagePainter's offset is in unscaled units: paint and screenRect both multiply it by the
 * scale, so cursorPainter has to express the canvas offset accordingly.
 */
#include "common/widgets/image_painter.h"

#include <QDebug>
#include <QPainter>

#include <cmath>

namespace ui {

FilterQuality filterQualityForScale(double scale) {
  if (std::abs(scale - 1) <= 0.001) return FilterQuality::none;
  return scale > 10 ? FilterQuality::high : FilterQuality::medium;
}

std::optional<QRectF> ImagePainter::screenRect() const {
  if (!image || image->isNull() || std::isnan(x) || std::isnan(y)) return std::nullopt;
  // Truncates before scaling, as paint does: x 10.7 at scale 2 gives a left edge of 20, not 21.4.
  return QRectF(std::trunc(x) * scale, std::trunc(y) * scale, image->width() * scale, image->height() * scale);
}

void ImagePainter::paint(QPainter& painter) const {
  if (!image || image->isNull() || std::isnan(x) || std::isnan(y)) return;
  painter.save();
  // The raster engine smooths with one bilinear filter whatever the level.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, filterQualityForScale(scale) != FilterQuality::none);
  painter.scale(scale, scale);
  painter.drawImage(QPointF(std::trunc(x), std::trunc(y)), *image);
  painter.restore();
}

std::optional<ImagePainter> cursorPainter(const CursorPaintInput& in, const QImage* image) {
  double hx = in.hotx;
  double hy = in.hoty;
  if (in.defaultCursorSize) {
    hx = in.defaultCursorSize->width() / 2;
    hy = in.defaultCursorSize->height() / 2;
  }
  double cx = in.canvasX;
  double cy = in.canvasY;
  const double s = in.canvasScale;
  if (in.styleOriginal && in.scrollbarStyle) {
    if (!in.displaysRect) {
      qWarning().noquote() << "unreachable! The displays rect is null.";
      return std::nullopt;
    }
    // Scroll bars move the image, not the offset.
    if (cx < 0) cx = -(in.displaysRect->width() * s) * in.scrollX;
    if (cy < 0) cy = -(in.displaysRect->height() * s) * in.scrollY;
  }
  const double px = in.cursorX - in.displayOriginX - hx;
  const double py = in.cursorY - in.displayOriginY - hy;
  // Dividing by s cancels the painter's scaling: px 100, cx 50 and s 2 give 125, drawn at 250,
  // which is 100 * 2 + 50.
  if (in.zoomCursor || in.styleOriginal) return ImagePainter{image, px + cx / s, py + cy / s, s};
  // Here the position follows the canvas scale but the cursor image keeps its own size.
  return ImagePainter{image, px * s + cx, py * s + cy, 1};
}

}  // namespace ui
