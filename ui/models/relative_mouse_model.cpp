/*
 * Turns pointer motion over a session's image into relative moves for the peer. Switching on is
 * asynchronous: setRelativeMouseMode asks the host, and enableFlow completes the change when the
 * answer is yes and still current. Motion then comes from the host through _onNativeMouseDelta, or
 * from widget positions through handleRelativeMouseMove, which batches deltas and has the cursor
 * put back to the image centre near an edge. Turning off goes through switchOff wherever it
 * starts. Models of one window share a record of which of them holds the host.
 */
#include "models/relative_mouse_model.h"

#include <QDebug>
#include <QVariantMap>
#include <QWidget>

#include <algorithm>
#include <coroutine>
#include <cstdint>
#include <exception>

#include "base/common.h"
#include "base/platform_channel.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "engine/method_channel.h"
#include "engine/plugins/multi_window_plugin.h"
#include "ground/json_read.h"
#include "ground/window_context.h"
#include "models/event_record.h"

namespace ui {

namespace {

using namespace std::chrono_literals;

void relLog(const QString& text) { qDebug().noquote() << QString::fromLatin1("[RelMouse] ") + text; }

// Resumes after `delay` on the window's clock. The timer has no owner so that
// the coroutine always resumes; the caller checks what still exists.
struct ClockDelay {
  UiClock& clock;
  std::chrono::milliseconds delay;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    clock.singleShot(nullptr, delay, [handle] { handle.resume(); });
  }
  void await_resume() const noexcept {}
};

nlohmann::json enableMarker() {
  return {{"relative_mouse_mode", "1"}, {"type", "move_relative"}, {"x", "0"}, {"y", "0"}};
}
nlohmann::json disableMarker() { return {{"relative_mouse_mode", "0"}}; }
// Numbers travel as texts, like the other values of these messages: a move by 3 and -2 carries x
// "3" and y "-2".
nlohmann::json relativeMove(int dx, int dy) {
  return {{"type", "move_relative"}, {"x", std::to_string(dx)}, {"y", std::to_string(dy)}};
}

// A JSON string literal for `text`.
QString quotedText(const QString& text) { return to_qstring(nlohmann::json(text.toStdString()).dump()); }

// Keeps the keys in the order they were given: the peer reads the map, but
// the log and the tests read the text.
QString encodeOrdered(const nlohmann::json& msg, const QStringList& order) {
  QStringList parts;
  QStringList keys = order;
  if (msg.is_object()) {
    // Keys outside the given order are appended, not lost, so modifiers added by a callback still
    // reach the peer. The JSON object yields them sorted by name.
    for (const auto& [key, value] : msg.items()) {
      if (!keys.contains(to_qstring(key))) keys << to_qstring(key);
    }
  }
  for (const auto& key : keys) {
    const std::string name = key.toStdString();
    if (!eventHas(msg, name.c_str())) continue;
    parts << quotedText(key) + QLatin1Char(':') + quotedText(eventString(msg, name.c_str()));
  }
  return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

const QStringList kKeyOrder{QString::fromLatin1("relative_mouse_mode"), QString::fromLatin1("type"), QString::fromLatin1("buttons"),
                            QString::fromLatin1("x"),
                            QString::fromLatin1("y"),
                            QString::fromLatin1("ctrl"),
                            QString::fromLatin1("shift"),
                            QString::fromLatin1("alt"),
                            QString::fromLatin1("command")};

// Each name belongs to a single bit, so a combination such as 3, left and right together, has
// none.
std::optional<QString> buttonName(int bits) {
  switch (bits) {
    case 1: return QString::fromLatin1("left");
    case 2: return QString::fromLatin1("right");
    case 4: return QString::fromLatin1("wheel");
    case 8: return QString::fromLatin1("back");
    case 16: return QString::fromLatin1("forward");
    default: return std::nullopt;
  }
}

}  // namespace

RelativeMouseWindowState& relativeMouseWindowState(WindowContext& ctx) {
  return ctx.state<RelativeMouseWindowState>();
}

RelativeMouseModel::RelativeMouseModel(WindowContext& ctx, QUuid sessionId, Observable<bool>& enabled,
                                       Callbacks callbacks)
    : ctx_(ctx), sessionId_(sessionId), enabled_(enabled), cb_(std::move(callbacks)) {}

void RelativeMouseModel::toast(const QString& text, std::optional<QPointF> alignment) {
  if (cb_.toast) cb_.toast(text, alignment);
}

RelativeMouseModel::~RelativeMouseModel() = default;

bool RelativeMouseModel::permitted() const {
  // A missing permission callback counts as denied, a missing camera callback as an ordinary
  // session.
  return (cb_.keyboardPermission && cb_.keyboardPermission()) && !(cb_.isViewCamera && cb_.isViewCamera());
}

void RelativeMouseModel::runOnDisabled() {
  if (onDisabled) onDisabled();
}

void RelativeMouseModel::fireAndForget(QCoro::Task<void> task) {
  // The wrapper keeps the task in its own frame until it ends. QCoro tasks start at once, so the
  // work up to its first real wait is done before this method returns.
  auto runner = [](QCoro::Task<void> t) -> QCoro::Task<void> { co_await std::move(t); };
  [[maybe_unused]] auto started = runner(std::move(task));
}

bool RelativeMouseModel::isSupported() const {
  const auto platform = cb_.peerPlatform ? cb_.peerPlatform() : std::nullopt;
  // An unknown platform is not refused here and goes on to the version check.
  if (platform == QString::fromLatin1("Linux")) return false;
  const QString version = cb_.peerVersion ? cb_.peerVersion() : QString();
  // Without a version the peer cannot be shown to be new enough, so it counts as unsupported.
  if (version.isEmpty()) return false;
  return versionCmp(ctx_, version, QString::fromLatin1("1.4.5")) >= 0;
}

bool RelativeMouseModel::isNativeRelativeMouseModeActive() const {
  return relativeMouseWindowState(ctx_).activeNativeModel == this;
}

// --- Sending.

QCoro::Task<bool> RelativeMouseModel::_sendMouseMessageToSession(nlohmann::json msg, bool disableRelativeOnError,
                                                                 bool bypassKeyboardPerm) {
  const bool keyboard = cb_.keyboardPermission && cb_.keyboardPermission();
  // The bypass lifts only the keyboard check, not the camera check below. switchOff uses it so
  // that the peer still learns of the end after the permission has been withdrawn.
  if (!keyboard && !bypassKeyboardPerm) co_return false;
  if (cb_.isViewCamera && cb_.isViewCamera()) co_return false;
  // The model may be destroyed while the send is pending; after the wait nothing of it may be
  // touched before this pointer is checked.
  QPointer<RelativeMouseModel> self(this);
  if (cb_.addModifiers) msg = cb_.addModifiers(std::move(msg));
  const QString json = encodeOrdered(msg, kKeyOrder);
  auto bridge = bind(ctx_);
  QString error;
  if (!bridge) {
    error = bridge.error().message;
  } else {
    auto sent = co_await (*bridge)->sessionSendMouse(sessionId_, json);
    if (!self) co_return false;
    if (sent) co_return true;
    error = sent.error().message;
  }
  relLog(QString::fromLatin1("Error sending mouse message: ") + error);
  // The sends that switchOff itself starts pass false for this flag, so their failure cannot
  // switch off again.
  if (disableRelativeOnError && enabled()) switchOff();
  co_return false;
}

// --- Switching.

bool RelativeMouseModel::setRelativeMouseMode(bool on) {
  // Turning off is never refused, and it runs in full even when the mode is not on, which also
  // cancels an enable still under way.
  if (!on) {
    switchOff();
    return true;
  }
  // A missing permission is refused silently, while the two refusals below tell the user why.
  if (!permitted()) return false;
  // The size is needed for the lock centre and the edge test.
  if (!imageRegionSize_) {
    toast(translate(ctx_, QString::fromLatin1("rel-mouse-not-ready-tip")));
    return false;
  }
  if (!isSupported()) {
    toast(translate(ctx_, QString::fromLatin1("rel-mouse-not-supported-peer-tip")));
    return false;
  }
  requested_ = true;
  const int generation = ++enableGeneration_;
  fireAndForget(enableFlow(generation));
  // True means that the request is on its way; the mode itself is on only after the host has
  // agreed.
  return true;
}

QCoro::Task<void> RelativeMouseModel::enableFlow(int generation) {
  QPointer<RelativeMouseModel> self(this);
  const bool native = co_await _enableNativeRelativeMouseMode();
  if (!self || disposed_) co_return;
  // If on (1) and off (2) come before the answer, 1 no longer matches and the host is released. If
  // a further on (3) followed, requested_ is true again and the host is left on for that newer
  // request.
  if (generation != enableGeneration_) {
    // Superseded. When nothing newer wants the mode on, the host must not
    // keep it on for us either.
    if (native && !requested_) co_await _disableNativeRelativeMouseMode();
    co_return;
  }
  if (native) _completeEnableRelativeMouseMode();
}

void RelativeMouseModel::toggleRelativeMouseMode() {
  const auto now = uiClock(ctx_).now();
  if (lastToggleTime_) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *lastToggleTime_);
    // The same as elapsed < kToggleDebounce in whole milliseconds. A rejected toggle does not
    // renew lastToggleTime_, so repeated presses cannot block the shortcut for longer than one
    // interval.
    if (elapsed.count() <= kToggleDebounce.count() - 1) return;
  }
  lastToggleTime_ = now;
  setRelativeMouseMode(!enabled());
}

