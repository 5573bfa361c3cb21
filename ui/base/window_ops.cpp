#include "base/window_ops.h"

#include <QGuiApplication>
#include <QScreen>

#include "engine/engine.h"
#include "engine/plugins/multi_window_plugin.h"
#include "engine/plugins/window_manager_plugin.h"

namespace ui {

WindowOps::WindowOps(WindowContext& ctx)
    : window_(*ctx.engine.window()), wm_(ctx.engine.plugin<engine::WindowManagerPlugin>()) {}

void WindowOps::show() { wm_ ? wm_->show() : window_.show(); }

void WindowOps::hide() { wm_ ? wm_->hide() : window_.hide(); }

void WindowOps::focus() {
  if (wm_) {
    wm_->focus();
  } else {
    window_.raise();
    window_.activateWindow();
  }
}

void WindowOps::minimize() { wm_ ? wm_->minimize() : window_.showMinimized(); }

void WindowOps::restore() { wm_ ? wm_->restore() : window_.showNormal(); }

void WindowOps::set_opacity(double opacity) { wm_ ? wm_->set_opacity(opacity) : window_.setWindowOpacity(opacity); }

double WindowOps::opacity() const { return window_.windowOpacity(); }

void WindowOps::set_prevent_close(bool prevent) {
  wm_ ? wm_->set_prevent_close(prevent) : window_.set_prevent_close(prevent);
}

void WindowOps::set_title(const QString& title) { wm_ ? wm_->set_title(title) : window_.setWindowTitle(title); }

void WindowOps::set_always_on_top(bool on_top) {
  if (wm_) {
    wm_->set_always_on_top(on_top);
  } else {
    window_.setWindowFlag(Qt::WindowStaysOnTopHint, on_top);
  }
}

void WindowOps::set_size(const QSize& size) { wm_ ? wm_->set_size(size) : window_.resize(size); }

void WindowOps::set_size_of_fixed(const QSize& size) {
  if (window_.minimumSize() != window_.maximumSize()) return set_size(size);
  window_.setFixedSize(size);
}

QRect WindowOps::work_area() const {
  const QScreen* screen = window_.screen() ? window_.screen() : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

void WindowOps::move_to(const QPoint& position) { wm_ ? wm_->set_position(position) : window_.move(position); }

void WindowOps::place_top_right() {
  const QRect area = work_area();
  // A move places the frame: the system's title bar stays inside the area with the rest.
  move_to(QPoint(area.right() + 1 - window_.frameGeometry().width(), area.top()));
}

void WindowOps::place_center() { centerWindow(window_); }

void WindowOps::apply(const WindowOptions& options) {
  if (options.size) set_size(*options.size);
  if (options.alwaysOnTop) set_always_on_top(*options.alwaysOnTop);
  window_.setAttribute(Qt::WA_TranslucentBackground, options.transparentBackground);
  if (options.center) place_center();
}

engine::EngineWindow* windowById(WindowContext& ctx, std::optional<qint64> windowId) {
  if (!windowId || *windowId < 0 || *windowId == ctx.engine.window_id()) return ctx.engine.window();
  auto* mw = engine::MultiWindowPlugin::of(ctx.engine);
  auto* target = mw ? mw->engine_for(*windowId) : nullptr;
  return target ? target->window() : nullptr;
}

void centerWindow(QWidget& window) {
  const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  window.move(area.center() - QPoint(window.width() / 2, window.height() / 2));
}

}  // namespace ui
