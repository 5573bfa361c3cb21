#pragma once
// The toolkit's double tap, as far as the touch region needs it.

#include <functional>
#include <memory>

#include "widgets/gestures/tap_tracking.h"

namespace ui {

// Two taps of one finger within 300 ms and 100 of each other.
class DoubleTapGestureRecognizer : public TapTrackingGestureRecognizer {
 public:
  using TapTrackingGestureRecognizer::TapTrackingGestureRecognizer;
  std::function<void(const TapDownDetails&)> onDoubleTapDown;
  std::function<void()> onDoubleTap;
  bool isPointerAllowed(const PointerEvent& down) const override;
  void addAllowedPointer(const PointerEvent& down) override;
  void rejectGesture(int pointer) override;
  void dispose() override { reset(); }

 private:
  void handleTrackedEvent(const PointerEvent& event, const std::shared_ptr<TapTracker>& tracker) override;
  void reject(const std::shared_ptr<TapTracker>& tracker);
  void reset();
  std::unique_ptr<GestureTimer> timer_;
};

}  // namespace ui
