#pragma once
// Turns the user's mouse, keyboard, trackpad and touch input into messages
// for the core, and maps local pointer positions onto the peer's displays.
// Every handler sends at most its own messages, at once and in the order the
// events arrive: moves are never batched or dropped for speed.

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QUuid>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/observable.h"
#include "models/canvas_model.h"
#include "models/key_source.h"
#include "models/session_facts.h"
#include "models/session_prompts.h"
#include "models/window_coords.h"

namespace ui {

class RelativeMouseModel;
class CursorModel;
class LocalUiShortcutDispatcher;
class ShortcutModel;
struct WindowContext;

enum class MouseButtons { left, right, wheel, back, forward };
QString wireName(MouseButtons button);
// The wire name of the pressed-button bits of a pointer event: only a single
// bit of 1, 2, 4, 8, 16 has one; every other value gives the empty text.
QString buttonsWireName(int bits);

enum class PointerDeviceKind { mouse, touch, stylus, invertedStylus, trackpad, unknown };
QString toString(PointerDeviceKind kind);

// One pointer event of the remote image, in the model's terms.
struct PointerEventData {
  PointerDeviceKind kind = PointerDeviceKind::mouse;
  // Pressed buttons after the event, bits as buttonsWireName() reads them.
  int buttons = 0;
  // In the window's logical coordinates.
  QPointF position;
  // Within the receiving region.
  QPointF localPosition;
  // Wheel only: positive y scrolls the content down (the wheel turned
  // towards the user).
  bool isScroll = false;
  QPointF scrollDelta;
};

// A mouse message before it is written: its keys in their order.
using MouseMessage = std::vector<std::pair<QString, QString>>;
// Compact JSON, in key order.
QString mouseMessageText(const MouseMessage& msg);


// Key-ups of the modifier keys held now, replayed when the view loses the
// input.
class ToReleaseKeys {
 public:
  enum Slot { shiftLeft, shiftRight, controlLeft, controlRight, altLeft, altRight, metaLeft, metaRight, super };
  void set(Slot slot, std::optional<KeyEventData> event) { slots_[slot] = std::move(event); }
  const std::optional<KeyEventData>& get(Slot slot) const { return slots_[slot]; }
  // `handler` for each filled slot, in slot order.
  void release(const std::function<void(const KeyEventData&)>& handler) const;

 private:
  std::array<std::optional<KeyEventData>, 9> slots_;
};
class UiTimer;

class InputModel : public QObject {
  Q_OBJECT
 public:
  // The session's other models it reads and moves; all outlive it.
  struct Siblings {
    CanvasModel& canvas;
    CursorModel& cursor;
    ShortcutModel& shortcuts;
  };
  InputModel(WindowContext& ctx, const SessionFacts& session, Siblings siblings,
             OtherWindowsCollector collectOtherWindows, PromptsSource prompts = {});
  ~InputModel() override;

  // The session's trackpad speed in whole percent (10 to 1000), and the
  // factor it gives trackpad movement.
  int trackpadSpeed = 100;
  double trackpadSpeedInner = 1.0;
  // Takes the session's speed from the core: 100 when it has none or one
  // outside 10 to 1000.
  QCoro::Task<void> updateTrackpadSpeed();
  void resetModifiers();

  // Modifier keys held, attached to mouse messages by modify().
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool command = false;
  // The view holds the input.
  bool insideImage_ = false;
  // Relative mouse mode is on; the same object is the relative model's state.
  Observable<bool> relativeMouseMode{false};
  // Set and cleared by the remote page: cancels its pending re-centre.
  std::function<void()> onPointerLockCenterCancel;

  bool keyboardPerm() const;
  bool isViewCamera() const;
  std::optional<QString> peerPlatform() const;
  QString peerVersion() const;

  // `msg` with "ctrl", "shift", "alt", "command" set to "true" for each held.
  nlohmann::json modify(nlohmann::json msg) const;
  MouseMessage modify(MouseMessage msg) const;
  // Sends the peer's mouse to the remote point (x, y), truncated.
  QCoro::Task<void> moveMouse(double x, double y);

  // --- Pointer.
  Observable<bool> pointerIsMouse{false};
  QPointF lastPointerPos;
  bool keyboardInputAllowed = true;
  bool isViewOnly() const;
  bool showMyCursor() const;
  bool useEdgeScroll() const;
  int lastEventButtons() const { return lastEventButtons_; }
  int pressedButtonMask() const { return pressedButtonMask_; }

