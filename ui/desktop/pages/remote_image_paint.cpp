/*
 * Paints the remote picture into a widget, either from the image model or from textures, one for
 * each display. The canvas model supplies scale and offset; when the picture overflows in a
 * scrolling style, two scroll bars take over the offset. Position travels both ways: a moved bar
 * writes to the canvas's controllers, and the canvas moves the bars through the jumpTo callbacks
 * set here. Canvas changes and resizes redo the bar layout before painting, while new frames only
 * repaint. Size and pixel ratio go back to the canvas and input models, gathered into one update
 * per turn of the event loop.
 */
#include "desktop/pages/remote_image_paint.h"

#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <cmath>

#include "common/widgets/image_painter.h"
#include "common/window_context.h"
#include "engine/plugins/desktop_plugins.h"
#include "models/canvas_model.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/texture_model.h"

namespace ui {

namespace {
constexpr int kScrollBarThickness = 12;
}

ImagePaint::ImagePaint(FFI& ffi, QWidget* parent) : QWidget(parent), ffi_(&ffi) {
  // Every pixel is painted each time: nothing behind needs to be drawn first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  textures_ = ffi.context().engine.plugin<engine::TextureRendererPlugin>();
  hbar_ = new QScrollBar(Qt::Horizontal, this);
  vbar_ = new QScrollBar(Qt::Vertical, this);
  for (QScrollBar* bar : {hbar_, vbar_}) {
    bar->hide();
    connect(bar, &QScrollBar::valueChanged, this, [this] {
      if (!ffi_) return;
      CanvasModel& canvas = ffi_->canvasModel();
      // Both positions are written whichever bar moved, and before the percentages are worked out,
      // so that these come from a current pair.
      canvas.horizontalController.position = hbar_->value();
      canvas.verticalController.position = vbar_->value();
      canvas.updateScrollPercent();
      update();
    });
  }
  CanvasModel& canvas = ffi.canvasModel();
  // The canvas keeps this callback, so it guards the bar with a QPointer. The bar takes whole
  // pixels: 10.6 becomes 11.
  canvas.horizontalController.jumpTo = [bar = QPointer<QScrollBar>(hbar_)](double v) {
    if (bar) bar->setValue(static_cast<int>(std::lround(v)));
  };
  canvas.verticalController.jumpTo = [bar = QPointer<QScrollBar>(vbar_)](double v) {
    if (bar) bar->setValue(static_cast<int>(std::lround(v)));
  };
  // A new frame repaints this view alone; geometry changes lay it out first.
  connect(&ffi.imageModel(), &ImageModel::changed, this, qOverload<>(&QWidget::update));
  connect(&canvas, &CanvasModel::changed, this, [this] {
    relayout();
    update();
  });
  connect(&ffi.ffiModel(), &FfiModel::changed, this, qOverload<>(&QWidget::update));
  overflowListener_ = canvas.imageOverflow.listen([this](const bool&) {
    relayout();
    update();
  });
  if (textures_) {
    connect(textures_, &engine::TextureRendererPlugin::frameAvailable, this, qOverload<>(&QWidget::update));
  }
}

// The overflow listener captures this and is no Qt connection, so it must be removed by hand.
// Resetting the controllers drops the jumpTo callbacks and the attached marks. The connections end
// with the widget.
ImagePaint::~ImagePaint() {
  if (!ffi_) return;
  CanvasModel& canvas = ffi_->canvasModel();
  canvas.imageOverflow.unlisten(overflowListener_);
  canvas.horizontalController = {};
  canvas.verticalController = {};
}

bool ImagePaint::scrollLayout() const {
  if (!ffi_) return false;
  const CanvasModel& canvas = ffi_->canvasModel();
  return canvas.imageOverflow.value() && canvas.scrollStyle() != ScrollStyle::scrollauto;
}

bool ImagePaint::useTextures() const {
  return ffi_ && (ffi_->imageModel().useTextureRender() || ffi_->ffiModel().peerInfo().currentDisplay == -1);
}

// For a Linux peer the canvas scale is divided by that of the first shown display: 0.5 with a
// display scale of 2 gives 0.25. The lower bound of 1 keeps a zero or a fraction from enlarging
// the picture. Callers test ffi_ first.
double ImagePaint::paintingScale() const {
  const double s = ffi_->canvasModel().scale();
  const FfiModel& model = ffi_->ffiModel();
  const auto shown = model.peerInfo().getCurDisplays();
  if (model.isPeerLinux() && !shown.empty()) return s / std::max(shown.front().scale, 1.0);
  return s;
}

void ImagePaint::relayout() {
  if (!ffi_) return;
  CanvasModel& canvas = ffi_->canvasModel();
  const bool scrolling = scrollLayout();
  const double s = canvas.scale();
  const QSizeF image(canvas.getDisplayWidth() * s, canvas.getDisplayHeight() * s);
  // A bar shows only on an axis that overflows; a picture that fits exactly has none.
  const bool horizontal = scrolling && width() < image.width();
  const bool vertical = scrolling && height() < image.height();
  hbar_->setVisible(horizontal);
  vbar_->setVisible(vertical);
  auto configure = [](QScrollBar* bar, bool on, double content, int view, ScrollController& controller) {
    controller.attached = on;
    if (!on) return;
    // Rounded up so that the last partial pixel can be reached: a content of 1920.4 in a view of
    // 1280 gives 1921 - 1280 = 641.
    const int maximum = std::max(0, static_cast<int>(std::ceil(content)) - view);
    bar->setRange(0, maximum);
    bar->setPageStep(view);
    // Read after setRange(), which pulls the value into the new range; read before, it could lie
    // past the new end.
    controller.position = bar->value();
    controller.minExtent = 0;
    controller.maxExtent = maximum;
    controller.viewport = view;
  };
  configure(hbar_, horizontal, image.width(), width(), canvas.horizontalController);
  configure(vbar_, vertical, image.height(), height(), canvas.verticalController);
  // The horizontal bar leaves the corner to the vertical one. In a view of 800 by 600 with both
  // shown, it lies at y = 588 and is 788 wide, and the vertical bar starts at x = 788.
  hbar_->setGeometry(0, height() - kScrollBarThickness, width() - (vertical ? kScrollBarThickness : 0),
                     kScrollBarThickness);
  vbar_->setGeometry(width() - kScrollBarThickness, 0, kScrollBarThickness, height());
}

// Places each display by its position within the rectangle of all displays. Without that rectangle
// or the texture plugin nothing is drawn. The caller has tested ffi_.
void ImagePaint::paintTextures(QPainter& painter, QPointF offset, double scale) {
  const FfiModel& model = ffi_->ffiModel();
  const auto rect = model.lastDisplaysRect;
  if (!rect || !textures_) return;
  const PeerInfo& pi = model.peerInfo();
  const auto shown = pi.getCurDisplays();
  painter.setRenderHint(QPainter::SmoothPixmapTransform,
                        ffi_->canvasModel().viewStyle().style != QLatin1String("original"));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const Display& d = shown[i];
    // With -1 each shown display uses the texture slot of its index; otherwise the current
    // display's number is the slot.
    const int slot = pi.currentDisplay == -1 ? static_cast<int>(i) : pi.currentDisplay;
    const TextureControl& control = ffi_->textureModel().ensureControl(slot);
    // A display without a texture or a frame yet is skipped, which leaves the background there and
    // still draws the others.
    if (control.textureId.value() == -1) continue;
    const QImage frame = textures_->frame(control.textureId.value());
    if (frame.isNull()) continue;
    // For a Linux peer only the size is divided by the display's scale, not the position. At scale
    // 0.5, a display at x = 1920, 3840 wide and with a scale of 2, is drawn from 960 with a width
    // of 3840 * 0.25 = 960.
    const double e = model.isPeerLinux() ? scale / std::max(d.scale, 1.0) : scale;
    const QRectF target((d.x - rect->left()) * scale + offset.x(), (d.y - rect->top()) * scale + offset.y(),
                        d.width * e, d.height * e);
    painter.drawImage(target, frame);
  }
}

