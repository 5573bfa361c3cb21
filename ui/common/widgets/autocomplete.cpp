/*
 * Merges the peer lists into one set of suggestions and keeps their online state current. Changes
 * in any followed list lead to merge, which rebuilds the suggestions. Separately, queryOnlines
 * remembers the peers on show and starts a delayed request through runQuery; the answer comes back
 * as a core event to onOnlines, which updates both lists. Both paths end in the changed signal.
 * init starts the following, and clear must run before another init, or the list connections would
 * be doubled.
 */
#include "common/widgets/autocomplete.h"

#include <QJsonValue>

#include "common/debug_print.h"
#include "common/window_context.h"
#include "generated_bridge/corvalis_impl.h"
#include "generated_bridge/platform_ffi.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/model.h"

namespace ui {

namespace {

const char* const kLoaderName = "AllPeersLoader";
constexpr int kMaxQueryIds = 20;

// Success means only that the core accepted the question; the online states arrive later by event.
QCoro::Task<std::expected<void, QString>> ask_core(WindowContext& ctx, QStringList ids) {
  auto b = bind(ctx);
  if (!b) co_return std::unexpected(b.error().to_string());
  auto asked = co_await (*b)->queryOnlines(ids);
  if (!asked) co_return std::unexpected(asked.error().to_string());
  co_return std::expected<void, QString>{};
}

}  // namespace

QStringList autocompleteOnlineQueryIds(const std::vector<Peer>& peers) {
  QStringList ids;
  for (const Peer& peer : peers) {
    if (ids.size() >= kMaxQueryIds) break;
    // Skipped peers do not use up the limit, so 20 distinct IDs are found even when repeats come
    // between them.
    if (peer.id.isEmpty() || ids.contains(peer.id)) continue;
    ids.push_back(peer.id);
  }
  return ids;
}

AllPeersLoader::AllPeersLoader(WindowContext& ctx, QueryFunction query)
    : AllPeersLoader(ctx, std::move(query), Settings{}) {}

AllPeersLoader::AllPeersLoader(WindowContext& ctx, QueryFunction query, Settings settings)
    : ctx_(ctx), query_(std::move(query)), settings_(settings) {
  if (!query_) {
    // A plain lambda that hands its arguments to ask_core, so the coroutine keeps its own copy of
    // the IDs and needs nothing from this closure.
    query_ = [&ctx](QStringList ids) { return ask_core(ctx, std::move(ids)); };
  }
}

AllPeersLoader::~AllPeersLoader() { clear(); }

void AllPeersLoader::init(FFI& ffi) {
  ffi_ = &ffi;
  cleared_ = false;
  auto follow = [this](Peers& list) {
    connections_.push_back(connect(&list, &Peers::changed, this, &AllPeersLoader::merge));
  };
  follow(ffi.recentPeersModel());
  follow(ffi.lanPeersModel());
  // The listeners below are held by other objects, so they test a guarded pointer instead of
  // relying on this loader still existing.
  QPointer<AllPeersLoader> self(this);
  ffi.abModel().addPeerUpdateListener([self] {
    if (self) self->merge();
  });
  ffi.groupModel().addPeerUpdateListener(QString::fromLatin1(kLoaderName), [self] {
    if (self) self->merge();
  });
  listening_ = platformFFI(ctx_).registerEventHandler(
      QStringLiteral("callback_query_onlines"), QString::fromLatin1(kLoaderName),
      [self](PlatformFFI::Event event) -> QCoro::Task<void> {
        if (self) {
          self->onOnlines(event.value(QLatin1String("onlines")).toString(),
                          event.value(QLatin1String("offlines")).toString());
        }
        co_return;
      });
  // Picks up peers the lists already held before they were followed.
  merge();
}

// Also run by the destructor, and harmless when repeated or when init never ran. The merged peers
// stay readable; only the shown ones are dropped.
void AllPeersLoader::clear() {
  for (const auto& connection : connections_) disconnect(connection);
  connections_.clear();
  // The guarded pointer is null if the FFI object was destroyed first, and its models are then
  // left alone.
  if (ffi_) {
    ffi_->abModel().removePeerUpdateListener();
    ffi_->groupModel().removePeerUpdateListener(QString::fromLatin1(kLoaderName));
  }
  ffi_ = nullptr;
  if (listening_) {
    if (auto* ffi = ctx_.lookup<PlatformFFI>()) {
      ffi->unregisterEventHandler(QStringLiteral("callback_query_onlines"), QString::fromLatin1(kLoaderName));
    }
    listening_ = false;
  }
  if (queryTimer_) queryTimer_->stop();
  shownPeers_.clear();
  // Blocks new queries, and a query already running sees it on return and records nothing.
  cleared_ = true;
}

void AllPeersLoader::merge() {
  if (!ffi_) return;
  std::vector<Peer> merged;
  std::set<QString> seen;
  auto add = [&](const std::vector<Peer>& list) {
    for (const Peer& peer : list) {
      // The first list to offer an ID wins, so the order of the add calls below sets whose details
      // are shown: a peer both recent and in the address book keeps its recent entry.
      if (seen.insert(peer.id).second) merged.push_back(peer);
    }
  };
  add(ffi_->recentPeersModel().peers());
  add(ffi_->lanPeersModel().peers());
  add(ffi_->abModel().current().peers);
  add(ffi_->groupModel().peers());
  peers_ = std::move(merged);
  emit changed();
}

void AllPeersLoader::queryOnlines(const std::vector<Peer>& peers) {
  if (cleared_) return;
  // Updated even when no query follows, so a late answer is applied to the peers now on show.
  shownPeers_ = peers;
  const QStringList list = autocompleteOnlineQueryIds(peers);
  std::set<QString> ids(list.begin(), list.end());
  // Stopped before the checks below, so a pending query for earlier text is dropped even when the
  // new one needs no asking.
  if (queryTimer_) queryTimer_->stop();
  if (ids.empty()) return;
  const auto now = uiClock(ctx_).now();
  const bool stale = !lastQueryTime_ || now - *lastQueryTime_ >= settings_.repeatAfter;
  // Compared as sets, so a mere reordering is not a change. With the default 5000 ms, the same IDs
  // are skipped 3000 ms after the last successful query and asked again at 5000 ms.
  if (ids == lastQueryIds_ && !stale) return;
  if (!queryTimer_) queryTimer_ = uiClock(ctx_).createTimer(this);
  queryTimer_->setCallback([this, ids] { [[maybe_unused]] auto run = runQuery(ids); });
  queryTimer_->start(settings_.queryDelay, false);
}

QCoro::Task<void> AllPeersLoader::runQuery(std::set<QString> ids) {
  QPointer<AllPeersLoader> self(this);
  auto asked = co_await query_(QStringList(ids.begin(), ids.end()));
  // The loader may have been destroyed or cleared during the await; self is tested before any
  // member is touched.
  if (!self || self->cleared_) co_return;
  if (!asked) {
    debug_print(QStringLiteral("query autocomplete online state failed: ") + asked.error());
    // A failure leaves the last IDs and time as they were, so the same set can be asked again
    // without the repeat wait.
    co_return;
  }
  self->lastQueryIds_ = std::move(ids);
  self->lastQueryTime_ = uiClock(self->ctx_).now();
}

void AllPeersLoader::onOnlines(const QString& onlines, const QString& offlines) {
  bool changed_any = false;
  auto apply = [&](const QString& text, bool state) {
    for (const QString& id : text.split(QLatin1Char(','))) {
      // The two lists hold separate copies of a peer, so both need the new state.
      for (auto* list : {&peers_, &shownPeers_}) {
        for (Peer& peer : *list) {
          if (peer.id != id || peer.online == state) continue;
          peer.online = state;
          changed_any = true;
        }
      }
    }
  };
  apply(onlines, true);
  // Applied second, so an ID named in both texts ends up offline.
  apply(offlines, false);
  // One signal per answer at most, and none when every state was already right.
  if (changed_any) emit changed();
}

}  // namespace ui
