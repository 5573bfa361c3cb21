#pragma once
// The page of one remote-desktop or camera-view tab: it owns the tab's
// session aggregate from the tab's start to its end, lays out the remote
// picture with its input regions, the remote cursor, the quality monitor, the
// overlays and the toolbar's place, and (remote desktop) hands the keyboard
// to the peer exactly while the window is focused and active, the tab
// selected, the pointer over the picture and nothing blocks the view.

#include <QPointF>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/observable.h"
#include "base/window_events.h"
#include "desktop/session/macos_full_screen_focus_recovery.h"
#include "desktop/session/toolbar/session_menu_builders.h"
#include "models/model.h"

namespace ui {

struct WindowContext;
class RawKeyFocusScope;
class RawPointerMouseRegion;
class CameraRawPointerMouseRegion;
class DesktopTabController;
class ImagePaint;
class BlockableOverlayState;
class UiTimer;
class RemoteToolbar;
class ToolbarState;

// Peers whose page is to leave its session running in the core when it goes
// (the tab moved to another window); each page's end takes its entry out.
// The remote-desktop and the camera pages each keep one of their own.
struct RemotePageCloseSessionOnDispose {
  std::map<QString, bool> map;
};
struct ViewCameraPageCloseSessionOnDispose {
  std::map<QString, bool> map;
};

// Whether the pointer is over a remote picture of this window.
struct FirstEnterImage {
  bool value = false;
};

// What a tab page hands the session page it makes.
struct SessionPageArgs {
  QString id;
  std::optional<QString> password;
  QString loginMethod;
  std::optional<bool> isSharedPassword;
  std::optional<bool> forceRelay;
  std::optional<QString> switchUuid;
  std::optional<QString> connToken;
  std::optional<QUuid> sessionId;
  std::optional<qint64> tabWindowId;
  std::optional<int> display;
  std::optional<std::vector<int>> displays;
  // The window's tab controller; none counts as the selected tab.
  QPointer<DesktopTabController> tabController;
  // The tab's toolbar flags; a page without a tab makes its own.
  std::shared_ptr<ToolbarState> toolbarState;
};

class SessionPage : public QWidget {
  Q_OBJECT
 public:
  // Ends the session model; the session in the core ends too unless the
  // page's map holds false for the peer.
  ~SessionPage() override;

  const QString& id() const { return id_; }
  bool isCamera() const { return camera_; }
  FFI& ffi() const { return *ffi_; }
  // For work that may outlive the page, such as a dialog it opened.
  std::shared_ptr<FFI> sharedFfi() const { return ffi_; }
  QUuid sessionId() const { return ffi_->sessionId(); }
  // The remote page's key focus scope; none for camera pages.
  RawKeyFocusScope* keyScope() const { return keyScope_; }
  ImagePaint* imagePaint() const { return imagePaint_; }
  // The place of the quality monitor, 10 px from the top right of the picture.
  QWidget* qualityMonitorRegion() const { return qualityRegion_; }
  // The picture's pointer region (a RawPointerMouseRegion or a
  // CameraRawPointerMouseRegion); none until peer information arrived.
  QWidget* pointerRegion() const { return pointerRegion_; }
  // The view under the overlays: the black area with the picture.
  QWidget* bodyView() const { return bodyView_; }
  // The toolbar's place over the body view: the toolbar itself.
  QWidget* toolbarSlot() const { return toolbarSlot_; }
  RemoteToolbar* toolbar() const { return toolbar_; }
  const std::shared_ptr<ToolbarState>& toolbarState() const { return toolbarState_; }
  BlockableOverlayState& blockableOverlayState() const { return *blockableOverlayState_; }
  QWidget* blockableOverlay() const { return overlay_; }
  // The empty overlay inside the body view that holds the session's dialogs
  // until the first image has come; none afterwards.
  QWidget* waitingOverlay() const { return waitingOverlay_; }
  Observable<bool>& cursorOverImage() { return cursorOverImage_; }

  // Rebuilds the body: the toolbar's callback, also run when peer
  // information arrives and when the first image comes.
  void rebuild();

  // The toolbar's listener of the pointer entering (true) and leaving
  // (false) the picture; a later registration replaces an earlier one.
  void setEnterOrLeaveImageListener(int key, std::function<void(bool)> listener);
  void clearEnterOrLeaveImageListener(int key);

 protected:
  SessionPage(WindowContext& ctx, SessionPageArgs args, bool camera, QWidget* parent);

