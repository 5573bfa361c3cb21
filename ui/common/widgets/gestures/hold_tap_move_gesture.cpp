/*
 * Turns a tap followed by a second touch into a drag. The first lift is kept as the first tap for
 * 300 ms; a down in that time becomes the second tap, which starts the drag after another 300 ms
 * or as soon as it moves more than 18. Its later moves are reported as updates and its lift as the
 * end. Rejection and expiry of the first tap both go through _reset, which clears the state for
 * the next attempt.
 */
#include "common/widgets/gestures/hold_tap_move_gesture.h"

namespace ui {

using namespace gesture_constants;

bool HoldTapMoveGestureRecognizer::isPointerAllowed(const PointerEvent& down) const {
  if (!firstTap_) {
    // Only a touch that could be the first tap needs the primary button and a callback to serve.
    if (down.buttons != 1) return false;
    if (!onHoldDragStart && !onHoldDragUpdate && !onHoldDragEnd) return false;
  }
  return GestureRecognizer::isPointerAllowed(down);
}

void HoldTapMoveGestureRecognizer::addAllowedPointer(const PointerEvent& down) {
  if (firstTap_) {
    // A down more than 100 away is ignored and leaves the first tap waiting on its timer.
    if (!firstTap_->isWithinGlobalTolerance(down, kDoubleTapSlop)) return;
    // Too early a down, say 30 ms after the first, or one with other buttons drops the old tap and
    // is tracked as a new first one.
    if (!firstTap_->hasElapsedMinTime() || !firstTap_->hasSameButton(down)) _reset();
  }
  _trackTap(down);
}

void HoldTapMoveGestureRecognizer::_trackTap(const PointerEvent& down) {
  if (_firstTapUpTimer) _firstTapUpTimer->stop();
  if (_secondTapDownTimer) _secondTapDownTimer->stop();
  _lastPointerDownEvent = down;
  trackTap(down);
}

void HoldTapMoveGestureRecognizer::handleTrackedEvent(const PointerEvent& event,
                                                      const std::shared_ptr<TapTracker>& tracker) {
  switch (event.type) {
    case PointerEvent::Type::up:
      if (!firstTap_ && !_secondTap) {
        _registerFirstTap(tracker);
      } else if (firstTap_ && !_secondTap) {
        _reject(tracker);
      } else if (_secondTap && _secondTap->pointer == event.pointer) {
        if (onHoldDragEnd) onHoldDragEnd({});
        _secondTap.reset();
        _dragStarted = false;
      }
      break;
    case PointerEvent::Type::down:
      // The down is routed after addAllowedPointer, so a first tap still held here marks this
      // touch as the second.
      if (firstTap_ && !_secondTap) _registerSecondTap(tracker);
      break;
    case PointerEvent::Type::move:
      if (tracker->isWithinGlobalTolerance(event, kTouchSlop)) break;
      if (firstTap_ && firstTap_->pointer == event.pointer) {
        _reject(tracker);
      } else if (_secondTap && _secondTap->pointer == event.pointer) {
        // Resolving first makes the start callback precede the first update.
        if (!_dragStarted) _resolve();
        if (onHoldDragUpdate) onHoldDragUpdate({event.position, event.localPosition, event.delta});
      }
      break;
    case PointerEvent::Type::cancel:
      _reject(tracker);
      break;
  }
}

void HoldTapMoveGestureRecognizer::_registerFirstTap(const std::shared_ptr<TapTracker>& tracker) {
  if (!_firstTapUpTimer) _firstTapUpTimer = std::make_unique<GestureTimer>(ctx_);
  if (!_firstTapUpTimer->isActive()) _firstTapUpTimer->start(kDoubleTapTimeout, [this] { _reset(); });
  holdFirstTap(tracker);
}

void HoldTapMoveGestureRecognizer::_registerSecondTap(const std::shared_ptr<TapTracker>& tracker) {
  if (firstTap_) {
    if (_firstTapUpTimer) _firstTapUpTimer->stop();
    firstTap_->stopTrackingPointer(this);
    firstTap_.reset();
  }
  if (!_secondTapDownTimer) _secondTapDownTimer = std::make_unique<GestureTimer>(ctx_);
  if (!_secondTapDownTimer->isActive()) _secondTapDownTimer->start(kDoubleTapTimeout, [this] { _resolve(); });
  // Without the hold, a lift would sweep the arena and could give the win to another member.
  ctx_.arena.hold(tracker->pointer);
  _secondTap = tracker;
}

void HoldTapMoveGestureRecognizer::_resolve() {
  // When a move gets here before the deadline, the timer must not start the drag again.
  if (_secondTapDownTimer) _secondTapDownTimer->stop();
  if (firstTap_) firstTap_->entry.resolve(true);
  if (_secondTap) _secondTap->entry.resolve(true);
  _dragStarted = true;
  if (onHoldDragStart) {
    // The start carries only the pointer kind; both positions are (0, 0).
    onHoldDragStart({QPointF(), QPointF(), _lastPointerDownEvent ? std::optional(_lastPointerDownEvent->kind)
                                                                  : std::nullopt});
  }
}

void HoldTapMoveGestureRecognizer::rejectGesture(int pointer) {
  std::shared_ptr<TapTracker> tracker = trackerOf(pointer);
  if (!tracker && firstTap_ && firstTap_->pointer == pointer) tracker = firstTap_;
  if (tracker) _reject(tracker);
}

// Taken by value, so the tracker outlives the members cleared here.
void HoldTapMoveGestureRecognizer::_reject(std::shared_ptr<TapTracker> tracker) {
  _dragStarted = false;
  if (_secondTap == tracker) _secondTap.reset();
  rejectTracker(tracker);
  _reset();
}

void HoldTapMoveGestureRecognizer::_reset() {
  _dragStarted = false;
  if (_firstTapUpTimer) _firstTapUpTimer->stop();
  if (_secondTapDownTimer) _secondTapDownTimer->stop();
  dropFirstTap();
  _secondTap.reset();
  rejectAllTrackers();
}

}  // namespace ui
