#include "desktop/session/remote_page.h"

#include <QCursor>
#include <QDebug>
#include <QEvent>
#include <QPalette>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

#include "base/background_utils.h"
#include "base/common.h"
#include "base/shared_state.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/session/raw_touch_gesture_region.h"
#include "desktop/session/remote_image_paint.h"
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

constexpr int kQualityMonitorInset = 10;
constexpr auto kPrivacyModeRebuildGrace = std::chrono::seconds(3);
constexpr auto kPointerLockCenterDebounce = std::chrono::milliseconds(100);
const QString kInputSource2 = QStringLiteral("Input source 2");

// Closes the session model and lets it go once closed.
QCoro::Task<void> closeAndRelease(std::shared_ptr<FFI> ffi, bool closeSession) { co_await ffi->close(closeSession); }

// Every child fills it, save `corner`, which sits at its size hint 10 px
// from the top right.
class LayerStack : public QWidget {
 public:
  using QWidget::QWidget;
  QPointer<QWidget> corner;

  void layoutChildren() {
    for (QObject* object : children()) {
      auto* child = qobject_cast<QWidget*>(object);
      if (!child || child->isWindow()) continue;
      if (child == corner) {
        const QSize hint = child->sizeHint().expandedTo(QSize(0, 0));
        child->setGeometry(width() - hint.width() - kQualityMonitorInset, kQualityMonitorInset, hint.width(),
                           hint.height());
      } else {
        child->setGeometry(rect());
      }
    }
  }

 protected:
  void resizeEvent(QResizeEvent*) override { layoutChildren(); }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::ChildAdded) layoutChildren();
    return QWidget::event(event);
  }
};

// The view area: the host stops passing system keys on while the pointer is
// over it.
class SystemKeyRegion : public QWidget {
 public:
  SystemKeyRegion(WindowContext& ctx, QWidget* child) : ctx_(ctx) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
  }

 protected:
  void enterEvent(QEnterEvent* event) override {
    QWidget::enterEvent(event);
    propagate(false);
  }
  void leaveEvent(QEvent* event) override {
    QWidget::leaveEvent(event);
    propagate(true);
  }

 private:
  void propagate(bool stopped) {
    if (auto b = bind(ctx_)) [[maybe_unused]] auto told = (*b)->hostStopSystemKeyPropagate(stopped);
  }
  WindowContext& ctx_;
};

// A session without a word on the keyboard may use it.
bool hasKeyboardPermission(const FfiModel& model) {
  const auto it = model.permissions().find(QStringLiteral("keyboard"));
  return it == model.permissions().end() || it->second;
}

// Where the pointer is, in the window's coordinates, for an entry or exit
// that carries no position of its own.
QPointF pointerInWindow(const QWidget* region) {
  const QWidget* window = region->window();
  return QPointF(window->mapFromGlobal(QCursor::pos()));
}

}  // namespace

// ---------------------------------------------------------------------------
// Both kinds of page.

SessionPage::SessionPage(WindowContext& ctx, SessionPageArgs args, bool camera, QWidget* parent)
    : QWidget(parent), ctx_(ctx), id_(args.id), camera_(camera), args_(std::move(args)) {
  setObjectName(camera ? QStringLiteral("ViewCameraPage") : QStringLiteral("RemotePage"));
  initSharedStates(ctx, id_);
  ffi_ = std::make_shared<FFI>(ctx, args_.sessionId);
  installDialogPrompts(*ffi_);
  wakelockKey_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
  blockableOverlayState_ = std::make_shared<BlockableOverlayState>();

  // The page's own layers: the body (the overlay, or the body view alone).
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  bodyHost_ = new LayerStack;
  bodyHost_->setObjectName(QStringLiteral("sessionBody"));
  layout->addWidget(bodyHost_);

  // The image area: the picture, the cursor layer and the quality monitor.
  auto* area = new LayerStack;
  area->setObjectName(QStringLiteral("imageArea"));
  imageArea_ = area;
  pictureHolder_ = new QWidget;
  pictureHolder_->setObjectName(QStringLiteral("pictureHolder"));
  auto* pictureLayout = new QVBoxLayout(pictureHolder_);
  pictureLayout->setContentsMargins(0, 0, 0, 0);
  auto* keyRegion = new SystemKeyRegion(ctx, pictureHolder_);
  keyRegion->setParent(area);

  // The body view: a black area with the image area, and the toolbar's place.
  auto* view = new LayerStack;
  view->setObjectName(QStringLiteral("bodyView"));
  bodyView_ = view;
  QPalette black = view->palette();
  black.setColor(QPalette::Window, Qt::black);
  view->setPalette(black);
  view->setAutoFillBackground(true);
}

