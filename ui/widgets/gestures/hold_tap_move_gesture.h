/*
 * Declares the recogniser that reports a tap followed by a held or moved touch as a drag, built on
 * the tap trackers of its base, with one timer for each of its two waits.
 */
#pragma once
// The session view's tap-hold-move drag.

#include <functional>
#include <memory>
#include <optional>

#include "widgets/gestures/tap_tracking.h"

namespace ui {

// Tap, then touch again and hold or drag: a drag with the button held.
class HoldTapMoveGestureRecognizer : public TapTrackingGestureRecognizer {
 public:
  using TapTrackingGestureRecognizer::TapTrackingGestureRecognizer;
  std::function<void(const DragStartDetails&)> onHoldDragStart;
  std::function<void(const DragUpdateDetails&)> onHoldDragUpdate;
  // Called at the second touch's lift, with a zero velocity.
  std::function<void(const DragEndDetails&)> onHoldDragEnd;
  bool isPointerAllowed(const PointerEvent& down) const override;
  void addAllowedPointer(const PointerEvent& down) override;
  void rejectGesture(int pointer) override;
  void dispose() override { _reset(); }
  bool dragStarted() const { return dragStarted_; }

 private:
  void _trackTap(const PointerEvent& down);
  void handleTrackedEvent(const PointerEvent& event, const std::shared_ptr<TapTracker>& tracker) override;
  void _registerFirstTap(const std::shared_ptr<TapTracker>& tracker);
  void _registerSecondTap(const std::shared_ptr<TapTracker>& tracker);
  void _resolve();
  void _reject(std::shared_ptr<TapTracker> tracker);
  void _reset();

  // Set when the second down is routed, at which point firstTap_ is emptied.
  std::shared_ptr<TapTracker> secondTap_;
  std::unique_ptr<GestureTimer> firstTapUpTimer_;
  std::unique_ptr<GestureTimer> secondTapDownTimer_;
  // Set by _resolve; cleared by the lift, a rejection or a reset.
  bool dragStarted_ = false;
  // Kept for the pointer kind passed to onHoldDragStart.
  std::optional<PointerEvent> lastPointerDownEvent_;
};

}  // namespace ui
