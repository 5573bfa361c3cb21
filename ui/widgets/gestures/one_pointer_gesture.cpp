/*
 * Follows the first pointer from its down to the end of its gesture with one arena entry, one
 * route and one deadline timer; subclasses decide what the events and the deadline mean.
 */
#include "widgets/gestures/one_pointer_gesture.h"

namespace ui {

void OnePointerGestureRecognizer::addAllowedPointer(const PointerEvent& down) {
  if (down_) {
    // A second pointer: no one-pointer gesture any more, unless it has
    // already been won.
    if (endsOnSecondPointer()) giveUp();
    return;
  }
  resetGesture();
  down_ = down;
  started(down);
  entry_ = ctx_.arena.add(down.pointer, this);
  ctx_.router.add(down.pointer, this, [this](const PointerEvent& e) { handleEvent(e); });
  if (!deadline_) deadline_ = std::make_unique<GestureTimer>(ctx_);
  deadline_->start(deadline(), [this] { onDeadline(); });
}

void OnePointerGestureRecognizer::giveUp() {
  // The entry is copied and the state reset before resolving, so that a rejectGesture coming back
  // from the arena finds no pointer and does nothing.
  const auto entry = entry_;
  reset();
  entry.resolve(false);
}

void OnePointerGestureRecognizer::rejectGesture(int pointer) {
  if (down_ && pointer == down_->pointer) reset();
}

// Leaves the arena entry unresolved; giveUp does that itself.
void OnePointerGestureRecognizer::reset() {
  if (deadline_) deadline_->stop();
  if (down_) ctx_.router.remove(down_->pointer, this);
  down_.reset();
  resetGesture();
}

}  // namespace ui
