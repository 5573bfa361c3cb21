#pragma once
// Translation, options and build facts shared by every screen. Options belong
// to the core: everything here reads and writes them through the window's
// bridge and never touches a configuration file. A synchronous read made while
// the window's bridge cannot answer reads as the empty (unset) value. The
// option readers themselves live in base/options.h, low enough for the
// theme and the services beneath this module to use them.

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <cstdint>

#include "base/http_service.h"
#include "base/options.h"

namespace ui {

struct WindowContext;

// The platform this UI is built for; code for the others is absent, so every
// test of these resolves when the program is built.
inline constexpr bool isMacOS = true;
inline constexpr bool isDesktop = true;
inline constexpr bool isWindows = false;
inline constexpr bool isWin10 = false;
inline constexpr bool isLinux = false;
inline constexpr bool isMobile = false;
inline constexpr bool isAndroid = false;
inline constexpr bool isIOS = false;
inline constexpr bool isWeb = false;
inline constexpr bool isWebDesktop = false;
inline constexpr bool isWebOnLinux = false;
inline constexpr bool isWebOnWindows = false;

// The UI text for `key` (an English text or an identifier) in the window's
// locale. A key that begins "Failed to" and holds ": " is translated part by
// part and joined again with ": ". The key itself when the core cannot answer.
QString translate(WindowContext& ctx, const QString& key);

// The core's application name, kept once the core named one; the built-in
// name while it has not.
QString appName(WindowContext& ctx);
// The core's build flags; false while there is no bridge.
bool isIncomingOnly(WindowContext& ctx);
bool isOutgoingOnly(WindowContext& ctx);

// Built-in options of the custom-client settings, each on for "Y" only.
bool isUnlockPinDisabled(WindowContext& ctx);
bool isChangeIdDisabled(WindowContext& ctx);
bool isChangePermanentPasswordDisabled(WindowContext& ctx);
// A whitelist holding only "," (the custom client's written default) is empty.
bool idWhitelistNotEmpty(WindowContext& ctx);
bool whitelistNotEmpty(WindowContext& ctx);

// Below zero when `a` is the older version, zero when equal, above zero when
// newer, by the core's version numbers (a version it cannot read counts as 0).
int64_t versionCmp(WindowContext& ctx, const QString& a, const QString& b);

// The account server's authorisation: "Bearer " and the local option
// "access_token", read at each call.
HttpHeaders getHttpHeaders(WindowContext& ctx);

// The local printers, without this application's own virtual printer
// (appName + " Printer"). An answer that is not a JSON array is logged and
// gives an empty list.
QStringList getPrinterNames(WindowContext& ctx);

// Switches the incoming-connection service. An installed application first
// asks for administrator rights and changes nothing when they are refused.
// Completes once the option write has been started, not when it is done.
QCoro::Task<void> start_service(WindowContext& ctx, bool enable);
// The system's administrator prompt through the core, then this window back
// in front; the core's answer (false when it could not be asked).
QCoro::Task<bool> callMainCheckSuperUserPermission(WindowContext& ctx);

}  // namespace ui
