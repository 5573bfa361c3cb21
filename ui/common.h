#pragma once
// Translation, options and build facts shared by every screen. Options belong
// to the core: everything here reads and writes them through the window's
// bridge and never touches a configuration file. A synchronous read made while
// the window's bridge cannot answer reads as the empty (unset) value.

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <cstdint>

#include "utils/http_service.h"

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

// The bool of an option value. Keys beginning "allow-" and the keys
// "stop-service", "direct-server" and "force-always-relay" are on only for
// "Y"; every other key is on unless the value is "N" (so unset counts as on).
// The comparison is exact: "y" and "n" change nothing.
bool option2bool(const QString& key, const QString& value);

// The value that stores `on` for `key`. A standard build writes the empty text
// where the new value is the key's natural default ("enable-" keys on,
// "allow-" keys and the three named keys off) and "Y"/"N" otherwise; a custom
// client always writes "Y"/"N". "enable-udp-punch", "enable-ipv6-punch" and
// "enable-webrtc" are always written explicitly.
QString bool2option(const QString& key, bool on, bool customClient);
// As above, for this window's build.
QString bool2option(WindowContext& ctx, const QString& key, bool on);

// Boolean views of the core's option kinds. The setters complete once the
// core holds the value and answer false when it could not be given to it.
bool mainGetLocalBoolOptionSync(WindowContext& ctx, const QString& key);
QCoro::Task<bool> mainSetLocalBoolOption(WindowContext& ctx, QString key, bool on);
QCoro::Task<bool> mainGetBoolOption(WindowContext& ctx, QString key);
bool mainGetBoolOptionSync(WindowContext& ctx, const QString& key);
QCoro::Task<bool> mainSetBoolOption(WindowContext& ctx, QString key, bool on);
bool mainGetPeerBoolOptionSync(WindowContext& ctx, const QString& id, const QString& key);
// True when the signed custom-client settings fix the option; such a setting
// is shown disabled.
bool isOptionFixed(WindowContext& ctx, const QString& key);

// The local option `key` as text.
QString mainGetLocalOptionText(WindowContext& ctx, const QString& key);

// The values written when the user returns an option to its default: the
// custom client's explicit form, the empty text on other builds.
QString defaultOptionYes(WindowContext& ctx);       // "Y"
QString defaultOptionNo(WindowContext& ctx);        // "N"
QString defaultOptionTheme(WindowContext& ctx);     // "system"
QString defaultOptionLang(WindowContext& ctx);      // "default"
QString defaultOptionWhitelist(WindowContext& ctx); // ","
QString defaultOptionApproveMode(WindowContext& ctx);  // "password-click"
QString defaultOptionAccessMode(WindowContext& ctx);   // "custom"

// Whether this is a custom client: asked of the core once per window and kept;
// false, and asked again next time, while the core cannot answer.
bool isCustomClient(WindowContext& ctx);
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
// Keys come from the UI's own key events ("Input source 2") rather than being
// captured by the core.
bool isInputSourceUi(WindowContext& ctx);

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
