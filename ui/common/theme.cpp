/*
 * Reads, applies and stores the theme mode. A change takes effect in this window first; the main
 * window then writes the "theme" option, reports the mode to the core and finally updates the
 * host. The option is the source for later reads, so that last step depends on the write before
 * it.
 */
#include "common/theme.h"

#include <QGuiApplication>
#include <QPalette>

#include "common/shell_requests.h"
#include "generated_bridge/corvalis_impl.h"
#include "generated_bridge/platform_ffi.h"
#include "utils/platform_channel.h"

namespace ui {

ThemeMode MyTheme::modeFromText(const QString& text) {
  if (text == QLatin1String("light")) return ThemeMode::light;
  if (text == QLatin1String("dark")) return ThemeMode::dark;
  // The empty text that standard builds store lands here too, so it reads back the same as
  // "system".
  return ThemeMode::system;
}

QString MyTheme::modeName(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::light: return QStringLiteral("light");
    case ThemeMode::dark: return QStringLiteral("dark");
    case ThemeMode::system: break;
  }
  return QStringLiteral("system");
}

// Judges by the palette's window colour: lightness runs from 0 to 255, and the lower half counts
// as dark.
bool MyTheme::platformIsDark() { return QGuiApplication::palette().color(QPalette::Window).lightness() < 128; }

ThemeMode MyTheme::getThemeModePreference(WindowContext& ctx) {
  auto b = bind(ctx);
  // Without a bridge, or when the read fails, the window follows the system.
  if (!b) return ThemeMode::system;
  return modeFromText((*b)->mainGetLocalOption(QStringLiteral("theme")).value_or(QString()));
}

ThemeMode MyTheme::currentThemeMode(WindowContext& ctx) {
  const auto preference = getThemeModePreference(ctx);
  if (preference != ThemeMode::system) return preference;
  // Never returns system, so callers can choose colours from the result directly.
  return platformIsDark() ? ThemeMode::dark : ThemeMode::light;
}

QCoro::Task<void> MyTheme::changeDarkMode(WindowContext& ctx, ThemeMode mode) {
  // Mode and signal come before any await, so this window switches without waiting for the core.
  ctx.themeMode = mode;
  emit shellRequests(ctx).themeModeChanged(mode);
  // Other windows learn of the main window's choice through the "theme" event.
  if (ctx.currentDesktopType != DesktopType::main) co_return;
  auto b = bind(ctx);
  if (!b) co_return;
  QString stored = modeName(mode);
  if (mode == ThemeMode::system) {
    // Standard builds store following the system as the empty text.
    stored = (*b)->isCustomClient().value_or(false) ? QStringLiteral("system") : QString();
  }
  co_await (*b)->mainSetLocalOption(QStringLiteral("theme"), stored);
  // The core is given the mode by name, "system" included, even where the stored text is empty.
  co_await (*b)->mainChangeTheme(modeName(mode));
  // Must follow the option write: it takes the mode from the stored preference, not from an
  // argument.
  co_await updateSystemWindowTheme(ctx);
}

QCoro::Task<void> updateSystemWindowTheme(WindowContext& ctx) {
  const auto mode = MyTheme::getThemeModePreference(ctx);
  // The host receives no message here, since SystemWindowTheme is sent only for an explicit light
  // or dark choice.
  if (mode == ThemeMode::system) co_return;
  const auto theme = mode == ThemeMode::dark ? SystemWindowTheme::dark : SystemWindowTheme::light;
  co_await platformChannel(ctx).changeSystemWindowTheme(theme);
}

}  // namespace ui
