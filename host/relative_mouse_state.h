#pragma once
// Native relative mouse mode: the cursor is hidden and held in the window,
// and raw movement goes to the UI as "onMouseDelta" calls. One state for all
// the windows of the process (HostApp owns it), used on the main thread only.

#include <QObject>
#include <QPointF>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "engine/method_channel.h"

namespace host {

// Attaching and detaching mouse and cursor; 0 on success, else an error code.
// The default detaches by hiding the cursor and warping it back into the
// window, which needs a platform that can place the cursor.
int associate_mouse_and_cursor(bool associated);

class RelativeMouseState {
 public:
  struct Settings {
    std::function<int(bool)> associate = &associate_mouse_and_cursor;
    std::chrono::milliseconds reassociate_retry_delay{50};
  };

  // Ends the mode: the cursor is the process's, not this state's.
  ~RelativeMouseState();

  // True when relative mode is on afterwards. While on, a further enable only
  // moves the reports to `channel`.
  bool enable(std::weak_ptr<engine::MethodChannel> channel);
  void disable();

  // One movement of the mouse, in points: reports whole points, keeps fractions.
  void handle_movement(double dx, double dy);

  bool enabled() const { return enabled_; }
  const QObject* event_monitor() const { return event_monitor_.get(); }
  std::shared_ptr<engine::MethodChannel> delta_channel() const { return delta_channel_.lock(); }
  double accumulated_dx() const { return accumulated_dx_; }
  double accumulated_dy() const { return accumulated_dy_; }

  Settings& settings() { return settings_; }

 private:
  bool enabled_ = false;
  std::unique_ptr<QObject> event_monitor_;
  std::weak_ptr<engine::MethodChannel> delta_channel_;
  double accumulated_dx_ = 0;
  double accumulated_dy_ = 0;
  Settings settings_;
  // The retry of a failed re-association runs in this context, so that it
  // never outlives the state.
  QObject retry_context_;
};

}  // namespace host
