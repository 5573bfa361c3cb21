/*
 * Works out the scale and offset at which the remote image is drawn and brings its hidden parts
 * into view. updateViewStyle fetches the style, measures the area, settles the scale and then
 * derives the offset from it; moveDesktopMouse later shifts that offset. Scroll bars and edge
 * scrolling work on the two ScrollControllers instead: a move is pushed to the attached view and
 * the hidden fractions are read back. edgeScrollMouse bumps the pointer out of the edge band or,
 * failing that, leaves the movement to a ticker that calls performEdgeScroll. The model's
 * coroutines hold a QPointer to it, as it may be destroyed while they wait.
 */
#include "models/canvas_model.h"

#include <QDebug>
#include <QTimer>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "base/scale.h"
#include "base/shared_state.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/window_context.h"
#include "models/state_model.h"

namespace ui {

QString toString(ScrollStyle style) {
  switch (style) {
    case ScrollStyle::scrollbar:
      return QStringLiteral("scrollbar");
    case ScrollStyle::scrolledge:
      return QStringLiteral("scrolledge");
    case ScrollStyle::scrollauto:
      break;
  }
  return QStringLiteral("scrollauto");
}

std::expected<ScrollStyle, QString> scrollStyleFromString(const QString& text) {
  if (text == QLatin1String("scrollbar")) return ScrollStyle::scrollbar;
  if (text == QLatin1String("scrollauto")) return ScrollStyle::scrollauto;
  if (text == QLatin1String("scrolledge")) return ScrollStyle::scrolledge;
  return std::unexpected(QStringLiteral("Unknown ScrollStyle string value: '") + text + QStringLiteral("'"));
}

// Each size is rounded to hundredths before comparing: 100.001 equals 100.004, but 100.004 and
// 100.006 differ because they round to different hundredths. updateViewStyle relies on this to
// skip needless work.
bool operator==(const ViewStyle& a, const ViewStyle& b) {
  return a.style == b.style && std::lround(a.width * 100) == std::lround(b.width * 100) &&
         std::lround(a.height * 100) == std::lround(b.height * 100) && a.displayWidth == b.displayWidth &&
         a.displayHeight == b.displayHeight;
}

double ViewStyle::scale() const {
  if (style != QLatin1String("adaptive")) return 1.0;
  if (width == 0 || height == 0 || displayWidth == 0 || displayHeight == 0) return 1.0;
  // The smaller ratio lets both sides fit: a 1920 x 1080 display in a 960 x 720 area gives
  // min(0.5, 0.67) = 0.5.
  return std::min(width / displayWidth, height / displayHeight);
}

// ctx and session are kept as references and must outlive the model, while the session id is
// copied once here.
CanvasModel::CanvasModel(WindowContext& ctx, const SessionFacts& session, BumpMouse bumpMouse)
    : ctx_(ctx), session_(session), bumpMouse_(std::move(bumpMouse)), sessionId_(session.sessionId()) {}

CanvasModel::WindowMetrics CanvasModel::currentMetrics() const {
  if (windowMetrics) return windowMetrics();
  QWidget* window = ctx_.engine.window();
  // The default QSizeF is invalid (-1 x -1); getSize turns it into 0 x 0.
  if (!window) return {};
  return {QSizeF(window->size()), window->devicePixelRatioF()};
}

double CanvasModel::windowBorderWidth() const { return stateGlobal(ctx_).windowBorderWidth(); }

double CanvasModel::tabBarHeight() const { return stateGlobal(ctx_).tabBarHeight(); }

bool CanvasModel::cursorEmbedded() const { return session_.peerInfo().cursorEmbedded(); }

// With a 1000 x 700 window, a border of 2 and a tab bar of 30, the area is 996 x 666. A window
// smaller than its edges gives 0, not a negative size.
QSizeF CanvasModel::getSize() const {
  const QSizeF window = currentMetrics().size;
  return QSizeF(std::max(0.0, window.width() - windowBorderWidth() - rightToEdge()),
                std::max(0.0, window.height() - topToEdge() - bottomToEdge()));
}

int CanvasModel::getDisplayWidth() const {
  const auto rect = session_.displaysRect();
  return rect ? static_cast<int>(rect->width()) : 1080;
}

int CanvasModel::getDisplayHeight() const {
  const auto rect = session_.displaysRect();
  return rect ? static_cast<int>(rect->height()) : 720;
}

QCoro::Task<void> CanvasModel::updateViewStyle(bool refreshMousePos) {
  Q_UNUSED(refreshMousePos);  // the input model sends the pointer again once it maps positions
  QPointer<CanvasModel> self(this);
  auto bridge = bind(ctx_);
  if (!bridge) co_return;
  auto answer = co_await (*bridge)->sessionGetViewStyle(sessionId_);
  // Without an answer the current geometry stays as it is.
  if (!self || !answer || !answer->has_value()) co_return;
  const QString style = **answer;

  updateSize();
  const int dw = getDisplayWidth();
  const int dh = getDisplayHeight();
  const ViewStyle v{style, size_.width(), size_.height(), dw, dh};
  const bool custom = style == QLatin1String("custom");
  // A custom style is recomputed each time, because its factor is fetched separately and can
  // change while the style text stays the same.
  if (v == viewStyle_ && currentMetrics().devicePixelRatio == devicePixelRatio_ && !custom) co_return;
  // Has to run before viewStyle_ is overwritten, or the change of style would go unseen.
  if (style != viewStyle_.style) setScrollPercent(0, 0);
  viewStyle_ = v;
  // Final only for "adaptive"; "original" and "custom" get 1 here and their own factor below.
  scale_ = v.scale();
  if (custom) {
    // Kept aside until the model is known to outlive the wait.
    const double customScale = co_await getSessionCustomScale(ctx_, sessionId_);
    if (!self) co_return;
    scale_ = customScale;
  }
  // Read after the awaits: the window may have moved to another screen meanwhile.
  const double ratio = currentMetrics().devicePixelRatio;
  // A ratio of zero or less would spoil the divisions below.
  devicePixelRatio_ = ratio > 0 ? ratio : 1.0;
  if (style == QLatin1String("original")) {
    // One remote pixel covers one physical pixel: at a ratio of 2 the scale is 0.5 logical pixels.
    scale_ = 1.0 / devicePixelRatio_;
  } else if (custom && scale_ != 0) {
    // The custom factor is in physical pixels as well, so 1.5 at a ratio of 2 becomes 0.75.
    scale_ = scale_ / devicePixelRatio_;
  }
  // Needs the final scale_ and the fresh size_. A negative offset afterwards means that the scaled
  // image is larger than the area on that axis.
  _resetCanvasOffset(dw, dh);
  const bool overflow = x_ < 0 || y_ < 0;
  if (imageOverflow.value() != overflow) imageOverflow.set(overflow);
  emit changed();
  // Not awaited: with the style passed in, the coroutine has nothing to wait for and ends before
  // this call returns, leaving only its timers pending.
  [[maybe_unused]] auto scroll = tryUpdateScrollStyle(std::chrono::milliseconds(0), style);
}

QCoro::Task<void> CanvasModel::tryUpdateScrollStyle(std::chrono::milliseconds delay, std::optional<QString> style) {
  QPointer<CanvasModel> self(this);
  // In scrollauto the image follows the mouse, so there are no scroll fractions to refresh.
  if (scrollStyle_ == ScrollStyle::scrollauto) co_return;
  if (!style) {
    auto bridge = bind(ctx_);
    if (!bridge) co_return;
    auto answer = co_await (*bridge)->sessionGetViewStyle(sessionId_);
    if (!self || !answer || !answer->has_value()) co_return;
    style = **answer;
  }
  // An adaptive image fits the area, which leaves nothing to scroll.
  if (*style != QLatin1String("original") && *style != QLatin1String("custom")) co_return;
  // The fractions stay 0 until the timers read the controllers again. Both timers have the model
  // as context, so they are dropped if it is destroyed first.
  setScrollPercent(0, 0);
  // After the delay and one more turn of the loop, by which the view has laid
  // its scroll bars out for the new geometry.
  QTimer::singleShot(delay, this, [this] { QTimer::singleShot(0, this, [this] { updateScrollPercent(); }); });
}

QCoro::Task<std::expected<void, QString>> CanvasModel::updateScrollStyle() {
  QPointer<CanvasModel> self(this);
  auto bridge = bind(ctx_);
  if (!bridge) co_return {};
  auto answer = co_await (*bridge)->sessionGetScrollStyle(sessionId_);
  if (!self) co_return {};
  if (answer && answer->has_value()) {
    auto parsed = scrollStyleFromString(**answer);
    // An unknown text leaves the previous scroll style in place and sends no changed().
    if (!parsed) co_return std::unexpected(parsed.error());
    scrollStyle_ = *parsed;
  } else {
    scrollStyle_ = ScrollStyle::scrollauto;
  }
  if (scrollStyle_ != ScrollStyle::scrollauto) updateScrollPercent();
  emit changed();
  co_return {};
}

QCoro::Task<void> CanvasModel::initializeEdgeScrollEdgeThickness() {
  QPointer<CanvasModel> self(this);
  auto bridge = bind(ctx_);
  if (!bridge) co_return;
  auto answer = co_await (*bridge)->sessionGetEdgeScrollEdgeThickness(sessionId_);
  // Without an answer the thickness keeps its earlier value, 100 at the start.
  if (self && answer && answer->has_value()) edgeScrollEdgeThickness_ = **answer;
}

void CanvasModel::updateEdgeScrollEdgeThickness(int value) {
  edgeScrollEdgeThickness_ = value;
  emit changed();
}

namespace {

// The share of the whole content that lies before the visible part. At position 300 of 0 to 900
// with a viewport of 600 it is 300 / 1500 = 0.2; at the far end it reaches 0.6, not 1.
double hidden_fraction(const ScrollController& c) {
  if (!c.attached) return 0;
  const double before = std::max(c.position - c.minExtent, 0.0);
  const double after = std::max(c.maxExtent - c.position, 0.0);
  const double whole = before + c.viewport + after;
  return whole > 0 ? before / whole : 0;
}

}  // namespace

void CanvasModel::updateScrollPercent() {
  setScrollPercent(hidden_fraction(horizontalController), hidden_fraction(verticalController));
}

void CanvasModel::setScrollPercent(double x, double y) {
  scrollX_ = std::isfinite(x) ? x : 0;
  scrollY_ = std::isfinite(y) ? y : 0;
}

std::pair<QPointF, QPointF> CanvasModel::getScrollInfo() const {
  auto axis = [](const ScrollController& c) { return c.attached ? std::pair(c.position, c.maxExtent) : std::pair(0.0, 0.0); };
  const auto [px, mx] = axis(horizontalController);
  const auto [py, my] = axis(verticalController);
  return {QPointF(px, py), QPointF(mx, my)};
}

void CanvasModel::pushScrollPositionToUI(double x, double y) {
  // jumpTo is tested as well, since calling an empty std::function throws.
  if (horizontalController.attached && horizontalController.jumpTo) horizontalController.jumpTo(x);
  if (verticalController.attached && verticalController.jumpTo) verticalController.jumpTo(y);
}

// Centres the image: in an area 1000 wide, a 1920 display at scale 0.5 starts at 20, and at scale
// 1 at -460, with equal parts hidden on both sides.
void CanvasModel::_resetCanvasOffset(int displayWidth, int displayHeight) {
  x_ = (size_.width() - displayWidth * scale_) / 2;
  y_ = (size_.height() - displayHeight * scale_) / 2;
}

void CanvasModel::resetOffset() {
  _resetCanvasOffset(getDisplayWidth(), getDisplayHeight());
  emit changed();
}

void CanvasModel::moveDesktopMouse(double x, double y) {
  // Also before the first layout, while the size is still the invalid one.
  if (!(size_.width() > 0) || !(size_.height() > 0)) return;
  const int dw = getDisplayWidth();
  const int dh = getDisplayHeight();
  const double s = scale_;
  // A pointer outside the area (over the tab bar, past the window's edge,
  // dragging out) counts as on the area's nearest edge: its fraction of the
  // area stays within 0 and 1, so the picture never pans past its own edge.
  if (std::isfinite(x)) x = std::clamp(x, 0.0, size_.width());
  if (std::isfinite(y)) y = std::clamp(y, 0.0, size_.height());
  double dx = 0;
  double dy = 0;
  // Moves the offset to where the pointer's fraction of the area matches the same fraction of the
  // image. For an area of 1000 and an image of 1600, x = 250 gives 250 - 400 = -150, and x = 1000
  // gives -600, the right edges flush. An axis on which the image fits is left alone.
  if (dw * s > size_.width()) dx = x - dw * s * (x / size_.width()) - x_;
  if (dh * s > size_.height()) dy = y - dh * s * (y / size_.height()) - y_;
  // A pointer position that is not finite skipped the clamping above and is caught here before it
  // can reach x_ or y_.
  if (!std::isfinite(dx) || !std::isfinite(dy)) {
    qWarning().noquote() << QStringLiteral("(x,y) (%1,%2), (_x,_y) (%3,%4), _scale %5, display size (%6,%7), size %8x%9, , not finite")
                                .arg(x).arg(y).arg(x_).arg(y_).arg(s).arg(dw).arg(dh)
                                .arg(size_.width()).arg(size_.height());
    return;
  }
  // Moves below one pixel are dropped but not lost: the distance is measured from the current
  // offset each time, so it grows until a whole pixel is due.
  dx = std::trunc(dx);
  dy = std::trunc(dy);
  x_ += dx;
  y_ += dy;
  if (dx != 0 || dy != 0) emit changed();
}

namespace {

// The part of the encroachment that keeps the view inside the content.
double clamp_scroll(double delta, double position, double maximum) {
  // Position 30 with a delta of -80 gives -30, just reaching the start. The inner max keeps the
  // upper bound from falling below the lower one, which std::clamp requires.
  return std::clamp(delta, -position, std::max(maximum - position, -position));
}

// Signed depth into the edge band, 0 in the inner area. With an extent of 1000 and a thickness of
// 100, 40 gives -60, 930 gives 30 and 500 gives 0.
double encroachment(double v, double extent, double thickness) {
  if (v < thickness) return v - thickness;
  if (v >= extent - thickness) return v - (extent - thickness);
  return 0;
}

// Back out of the band, always by at least one pixel.
qint64 bump_of(double delta) {
  if (delta == 0) return 0;
  // The added half pixel rounds away from zero: 0.2 becomes -1 and 30 becomes -31, so the pointer
  // really leaves the band.
  return std::llround(-(delta + std::copysign(0.5, delta)));
}

}  // namespace

QCoro::Task<void> CanvasModel::edgeScrollMouse(double x, double y) {
  if (edgeScrollState_ == EdgeScrollState::inactive) co_return;
  if (size_.width() == 0 || size_.height() == 0) co_return;
  if (!horizontalController.attached && !verticalController.attached) co_return;
  const double t = edgeScrollEdgeThickness_;
  const double ex = encroachment(x, size_.width(), t);
  const double ey = encroachment(y, size_.height(), t);
  if (edgeScrollState_ == EdgeScrollState::armed) {
    // Entering through the band must not scroll: the pointer has to reach
    // the inner area once first.
    if (ex != 0 || ey != 0) co_return;
    edgeScrollState_ = EdgeScrollState::active;
  }
  const auto [position, maximum] = getScrollInfo();
  // Limited before the bump, so at the end of the content the delta is 0: the pointer is then left
  // where it is and the ticker stops.
  const QPointF delta(clamp_scroll(ex, position.x(), maximum.x()), clamp_scroll(ey, position.y(), maximum.y()));
  if (delta.x() == 0 && delta.y() == 0) {
    cancelEdgeScroll();
    co_return;
  }
  if (bumpMouseAvailable_ && bumpMouse_) {
    QPointer<CanvasModel> self(this);
    const bool bumped = co_await bumpMouse_(bump_of(delta.x()), bump_of(delta.y()));
    // The model may have gone during the wait; none of its members may be touched before this
    // test.
    if (!self) co_return;
    if (bumped) {
      performEdgeScroll(delta);
      co_return;
    }
  }
  // The cursor stays in the band, so the view keeps scrolling by itself.
  bumpMouseAvailable_ = false;
  if (edgeScrollFallbackState_) {
    // The delta is renewed even while the ticker runs, so the speed follows the pointer; start()
    // then does nothing.
    edgeScrollFallbackState_->delta = delta;
    edgeScrollFallbackState_->start();
  }
}

// Reads the position afresh, as it may have changed while a bump was awaited. The push comes
// before updateScrollPercent, which takes its fractions from the controllers.
void CanvasModel::performEdgeScroll(QPointF delta) {
  const auto [position, maximum] = getScrollInfo();
  const double nx = std::clamp(position.x() + delta.x(), 0.0, std::max(maximum.x(), 0.0));
  const double ny = std::clamp(position.y() + delta.y(), 0.0, std::max(maximum.y(), 0.0));
  pushScrollPositionToUI(nx, ny);
  updateScrollPercent();
  emit changed();
}

void CanvasModel::initializeEdgeScrollFallback(QObject* page) {
  // A second call replaces the earlier state, whose destructor deletes its ticker.
  edgeScrollFallbackState_ = std::make_unique<EdgeScrollFallbackState>(*this, uiClock(ctx_), page);
}

void CanvasModel::disableEdgeScroll() {
  edgeScrollState_ = EdgeScrollState::inactive;
  cancelEdgeScroll();
}

void CanvasModel::cancelEdgeScroll() {
  // Stops only the ticker; the armed or active state stays, unlike in disableEdgeScroll.
  if (edgeScrollFallbackState_) edgeScrollFallbackState_->stop();
}

EdgeScrollFallbackState::EdgeScrollFallbackState(CanvasModel& canvas, UiClock& clock, QObject* page)
    : canvas_(canvas), clock_(clock), ticker_(clock.createTimer(page)) {
  ticker_->setCallback([this] { onTick(); });
}

// The ticker's callback captures this object, so the ticker must not outlive it. If the page went
// first, the QPointer is null and the delete does nothing.
EdgeScrollFallbackState::~EdgeScrollFallbackState() { delete ticker_.data(); }

void EdgeScrollFallbackState::start() {
  // Restarting a running ticker would reset the time base and lose the time since the last tick.
  if (!ticker_ || ticker_->isActive()) return;
  nextEventIsFirst_ = true;
  startedAt_ = clock_.now();
  ticker_->start(kTickInterval, true);
}

void EdgeScrollFallbackState::stop() {
  if (ticker_) ticker_->stop();
}

bool EdgeScrollFallbackState::isRunning() const { return ticker_ && ticker_->isActive(); }

void EdgeScrollFallbackState::onTick() {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - startedAt_);
  // The first tick only sets the time base, so nothing scrolls until the second.
  if (nextEventIsFirst_) {
    lastTick_ = elapsed;
    nextEventIsFirst_ = false;
    return;
  }
  const double ms = static_cast<double>((elapsed - lastTick_).count());
  lastTick_ = elapsed;
  // Scaled by elapsed time, so late ticks catch up: a delta of 50 moves 4.8 pixels after 16 ms and
  // 30 after 100 ms. At the content's end performEdgeScroll limits the move, but the ticker runs
  // on until stopped.
  canvas_.performEdgeScroll(delta * ms * 0.1 / (1000.0 / 60.0));
}

