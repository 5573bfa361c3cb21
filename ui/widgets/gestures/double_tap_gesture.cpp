/*
 * Pairs two taps into a double tap. The first lift stores firstTap_ and starts the timer; a second
 * down that fits stops the timer, and its lift claims both pointers and calls onDoubleTap. A
 * timeout, an extra finger or a failed second tap ends the sequence through reset.
 */
#include "widgets/gestures/double_tap_gesture.h"

namespace ui {

using namespace gesture_constants;

bool DoubleTapGestureRecognizer::isPointerAllowed(const PointerEvent& down) const {
  // Only the first tap must use button 1 here; the second is compared with the first in
  // addAllowedPointer.
  if (!firstTap_ && down.buttons != 1) return false;
  return onDoubleTapDown || onDoubleTap;
}

void DoubleTapGestureRecognizer::addAllowedPointer(const PointerEvent& down) {
  if (!trackers_.empty()) {
    // More than one finger at a time is no double tap.
    reset();
    return;
  }
  if (firstTap_) {
    // A down too far away is ignored: the first tap keeps waiting and its timer runs on.
    if (!firstTap_->isWithinGlobalTolerance(down, kDoubleTapSlop)) return;
    if (!firstTap_->hasElapsedMinTime() || !firstTap_->hasSameButton(down)) {
      // Too soon or with another button, this down cannot be the second tap. The old one is
      // dropped and tracking continues below, making this a new first tap.
      reset();
    } else if (onDoubleTapDown) {
      onDoubleTapDown({down.position, down.localPosition, down.kind});
    }
  }
  // The window limits the time to the second down, not to its lift.
  if (timer_) timer_->stop();
  trackTap(down);
}

void DoubleTapGestureRecognizer::handleTrackedEvent(const PointerEvent& event,
                                                    const std::shared_ptr<TapTracker>& tracker) {
  switch (event.type) {
    case PointerEvent::Type::up:
      if (!firstTap_) {
        if (!timer_) timer_ = std::make_unique<GestureTimer>(ctx_);
        timer_->start(kDoubleTapTimeout, [this] { reset(); });
        holdFirstTap(tracker);
      } else {
        // The second tap: both pointers go to this recogniser.
        auto first = firstTap_;
        untrack(tracker);
        first->entry.resolve(true);
        tracker->entry.resolve(true);
        // Both claims must precede reset, which rejects what is still pending. The callback comes
        // last and finds the recogniser ready for a new sequence.
        reset();
        if (onDoubleTap) onDoubleTap();
      }
      break;
    case PointerEvent::Type::move:
      if (!tracker->isWithinGlobalTolerance(event, kTouchSlop)) reject(tracker);
      break;
    case PointerEvent::Type::cancel:
      reject(tracker);
      break;
    case PointerEvent::Type::down:
      break;
  }
}

void DoubleTapGestureRecognizer::rejectGesture(int pointer) {
  if (auto tracker = trackerOf(pointer)) {
    reject(tracker);
  } else if (firstTap_ && firstTap_->pointer == pointer) {
    reset();
  }
}

void DoubleTapGestureRecognizer::reject(const std::shared_ptr<TapTracker>& tracker) {
  rejectTracker(tracker);
  // A second tap that slides away or is cancelled takes the waiting first tap with it.
  if (firstTap_ && trackers_.empty()) reset();
}

void DoubleTapGestureRecognizer::reset() {
  if (timer_) timer_->stop();
  dropFirstTap();
  rejectAllTrackers();
}

}  // namespace ui
