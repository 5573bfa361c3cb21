/*
 * Turns Qt key, mouse and wheel events into calls on the input model for a remote image, with a
 * smaller variant for camera views. Each widget lays its child out edge to edge; the pointer
 * regions make the child transparent to the mouse, receive its events themselves and translate
 * them with pointerEventFrom() into device kind, buttons and positions. The models are held by
 * guarded pointers, so input that comes after a model's end is accepted but goes nowhere near it.
 * Entry, exit, focus and pointer-down go to optional callbacks.
 */
#include "widgets/remote_input.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

#include "models/ffi_model.h"
#include "models/key_source.h"

namespace ui {

namespace {

void wrap(QWidget* self, QWidget* child) {
  auto* layout = new QVBoxLayout(self);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (child) layout->addWidget(child);
}

PointerDeviceKind kindOf(const QPointerEvent& event) {
  // Mouse events the system made from touches belong to the touch path.
  if (const auto* mouse = dynamic_cast<const QMouseEvent*>(&event);
      mouse && mouse->source() != Qt::MouseEventNotSynthesized) {
    return PointerDeviceKind::touch;
  }
  // Wheel events fail the cast above and are judged by their device alone; a missing device or a
  // type not listed counts as a mouse.
  const QPointingDevice* device = event.pointingDevice();
  if (!device) return PointerDeviceKind::mouse;
  switch (device->type()) {
    case QInputDevice::DeviceType::Mouse: return PointerDeviceKind::mouse;
    case QInputDevice::DeviceType::TouchScreen: return PointerDeviceKind::touch;
    case QInputDevice::DeviceType::TouchPad: return PointerDeviceKind::trackpad;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
      return device->pointerType() == QPointingDevice::PointerType::Eraser ? PointerDeviceKind::invertedStylus
                                                                            : PointerDeviceKind::stylus;
    default: return PointerDeviceKind::mouse;
  }
}

// The toolkit's button flags are the model's bits for the five buttons.
int buttonBits(Qt::MouseButtons buttons) {
  // Left is 1, right 2, middle 4, back 8 and forward 16, so left and middle together give 5;
  // further buttons are masked out and count as none held.
  return static_cast<int>(buttons & (Qt::LeftButton | Qt::RightButton | Qt::MiddleButton | Qt::BackButton |
                                     Qt::ForwardButton));
}

}  // namespace

PointerEventData pointerEventFrom(const QWidget& region, const QMouseEvent& event) {
  PointerEventData out;
  out.kind = kindOf(event);
  out.buttons = buttonBits(event.buttons());
  out.localPosition = event.position();
  // `position` is in window coordinates: for a region at (10, 30) in its window, a local (5, 5)
  // becomes (15, 35). A region that is itself the window needs no mapping.
  out.position = region.window() == &region ? event.position()
                                            : QPointF(region.mapTo(region.window(), event.position()));
  return out;
}

PointerEventData pointerEventFrom(const QWidget& region, const QWheelEvent& event) {
  PointerEventData out;
  out.kind = kindOf(event);
  out.buttons = buttonBits(event.buttons());
  out.localPosition = event.position();
  out.position = region.window() == &region ? event.position()
                                            : QPointF(region.mapTo(region.window(), event.position()));
  out.isScroll = true;
  // Pixels where the device gives them, else 1/8 degree per unit turned into
  // degrees; positive scrolls the content down, against the toolkit's sign.
  const QPointF delta = !event.pixelDelta().isNull() ? QPointF(event.pixelDelta())
                                                     : QPointF(event.angleDelta()) / 8.0;
  // One notch of a common wheel turned away from the user reports an angle of 120, which is 15
  // degrees and comes out as -15.
  out.scrollDelta = -delta;
  return out;
}

// --- Key focus scope.

RawKeyFocusScope::RawKeyFocusScope(InputModel& inputModel, QWidget* child, QWidget* parent)
    : QWidget(parent), inputModel_(&inputModel) {
  setObjectName(QStringLiteral("RawKeyFocusScope"));
  setFocusPolicy(Qt::StrongFocus);
  wrap(this, child);
}

// Keys are taken here and not in keyPressEvent() because QWidget::event() uses Tab and Backtab to
// move the focus; this way they reach the model too.
bool RawKeyFocusScope::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // Claimed, so that the key comes here as a key event, not as a shortcut.
      event->accept();
      return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      if (inputModel_) inputModel_->handleKeyEvent(keyEventFromQt(static_cast<const QKeyEvent&>(*event)));
      event->accept();
      return true;
    default: return QWidget::event(event);
  }
}

