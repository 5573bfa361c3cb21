#pragma once
// The process-wide option maps around the stored options: defaults, overrides,
// build switches and preset values. The custom-client settings loader fills
// them once at start-up; afterwards they are only read.
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include "zev_common/config/rw_lock.h"
#include "zev_common/config/settings_generation.h"

namespace zev_common::config {

using OptionMap = std::unordered_map<std::string, std::string>;

// One option map behind its own reader-writer lock.
class SettingsMap {
 public:
  SettingsMap() = default;
  explicit SettingsMap(OptionMap initial) : map_(std::move(initial)) {}

  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const;
  // Whether the map holds the key with exactly this value.
  bool holds(std::string_view key, std::string_view value) const;
  OptionMap snapshot() const;
  void insert(std::string key, std::string value);
  void clear();

  // Runs f(const OptionMap&) under the read lock.
  template <typename F>
  decltype(auto) read(F&& f) const {
    std::shared_lock guard(lock_);
    return f(map_);
  }

  // Runs f(OptionMap&) under the write lock, so one caller can hold the locks
  // of several maps in an order of its choosing.
  template <typename F>
  decltype(auto) write(F&& f) {
    struct ChangeNote {
      ~ChangeNote() { note_settings_change(); }
    } note;  // after the lock is released, also when f throws
    std::unique_lock guard(lock_);
    return f(map_);
  }

 private:
  mutable RwLock lock_;
  OptionMap map_;
};

// Build constants of the built-in defaults.
std::string builtin_rendezvous_host();
std::string builtin_rendezvous_key();

SettingsMap& DEFAULT_SETTINGS();
SettingsMap& OVERRIDE_SETTINGS();
SettingsMap& DEFAULT_LOCAL_SETTINGS();
SettingsMap& OVERRIDE_LOCAL_SETTINGS();
SettingsMap& DEFAULT_DISPLAY_SETTINGS();
SettingsMap& OVERRIDE_DISPLAY_SETTINGS();
SettingsMap& BUILTIN_SETTINGS();
SettingsMap& PRESET_SETTINGS();

// The built-in entries of DEFAULT_SETTINGS: custom-rendezvous-server,
// relay-server and key.
OptionMap init_default_settings();

// Empties every map and gives DEFAULT_SETTINGS its built-in entries again (tests).
void reset_settings_maps();

// Build switches: true only for the exact one-character value.
bool is_device_registration_disabled();        // register-device = "N"
bool is_permanent_password_change_disabled();  // disable-change-permanent-password = "Y"
bool is_unlock_pin_disabled();                 // disable-unlock-pin = "Y"

}  // namespace zev_common::config
