#pragma once
// The list behind every peer tab: one observable peer list narrowed by the
// tab's filter and the window's search text, sorted by the window's sort key,
// laid out as a grid, tiles or a list of which only the cards on screen exist,
// and the online state of those cards asked of the core while they show.

#include <QAbstractScrollArea>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/observable.h"
#include "base/text_editing_controller.h"
#include "base/ui_clock.h"
#include "models/peer_model.h"
#include "models/peer_tab_model.h"
#include "widgets/peer_card.h"

namespace ui {

struct WindowContext;
class GroupModel;

// The sort keys, in menu order; also the stored values of "peer-sorting".
inline const QStringList& peerSortTypes() {
  static const QStringList keys{QStringLiteral("Remote ID"), QStringLiteral("Remote Host"),
                                QStringLiteral("Username"), QStringLiteral("Status")};
  return keys;
}

// The peer area's values of one window, shared by all of its tabs: a search
// typed on one tab applies to every tab.
class PeerViewGlobals {
 public:
  // The sort key from the UI option "peer-sorting".
  explicit PeerViewGlobals(WindowContext& ctx);
  PeerViewGlobals(const PeerViewGlobals&) = delete;
  PeerViewGlobals& operator=(const PeerViewGlobals&) = delete;

  Observable<QString> peerSearchText;
  Observable<QString> peerSort;
  // The cards' own layout value, shared with them.
  Observable<PeerUiType>& peerCardUiType;
  // Whether the address book's tag panel is hidden ("hideAbTagsPanel" is "Y").
  Observable<bool> hideAbTagsPanel{false};
  // Made on first use with the search text of that moment.
  TextEditingController& peerSearchTextController();

 private:
  std::unique_ptr<TextEditingController> controller_;
};

PeerViewGlobals& peerViewGlobals(WindowContext& ctx);

using PeerPredicate = std::function<bool(const Peer&)>;
// The card of one peer, a child of `parent`.
using PeerCardFactory = std::function<QWidget*(const Peer& peer, PeerTabIndex tab, QWidget* parent)>;

// The tab's filter, then the sort (none for the recent list, which keeps the
// core's order), then the search: `searchText` trimmed and lower-cased must
// be contained by ID, host, user or alias (on the address-book and group tabs
// also the note). An unknown sort key sorts by "Remote ID".
std::vector<Peer> filterAndSortPeers(const std::vector<Peer>& peers, const QString& sortKey, bool keepOrder,
                                     const PeerPredicate& predicate = {});
std::vector<Peer> matchPeers(const std::vector<Peer>& peers, const QString& searchText, const QString& sortKey,
                             PeerTabIndex tab, bool keepOrder, const PeerPredicate& predicate = {});

// Whether an address-book peer with `tags` passes the selected tags: none
// selected passes all; "Untagged" passes the peers without tags; the named
// ones must all be carried (`intersection`) or one of them.
bool hitTag(const QStringList& selectedTags, const nlohmann::json& tags, bool intersection);

// Whether a device passes the group view's search (by its user's shown name or
// its group's name) and its selection (a group or a user).
bool myGroupPeerFilter(const GroupModel& groups, const Peer& peer);

class PeersView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  struct Settings {
    std::chrono::milliseconds checkInterval{300};
    // A changed set of visible cards is asked about once it held this long.
    std::chrono::milliseconds settleTime{1000};
    std::chrono::milliseconds publicPeriod{20000};
    std::chrono::milliseconds otherPeriod{6000};
    int publicRounds = 3;
    int maxCards = 1000;
  };
  static constexpr int kListRowHeight = 45;
  static constexpr int kListRowGap = 6;
  static constexpr int kListRightIndent = 12;
  static constexpr int kGridSpacing = 12;

  PeersView(WindowContext& ctx, Peers& model, PeerTabIndex tab, PeerPredicate predicate = {},
            PeerCardFactory factory = {}, QWidget* parent = nullptr);
  PeersView(WindowContext& ctx, Peers& model, PeerTabIndex tab, PeerPredicate predicate, PeerCardFactory factory,
            Settings settings, QWidget* parent = nullptr);
  ~PeersView() override;

