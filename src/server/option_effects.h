#pragma once
// What an option write sets in motion beyond the stored values. A write takes
// a snapshot of the watched settings first; when the snapshot is released
// (after the write, or when the write is abandoned half-way) the settings are
// compared with their values then, and each change requests its effect: TLS
// cache reset, rendezvous restart, audio restart, new voice-call input. The
// NAT-type test is started by the writers themselves (common/nat_test.h).
#include <optional>
#include <span>
#include <string>
#include <vector>


namespace server {

class OptionSnapshot {
 public:
  OptionSnapshot(OptionSnapshot&& other) noexcept;
  OptionSnapshot& operator=(OptionSnapshot&&) = delete;
  OptionSnapshot(const OptionSnapshot&) = delete;
  // Runs options_change_guard once, unless the snapshot was moved from.
  ~OptionSnapshot();

  std::string stop_service;
  std::vector<std::string> rendezvous_servers;
  std::string audio_input;
  std::string voice_call_input;
  std::string allow_websocket;
  std::string disable_udp;
  std::string allow_insecure_tls_fallback;
  std::string api_server;

 private:
  friend OptionSnapshot take_option_snapshot();
  OptionSnapshot() = default;
  bool armed_ = true;
};

OptionSnapshot take_option_snapshot();

// Compares the snapshot with the current settings and requests the effects.
void options_change_guard(const OptionSnapshot& snapshot);

// Two lower-case hexadecimal digits per byte, a space before every fourth
// digit but the first: "01ab ff".
std::string public_key_fingerprint(std::span<const uint8_t> bytes);

template <class Map>
void remove_reg_recovery(Map& options) {
  options.erase("reg_recovery");
}

template <class Map>
std::optional<std::string> find_privacy_mode_impl_key(const Map& options) {
  auto found = options.find("privacy-mode-impl-key");
  if (found == options.end()) return std::nullopt;
  return found->second;
}

}  // namespace server
