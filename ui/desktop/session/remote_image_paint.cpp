/*
 * Paints a session's remote picture into a widget and chooses the cursor shown over it. The canvas
 * model supplies scale and offset; its changes lay out the scroll bars, ask for a repaint and
 * choose the cursor again. A new frame asks for a repaint of its damaged part, and the paint event
 * then draws either the decoded image or the texture plugin's frames and reports a painted image
 * back to the image model. Damage mapping, painting and hover tracking must place the picture
 * alike, in both the free and the scroll-bar layout. The session may go before the widget, so
 * entry points test its pointer first.
 */
#include "desktop/session/remote_image_paint.h"

#include <QEnterEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QTimer>

#include <cmath>
#include <optional>

#include "engine/plugins/desktop_plugins.h"
#include "ground/window_context.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/texture_model.h"
#include "native/custom_cursor.h"
#include "widgets/image_painter.h"

namespace ui {

namespace {
constexpr int kScrollBarThickness = 12;
}

ImagePaint::ImagePaint(FFI& ffi, QWidget* parent) : QWidget(parent), ffi_(&ffi) {
  // Every pixel is painted each time: nothing behind needs to be drawn first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // May be null: the signal below is then not connected and paintTextures draws nothing.
  textures_ = ffi.context().engine.plugin<engine::TextureRendererPlugin>();
  hbar_ = new QScrollBar(Qt::Horizontal, this);
  vbar_ = new QScrollBar(Qt::Vertical, this);
  for (QScrollBar* bar : {hbar_, vbar_}) {
    bar->hide();
    // Whichever bar moved, both positions are written before the percentages are worked out, so
    // these come from one consistent pair. A jumpTo from the model also ends here, because
    // setValue emits valueChanged when the value really changes.
    connect(bar, &QScrollBar::valueChanged, this, [this] {
      if (!ffi_) return;
      CanvasModel& canvas = ffi_->canvasModel();
      canvas.horizontalController.position = hbar_->value();
      canvas.verticalController.position = vbar_->value();
      canvas.updateScrollPercent();
      update();
    });
  }
  CanvasModel& canvas = ffi.canvasModel();
  // The function is stored in the model, hence the guarded pointer to the bar. Bars hold whole
  // numbers, so 10.6 scrolls to 11, and setValue clamps to the bar's range.
  canvas.horizontalController.jumpTo = [bar = QPointer<QScrollBar>(hbar_)](double v) {
    if (bar) bar->setValue(static_cast<int>(std::lround(v)));
  };
  canvas.verticalController.jumpTo = [bar = QPointer<QScrollBar>(vbar_)](double v) {
    if (bar) bar->setValue(static_cast<int>(std::lround(v)));
  };
  // A new frame repaints what it changed of this view alone; geometry changes lay it out first.
  connect(&ffi.imageModel(), &ImageModel::changed, this, &ImagePaint::imageChanged);
  // The bars come first, since the picture's offset in the scroll-bar layout is read from them.
  // The cursor follows because its size can depend on the canvas scale.
  connect(&canvas, &CanvasModel::changed, this, [this] {
    relayout();
    update();
    chooseCursor();
  });
  // The peer's platform, its displays and the current display all feed the cursor's scale and the
  // choice between image and textures.
  connect(&ffi.ffiModel(), &FfiModel::changed, this, [this] {
    update();
    chooseCursor();
  });
  connect(&ffi.cursorModel(), &CursorModel::changed, this, &ImagePaint::chooseCursor);
  relativeMouseListener_ =
      ffi.inputModel().relativeMouseMode.listen([self = QPointer<ImagePaint>(this)](const bool&) {
        if (self) self->chooseCursor();
      });
  // Hovering reports which display the pointer is over.
  setMouseTracking(true);
  // The overflow flag is half of the test in scrollLayout, so a flip can switch layouts. This
  // callback holds a bare this and relies on the destructor to unlisten it.
  overflowListener_ = canvas.imageOverflow.listen([this](const bool&) {
    relayout();
    update();
  });
  if (textures_) {
    connect(textures_, &engine::TextureRendererPlugin::frameAvailable, this, [this] {
      if (useTextures()) update();
    });
  }
  // A frame this view will paint goes back to the peer once painted: the
  // peer's next frame cannot replace it unseen.
  ffi.imageModel().setFramePainter(this, [this] {
    // Yes only while a repaint asked for by imageChanged is still outstanding and would go through
    // the image path: the view is visible, the canvas has an area and textures are not in use.
    return ffi_ && framePaintAsked_ && isVisible() && !useTextures() && ffi_->canvasModel().size().width() > 0 &&
           ffi_->canvasModel().size().height() > 0;
  });
}

// Takes back what the constructor hung on the session's models. Resetting the controllers also
// drops their jumpTo functions and leaves them detached, so the canvas no longer scrolls through
// this view.
ImagePaint::~ImagePaint() {
  if (!ffi_) return;
  ffi_->imageModel().clearFramePainter(this);
  CanvasModel& canvas = ffi_->canvasModel();
  canvas.imageOverflow.unlisten(overflowListener_);
  ffi_->inputModel().relativeMouseMode.unlisten(relativeMouseListener_);
  canvas.horizontalController = {};
  canvas.verticalController = {};
}

// The single test for which layout applies; painting, damage mapping and bar placement all go
// through it so that they agree. An overflowing picture under scrollauto still uses the canvas
// offset.
bool ImagePaint::scrollLayout() const {
  if (!ffi_) return false;
  const CanvasModel& canvas = ffi_->canvasModel();
  return canvas.imageOverflow.value() && canvas.scrollStyle() != ScrollStyle::scrollauto;
}

// A current display of -1 forces textures even when texture rendering is off, because textureViews
// then places one texture for each shown display.
bool ImagePaint::useTextures() const {
  return ffi_ && (ffi_->imageModel().useTextureRender() || ffi_->ffiModel().peerInfo().currentDisplay == -1);
}

// Scale from image pixels to view pixels. For a Linux peer the first shown display's scale is
// divided out, never by less than 1: at canvas scale 1.0 and display scale 2, an image 3840 wide
// is drawn 1920 wide. Callers must have checked the session.
double ImagePaint::paintingScale() const {
  const double s = ffi_->canvasModel().scale();
  const FfiModel& model = ffi_->ffiModel();
  const auto shown = model.peerInfo().getCurDisplays();
  if (model.isPeerLinux() && !shown.empty()) return s / std::max(shown.front().scale, 1.0);
  return s;
}

void ImagePaint::imageChanged() {
  if (!ffi_) return;
  const auto& damage = ffi_->imageModel().damage();
  const QRect area = damage ? viewRectOfImage(*damage) : rect();
  // Damage outside the view returns before the flag is set; otherwise the frame painter would
  // promise a paint that never comes.
  if (area.isEmpty()) return;
  framePaintAsked_ = true;
  update(area);
}

// Maps a rectangle of image pixels to the view pixels to repaint. Without an image, with textures
// or with an empty canvas there is no such mapping, so the whole view is returned; an empty part
// gives an empty result.
QRect ImagePaint::viewRectOfImage(const QRect& part) const {
  if (!ffi_ || part.isEmpty()) return {};
  const CanvasModel& canvas = ffi_->canvasModel();
  const auto& image = ffi_->imageModel().image();
  if (!image || useTextures() || canvas.size().width() <= 0 || canvas.size().height() <= 0) return rect();
  // The same placement as the paint's: the image's corner at the truncated canvas offset, or at
  // the scroll-bar layout's origin and clipped to the picture.
  const double ps = paintingScale();
  QPointF origin;
  std::optional<QRectF> clip;
  if (!scrollLayout()) {
    // Built from the same values as in paintEvent. If the two differed, the repainted area would
    // miss the changed pixels.
    const ImagePainter picture{&*image, canvas.x() / ps, canvas.y() / ps, ps};
    const auto screen = picture.screenRect();
    if (!screen) return {};
    origin = screen->topLeft();
  } else {
    const double s = canvas.scale();
    origin = pictureOffset();
    clip = QRectF(origin, QSizeF(canvas.getDisplayWidth() * s, canvas.getDisplayHeight() * s));
  }
  QRectF shown(origin.x() + part.x() * ps, origin.y() + part.y() * ps, part.width() * ps, part.height() * ps);
  if (clip) shown = shown.intersected(*clip);
  // A smoothed pixel blends its neighbours in: the pixels next to a changed one change too.
  const int reach = filterQualityForScale(ps) == FilterQuality::none ? 0 : 2;
  // Rounded outwards, then widened. With scale 0.5, origin (10, 20) and a 20 by 20 part at (100,
  // 40), the picture area is 10 by 10 at (60, 40); a reach of 2 makes it 14 by 14 at (58, 38),
  // before the cut to the view.
  return shown.toAlignedRect().adjusted(-reach, -reach, reach, reach).intersected(rect());
}

// Shows a bar only for an axis that overflows in the scroll-bar layout, and copies its extents to
// the canvas model's controller. It runs on resizes as well as on canvas changes, as both sides of
// the comparison can move.
void ImagePaint::relayout() {
  if (!ffi_) return;
  CanvasModel& canvas = ffi_->canvasModel();
  const bool scrolling = scrollLayout();
  const double s = canvas.scale();
  const QSizeF image(canvas.getDisplayWidth() * s, canvas.getDisplayHeight() * s);
  const bool horizontal = scrolling && width() < image.width();
  const bool vertical = scrolling && height() < image.height();
  hbar_->setVisible(horizontal);
  vbar_->setVisible(vertical);
  auto configure = [](QScrollBar* bar, bool on, double content, int view, ScrollController& controller) {
    controller.attached = on;
    // A detached axis keeps its old range and position; the attached flag is what tells the model
    // to disregard them.
    if (!on) return;
    // Rounded up so that a last partial pixel can be reached: content of 1000.4 in a view of 800
    // gives a maximum of 201.
    const int maximum = std::max(0, static_cast<int>(std::ceil(content)) - view);
    bar->setRange(0, maximum);
    bar->setPageStep(view);
    // Read after setRange, which clamps the value when the picture has shrunk.
    controller.position = bar->value();
    controller.minExtent = 0;
    controller.maxExtent = maximum;
    controller.viewport = view;
  };
  configure(hbar_, horizontal, image.width(), width(), canvas.horizontalController);
  configure(vbar_, vertical, image.height(), height(), canvas.verticalController);
  // The horizontal bar stops short of a visible vertical one, so they do not overlap in the
  // corner.
  hbar_->setGeometry(0, height() - kScrollBarThickness, width() - (vertical ? kScrollBarThickness : 0),
                     kScrollBarThickness);
  vbar_->setGeometry(width() - kScrollBarThickness, 0, kScrollBarThickness, height());
}

// Gives each shown display's rectangle in the view, paired with its own scale. Positions use the
// canvas scale alone, while a Linux peer's sizes are also divided by the display's scale: at
// canvas scale 0.5, a display at x 1920, 3840 wide with scale 2, starts 960 from the offset and is
// 960 wide. Empty until the displays' bounding rectangle is known.
std::vector<std::pair<QRectF, double>> ImagePaint::textureViews(QPointF offset, double scale) const {
  std::vector<std::pair<QRectF, double>> views;
  const FfiModel& model = ffi_->ffiModel();
  const auto rect = model.lastDisplaysRect;
  if (!rect) return views;
  for (const Display& d : model.peerInfo().getCurDisplays()) {
    const double e = model.isPeerLinux() ? scale / std::max(d.scale, 1.0) : scale;
    views.emplace_back(QRectF((d.x - rect->left()) * scale + offset.x(), (d.y - rect->top()) * scale + offset.y(),
                              d.width * e, d.height * e),
                       d.scale);
  }
  return views;
}

void ImagePaint::paintTextures(QPainter& painter, QPointF offset, double scale) {
  if (!textures_) return;
  const PeerInfo& pi = ffi_->ffiModel().peerInfo();
  painter.setRenderHint(QPainter::SmoothPixmapTransform,
                        ffi_->canvasModel().viewStyle().style != QLatin1String("original"));
  const auto views = textureViews(offset, scale);
  for (std::size_t i = 0; i < views.size(); ++i) {
    // With -1 the texture slot is the display's index among those shown; otherwise it is the
    // current display's number, whatever the index.
    const int slot = pi.currentDisplay == -1 ? static_cast<int>(i) : pi.currentDisplay;
    const TextureControl& control = ffi_->textureModel().ensureControl(slot);
    // A display with no texture or no frame yet is skipped and shows the background that
    // paintEvent has already filled.
    if (control.textureId.value() == -1) continue;
    const QImage frame = textures_->frame(control.textureId.value());
    if (frame.isNull()) continue;
    painter.drawImage(views[i].first, frame);
  }
}

// The picture's top left corner in view coordinates, shared by painting, damage mapping and hover
// tracking.
QPointF ImagePaint::pictureOffset() const {
  const CanvasModel& canvas = ffi_->canvasModel();
  if (!scrollLayout()) return QPointF(canvas.x(), canvas.y());
  // Scroll-bar layout: an axis that fits is centred, one that overflows
  // follows its scroll bar.
  const double s = canvas.scale();
  const QSizeF imageSize(canvas.getDisplayWidth() * s, canvas.getDisplayHeight() * s);
  auto origin = [](double view, double content, const QScrollBar* bar) {
    // A bar at 120 gives -120. Content of 601 in a view of 800 gives 99, floored so that a centred
    // picture starts on a whole pixel.
    return view < content ? -static_cast<double>(bar->value()) : std::floor((view - content) / 2);
  };
  return QPointF(origin(width(), imageSize.width(), hbar_), origin(height(), imageSize.height(), vbar_));
}

namespace {

// Fills what the picture leaves of the view. The picture is opaque, so only
// the pixels it covers whole are left out: an edge it covers in part is
// filled first and then drawn over.
void fillAround(QPainter& painter, const QRect& view, const QColor& color, std::optional<QRectF> picture) {
  if (!picture) {
    painter.fillRect(view, color);
    return;
  }
  // Left edges round up and right edges down. The -1 is there because a QRect built from two
  // points includes its last pixel: a picture from 10.4 to 50.6 leaves out pixels 11 to 49 from
  // the fill.
  const QRect whole(QPoint(static_cast<int>(std::ceil(picture->left())), static_cast<int>(std::ceil(picture->top()))),
                    QPoint(static_cast<int>(std::floor(picture->right())) - 1,
                           static_cast<int>(std::floor(picture->bottom())) - 1));
  for (const QRect& part : QRegion(view).subtracted(QRegion(whole.intersected(view)))) painter.fillRect(part, color);
}

}  // namespace

// The widget is declared opaque, so every path has to cover the whole view, with background where
// there is no picture.
void ImagePaint::paintEvent(QPaintEvent*) {
  // Cleared before any early return, so the frame painter stops promising a paint that has now
  // been used up.
  framePaintAsked_ = false;
  QPainter painter(this);
  const QColor background = palette().color(QPalette::Window);
  if (!ffi_) {
    painter.fillRect(rect(), background);
    return;
  }
  const CanvasModel& canvas = ffi_->canvasModel();
  const auto& image = ffi_->imageModel().image();
  const double s = canvas.scale();
  if (!scrollLayout()) {
    if (canvas.size().width() <= 0 || canvas.size().height() <= 0 || useTextures() || !image) {
      painter.fillRect(rect(), background);
      if (canvas.size().width() <= 0 || canvas.size().height() <= 0) return;
      if (useTextures()) paintTextures(painter, QPointF(canvas.x(), canvas.y()), s);
      return;
    }
    const double ps = paintingScale();
    const ImagePainter picture{&*image, canvas.x() / ps, canvas.y() / ps, ps};
    fillAround(painter, rect(), background, picture.screenRect());
    picture.paint(painter);
    countPaintedFrame();
    return;
  }
  const QSizeF imageSize(canvas.getDisplayWidth() * s, canvas.getDisplayHeight() * s);
  const QPointF offset = pictureOffset();
  const QRectF clip(offset, imageSize);
  if (useTextures() || !image) {
    painter.fillRect(rect(), background);
    if (!useTextures()) return;
    painter.save();
    painter.setClipRect(clip);
    paintTextures(painter, offset, s);
    painter.restore();
    return;
  }
  // Drawn at the origin with the painter moved by the offset, so the covered rectangle needs the
  // same shift and clip. Otherwise the background fill would leave a gap or paint pixels twice.
  const ImagePainter picture{&*image, 0, 0, paintingScale()};
  std::optional<QRectF> covered = picture.screenRect();
  if (covered) covered = covered->translated(offset).intersected(clip);
  fillAround(painter, rect(), background, covered);
  painter.save();
  painter.setClipRect(clip);
  painter.translate(offset);
  picture.paint(painter);
  countPaintedFrame();
  painter.restore();
}

// Paints and distinct frames are counted apart: three paints while the model's copy count stays at
// 7 add three to paintedFrames_ but at most one to shownFrames_. The model is told of each paint,
// repeated or not.
void ImagePaint::countPaintedFrame() {
  ++paintedFrames_;
  ImageModel& model = ffi_->imageModel();
  model.framePainted();
  const uint64_t copy = model.pixelCopies();
  if (copy == lastShownCopy_) return;
  lastShownCopy_ = copy;
  ++shownFrames_;
}

void ImagePaint::resizeEvent(QResizeEvent*) {
  relayout();
  scheduleViewStyleUpdate();
}

void ImagePaint::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ScreenChangeInternal) {
    scheduleViewStyleUpdate();
  }
  QWidget::changeEvent(event);
}

