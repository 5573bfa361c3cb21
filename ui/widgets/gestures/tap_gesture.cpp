/*
 * Reports a tap once its pointer has both lifted and won its arena, whichever comes first. The
 * deadline decides nothing: it only sends the down callback while the outcome is still open.
 */
#include "widgets/gestures/tap_gesture.h"

namespace ui {

using namespace gesture_constants;

bool TapGestureRecognizer::isPointerAllowed(const PointerEvent& down) const {
  return down.buttons == 1 && (onTapDown || onTapUp || onTap);
}

std::chrono::milliseconds TapGestureRecognizer::deadline() const { return kPressTimeout; }

void TapGestureRecognizer::handleEvent(const PointerEvent& event) {
  if (!down_ || event.pointer != down_->pointer) return;
  switch (event.type) {
    case PointerEvent::Type::move:
      if (pointerDistance(event.position, down_->position) > kTouchSlop) giveUp();
      break;
    case PointerEvent::Type::up:
      up_ = event;
      // Without a win the lift stays in up_ until acceptGesture completes the tap or a rejection
      // clears it.
      if (won_) finish();
      break;
    case PointerEvent::Type::cancel:
      giveUp();
      break;
    case PointerEvent::Type::down:
      break;
  }
}

void TapGestureRecognizer::sendDown() {
  // The deadline, the win and finish can each ask for the down callback; it goes out once per
  // pointer.
  if (!down_ || sentDown_) return;
  sentDown_ = true;
  if (onTapDown) onTapDown({down_->position, down_->localPosition, down_->kind});
}

void TapGestureRecognizer::finish() {
  sendDown();
  // Copied because reset clears both up_ and down_.
  const PointerEvent up = *up_;
  const PointerKind kind = down_->kind;
  reset();
  if (onTapUp) onTapUp({up.position, up.localPosition, kind});
  if (onTap) onTap();
}

void TapGestureRecognizer::acceptGesture(int pointer) {
  if (!down_ || pointer != down_->pointer) return;
  won_ = true;
  sendDown();
  if (up_) finish();
}

void TapGestureRecognizer::resetGesture() {
  up_.reset();
  sentDown_ = false;
  won_ = false;
}

}  // namespace ui
