#pragma once
// The message boxes of sessions and screens, built on the overlay dialog
// manager and the standard alert, the short toasts, and closing the current
// session tab.
//
// A message type is a text made of parts: whole words ("connecting",
// "success", "restarting", "input-password", "re-input-password",
// "custom-os-password", "wait-uac", "wait-remote-accept-nook", "on-uac",
// "on-foreground-elevated") and parts it may contain ("insecure-connection",
// "nook", "nocancel", "hasclose", "error", "success", "info", "custom"), as in
// "custom-nook-nocancel-hasclose".

#include <QPointF>
#include <QColor>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "widgets/icons.h"

namespace ui {

struct WindowContext;
class OverlayDialogManager;

// The session model's reconnect operation.
using ReconnectFn = std::function<void(OverlayDialogManager& dialogManager, const QUuid& sessionId, bool forceRelay)>;

// Shows the session message box, after dismissing every dialog of the manager.
// OK submits: it runs `onSubmit`, or, without one, closes the session tab
// unless the type holds "custom" or this is a port-forward window. With
// `submitTimeout` OK counts down and submits by itself.
void msgBox(WindowContext& ctx, const QUuid& sessionId, const QString& type, const QString& title, const QString& text,
            const QString& link, OverlayDialogManager& dialogManager, std::function<void()> onSubmit = {},
            ReconnectFn reconnect = {}, std::optional<int> reconnectTimeout = std::nullopt,
            std::optional<int> submitTimeout = std::nullopt);

// A standard alert with the translated title at size 21, `content` and the
// given buttons; Escape closes it. Completes when it is closed.
QCoro::Task<void> msgBoxCommon(OverlayDialogManager& dialogManager, const QString& title, QWidget* content,
                               std::vector<QWidget*> buttons);

// The body of a message box: the type's icon, the translated title and the
// text, translated as msgBoxText says.
QWidget* msgboxContent(WindowContext& ctx, const QString& type, const QString& title, const QString& text);

// A message text translated for display: "Failed…: …" part by part; a first
// word ending "_tip" on its own and the rest as a second key; else whole.
QString msgBoxText(WindowContext& ctx, const QString& text);

// Selectable text at size 15 in which every http and https address is a link
// (without trailing . , ; ! ?) opened through the window's URL launcher.
QWidget* createDialogContent(WindowContext& ctx, const QString& text);

// The icon and colour a message type is shown with; no icon for plain types.
std::optional<IconKind> msgBoxIcon(const QString& type);
QColor msgBoxColor(const QString& type);

// Opens `url` with the window's URL launcher when it is an http or https
// address; false otherwise or when the window has no launcher.
bool launchHttpUrl(WindowContext& ctx, const QString& url);

// A short message in the window's toast layer for 3 seconds; `alignment` is
// the position as fractions from -1 to 1 of each half (default: centred, 0.8
// towards the bottom); `textColor` replaces the theme's toast text colour (red
// for a failure). Dropped when the window shows nothing yet.
void showToast(WindowContext& ctx, const QString& text, std::optional<QPointF> alignment = std::nullopt,
               std::optional<QColor> textColor = std::nullopt);

// Closes the session tab `id`, or the selected one, of this window through
// the closer its tab controller installed; nothing without one.
void closeConnection(WindowContext& ctx, std::optional<QString> id = std::nullopt);
using ConnectionCloser = std::function<void(std::optional<QString> id)>;
void setConnectionCloser(WindowContext& ctx, ConnectionCloser closer);

}  // namespace ui
