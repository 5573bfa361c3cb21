/*
 * Keeps one tracker per pointer for recognisers made of taps. trackTap enters the pointer in its
 * arena and routes its events to the subclass. Dropping a tracker and leaving the arena are
 * separate steps, so that a lifted first tap can stay in a held arena while the second is awaited.
 */
#include "widgets/gestures/tap_tracking.h"

#include <utility>

#include "base/ui_clock.h"

namespace ui {

using namespace gesture_constants;

// --- Tap tracker.

TapTracker::TapTracker(GestureContext& ctx, const PointerEvent& down, GestureArena::Entry entry)
    : pointer(down.pointer),
      entry(entry),
      ctx_(ctx),
      initialGlobal_(down.position),
      initialButtons_(down.buttons),
      created_(ctx.clock.now()) {}

void TapTracker::startTrackingPointer(const void* owner, PointerRouter::Handler handler) {
  if (tracking_) return;
  ctx_.router.add(pointer, owner, std::move(handler));
  tracking_ = true;
}

void TapTracker::stopTrackingPointer(const void* owner) {
  if (!tracking_) return;
  ctx_.router.remove(pointer, owner);
  tracking_ = false;
}

bool TapTracker::isWithinGlobalTolerance(const PointerEvent& event, double tolerance) const {
  // Measured from the down, not from the previous event; a distance equal to the tolerance still
  // counts as within it.
  return pointerDistance(event.position, initialGlobal_) <= tolerance;
}

bool TapTracker::hasElapsedMinTime() const { return ctx_.clock.now() - created_ >= kDoubleTapMinTime; }

// --- Recognisers made of taps.

std::shared_ptr<TapTracker> TapTrackingGestureRecognizer::trackTap(const PointerEvent& down) {
  auto tracker = std::make_shared<TapTracker>(ctx_, down, ctx_.arena.add(down.pointer, this));
  trackers_[down.pointer] = tracker;
  tracker->startTrackingPointer(this, [this](const PointerEvent& e) {
    // The local reference keeps the tracker alive while the handler drops it from the map.
    if (auto tracked = trackerOf(e.pointer)) handleTrackedEvent(e, tracked);
  });
  return tracker;
}

std::shared_ptr<TapTracker> TapTrackingGestureRecognizer::trackerOf(int pointer) const {
  auto it = trackers_.find(pointer);
  return it != trackers_.end() ? it->second : nullptr;
}

void TapTrackingGestureRecognizer::untrack(const std::shared_ptr<TapTracker>& tracker) {
  // The caller must hold a reference of its own: the map's element itself, passed in, would be
  // gone after the erase.
  trackers_.erase(tracker->pointer);
  tracker->stopTrackingPointer(this);
}

void TapTrackingGestureRecognizer::rejectTracker(const std::shared_ptr<TapTracker>& tracker) {
  untrack(tracker);
  tracker->entry.resolve(false);
}

void TapTrackingGestureRecognizer::rejectAllTrackers() {
  // Emptied first, so that calls back from the arena find nothing tracked.
  auto left = std::exchange(trackers_, {});
  for (auto& [pointer, tracker] : left) {
    tracker->stopTrackingPointer(this);
    tracker->entry.resolve(false);
  }
}

void TapTrackingGestureRecognizer::holdFirstTap(const std::shared_ptr<TapTracker>& tracker) {
  // Must happen while the lift is being routed, before the sweep that would otherwise decide the
  // arena.
  ctx_.arena.hold(tracker->pointer);
  untrack(tracker);
  firstTap_ = tracker;
}

void TapTrackingGestureRecognizer::dropFirstTap() {
  if (auto first = std::exchange(firstTap_, nullptr)) {
    // The entry has to leave before the release, where a postponed sweep could otherwise pick this
    // tap as the winner.
    first->entry.resolve(false);
    ctx_.arena.release(first->pointer);
  }
}

}  // namespace ui
