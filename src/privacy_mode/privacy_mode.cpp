#include "privacy_mode/privacy_mode.h"

#include <map>
#include <mutex>

#include "privacy_mode/mac_privacy.h"

namespace privacy_mode {

namespace {

constexpr std::string_view kOccupied = "Privacy occupied by another one.";

using Creators = std::map<std::string, PrivacyModeCreator, std::less<>>;

// The registry's initial content: the macOS implementation alone.
void register_privacy_mode_macos(Creators& creators) {
  creators.clear();
  creators.emplace(std::string(kPrivacyModeImplMacos), [](const std::string& key) {
    return std::make_unique<MacPrivacyMode>(key);
  });
}

struct Registry {
  Registry() { register_privacy_mode_macos(creators); }
  std::mutex lock;
  Creators creators;
};

Registry& privacy_mode_registry() {
  static Registry registry;
  return registry;
}

struct Current {
  std::mutex lock;
  bool initialised = false;
  std::unique_ptr<PrivacyModeBackend> backend;
};

// Never destroyed: releasing an implementation at exit would call into the
// native module after its own statics are gone.
Current& current_privacy_mode() {
  static Current& current = *new Current;
  return current;
}

// The current implementation, created on first use; the caller holds its lock.
std::unique_ptr<PrivacyModeBackend>& current_locked(Current& current) {
  if (!current.initialised) {
    current.initialised = true;
    current.backend = init_privacy_mode_default();
  }
  return current.backend;
}

}  // namespace

MacPrivacyMode::MacPrivacyMode(std::string impl_key, NativeSet native)
    : impl_key_(std::move(impl_key)), native_(std::move(native)) {}

MacPrivacyMode::~MacPrivacyMode() {
  native_(false);
  owner_ = 0;
}

MacPrivacyMode::NativeSet MacPrivacyMode::MacSetPrivacyModeEntry() {
  return [](bool on) { return MacSetPrivacyMode(on); };
}

void MacPrivacyMode::clear_conn() {
  native_(false);
  owner_ = 0;
}

PrivacyResult<bool> MacPrivacyMode::turn_on(std::int32_t conn_id) {
  if (conn_id == owner_) return true;
  if (owner_ != 0) return std::unexpected(PrivacyModeError{std::string(kOccupied)});
  if (!native_(true)) return std::unexpected(PrivacyModeError{"Failed to turn on privacy mode"});
  owner_ = conn_id;
  return true;
}

bool MacPrivacyMode::refused_turn_off(std::int32_t conn_id) const {
  return conn_id != owner_ && conn_id != 0 && owner_ != 0;
}

PrivacyResult<void> MacPrivacyMode::turn_off(std::int32_t conn_id, std::optional<PrivacyModeState>) {
  if (refused_turn_off(conn_id)) {
    return std::unexpected(PrivacyModeError{"Failed to turn off privacy mode that belongs to someone else."});
  }
  if (!native_(false)) return std::unexpected(PrivacyModeError{"Failed to turn off privacy mode"});
  owner_ = 0;
  return {};
}

PrivacyResult<bool> MacPrivacyMode::check_turn_on(std::int32_t conn_id) const {
  if (conn_id == owner_) return true;
  if (owner_ != 0) return std::unexpected(PrivacyModeError{std::string(kOccupied)});
  return false;
}

PrivacyResult<void> MacPrivacyMode::check_turn_off(std::int32_t conn_id) const {
  if (refused_turn_off(conn_id)) {
    return std::unexpected(PrivacyModeError{"Failed to turn off privacy mode that belongs to someone else."});
  }
  return {};
}

PrivacyModeSettings& privacy_mode_settings() {
  static PrivacyModeSettings settings;
  return settings;
}

std::unique_ptr<PrivacyModeBackend> init_privacy_mode_default() {
  std::string key = privacy_mode_settings().cached_option("privacy-mode-impl-key");
  if (key != kPrivacyModeImplMacos) key = std::string(kDefaultPrivacyModeImpl);
  auto& registry = privacy_mode_registry();
  std::lock_guard guard(registry.lock);
  auto found = registry.creators.find(key);
  if (found == registry.creators.end()) return nullptr;
  return found->second(key);
}

void switch_privacy_mode_impl(const std::string& key) {
  auto& current = current_privacy_mode();
  std::lock_guard current_guard(current.lock);
  auto& backend = current_locked(current);
  if (backend && backend->impl_key() == key) return;
  auto& registry = privacy_mode_registry();
  std::lock_guard registry_guard(registry.lock);
  auto found = registry.creators.find(key);
  if (found == registry.creators.end()) return;
  auto created = found->second(key);
  backend.reset();  // releases the old one: its screens come back first
  backend = std::move(created);
}

std::optional<PrivacyResult<void>> privacy_mode_turn_off_current(std::int32_t conn_id, PrivacyModeState state) {
  auto& current = current_privacy_mode();
  std::lock_guard guard(current.lock);
  auto& backend = current_locked(current);
  if (!backend) return std::nullopt;
  return backend->turn_off(conn_id, state);
}

void with_current_privacy_mode(const std::function<void(PrivacyModeBackend*)>& f) {
  auto& current = current_privacy_mode();
  std::lock_guard guard(current.lock);
  f(current_locked(current).get());
}

void register_privacy_mode_for_testing(const std::string& key, PrivacyModeCreator creator) {
  auto& registry = privacy_mode_registry();
  std::lock_guard guard(registry.lock);
  registry.creators[key] = std::move(creator);
}

void reset_privacy_mode_for_testing() {
  {
    auto& current = current_privacy_mode();
    std::lock_guard guard(current.lock);
    current.backend.reset();
    current.initialised = false;
  }
  auto& registry = privacy_mode_registry();
  std::lock_guard guard(registry.lock);
  register_privacy_mode_macos(registry.creators);
}

}  // namespace privacy_mode