  // The steps both kinds take once the aggregate exists, in order.
  void startSession();
  // The toolbar over the body view, which then goes into the body.
  void addToolbarSlot();
  QWidget* makeQualityMonitor();
  // The quality monitor's input region, in the image area's top right corner,
  // shown while the model says so.
  void placeQualityRegion(QWidget* region);
  // Takes the peer's entry out of the page kind's map; true when missing.
  bool takeCloseSession();
  void callEnterOrLeaveListener(bool enter);
  virtual void onWindowEvent(WindowEventKind kind) = 0;
  // Wraps the picture in the page's raw input regions.
  virtual QWidget* wrapPicture(QWidget* picture) = 0;
  // Builds the picture (ImagePaint inside the regions) for the current display.
  void buildPicture();
  virtual void afterPictureBuilt() {}
  virtual void pictureCreated(ImagePaint&) {}

  WindowContext& ctx_;
  QString id_;
  bool camera_;
  SessionPageArgs args_;
  // Shared so that its close can finish after the page is gone.
  std::shared_ptr<FFI> ffi_;
  QString wakelockKey_;
  std::shared_ptr<BlockableOverlayState> blockableOverlayState_;
  Observable<bool> cursorOverImage_{false};
  std::optional<int> enterOrLeaveImageKey_;
  std::function<void(bool)> onEnterOrLeaveImage_;
  std::optional<bool> closeSession_;
  // Set while the page moves its own views: focus changes then are not the user's.
  bool rebuilding_ = false;
  QMetaObject::Connection windowEventsConnection_;
  QMetaObject::Connection lifecycleConnection_;

  QWidget* bodyHost_ = nullptr;
  QWidget* bodyView_ = nullptr;
  QWidget* overlay_ = nullptr;
  // The state the overlay was made with; only compared, never followed.
  const BlockableOverlayState* overlayMadeFor_ = nullptr;
  QPointer<QWidget> waitingOverlay_;
  const BlockableOverlayState* waitingOverlayMadeFor_ = nullptr;
  QWidget* imageArea_ = nullptr;
  QWidget* pictureHolder_ = nullptr;
  QWidget* pointerRegion_ = nullptr;
  ImagePaint* imagePaint_ = nullptr;
  QWidget* qualityRegion_ = nullptr;
  QWidget* qualityMonitor_ = nullptr;
  QWidget* toolbarSlot_ = nullptr;
  RemoteToolbar* toolbar_ = nullptr;
  std::shared_ptr<ToolbarState> toolbarState_;
  RawKeyFocusScope* keyScope_ = nullptr;

 private:
  uint64_t infoListener_ = 0;
  uint64_t awaitingListener_ = 0;
  uint64_t displayListener_ = 0;
  int pictureDisplay_ = -2;
};

class RemotePage : public SessionPage {
  Q_OBJECT
 public:
  // Whether the peer has the keyboard, and what keeps the page from handing
  // it over. The rules:
  //  - entered: the input model was last told "enter". The page decides it
  //    again at each change of the pointer, the window, the tab, the
  //    lifecycle and the key focus, and enters only while the window is
  //    focused and not blurred, the tab is selected, the application is
  //    resumed (or a focus request the page made allows it inactive), the
  //    pointer is over the picture, no overlay blocks the view, nothing is
  //    suspended or released, and the page's key scope holds the focus.
  //  - windowBlurred: the window lost its focus (blur, minimise); its focus
  //    coming back or a press in the page clears it.
  //  - grabSuspended: the keyboard was let go while the user was away (window
  //    blur, the focus moving elsewhere inside the active window such as to a
  //    dialog); only the user coming back clears it: the pointer entering or
  //    pressing the picture, the window's focus in relative mouse mode, a
  //    focus the page asked for arriving, or the restore after full screen.
  //  - released: the tab is moving to another window; set once, never
  //    cleared, and the page never takes the keyboard again.
  struct KeyboardCapture {
    bool entered = false;
    bool windowBlurred = false;
    bool grabSuspended = false;
    bool released = false;
    bool operator==(const KeyboardCapture&) const = default;
    // This capture with one flag changed.
    KeyboardCapture withEntered(bool v) const { return with(&KeyboardCapture::entered, v); }
    KeyboardCapture withBlurred(bool v) const { return with(&KeyboardCapture::windowBlurred, v); }
    KeyboardCapture withSuspended(bool v) const { return with(&KeyboardCapture::grabSuspended, v); }
    KeyboardCapture withReleased(bool v) const { return with(&KeyboardCapture::released, v); }

   private:
    KeyboardCapture with(bool KeyboardCapture::*flag, bool v) const {
      KeyboardCapture next = *this;
      next.*flag = v;
      return next;
    }
  };

  RemotePage(WindowContext& ctx, SessionPageArgs args, QWidget* parent = nullptr);
  ~RemotePage() override;

