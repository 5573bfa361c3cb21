/*
 * Compares option values read before a write with those in the store afterwards, and requests
 * restarts for what changed. The caller takes a snapshot before writing and keeps it alive across
 * the write; when an armed snapshot is destroyed, the comparison runs. It refreshes the cached
 * options first, then asks for a mediator restart, an audio restart or a new voice-call device as
 * needed. The fingerprint formatter at the end stands apart from this.
 */
#include "server/option_effects.h"

#include "rendezvous_mediator/restart_flags.h"
#include "server/audio_service.h"
#include "ui_interface/ui_cached_options.h"
#include "zev_common/config/options.h"
#include "zev_common/config/rendezvous_servers.h"
#include "zev_common/tls/tls_choice.h"

namespace server {

namespace config = zev_common::config;

OptionSnapshot::OptionSnapshot(OptionSnapshot&& other) noexcept
    : stop_service(std::move(other.stop_service)),
      rendezvous_servers(std::move(other.rendezvous_servers)),
      audio_input(std::move(other.audio_input)),
      voice_call_input(std::move(other.voice_call_input)),
      allow_websocket(std::move(other.allow_websocket)),
      disable_udp(std::move(other.disable_udp)),
      allow_insecure_tls_fallback(std::move(other.allow_insecure_tls_fallback)),
      api_server(std::move(other.api_server)),
      armed_(other.armed_) {
  // The moved-from object is disarmed; otherwise its destructor would run the comparison too,
  // against members already emptied by the move.
  other.armed_ = false;
}

OptionSnapshot::~OptionSnapshot() {
  if (armed_) options_change_guard(*this);
}

OptionSnapshot take_option_snapshot() {
  OptionSnapshot snapshot;
  snapshot.stop_service = config::get_option("stop-service");
  snapshot.rendezvous_servers = config::get_rendezvous_servers();
  snapshot.audio_input = config::get_option("audio-input");
  snapshot.voice_call_input = config::get_option("voice-call-input");
  snapshot.allow_websocket = config::get_option("allow-websocket");
  snapshot.disable_udp = config::get_option("disable-udp");
  snapshot.allow_insecure_tls_fallback = config::get_option("allow-insecure-tls-fallback");
  snapshot.api_server = config::get_option("api-server");
  return snapshot;
}

void options_change_guard(const OptionSnapshot& snapshot) {
  // Every write that took a snapshot may have changed options: the cached
  // copy follows the store.
  ui_interface::refresh_ui_cached_options();
  bool restart = false;
  // A change of this option settles the restart alone, so the other comparisons are skipped. The
  // TLS cache is reset before the restart is requested below.
  if (snapshot.allow_insecure_tls_fallback != config::get_option("allow-insecure-tls-fallback")) {
    zev_common::reset_tls_cache();
    restart = true;
  } else {
    // A new order of the same servers counts: the first one is tried first.
    restart = snapshot.stop_service != config::get_option("stop-service") ||
              snapshot.rendezvous_servers != config::get_rendezvous_servers() ||
              snapshot.allow_websocket != config::get_option("allow-websocket") ||
              snapshot.disable_udp != config::get_option("disable-udp") ||
              snapshot.api_server != config::get_option("api-server");
  }
  // However many of these options changed, one request is made.
  if (restart) rendezvous_mediator::request_mediator_restart();
  if (snapshot.audio_input != config::get_option("audio-input")) request_audio_restart();
  const std::string voice = config::get_option("voice-call-input");
  // A cleared option arrives as an empty string, not as nullopt, and force lets it replace a
  // device already set. If audio-input changed as well, the second audio request finds the flag
  // set and leaves it so, unless it was cleared in between.
  if (snapshot.voice_call_input != voice) set_voice_call_input(voice, true);
}

// Writes each byte as two lowercase hex digits, high half first, in groups of four: 0x1a 0x2b 0x3c
// gives "1a2b 3c". No bytes give an empty string.
std::string public_key_fingerprint(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  std::size_t digit = 0;
  for (uint8_t byte : bytes) {
    for (char c : {kDigits[byte >> 4], kDigits[byte & 0x0f]}) {
      // The space goes in front of digits 4, 8, 12 and so on, counted from 0, so the text neither
      // starts nor ends with one.
      if (digit != 0 && digit % 4 == 0) out += ' ';
      out += c;
      ++digit;
    }
  }
  return out;
}

}  // namespace server
