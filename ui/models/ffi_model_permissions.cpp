// Permissions and the session's state toggles. Only the permission map and
// the two flags are kept so far; what follows from them comes with its own
// change.

#include "models/ffi_model.h"

namespace ui {

void FfiModel::handleMultipleWindowsSession(const QJsonObject& evt, const QUuid& sessionId) {
  Q_UNUSED(evt);
  Q_UNUSED(sessionId);
}

void FfiModel::updatePermission(const QJsonObject& evt, const QString& peerId) {
  Q_UNUSED(peerId);
  for (auto it = evt.begin(); it != evt.end(); ++it) {
    if (it.key() == QLatin1String("name")) continue;
    (*permissions_)[it.key()] = it.value().toString() == QLatin1String("true");
  }
  notifyListeners();
}

void FfiModel::updateBlockInputState(const QJsonObject& evt, const QString& peerId) {
  Q_UNUSED(evt);
  Q_UNUSED(peerId);
}

QCoro::Task<void> FfiModel::updatePrivacyMode(QUuid sessionId, QString peerId) {
  Q_UNUSED(sessionId);
  Q_UNUSED(peerId);
  co_return;
}

QCoro::Task<void> FfiModel::queryAuditGuid() { co_return; }

void FfiModel::_handlePortableServiceRunning(const QJsonObject& evt) { Q_UNUSED(evt); }

void FfiModel::onUrlSchemeReceived(const QJsonObject& evt) { Q_UNUSED(evt); }

void FfiModel::_handleSyncPeerOption(const QJsonObject& evt, const QString& peerId) {
  Q_UNUSED(evt);
  Q_UNUSED(peerId);
}

void FfiModel::setViewOnly(const QString& peerId, bool value) {
  Q_UNUSED(peerId);
  viewOnly = value;
}

void FfiModel::setShowMyCursor(bool value) { showMyCursor = value; }

QCoro::Task<void> FfiModel::checkDesktopKeyboardMode() { co_return; }

}  // namespace ui
