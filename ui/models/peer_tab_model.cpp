/*
 * Restores which peer tabs are enabled, visible and current, and in what order, then keeps that
 * state and the card selection in memory. A tab is shown when its visible and its enabled flag are
 * both set, and tabOrder_, a permutation of the five indexes, decides where. Changes to visibility
 * and order are also written to the UI options through storeUiOption. Card selection depends on
 * currentTabCachedPeers_, which setCurrentTabCachedPeers replaces one timer turn later, and on
 * lastId_, the anchor of Shift ranges.
 */
#include "models/peer_tab_model.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

#include "base/common.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "ground/window_context.h"

namespace ui {

namespace {

const char* const kTabNames[kPeerTabCount] = {"Recent sessions", "Favorites", "Discovered", "Address book",
                                              "Accessible devices"};

}  // namespace

PeerTabModel::PeerTabModel() = default;

PeerTabModel::PeerTabModel(WindowContext& ctx) : ctx_(&ctx) { restore(); }

void PeerTabModel::restore() {
  auto b = bind(*ctx_);
  if (!b) return;
  CorvalisImpl& bridge = **b;
  const bool noAccount = bridge.isDisableAccount().value_or(false);
  // Only the exact text "Y" turns this tab off; an option that cannot be read becomes the empty
  // text and leaves it on.
  isEnabled_[2] = bridge.mainGetLocalOption(QStringLiteral("disable-discovery-panel")).value_or(QString()) !=
                  QLatin1String("Y");
  isEnabled_[3] = !bridge.isDisableAb().value_or(false) && !noAccount;
  isEnabled_[4] = !bridge.isDisableGroupPanel().value_or(false) && !noAccount;

  const QString visible = bridge.getLocalUiOption(QStringLiteral("peer-tab-visible")).value_or(QString());
  if (!visible.isEmpty()) {
    auto decoded = json_decode(visible);
    if (!decoded || !decoded->is_array()) {
      debug_print(QStringLiteral("failed to get peer tab visible list:") +
                  (decoded ? QStringLiteral("not a list") : decoded.error()));
    } else if (decoded->size() == size_t{kPeerTabCount}) {
      // A list of any other length is ignored as a whole, while inside a list of five an entry
      // that is not a boolean keeps its default: [true,false,1,true,true] hides tab 1 and leaves
      // tab 2 visible.
      for (size_t i = 0; i < size_t{kPeerTabCount}; ++i) {
        const auto& flag = (*decoded)[i];
        if (flag.is_boolean()) isVisible_[i] = flag.get<bool>();
      }
    }
  }

  const QString order = bridge.getLocalUiOption(QStringLiteral("peer-tab-order")).value_or(QString());
  if (!order.isEmpty()) {
    auto decoded = json_decode(order);
    if (!decoded || !decoded->is_array()) {
      debug_print(QStringLiteral("failed to get peer tab order list: ") +
                  (decoded ? QStringLiteral("not a list") : decoded.error()));
    } else if (decoded->size() == size_t{kPeerTabCount} &&
               std::all_of(decoded->begin(), decoded->end(), [](const auto& v) { return v.is_number_integer(); })) {
      std::array<int, kPeerTabCount> stored{};
      for (size_t i = 0; i < stored.size(); ++i) stored[i] = (*decoded)[i].template get<int>();
      // Sorting a copy proves that every tab occurs exactly once: [1,0,2,4,3] is taken,
      // [1,0,2,3,3] is dropped. reorder() counts on this when it looks tabs up without checking
      // the result.
      auto sorted = stored;
      std::sort(sorted.begin(), sorted.end());
      if (sorted == std::array<int, kPeerTabCount>{0, 1, 2, 3, 4}) tabOrder_ = stored;
    }
  }

  bool ok = false;
  const int index = bridge.getLocalUiOption(QStringLiteral("peer-tab-index")).value_or(QString()).toInt(&ok);
  // Text that is not a number and numbers outside 0 to 4 fall back to the first tab, so "7" gives
  // 0.
  currentTab_ = ok && index >= 0 && index < kPeerTabCount ? index : 0;
  // Has to come last, because it reads the flags and the order restored above.
  trySetCurrentTabToFirstVisibleEnabled();
}

std::array<bool, kPeerTabCount> PeerTabModel::isVisibleEnabled() const {
  std::array<bool, kPeerTabCount> flags{};
  for (int i = 0; i < kPeerTabCount; ++i) flags[i] = isVisible_[i] && isEnabled_[i];
  return flags;
}

std::vector<int> PeerTabModel::visibleEnabledOrderedIndexs() const {
  const auto flags = isVisibleEnabled();
  std::vector<int> shown;
  // Follows tabOrder_ and not the index: with the order {3,0,1,2,4} and tab 0 hidden the result is
  // {3,1,2,4}.
  for (int index : tabOrder_) {
    if (flags[index]) shown.push_back(index);
  }
  return shown;
}

void PeerTabModel::trySetCurrentTabToFirstVisibleEnabled() {
  const auto shown = visibleEnabledOrderedIndexs();
  // With no tab shown at all, the current index stays as it was.
  if (!shown.empty() && std::find(shown.begin(), shown.end(), currentTab_) == shown.end()) currentTab_ = shown.front();
}

void PeerTabModel::storeUiOption(const QString& key, const QString& value) {
  if (!ctx_) return;
  auto b = bind(*ctx_);
  if (!b) return;
  // Started, not awaited; a failed write leaves the change in memory.
  [[maybe_unused]] auto stored = (*b)->setLocalUiOption(key, value);
}

void PeerTabModel::setCurrentTab(int index) {
  if (index == currentTab_) return;
  currentTab_ = index;
  emit changed();
}

void PeerTabModel::setTabVisible(int index, bool visible) {
  if (index < 0 || index >= kPeerTabCount) return;
  if (isVisible_[index] == visible) return;
  isVisible_[index] = visible;
  // The flag is already cleared here, so the search for a shown tab cannot return the one being
  // hidden.
  if (index == currentTab_ && !visible) {
    trySetCurrentTabToFirstVisibleEnabled();
  } else if (visible && visibleEnabledOrderedIndexs().size() == 1) {
    currentTab_ = index;
  }
  // Written by tab index, not by display position, which is how restore() reads it back.
  nlohmann::json flags = nlohmann::json::array();
  for (bool flag : isVisible_) flags.push_back(flag);
  storeUiOption(QStringLiteral("peer-tab-visible"), QString::fromStdString(flags.dump()));
  emit changed();
}

QString PeerTabModel::tabTooltip(int index) const {
  if (index < 0 || index >= kPeerTabCount) return QString::number(index);
  const QString key = QString::fromLatin1(kTabNames[index]);
  return ctx_ ? translate(*ctx_, key) : key;
}

void PeerTabModel::reorder(int oldIndex, int newIndex) {
  const auto shown = visibleEnabledOrderedIndexs();
  const int count = static_cast<int>(shown.size());
  if (oldIndex < 0 || oldIndex >= count) return;
  // A drag reports the target with the moved tab still in place. Dragging position 0 to the end of
  // five tabs reports 5, which becomes 4 and passes the range check below.
  if (oldIndex < newIndex) --newIndex;
  if (newIndex < 0 || newIndex >= count) return;
  const int moved = shown[oldIndex];
  const int target = shown[newIndex];
  std::vector<int> order(tabOrder_.begin(), tabOrder_.end());
  const auto from = std::find(order.begin(), order.end(), moved) - order.begin();
  // Both places are looked up before the removal, in the full order that includes hidden tabs.
  // With {0,1,2,3,4}, tab 1 hidden and a move from 0 to 2, the target is tab 2 and the result
  // {1,2,0,3,4}, shown as {2,0,3,4}.
  const auto to = std::find(order.begin(), order.end(), target) - order.begin();
  order.erase(order.begin() + from);
  order.insert(order.begin() + to, moved);
  std::copy(order.begin(), order.end(), tabOrder_.begin());
  storeUiOption(QStringLiteral("peer-tab-order"), QString::fromStdString(nlohmann::json(order).dump()));
  emit changed();
}

void PeerTabModel::setMultiSelectionMode(bool on) {
  multiSelectionMode_ = on;
  if (!on) {
    selectedPeers_.clear();
    lastId_.clear();
  }
  emit changed();
}

bool PeerTabModel::isPeerSelected(const QString& id) const {
  return std::any_of(selectedPeers_.begin(), selectedPeers_.end(), [&](const Peer& p) { return p.id == id; });
}

void PeerTabModel::select(const Peer& peer) {
  if (!multiSelectionMode_) return;
  auto position = [this](const QString& id) -> int {
    for (size_t i = 0; i < currentTabCachedPeers_.size(); ++i) {
      if (currentTabCachedPeers_[i].id == id) return static_cast<int>(i);
    }
    // An ID that is not listed, such as an anchor from another tab, turns a Shift click into a
    // plain toggle.
    return -1;
  };
  const int p = position(peer.id);
  const int q = position(lastId_);
  auto removeId = [this](const QString& id) {
    std::erase_if(selectedPeers_, [&](const Peer& selected) { return selected.id == id; });
  };
  if (!isShiftDown_ || p < 0 || q < 0) {
    if (isPeerSelected(peer.id)) {
      removeId(peer.id);
    } else {
      selectedPeers_.push_back(peer);
    }
  } else {
    // Read before the loop, which may change the answer; the clicked peer decides for the whole
    // range. With A, B, C, D listed, the anchor B and D unselected, a Shift click on D adds
    // whichever of B, C and D are missing.
    const bool wasSelected = isPeerSelected(peer.id);
    // A copy: the range is read while the selection changes.
    const std::vector<Peer> shown = currentTabCachedPeers_;
    for (int i = std::min(p, q); i <= std::max(p, q); ++i) {
      if (wasSelected) {
        removeId(shown[i].id);
      } else if (!isPeerSelected(shown[i].id)) {
        selectedPeers_.push_back(shown[i]);
      }
    }
  }
  // Each click moves the anchor, range clicks included.
  lastId_ = peer.id;
  emit changed();
}

void PeerTabModel::selectAll() {
  // Replaces the selection, so peers chosen earlier that are not in the current list drop out.
  selectedPeers_ = currentTabCachedPeers_;
  emit changed();
}

void PeerTabModel::setShiftDown(bool down) {
  if (down == isShiftDown_) return;
  isShiftDown_ = down;
  if (multiSelectionMode_) emit changed();
}

void PeerTabModel::setCurrentTabCachedPeers(std::vector<Peer> peers) {
  pendingCachedPeers_ = std::move(peers);
  // A timer is already waiting and will pick up the newer list.
  if (cachedPeersPending_) return;
  cachedPeersPending_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before the signal, so a listener that sets another list starts a new timer.
    cachedPeersPending_ = false;
    const bool wasEmpty = currentTabCachedPeers_.empty();
    currentTabCachedPeers_ = std::move(pendingCachedPeers_);
    pendingCachedPeers_.clear();
    if (wasEmpty != currentTabCachedPeers_.empty()) emit changed();
  });
}

bool matchPeer(const QString& text, const Peer& peer, PeerTabIndex index) {
  if (text.isEmpty()) return true;
  // Only the fields are lower-cased here, so a search for "Office" would not find a host named
  // "office".
  for (const QString* field : {&peer.id, &peer.hostname, &peer.username, &peer.alias}) {
    if (field->toLower().contains(text)) return true;
  }
  if (index == PeerTabIndex::ab || index == PeerTabIndex::group) return peer.note.toLower().contains(text);
  return false;
}

}  // namespace ui
