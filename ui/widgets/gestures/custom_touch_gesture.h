#pragma once
// The session view's sorting of touch gestures by their number of fingers.

#include <QString>

#include <functional>

#include "widgets/gestures/scale_gesture.h"

namespace ui {

enum class GestureState { none, oneFingerPan, twoFingerScale, threeFingerVerticalDrag };
QString toString(GestureState state);

// Sorts a touch gesture by its number of fingers into a one-finger pan, a
// two-finger scale or a three-finger vertical drag. A change between them is
// debounced: the new kind starts after 200 ms without updates (at once from
// none, and from a pan to a scale).
class CustomTouchGestureRecognizer : public ScaleGestureRecognizer {
 public:
  explicit CustomTouchGestureRecognizer(GestureContext& ctx);
  std::function<void(const DragStartDetails&)> onOneFingerPanStart;
  std::function<void(const DragUpdateDetails&)> onOneFingerPanUpdate;
  std::function<void(const DragEndDetails&)> onOneFingerPanEnd;
  std::function<void()> onOneFingerPanCancel;
  std::function<void(const ScaleStartDetails&)> onTwoFingerScaleStart;
  std::function<void(const ScaleUpdateDetails&)> onTwoFingerScaleUpdate;
  std::function<void(const ScaleEndDetails&)> onTwoFingerScaleEnd;
  std::function<void(const DragUpdateDetails&)> onThreeFingerVerticalDragUpdate;
  // The region's special hold-drag flag.
  std::function<bool()> specialHoldDragActive;

  void rejectGesture(int pointer) override;
  void dispose() override { debounceTimer_.stop(); }
  GestureState state() const { return currentState_; }

  void onOneFingerStartDebounce(const ScaleUpdateDetails& details);
  void onTwoFingerStartDebounce(const ScaleUpdateDetails& details);

 private:
  void _init();
  void _onUpdate(const ScaleUpdateDetails& details);
  void _onEnd(const ScaleEndDetails& details);
  void _startOneFingerPan(const ScaleUpdateDetails& details);
  void _startTwoFingerScale(const ScaleUpdateDetails& details);
  static DragUpdateDetails _getDragUpdateDetails(const ScaleUpdateDetails& d) {
    return {d.focalPoint, d.localFocalPoint, d.focalPointDelta};
  }
  static DragEndDetails _getDragEndDetails(const ScaleEndDetails& d) { return {d.velocity}; }

  GestureState currentState_ = GestureState::none;
  GestureTimer debounceTimer_;
};

}  // namespace ui