void RelativeMouseModel::initHostChannel(WindowContext& ctx) {
  auto& state = relativeMouseWindowState(ctx);
  if (state.hostChannelInitialized) return;
  state.hostChannelInitialized = true;
  engine::MethodChannel& channel = platformChannel(ctx).channel();
  state.hostChannel = &channel;
  // The handler captures the window's record and not a model, so each delta goes to whichever
  // model holds the host at that moment.
  channel.set_method_call_handler([&state](const engine::MethodCall& call, engine::ReplyFn reply) {
    if (call.method == QLatin1String("onMouseDelta")) {
      const QVariantMap args = call.arguments.toMap();
      const QVariant dx = args.value(QString::fromLatin1("dx"));
      const QVariant dy = args.value(QString::fromLatin1("dy"));
      if (state.activeNativeModel && engine::is_integer(dx) && engine::is_integer(dy)) {
        state.activeNativeModel->_onNativeMouseDelta(dx.toLongLong(), dy.toLongLong());
      }
    }
    if (reply) reply(engine::MethodReply::success());
  });
}

QCoro::Task<bool> RelativeMouseModel::_enableNativeRelativeMouseMode() {
  auto& state = relativeMouseWindowState(ctx_);
  if (!state.hostChannel) initHostChannel(ctx_);
  // Checked before asking, so that a second model does not disturb the holder; a repeated request
  // by the holder itself passes.
  if (state.activeNativeModel && state.activeNativeModel != this) {
    relLog(QString::fromLatin1("Another model already has native relative mouse mode active"));
    co_return false;
  }
  QPointer<RelativeMouseModel> self(this);
  const QString method = QString::fromLatin1("enableNativeRelativeMouseMode");
  const auto reply = co_await state.hostChannel->invoke(method);
  if (!self) co_return false;
  if (!reply.is_success()) {
    const QString error = reply.kind == engine::MethodReply::Kind::error ? reply.code + QString::fromLatin1(": ") + reply.message
                                                                          : QString::fromLatin1("not implemented");
    relLog(QString::fromLatin1("Failed to enable native relative mouse mode: ") + error);
    co_return false;
  }
  // A successful reply is not enough: the host must answer with the boolean true.
  if (reply.value.typeId() != QMetaType::Bool || !reply.value.toBool()) co_return false;
  // Another model may have taken the host while the answer was on its way.
  if (state.activeNativeModel && state.activeNativeModel != this) co_return false;
  state.activeNativeModel = this;
  co_return true;
}