void SessionPage::addToolbarSlot() {
  toolbarState_ = args_.toolbarState ? args_.toolbarState : std::make_shared<ToolbarState>(ctx_);
  QPointer<SessionPage> self(this);
  toolbar_ = new RemoteToolbar(
      id_, *ffi_, toolbarState_,
      [self](int key, std::function<void(bool)> listener) {
        if (self) self->setEnterOrLeaveImageListener(key, std::move(listener));
      },
      [self](int key) {
        if (self) self->clearEnterOrLeaveImageListener(key);
      },
      bodyView_);
  toolbarSlot_ = toolbar_;
  bodyView_->setParent(bodyHost_);
}

QWidget* SessionPage::makeQualityMonitor() {
  qualityMonitor_ = new QualityMonitor(ffi_->qualityMonitorModel());
  return qualityMonitor_;
}

void SessionPage::placeQualityRegion(QWidget* region) {
  region->setObjectName(QStringLiteral("qualityMonitorRegion"));
  qualityRegion_ = region;
  region->setParent(imageArea_);
  static_cast<LayerStack*>(imageArea_)->corner = region;
  QualityMonitorModel& model = ffi_->qualityMonitorModel();
  auto showQuality = [region = QPointer<QWidget>(region), model = QPointer<QualityMonitorModel>(&model)] {
    if (region && model) region->setVisible(model->show());
  };
  connect(&model, &QualityMonitorModel::changed, region, showQuality);
  showQuality();
}

void SessionPage::startSession() {
  FFI& ffi = *ffi_;
  SessionStartArgs start;
  start.isViewCamera = camera_;
  start.password = args_.password;
  start.isSharedPassword = args_.isSharedPassword;
  start.forceRelay = args_.forceRelay;
  start.loginMethod = args_.loginMethod;
  start.switchUuid = camera_ ? std::nullopt : args_.switchUuid;
  start.connToken = camera_ ? args_.connToken : std::nullopt;
  start.tabWindowId = args_.tabWindowId;
  start.display = args_.display;
  if (args_.displays) start.displays = std::vector<int32_t>(args_.displays->begin(), args_.displays->end());
  ffi.start(id_, std::move(start));

  QPointer<SessionPage> self(this);
  // After the first frame: the loading box until the peer answers.
  QTimer::singleShot(0, this, [this] {
    WindowContext& ctx = ctx_;
    const QString peer = id_;
    sessionDialogs(*ffi_).showLoading(QStringLiteral("Connecting..."), [&ctx, peer] { closeConnection(ctx, peer); });
  });
  WakelockManager::enable(ctx_, wakelockKey_);
  ffi.ffiModel().updateEventListener(ffi.sessionId(), id_);
  [[maybe_unused]] auto quality = ffi.qualityMonitorModel().checkShowQualityMonitor(ffi.sessionId());
  sessionDialogs(ffi).loadMobileActionsOverlayVisible();
  windowEventsConnection_ = connect(&sessionWindowEvents(ctx_), &SessionWindowEvents::windowEvent, this,
          [this](WindowEventKind kind) { onWindowEvent(kind); });
  blockableOverlayState_->applyFfi(ffi);
  // Only while its tab is still the selected one: pages opened together all
  // start, and the window's title, current session and read chat count
  // belong to the tab on show, not to the last page that started.
  QTimer::singleShot(0, this, [this] {
    auto* controller = args_.tabController.data();
    if (!controller || !controller->onSelected || controller->selectedKey() != id_) return;
    controller->onSelected(id_);
  });

  // The body follows the peer information and the first image.
  PeerInfo& pi = ffi.ffiModel().peerInfo();
  infoListener_ = pi.infoReceived.listen([self](const bool&) {
    if (!self) return;
    self->buildPicture();
    self->rebuild();
  });
  awaitingListener_ = ffi.ffiModel().sessionState().awaitingFirstImage().listen([self](const bool&) {
    if (self) self->rebuild();
  });
  if (auto display = CurrentDisplayState::find(ctx_, id_)) {
    displayListener_ = display->listen([self](const int&) {
      if (self) self->buildPicture();
    });
  }
  buildPicture();
  rebuild();
}

