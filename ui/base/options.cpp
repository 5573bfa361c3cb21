/*
 * Translates between the text values the core stores for options and the bools the UI works with.
 * A getter asks the window's bridge, turns a missing bridge or failed answer into the empty text,
 * and lets option2bool() read that; a setter sends the text bool2option() chooses. That choice
 * depends on isCustomClient(), whose answer is kept in the window context once the core has given
 * it.
 */
#include "base/options.h"

#include <optional>

#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/window_context.h"

namespace ui {

namespace {

// Whether the build is a custom client, learnt once and kept for the life of
// the window's engine.
struct CustomClientFact {
  // Empty until the core has answered, which keeps "not known yet" apart from a real false.
  std::optional<bool> customClient;
};

// The keys that read as off when unset. option2bool() and bool2option() share this test, so an
// empty text written for "off" also reads back as off.
bool is_allow_kind(const QString& key) {
  return key.startsWith(QLatin1String("allow-")) || key == QLatin1String("stop-service") ||
         key == QLatin1String("direct-server") || key == QLatin1String("force-always-relay");
}

// Written explicitly on every build: their stored default differs from "on".
bool is_explicit_enable(const QString& key) {
  return key == QLatin1String("enable-udp-punch") || key == QLatin1String("enable-ipv6-punch") ||
         key == QLatin1String("enable-webrtc");
}

QString custom_or_empty(WindowContext& ctx, const char* custom) {
  return isCustomClient(ctx) ? QString::fromLatin1(custom) : QString();
}

}  // namespace

// The key decides what the empty text means: for "direct-server" it is not "Y" and gives false,
// for "enable-webrtc" it is not "N" and gives true.
bool option2bool(const QString& key, const QString& value) {
  if (key.startsWith(QLatin1String("enable-"))) return value != QLatin1String("N");
  if (is_allow_kind(key)) return value == QLatin1String("Y");
  return value != QLatin1String("N");
}

// What is written here reads back through option2bool() as the same bool. Turning "direct-server"
// off stores the empty text on a standard build and "N" on a custom client, and both read as
// false; turning it on stores "Y" on either.
QString bool2option(const QString& key, bool on, bool customClient) {
  const QString yes = QStringLiteral("Y");
  const QString no = QStringLiteral("N");
  if (key.startsWith(QLatin1String("enable-")) && !is_explicit_enable(key)) {
    return on ? (customClient ? yes : QString()) : no;
  }
  if (is_allow_kind(key)) return on ? yes : (customClient ? no : QString());
  // Reached by the explicit enable keys and by keys of neither family; the build makes no
  // difference to them.
  return on ? yes : no;
}

QString bool2option(WindowContext& ctx, const QString& key, bool on) {
  return bool2option(key, on, isCustomClient(ctx));
}

bool buildinOptionYes(WindowContext& ctx, const QString& key) {
  auto b = bind(ctx);
  return b && (*b)->mainGetBuildinOption(key).value_or(QString()) == QLatin1String("Y");
}

bool settingsDisabled(WindowContext& ctx) {
  auto b = bind(ctx);
  return b && (*b)->isDisableSettings().value_or(false);
}

bool accountDisabled(WindowContext& ctx) {
  auto b = bind(ctx);
  return b && (*b)->isDisableAccount().value_or(false);
}

QString mainGetOptionText(WindowContext& ctx, const QString& key) {
  auto b = bind(ctx);
  if (!b) return QString();
  return (*b)->mainGetOptionSync(key).value_or(QString());
}

QString mainGetUserDefaultOptionText(WindowContext& ctx, const QString& key) {
  auto b = bind(ctx);
  if (!b) return QString();
  return (*b)->mainGetUserDefaultOption(key).value_or(QString());
}

QString mainGetLocalOptionText(WindowContext& ctx, const QString& key) {
  auto b = bind(ctx);
  if (!b) return QString();
  return (*b)->mainGetLocalOption(key).value_or(QString());
}

// With no answer from the core the result is the key's unset reading, so it can be true: only the
// allow kind falls back to false.
bool mainGetLocalBoolOptionSync(WindowContext& ctx, const QString& key) {
  return option2bool(key, mainGetLocalOptionText(ctx, key));
}

// The key is taken by value because the coroutine may suspend and outlive the caller's string. The
// result tells whether the core took the value, not what the option now is.
QCoro::Task<bool> mainSetLocalBoolOption(WindowContext& ctx, QString key, bool on) {
  auto b = bind(ctx);
  if (!b) co_return false;
  auto done = co_await (*b)->mainSetLocalOption(key, bool2option(ctx, key, on));
  co_return done.has_value();
}

QCoro::Task<bool> mainGetBoolOption(WindowContext& ctx, QString key) {
  auto b = bind(ctx);
  if (!b) co_return option2bool(key, QString());
  auto value = co_await (*b)->mainGetOption(key);
  co_return option2bool(key, value.value_or(QString()));
}

bool mainGetBoolOptionSync(WindowContext& ctx, const QString& key) { return option2bool(key, mainGetOptionText(ctx, key)); }

QCoro::Task<bool> mainSetBoolOption(WindowContext& ctx, QString key, bool on) {
  auto b = bind(ctx);
  if (!b) co_return false;
  auto done = co_await (*b)->mainSetOption(key, bool2option(ctx, key, on));
  co_return done.has_value();
}

// A missing bridge does not return early: the empty text still goes through option2bool(), so the
// key decides the result.
bool mainGetPeerBoolOptionSync(WindowContext& ctx, const QString& id, const QString& key) {
  auto b = bind(ctx);
  const QString value = b ? (*b)->mainGetPeerOptionSync(id, key).value_or(QString()) : QString();
  return option2bool(key, value);
}

bool isOptionFixed(WindowContext& ctx, const QString& key) {
  auto b = bind(ctx);
  return b && (*b)->mainIsOptionFixed(key).value_or(false);
}

QString defaultOptionYes(WindowContext& ctx) { return custom_or_empty(ctx, "Y"); }
QString defaultOptionNo(WindowContext& ctx) { return custom_or_empty(ctx, "N"); }
QString defaultOptionTheme(WindowContext& ctx) { return custom_or_empty(ctx, "system"); }
QString defaultOptionLang(WindowContext& ctx) { return custom_or_empty(ctx, "default"); }
QString defaultOptionWhitelist(WindowContext& ctx) { return custom_or_empty(ctx, ","); }
QString defaultOptionApproveMode(WindowContext& ctx) { return custom_or_empty(ctx, "password-click"); }
QString defaultOptionAccessMode(WindowContext& ctx) { return custom_or_empty(ctx, "custom"); }

// Both failure paths return false without storing it. Keeping that false would make a custom
// client write the standard build's empty values for as long as the context lives.
bool isCustomClient(WindowContext& ctx) {
  auto& facts = ctx.state<CustomClientFact>();
  if (facts.customClient) return *facts.customClient;
  auto b = bind(ctx);
  if (!b) return false;
  auto answer = (*b)->isCustomClient();
  if (!answer) return false;
  facts.customClient = *answer;
  return *answer;
}

}  // namespace ui
