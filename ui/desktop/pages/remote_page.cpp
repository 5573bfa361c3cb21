#include "desktop/pages/remote_page.h"

#include <QDebug>
#include <QVBoxLayout>

#include "common.h"
#include "common/shared_state.h"
#include "common/window_context.h"
#include "desktop/widgets/raw_touch_gesture_region.h"
#include "generated_bridge/corvalis_impl.h"
#include "generated_bridge/platform_ffi.h"
#include "common/widgets/remote_input.h"
#include "models/ffi_model.h"
#include "models/canvas_model.h"
#include "models/input_model.h"

namespace ui {

namespace {

// Closes the session model and lets it go once closed.
QCoro::Task<void> closeAndRelease(std::shared_ptr<FFI> ffi, bool closeSession) { co_await ffi->close(closeSession); }

}  // namespace

SessionPage::SessionPage(WindowContext& ctx, SessionPageArgs args, bool camera, QWidget* parent)
    : QWidget(parent), ctx_(ctx), id_(args.id), camera_(camera) {
  setObjectName(camera ? QStringLiteral("ViewCameraPage") : QStringLiteral("RemotePage"));
  initSharedStates(ctx, id_);
  ffi_ = std::make_shared<FFI>(ctx, args.sessionId);
  SessionStartArgs start;
  start.isViewCamera = camera;
  start.password = args.password;
  start.isSharedPassword = args.isSharedPassword;
  start.forceRelay = args.forceRelay;
  start.loginMethod = args.loginMethod;
  start.switchUuid = camera ? std::nullopt : args.switchUuid;
  start.connToken = camera ? args.connToken : std::nullopt;
  start.tabWindowId = args.tabWindowId;
  start.display = args.display;
  if (args.displays) start.displays = std::vector<int32_t>(args.displays->begin(), args.displays->end());
  ffi_->start(id_, std::move(start));
  ffi_->ffiModel().updateEventListener(ffi_->sessionId(), id_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  body_ = new QLabel(id_);
  body_->setObjectName(QStringLiteral("sessionBody"));
  body_->setAlignment(Qt::AlignCenter);
  QPalette pal = body_->palette();
  pal.setColor(QPalette::WindowText, QColor(0xFFC0C0C0));
  body_->setPalette(pal);
  // Touch gestures are recognised on the image itself; mouse, wheel and keys around it.
  layout->addWidget(wrapInInput(new RawTouchGestureDetectorRegion(body_, *ffi_, camera)));
}

QWidget* SessionPage::wrapInInput(QWidget* image) {
  auto& input = ffi_->inputModel();
  if (camera_) {
    auto* region = new CameraRawPointerMouseRegion(input, image);
    region->onEnter = [&input] { input.enterOrLeave(true); };
    region->onExit = [&input] { input.enterOrLeave(false); };
    return region;
  }
  auto* region = new RawPointerMouseRegion(input, ffi_->ffiModel(), image);
  keyScope_ = new RawKeyFocusScope(input, region);
  keyScope_->onFocusChange = [&input](bool focused) { input.enterOrLeave(focused); };
  // The keyboard follows the pointer onto the image; edge scrolling waits
  // for the pointer to reach the inner area after each entry.
  auto& canvas = ffi_->canvasModel();
  canvas.initializeEdgeScrollFallback(this);
  region->onEnter = [scope = keyScope_, canvas = QPointer<CanvasModel>(&canvas)] {
    scope->setFocus(Qt::MouseFocusReason);
    if (canvas) canvas->rearmEdgeScroll();
  };
  region->onExit = [canvas = QPointer<CanvasModel>(&canvas)] {
    if (canvas) canvas->disableEdgeScroll();
  };
  return keyScope_;
}

SessionPage::~SessionPage() {
  auto& map = camera_ ? ctx_.state<ViewCameraPageCloseSessionOnDispose>().map
                      : ctx_.state<RemotePageCloseSessionOnDispose>().map;
  bool closeSession = true;
  if (auto it = map.find(id_); it != map.end()) {
    closeSession = it->second;
    map.erase(it);
  }
  qDebug().noquote() << (camera_ ? QStringLiteral("VIEW CAMERA PAGE dispose session ")
                                 : QStringLiteral("REMOTE PAGE dispose session ")) +
                            ffi_->sessionId().toString(QUuid::WithoutBraces) + QLatin1Char(' ') + id_;
  if (!ctx_.engine.closing()) {
    [[maybe_unused]] auto closing = closeAndRelease(ffi_, closeSession);
  } else if (closeSession) {
    // The window goes: the core is told without waiting for its answer.
    if (auto b = bind(ctx_)) [[maybe_unused]] auto told = (*b)->sessionClose(ffi_->sessionId());
  }
  removeSharedStates(ctx_, id_);
}

void RemotePage::releaseMacOSInputForTabTransfer() {
  // The page grabs no keyboard or pointer of its own yet; nothing to let go.
}

}  // namespace ui
