// Recent, favourite and discovered peers, and the options stored per peer.
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "zev_common/config/local_config.h"
#include "corvalis_core/test_interface.h"
#include "global_events.h"
#include "peer_store.h"
#include "wire_api.h"

namespace corvalis_core {
namespace cfg = zev_common::config;

namespace {

std::vector<std::string> favourites() {
  return cfg::LOCAL_CONFIG().read([](const cfg::LocalConfig& c) { return c.fav; });
}

// The peer lists live in the main window.
void send_peer_list(const char* name, const std::vector<PeerRecord>& peers, const std::vector<std::string>* ids) {
  nlohmann::json list = nlohmann::json::array();
  for (const PeerRecord& peer : peers) list.push_back(peer_json(peer));
  nlohmann::json event = {{"name", name}, {"peers", list.dump()}};
  if (ids != nullptr) {
    std::string joined;
    for (const std::string& id : *ids) joined += (joined.empty() ? "" : ",") + id;
    event["ids"] = joined;
  }
  broadcast_global_event("main", event);
}

// The machines a discovery round finds on the simulated local network; the list
// starts empty and a forgotten machine comes back with the next round.
struct Discovered {
  std::mutex mutex;
  std::vector<PeerRecord> peers;
  // The hardware address each machine answered with, by ID: what a wake-up names.
  std::map<std::string, std::string> macs;
};

Discovered& discovered() {
  static auto* state = new Discovered;
  return *state;
}

const std::map<std::string, std::string>& simulated_lan_macs() {
  static const std::map<std::string, std::string> macs{{"418263950", "52:54:00:1a:2b:3c"},
                                                       {"735102864", "52:54:00:4d:5e:6f"},
                                                       {"902417356", "52:54:00:70:81:92"}};
  return macs;
}

// "aa:bb:cc:dd:ee:ff" (or with "-") as six bytes; none for anything else.
std::optional<std::array<uint8_t, 6>> parse_mac(const std::string& text) {
  std::array<unsigned, 6> parts{};
  char sep[5] = {};
  if (text.size() != 17 ||
      std::sscanf(text.c_str(), "%2x%c%2x%c%2x%c%2x%c%2x%c%2x", &parts[0], &sep[0], &parts[1], &sep[1], &parts[2],
                  &sep[2], &parts[3], &sep[3], &parts[4], &sep[4], &parts[5]) != 11) {
    return std::nullopt;
  }
  std::array<uint8_t, 6> mac{};
  for (std::size_t i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(parts[i]);
  return mac;
}

// The wake-up packet: six 0xFF bytes, then the hardware address sixteen times, sent by UDP to the
// network's broadcast address. A network that refuses it leaves the peer asleep; nobody is told.
void send_magic_packet(const std::array<uint8_t, 6>& mac) {
  std::vector<uint8_t> packet(6, 0xFF);
  for (int i = 0; i < 16; ++i) packet.insert(packet.end(), mac.begin(), mac.end());
  const std::string address = test::simulated_machine().wol_address;
  const uint16_t port = test::simulated_machine().wol_port;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return;
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  (void)::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::close(fd);
}

std::vector<PeerRecord> simulated_lan_peers() {
  auto machine = [](const char* id, const char* user, const char* host, const char* platform) {
    return PeerRecord{.id = id, .info = {{"username", user}, {"hostname", host}, {"platform", platform}}};
  };
  return {machine("418263950", "lena", "lab-desk", "Linux"), machine("735102864", "office", "front-office", "Windows"),
          machine("902417356", "kai", "studio-mac", "Mac OS")};
}

std::vector<PeerRecord> discovered_peers() {
  std::lock_guard lock(discovered().mutex);
  return discovered().peers;
}

}  // namespace

namespace test {

void reset_discovered_peers() {
  std::lock_guard lock(discovered().mutex);
  discovered().peers.clear();
  discovered().macs.clear();
}

}  // namespace test

namespace api {

void main_load_recent_peers(Reply<Unit> reply) {
  std::vector<PeerRecord> peers = stored_peers();
  std::vector<std::string> ids;
  for (const PeerRecord& peer : peers) ids.push_back(peer.id);
  send_peer_list("load_recent_peers", peers, &ids);
  reply.ok();
}

void main_load_fav_peers(Reply<Unit> reply) {
  std::vector<PeerRecord> peers;
  for (const std::string& id : favourites()) peers.push_back(load_peer(id).value_or(PeerRecord{.id = id}));
  send_peer_list("load_fav_peers", peers, nullptr);
  reply.ok();
}

// What the discovery rounds found so far, less what was forgotten.
void main_load_lan_peers(Reply<Unit> reply) {
  send_peer_list("load_lan_peers", discovered_peers(), nullptr);
  reply.ok();
}

// A discovery round: every simulated machine answers, and the list goes to the main window.
void main_discover(Reply<Unit> reply) {
  {
    std::lock_guard lock(discovered().mutex);
    for (PeerRecord& found : simulated_lan_peers()) {
      auto known = std::find_if(discovered().peers.begin(), discovered().peers.end(),
                                [&](const PeerRecord& peer) { return peer.id == found.id; });
      if (known != discovered().peers.end()) continue;
      if (auto mac = simulated_lan_macs().find(found.id); mac != simulated_lan_macs().end()) {
        discovered().macs[found.id] = mac->second;
      }
      discovered().peers.push_back(std::move(found));
    }
  }
  send_peer_list("load_lan_peers", discovered_peers(), nullptr);
  reply.ok();
}

// Wakes a machine that a discovery round found, by the hardware address it answered with; a peer
// never discovered has none, and nothing is sent.
void main_wol(Reply<Unit> reply, std::string id) {
  std::string mac;
  {
    std::lock_guard lock(discovered().mutex);
    if (auto found = discovered().macs.find(id); found != discovered().macs.end()) mac = found->second;
  }
  if (auto bytes = parse_mac(mac)) send_magic_packet(*bytes);
  reply.ok();
}

void main_remove_discovered(Reply<Unit> reply, std::string id) {
  {
    std::lock_guard lock(discovered().mutex);
    std::erase_if(discovered().peers, [&](const PeerRecord& peer) { return peer.id == id; });
  }
  reply.ok();
}

void main_get_fav(Reply<std::vector<std::string>> reply) { reply.ok(favourites()); }

void main_store_fav(Reply<Unit> reply, std::vector<std::string> favs) {
  cfg::LOCAL_CONFIG().write([&](cfg::LocalConfig& c) {
    if (c.fav == favs) return;
    c.fav = favs;
    cfg::store_local_config(c);
  });
  reply.ok();
}

void main_remove_peer(Reply<Unit> reply, std::string id) {
  remove_peer(id);
  reply.ok();
}

void main_peer_exists(Reply<bool> reply, std::string id) { reply.ok(load_peer(id).has_value()); }

// The IDs stored since the last ask, as a JSON list; the empty text when there are none.
void main_get_new_stored_peers(Reply<std::string> reply) {
  const std::vector<std::string> ids = take_new_stored_peers();
  reply.ok(ids.empty() ? std::string() : nlohmann::json(ids).dump());
}

// The stored peers, most recent first, whose ID the JSON list `filter` holds (all of them for an
// empty list), as a JSON list of peer records; the empty text when none is left. A filter that
// is not a list of texts selects nothing.
void main_load_recent_peers_for_ab(Reply<std::string> reply, std::string filter) {
  std::vector<std::string> wanted;
  if (!filter.empty()) {
    const auto decoded = nlohmann::json::parse(filter, nullptr, false);
    if (!decoded.is_array()) return reply.ok("");
    for (const auto& id : decoded) {
      if (!id.is_string()) return reply.ok("");
      wanted.push_back(id.get<std::string>());
    }
    if (wanted.empty() && !decoded.empty()) return reply.ok("");
  }
  nlohmann::json list = nlohmann::json::array();
  for (const PeerRecord& peer : stored_peers()) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), peer.id) == wanted.end()) continue;
    nlohmann::json record = peer_json(peer);
    record.erase("port_forwards");
    list.push_back(std::move(record));
  }
  reply.ok(list.empty() ? std::string() : list.dump());
}