bool SessionPage::takeCloseSession() {
  if (closeSession_) return *closeSession_;
  auto& map = camera_ ? ctx_.state<ViewCameraPageCloseSessionOnDispose>().map
                      : ctx_.state<RemotePageCloseSessionOnDispose>().map;
  bool closeSession = true;
  if (auto it = map.find(id_); it != map.end()) {
    closeSession = it->second;
    map.erase(it);
  }
  closeSession_ = closeSession;
  return closeSession;
}

void SessionPage::buildPicture() {
  FFI& ffi = *ffi_;
  const PeerInfo& pi = ffi.ffiModel().peerInfo();
  if (!pi.infoReceived.value()) {
    // A transparent box until the peer has told about itself.
    if (pointerRegion_) pointerRegion_->hide();
    return;
  }
  int display = pi.currentDisplay;
  if (auto state = CurrentDisplayState::find(ctx_, id_)) display = state->value();
  ffi.textureModel().updateCurrentDisplay(display);
  if (!pointerRegion_) {
    imagePaint_ = new ImagePaint(ffi);
    imagePaint_->setObjectName(QStringLiteral("ImagePaint"));
    pointerRegion_ = wrapPicture(imagePaint_);
    pictureCreated(*imagePaint_);
    pictureHolder_->layout()->addWidget(pointerRegion_);
  }
  pointerRegion_->show();
  if (display != pictureDisplay_) {
    pictureDisplay_ = display;
    imagePaint_->update();
  }
  afterPictureBuilt();
}

void SessionPage::rebuild() {
  FFI& ffi = *ffi_;
  const bool info = ffi.ffiModel().peerInfo().infoReceived.value();
  const bool awaiting = ffi.ffiModel().sessionState().awaitingFirstImage().value();
  // Moving the body view between parents takes the key focus away for a
  // moment; the page is not to take that for the user leaving.
  const bool hadFocus = keyScope_ && keyScope_->hasFocus();
  rebuilding_ = true;
  QWidget* oldOverlay = overlay_;
  if (info && !awaiting) {
    const auto toggled = ctx_.state<TogglePrivacyModeTime>().time;
    const bool fresh = !toggled || uiClock(ctx_).now() - *toggled > kPrivacyModeRebuildGrace;
    if (fresh) {
      sessionDialogs(ffi).dismissAll();
      blockableOverlayState_ = std::make_shared<BlockableOverlayState>();
      blockableOverlayState_->applyFfi(ffi);
    }
    if (!overlay_ || overlayMadeFor_ != blockableOverlayState_.get()) {
      auto* overlay = new BlockableOverlay(bodyView_, *blockableOverlayState_);
      overlay->setObjectName(QStringLiteral("BlockableOverlay"));
      overlay->setParent(bodyHost_);
      overlay->show();
      overlay_ = overlay;
      overlayMadeFor_ = blockableOverlayState_.get();
    }
  } else {
    overlay_ = nullptr;
    if (bodyView_->parentWidget() != bodyHost_) bodyView_->setParent(bodyHost_);
  }
  // Until the first image the session's dialogs ("Connecting...") belong in
  // the page: without an overlay of the page's own they would cover the
  // whole window, the other tabs' pages and the tab bar included.
  if (!info || awaiting) {
    if (!waitingOverlay_ || waitingOverlayMadeFor_ != blockableOverlayState_.get()) {
      delete waitingOverlay_.data();
      auto* waiting = new BlockableOverlay(nullptr, *blockableOverlayState_, bodyView_);
      waiting->setObjectName(QStringLiteral("waitingOverlay"));
      waiting->show();
      waitingOverlay_ = waiting;
      waitingOverlayMadeFor_ = blockableOverlayState_.get();
    }
    waitingOverlay_->raise();
  } else if (waitingOverlay_) {
    waitingOverlay_->hide();
    waitingOverlay_->deleteLater();
    waitingOverlay_ = nullptr;
    waitingOverlayMadeFor_ = nullptr;
    // A state kept across the first image went on pointing at the overlay
    // just dropped; its dialogs go back to the page's overlay.
    if (auto* outer = qobject_cast<BlockableOverlay*>(overlay_); outer && overlayMadeFor_ == blockableOverlayState_.get()) {
      blockableOverlayState_->attach(outer);
    }
  }
  bodyView_->show();
  if (oldOverlay && oldOverlay != overlay_) {
    oldOverlay->hide();
    oldOverlay->deleteLater();
  }
  static_cast<LayerStack*>(bodyHost_)->layoutChildren();
  if (toolbar_) {
    // Above the picture, below the dialogs that wait for the first image.
    if (!waitingOverlay_) toolbar_->raise();
    toolbar_->widgetUpdated();
  }
  if (hadFocus && !keyScope_->hasFocus()) keyScope_->setFocus(Qt::OtherFocusReason);
  rebuilding_ = false;
}