// --- The cursor over the picture.

void ImagePaint::setCursorInputs(Observable<bool>* zoomCursor, Observable<bool>* cursorOverImage,
                                 Observable<bool>* keyboardEnabled, Observable<bool>* remoteCursorMoved) {
  zoomCursor_ = zoomCursor;
  cursorOverImage_ = cursorOverImage;
  keyboardEnabled_ = keyboardEnabled;
  remoteCursorMoved_ = remoteCursorMoved;
  // Outdates the listeners of earlier calls, which stay registered but no longer match and so do
  // nothing.
  const uint64_t generation = ++inputsGeneration_;
  // Never unlistened: the values may be gone by the time this view goes.
  for (Observable<bool>* input : {zoomCursor, cursorOverImage, keyboardEnabled, remoteCursorMoved}) {
    if (!input) continue;
    input->listen([self = QPointer<ImagePaint>(this), generation](const bool&) {
      if (self && self->inputsGeneration_ == generation) self->chooseCursor();
    });
  }
  watchPointerReceiver();
  chooseCursor();
}

namespace {
// An input that was not supplied counts as false.
bool isSet(const Observable<bool>* value) { return value && value->value(); }
}  // namespace

// Corrects a cursor scale by the first shown display's scale. With x 1 and display scale 2, a Mac
// OS peer gives 2, a Linux peer 0.5 and others 1. With no single current display, x is returned as
// it is.
double ImagePaint::cursorScaleForDisplay(double x) const {
  const FfiModel& model = ffi_->ffiModel();
  const PeerInfo& pi = model.peerInfo();
  const auto shown = pi.getCurDisplays();
  if (pi.currentDisplay == -1 || shown.empty()) return x;
  const double displayScale = std::max(shown.front().scale, 1.0);
  if (pi.platform == QLatin1String("Mac OS")) return x * displayScale;
  if (model.isPeerLinux()) return x / displayScale;
  return x;
}

