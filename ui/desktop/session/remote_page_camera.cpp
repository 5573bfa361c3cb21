// The camera view: a session page without a keyboard of its own.
#include "desktop/session/remote_page.h"

#include <QDebug>
#include <QEvent>
#include <QTimer>

#include "base/background_utils.h"
#include "base/common.h"
#include "bridge/corvalis_impl.h"
#include "desktop/session/raw_touch_gesture_region.h"
#include "desktop/session/remote_image_paint.h"
#include "desktop/session/remote_page_internal.h"
#include "ground/window_context.h"
#include "models/canvas_model.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/quality_monitor_model.h"
#include "models/state_model.h"
#include "widgets/kb_layout_type_chooser.h"
#include "widgets/overlay_dialog.h"
#include "widgets/remote_input.h"

namespace ui {

// ---------------------------------------------------------------------------
// Camera view.

ViewCameraPage::ViewCameraPage(WindowContext& ctx, SessionPageArgs args, QWidget* parent)
    : SessionPage(ctx, std::move(args), true, parent) {
  FFI& ffi = *ffi_;
  InputModel& input = ffi.inputModel();
  // The black area holds the image area directly: no keyboard of its own.
  imageArea_->setParent(bodyView_);
  // Besides the toolbar, this puts bodyView_ into bodyHost_. It runs after the image area has its
  // parent, so the toolbar is stacked above the picture.
  addToolbarSlot();

  placeQualityRegion(
      new CameraRawPointerMouseRegion(input, new RawTouchGestureDetectorRegion(makeQualityMonitor(), ffi, true)));

  // Every layout of the image area refits the picture.
  imageArea_->installEventFilter(this);

  // The image model may call back after the page has gone, so the callback holds a guarded pointer
  // and not `this`.
  QPointer<ViewCameraPage> self(this);
  ffi.imageModel().addCallbackOnFirstImage([self](const QString&) {
    if (!self) return;
    FFI& ffi = *self->ffi_;
    [[maybe_unused]] auto chooser =
        showKBLayoutTypeChooserIfNeeded(ffi.ffiModel().peerInfo().platform, sessionDialogs(ffi));
    ffi.recordingModel().refreshStatus();
  });
  // Comes last: startSession() builds the picture through wrapPicture() and afterPictureBuilt(),
  // and these reach the camera's overrides only once the base constructor is done.
  startSession();
}

ViewCameraPage::~ViewCameraPage() {
  disconnect(windowEventsConnection_);
  disconnect(lifecycleConnection_);
  // The answer is kept in closeSession_ and its map entry erased, so the base destructor gets the
  // same answer when it asks again.
  const bool closeSession = takeCloseSession();
  qDebug().noquote() << QStringLiteral("VIEW CAMERA PAGE dispose session ") +
                            sessionId().toString(QUuid::WithoutBraces) + QLatin1Char(' ') + id_;
  if (closeSession) ffi_->inputModel().enterOrLeave(false);
  // The base destructor deletes the image area later, when this class's eventFilter() no longer
  // exists.
  imageArea_->removeEventFilter(this);
}

QWidget* ViewCameraPage::wrapPicture(QWidget* picture) {
  FFI& ffi = *ffi_;
  // The page schedules the view style itself, after each picture build and each resize of the
  // image area, so the paint widget's own updater is switched off.
  if (auto* paint = qobject_cast<ImagePaint*>(picture)) paint->setViewStyleUpdater(false);
  auto* region =
      new CameraRawPointerMouseRegion(ffi.inputModel(), new RawTouchGestureDetectorRegion(picture, ffi, true));
  region->onEnter = [this, region] { enterView(pointerInWindow(region)); };
  region->onExit = [this, region] { leaveView(pointerInWindow(region)); };
  return region;
}

void ViewCameraPage::afterPictureBuilt() { scheduleViewStyleUpdate(); }

bool ViewCameraPage::eventFilter(QObject* watched, QEvent* event) {
  // The resize is only observed; it still goes on to the base filter and the image area.
  if (watched == imageArea_ && event->type() == QEvent::Resize) scheduleViewStyleUpdate();
  return SessionPage::eventFilter(watched, event);
}

void ViewCameraPage::scheduleViewStyleUpdate() {
  ++viewStyleUpdates_;
  QPointer<FFI> ffi(ffi_.get());
  // Waits for the next turn of the event loop, when the layout under way has finished. Requests
  // are not merged: three resizes queue three updates. The page as context drops the timer if the
  // page dies first.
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
  // The edge move comes before enterOrLeave(false), while the input model still counts the pointer
  // as inside. A missing keyboard permission entry counts as granted.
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
    // The key is this page's own UUID, so minimizing gives up this page's request alone; restore
    // or maximize takes it again.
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
