#include "app_shell.h"

#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>
#include <QVBoxLayout>

#include "generated_bridge/corvalis_impl.h"
#include "generated_bridge/platform_ffi.h"
#include "main.h"
#include "models/global_ffi.h"
#include "utils/platform_channel.h"

namespace ui {

namespace {

ThemeMode mode_from_text(const QString& text) {
  if (text == QLatin1String("light")) return ThemeMode::light;
  if (text == QLatin1String("dark")) return ThemeMode::dark;
  return ThemeMode::system;
}

bool system_is_dark() {
  const auto window = QGuiApplication::palette().color(QPalette::Window);
  return window.lightness() < 128;
}

QPalette palette_for(ThemeMode mode) {
  const bool dark = mode == ThemeMode::dark || (mode == ThemeMode::system && system_is_dark());
  QPalette palette;
  if (dark) {
    palette.setColor(QPalette::Window, QColor(0x18, 0x18, 0x18));
    palette.setColor(QPalette::WindowText, QColor(0xff, 0xff, 0xff));
    palette.setColor(QPalette::Base, QColor(0x24, 0x24, 0x24));
    palette.setColor(QPalette::Text, QColor(0xff, 0xff, 0xff));
  } else {
    palette.setColor(QPalette::Window, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::WindowText, QColor(0x00, 0x00, 0x00));
    palette.setColor(QPalette::Base, QColor(0xff, 0xff, 0xff));
    palette.setColor(QPalette::Text, QColor(0x00, 0x00, 0x00));
  }
  palette.setColor(QPalette::Highlight, QColor(0xea, 0x49, 0x28));
  return palette;
}

// The theme of this window only; windows other than the main one follow the
// main window's choice through the "theme" event.
void apply_theme_mode(WindowContext& ctx, ThemeMode mode) {
  ctx.themeMode = mode;
  if (ctx.shell) ctx.shell->setThemeMode(mode);
}

}  // namespace

ThemeMode getThemeModePreference(WindowContext& ctx) {
  auto b = ctx.bind();
  if (!b) return ThemeMode::system;
  return mode_from_text((*b)->mainGetLocalOption(QStringLiteral("theme")).value_or(QString()));
}

QCoro::Task<void> updateSystemWindowTheme(WindowContext& ctx) {
  const auto mode = getThemeModePreference(ctx);
  if (mode == ThemeMode::system) co_return;
  co_await ctx.platformChannel().changeSystemWindowTheme(mode == ThemeMode::dark ? SystemWindowTheme::dark
                                                                                : SystemWindowTheme::light);
}

void _registerEventHandler(WindowContext& ctx) {
  if (ctx.currentDesktopType == DesktopType::main) return;
  auto& ffi = ctx.platformFFI();
  ffi.registerEventHandler(QStringLiteral("theme"), QStringLiteral("theme"),
                           [&ctx](PlatformFFI::Event event) -> QCoro::Task<void> {
                             const auto dark = event.value(QLatin1String("dark"));
                             if (dark.isUndefined()) co_return;
                             apply_theme_mode(ctx, mode_from_text(dark.toString()));
                           });
  ffi.registerEventHandler(QStringLiteral("language"), QStringLiteral("language"),
                           [&ctx](PlatformFFI::Event) -> QCoro::Task<void> {
                             reloadCurrentWindow(ctx);
                             co_return;
                           });
}

QCoro::Task<void> initEnv(WindowContext& ctx, QString appType) {
  co_await ctx.platformFFI().init(std::move(appType));
  co_await initGlobalFFI(ctx);
  _registerEventHandler(ctx);
  co_await updateSystemWindowTheme(ctx);
}

AppShell::AppShell(WindowContext& ctx, QString title, PageFactory firstPage, ThemeMode mode, QWidget* parent)
    : QWidget(parent), ctx_(ctx), title_(std::move(title)), first_page_(std::move(firstPage)), mode_(mode) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  setAutoFillBackground(true);
  setPalette(palette_for(mode_));
  rebuild();
}

void AppShell::setThemeMode(ThemeMode mode) {
  mode_ = mode;
  setPalette(palette_for(mode_));
}

void AppShell::rebuild() {
  delete page_;
  // An empty box stands in while there is no content.
  page_ = first_page_ ? first_page_() : nullptr;
  if (!page_) page_ = new QWidget;
  layout()->addWidget(page_);
}

App::App(WindowContext& ctx, PageFactory firstPage)
    : AppShell(ctx, [&ctx] {
        auto b = ctx.bind();
        return b ? (*b)->mainGetAppNameSync().value_or(QString::fromUtf8(kAppName)) : QString::fromUtf8(kAppName);
      }(),
               std::move(firstPage), ctx.themeMode) {}

void App::onPlatformBrightnessChanged(bool dark) {
  if (getThemeModePreference(ctx_) != ThemeMode::system) return;
  const auto mode = dark ? ThemeMode::dark : ThemeMode::light;
  setThemeMode(mode);
  if (ctx_.currentDesktopType != DesktopType::main) return;
  if (auto b = ctx_.bind()) {
    // Reported, not awaited.
    [[maybe_unused]] auto reported = (*b)->mainChangeTheme(dark ? QStringLiteral("dark") : QStringLiteral("light"));
  }
}

void App::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ThemeChange) onPlatformBrightnessChanged(system_is_dark());
  AppShell::changeEvent(event);
}

AppShell& _runApp(WindowContext& ctx, const QString& title, AppShell::PageFactory firstPage, ThemeMode mode) {
  auto* shell = new AppShell(ctx, title, std::move(firstPage), mode);
  ctx.shell = shell;
  ctx.engine.window()->setWindowTitle(title);
  ctx.engine.window()->set_content(shell);
  return *shell;
}

App& runMainShell(WindowContext& ctx, AppShell::PageFactory firstPage) {
  auto* app = new App(ctx, std::move(firstPage));
  ctx.shell = app;
  ctx.engine.window()->setWindowTitle(app->title());
  ctx.engine.window()->set_content(app);
  return *app;
}

void reloadCurrentWindow(WindowContext& ctx) {
  if (ctx.shell) ctx.shell->rebuild();
}

}  // namespace ui
