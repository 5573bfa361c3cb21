/*
 * Shows a list of peers as scrolling rows or a grid of cards, building widgets just for the cards
 * in view, and keeps asking which peers are online. A model change runs through onModelChanged,
 * applySearch, relayout and updateCards: sorted_ caches the filtered and sorted list, and shown_
 * holds the part of it that matches the search. updateCards reports what came into or left view,
 * which fills visibleIds_, and a timer runs checkOnlines to query those ids once they settle.
 * Search text, sort key and card type live in PeerViewGlobals, and a view listens to all three.
 * The functions at the end pair each tab with its model and filter.
 */
#include "widgets/peers_view.h"

#include <QEvent>
#include <QHash>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>

#include "base/common.h"
#include "base/options.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/window_context.h"
#include "models/ab_model.h"
#include "models/global_ffi.h"
#include "models/group_model.h"
#include "models/model.h"
#include "widgets/peer_card.h"

namespace ui {

namespace {

// A card at or below this share of its area counts as hidden. One pixel of a 220 by 140 card is
// about 0.00003, so even that still counts as visible.
constexpr double kVisibleFraction = 0.00001;
// Between the searched fields of a peer: a search text never holds it (a
// text that does is matched field by field).
constexpr QChar kSearchSeparator(0x1f);

QSize card_size(PeerUiType type) { return type == PeerUiType::tile ? QSize(220, 42) : QSize(220, 140); }

// A load event without an entry of its own falls back to the key "Empty".
QString empty_tip_key(const QString& loadEvent) {
  static const std::map<QString, QString> keys{
      {QStringLiteral("load_recent_peers"), QStringLiteral("empty_recent_tip")},
      {QStringLiteral("load_fav_peers"), QStringLiteral("empty_favorite_tip")},
      {QStringLiteral("load_lan_peers"), QStringLiteral("empty_lan_tip")},
      {QStringLiteral("load_address_book_peers"), QStringLiteral("empty_address_book_tip")}};
  auto it = keys.find(loadEvent);
  return it == keys.end() ? QStringLiteral("Empty") : it->second;
}

// Sorts by a key computed once per peer, not once per comparison.
void sort_peers(std::vector<Peer>& peers, const QString& sortKey) {
  // An unknown sort key gives index -1, which is raised to 0, so the peers are then sorted by id.
  const int kind = std::max<int>(0, static_cast<int>(peerSortTypes().indexOf(sortKey)));
  if (kind == 3) {
    // Status sort: online peers move to the front, and within each half the incoming order stays.
    std::stable_partition(peers.begin(), peers.end(), [](const Peer& p) { return p.online; });
    return;
  }
  std::vector<std::pair<QString, size_t>> keys;
  keys.reserve(peers.size());
  for (size_t i = 0; i < peers.size(); ++i) {
    const Peer& p = peers[i];
    keys.emplace_back(kind == 0 ? p.getId() : (kind == 1 ? p.hostname : p.username).toLower(), i);
  }
  // Compares the keys alone, so peers with equal keys keep their incoming order through the stable
  // sort.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Peer> sorted;
  sorted.reserve(peers.size());
  // Each index occurs once in keys, so no peer is moved from twice.
  for (const auto& [key, index] : keys) sorted.push_back(std::move(peers[index]));
  peers = std::move(sorted);
}

bool search_hit(const QString& text, const Peer& peer, PeerTabIndex tab) { return matchPeer(text, peer, tab); }

}  // namespace

PeerViewGlobals::PeerViewGlobals(WindowContext& ctx) : peerCardUiType(windowPeerCardUiType(ctx)) {
  // With no stored option the sort key is an empty string; applySearch then falls back to the
  // first sort type.
  if (auto b = bind(ctx)) peerSort.set((*b)->getLocalUiOption(QStringLiteral("peer-sorting")).value_or(QString()));
}

TextEditingController& PeerViewGlobals::peerSearchTextController() {
  // Made on first use and seeded with the search text of that moment.
  if (!controller_) controller_ = std::make_unique<TextEditingController>(peerSearchText.value());
  return *controller_;
}

PeerViewGlobals& peerViewGlobals(WindowContext& ctx) { return ctx.state<PeerViewGlobals>(); }

// Works on a copy, so the model's list is untouched. An empty predicate keeps every peer, and
// keepOrder leaves the incoming order and ignores sortKey.
std::vector<Peer> filterAndSortPeers(const std::vector<Peer>& peers, const QString& sortKey, bool keepOrder,
                                     const PeerPredicate& predicate) {
  std::vector<Peer> kept;
  kept.reserve(peers.size());
  for (const Peer& peer : peers) {
    if (!predicate || predicate(peer)) kept.push_back(peer);
  }
  if (!keepOrder) sort_peers(kept, sortKey);
  return kept;
}

std::vector<Peer> matchPeers(const std::vector<Peer>& peers, const QString& searchText, const QString& sortKey,
                             PeerTabIndex tab, bool keepOrder, const PeerPredicate& predicate) {
  std::vector<Peer> kept = filterAndSortPeers(peers, sortKey, keepOrder, predicate);
  const QString text = searchText.trimmed().toLower();
  if (text.isEmpty()) return kept;
  // Erasing after the sort keeps the order of the remaining peers.
  std::erase_if(kept, [&](const Peer& peer) { return !search_hit(text, peer, tab); });
  return kept;
}

// Tells whether a peer's tags satisfy the selected ones. "Untagged" is a pseudo tag handled apart
// from the named ones: with "Untagged" and "work" selected, a peer without tags hits at once, even
// under intersection, while a peer tagged "work" is judged by "work" alone.
bool hitTag(const QStringList& selectedTags, const nlohmann::json& tags, bool intersection) {
  if (selectedTags.isEmpty()) return true;
  const QString untagged = QStringLiteral("Untagged");
  QStringList named = selectedTags;
  named.removeAll(untagged);
  const bool hasTags = tags.is_array() && !tags.empty();
  if (selectedTags.contains(untagged)) {
    if (!hasTags) return true;
    // Only "Untagged" is selected and the peer has tags. Without this exit, all_of over the empty
    // list would return true under intersection.
    if (named.isEmpty()) return false;
  }
  auto carries = [&](const QString& tag) {
    if (!tags.is_array()) return false;
    const std::string wanted = tag.toStdString();
    // Tags that are not strings are skipped, and the comparison is case-sensitive.
    return std::any_of(tags.begin(), tags.end(), [&](const auto& t) { return t.is_string() && t == wanted; });
  };
  if (intersection) return std::all_of(named.begin(), named.end(), carries);
  return std::any_of(named.begin(), named.end(), carries);
}

// A peer must pass two tests in turn: the search over users and device groups, then the selected
// item. An empty search or an empty selection passes everyone.
bool myGroupPeerFilter(const GroupModel& groups, const Peer& peer) {
  const QString search = groups.searchAccessibleItemNameText();
  if (!search.isEmpty()) {
    const QString s = search.toLower();
    // The text is sought in the user's shown name, not in the peer: the peer's login name only
    // links it to its user. A peer whose login name is not in the user list cannot match here.
    const bool byUser = std::any_of(groups.users().begin(), groups.users().end(), [&](const UserPayload& user) {
      if (user.name != peer.loginName) return false;
      const QString shown = user.displayName.isEmpty() ? user.name : user.displayName;
      return shown.toLower().contains(s);
    });
    // The group name must hold the text and also be one of the listed device groups, so a name
    // known only from the peer does not count.
    const bool byGroup =
        peer.deviceGroupName.toLower().contains(s) &&
        std::any_of(groups.deviceGroups().begin(), groups.deviceGroups().end(),
                    [&](const DeviceGroupPayload& group) { return group.name == peer.deviceGroupName; });
    if (!byUser && !byGroup) return false;
  }
  const QString selected = groups.selectedAccessibleItemName();
  if (selected.isEmpty()) return true;
  return groups.isSelectedDeviceGroup() ? selected == peer.deviceGroupName : selected == peer.loginName;
}

PeersView::PeersView(WindowContext& ctx, Peers& model, PeerTabIndex tab, PeerPredicate predicate,
                     PeerCardFactory factory, QWidget* parent)
    : PeersView(ctx, model, tab, std::move(predicate), std::move(factory), Settings{}, parent) {}

PeersView::PeersView(WindowContext& ctx, Peers& model, PeerTabIndex tab, PeerPredicate predicate,
                     PeerCardFactory factory, Settings settings, QWidget* parent)
    : QAbstractScrollArea(parent),
      ctx_(ctx),
      model_(&model),
      modelName_(model.name()),
      tab_(tab),
      predicate_(std::move(predicate)),
      factory_(std::move(factory)),
      settings_(settings),
      queryPeriod_(settings.publicPeriod) {
  setObjectName(QStringLiteral("PeersView"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  verticalScrollBar()->setSingleStep(20);
  // The page's own background shows through.
  viewport()->setAutoFillBackground(false);
  if (!factory_) {
    // Holds the context by reference, so it may be called only while the context lives;
    // updateCards checks alive() before it builds cards.
    factory_ = [&ctx](const Peer& peer, PeerTabIndex cardTab, QWidget* cardParent) {
      return makePeerCard(peer, cardTab)->build(ctx, cardParent);
    };
  }
  const auto now = uiClock(ctx_).now();
  visibleIdsChangedAt_ = now;
  lastQueryAt_ = now;
  connections_.push_back(QObject::connect(&model, &Peers::changed, this, [this] { onModelChanged(); }));
  auto& globals = peerViewGlobals(ctx_);
  // Kept so that the destructor can lock it and find out whether the globals still exist.
  globals_ = ctx_.find<PeerViewGlobals>();
  // The globals can outlast the view, so the listeners check this pointer before they touch it.
  QPointer<PeersView> self(this);
  // The destructor unlistens by position in listenIds_: search first, sort second, card type
  // third. Keep the order of these three calls in step with it.
  listenIds_.push_back(globals.peerSearchText.listen([self](const QString&) {
    // A new search shows the same records: the cards still on screen stay.
    if (self) self->applySearch(false);
  }));
  listenIds_.push_back(globals.peerSort.listen([self](const QString&) {
    if (self) self->rematch();
  }));
  listenIds_.push_back(globals.peerCardUiType.listen([self](const PeerUiType&) {
    if (self) self->relayout(true);
  }));
  loop_ = uiClock(ctx_).createTimer(this);
  loop_->setCallback([this] { checkOnlines(); });
  loop_->start(settings_.checkInterval, true);
  [[maybe_unused]] auto asking = askPublicServer();
  // Shows what the model already holds, without waiting for its next signal.
  onModelChanged();
}

// The window's context may be gone before its widgets: only what is still
// alive is told.
PeersView::~PeersView() {
  if (auto globals = globals_.lock()) {
    globals->peerSearchText.unlisten(listenIds_[0]);
    globals->peerSort.unlisten(listenIds_[1]);
    globals->peerCardUiType.unlisten(listenIds_[2]);
  }
}

QCoro::Task<void> PeersView::askPublicServer() {
  // The view may be deleted while the answer is awaited, so after co_await its members are reached
  // through this pointer alone.
  QPointer<PeersView> self(this);
  auto b = bind(ctx_);
  if (!b) co_return;
  const auto answer = co_await (*b)->mainIsUsingPublicServer();
  if (!self || !answer) co_return;
  self->usingPublicServer_ = *answer;
  // The period starts as the public one, so it changes only for another server. A failed answer
  // leaves both settings as they were.
  if (!*answer) self->queryPeriod_ = self->settings_.otherPeriod;
}

// Takes the model's name out of a card's key, which leaves the id that visibleIds_ and the online
// queries use.
QString PeersView::peerId(const QString& cardId) const {
  QString id = cardId;
  return id.remove(modelName_);
}

void PeersView::onModelChanged() {
  if (!alive()) return;
  const UpdateEvent kind = model_->event();
  // Under the "Status" sort a changed flag can move a peer, so that case goes through a full
  // rematch.
  if (kind == UpdateEvent::online && sortedValid_ && peerViewGlobals(ctx_).peerSort.value() != QLatin1String("Status")) {
    // Only online flags changed, and the order does not depend on them:
    // the sorted list takes the new flags in place of a new sort.
    QHash<QString, bool> online;
    online.reserve(static_cast<qsizetype>(model_->peers().size()));
    for (const Peer& peer : model_->peers()) online.insert(peer.id, peer.online);
    // A peer missing from the model's list keeps the flag it had.
    for (Peer& peer : sorted_) peer.online = online.value(peer.id, peer.online);
    // Cards are made from a copy of their peer, so they are built anew to show the new flags.
    applySearch(true);
  } else {
    rematch();
  }
  if (kind == UpdateEvent::load && !model_->peers().empty()) {
    visibleIds_.clear();
    // After a load every shown peer is asked about, not just those on screen. Cards that later
    // scroll out of view drop from the set again through onVisibilityChanged.
    for (const Peer& peer : shown_) visibleIds_.insert(peer.id);
    queryOnlines(true);
  }
}

void PeersView::rematch() {
  // Forces a new filter and sort. Needed whenever the predicate's inputs, the sort key or the
  // records change; a new search text alone does not need it.
  sortedValid_ = false;
  applySearch(true);
}

// Rebuilds shown_ from the cached sorted_ list and lays it out. Pass true when the records may
// have changed, so that existing cards are replaced; with false, cards that stay in view are
// reused.
void PeersView::applySearch(bool rebuildCards) {
  if (!alive()) return;
  PeerTabModel* tabs = nullptr;
  if (auto global = globalFFI(ctx_)) tabs = &global->peerTabModel();
  // The page keeps every tab's view; only the current tab's says what is displayed.
  if (tabs && tabs->currentTab() != static_cast<int>(tab_)) tabs = nullptr;
  if (model_->peers().empty()) {
    shown_.clear();
    // Drops the cache so that the next non-empty list is filtered and sorted afresh.
    sortedValid_ = false;
    emptyTip_ = translate(ctx_, empty_tip_key(model_->loadEvent()));
    // Painted, so named for assistive tools as well.
    viewport()->setAccessibleName(emptyTip_);
    if (tabs) tabs->setCurrentTabCachedPeers({});
    relayout(true);
    emit matched();
    return;
  }
  emptyTip_.clear();
  viewport()->setAccessibleName(QString());
  auto& globals = peerViewGlobals(ctx_);
  if (!sortedValid_) {
    QString sortKey = globals.peerSort.value();
    // An unknown key is replaced by the first sort type and stored as the option; the shared
    // peerSort value itself is left alone.
    if (!peerSortTypes().contains(sortKey)) {
      sortKey = peerSortTypes().front();
      if (auto b = bind(ctx_)) {
        [[maybe_unused]] auto stored = (*b)->setLocalUiOption(QStringLiteral("peer-sorting"), sortKey);
      }
    }
    // Recent peers stay in the order they were loaded, whatever the sort key says.
    const bool keepOrder = model_->loadEvent() == QLatin1String("load_recent_peers");
    sorted_ = filterAndSortPeers(model_->peers(), sortKey, keepOrder, predicate_);
    // What the search looks in, lower-cased once per list rather than once per keystroke.
    const bool withNote = tab_ == PeerTabIndex::ab || tab_ == PeerTabIndex::group;
    // Runs parallel to sorted_: haystacks_[i] belongs to sorted_[i], so the two must be rebuilt
    // together. Updating online flags in sorted_ does not upset this, since neither order nor text
    // changes.
    haystacks_.clear();
    haystacks_.reserve(sorted_.size());
    for (const Peer& peer : sorted_) {
      // The separator stops matches across fields: with id "12" and hostname "34", a search for
      // "23" finds nothing.
      QString text = peer.id + kSearchSeparator + peer.hostname + kSearchSeparator + peer.username +
                     kSearchSeparator + peer.alias;
      if (withNote) text += kSearchSeparator + peer.note;
      haystacks_.push_back(text.toLower());
    }
    sortedValid_ = true;
  }
  const QString text = globals.peerSearchText.value().trimmed().toLower();
  const size_t cap = static_cast<size_t>(settings_.maxCards);
  shown_.clear();
  if (text.isEmpty()) {
    // At most maxCards peers are shown; the rest can be reached only by narrowing the search.
    shown_.assign(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(std::min(cap, sorted_.size())));
  } else {
    const bool plain = !text.contains(kSearchSeparator);
    for (size_t i = 0; i < sorted_.size() && shown_.size() < cap; ++i) {
      if (plain ? haystacks_[i].contains(text) : search_hit(text, sorted_[i], tab_)) shown_.push_back(sorted_[i]);
    }
  }
  if (tabs) tabs->setCurrentTabCachedPeers(shown_);
  relayout(rebuildCards);
  emit matched();
}

// Gives a card's place in content coordinates, before scrolling. updateCards relies on the top
// never decreasing as the index grows.
QRect PeersView::cardRect(int index) const {
  const PeerUiType type = peerViewGlobals(ctx_).peerCardUiType.value();
  const int width = viewport()->width();
  if (type == PeerUiType::list) {
    // The gap counts twice, so successive rows lie one row height plus two gaps apart.
    const int pitch = kListRowHeight + 2 * kListRowGap;
    return QRect(0, index * pitch, std::max(0, width - kListRightIndent), kListRowHeight);
  }
  const QSize size = card_size(type);
  // Adding the spacing to the width makes up for the last column, which needs none after it: a
  // width of 440 plus one spacing gives exactly two columns of 220. The minimum of 1 keeps a
  // narrow viewport from causing a division by zero below.
  const int columns = std::max(1, (width + kGridSpacing) / (size.width() + kGridSpacing));
  return QRect((index % columns) * (size.width() + kGridSpacing), (index / columns) * (size.height() + kGridSpacing),
               size.width(), size.height());
}

int PeersView::contentHeight() const {
  if (shown_.empty()) return 0;
  // The last card lies lowest. QRect::bottom() is top + height - 1, so a single 140 high tile has
  // its bottom at 139 and needs the 1 added.
  return cardRect(static_cast<int>(shown_.size()) - 1).bottom() + 1;
}

void PeersView::relayout(bool rebuildCards) {
  if (!alive()) return;
  const int range = std::max(0, contentHeight() - viewport()->height());
  // A smaller range can pull the scroll value back, which calls scrollContentsBy and so
  // updateCards. The range is therefore set first, and the call below works with the final
  // position.
  verticalScrollBar()->setRange(0, range);
  verticalScrollBar()->setPageStep(viewport()->height());
  updateCards(rebuildCards);
  viewport()->update();
}

// Makes the card widgets match the visible part of shown_: builds or moves those in view, deletes
// the others, then reports the changes in visibility.
void PeersView::updateCards(bool rebuild) {
  if (!alive()) return;
  if (rebuild) {
    for (auto& [id, card] : cards_) delete card.data();
    cards_.clear();
  }
  // While the view is hidden or has no height, fractions stays empty, so the loops below delete
  // every card and report each known one as gone.
  const bool showing = isVisible() && viewport()->height() > 0;
  const int top = verticalScrollBar()->value();
  const QRect seen(0, top, viewport()->width(), viewport()->height());
  std::map<QString, double> fractions;
  if (showing) {
    // Rows are laid out top to bottom: a binary search would find the first,
    // but a thousand rectangles are cheap to walk.
    for (size_t i = 0; i < shown_.size(); ++i) {
      const QRect rect = cardRect(static_cast<int>(i));
      if (rect.top() > seen.bottom()) break;
      const QRect part = rect.intersected(seen);
      if (part.isEmpty()) continue;
      const QString id = cardId(shown_[i].id);
      // A 220 by 140 tile with its top 35 pixels scrolled away has 220 * 105 of 220 * 140 left,
      // which is 0.75.
      fractions[id] = double(part.width()) * part.height() / (double(rect.width()) * rect.height());
      auto& card = cards_[id];
      // Cards already in the map are only moved, so scrolling keeps their widgets and whatever
      // state those hold.
      if (!card) card = factory_(shown_[i], tab_, viewport());
      // Turns content coordinates into viewport coordinates.
      card->setGeometry(rect.translated(0, -top));
      card->show();
    }
  }
  for (auto it = cards_.begin(); it != cards_.end();) {
    if (fractions.count(it->first) == 0) {
      delete it->second.data();
      it = cards_.erase(it);
    } else {
      ++it;
    }
  }
  // What the cards' detectors would report: every change of a fraction.
  for (const auto& [id, fraction] : fractions) {
    auto known = reported_.find(id);
    // Unchanged fractions are not reported, so rebuilding cards in place does not restart the
    // settle time.
    if (known == reported_.end() || known->second != fraction) onVisibilityChanged(id, fraction);
  }
  // Collected first because onVisibilityChanged erases from reported_, which would break a loop
  // running over it.
  std::vector<QString> gone;
  for (const auto& [id, fraction] : reported_) {
    if (fractions.count(id) == 0) gone.push_back(id);
  }
  for (const QString& id : gone) onVisibilityChanged(id, 0);
}

void PeersView::onVisibilityChanged(const QString& cardId, double visibleFraction) {
  if (!alive()) return;
  const QString id = peerId(cardId);
  if (visibleFraction > kVisibleFraction) {
    reported_[cardId] = visibleFraction;
    visibleIds_.insert(id);
  } else {
    reported_.erase(cardId);
    visibleIds_.erase(id);
  }
  // Set on every report, even if the set of ids stays the same, so a continuous scroll keeps
  // putting off the next query.
  visibleIdsChangedAt_ = uiClock(ctx_).now();
}

void PeersView::queryOnlines(bool afterLoad) {
  if (!visibleIds_.empty()) {
    sendQuery(visibleIds_);
    // A new set of peers gets its full number of repeat rounds.
    queryRounds_ = 0;
  }
  // Recorded even when the set is empty; otherwise checkOnlines would see a difference on every
  // tick and never leave its first branch.
  lastQueriedIds_ = visibleIds_;
  const auto now = uiClock(ctx_).now();
  if (afterLoad) {
    visibleIdsChangedAt_ = now;
  } else {
    // Dated back by one period so that the first repeat is due at the next check: with a period of
    // 20, a query at 100 stores 80, and a check at 101 already finds 21 passed.
    lastQueryAt_ = now - queryPeriod_;
  }
}

void PeersView::sendQuery(const std::set<QString>& ids) {
  auto b = bind(ctx_);
  // Without a bridge the query is dropped, while the callers' times and rounds advance as if it
  // had been sent.
  if (!b) return;
  QStringList list(ids.begin(), ids.end());
  // Started, not awaited: the answer comes back as "callback_query_onlines".
  [[maybe_unused]] auto asked = (*b)->queryOnlines(list);
}

// Runs on each timer tick. A changed set of visible ids is queried once it has been still for
// longer than settleTime; only an unchanged set reaches the periodic repeats below.
void PeersView::checkOnlines() {
  if (!alive()) return;
  const auto now = uiClock(ctx_).now();
  if (visibleIds_ != lastQueriedIds_) {
    if (now - visibleIdsChangedAt_ > settings_.settleTime) queryOnlines(false);
    return;
  }
  // Repeats need an active window and a full period since the last query. On a public server they
  // also stop after publicRounds, until the visible ids change, the list loads again or the window
  // regains focus.
  if (windowActive_ && (queryRounds_ < settings_.publicRounds || !usingPublicServer_) &&
      now - lastQueryAt_ >= queryPeriod_ && !visibleIds_.empty()) {
    sendQuery(visibleIds_);
    lastQueryAt_ = now;
    ++queryRounds_;
  }
}

void PeersView::onWindowFocus() {
  queryRounds_ = 0;
  windowActive_ = true;
}

void PeersView::onWindowBlur() {
  // Uses up the rounds as well, so repeats stay off until the focus returns or a new query resets
  // the count.
  queryRounds_ = settings_.publicRounds;
  windowActive_ = false;
}

void PeersView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // A new width can change the columns and the positions but not the peers, so the cards are
  // moved, not rebuilt.
  relayout(false);
}

// The viewport's pixels are not scrolled: updateCards places each visible card again from the new
// scroll value.
void PeersView::scrollContentsBy(int, int) { updateCards(false); }

void PeersView::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  // No cards exist while the view is hidden, so they are built here.
  relayout(false);
  // Shown as its tab became current: what it displays is the tab's now.
  if (auto global = globalFFI(ctx_); global && alive() && global->peerTabModel().currentTab() == static_cast<int>(tab_)) {
    global->peerTabModel().setCurrentTabCachedPeers(shown_);
  }
}

void PeersView::hideEvent(QHideEvent* event) {
  QAbstractScrollArea::hideEvent(event);
  // Deletes the cards and empties the reported visibility, so a view left on another tab holds no
  // card widgets.
  updateCards(false);
}

void PeersView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() != QEvent::ActivationChange) return;
  if (isActiveWindow()) {
    onWindowFocus();
  } else {
    onWindowBlur();
  }
}

