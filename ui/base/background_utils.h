#pragma once
// Background helpers of the screens: a periodic timer that also runs at once,
// the display keep-awake lock shared by the session pages, and a refresh of a
// session's video.

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <set>

namespace ui {

struct WindowContext;

// Runs `callback` once on the next turn of the event loop and then every
// `period`. The returned timer, owned by `owner`, is the periodic one:
// stopping or deleting it leaves the first run in place. Runs do not wait for
// one another: a callback that takes longer than the period overlaps the next.
QTimer* periodic_immediate(QObject* owner, std::chrono::milliseconds period,
                           std::function<QCoro::Task<void>()> callback);

// Keeps the display awake while any page holds a key, each page with a key
// of its own, for the window's life. Pages ask only while the local option
// "keep-awake-during-outgoing-sessions" is on (unset counts as on).
class WakelockManager {
 public:
  // Does nothing while the option is off.
  static void enable(WindowContext& ctx, const QString& key);
  static void disable(WindowContext& ctx, const QString& key);
  // Whether this window holds the platform's wake lock.
  static bool isEnabled(WindowContext& ctx);
};

// Asks the core to send the session's picture again: every display from 0 to
// `displayCount` - 1 in turn when all are shown (`currentDisplay` -1), else
// the current one.
QCoro::Task<void> sessionRefreshVideo(WindowContext& ctx, QUuid sessionId, int currentDisplay, int displayCount);

}  // namespace ui
