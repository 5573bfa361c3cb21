#pragma once
// Reading and writing the core's options as the UI sees them: the yes/no
// reading of an option value, the value that stores a switch, and the
// defaults a custom client writes out. Options belong to the core: all goes
// through the window's bridge, and a synchronous read made while the bridge
// cannot answer reads as the empty (unset) value.

#include <QString>

#include <QCoro/QCoroTask>

namespace ui {

struct WindowContext;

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

// The built-in option `key` is "Y".
bool buildinOptionYes(WindowContext& ctx, const QString& key);
// The build or its configuration keeps the user out of the settings; false
// while the core cannot answer.
bool settingsDisabled(WindowContext& ctx);
// As settingsDisabled, for the account and what needs one.
bool accountDisabled(WindowContext& ctx);

// The local option `key` as text.
QString mainGetLocalOptionText(WindowContext& ctx, const QString& key);
// The option `key` as text; empty when the core cannot be reached.
QString mainGetOptionText(WindowContext& ctx, const QString& key);
// The user's default for new sessions `key` as text; empty when the core
// cannot be reached.
QString mainGetUserDefaultOptionText(WindowContext& ctx, const QString& key);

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

}  // namespace ui
