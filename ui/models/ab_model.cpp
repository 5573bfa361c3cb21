/*
 * Pulls the signed-in account's address books from the server, keeps them as an ordered list with
 * one current book, and mirrors part of them in a cache held by the core. loadCache fills the list
 * from that cache; pullAb, through _pullAb, then brings the list and the current book up to date
 * with the server. A server without personal books switches the model to a single legacy book.
 * Code that touches the model after a co_await checks a ModelGuard first, since the model may be
 * gone, and a book being pulled is held by shared pointer, since the list may be rebuilt
 * meanwhile.
 */
#include "models/ab_model.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <cstdio>

#include "base/common.h"
#include "base/http_service.h"
#include "base/options.h"
#include "base/value_helpers.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "ground/window_context.h"
#include "models/ab_model_internal.h"
#include "models/account_requests.h"

namespace ui {

namespace {

// One fixed key: a second registration replaces the first, and removal needs no handle.
const char* const kPeerUpdateListenerKey = "AllPeersLoader";

}  // namespace

// --- ShareRule

QString ShareRule::desc(WindowContext& ctx, int64_t rule) {
  // A rule outside 1 to 3 is shown as its bare number, so 7 reads "7".
  switch (rule) {
    case 1:
      return translate(ctx, QStringLiteral("Read-only"));
    case 2:
      return translate(ctx, QStringLiteral("Read/Write"));
    case 3:
      return translate(ctx, QStringLiteral("Full Control"));
    default:
      return QString::number(rule);
  }
}

// --- AbModel

AbModel::AbModel(WindowContext& ctx, std::function<bool()> signedIn, AbLinks links)
    : ctx_(ctx), signedIn_(std::move(signedIn)), links_(std::move(links)), dummyAb_(std::make_shared<DummyAb>()) {
  // The peers come through a callback that asks for the current book, so the list follows a switch
  // of book. The event name must match the one refreshTab sends.
  peersModel_ = std::make_unique<Peers>(
      ctx, [this] { return &current().peers; }, QStringLiteral("load_address_book_peers"),
      QStringLiteral("address book peer"));
  // The sync timer runs in the main window alone, every 500 ms; a model in another window kind
  // leaves it stopped.
  if (ctx.currentDesktopType == DesktopType::main) {
    syncTimer_.setInterval(500);
    connect(&syncTimer_, &QTimer::timeout, this, &AbModel::onTimer);
    syncTimer_.start();
  }
}

AbModel::~AbModel() = default;

BaseAb* AbModel::book(const QString& name) const {
  // A linear scan, because books_ is a list that keeps the books in order. The pointer is good
  // while the book stays in that list, so take a shared pointer before awaiting.
  for (const auto& [key, ab] : books_) {
    if (key == name) return ab.get();
  }
  return nullptr;
}

BaseAb& AbModel::current() const {
  // Without a book of that name the dummy book is returned, so callers can read peers or clear
  // pullError without a null check.
  if (auto* ab = book(currentName_)) return *ab;
  return *dummyAb_;
}

const Peer* AbModel::find(const QString& id) const {
  for (const auto& peer : current().peers) {
    if (peer.id == id) return &peer;
  }
  return nullptr;
}

QString AbModel::getPeerNote(const QString& id) const {
  const Peer* peer = find(id);
  return peer ? peer->note : QString();
}

nlohmann::json AbModel::getPeerTags(const QString& id) const {
  const Peer* peer = find(id);
  return peer ? peer->tags : nlohmann::json::array();
}

QStringList AbModel::idExistIn(const QString& id) const {
  QStringList names;
  for (const auto& [key, ab] : books_) {
    if (find_peer(ab->peers, id) >= 0) names.push_back(key);
  }
  return names;
}

std::vector<Peer> AbModel::allPeers() const {
  std::vector<Peer> all;
  for (const auto& [key, ab] : books_) {
    // A peer held by two books appears twice, in book order; nothing is merged by id.
    for (const auto& peer : ab->peers) all.push_back(peer.copy());
  }
  return all;
}

QStringList AbModel::addressBookNames() const {
  QStringList names;
  for (const auto& [key, ab] : books_) names.push_back(key);
  return names;
}

QStringList AbModel::addressBooksCanWrite() const {
  QStringList names;
  for (const auto& [key, ab] : books_) {
    if (ab->canWrite()) names.push_back(key);
  }
  return names;
}

QString AbModel::translatedName(const QString& name) const {
  // Only the two built-in names are translation keys; other books show the name they were given.
  if (name == personalName() || name == legacyName()) return translate(ctx_, name);
  return name;
}

bool AbModel::isCurrentAbFull() const {
  const auto* server = dynamic_cast<const Ab*>(&current());
  // A limit below 1 means no limit, and only server books are bound by it. With a limit of 100,
  // the 100th peer makes the book full. Asking has a visible effect: a full book also shows the
  // error toast.
  const bool full = server && maxPeerOneAb_ >= 1 && static_cast<int64_t>(server->peers.size()) >= maxPeerOneAb_;
  if (full) redToast(translate(ctx_, QStringLiteral("exceed_max_devices")));
  return full;
}

int64_t AbModel::getCurrentAbTagColor(const QString& tag) const {
  if (tag == QLatin1String(kUntagged)) return kUntaggedColor;
  const auto& colors = current().tagColors;
  if (auto it = colors.find(tag); it != colors.end()) return it->second;
  // A tag without a stored colour gets one computed from its name and the colours in use; it is
  // not stored here. The result is widened from unsigned 32 bits, so an opaque colour such as
  // 0xFFF44336 stays positive, 4294198070.
  std::vector<QRgb> used;
  for (const auto& [name, color] : colors) used.push_back(static_cast<QRgb>(color));
  return static_cast<int64_t>(str2color2(tag, used).rgba());
}

std::optional<QString> AbModel::getdefaultSharedPassword() const {
  const BaseAb& ab = current();
  // A personal, legacy or dummy book has no shared password; for a shared book, a missing, empty
  // or non-text entry also reads as none.
  if (ab.isPersonal()) return std::nullopt;
  const auto* server = dynamic_cast<const Ab*>(&ab);
  if (!server) return std::nullopt;
  const auto& info = server->profile().info;
  if (!info.is_object()) return std::nullopt;
  auto password = info.find("password");
  if (password == info.end() || !password->is_string() || password->get<std::string>().empty()) return std::nullopt;
  return to_qstring(password->get<std::string>());
}

void AbModel::redToast(const QString& text) const {
  if (links_.prompts) links_.prompts().errorToast(text);
}

void AbModel::toast(const QString& text) const {
  if (links_.prompts) links_.prompts().toast(text);
}

void AbModel::clearPullErrors() {
  listPullError_.clear();
  current().pullError.clear();
  emit changed();
}

void AbModel::addPeerUpdateListener(std::function<void()> callback) {
  peerUpdateListeners_.insert_or_assign(QString::fromLatin1(kPeerUpdateListenerKey), std::move(callback));
}

void AbModel::removePeerUpdateListener() { peerUpdateListeners_.erase(QString::fromLatin1(kPeerUpdateListenerKey)); }

void AbModel::callbackPeerUpdate() {
  // A listener may (un)register listeners.
  auto listeners = peerUpdateListeners_;
  for (auto& [key, callback] : listeners) callback();
}

void AbModel::refreshTab() {
  // Sent through the same event dispatch the core's messages use, under the name the peer list was
  // constructed with.
  const PlatformFFI::Event event{{"name", "load_address_book_peers"}};
  [[maybe_unused]] auto handled = platformFFI(ctx_).tryHandle(event);
  emit changed();
}

void AbModel::setListPullError(const QString& error, bool quiet, std::optional<int> status) {
  // Quiet hides the message but not the consequence: a 401 ends the session even during a
  // background pull.
  if (!quiet) {
    listPullError_ = translate(ctx_, QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + translate(ctx_, error);
    emit changed();
  }
  if (status == 401) signOutAfterRejection();
}

void AbModel::signOutAfterRejection() {
  if (links_.signOut) links_.signOut();
}

void AbModel::trySetCurrentToLast() {
  auto b = bind(ctx_);
  if (!b) return;
  const QString last = (*b)->getLocalUiOption(QStringLiteral("current-ab-name")).value_or(QString());
  // Sets the name directly instead of calling setCurrentName, so restoring the last choice starts
  // no pull and writes no cache. A remembered book that no longer exists is ignored.
  if (book(last) && last != currentName_) {
    currentName_ = last;
    emit changed();
  }
}

QCoro::Task<void> AbModel::setCurrentName(QString name) {
  ModelGuard self(this, ctx_);
  const QString old = currentName_;
  // An unknown name falls back to the personal book, then the legacy one, then to no name, which
  // makes current() the dummy book.
  if (book(name)) {
    currentName_ = name;
  } else if (book(personalName())) {
    currentName_ = personalName();
  } else if (book(legacyName())) {
    currentName_ = legacyName();
  } else {
    currentName_.clear();
  }
  emit changed();
  // A book that was never filled is pulled on first selection. The shared pointer keeps it alive
  // if the list is rebuilt during the wait.
  if (auto* ab = book(currentName_); ab && !ab->initialized) {
    auto held = ab->shared_from_this();
    co_await held->pullAb(false);
    if (!self) co_return;
  }
  refreshTab();
  // Choosing the book that is already current, or falling back to it, neither requests a sync nor
  // rewrites the cache.
  if (currentName_ != old) {
    syncAllFromRecent_ = true;
    saveCache();
  }
}

QCoro::Task<void> AbModel::reset() {
  std::fputs("reset ab model\n", stdout);
  std::fflush(stdout);
  ModelGuard self(this, ctx_);
  // Everything up to the co_await runs before the caller gets control back, so a caller that does
  // not await the task still finds the model empty. rebuildFromCache relies on this.
  books_.clear();
  currentName_.clear();
  listPullError_.clear();
  everPulled_ = false;
  emit changed();
  if (auto b = bind(ctx_)) {
    auto cleared = co_await (*b)->mainClearAb();
    if (!cleared) debug_print(QStringLiteral("clear ab cache: ") + cleared.error().to_string());
  }
  if (self) allInitialized_ = false;
}

QCoro::Task<void> AbModel::pullAb(std::optional<ForcePullAb> force) {
  auto b = bind(ctx_);
  if (!b || (*b)->isDisableAb().value_or(false)) co_return;
  if (!signedIn_ || !signedIn_()) co_return;
  // A force overrides everPulled_ but still gives way to a pull in progress.
  if (pullInProgress_ || (!force && everPulled_)) co_return;
  ModelGuard self(this, ctx_);
  pullInProgress_ = true;
  listPullError_.clear();
  current().pullError.clear();
  emit changed();
  co_await _pullAb(force, false);
  if (!self) co_return;
  refreshTab();
  pullInProgress_ = false;
  // Set whatever the outcome, so after a failed pull an unforced call returns early until reset()
  // clears the flag; retrying needs a force.
  everPulled_ = true;
  emit changed();
}

QCoro::Task<void> AbModel::_pullAb(std::optional<ForcePullAb> force, bool quiet) {
  // With the list and the current book both loaded, an unforced call has nothing to do.
  if (!force && allInitialized_ && current().initialized) co_return;
  ModelGuard self(this, ctx_);
  const QString forceText = !force ? QStringLiteral("none")
                            : *force == ForcePullAb::listAndCurrent ? QStringLiteral("listAndCurrent")
                                                                    : QStringLiteral("current");
  debug_print(QStringLiteral("pullAb, force: ") + forceText + QStringLiteral(", quiet: ") +
              (quiet ? QStringLiteral("true") : QStringLiteral("false")));
  // Until the list has been pulled once, even ForcePullAb::current takes this branch, because
  // there may be no real book to pull yet.
  if (!allInitialized_ || force == ForcePullAb::listAndCurrent) {
    personalAbGuid_.reset();
    const bool known = co_await _getPersonalAbGuid(quiet);
    if (!self || !known) co_return;
    // A successful lookup that yields no guid, by a 404 or a reply without one, means legacy mode;
    // a failed lookup has already returned above and leaves the books as they were.
    legacyMode_ = !personalAbGuid_;
    if (legacyMode_) {
      // An existing legacy book is kept as the same object; a new one is made only when none
      // remains.
      std::erase_if(books_, [](const auto& entry) { return entry.first != legacyName(); });
      if (books_.empty()) books_.emplace_back(legacyName(), std::make_shared<LegacyAb>(this));
    } else {
      debug_print(QStringLiteral("pull ab list"));
      // 0 means the limit is not known yet or not set, so it is asked for again at the next list
      // pull.
      if (maxPeerOneAb_ == 0) {
        co_await _getMaxPeerOneAb();
        if (!self) co_return;
      }
      AbProfile personal;
      personal.guid = *personalAbGuid_;
      personal.name = personalName();
      personal.owner = links_.userName ? links_.userName() : QString();
      personal.rule = 1;
      std::vector<AbProfile> profiles{personal};
      const bool listed = co_await _getSharedAbProfiles(profiles, quiet);
      if (!self) co_return;
      // The books in the server's order; a book missing from a list that
      // failed part-way stays, after the listed ones.
      Books ordered;
      for (auto& profile : profiles) {
        // A server book already held under this name is reused with the new profile, so its object
        // survives the refresh. A LegacyAb is not an Ab and is therefore not carried over.
        const QString key = profile.name;
        std::shared_ptr<BaseAb> held;
        for (auto& [name, ab] : books_) {
          if (name == key && dynamic_cast<Ab*>(ab.get())) held = ab;
        }
        if (held) {
          static_cast<Ab*>(held.get())->setSharedProfile(profile);
        } else {
          // The personal book is recognised by its guid, not by its name.
          held = std::make_shared<Ab>(this, profile, profile.guid == *personalAbGuid_);
        }
        ordered.emplace_back(key, std::move(held));
      }
      // Say the model holds personal, A and B, and the listing fails after A: B is appended and
      // stays. After a complete listing B is dropped, since the server no longer names it.
      if (!listed) {
        for (auto& [name, ab] : books_) {
          const bool kept = std::any_of(ordered.begin(), ordered.end(), [&](const auto& e) { return e.first == name; });
          if (!kept && dynamic_cast<Ab*>(ab.get())) ordered.emplace_back(name, ab);
        }
      }
      books_ = std::move(ordered);
    }
    emit changed();
    // The remembered choice is restored at the first list only; later pulls keep what the user has
    // selected since.
    if (!allInitialized_) {
      allInitialized_ = true;
      trySetCurrentToLast();
    }
    if (!book(currentName_)) {
      // Not awaited: the task runs at once up to its first suspension, by which time currentName_
      // is set and current() below finds the chosen book.
      [[maybe_unused]] auto chosen = setCurrentName(legacyMode_ ? legacyName() : personalName());
    }
    auto held = current().shared_from_this();
    co_await held->pullAb(quiet);
    if (!self) co_return;
    // The personal book is loaded too when another one is current, because saveCache stores both.
    if (!current().isPersonal()) {
      if (auto* personalBook = book(personalName()); personalBook && !personalBook->initialized) {
        auto personalHeld = personalBook->shared_from_this();
        co_await personalHeld->pullAb(quiet);
        if (!self) co_return;
      }
    }
  } else if (!current().initialized || force == ForcePullAb::current) {
    auto held = current().shared_from_this();
    co_await held->pullAb(quiet);
    if (!self) co_return;
  }
  callbackPeerUpdate();
  // A current book that is still not initialized must not replace what the cache holds.
  if (allInitialized_ && current().initialized) saveCache();
  emit changed();
}

// True means the question is settled, with personalAbGuid_ left empty for a legacy server; false
// means the failure has been logged and passed to setListPullError.
QCoro::Task<bool> AbModel::_getPersonalAbGuid(bool quiet) {
  ModelGuard self(this, ctx_);
  QString path = QStringLiteral("/api/ab/personal");
  auto response = co_await account_request(ctx_, HttpMethod::post, std::move(path), std::nullopt);
  if (!self) co_return false;
  std::optional<QString> failure;
  std::optional<int> status;
  if (!response) {
    failure = response.error();
  } else {
    status = response->statusCode;
    if (*status == 404) {
      debug_print(QStringLiteral("HTTP 404, current api server is legacy mode"));
      co_return true;
    }
    auto object = reply_object(*response);
    if (!object) {
      failure = object.error();
    } else if (auto guid = json_optional_text(*object, "guid"); !guid) {
      failure = guid.error();
    } else {
      personalAbGuid_ = *guid;
      co_return true;
    }
  }
  debug_print(QStringLiteral("get personal ab err: ") + *failure);
  setListPullError(*failure, quiet, status);
  co_return false;
}

QCoro::Task<void> AbModel::_getMaxPeerOneAb() {
  ModelGuard self(this, ctx_);
  QString path = QStringLiteral("/api/ab/settings");
  auto response = co_await account_request(ctx_, HttpMethod::post, std::move(path), std::nullopt);
  if (!self) co_return;
  if (!response) {
    debug_print(QStringLiteral("get ab settings err: ") + response.error());
    co_return;
  }
  // A failure here is only logged and keeps the previous limit, so the pull goes on without it.
  auto object = json_decode_resp_map(decode_http_response(*response), response->statusCode);
  if (!object || response->statusCode != 200) {
    debug_print(QStringLiteral("get ab settings err: ") +
                (object ? QStringLiteral("HTTP %1").arg(response->statusCode) : object.error()));
    co_return;
  }
  if (auto limit = json_integer(*object, "max_peer_one_ab", 0)) maxPeerOneAb_ = *limit;
}

// Appends to `profiles`, which already holds the personal book, so that one comes first. The
// vector is used across suspensions and must outlive the task; _pullAb awaits it directly.
QCoro::Task<bool> AbModel::_getSharedAbProfiles(std::vector<AbProfile>& profiles, bool quiet) {
  ModelGuard self(this, ctx_);
  std::function<QString(int)> pathOf = [](int page) {
    return QStringLiteral("/api/ab/shared/profiles?current=%1&pageSize=%2").arg(page).arg(kPageSize);
  };
  // Lets the paging stop between requests once the model is gone; the guard is captured by value
  // for that.
  std::function<bool()> alive = [self] { return !self.isNull(); };
  std::function<std::optional<QString>(const nlohmann::json&)> take =
      [&profiles](const nlohmann::json& item) -> std::optional<QString> {
    auto profile = AbProfile::fromJson(item);
    if (!profile) return profile.error();
    // Names stay unique because books_ is looked up by name: a later profile of the same name
    // replaces the earlier one in its place.
    auto same =
        std::find_if(profiles.begin(), profiles.end(), [&](const AbProfile& p) { return p.name == profile->name; });
    if (same != profiles.end()) {
      *same = std::move(*profile);
    } else {
      profiles.push_back(std::move(*profile));
    }
    return std::nullopt;
  };
  auto pulling = pull_pages(ctx_, pathOf, alive, take, true, true);
  const PagedPull pulled = co_await std::move(pulling);
  if (pulled.gone) co_return false;
  if (pulled.notFound) {
    debug_print(QStringLiteral("HTTP 404, api server doesn't support shared address book"));
    // Only the personal book: nothing else may stay.
    co_return true;
  }
  if (!pulled.failure) co_return true;
  debug_print(QStringLiteral("_getSharedAbProfiles err: ") + *pulled.failure);
  setListPullError(*pulled.failure, quiet, pulled.status);
  co_return false;
}

QCoro::Task<void> AbModel::loadCache() {
  if (cacheLoadOnceFlag_) co_return;
  if (current().abLoading) co_return;
  // Set before the token is checked, so the cache gets one attempt per model even when nobody is
  // signed in.
  cacheLoadOnceFlag_ = true;
  const QString token = mainGetLocalOptionText(ctx_, QStringLiteral("access_token"));
  if (token.isEmpty()) co_return;
  auto b = bind(ctx_);
  if (!b) co_return;
  ModelGuard self(this, ctx_);
  auto text = co_await (*b)->mainLoadAb();
  // A pull may have begun while the core was answering, and the older cached books must not
  // replace its result.
  if (!self || current().abLoading) co_return;
  auto cache = account_cache_for_token(text, token);
  if (!cache) {
    // An empty error means there is simply nothing to load, so it is not logged.
    if (!cache.error().isEmpty()) debug_print(QStringLiteral("load ab cache: ") + cache.error());
    co_return;
  }
  // When an entry is malformed, the books read before it stay in the model; the signal lets the
  // views show them.
  if (auto rebuilt = rebuildFromCache(*cache); !rebuilt) {
    debug_print(QStringLiteral("load ab cache: ") + rebuilt.error());
    emit changed();
    co_return;
  }
  // No server has been asked yet, so the mode is inferred from which book the cache held.
  legacyMode_ = book(legacyName()) != nullptr;
  trySetCurrentToLast();
  emit changed();
}

std::expected<void, QString> AbModel::rebuildFromCache(const nlohmann::json& cache) {
  // Its first part empties the model at once; the core's copy is dropped
  // meanwhile.
  [[maybe_unused]] auto cleared = reset();
  auto entries = cache.find("ab_entries");
  if (entries == cache.end() || !entries->is_array()) return {};
  for (const auto& entry : *entries) {
    // An entry that is not an object, or lacks a name or guid, is skipped; a field of the wrong
    // type ends the whole rebuild with an error.
    if (!entry.is_object()) continue;
    auto name = json_optional_text(entry, "name");
    if (!name) return std::unexpected(name.error());
    auto guid = json_optional_text(entry, "guid");
    if (!guid) return std::unexpected(guid.error());
    std::shared_ptr<BaseAb> ab;
    if (*name == legacyName()) {
      ab = std::make_shared<LegacyAb>(this);
    } else if (*name && *guid) {
      AbProfile profile;
      profile.guid = **guid;
      profile.name = **name;
      profile.rule = 1;
      // Here the personal book is told by its name, as there is no server guid to compare with.
      ab = std::make_shared<Ab>(this, std::move(profile), **name == personalName());
    } else {
      continue;
    }
    const QString key = **name;
    // Filed before it is filled, so an error further down leaves this book with what was read so
    // far.
    BaseAb& stored = store_book(key, std::move(ab));
    if (auto tags = entry.find("tags"); tags != entry.end() && tags->is_array()) stored.tags = text_list(*tags);
    if (auto peers = entry.find("peers"); peers != entry.end() && peers->is_array()) {
      for (const auto& item : *peers) {
        auto peer = Peer::fromJson(item);
        if (!peer) return std::unexpected(peer.error());
        stored.peers.push_back(std::move(*peer));
      }
    }
    if (auto colors = entry.find("tag_colors"); colors != entry.end() && colors->is_string()) {
      // The colours are JSON text inside a JSON string, as saveCache writes them, and need a
      // second decoding.
      auto decoded = json_decode(to_qstring(colors->get<std::string>()));
      if (!decoded) return std::unexpected(decoded.error());
      auto read = tag_colors_of(*decoded);
      if (!read) return std::unexpected(read.error());
      stored.tagColors = std::move(*read);
    }
  }
  if (!entries->empty()) callbackPeerUpdate();
  return {};
}

// Replacing keeps the book's position in the list. The returned reference is good until that entry
// is replaced or removed.
BaseAb& AbModel::store_book(const QString& name, std::shared_ptr<BaseAb> ab) {
  for (auto& [key, existing] : books_) {
    if (key == name) {
      existing = std::move(ab);
      return *existing;
    }
  }
  books_.emplace_back(name, std::move(ab));
  return *books_.back().second;
}

void AbModel::saveCache() {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  const QString currentBook = current().name();
  for (const auto& [key, ab] : books_) {
    // Stores the personal book and the current one; other shared books are left out and have to be
    // pulled again.
    if (!ab->isPersonal() && key != currentBook) continue;
    const auto* server = dynamic_cast<const Ab*>(ab.get());
    nlohmann::ordered_json peers = nlohmann::ordered_json::array();
    for (const auto& peer : ab->peers) peers.push_back(peer.toCustomJson(ab->isPersonal()));
    entries.push_back(nlohmann::ordered_json{{"guid", server ? text(server->profile().guid) : std::string()},
                                             {"name", text(key)},
                                             {"tags", tag_list(ab->tags)},
                                             {"peers", peers},
                                             {"tag_colors", text(tag_colors_text(ab->tagColors))}});
  }
  // The token is stored with the books so that loadCache can match the cache to the signed-in
  // account.
  const nlohmann::ordered_json document = {
      {"access_token", text(mainGetLocalOptionText(ctx_, QStringLiteral("access_token")))}, {"ab_entries", entries}};
  // Captures nothing on purpose: the task can outlive the lambda object, and captures would go
  // with it, while parameters live in the coroutine's own frame. It does not touch the model, so
  // it needs no guard.
  auto store = [](WindowContext& ctx, QString content) -> QCoro::Task<void> {
    auto b = bind(ctx);
    if (!b) co_return;
    auto saved = co_await (*b)->mainSaveAb(content);
    if (!saved) debug_print(QStringLiteral("ab save:") + saved.error().to_string());
  };
  [[maybe_unused]] auto saving = store(ctx_, to_qstring(document.dump()));
}

QCoro::Task<void> AbModel::pullNonLegacyAfterChange(std::optional<QString> name) {
  BaseAb* ab = name ? book(*name) : &current();
  // An unknown name, the legacy book and the dummy book are skipped; without a name the current
  // book is pulled. The pull is quiet, as it follows a change rather than a request to refresh.
  if (!ab || ab->name() == legacyName() || ab == dummyAb_.get()) co_return;
  auto held = ab->shared_from_this();
  co_await held->pullAb(true);
}

}  // namespace ui