double ImagePaint::desktopCursorScale() const {
  if (!ffi_) return 1.0;
  const CanvasModel& canvas = ffi_->canvasModel();
  const FfiModel& model = ffi_->ffiModel();
  const QString& style = canvas.viewStyle().style;
  const bool zoom = isSet(zoomCursor_);
  // The peer draws its cursor at its own size whatever the picture's scale.
  if (!zoom && model.peerInfo().platform == QLatin1String("Mac OS") &&
      (style == QLatin1String("adaptive") || style == QLatin1String("custom"))) {
    return 1.0;
  }
  // An unusable ratio counts as 1, which avoids dividing by zero below.
  const double ratio = canvas.devicePixelRatio() > 0 ? canvas.devicePixelRatio() : 1.0;
  const bool zoomed = zoom && style != QLatin1String("original");
  // Several Linux displays may differ in scale, so the one last hovered counts, as kept by
  // trackCursorDisplay. With display scale 2, zooming at canvas scale 0.5 gives 0.25; without
  // zoom, a device ratio of 2 also gives 0.25.
  if (model.isPeerLinux() && model.peerInfo().currentDisplay == -1) {
    return zoomed ? canvas.scale() / cursorDisplayScale_ : 1.0 / cursorDisplayScale_ / ratio;
  }
  return zoomed ? cursorScaleForDisplay(canvas.scale()) : cursorScaleForDisplay(1.0) / ratio;
}

