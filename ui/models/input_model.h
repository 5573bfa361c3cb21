#pragma once
// Turns the user's mouse, keyboard, trackpad and touch input into messages
// for the core. Only what the aggregate and the dispatcher drive is here so
// far.

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include "models/model.h"

namespace ui {

class InputModel : public QObject {
  Q_OBJECT
 public:
  explicit InputModel(FFI* parent) : parent_(parent) {}

  // The session's trackpad speed in whole percent (10 to 1000), and the
  // factor it gives trackpad movement.
  int trackpadSpeed = 100;
  double trackpadSpeedInner = 1.0;
  // Takes the session's speed from the core: 100 when it has none or one
  // outside 10 to 1000.
  QCoro::Task<void> updateTrackpadSpeed();
  QCoro::Task<void> updateKeyboardMode() { co_return; }
  void resetModifiers() {}
  void disposeRelativeMouseMode() {}
  void exitRelativeMouseModeWithKeyRelease() {}
  // On while the pointer sends relative movement; nothing switches it on yet.
  bool relativeMouseMode() const { return relativeMouseMode_; }
  // True when the request was taken.
  bool setRelativeMouseMode(bool on) {
    relativeMouseMode_ = on;
    return true;
  }

 private:
  QPointer<FFI> parent_;
  bool relativeMouseMode_ = false;
};

}  // namespace ui
