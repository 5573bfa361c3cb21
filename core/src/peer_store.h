// Stored peer records, one file per peer in the configuration folder's "peers" folder: what the
// peer told about itself, its alias, and its options and UI options.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "string_map_file.h"

namespace corvalis_core {

struct PeerRecord {
  std::string id;
  TextMap info;  // "username", "hostname", "platform", "alias"
  TextMap options;
  TextMap ui_options;
  int64_t access_time = 0;  // seconds since the epoch of the last connection
};

std::optional<PeerRecord> load_peer(const std::string& id);
// Creates the record when missing; `change` edits it before it is stored.
void update_peer(const std::string& id, const std::function<void(PeerRecord&)>& change);
void remove_peer(const std::string& id);
// Every stored peer, the most recently connected first.
std::vector<PeerRecord> stored_peers();

// A peer as the peer lists read it.
nlohmann::json peer_json(const PeerRecord& peer);

}  // namespace corvalis_core
