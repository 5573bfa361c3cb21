#pragma once
// Turns the user's mouse, keyboard, trackpad and touch input into messages
// for the core. So far: the modifiers that decorate mouse messages, the
// remote mouse move, and relative mouse mode with its forwarders.

#include <QJsonObject>
#include <QObject>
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

 private:
  QPointer<FFI> parent_;
  QUuid sessionId_;
  std::unique_ptr<RelativeMouseModel> _relativeMouse;
  std::optional<uint64_t> relativeModeWatcher_;
};

}  // namespace ui
