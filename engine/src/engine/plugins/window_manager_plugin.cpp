/*
 * Drives one window on behalf of the UI, passing each request on to the window it was built with.
 * The only state kept here is whether the window is still hidden from launch; visibility, prevent
 * close and geometry are read back from the window itself. The host calls hide_at_launch() first,
 * and show(), focus() or restore() ends that phase.
 */
#include "engine/plugins/window_manager_plugin.h"

namespace engine {

WindowManagerPlugin::WindowManagerPlugin(EngineWindow& window) : window_(window) {
  // Signal to signal: the window decides when a close is held back, and this only passes the news
  // on.
  connect(&window_, &EngineWindow::closeRequested, this, &WindowManagerPlugin::closeRequested);
}

void WindowManagerPlugin::hide_at_launch() {
  hidden_at_launch_ = true;
  window_.hide();
}

void WindowManagerPlugin::show() {
  hidden_at_launch_ = false;
  window_.show();
}

// Leaves the launch flag alone, so a later hide is not mistaken for the hidden start.
void WindowManagerPlugin::hide() { window_.hide(); }
bool WindowManagerPlugin::is_visible() const { return window_.isVisible(); }

void WindowManagerPlugin::focus() {
  // Goes through show() so that focusing also clears the launch flag.
  show();
  window_.raise();
  window_.activateWindow();
}

bool WindowManagerPlugin::is_focused() const { return window_.isActiveWindow(); }
void WindowManagerPlugin::minimize() { window_.showMinimized(); }

void WindowManagerPlugin::restore() {
  // showNormal() makes a hidden window visible too, so the launch flag has to go here as well.
  hidden_at_launch_ = false;
  window_.showNormal();
}

bool WindowManagerPlugin::is_minimized() const { return window_.isMinimized(); }
void WindowManagerPlugin::close() { window_.close(); }
void WindowManagerPlugin::set_prevent_close(bool prevent) { window_.set_prevent_close(prevent); }
bool WindowManagerPlugin::is_prevent_close() const { return window_.prevent_close(); }
void WindowManagerPlugin::set_title(const QString& title) { window_.setWindowTitle(title); }
void WindowManagerPlugin::set_opacity(double opacity) { window_.setWindowOpacity(opacity); }

void WindowManagerPlugin::set_always_on_top(bool on_top) {
  // Read before the flag changes, since afterwards the window is hidden either way. A window that
  // was hidden stays hidden.
  const bool visible = window_.isVisible();
  window_.setWindowFlag(Qt::WindowStaysOnTopHint, on_top);
  if (visible) window_.show();  // changing flags hides a window
}

bool WindowManagerPlugin::is_always_on_top() const {
  return window_.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void WindowManagerPlugin::set_size(const QSize& size) { window_.resize(size); }
QSize WindowManagerPlugin::size() const { return window_.size(); }
void WindowManagerPlugin::set_position(const QPoint& position) { window_.move(position); }
QPoint WindowManagerPlugin::position() const { return window_.pos(); }
void WindowManagerPlugin::set_bounds(const QRect& bounds) { window_.setGeometry(bounds); }
QRect WindowManagerPlugin::bounds() const { return window_.geometry(); }
void WindowManagerPlugin::set_full_screen(bool full_screen) { window_.set_full_screen(full_screen); }
bool WindowManagerPlugin::is_full_screen() const { return window_.isFullScreen(); }

}  // namespace engine
