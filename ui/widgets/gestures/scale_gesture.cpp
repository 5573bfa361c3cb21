/*
 * Follows every allowed pointer and reports their common focal point, scale and velocity. A move
 * or a lift refreshes the positions, update recomputes the focal point and span from them, and
 * advance decides whether to claim the arenas, start or report. When a pointer joins or lifts,
 * reconfigure makes the current values the new baseline. That also sends a started gesture back to
 * accepted, from where the next move starts it again.
 */
#include "widgets/gestures/scale_gesture.h"

#include <cmath>
#include <utility>

#include "base/ui_clock.h"

namespace ui {

using namespace gesture_constants;

void ScaleGestureRecognizer::addAllowedPointer(const PointerEvent& down) {
  ctx_.router.add(down.pointer, this, [this](const PointerEvent& e) { handleEvent(e); });
  entries_[down.pointer] = ctx_.arena.add(down.pointer, this);
  locations_[down.pointer] = down.position;
  localLocations_[down.pointer] = down.localPosition;
  if (state_ == State::ready) state_ = State::possible;
  update();
  reconfigure();
}

void ScaleGestureRecognizer::handleEvent(const PointerEvent& event) {
  if (!locations_.contains(event.pointer)) return;
  bool changed = false;
  bool shouldStart = false;
  switch (event.type) {
    case PointerEvent::Type::move: {
      const auto now = ctx_.clock.now();
      const QPointF before = focal_;
      locations_[event.pointer] = event.position;
      localLocations_[event.pointer] = event.localPosition;
      update();
      const double dt = std::chrono::duration<double>(now - lastMoveTime_).count();
      // A gap of zero, or of 100 ms and more, leaves the velocity as it was. A focal shift of 5 in
      // 10 ms gives 500 per second.
      if (dt > 0 && dt < 0.1) velocity_ = (focal_ - before) / dt;
      lastMoveTime_ = now;
      shouldStart = true;
      break;
    }
    case PointerEvent::Type::up:
    case PointerEvent::Type::cancel:
      stopTracking(event.pointer);
      update();
      changed = true;
      break;
    case PointerEvent::Type::down:
      return;
  }
  // A move goes straight to advance; a lift sets a new baseline first and stops there if that
  // ended a started gesture.
  if (!changed || reconfigure()) advance(shouldStart);
  if (locations_.empty()) {
    if (state_ == State::possible) {
      // The map is emptied before resolving, so that a call back into rejectGesture finds no entry
      // left to erase.
      auto entries = std::exchange(entries_, {});
      for (auto& [pointer, entry] : entries) entry.resolve(false);
    }
    entries_.clear();
    state_ = State::ready;
  }
}

void ScaleGestureRecognizer::update() {
  const int count = pointerCount();
  const QPointF previous = focal_;
  QPointF sum;
  QPointF localSum;
  for (const auto& [pointer, p] : locations_) sum += p;
  for (const auto& [pointer, p] : localLocations_) localSum += p;
  if (count > 0) {
    focal_ = sum / count;
    localFocal_ = localSum / count;
  }
  double deviation = 0;
  for (const auto& [pointer, p] : locations_) deviation += pointerDistance(focal_, p);
  // The span is the mean distance from the focal point: pointers at (0, 0) and (200, 0) have the
  // focal point (100, 0) and a span of 100.
  span_ = count > 0 ? deviation / count : 0;
  delta_ = focal_ - previous;
}

bool ScaleGestureRecognizer::reconfigure() {
  initialFocal_ = focal_;
  initialSpan_ = span_;
  if (state_ == State::started) {
    if (onEnd) onEnd({velocity_, pointerCount()});
    velocity_ = QPointF();
    state_ = State::accepted;
    return false;
  }
  return true;
}

void ScaleGestureRecognizer::advance(bool shouldStartIfAccepted) {
  if (state_ == State::ready) state_ = State::possible;
  if (state_ == State::possible) {
    const double spanDelta = std::abs(span_ - initialSpan_);
    const double focalDelta = pointerDistance(focal_, initialFocal_);
    if (spanDelta > kScaleSlop || focalDelta > kPanSlop) {
      // Works on a copy, since a rejection arriving during the loop would erase from entries_.
      const auto entries = entries_;
      for (const auto& [pointer, entry] : entries) entry.resolve(true);
    }
  } else {
    // Fingers that join a gesture already won are this recogniser's too.
    const auto entries = entries_;
    for (const auto& [pointer, entry] : entries) entry.resolve(true);
    if (state_ == State::accepted && shouldStartIfAccepted) {
      state_ = State::started;
      if (onStart) onStart({focal_, localFocal_, pointerCount()});
    }
  }
  if (state_ == State::started && onUpdate) {
    // From a baseline span of 100, moving the pointer at (200, 0) to (240, 0) gives 120. The
    // change of 20 is enough to claim the arena, and the first update can already report 1.2.
    const double scale = initialSpan_ > 0 ? span_ / initialSpan_ : 1.0;
    onUpdate({focal_, localFocal_, delta_, scale, pointerCount()});
  }
}

// Starts the gesture whatever the distance moved. When several pointers are won in turn, the first
// call starts it and the later ones find it started.
void ScaleGestureRecognizer::acceptGesture(int pointer) {
  if (!entries_.contains(pointer)) return;
  if (state_ == State::possible) {
    state_ = State::started;
    if (onStart) onStart({focal_, localFocal_, pointerCount()});
  }
}

void ScaleGestureRecognizer::rejectGesture(int pointer) {
  entries_.erase(pointer);
  stopTracking(pointer);
  update();
  if (locations_.empty()) state_ = State::ready;
}

void ScaleGestureRecognizer::stopTracking(int pointer) {
  ctx_.router.remove(pointer, this);
  locations_.erase(pointer);
  localLocations_.erase(pointer);
}

}  // namespace ui
