/*
 * Builds the light and the dark theme and decides which one a window or widget gets. Each theme is
 * made once and turned into a Qt palette, which `apply` puts on a root widget together with a dark
 * mark; `of` later climbs from a widget to that mark. The preference comes from the local option
 * "theme", and following the system is resolved by the lightness of the application palette. A
 * mode change goes first to the window's context and listeners, then, for the main window, to the
 * stored option, the core and the host.
 */
#include "base/theme.h"

#include <QGuiApplication>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "base/options.h"
#include "base/platform_channel.h"
#include "base/shell_requests.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/material_colors.h"

namespace ui {

namespace {

// Where `apply` marks the root it themed, for `of` to find from any widget below.
constexpr const char* kDarkProperty = "amberlynThemeDark";

// Keeps the alpha in the top byte, which QColor's own QRgb constructor ignores: 0xAAEA4928 gets
// alpha 170.
QColor c(QRgb argb) { return QColor::fromRgba(argb); }

int lerp_channel(int a, int b, double t) { return std::clamp(static_cast<int>(a + (b - a) * t), 0, 255); }

QColor lerp_color(const QColor& a, const QColor& b, double t) {
  return QColor(lerp_channel(a.red(), b.red(), t), lerp_channel(a.green(), b.green(), t),
                lerp_channel(a.blue(), b.blue(), t), lerp_channel(a.alpha(), b.alpha(), t));
}

// Copies the static colour sets defined below, so the first call must come after those have been
// constructed.
ThemeData make_light() {
  namespace m = material;
  ThemeData t;
  t.dark = false;
  t.scaffoldBackground = c(m::white);
  t.dialogBackground = c(m::white);
  t.cardColor = c(0xFFEFEFF2);
  t.hoverColor = c(0xFFE0E0E0);
  t.hintColor = c(0xFFAAAAAA);
  // Filled by position in the order ColorScheme declares: here surface is white, onSurface black
  // and background 0xFFEFEFF2.
  t.colorScheme = {c(m::blue),  c(m::white), c(kAccent),      c(m::black), c(0xFFB00020),
                   c(m::white), c(m::white), c(m::black), c(0xFFEFEFF2), c(m::black)};
  t.dialog = {c(m::white), 15, 18, c(0xFFEFEFF2)};
  t.textField = {c(0xFFEFEFF2), 8, 4};
  t.text.color = c(m::black87);
  t.text.labelLargeColor = c(0xAAEA4928);
  t.tabBarLabelColor = c(m::black87);
  t.textButton.cornerRadius = 18;
  t.filledButton.background = c(kAccent);
  t.outlinedButton.background = c(0xFFEFEFF2);
  t.outlinedButton.foreground = c(m::black87);
  t.menuBarBackground = c(m::white);
  t.popupMenu = {c(m::white), 8, c(0xFFECECEC)};
  t.scrollbar.thumbDragged = c(m::grey900);
  t.scrollbar.thumbHovered = c(m::grey700);
  t.scrollbar.thumb = c(m::grey);
  t.colors = ColorThemeExtension::light;
  t.tabbar = TabbarTheme::light;
  return t;
}

// Leaves hintColor and the general text colour unset, so palette() derives the placeholder from
// onSurface instead.
ThemeData make_dark() {
  namespace m = material;
  ThemeData t;
  t.dark = true;
  t.scaffoldBackground = c(0xFF18191E);
  t.dialogBackground = c(0xFF18191E);
  t.cardColor = c(0xFF24252B);
  t.hoverColor = c(0xFF2D2E35);
  t.colorScheme = {c(m::blue),      c(m::black), c(kAccent),      c(m::black), c(0xFFCF6679),
                   c(m::black),     c(0xFF121212), c(m::white), c(0xFF24252B), c(m::white)};
  t.dialog = {c(0xFF18191E), 15, 18, c(0xFF24252B)};
  t.textField = {c(0xFF24252B), 8, 4};
  t.text.labelLargeWeight = 700;
  t.text.labelLargeColor = c(0xAAEA4928);
  t.tabBarLabelColor = c(m::white70);
  t.textButton.foreground = c(m::white70);
  t.textButton.disabledForeground = c(m::white70);
  t.textButton.cornerRadius = 18;
  t.filledButton.background = c(kAccent);
  t.filledButton.foreground = c(m::white);
  t.filledButton.disabledForeground = c(m::white70);
  t.filledButton.disabledBackground = c(m::white10);
  t.outlinedButton.background = c(0xFF24252B);
  t.outlinedButton.borderColor = c(m::white12);
  t.outlinedButton.borderWidth = 0.5;
  t.outlinedButton.foreground = c(m::white70);
  t.outlinedButton.disabledForeground = c(m::white70);
  t.menuBarBackground = c(0xFF121212);
  t.popupMenu = {std::nullopt, 8, c(m::white24)};
  t.scrollbar.thumbDragged = c(m::grey100);
  t.scrollbar.thumbHovered = c(m::grey300);
  t.scrollbar.thumb = c(m::grey);
  t.colors = ColorThemeExtension::dark;
  t.tabbar = TabbarTheme::dark;
  return t;
}

}  // namespace

// Values follow the declaration order of the fields. The toast background is black at 60 % (0x99
// of 0xFF) under white text; the dark set reverses the two.
const ColorThemeExtension ColorThemeExtension::light{
    c(0xFFCCCCCC),         c(0xFFBBBBBB),     c(material::black26), c(0xFFE5E5E5),
    c(material::grey800),  c(material::black), c(0xFFFDEEEB),      c(material::green),
    c(0x99000000),         c(material::white), c(material::black38)};

const ColorThemeExtension ColorThemeExtension::dark{
    c(0xFF555555),        c(0xFFE5E5E5),      c(material::white24), c(0xFF3F3F3F),
    c(material::grey),    c(material::grey),  c(0xFF470F2D),        c(material::greenAccent),
    c(0x99FFFFFF),        c(material::black), c(material::white38)};

ColorThemeExtension ColorThemeExtension::lerp(const ColorThemeExtension* other, double t) const {
  if (!other) return *this;
  const auto& o = *other;
  // Listed in declaration order: a field added to the struct needs its entry at the same place
  // here, or the colours after it shift.
  return {lerp_color(windowBorder, o.windowBorder, t),   lerp_color(comboBorder, o.comboBorder, t),
          lerp_color(toolbarBorder, o.toolbarBorder, t), lerp_color(selectedBg, o.selectedBg, t),
          lerp_color(dragIndicator, o.dragIndicator, t), lerp_color(shadow, o.shadow, t),
          lerp_color(errorBannerBg, o.errorBannerBg, t), lerp_color(selfMarker, o.selfMarker, t),
          lerp_color(toastBg, o.toastBg, t),             lerp_color(toastText, o.toastText, t),
          lerp_color(divider, o.divider, t)};
}

// Alpha is blended like the other channels, so translucent entries such as hoverColor fade
// smoothly too.
TabbarTheme TabbarTheme::lerp(const TabbarTheme* other, double t) const {
  if (!other) return *this;
  const auto& o = *other;
  return {lerp_color(selectedTabIconColor, o.selectedTabIconColor, t),
          lerp_color(unSelectedTabIconColor, o.unSelectedTabIconColor, t),
          lerp_color(selectedTextColor, o.selectedTextColor, t),
          lerp_color(unSelectedTextColor, o.unSelectedTextColor, t),
          lerp_color(selectedIconColor, o.selectedIconColor, t),
          lerp_color(unSelectedIconColor, o.unSelectedIconColor, t),
          lerp_color(dividerColor, o.dividerColor, t),
          lerp_color(hoverColor, o.hoverColor, t),
          lerp_color(closeHoverColor, o.closeHoverColor, t),
          lerp_color(selectedTabBackgroundColor, o.selectedTabBackgroundColor, t)};
}

const TabbarTheme TabbarTheme::light{c(kAccent),       c(0xFFA2CBF1),        c(material::black),   c(0xFF707070),
                                     c(0xFF1A1A1A),    c(0xFF606060),        c(0xFFEEEEEE),        c(material::white54),
                                     c(material::white), c(material::white54)};

const TabbarTheme TabbarTheme::dark{c(kAccent),         c(0xFF1E4162),        c(material::white),   c(0xFFC0C0C0),
                                    c(0xFFC0C0C0),      c(material::white),   c(0xFF404040),        c(material::black26),
                                    c(material::black), c(material::black26)};

// Setting a role without naming a group sets it for all groups, so the disabled colours have to be
// written last or they would be overwritten.
QPalette ThemeData::palette() const {
  const QColor text = colorScheme.onSurface;
  QPalette p;
  p.setColor(QPalette::Window, scaffoldBackground);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, textField.fill);
  p.setColor(QPalette::AlternateBase, cardColor);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, outlinedButton.background.value_or(cardColor));
  p.setColor(QPalette::ButtonText, outlinedButton.foreground.value_or(text));
  p.setColor(QPalette::BrightText, colorScheme.error);
  p.setColor(QPalette::Highlight, colorScheme.secondary);
  p.setColor(QPalette::HighlightedText, QColor(Qt::white));
  p.setColor(QPalette::Link, colorScheme.primary);
  p.setColor(QPalette::ToolTipBase, cardColor);
  p.setColor(QPalette::ToolTipText, text);
  QColor placeholder = text;
  placeholder.setAlphaF(0.6);
  // In the dark theme, which has no hint colour, this is white at 60 %.
  p.setColor(QPalette::PlaceholderText, hintColor.value_or(placeholder));
  // Disabled texts are the enabled ones at 38 %, as the toolkit draws them.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    // Only the alpha changes, so a disabled text still takes its hue from the theme.
    QColor disabled = p.color(QPalette::Active, role);
    disabled.setAlphaF(0.38);
    p.setColor(QPalette::Disabled, role, disabled);
  }
  return p;
}

