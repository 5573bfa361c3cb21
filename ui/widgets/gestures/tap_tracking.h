#pragma once
// Taps followed pointer by pointer, and the base of the recognisers made of
// taps (the double tap, the tap-hold-move drag, the two-finger tap).

#include <QPointF>

#include <chrono>
#include <map>
#include <memory>

#include "widgets/gestures/gesture_arena.h"

namespace ui {

// One tracked pointer of the tap recognisers.
class TapTracker {
 public:
  TapTracker(GestureContext& ctx, const PointerEvent& down, GestureArena::Entry entry);
  const int pointer;
  const GestureArena::Entry entry;
  void startTrackingPointer(const void* owner, PointerRouter::Handler handler);
  void stopTrackingPointer(const void* owner);
  bool isWithinGlobalTolerance(const PointerEvent& event, double tolerance) const;
  // 40 ms have passed since the down.
  bool hasElapsedMinTime() const;
  bool hasSameButton(const PointerEvent& event) const { return event.buttons == initialButtons_; }
  QPointF initialGlobalPosition() const { return initialGlobal_; }

 private:
  GestureContext& ctx_;
  QPointF initialGlobal_;
  int initialButtons_;
  std::chrono::steady_clock::time_point created_;
  bool tracking_ = false;
};

// A recogniser made of taps: each pointer it takes part for is followed by a
// tracker until the recogniser lets it go (its arena entry stays) or rejects
// it (the entry leaves the arena). A first tap may be held: its arena waits,
// unswept, for the second.
class TapTrackingGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;

 protected:
  // Enters the down's arena and routes the pointer's further events to
  // handleTrackedEvent while it is tracked.
  std::shared_ptr<TapTracker> trackTap(const PointerEvent& down);
  virtual void handleTrackedEvent(const PointerEvent& event, const std::shared_ptr<TapTracker>& tracker) = 0;
  std::shared_ptr<TapTracker> trackerOf(int pointer) const;
  // No longer tracked; the arena entry stays.
  void untrack(const std::shared_ptr<TapTracker>& tracker);
  // No longer tracked, and out of its arena.
  void rejectTracker(const std::shared_ptr<TapTracker>& tracker);
  // Every tracked pointer out of its arena.
  void rejectAllTrackers();
  // Holds the tapped pointer's arena open and keeps it as the first tap.
  void holdFirstTap(const std::shared_ptr<TapTracker>& tracker);
  // The first tap, if any, leaves its arena, which is let go.
  void dropFirstTap();

  std::map<int, std::shared_ptr<TapTracker>> trackers_;
  std::shared_ptr<TapTracker> firstTap_;
};

}  // namespace ui