void ImagePaint::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Has to come before any return: with WA_OpaquePaintEvent Qt does not clear the widget, and old
  // pixels would stay around the picture.
  painter.fillRect(rect(), palette().color(QPalette::Window));
  if (!ffi_) return;
  const CanvasModel& canvas = ffi_->canvasModel();
  const auto& image = ffi_->imageModel().image();
  const double s = canvas.scale();
  if (!scrollLayout()) {
    if (canvas.size().width() <= 0 || canvas.size().height() <= 0) return;
    if (useTextures()) {
      paintTextures(painter, QPointF(canvas.x(), canvas.y()), s);
    } else if (image) {
      const double ps = paintingScale();
      // The offset is passed in units of the painting scale: a canvas x of 100 at 0.5 becomes 200.
      ImagePainter{&*image, canvas.x() / ps, canvas.y() / ps, ps}.paint(painter);
      // Counts the frames drawn from the image model; the texture path leaves the counter alone.
      ++paintedFrames_;
    }
    return;
  }
  // Scroll-bar layout: an axis that fits is centred, one that overflows
  // follows its scroll bar.
  const QSizeF imageSize(canvas.getDisplayWidth() * s, canvas.getDisplayHeight() * s);
  auto origin = [](double view, double content, const QScrollBar* bar) {
    // A view of 1000 with a content of 800 starts at 100. With a content of 1500 and the bar at
    // 200 it starts at -200. The floor keeps a centred picture on a whole pixel.
    return view < content ? -static_cast<double>(bar->value()) : std::floor((view - content) / 2);
  };
  const QPointF offset(origin(width(), imageSize.width(), hbar_), origin(height(), imageSize.height(), vbar_));
  painter.save();
  painter.setClipRect(QRectF(offset, imageSize));
  if (useTextures()) {
    paintTextures(painter, offset, s);
  } else if (image) {
    painter.translate(offset);
    ImagePainter{&*image, 0, 0, paintingScale()}.paint(painter);
    ++paintedFrames_;
  }
  painter.restore();
}

void ImagePaint::resizeEvent(QResizeEvent*) {
  relayout();
  scheduleViewStyleUpdate();
}

void ImagePaint::changeEvent(QEvent* event) {
  // Another screen can have a different pixel ratio while the widget keeps its size, so no resize
  // would report it.
  if (event->type() == QEvent::ScreenChangeInternal) {
    scheduleViewStyleUpdate();
  }
  QWidget::changeEvent(event);
}

void ImagePaint::scheduleViewStyleUpdate() {
  if (!viewStyleUpdater_) return;
  const double ratio = devicePixelRatioF();
  if (size() == lastSize_ && ratio == lastRatio_) return;
  // Stored before the test for a waiting update, so that one uses the newest size: going from 800
  // to 900 wide within a turn gives a single update, with 900.
  lastSize_ = size();
  lastRatio_ = ratio;
  if (updateScheduled_) return;
  updateScheduled_ = true;
  // Coalesced: one view-style update per turn of the loop, after the layout.
  QTimer::singleShot(0, this, [this] {
    // Cleared first, so that a size change during the update can schedule the next one.
    updateScheduled_ = false;
    if (!ffi_) return;
    [[maybe_unused]] auto task = ffi_->canvasModel().updateViewStyle();
    ffi_->inputModel().updateImageWidgetSize(QSizeF(lastSize_));
  });
}

}  // namespace ui
