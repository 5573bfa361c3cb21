/*
 * Puts the core's global state where a test needs it. One function clears module after module in a
 * fixed order, the setters each edit one settings map, where an empty value removes the key, and
 * the last two change the stored record of a peer.
 */
#include "corvalis_core/test_interface.h"

#include "account_access.h"
#include "call_record.h"
#include "zev_common/config/config.h"
#include "zev_common/config/config2.h"
#include "zev_common/config/local_config.h"
#include "zev_common/config/settings_maps.h"
#include "global_events.h"
#include "main_api.h"
#include "peer_store.h"
#include "port_forward.h"
#include "update_api.h"
#include "zev_common/password_security/password_security.h"
#include "reply_worker.h"
#include "simulated_peer.h"
#include "url_endpoint.h"

namespace corvalis_core::test {

void reset() {
  close_all_sessions();
  stop_all_port_forwards();
  // Flags each listed download as cancelled and forgets it without joining its thread, which may
  // still be winding down after this call.
  reset_downloads();
  stop_url_endpoint();
  reset_global_streams();
  wait_for_replies();
  // Recording goes off before the list is cleared, so that no later call lands in the emptied
  // record.
  set_call_recording(false);
  clear_recorded_calls();
  zev_common::config::CONFIG().reset();
  zev_common::config::reset_config2_state();
  zev_common::config::LOCAL_CONFIG().reset();
  zev_common::password_security::reset_temporary_password();
  forget_device_facts();
  // Both functions return a reference to a static object, so assigning {} restores the defaults in
  // place.
  build_flavour() = {};
  simulated_machine() = {};
  reset_incoming();
  reset_account_auth();
  reset_account_access();
  reset_discovered_peers();
}

void set_preset_setting(const std::string& key, const std::string& value) {
  zev_common::config::PRESET_SETTINGS().write([&](zev_common::config::OptionMap& map) {
    if (value.empty()) {
      map.erase(key);
    } else {
      map[key] = value;
    }
  });
}

void set_buildin_option(const std::string& key, const std::string& value) {
  zev_common::config::BUILTIN_SETTINGS().write([&](zev_common::config::OptionMap& map) {
    if (value.empty()) {
      map.erase(key);
    } else {
      map[key] = value;
    }
  });
}

void set_fixed_option(const std::string& key, const std::string& value) {
  zev_common::config::OVERRIDE_SETTINGS().write([&](zev_common::config::OptionMap& map) {
    if (value.empty()) {
      map.erase(key);
    } else {
      map[key] = value;
    }
  });
}

void set_override_local_setting(const std::string& key, const std::string& value) {
  zev_common::config::OVERRIDE_LOCAL_SETTINGS().write([&](zev_common::config::OptionMap& map) {
    if (value.empty()) {
      map.erase(key);
    } else {
      map[key] = value;
    }
  });
}

void store_connected_peer(const std::string& id, const std::string& username, const std::string& hostname,
                          const std::string& platform, int64_t access_time) {
  // Empty texts keep what the record holds: with hostname "" and platform "Linux", only platform
  // and access_time change. The time is overwritten even by an older one.
  update_peer(id, [&](PeerRecord& peer) {
    if (!username.empty()) peer.info["username"] = username;
    if (!hostname.empty()) peer.info["hostname"] = hostname;
    if (!platform.empty()) peer.info["platform"] = platform;
    peer.access_time = access_time;
  });
}

void remember_peer_password(const std::string& id, const std::string& password) {
  // Unlike the texts above, an empty password is assigned too and replaces the earlier one.
  update_peer(id, [&](PeerRecord& peer) { peer.password = password; });
}

}  // namespace corvalis_core::test