// The tests run in order of precedence. Off the picture the widget inherits its cursor; an
// embedded cursor or relative mouse mode hides it; without keyboard permission the forbidden
// cursor shows; otherwise the peer's cursor shows unless the remote cursor has moved.
void ImagePaint::chooseCursor() {
  CursorKind kind = CursorKind::inherited;
  std::optional<QCursor> cursor;
  if (ffi_ && isSet(cursorOverImage_)) {
    if (ffi_->canvasModel().cursorEmbedded() || ffi_->inputModel().relativeMouseMode.value()) {
      kind = CursorKind::hidden;
    } else if (isSet(keyboardEnabled_)) {
      kind = isSet(remoteCursorMoved_) ? CursorKind::hidden : CursorKind::custom;
    } else {
      kind = CursorKind::forbidden;
    }
  }
  if (kind == CursorKind::hidden) {
    cursor = QCursor(Qt::BlankCursor);
  } else if (kind == CursorKind::custom || kind == CursorKind::forbidden) {
    CursorModel& model = ffi_->cursorModel();
    std::shared_ptr<CursorData> data;
    if (kind == CursorKind::forbidden) {
      data = preForbiddenCursor(ffi_->context()).cache;
    } else {
      // The default cursor stands in until the model has one from the peer.
      data = model.cache() ? model.cache() : preDefaultCursor(ffi_->context()).cache;
    }
    cursor = buildCursorOfCache(model, data.get(), desktopCursorScale());
  }
  const bool same = kind == cursorKind_ && cursor.has_value() == chosenCursor_.has_value() &&
                    (!cursor || *cursor == *chosenCursor_);
  // Many signals lead here, so an unchanged choice must not set the cursor again or emit
  // cursorChosen.
  if (same) return;
  cursorKind_ = kind;
  chosenCursor_ = std::move(cursor);
  if (chosenCursor_) {
    setCursor(*chosenCursor_);
  } else {
    unsetCursor();
  }
  emit cursorChosen();
}

