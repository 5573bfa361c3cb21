/*
 * Reports a single pointer that stays within the touch slop until the 500 ms deadline, then its
 * moves and its lift. The arena can be won before the deadline or because of it, so accepted_
 * waits for both, and wonEarly_ remembers a win that came first.
 */
#include "widgets/gestures/long_press_gesture.h"

namespace ui {

using namespace gesture_constants;

bool LongPressGestureRecognizer::isPointerAllowed(const PointerEvent& down) const {
  return down.buttons == 1 && (onLongPressDown || onLongPress || onLongPressMoveUpdate || onLongPressUp);
}

std::chrono::milliseconds LongPressGestureRecognizer::deadline() const { return kLongPressTimeout; }

void LongPressGestureRecognizer::started(const PointerEvent& down) {
  if (onLongPressDown) onLongPressDown({down.position, down.localPosition, down.kind});
}

void LongPressGestureRecognizer::onDeadline() {
  // On an arena already won this does nothing and brings no further acceptGesture, which is why an
  // early win is completed below.
  entry_.resolve(true);
  // The arena may have fallen to this recogniser before the deadline.
  if (wonEarly_ && !accepted_) {
    accepted_ = true;
    if (onLongPress) onLongPress();
  }
}

void LongPressGestureRecognizer::handleEvent(const PointerEvent& event) {
  if (!down_ || event.pointer != down_->pointer) return;
  switch (event.type) {
    case PointerEvent::Type::move:
      if (accepted_) {
        if (onLongPressMoveUpdate) onLongPressMoveUpdate({event.position, event.localPosition});
      } else if (pointerDistance(event.position, down_->position) > kTouchSlop) {
        // Applies only before acceptance: a move of 19 from the down ends the press, one of 18
        // does not.
        giveUp();
      }
      break;
    case PointerEvent::Type::up:
      if (accepted_) {
        // Reset comes first, so that the callback finds the recogniser ready for a new pointer.
        reset();
        if (onLongPressUp) onLongPressUp();
      } else {
        giveUp();
      }
      break;
    case PointerEvent::Type::cancel:
      giveUp();
      break;
    case PointerEvent::Type::down:
      break;
  }
}

void LongPressGestureRecognizer::acceptGesture(int pointer) {
  if (!down_ || pointer != down_->pointer || accepted_) return;
  // Only the deadline makes a long press; an arena that falls to this
  // recogniser earlier waits for it.
  if (deadline_ && deadline_->isActive()) {
    wonEarly_ = true;
    return;
  }
  accepted_ = true;
  if (onLongPress) onLongPress();
}

void LongPressGestureRecognizer::resetGesture() {
  accepted_ = false;
  wonEarly_ = false;
}

}  // namespace ui
