/*
 * Turns touch events on the remote picture into mouse and touch input for the peer. event() passes
 * touches to handleTouchEvent(), which gives each contact a pointer number and feeds pointer
 * events to the gesture recognizers; their callbacks then move the cursor, press buttons, scroll
 * or send a scale. The handlers share state: the last tap down, the last long press and whether a
 * pan has started decide what a later gesture sends. Many are coroutines, so after a wait they
 * check that the region or the session still exists, and pan updates and ends are held back until
 * the pan's start is through.
 */
#include "desktop/session/raw_touch_gesture_region.h"

#include <QPointingDevice>
#include <QTouchEvent>
#include <QVBoxLayout>

#include <cmath>

#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/window_context.h"
#include "models/cursor_model.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/peer_info.h"

namespace ui {

namespace {

using namespace std::chrono_literals;
constexpr MouseButtons kLeft = MouseButtons::left;
constexpr MouseButtons kRight = MouseButtons::right;

PointerKind kindOf(const QPointingDevice* device) {
  // Without a device the contact counts as touch, so the gestures still work.
  if (!device) return PointerKind::touch;
  switch (device->type()) {
    case QInputDevice::DeviceType::TouchScreen:
      return PointerKind::touch;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
    case QInputDevice::DeviceType::Puck:
      return device->pointerType() == QPointingDevice::PointerType::Eraser ? PointerKind::invertedStylus
                                                                           : PointerKind::stylus;
    case QInputDevice::DeviceType::TouchPad:
      return PointerKind::trackpad;
    case QInputDevice::DeviceType::Mouse:
      return PointerKind::mouse;
    default:
      return PointerKind::unknown;
  }
}

}  // namespace

RawTouchGestureDetectorRegion::RawTouchGestureDetectorRegion(QWidget* child, FFI& ffi, bool isCamera,
                                                             QWidget* parent)
    : QWidget(parent), child_(child), ffi_(&ffi), isCamera_(isCamera) {
  setObjectName(QStringLiteral("RawTouchGestureDetectorRegion"));
  // Qt delivers touch events only to widgets with this attribute. The child gives it up below, so
  // that touches on it come to this region instead.
  setAttribute(Qt::WA_AcceptTouchEvents);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child_) {
    child_->setAttribute(Qt::WA_AcceptTouchEvents, false);
    layout->addWidget(child_);
  }
  // The recognizers are built on this context, so it has to exist before makeGestures().
  gestures_ = std::unique_ptr<GestureContext>(new GestureContext{uiClock(ffi.context()), this, {}, {}});
  makeGestures();
}

// Disposes of the recognizers while the context and the other members they may reach are still
// alive.
RawTouchGestureDetectorRegion::~RawTouchGestureDetectorRegion() {
  for (GestureRecognizer* r : std::initializer_list<GestureRecognizer*>{
           tap_.get(), doubleTap_.get(), longPress_.get(), holdTapMove_.get(), doubleFinerTap_.get(), custom_.get()}) {
    r->dispose();
  }
}