  // Before the tab moves to another window: the page lets go of the keyboard
  // and mouse it holds, and never takes them again.
  void releaseMacOSInputForTabTransfer() { _releaseMacOSRemoteInput(); }

  // The pointer over the picture: entering, leaving, and a press (on the
  // picture, or on the quality monitor when `imageRegion` is false).
  void enterView(QPointF position);
  void leaveView(QPointF position);
  void onPointerDown(bool imageRegion);

  // The remote-cursor layer; none while the display draws its own cursor.
  QWidget* cursorLayer() const { return cursorLayer_; }
  Observable<bool>& showRemoteCursor() { return *showRemoteCursor_; }
  Observable<bool>& zoomCursor() { return *zoomCursor_; }
  Observable<bool>& remoteCursorMoved() { return *remoteCursorMoved_; }
  Observable<bool>& keyboardEnabled() { return *keyboardEnabled_; }

  // The capture state, as the page last decided it.
  const KeyboardCapture& keyboardCapture() const { return capture_; }
  bool keyboardEntered() const { return capture_.entered; }
  bool keyboardGrabSuspended() const { return capture_.grabSuspended; }
  bool windowBlurred() const { return capture_.windowBlurred; }
  bool remoteInputReleased() const { return capture_.released; }
  const MacOSFullScreenFocusRecovery& fullScreenFocusRecovery() const { return fullScreenFocusRecovery_; }
  bool waylandKeyboardModeNormalized() const { return waylandKeyboardModeNormalized_; }

 protected:
  void onWindowEvent(WindowEventKind kind) override;
  QWidget* wrapPicture(QWidget* picture) override;
  void afterPictureBuilt() override;
  void pictureCreated(ImagePaint& picture) override;

 private:
  bool _isSelectedTab() const;
  bool _isMacOSKeyboardContextActive() const;
  bool middleBlocked() const;
  bool relativeMouseModeOn() const;
  bool hasPrimaryFocus() const;
  // The one place the capture changes: tells the input model when `entered`
  // changed, or again when `retell`; keeps `released` once set.
  void setKeyboardCapture(KeyboardCapture next, bool retell = false);
  void _syncMacOSKeyboardGrab(bool allowInactiveLifecycle = false, bool reassert = false);
  void _onMacOSFocusChange(bool focused);
  void _onMacOSTabStateChanged();
  void didChangeAppLifecycleState(AppLifecycleState state);
  void _queueMacOSKeyboardAfterFullScreen(bool allowHiddenLifecycle = false);
  void _scheduleMacOSKeyboardAfterFullScreen(int generation, bool allowHiddenLifecycle = false);
  void _restoreMacOSKeyboardAfterFullScreen(bool allowHiddenLifecycle, int generation);
  void _releaseMacOSRemoteInput();
  void _updatePointerLockCenterIfNeeded();
  void _cancelPointerLockCenterDebounceTimer();
  QCoro::Task<void> _normalizeWaylandKeyboardModeIfNeeded();
  void updateCursorLayer();

  std::shared_ptr<Observable<bool>> showRemoteCursor_;
  std::shared_ptr<Observable<bool>> zoomCursor_;
  std::shared_ptr<Observable<bool>> remoteCursorMoved_;
  std::shared_ptr<Observable<bool>> keyboardEnabled_;
  std::optional<AppLifecycleState> lifecycleState_;
  KeyboardCapture capture_;
  bool focusRequestAllowsInactive_ = false;
  MacOSFullScreenFocusRecovery fullScreenFocusRecovery_;
  QPointer<UiTimer> pointerLockCenterDebounceTimer_;
  bool waylandKeyboardModeNormalized_ = false;
  bool normalizingWaylandKeyboardMode_ = false;
  uint64_t peerInfoSetWorker_ = 0;
  uint64_t showCursorListener_ = 0;
  uint64_t movedListener_ = 0;
  QWidget* cursorLayer_ = nullptr;
};

class ViewCameraPage : public SessionPage {
  Q_OBJECT
 public:
  ViewCameraPage(WindowContext& ctx, SessionPageArgs args, QWidget* parent = nullptr);
  ~ViewCameraPage() override;

  void enterView(QPointF position);
  void leaveView(QPointF position);
  // View-style updates scheduled since the page was made, one per layout.
  int viewStyleUpdatesScheduled() const { return viewStyleUpdates_; }

 protected:
  void onWindowEvent(WindowEventKind kind) override;
  QWidget* wrapPicture(QWidget* picture) override;
  void afterPictureBuilt() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void scheduleViewStyleUpdate();
  int viewStyleUpdates_ = 0;
};

}  // namespace ui
