// The trackpad, touch and mobile-peer side of InputModel: trackpad pan and
// pinch with their fling, the touch messages of "Android" peers, the touch
// region's wheel steps and relative moves, and the mobile hardware keys.

#include <cmath>
#include <coroutine>

#include "base/common.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/json_read.h"
#include "ground/window_context.h"
#include "models/event_record.h"
#include "models/input_model.h"
#include "models/relative_mouse_model.h"

namespace ui {

namespace {

using namespace std::chrono_literals;

const QString kAndroid = QStringLiteral("Android");
const QString kLinux = QStringLiteral("Linux");
const QString kWindows = QStringLiteral("Windows");

// Units of a Linux peer's pan per trackpad delta unit.
constexpr double kLinuxPanFactor = 0.06;
// Windows deltas and the fling threshold are both scaled by this, so the same finger movement
// starts a fling on a Windows peer as on any other.
constexpr double kWindowsPanFactor = 2.5;
// The share of the fling speed kept at each tick. A speed of 10 falls below 1 at the 76th tick, so
// such a fling fades out after about 2.3 seconds.
constexpr double kFlingDecay = 0.97;
constexpr auto kFlingTick = 30ms;

// Rounds towards zero, so movement in both directions is treated alike: 1.9 gives 1 and -1.9 gives
// -1.
qint64 trunc64(double v) { return static_cast<qint64>(std::trunc(v)); }

// A JSON string literal for `text`.
QString quoted(const QString& text) { return to_qstring(nlohmann::json(text.toStdString()).dump()); }

// A whole number in decimal; 0 for anything else.
QString integer_text(const nlohmann::json& value) {
  if (value.is_number_integer()) return QString::number(value.get<qint64>());
  return QString::number(intOf(value));
}

// Suspends the coroutine for `span` on the window's clock; it never resumes
// when `owner` goes first.
struct ClockWait {
  UiClock& clock;
  QObject* owner;
  std::chrono::milliseconds span;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    UiTimer* timer = clock.createTimer(owner);
    // The callback holds copies of the timer and the handle, not of this object, because the
    // resumed coroutine may end and take its frame with it. The timer is still running its own
    // callback here, so it is released with deleteLater().
    timer->setCallback([timer, h] {
      timer->deleteLater();
      h.resume();
    });
    timer->start(span, false);
  }
  void await_resume() const noexcept {}
};

}  // namespace

nlohmann::json InputModel::PointerEventToCore::toJson() const {
  // The modifier keys go into the outer object, beside "k" and "v", when modify() is applied to
  // the result.
  return {{"k", kind.toStdString()}, {"v", {{"t", type.toStdString()}, {"v", value}}}};
}

namespace {

// The compact text of a touch message with the held modifiers after "k" and
// "v" (a JSON object would sort them in front).
QString pointerText(const InputModel::PointerEventToCore& event, const nlohmann::json& modifiers) {
  QString value;
  if (event.value.is_object()) {
    value = QStringLiteral("{\"x\":%1,\"y\":%2}")
                .arg(integer_text(eventField(event.value, "x")), integer_text(eventField(event.value, "y")));
  } else {
    value = integer_text(event.value);
  }
  // The outer brace stays open here so that the modifiers can follow "v"; a zoom with no modifiers
  // ends as {"k":"touch","v":{"t":"scale","v":250}}. Filling the three places in one arg() call
  // keeps a percent sign inside a text from being taken for a place.
  QString out = QStringLiteral("{\"k\":%1,\"v\":{\"t\":%2,\"v\":%3}").arg(quoted(event.kind), quoted(event.type), value);
  for (const char* key : {"ctrl", "shift", "alt", "command"}) {
    // Only the presence of the key counts, since modify() adds a key just for the modifiers that
    // are held.
    if (eventHas(modifiers, key)) out += QStringLiteral(",\"%1\":\"true\"").arg(QLatin1String(key));
  }
  return out + QLatin1Char('}');
}

// Compact text of text values in the given key order, then the modifiers.
QString mouseText(const std::vector<std::pair<QString, QString>>& fields, const nlohmann::json& modifiers) {
  // Numbers are written as quoted text too: one wheel step with ctrl held ends in
  // "type":"wheel","y":"-1","ctrl":"true".
  QString out = QStringLiteral("{");
  bool first = true;
  for (const auto& [key, value] : fields) {
    if (!first) out += QLatin1Char(',');
    first = false;
    out += quoted(key) + QLatin1Char(':') + quoted(value);
  }
  for (const char* key : {"ctrl", "shift", "alt", "command"}) {
    if (eventHas(modifiers, key)) out += QStringLiteral(",\"%1\":\"true\"").arg(QLatin1String(key));
  }
  return out + QLatin1Char('}');
}

}  // namespace

