/*
 * Runs one remote-desktop tab and decides when the peer has the keyboard. Pointer, window, tab,
 * lifecycle and key-focus events change a few inputs (capture_, cursorOverImage_, the window's
 * focus state) and then mostly call _syncMacOSKeyboardGrab, which derives the grab from all of
 * them, so the inputs must be set before that call. Each change of capture_ goes through
 * setKeyboardCapture, which tells the input model. Leaving or entering full screen restores the
 * grab later, through a numbered request that a newer one replaces. The rest wires the session
 * callbacks, the cursor layer, the pointer-lock centre and the keyboard mode of Wayland peers.
 */
#include "desktop/session/remote_page.h"

#include <QDebug>
#include <QTimer>

#include <utility>

#include "base/background_utils.h"
#include "base/common.h"
#include "base/shared_state.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/session/raw_touch_gesture_region.h"
#include "desktop/session/remote_image_paint.h"
#include "desktop/session/remote_page_internal.h"
#include "desktop/session/session_shortcut_actions.h"
#include "desktop/session/toolbar/remote_toolbar.h"
#include "desktop/session/toolbar/session_menu_builders.h"
#include "desktop/session/toolbar/toolbar_state.h"
#include "desktop/widgets/tabbar_widget.h"
#include "ground/window_context.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/quality_monitor_model.h"
#include "models/state_model.h"
#include "models/texture_model.h"
#include "widgets/dialog/session_dialog_prompts.h"
#include "widgets/image_painter.h"
#include "widgets/kb_layout_type_chooser.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"
#include "widgets/remote_input.h"

#include "widgets/overlay.h"
#include "widgets/quality_monitor.h"

