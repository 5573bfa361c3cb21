#pragma once
// The requests that the audio service acts on: a restart, and the device of
// voice-call input. The audio service runs in the user's server process; here
// the requests are only made.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace server {

inline constexpr std::string_view kLogAudioService = "service::server::audio_service";

std::atomic<bool>& AUDIO_RESTART_REQUESTED();

// Logs the restart and sets the request unless it is already set.
void request_audio_restart();

// Stores a new voice-call input device and requests an audio restart when it
// differs from the current one. Without `force`, a device already set is kept.
void set_voice_call_input(std::optional<std::string> value, bool force);
std::optional<std::string> get_voice_call_input();

// Clears the request and the device (tests).
void reset_audio_state();

}  // namespace server