// Only a Linux peer's displays can differ in scale within one picture; the
// last display entered or hovered keeps its scale while the pointer crosses
// the gap between displays.
void ImagePaint::trackCursorDisplay(QPointF local) {
  if (!ffi_) return;
  const FfiModel& model = ffi_->ffiModel();
  if (!model.isPeerLinux() || model.peerInfo().currentDisplay != -1) return;
  for (const auto& [rect, scale] : textureViews(pictureOffset(), ffi_->canvasModel().scale())) {
    if (!rect.contains(local)) continue;
    const double displayScale = std::max(scale, 1.0);
    if (displayScale != cursorDisplayScale_) {
      // Stored before choosing, because desktopCursorScale reads it.
      cursorDisplayScale_ = displayScale;
      chooseCursor();
    }
    return;
  }
}

// The parents or their mouse transparency may have changed since the inputs were set, so the
// receiver is looked up again.
void ImagePaint::showEvent(QShowEvent* event) {
  watchPointerReceiver();
  QWidget::showEvent(event);
}

void ImagePaint::enterEvent(QEnterEvent* event) {
  trackCursorDisplay(event->position());
  QWidget::enterEvent(event);
}

void ImagePaint::mouseMoveEvent(QMouseEvent* event) {
  trackCursorDisplay(event->position());
  // The page's input regions handle the pointer.
  event->ignore();
}

