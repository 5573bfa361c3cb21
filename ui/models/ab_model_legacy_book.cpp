/*
 * Keeps an address book that the server stores as one document: a pull replaces the tags, colours
 * and peers in memory, and an edit changes them there and then posts the whole book through
 * pushAb. The document travels as JSON text inside the "data" field of another JSON object, so
 * deserialize and serialize must agree on its layout. Pushing requires a signed-in user and a book
 * already marked as initialized, and pushing_ lets one push run at a time. The model can go away
 * during a request, so model_ is checked again after an await before it is used.
 */
#include "models/ab_model.h"

#include <QCoro/QCoroTimer>

#include "base/common.h"
#include "base/gzip_inflate.h"
#include "base/http_service.h"
#include "base/value_helpers.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "ground/window_context.h"
#include "models/ab_model_internal.h"
#include "models/account_requests.h"

namespace ui {

// --- LegacyAb

QCoro::Task<bool> LegacyAb::pullAbImpl(bool quiet) {
  // Holds the book itself for the length of the coroutine, since its members are written after the
  // await.
  auto self = shared_from_this();
  if (!model_) co_return false;
  WindowContext& ctx = model_->ctx();
  HttpHeaders extra{{QStringLiteral("Accept-Encoding"), QStringLiteral("gzip")}};
  QString path = QStringLiteral("/api/ab");
  auto response = co_await account_request_with(ctx, HttpMethod::get, std::move(path), std::nullopt, std::move(extra));
  if (!model_) co_return false;
  int status = 0;
  std::optional<QString> failure;
  bool read = false;
  if (!response) {
    failure = response.error();
  } else {
    status = response->statusCode;
    // The encoding was asked for here, so no client inflated it on the way.
    if (looks_gzipped(response->body)) {
      if (auto inflated = gzip_inflate(response->body)) {
        response->body = std::move(*inflated);
      } else {
        failure = QStringLiteral("the compressed address book could not be read");
      }
    }
    const QString body = failure ? QString() : decode_http_response(*response);
    // Left empty on purpose: a failed inflation already has its failure text, and the branches
    // below would replace it with a misleading one about an empty body.
    if (failure) {
    } else if (body.isEmpty() || body.toLower() == QLatin1String("null")) {
      // A server that keeps no book yet answers so: an empty book that the
      // first push fills. From a server that failed it says nothing.
      if (status != 200) {
        failure = QStringLiteral("HTTP %1").arg(status);
      } else {
        tags.clear();
        tagColors.clear();
        peers.clear();
        read = true;
      }
    } else if (auto object = json_decode_resp_map(body, status); !object) {
      failure = object.error();
    } else if (auto error = object->find("error"); error != object->end()) {
      failure = json_text_form(*error);
    } else if (auto data = object->find("data"); data != object->end()) {
      // The field holds text that is itself JSON, as in {"data": "{\"tags\":[]}"}, so it takes a
      // second decode.
      auto blob = json_decode(json_text_form(*data));
      if (!blob) {
        failure = blob.error();
      } else {
        if (!blob->is_null()) deserialize(*blob);
        read = true;
      }
    }
  }
  if (failure) {
    debug_print(QStringLiteral("pull legacy ab: ") + *failure);
    setPullError(*failure, quiet);
  }
  // The status stays 0 when no reply came, so a network failure does not sign the user out; only a
  // 401 from the server does.
  if (!pullError.isEmpty() && status == 401) model_->signOutAfterRejection();
  co_return read && !failure;
}

void LegacyAb::deserialize(const nlohmann::json& blob) {
  // The online state is carried over by id from the peers about to be cleared, because a pull
  // would otherwise show them as offline until the next status update.
  QStringList online;
  for (const auto& peer : peers) {
    if (peer.online) online.push_back(peer.id);
  }
  tags.clear();
  tagColors.clear();
  peers.clear();
  // Comes after the clearing, so a blob that is not an object leaves the book empty.
  if (!blob.is_object()) return;
  if (auto list = blob.find("tags"); list != blob.end() && list->is_array()) tags = text_list(*list);
  if (auto list = blob.find("peers"); list != blob.end() && list->is_array()) {
    for (const auto& item : *list) {
      if (!item.is_object()) continue;
      auto peer = Peer::fromJson(item);
      if (!peer) {
        debug_print(QStringLiteral("legacy ab peer: ") + peer.error());
        continue;
      }
      peer->online = online.contains(peer->id);
      peers.push_back(std::move(*peer));
    }
  }
  // The colours are a further level of JSON text within the blob. If they cannot be read, the loop
  // below still gives each tag a colour.
  if (auto colors = blob.find("tag_colors"); colors != blob.end() && colors->is_string()) {
    if (auto decoded = json_decode(to_qstring(colors->get<std::string>()))) {
      if (auto read = tag_colors_of(*decoded)) tagColors = std::move(*read);
    }
  }
  for (const auto& tag : tags) {
    if (!tagColors.contains(tag)) tagColors.insert_or_assign(tag, derivedColor(tag));
  }
}

// Not const, because tags without a colour get one here before the book is written out.
nlohmann::ordered_json LegacyAb::serialize() {
  for (const auto& tag : tags) {
    if (!tagColors.contains(tag)) tagColors.insert_or_assign(tag, derivedColor(tag));
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& peer : peers) list.push_back(peer.toCustomJson(true));
  return nlohmann::ordered_json{{"tags", tag_list(tags)}, {"peers", list}, {"tag_colors", text(tag_colors_text(tagColors))}};
}

QCoro::Task<bool> LegacyAb::pushAb(bool toastIfFail, bool toastIfSucc) {
  auto self = shared_from_this();
  debug_print(QStringLiteral("pushAb: toastIfFail:%1, toastIfSucc:%2").arg(toastIfFail).arg(toastIfSucc));
  if (!model_) co_return false;
  const auto& userName = model_->links().userName;
  if (!userName || userName().isEmpty()) co_return false;
  // Until a pull read the server's book, this copy may be a stale cache or
  // empty: pushing it would overwrite what the server keeps.
  if (!initialized) {
    debug_print(QStringLiteral("pushAb: the book was not read from the server; nothing is pushed"));
    co_return false;
  }
  // Each push sends the whole book: one at a time, so that an older copy
  // never lands after a newer one.
  while (pushing_) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    if (!model_) co_return false;
  }
  pushing_ = true;
  pushError.clear();
  model_->notifyPeers();
  // Serialized after the wait, so the body includes edits made meanwhile: if B and C are edited
  // while A is being sent, the next push already carries both. The inner dump makes the book a
  // text, the outer one escapes it into the request.
  const nlohmann::ordered_json body = {{"data", serialize().dump()}};
  WindowContext& ctx = model_->ctx();
  QString path = QStringLiteral("/api/ab");
  std::optional<QString> sent = to_qstring(body.dump());
  auto response = co_await account_request(ctx, HttpMethod::post, std::move(path), std::move(sent));
  // Cleared before the model check, so that no path after the reply leaves other pushes waiting.
  pushing_ = false;
  if (!model_) co_return false;
  std::optional<QString> failure;
  if (!response) {
    failure = response.error();
  } else {
    const QString reply = QString::fromUtf8(response->body);
    // A 200 with an empty body or null counts as success without parsing, which would fail on the
    // empty one. Otherwise an "error" field is reported ahead of the bare HTTP status.
    const bool plainSuccess =
        response->statusCode == 200 && (reply.isEmpty() || reply.toLower() == QLatin1String("null"));
    if (!plainSuccess) {
      auto object = json_decode(reply);
      if (!object || !object->is_object()) {
        failure = object ? QStringLiteral("the reply is not an object") : object.error();
      } else if (auto error = object->find("error"); error != object->end()) {
        failure = json_text_form(*error);
      } else if (response->statusCode != 200) {
        failure = QStringLiteral("HTTP %1").arg(response->statusCode);
      }
    }
  }
  if (failure) {
    pushError = translate(ctx, QStringLiteral("push_ab_failed_tip")) + QStringLiteral(": ") + translate(ctx, *failure);
    if (toastIfFail) redToast(pushError);
  } else if (toastIfSucc) {
    model_->toast(translate(ctx, QStringLiteral("Successful")));
  }
  // Second notice of the push: the first showed it as running with the old error cleared, this one
  // shows its outcome.
  model_->notifyPeers();
  co_return !failure;
}

