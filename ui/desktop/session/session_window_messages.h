#pragma once
// The messages a session window answers for the other windows of the
// process: sessions handed to it, questions about its tabs, full screen,
// clearing and rebuilding. The dispatcher reads and checks each message's
// argument and hands it to the window's tabs through `SessionWindowTabs`,
// which the window's tab page implements.

#include <QRectF>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/method_channel.h"
#include "ground/window_context.h"

namespace ui {

// A session handed to a window: the keys of the window argument map that a
// window of its kind reads.
struct SessionWindowArgs {
  QString id;
  std::optional<QString> password;
  // Missing counts as empty.
  QString loginMethod;
  std::optional<bool> forceRelay;
  std::optional<bool> isSharedPassword;
  // Remote desktop only.
  std::optional<QString> switchUuid;
  // Camera view, file transfer and port forward.
  std::optional<QString> connToken;
  // Port forward only, and required there.
  std::optional<bool> isRDP;
  // A session taken over from window `tabWindowId`: a moved tab names its
  // session, a display opened in its own window names the display(s).
  std::optional<QString> sessionId;
  std::optional<qint64> tabWindowId;
  std::optional<int> display;
  std::optional<std::vector<int>> displays;
  std::optional<QRectF> screenRect;
  // Terminal only: the terminal to open; none takes the window's next one.
  std::optional<int> terminalId;

  // The keys of `map` that a window of `kind` reads; an error when one of
  // them has the wrong type or the peer ID is missing.
  static std::expected<SessionWindowArgs, QString> parse(WindowType kind, const nlohmann::json& map);
};

// What a session window does for the messages; the window's tab page
// implements it. Each answers on the window's event loop.
class SessionWindowTabs {
 public:
  virtual ~SessionWindowTabs() = default;

  // Adds a tab for the session, or selects the tab that already has the
  // peer, and brings the window to the front.
  virtual QCoro::Task<void> addSession(SessionWindowArgs args) = 0;
  // Selects the peer's tab and brings the window to the front; false when the
  // window holds no tab of the peer. A terminal window looks at its selected
  // tab only.
  virtual QCoro::Task<bool> activeSession(QString peerId) = 0;
  // As activeSession, for the peer's tab that shows `display`.
  virtual QCoro::Task<bool> activeDisplaySession(QString peerId, int display) = 0;
  // The tab keys (peer IDs), in tab order.
  virtual QStringList remoteList() const = 0;
  // The hand-over record of the peer's tab; none when there is no such tab.
  // With `close` the tab then goes without closing its session.
  virtual std::optional<QString> cachedSessionData(const QString& peerId, bool close) = 0;
  // The coordinates text of the selected tab; none while its session has no
  // displays yet or the window's frame cannot be read.
  virtual std::optional<QString> remoteWindowCoords() = 0;
  // Removes every tab ("onDestroy", and a window that the user closes).
  virtual void clear() = 0;
  // "onDestroy": as clear(), done once the tabs' sessions are cleaned up.
  virtual QCoro::Task<void> destroy() {
    clear();
    co_return;
  }
  virtual bool isEmpty() const = 0;
  // Each tab's key, "," and its session ID, joined with ";"; none for a
  // kind that does not tell.
  virtual std::optional<QString> sessionIdList() const { return std::nullopt; }
  // Terminal windows: reopens those terminals of the peer as tabs.
  virtual void restoreTerminalSessions(const QString& peerId, const std::vector<int>& terminalIds) = 0;
};

// The window's tabs; null until its tab page set them.
std::shared_ptr<SessionWindowTabs> sessionWindowTabs(WindowContext& ctx);
void setSessionWindowTabs(WindowContext& ctx, std::shared_ptr<SessionWindowTabs> tabs);

// Answers one window message sent to this session window. A message that the
// window's kind does not answer, or whose argument is malformed, answers
// nothing and changes nothing (the latter is logged). Every message is
// logged with the kind's prefix, secrets masked.
QCoro::Task<engine::MethodReply> sessionWindowMethodHandler(WindowContext& ctx, engine::MethodCall call);

// Installs the handler above as the window's one handler of window messages,
// and turns the user's closing of the window into hiding it: its tabs are
// cleared, the window hides and the main window hears "hide".
void installSessionWindowMessageHandler(WindowContext& ctx);

// Hides this session window until the main window reuses it.
void hideSessionWindow(WindowContext& ctx);

// What the user's closing of the window does instead of hiding it at once
// (the tabbed frame asks its page first); none restores the plain hiding.
void setSessionWindowCloseHandler(WindowContext& ctx, std::function<void()> handler);

// The closing of the window goes to the tabs' frame while the tabs `state` live and
// have one; otherwise the window hides.
template <class TabsState>
void closeSessionWindowThroughFrame(WindowContext& ctx, std::weak_ptr<TabsState> state) {
  setSessionWindowCloseHandler(ctx, [state, &ctx] {
    auto self = state.lock();
    if (self && self->frame()) {
      [[maybe_unused]] auto closing = self->frame()->onWindowClose();
    } else {
      hideSessionWindow(ctx);
    }
  });
}

}  // namespace ui
