#pragma once
// Window-level actions shared by every window: opening a session for a peer,
// bringing a window to the front, rebuilding every window, the software-update
// check and quitting once no window is active.

#include <QRectF>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

#include "ground/window_context.h"

namespace ui {

// What `connect` opens; the first kind flag set, in the order of the fields,
// wins, and none set opens a remote desktop.
struct ConnectOptions {
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTcpTunneling = false;
  bool isRDP = false;
  bool isTerminal = false;
  std::optional<QString> password = std::nullopt;
  std::optional<bool> isSharedPassword = std::nullopt;
  std::optional<QString> connToken = std::nullopt;
  QString loginMethod = QString();
};

// Opens a session for the peer: the main window asks its multi-window
// manager, any other window sends "connect" to the main window. Blanks are
// removed from the ID; when the core rewrites the ID (a relay mark), the
// session is forced through a relay. An empty ID opens nothing.
QCoro::Task<void> connect(WindowContext& ctx, QString id, ConnectOptions options = {});

// Main window only: the multi-window manager's operation for the kind.
QCoro::Task<void> connectMainDesktop(WindowContext& ctx, QString id, bool forceRelay, ConnectOptions options);

// Asks the main window, without waiting, to open one display (-1: all of
// them) of the peer in a tab or window of its own, on `screenRect` if given.
void openMonitorInNewTabOrWindow(WindowContext& ctx, int display, const QString& peerId, int displayCount,
                                 std::optional<QRectF> screenRect = std::nullopt);

// The translated description of a connection's route and encryption, with
// the stream type in parentheses when there is one.
QString getConnectionText(WindowContext& ctx, bool secure, bool direct, QString streamType);

struct QuitSettings {
  // The host is asked to terminate at once and then this often until it does.
  std::chrono::milliseconds terminateInterval{30};
};

// The main window's active-window listener: once no window is active, every
// session window is closed, then the main window, and the process ends.
QCoro::Task<void> onActiveWindowChanged(WindowContext& ctx);

struct UpdateCheckSettings {
  // The check starts this long after start-up.
  std::chrono::milliseconds delay{1000};
};

// Unless this is a custom client: the "check_software_update_finish" event's
// "url" becomes the window's update URL, and the core is asked for the check
// after UpdateCheckSettings::delay.
void checkUpdate(WindowContext& ctx);

// Rebuilds this window and sends "rebuild" to every session window, without
// waiting for their answers.
QCoro::Task<void> reloadAllWindows(WindowContext& ctx);

// Without an id the main window: restored if minimised, shown, focused and
// registered as active window 0. With an id that window, through the main
// window.
QCoro::Task<void> windowOnTop(WindowContext& ctx, std::optional<qint64> windowId);

}  // namespace ui