void SessionPage::setEnterOrLeaveImageListener(int key, std::function<void(bool)> listener) {
  enterOrLeaveImageKey_ = key;
  onEnterOrLeaveImage_ = std::move(listener);
}

void SessionPage::clearEnterOrLeaveImageListener(int key) {
  if (enterOrLeaveImageKey_ != key) return;
  enterOrLeaveImageKey_.reset();
  onEnterOrLeaveImage_ = nullptr;
}

void SessionPage::callEnterOrLeaveListener(bool enter) {
  if (!onEnterOrLeaveImage_) return;
  // The toolbar's trouble is not the page's: its steps go on.
  try {
    onEnterOrLeaveImage_(enter);
  } catch (...) {
  }
}

SessionPage::~SessionPage() {
  const bool closeSession = takeCloseSession();
  FFI& ffi = *ffi_;
  PeerInfo& pi = ffi.ffiModel().peerInfo();
  pi.infoReceived.unlisten(infoListener_);
  ffi.ffiModel().sessionState().awaitingFirstImage().unlisten(awaitingListener_);
  if (auto display = CurrentDisplayState::find(ctx_, id_)) display->unlisten(displayListener_);
  disconnect(windowEventsConnection_);
  [[maybe_unused]] auto textures = camera_ ? ffi.textureModel().onViewCameraPageDispose(closeSession)
                                           : ffi.textureModel().onRemotePageDispose(closeSession);
  sessionDialogs(ffi).hideMobileActionsOverlay();
  ffi.imageModel().disposeImage();
  ffi.cursorModel().disposeImages();
  if (closeSession) clearWaylandKeyboardPromptSuppressedForConnection(ctx_, ffi.sessionId().toString(QUuid::WithoutBraces));
  if (!ctx_.engine.closing()) {
    [[maybe_unused]] auto closing = closeAndRelease(ffi_, closeSession);
  } else if (closeSession) {
    // The window goes: the core is told without waiting for its answer.
    if (auto b = bind(ctx_)) [[maybe_unused]] auto told = (*b)->sessionClose(ffi.sessionId());
  }
  sessionDialogs(ffi).dismissAll();
  WakelockManager::disable(ctx_, wakelockKey_);
  // The views follow the page's and the peer's values: they go first.
  delete bodyHost_;
  bodyHost_ = nullptr;
  removeSharedStates(ctx_, id_);
}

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
  keyScope_->setParent(bodyView_);
  addToolbarSlot();

  // The quality monitor, in a pointer region of its own.
  auto* region = new RawPointerMouseRegion(input, ffi.ffiModel(),
                                           new RawTouchGestureDetectorRegion(makeQualityMonitor(), ffi, false));
  region->onPointerDown = [this](const PointerEventData&) { onPointerDown(false); };
  placeQualityRegion(region);

  lifecycleState_ = sessionWindowEvents(ctx).lifecycleState();
  lifecycleConnection_ = connect(&sessionWindowEvents(ctx), &SessionWindowEvents::lifecycleChanged, this,
          [this](AppLifecycleState state) { didChangeAppLifecycleState(state); });
  if (args_.tabController) {
    connect(args_.tabController, &DesktopTabController::changed, this, [this] { _onMacOSTabStateChanged(); });
  }

  QPointer<RemotePage> self(this);
  ffi.imageModel().addCallbackOnFirstImage([self](const QString&) {
    if (!self) return;
    FFI& ffi = *self->ffi_;
    ffi.canvasModel().activateLocalCursor();
    [[maybe_unused]] auto chooser =
        showKBLayoutTypeChooserIfNeeded(ffi.ffiModel().peerInfo().platform, sessionDialogs(ffi));
    if (auto b = bind(self->ctx_)) {
      ffi.recordingModel().updateStatus((*b)->sessionGetIsRecording(ffi.sessionId()).value_or(false));
    }
    registerSessionShortcutActions(ffi, self->args_.tabController.data(), self->toolbarState_);
    // The control menu's handlers are bound by its first build; the other
    // toolbar builders bind theirs as they register.
    toolbarControls(self, self->id_, ffi);
    registerToolbarShortcuts(self, self->id_, ffi);
  });
  ffi.canvasModel().initializeEdgeScrollFallback(this);
  startSession();

  QTimer::singleShot(0, this, [this] {
    auto b = bind(ctx_);
    if (!b) return;
    showRemoteCursor_->set(
        (*b)->sessionGetToggleOptionSync(sessionId(), QStringLiteral("show-remote-cursor")).value_or(false));
    zoomCursor_->set((*b)->sessionGetToggleOptionSync(sessionId(), QStringLiteral("zoom-cursor")).value_or(false));
  });
  input.onPointerLockCenterCancel = [self] {
    if (self) self->_cancelPointerLockCenterDebounceTimer();
  };
  PeerInfo& pi = ffi.ffiModel().peerInfo();
  peerInfoSetWorker_ = pi.infoReceived.listen([self](const bool& set) {
    if (self && set) [[maybe_unused]] auto task = self->_normalizeWaylandKeyboardModeIfNeeded();
  });
  if (pi.infoReceived.value()) [[maybe_unused]] auto task = _normalizeWaylandKeyboardModeIfNeeded();

  showCursorListener_ = showRemoteCursor_->listen([self](const bool&) {
    if (self) self->updateCursorLayer();
  });
  movedListener_ = remoteCursorMoved_->listen([self](const bool&) {
    if (self) self->updateCursorLayer();
  });
}

