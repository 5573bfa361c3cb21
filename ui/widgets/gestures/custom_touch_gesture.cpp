/*
 * Turns the base scale recogniser's updates and ends into pan, scale and vertical drag callbacks,
 * chosen by pointer count. currentState_ holds the kind in progress, and updates and ends are sent
 * by that state rather than by the count of the moment. One timer, debounceTimer_, serves both a
 * delayed change of kind and the delayed return to none after an end, so starting or stopping it
 * for one drops the other.
 */
#include "widgets/gestures/custom_touch_gesture.h"

#include <QDebug>

namespace ui {

using namespace gesture_constants;

QString toString(GestureState state) {
  switch (state) {
    case GestureState::none:
      return QStringLiteral("GestureState.none");
    case GestureState::oneFingerPan:
      return QStringLiteral("GestureState.oneFingerPan");
    case GestureState::twoFingerScale:
      return QStringLiteral("GestureState.twoFingerScale");
    case GestureState::threeFingerVerticalDrag:
      return QStringLiteral("GestureState.threeFingerVerticalDrag");
  }
  return {};
}

CustomTouchGestureRecognizer::CustomTouchGestureRecognizer(GestureContext& ctx)
    : ScaleGestureRecognizer(ctx), debounceTimer_(ctx) {
  _init();
}

void CustomTouchGestureRecognizer::_init() {
  qDebug().noquote() << QStringLiteral("CustomTouchGestureRecognizer init");
  onUpdate = [this](const ScaleUpdateDetails& d) { _onUpdate(d); };
  onEnd = [this](const ScaleEndDetails& d) { _onEnd(d); };
}

void CustomTouchGestureRecognizer::_onUpdate(const ScaleUpdateDetails& d) {
  // An update cancels whatever is pending, so a delayed change happens only once the updates pause
  // for kStateDebounce. Updates 50 ms apart keep putting it off.
  debounceTimer_.stop();
  const int n = d.pointerCount;
  if (n == 1 && currentState_ != GestureState::oneFingerPan) {
    onOneFingerStartDebounce(d);
  } else if (n == 2 && currentState_ != GestureState::twoFingerScale) {
    onTwoFingerStartDebounce(d);
  } else if (n == 3 && currentState_ != GestureState::threeFingerVerticalDrag) {
    // Three fingers take over at once from any other state. There is no start callback for them:
    // the first report is the update sent below for this same event.
    currentState_ = GestureState::threeFingerVerticalDrag;
    qDebug().noquote() << QStringLiteral("start threeFingerScale");
  }
  // While a change is pending the old kind still gets the updates: one finger left from a scale
  // reaches onTwoFingerScaleUpdate with a pointerCount of 1. A pan started from none gets its
  // start and its first update from one event.
  switch (currentState_) {
    case GestureState::none:
      break;
    case GestureState::oneFingerPan:
      if (onOneFingerPanUpdate) onOneFingerPanUpdate(_getDragUpdateDetails(d));
      break;
    case GestureState::twoFingerScale:
      if (onTwoFingerScaleUpdate) onTwoFingerScaleUpdate(d);
      break;
    case GestureState::threeFingerVerticalDrag:
      if (onThreeFingerVerticalDragUpdate) onThreeFingerVerticalDragUpdate(_getDragUpdateDetails(d));
      break;
  }
}

void CustomTouchGestureRecognizer::_startOneFingerPan(const ScaleUpdateDetails& d) {
  currentState_ = GestureState::oneFingerPan;
  if (onOneFingerPanStart) onOneFingerPanStart({d.focalPoint, d.localFocalPoint, std::nullopt});
}

void CustomTouchGestureRecognizer::_startTwoFingerScale(const ScaleUpdateDetails& d) {
  currentState_ = GestureState::twoFingerScale;
  if (onTwoFingerScaleStart) onTwoFingerScaleStart({d.focalPoint, d.localFocalPoint, d.pointerCount});
}

void CustomTouchGestureRecognizer::onOneFingerStartDebounce(const ScaleUpdateDetails& details) {
  if (currentState_ == GestureState::none) {
    _startOneFingerPan(details);
    qDebug().noquote() << QStringLiteral("start oneFingerPan");
    return;
  }
  // The details are captured by value because the pan starts later, at the position of the last
  // update before the pause.
  debounceTimer_.start(kStateDebounce, [this, details] {
    _startOneFingerPan(details);
    qDebug().noquote() << QStringLiteral("debounce start oneFingerPan");
  });
}

void CustomTouchGestureRecognizer::onTwoFingerStartDebounce(const ScaleUpdateDetails& details) {
  // Only a three-finger drag has to be waited out; from none or a pan the scale starts at once.
  if (currentState_ == GestureState::threeFingerVerticalDrag) {
    debounceTimer_.start(kStateDebounce, [this, details] {
      _startTwoFingerScale(details);
      qDebug().noquote() << QStringLiteral("debounce start twoFingerScale");
    });
    return;
  }
  _startTwoFingerScale(details);
  qDebug().noquote() << QStringLiteral("start twoFingerScale");
}

void CustomTouchGestureRecognizer::_onEnd(const ScaleEndDetails& d) {
  qDebug().noquote() << QStringLiteral("ScaleGestureRecognizer onEnd");
  debounceTimer_.stop();
  switch (currentState_) {
    case GestureState::oneFingerPan:
      qDebug().noquote() << QStringLiteral("OneFingerState.pan onEnd");
      if (onOneFingerPanEnd) onOneFingerPanEnd(_getDragEndDetails(d));
      break;
    case GestureState::twoFingerScale:
      qDebug().noquote() << QStringLiteral("TwoFingerState.scale onEnd");
      if (onTwoFingerScaleEnd) onTwoFingerScaleEnd(d);
      // During a special hold-drag the state is cleared without delay, so that a following
      // one-finger update starts a new pan at once instead of being debounced as a change from the
      // scale.
      if (specialHoldDragActive && specialHoldDragActive()) {
        currentState_ = GestureState::none;
        return;
      }
      break;
    case GestureState::threeFingerVerticalDrag:
      qDebug().noquote() << QStringLiteral("ThreeFingerState.vertical onEnd");
      break;
    case GestureState::none:
      break;
  }
  // The ended kind stays current until the timer fires. An update before then stops the timer and
  // is judged against that old state.
  debounceTimer_.start(kStateDebounce, [this] { currentState_ = GestureState::none; });
}

void CustomTouchGestureRecognizer::rejectGesture(int pointer) {
  ScaleGestureRecognizer::rejectGesture(pointer);
  // Only a pan has a cancel callback; the other kinds are dropped silently.
  if (currentState_ == GestureState::oneFingerPan && onOneFingerPanCancel) onOneFingerPanCancel();
  currentState_ = GestureState::none;
}

}  // namespace ui