void RawTouchGestureDetectorRegion::makeGestures() {
  auto& g = *gestures_;
  tap_ = std::make_unique<TapGestureRecognizer>(g);
  tap_->onTapDown = [this](const TapDownDetails& d) { onTapDown(d); };
  // The returned task is dropped here and in the callbacks below: a QCoro coroutine starts at once
  // and runs on without it. The handlers take their details by value, since the reference passed
  // in may be gone after the first wait.
  tap_->onTapUp = [this](const TapUpDetails& d) { [[maybe_unused]] auto t = onTapUp(d); };
  tap_->onTap = [] {};

  doubleTap_ = std::make_unique<DoubleTapGestureRecognizer>(g);
  doubleTap_->onDoubleTapDown = [this](const TapDownDetails& d) { [[maybe_unused]] auto t = onDoubleTapDown(d); };
  doubleTap_->onDoubleTap = [this] { [[maybe_unused]] auto t = onDoubleTap(); };

  longPress_ = std::make_unique<LongPressGestureRecognizer>(g);
  longPress_->onLongPressDown = [this](const LongPressDownDetails& d) {
    [[maybe_unused]] auto t = onLongPressDown(d);
  };
  longPress_->onLongPress = [this] { [[maybe_unused]] auto t = onLongPress(); };
  longPress_->onLongPressMoveUpdate = [this](const LongPressMoveUpdateDetails& d) {
    [[maybe_unused]] auto t = onLongPressMoveUpdate(d);
  };
  longPress_->onLongPressUp = [this] { [[maybe_unused]] auto t = onLongPressUp(); };

  holdTapMove_ = std::make_unique<HoldTapMoveGestureRecognizer>(g);
  holdTapMove_->onHoldDragStart = [this](const DragStartDetails& d) { onHoldDragStart(d); };
  holdTapMove_->onHoldDragUpdate = [](const DragUpdateDetails&) {};
  holdTapMove_->onHoldDragEnd = [](const DragEndDetails&) {};

  doubleFinerTap_ = std::make_unique<DoubleFinerTapGestureRecognizer>(g);
  doubleFinerTap_->onDoubleFinerTapDown = [this](const TapDownDetails& d) { onDoubleFinerTapDown(d); };
  doubleFinerTap_->onDoubleFinerTap = [this](const TapDownDetails& d) {
    [[maybe_unused]] auto t = onDoubleFinerTap(d);
  };

  custom_ = std::make_unique<CustomTouchGestureRecognizer>(g);
  custom_->onOneFingerPanStart = [this](const DragStartDetails& d) { [[maybe_unused]] auto t = onOneFingerPanStart(d); };
  custom_->onOneFingerPanUpdate = [this](const DragUpdateDetails& d) {
    [[maybe_unused]] auto t = onOneFingerPanUpdate(d);
  };
  custom_->onOneFingerPanEnd = [this](const DragEndDetails& d) { [[maybe_unused]] auto t = onOneFingerPanEnd(d); };
  custom_->onOneFingerPanCancel = [this] { onOneFingerPanCancel(); };
  custom_->onTwoFingerScaleStart = [this](const ScaleStartDetails& d) { onTwoFingerScaleStart(d); };
  custom_->onTwoFingerScaleUpdate = [this](const ScaleUpdateDetails& d) { onTwoFingerScaleUpdate(d); };
  custom_->onTwoFingerScaleEnd = [this](const ScaleEndDetails& d) { [[maybe_unused]] auto t = onTwoFingerScaleEnd(d); };
  // Android peers scroll with their own gestures: no three-finger wheel.
  custom_->onThreeFingerVerticalDragUpdate = [this](const DragUpdateDetails& d) {
    if (isAndroid()) return;
    [[maybe_unused]] auto t = onThreeFingerVerticalDragUpdate(d);
  };
  // Asked through a callback, so the recognizer sees the flag's current value rather than the one
  // at construction.
  custom_->specialHoldDragActive = [this] { return specialHoldDragActive_; };
}

// --- Pointer events.

bool RawTouchGestureDetectorRegion::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      handleTouchEvent(static_cast<QTouchEvent*>(event));
      // A touch begin that is not accepted would bring no updates or end for that touch.
      event->accept();
      return true;
    default:
      return QWidget::event(event);
  }
}

