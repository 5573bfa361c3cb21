#pragma once
// The toolkit's long press, as far as the touch region needs it.

#include <chrono>
#include <functional>

#include "widgets/gestures/one_pointer_gesture.h"

namespace ui {

// One finger held still for 500 ms; its moves and lift afterwards.
class LongPressGestureRecognizer : public OnePointerGestureRecognizer {
 public:
  using OnePointerGestureRecognizer::OnePointerGestureRecognizer;
  std::function<void(const LongPressDownDetails&)> onLongPressDown;
  std::function<void()> onLongPress;
  std::function<void(const LongPressMoveUpdateDetails&)> onLongPressMoveUpdate;
  std::function<void()> onLongPressUp;
  bool isPointerAllowed(const PointerEvent& down) const override;
  void acceptGesture(int pointer) override;

 private:
  void handleEvent(const PointerEvent& event) override;
  bool endsOnSecondPointer() const override { return !accepted_; }
  std::chrono::milliseconds deadline() const override;
  void onDeadline() override;
  void started(const PointerEvent& down) override;
  void resetGesture() override;
  bool accepted_ = false;
  bool wonEarly_ = false;
};

}  // namespace ui