void CanvasModel::panX(double dx) {
  x_ += dx;
  emit changed();
}

void CanvasModel::panY(double dy) {
  y_ += dy;
  emit changed();
}

void CanvasModel::updateLocalCursor() {
  // A session that may not control the peer leaves the moved flag as it is.
  if (session_.viewOnly() || !session_.keyboardPermission()) return;
  activateLocalCursor();
}

void CanvasModel::activateLocalCursor() {
  // The flag is looked up by the peer id, so setId has to come first; without a matching state
  // nothing happens.
  if (auto moved = RemoteCursorMovedState::find(ctx_, id_)) moved->set(false);
}

// Sends no changed() and keeps the size, scroll style and scroll fractions. The emptied style text
// cannot equal a fetched "adaptive" or "original", so the next updateViewStyle computes afresh.
void CanvasModel::clear() {
  x_ = 0;
  y_ = 0;
  scale_ = 1.0;
  viewStyle_ = ViewStyle{};
}

QCoro::Task<void> setCanvasConfig(WindowContext& ctx, QUuid sessionId, int currentDisplay, double xCursor,
                                  double yCursor, double xCanvas, double yCanvas, double scale) {
  auto bridge = bind(ctx);
  if (!bridge) co_return;
  // All six values go into one JSON text, so they are stored together under a single option.
  nlohmann::ordered_json record = {{"xCursor", xCursor}, {"yCursor", yCursor}, {"xCanvas", xCanvas},
                                   {"yCanvas", yCanvas}, {"scale", scale}, {"currentDisplay", currentDisplay}};
  co_await (*bridge)->sessionSetUiOption(sessionId, QStringLiteral("canvas"), QString::fromStdString(record.dump()));
}

}  // namespace ui
