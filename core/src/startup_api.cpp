// The calls of the main and connection-manager windows' start-up: build flavour, update check,
// service, the connection-manager setting.
#include <cstdlib>
#include <string_view>

#include "corvalis_core/test_interface.h"
#include "zev_common/config/paths.h"
#include "global_events.h"
#include "zev_common/password_security/password_security.h"
#include "wire_api.h"

namespace corvalis_core {
namespace cfg = zev_common::config;

namespace test {
BuildFlavour& build_flavour() {
  static BuildFlavour flavour;
  return flavour;
}
}  // namespace test

namespace api {

SyncResult<bool> is_incoming_only() { return test::build_flavour().incoming_only; }

SyncResult<bool> is_outgoing_only() { return test::build_flavour().outgoing_only; }

SyncResult<bool> is_disable_account() { return test::build_flavour().disable_account; }

SyncResult<bool> is_disable_ab() { return test::build_flavour().disable_ab; }

SyncResult<bool> is_disable_group_panel() { return test::build_flavour().disable_group_panel; }

// The process environment, where the UI leaves a mark for a terminal that runs as administrator
// and reads whether restoring window positions is turned off.
SyncResult<std::string> main_get_env(std::string key) {
  const char* value = std::getenv(key.c_str());
  return std::string(value ? value : "");
}

SyncResult<Unit> main_set_env(std::string key, std::string value) {
  if (key.empty() || key.find('=') != std::string::npos) return std::unexpected("invalid environment key");
  ::setenv(key.c_str(), value.c_str(), 1);
  return Unit{};
}

SyncResult<bool> main_current_is_wayland() {
  const char* session = std::getenv("XDG_SESSION_TYPE");
  return session != nullptr && std::string_view(session) == "wayland";
}

// A customised build runs under a name of its own.
SyncResult<bool> is_custom_client() {
  return test::build_flavour().custom_client || cfg::APP_NAME() != cfg::kBuiltinAppName;
}

// There is no version-check server to ask. The check finds a newer version only where
// AMBERLYN_UPDATE_RELEASE_PAGE names its release page (".../tag/<version>"), as a test stands in
// for that server; otherwise it finishes at once without one.
namespace {
std::string offered_release_page() {
  const char* page = std::getenv("AMBERLYN_UPDATE_RELEASE_PAGE");
  return page != nullptr ? std::string(page) : std::string();
}
}  // namespace

void main_get_software_update_url(Reply<Unit> reply) {
  send_global_event("main", {{"name", "check_software_update_finish"}, {"url", offered_release_page()}});
  reply.ok();
}

SyncResult<std::string> main_get_new_version() {
  const std::string page = offered_release_page();
  const auto tag = page.rfind("/tag/");
  return tag == std::string::npos ? std::string() : page.substr(tag + 5);
}

// The simulated rendezvous link is always up (main_get_connect_status): nothing to check.
void main_check_connect_status(Reply<Unit> reply) { reply.ok(); }

// Incoming connections are simulated where they are needed; there is no service to start.
void main_start_service(Reply<Unit> reply) { reply.ok(); }

// Options live in this process's files, so they are always in step.
void option_synced(Reply<bool> reply) { reply.ok(true); }

void cm_get_config(Reply<std::string> reply, std::string name) {
  if (name == "hide_cm") return reply.ok(zev_common::password_security::hide_cm_enabled() ? "true" : "false");
  reply.ok("");
}

}  // namespace api
}  // namespace corvalis_core
