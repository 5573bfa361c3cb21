#include "models/peer_model.h"

#include "utils/json_read.h"

namespace ui {

namespace {

std::expected<Peer, QString> read_peer(const nlohmann::json& object, const char* login_name_key) {
  if (!object.is_object()) return std::unexpected(QStringLiteral("a peer is not an object"));
  Peer peer;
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
  if (auto relay = object.find("forceAlwaysRelay"); relay != object.end()) peer.forceAlwaysRelay = *relay == "true";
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

}  // namespace ui
