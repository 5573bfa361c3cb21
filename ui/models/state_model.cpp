/*
 * Holds one window's state and tells observers of changes: the setters behind a change signal
 * compare with the stored value, return if it is equal, and otherwise store first and emit after.
 * Full screen and maximised also drive the resize edge and border width, which signal on their
 * own. The input source is a cache in front of the core, filled on demand, and the per-peer maps
 * are kept in memory with the object.
 */
#include "models/state_model.h"

#include <QPointer>

#include "base/window_ops.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "engine/engine.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"

namespace ui {

QString toString(SvcStatus status) {
  switch (status) {
    case SvcStatus::notReady: return QStringLiteral("SvcStatus.notReady");
    case SvcStatus::connecting: return QStringLiteral("SvcStatus.connecting");
    case SvcStatus::ready: break;
  }
  return QStringLiteral("SvcStatus.ready");
}

StateGlobal::StateGlobal(WindowContext& ctx) : ctx_(ctx) {}

StateGlobal& stateGlobal(WindowContext& ctx) { return ctx.state<StateGlobal>(); }

void raiseWindow(WindowContext& ctx) {
  WindowOps window(ctx);
  const QWidget* shown = ctx.engine.window();
  // The window pointer may be null, and then the flag alone decides. Restoring comes before
  // showing and focusing.
  if (stateGlobal(ctx).isMinimized || (shown && shown->isMinimized())) window.restore();
  window.show();
  window.focus();
}

// Both fields are stored before anything is emitted, so a slot does not see the tab bar and full
// screen disagree. The size signals from procFullscreenNative and the request to the window come
// before fullscreenChanged.
void StateGlobal::setFullscreen(bool value, bool procWnd) {
  if (value == fullscreen_) return;
  fullscreen_ = value;
  show_tab_bar_ = !value;
  procFullscreenNative(procWnd);
  emit fullscreenChanged(value);
  emit showTabBarChanged(show_tab_bar_);
}

void StateGlobal::procFullscreenNative(bool procWnd) {
  refreshResizeEdgeSize();
  debug_print(QStringLiteral("fullscreen: %1, resizeEdgeSize: %2")
                  .arg(fullscreen_ ? QStringLiteral("true") : QStringLiteral("false"))
                  .arg(resize_edge_size_));
  set_window_border_width(fullscreen_ ? 0 : kWindowBorderWidth);
  if (!procWnd) return;
  if (auto* window = windowById(ctx_, windowId)) window->set_full_screen(fullscreen_);
}

double StateGlobal::refreshResizeEdgeSize() {
  // Leaving full screen while maximized_ is still set keeps the edge at 0; it returns to 5 once
  // both are off.
  setResizeEdgeSize(fullscreen_ || maximized_ ? 0 : kResizeEdgeSize);
  return resize_edge_size_;
}

void StateGlobal::setResizeEdgeSize(double size) {
  if (size == resize_edge_size_) return;
  resize_edge_size_ = size;
  emit resizeEdgeSizeChanged(size);
}

void StateGlobal::set_window_border_width(double width) {
  if (width == window_border_width_) return;
  window_border_width_ = width;
  emit windowBorderWidthChanged(width);
}

void StateGlobal::setMaximized(bool value) {
  // A change reported during full screen is dropped, so maximized_ keeps its earlier value and
  // refreshResizeEdgeSize works with that on leaving.
  if (fullscreen_ || value == maximized_) return;
  maximized_ = value;
  refreshResizeEdgeSize();
  emit maximizedChanged(value);
}

void StateGlobal::setSvcStatus(SvcStatus status) {
  if (status == svc_status_) return;
  svc_status_ = status;
  emit svcStatusChanged(status);
}

void StateGlobal::setVideoConnCount(int count) {
  if (count == video_conn_count_) return;
  video_conn_count_ = count;
  emit videoConnCountChanged(count);
}

void StateGlobal::setFocused(bool focused) {
  if (focused == focused_) return;
  focused_ = focused;
  emit focusedChanged(focused);
}

void StateGlobal::setUpdateUrl(const QString& url) {
  if (url == update_url_) return;
  update_url_ = url;
  emit updateUrlChanged(url);
}

QString StateGlobal::getInputSource(bool force) {
  // An empty cache counts as not asked yet, so an empty answer makes the next call ask again.
  if (!force && !input_source_.isEmpty()) return input_source_;
  if (auto b = bind(ctx_)) {
    if (auto answer = (*b)->mainGetInputSource()) input_source_ = *answer;
  }
  return input_source_;
}

QCoro::Task<void> StateGlobal::setInputSource(QUuid sessionId, QString value) {
  auto b = bind(ctx_);
  if (!b) co_return;
  // This object may be destroyed while the core is awaited, so its members are touched afterwards
  // only if the pointer still holds.
  QPointer<StateGlobal> self(this);
  co_await (*b)->mainSetInputSource(sessionId, value);
  if (self) getInputSource(true);
}

void StateGlobal::setRelativeMouseModeState(const QString& peerId, bool active) {
  // A peer's first entry emits even for false, since the map itself changed; later only a
  // different value does.
  auto [it, added] = relative_mouse_mode_.try_emplace(peerId, active);
  if (!added) {
    if (it->second == active) return;
    it->second = active;
  }
  emit relativeMouseModeStateChanged();
}

void StateGlobal::removeRelativeMouseModeState(const QString& peerId) {
  if (relative_mouse_mode_.erase(peerId) > 0) emit relativeMouseModeStateChanged();
}

void StateGlobal::resetLastResolutionGroupValues(const QString& peerId) {
  last_resolution_group_values_[peerId] = {};
}

void StateGlobal::setLastResolutionGroupValue(const QString& peerId, int display, std::optional<QString> value) {
  // Creates the peer's map when it is missing. A stored absent text reads back the same as no
  // entry.
  last_resolution_group_values_[peerId][display] = std::move(value);
}

std::optional<QString> StateGlobal::getLastResolutionGroupValue(const QString& peerId, int display) const {
  auto peer = last_resolution_group_values_.find(peerId);
  if (peer == last_resolution_group_values_.end()) return std::nullopt;
  auto value = peer->second.find(display);
  return value == peer->second.end() ? std::nullopt : value->second;
}

bool isInputSourceUi(WindowContext& ctx) {
  return stateGlobal(ctx).getInputSource() == QLatin1String("Input source 2");
}

}  // namespace ui
