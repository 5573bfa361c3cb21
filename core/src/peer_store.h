// Stored peer records, one file per peer in the configuration folder's "peers" folder: what the
// peer told about itself, its alias, the remembered password, and its options and UI options.
// Secrets (the password, the option "os-password") are plain in memory and sealed in the file.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "string_map_file.h"

namespace corvalis_core {

// A port forward of the peer: local port, then the host and port as the peer reaches them.
struct PortForwardRule {
  int32_t local_port = 0;
  std::string remote_host;
  int32_t remote_port = 0;
  bool operator==(const PortForwardRule&) const = default;
};

struct PeerRecord {
  std::string id;
  TextMap info{};  // "username", "hostname", "platform", "alias"
  TextMap options{};
  TextMap ui_options{};
  std::string password{};  // remembered by a login with "Remember password"; empty for none
  int64_t access_time = 0;  // seconds since the epoch of the last connection
  std::vector<PortForwardRule> port_forwards{};  // in the order they were added
};

std::optional<PeerRecord> load_peer(const std::string& id);
// Creates the record when missing; `change` edits it before it is stored.
void update_peer(const std::string& id, const std::function<void(PeerRecord&)>& change);
void remove_peer(const std::string& id);
// One option of a stored peer; the empty text when unset or no such peer.
std::string peer_option(const std::string& id, std::string_view key);
// Sets the option; the empty value removes it.
void set_peer_option(const std::string& id, const std::string& key, const std::string& value);
// One UI option of a stored peer (the session's view settings); the empty text when unset.
std::string peer_ui_option(const std::string& id, std::string_view key);
// Sets the UI option; the empty value removes it.
void set_peer_ui_option(const std::string& id, const std::string& key, const std::string& value);
// The IDs whose record was created or whose description or connection time changed since the
// last call, in the order of their first change; the list starts empty again.
std::vector<std::string> take_new_stored_peers();
// Every stored peer, the most recently connected first.
std::vector<PeerRecord> stored_peers();

// A peer as the peer lists read it.
nlohmann::json peer_json(const PeerRecord& peer);

}  // namespace corvalis_core