// Fills only the fields that are still empty, from the first group device with the same id; values
// the peer already has are kept.
void LegacyAb::fillFromGroups(Peer& peer) const {
  if (!model_ || !model_->links().groupPeers) return;
  const auto* group = model_->links().groupPeers();
  if (!group) return;
  for (const auto& device : *group) {
    if (device.id != peer.id) continue;
    if (peer.username.isEmpty()) peer.username = device.username;
    if (peer.hostname.isEmpty()) peer.hostname = device.hostname;
    if (peer.platform.isEmpty()) peer.platform = device.platform;
    return;
  }
}

namespace {

// The other peer's non-empty description and hash win; the book's alias
// stays unless it has none.
void merge_into(Peer& book, const Peer& other) {
  if (!other.hash.isEmpty()) book.hash = other.hash;
  if (!other.username.isEmpty()) book.username = other.username;
  if (!other.hostname.isEmpty()) book.hostname = other.hostname;
  if (!other.platform.isEmpty()) book.platform = other.platform;
  if (book.alias.isEmpty()) book.alias = other.alias;
}

// Compares exactly the fields that merge_into can change. A field added there must be added here
// too, or syncFromRecent would not notice its change and would not push it.
bool peer_sync_equal(const Peer& a, const Peer& b) {
  return a.hash == b.hash && a.username == b.username && a.platform == b.platform && a.hostname == b.hostname &&
         a.alias == b.alias;
}

}  // namespace

