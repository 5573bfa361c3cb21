// Which displays of the peer a tab shows and how it follows the peer's
// display changes. Only the switch within the tab is here so far.

#include <vector>

#include "common/shared_state.h"
#include "generated_bridge/corvalis_impl.h"
#include "models/ffi_model.h"
#include "models/model.h"

namespace ui {

void FfiModel::handleSyncPeerInfo(const QJsonObject& evt, const QUuid& sessionId, const QString& peerId) {
  Q_UNUSED(evt);
  Q_UNUSED(sessionId);
  Q_UNUSED(peerId);
}

void FfiModel::handleSwitchDisplay(const QJsonObject& evt, const QUuid& sessionId, const QString& peerId) {
  Q_UNUSED(evt);
  Q_UNUSED(sessionId);
  Q_UNUSED(peerId);
}

void FfiModel::handleFollowCurrentDisplay(const QJsonObject& evt, const QUuid& sessionId, const QString& peerId) {
  Q_UNUSED(evt);
  Q_UNUSED(sessionId);
  Q_UNUSED(peerId);
}

void FfiModel::updateCurDisplay(const QUuid& sessionId) { Q_UNUSED(sessionId); }

void FfiModel::tryUseAllMyDisplaysForTheRemoteSession(const QString& peerId) { Q_UNUSED(peerId); }

void openMonitorInTheSameTab(int display, FFI& ffi, bool recordSelection, bool updateCursorPos) {
  Q_UNUSED(updateCursorPos);
  FfiModel& model = ffi.ffiModel();
  const int count = static_cast<int>(model.peerInfo().displays.value().size());
  std::vector<int32_t> shown;
  if (display == -1) {
    for (int i = 0; i < count; ++i) shown.push_back(i);
  } else {
    shown.push_back(display);
  }
  if (auto bridge = bind(ffi.context())) {
    [[maybe_unused]] auto task = (*bridge)->sessionSwitchDisplay(ffi.sessionId(), shown);
  }
  model.peerInfo().currentDisplay = display;
  if (auto state = CurrentDisplayState::find(ffi.context(), ffi.id())) state->set(display);
  if (recordSelection) {
    model.lastSelectedDisplay = display;
    FfiModel::cancelTimer(model.pendingMonitorRestoreTimer);
    model.pendingMonitorRestore.reset();
  }
}

}  // namespace ui