const ThemeData& MyTheme::lightTheme() {
  static const ThemeData theme = make_light();
  return theme;
}

const ThemeData& MyTheme::darkTheme() {
  static const ThemeData theme = make_dark();
  return theme;
}

// Resolves the system mode at this moment, so a later change of the platform's brightness shows
// only after another call.
void MyTheme::apply(QWidget& root, ThemeMode mode) {
  const bool dark = isDark(mode);
  // Marked before the palette is set, because setPalette notifies widgets at once and one that
  // calls `of` in its handler must already find the new theme.
  root.setProperty(kDarkProperty, dark);
  // A child widget does not paint its Window colour by itself, so without this the root could show
  // what lies behind it.
  root.setAutoFillBackground(true);
  root.setPalette(theme(dark).palette());
}

// The climb goes through parentWidget, so a dialog with a parent also finds the mark of the window
// it belongs to.
const ThemeData& MyTheme::of(const QWidget& widget) {
  for (const QWidget* w = &widget; w; w = w->parentWidget()) {
    const QVariant marked = w->property(kDarkProperty);
    // Tests for presence, not for truth: a light root carries a valid false, which must end the
    // search as well.
    if (marked.isValid()) return theme(marked.toBool());
  }
  // Lightness runs from 0 to 255: the dark background 0xFF18191E has 27 and counts as dark, white
  // has 255.
  return theme(widget.palette().color(QPalette::Window).lightness() < 128);
}

