#include "peer_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <utility>

#include "zev_common/config/machine_key.h"
#include "zev_common/config/paths.h"

namespace corvalis_core {
namespace {

std::mutex g_store_mutex;
// IDs whose stored description changed since the address book's sync last asked, oldest first.
std::vector<std::string> g_new_stored;

std::filesystem::path peers_folder() { return zev_common::config::config_folder_path("peers"); }

// A peer ID is outside input: every byte but letters, digits, '-' and '_' is written as %XX so
// that no ID can name a file outside the folder.
std::string file_name_of(const std::string& id) {
  static const char* hex = "0123456789ABCDEF";
  std::string name;
  for (unsigned char c : id) {
    if (std::isalnum(c) || c == '-' || c == '_') {
      name += static_cast<char>(c);
    } else {
      name += '%';
      name += hex[c >> 4];
      name += hex[c & 15];
    }
  }
  return name + ".toml";
}

std::optional<std::string> id_of(const std::string& file_name) {
  if (!file_name.ends_with(".toml")) return std::nullopt;
  std::string id;
  std::string_view stem(file_name.data(), file_name.size() - 5);
  for (size_t i = 0; i < stem.size(); ++i) {
    if (stem[i] != '%') {
      id += stem[i];
      continue;
    }
    if (i + 2 >= stem.size() || !std::isxdigit(static_cast<unsigned char>(stem[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(stem[i + 2])))
      return std::nullopt;
    id += static_cast<char>(std::strtol(std::string(stem.substr(i + 1, 2)).c_str(), nullptr, 16));
    i += 2;
  }
  return id;
}

constexpr std::string_view kPasswordField = "password";
// Kept as the JSON text of [[local port, host, remote port], ...]: the record's values are texts.
constexpr std::string_view kPortForwardsField = "port_forwards";

nlohmann::json port_forwards_json(const std::vector<PortForwardRule>& rules) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& rule : rules) list.push_back({rule.local_port, rule.remote_host, rule.remote_port});
  return list;
}

// A hand-edited or damaged text reads as no rules rather than failing the whole record.
std::vector<PortForwardRule> port_forwards_of(const std::string& text) {
  std::vector<PortForwardRule> rules;
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_array()) return rules;
  for (const auto& item : json) {
    if (!item.is_array() || item.size() != 3 || !item[0].is_number_integer() || !item[1].is_string() ||
        !item[2].is_number_integer())
      continue;
    rules.push_back({item[0].get<int32_t>(), item[1].get<std::string>(), item[2].get<int32_t>()});
  }
  return rules;
}
constexpr std::string_view kSealedOptions[] = {"os-password"};

// A plain secret read from the file (written by hand) comes back as it is and is sealed at the
// next store; a sealed one that this machine cannot open comes back sealed and is kept so.
std::string open_secret(std::string_view stored) {
  return zev_common::config::decrypt_versioned_string(stored, zev_common::config::kCurrentSealVersion).text;
}

// Sealed; the file's text is kept while the secret is unchanged. Empty when the store refuses
// the secret (longer than it seals).
std::string seal_secret(std::string_view plain, std::string_view stored) {
  return zev_common::config::encrypt_or_keep_stored(plain, stored);
}

PeerRecord from_text_record(std::string id, TextRecord record) {
  PeerRecord peer;
  peer.id = std::move(id);
  if (auto it = record.fields.find("access_time"); it != record.fields.end()) {
    peer.access_time = std::strtoll(it->second.c_str(), nullptr, 10);
    record.fields.erase(it);
  }
  if (auto it = record.fields.find(kPasswordField); it != record.fields.end()) {
    peer.password = open_secret(it->second);
    record.fields.erase(it);
  }
  if (auto it = record.fields.find(kPortForwardsField); it != record.fields.end()) {
    peer.port_forwards = port_forwards_of(it->second);
    record.fields.erase(it);
  }
  peer.info = std::move(record.fields);
  peer.options = std::move(record.tables["options"]);
  for (std::string_view key : kSealedOptions) {
    if (auto it = peer.options.find(key); it != peer.options.end()) it->second = open_secret(it->second);
  }
  peer.ui_options = std::move(record.tables["ui_options"]);
  return peer;
}

// `stored` is what the file held before, so that unchanged secrets keep their sealed text.
TextRecord to_text_record(const PeerRecord& peer, const TextRecord& stored) {
  TextRecord record;
  record.fields = peer.info;
  record.fields["access_time"] = std::to_string(peer.access_time);
  record.fields.erase(std::string(kPasswordField));
  record.fields.erase(std::string(kPortForwardsField));
  if (!peer.port_forwards.empty())
    record.fields[std::string(kPortForwardsField)] = port_forwards_json(peer.port_forwards).dump();
  if (std::string sealed = seal_secret(peer.password, text_of(stored.fields, kPasswordField)); !sealed.empty())
    record.fields.insert_or_assign(std::string(kPasswordField), sealed);
  TextMap& options = record.tables["options"] = peer.options;
  auto stored_options = stored.tables.find("options");
  for (std::string_view key : kSealedOptions) {
    auto it = options.find(key);
    if (it == options.end()) continue;
    std::string before = stored_options == stored.tables.end() ? "" : text_of(stored_options->second, key);
    it->second = seal_secret(it->second, before);
    if (it->second.empty()) options.erase(it);
  }
  record.tables["ui_options"] = peer.ui_options;
  return record;
}

std::optional<PeerRecord> load_locked(const std::string& id) {
  std::filesystem::path path = peers_folder() / file_name_of(id);
  std::error_code ec;
  if (id.empty() || !std::filesystem::exists(path, ec)) return std::nullopt;
  return from_text_record(id, load_text_record(path));
}


}  // namespace

