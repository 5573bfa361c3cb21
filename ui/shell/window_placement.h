#pragma once
// Where windows go: every window kind remembers its last frame (remote and
// camera windows one per peer too), restored with the corrections that keep
// it on a screen; window names and tab labels; resizable and movable.

#include <QList>
#include <QRectF>
#include <QString>

#include <QCoro/QCoroTask>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>

#include "ground/window_context.h"

namespace ui {

// One saved frame; any field may be absent.
struct LastWindowPosition {
  std::optional<double> width;
  std::optional<double> height;
  std::optional<double> offsetWidth;
  std::optional<double> offsetHeight;
  std::optional<bool> isMaximized;
  std::optional<bool> isFullscreen;

  // None for the empty text and for an unreadable record (logged).
  static std::optional<LastWindowPosition> loadFromString(const QString& text);
  // The JSON object with all six keys, absent values as null.
  QString toString() const;
  friend bool operator==(const LastWindowPosition&, const LastWindowPosition&) = default;
};

struct WindowPlacementSettings {
  // Only the last save of a burst is written, this long after it.
  std::chrono::milliseconds saveDebounce{1000};
  // Pause before maximising or entering full screen after a restore.
  std::chrono::milliseconds windowStateDelay{300};
};

inline constexpr double kNewWindowOffset = 30.0;
inline constexpr double kDefaultWindowWidth = 1280.0;
inline constexpr double kDefaultWindowHeight = 720.0;

QString windowTypeName(WindowType type);
// "wm_", then "incoming_" or "outgoing_" for those builds.
QString windowFramePrefix(WindowContext& ctx);

// Saves this window's frame as its kind's last frame (and, for a remote or
// camera window, for each of its peers), debounced unless `flush`.
QCoro::Task<void> saveWindowPosition(WindowContext& ctx, WindowType type, std::optional<qint64> windowId = {},
                                     std::optional<bool> flush = {});
// Applies the saved frame of the kind (or of the peer); false when nothing
// was applied.
QCoro::Task<bool> restoreWindowPosition(WindowContext& ctx, WindowType type, std::optional<qint64> windowId = {},
                                        std::optional<QString> peerId = {}, std::optional<int> display = {});

// The local screens: the core's display list, or the screens the window
// system reports when the core has none or runs under Wayland.
QList<QRectF> getScreenRectList(WindowContext& ctx);

// Moves this window onto the screen and into full screen there, unless it is
// already in full screen on it.
QCoro::Task<void> tryMoveToScreenAndSetFullscreen(WindowContext& ctx, std::optional<QRectF> screenRect);

// The frame of a window that just got a session: full screen on the given
// screen, else the saved frame when it was the window's first tab.
QCoro::Task<void> setNewConnectWindowFrame(WindowContext& ctx, qint64 windowId, QString peerId, int tabCountBefore,
                                           WindowType type, std::optional<int> display,
                                           std::optional<QRectF> screenRect);

// The "screen_rect" {"l", "t", "r", "b"} of a window argument map; none when
// missing, null or not four numbers.
std::optional<QRectF> parseParamScreenRect(const nlohmann::json& params);

// The application name, prefixed by the session kind of the given type or
// else of this window.
QString getWindowName(WindowContext& ctx, std::optional<WindowType> overrideType = {});
QString getWindowNameWithId(WindowContext& ctx, const QString& peerId, std::optional<WindowType> overrideType = {});
// The alias (else the peer ID), with "@" and the peer's host name when the
// label does not already hold it.
QString getDesktopTabLabel(WindowContext& ctx, const QString& peerId, const QString& alias);

void setResizable(WindowContext& ctx, bool resizable);
// Not movable by dragging its background: the main window without an id.
void disableWindowMovable(WindowContext& ctx, std::optional<qint64> windowId);

}  // namespace ui
