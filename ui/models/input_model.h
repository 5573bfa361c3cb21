#pragma once
// Turns the user's mouse, keyboard, trackpad and touch input into messages
// for the core. So far: the modifiers that decorate mouse messages, the
// remote mouse move, and relative mouse mode with its forwarders.

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "models/model.h"
#include "utils/observable.h"

namespace ui {

class RelativeMouseModel;
class UiTimer;

class InputModel : public QObject {
  Q_OBJECT
 public:
  // `parent` must exist now.
  explicit InputModel(FFI* parent);
  ~InputModel() override;

  // The session's trackpad speed in whole percent (10 to 1000), and the
  // factor it gives trackpad movement.
  int trackpadSpeed = 100;
  double trackpadSpeedInner = 1.0;
  // Takes the session's speed from the core: 100 when it has none or one
  // outside 10 to 1000.
  QCoro::Task<void> updateTrackpadSpeed();
  QCoro::Task<void> updateKeyboardMode() { co_return; }
  void resetModifiers();

  // Modifier keys held, attached to mouse messages by modify().
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool command = false;
  // The view holds the input.
  bool _insideImage = false;
  // Relative mouse mode is on; the same object is the relative model's state.
  Observable<bool> relativeMouseMode{false};
  // Set and cleared by the remote page: cancels its pending re-centre.
  std::function<void()> onPointerLockCenterCancel;

  bool keyboardPerm() const;
  bool isViewCamera() const;
  std::optional<QString> peerPlatform() const;
  QString peerVersion() const;

  // `msg` with "ctrl", "shift", "alt", "command" set to "true" for each held.
  QJsonObject modify(QJsonObject msg) const;
  // Sends the peer's mouse to the remote point (x, y), truncated.
  QCoro::Task<void> moveMouse(double x, double y);

  // --- Relative mouse mode.
  RelativeMouseModel& relativeMouse() const { return *_relativeMouse; }
  bool setRelativeMouseMode(bool on);
  void toggleRelativeMouseMode();
  bool isRelativeMouseModeSupported() const;
  QCoro::Task<void> updatePointerLockCenter();
  void updateImageWidgetSize(QSizeF size);
  void onWindowFocus();
  void onWindowBlur();
  void disposeRelativeMouseMode();
  // The core asked to leave relative mode: every modifier is released on the
  // peer first, so that none stays held there.
  void exitRelativeMouseModeWithKeyRelease();

  // ===== Trackpad, touch and mobile-peer input (input_model_touch.cpp) =====
  // A trackpad pan-zoom event: start and end carry a position; an update
  // carries the pan delta since the previous update and the pinch scale since
  // the start.
  struct PanZoomEvent {
    QPointF position;
    QPointF panDelta;
    double scale = 1.0;
  };
  // A touch message for the core: {"k": kind, "v": {"t": type, "v": value}}.
  struct PointerEventToCore {
    QString kind;
    QString type;
    QJsonValue value;
    QJsonObject toJson() const;
  };

  double _lastZoomScale = 1;
  QPointF _lastPanDelta;
  // Set by anything that must stop a running fling at its next tick.
  bool _flingCancelled = true;
  bool _flingRunning = false;
  QPointF _linuxPanRemainder;
  double _touchRelativeRemainderX = 0;
  double _touchRelativeRemainderY = 0;

  void onPointerPanZoomStart(const PanZoomEvent& event);
  void onPointerPanZoomUpdate(const PanZoomEvent& event);
  void onPointerPanZoomEnd(const PanZoomEvent& event);
  // A touch message for an "Android" peer; "pan_update" takes a delta, the
  // other types a local position.
  QCoro::Task<void> handlePointerEvent(QString type, QPointF position);
  // One wheel step (1 or -1) from a three-finger drag.
  QCoro::Task<void> scroll(int steps);
  QCoro::Task<void> sendMobileRelativeMouseMove(double dx, double dy);
  // Down, 100 ms, up of a key named by its USB HID usage.
  QCoro::Task<void> tapHidKey(int usage);
  QCoro::Task<void> onMobilePower() { return tapHidKey(102); }
  QCoro::Task<void> onMobileVolumeUp() { return tapHidKey(128); }
  QCoro::Task<void> onMobileVolumeDown() { return tapHidKey(129); }
  QCoro::Task<void> onMobileHome();
  QCoro::Task<void> onMobileBack();
  QCoro::Task<void> onMobileApps();
  // Stops a running fling and drops its pending tick (the view lost the input).
  void cancelTrackpadFling();
  bool flingTickPending() const;

  // Button messages and the touch path's local-to-remote mapping, kept apart
  // from the mouse path's own until the two are joined. `button` is the wire
  // name: "left", "right", "wheel", "back" or "forward".
  QCoro::Task<void> touchSendMouse(QString type, QString button);
  QCoro::Task<void> touchTap(QString button);
  QCoro::Task<void> touchTapDown(QString button) { return touchSendMouse(QStringLiteral("down"), button); }
  QCoro::Task<void> touchTapUp(QString button) { return touchSendMouse(QStringLiteral("up"), button); }
  std::optional<QPointF> touchPointerDevicePos(bool isMove, double x, double y);
  // Whether the peer's own user holds the pointer, for local input at (x, y).
  bool touchCheckPeerControlProtected(double x, double y);
  QPointF touchLastPointerPos;

 private:
  void _scheduleFling(double vx, double vy);
  void _flingTick();
  void _sendTrackpad(int x, int y);
  void _sendPointer(const QJsonObject& msg);
  QCoro::Task<void> _touchNewKeyboardMode(int usage, bool down);
  UiTimer* _flingTimer = nullptr;
  QPointF _flingVelocity;
  // The pan's current local position for the peer-control check: the start
  // position moved by every update.
  QPointF _touchPanPosition;

 public:
  // ===== end of trackpad, touch and mobile-peer input =====

 private:
  QPointer<FFI> parent_;
  QUuid sessionId_;
  std::unique_ptr<RelativeMouseModel> _relativeMouse;
  std::optional<uint64_t> relativeModeWatcher_;
};

}  // namespace ui