std::optional<PeerRecord> load_peer(const std::string& id) {
  std::lock_guard lock(g_store_mutex);
  return load_locked(id);
}

void update_peer(const std::string& id, const std::function<void(PeerRecord&)>& change) {
  if (id.empty()) return;
  std::lock_guard lock(g_store_mutex);
  const std::filesystem::path path = peers_folder() / file_name_of(id);
  TextRecord stored = load_text_record(path);
  std::error_code ec;
  const bool existed = std::filesystem::exists(path, ec);
  PeerRecord peer = existed ? from_text_record(id, stored) : PeerRecord{.id = id};
  const PeerRecord before = peer;
  change(peer);
  store_text_record(path, to_text_record(peer, stored));
  // Options and view settings are not what the address book keeps of a peer.
  const bool described = !existed || peer.info != before.info || peer.access_time != before.access_time;
  if (described && std::find(g_new_stored.begin(), g_new_stored.end(), id) == g_new_stored.end()) {
    g_new_stored.push_back(id);
  }
}

std::vector<std::string> take_new_stored_peers() {
  std::lock_guard lock(g_store_mutex);
  return std::exchange(g_new_stored, {});
}

void remove_peer(const std::string& id) {
  std::lock_guard lock(g_store_mutex);
  std::error_code ec;
  std::filesystem::remove(peers_folder() / file_name_of(id), ec);
}

// The alias is one value: the one the peer lists show and the option the windows' titles read.
std::string peer_option(const std::string& id, std::string_view key) {
  auto peer = load_peer(id);
  if (!peer) return std::string();
  return text_of(key == "alias" ? peer->info : peer->options, key);
}

void set_peer_option(const std::string& id, const std::string& key, const std::string& value) {
  update_peer(id, [&](PeerRecord& peer) { set_or_erase(key == "alias" ? peer.info : peer.options, key, value); });
}

std::string peer_ui_option(const std::string& id, std::string_view key) {
  auto peer = load_peer(id);
  return peer ? text_of(peer->ui_options, key) : std::string();
}

void set_peer_ui_option(const std::string& id, const std::string& key, const std::string& value) {
  update_peer(id, [&](PeerRecord& peer) { set_or_erase(peer.ui_options, key, value); });
}

std::vector<PeerRecord> stored_peers() {
  std::lock_guard lock(g_store_mutex);
  std::vector<PeerRecord> peers;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(peers_folder(), ec)) {
    if (auto id = id_of(entry.path().filename().string()))
      peers.push_back(from_text_record(*id, load_text_record(entry.path())));
  }
  std::stable_sort(peers.begin(), peers.end(), [](const PeerRecord& a, const PeerRecord& b) {
    return a.access_time != b.access_time ? a.access_time > b.access_time : a.id < b.id;
  });
  return peers;
}

nlohmann::json peer_json(const PeerRecord& peer) {
  auto info = [&](std::string_view key) { return text_of(peer.info, key); };
  nlohmann::json json = {{"id", peer.id},
                         {"username", info("username")},
                         {"hostname", info("hostname")},
                         {"platform", info("platform")},
                         {"alias", info("alias")},
                         {"tags", nlohmann::json::array()},
                         {"port_forwards", port_forwards_json(peer.port_forwards)}};
  return json;
}

}  // namespace corvalis_core
