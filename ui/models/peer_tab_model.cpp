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

bool matchPeer(const QString& text, const Peer& peer, PeerTabIndex index) {
  if (text.isEmpty()) return true;
  for (const QString* field : {&peer.id, &peer.hostname, &peer.username, &peer.alias}) {
    if (field->toLower().contains(text)) return true;
  }
  if (index == PeerTabIndex::ab || index == PeerTabIndex::group) return peer.note.toLower().contains(text);
  return false;
}

}  // namespace ui
