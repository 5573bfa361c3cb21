// Incoming print jobs and screenshots of a session; they come with their own
// change.

#include "models/ffi_model.h"

namespace ui {

void FfiModel::_handlePrinterRequest(const QJsonObject& evt, const QUuid& sessionId) {
  Q_UNUSED(evt);
  Q_UNUSED(sessionId);
}

void FfiModel::_handleScreenshot(const QJsonObject& evt, const QUuid& sessionId) {
  Q_UNUSED(evt);
  Q_UNUSED(sessionId);
}

}  // namespace ui