RemotePage::~RemotePage() {
  disconnect(windowEventsConnection_);
  disconnect(lifecycleConnection_);
  const bool closeSession = takeCloseSession();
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
  if (region) connect(&picture, &ImagePaint::cursorChosen, region, apply);
  picture.setCursorInputs(zoomCursor_.get(), &cursorOverImage_, keyboardEnabled_.get(), remoteCursorMoved_.get());
  apply();
}

void RemotePage::updateCursorLayer() {
  FFI& ffi = *ffi_;
  // Only where the display does not draw the cursor into the video.
  const bool wanted = ffi.ffiModel().peerInfo().infoReceived.value() && !ffi.canvasModel().cursorEmbedded();
  if (wanted && !cursorLayer_) {
    cursorLayer_ = new CursorPaint(ffi, zoomCursor_, imageArea_);
    cursorLayer_->raise();
    if (qualityRegion_) qualityRegion_->raise();
    static_cast<LayerStack*>(imageArea_)->layoutChildren();
  } else if (!wanted && cursorLayer_) {
    delete cursorLayer_;
    cursorLayer_ = nullptr;
  }
  if (cursorLayer_) cursorLayer_->setVisible(showRemoteCursor_->value() && remoteCursorMoved_->value());
}

bool RemotePage::_isSelectedTab() const {
  if (!args_.tabController) return true;
  const DesktopTabState& state = args_.tabController->state();
  if (state.selected < 0 || state.selected >= static_cast<int>(state.tabs.size())) return false;
  return state.tabs[static_cast<std::size_t>(state.selected)].key == id_;
}

