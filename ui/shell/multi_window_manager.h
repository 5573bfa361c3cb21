#pragma once
// Decides where every session opens: a tab of an existing window of its kind,
// a hidden window that is reused, or a new window made by the multi-window
// plug-in; keeps the window ids of each kind and the active and inactive sets.
// Sessions are opened in the main window only; other windows use `call` to
// reach it.

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "ground/window_context.h"

namespace ui {

struct MultiWindowCallResult {
  // What the called window answered; null when no window was called.
  QVariant reply;
};

// The named arguments of the opening operations.
struct SessionOpenArgs {
  std::optional<bool> forceRelay;
  QString loginMethod;
  std::optional<QString> password;
  std::optional<bool> isSharedPassword;
  std::optional<QString> connToken;
  // Remote desktop only.
  std::optional<QString> switchUuid;
};

class CorvalisMultiWindowManager {
 public:
  using ActiveWindowListener = std::function<QCoro::Task<void>()>;

  explicit CorvalisMultiWindowManager(WindowContext& ctx) : ctx_(ctx) {}

  QCoro::Task<MultiWindowCallResult> newRemoteDesktop(QString peerId, SessionOpenArgs args = {});
  QCoro::Task<MultiWindowCallResult> newFileTransfer(QString peerId, SessionOpenArgs args = {});
  QCoro::Task<MultiWindowCallResult> newViewCamera(QString peerId, SessionOpenArgs args = {});
  QCoro::Task<MultiWindowCallResult> newPortForward(QString peerId, bool isRDP, SessionOpenArgs args = {});
  // Always a new window unless one of the peer's terminal windows takes it.
  QCoro::Task<MultiWindowCallResult> newTerminal(QString peerId, SessionOpenArgs args = {});

  // Sends `method` to the kind's first active window, else its first window;
  // Main always reaches window 0. Nothing is sent to a kind without windows.
  QCoro::Task<MultiWindowCallResult> call(WindowType type, QString method, QVariant argument);

  // The id becomes active (and no longer inactive); then the listeners run.
  QCoro::Task<void> registerActiveWindow(qint64 windowId);
  // The id is no longer active; a session window's id becomes reusable (the
  // main window's never does). Then the listeners run.
  QCoro::Task<void> unregisterActiveWindow(qint64 windowId);
  void registerActiveWindowListener(ActiveWindowListener listener);

  // One display (-1: all of them) of a session held by window `windowId` in a
  // window of its own: a window of the kind that already shows that display
  // is brought up, else a hidden one is reused or a new one made, covering
  // `screenRect` when given. `windowType` 3 is a camera view, anything else a
  // remote desktop.
  QCoro::Task<void> openMonitorSession(qint64 windowId, QString peerId, int display, int displayCount,
                                       std::optional<QRectF> screenRect, int windowType);
  // The running session of a tab of window `windowId` taken into a hidden or
  // new window of its kind; only remote-desktop and camera tabs move.
  QCoro::Task<void> moveTabToNewWindow(qint64 windowId, QString peerId, QString sessionId, WindowType type);
  // The coordinates texts of every shown remote-desktop window but
  // `windowId`, asked one after the other; windows that answer nothing are
  // left out.
  QCoro::Task<QStringList> getOtherRemoteWindowCoords(qint64 windowId);
  // From a session window: the main window's collection, each entry decoded;
  // an error when the answer is not a JSON array of JSON-object texts.
  QCoro::Task<std::expected<std::vector<nlohmann::json>, QString>> getOtherRemoteWindowCoordsFromMain();

  // Saves the frames of the session windows and closes them, all kinds at
  // once and the windows of one kind one after the other. A window that fails
  // to close ends the closing of its kind, whose ids are then kept.
  QCoro::Task<void> closeAllSubWindows();
  // Forgets the kind's window ids; nothing for Main and Unknown.
  void clearWindowType(WindowType type);

  // [0] for Main; the ids of kinds 1 to 5 in creation order; none for Unknown.
  std::vector<qint64> _findWindowsByType(WindowType type) const;
  // In insertion order.
  const std::vector<qint64>& activeIds() const { return activeIds_; }
  const std::vector<qint64>& inactiveIds() const { return inactiveIds_; }

 private:
  QCoro::Task<MultiWindowCallResult> newSession(WindowType type, QString methodName, QString peerId,
                                                SessionOpenArgs args, std::optional<bool> isRDP);
  QCoro::Task<MultiWindowCallResult> _newSession(bool openInTabs, WindowType type, QString methodName,
                                                 QString peerId, QString argument,
                                                 std::optional<QRectF> screenRect = std::nullopt);
  // The new window's id; none without a multi-window plug-in.
  std::optional<qint64> newSessionWindow(WindowType type, const QString& peerId, const QString& argument,
                                         bool withScreenRect);
  // Sends "active_session" to each id in turn; true at the first window that
  // already shows the peer.
  QCoro::Task<bool> activateExisting(std::vector<qint64> ids, QString peerId);
  QCoro::Task<QVariant> invoke(qint64 windowId, QString method, QVariant argument);
  QCoro::Task<void> _notifyActiveWindow();
  QCoro::Task<void> _closeWindows(WindowType type);
  std::vector<qint64>* idsOf(WindowType type);

  WindowContext& ctx_;
  std::vector<qint64> remoteDesktopIds_;
  std::vector<qint64> fileTransferIds_;
  std::vector<qint64> viewCameraIds_;
  std::vector<qint64> portForwardIds_;
  std::vector<qint64> terminalIds_;
  std::vector<qint64> activeIds_;
  std::vector<qint64> inactiveIds_;
  std::vector<ActiveWindowListener> activeListeners_;
};

// This window's manager.
CorvalisMultiWindowManager& corvalisWinManager(WindowContext& ctx);

}  // namespace ui
