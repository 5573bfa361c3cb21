/*
 * Merges two-finger scrolling and pinching into a single pan-zoom gesture. Each kind has its own
 * flag; begin runs before a flag is set and finish after it is cleared, so active() then tells
 * whether the other kind is still going. The first kind to start sends the start, and the last to
 * stop sends the end.
 */
#include "desktop/session/toolbar/trackpad_pan_zoom.h"

#include <QNativeGestureEvent>
#include <QWheelEvent>

#include "models/input_model.h"

namespace ui {

void TrackpadPanZoomTracker::begin(QPointF position) {
  if (active()) return;
  scale_ = 1.0;
  if (input_) input_->onPointerPanZoomStart({position, {}, 1.0});
}

void TrackpadPanZoomTracker::finish(QPointF position) {
  if (active()) return;
  if (input_) input_->onPointerPanZoomEnd({position, {}, scale_});
  scale_ = 1.0;
}

bool TrackpadPanZoomTracker::handleWheel(const QWheelEvent& event) {
  const QPointF position = event.position();
  switch (event.phase()) {
    case Qt::ScrollBegin:
      begin(position);
      scrolling_ = true;
      return true;
    case Qt::ScrollUpdate: {
      // An update may come with no begin seen; the gesture then starts here.
      if (!scrolling_) {
        begin(position);
        scrolling_ = true;
      }
      // Pixels where the trackpad reports them; an eighth of a degree per
      // unit otherwise.
      const QPointF delta = !event.pixelDelta().isNull() ? QPointF(event.pixelDelta())
                                                          : QPointF(event.angleDelta()) / 8.0;
      // An angle delta of (0, 120) alone gives (0, 15). The scale goes along so that panning keeps
      // the zoom.
      if (input_) input_->onPointerPanZoomUpdate({position, delta, scale_});
      return true;
    }
    case Qt::ScrollEnd:
      if (scrolling_) {
        scrolling_ = false;
        finish(position);
      }
      return true;
    case Qt::ScrollMomentum:
      return true;
    case Qt::NoScrollPhase:
      return false;
  }
  return false;
}

bool TrackpadPanZoomTracker::handleNativeGesture(const QNativeGestureEvent& event) {
  const QPointF position = event.position();
  switch (event.gestureType()) {
    // The kind of gesture is not known yet, so the start waits for the first zoom step.
    case Qt::BeginNativeGesture:
      return true;
    case Qt::ZoomNativeGesture:
      if (!zooming_) {
        begin(position);
        zooming_ = true;
      }
      // Each step is a change relative to the scale so far.
      scale_ *= 1.0 + event.value();
      // Two steps of 0.1 give 1.1, then 1.21.
      if (input_) input_->onPointerPanZoomUpdate({position, {}, scale_});
      return true;
    case Qt::EndNativeGesture:
      if (zooming_) {
        zooming_ = false;
        finish(position);
      }
      return true;
    default:
      return false;
  }
}

}  // namespace ui