bool PeersView::viewportEvent(QEvent* event) {
  // The tip is set only while the model has no peers, so no cards lie over it. Returning true
  // keeps the base class from handling the paint event too.
  if (event->type() == QEvent::Paint && !emptyTip_.isEmpty()) {
    paintEmpty();
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

void PeersView::paintEmpty() {
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  const QColor color = palette().color(QPalette::PlaceholderText);
  // Raised by 20 to leave room for the text below the face.
  const QPointF center(viewport()->width() / 2.0, viewport()->height() / 2.0 - 20);
  // A dissatisfied face, 40 across.
  p.setPen(QPen(color, 2.5));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(center, 18, 18);
  p.setBrush(color);
  p.setPen(Qt::NoPen);
  p.drawEllipse(center + QPointF(-6.5, -5), 2.5, 2.5);
  p.drawEllipse(center + QPointF(6.5, -5), 2.5, 2.5);
  p.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // drawArc counts in sixteenths of a degree, counterclockwise from three o'clock. From 20 over
  // 140 degrees it covers the upper part of the ellipse, which gives a mouth turned down.
  p.drawArc(QRectF(center.x() - 8, center.y() + 5, 16, 12), 20 * 16, 140 * 16);
  p.setPen(color);
  // Starts 26 below the centre of the face, 8 clear of its circle of radius 18.
  const QRect text(8, int(center.y()) + 26, viewport()->width() - 16, 60);
  p.drawText(text, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, emptyTip_);
}

namespace {

// Returns null when the context has no global FFI, and the public builders pass that on, so their
// callers must check for it.
PeersView* make_view(WindowContext& ctx, PeerTabIndex tab, PeerCardFactory factory, QWidget* parent) {
  auto global = globalFFI(ctx);
  if (!global) return nullptr;
  FFI& ffi = *global;
  switch (tab) {
    case PeerTabIndex::recent:
      return new PeersView(ctx, ffi.recentPeersModel(), tab, {}, std::move(factory), parent);
    case PeerTabIndex::fav:
      return new PeersView(ctx, ffi.favoritePeersModel(), tab, {}, std::move(factory), parent);
    case PeerTabIndex::lan:
      return new PeersView(ctx, ffi.lanPeersModel(), tab, {}, std::move(factory), parent);
    case PeerTabIndex::ab: {
      AbModel* ab = &ffi.abModel();
      // The filter may be called after the model is gone; it then lets every peer through.
      QPointer<AbModel> guard(ab);
      auto intersection = [&ctx] {
        return mainGetLocalOptionText(ctx, QStringLiteral("filter-ab-by-intersection")) == QLatin1String("Y");
      };
      // Read once per change of the book, not once per peer.
      auto flag = std::make_shared<bool>(intersection());
      auto* view = new PeersView(
          ctx, ab->peersModel(), tab,
          [guard, flag](const Peer& peer) {
            return !guard || hitTag(guard->current().selectedTags, peer.tags, *flag);
          },
          std::move(factory), parent);
      // The flag is refreshed before the rematch because the rematch runs the filter that reads
      // it. The view is the connection's context object, so the handler ends with the view and its
      // raw pointer stays valid.
      QObject::connect(ab, &AbModel::changed, view, [view, flag, intersection] {
        *flag = intersection();
        view->rematch();
      });
      return view;
    }
    case PeerTabIndex::group: {
      GroupModel* groups = &ffi.groupModel();
      QPointer<GroupModel> guard(groups);
      auto* view = new PeersView(
          ctx, groups->peersModel(), tab,
          [guard](const Peer& peer) { return !guard || myGroupPeerFilter(*guard, peer); }, std::move(factory),
          parent);
      QObject::connect(groups, &GroupModel::changed, view, [view] { view->rematch(); });
      return view;
    }
  }
  return nullptr;
}

// Started, not awaited: the list comes back as the load event.
template <typename Load>
void ask(WindowContext& ctx, Load load) {
  if (auto b = bind(ctx)) [[maybe_unused]] auto asked = load(**b);
}

}  // namespace

PeersView* buildPeersView(WindowContext& ctx, PeerTabIndex tab, PeerCardFactory factory, QWidget* parent) {
  return make_view(ctx, tab, std::move(factory), parent);
}

// Asks the backend to load a tab's list again. The address book and group tabs are left alone
// here; their views follow the changes of their own models.
void askForPeersAgain(WindowContext& ctx, PeerTabIndex tab) {
  switch (tab) {
    case PeerTabIndex::recent:
      ask(ctx, [](CorvalisImpl& b) { return b.mainLoadRecentPeers(); });
      break;
    case PeerTabIndex::fav:
      ask(ctx, [](CorvalisImpl& b) { return b.mainLoadFavPeers(); });
      break;
    case PeerTabIndex::lan:
      ask(ctx, [](CorvalisImpl& b) { return b.mainLoadLanPeers(); });
      // Besides loading the known list, this tab also starts a discovery.
      ask(ctx, [](CorvalisImpl& b) { return b.mainDiscover(); });
      break;
    case PeerTabIndex::ab:
    case PeerTabIndex::group:
      break;
  }
}

PeersView* RecentPeersView(WindowContext& ctx, PeerCardFactory factory, QWidget* parent) {
  // The view is built before the request, so it is already connected to the model when the list
  // arrives.
  auto* view = make_view(ctx, PeerTabIndex::recent, std::move(factory), parent);
  askForPeersAgain(ctx, PeerTabIndex::recent);
  return view;
}

PeersView* FavoritePeersView(WindowContext& ctx, PeerCardFactory factory, QWidget* parent) {
  auto* view = make_view(ctx, PeerTabIndex::fav, std::move(factory), parent);
  askForPeersAgain(ctx, PeerTabIndex::fav);
  return view;
}

PeersView* DiscoveredPeersView(WindowContext& ctx, PeerCardFactory factory, QWidget* parent) {
  auto* view = make_view(ctx, PeerTabIndex::lan, std::move(factory), parent);
  askForPeersAgain(ctx, PeerTabIndex::lan);
  return view;
}

PeersView* AddressBookPeersView(WindowContext& ctx, PeerCardFactory factory, QWidget* parent) {
  return make_view(ctx, PeerTabIndex::ab, std::move(factory), parent);
}

PeersView* MyGroupPeerView(WindowContext& ctx, PeerCardFactory factory, QWidget* parent) {
  return make_view(ctx, PeerTabIndex::group, std::move(factory), parent);
}

}  // namespace ui
