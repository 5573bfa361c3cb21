// What both kinds of session page do: the session's start and end, the picture and its layers.
#include "desktop/session/remote_page.h"

#include <QCursor>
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

constexpr int kQualityMonitorInset = 10;
constexpr auto kPrivacyModeRebuildGrace = std::chrono::seconds(3);

// Closes the session model and lets it go once closed.
QCoro::Task<void> closeAndRelease(std::shared_ptr<FFI> ffi, bool closeSession) { co_await ffi->close(closeSession); }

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

}  // namespace

void LayerStack::layoutChildren() {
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

void LayerStack::resizeEvent(QResizeEvent*) { layoutChildren(); }

bool LayerStack::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::ChildAdded) layoutChildren();
  return QWidget::event(event);
}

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

}  // namespace ui
