// What the settings pages ask about the machine: its hardware codecs, privacy-mode
// implementations and input sources, the wallpaper test, the language switch, the folder that
// recordings go to and the stored screen-cast selection.
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "corvalis_core/test_interface.h"
#include "zev_common/config/paths.h"
#include "zev_common/config/local_config.h"
#include "wire_api.h"

namespace corvalis_core {
namespace cfg = zev_common::config;

namespace api {

SyncResult<bool> main_has_hwcodec() { return test::simulated_machine().has_hwcodec; }

SyncResult<bool> main_has_vram() { return test::simulated_machine().has_vram; }

// The simulated machine's codecs are known from the start: nothing to probe.
void main_check_hwcodec(Reply<Unit> reply) { reply.ok(); }

SyncResult<std::string> main_supported_hwdecodings() { return test::simulated_machine().supported_hwdecodings; }

SyncResult<std::string> main_supported_privacy_mode_impls() { return test::simulated_machine().privacy_mode_impls; }

// The first implementation the machine offers; none when it offers none or the list is unreadable.
SyncResult<std::string> main_default_privacy_mode_impl() {
  const auto list = nlohmann::json::parse(test::simulated_machine().privacy_mode_impls, nullptr, false);
  if (!list.is_array() || list.empty() || !list[0].is_array() || list[0].empty() || !list[0][0].is_string()) {
    return std::string();
  }
  return list[0][0].get<std::string>();
}

SyncResult<std::string> main_supported_input_source() { return test::simulated_machine().supported_input_sources; }

SyncResult<std::string> main_get_main_display() { return test::simulated_machine().main_display; }

void main_support_remove_wallpaper(Reply<bool> reply) { reply.ok(test::simulated_machine().remove_wallpaper_supported); }

// The simulated desktop has no wallpaper to take away; the call record shows the test was asked.
void main_test_wallpaper(Reply<Unit> reply, uint64_t) { reply.ok(); }

// The texts come from the English table whatever the language: the choice is the UI's local
// option, which it stores itself.
void main_change_language(Reply<Unit> reply, std::string) { reply.ok(); }

// The chosen folder, else "Movies/<app name>" in the home folder; made when missing, so that
// the recording card can open it.
SyncResult<std::string> main_video_save_directory(bool) {
  std::string chosen = cfg::get_local_option("video-save-directory");
  if (!chosen.empty()) return chosen;
  const char* home = std::getenv("HOME");
  const auto dir = std::filesystem::path(home ? home : "/") / "Movies" / cfg::APP_NAME();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir.string();
}

// "get" answers the stored selection, "clear" forgets it and answers the empty text (no error).
void main_handle_wayland_screencast_restore_token(Reply<std::string> reply, std::string key, std::string value) {
  if (value == "get") return reply.ok(cfg::get_local_option(key));
  if (value == "clear") cfg::set_local_option(key, "");
  reply.ok(std::string());
}

}  // namespace api
}  // namespace corvalis_core
