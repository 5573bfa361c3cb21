/*
 * Recognises a two-finger tap by counting lifted fingers when a timed window ends. The first down
 * opens the window, later downs join it, and handleTrackedEvent collects the lifts in upPointers_.
 * The arena of each pointer is held meanwhile, so the decision in _timeoutCheck can still claim or
 * give up the touches.
 */
#include "widgets/gestures/double_finger_tap_gesture.h"

#include <QDebug>

namespace ui {

using namespace gesture_constants;

bool DoubleFinerTapGestureRecognizer::isPointerAllowed(const PointerEvent& down) const {
  if (down.buttons != 1) return false;
  // Without a callback it stays out of the arena, where it would only hold up other recognisers.
  if (!onDoubleFinerTapDown && !onDoubleFinerTap) return false;
  return GestureRecognizer::isPointerAllowed(down);
}

void DoubleFinerTapGestureRecognizer::addAllowedPointer(const PointerEvent& down) {
  qDebug().noquote() << QStringLiteral("addAllowedPointer");
  if (!tapWindowOpen_) {
    tapWindowOpen_ = true;
    lastPointerDownEvent_ = down;
    if (!firstTapDownTimer_) firstTapDownTimer_ = std::make_unique<GestureTimer>(ctx_);
    // The window runs from the first down; later downs do not extend it.
    if (!firstTapDownTimer_->isActive()) firstTapDownTimer_->start(kDoubleTapTimeout, [this] { _timeoutCheck(); });
  } else if (onDoubleFinerTapDown) {
    onDoubleFinerTapDown({down.position, down.localPosition, down.kind});
  }
  trackTap(down);
  // A held arena puts off the sweep at finger lift, which would otherwise name a winner before the
  // window ends.
  ctx_.arena.hold(down.pointer);
}

void DoubleFinerTapGestureRecognizer::handleTrackedEvent(const PointerEvent& event,
                                                         const std::shared_ptr<TapTracker>& tracker) {
  switch (event.type) {
    case PointerEvent::Type::up:
      qDebug().noquote() << QStringLiteral("PointerUpEvent");
      upPointers_.insert(event.pointer);
      break;
    case PointerEvent::Type::move:
      if (!tracker->isWithinGlobalTolerance(event, kTouchSlop)) rejectTracker(tracker);
      break;
    case PointerEvent::Type::cancel:
      rejectTracker(tracker);
      break;
    case PointerEvent::Type::down:
      break;
  }
}

void DoubleFinerTapGestureRecognizer::_timeoutCheck() {
  tapWindowOpen_ = false;
  // Two fingers lifted after 80 ms are still reported only now. One lift or three fall through to
  // the reset.
  if (upPointers_.size() == 2) {
    _resolve();
  } else {
    _reset();
  }
  upPointers_.clear();
}

void DoubleFinerTapGestureRecognizer::_resolve() {
  if (onDoubleFinerTap) {
    // The positions are left at zero; only the pointer kind, taken from the first down, carries
    // information.
    onDoubleFinerTap({QPointF(), QPointF(),
                      lastPointerDownEvent_ ? std::optional(lastPointerDownEvent_->kind) : std::nullopt});
  }
  // The loop uses a copy because resolving calls back into recognisers, which may change
  // trackers_. The claims come before _reset, which rejects whatever is still tracked.
  const auto trackers = trackers_;
  for (const auto& [pointer, tracker] : trackers) tracker->entry.resolve(true);
  _reset();
}

void DoubleFinerTapGestureRecognizer::rejectGesture(int pointer) {
  if (auto tracker = trackerOf(pointer)) rejectTracker(tracker);
}

void DoubleFinerTapGestureRecognizer::_reset() {
  if (firstTapDownTimer_) firstTapDownTimer_->stop();
  rejectAllTrackers();
}

}  // namespace ui
