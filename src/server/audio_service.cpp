/*
 * Holds one restart flag and one optional voice-call device for the process. A device that differs
 * from the stored one is written under its mutex first, and only then is the restart requested.
 */
#include "server/audio_service.h"

#include <mutex>

#include "zev_common/logger.h"

namespace server {

namespace {

struct VoiceCallInput {
  std::mutex lock;
  std::optional<std::string> device;
};

VoiceCallInput& VOICE_CALL_INPUT() {
  static VoiceCallInput value;
  return value;
}

}  // namespace

std::atomic<bool>& AUDIO_RESTART_REQUESTED() {
  static std::atomic<bool> flag{false};
  return flag;
}

void request_audio_restart() {
  ZEV_INFO(kLogAudioService, "restart the audio service, freezing now...");
  if (!AUDIO_RESTART_REQUESTED().load(std::memory_order_acquire))
    AUDIO_RESTART_REQUESTED().store(true, std::memory_order_release);
}

void set_voice_call_input(std::optional<std::string> value, bool force) {
  auto& input = VOICE_CALL_INPUT();
  if (!force) {
    std::lock_guard lock(input.lock);
    // Only the presence of a value counts here, so a stored empty string also blocks an unforced
    // change.
    if (input.device) return;
  }
  {
    std::lock_guard lock(input.lock);
    // Equal values, nullopt against nullopt included, end the call without a restart.
    if (input.device == value) return;
  }
  {
    std::lock_guard lock(input.lock);
    input.device = std::move(value);
  }
  request_audio_restart();
}

std::optional<std::string> get_voice_call_input() {
  auto& input = VOICE_CALL_INPUT();
  std::lock_guard lock(input.lock);
  return input.device;
}

void reset_audio_state() {
  AUDIO_RESTART_REQUESTED() = false;
  std::lock_guard lock(VOICE_CALL_INPUT().lock);
  VOICE_CALL_INPUT().device.reset();
}

}  // namespace server