QCoro::Task<void> RelativeMouseModel::_disableNativeRelativeMouseMode() {
  auto& state = relativeMouseWindowState(ctx_);
  if (!state.hostChannel || state.activeNativeModel != this) co_return;
  // Given up at once: a new holder may take the host while we wait.
  state.activeNativeModel = nullptr;
  const QString method = QString::fromLatin1("disableNativeRelativeMouseMode");
  // After this wait only the local reply is read, so the call may finish when the model is already
  // gone.
  const auto reply = co_await state.hostChannel->invoke(method);
  if (!reply.is_success()) {
    relLog(QString::fromLatin1("Failed to disable native relative mouse mode: ") + reply.code + QString::fromLatin1(": ") +
           reply.message);
  }
}

void RelativeMouseModel::_completeEnableRelativeMouseMode() {
  // Set before anything is sent, since motion is dropped while the flag is false.
  enabled_.set(true);
  toast(translate(ctx_, QString::fromLatin1("rel-mouse-exit-{Cmd+G}-tip")), QPointF(0, 0));
  // The pointer is a parameter and not a capture: parameters are copied into the coroutine's
  // frame, while captures would die with the temporary lambda at the first wait.
  fireAndForget([](QPointer<RelativeMouseModel> self) -> QCoro::Task<void> {
    // Passing false keeps the mode on when the marker cannot be sent; the failure is only logged.
    const bool sent = co_await self->_sendMouseMessageToSession(enableMarker(), false);
    if (!sent && self) relLog(QString::fromLatin1("Failed to send enable marker: not sent"));
  }(this));
}