bool RemotePage::_isMacOSKeyboardContextActive() const {
  return stateGlobal(ctx_).isFocused() && !capture_.windowBlurred && _isSelectedTab();
}

bool RemotePage::middleBlocked() const {
  return blockableOverlayState_ && blockableOverlayState_->middleBlocked.value();
}

bool RemotePage::relativeMouseModeOn() const { return ffi_->inputModel().relativeMouseMode.value(); }

bool RemotePage::hasPrimaryFocus() const { return keyScope_ && keyScope_->hasFocus(); }

void RemotePage::setKeyboardCapture(KeyboardCapture next, bool retell) {
  next.released = next.released || capture_.released;
  const bool tell = next.entered != capture_.entered || retell;
  capture_ = next;
  if (tell) ffi_->inputModel().enterOrLeave(next.entered);
}

void RemotePage::_syncMacOSKeyboardGrab(bool allowInactiveLifecycle, bool reassert) {
  const bool lifecycleOk =
      allowInactiveLifecycle || !lifecycleState_ || *lifecycleState_ == AppLifecycleState::resumed;
  const bool wanted = lifecycleOk && _isMacOSKeyboardContextActive() && !capture_.released && !middleBlocked() &&
                      cursorOverImage_.value() && !capture_.grabSuspended;
  const bool focused = hasPrimaryFocus();
  const bool entered = wanted && focused;
  setKeyboardCapture(capture_.withEntered(entered), entered && reassert);
  if (!wanted) {
    focusRequestAllowsInactive_ = false;
    if (focused) keyScope_->clearFocus();
  } else if (focused) {
    focusRequestAllowsInactive_ = false;
  } else {
    focusRequestAllowsInactive_ = allowInactiveLifecycle;
    // The focus change completes the capture.
    keyScope_->setFocus(Qt::OtherFocusReason);
  }
}

void RemotePage::_onMacOSFocusChange(bool focused) {
  if (rebuilding_) return;
  qDebug().noquote() << QStringLiteral("onFocusChange(window active:%1) %2")
                            .arg(!capture_.windowBlurred ? QStringLiteral("true") : QStringLiteral("false"),
                                 focused ? QStringLiteral("true") : QStringLiteral("false"));
  if (focused) {
    const bool allow = std::exchange(focusRequestAllowsInactive_, false);
    if (allow && _isMacOSKeyboardContextActive()) {
      setKeyboardCapture(capture_.withSuspended(false));
    }
    _syncMacOSKeyboardGrab(allow);
    return;
  }
  // The focus went elsewhere inside an active window, a dialog for one.
  const bool inside = _isMacOSKeyboardContextActive();
  setKeyboardCapture(capture_.withEntered(false).withSuspended(inside || capture_.grabSuspended));
}

void RemotePage::_onMacOSTabStateChanged() {
  if (_isSelectedTab()) {
    QTimer::singleShot(0, this, [this] { _syncMacOSKeyboardGrab(false, true); });
    return;
  }
  fullScreenFocusRecovery_.cancel();
  _syncMacOSKeyboardGrab();
}

