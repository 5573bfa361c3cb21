#pragma once
// The theme-mode preference of every window and its changes: the local
// option "theme", the mode a window starts with, and the window theme the
// host is told about.

#include <QString>

#include <QCoro/QCoroTask>

#include "common/window_context.h"

namespace ui {

class MyTheme {
 public:
  // "light" and "dark" exactly; anything else follows the system.
  static ThemeMode getThemeModePreference(WindowContext& ctx);
  // The preference, with following the system resolved by the platform's
  // brightness.
  static ThemeMode currentThemeMode(WindowContext& ctx);
  // Switches this window's mode; the main window also stores it, reports it
  // to the core and to the host.
  static QCoro::Task<void> changeDarkMode(WindowContext& ctx, ThemeMode mode);

  static bool platformIsDark();
  // "light", "dark" or "system".
  static QString modeName(ThemeMode mode);
  static ThemeMode modeFromText(const QString& text);
};

// Sends "light" or "dark" to the host; nothing while following the system.
QCoro::Task<void> updateSystemWindowTheme(WindowContext& ctx);

}  // namespace ui