void RelativeMouseModel::_resetState() {
  if (flushTimer_) flushTimer_->stop();
  // Movement that was counted but not yet flushed goes out now. The pair is zeroed before the
  // send, so a later flush cannot repeat it.
  if (pendingDx_ != 0 || pendingDy_ != 0) {
    const int dx = std::exchange(pendingDx_, 0);
    const int dy = std::exchange(pendingDy_, 0);
    fireAndForget([](QPointer<RelativeMouseModel> self, int dx, int dy) -> QCoro::Task<void> {
      co_await self->_sendMouseMessageToSession(relativeMove(dx, dy), false);
    }(this, dx, dy));
  }
  accumulator_.reset();
  pointerLockCenterLocal_.reset();
  pointerLockCenterScreen_.reset();
  pointerRegionTopLeft_.reset();
  // Without a last position the next session of the mode starts from a fresh baseline and not with
  // a jump from where this one ended.
  lastPointerPosition_.reset();
  skipNextDelta_ = false;
  if (cb_.setPointerInside) cb_.setPointerInside(false);
}

void RelativeMouseModel::switchOff() {
  requested_ = false;
  // A pending enable answer is superseded: it must not switch the mode on.
  ++enableGeneration_;
  fireAndForget([](QPointer<RelativeMouseModel> self) -> QCoro::Task<void> {
    co_await self->_sendMouseMessageToSession(disableMarker(), false, true);
  }(this));
  fireAndForget(_disableNativeRelativeMouseMode());
  _resetState();
  // Cleared before onDisabled runs, so that the callback already sees the mode off.
  enabled_.set(false);
  runOnDisabled();
}

// --- Movement.

void RelativeMouseModel::_onNativeMouseDelta(qint64 dx, qint64 dy) {
  if (!enabled()) return;
  // Host deltas skip the accumulator and the flush timer and go out one message each. They are
  // clamped because the message takes int: 3000000000 becomes 2147483647 and does not wrap.
  fireAndForget([](QPointer<RelativeMouseModel> self, int dx, int dy) -> QCoro::Task<void> {
    co_await self->_sendMouseMessageToSession(relativeMove(dx, dy));
  }(this, static_cast<int>(std::clamp<qint64>(dx, INT32_MIN, INT32_MAX)),
                                                               static_cast<int>(std::clamp<qint64>(dy, INT32_MIN, INT32_MAX))));
}

