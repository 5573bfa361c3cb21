/*
 * Answers the UI's questions about texts, options and the kind of build through the window's
 * bridge. The helpers fetch the bridge anew at each call and fall back to a plain default when it
 * is missing or its call fails, so they can be used before start-up is done. Switches are stored
 * as "Y", "N" or an empty text, and the key decides what the empty text means. Reading and writing
 * them must therefore agree on the kinds of keys. Facts about the build are kept per window once
 * the core has given them.
 */
#include "common.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "common/app_name.h"
#include "common/debug_print.h"
#include "common/window_context.h"
#include "common/window_ops.h"
#include "generated_bridge/corvalis_impl.h"
#include "generated_bridge/platform_ffi.h"
#include "models/state_model.h"

namespace ui {

namespace {

// What a window learns of its build once and keeps for the life of its engine.
struct BuildFacts {
  // Empty until the core has answered, which keeps "not known yet" apart from a known false.
  std::optional<bool> customClient;
  QString appName;
};

// Switches that are off unless stored as "Y". A key added here changes both how its empty value is
// read and what is written for off.
bool is_allow_kind(const QString& key) {
  return key.startsWith(QLatin1String("allow-")) || key == QLatin1String("stop-service") ||
         key == QLatin1String("direct-server") || key == QLatin1String("force-always-relay");
}

// Written explicitly on every build: their stored default differs from "on".
bool is_explicit_enable(const QString& key) {
  return key == QLatin1String("enable-udp-punch") || key == QLatin1String("enable-ipv6-punch") ||
         key == QLatin1String("enable-webrtc");
}

// A missing bridge, a failed call and an unset option all give the same empty text.
QString option_sync(WindowContext& ctx, const QString& key) {
  auto b = bind(ctx);
  if (!b) return QString();
  return (*b)->mainGetOptionSync(key).value_or(QString());
}

QString buildin_option(WindowContext& ctx, const QString& key) {
  auto b = bind(ctx);
  if (!b) return QString();
  return (*b)->mainGetBuildinOption(key).value_or(QString());
}

// isCustomClient also answers false while the core cannot be asked, so the default is empty then
// too.
QString custom_or_empty(WindowContext& ctx, const char* custom) {
  return isCustomClient(ctx) ? QString::fromLatin1(custom) : QString();
}

// A lone comma is the value that defaultOptionWhitelist gives a custom client, and it stands for a
// list without entries.
bool whitelist_set(const QString& value) { return !value.isEmpty() && value != QLatin1String(","); }

}  // namespace

QString translate(WindowContext& ctx, const QString& key) {
  static const QString kSeparator = QStringLiteral(": ");
  // The parts of a composed error are translated one by one: "Failed to connect: timeout" becomes
  // the translations of "Failed to connect" and "timeout", joined again by the separator. The
  // recursion goes one level deep, because a part no longer contains the separator.
  if (key.startsWith(QLatin1String("Failed to")) && key.contains(kSeparator)) {
    QStringList parts = key.split(kSeparator);
    for (QString& part : parts) part = translate(ctx, part);
    return parts.join(kSeparator);
  }
  auto& ffi = platformFFI(ctx);
  return ffi.translate(key, ffi.localeName());
}

// The kinds differ in everything but a clear "Y" or "N": an empty value is true for "enable-audio"
// and false for "allow-audio". Keys of neither kind are read like the "enable-" ones.
bool option2bool(const QString& key, const QString& value) {
  if (key.startsWith(QLatin1String("enable-"))) return value != QLatin1String("N");
  if (is_allow_kind(key)) return value == QLatin1String("Y");
  return value != QLatin1String("N");
}

// Writes the state that a key has by default as an empty text, except for custom clients, which
// get it spelled out. Turning "enable-audio" on gives an empty text, or "Y" for a custom client;
// turning "allow-audio" off gives an empty text, or "N". Whatever is written here, option2bool
// reads back as the same state for the same key.
QString bool2option(const QString& key, bool on, bool customClient) {
  const QString yes = QStringLiteral("Y");
  const QString no = QStringLiteral("N");
  if (key.startsWith(QLatin1String("enable-")) && !is_explicit_enable(key)) {
    return on ? (customClient ? yes : QString()) : no;
  }
  if (is_allow_kind(key)) return on ? yes : (customClient ? no : QString());
  return on ? yes : no;
}

QString bool2option(WindowContext& ctx, const QString& key, bool on) {
  return bool2option(key, on, isCustomClient(ctx));
}

QString mainGetLocalOptionText(WindowContext& ctx, const QString& key) {
  auto b = bind(ctx);
  if (!b) return QString();
  return (*b)->mainGetLocalOption(key).value_or(QString());
}

bool mainGetLocalBoolOptionSync(WindowContext& ctx, const QString& key) {
  return option2bool(key, mainGetLocalOptionText(ctx, key));
}

// The key is taken by value because it must outlive the suspension; the context is only referenced
// and has to live until the task ends. True means that the core accepted the call.
QCoro::Task<bool> mainSetLocalBoolOption(WindowContext& ctx, QString key, bool on) {
  auto b = bind(ctx);
  if (!b) co_return false;
  auto done = co_await (*b)->mainSetLocalOption(key, bool2option(ctx, key, on));
  co_return done.has_value();
}

QCoro::Task<bool> mainGetBoolOption(WindowContext& ctx, QString key) {
  auto b = bind(ctx);
  // Without a bridge the key's own default is the answer: on for "enable-" keys, off for "allow-"
  // ones.
  if (!b) co_return option2bool(key, QString());
  auto value = co_await (*b)->mainGetOption(key);
  co_return option2bool(key, value.value_or(QString()));
}

bool mainGetBoolOptionSync(WindowContext& ctx, const QString& key) { return option2bool(key, option_sync(ctx, key)); }

QCoro::Task<bool> mainSetBoolOption(WindowContext& ctx, QString key, bool on) {
  auto b = bind(ctx);
  if (!b) co_return false;
  auto done = co_await (*b)->mainSetOption(key, bool2option(ctx, key, on));
  co_return done.has_value();
}

bool mainGetPeerBoolOptionSync(WindowContext& ctx, const QString& id, const QString& key) {
  auto b = bind(ctx);
  const QString value = b ? (*b)->mainGetPeerOptionSync(id, key).value_or(QString()) : QString();
  return option2bool(key, value);
}

bool isOptionFixed(WindowContext& ctx, const QString& key) {
  auto b = bind(ctx);
  return b && (*b)->mainIsOptionFixed(key).value_or(false);
}

// These defaults are empty in an ordinary build and spelled out for a custom client, the same
// split that bool2option makes.
QString defaultOptionYes(WindowContext& ctx) { return custom_or_empty(ctx, "Y"); }
QString defaultOptionNo(WindowContext& ctx) { return custom_or_empty(ctx, "N"); }
QString defaultOptionTheme(WindowContext& ctx) { return custom_or_empty(ctx, "system"); }
QString defaultOptionLang(WindowContext& ctx) { return custom_or_empty(ctx, "default"); }
QString defaultOptionWhitelist(WindowContext& ctx) { return custom_or_empty(ctx, ","); }
QString defaultOptionApproveMode(WindowContext& ctx) { return custom_or_empty(ctx, "password-click"); }
QString defaultOptionAccessMode(WindowContext& ctx) { return custom_or_empty(ctx, "custom"); }

bool isCustomClient(WindowContext& ctx) {
  auto& facts = ctx.state<BuildFacts>();
  if (facts.customClient) return *facts.customClient;
  auto b = bind(ctx);
  if (!b) return false;
  auto answer = (*b)->isCustomClient();
  // A failure is answered with false but not kept, so the next call asks again. Only a real answer
  // is final for the window.
  if (!answer) return false;
  facts.customClient = *answer;
  return *answer;
}

QString appName(WindowContext& ctx) {
  auto& facts = ctx.state<BuildFacts>();
  if (facts.appName.isEmpty()) {
    if (auto b = bind(ctx)) facts.appName = (*b)->mainGetAppNameSync().value_or(QString());
  }
  return facts.appName.isEmpty() ? QString::fromUtf8(kAppName) : facts.appName;
}

bool isIncomingOnly(WindowContext& ctx) {
  auto b = bind(ctx);
  return b && (*b)->isIncomingOnly().value_or(false);
}

bool isOutgoingOnly(WindowContext& ctx) {
  auto b = bind(ctx);
  return b && (*b)->isOutgoingOnly().value_or(false);
}

bool isUnlockPinDisabled(WindowContext& ctx) {
  // Only an exact "Y" disables; an unset option or a failed call leaves the function available.
  // The two checks below work alike.
  return buildin_option(ctx, QStringLiteral("disable-unlock-pin")) == QLatin1String("Y");
}

bool isChangeIdDisabled(WindowContext& ctx) {
  return buildin_option(ctx, QStringLiteral("disable-change-id")) == QLatin1String("Y");
}

bool isChangePermanentPasswordDisabled(WindowContext& ctx) {
  return buildin_option(ctx, QStringLiteral("disable-change-permanent-password")) == QLatin1String("Y");
}

bool idWhitelistNotEmpty(WindowContext& ctx) { return whitelist_set(option_sync(ctx, QStringLiteral("id-whitelist"))); }

bool whitelistNotEmpty(WindowContext& ctx) { return whitelist_set(option_sync(ctx, QStringLiteral("whitelist"))); }

bool isInputSourceUi(WindowContext& ctx) {
  return stateGlobal(ctx).getInputSource() == QLatin1String("Input source 2");
}

// Positive when a has the greater version number, negative when b has, and 0 when they are equal.
// A version that cannot be converted counts as 0, and without a bridge all versions compare as
// equal.
int64_t versionCmp(WindowContext& ctx, const QString& a, const QString& b) {
  auto bridge = bind(ctx);
  if (!bridge) return 0;
  const int64_t first = (*bridge)->versionToNumber(a).value_or(0);
  const int64_t second = (*bridge)->versionToNumber(b).value_or(0);
  return first - second;
}

HttpHeaders getHttpHeaders(WindowContext& ctx) {
  return {{QStringLiteral("Authorization"),
           QStringLiteral("Bearer ") + mainGetLocalOptionText(ctx, QStringLiteral("access_token"))}};
}

QStringList getPrinterNames(WindowContext& ctx) {
  auto b = bind(ctx);
  if (!b) return {};
  const QString answer = (*b)->mainGetPrinterNames().value_or(QString());
  if (answer.isEmpty()) return {};
  // With exceptions switched off, malformed text gives a discarded value. That is not an array
  // either, so the check below covers both cases.
  const auto list = nlohmann::json::parse(answer.toStdString(), nullptr, false);
  if (!list.is_array()) {
    debug_print(QStringLiteral("failed to parse printer names, err: not a JSON array: ") + answer);
    return {};
  }
  // The application's own printer is left out of the list: for an application named "Demo" that is
  // "Demo Printer".
  const QString own = appName(ctx) + QStringLiteral(" Printer");
  QStringList names;
  for (const auto& element : list) {
    // Reading a non-text element as a string would throw, so it is kept as its JSON text instead:
    // the number 7 becomes "7".
    const QString name = QString::fromStdString(element.is_string() ? element.get<std::string>() : element.dump());
    if (name != own) names.push_back(name);
  }
  return names;
}

// The stored option is the reverse of the argument: enabling writes "stop-service" as off, which
// is an empty text or "N" for a custom client, and disabling writes "Y".
QCoro::Task<void> start_service(WindowContext& ctx, bool enable) {
  auto b = bind(ctx);
  if (!b) co_return;
  if ((*b)->mainIsInstalled().value_or(false)) {
    // Only an installed application needs the permission, and a refusal leaves the option
    // untouched.
    if (!co_await callMainCheckSuperUserPermission(ctx)) co_return;
    // Fetched again, since the bridge may have changed while the permission was awaited.
    b = bind(ctx);
    if (!b) co_return;
  }
  // Started, not awaited: the settings follow the option's own change.
  [[maybe_unused]] auto written =
      (*b)->mainSetOption(QStringLiteral("stop-service"), bool2option(ctx, QStringLiteral("stop-service"), !enable));
}

QCoro::Task<bool> callMainCheckSuperUserPermission(WindowContext& ctx) {
  auto b = bind(ctx);
  if (!b) co_return false;
  auto granted = co_await (*b)->mainCheckSuperUserPermission();
  // The prompt took the focus away.
  WindowOps ops(ctx);
  // Done whatever the answer was, so the window also comes back after a refusal.
  ops.show();
  ops.focus();
  // A call that failed counts as a refusal.
  co_return granted.value_or(false);
}

}  // namespace ui