namespace ui {

namespace {

// Quiet time after the last window move or resize before the lock centre is updated. Moves at 0,
// 40 and 80 ms restart the wait each time and give one update, at about 180 ms.
constexpr auto kPointerLockCenterDebounce = std::chrono::milliseconds(100);
// Compared with the source in use when the picture is pressed: with this one, a press does not
// tell the input model "enter" a second time.
const QString kInputSource2 = QStringLiteral("Input source 2");

}  // namespace

// ---------------------------------------------------------------------------
// Remote desktop.

RemotePage::RemotePage(WindowContext& ctx, SessionPageArgs args, QWidget* parent)
    : SessionPage(ctx, std::move(args), false, parent) {
  showRemoteCursor_ = ShowRemoteCursorState::find(ctx, id_);
  zoomCursor_ = PeerBoolOption::find(ctx, id_, QStringLiteral("zoom-cursor"));
  remoteCursorMoved_ = RemoteCursorMovedState::find(ctx, id_);
  keyboardEnabled_ = KeyboardEnabledState::find(ctx, id_);

  FFI& ffi = *ffi_;
  InputModel& input = ffi.inputModel();
  // The black area holds the key focus scope around the image area.
  keyScope_ = new RawKeyFocusScope(input, imageArea_);
  keyScope_->setObjectName(QStringLiteral("rawkeyFocusNode"));
  keyScope_->onFocusChange = [this](bool focused) { _onMacOSFocusChange(focused); };
  // The scope wraps the image area first and then takes its place in the body view, before
  // addToolbarSlot puts the toolbar over that view.
  keyScope_->setParent(bodyView_);
  addToolbarSlot();

  // The quality monitor, in a pointer region of its own.
  auto* region = new RawPointerMouseRegion(input, ffi.ffiModel(),
                                           new RawTouchGestureDetectorRegion(makeQualityMonitor(), ffi, false));
  // False marks a press outside the picture: it clears the blurred flag but neither counts as the
  // pointer being over the picture nor takes the keyboard.
  region->onPointerDown = [this](const PointerEventData&) { onPointerDown(false); };
  placeQualityRegion(region);

  // Read before connecting, so that didChangeAppLifecycleState compares the first change with the
  // state at construction and not with an unset value.
  lifecycleState_ = sessionWindowEvents(ctx).lifecycleState();
  lifecycleConnection_ = connect(&sessionWindowEvents(ctx), &SessionWindowEvents::lifecycleChanged, this,
          [this](AppLifecycleState state) { didChangeAppLifecycleState(state); });
  if (args_.tabController) {
    connect(args_.tabController, &DesktopTabController::changed, this, [this] { _onMacOSTabStateChanged(); });
  }

  // The session aggregate is shared and may outlive the page, so the callbacks left on its models
  // hold a guarded pointer and do nothing once the page is gone.
  QPointer<RemotePage> self(this);
  ffi.imageModel().addCallbackOnFirstImage([self](const QString&) {
    if (!self) return;
    FFI& ffi = *self->ffi_;
    ffi.canvasModel().activateLocalCursor();
    [[maybe_unused]] auto chooser =
        showKBLayoutTypeChooserIfNeeded(ffi.ffiModel().peerInfo().platform, sessionDialogs(ffi));
    ffi.recordingModel().refreshStatus();
    registerSessionShortcutActions(ffi, self->args_.tabController.data(), self->toolbarState_);
    // The control menu's handlers are bound by its first build; the other
    // toolbar builders bind theirs as they register.
    toolbarControls(self, self->id_, ffi);
    registerToolbarShortcuts(self, self->id_, ffi);
  });
  ffi.canvasModel().initializeEdgeScrollFallback(this);
  startSession();

  // Runs on the next turn of the loop, when the listeners registered further down are in place; a
  // changed "show-remote-cursor" value therefore reaches updateCursorLayer.
  QTimer::singleShot(0, this, [this] {
    const FfiModel& model = ffi_->ffiModel();
    showRemoteCursor_->set(model.toggleOption(QStringLiteral("show-remote-cursor")));
    zoomCursor_->set(model.toggleOption(QStringLiteral("zoom-cursor")));
  });
  input.onPointerLockCenterCancel = [self] {
    if (self) self->_cancelPointerLockCenterDebounceTimer();
  };
  PeerInfo& pi = ffi.ffiModel().peerInfo();
  peerInfoSetWorker_ = pi.infoReceived.listen([self](const bool& set) {
    if (self && set) [[maybe_unused]] auto task = self->_normalizeWaylandKeyboardModeIfNeeded();
  });
  // Covers peer information that arrived before the listener was added. A run that overlaps or
  // follows a completed one returns at once through the two flags.
  if (pi.infoReceived.value()) [[maybe_unused]] auto task = _normalizeWaylandKeyboardModeIfNeeded();

  showCursorListener_ = showRemoteCursor_->listen([self](const bool&) {
    if (self) self->updateCursorLayer();
  });
  movedListener_ = remoteCursorMoved_->listen([self](const bool&) {
    if (self) self->updateCursorLayer();
  });
}

// Cuts the event sources first, then gives up the input, then takes back each listener and
// callback left on objects that may live longer than the page. All of it needs ffi_, which is
// still whole here because the base destructor runs afterwards.
RemotePage::~RemotePage() {
  disconnect(windowEventsConnection_);
  disconnect(lifecycleConnection_);
  const bool closeSession = takeCloseSession();
  // Skipped when the session is to go on running elsewhere: no "leave" is sent from here then, and
  // a tab transfer lets go earlier through releaseMacOSInputForTabTransfer.
  if (closeSession) _releaseMacOSRemoteInput();
  if (args_.tabController) disconnect(args_.tabController, nullptr, this, nullptr);
  qDebug().noquote() << QStringLiteral("REMOTE PAGE dispose session ") +
                            sessionId().toString(QUuid::WithoutBraces) + QLatin1Char(' ') + id_;
  if (auto b = bind(ctx_)) [[maybe_unused]] auto told = (*b)->hostStopSystemKeyPropagate(true);
  _cancelPointerLockCenterDebounceTimer();
  FFI& ffi = *ffi_;
  ffi.ffiModel().peerInfo().infoReceived.unlisten(peerInfoSetWorker_);
  ffi.inputModel().onPointerLockCenterCancel = nullptr;
  showRemoteCursor_->unlisten(showCursorListener_);
  remoteCursorMoved_->unlisten(movedListener_);
  // The focus scope goes quietly: its focus change is no longer the page's.
  if (keyScope_) keyScope_->onFocusChange = nullptr;
}

QWidget* RemotePage::wrapPicture(QWidget* picture) {
  FFI& ffi = *ffi_;
  InputModel& input = ffi.inputModel();
  // The pointer region is outermost, the touch region inside it and the picture innermost, so
  // mouse events are the region's and not the picture's.
  auto* region = new RawPointerMouseRegion(input, ffi.ffiModel(), new RawTouchGestureDetectorRegion(picture, ffi, false));
  region->onEnter = [this, region] { enterView(pointerInWindow(region)); };
  region->onExit = [this, region] { leaveView(pointerInWindow(region)); };
  region->onPointerDown = [this](const PointerEventData&) { onPointerDown(true); };
  return region;
}

void RemotePage::afterPictureBuilt() { updateCursorLayer(); }

void RemotePage::pictureCreated(ImagePaint& picture) {
  // The pointer region takes the picture's mouse events, so the cursor the
  // picture chooses is shown by the region.
  auto* region = qobject_cast<RawPointerMouseRegion*>(pointerRegion_);
  auto apply = [region, paint = QPointer<ImagePaint>(&picture)] {
    if (!paint || !region) return;
    region->cursor = paint->chosenCursor();
    region->updateCursor();
  };
  // The region is the connection's context, so the connection ends with it and the raw pointer in
  // the lambda is not used afterwards; the picture has its own guard.
  if (region) connect(&picture, &ImagePaint::cursorChosen, region, apply);
  picture.setCursorInputs(zoomCursor_.get(), &cursorOverImage_, keyboardEnabled_.get(), remoteCursorMoved_.get());
  // Shows the cursor as chosen so far, without waiting for the next cursorChosen.
  apply();
}

// Makes or removes the layer to match the peer, then sets its visibility. Called after each
// picture build and whenever one of the two visibility values changes, so it must stay harmless
// when nothing is different.
void RemotePage::updateCursorLayer() {
  FFI& ffi = *ffi_;
  // Only where the display does not draw the cursor into the video.
  const bool wanted = ffi.ffiModel().peerInfo().infoReceived.value() && !ffi.canvasModel().cursorEmbedded();
  if (wanted && !cursorLayer_) {
    cursorLayer_ = new CursorPaint(ffi, zoomCursor_, imageArea_);
    cursorLayer_->raise();
    // Raising the new layer put it above everything in the image area; the quality monitor has to
    // come back on top.
    if (qualityRegion_) qualityRegion_->raise();
    static_cast<LayerStack*>(imageArea_)->layoutChildren();
  } else if (!wanted && cursorLayer_) {
    delete cursorLayer_;
    cursorLayer_ = nullptr;
  }
  // Both must hold: with the option on but no remote movement yet, the layer exists and stays
  // hidden.
  if (cursorLayer_) cursorLayer_->setVisible(showRemoteCursor_->value() && remoteCursorMoved_->value());
}

bool RemotePage::_isSelectedTab() const {
  if (!args_.tabController) return true;
  const DesktopTabState& state = args_.tabController->state();
  // The index may name no tab: with three tabs, -1 and 3 both count as not selected instead of
  // reading outside the list.
  if (state.selected < 0 || state.selected >= static_cast<int>(state.tabs.size())) return false;
  return state.tabs[static_cast<std::size_t>(state.selected)].key == id_;
}

// Reads both the window-wide focus state and this page's own blur flag, so window events must
// update the two before the grab is decided again.
bool RemotePage::_isMacOSKeyboardContextActive() const {
  return stateGlobal(ctx_).isFocused() && !capture_.windowBlurred && _isSelectedTab();
}

bool RemotePage::middleBlocked() const {
  return blockableOverlayState_ && blockableOverlayState_->middleBlocked.value();
}

bool RemotePage::relativeMouseModeOn() const { return ffi_->inputModel().relativeMouseMode.value(); }

bool RemotePage::hasPrimaryFocus() const { return keyScope_ && keyScope_->hasFocus(); }

// Compares with the old state before storing, and stores before telling, so code reached from
// enterOrLeave sees the new state. Going from entered to entered says nothing unless retell is
// set; a released capture stays released whatever the caller passes.
void RemotePage::setKeyboardCapture(KeyboardCapture next, bool retell) {
  next.released = next.released || capture_.released;
  const bool tell = next.entered != capture_.entered || retell;
  capture_ = next;
  if (tell) ffi_->inputModel().enterOrLeave(next.entered);
}

// Decides the grab afresh from the present inputs. Wanted and focused enters at once; wanted
// without focus asks for the focus and stays not entered until _onMacOSFocusChange calls back
// here; not wanted leaves and drops the focus. allowInactiveLifecycle accepts a state other than
// resumed, and reassert repeats "enter" when already entered.
void RemotePage::_syncMacOSKeyboardGrab(bool allowInactiveLifecycle, bool reassert) {
  // A lifecycle state that was never reported counts as resumed.
  const bool lifecycleOk =
      allowInactiveLifecycle || !lifecycleState_ || *lifecycleState_ == AppLifecycleState::resumed;
  const bool wanted = lifecycleOk && _isMacOSKeyboardContextActive() && !capture_.released && !middleBlocked() &&
                      cursorOverImage_.value() && !capture_.grabSuspended;
  const bool focused = hasPrimaryFocus();
  const bool entered = wanted && focused;
  setKeyboardCapture(capture_.withEntered(entered), entered && reassert);
  if (!wanted) {
    focusRequestAllowsInactive_ = false;
    // "Leave" was already told above. When the pointer left the picture in an active window, the
    // focus loss caused here also sets grabSuspended, which the next enterView clears.
    if (focused) keyScope_->clearFocus();
  } else if (focused) {
    focusRequestAllowsInactive_ = false;
  } else {
    // Stored before setFocus, because the focus change can arrive inside that call and reads this
    // flag.
    focusRequestAllowsInactive_ = allowInactiveLifecycle;
    // The focus change completes the capture.
    keyScope_->setFocus(Qt::OtherFocusReason);
  }
}

// Completes a grab when the key scope gains the focus and ends it when the scope loses it. Changes
// the page causes while rebuilding_ is set are ignored.
void RemotePage::_onMacOSFocusChange(bool focused) {
  if (rebuilding_) return;
  qDebug().noquote() << QStringLiteral("onFocusChange(window active:%1) %2")
                            .arg(!capture_.windowBlurred ? QStringLiteral("true") : QStringLiteral("false"),
                                 focused ? QStringLiteral("true") : QStringLiteral("false"));
  if (focused) {
    // The allowance is good for one arrival of the focus: taking it resets it, so a later focus
    // change the page did not ask for gets no exemption.
    const bool allow = std::exchange(focusRequestAllowsInactive_, false);
    if (allow && _isMacOSKeyboardContextActive()) {
      setKeyboardCapture(capture_.withSuspended(false));
    }
    _syncMacOSKeyboardGrab(allow);
    return;
  }
  // The focus went elsewhere inside an active window, a dialog for one.
  const bool inside = _isMacOSKeyboardContextActive();
  // With the window active, the loss suspends the grab, so it does not come back by itself.
  // Otherwise an earlier suspension is kept but none is added; the blur handler sets its own.
  setKeyboardCapture(capture_.withEntered(false).withSuspended(inside || capture_.grabSuspended));
}

void RemotePage::_onMacOSTabStateChanged() {
  if (_isSelectedTab()) {
    // A selected page takes the keyboard one turn later while a deselected one lets go at once, so
    // between two tabs of a window the old page's "leave" comes before the new page's "enter".
    QTimer::singleShot(0, this, [this] { _syncMacOSKeyboardGrab(false, true); });
    return;
  }
  // A restore still waiting from full screen must not take the keyboard for a tab that is no
  // longer shown.
  fullScreenFocusRecovery_.cancel();
  _syncMacOSKeyboardGrab();
}

void RemotePage::didChangeAppLifecycleState(AppLifecycleState state) {
  if (lifecycleState_ == state) return;
  lifecycleState_ = state;
  if (state == AppLifecycleState::resumed) {
    _syncMacOSKeyboardGrab(false, true);
  } else {
    // Ends the grab without suspending it or dropping the focus, so resumed can enter again with
    // no action of the user.
    setKeyboardCapture(capture_.withEntered(false));
  }
  // A restore still pending follows the lifecycle: it is scheduled again on inactive or resumed,
  // dropped on paused or detached, and left waiting on hidden. Two callbacks may then carry the
  // same number; the first to use it up makes the other return.
  if (const auto pending = fullScreenFocusRecovery_.pending()) {
    switch (state) {
      case AppLifecycleState::inactive:
      case AppLifecycleState::resumed: _scheduleMacOSKeyboardAfterFullScreen(*pending); break;
      case AppLifecycleState::paused:
      case AppLifecycleState::detached: fullScreenFocusRecovery_.cancel(); break;
      case AppLifecycleState::hidden: break;
    }
  }
}

void RemotePage::onWindowEvent(WindowEventKind kind) {
  StateGlobal& sg = stateGlobal(ctx_);
  InputModel& input = ffi_->inputModel();
  switch (kind) {
    case WindowEventKind::focus: {
      // Clears the blur but not the suspension. Outside full screen and relative mouse mode, the
      // sync below therefore still finds the grab suspended after a blur, and the keyboard returns
      // when the pointer enters or presses the picture.
      setKeyboardCapture(capture_.withBlurred(false));
      sg.getInputSource(true);
      sg.setFocused(true);
      if (sg.fullscreen() && !relativeMouseModeOn()) _queueMacOSKeyboardAfterFullScreen(true);
      // In relative mouse mode no enter event is waited for: unless an overlay blocks the view,
      // the pointer counts as over the picture and the suspension ends here.
      if (relativeMouseModeOn()) {
        if (!middleBlocked()) {
          cursorOverImage_.set(true);
          setKeyboardCapture(capture_.withSuspended(false));
        }
        input.onWindowFocus();
      }
      _syncMacOSKeyboardGrab(true, true);
      break;
    }
    case WindowEventKind::blur: {
      fullScreenFocusRecovery_.cancel();
      // Suspended as well as blurred, so that the window's focus coming back does not by itself
      // return the keyboard.
      setKeyboardCapture(capture_.withBlurred(true).withSuspended(true));
      sg.setFocused(false);
      _syncMacOSKeyboardGrab();
      if (relativeMouseModeOn()) input.onWindowBlur();
      break;
    }
    case WindowEventKind::minimize: {
      WakelockManager::disable(ctx_, wakelockKey_);
      fullScreenFocusRecovery_.cancel();
      setKeyboardCapture(capture_.withBlurred(true));
      // The pointer has to enter or press the picture again after a minimise, except where the
      // focus handling assumes it is there.
      cursorOverImage_.set(false);
      sg.setFocused(false);
      _syncMacOSKeyboardGrab();
      if (relativeMouseModeOn()) input.onWindowBlur();
      break;
    }
    case WindowEventKind::restore:
    case WindowEventKind::maximize:
      WakelockManager::enable(ctx_, wakelockKey_);
      _updatePointerLockCenterIfNeeded();
      break;
    case WindowEventKind::resize:
    case WindowEventKind::move: _updatePointerLockCenterIfNeeded(); break;
    case WindowEventKind::enterFullScreen:
    case WindowEventKind::leaveFullScreen:
      // The window changed already: only the sizes follow.
      sg.setFullscreen(kind == WindowEventKind::enterFullScreen, false);
      _queueMacOSKeyboardAfterFullScreen();
      break;
  }
}

void RemotePage::_queueMacOSKeyboardAfterFullScreen(bool allowHiddenLifecycle) {
  // Each request gets its own number and replaces the one before: if 5 is queued while the
  // callback for 4 is waiting, that callback finds 5 pending and returns.
  const int generation = fullScreenFocusRecovery_.queue();
  if (lifecycleState_ == AppLifecycleState::paused || lifecycleState_ == AppLifecycleState::detached) {
    fullScreenFocusRecovery_.cancel();
    return;
  }
  _scheduleMacOSKeyboardAfterFullScreen(generation, allowHiddenLifecycle);
}

void RemotePage::_scheduleMacOSKeyboardAfterFullScreen(int generation, bool allowHiddenLifecycle) {
  // After the next frame, and one more turn of the loop.
  update();
  QPointer<RemotePage> self(this);
  QTimer::singleShot(0, this, [self, generation, allowHiddenLifecycle] {
    if (!self) return;
    QTimer::singleShot(0, self, [self, generation, allowHiddenLifecycle] {
      if (self) self->_restoreMacOSKeyboardAfterFullScreen(allowHiddenLifecycle, generation);
    });
  });
}

void RemotePage::_restoreMacOSKeyboardAfterFullScreen(bool allowHiddenLifecycle, int generation) {
  if (fullScreenFocusRecovery_.pending() != generation) return;
  // Returns without using the request up, so the next lifecycle change can schedule it again.
  if (!allowHiddenLifecycle && lifecycleState_ == AppLifecycleState::hidden) return;
  const bool active = _isMacOSKeyboardContextActive();
  // When a window in full screen gained the focus, the pointer is taken to be over the picture
  // even though no enter event said so. Restores queued by the full-screen change itself do not
  // assume this.
  const bool assumeOver =
      active && allowHiddenLifecycle && stateGlobal(ctx_).fullscreen() && !cursorOverImage_.value();
  const bool proceed = active && !middleBlocked() && (cursorOverImage_.value() || assumeOver);
  // Used up even when nothing is restored.
  if (!fullScreenFocusRecovery_.consume(generation) || !proceed) return;
  // Must come before the sync, which would otherwise see the pointer outside the picture and
  // refuse the grab.
  if (assumeOver) cursorOverImage_.set(true);
  setKeyboardCapture(capture_.withSuspended(false));
  stateGlobal(ctx_).getInputSource(true);
  _syncMacOSKeyboardGrab(true, true);
}

// Gives the input up for good: once released is set, every later sync finds the grab unwanted, so
// no event can take the keyboard back.
void RemotePage::_releaseMacOSRemoteInput() {
  fullScreenFocusRecovery_.cancel();
  focusRequestAllowsInactive_ = false;
  // The input model hears "leave" even when the peer did not have the keyboard.
  setKeyboardCapture(capture_.withEntered(false).withSuspended(true).withReleased(true), true);
  if (keyScope_ && keyScope_->hasFocus()) {
    // Mutes _onMacOSFocusChange while the page itself clears the focus; the capture is already in
    // its final state.
    rebuilding_ = true;
    keyScope_->clearFocus();
    rebuilding_ = false;
  }
}

// Restarts the wait at each call by replacing the timer. Outside relative mouse mode there is
// nothing to centre.
void RemotePage::_updatePointerLockCenterIfNeeded() {
  if (!relativeMouseModeOn()) return;
  _cancelPointerLockCenterDebounceTimer();
  UiTimer* timer = uiClock(ctx_).createTimer(this);
  QPointer<RemotePage> self(this);
  timer->setCallback([self] {
    if (!self) return;
    self->_cancelPointerLockCenterDebounceTimer();
    // Checked again because relative mouse mode may have ended during the wait.
    if (self->relativeMouseModeOn()) [[maybe_unused]] auto task = self->ffi_->inputModel().updatePointerLockCenter();
  });
  timer->start(kPointerLockCenterDebounce, false);
  pointerLockCenterDebounceTimer_ = timer;
}

void RemotePage::_cancelPointerLockCenterDebounceTimer() {
  if (!pointerLockCenterDebounceTimer_) return;
  pointerLockCenterDebounceTimer_->stop();
  // Deleted later and not at once, since this also runs from inside the timer's own callback.
  pointerLockCenterDebounceTimer_->deleteLater();
  pointerLockCenterDebounceTimer_ = nullptr;
}

// Switches a Linux peer on Wayland to the "map" keyboard mode when the session supports it. One
// flag keeps two runs from overlapping, the other ends the work for good once the mode is "map".
// Early exits leave the second unset, so the next arrival of peer information tries again.
QCoro::Task<void> RemotePage::_normalizeWaylandKeyboardModeIfNeeded() {
  if (waylandKeyboardModeNormalized_ || normalizingWaylandKeyboardMode_) co_return;
  normalizingWaylandKeyboardMode_ = true;
  QPointer<RemotePage> self(this);
  // The page can be destroyed at any co_await. The copies made here keep the aggregate and the
  // session id usable, and after each wait the page is touched only through self.
  const std::shared_ptr<FFI> ffi = ffi_;
  WindowContext& ctx = ctx_;
  const QUuid sid = ffi->sessionId();
  auto finish = [&] {
    if (self) self->normalizingWaylandKeyboardMode_ = false;
  };
  const FfiModel& model = ffi->ffiModel();
  if (!model.isPeerLinux() || !model.peerInfo().isWayland()) {
    finish();
    co_return;
  }
  auto b = bind(ctx);
  if (!b) {
    qDebug().noquote() << "Failed to normalize Wayland keyboard mode: the core is not reachable";
    finish();
    co_return;
  }
  // No answer counts as not supported.
  if (!(*b)->sessionIsKeyboardModeSupported(sid, QStringLiteral("map")).value_or(false)) {
    finish();
    co_return;
  }
  const auto mode = co_await (*b)->sessionGetKeyboardMode(sid);
  if (!self) co_return;
  // Two levels of absence: no outer value means the question failed and the run stops, while an
  // answer without a mode reads as an empty string, differs from "map" and leads to the mode being
  // set.
  if (!mode) {
    qDebug().noquote() << "Failed to normalize Wayland keyboard mode: the core gave no keyboard mode";
    finish();
    co_return;
  }
  if (mode->value_or(QString()) == QLatin1String("map")) {
    self->waylandKeyboardModeNormalized_ = true;
    finish();
    co_return;
  }
  // Looked up anew after the wait, since the core may have become unreachable meanwhile.
  auto again = bind(ctx);
  if (!again) {
    finish();
    co_return;
  }
  co_await (*again)->sessionSetKeyboardMode(sid, QStringLiteral("map"));
  if (!self) co_return;
  // Comes after the core has taken the new mode, so that the input model updates from it and not
  // from the old one.
  co_await ffi->inputModel().updateKeyboardMode();
  if (self) self->waylandKeyboardModeNormalized_ = true;
  finish();
}

// The pointer coming back is the user coming back: it ends a suspension. Both inputs are set
// before the sync, which may enter even while the lifecycle is not resumed.
void RemotePage::enterView(QPointF) {
  ffi_->canvasModel().rearmEdgeScroll();
  cursorOverImage_.set(true);
  ctx_.state<FirstEnterImage>().value = true;
  callEnterOrLeaveListener(true);
  setKeyboardCapture(capture_.withSuspended(false));
  stateGlobal(ctx_).getInputSource(true);
  _syncMacOSKeyboardGrab(true, true);
}

void RemotePage::leaveView(QPointF position) {
  ffi_->canvasModel().disableEdgeScroll();
  // Without keyboard permission the peer's pointer is not moved on exit.
  if (hasKeyboardPermission(ffi_->ffiModel())) ffi_->inputModel().tryMoveEdgeOnExit(position);
  cursorOverImage_.set(false);
  ctx_.state<FirstEnterImage>().value = false;
  callEnterOrLeaveListener(false);
  _syncMacOSKeyboardGrab();
}

// A press repairs state that events may have missed: it clears a stale blur and, on the picture,
// also marks the window focused and the pointer over the picture before asking for the keyboard.
void RemotePage::onPointerDown(bool imageRegion) {
  if (capture_.windowBlurred) {
    qDebug().noquote() << "Unexpected status: onPointerDown is triggered while the remote window is in blur status";
    setKeyboardCapture(capture_.withBlurred(false));
  }
  if (!imageRegion) return;
  StateGlobal& sg = stateGlobal(ctx_);
  if (!sg.isFocused()) sg.setFocused(true);
  cursorOverImage_.set(true);
  setKeyboardCapture(capture_.withSuspended(false));
  const QString source = sg.getInputSource(true);
  _syncMacOSKeyboardGrab(true, source != kInputSource2);
}

}  // namespace ui
