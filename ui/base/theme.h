#pragma once
// The two themes every window is drawn with, light and dark, and the
// theme-mode preference that picks one: the local option "theme", the mode a
// window starts with, and the window theme the host is told about.
//
// A window's shell applies its theme with MyTheme::apply: the Qt palette
// reaches every widget below it, and widgets that paint with the app's own
// colours read them at paint time through MyTheme::color / MyTheme::tabbar,
// so a theme change repaints them with the new set (a palette change makes
// every widget repaint).

#include <QColor>
#include <QPalette>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

#include "ground/window_context.h"

class QWidget;

namespace ui {

// The application's accent colour, in both themes.
inline constexpr QRgb kAccent = 0xFFEA4928;

// `c` with the opacity `alpha` (0..1).
inline QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

// The app's own named colours, beside the toolkit's palette.
struct ColorThemeExtension {
  QColor windowBorder;   // one-pixel border around session and connection-manager tab pages
  QColor comboBorder;    // border of an enabled combo box (a disabled one uses #CCCCCC)
  QColor toolbarBorder;  // remote-session toolbar border
  QColor selectedBg;     // selected user or device group in the group list
  QColor dragIndicator;  // drag handle of draggable overlays
  QColor shadow;         // remote-session toolbar shadow
  QColor errorBannerBg;  // error banner background
  QColor selfMarker;     // the logged-in user's own entry in the group list
  QColor toastBg;
  QColor toastText;
  QColor divider;  // remote-session toolbar dividers

  static const ColorThemeExtension light;
  static const ColorThemeExtension dark;

  // Every colour blended at `t` (0 this set, 1 `other`'s) channel by channel;
  // this set unchanged when there is no other set.
  ColorThemeExtension lerp(const ColorThemeExtension* other, double t) const;

  friend bool operator==(const ColorThemeExtension&, const ColorThemeExtension&) = default;
};

// The tab bar's colours.
struct TabbarTheme {
  QColor selectedTabIconColor;
  QColor unSelectedTabIconColor;
  QColor selectedTextColor;
  QColor unSelectedTextColor;
  QColor selectedIconColor;
  QColor unSelectedIconColor;
  QColor dividerColor;
  QColor hoverColor;
  QColor closeHoverColor;
  QColor selectedTabBackgroundColor;

  static const TabbarTheme light;
  static const TabbarTheme dark;

  // Every colour blended at `t` (0 these colours, 1 `other`'s); these colours
  // unchanged when the other extension is of another kind (null).
  TabbarTheme lerp(const TabbarTheme* other, double t) const;

  friend bool operator==(const TabbarTheme&, const TabbarTheme&) = default;
};

// Everything of a theme that the screens rely on; what is absent is the
// toolkit's default. Lengths are in device-independent pixels.
struct ThemeData {
  struct ColorScheme {
    QColor primary, onPrimary, secondary, onSecondary, error, onError, surface, onSurface, background, onBackground;
  };
  struct Dialog {
    QColor background;
    double elevation = 15;
    double cornerRadius = 18;
    QColor borderColor;  // one pixel wide
  };
  struct TextField {
    QColor fill;  // dense, filled and outlined, label floating at the start
    double cornerRadius = 8;
    double gapPadding = 4;
  };
  struct TextStyles {
    double titleLarge = 19, titleSmall = 14, bodyMedium = 14, bodySmall = 12;
    double bodyLineHeight = 1.25;
    std::optional<QColor> color;  // of the four sizes above; none: the default text colour
    double labelLarge = 16;
    std::optional<int> labelLargeWeight;
    QColor labelLargeColor;
  };
  struct ButtonStyle {
    std::optional<QColor> background, foreground, disabledForeground, disabledBackground, borderColor;
    double borderWidth = 0;
    double cornerRadius = 8;
  };
  struct PopupMenu {
    std::optional<QColor> background;
    double cornerRadius = 8;
    QColor borderColor;  // one pixel wide
  };
  struct Scrollbar {
    double thickness = 6;
    double crossAxisMargin = 4;
    QColor thumbDragged, thumbHovered, thumb;
  };

  bool dark = false;
  QColor scaffoldBackground;
  QColor dialogBackground;
  QColor cardColor;
  QColor hoverColor;
  std::optional<QColor> hintColor;
  ColorScheme colorScheme;
  Dialog dialog;
  TextField textField;
  TextStyles text;
  QColor tabBarLabelColor;
  ButtonStyle textButton;  // no splash
  ButtonStyle filledButton;
  ButtonStyle outlinedButton;
  double checkboxCornerRadius = 5;
  double listTileCornerRadius = 5;
  QColor menuBarBackground;
  PopupMenu popupMenu;
  std::chrono::milliseconds tooltipWait{1500};
  Scrollbar scrollbar;
  ColorThemeExtension colors;
  TabbarTheme tabbar;

  // The Qt palette that carries this theme to the standard widgets.
  QPalette palette() const;
};

class MyTheme {
 public:
  // Built on first use, kept for the life of the process (they never change).
  static const ThemeData& lightTheme();
  static const ThemeData& darkTheme();
  static const ThemeData& theme(bool dark) { return dark ? darkTheme() : lightTheme(); }

  // Draws `root` and everything below it with the theme of `mode` (following
  // the system resolved by the platform's brightness).
  static void apply(QWidget& root, ThemeMode mode);
  // The theme in effect at `widget`: that of the nearest ancestor `apply`
  // themed, else the one matching its palette's brightness.
  static const ThemeData& of(const QWidget& widget);
  static const ColorThemeExtension& color(const QWidget& widget) { return of(widget).colors; }
  static const TabbarTheme& tabbar(const QWidget& widget) { return of(widget).tabbar; }
  // The theme in effect in the window, by its current mode.
  static const ThemeData& of(const WindowContext& ctx);

  // "light" and "dark" exactly; anything else follows the system.
  static ThemeMode getThemeModePreference(WindowContext& ctx);
  // The preference, with following the system resolved by the platform's
  // brightness: light or dark, never system.
  static ThemeMode currentThemeMode(WindowContext& ctx);
  // Switches this window's mode; only the main window also stores it (the
  // empty text for following the system on a standard build), reports it to
  // the core, which tells the other windows, and to the host.
  static QCoro::Task<void> changeDarkMode(WindowContext& ctx, ThemeMode mode);

  static bool platformIsDark();
  static bool isDark(ThemeMode mode) { return mode == ThemeMode::dark || (mode == ThemeMode::system && platformIsDark()); }
  // "light", "dark" or "system".
  static QString modeName(ThemeMode mode);
  static ThemeMode modeFromText(const QString& text);
};

// Sends "light" or "dark" to the host; nothing while following the system.
QCoro::Task<void> updateSystemWindowTheme(WindowContext& ctx);

}  // namespace ui