// --- Trackpad pan and pinch.

void InputModel::onPointerPanZoomStart(const PanZoomEvent& event) {
  // Updates report the scale since the start of the gesture, so the baseline goes back to 1. A
  // fling still running from the gesture before sees the flag at its next tick and ends there.
  lastZoomScale_ = 1;
  flingCancelled_ = true;
  if (isViewCamera() || session_.viewOnly()) return;
  if (peerPlatform() == kAndroid) {
    touchPanPosition_ = event.position;
    [[maybe_unused]] auto task = handlePointerEvent(QStringLiteral("pan_start"), event.position);
  }
}

void InputModel::onPointerPanZoomUpdate(const PanZoomEvent& event) {
  if (isViewCamera() || session_.viewOnly()) return;
  const auto platform = peerPlatform();
  const bool android = platform == kAndroid;
  if (!android) {
    // The change since the last update in thousandths: going from 1.0 to 1.25 sends 250, and going
    // back sends -250. An update that zooms sends no pan.
    const qint64 z = trunc64((event.scale - lastZoomScale_) * 1000);
    lastZoomScale_ = event.scale;
    if (z != 0) {
      _sendPointer(PointerEventToCore{QStringLiteral("touch"), QStringLiteral("scale"), z}.toJson());
      return;
    }
  }
  QPointF d = event.panDelta * trackpadSpeedInner;
  if (platform == kWindows) d *= kWindowsPanFactor;
  // A pan that is mostly along one axis is locked to it.
  const double a = std::abs(d.x());
  const double b = std::abs(d.y());
  if (!(a < 0.2 && b < 0.2)) {
    // The larger axis must be at least 1.6 times the other: (3, 5) becomes (0, 5), while (4, 5)
    // stays diagonal. Deltas under 0.2 on both axes are too small to show a direction and are left
    // as they are.
    if (b >= 1.6 * a) {
      d.setX(0);
    } else if (a >= 1.6 * b) {
      d.setY(0);
    }
  }
  // Kept before rounding and before the Linux factor, because _flingTick() applies that factor
  // itself.
  lastPanDelta_ = d;
  qint64 x = 0;
  qint64 y = 0;
  if (platform == kLinux) {
    // At this factor most deltas are below one unit, so fractions are carried over: two deltas of
    // 10 add 0.6 each, and the second one sends 1 and leaves 0.2.
    linuxPanRemainder_ += d * kLinuxPanFactor;
    x = trunc64(linuxPanRemainder_.x());
    y = trunc64(linuxPanRemainder_.y());
    linuxPanRemainder_ -= QPointF(x, y);
  } else {
    x = trunc64(d.x());
    y = trunc64(d.y());
    if (x == 0 && y == 0) {
      // A slow pan still moves by one unit along its main axis.
      const auto unit = [](double v) -> qint64 { return v > 0.1 ? 1 : v < -0.1 ? -1 : 0; };
      // (0.4, 0.3) truncates to nothing and is sent as (1, 0). With equal sizes the vertical axis
      // is taken, and a main axis of 0.1 or less sends nothing.
      if (std::abs(d.x()) > std::abs(d.y())) {
        x = unit(d.x());
      } else {
        y = unit(d.y());
      }
    }
  }
  if (x == 0 && y == 0) return;
  if (android) {
    [[maybe_unused]] auto task = handlePointerEvent(QStringLiteral("pan_update"), QPointF(x, y));
  } else {
    _sendTrackpad(static_cast<int>(x), static_cast<int>(y));
  }
}

