/*
 * Converts peers between their JSON forms and keeps a named list of them current from platform
 * events. A Peers object works on its own copy, peers_, taken either from a list that source_
 * points to or from the text of a load event. Load events replace that copy and online events
 * change only the states in it; both write the states back to the source list, if there is one.
 * event_ is set before changed() is emitted, so a receiver can tell which kind of update it got.
 */
#include "models/peer_model.h"

#include <QPointer>

#include <map>

#include "base/zevs/zevs.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "models/event_record.h"
#include "ground/window_context.h"

namespace ui {

namespace {

// Shared by both readers, which differ only in the key of the login name. The online state is not
// read here, so a decoded peer keeps the default until Peers sets it.
std::expected<Peer, QString> read_peer(const nlohmann::json& object, const char* login_name_key) {
  if (!object.is_object()) return std::unexpected(QStringLiteral("a peer is not an object"));
  Peer peer;
  // Pairs each key with the address of a field in the local peer, so a further text field needs
  // just one more row.
  const std::pair<const char*, QString*> texts[] = {
      {"id", &peer.id},
      {"hash", &peer.hash},
      {"password", &peer.password},
      {"username", &peer.username},
      {"hostname", &peer.hostname},
      {"platform", &peer.platform},
      {"alias", &peer.alias},
      {"rdpPort", &peer.rdpPort},
      {"rdpUsername", &peer.rdpUsername},
      {login_name_key, &peer.loginName},
      {"device_group_name", &peer.deviceGroupName},
  };
  for (const auto& [key, field] : texts) {
    auto value = json_text(object, key);
    if (!value) return std::unexpected(value.error());
    *field = *value;
  }
  if (auto tags = object.find("tags"); tags != object.end() && !tags->is_null()) {
    if (!tags->is_array()) return std::unexpected(QStringLiteral("\"tags\" is not a list"));
    peer.tags = *tags;
  }
  // JSON true is read as meant, though writers of this form send text.
  if (auto relay = object.find("forceAlwaysRelay"); relay != object.end()) {
    // A value of any other type compares unequal to both and reads as false.
    peer.forceAlwaysRelay = *relay == "true" || *relay == true;
  }
  // A note that is not text is ignored, whereas wrongly typed tags or same_server reject the peer.
  if (auto note = object.find("note"); note != object.end() && note->is_string()) {
    peer.note = to_qstring(note->get_ref<const std::string&>());
  }
  if (auto same = object.find("same_server"); same != object.end() && !same->is_null()) {
    if (!same->is_boolean()) return std::unexpected(QStringLiteral("\"same_server\" is not a bool"));
    peer.sameServer = same->get<bool>();
  }
  return peer;
}

}  // namespace

std::expected<Peer, QString> Peer::fromJson(const nlohmann::json& object) { return read_peer(object, "loginName"); }

std::expected<Peer, QString> Peer::fromGroupCacheJson(const nlohmann::json& object) {
  return read_peer(object, "login_name");
}

std::expected<Peer, QString> Peer::fromPayload(const PeerPayload& payload) {
  auto object = payload.toPeerJson();
  if (!object) return std::unexpected(object.error());
  return fromJson(*object);
}

nlohmann::ordered_json Peer::toJson() const {
  nlohmann::ordered_json out;
  out["id"] = id.toStdString();
  out["hash"] = hash.toStdString();
  out["password"] = password.toStdString();
  out["username"] = username.toStdString();
  out["hostname"] = hostname.toStdString();
  out["platform"] = platform.toStdString();
  out["alias"] = alias.toStdString();
  out["tags"] = tags;
  // Written as text, the form read_peer expects first.
  out["forceAlwaysRelay"] = forceAlwaysRelay ? "true" : "false";
  out["rdpPort"] = rdpPort.toStdString();
  out["rdpUsername"] = rdpUsername.toStdString();
  out["loginName"] = loginName.toStdString();
  out["device_group_name"] = deviceGroupName.toStdString();
  out["note"] = note.toStdString();
  // An unset value is written as null, which read_peer leaves unset again, so the three states
  // survive a round trip.
  out["same_server"] = sameServer ? nlohmann::ordered_json(*sameServer) : nlohmann::ordered_json();
  return out;
}

nlohmann::ordered_json Peer::toCustomJson(bool includingHash) const {
  nlohmann::ordered_json out;
  out["id"] = id.toStdString();
  out["username"] = username.toStdString();
  out["hostname"] = hostname.toStdString();
  out["platform"] = platform.toStdString();
  out["alias"] = alias.toStdString();
  out["tags"] = tags;
  // The hash goes in only on request; the password is left out either way.
  if (includingHash) out["hash"] = hash.toStdString();
  return out;
}

nlohmann::ordered_json Peer::toGroupCacheJson() const {
  nlohmann::ordered_json out;
  out["id"] = id.toStdString();
  out["username"] = username.toStdString();
  out["hostname"] = hostname.toStdString();
  out["platform"] = platform.toStdString();
  // The key is "login_name" here, not "loginName" as in toJson, so this form has to be read back
  // with fromGroupCacheJson.
  out["login_name"] = loginName.toStdString();
  out["device_group_name"] = deviceGroupName.toStdString();
  return out;
}

namespace {

// Empty pieces are kept, so an empty text gives one empty id, not an empty list.
QStringList split_ids(const QString& text) { return text.split(QLatin1Char(',')); }

// All or nothing: one peer that cannot be read empties the whole result and logs the reason. An
// empty text is simply no peers and logs nothing.
std::vector<Peer> decode_peers(const QString& text) {
  std::vector<Peer> peers;
  if (text.isEmpty()) return peers;
  auto fail = [&](const QString& error) {
    debug_print(QStringLiteral("peers(): ") + error);
    return std::vector<Peer>{};
  };
  auto decoded = json_decode(text);
  if (!decoded) return fail(decoded.error());
  if (!decoded->is_array()) return fail(QStringLiteral("the peers are not a list"));
  for (const auto& item : *decoded) {
    auto peer = Peer::fromJson(item);
    if (!peer) return fail(peer.error());
    peers.push_back(std::move(*peer));
  }
  return peers;
}

}  // namespace

Peers::Peers(WindowContext& ctx, Source initialPeers, QString loadEvent, QString name)
    : ctx_(ctx), source_(std::move(initialPeers)), loadEvent_(std::move(loadEvent)), name_(std::move(name)) {
  if (source_) {
    if (auto* list = source_()) peers_ = *list;
  }
  // The handlers capture a guarded pointer, which turns null when this object is destroyed, so a
  // late event does nothing.
  QPointer<Peers> self(this);
  auto& ffi = platformFFI(ctx_);
  // The result is kept for the destructor, which unregisters only where it is true and so leaves a
  // handler registered by another list of the same name in place.
  ownsOnlineHandler_ = ffi.registerEventHandler(
      QStringLiteral("callback_query_onlines"), name_, [self](PlatformFFI::Event event) -> QCoro::Task<void> {
        if (self) self->onOnlines(event);
        co_return;
      });
  ownsLoadHandler_ =
      ffi.registerEventHandler(loadEvent_, name_, [self](PlatformFFI::Event event) -> QCoro::Task<void> {
        if (self) self->onLoad(event);
        co_return;
      });
}

Peers::~Peers() {
  // A later list of this name gets the events once this one is gone.
  auto* ffi = ctx_.lookup<PlatformFFI>();
  if (!ffi) return;
  if (ownsOnlineHandler_) ffi->unregisterEventHandler(QStringLiteral("callback_query_onlines"), name_);
  if (ownsLoadHandler_) ffi->unregisterEventHandler(loadEvent_, name_);
}

void Peers::onLoad(const nlohmann::json& event) {
  std::map<QString, bool> online;
  // The states are saved by id before peers_ is replaced, since the event's text carries none. A
  // peer not seen before starts offline.
  for (const Peer& peer : peers_) online[peer.id] = peer.online;
  std::vector<Peer>* owned = source_ ? source_() : nullptr;
  if (source_) {
    peers_ = owned ? *owned : std::vector<Peer>{};
  } else {
    peers_ = decode_peers(eventString(event, "peers"));
  }
  // An event without "ids" therefore leaves the list empty and does not keep the previous ids.
  ids_.clear();
  if (eventHas(event, "ids")) ids_ = split_ids(eventString(event, "ids"));
  for (Peer& peer : peers_) {
    auto it = online.find(peer.id);
    peer.online = it != online.end() && it->second;
  }
  if (owned) {
    // Matching by index works because peers_ was copied from this list above and its order has not
    // changed since.
    for (size_t i = 0; i < owned->size() && i < peers_.size(); ++i) (*owned)[i].online = peers_[i].online;
  }
  event_ = UpdateEvent::load;
  emit changed();
}

void Peers::onOnlines(const nlohmann::json& event) {
  const nlohmann::json& onlines = eventField(event, "onlines");
  const nlohmann::json& offlines = eventField(event, "offlines");
  // Both texts are required before anything is changed, so a malformed answer leaves the states as
  // they were.
  if (!onlines.is_string() || !offlines.is_string()) {
    debug_print(QStringLiteral("peers(): an online answer without \"onlines\" and \"offlines\""));
    return;
  }
  std::vector<Peer>* owned = source_ ? source_() : nullptr;
  int changes = 0;
  auto apply = [&](const QString& text, bool state) {
    for (const QString& id : split_ids(text)) {
      for (Peer& peer : peers_) {
        // Only real changes in peers_ are counted. The source list below is updated regardless,
        // but does not by itself cause a signal.
        if (peer.id != id || peer.online == state) continue;
        peer.online = state;
        ++changes;
      }
      if (!owned) continue;
      for (Peer& peer : *owned) {
        if (peer.id == id) peer.online = state;
      }
    }
  };
  // The order decides for an id named in both texts: it ends up offline. A peer named in neither
  // keeps its state.
  apply(stringOf(onlines), true);
  apply(stringOf(offlines), false);
  if (changes > 0) {
    event_ = UpdateEvent::online;
    emit changed();
  }
}

}  // namespace ui