void RemotePage::didChangeAppLifecycleState(AppLifecycleState state) {
  if (lifecycleState_ == state) return;
  lifecycleState_ = state;
  if (state == AppLifecycleState::resumed) {
    _syncMacOSKeyboardGrab(false, true);
  } else {
    setKeyboardCapture(capture_.withEntered(false));
  }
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
      setKeyboardCapture(capture_.withBlurred(false));
      sg.getInputSource(true);
      sg.setFocused(true);
      if (sg.fullscreen() && !relativeMouseModeOn()) _queueMacOSKeyboardAfterFullScreen(true);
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
  if (!allowHiddenLifecycle && lifecycleState_ == AppLifecycleState::hidden) return;
  const bool active = _isMacOSKeyboardContextActive();
  const bool assumeOver =
      active && allowHiddenLifecycle && stateGlobal(ctx_).fullscreen() && !cursorOverImage_.value();
  const bool proceed = active && !middleBlocked() && (cursorOverImage_.value() || assumeOver);
  // Used up even when nothing is restored.
  if (!fullScreenFocusRecovery_.consume(generation) || !proceed) return;
  if (assumeOver) cursorOverImage_.set(true);
  setKeyboardCapture(capture_.withSuspended(false));
  stateGlobal(ctx_).getInputSource(true);
  _syncMacOSKeyboardGrab(true, true);
}

void RemotePage::_releaseMacOSRemoteInput() {
  fullScreenFocusRecovery_.cancel();
  focusRequestAllowsInactive_ = false;
  // The input model hears "leave" even when the peer did not have the keyboard.
  setKeyboardCapture(capture_.withEntered(false).withSuspended(true).withReleased(true), true);
  if (keyScope_ && keyScope_->hasFocus()) {
    rebuilding_ = true;
    keyScope_->clearFocus();
    rebuilding_ = false;
  }
}

void RemotePage::_updatePointerLockCenterIfNeeded() {
  if (!relativeMouseModeOn()) return;
  _cancelPointerLockCenterDebounceTimer();
  UiTimer* timer = uiClock(ctx_).createTimer(this);
  QPointer<RemotePage> self(this);
  timer->setCallback([self] {
    if (!self) return;
    self->_cancelPointerLockCenterDebounceTimer();
    if (self->relativeMouseModeOn()) [[maybe_unused]] auto task = self->ffi_->inputModel().updatePointerLockCenter();
  });
  timer->start(kPointerLockCenterDebounce, false);
  pointerLockCenterDebounceTimer_ = timer;
}

void RemotePage::_cancelPointerLockCenterDebounceTimer() {
  if (!pointerLockCenterDebounceTimer_) return;
  pointerLockCenterDebounceTimer_->stop();
  pointerLockCenterDebounceTimer_->deleteLater();
  pointerLockCenterDebounceTimer_ = nullptr;
}

QCoro::Task<void> RemotePage::_normalizeWaylandKeyboardModeIfNeeded() {
  if (waylandKeyboardModeNormalized_ || normalizingWaylandKeyboardMode_) co_return;
  normalizingWaylandKeyboardMode_ = true;
  QPointer<RemotePage> self(this);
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
  if (!(*b)->sessionIsKeyboardModeSupported(sid, QStringLiteral("map")).value_or(false)) {
    finish();
    co_return;
  }
  const auto mode = co_await (*b)->sessionGetKeyboardMode(sid);
  if (!self) co_return;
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
  auto again = bind(ctx);
  if (!again) {
    finish();
    co_return;
  }
  co_await (*again)->sessionSetKeyboardMode(sid, QStringLiteral("map"));
  if (!self) co_return;
  co_await ffi->inputModel().updateKeyboardMode();
  if (self) self->waylandKeyboardModeNormalized_ = true;
  finish();
}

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
  if (hasKeyboardPermission(ffi_->ffiModel())) ffi_->inputModel().tryMoveEdgeOnExit(position);
  cursorOverImage_.set(false);
  ctx_.state<FirstEnterImage>().value = false;
  callEnterOrLeaveListener(false);
  _syncMacOSKeyboardGrab();
}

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

// ---------------------------------------------------------------------------
// Camera view.