void InputModel::onPointerPanZoomEnd(const PanZoomEvent& event) {
  if (isViewCamera()) return;
  const auto platform = peerPlatform();
  if (platform == kAndroid) {
    [[maybe_unused]] auto task = handlePointerEvent(QStringLiteral("pan_end"), event.position);
    return;
  }
  // Updates skip a change of 0, so a 0 stands for the end of the gesture. It is sent after a plain
  // pan as well.
  _sendPointer(PointerEventToCore{QStringLiteral("touch"), QStringLiteral("scale"), 0}.toJson());
  // The order matters: this stops a pending tick but also sets the cancel flag, which must be
  // cleared again or _scheduleFling() would refuse the new fling.
  cancelTrackpadFling();
  flingCancelled_ = false;
  // The last delta carries the same speed and platform factors, so the limit is 2 units of raw
  // finger movement at every speed. At normal speed a Windows peer has a limit of 5, which a raw
  // delta of 3 passes as 7.5.
  double threshold = trackpadSpeedInner * 2;
  if (platform == kWindows) threshold *= kWindowsPanFactor;
  if (std::abs(lastPanDelta_.x()) > threshold || std::abs(lastPanDelta_.y()) > threshold) {
    flingRunning_ = true;
    _scheduleFling(lastPanDelta_.x(), lastPanDelta_.y());
  }
  // Cleared so that a following gesture without a pan does not fling with this one's speed.
  lastPanDelta_ = QPointF();
}

void InputModel::cancelTrackpadFling() {
  flingCancelled_ = true;
  if (flingTimer_) flingTimer_->stop();
}

bool InputModel::flingTickPending() const { return flingTimer_ && flingTimer_->isActive(); }

void InputModel::_scheduleFling(double vx, double vy) {
  if (isViewCamera()) return;
  if ((vx == 0 && vy == 0) || flingCancelled_) {
    flingRunning_ = false;
    return;
  }
  // The velocity waits here for the tick, which slows it down, sends it and calls this method
  // again. One timer, made at the first fling, serves all later ones.
  flingVelocity_ = QPointF(vx, vy);
  if (!flingTimer_) {
    flingTimer_ = uiClock(ctx_).createTimer(this);
    flingTimer_->setCallback([this] { _flingTick(); });
  }
  flingTimer_->start(kFlingTick, false);
}

void InputModel::_flingTick() {
  if (flingCancelled_) {
    flingRunning_ = false;
    return;
  }
  const QPointF v = flingVelocity_ * kFlingDecay;
  const bool linux = peerPlatform() == kLinux;
  // The Linux factor applies to the sent step only, while the decay goes on with the full speed:
  // 100 slows to 97 and sends 5. Fractions are dropped here, so a Linux fling ends once the speed
  // is below about 17.
  const qint64 x = trunc64(linux ? v.x() * kLinuxPanFactor : v.x());
  const qint64 y = trunc64(linux ? v.y() * kLinuxPanFactor : v.y());
  if (x != 0 || y != 0) {
    _sendTrackpad(static_cast<int>(x), static_cast<int>(y));
    _scheduleFling(v.x(), v.y());
  } else {
    flingRunning_ = false;
  }
}

// Sends one pan or fling step. Unlike wheel steps and relative moves, it carries no modifier keys,
// and without a bridge the step is dropped.
void InputModel::_sendTrackpad(int x, int y) {
  auto bridge = bind(ctx_);
  if (!bridge) return;
  const QString text = QStringLiteral("{\"type\": \"trackpad\", \"x\": \"%1\", \"y\": \"%2\"}").arg(x).arg(y);
  [[maybe_unused]] auto task = (*bridge)->sessionSendMouse(sessionId_, text);
}

void InputModel::_sendPointer(const nlohmann::json& msg) {
  if (isViewCamera()) return;
  auto bridge = bind(ctx_);
  if (!bridge) return;
  // The message is taken apart and written anew to get its key order right. Scale messages come
  // here without modifiers, touch messages after modify() has added them.
  const nlohmann::json& inner = eventField(msg, "v");
  PointerEventToCore event{eventString(msg, "k"), eventString(inner, "t"), eventField(inner, "v")};
  [[maybe_unused]] auto task = (*bridge)->sessionSendPointer(sessionId_, pointerText(event, msg));
}

// --- Touch messages of "Android" peers.