void RawTouchGestureDetectorRegion::handleTouchEvent(QTouchEvent* event) {
  const PointerKind kind = kindOf(event->pointingDevice());
  if (event->type() == QEvent::TouchCancel) {
    // The contacts are taken out first, so the map is already empty while the cancels are
    // dispatched. The positions are still needed for those events and go after the loop.
    const auto contacts = std::exchange(contactPointers_, {});
    for (const auto& [id, pointer] : contacts) {
      PointerEvent e;
      e.type = PointerEvent::Type::cancel;
      e.pointer = pointer;
      e.kind = kind;
      e.position = contactPositions_[id];
      dispatchPointerEvent(e);
    }
    contactPositions_.clear();
    return;
  }
  for (const QEventPoint& point : event->points()) {
    PointerEvent e;
    e.kind = kind;
    e.buttons = 1;
    // From the global position, as Qt does for a delivered touch point;
    // "position" is in the window's coordinates.
    e.localPosition = mapFromGlobal(point.globalPosition());
    e.position = window() ? mapTo(window(), e.localPosition) : e.localPosition;
    const int id = point.id();
    switch (point.state()) {
      case QEventPoint::State::Pressed:
        e.type = PointerEvent::Type::down;
        // Each press gets a new number, because Qt may use a point's ID again for a later finger
        // and the recognizers must not take the two for one contact.
        e.pointer = nextPointer_++;
        contactPointers_[id] = e.pointer;
        break;
      case QEventPoint::State::Updated: {
        auto it = contactPointers_.find(id);
        // An update or release whose press was not seen here, or was cancelled since, has no
        // pointer and is skipped.
        if (it == contactPointers_.end()) continue;
        e.type = PointerEvent::Type::move;
        e.pointer = it->second;
        // Movement since the contact's last event: from (100, 50) to (104, 47) gives (4, -3). The
        // stored position is replaced only after this.
        e.delta = e.position - contactPositions_[id];
        break;
      }
      case QEventPoint::State::Released: {
        auto it = contactPointers_.find(id);
        if (it == contactPointers_.end()) continue;
        e.type = PointerEvent::Type::up;
        e.pointer = it->second;
        contactPointers_.erase(it);
        break;
      }
      default:
        continue;
    }
    // Positions are kept only while the finger is down, which keeps this map in step with
    // contactPointers_.
    if (e.type == PointerEvent::Type::up) {
      contactPositions_.erase(id);
    } else {
      contactPositions_[id] = e.position;
    }
    dispatchPointerEvent(e);
  }
}

void RawTouchGestureDetectorRegion::dispatchPointerEvent(const PointerEvent& event) {
  // The prefix is needed: without it the name would find this method instead of the free function.
  ui::dispatchPointerEvent(*gestures_,
                           {tap_.get(), doubleTap_.get(), longPress_.get(), holdTapMove_.get(), doubleFinerTap_.get(),
                            custom_.get()},
                           event);
}

// --- Helpers.

bool RawTouchGestureDetectorRegion::isAndroid() const {
  return ffi_ && ffi_->ffiModel().peerInfo().platform == QLatin1String("Android");
}

bool RawTouchGestureDetectorRegion::insideRemotePicture(QPointF local) const {
  return ffi_ && ffi_->cursorModel().isInRemoteRect(local);
}

// False when the session is gone or the cursor model reports no move. Callers that press a button
// afterwards check this first, so that no click lands at the old place.
QCoro::Task<bool> RawTouchGestureDetectorRegion::moveCursor(QPointF p) {
  QPointer<FFI> ffi = ffi_;
  if (!ffi) co_return false;
  co_return co_await ffi->cursorModel().move(p.x(), p.y());
}

void RawTouchGestureDetectorRegion::sendTouchScale(int value) {
  if (!ffi_ || isCamera_) return;
  auto bridge = bind(ffi_->context());
  if (!bridge) return;
  // A value of 250 becomes {"k":"touch","v":{"t":"scale","v":250}}.
  const QString text = QStringLiteral("{\"k\":\"touch\",\"v\":{\"t\":\"scale\",\"v\":%1}}").arg(value);
  [[maybe_unused]] auto task = (*bridge)->sessionSendPointer(ffi_->sessionId(), text);
}

// --- Taps.

