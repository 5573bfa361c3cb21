#pragma once
// The toolkit's single tap, as far as the touch region needs it.

#include <chrono>
#include <functional>
#include <optional>

#include "widgets/gestures/one_pointer_gesture.h"

namespace ui {

// A single tap of one pointer: down after 100 ms or at the win, up and tap
// when the pointer lifts and wins its arena.
class TapGestureRecognizer : public OnePointerGestureRecognizer {
 public:
  using OnePointerGestureRecognizer::OnePointerGestureRecognizer;
  std::function<void(const TapDownDetails&)> onTapDown;
  std::function<void(const TapUpDetails&)> onTapUp;
  std::function<void()> onTap;
  bool isPointerAllowed(const PointerEvent& down) const override;
  void acceptGesture(int pointer) override;

 private:
  void handleEvent(const PointerEvent& event) override;
  bool endsOnSecondPointer() const override { return !won_; }
  std::chrono::milliseconds deadline() const override;
  void onDeadline() override { sendDown(); }
  void resetGesture() override;
  void sendDown();
  void finish();
  std::optional<PointerEvent> up_;
  bool sentDown_ = false;
  bool won_ = false;
};

}  // namespace ui
