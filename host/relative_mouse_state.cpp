/*
 * Turns mouse movement into whole-point deltas for the UI while the cursor is hidden. enable()
 * detaches the cursor and installs an application-wide event filter; the filter measures each move
 * and passes it to handle_movement(), which adds it up and calls onMouseDelta on the current
 * channel. disable() removes the filter, forgets the channel and attaches the cursor again.
 */
#include "relative_mouse_state.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>

#include <cmath>

#include "host_log.h"

namespace host {

int associate_mouse_and_cursor(bool associated) {
  // Only these platforms can place the cursor; elsewhere detaching fails.
  const QString platform = QGuiApplication::platformName();
  if (platform != QLatin1String("xcb") && platform != QLatin1String("offscreen")) return 1;
  // Override cursors form a stack in Qt, so attaching pops them until none is left and the normal
  // cursor shows.
  if (associated) {
    while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
  } else {
    QGuiApplication::setOverrideCursor(Qt::BlankCursor);
  }
  return 0;
}

namespace {

// Watches mouse movement of every window of the process. Movement is measured
// from the middle of the window, and the cursor is put back there, so it never
// leaves the window; the move that puts it back measures zero.
class MouseMonitor : public QObject {
 public:
  explicit MouseMonitor(RelativeMouseState& state) : state_(state) { qApp->installEventFilter(this); }
  ~MouseMonitor() override {
    if (qApp) qApp->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Window-level events only: widgets see the same movement again.
    if (event->type() != QEvent::MouseMove || !watched->isWindowType()) return false;
    auto* window = static_cast<QWindow*>(watched);
    // For a window of 800 by 600 at (100, 100) the anchor is (500, 400). A cursor at (503, 398)
    // then reports (3, -2) and is put back on the anchor.
    const QPointF anchor = window->mapToGlobal(QPointF(window->width() / 2.0, window->height() / 2.0));
    const QPointF delta = static_cast<QMouseEvent*>(event)->globalPosition() - anchor;
    if (delta.isNull()) return false;
    state_.handle_movement(delta.x(), delta.y());
    QCursor::setPos(window->screen(), anchor.toPoint());
    return false;  // never swallowed
  }

 private:
  RelativeMouseState& state_;
};

}  // namespace

RelativeMouseState::~RelativeMouseState() { disable(); }

bool RelativeMouseState::enable(std::weak_ptr<engine::MethodChannel> channel) {
  if (enabled_) {
    delta_channel_ = std::move(channel);
    return true;
  }
  // Detaching comes first, so a failure here returns with the channel, the sums and the filter
  // untouched.
  if (const int code = settings_.associate(false); code != 0) {
    log(QStringLiteral("Failed to dissociate mouse from cursor position: %1").arg(code));
    return false;
  }
  delta_channel_ = std::move(channel);
  accumulated_dx_ = 0;
  accumulated_dy_ = 0;
  if (qApp) event_monitor_ = std::make_unique<MouseMonitor>(*this);
  if (!event_monitor_) {
    log(QStringLiteral("Failed to create event monitor for relative mouse mode"));
    // The cursor is already detached at this point, so giving up has to attach it again.
    settings_.associate(true);
    delta_channel_.reset();
    return false;
  }
  enabled_ = true;
  return true;
}

void RelativeMouseState::disable() {
  if (!enabled_) return;
  // The flag and the rest of the state are cleared before the cursor is attached, so the mode
  // counts as off even when attaching fails.
  enabled_ = false;
  event_monitor_.reset();
  delta_channel_.reset();
  accumulated_dx_ = 0;
  accumulated_dy_ = 0;
  if (const int code = settings_.associate(true); code != 0) {
    log(QStringLiteral("Failed to re-associate mouse with cursor position: %1, scheduling retry...").arg(code));
    QTimer::singleShot(settings_.reassociate_retry_delay, &retry_context_, [this] {
      if (const int again = settings_.associate(true); again != 0) {
        log(QStringLiteral("Retry failed to re-associate mouse: %1. Cursor may remain locked.").arg(again));
      }
    });
  }
}

void RelativeMouseState::handle_movement(double dx, double dy) {
  if (!enabled_) return;
  if (dx == 0 && dy == 0) return;
  accumulated_dx_ += dx;
  accumulated_dy_ += dy;
  // Slow movement adds up instead of being lost: two moves of 0.6 send nothing at first, then 1,
  // and keep 0.2. Truncation goes toward zero, so leftward and upward moves behave the same with
  // the sign reversed.
  const double whole_x = std::trunc(accumulated_dx_);
  const double whole_y = std::trunc(accumulated_dy_);
  if (whole_x == 0 && whole_y == 0) return;
  accumulated_dx_ -= whole_x;
  accumulated_dy_ -= whole_y;
  // If the channel is gone, the whole points are dropped, having been subtracted already, and do
  // not pile up for a later one.
  if (auto channel = delta_channel_.lock()) {
    channel->invoke_method(QStringLiteral("onMouseDelta"),
                           QVariantMap{{QStringLiteral("dx"), static_cast<qint64>(whole_x)},
                                       {QStringLiteral("dy"), static_cast<qint64>(whole_y)}});
  }
}

}  // namespace host