bool RelativeMouseModel::handleRelativeMouseMove(QPointF localPosition) {
  if (!enabled()) return false;
  // The event is consumed but not used: the host already reports the same motion, and counting
  // both would double it.
  if (isNativeRelativeMouseModeActive()) return true;
  fireAndForget(_ensurePointerLockEngaged());
  if (skipNextDelta_) {
    // The cursor was just put back to the centre. A jump from x 750 to 400 would otherwise reach
    // the peer as a move of -350, so this position only becomes the new baseline.
    skipNextDelta_ = false;
    lastPointerPosition_ = localPosition;
  } else {
    std::optional<QPointF> delta;
    // The first position after a reset has nothing to be compared with and sends nothing.
    if (lastPointerPosition_) delta = localPosition - *lastPointerPosition_;
    lastPointerPosition_ = localPosition;
    if (delta && !delta->isNull()) sendRelativeMouseMove(delta->x(), delta->y());
  }
  return true;
}

void RelativeMouseModel::sendRelativeMouseMove(double dx, double dy) {
  // Nothing is queued until the accumulator returns whole steps.
  const auto due = accumulator_.add(dx, dy);
  if (!due) return;
  pendingDx_ += due->dx;
  pendingDy_ += due->dy;
  if (!flushTimer_) {
    flushTimer_ = uiClock(ctx_).createTimer(this);
    flushTimer_->setCallback([this] { _flushPendingDelta(); });
  }
  // A running timer is not restarted, so steady motion is summed into the pending pair but cannot
  // keep postponing the flush.
  if (!flushTimer_->isActive()) flushTimer_->start(kFlushInterval, false);
}

void RelativeMouseModel::_flushPendingDelta() {
  if (pendingDx_ == 0 && pendingDy_ == 0) return;
  const int dx = std::exchange(pendingDx_, 0);
  const int dy = std::exchange(pendingDy_, 0);
  fireAndForget([](QPointer<RelativeMouseModel> self, int dx, int dy) -> QCoro::Task<void> {
    const bool sent = co_await self->_sendMouseMessageToSession(relativeMove(dx, dy));
    // Recentring waits for a successful send, as a failed one may have ended the mode.
    if (sent && self) self->_recenterIfNearEdge();
  }(this, dx, dy));
}

int RelativeMouseModel::calculateEdgeThreshold(QSizeF size) {
  const double smaller = std::min(size.width(), size.height());
  // A tenth of the shorter side, held between 20 and 100: 800 by 600 gives 60, a side of 150 gives
  // 20 and one of 3000 gives 100.
  return static_cast<int>(std::clamp(smaller / 10, 20.0, 100.0));
}

void RelativeMouseModel::_recenterIfNearEdge() {
  if (!lastPointerPosition_ || !imageRegionSize_) return;
  const double t = calculateEdgeThreshold(*imageRegionSize_);
  const QPointF p = *lastPointerPosition_;
  // For 800 by 600 the threshold is 60, so x 745 or y 50 triggers a recentring while x 730 does
  // not.
  if (p.x() < t || p.x() > imageRegionSize_->width() - t || p.y() < t || p.y() > imageRegionSize_->height() - t) {
    fireAndForget(_recenterMouse());
  }
}

QCoro::Task<void> RelativeMouseModel::_recenterMouse() {
  // One retry loop at a time; requests made while it waits are dropped.
  if (recentering_) co_return;
  if (!enabled() || !(cb_.getPointerInside && cb_.getPointerInside()) || !pointerLockCenterScreen_) co_return;
  recentering_ = true;
  QPointer<RelativeMouseModel> self(this);
  for (int attempt = 1; attempt <= kRecenterAttempts; ++attempt) {
    // Asked again on each attempt, because the pointer may leave or the mode may end during the
    // delay.
    if (!enabled() || !(cb_.getPointerInside && cb_.getPointerInside()) || !pointerLockCenterScreen_) {
      recentering_ = false;
      co_return;
    }
    auto bridge = bind(ctx_);
    bool moved = false;
    if (bridge) {
      auto answer = (*bridge)->mainSetCursorPosition(static_cast<int32_t>(pointerLockCenterScreen_->x()),
                                                      static_cast<int32_t>(pointerLockCenterScreen_->y()));
      // An unreachable bridge, a failed call and an answer of false all count as a failed attempt.
      moved = answer && *answer;
    }
    if (moved) {
      // Makes handleRelativeMouseMove take the next position as a baseline and not as movement.
      skipNextDelta_ = true;
      recentering_ = false;
      co_return;
    }
    // No wait follows the last attempt, so there is one delay fewer than there are attempts.
    if (attempt < kRecenterAttempts) {
      co_await ClockDelay{uiClock(ctx_), kRecenterRetryDelay};
      if (!self) co_return;
    }
  }
  // Released before the mode ends, or a later activation could never recentre.
  recentering_ = false;
  switchOff();
  toast(translate(ctx_, QString::fromLatin1("rel-mouse-lock-failed-tip")));
}