  // The handlers of the remote image's pointer region.
  void onPointDownImage(const PointerEventData& event);
  void onPointUpImage(const PointerEventData& event);
  void onPointMoveImage(const PointerEventData& event);
  void onPointHoverImage(const PointerEventData& event);
  // The wheel; other pointer signals are ignored.
  void onPointerSignalImage(const PointerEventData& event);

  // The sent message, or none.
  std::optional<MouseMessage> handleMouse(const MouseMessage& evt, QPointF position, bool edgeScroll = false,
                                          bool moveCanvas = true, bool onExit = false);
  // `evt` holds "buttons" (bits, in decimal) and "type" ("mousedown",
  // "mouseup", "mousemove"); the message for the peer, or none.
  std::optional<MouseMessage> processEventToPeer(const MouseMessage& evt, QPointF position, bool moveCanvas,
                                                 bool edgeScroll = false, bool onExit = false);
  // Sends the pointer again at its last local position.
  void refreshMousePos();
  // Puts the remote pointer on the display edge nearest to where it left.
  void tryMoveEdgeOnExit(QPointF position);
  // The remote point for a local position, or none. `type` is "down", "up",
  // the empty text for a move, or a touch type.
  std::optional<QPointF> handlePointerDevicePos(const QString& kind, bool isMove, const QString& type, double x,
                                                double y, int buttons = 1, bool edgeScroll = false,
                                                bool moveCanvas = true, bool onExit = false);
  // With isMove: none for a mouse point off the display (a left-button "up"
  // passes); without: the point clamped into the display, none when off on
  // both axes. A "Windows" peer's display includes its right and bottom edge.
  static std::optional<QPointF> getPointInRemoteRect(bool isMove, const std::optional<QString>& peerPlatform,
                                                     const QString& kind, const QString& type, const QRectF& rect,
                                                     int buttons, double x, double y);
  static QPointF setNearestEdge(const QRectF& rect, double x, double y);

  QCoro::Task<void> sendMouse(QString type, MouseButtons button);
  QCoro::Task<void> tap(MouseButtons button);
  QCoro::Task<void> tapDown(MouseButtons button);
  QCoro::Task<void> tapUp(MouseButtons button);

  // The view gained (true) or lost (false) the input.
  void enterOrLeave(bool enter);

  // --- Keyboard.
  QString keyboardMode;
  // Always handled: no key event of the remote view travels further.
  bool handleKeyEvent(const KeyEventData& event);
  void newKeyboardMode(const QString& character, quint32 usbHid, bool down);
  QCoro::Task<void> inputKey(QString name, bool down = false, bool press = true);
  QCoro::Task<void> updateKeyboardMode();
  const ToReleaseKeys& toReleaseKeys() const { return toReleaseKeys_; }
  // Physical keys (full USB HID usages) held now, as the key events told.
  const std::set<quint32>& heldKeys() const { return heldKeys_; }
  LocalUiShortcutDispatcher& localUiShortcuts();

  // --- Coordinates of the other session windows.
  bool _isInCurrentWindow(double x, double y) const;
  const std::vector<RemoteWindowCoords>& otherWindowCoords() const { return otherWindowCoords_; }
  const std::optional<QRectF>& currentWindowFrame() const { return currentWindowFrame_; }

  // --- Relative mouse mode.
  RelativeMouseModel& relativeMouse() const { return *relativeMouse_; }
  bool setRelativeMouseMode(bool on);
  void toggleRelativeMouseMode();
  bool isRelativeMouseModeSupported() const;
  QCoro::Task<void> updatePointerLockCenter();
  void updateImageWidgetSize(QSizeF size);
  void onWindowFocus();
  void onWindowBlur();
  void disposeRelativeMouseMode();
  // The core asked to leave relative mode: every modifier is released on the
  // peer first, so that none stays held there.
  void exitRelativeMouseModeWithKeyRelease();

  // ===== Trackpad, touch and mobile-peer input (input_model_touch.cpp) =====
  // A trackpad pan-zoom event: start and end carry a position; an update
  // carries the pan delta since the previous update and the pinch scale since
  // the start.
  struct PanZoomEvent {
    QPointF position;
    QPointF panDelta;
    double scale = 1.0;
  };
  // A touch message for the core: {"k": kind, "v": {"t": type, "v": value}}.
  struct PointerEventToCore {
    QString kind;
    QString type;
    nlohmann::json value;
    nlohmann::json toJson() const;
  };

