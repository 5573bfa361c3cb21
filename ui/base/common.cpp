/*
 * Answers the screens' questions about text, build flags, options, versions and printers by asking
 * the core through the window's bridge. Each bridge call is preceded by a check that the bridge
 * exists, and a missing bridge or answer turns into a neutral default such as an empty string,
 * false or 0. The service switch builds on the administrator prompt, and both are coroutines that
 * suspend while the user decides.
 */
#include "base/common.h"

#include <nlohmann/json.hpp>


#include "base/options.h"
#include "base/window_ops.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/app_name.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"

namespace ui {

namespace {

// The application name, learnt once and kept for the life of the window's engine.
struct AppNameFact {
  QString appName;
};

// A missing bridge and a missing value both come back empty, which differs from "Y", so the flags
// built on this read as off.
QString buildin_option(WindowContext& ctx, const QString& key) {
  auto b = bind(ctx);
  if (!b) return QString();
  return (*b)->mainGetBuildinOption(key).value_or(QString());
}

// Only the exact text "," is discounted: ", " with a space counts as set.
bool whitelist_set(const QString& value) { return !value.isEmpty() && value != QLatin1String(","); }

}  // namespace

QString translate(WindowContext& ctx, const QString& key) {
  static const QString kSeparator = QStringLiteral(": ");
  if (key.startsWith(QLatin1String("Failed to")) && key.contains(kSeparator)) {
    QStringList parts = key.split(kSeparator);
    // "Failed to open: timeout" becomes "Failed to open" and "timeout". No part still holds the
    // separator, so the recursion goes one level deep.
    for (QString& part : parts) part = translate(ctx, part);
    return parts.join(kSeparator);
  }
  auto& ffi = platformFFI(ctx);
  return ffi.translate(key, ffi.localeName());
}

QString appName(WindowContext& ctx) {
  auto& facts = ctx.state<AppNameFact>();
  // An empty answer is not kept, so the next call asks again; the built-in name is returned
  // without being stored.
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
  return buildin_option(ctx, QStringLiteral("disable-unlock-pin")) == QLatin1String("Y");
}

bool isChangeIdDisabled(WindowContext& ctx) {
  return buildin_option(ctx, QStringLiteral("disable-change-id")) == QLatin1String("Y");
}

bool isChangePermanentPasswordDisabled(WindowContext& ctx) {
  return buildin_option(ctx, QStringLiteral("disable-change-permanent-password")) == QLatin1String("Y");
}

bool idWhitelistNotEmpty(WindowContext& ctx) { return whitelist_set(mainGetOptionText(ctx, QStringLiteral("id-whitelist"))); }

bool whitelistNotEmpty(WindowContext& ctx) { return whitelist_set(mainGetOptionText(ctx, QStringLiteral("whitelist"))); }

int64_t versionCmp(WindowContext& ctx, const QString& a, const QString& b) {
  auto bridge = bind(ctx);
  if (!bridge) return 0;
  const int64_t first = (*bridge)->versionToNumber(a).value_or(0);
  const int64_t second = (*bridge)->versionToNumber(b).value_or(0);
  // Without a bridge the versions compare as equal. If only a is unreadable, the result is 0 minus
  // b's number, so a ranks as older.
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
  // With exceptions turned off, malformed text yields a discarded value, which fails the array
  // test below instead of throwing.
  const auto list = nlohmann::json::parse(answer.toStdString(), nullptr, false);
  if (!list.is_array()) {
    debug_print(QStringLiteral("failed to parse printer names, err: not a JSON array: ") + answer);
    return {};
  }
  const QString own = appName(ctx) + QStringLiteral(" Printer");
  QStringList names;
  for (const auto& element : list) {
    // A non-string element is kept as its JSON text, so the number 12 is listed as "12".
    const QString name = QString::fromStdString(element.is_string() ? element.get<std::string>() : element.dump());
    if (name != own) names.push_back(name);
  }
  return names;
}

QCoro::Task<void> start_service(WindowContext& ctx, bool enable) {
  auto b = bind(ctx);
  if (!b) co_return;
  if ((*b)->mainIsInstalled().value_or(false)) {
    if (!co_await callMainCheckSuperUserPermission(ctx)) co_return;
    // The bridge may have gone while the prompt was open, so it is fetched again before the write.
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
  // Runs whether the request was granted or refused, so the window comes back either way.
  ops.show();
  ops.focus();
  co_return granted.value_or(false);
}

}  // namespace ui
