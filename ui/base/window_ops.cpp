#include "base/window_ops.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <memory>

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

namespace {

// Whether the window manager has told the window how big its frame is.
bool frame_known(const QWidget& window) {
  const QWindow* native = window.windowHandle();
  return native && !native->frameMargins().isNull();
}

// Where the frame's top-left corner goes for the frame to sit in the area's top-right corner.
// The native window's frame is the one to read: the widget's copy of it lags behind.
QPoint top_right_of(const QWidget& window) {
  const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect();
  const QWindow* native = window.windowHandle();
  const int width = native ? native->frameGeometry().width() : window.frameGeometry().width();
  return {area.right() + 1 - width, area.top()};
}

// How long a window just shown may take to get its frame where it was asked to go.
constexpr int kFrameWaitMs = 5000;
constexpr int kFramePollMs = 25;

}  // namespace

void WindowOps::place_top_right() {
  // A move places the frame: the system's title bar stays inside the area with the rest.
  move_to(top_right_of(window_));
  if (!window_.isVisible()) return;
  // A window mapped a moment ago has no frame yet, or one the window manager is still putting
  // back: the move above then placed its client area, and the title bar would hang off the
  // screen. Nothing tells when the frame is settled; a few polls are cheap and end with the window.
  QPointer<QWidget> window(&window_);
  auto* poll = new QTimer(&window_);
  auto waited = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, poll, [window, poll, waited] {
    *waited += kFramePollMs;
    if (!window || !window->isVisible() || *waited > kFrameWaitMs) return poll->deleteLater();
    if (!frame_known(*window)) return;
    // The client area's place, worked out from the frame's: a frame position is translated by
    // margins the window system may still be changing, the client's is taken as it is.
    QWindow* native = window->windowHandle();
    const QMargins margins = native->frameMargins();
    const QPoint client = top_right_of(*window) + QPoint(margins.left(), margins.top());
    if (native->position() == client) return poll->deleteLater();
    native->setPosition(client);
  });
  poll->start(kFramePollMs);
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
