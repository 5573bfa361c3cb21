#pragma once
// Whether the user stopped the incoming-connection service (the option
// "stop-service"), as the home page keeps it in step while it exists. The
// status line and the settings find it in the window's context.

#include <QObject>
#include <QPointer>

namespace ui {

class StopServiceState : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  bool value() const { return value_; }
  // Notifies only on a change.
  void set(bool value) {
    if (value == value_) return;
    value_ = value;
    emit changed(value_);
  }

 signals:
  void changed(bool stopped);

 private:
  bool value_ = false;
};

// The window's registration: null while no home page exists.
struct StopServiceRegistration {
  QPointer<StopServiceState> state;
};

}  // namespace ui