// A page that hands the pointer to a region around this view makes this one
// transparent for mouse events; the region's events then say where the
// pointer is.
void ImagePaint::watchPointerReceiver() {
  // Finds the nearest ancestor that still takes mouse events, or null when this view takes them
  // itself.
  QWidget* receiver = testAttribute(Qt::WA_TransparentForMouseEvents) ? parentWidget() : nullptr;
  while (receiver && receiver->testAttribute(Qt::WA_TransparentForMouseEvents)) receiver = receiver->parentWidget();
  // Keeps repeated calls from reinstalling the filter on the same receiver.
  if (receiver == pointerReceiver_) return;
  if (pointerReceiver_) pointerReceiver_->removeEventFilter(this);
  pointerReceiver_ = receiver;
  if (receiver) receiver->installEventFilter(this);
}

// Only observes: the result is the base class's, so the receiver still handles its events.
// Positions are mapped into this view, which works because the receiver is one of its ancestors.
bool ImagePaint::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pointerReceiver_ && pointerReceiver_) {
    if (event->type() == QEvent::Enter) {
      trackCursorDisplay(mapFrom(pointerReceiver_, static_cast<QEnterEvent*>(event)->position()));
    } else if (event->type() == QEvent::MouseMove) {
      trackCursorDisplay(mapFrom(pointerReceiver_, static_cast<QMouseEvent*>(event)->position()));
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ImagePaint::scheduleViewStyleUpdate() {
  if (!viewStyleUpdater_) return;
  const double ratio = devicePixelRatioF();
  // A move to another screen can change the ratio while the size stays, so both are compared.
  if (size() == lastSize_ && ratio == lastRatio_) return;
  lastSize_ = size();
  lastRatio_ = ratio;
  // The new size is already stored, so a pending update picks it up: resizes to 800 and then 900
  // in one turn lead to a single update with 900.
  if (updateScheduled_) return;
  updateScheduled_ = true;
  // Coalesced: one view-style update per turn of the loop, after the layout.
  QTimer::singleShot(0, this, [this] {
    updateScheduled_ = false;
    if (!ffi_) return;
    // Started without being awaited, so the size below is passed on without waiting for the task
    // to finish.
    [[maybe_unused]] auto task = ffi_->canvasModel().updateViewStyle();
    ffi_->inputModel().updateImageWidgetSize(QSizeF(lastSize_));
  });
}

}  // namespace ui
