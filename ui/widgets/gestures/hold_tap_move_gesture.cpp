/*
 * Turns a tap followed by a second touch that is held or moved into a drag. The first lift keeps
 * the tap in firstTap_ with its arena held and allows 300 ms for the second down. That touch then
 * becomes secondTap_, and the drag starts after another 300 ms or at a move beyond the touch slop.
 * A rejection, or a first tap left waiting too long, ends in _reset, which clears both taps, both
 * timers and the remaining trackers.
 */
#include "widgets/gestures/hold_tap_move_gesture.h"

namespace ui {

using namespace gesture_constants;

bool HoldTapMoveGestureRecognizer::isPointerAllowed(const PointerEvent& down) const {
  if (!firstTap_) {
    if (down.buttons != 1) return false;
    if (!onHoldDragStart && !onHoldDragUpdate && !onHoldDragEnd) return false;
  }
  return GestureRecognizer::isPointerAllowed(down);
}

void HoldTapMoveGestureRecognizer::addAllowedPointer(const PointerEvent& down) {
  if (firstTap_) {
    // A down more than 100 from the first tap is ignored and leaves that tap as it is. One 60 away
    // but only 30 ms after the first down is near enough yet too early: the first tap is dropped
    // and this down is tracked as a new first one.
    if (!firstTap_->isWithinGlobalTolerance(down, kDoubleTapSlop)) return;
    if (!firstTap_->hasElapsedMinTime() || !firstTap_->hasSameButton(down)) _reset();
  }
  _trackTap(down);
}

void HoldTapMoveGestureRecognizer::_trackTap(const PointerEvent& down) {
  if (firstTapUpTimer_) firstTapUpTimer_->stop();
  if (secondTapDownTimer_) secondTapDownTimer_->stop();
  lastPointerDownEvent_ = down;
  trackTap(down);
}

void HoldTapMoveGestureRecognizer::handleTrackedEvent(const PointerEvent& event,
                                                      const std::shared_ptr<TapTracker>& tracker) {
  switch (event.type) {
    case PointerEvent::Type::up:
      if (!firstTap_ && !secondTap_) {
        _registerFirstTap(tracker);
      } else if (firstTap_ && !secondTap_) {
        // Two fingers down together: the first lift registered a tap, so the lift of the other
        // lands here and cancels the sequence.
        _reject(tracker);
      } else if (secondTap_ && secondTap_->pointer == event.pointer) {
        if (onHoldDragEnd) onHoldDragEnd({});
        secondTap_.reset();
        dragStarted_ = false;
      }
      break;
    case PointerEvent::Type::down:
      if (firstTap_ && !secondTap_) _registerSecondTap(tracker);
      break;
    case PointerEvent::Type::move:
      // The distance is taken from the touch's own down, so moves within 18 of it are swallowed
      // even during the drag.
      if (tracker->isWithinGlobalTolerance(event, kTouchSlop)) break;
      if (firstTap_ && firstTap_->pointer == event.pointer) {
        _reject(tracker);
      } else if (secondTap_ && secondTap_->pointer == event.pointer) {
        if (!dragStarted_) _resolve();
        if (onHoldDragUpdate) onHoldDragUpdate({event.position, event.localPosition, event.delta});
      }
      break;
    case PointerEvent::Type::cancel:
      _reject(tracker);
      break;
  }
}

void HoldTapMoveGestureRecognizer::_registerFirstTap(const std::shared_ptr<TapTracker>& tracker) {
  if (!firstTapUpTimer_) firstTapUpTimer_ = std::make_unique<GestureTimer>(ctx_);
  if (!firstTapUpTimer_->isActive()) firstTapUpTimer_->start(kDoubleTapTimeout, [this] { _reset(); });
  holdFirstTap(tracker);
}

void HoldTapMoveGestureRecognizer::_registerSecondTap(const std::shared_ptr<TapTracker>& tracker) {
  if (firstTap_) {
    if (firstTapUpTimer_) firstTapUpTimer_->stop();
    firstTap_->stopTrackingPointer(this);
    firstTap_.reset();
  }
  if (!secondTapDownTimer_) secondTapDownTimer_ = std::make_unique<GestureTimer>(ctx_);
  if (!secondTapDownTimer_->isActive()) secondTapDownTimer_->start(kDoubleTapTimeout, [this] { _resolve(); });
  ctx_.arena.hold(tracker->pointer);
  secondTap_ = tracker;
}

void HoldTapMoveGestureRecognizer::_resolve() {
  if (secondTapDownTimer_) secondTapDownTimer_->stop();
  if (firstTap_) firstTap_->entry.resolve(true);
  if (secondTap_) secondTap_->entry.resolve(true);
  dragStarted_ = true;
  if (onHoldDragStart) {
    // No position is passed on: both points are zero, and only the pointer kind is filled in.
    onHoldDragStart({QPointF(), QPointF(), lastPointerDownEvent_ ? std::optional(lastPointerDownEvent_->kind)
                                                                  : std::nullopt});
  }
}

void HoldTapMoveGestureRecognizer::rejectGesture(int pointer) {
  std::shared_ptr<TapTracker> tracker = trackerOf(pointer);
  // A held first tap has already been untracked, so trackerOf no longer finds it.
  if (!tracker && firstTap_ && firstTap_->pointer == pointer) tracker = firstTap_;
  if (tracker) _reject(tracker);
}

// Taken by value, so that the tracker outlives the clearing of secondTap_ and of the tracker map.
void HoldTapMoveGestureRecognizer::_reject(std::shared_ptr<TapTracker> tracker) {
  dragStarted_ = false;
  if (secondTap_ == tracker) secondTap_.reset();
  rejectTracker(tracker);
  _reset();
}

void HoldTapMoveGestureRecognizer::_reset() {
  dragStarted_ = false;
  if (firstTapUpTimer_) firstTapUpTimer_->stop();
  if (secondTapDownTimer_) secondTapDownTimer_->stop();
  dropFirstTap();
  secondTap_.reset();
  rejectAllTrackers();
}

}  // namespace ui