QCoro::Task<void> RelativeMouseModel::_ensurePointerLockEngaged() {
  if (!enabled()) co_return;
  if (cb_.setPointerInside) cb_.setPointerInside(true);
  // Once both centres are known a move only marks the pointer as inside, which keeps the call made
  // on every move cheap.
  if (pointerLockCenterLocal_ && pointerLockCenterScreen_) co_return;
  co_await centreAndRecenter();
}

QCoro::Task<void> RelativeMouseModel::centreAndRecenter() {
  QPointer<RelativeMouseModel> self(this);
  // The centre must be computed first, since _recenterMouse does nothing without a screen
  // position. If the update ends the mode, the enabled() check there stops the rest.
  co_await updatePointerLockCenter();
  if (!self) co_return;
  co_await _recenterMouse();
}

// --- Buttons and geometry.

namespace {
// The peer's button message for a toolkit mouse event; none for anything but
// a press or release of exactly one button.
std::optional<nlohmann::json> buttonMessage(const nlohmann::json& mouseEvent) {
  const QString type = eventString(mouseEvent, "type");
  QString peerType;
  if (type == QLatin1String("mousedown")) {
    peerType = QString::fromLatin1("down");
  } else if (type == QLatin1String("mouseup")) {
    peerType = QString::fromLatin1("up");
  } else {
    return std::nullopt;
  }
  const nlohmann::json& bits = eventField(mouseEvent, "buttons");
  // A mousedown with buttons 2 becomes type "down" with buttons "right"; 0 or a combination such
  // as 3 has no name and yields no message.
  const auto name = bits.is_number() ? buttonName(intOf(bits)) : std::nullopt;
  if (!name) return std::nullopt;
  return nlohmann::json{{"type", peerType.toStdString()}, {"buttons", name->toStdString()}};
}
}  // namespace

QCoro::Task<void> RelativeMouseModel::sendRelativeMouseButton(nlohmann::json mouseEvent) {
  if (!enabled()) co_return;
  // A click can come before any movement, so it engages the lock as well.
  fireAndForget(_ensurePointerLockEngaged());
  auto message = buttonMessage(mouseEvent);
  if (!message) co_return;
  co_await _sendMouseMessageToSession(std::move(*message));
}

void RelativeMouseModel::updatePointerRegionTopLeftGlobal(QPointF position, QPointF localPosition) {
  // The same point in both systems gives the region's origin: (500,400) less (120,80) is
  // (380,320).
  pointerRegionTopLeft_ = position - localPosition;
}

void RelativeMouseModel::updateImageWidgetSize(QSizeF size) {
  // Stored with the mode off too, because setRelativeMouseMode refuses to start without a size.
  imageRegionSize_ = size;
  if (enabled()) pointerLockCenterLocal_ = QPointF(size.width() / 2, size.height() / 2);
}

