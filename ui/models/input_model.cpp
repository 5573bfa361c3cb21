/*
 * Turns local pointer, wheel and key events into the messages the core sends to the remote peer. A
 * pointer event has its button change worked out, passes the control check, is mapped from view to
 * remote coordinates, and goes out as JSON text with the held modifiers added. In relative mouse
 * mode, presses, releases and movement go to the relative mouse model instead. Key events pass
 * local shortcuts first, then reach the core by one of two routes chosen by the input source. The
 * modifier flags, the pressed-button mask and the last pointer position are shared between these
 * paths, so the order of updates matters.
 */
#include "models/input_model.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "engine/plugins/multi_window_plugin.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/cursor_model.h"
#include "models/event_record.h"
#include "models/local_ui_shortcut_dispatcher.h"
#include "models/relative_mouse_model.h"
#include "models/shortcut_model.h"
#include "models/shortcuts/shortcut_utils.h"
#include "models/state_model.h"

namespace ui {

InputModel::InputModel(WindowContext& ctx, const SessionFacts& session, Siblings siblings,
                       OtherWindowsCollector collectOtherWindows, PromptsSource prompts)
    : ctx_(ctx),
      session_(session),
      canvas_(siblings.canvas),
      cursor_(siblings.cursor),
      shortcuts_(siblings.shortcuts),
      collectOtherWindows_(std::move(collectOtherWindows)),
      sessionId_(session.sessionId()) {
  // The relative mouse model reads session state through these callbacks instead of holding a
  // copy. They capture `this`, which holds as long as this object owns that model and the
  // callbacks stay inside it.
  RelativeMouseModel::Callbacks callbacks{
      .keyboardPermission = [this] { return keyboardPerm(); },
      .isViewCamera = [this] { return isViewCamera(); },
      .peerVersion = [this] { return peerVersion(); },
      .peerPlatform = [this] { return peerPlatform(); },
      .addModifiers = [this](nlohmann::json msg) { return modify(std::move(msg)); },
      .getPointerInside = [this] { return insideImage_; },
      .setPointerInside = [this](bool inside) { insideImage_ = inside; },
      .toast =
          [prompts = std::move(prompts)](const QString& text, std::optional<QPointF> alignment) {
            if (prompts) prompts().toast(text, alignment);
          },
  };
  relativeMouse_ =
      std::make_unique<RelativeMouseModel>(ctx_, sessionId_, relativeMouseMode, std::move(callbacks));
  relativeMouse_->onDisabled = [this] {
    if (onPointerLockCenterCancel) onPointerLockCenterCancel();
  };
  // Mirrors each mode change into the window's global state under the peer id, and skips it when
  // there is no id to file it under. The returned handle is kept because
  // disposeRelativeMouseMode() needs it to unlisten.
  relativeModeWatcher_ = relativeMouseMode.listen([this](const bool& on) {
    if (session_.peerId().isEmpty()) return;
    stateGlobal(ctx_).setRelativeMouseModeState(session_.peerId(), on);
  });
}

InputModel::~InputModel() = default;

void InputModel::resetModifiers() {
  command = false;
  alt = false;
  ctrl = false;
  shift = false;
  // Tests the pointer instead of calling localUiShortcuts(), which would create a dispatcher just
  // to clear it.
  if (session_.closed() && localUiShortcuts_) localUiShortcuts_->clear();
}

bool InputModel::keyboardPerm() const { return session_.keyboardPermission(); }

bool InputModel::isViewCamera() const { return session_.connType() == ConnType::viewCamera; }

std::optional<QString> InputModel::peerPlatform() const { return session_.peerInfo().platform; }

QString InputModel::peerVersion() const { return session_.peerInfo().version; }

// Adds only the modifiers that are held; a released one is left out, not sent as "false". Anything
// that is not a JSON object is replaced by an empty object first.
nlohmann::json InputModel::modify(nlohmann::json msg) const {
  if (!msg.is_object()) msg = nlohmann::json::object();
  if (ctrl) msg["ctrl"] = "true";
  if (shift) msg["shift"] = "true";
  if (alt) msg["alt"] = "true";
  if (command) msg["command"] = "true";
  return msg;
}

namespace {
// "x" and "y" first, then the modifiers in the order modify() adds them.
QString moveText(const nlohmann::json& msg) {
  QString out = QStringLiteral("{\"x\":\"%1\",\"y\":\"%2\"").arg(eventString(msg, "x"), eventString(msg, "y"));
  for (const char* key : {"ctrl", "shift", "alt", "command"}) {
    if (eventHas(msg, key)) out += QStringLiteral(",\"%1\":\"true\"").arg(QLatin1String(key));
  }
  return out + QLatin1Char('}');
}
}  // namespace

// Fractions are cut toward zero: with Ctrl held, (10.9, -3.2) goes out as
// {"x":"10","y":"-3","ctrl":"true"}. The text is built by moveText() because a plain
// nlohmann::json object sorts its keys, which would put "ctrl" before "x".
QCoro::Task<void> InputModel::moveMouse(double x, double y) {
  if (!keyboardPerm() || isViewCamera()) co_return;
  nlohmann::json msg{{"x", std::to_string(static_cast<qint64>(std::trunc(x)))},
                     {"y", std::to_string(static_cast<qint64>(std::trunc(y)))}};
  const QString text = moveText(modify(std::move(msg)));
  auto bridge = bind(ctx_);
  if (!bridge) co_return;
  co_await (*bridge)->sessionSendMouse(sessionId_, text);
}

bool InputModel::setRelativeMouseMode(bool on) { return relativeMouse_->setRelativeMouseMode(on); }
void InputModel::toggleRelativeMouseMode() { relativeMouse_->toggleRelativeMouseMode(); }
bool InputModel::isRelativeMouseModeSupported() const { return relativeMouse_->isSupported(); }
QCoro::Task<void> InputModel::updatePointerLockCenter() { return relativeMouse_->updatePointerLockCenter(); }
void InputModel::updateImageWidgetSize(QSizeF size) { relativeMouse_->updateImageWidgetSize(size); }
void InputModel::onWindowFocus() { relativeMouse_->onWindowFocus(); }
void InputModel::onWindowBlur() { relativeMouse_->onWindowBlur(); }

// Drops the cancel callback and the mode listener, then removes the peer's entry from the global
// state. The entry goes last, after the listener that could write it again is gone. The handle is
// reset, so a second call does not unlisten twice.
void InputModel::disposeRelativeMouseMode() {
  relativeMouse_->dispose();
  onPointerLockCenterCancel = nullptr;
  if (relativeModeWatcher_) {
    relativeMouseMode.unlisten(*relativeModeWatcher_);
    relativeModeWatcher_.reset();
  }
  if (!session_.peerId().isEmpty()) stateGlobal(ctx_).removeRelativeMouseModeState(session_.peerId());
}

// Sends a key-up for both sides of each modifier, whichever is really held, so that the peer is
// not left with one down after the mode ends. Does nothing when the mode is already off.
void InputModel::exitRelativeMouseModeWithKeyRelease() {
  if (!relativeMouseMode.value()) return;
  if (auto bridge = bind(ctx_)) {
    for (const char* name : {"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R", "Meta_L", "Meta_R"}) {
      [[maybe_unused]] auto task = (*bridge)->sessionInputKey(sessionId_, QString::fromLatin1(name), false, false,
                                                              false, false, false, false);
    }
  }
  resetModifiers();
  relativeMouse_->setRelativeMouseMode(false);
}

QCoro::Task<void> InputModel::updateTrackpadSpeed() {
  // The model may be destroyed while the answer is awaited, so the guarded pointer is tested
  // before any member is written.
  QPointer<InputModel> self(this);
  auto bridge = bind(ctx_);
  if (!bridge) co_return;
  auto answer = co_await (*bridge)->sessionGetTrackpadSpeed(sessionId_);
  if (!self) co_return;
  // A failed call and a missing value both fall back to 100, and so does a value outside 10 to
  // 1000. The inner speed is the same number as a factor: 250 becomes 2.5.
  int speed = answer.value_or(std::nullopt).value_or(100);
  if (speed < 10 || speed > 1000) speed = 100;
  trackpadSpeed = speed;
  trackpadSpeedInner = speed / 100.0;
}


// ---------------------------------------------------------------------------
// Records and wire names.

namespace {

const QString kEmpty;

QString decimal(double v) { return QString::number(static_cast<qint64>(std::trunc(v))); }

QString jsonString(const QString& text) {
  QString out = QStringLiteral("\"");
  for (QChar c : text) {
    if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
      out += QLatin1Char('\\');
      out += c;
    } else if (c.unicode() < 0x20) {
      out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out + QLatin1Char('"');
}

// Returns a pointer into `msg`, or null when the key is absent. The pointer is good only while the
// message is neither changed nor destroyed.
const QString* findKey(const MouseMessage& msg, const QString& key) {
  for (const auto& [k, v] : msg) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Overwrites an existing key where it stands, so the order of the pairs is kept; a new key goes to
// the end. mouseMessageText() writes the pairs in that order.
void setKey(MouseMessage& msg, const QString& key, QString value) {
  for (auto& [k, v] : msg) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  msg.emplace_back(key, std::move(value));
}

}  // namespace

QString wireName(MouseButtons button) {
  switch (button) {
    case MouseButtons::left: return QStringLiteral("left");
    case MouseButtons::right: return QStringLiteral("right");
    case MouseButtons::wheel: return QStringLiteral("wheel");
    case MouseButtons::back: return QStringLiteral("back");
    case MouseButtons::forward: return QStringLiteral("forward");
  }
  return {};
}

// Names exactly one button. Zero and combined masks give an empty string: 3, left and right
// together, has no name.
QString buttonsWireName(int bits) {
  switch (bits) {
    case 1: return QStringLiteral("left");
    case 2: return QStringLiteral("right");
    case 4: return QStringLiteral("wheel");
    case 8: return QStringLiteral("back");
    case 16: return QStringLiteral("forward");
    default: return {};
  }
}

QString toString(PointerDeviceKind kind) {
  switch (kind) {
    case PointerDeviceKind::mouse: return QStringLiteral("mouse");
    case PointerDeviceKind::touch: return QStringLiteral("touch");
    case PointerDeviceKind::stylus: return QStringLiteral("stylus");
    case PointerDeviceKind::invertedStylus: return QStringLiteral("invertedStylus");
    case PointerDeviceKind::trackpad: return QStringLiteral("trackpad");
    case PointerDeviceKind::unknown: return QStringLiteral("unknown");
  }
  return {};
}

QString mouseMessageText(const MouseMessage& msg) {
  QString out = QStringLiteral("{");
  bool first = true;
  for (const auto& [k, v] : msg) {
    if (!first) out += QLatin1Char(',');
    first = false;
    out += jsonString(k) + QLatin1Char(':') + jsonString(v);
  }
  return out + QLatin1Char('}');
}

// Hands each stored key-up to `handler` and clears nothing itself. A slot is emptied when
// trackModifiers() sees that key-up.
void ToReleaseKeys::release(const std::function<void(const KeyEventData&)>& handler) const {
  // Copied first: the handler empties the slots it releases.
  const auto copy = slots_;
  for (const auto& slot : copy) {
    if (slot) handler(*slot);
  }
}

// ---------------------------------------------------------------------------
// Pointer.

MouseMessage InputModel::modify(MouseMessage msg) const {
  const QString on = QStringLiteral("true");
  if (ctrl) msg.emplace_back(QStringLiteral("ctrl"), on);
  if (shift) msg.emplace_back(QStringLiteral("shift"), on);
  if (alt) msg.emplace_back(QStringLiteral("alt"), on);
  if (command) msg.emplace_back(QStringLiteral("command"), on);
  return msg;
}

bool InputModel::isViewOnly() const { return session_.viewOnly(); }
bool InputModel::showMyCursor() const { return session_.showMyCursor(); }
bool InputModel::useEdgeScroll() const { return canvas_.scrollStyle() == ScrollStyle::scrolledge; }

void InputModel::sendText(const QString& text) {
  auto bridge = bind(ctx_);
  if (!bridge) return;
  [[maybe_unused]] auto task = (*bridge)->sessionSendMouse(sessionId_, text);
}

// The relative model needs the same point in global and in local coordinates to place the view's
// top-left corner; outside relative mode nothing is updated.
void InputModel::updateRelativeRegion(const PointerEventData& event) {
  if (relativeMouseMode.value()) relativeMouse_->updatePointerRegionTopLeftGlobal(event.position, event.localPosition);
}

void InputModel::onPointDownImage(const PointerEventData& event) {
  debug_print(QStringLiteral("onPointDownImage ") + toString(event.kind));
  // Each press discards the window positions gathered for the previous one and arms a new
  // collection, which the first later move or hover starts. Raising the generation makes a
  // collection still running from an earlier press throw its result away.
  collectWindowCoords_ = true;
  ++collectionGeneration_;
  otherWindowCoords_.clear();
  currentWindowFrame_.reset();
  if (isViewOnly() && !showMyCursor()) return;
  if (isViewCamera()) return;
  if (event.kind == PointerDeviceKind::mouse) {
    pointerIsMouse.set(true);
    updateRelativeRegion(event);
  } else {
    pointerIsMouse.set(false);
  }
  if (!pointerIsMouse.value()) return;
  // The pairs are read by index below: _getMouseEvent() puts "buttons" first and "type" second,
  // and changing that order would break both this method and onPointUpImage().
  const auto evt = _getMouseEvent(event, QStringLiteral("mousedown"));
  if (relativeMouseMode.value()) {
    nlohmann::json map{{"buttons", evt[0].second.toInt()}, {"type", evt[1].second.toStdString()}};
    [[maybe_unused]] auto task = relativeMouse_->sendRelativeMouseButton(map);
  } else {
    handleMouse(evt, event.position);
  }
}

void InputModel::onPointUpImage(const PointerEventData& event) {
  // Disarms a collection that no move has started yet, so a plain click does not query the other
  // windows. This comes before the early returns so that it happens for them too.
  collectWindowCoords_ = false;
  if (isViewOnly() && !showMyCursor()) return;
  if (isViewCamera() || event.kind != PointerDeviceKind::mouse || !pointerIsMouse.value()) return;
  updateRelativeRegion(event);
  const auto evt = _getMouseEvent(event, QStringLiteral("mouseup"));
  if (relativeMouseMode.value()) {
    nlohmann::json map{{"buttons", evt[0].second.toInt()}, {"type", evt[1].second.toStdString()}};
    [[maybe_unused]] auto task = relativeMouse_->sendRelativeMouseButton(map);
  } else {
    handleMouse(evt, event.position);
  }
}

void InputModel::onPointMoveImage(const PointerEventData& event) {
  if (isViewOnly() && !showMyCursor()) return;
  if (isViewCamera() || event.kind != PointerDeviceKind::mouse || !pointerIsMouse.value()) return;
  updateRelativeRegion(event);
  if (collectWindowCoords_) {
    collectWindowCoords_ = false;
    scheduleWindowCoordsCollection();
  }
  // When the relative model takes the move, no absolute position is sent.
  if (relativeMouse_->handleRelativeMouseMove(event.localPosition)) return;
  handleMouse(_getMouseEvent(event, QStringLiteral("mousemove")), event.position, useEdgeScroll());
}

void InputModel::onPointHoverImage(const PointerEventData& event) {
  if (isViewOnly() && !showMyCursor()) return;
  if (event.kind != PointerDeviceKind::mouse) return;
  updateRelativeRegion(event);
  // Hovering with a mouse switches back to mouse input after a touch press has set this to false.
  // onPointMoveImage() only tests the flag, so a move alone does not restore it.
  pointerIsMouse.set(true);
  if (collectWindowCoords_) {
    collectWindowCoords_ = false;
    scheduleWindowCoordsCollection();
  }
  if (relativeMouse_->handleRelativeMouseMove(event.localPosition)) return;
  handleMouse(_getMouseEvent(event, QStringLiteral("mousemove")), event.position, useEdgeScroll());
}

void InputModel::scheduleWindowCoordsCollection() {
  if (!collectOtherWindows_) return;
  QPointer<InputModel> self(this);
  const int generation = collectionGeneration_;
  // Run from the event loop, so the move that triggered it is handled first. Until the answer
  // arrives the list stays empty and moves are mapped to this window alone.
  QTimer::singleShot(0, this, [self, generation] {
    // The coroutine gets its data as parameters, not captures: parameters are copied into the
    // coroutine's frame, while the lambda object itself is gone at the end of this statement,
    // before the awaited call need have finished.
    [[maybe_unused]] auto task = [](QPointer<InputModel> self, int generation,
                                    OtherWindowsCollector collect) -> QCoro::Task<void> {
      std::vector<RemoteWindowCoords> list;
      auto frame = co_await collect(list);
      // A newer press started its own collection meanwhile.
      if (!self || self->collectionGeneration_ != generation) co_return;
      self->otherWindowCoords_ = std::move(list);
      self->currentWindowFrame_ = frame;
    }(self, generation, self->collectOtherWindows_);
  });
}

void InputModel::onPointerSignalImage(const PointerEventData& event) {
  if (isViewOnly() || isViewCamera() || !event.isScroll) return;
  const double dx = event.scrollDelta.x();
  const double dy = event.scrollDelta.y();
  // One event scrolls along one axis only, the one with the larger movement; a tie counts as
  // vertical.
  const bool horizontal = std::abs(dx) > std::abs(dy);
  // Reduces a delta to one step of opposite sign: 53.0 gives -1 and -7.5 gives 1. A delta smaller
  // than one whole unit is cut to zero and gives 0.
  auto step = [](double delta) {
    const auto whole = static_cast<qint64>(std::trunc(delta));
    return whole > 0 ? -1 : (whole < 0 ? 1 : 0);
  };
  const int x = horizontal ? step(dx) : 0;
  const int y = horizontal ? 0 : step(dy);
  sendText(QStringLiteral("{\"type\": \"wheel\", \"x\": \"%1\", \"y\": \"%2\"}").arg(x).arg(y));
}

// Works out which button an event is about by comparing its button mask with the previous one,
// then stores the new mask for the next call. It must therefore see each event once and in order.
MouseMessage InputModel::_getMouseEvent(const PointerEventData& event, const QString& type) {
  QString outType = type;
  const bool released = type == QLatin1String("mouseup") && event.buttons == lastEventButtons_;
  int bits = lastEventButtons_;
  if (type == QLatin1String("mousemove")) {
    // A button pressed or released while another is held can arrive as a move with a changed mask.
    // Going from 1 to 3 gives 2 and "mousedown"; going from 3 back to 1 gives -2, turned into 2
    // and "mouseup". The difference names a single button only if one button changed.
    if (event.buttons != lastEventButtons_) {
      bits = event.buttons - lastEventButtons_;
      if (bits < 1) {
        bits = -bits;
        outType = QStringLiteral("mouseup");
      } else {
        outType = QStringLiteral("mousedown");
      }
    }
  } else if (event.buttons != 0) {
    bits = event.buttons;
  }
  // A release normally reports the buttons still down. If it still reports the old mask, that mask
  // is taken as released and the stored state becomes 0.
  lastEventButtons_ = released ? 0 : event.buttons;
  // In relative mode a release does not go through processEventToPeer(), so a press recorded
  // before the mode began is cleared here instead.
  if (relativeMouseMode.value() && outType == QLatin1String("mouseup")) pressedButtonMask_ &= ~bits;
  return MouseMessage{{QStringLiteral("buttons"), QString::number(bits)}, {QStringLiteral("type"), outType}};
}

// Returns the message as sent, or nothing when the event was dropped. The two scroll flags change
// places between this signature and that of processEventToPeer(), and both are bool, so a mix-up
// would compile silently.
std::optional<MouseMessage> InputModel::handleMouse(const MouseMessage& evt, QPointF position, bool edgeScroll,
                                                    bool moveCanvas, bool onExit) {
  auto msg = processEventToPeer(evt, position, moveCanvas, edgeScroll, onExit);
  if (!msg) return std::nullopt;
  msg = modify(std::move(*msg));
  sendText(mouseMessageText(*msg));
  return msg;
}

// Builds the message for one event, or returns nothing to drop it. A plain move to remote point
// (10.7, 5) becomes buttons "", type "", x "10", y "5"; an empty type is what marks a move.
std::optional<MouseMessage> InputModel::processEventToPeer(const MouseMessage& evt, QPointF position,
                                                           bool moveCanvas, bool edgeScroll, bool onExit) {
  if (isViewCamera()) return std::nullopt;
  const QString* buttonsText = findKey(evt, QStringLiteral("buttons"));
  const QString* typeText = findKey(evt, QStringLiteral("type"));
  const QString type = typeText ? *typeText : QString();
  bool bitsIsInt = false;
  const int bits = buttonsText ? buttonsText->toInt(&bitsIsInt) : 0;
  // True when this releases a button whose press was sent to the peer. Such a release gets past
  // the control check below, since dropping it would leave the button held on the other side.
  const bool releasesPressed = type == QLatin1String("mouseup") && bitsIsInt &&
                               !buttonsWireName(bits).isEmpty() && (bits & pressedButtonMask_) != 0;
  const double x = position.x();
  const double y = std::max(0.0, position.y());
  // The check is evaluated first even for a release that will pass, because it also records the
  // pointer position and may take control of the mouse.
  if (_checkPeerControlProtected(x, y) && !releasesPressed) return std::nullopt;

  QString wireType;
  if (type == QLatin1String("mousedown")) {
    wireType = QStringLiteral("down");
  } else if (type == QLatin1String("mouseup")) {
    wireType = QStringLiteral("up");
  } else if (type == QLatin1String("mousemove")) {
    movedSinceEnter_ = true;
  } else {
    return std::nullopt;
  }
  const bool isMove = wireType.isEmpty();
  // Press and release messages carry 0 for x and y, so the peer learns the position only from
  // moves. If none has come since the pointer entered, one is sent before the press. The nested
  // call is itself a move, so it does not come back here.
  if (wireType == QLatin1String("down") && !movedSinceEnter_) {
    lastPointerPos = QPointF(x, y);
    refreshMousePos();
  }
  const auto point = handlePointerDevicePos(QStringLiteral("mouse"), isMove, wireType, x, y,
                                            bitsIsInt ? bits : 0, edgeScroll, moveCanvas, onExit);
  if (!point) return std::nullopt;
  // The mask changes only once the event has a valid remote point. An event dropped above leaves
  // it as it was, so it records the presses that were passed on.
  if (releasesPressed) pressedButtonMask_ &= ~bits;

  MouseMessage out = evt;
  QString name;
  if (buttonsText && !bitsIsInt) {
    debug_print(QStringLiteral("[InputModel] processEventToPeer: unexpected buttons type: String, value: ") +
                *buttonsText);
  } else if (buttonsText) {
    name = buttonsWireName(bits);
    if (wireType == QLatin1String("down") && !name.isEmpty()) pressedButtonMask_ |= bits;
  }
  setKey(out, QStringLiteral("buttons"), name);
  setKey(out, QStringLiteral("type"), wireType);
  setKey(out, QStringLiteral("x"), isMove ? decimal(point->x()) : QStringLiteral("0"));
  setKey(out, QStringLiteral("y"), isMove ? decimal(point->y()) : QStringLiteral("0"));
  return out;
}

// Sends a move to the last known position, with no buttons, as if the pointer had just arrived
// there.
void InputModel::refreshMousePos() {
  handleMouse(MouseMessage{{QStringLiteral("buttons"), QStringLiteral("0")},
                           {QStringLiteral("type"), QStringLiteral("mousemove")}},
              lastPointerPos, useEdgeScroll());
}

// Sends a last move snapped to the nearest edge of the remote area, with canvas movement on and
// edge scrolling off.
void InputModel::tryMoveEdgeOnExit(QPointF position) {
  handleMouse(MouseMessage{{QStringLiteral("buttons"), QStringLiteral("0")},
                           {QStringLiteral("type"), QStringLiteral("mousemove")}},
              position, false, true, true);
}

// Returns true when the event must be held back. Each path stores the position first, so the next
// call measures its distance from this one.
bool InputModel::_checkPeerControlProtected(double x, double y) {
  if (isViewOnly() && showMyCursor()) {
    lastPointerPos = QPointF(x, y);
    return false;
  }
  auto& cursor = cursor_;
  if (cursor.isPeerControlProtected()) {
    lastPointerPos = QPointF(x, y);
    return true;
  }
  if (!cursor.gotMouseControl()) {
    // Control is taken only by a jump of more than 12 on either axis between two events. Moving
    // from (100, 100) to (112, 105) is held back; moving to (113, 100) takes control. Slow
    // movement does not add up, because the reference point follows the pointer.
    if (std::abs(x - lastPointerPos.x()) <= 12 && std::abs(y - lastPointerPos.y()) <= 12) {
      lastPointerPos = QPointF(x, y);
      return true;
    }
    cursor.setGotMouseControl(true);
  }
  lastPointerPos = QPointF(x, y);
  return false;
}

std::optional<QPointF> InputModel::handlePointerDevicePos(const QString& kind, bool isMove, const QString& type,
                                                          double x, double y, int buttons, bool edgeScroll,
                                                          bool moveCanvas, bool onExit) {
  auto& canvas = canvas_;
  CanvasCoords coords = CanvasCoords::fromCanvasModel(canvas);
  std::optional<QRectF> rect = session_.displaysRect();
  // During a drag that has left this window, the pointer may be over another session window. The
  // point is then mapped with that window's canvas and remote rectangle.
  if (isMove && !otherWindowCoords_.empty() && currentWindowFrame_ && !_isInCurrentWindow(x, y)) {
    if (const auto* other = findRemoteCoords(otherWindowCoords_, x, y)) {
      coords = other->canvas;
      rect = other->remoteRect;
      x -= other->relativeOffset.x();
      y -= other->relativeOffset.y();
      // Only keeps this window's canvas and local cursor still. The caller has its own flag and
      // still sends the event as a move.
      isMove = false;
    }
  }
  x -= canvas.leftToEdge();
  y -= canvas.topToEdge();
  if (isMove) {
    if (edgeScroll) {
      // Awaits the main window's bump; later moves do not wait for it.
      [[maybe_unused]] auto scrolling = canvas.edgeScrollMouse(x, y);
    } else if (moveCanvas) {
      canvas.moveDesktopMouse(x, y);
    }
    canvas.updateLocalCursor();
  }
  return _handlePointerDevicePos(coords, rect, kind, type, buttons, x, y, onExit);
}

std::optional<QPointF> InputModel::_handlePointerDevicePos(const CanvasCoords& coords,
                                                           const std::optional<QRectF>& rect, const QString& kind,
                                                           const QString& type, int buttons, double x, double y,
                                                           bool onExit) const {
  // Without a display rectangle there is nothing to map to, and the event is dropped.
  if (!rect) return std::nullopt;
  const double s = coords.scale;
  const double W = coords.size.width();
  const double H = coords.size.height();
  double X = 0;
  double Y = 0;
  if (coords.scrollStyle == ScrollStyle::scrollauto) {
    X = x - coords.x;
    Y = y - coords.y;
  } else {
    // Scroll positions are fractions of the scaled image, and an image smaller than the view is
    // centred. With a view width of 1000, a remote width of 1600, scale 0.5 and no scrolling, the
    // image is 800 wide with 100 on each side, so x = 300 becomes 200 and then, divided by the
    // scale, 400.
    const double w = rect->width() * s;
    X = x + w * coords.scrollX;
    if (W > w) X -= (W - w) / 2;
    const double h = rect->height() * s;
    Y = y + h * coords.scrollY;
    if (H > h) Y -= (H - h) / 2;
  }
  X /= s;
  Y /= s;
  // When the image is shrunk, one view pixel covers several remote ones and the last remote pixels
  // could not be reached. At scale 0.5, view pixel 999 of 1000 gives 1998; the added 1 / 0.5 - 1 =
  // 1 makes it 1999, the last column of a 2000-wide display.
  if (s > 0 && s < 1) {
    if (W - x < 3) X += 1 / s - 1;
    if (H - y < 3) Y += 1 / s - 1;
  }
  X += rect->left();
  Y += rect->top();
  if (onExit) {
    const QPointF edge = setNearestEdge(*rect, X, Y);
    X = edge.x();
    Y = edge.y();
  }
  return getPointInRemoteRect(true, peerPlatform(), kind, type, *rect, buttons, X, Y);
}

// Checks a remote point against the display rectangle. With the first argument true, a mouse point
// outside is refused, except for a left-button release, which keeps its coordinates. With it
// false, a point outside on both axes is refused and one outside on a single axis is clamped.
std::optional<QPointF> InputModel::getPointInRemoteRect(bool isMove, const std::optional<QString>& peerPlatform,
                                                        const QString& kind, const QString& type,
                                                        const QRectF& rect, int buttons, double x, double y) {
  const bool windows = peerPlatform && *peerPlatform == QLatin1String("Windows");
  const double L = rect.left(), T = rect.top();
  // The far edge itself is allowed for a Windows peer, while others stop one pixel before it: 1920
  // against 1919 for a display of width 1920 at 0.
  const double right = windows ? rect.right() : rect.right() - 1;
  const double bottom = windows ? rect.bottom() : rect.bottom() - 1;
  // Forgives an overshoot of up to 5 pixels by pulling the point to the edge. With a right limit
  // of 1919, x = 1922 becomes 1919, while 1930 stays outside.
  if (x >= L - 5 && x < L) x = L;
  if (x > right && x <= right + 5) x = right;
  if (y >= T - 5 && y < T) y = T;
  if (y > bottom && y <= bottom + 5) y = bottom;
  const bool inX = x >= L && x <= right;
  const bool inY = y >= T && y <= bottom;
  if (isMove) {
    if (kind == QLatin1String("mouse") && !(inX && inY)) {
      if (!(type == QLatin1String("up") && buttons == 1)) return std::nullopt;
    }
  } else {
    if (!inX && !inY) return std::nullopt;
    x = std::clamp(x, L, right);
    y = std::clamp(y, T, bottom);
  }
  return QPointF(x, y);
}

// Moves the point to the one edge that is strictly closest and leaves the other coordinate alone.
// In a 100 by 100 rectangle at the origin, (10, 40) becomes (0, 40). If two edges are equally
// close, the point stays where it is.
QPointF InputModel::setNearestEdge(const QRectF& rect, double x, double y) {
  const double L = rect.left(), T = rect.top(), r = rect.right() - 1, b = rect.bottom() - 1;
  const double dl = x - L, dr = r - x, dt = y - T, db = b - y;
  double nx = x, ny = y;
  if (dr > dl && dl < dt && dl < db) nx = L;
  if (dr < dl && dr < dt && dr < db) nx = r;
  if (dl > dt && dr > dt && db > dt) ny = T;
  if (dl > db && dr > db && db < dt) ny = b;
  return QPointF(nx, ny);
}

// Skips the permission and camera tests that sendMouse() makes, so callers must have decided that
// sending is allowed.
QCoro::Task<void> InputModel::_sendMouseUnchecked(QString type, MouseButtons button) {
  auto bridge = bind(ctx_);
  if (!bridge) co_return;
  const MouseMessage msg =
      modify(MouseMessage{{QStringLiteral("type"), type}, {QStringLiteral("buttons"), wireName(button)}});
  co_await (*bridge)->sessionSendMouse(sessionId_, mouseMessageText(msg));
}

QCoro::Task<void> InputModel::sendMouse(QString type, MouseButtons button) {
  if (!keyboardPerm() || isViewCamera()) co_return;
  co_await _sendMouseUnchecked(std::move(type), button);
}

QCoro::Task<void> InputModel::tap(MouseButtons button) {
  QPointer<InputModel> self(this);
  co_await sendMouse(QStringLiteral("down"), button);
  // The model may be gone once the press has been sent, so the release goes through the guarded
  // pointer.
  if (self) co_await self->sendMouse(QStringLiteral("up"), button);
}

QCoro::Task<void> InputModel::tapDown(MouseButtons button) { return sendMouse(QStringLiteral("down"), button); }
QCoro::Task<void> InputModel::tapUp(MouseButtons button) { return sendMouse(QStringLiteral("up"), button); }

bool InputModel::isInputSource2() const {
  return stateGlobal(ctx_).getInputSource() == QLatin1String("Input source 2");
}

void InputModel::enterOrLeave(bool enter) {
  // Comes before the flags are reset: each held modifier is released through the normal key path,
  // so the peer gets its key-up before the focus change is reported.
  toReleaseKeys_.release([this](const KeyEventData& up) { handleKeyEvent(up); });
  movedSinceEnter_ = false;
  insideImage_ = enter;
  if (!enter) resetModifiers();
  relativeMouse_->onEnterOrLeaveImage(enter);
  auto bridge = bind(ctx_);
  if (!bridge) return;
  if (!isInputSource2()) (*bridge)->sessionEnterOrLeave(sessionId_, enter);
  if (enter) [[maybe_unused]] auto task = (*bridge)->setCurSessionId(sessionId_);
}

// ---------------------------------------------------------------------------
// Keyboard.

LocalUiShortcutDispatcher& InputModel::localUiShortcuts() {
  // Created at first use, so a session that gets no key events has no dispatcher.
  if (!localUiShortcuts_) {
    localUiShortcuts_ =
        std::make_unique<LocalUiShortcutDispatcher>(ctx_, LocalUiShortcutDispatcher::sessionAction(shortcuts_));
  }
  return *localUiShortcuts_;
}

void InputModel::newKeyboardMode(const QString& character, quint32 usbHid, bool down) {
  auto bridge = bind(ctx_);
  if (!bridge) return;
  // Only the low 16 bits of the key code are passed on: 0x00070004 is sent as 4. The call is not
  // waited for.
  [[maybe_unused]] auto task = (*bridge)->sessionHandleUiKeyEvent(
      sessionId_, character, static_cast<int32_t>(usbHid & 0xFFFF), lockModes(ctx_), down);
}

QCoro::Task<void> InputModel::inputKey(QString name, bool down, bool press) {
  if (!keyboardPerm() || isViewCamera()) co_return;
  auto bridge = bind(ctx_);
  if (!bridge) co_return;
  co_await (*bridge)->sessionInputKey(sessionId_, name, down, press, alt, ctrl, shift, command);
}

QCoro::Task<void> InputModel::updateKeyboardMode() {
  QPointer<InputModel> self(this);
  auto bridge = bind(ctx_);
  if (!bridge) co_return;
  auto answer = co_await (*bridge)->sessionGetKeyboardMode(sessionId_);
  if (!self) co_return;
  // A failed call and an unset mode both give "legacy".
  keyboardMode = answer.value_or(std::nullopt).value_or(QStringLiteral("legacy"));
}

// Every path returns true, so the caller sees the event as handled even when nothing was sent. The
// order of the steps below decides who sees a key first.
bool InputModel::handleKeyEvent(const KeyEventData& event) {
  // Updated before any early return, so the set of held keys stays right in view-only mode too,
  // where the modifier flags are not tracked. Code 0 is not recorded.
  if (event.type == KeyEventType::up) {
    heldKeys_.erase(event.usbHid);
  } else if (event.usbHid != 0) {
    heldKeys_.insert(event.usbHid);
  }
  if (localUiShortcuts().tryDispatch(event)) return true;
  if (isViewOnly()) {
    _tryDispatchUiShortcut(event);
    return true;
  }
  if (isViewCamera()) return true;
  if (!isInputSource2()) {
    // The core captures the keys itself under this source.
    if (keyboardPerm()) platformFFI(ctx_).captureKey(event.character, event.usbHid, event.type != KeyEventType::up);
    return true;
  }
  // Must come before the flags are read below: after view-only mode they may be out of date, and
  // this sets them again from the held keys.
  _syncUiShortcutModifiersAfterViewOnly(event.usbHid);
  if (relativeMouse_->handleKeyEvent(event.logicalKey, event.type != KeyEventType::up,
                                     event.type == KeyEventType::repeat, alt, command, ctrl)) {
    return true;
  }
  // Repeats are kept out because trackModifiers() treats anything but a first press as a release;
  // a held Shift would otherwise lose its flag at its first repeat.
  if (event.type != KeyEventType::repeat) trackModifiers(event);
  // Sends pending modifier presses ahead of the key itself, so that the peer sees the combination
  // in the right order.
  _restoreUiShortcutModifiers(event);
  newKeyboardMode(event.character, event.usbHid, event.type != KeyEventType::up);
  return true;
}

void InputModel::trackModifiers(const KeyEventData& event) {
  using namespace logical_keys;
  struct Row {
    quint64 key;
    bool InputModel::*flag;
    ToReleaseKeys::Slot slot;
  };
  static constexpr Row kRows[] = {
      {kAltLeft, &InputModel::alt, ToReleaseKeys::altLeft},
      {kAltRight, &InputModel::alt, ToReleaseKeys::altRight},
      {kControlLeft, &InputModel::ctrl, ToReleaseKeys::controlLeft},
      {kControlRight, &InputModel::ctrl, ToReleaseKeys::controlRight},
      {kShiftLeft, &InputModel::shift, ToReleaseKeys::shiftLeft},
      {kShiftRight, &InputModel::shift, ToReleaseKeys::shiftRight},
      {kMetaLeft, &InputModel::command, ToReleaseKeys::metaLeft},
      {kMetaRight, &InputModel::command, ToReleaseKeys::metaRight},
      {kSuper, &InputModel::command, ToReleaseKeys::super},
  };
  // A press sets the flag and stores the matching key-up for enterOrLeave() to send later; a
  // release clears both. Left and right share one flag but have separate slots, so both sides can
  // be released. Other keys match no row and change nothing.
  for (const auto& row : kRows) {
    if (row.key != event.logicalKey) continue;
    const bool down = event.type == KeyEventType::down;
    this->*row.flag = down;
    toReleaseKeys_.set(row.slot, down ? std::optional<KeyEventData>(keyUpFrom(event)) : std::optional<KeyEventData>());
    return;
  }
}

void InputModel::_tryDispatchUiShortcut(const KeyEventData& event) {
  // The matcher holds its own copy of the event, so it does not depend on how long the caller's
  // reference lives.
  localUiShortcuts().tryDispatch(
      event, [this, event] { return _matchUiShortcut(event); }, isViewOnly());
}

// Reads the held keys instead of the modifier flags, because handleKeyEvent() returns before
// updating the flags in view-only mode. A key without a physical name matches nothing.
std::optional<QString> InputModel::_matchUiShortcut(const KeyEventData& event) const {
  if (isViewCamera()) return std::nullopt;
  const auto name = physicalKeyName(event.usbHid);
  if (!name) return std::nullopt;
  // The modifiers held at this moment, from the keys this view has seen go down.
  const QStringList mods =
      shortcutModsHeld(_heldEither(hid::kMetaLeft, hid::kMetaRight), _heldEither(hid::kControlLeft, hid::kControlRight),
                       _heldEither(hid::kAltLeft, hid::kAltRight), _heldEither(hid::kShiftLeft, hid::kShiftRight));
  return shortcuts_.config(true).match(*name, mods);
}

void InputModel::_syncUiShortcutModifiersAfterViewOnly(quint32 physicalKey) {
  if (!isInputSource2()) return;
  if (!localUiShortcuts().resumeModifiersAfterViewOnly(physicalKey, heldKeys_)) return;
  ctrl = _heldEither(hid::kControlLeft, hid::kControlRight);
  shift = _heldEither(hid::kShiftLeft, hid::kShiftRight);
  alt = _heldEither(hid::kAltLeft, hid::kAltRight);
  command = _heldEither(hid::kMetaLeft, hid::kMetaRight);
}

void InputModel::_restoreUiShortcutModifiers(const KeyEventData& event) {
  // Each of these keys is sent as a press with no character, since a modifier types none.
  for (quint32 key : localUiShortcuts().takeModifiersToRestore(event, heldKeys_)) {
    newKeyboardMode(QString(), key, true);
  }
}

// ---------------------------------------------------------------------------
// Coordinates of the other session windows.

bool InputModel::_isInCurrentWindow(double x, double y) const {
  // With no frame collected yet, the point counts as inside, so it is mapped to this window. The
  // frame's position is not used, only its size: x and y are relative to the window, and the
  // borders count as inside.
  if (!currentWindowFrame_) return true;
  return 0 <= x && x <= currentWindowFrame_->width() && 0 <= y && y <= currentWindowFrame_->height();
}

}  // namespace ui
