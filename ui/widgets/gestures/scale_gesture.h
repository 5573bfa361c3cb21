#pragma once
// The toolkit's scale recogniser, as far as the touch region needs it.

#include <QPointF>

#include <chrono>
#include <functional>
#include <map>

#include "widgets/gestures/gesture_arena.h"

namespace ui {

// Focal point, span and scale of every pointer down; accepts once the focal
// point moves more than 36 or the span changes more than 18. A change in the
// number of pointers ends a started gesture; the next move starts it again
// with the scale counted from 1.
class ScaleGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  std::function<void(const ScaleStartDetails&)> onStart;
  std::function<void(const ScaleUpdateDetails&)> onUpdate;
  std::function<void(const ScaleEndDetails&)> onEnd;
  void addAllowedPointer(const PointerEvent& down) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;
  int pointerCount() const { return static_cast<int>(locations_.size()); }

 private:
  enum class State { ready, possible, accepted, started };
  void handleEvent(const PointerEvent& event);
  void update();
  // True when the gesture goes on without an end.
  bool reconfigure();
  void advance(bool shouldStartIfAccepted);
  void stopTracking(int pointer);

  State state_ = State::ready;
  std::map<int, QPointF> locations_;
  std::map<int, QPointF> localLocations_;
  std::map<int, GestureArena::Entry> entries_;
  QPointF focal_;
  QPointF localFocal_;
  QPointF delta_;
  double span_ = 0;
  QPointF initialFocal_;
  double initialSpan_ = 0;
  QPointF velocity_;
  std::chrono::steady_clock::time_point lastMoveTime_{};
};

}  // namespace ui