const ThemeData& MyTheme::of(const WindowContext& ctx) { return theme(isDark(ctx.themeMode)); }

// Matching is case-sensitive, and an unknown stored text is no error: "Dark" gives the system
// mode.
ThemeMode MyTheme::modeFromText(const QString& text) {
  if (text == QLatin1String("light")) return ThemeMode::light;
  if (text == QLatin1String("dark")) return ThemeMode::dark;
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

// Reads the application's palette, which `apply` leaves alone as it sets only the root's, so the
// app's own theme does not feed back into the answer.
bool MyTheme::platformIsDark() { return QGuiApplication::palette().color(QPalette::Window).lightness() < 128; }

ThemeMode MyTheme::getThemeModePreference(WindowContext& ctx) {
  return modeFromText(mainGetLocalOptionText(ctx, QStringLiteral("theme")));
}

ThemeMode MyTheme::currentThemeMode(WindowContext& ctx) {
  const auto preference = getThemeModePreference(ctx);
  if (preference != ThemeMode::system) return preference;
  return platformIsDark() ? ThemeMode::dark : ThemeMode::light;
}

QCoro::Task<void> MyTheme::changeDarkMode(WindowContext& ctx, ThemeMode mode) {
  // Set before the signal, so that a directly connected listener asking `of(ctx)` gets the new
  // theme.
  ctx.themeMode = mode;
  emit shellRequests(ctx).themeModeChanged(mode);
  // Other windows learn of the main window's choice through the "theme" event.
  if (ctx.currentDesktopType != DesktopType::main) co_return;
  // Without a bridge the window has still switched, but nothing is stored or reported.
  auto b = bind(ctx);
  if (!b) co_return;
  const QString stored = mode == ThemeMode::system ? defaultOptionTheme(ctx) : modeName(mode);
  co_await (*b)->mainSetLocalOption(QStringLiteral("theme"), stored);
  // Bound and checked again, since the coroutine may have been suspended in between; `ctx` has to
  // outlive each of these waits.
  b = bind(ctx);
  if (!b) co_return;
  co_await (*b)->mainChangeTheme(modeName(mode));
  // Has to follow the store, because it reads the option back rather than taking `mode`: after a
  // switch to dark it finds "dark" and sends that.
  co_await updateSystemWindowTheme(ctx);
}

// Goes by the stored preference, not by the window's current mode, so a mode set only in the
// context does not reach the host.
QCoro::Task<void> updateSystemWindowTheme(WindowContext& ctx) {
  const auto mode = MyTheme::getThemeModePreference(ctx);
  if (mode == ThemeMode::system) co_return;
  const auto theme = mode == ThemeMode::dark ? SystemWindowTheme::dark : SystemWindowTheme::light;
  co_await platformChannel(ctx).changeSystemWindowTheme(theme);
}

}  // namespace ui
