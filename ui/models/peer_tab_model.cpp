#include "models/peer_tab_model.h"

namespace ui {

void PeerTabModel::setMultiSelectionMode(bool on) {
  multiSelectionMode_ = on;
  if (!on) {
    selectedPeers_.clear();
    lastId_.clear();
  }
  emit changed();
}

void PeerTabModel::setShiftDown(bool down) {
  if (down == isShiftDown_) return;
  isShiftDown_ = down;
  if (multiSelectionMode_) emit changed();
}

}  // namespace ui
