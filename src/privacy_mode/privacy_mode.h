#pragma once
// Privacy-mode implementations in a registry keyed by text, the process's one
// current implementation, and the macOS implementation, which lets exactly one
// connection own the mode and hands the screens and input to the native module.
//
// Lock order: the current implementation's lock before the registry's.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ipc/payloads.h"

namespace privacy_mode {

using PrivacyModeState = ipc::privacy_mode::PrivacyModeState;

inline constexpr std::string_view kPrivacyModeImplMacos = "privacy_mode_impl_macos";
inline constexpr std::string_view kDefaultPrivacyModeImpl = kPrivacyModeImplMacos;

struct PrivacyModeError {
  std::string message;
};
template <typename T>
using PrivacyResult = std::expected<T, PrivacyModeError>;

// An implementation; destroying it releases it.
class PrivacyModeBackend {
 public:
  virtual ~PrivacyModeBackend() = default;
  virtual bool is_async() const = 0;
  virtual PrivacyResult<void> init() = 0;
  virtual void clear_conn() = 0;
  virtual PrivacyResult<bool> turn_on(std::int32_t conn_id) = 0;
  virtual PrivacyResult<void> turn_off(std::int32_t conn_id, std::optional<PrivacyModeState> state) = 0;
  virtual std::int32_t owner_conn_id() const = 0;
  virtual std::string impl_key() const = 0;
  virtual PrivacyResult<bool> check_turn_on(std::int32_t conn_id) const = 0;
  virtual PrivacyResult<void> check_turn_off(std::int32_t conn_id) const = 0;
};

// The macOS implementation. Owner 0 means nobody owns the mode.
class MacPrivacyMode final : public PrivacyModeBackend {
 public:
  using NativeSet = std::function<bool(bool on)>;
  explicit MacPrivacyMode(std::string impl_key, NativeSet native = MacSetPrivacyModeEntry());
  ~MacPrivacyMode() override;

  bool is_async() const override { return false; }
  PrivacyResult<void> init() override { return {}; }
  void clear_conn() override;
  PrivacyResult<bool> turn_on(std::int32_t conn_id) override;
  PrivacyResult<void> turn_off(std::int32_t conn_id, std::optional<PrivacyModeState> state) override;
  std::int32_t owner_conn_id() const override { return owner_; }
  std::string impl_key() const override { return impl_key_; }
  PrivacyResult<bool> check_turn_on(std::int32_t conn_id) const override;
  PrivacyResult<void> check_turn_off(std::int32_t conn_id) const override;

 private:
  static NativeSet MacSetPrivacyModeEntry();
  bool refused_turn_off(std::int32_t conn_id) const;

  std::string impl_key_;
  std::int32_t owner_ = 0;
  NativeSet native_;
};

using PrivacyModeCreator = std::function<std::unique_ptr<PrivacyModeBackend>(const std::string& key)>;

struct PrivacyModeSettings {
  // The cached UI option "privacy-mode-impl-key" (empty when unset).
  std::function<std::string(std::string key)> cached_option = [](std::string) { return std::string(); };
};
PrivacyModeSettings& privacy_mode_settings();

// The initial current implementation: the option's key when registered and
// the macOS one (every other value falls back to the default key).
std::unique_ptr<PrivacyModeBackend> init_privacy_mode_default();
// Makes the key's implementation current, releasing the old one; nothing
// changes when the key is current already or not registered.
void switch_privacy_mode_impl(const std::string& key);
// The current implementation's turn_off; nothing when there is none.
std::optional<PrivacyResult<void>> privacy_mode_turn_off_current(std::int32_t conn_id, PrivacyModeState state);

// Runs `f` on the current implementation (null when there is none) with its
// lock held.
void with_current_privacy_mode(const std::function<void(PrivacyModeBackend*)>& f);

// Tests: adds a creator under a key of the registry.
void register_privacy_mode_for_testing(const std::string& key, PrivacyModeCreator creator);
// Tests: releases the current implementation and forgets it, so that the next
// use creates it again; the registry goes back to its one entry.
void reset_privacy_mode_for_testing();

}  // namespace privacy_mode