ViewCameraPage::ViewCameraPage(WindowContext& ctx, SessionPageArgs args, QWidget* parent)
    : SessionPage(ctx, std::move(args), true, parent) {
  FFI& ffi = *ffi_;
  InputModel& input = ffi.inputModel();
  // The black area holds the image area directly: no keyboard of its own.
  imageArea_->setParent(bodyView_);
  addToolbarSlot();

  placeQualityRegion(
      new CameraRawPointerMouseRegion(input, new RawTouchGestureDetectorRegion(makeQualityMonitor(), ffi, true)));

  // Every layout of the image area refits the picture.
  imageArea_->installEventFilter(this);

  QPointer<ViewCameraPage> self(this);
  ffi.imageModel().addCallbackOnFirstImage([self](const QString&) {
    if (!self) return;
    FFI& ffi = *self->ffi_;
    [[maybe_unused]] auto chooser =
        showKBLayoutTypeChooserIfNeeded(ffi.ffiModel().peerInfo().platform, sessionDialogs(ffi));
    if (auto b = bind(self->ctx_)) {
      ffi.recordingModel().updateStatus((*b)->sessionGetIsRecording(ffi.sessionId()).value_or(false));
    }
  });
  startSession();
}

ViewCameraPage::~ViewCameraPage() {
  disconnect(windowEventsConnection_);
  disconnect(lifecycleConnection_);
  const bool closeSession = takeCloseSession();
  qDebug().noquote() << QStringLiteral("VIEW CAMERA PAGE dispose session ") +
                            sessionId().toString(QUuid::WithoutBraces) + QLatin1Char(' ') + id_;
  if (closeSession) ffi_->inputModel().enterOrLeave(false);
  imageArea_->removeEventFilter(this);
}

QWidget* ViewCameraPage::wrapPicture(QWidget* picture) {
  FFI& ffi = *ffi_;
  if (auto* paint = qobject_cast<ImagePaint*>(picture)) paint->setViewStyleUpdater(false);
  auto* region =
      new CameraRawPointerMouseRegion(ffi.inputModel(), new RawTouchGestureDetectorRegion(picture, ffi, true));
  region->onEnter = [this, region] { enterView(pointerInWindow(region)); };
  region->onExit = [this, region] { leaveView(pointerInWindow(region)); };
  return region;
}

void ViewCameraPage::afterPictureBuilt() { scheduleViewStyleUpdate(); }

bool ViewCameraPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == imageArea_ && event->type() == QEvent::Resize) scheduleViewStyleUpdate();
  return SessionPage::eventFilter(watched, event);
}

void ViewCameraPage::scheduleViewStyleUpdate() {
  ++viewStyleUpdates_;
  QPointer<FFI> ffi(ffi_.get());
  QTimer::singleShot(0, this, [ffi] {
    if (ffi) [[maybe_unused]] auto task = ffi->canvasModel().updateViewStyle();
  });
}

void ViewCameraPage::enterView(QPointF) {
  cursorOverImage_.set(true);
  ctx_.state<FirstEnterImage>().value = true;
  callEnterOrLeaveListener(true);
  ffi_->inputModel().enterOrLeave(true);
}

void ViewCameraPage::leaveView(QPointF position) {
  if (hasKeyboardPermission(ffi_->ffiModel())) ffi_->inputModel().tryMoveEdgeOnExit(position);
  cursorOverImage_.set(false);
  ctx_.state<FirstEnterImage>().value = false;
  callEnterOrLeaveListener(false);
  ffi_->inputModel().enterOrLeave(false);
}

void ViewCameraPage::onWindowEvent(WindowEventKind kind) {
  StateGlobal& sg = stateGlobal(ctx_);
  switch (kind) {
    case WindowEventKind::focus: sg.setFocused(true); break;
    case WindowEventKind::blur: sg.setFocused(false); break;
    case WindowEventKind::minimize: WakelockManager::disable(ctx_, wakelockKey_); break;
    case WindowEventKind::restore:
    case WindowEventKind::maximize: WakelockManager::enable(ctx_, wakelockKey_); break;
    case WindowEventKind::enterFullScreen: sg.setFullscreen(true, false); break;
    case WindowEventKind::leaveFullScreen: sg.setFullscreen(false, false); break;
    case WindowEventKind::resize:
    case WindowEventKind::move: break;
  }
}

}  // namespace ui
