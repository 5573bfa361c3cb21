/*
 * Works out where an image goes on a scaled canvas and draws it there, chiefly for the remote
 * cursor. At each paint the cursor widget gathers the model values into a plain struct, a free
 * function turns them into a position and scale, and the resulting painter draws. The place drawn
 * is then kept for callers. Nothing is cached between paints, so a change in either model or in
 * the zoom option needs only a repaint request.
 */
#include "widgets/image_painter.h"

#include <QDebug>
#include <QPainter>

#include <cmath>

#include "base/observable.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/ffi_model.h"
#include "models/model.h"

namespace ui {

FilterQuality filterQualityForScale(double scale) {
  // A scale of 1.0005 still counts as unscaled; 1.5 gives medium and 12 gives high.
  if (std::abs(scale - 1) <= 0.001) return FilterQuality::none;
  return scale > 10 ? FilterQuality::high : FilterQuality::medium;
}

std::optional<QRectF> ImagePainter::screenRect() const {
  if (!image || image->isNull() || std::isnan(x) || std::isnan(y)) return std::nullopt;
  // Must truncate as paint() does, or the two would disagree: x = 10.7 at scale 2 lands at 20, not
  // 21.4.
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
    // The scroll value is a share of the whole scaled height: height 1000, s = 1.5 and scrollY =
    // 0.2 give -300. An offset of zero or more is kept.
    if (cy < 0) cy = -(in.displaysRect->height() * s) * in.scrollY;
  }
  const double px = in.cursorX - in.displayOriginX - hx;
  const double py = in.cursorY - in.displayOriginY - hy;
  // The painter multiplies positions by its scale, hence the division of the offset. With px =
  // 100, cx = 30 and s = 2, this gives 115, drawn at 230; the line below gives 230 at scale 1.
  // Only the image size differs, apart from truncation.
  if (in.zoomCursor || in.styleOriginal) return ImagePainter{image, px + cx / s, py + cy / s, s};
  return ImagePainter{image, px * s + cx, py * s + cy, 1};
}

CursorPaint::CursorPaint(FFI& ffi, std::shared_ptr<Observable<bool>> zoomCursor, QWidget* parent)
    : QWidget(parent), ffi_(&ffi), zoomCursor_(std::move(zoomCursor)) {
  setObjectName(QStringLiteral("CursorPaint"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  connect(&ffi.cursorModel(), &CursorModel::changed, this, qOverload<>(&QWidget::update));
  connect(&ffi.canvasModel(), &CanvasModel::changed, this, qOverload<>(&QWidget::update));
  // The callback captures this widget and the observable is shared, so the destructor has to
  // unlisten.
  zoomListener_ = zoomCursor_->listen([this](const bool&) { update(); });
}

CursorPaint::~CursorPaint() { zoomCursor_->unlisten(zoomListener_); }

void CursorPaint::paintEvent(QPaintEvent*) {
  // Cleared first, so that an early return leaves no stale rectangle.
  lastDrawn_.reset();
  if (!ffi_) return;
  CursorModel& cursor = ffi_->cursorModel();
  const CanvasModel& canvas = ffi_->canvasModel();
  const auto own = cursor.image();
  const auto& fallback = preDefaultCursor(ffi_->context());
  const QImage* image = own ? own.get() : fallback.image.get();
  CursorPaintInput in;
  in.hotx = cursor.hotx();
  in.hoty = cursor.hoty();
  if (!own && fallback.image) in.defaultCursorSize = QSizeF(fallback.image->size());
  in.canvasX = canvas.x();
  in.canvasY = canvas.y();
  in.canvasScale = canvas.scale();
  in.zoomCursor = zoomCursor_->value();
  in.styleOriginal = canvas.viewStyle().style == QLatin1String("original");
  in.scrollbarStyle = canvas.scrollStyle() == ScrollStyle::scrollbar;
  in.scrollX = canvas.scrollX();
  in.scrollY = canvas.scrollY();
  in.displaysRect = ffi_->ffiModel().lastDisplaysRect;
  in.displayOriginX = cursor.displayOriginX();
  in.displayOriginY = cursor.displayOriginY();
  in.cursorX = cursor.x();
  in.cursorY = cursor.y();
  const auto painter = cursorPainter(in, image);
  if (!painter) return;
  QPainter p(this);
  painter->paint(p);
  lastDrawn_ = painter->screenRect();
}

}  // namespace ui
