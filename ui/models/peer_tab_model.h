#pragma once
// The peer area of the home page: which of the five peer tabs this build
// offers, which the user shows and in what order, which one is current, and
// which peer cards are selected for bulk actions (Shift-click ranges over
// what the current tab displays).

#include <QObject>
#include <QString>

#include <array>
#include <vector>

#include "models/peer_model.h"

namespace ui {

struct WindowContext;

// The peer tabs of the home page, in their fixed order; stored by index.
enum class PeerTabIndex { recent, fav, lan, ab, group };
inline constexpr int kPeerTabCount = 5;

class PeerTabModel : public QObject {
  Q_OBJECT
 public:
  // Restored from the UI options "peer-tab-visible", "peer-tab-order" and
  // "peer-tab-index"; writes nothing back and notifies nobody. Without a
  // bridge every tab is enabled and the defaults hold.
  explicit PeerTabModel(WindowContext& ctx);
  // Every tab enabled, the defaults: for tests of the selection alone.
  PeerTabModel();

  int currentTab() const { return currentTab_; }
  const std::array<bool, kPeerTabCount>& isEnabled() const { return isEnabled_; }
  const std::array<bool, kPeerTabCount>& isVisible() const { return isVisible_; }
  const std::array<int, kPeerTabCount>& tabOrder() const { return tabOrder_; }
  std::array<bool, kPeerTabCount> isVisibleEnabled() const;
  // The tabs the tab bar shows, in display order.
  std::vector<int> visibleEnabledOrderedIndexs() const;

  // Neither checks the range nor stores the option: the page stores it after a click.
  void setCurrentTab(int index);
  // Stores "peer-tab-visible" and notifies only when the flag changed; hiding
  // the current tab moves to the first shown one, showing the only shown tab
  // makes it current.
  void setTabVisible(int index, bool visible);
  QString tabTooltip(int index) const;
  // Moves a shown tab from `oldIndex` to `newIndex` (positions among the
  // shown tabs, the new one counted before the removal as a drag reports it);
  // stores "peer-tab-order" and notifies. Positions out of range do nothing.
  void reorder(int oldIndex, int newIndex);

  bool multiSelectionMode() const { return multiSelectionMode_; }
  // Leaving the mode forgets the selection and the range anchor.
  void setMultiSelectionMode(bool on);
  const std::vector<Peer>& selectedPeers() const { return selectedPeers_; }
  const QString& lastId() const { return lastId_; }
  bool isPeerSelected(const QString& id) const;
  // A click on a card in multi-selection mode: toggles the peer, or with
  // Shift held and both ends listed, adds (or, when the clicked peer was
  // selected, removes) the range from the last clicked peer.
  void select(const Peer& peer);
  void selectAll();

  bool isShiftDown() const { return isShiftDown_; }
  // Whether the left Shift key is held; listeners hear of it only in
  // multi-selection mode, where it changes what a click selects.
  void setShiftDown(bool down);

  const std::vector<Peer>& currentTabCachedPeers() const { return currentTabCachedPeers_; }
  // What the current tab's list displays. Applied after a zero delay (the
  // lists call it while they are built; the later of two calls wins), and
  // listeners hear of it only when the list became empty or non-empty.
  void setCurrentTabCachedPeers(std::vector<Peer> peers);

 signals:
  void changed();

 private:
  void restore();
  void trySetCurrentTabToFirstVisibleEnabled();
  void storeUiOption(const QString& key, const QString& value);

  WindowContext* ctx_ = nullptr;
  int currentTab_ = 0;
  std::array<bool, kPeerTabCount> isEnabled_{true, true, true, true, true};
  std::array<bool, kPeerTabCount> isVisible_{true, true, true, true, true};
  std::array<int, kPeerTabCount> tabOrder_{0, 1, 2, 3, 4};
  std::vector<Peer> selectedPeers_;
  std::vector<Peer> currentTabCachedPeers_;
  std::vector<Peer> pendingCachedPeers_;
  bool cachedPeersPending_ = false;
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
