#include "models/state_model.h"

#include <QDebug>

#include "common/window_context.h"
#include "common/window_ops.h"

namespace ui {

StateGlobal::StateGlobal(WindowContext& ctx) : ctx_(ctx) {}

StateGlobal& stateGlobal(WindowContext& ctx) { return ctx.state<StateGlobal>(); }

void StateGlobal::setFullscreen(bool value, bool procWnd) {
  if (value == fullscreen_) return;
  fullscreen_ = value;
  show_tab_bar_ = !value;
  procFullscreenNative(procWnd);
  emit fullscreenChanged(value);
}

void StateGlobal::procFullscreenNative(bool procWnd) {
  refreshResizeEdgeSize();
  qDebug().noquote() << QStringLiteral("fullscreen: %1, resizeEdgeSize: %2")
                            .arg(fullscreen_ ? QStringLiteral("true") : QStringLiteral("false"))
                            .arg(resize_edge_size_);
  window_border_width_ = fullscreen_ ? 0 : kWindowBorderWidth;
  if (!procWnd) return;
  if (auto* window = windowById(ctx_, windowId)) window->set_full_screen(fullscreen_);
}

double StateGlobal::refreshResizeEdgeSize() {
  resize_edge_size_ = fullscreen_ || maximized_ ? 0 : kResizeEdgeSize;
  return resize_edge_size_;
}

void StateGlobal::setMaximized(bool value) {
  if (fullscreen_ || value == maximized_) return;
  maximized_ = value;
  refreshResizeEdgeSize();
  emit maximizedChanged(value);
}

void StateGlobal::setUpdateUrl(const QString& url) {
  if (url == update_url_) return;
  update_url_ = url;
  emit updateUrlChanged(url);
}

}  // namespace ui
