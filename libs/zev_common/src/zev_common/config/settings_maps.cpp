/*
 * Keeps the process-wide option maps, each created on first use behind its own lock, and one
 * atomic count of changes shared by them. A change is made under the map's write lock and counted
 * after the lock is released, so a reader that sees the new count can fetch the new contents at
 * once. DEFAULT_SETTINGS starts with entries built from the build macros, while the other maps
 * start empty. The switch tests at the end look up exact values in BUILTIN_SETTINGS.
 */
#include "zev_common/config/settings_maps.h"

#include <atomic>
#include <mutex>

#ifndef AMBERLYN_RENDEZVOUS_HOST
#define AMBERLYN_RENDEZVOUS_HOST "192.0.2.10"
#endif
#ifndef AMBERLYN_RENDEZVOUS_KEY
#define AMBERLYN_RENDEZVOUS_KEY "dGhpcy1pcy1hLXBsYWNlaG9sZGVyLXNlcnZlci1rZXk="
#endif

namespace zev_common::config {
namespace {

std::atomic<uint64_t> g_settings_generation{0};

}  // namespace

// The release here pairs with the acquire in settings_generation: whoever reads the raised count
// also sees the writes made before it.
void note_settings_change() { g_settings_generation.fetch_add(1, std::memory_order_acq_rel); }

uint64_t settings_generation() { return g_settings_generation.load(std::memory_order_acquire); }

std::optional<std::string> SettingsMap::get(std::string_view key) const {
  std::shared_lock guard(lock_);
  // The map has no lookup by string_view, so the key is copied into a string first.
  auto it = map_.find(std::string(key));
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

bool SettingsMap::contains(std::string_view key) const {
  std::shared_lock guard(lock_);
  return map_.contains(std::string(key));
}

bool SettingsMap::holds(std::string_view key, std::string_view value) const {
  std::shared_lock guard(lock_);
  auto it = map_.find(std::string(key));
  // A missing key is false for whatever value is asked, so an unset switch counts as off.
  return it != map_.end() && it->second == value;
}

OptionMap SettingsMap::snapshot() const {
  std::shared_lock guard(lock_);
  return map_;
}

void SettingsMap::insert(std::string key, std::string value) {
  {
    std::unique_lock guard(lock_);
    map_.insert_or_assign(std::move(key), std::move(value));
  }
  // Counting before the change would let a reader store the old contents under the new count and
  // keep them.
  note_settings_change();
}

void SettingsMap::clear() {
  {
    std::unique_lock guard(lock_);
    map_.clear();
  }
  note_settings_change();
}

std::string builtin_rendezvous_host() {
  return AMBERLYN_RENDEZVOUS_HOST;
}
std::string builtin_rendezvous_key() {
  return AMBERLYN_RENDEZVOUS_KEY;
}

OptionMap init_default_settings() {
  return {
      {"custom-rendezvous-server", builtin_rendezvous_host()},
      {"relay-server", builtin_rendezvous_host() + ":21117"},
      {"key", builtin_rendezvous_key()},
  };
}

SettingsMap& DEFAULT_SETTINGS() {
  static SettingsMap map(init_default_settings());
  return map;
}

// Function-local statics are built on the first call, so code in other static initializers can use
// the maps too.
#define ZEV_EMPTY_SETTINGS_MAP(NAME) \
  SettingsMap& NAME() {              \
    static SettingsMap map;          \
    return map;                      \
  }
ZEV_EMPTY_SETTINGS_MAP(OVERRIDE_SETTINGS)
ZEV_EMPTY_SETTINGS_MAP(DEFAULT_LOCAL_SETTINGS)
ZEV_EMPTY_SETTINGS_MAP(OVERRIDE_LOCAL_SETTINGS)
ZEV_EMPTY_SETTINGS_MAP(DEFAULT_DISPLAY_SETTINGS)
ZEV_EMPTY_SETTINGS_MAP(OVERRIDE_DISPLAY_SETTINGS)
ZEV_EMPTY_SETTINGS_MAP(BUILTIN_SETTINGS)
ZEV_EMPTY_SETTINGS_MAP(PRESET_SETTINGS)
#undef ZEV_EMPTY_SETTINGS_MAP

void reset_settings_maps() {
  for (SettingsMap* map : {&OVERRIDE_SETTINGS(), &DEFAULT_LOCAL_SETTINGS(),
                           &OVERRIDE_LOCAL_SETTINGS(), &DEFAULT_DISPLAY_SETTINGS(),
                           &OVERRIDE_DISPLAY_SETTINGS(), &BUILTIN_SETTINGS(), &PRESET_SETTINGS()}) {
    map->clear();
  }
  DEFAULT_SETTINGS().clear();
  // Until the last insert the built-in entries are partly missing for other threads, so nothing
  // should be reading meanwhile.
  for (auto& [key, value] : init_default_settings()) DEFAULT_SETTINGS().insert(key, value);
}

bool is_device_registration_disabled() {
  return BUILTIN_SETTINGS().holds("register-device", "N");
}

bool is_permanent_password_change_disabled() {
  return BUILTIN_SETTINGS().holds("disable-change-permanent-password", "Y");
}

bool is_unlock_pin_disabled() {
  return BUILTIN_SETTINGS().holds("disable-unlock-pin", "Y");
}

}  // namespace zev_common::config
