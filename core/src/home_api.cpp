// What the main window's home page asks: the system's permissions, the background service and its
// error, the permanent password, the server in use and the local mouse time.
#include <atomic>
#include <chrono>
#include <string_view>

#include "corvalis_core/test_interface.h"
#include "zev_common/config/options.h"
#include "zev_common/config/permanent_password/permanent_password.h"
#include "zev_common/config/settings_maps.h"
#include "update_api.h"
#include "wire_api.h"

namespace corvalis_core {
namespace cfg = zev_common::config;

namespace {

// Sealed passwords longer than this are refused by the store's readers.
constexpr uint64_t kMaxEncryptLen = 128;

// A permission: granted already, or granted when the user is asked for it.
bool ask_permission(bool& granted, bool prompt) {
  if (!granted && prompt) granted = true;
  return granted;
}

}  // namespace

namespace api {

SyncResult<bool> is_disable_settings() { return test::build_flavour().disable_settings; }

SyncResult<bool> main_is_can_screen_recording(bool prompt) {
  return ask_permission(test::simulated_machine().screen_recording_granted, prompt);
}

SyncResult<bool> main_is_process_trusted(bool prompt) {
  return ask_permission(test::simulated_machine().process_trusted, prompt);
}

SyncResult<bool> main_is_can_input_monitoring(bool prompt) {
  return ask_permission(test::simulated_machine().input_monitoring_granted, prompt);
}

SyncResult<bool> main_is_installed_daemon(bool prompt) {
  return ask_permission(test::simulated_machine().daemon_installed, prompt);
}

void main_get_error(Reply<std::string> reply) { reply.ok(test::simulated_machine().service_error); }

void main_on_main_window_close(Reply<Unit> reply) { reply.ok(); }

void main_get_common(Reply<std::string> reply, std::string key) {
  auto text = [](bool on) { return std::string(on ? "true" : "false"); };
  if (key == "local-permanent-password-set") {
    return reply.ok(text(cfg::permanent_password_is_set() && !cfg::permanent_password_is_preset()));
  }
  if (key == "permanent-password-set") return reply.ok(text(cfg::permanent_password_is_set()));
  if (key == "is-remote-modify-enabled-by-control-permissions") return reply.ok("");
  if (answer_common_value(key, reply)) return;
  reply.ok("");
}

void is_preset_password(Reply<bool> reply) { reply.ok(cfg::permanent_password_is_preset()); }

void main_set_permanent_password_with_result(Reply<bool> reply, std::string password) {
  if (password.size() > kMaxEncryptLen) return reply.ok(false);
  reply.ok(cfg::store_permanent_password(password));
}

SyncResult<uint64_t> main_max_encrypt_len() { return kMaxEncryptLen; }

// The public server is the one in use while no server of one's own is set.
void main_is_using_public_server(Reply<bool> reply) {
  const std::string server = cfg::get_option("custom-rendezvous-server");
  reply.ok(server.empty() || server == cfg::builtin_rendezvous_host());
}

// The service that serves the incoming connections knows when a controller last moved this
// machine's mouse; a check fetches that time into the core, where the next read finds it.
namespace {
std::atomic<int64_t> g_mouse_time_ms{0};
}  // namespace

void main_check_mouse_time(Reply<Unit> reply) {
  g_mouse_time_ms = test::simulated_machine().remote_mouse_time_ms;
  reply.ok();
}

void main_get_mouse_time(Reply<double> reply) { reply.ok(static_cast<double>(g_mouse_time_ms.load())); }

}  // namespace api
}  // namespace corvalis_core
