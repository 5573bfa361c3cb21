/*
 * Carries out edits on the address books and feeds recently used peers into the current one. An
 * edit goes to the book object, held by a shared pointer while its request runs; many edits then
 * pass through finish_change, whose callback updates the view or the cache. The timer path goes
 * from onTimer through syncFromRecent and getRecentPeers to the book's own syncFromRecent. The
 * halves share syncAllFromRecent_: an edit that sets it makes the next fetch ask without a filter
 * instead of for the newly stored ids.
 */
#include "models/ab_model.h"

#include <QCoro/QCoroTimer>

#include "base/common.h"
#include "base/options.h"
#include "base/value_helpers.h"
#include "bridge/corvalis_impl.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "ground/window_context.h"
#include "models/ab_model_internal.h"

namespace ui {

// --- Changes

QCoro::Task<std::optional<QString>> AbModel::addIdToCurrent(QString id, QString alias, QString password,
                                                            QStringList tags, QString note) {
  // A duplicate is answered with the message itself, before any request is made.
  if (idContainByCurrent(id)) {
    co_return id + QStringLiteral(" already exists in address book ") + currentName_;
  }
  nlohmann::json map = {{"id", text(id)}, {"alias", text(alias)}, {"tags", tag_list(tags)}};
  if (!password.isEmpty()) map["password"] = text(password);
  if (!note.isEmpty()) map["note"] = text(note);
  ModelGuard self(this, ctx_);
  std::vector<nlohmann::json> maps{std::move(map)};
  const QString target = currentName_;
  auto result = co_await addPeersTo(std::move(maps), target);
  if (self) syncAllFromRecent_ = true;
  co_return result;
}

QCoro::Task<std::optional<QString>> AbModel::addPeersTo(std::vector<nlohmann::json> maps, QString name) {
  BaseAb* target = book(name);
  if (!target) co_return QStringLiteral("no such addressbook: ") + name;
  ModelGuard self(this, ctx_);
  // Keeps the book alive through the awaits even if the model drops it; the guard above covers
  // only the model and its window.
  auto held = target->shared_from_this();
  for (auto& map : maps) held->removeNonExistentTags(map);
  auto result = co_await held->addPeers(std::move(maps));
  if (!self) co_return result;
  co_await pullNonLegacyAfterChange(name);
  if (!self) co_return result;
  // The user may have switched books during the awaits, so the tab is refreshed only if the
  // changed book is still the current one.
  if (name == currentName_) refreshTab();
  syncAllFromRecent_ = true;
  saveCache();
  co_return result;
}

QCoro::Task<bool> AbModel::deletePeers(QStringList ids) {
  auto held = current().shared_from_this();
  // A QCoro task starts as soon as it is called, so the change is already under way here;
  // finish_change awaits its result.
  auto change = held->deletePeers(ids);
  std::function<void()> after = [this, ids] {
    emit changed();
    refreshTab();
    saveCache();
    if (legacyMode_ && current().isPersonal()) {
      // Started but not awaited: a QCoro task goes on after its handle is destroyed, so the wait
      // in readdCheck does not delay the deletion's result.
      [[maybe_unused]] auto check = readdCheck(ids);
    }
    callbackPeerUpdate();
  };
  auto finishing = finish_change(this, std::move(change), std::move(after));
  co_return co_await std::move(finishing);
}

// Stops at the first id that still exists, so one deletion gives at most one toast: with ids a, b
// and c of which only b exists, c is not asked for. A failed lookup counts as not existing.
QCoro::Task<void> AbModel::readdCheck(QStringList ids) {
  ModelGuard self(this, ctx_);
  co_await QCoro::sleepFor(std::chrono::seconds(2));
  if (!self || !shouldSyncAb()) co_return;
  for (const auto& id : ids) {
    auto b = bind(ctx_);
    if (!b) co_return;
    auto exists = co_await (*b)->mainPeerExists(id);
    if (!self) co_return;
    if (exists.value_or(false)) {
      if (links_.prompts) links_.prompts().toast(translate(ctx_, QStringLiteral("synced_peer_readded_tip")));
      syncAllFromRecent_ = true;
      co_return;
    }
  }
}

QCoro::Task<bool> AbModel::changeTagForPeers(QStringList ids, QStringList tags) {
  auto held = current().shared_from_this();
  auto change = held->changeTagForPeers(ids, tags);
  auto finishing = finish_change(this, std::move(change), [this] {
    emit changed();
    saveCache();
  });
  co_return co_await std::move(finishing);
}

QCoro::Task<bool> AbModel::addTags(QStringList& tags) {
  // Changes the caller's own list, as tags is a reference; the book gets a separate copy.
  tags.removeAll(QString::fromLatin1(kUntagged));
  const QStringList names = tags;
  auto held = current().shared_from_this();
  auto change = held->addTags(names, {});
  auto finishing = finish_change(this, std::move(change), [this] {
    saveCache();
    emit changed();
  });
  co_return co_await std::move(finishing);
}

QCoro::Task<bool> AbModel::changeAlias(QString alias, QString id) {
  auto held = current().shared_from_this();
  auto change = held->changeAlias(alias, id);
  auto finishing = finish_change(this, std::move(change), [this] {
    emit changed();
    saveCache();
  });
  co_return co_await std::move(finishing);
}

QCoro::Task<bool> AbModel::changeNote(QString id, QString note) {
  auto held = current().shared_from_this();
  auto change = held->changeNote(id, note);
  auto finishing = finish_change(this, std::move(change), [this] { emit changed(); });
  co_return co_await std::move(finishing);
}

// The book is pulled whether or not the change succeeded, but the result is that of the change.
// Only the held book is used after the awaits; code added here that touches the model needs a
// ModelGuard.
QCoro::Task<bool> AbModel::changeSharedPassword(QString name, QString id, QString password) {
  BaseAb* target = book(name);
  if (!target) co_return false;
  auto held = target->shared_from_this();
  const bool done = co_await held->changeSharedPassword(id, password);
  co_await held->pullAb(true);
  co_return done;
}

QCoro::Task<bool> AbModel::deleteTag(QString tag) {
  auto held = current().shared_from_this();
  auto change = held->deleteTag(tag);
  auto finishing = finish_change(this, std::move(change), [this] {
    saveCache();
    emit changed();
  });
  co_return co_await std::move(finishing);
}

QCoro::Task<bool> AbModel::setTagColor(QString tag, int64_t color) {
  auto held = current().shared_from_this();
  auto change = held->setTagColor(tag, color);
  auto finishing = finish_change(this, std::move(change), [this] {
    saveCache();
    emit changed();
  });
  co_return co_await std::move(finishing);
}

QCoro::Task<bool> AbModel::renameTag(QString oldName, QString newName) {
  auto held = current().shared_from_this();
  auto change = held->renameTag(oldName, newName);
  // The tag selection is kept apart from the book's tags, so it has to follow the rename or it
  // would go on naming the old tag. The names are copied because the callback runs after the
  // request.
  std::function<void()> after = [this, oldName, newName] {
    for (auto& tag : current().selectedTags) {
      if (tag == oldName) tag = newName;
    }
    saveCache();
    emit changed();
  };
  auto finishing = finish_change(this, std::move(change), std::move(after));
  co_return co_await std::move(finishing);
}

QCoro::Task<bool> AbModel::changePersonalHashPassword(QString id, QString hash) {
  ModelGuard self(this, ctx_);
  bool done = false;
  if (auto* personal = book(personalName())) {
    auto held = personal->shared_from_this();
    done = co_await held->changePersonalHashPassword(id, hash);
    co_await held->pullAb(true);
  } else if (auto* legacy = book(legacyName())) {
    auto held = legacy->shared_from_this();
    done = co_await held->changePersonalHashPassword(id, hash);
  }
  if (self) saveCache();
  co_return done;
}

QCoro::Task<void> AbModel::setShouldAsync(bool on) {
  ModelGuard self(this, ctx_);
  if (auto b = bind(ctx_)) {
    // Switching off stores N in a custom client and an empty text elsewhere; shouldSyncAb reads
    // both as off, since it accepts only Y.
    const QString value = on ? QStringLiteral("Y") : isCustomClient(ctx_) ? QStringLiteral("N") : QString();
    co_await (*b)->mainSetLocalOption(QStringLiteral("sync-ab-with-recent-sessions"), value);
  }
  if (!self) co_return;
  syncAllFromRecent_ = true;
  // A zero counter lets the next timer tick try a sync at once instead of waiting out the cycle of
  // six.
  timerCounter_ = 0;
}

// --- Sync from the recent sessions

bool AbModel::shouldSyncAb() const {
  return mainGetLocalOptionText(ctx_, QStringLiteral("sync-ab-with-recent-sessions")) == QLatin1String("Y");
}

// Works on one tick in six: n is the count before the increment, so 0, 6 and 12 go on while 1 to 5
// return. The counter advances even when the checks below fail, so a book that becomes ready just
// after tick 0 waits until tick 6.
void AbModel::onTimer() {
  const int n = timerCounter_++;
  if (n % 6 != 0) return;
  const QString user = links_.userName ? links_.userName() : QString();
  if (user.isEmpty() || !allInitialized_ || !current().initialized || !current().canWrite()) return;
  [[maybe_unused]] auto sync = syncFromRecent();
}

// A call made while a sync is running returns at once and is not queued. The lock is a member of
// the model, so it is released only if the model is still there.
QCoro::Task<void> AbModel::syncFromRecent() {
  if (syncFromRecentLock_) co_return;
  ModelGuard self(this, ctx_);
  syncFromRecentLock_ = true;
  co_await _syncFromRecentWithoutLock();
  if (self) syncFromRecentLock_ = false;
}

QCoro::Task<void> AbModel::_syncFromRecentWithoutLock() {
  if (!shouldSyncAb()) co_return;
  ModelGuard self(this, ctx_);
  auto recent = co_await getRecentPeers();
  if (!self || recent.empty()) co_return;
  debug_print(QStringLiteral("sync from recent, len: %1").arg(recent.size()));
  if (!current().canWrite()) co_return;
  if (current().initialized) {
    auto held = current().shared_from_this();
    co_await held->syncFromRecent(std::move(recent));
  }
}

// Failures give an empty list, just as having no new peers does, so the caller does nothing in
// either case.
QCoro::Task<std::vector<Peer>> AbModel::getRecentPeers() {
  ModelGuard self(this, ctx_);
  auto b = bind(ctx_);
  if (!b) co_return {};
  nlohmann::json filter = nlohmann::json::array();
  if (syncAllFromRecent_) {
    // Cleared before the first await, so a full sync asked for while this one is waiting is kept
    // for the next run. The filter is then sent as an empty array.
    syncAllFromRecent_ = false;
  } else {
    auto fresh = co_await (*b)->mainGetNewStoredPeers();
    if (!self) co_return {};
    if (!fresh) {
      debug_print(QStringLiteral("getRecentPeers: ") + fresh.error().to_string());
      co_return {};
    }
    if (fresh->isEmpty()) co_return {};
    auto ids = json_decode(*fresh);
    if (!ids || !ids->is_array()) {
      debug_print(QStringLiteral("getRecentPeers: ") + (ids ? QStringLiteral("not a list") : ids.error()));
      co_return {};
    }
    for (const auto& id : *ids) filter.push_back(text(json_text_form(id)));
    // An empty filter is what a full sync sends, so an empty list of new ids has to end here or it
    // would become one.
    if (filter.empty()) co_return {};
  }
  const QString filterText = to_qstring(filter.dump());
  auto answer = co_await (*b)->mainLoadRecentPeersForAb(filterText);
  if (!self) co_return {};
  if (!answer) {
    debug_print(QStringLiteral("getRecentPeers: ") + answer.error().to_string());
    co_return {};
  }
  if (answer->isEmpty()) co_return {};
  auto list = json_decode(*answer);
  if (!list || !list->is_array()) {
    debug_print(QStringLiteral("getRecentPeers: ") + (list ? QStringLiteral("not a list") : list.error()));
    co_return {};
  }
  std::vector<Peer> peers;
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    auto peer = Peer::fromJson(item);
    if (!peer) {
      // One peer that cannot be parsed discards the whole list, while an entry that is not an
      // object is merely skipped.
      debug_print(QStringLiteral("getRecentPeers: ") + peer.error());
      co_return {};
    }
    peers.push_back(std::move(*peer));
  }
  co_return peers;
}

}  // namespace ui
