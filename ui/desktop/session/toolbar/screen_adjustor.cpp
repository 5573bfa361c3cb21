/*
 * Resizes the session window so that the remote image fits it at its present scale. The
 * constructor fills a table of platform functions, and the rest of the class reaches the screen
 * and window geometry through it. The check for the menu and the adjustment itself share one frame
 * computation, so the entry is offered when that computation finds a frame. Both refresh the
 * stored screen first, because the computation gives nothing without it. Since the work waits on
 * the core and on timers, the session is checked again after the waits.
 */
#include "desktop/session/toolbar/remote_toolbar_menus.h"

#include <QScreen>

#include <algorithm>

#include "base/common.h"
#include "base/platform_channel.h"
#include "base/shared_state.h"
#include "base/ui_clock.h"
#include "base/window_ops.h"
#include "bridge/corvalis_impl.h"
#include "desktop/session/toolbar/remote_toolbar_menus_internal.h"
#include "engine/method_channel.h"
#include "ground/debug_print.h"
#include "models/canvas_model.h"
#include "models/model.h"
#include "models/state_model.h"

namespace ui {

// The new size is the image plus the extra space plus what the frame has beyond the view; it is
// centred on the old frame and then moved inside the screen. Frame 1000x800 at 0,0 with view
// 1000x760, image 1280x720 and no extra gives 1280x760. On a 1920x1040 screen at 0,0 the centred
// left of -140 becomes 0 and the top is 20.
std::optional<QRectF> adjustedFrameFor(QRectF frame, QSizeF viewSize, QSizeF image, QSizeF extra, QRectF screen) {
  const double dW = frame.width() - viewSize.width();
  const double dH = frame.height() - viewSize.height();
  const double w = image.width() + extra.width() + dW;
  const double h = image.height() + extra.height() + dH;
  // A view may exceed its frame by a tenth at most, which allows for rounding; beyond that the two
  // sizes don't belong together.
  if (dW < -0.1 || dH < -0.1) return std::nullopt;
  if (w < 300 || h < 300) return std::nullopt;
  if (w > screen.width() || h > screen.height()) return std::nullopt;
  double left = std::max(frame.left() + (frame.width() - w) / 2, screen.left());
  double top = std::max(frame.top() + (frame.height() - h) / 2, screen.top());
  // Moving back from the right or bottom edge can't cross the left or top one, since the size was
  // checked against the screen above.
  if (left + w > screen.right()) left = screen.right() - w;
  if (top + h > screen.bottom()) top = screen.bottom() - h;
  return QRectF(left, top, w, h);
}

// The functions capture the window context and not this object, so the context must outlive them.
// They look the window up at each call, and one that is gone gives an empty answer or false.
ScreenAdjustor::ScreenAdjustor(FFI& ffi, std::function<void()> exitFullscreen)
    : ffi_(&ffi), exitFullscreen_(std::move(exitFullscreen)) {
  WindowContext* ctx = &ffi.context();
  platform_.currentScreen = [ctx]() -> std::optional<ScreenInfo> {
    QWidget* window = engineWindowOf(*ctx);
    QScreen* screen = window ? window->screen() : nullptr;
    if (!screen) {
      debug_print(QStringLiteral("Failed to get current window screen: no screen"));
      return std::nullopt;
    }
    return ScreenInfo{QRectF(screen->geometry()), QRectF(screen->availableGeometry()), screen->devicePixelRatio()};
  };
  platform_.windowFrame = [ctx]() -> std::optional<QRectF> {
    QWidget* window = windowById(*ctx, stateGlobal(*ctx).windowId);
    if (!window || window->isHidden()) return std::nullopt;
    // In Qt, geometry() and setGeometry() both leave out the system's window decoration, so the
    // frame read here and the one written back mean the same area.
    return QRectF(window->geometry());
  };
  platform_.setWindowFrame = [ctx](const QRectF& frame) {
    QWidget* window = windowById(*ctx, stateGlobal(*ctx).windowId);
    if (!window) return false;
    window->setGeometry(frame.toRect());
    return true;
  };
  platform_.isMaximized = [ctx]() -> std::optional<bool> {
    QWidget* window = windowById(*ctx, stateGlobal(*ctx).windowId);
    if (!window) return std::nullopt;
    return window->isMaximized();
  };
  platform_.fullscreenWorkArea = [ctx]() -> QCoro::Task<std::optional<std::vector<double>>> {
    WindowContext* c = ctx;
    const QString method = QStringLiteral("getMacOSWorkAreaSize");
    auto call = platformChannel(*c).channel().invoke(method);
    const engine::MethodReply reply = co_await std::move(call);
    if (!reply.is_success()) co_return std::nullopt;
    const QVariantList list = reply.value.toList();
    // A failed call, another count or a value that is not a number all give no area, and
    // effectiveScreenFrame() then has no frame to offer for a full-screen menu.
    if (list.size() != 2) co_return std::nullopt;
    std::vector<double> out;
    for (const QVariant& v : list) {
      bool ok = false;
      const double d = v.toDouble(&ok);
      if (!ok) co_return std::nullopt;
      out.push_back(d);
    }
    co_return out;
  };
}

QWidget* ScreenAdjustor::viewOf(QWidget* view) const {
  if (view) return view->window();
  return ffi_ ? engineWindowOf(ffi_->context()) : nullptr;
}

// A failed lookup clears the earlier screen, which is why callers test screen_ after this call.
void ScreenAdjustor::updateScreen() { screen_ = platform_.currentScreen ? platform_.currentScreen() : std::nullopt; }

std::optional<bool> ScreenAdjustor::isWindowMaximized() const {
  return platform_.isMaximized ? platform_.isMaximized() : std::nullopt;
}

bool ScreenAdjustor::isFullscreen() const { return ffi_ && stateGlobal(ffi_->context()).fullscreen(); }

// The menu asks while the window may still be full screen, so the work area then limits the
// visible frame side by side: 1920x1080 visible with an area of 1920x1055 gives 1920x1055. The
// visible frame is copied before the wait because updateScreen() may replace the screen meanwhile.
QCoro::Task<std::optional<QRectF>> ScreenAdjustor::effectiveScreenFrame(bool forMenu) {
  if (!screen_) co_return std::nullopt;
  const QRectF visible = screen_->visibleFrame;
  if (!(forMenu && isFullscreen())) co_return visible;
  if (!platform_.fullscreenWorkArea) co_return std::nullopt;
  auto asking = platform_.fullscreenWorkArea();
  const auto area = co_await std::move(asking);
  if (!area || area->size() != 2) co_return std::nullopt;
  co_return QRectF(visible.left(), visible.top(), std::min((*area)[0], visible.width()),
                   std::min((*area)[1], visible.height()));
}

QCoro::Task<std::optional<QRectF>> ScreenAdjustor::adjustedWindowFrame(QSizeF viewSize, bool forMenu) {
  if (!screen_ || !ffi_) co_return std::nullopt;
  const auto frame = platform_.windowFrame ? platform_.windowFrame() : std::nullopt;
  if (!frame) {
    debug_print(QStringLiteral("Failed to get frame of window %1, it may be hidden")
                    .arg(stateGlobal(ffi_->context()).windowId));
    co_return std::nullopt;
  }
  const CanvasModel& canvas = ffi_->canvasModel();
  QSizeF extra;
  if (forMenu && isFullscreen()) {
    // A menu check in full screen uses this fixed allowance in place of the canvas's edges. The
    // adjustment itself passes forMenu as false and reads the edges.
    extra = QSizeF(2, 30);
  } else {
    extra = QSizeF(canvas.leftToEdge() + canvas.rightToEdge(), canvas.topToEdge() + canvas.bottomToEdge());
  }
  // The image as drawn: a 1920x1080 display at scale 0.5 needs 960x540.
  const QSizeF image(canvas.getDisplayWidth() * canvas.scale(), canvas.getDisplayHeight() * canvas.scale());
  QPointer<FFI> guard = ffi_;
  auto effective = effectiveScreenFrame(forMenu);
  const auto screen = co_await std::move(effective);
  // Frame, edges and image were all read before the wait, so just the session's life needs
  // checking here.
  if (!screen || !guard) co_return std::nullopt;
  co_return adjustedFrameFor(*frame, viewSize, image, extra, *screen);
}

// A dry run of the adjustment: the frame is computed and dropped, and its existence is the answer.
// It also needs the "original" view style and a remote count of exactly 1; a missing count means
// no.
QCoro::Task<bool> ScreenAdjustor::isWindowCanBeAdjusted(QPointer<QWidget> view) {
  QPointer<FFI> f = ffi_;
  if (!f) co_return false;
  QWidget* v = viewOf(view);
  if (!v) co_return false;
  const QSizeF viewSize(v->size());
  auto reading = readText(f, &CorvalisImpl::sessionGetViewStyle);
  const QString style = co_await std::move(reading);
  if (!f) co_return false;
  auto count = RemoteCountState::find(f->context());
  if (style != QLatin1String("original") || !count || count->value() != 1) co_return false;
  updateScreen();
  if (!screen_) co_return false;
  auto computing = adjustedWindowFrame(viewSize, true);
  const auto frame = co_await std::move(computing);
  co_return frame.has_value();
}

QCoro::Task<void> ScreenAdjustor::doAdjustWindow(QPointer<QWidget> view) {
  QPointer<FFI> f = ffi_;
  if (!f) co_return;
  QPointer<QWidget> v = viewOf(view);
  if (!v) co_return;
  updateScreen();
  if (!screen_) co_return;
  // Read before leaving full screen, as the state may have changed right after.
  const bool wasFullscreen = isFullscreen();
  if (exitFullscreen_) exitFullscreen_();
  if (wasFullscreen) {
    // The window needs time to leave full screen, and its size and screen are read again only
    // afterwards. A wait that was cut short ends the adjustment.
    auto sleeping = uiClock(f->context()).sleep(f.data(), std::chrono::milliseconds(700));
    const bool waited = co_await sleeping;
    if (!waited || !f || !v) co_return;
    updateScreen();
  }
  auto computing = adjustedWindowFrame(QSizeF(v->size()), false);
  const auto frame = co_await std::move(computing);
  if (!frame || !f) co_return;
  if (!platform_.setWindowFrame || !platform_.setWindowFrame(*frame)) co_return;
  // Recorded once the frame was really set; a failed resize leaves the stored state alone.
  stateGlobal(f->context()).setMaximized(false);
}

QWidget* ScreenAdjustor::adjustWindowSection(QWidget* view) {
  QPointer<FFI> f = ffi_;
  QPointer<QWidget> v = view;
  // The section and its entry keep the adjustor while they wait on it.
  auto rows = [](std::shared_ptr<ScreenAdjustor> self, QPointer<FFI> f,
                 QPointer<QWidget> v) -> QCoro::Task<std::vector<PopupMenuEntry*>> {
    std::vector<PopupMenuEntry*> out;
    auto checking = self->isWindowCanBeAdjusted(v);
    const bool can = co_await std::move(checking);
    // The divider comes with the button, so a refused check leaves an empty section without a
    // stray line.
    if (!can || !f) co_return out;
    auto* button = new remote_toolbar::MenuButton(
        *f,
        [self, v] {
          [[maybe_unused]] auto task = [](std::shared_ptr<ScreenAdjustor> self, QPointer<QWidget> v) -> QCoro::Task<void> {
            auto adjusting = self->doAdjustWindow(v);
            co_await std::move(adjusting);
          }(self, v);
        },
        rowLabel(translate(f->context(), QStringLiteral("Adjust Window"))));
    button->setObjectName(QStringLiteral("adjustWindow"));
    out.push_back(button);
    out.push_back(divider());
    co_return out;
  };
  // shared_from_this() needs the adjustor to be owned by a shared_ptr already; without one it
  // throws.
  return asyncSection(QStringLiteral("adjustWindowSection"), rows(shared_from_this(), f, v));
}

}  // namespace ui