  double lastZoomScale_ = 1;
  QPointF lastPanDelta_;
  // Set by anything that must stop a running fling at its next tick.
  bool flingCancelled_ = true;
  bool flingRunning_ = false;
  QPointF linuxPanRemainder_;
  double touchRelativeRemainderX_ = 0;
  double touchRelativeRemainderY_ = 0;

  void onPointerPanZoomStart(const PanZoomEvent& event);
  void onPointerPanZoomUpdate(const PanZoomEvent& event);
  void onPointerPanZoomEnd(const PanZoomEvent& event);
  // A touch message for an "Android" peer; "pan_update" takes a delta, the
  // other types a local position.
  QCoro::Task<void> handlePointerEvent(QString type, QPointF position);
  // One wheel step (1 or -1) from a three-finger drag.
  QCoro::Task<void> scroll(int steps);
  QCoro::Task<void> sendMobileRelativeMouseMove(double dx, double dy);
  // Down, 100 ms, up of a key named by its USB HID usage.
  QCoro::Task<void> tapHidKey(int usage);
  QCoro::Task<void> onMobilePower() { return tapHidKey(102); }
  QCoro::Task<void> onMobileVolumeUp() { return tapHidKey(128); }
  QCoro::Task<void> onMobileVolumeDown() { return tapHidKey(129); }
  QCoro::Task<void> onMobileHome();
  QCoro::Task<void> onMobileBack();
  QCoro::Task<void> onMobileApps();
  // Stops a running fling and drops its pending tick (the view lost the input).
  void cancelTrackpadFling();
  bool flingTickPending() const;

  // Whether the peer's own user holds the pointer, for local input at (x, y).
  bool touchCheckPeerControlProtected(double x, double y);

 private:
  void _scheduleFling(double vx, double vy);
  void _flingTick();
  void _sendTrackpad(int x, int y);
  void _sendPointer(const nlohmann::json& msg);
  UiTimer* flingTimer_ = nullptr;
  QPointF flingVelocity_;
  // The pan's current local position for the peer-control check: the start
  // position moved by every update.
  QPointF touchPanPosition_;

 public:
  // ===== end of trackpad, touch and mobile-peer input =====

 private:
  MouseMessage _getMouseEvent(const PointerEventData& event, const QString& type);
  bool _checkPeerControlProtected(double x, double y);
  std::optional<QPointF> _handlePointerDevicePos(const CanvasCoords& coords, const std::optional<QRectF>& rect,
                                                 const QString& kind, const QString& type, int buttons, double x,
                                                 double y, bool onExit) const;
  void sendText(const QString& text);
  QCoro::Task<void> _sendMouseUnchecked(QString type, MouseButtons button);
  void updateRelativeRegion(const PointerEventData& event);
  void scheduleWindowCoordsCollection();
  void trackModifiers(const KeyEventData& event);
  void _tryDispatchUiShortcut(const KeyEventData& event);
  std::optional<QString> _matchUiShortcut(const KeyEventData& event) const;
  // Whether the left or the right key of a modifier pair is held.
  bool _heldEither(quint32 left, quint32 right) const { return heldKeys_.contains(left) || heldKeys_.contains(right); }
  void _syncUiShortcutModifiersAfterViewOnly(quint32 physicalKey);
  void _restoreUiShortcutModifiers(const KeyEventData& event);
  bool isInputSource2() const;

  WindowContext& ctx_;
  const SessionFacts& session_;
  CanvasModel& canvas_;
  CursorModel& cursor_;
  ShortcutModel& shortcuts_;
  OtherWindowsCollector collectOtherWindows_;
  QUuid sessionId_;
  bool movedSinceEnter_ = false;
  int lastEventButtons_ = 0;
  int pressedButtonMask_ = 0;
  bool collectWindowCoords_ = false;
  int collectionGeneration_ = 0;
  std::optional<QRectF> currentWindowFrame_;
  std::vector<RemoteWindowCoords> otherWindowCoords_;
  ToReleaseKeys toReleaseKeys_;
  std::set<quint32> heldKeys_;
  std::unique_ptr<LocalUiShortcutDispatcher> localUiShortcuts_;
  std::unique_ptr<RelativeMouseModel> relativeMouse_;
  std::optional<uint64_t> relativeModeWatcher_;
};

}  // namespace ui
