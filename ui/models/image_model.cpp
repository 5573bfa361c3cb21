#include "models/image_model.h"

#include <QDebug>

#include <cstring>
#include <utility>

#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "models/canvas_model.h"

namespace ui {

std::optional<QImage> decodeImageFromPixels(std::span<const uint8_t> pixels, int width, int height) {
  if (width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide) return std::nullopt;
  // The size comes from the peer; the bytes from the core: both must agree
  // before a single byte is read.
  const uint64_t needed = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u;
  if (pixels.size() < needed) return std::nullopt;
  // BGRA in memory is Qt's 32-bit RGB on a little-endian machine: no
  // conversion, and the image only views the bytes.
  return QImage(pixels.data(), width, height, width * 4, QImage::Format_RGB32);
}

ImageModel::ImageModel(WindowContext& ctx, const SessionFacts& session, CanvasModel& canvas)
    : ctx_(ctx), session_(session), canvas_(canvas), paintWait_(new QTimer(this)) {
  paintWait_->setSingleShot(true);
  paintWait_->setInterval(kPaintWait);
  // A paint that never comes (a window the system does not draw) holds the
  // peer up for this long at the most.
  connect(paintWait_, &QTimer::timeout, this, &ImageModel::releaseHeld);
}

QCoro::Task<void> ImageModel::onRgba(int display, std::span<const uint8_t> rgba) {
  QPointer<ImageModel> self(this);
  const QUuid sessionId = session_.sessionId();
  WindowContext* ctx = &ctx_;
  const uint64_t copies = pixelCopies_;
  co_await decodeAndUpdate(display, rgba);
  // The aggregate owns this model: once it is gone the session is closed and
  // its frames with it.
  if (!self) co_return;
  // Released at once when the view showed it already, or no view will: the
  // frame may go; held otherwise until the view's paint.
  if (pixelCopies_ != copies && image_ && willPaint_ && willPaint_()) {
    held_.push_back(display);
    if (!paintWait_->isActive()) paintWait_->start();
    co_return;
  }
  platformFFI(*ctx).nextRgba(sessionId, display);
}

void ImageModel::setFramePainter(const QObject* owner, std::function<bool()> willPaint) {
  painterOwner_ = owner;
  willPaint_ = std::move(willPaint);
}

void ImageModel::clearFramePainter(const QObject* owner) {
  if (owner != painterOwner_) return;
  painterOwner_ = nullptr;
  willPaint_ = nullptr;
  releaseHeld();
}

void ImageModel::framePainted() {
  if (!held_.empty()) releaseHeld();
}

void ImageModel::releaseHeld() {
  paintWait_->stop();
  const std::vector<int> displays = std::exchange(held_, {});
  for (int display : displays) platformFFI(ctx_).nextRgba(session_.sessionId(), display);
}

QCoro::Task<void> ImageModel::decodeAndUpdate(int display, std::span<const uint8_t> rgba) {
  QPointer<ImageModel> self(this);
  const QString peerId = session_.peerId();
  const auto rect = session_.peerInfo().getDisplayRect(display);
  const int width = rect ? static_cast<int>(rect->width()) : 0;
  const int height = rect ? static_cast<int>(rect->height()) : 0;
  auto view = decodeImageFromPixels(rgba, width, height);
  if (!view) {
    if (rect) {
      qWarning().noquote() << QStringLiteral("onRgba error: frame of %1 bytes for %2x%3").arg(rgba.size()).arg(width).arg(height);
    }
    if (session_.peerId() == peerId) co_await update(std::nullopt);
    co_return;
  }
  if (session_.peerId() != peerId || session_.closed()) co_return;
  if (image_ && image_->size() == view->size() && image_->format() == view->format()) {
    // The image is never shared with a painter, so bits() does not detach:
    // this is the frame's one copy.
    std::memcpy(image_->bits(), view->constBits(), static_cast<std::size_t>(view->sizeInBytes()));
    ++pixelCopies_;
    emit changed();
    co_return;
  }
  QImage fresh = view->copy();
  ++pixelCopies_;
  co_await update(std::move(fresh));
}

QCoro::Task<void> ImageModel::update(std::optional<QImage> image) {
  QPointer<ImageModel> self(this);
  if (!image_ && image) {
    const QString peerId = session_.peerId();
    CanvasModel& canvas = canvas_;
    QPointer<CanvasModel> canvasAlive(&canvas);
    co_await canvas.updateViewStyle();
    if (!self || !canvasAlive) co_return;
    auto scroll = co_await canvas.updateScrollStyle();
    if (!self || !canvasAlive) co_return;
    if (!scroll) qWarning().noquote() << QStringLiteral("onRgba error: ") + scroll.error();
    co_await canvas.initializeEdgeScrollEdgeThickness();
    if (!self) co_return;
    // A session closed or reused while the canvas was set up never shows
    // the frame that started it.
    if (session_.closed() || session_.peerId() != peerId) co_return;
    if (initializeCursorAndCanvas) {
      initializeCursorAndCanvas();
    } else {
      canvas_.resetOffset();
    }
  }
  if (!self) co_return;
  const bool shown = image.has_value();
  image_ = std::move(image);
  if (shown) emit changed();
}

void ImageModel::setUseTextureRender(bool value) {
  useTextureRender_ = value;
  emit changed();
}

void ImageModel::updateUserTextureRender() {
  auto bridge = bind(ctx_);
  if (!bridge) return;
  const bool value = (*bridge)->mainGetUseTextureRender().value_or(false);
  if (value == useTextureRender_) return;
  useTextureRender_ = value;
  emit changed();
}

}  // namespace ui
