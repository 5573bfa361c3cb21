#pragma once
// Relative mouse mode (a pointer lock) of one remote-desktop session: while
// on, every physical mouse movement goes to the peer as a relative move.
//
// The movement comes from the window host, which detaches the cursor and
// reports raw deltas over the host channel ("onMouseDelta"). A second,
// software path turns pointer positions inside the image into deltas and
// moves the local cursor back to the image's centre near the edges; it
// serves while the mode is on without the host's native mode.
//
// States and their only transitions:
//   off       -> enabling  an accepted enable request (host asked)
//   enabling  -> on        the host answered true for the newest request
//   enabling  -> off       the host answered false, failed, or a disable came
//   on        -> off       a disable request, an internal failure, dispose
// `enabled` is true exactly in "on"; a model is the window's native holder
// exactly while the host's native mode is on for it. At most one model of a
// window holds native mode.

#include <nlohmann/json_fwd.hpp>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/observable.h"
#include "base/relative_mouse_accumulator.h"

namespace engine {
class MethodChannel;
}

namespace ui {

struct WindowContext;
class RelativeMouseModel;
class UiTimer;

// The window's end of native relative mode: the host channel once its call
// handler is installed, and the model that holds the host's native mode.
struct RelativeMouseWindowState {
  engine::MethodChannel* hostChannel = nullptr;
  bool hostChannelInitialized = false;
  QPointer<RelativeMouseModel> activeNativeModel;
};

class RelativeMouseModel : public QObject {
  Q_OBJECT
 public:
  struct Callbacks {
    std::function<bool()> keyboardPermission;
    std::function<bool()> isViewCamera;
    std::function<QString()> peerVersion;
    std::function<std::optional<QString>()> peerPlatform;
    std::function<nlohmann::json(nlohmann::json)> addModifiers;
    std::function<bool()> getPointerInside;
    std::function<void(bool)> setPointerInside;
    // The window's toast; see SessionPrompts::toast.
    std::function<void(const QString& text, std::optional<QPointF> alignment)> toast;
  };

  // The sends on the pointer-lock path are batched over this span.
  static constexpr std::chrono::milliseconds kFlushInterval{16};
  // Toggles closer together than this are ignored.
  static constexpr std::chrono::milliseconds kToggleDebounce{150};
  static constexpr int kRecenterAttempts = 3;
  static constexpr std::chrono::milliseconds kRecenterRetryDelay{100};

  // `enabled` is the input model's observable; it must outlive this model.
  RelativeMouseModel(WindowContext& ctx, QUuid sessionId, Observable<bool>& enabled, Callbacks callbacks);
  ~RelativeMouseModel() override;

  bool enabled() const { return enabled_.value(); }
  bool isSupported() const;
  // True when accepted: an enable has been started, or the disable is done.
  bool setRelativeMouseMode(bool on);
  void toggleRelativeMouseMode();
  // Installs the window's "onMouseDelta" handler once.
  static void initHostChannel(WindowContext& ctx);
  bool isNativeRelativeMouseModeActive() const;

  // Whether the move was consumed (then no absolute move is sent).
  bool handleRelativeMouseMove(QPointF localPosition);
  void sendRelativeMouseMove(double dx, double dy);
  // `mouseEvent` holds "type" ("mousedown"/"mouseup") and "buttons" (bits).
  QCoro::Task<void> sendRelativeMouseButton(nlohmann::json mouseEvent);
  // The region's top-left from a pointer event's global and local positions.
  void updatePointerRegionTopLeftGlobal(QPointF position, QPointF localPosition);
  void updateImageWidgetSize(QSizeF size);
  QCoro::Task<void> updatePointerLockCenter();
  void onEnterOrLeaveImage(bool entered);
  void onWindowFocus();
  void onWindowBlur();
  // Whether the key event was the exit shortcut's key-down, and so consumed.
  // `logicalKey` is the key's id (G is 0x67).
  bool handleKeyEvent(quint64 logicalKey, bool keyDown, bool isRepeat, bool alt, bool command, bool ctrl);
  void dispose();

  std::function<void()> onDisabled;

  // Inspection.
  std::optional<QPointF> pointerLockCenterLocal() const { return pointerLockCenterLocal_; }
  std::optional<QPointF> pointerLockCenterScreen() const { return pointerLockCenterScreen_; }
  const RelativeMouseAccumulator& accumulator() const { return accumulator_; }
  int enableGeneration() const { return enableGeneration_; }
  bool disposed() const { return disposed_; }
  static int calculateEdgeThreshold(QSizeF imageRegionSize);

 private:
  void toast(const QString& text, std::optional<QPointF> alignment = std::nullopt);
  QCoro::Task<bool> _sendMouseMessageToSession(nlohmann::json msg, bool disableRelativeOnError = true,
                                               bool bypassKeyboardPerm = false);
  QCoro::Task<void> enableFlow(int generation);
  QCoro::Task<bool> _enableNativeRelativeMouseMode();
  QCoro::Task<void> _disableNativeRelativeMouseMode();
  void _completeEnableRelativeMouseMode();
  void _resetState();
  // The one way to off, from any state (a disable request, an internal
  // failure, dispose): a pending enable answer no longer counts, the peer
  // hears the disable marker, the host gives up native mode, buffered moves
  // go out, and then `enabled` turns false and onDisabled runs.
  void switchOff();
  void _onNativeMouseDelta(qint64 dx, qint64 dy);
  void _flushPendingDelta();
  void _recenterIfNearEdge();
  QCoro::Task<void> _recenterMouse();
  QCoro::Task<void> _ensurePointerLockEngaged();
  QCoro::Task<void> centreAndRecenter();
  void fireAndForget(QCoro::Task<void> task);
  bool permitted() const;
  void runOnDisabled();

  WindowContext& ctx_;
  QUuid sessionId_;
  Observable<bool>& enabled_;
  Callbacks cb_;
  RelativeMouseAccumulator accumulator_;
  std::optional<QPointF> pointerLockCenterLocal_;
  std::optional<QPointF> pointerLockCenterScreen_;
  std::optional<QPointF> pointerRegionTopLeft_;
  std::optional<QPointF> lastPointerPosition_;
  bool recentering_ = false;
  int enableGeneration_ = 0;
  int pendingDx_ = 0;
  int pendingDy_ = 0;
  UiTimer* flushTimer_ = nullptr;
  std::optional<QSizeF> imageRegionSize_;
  std::optional<std::chrono::steady_clock::time_point> lastToggleTime_;
  bool skipNextDelta_ = false;
  // The state the newest request asked for.
  bool requested_ = false;
  // The exit shortcut's key whose key-up the peer must not see either.
  std::optional<quint64> swallowKeyUp_;
  bool disposed_ = false;
};

RelativeMouseWindowState& relativeMouseWindowState(WindowContext& ctx);

}  // namespace ui
