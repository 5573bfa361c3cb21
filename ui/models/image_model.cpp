#include "models/image_model.h"

#include <QDebug>

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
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

namespace {

// The two images a frame is compared across (the core's and the kept one) are read whole each
// frame and are larger than the caches: most of a frame's cost is waiting for memory, and with
// small pages much of that wait is for the page tables. A kept image of a huge page or more asks
// the kernel for huge pages; the kernel may refuse, which costs speed only.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

void freeKeptPixels(void* pixels) { std::free(pixels); }

// A copy of `view` that owns its pixels.
QImage keptCopy(const QImage& view) {
#if defined(MADV_HUGEPAGE)
  const auto bytes = static_cast<std::size_t>(view.sizeInBytes());
  if (bytes >= kHugePage) {
    const std::size_t reserved = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    if (void* pixels = std::aligned_alloc(kHugePage, reserved)) {
      ::madvise(pixels, reserved, MADV_HUGEPAGE);
      std::memcpy(pixels, view.constBits(), bytes);
      // Writable and owned through the cleanup, so writing into it never detaches while unshared.
      return QImage(static_cast<uchar*>(pixels), view.width(), view.height(), view.bytesPerLine(), view.format(),
                    freeKeptPixels, pixels);
    }
  }
#endif
  return view.copy();
}

// Rows are compared in coarse runs first and narrowed down in fine ones: a library compare is
// many times faster than a pixel loop, and a run that differs is looked into only once.
constexpr int kCoarsePixels = 256;
constexpr int kFinePixels = 16;

bool samePixels(const uchar* a, const uchar* b, int from, int count) {
  return std::memcmp(a + static_cast<std::size_t>(from) * 4, b + static_cast<std::size_t>(from) * 4,
                     static_cast<std::size_t>(count) * 4) == 0;
}

// The first pixel in [from, to) where the rows differ; `to` when none does.
int firstDifference(const uchar* a, const uchar* b, int from, int to) {
  int x = from;
  while (to - x >= kCoarsePixels && samePixels(a, b, x, kCoarsePixels)) x += kCoarsePixels;
  while (to - x >= kFinePixels && samePixels(a, b, x, kFinePixels)) x += kFinePixels;
  while (x < to && samePixels(a, b, x, 1)) ++x;
  return x;
}

// One past the last pixel in [from, to) where the rows differ; `from` when none does.
int endOfDifference(const uchar* a, const uchar* b, int from, int to) {
  int x = to;
  while (x - from >= kCoarsePixels && samePixels(a, b, x - kCoarsePixels, kCoarsePixels)) x -= kCoarsePixels;
  while (x - from >= kFinePixels && samePixels(a, b, x - kFinePixels, kFinePixels)) x -= kFinePixels;
  while (x > from && samePixels(a, b, x - 1, 1)) --x;
  return x;
}

}  // namespace

QRect copyChangedPixels(const QImage& frame, QImage& kept) {
  const int width = frame.width();
  const int height = frame.height();
  if (kept.size() != frame.size() || kept.depth() != 32 || frame.depth() != 32) return {};
  const uchar* from = frame.constBits();
  // The kept image is never shared with a painter, so bits() does not detach.
  uchar* into = kept.bits();
  const qsizetype fromStride = frame.bytesPerLine();
  const qsizetype intoStride = kept.bytesPerLine();
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  int left = width, right = 0, top = -1, bottom = -1;
  for (int y = 0; y < height; ++y) {
    const uchar* a = from + y * fromStride;
    uchar* b = into + y * intoStride;
    // Most rows are unchanged: one library compare over the whole row answers for them, and a
    // row that differs is read again while it is still in the nearest cache.
    if (std::memcmp(a, b, rowBytes) == 0) continue;
    const int first = firstDifference(a, b, 0, width);
    const int end = endOfDifference(a, b, first + 1, width);
    std::memcpy(b + static_cast<std::size_t>(first) * 4, a + static_cast<std::size_t>(first) * 4,
                static_cast<std::size_t>(end - first) * 4);
    left = std::min(left, first);
    right = std::max(right, end);
    if (top < 0) top = y;
    bottom = y;
  }
  if (top < 0) return {};
  return QRect(QPoint(left, top), QPoint(right - 1, bottom));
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
  // Released at once when the view showed it already, it changed nothing, or
  // no view will paint it: the frame may go; held otherwise until the view's
  // paint.
  const bool changedPixels = !damage_ || !damage_->isEmpty();
  if (pixelCopies_ != copies && changedPixels && image_ && willPaint_ && willPaint_()) {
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
    // The frame's one copy, of what changed only; a frame that changed nothing asks no view for
    // a paint.
    damage_ = copyChangedPixels(*view, *image_);
    ++pixelCopies_;
    emit changed();
    co_return;
  }
  QImage fresh = keptCopy(*view);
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
  damage_.reset();
  if (shown) emit changed();
}

void ImageModel::setUseTextureRender(bool value) {
  useTextureRender_ = value;
  damage_.reset();
  emit changed();
}

void ImageModel::updateUserTextureRender() {
  auto bridge = bind(ctx_);
  if (!bridge) return;
  const bool value = (*bridge)->mainGetUseTextureRender().value_or(false);
  if (value == useTextureRender_) return;
  useTextureRender_ = value;
  damage_.reset();
  emit changed();
}

}  // namespace ui
