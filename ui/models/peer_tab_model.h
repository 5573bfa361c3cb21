#pragma once
// The peer area of the home page: which peer cards are selected for bulk
// actions, and whether Shift is held for range selection.

#include <QObject>
#include <QString>

#include <vector>

#include "models/peer_model.h"

namespace ui {

// The peer tabs of the home page, in their order.
enum class PeerTabIndex { recent, fav, lan, ab, group };

class PeerTabModel : public QObject {
  Q_OBJECT
 public:
  PeerTabModel() = default;

  bool multiSelectionMode() const { return multiSelectionMode_; }
  // Leaving the mode forgets the selection and the range anchor.
  void setMultiSelectionMode(bool on);
  const std::vector<Peer>& selectedPeers() const { return selectedPeers_; }
  const QString& lastId() const { return lastId_; }

  bool isShiftDown() const { return isShiftDown_; }
  // Whether the left Shift key is held; listeners hear of it only in
  // multi-selection mode, where it changes what a click selects.
  void setShiftDown(bool down);

 signals:
  void changed();

 private:
  std::vector<Peer> selectedPeers_;
  bool multiSelectionMode_ = false;
  bool isShiftDown_ = false;
  QString lastId_;
};

// Whether a peer shows for the search `text` (already trimmed and lower-cased
// by the lists): the empty text matches all; otherwise the lower-cased ID,
// host name, user name or alias contains it, and on the address-book and
// group tabs also the note.
bool matchPeer(const QString& text, const Peer& peer, PeerTabIndex index);

}  // namespace ui
