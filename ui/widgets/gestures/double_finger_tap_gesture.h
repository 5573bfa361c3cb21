/*
 * Declares a recogniser that judges a tap when its window ends, not at the second lift.
 */
#pragma once
// The session view's two-finger tap.

#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "widgets/gestures/tap_tracking.h"

namespace ui {

// Two fingers tapping together: both lifted within 300 ms of the first down.
class DoubleFinerTapGestureRecognizer : public TapTrackingGestureRecognizer {
 public:
  using TapTrackingGestureRecognizer::TapTrackingGestureRecognizer;
  // Called for each down that joins an already open window, so not for the first finger.
  std::function<void(const TapDownDetails&)> onDoubleFinerTapDown;
  std::function<void(const TapDownDetails&)> onDoubleFinerTap;
  bool isPointerAllowed(const PointerEvent& down) const override;
  void addAllowedPointer(const PointerEvent& down) override;
  void rejectGesture(int pointer) override;
  void dispose() override { _reset(); }

 private:
  void handleTrackedEvent(const PointerEvent& event, const std::shared_ptr<TapTracker>& tracker) override;
  void _timeoutCheck();
  void _resolve();
  void _reset();

  bool tapWindowOpen_ = false;
  std::unique_ptr<GestureTimer> firstTapDownTimer_;
  // Pointers lifted in the current window, cleared when it times out.
  std::set<int> upPointers_;
  // The down that opened the window; its kind goes to onDoubleFinerTap.
  std::optional<PointerEvent> lastPointerDownEvent_;
};

}  // namespace ui