  PeerTabIndex tab() const { return tab_; }
  Peers& model() const { return *model_; }
  // What the list shows after filter, sort, search and the cap.
  const std::vector<Peer>& shownPeers() const { return shown_; }
  // The empty model's message; empty while there are peers.
  const QString& emptyTip() const { return emptyTip_; }
  // The cards that exist now (those on screen), by card ID.
  const std::map<QString, QPointer<QWidget>>& cards() const { return cards_; }
  const std::set<QString>& visibleIds() const { return visibleIds_; }
  QString cardId(const QString& peerId) const { return modelName_ + peerId; }
  QString peerId(const QString& cardId) const;
  // Where the i-th shown card lies in the scrolled content.
  QRect cardRect(int index) const;
  int contentHeight() const;

  // Runs the match again with the window's search text and sort key.
  void rematch();
  // A card's visible fraction changed.
  void onVisibilityChanged(const QString& cardId, double visibleFraction);
  void onWindowFocus();
  void onWindowBlur();
  // One pass of the online check, as the 300 ms loop makes it.
  void checkOnlines();

 signals:
  void matched();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void onModelChanged();
  // The search over the filtered and sorted list, which is kept until the
  // list, the sort key or the filter's inputs change.
  void applySearch(bool rebuildCards);
  void relayout(bool rebuildCards);
  void updateCards(bool rebuild);
  void queryOnlines(bool afterLoad);
  void sendQuery(const std::set<QString>& ids);
  void paintEmpty();
  QCoro::Task<void> askPublicServer();

  WindowContext& ctx_;
  // Both go with the window's context, which may go before the widgets: the
  // view then does nothing more.
  bool alive() const { return model_ && !globals_.expired(); }

  QPointer<Peers> model_;
  QString modelName_;
  PeerTabIndex tab_;
  PeerPredicate predicate_;
  PeerCardFactory factory_;
  Settings settings_;
  std::vector<Peer> sorted_;
  std::vector<QString> haystacks_;
  bool sortedValid_ = false;
  std::vector<Peer> shown_;
  QString emptyTip_;
  std::map<QString, QPointer<QWidget>> cards_;
  std::map<QString, double> reported_;
  std::set<QString> visibleIds_;
  std::set<QString> lastQueriedIds_;
  UiClock::TimePoint visibleIdsChangedAt_;
  UiClock::TimePoint lastQueryAt_;
  int queryRounds_ = 0;
  bool windowActive_ = true;
  bool usingPublicServer_ = true;
  std::chrono::milliseconds queryPeriod_;
  UiTimer* loop_ = nullptr;
  std::weak_ptr<PeerViewGlobals> globals_;
  std::vector<uint64_t> listenIds_;
  std::vector<QMetaObject::Connection> connections_;
};

// The five tabs' views. The first three ask the core for their list again on
// every build (the discovered one also starts a discovery round).
PeersView* RecentPeersView(WindowContext& ctx, PeerCardFactory factory = {}, QWidget* parent = nullptr);
PeersView* FavoritePeersView(WindowContext& ctx, PeerCardFactory factory = {}, QWidget* parent = nullptr);
PeersView* DiscoveredPeersView(WindowContext& ctx, PeerCardFactory factory = {}, QWidget* parent = nullptr);
PeersView* AddressBookPeersView(WindowContext& ctx, PeerCardFactory factory = {}, QWidget* parent = nullptr);
PeersView* MyGroupPeerView(WindowContext& ctx, PeerCardFactory factory = {}, QWidget* parent = nullptr);
// What a build of the tab's view asks the core for; nothing for the address book and groups.
void askForPeersAgain(WindowContext& ctx, PeerTabIndex tab);
// The view of a tab by its index; null without a window aggregate.
PeersView* buildPeersView(WindowContext& ctx, PeerTabIndex tab, PeerCardFactory factory = {},
                          QWidget* parent = nullptr);

}  // namespace ui