void RawTouchGestureDetectorRegion::onTapDown(const TapDownDetails& d) {
  lastPointerKind_ = d.kind;
  if (isNotTouchBasedDevice()) return;
  lastTapDownPosition_ = d.localPosition;
  // Kept until the tap's end or a pan's start takes it, or a pinch discards it; whichever comes
  // first decides what the touch becomes.
  lastTapDownDetails_ = d;
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onTapUp(TapUpDetails d) {
  // Taken before the device check, so that old details cannot reach a later gesture.
  const auto pending = std::exchange(lastTapDownDetails_, std::nullopt);
  if (isNotTouchBasedDevice()) co_return;
  QPointer<RawTouchGestureDetectorRegion> self(this);
  const bool moved = co_await moveCursor(d.localPosition);
  if (!self || !moved || !ffi_) co_return;
  QPointer<FFI> ffi = ffi_;
  // The press is sent only if this tap's down is still pending and no pan has started, since a pan
  // sends its own press. The release below follows in either case.
  if (pending && !touchModePanStarted_) co_await ffi->inputModel().tapDown(kLeft);
  if (!ffi) co_return;
  co_await ffi->inputModel().tapUp(kLeft);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onDoubleTapDown(TapDownDetails d) {
  lastPointerKind_ = d.kind;
  if (isNotTouchBasedDevice()) co_return;
  lastTapDownPosition_ = d.localPosition;
  // The cursor is moved already on the down, as onDoubleTap() gets no position and only clicks.
  co_await moveCursor(d.localPosition);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onDoubleTap() {
  if (isNotTouchBasedDevice() || !ffi_) co_return;
  if (ffi_->ffiModel().touchMode && ffi_->cursorModel().lastIsBlocked()) co_return;
  // Uses the position stored by the down; a double tap beside the picture sends nothing.
  if (!insideRemotePicture(lastTapDownPosition_)) co_return;
  QPointer<FFI> ffi = ffi_;
  co_await ffi->inputModel().tap(kLeft);
  if (!ffi) co_return;
  co_await ffi->inputModel().tap(kLeft);
}

// --- Long press.

QCoro::Task<void> RawTouchGestureDetectorRegion::onLongPressDown(LongPressDownDetails d) {
  lastPointerKind_ = d.kind;
  if (isNotTouchBasedDevice() || !ffi_) co_return;
  lastTapDownPosition_ = d.localPosition;
  lastLongPressDownPosition_ = d.localPosition;
  if (!insideRemotePicture(d.localPosition)) co_return;
  // Set only for a press inside the picture; a pan starting within 500 ms of it begins at that
  // place.
  lastLongPressDownTime_ = uiClock(ffi_->context()).now();
  // For an Android peer the left button goes down now and is held, so that the peer sees a long
  // press of its own; onLongPressUp() releases it. Other peers get a right click from
  // onLongPress().
  if (!isAndroid()) co_return;
  QPointer<FFI> ffi = ffi_;
  const bool moved = co_await moveCursor(d.localPosition);
  if (!ffi || !moved) co_return;
  co_await ffi->inputModel().tapDown(kLeft);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onLongPress() {
  if (isNotTouchBasedDevice() || isAndroid() || !ffi_) co_return;
  QPointer<FFI> ffi = ffi_;
  const bool moved = co_await moveCursor(lastLongPressDownPosition_);
  if (!ffi || !moved) co_return;
  co_await ffi->inputModel().tap(kRight);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onLongPressMoveUpdate(LongPressMoveUpdateDetails d) {
  if (!isAndroid() || isNotTouchBasedDevice()) co_return;
  // With the button held on the Android peer, moving the cursor drags. Places outside the picture
  // are skipped and the cursor stays where it was.
  if (insideRemotePicture(d.localPosition)) co_await moveCursor(d.localPosition);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onLongPressUp() {
  if (isNotTouchBasedDevice() || !ffi_) co_return;
  co_await ffi_->inputModel().tapUp(kLeft);
}

// --- Two-finger tap and hold-drag.

void RawTouchGestureDetectorRegion::onDoubleFinerTapDown(const TapDownDetails& d) {
  lastPointerKind_ = d.kind;
  if (isNotTouchBasedDevice()) return;
  doubleFingerTapPosition_ = d.localPosition;
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onDoubleFinerTap(TapDownDetails d) {
  lastPointerKind_ = d.kind;
  if (isNotTouchBasedDevice() || !ffi_) co_return;
  // Tests the place stored when the fingers came down, not the one passed with the finished tap.
  if (insideRemotePicture(doubleFingerTapPosition_)) co_await ffi_->inputModel().tap(kRight);
}

// A hold-drag sends nothing from here; only the kind of pointer is noted.
void RawTouchGestureDetectorRegion::onHoldDragStart(const DragStartDetails& d) { lastPointerKind_ = d.kind; }

// --- One-finger pan.

QCoro::Task<void> RawTouchGestureDetectorRegion::onOneFingerPanStart(DragStartDetails d) {
  QPointer<RawTouchGestureDetectorRegion> self(this);
  panStartRunning_ = true;
  panStartFocalPoint_ = d.globalPosition;
  co_await _oneFingerPanStartSteps(d);
  if (!self) co_return;
  // Has to be cleared before the held-back calls run, or they would queue themselves again. They
  // run in order of arrival, so the button's release comes after its press.
  panStartRunning_ = false;
  for (auto& next : std::exchange(afterPanStart_, {})) next();
}

QCoro::Task<void> RawTouchGestureDetectorRegion::_oneFingerPanStartSteps(DragStartDetails d) {
  const auto pending = std::exchange(lastTapDownDetails_, std::nullopt);
  if (d.kind) lastPointerKind_ = d.kind;
  if (isNotTouchBasedDevice() || !ffi_) co_return;
  QPointer<RawTouchGestureDetectorRegion> self(this);
  QPointer<FFI> ffi = ffi_;
  // The finger has already moved when a pan is recognized; going to the tap's place first lets the
  // drag begin where it touched down.
  if (pending) {
    co_await moveCursor(pending->localPosition);
    if (!self || !ffi) co_return;
  }
  auto& cursor = ffi->cursorModel();
  // Leaving here keeps touchModePanStarted_ unset, so the updates of this pan are ignored.
  if (cursor.shouldBlock(d.localPosition.x(), d.localPosition.y()) || !cursor.isInRemoteRect(d.localPosition)) {
    co_return;
  }
  touchModePanStarted_ = true;
  cursor.trySetRemoteWindowCoords();
  // A pan 300 ms after the long press's down starts at that down's place; one after 500 ms or more
  // does not go back to it.
  if (lastLongPressDownTime_ && uiClock(ffi->context()).now() - *lastLongPressDownTime_ < 500ms) {
    co_await moveCursor(lastLongPressDownPosition_);
    if (!self || !ffi) co_return;
  }
  // In relative mode no button is pressed: the updates send movements alone, and the end sends no
  // release.
  if (!ffi->inputModel().relativeMouseMode.value()) {
    co_await ffi->inputModel().sendMouse(QStringLiteral("down"), kLeft);
    if (!self || !ffi) co_return;
  }
  co_await moveCursor(d.localPosition);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onOneFingerPanUpdate(DragUpdateDetails d) {
  if (panStartRunning_) {
    // The start ends with the cursor at its focal point: an update of the
    // same place is already done.
    if (d.globalPosition != panStartFocalPoint_) {
      afterPanStart_.push_back([this, d] { [[maybe_unused]] auto t = onOneFingerPanUpdate(d); });
    }
    co_return;
  }
  if (isNotTouchBasedDevice() || !ffi_ || !touchModePanStarted_) co_return;
  auto& cursor = ffi_->cursorModel();
  if (cursor.shouldBlock(d.localPosition.x(), d.localPosition.y())) co_return;
  if (ffi_->inputModel().relativeMouseMode.value()) {
    co_await ffi_->inputModel().sendMobileRelativeMouseMove(d.delta.x(), d.delta.y());
  } else {
    cursor.updatePan(d.delta, d.localPosition, true);
  }
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onOneFingerPanEnd(DragEndDetails d) {
  if (panStartRunning_) {
    afterPanStart_.push_back([this, d] { [[maybe_unused]] auto t = onOneFingerPanEnd(d); });
    co_return;
  }
  // Reset ahead of the checks, so the next pan or tap does not find the flag still set.
  touchModePanStarted_ = false;
  if (isNotTouchBasedDevice() || !ffi_) co_return;
  ffi_->cursorModel().clearRemoteWindowCoords();
  if (!ffi_->inputModel().relativeMouseMode.value()) {
    co_await ffi_->inputModel().sendMouse(QStringLiteral("up"), kLeft);
  }
}

// --- Two-finger scale.

void RawTouchGestureDetectorRegion::onTwoFingerScaleStart(const ScaleStartDetails& d) {
  lastTapDownDetails_.reset();
  // Every pinch counts its scale from 1; carrying the last pinch's final
  // scale over would make the zoom jump at the start of the next one.
  lastScale_ = 1.0;
  if (isNotTouchBasedDevice()) return;
  // The updates measure movement from this point, so it has to be set before the first of them.
  if (specialHoldDragActive_) lastSpecialHoldDragFocalPoint_ = d.focalPoint;
}

void RawTouchGestureDetectorRegion::onTwoFingerScaleUpdate(const ScaleUpdateDetails& d) {
  if (isNotTouchBasedDevice() || !ffi_) return;
  if (specialHoldDragActive_) {
    // The picture follows at twice the fingers' movement: from (100, 100) to (105, 98) pans by
    // (10, -4).
    const QPointF delta = (d.focalPoint - lastSpecialHoldDragFocalPoint_) * 2;
    lastSpecialHoldDragFocalPoint_ = d.focalPoint;
    ffi_->cursorModel().updatePan(delta, d.focalPoint, true);
    return;
  }
  // The change since the last update in thousandths, cut towards zero: 1.0 to 1.25 sends 250, and
  // 1.25 back to 1.0 sends -250. A change below one thousandth gives 0 and is not sent.
  const int v = static_cast<int>(std::trunc((d.scale - lastScale_) * 1000));
  lastScale_ = d.scale;
  if (v != 0 && !isCamera_) sendTouchScale(v);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onTwoFingerScaleEnd(ScaleEndDetails) {
  if (isNotTouchBasedDevice() || isCamera_ || !ffi_) co_return;
  // The updates leave out 0, so a 0 reaches the peer only when a pinch ends.
  sendTouchScale(0);
  if (!specialHoldDragActive_) co_await ffi_->inputModel().sendMouse(QStringLiteral("up"), kLeft);
}

// --- Three-finger vertical drag.

QCoro::Task<void> RawTouchGestureDetectorRegion::onThreeFingerVerticalDragUpdate(DragUpdateDetails d) {
  if (isNotTouchBasedDevice() || !ffi_) co_return;
  // Scrolls one step once the quartered movement passes 1 either way, then starts from 0 and drops
  // the rest: two moves of 3 give 0.75 and 1.5, so the second scrolls by 1. Exactly 1 does not
  // scroll yet.
  threeFingerScrollAccumulator_ += d.delta.y() / 4;
  if (threeFingerScrollAccumulator_ > 1) {
    threeFingerScrollAccumulator_ = 0;
    co_await ffi_->inputModel().scroll(1);
  } else if (threeFingerScrollAccumulator_ < -1) {
    threeFingerScrollAccumulator_ = 0;
    co_await ffi_->inputModel().scroll(-1);
  }
}

}  // namespace ui