QCoro::Task<void> RelativeMouseModel::updatePointerLockCenter() {
  // Whatever is missing below, be it window ID, frame, image size or view, ends the mode, as the
  // cursor cannot be held without a centre.
  auto endIfOn = [this] {
    if (enabled()) switchOff();
  };
  if (!ctx_.currentWindowId) {
    endIfOn();
    co_return;
  }
  auto* windows = engine::MultiWindowPlugin::of(ctx_.engine);
  const auto frame = windows ? windows->frame(*ctx_.currentWindowId) : std::nullopt;
  if (!frame || frame->width() <= 0 || frame->height() <= 0) {
    endIfOn();
    co_return;
  }
  if (!imageRegionSize_) {
    endIfOn();
    co_return;
  }
  pointerLockCenterLocal_ = QPointF(imageRegionSize_->width() / 2, imageRegionSize_->height() / 2);
  QWidget* view = ctx_.engine.window();
  if (!view) {
    relLog(QString::fromLatin1("No view available for coordinate calculation"));
    endIfOn();
    co_return;
  }
  const double ratio = view->devicePixelRatioF();
  if (pointerRegionTopLeft_ && ratio > 0) {
    // The frame's height beyond the view's is taken as lying above the content. A frame at
    // (100,50) with height 830, a view of height 800, a region at (0,40) and a local centre of
    // (500,380) give (600, 50 + 30 + 420), that is (600,500).
    const QPointF p = *pointerRegionTopLeft_ + *pointerLockCenterLocal_;
    const double physicalHeight = view->height() * ratio;
    pointerLockCenterScreen_ =
        QPointF(frame->left() + p.x(), frame->top() + (frame->height() - physicalHeight / ratio) + p.y());
  } else {
    // Without a known region the middle of the whole window frame stands in.
    pointerLockCenterScreen_ = QPointF(frame->left() + frame->width() / 2.0, frame->top() + frame->height() / 2.0);
  }
}

void RelativeMouseModel::onEnterOrLeaveImage(bool entered) {
  if (!enabled()) return;
  if (cb_.setPointerInside) cb_.setPointerInside(entered);
  // With the host in charge the cursor needs no recentring, so only the inside flag changes.
  if (entered && !isNativeRelativeMouseModeActive()) fireAndForget(centreAndRecenter());
}

void RelativeMouseModel::onWindowFocus() {
  if (!enabled()) return;
  if (isNativeRelativeMouseModeActive()) {
    if (cb_.setPointerInside) cb_.setPointerInside(false);
    return;
  }
  if (!imageRegionSize_) {
    switchOff();
    return;
  }
  // The window may have moved, so the centre is computed again, but the cursor is not moved:
  // _recenterMouse requires the pointer to be inside, which the next move or entry reports.
  if (cb_.setPointerInside) cb_.setPointerInside(false);
  fireAndForget(updatePointerLockCenter());
}

void RelativeMouseModel::onWindowBlur() {
  if (!enabled()) return;
  // The mode stays on; marking the pointer as outside stops a waiting recentring from pulling the
  // cursor back.
  if (cb_.setPointerInside) cb_.setPointerInside(false);
}

bool RelativeMouseModel::handleKeyEvent(quint64 logicalKey, bool keyDown, bool isRepeat, bool alt, bool command,
                                        bool ctrl) {
  Q_UNUSED(alt);
  Q_UNUSED(ctrl);
  // The peer never saw the exit shortcut's key-down; its key-up would reach
  // it as a stray release.
  if (!keyDown && !isRepeat && swallowKeyUp_ == logicalKey) {
    swallowKeyUp_.reset();
    return true;
  }
  // Comes after the key-up check, because by then the shortcut has switched the mode off and this
  // line would let the release through.
  if (!permitted() || !enabled()) return false;
  if (!keyDown || isRepeat) return false;
  constexpr quint64 kKeyG = 0x67;
  if (logicalKey != kKeyG || !command) return false;
  // Remembers the key so that its release is swallowed too; auto-repeats are not.
  swallowKeyUp_ = logicalKey;
  setRelativeMouseMode(false);
  return true;
}

void RelativeMouseModel::dispose() {
  if (disposed_) return;
  // Set first, so that an enable answer arriving later ends in enableFlow without turning the mode
  // on. Call dispose() before destroying the model, since the destructor does not hand the host
  // back.
  disposed_ = true;
  imageRegionSize_.reset();
  lastToggleTime_.reset();
  switchOff();
  // Dropped only after switchOff, which still calls it one last time.
  onDisabled = nullptr;
}

}  // namespace ui