QCoro::Task<void> InputModel::handlePointerEvent(QString type, QPointF position) {
  const bool update = type == QLatin1String("pan_update");
  // A pan update carries a delta: the check looks at where the pan is now.
  QPointF checked = position;
  if (update) {
    // The delta is added before the check, so the tracked position follows the finger even while
    // the peer's user holds the pointer. A start at (100, 50) and a delta of (3, -2) give (103,
    // 48).
    touchPanPosition_ += position;
    checked = touchPanPosition_;
  } else {
    touchPanPosition_ = position;
  }
  if (touchCheckPeerControlProtected(checked.x(), checked.y())) co_return;
  qint64 x = 0;
  qint64 y = 0;
  if (update) {
    x = trunc64(position.x());
    y = trunc64(position.y());
  } else {
    const bool isMove = type == QLatin1String("pan_start") || type == QLatin1String("pan_end");
    // Start and end are mapped as moves. A position with no remote point sends nothing.
    const auto point = handlePointerDevicePos(QStringLiteral("touch"), isMove, type, position.x(), position.y(), 0,
                                              false, true, false);
    if (!point) co_return;
    x = trunc64(point->x());
    y = trunc64(point->y());
  }
  const nlohmann::json value{{"x", x}, {"y", y}};
  nlohmann::json msg = modify(PointerEventToCore{QStringLiteral("touch"), type, value}.toJson());
  _sendPointer(msg);
}

// Mouse and touch share one last position, so that a touch right after a
// mouse move is judged against it.
bool InputModel::touchCheckPeerControlProtected(double x, double y) { return _checkPeerControlProtected(x, y); }

// --- The touch region's operations.

QCoro::Task<void> InputModel::scroll(int steps) {
  if (isViewCamera()) co_return;
  auto bridge = bind(ctx_);
  if (!bridge) co_return;
  const QString text = mouseText({{QStringLiteral("id"), session_.peerId()},
                                  {QStringLiteral("type"), QStringLiteral("wheel")},
                                  {QStringLiteral("y"), QString::number(steps)}},
                                 modify(nlohmann::json::object()));
  co_await (*bridge)->sessionSendMouse(sessionId_, text);
}

QCoro::Task<void> InputModel::sendMobileRelativeMouseMove(double dx, double dy) {
  if (!keyboardPerm() || isViewCamera()) co_return;
  if (!relativeMouse_->isSupported() || !relativeMouseMode.value()) co_return;
  // Fractions are kept between calls so that slow drags still move the pointer: three moves of 0.4
  // send nothing, nothing, then 1, leaving 0.2.
  touchRelativeRemainderX_ += dx;
  touchRelativeRemainderY_ += dy;
  const qint64 ix = trunc64(touchRelativeRemainderX_);
  const qint64 iy = trunc64(touchRelativeRemainderY_);
  touchRelativeRemainderX_ -= ix;
  touchRelativeRemainderY_ -= iy;
  if (ix == 0 && iy == 0) co_return;
  auto bridge = bind(ctx_);
  if (!bridge) co_return;
  const QString text = mouseText({{QStringLiteral("type"), QStringLiteral("move_relative")},
                                  {QStringLiteral("x"), QString::number(ix)},
                                  {QStringLiteral("y"), QString::number(iy)}},
                                 modify(nlohmann::json::object()));
  co_await (*bridge)->sessionSendMouse(sessionId_, text);
}

// --- Mobile hardware and navigation keys.

QCoro::Task<void> InputModel::tapHidKey(int usage) {
  // The model may be destroyed during the key handling or the wait, so it is checked before each
  // further use.
  QPointer<InputModel> self(this);
  newKeyboardMode(QStringLiteral("ui_key"), static_cast<quint32>(usage), true);
  if (!self) co_return;
  co_await ClockWait{uiClock(ctx_), this, 100ms};
  if (!self) co_return;
  newKeyboardMode(QStringLiteral("ui_key"), static_cast<quint32>(usage), false);
}

// Home is a short tap of the wheel button; onMobileApps() holds the same button for half a second.
QCoro::Task<void> InputModel::onMobileHome() { return tap(MouseButtons::wheel); }

QCoro::Task<void> InputModel::onMobileBack() {
  // Peers older than 1.3.8 get a right click instead of the back button. A closed session has no
  // version to ask for, and this default selects the back button.
  QString version = QStringLiteral("1.3.8");
  if (!session_.closed()) version = peerVersion();
  if (versionCmp(ctx_, version, QStringLiteral("1.3.8")) < 0) {
    return tap(MouseButtons::right);
  }
  return tap(MouseButtons::back);
}

QCoro::Task<void> InputModel::onMobileApps() {
  QPointer<InputModel> self(this);
  co_await sendMouse(QStringLiteral("down"), MouseButtons::wheel);
  // If the model is gone after the press or during the hold, the release is not sent.
  if (!self) co_return;
  co_await ClockWait{uiClock(ctx_), this, 500ms};
  if (!self) co_return;
  co_await sendMouse(QStringLiteral("up"), MouseButtons::wheel);
}

}  // namespace ui
