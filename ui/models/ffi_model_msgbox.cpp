// Message boxes, toasts and reconnects of a session. Only the waiting box's
// removal is here so far; the boxes themselves come with their own change.

#include "common/widgets/overlay_dialog.h"
#include "models/ffi_model.h"
#include "models/model.h"

namespace ui {

void FfiModel::handleMsgBox(const QJsonObject& evt, const QUuid& sessionId) {
  Q_UNUSED(evt);
  Q_UNUSED(sessionId);
}

void FfiModel::handleToast(const QJsonObject& evt) { Q_UNUSED(evt); }

void FfiModel::cancelMsgBox(const QJsonObject& evt, const QUuid& sessionId) {
  Q_UNUSED(evt);
  Q_UNUSED(sessionId);
}

void FfiModel::resetRestartReconnectState() {}

void FfiModel::clearWaitingForImage() {
  if (!parent_) return;
  parent_->dialogManager().dismissByTag(sessionId_.toString(QUuid::WithoutBraces) + QStringLiteral("-waiting-for-image"));
}

void FfiModel::_handleUseTextureRender(const QJsonObject& evt, const QUuid& sessionId) {
  Q_UNUSED(evt);
  Q_UNUSED(sessionId);
}

}  // namespace ui