void RawKeyFocusScope::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  if (onFocusChange) onFocusChange(true);
}

void RawKeyFocusScope::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  if (onFocusChange) onFocusChange(false);
}

// --- Pointer region.

RawPointerMouseRegion::RawPointerMouseRegion(InputModel& inputModel, FfiModel& ffiModel, QWidget* child,
                                             QWidget* parent)
    : QWidget(parent), inputModel_(&inputModel), ffiModel_(&ffiModel) {
  setObjectName(QStringLiteral("RawPointerMouseRegion"));
  // Without tracking, Qt sends moves only while a button is held, and the hover calls would never
  // come.
  setMouseTracking(true);
  // The child paints; the region receives its pointer events.
  if (child) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  wrap(this, child);
  updateCursor();
}

void RawPointerMouseRegion::updateCursor() {
  // A change to `cursor` or to the view-only toggle has no effect until this runs again. A
  // destroyed FfiModel counts as not view-only.
  if (cursor && !(ffiModel_ && ffiModel_->viewOnly)) {
    setCursor(*cursor);
  } else {
    unsetCursor();
  }
}

// A press with another button already held, and a release that leaves one
// held, change the buttons of a pointer that stays down: they are moves, as
// the model expects.
void RawPointerMouseRegion::mousePressEvent(QMouseEvent* event) {
  // QWidget's double-click handler calls this one, so the second press of a double click arrives
  // here as well.
  event->accept();
  if (!inputModel_) return;
  const auto data = pointerEventFrom(*this, *event);
  // The pressed button is already among the held ones and is taken out: right pressed while left
  // is held gives 3 without 2, which leaves 1, a move.
  if (buttonBits(event->buttons() & ~event->button()) != 0) {
    inputModel_->onPointMoveImage(data);
    return;
  }
  if (onPointerDown) onPointerDown(data);
  // Tested again, since the callback may have destroyed the model.
  if (inputModel_) inputModel_->onPointDownImage(data);
}

void RawPointerMouseRegion::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (!inputModel_) return;
  const auto data = pointerEventFrom(*this, *event);
  // The released button is no longer among the held ones: letting go of right with left down
  // leaves 1, a move; letting go of left too gives 0, the up.
  if (data.buttons != 0) {
    inputModel_->onPointMoveImage(data);
  } else {
    inputModel_->onPointUpImage(data);
  }
}

void RawPointerMouseRegion::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (!inputModel_) return;
  const auto data = pointerEventFrom(*this, *event);
  if (data.buttons != 0) {
    inputModel_->onPointMoveImage(data);
  } else {
    inputModel_->onPointHoverImage(data);
  }
}

void RawPointerMouseRegion::wheelEvent(QWheelEvent* event) {
  event->accept();
  if (inputModel_) inputModel_->onPointerSignalImage(pointerEventFrom(*this, *event));
}

void RawPointerMouseRegion::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (onEnter) onEnter();
}

void RawPointerMouseRegion::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (onExit) onExit();
}

// --- Camera pointer region.

CameraRawPointerMouseRegion::CameraRawPointerMouseRegion(InputModel& inputModel, QWidget* child, QWidget* parent)
    : QWidget(parent), inputModel_(&inputModel) {
  setObjectName(QStringLiteral("CameraRawPointerMouseRegion"));
  setMouseTracking(true);
  if (child) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  wrap(this, child);
}

void CameraRawPointerMouseRegion::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (onPointerDown) onPointerDown(pointerEventFrom(*this, *event));
}

void CameraRawPointerMouseRegion::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (!inputModel_ || event->buttons() != Qt::NoButton) return;
  const auto data = pointerEventFrom(*this, *event);
  // The position is relative to the window; a y above its top edge, such as -3, becomes 0, while x
  // goes through as it is.
  inputModel_->handlePointerDevicePos(QStringLiteral("mouse"), true, QString(), data.position.x(),
                                      std::max(0.0, data.position.y()));
}

void CameraRawPointerMouseRegion::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (onEnter) onEnter();
}

void CameraRawPointerMouseRegion::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (onExit) onExit();
}

}  // namespace ui
