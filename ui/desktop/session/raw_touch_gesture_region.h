#pragma once
// Wraps a session's remote picture and turns touch gestures into mouse and
// touch messages for the peer: taps click, a long press right-clicks, one
// finger drags the cursor, two fingers tap for a right click or pinch, and
// three fingers scroll. Only touch, stylus and inverted-stylus pointers act;
// mouse and trackpad input passes by untouched.

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <vector>
#include <memory>
#include <optional>

#include "widgets/gestures/custom_touch_gesture.h"
#include "widgets/gestures/double_finger_tap_gesture.h"
#include "widgets/gestures/double_tap_gesture.h"
#include "widgets/gestures/hold_tap_move_gesture.h"
#include "widgets/gestures/long_press_gesture.h"
#include "widgets/gestures/tap_gesture.h"

class QTouchEvent;

namespace ui {

class FFI;
class InputModel;
class FfiModel;

class RawTouchGestureDetectorRegion : public QWidget {
 public:
  // `child` becomes the region's only child; `ffi` must outlive the region.
  RawTouchGestureDetectorRegion(QWidget* child, FFI& ffi, bool isCamera, QWidget* parent = nullptr);
  ~RawTouchGestureDetectorRegion() override;

  QWidget* child() const { return child_; }
  bool isCamera() const { return isCamera_; }
  // Feeds one pointer event through the arena and the recognisers.
  void dispatchPointerEvent(const PointerEvent& event);

  TapGestureRecognizer& tapRecognizer() const { return *tap_; }
  DoubleTapGestureRecognizer& doubleTapRecognizer() const { return *doubleTap_; }
  LongPressGestureRecognizer& longPressRecognizer() const { return *longPress_; }
  HoldTapMoveGestureRecognizer& holdTapMoveRecognizer() const { return *holdTapMove_; }
  DoubleFinerTapGestureRecognizer& doubleFinerTapRecognizer() const { return *doubleFinerTap_; }
  CustomTouchGestureRecognizer& customTouchRecognizer() const { return *custom_; }

  // Nothing in this system sets it; while set, a two-finger drag pans the
  // cursor instead of scaling.
  bool specialHoldDragActive_ = false;
  QPointF lastSpecialHoldDragFocalPoint_;

  double lastScale() const { return lastScale_; }
  bool touchModePanStarted() const { return touchModePanStarted_; }

 protected:
  bool event(QEvent* event) override;

 private:
  void makeGestures();
  bool isNotTouchBasedDevice() const { return !isTouchBased(lastPointerKind_); }
  void handleTouchEvent(QTouchEvent* event);

  // Callbacks of the recognisers.
  void onTapDown(const TapDownDetails& d);
  QCoro::Task<void> onTapUp(TapUpDetails d);
  QCoro::Task<void> onDoubleTapDown(TapDownDetails d);
  QCoro::Task<void> onDoubleTap();
  QCoro::Task<void> onLongPressDown(LongPressDownDetails d);
  QCoro::Task<void> onLongPress();
  QCoro::Task<void> onLongPressMoveUpdate(LongPressMoveUpdateDetails d);
  QCoro::Task<void> onLongPressUp();
  void onDoubleFinerTapDown(const TapDownDetails& d);
  QCoro::Task<void> onDoubleFinerTap(TapDownDetails d);
  void onHoldDragStart(const DragStartDetails& d);
  QCoro::Task<void> onOneFingerPanStart(DragStartDetails d);
  QCoro::Task<void> _oneFingerPanStartSteps(DragStartDetails d);
  QCoro::Task<void> onOneFingerPanUpdate(DragUpdateDetails d);
  QCoro::Task<void> onOneFingerPanEnd(DragEndDetails d);
  void onOneFingerPanCancel() { touchModePanStarted_ = false; }
  void onTwoFingerScaleStart(const ScaleStartDetails& d);
  void onTwoFingerScaleUpdate(const ScaleUpdateDetails& d);
  QCoro::Task<void> onTwoFingerScaleEnd(ScaleEndDetails d);
  QCoro::Task<void> onThreeFingerVerticalDragUpdate(DragUpdateDetails d);

  QCoro::Task<bool> moveCursor(QPointF p);
  bool insideRemotePicture(QPointF local) const;
  void sendTouchScale(int value);
  bool isAndroid() const;

  QWidget* child_;
  QPointer<FFI> ffi_;
  bool isCamera_;
  std::unique_ptr<GestureContext> gestures_;
  std::unique_ptr<TapGestureRecognizer> tap_;
  std::unique_ptr<DoubleTapGestureRecognizer> doubleTap_;
  std::unique_ptr<LongPressGestureRecognizer> longPress_;
  std::unique_ptr<HoldTapMoveGestureRecognizer> holdTapMove_;
  std::unique_ptr<DoubleFinerTapGestureRecognizer> doubleFinerTap_;
  std::unique_ptr<CustomTouchGestureRecognizer> custom_;
  // Qt's touch point IDs come back for later contacts; the arena needs one
  // per contact.
  std::map<int, int> contactPointers_;
  std::map<int, QPointF> contactPositions_;
  int nextPointer_ = 1;

  std::optional<PointerKind> lastPointerKind_;
  std::optional<TapDownDetails> lastTapDownDetails_;
  QPointF lastTapDownPosition_;
  QPointF lastLongPressDownPosition_;
  std::optional<std::chrono::steady_clock::time_point> lastLongPressDownTime_;
  QPointF doubleFingerTapPosition_;
  bool touchModePanStarted_ = false;
  double lastScale_ = 1.0;
  double threeFingerScrollAccumulator_ = 0.0;
  // Pan updates and the end wait while the pan's start still sends, so that
  // the peer gets the button down before the moves of the drag.
  bool panStartRunning_ = false;
  QPointF panStartFocalPoint_;
  std::vector<std::function<void()>> afterPanStart_;
};

}  // namespace ui