QCoro::Task<std::optional<QString>> LegacyAb::addPeers(std::vector<nlohmann::json> maps) {
  for (auto& map : maps) {
    if (!map.is_object()) continue;
    // Removed before parsing, so a password given with the new peer does not enter this book.
    map.erase("password");
    auto peer = Peer::fromJson(map);
    if (!peer) {
      debug_print(QStringLiteral("legacy addPeers: ") + peer.error());
      continue;
    }
    // A known id is merged rather than added twice: a book entry with alias "desk" keeps it when
    // the new map says "office", but takes the new map's non-empty hash.
    if (int at = find_peer(peers, peer->id); at >= 0) {
      merge_into(peers[static_cast<size_t>(at)], *peer);
      fillFromGroups(peers[static_cast<size_t>(at)]);
    } else {
      peers.push_back(std::move(*peer));
    }
  }
  // The peers stay changed in memory if the push fails, and a later successful push sends them
  // along.
  if (!co_await pushAb()) co_return QStringLiteral("Failed to push to server");
  co_return std::nullopt;
}

QCoro::Task<bool> LegacyAb::deletePeers(QStringList ids) {
  std::erase_if(peers, [&](const Peer& peer) { return ids.contains(peer.id); });
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::changeAlias(QString alias, QString id) {
  const int at = find_peer(peers, id);
  // An unknown id fails without a request, as there is nothing to change.
  if (at < 0) co_return false;
  peers[static_cast<size_t>(at)].alias = alias;
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::changeTagForPeers(QStringList ids, QStringList newTags) {
  for (auto& peer : peers) {
    if (ids.contains(peer.id)) peer.tags = tag_list(newTags);
  }
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::changePersonalHashPassword(QString id, QString hash) {
  const int at = find_peer(peers, id);
  // An unknown id or an unchanged hash counts as success and saves a push of the whole book.
  if (at < 0 || peers[static_cast<size_t>(at)].hash == hash) co_return true;
  peers[static_cast<size_t>(at)].hash = hash;
  co_return co_await pushAb(false, false);
}

QCoro::Task<bool> LegacyAb::addTags(QStringList names, TagColors colors) {
  for (const auto& tag : names) {
    if (!tags.contains(tag)) tags.push_back(tag);
    // A given colour replaces the present one, even for a tag the book already has; a derived
    // colour is used only when the tag has none.
    if (auto given = colors.find(tag); given != colors.end()) {
      tagColors.insert_or_assign(tag, given->second);
    } else if (!tagColors.contains(tag)) {
      tagColors.insert_or_assign(tag, derivedColor(tag));
    }
  }
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::renameTag(QString oldName, QString newName) {
  // Refused because two tags would become one. Renaming an existing tag to its own name is refused
  // as well.
  if (tags.contains(newName)) {
    redToast(QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"));
    co_return false;
  }
  for (auto& tag : tags) {
    if (tag == oldName) tag = newName;
  }
  for (auto& peer : peers) {
    if (!peer.tags.is_array()) continue;
    for (auto& tag : peer.tags) {
      if (tag.is_string() && to_qstring(tag.get<std::string>()) == oldName) tag = text(newName);
    }
  }
  if (auto color = tagColors.find(oldName); color != tagColors.end()) {
    // Copied out first, because erasing the entry invalidates the iterator.
    const int64_t value = color->second;
    tagColors.erase(color);
    tagColors.insert_or_assign(newName, value);
  }
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::setTagColor(QString tagName, int64_t color) {
  if (tags.contains(tagName)) tagColors.insert_or_assign(tagName, color);
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::deleteTag(QString tagName) {
  // Drops the tag from the current book's selection too, so that the view does not go on filtering
  // by a tag that is gone.
  if (model_) model_->current().selectedTags.removeAll(tagName);
  tags.removeAll(tagName);
  tagColors.erase(tagName);
  for (auto& peer : peers) {
    if (!peer.tags.is_array()) continue;
    // The list is rebuilt without the tag, which avoids erasing from the array while walking it;
    // entries that are not strings are kept.
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& tag : peer.tags) {
      if (!(tag.is_string() && to_qstring(tag.get<std::string>()) == tagName)) kept.push_back(tag);
    }
    peer.tags = kept;
  }
  co_return co_await pushAb();
}

QCoro::Task<void> LegacyAb::syncFromRecent(std::vector<Peer> recent) {
  auto self = shared_from_this();
  bool changed = false;
  for (const auto& peer : recent) {
    const int at = find_peer(peers, peer.id);
    if (at < 0) {
      peers.push_back(peer);
      changed = true;
      continue;
    }
    Peer& book = peers[static_cast<size_t>(at)];
    // A copy is needed because book is a reference into peers and merge_into changes it in place.
    const Peer before = book.copy();
    merge_into(book, peer);
    if (!peer_sync_equal(book, before)) changed = true;
  }
  // Without a real difference nothing is sent, so a repeated sync of the same recent peers costs
  // no request. A recent peer with an empty hash and otherwise equal fields, for example, changes
  // nothing.
  if (!changed) co_return;
  co_await pushAb(false, false);
  if (model_) model_->refreshTab();
}

}  // namespace ui
