#pragma once
// Turns the trackpad's two-finger scroll phases (QWheelEvent) and pinch
// (QNativeGestureEvent) into one pan-zoom gesture for the input model:
// start, updates with the pan delta and the pinch scale since the start,
// end. The system's own momentum phase is dropped: the input model runs a
// fling of its own.

#include <QPointF>
#include <QPointer>

class QNativeGestureEvent;
class QWheelEvent;

namespace ui {

class InputModel;

class TrackpadPanZoomTracker {
 public:
  explicit TrackpadPanZoomTracker(InputModel& input) : input_(&input) {}

  // True when the event was a trackpad gesture and went to the input model;
  // a plain wheel (no scroll phase) is left to the wheel handler.
  bool handleWheel(const QWheelEvent& event);
  bool handleNativeGesture(const QNativeGestureEvent& event);
  bool active() const { return scrolling_ || zooming_; }

 private:
  void begin(QPointF position);
  void finish(QPointF position);

  QPointer<InputModel> input_;
  bool scrolling_ = false;
  bool zooming_ = false;
  double scale_ = 1.0;
};

}  // namespace ui