void main_peer_has_password(Reply<bool> reply, std::string id) {
  auto peer = load_peer(id);
  reply.ok(peer && !peer->password.empty());
}

void main_forget_password(Reply<Unit> reply, std::string id) {
  if (auto peer = load_peer(id); peer && !peer->password.empty())
    update_peer(id, [](PeerRecord& stored) { stored.password.clear(); });
  reply.ok();
}

void main_get_last_remote_id(Reply<std::string> reply) {
  reply.ok(cfg::LOCAL_CONFIG().read([](const cfg::LocalConfig& c) { return c.remote_id; }));
}

SyncResult<std::string> main_get_peer_sync(std::string id) {
  auto peer = load_peer(id);
  return peer ? peer_json(*peer).dump() : std::string();
}

void main_get_peer_option(Reply<std::string> reply, std::string id, std::string key) {
  reply.ok(peer_option(id, key));
}

SyncResult<std::string> main_get_peer_option_sync(std::string id, std::string key) { return peer_option(id, key); }

void main_set_peer_option(Reply<Unit> reply, std::string id, std::string key, std::string value) {
  set_peer_option(id, key, value);
  reply.ok();
}

SyncResult<std::string> main_get_peer_ui_option_sync(std::string id, std::string k) {
  auto peer = load_peer(id);
  return peer ? text_of(peer->ui_options, k) : std::string();
}

SyncResult<Unit> main_set_peer_ui_option_sync(std::string id, std::string k, std::string v) {
  update_peer(id, [&](PeerRecord& peer) { set_or_erase(peer.ui_options, k, v); });
  return Unit{};
}

void main_set_peer_alias(Reply<Unit> reply, std::string id, std::string alias) {
  update_peer(id, [&](PeerRecord& peer) { set_or_erase(peer.info, "alias", alias); });
  reply.ok();
}

// An ID that ends in the relay mark "/r" is the peer's ID without it; the
// caller forces the relay when the answer differs from what it asked about.
void main_handle_relay_id(Reply<std::string> reply, std::string id) {
  constexpr std::string_view kRelayMark = "/r";
  if (id.size() > kRelayMark.size() && id.ends_with(kRelayMark)) id.resize(id.size() - kRelayMark.size());
  reply.ok(std::move(id));
}

}  // namespace api
}  // namespace corvalis_core
