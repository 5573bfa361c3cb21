/*
 * Reads an address book from the account server and sends changes to it. BaseAb::pullAb is the
 * guarded entry: it sets the loading flags and waits on pullAbImpl, which in Ab fetches the peers,
 * then the tags, and swaps in each list only once all of it has been read. Ab's change methods
 * send requests and, apart from syncFromRecent, leave the held lists alone, so a change shows here
 * after the next pull. Code that runs after a wait must test model_ again, since the QPointer
 * turns null with the model, and needs a shared_ptr in the coroutine to keep the book alive.
 */
#include "models/ab_model.h"

#include <algorithm>

#include "base/common.h"
#include "base/http_service.h"
#include "base/value_helpers.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "ground/window_context.h"
#include "models/ab_model_internal.h"
#include "models/account_requests.h"

namespace ui {

// --- BaseAb

BaseAb::BaseAb(AbModel* model) : model_(model) {}

// Goes by the displayed name, so it also holds for the legacy book; it does not read the flag that
// Ab::personal() returns.
bool BaseAb::isPersonal() const {
  const QString n = name();
  return n == personalName() || n == legacyName();
}

bool BaseAb::tagContainBy(const QString& tag) const { return tags.contains(tag); }

void BaseAb::removeNonExistentTags(nlohmann::json& map) const {
  if (!map.is_object()) return;
  auto it = map.find("tags");
  if (it == map.end()) return;
  nlohmann::json given = *it;
  // The key is taken out first and put back only at the end, so either early return below leaves
  // the map without "tags". With the book knowing "work" only, ["work","home"] becomes ["work"]; a
  // list with no known tag becomes an empty list, not a missing key.
  map.erase(it);
  if (!given.is_array()) return;
  nlohmann::json kept = nlohmann::json::array();
  for (const auto& tag : given) {
    if (!tag.is_string()) {
      debug_print(QStringLiteral("removeNonExistentTags: a tag is not text"));
      return;
    }
    if (tagContainBy(to_qstring(tag.get<std::string>()))) kept.push_back(tag);
  }
  map["tags"] = kept;
}

int64_t BaseAb::derivedColor(const QString& tag) const {
  std::vector<QRgb> used;
  // Colours are 32-bit ARGB values held in an int64_t: 0xFFEA4928 is kept as the positive
  // 4293544232, and the cast to the unsigned QRgb keeps its bits.
  for (const auto& [name, color] : tagColors) used.push_back(static_cast<QRgb>(color));
  return static_cast<int64_t>(str2color2(tag, used).rgba());
}

// A quiet pull leaves pullError as it was, which also matters to the 401 test in Ab::pullAbImpl.
void BaseAb::setPullError(const QString& error, bool quiet) {
  if (quiet || !model_) return;
  WindowContext& ctx = model_->ctx();
  pullError = translate(ctx, QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + translate(ctx, error);
}

void BaseAb::redToast(const QString& text) const {
  if (model_) model_->redToast(text);
}

QCoro::Task<void> BaseAb::pullAb(bool quiet) {
  // No wait lies between this test and setting the flag, so two calls on the same thread cannot
  // both pass. The second caller does not wait for the first pull to end.
  if (pulling) co_return;
  // The model may drop this book while it is being pulled.
  auto self = shared_from_this();
  pulling = true;
  if (!quiet) {
    abLoading = true;
    pullError.clear();
  }
  // False for the whole pull and after a failed one, even though the book may still hold its
  // earlier peers and tags.
  initialized = false;
  debug_print(QStringLiteral("pull ab \"") + name() + QStringLiteral("\""));
  if (model_) model_->notifyPeers();
  // pullAbImpl has to end normally on every path: pulling is reset only after it, and a flag left
  // set would turn each later pull into a no-op.
  const bool pulled = co_await pullAbImpl(quiet);
  initialized = pulled;
  abLoading = false;
  pulling = false;
  if (model_) model_->notifyPeers();
}

// --- Ab

QString Ab::name() const { return personal_ ? personalName() : profile_.name; }

QString Ab::guidPath(const char* prefix) const { return QString::fromLatin1(prefix) + url_segment(profile_.guid); }

QCoro::Task<bool> Ab::pullAbImpl(bool quiet) {
  auto self = shared_from_this();
  // Shared by both fetches, which write it only when a status came back. If the tag request gets
  // no response, the value from the peer fetch remains.
  int lastStatus = 0;
  const bool peersFetched = co_await fetchPeers(quiet, lastStatus);
  if (!model_) co_return false;
  // Signing out takes both a recorded error and the 401. The tags are not requested after that,
  // whereas any other peer failure still lets them load and only makes the result false.
  if (!pullError.isEmpty() && lastStatus == 401) {
    model_->signOutAfterRejection();
    co_return false;
  }
  const bool tagsFetched = co_await fetchTags(quiet, lastStatus);
  if (!model_) co_return false;
  if (!pullError.isEmpty() && lastStatus == 401) model_->signOutAfterRejection();
  co_return peersFetched && tagsFetched;
}

// Works on the caller's lastStatus by reference and uses this after the wait; both stay valid
// because pullAbImpl waits here and holds the book.
QCoro::Task<bool> Ab::fetchPeers(bool quiet, int& lastStatus) {
  WindowContext& ctx = model_->ctx();
  std::vector<Peer> fetched;
  std::function<QString(int)> pathOf = [this](int page) {
    // The guid is appended after both arg() calls, so a percent sign in its segment cannot be
    // mistaken for a place marker.
    return QStringLiteral("/api/ab/peers?current=%1&pageSize=%2&ab=").arg(page).arg(kPageSize) +
           url_segment(profile_.guid);
  };
  std::function<bool()> alive = [this] { return !model_.isNull(); };
  std::function<std::optional<QString>(const nlohmann::json&)> take =
      [&fetched](const nlohmann::json& item) -> std::optional<QString> {
    auto peer = Peer::fromJson(item);
    if (!peer) return peer.error();
    // An id that comes twice, for instance on two pages, keeps its first position and takes the
    // later data: A, B, A' ends as A', B.
    if (int at = find_peer(fetched, peer->id); at >= 0) {
      fetched[static_cast<size_t>(at)] = std::move(*peer);
    } else {
      fetched.push_back(std::move(*peer));
    }
    return std::nullopt;
  };
  auto pulling = pull_pages(ctx, pathOf, alive, take, false, false);
  const PagedPull pulled = co_await std::move(pulling);
  if (pulled.gone) co_return false;
  if (pulled.status) lastStatus = *pulled.status;
  if (pulled.failure) {
    // The book keeps what it showed: half a list would look like removed peers.
    debug_print(QStringLiteral("pull ab peers of \"") + name() + QStringLiteral("\": ") + *pulled.failure);
    setPullError(*pulled.failure, quiet);
    co_return false;
  }
  peers = std::move(fetched);
  co_return true;
}

QCoro::Task<bool> Ab::fetchTags(bool quiet, int& lastStatus) {
  WindowContext& ctx = model_->ctx();
  QString path = guidPath("/api/ab/tags/");
  auto response = co_await account_request(ctx, HttpMethod::post, std::move(path), std::nullopt);
  if (!model_) co_return false;
  std::optional<QString> failure;
  QStringList names;
  TagColors colors;
  if (!response) {
    failure = response.error();
  } else {
    lastStatus = response->statusCode;
    // The error from decoding is preferred to the bare status; "HTTP 500" is reported only when
    // the body decoded as a list all the same.
    auto list = json_decode_resp_list(decode_http_response(*response), response->statusCode);
    if (!list) {
      failure = list.error();
    } else if (response->statusCode != 200) {
      failure = QStringLiteral("HTTP %1").arg(response->statusCode);
    } else {
      for (const auto& item : *list) {
        if (!item.is_object()) {
          failure = QStringLiteral("a tag is not an object");
          // One unreadable tag fails the whole fetch, so the tags and colours held before stay
          // together as they were.
          break;
        }
        auto tagName = json_text(item, "name");
        auto color = json_integer(item, "color", std::nullopt);
        if (!tagName || !color) {
          failure = !tagName ? tagName.error() : color.error();
          break;
        }
        // A repeated name is listed once, at its first position, with the colour of its last
        // entry.
        if (!names.contains(*tagName)) names.push_back(*tagName);
        colors.insert_or_assign(*tagName, *color);
      }
    }
  }
  if (failure) {
    debug_print(QStringLiteral("pull ab tags of \"") + name() + QStringLiteral("\": ") + *failure);
    setPullError(*failure, quiet);
    co_return false;
  }
  tags = std::move(names);
  tagColors = std::move(colors);
  co_return true;
}

// The text returned decides success for the callers: empty means done. An error from the request
// itself is logged, while a text in an otherwise successful result is toasted.
QCoro::Task<QString> Ab::send(HttpMethod method, const char* prefix, nlohmann::ordered_json body,
                              const char* logPrefix) {
  auto self = shared_from_this();
  QString path = guidPath(prefix);
  if (!model_) co_return QStringLiteral("gone");
  WindowContext& ctx = model_->ctx();
  auto result = co_await account_action(ctx, method, std::move(path), std::move(body));
  if (!result) {
    debug_print(QString::fromLatin1(logPrefix) + result.error());
    co_return result.error();
  }
  if (!result->isEmpty()) redToast(*result);
  co_return *result;
}

QCoro::Task<std::optional<QString>> Ab::addPeers(std::vector<nlohmann::json> maps) {
  auto self = shared_from_this();
  for (auto& map : maps) {
    if (!model_) co_return QStringLiteral("gone");
    // Erasing by key throws on JSON that is not an object, so such entries are passed over before
    // they get there.
    if (!map.is_object()) continue;
    const QString id = map.contains("id") ? json_text_form(map["id"]) : QString();
    // Tested before the limit, so an id the book already holds is no error even when the book is
    // full.
    if (find_peer(peers, id) >= 0) continue;
    const int64_t limit = model_->maxPeerOneAb();
    // A limit of 0 means no check here. With a limit of 100, a book of 99 peers goes on to the
    // request and one of 100 answers the error text.
    if (limit > 0 && static_cast<int64_t>(peers.size()) >= limit) {
      co_return translate(model_->ctx(), QStringLiteral("exceed_max_devices"));
    }
    // A personal book keeps hashes, a shared one plain passwords, never both.
    map.erase(personal_ ? "password" : "hash");
    WindowContext& ctx = model_->ctx();
    const nlohmann::ordered_json body = map;
    QString path = guidPath("/api/ab/peer/add/");
    auto result = co_await account_action(ctx, HttpMethod::post, std::move(path), body);
    // The first failure ends the loop; peers sent before it stay added on the server.
    if (!result) co_return result.error();
    if (!result->isEmpty()) co_return *result;
  }
  co_return std::nullopt;
}

// All ids go in one request. No shared_ptr is needed here, since send holds the book during its
// wait and no member is used afterwards.
QCoro::Task<bool> Ab::deletePeers(QStringList ids) {
  const nlohmann::ordered_json body = tag_list(ids);
  co_return (co_await send(HttpMethod::delete_, "/api/ab/peer/", body, "deletePeers err: ")).isEmpty();
}

QCoro::Task<bool> Ab::changeAlias(QString alias, QString id) {
  const nlohmann::ordered_json body = {{"id", text(id)}, {"alias", text(alias)}};
  co_return (co_await send(HttpMethod::put, "/api/ab/peer/update/", body, "changeAlias err: ")).isEmpty();
}

QCoro::Task<bool> Ab::changeNote(QString id, QString note) {
  const nlohmann::ordered_json body = {{"id", text(id)}, {"note", text(note)}};
  co_return (co_await send(HttpMethod::put, "/api/ab/peer/update/", body, "changeNote err: ")).isEmpty();
}

QCoro::Task<bool> Ab::changeSharedPassword(QString id, QString password) {
  if (personal_) co_return false;
  const nlohmann::ordered_json body = {{"id", text(id)}, {"password", text(password)}};
  co_return (co_await send(HttpMethod::put, "/api/ab/peer/update/", body, "changeSharedPassword err: "))
      .isEmpty();
}

QCoro::Task<bool> Ab::changePersonalHashPassword(QString id, QString hash) {
  if (!personal_) co_return false;
  // A peer this book does not hold has no hash to update, which counts as success.
  if (find_peer(peers, id) < 0) co_return true;
  const nlohmann::ordered_json body = {{"id", text(id)}, {"hash", text(hash)}};
  co_return (co_await send(HttpMethod::put, "/api/ab/peer/update/", body, "changeSharedPassword err: "))
      .isEmpty();
}

// One request per id, stopping at the first failure: if the second of three fails, the first
// already has the new tags and the third is never sent.
QCoro::Task<bool> Ab::changeTagForPeers(QStringList ids, QStringList newTags) {
  auto self = shared_from_this();
  for (const auto& id : ids) {
    const nlohmann::ordered_json body = {{"id", text(id)}, {"tags", tag_list(newTags)}};
    const QString error = co_await send(HttpMethod::put, "/api/ab/peer/update/", body,
                                        "changeTagForPeers err: ");
    if (!error.isEmpty()) co_return false;
  }
  co_return true;
}

QCoro::Task<bool> Ab::addTags(QStringList names, TagColors colors) {
  auto self = shared_from_this();
  for (const auto& tag : names) {
    // A colour from the caller wins; otherwise one is derived from the tag's name and the colours
    // in tagColors.
    auto given = colors.find(tag);
    const int64_t color = given != colors.end() ? given->second : derivedColor(tag);
    const nlohmann::ordered_json body = {{"name", text(tag)}, {"color", color}};
    const QString error = co_await send(HttpMethod::post, "/api/ab/tag/add/", body, "addTags err: ");
    if (!error.isEmpty()) co_return false;
  }
  co_return true;
}

QCoro::Task<bool> Ab::renameTag(QString oldName, QString newName) {
  // Checked against the tags of the last pull, without asking the server. Renaming a tag to its
  // own name is refused as well.
  if (tags.contains(newName)) {
    redToast(QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"));
    co_return false;
  }
  const nlohmann::ordered_json body = {{"old", text(oldName)}, {"new", text(newName)}};
  co_return (co_await send(HttpMethod::put, "/api/ab/tag/rename/", body, "renameTag err: ")).isEmpty();
}

QCoro::Task<bool> Ab::setTagColor(QString tagName, int64_t color) {
  const nlohmann::ordered_json body = {{"name", text(tagName)}, {"color", color}};
  co_return (co_await send(HttpMethod::put, "/api/ab/tag/update/", body, "setTagColor err: ")).isEmpty();
}

QCoro::Task<bool> Ab::deleteTag(QString tagName) {
  // The request takes a list even for one tag; array() makes that explicit, giving ["work"] for
  // the tag work.
  const nlohmann::ordered_json body = nlohmann::ordered_json::array({text(tagName)});
  co_return (co_await send(HttpMethod::delete_, "/api/ab/tag/", body, "deleteTag err: ")).isEmpty();
}

QCoro::Task<void> Ab::syncFromRecent(std::vector<Peer> recent) {
  auto self = shared_from_this();
  bool changed = false;
  bool saveCache = false;
  // By index: a pull may replace the list while a request waits.
  for (size_t i = 0; i < peers.size(); ++i) {
    const QString id = peers[i].id;
    auto match = std::find_if(recent.begin(), recent.end(), [&](const Peer& p) { return p.id == id; });
    if (match == recent.end()) continue;
    // This reference must not be used after the wait below, because a pull can replace the vector
    // it points into.
    Peer& peer = peers[i];
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    if (peer.sameServer != true) {
      auto take = [&](QString Peer::*field, const char* key) {
        // Copies a field into the held peer and the request only if the recent value is non-empty
        // and different. A recent hostname "pc2" over "pc1" with an empty username sends the
        // hostname alone and keeps the username.
        const QString& value = (*match).*field;
        if (!value.isEmpty() && value != peer.*field) {
          peer.*field = value;
          body[key] = text(value);
        }
      };
      take(&Peer::username, "username");
      take(&Peer::hostname, "hostname");
      take(&Peer::platform, "platform");
    }
    // Taken whatever sameServer says, but only in the personal book.
    if (personal_ && !match->hash.isEmpty() && match->hash != peer.hash) {
      peer.hash = match->hash;
      body["hash"] = text(match->hash);
      saveCache = true;
    }
    // Tested before the id is added, since with the id the body would never be empty and each
    // matched peer would cost a request.
    if (body.empty()) continue;
    body["id"] = text(id);
    if (!model_) co_return;
    WindowContext& ctx = model_->ctx();
    QString path = guidPath("/api/ab/peer/update/");
    auto result = co_await account_action(ctx, HttpMethod::put, std::move(path), body);
    if (!model_) co_return;
    if (!result) {
      debug_print(QStringLiteral("syncFromRecent err: ") + result.error());
    } else if (!result->isEmpty()) {
      debug_print(QStringLiteral("syncOnePeer errMsg: ") + *result);
    } else {
      changed = true;
    }
  }
  if (!model_) co_return;
  if (changed && model_->currentName() == profile_.name) model_->notifyPeers();
  // Depends on a new hash having been taken, not on the server accepting it, as the held peer
  // already carries it.
  if (saveCache) model_->saveCache();
}

}  // namespace ui
