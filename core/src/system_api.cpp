// What the UI asks about the local machine and the build: installation, the administrator
// prompt, printers, the keyboard input source, version numbers, and the theme change that the
// other windows follow.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <set>
#include <string_view>

#include "corvalis_core/test_interface.h"
#include "zev_common/config/local_config.h"
#include "global_events.h"
#include "wire_api.h"

namespace corvalis_core {
namespace cfg = zev_common::config;

namespace {

constexpr std::string_view kInputSourceKey = "input-source";
// Keys captured by the core itself; "Input source 2" takes them from the UI's key events.
constexpr std::string_view kDefaultInputSource = "Input source 1";

}  // namespace

namespace test {
SimulatedMachine& simulated_machine() {
  static SimulatedMachine machine;
  return machine;
}
}  // namespace test

namespace api {

SyncResult<bool> main_has_file_clipboard() { return test::simulated_machine().file_clipboard; }

void main_check_super_user_permission(Reply<bool> reply) { reply.ok(test::simulated_machine().admin_prompt_granted); }

SyncResult<bool> main_set_cursor_position(int32_t, int32_t) {
  return test::simulated_machine().cursor_placement_works;
}

SyncResult<std::string> main_get_printer_names() {
  return nlohmann::json(test::simulated_machine().printer_names).dump();
}

SyncResult<std::string> main_get_input_source() {
  std::string value = cfg::get_local_option(std::string(kInputSourceKey));
  return value.empty() ? std::string(kDefaultInputSource) : value;
}

void main_set_input_source(Reply<Unit> reply, SessionId, std::string value) {
  cfg::set_local_option(std::string(kInputSourceKey), value);
  reply.ok();
}

// Up to four dotted parts ("1.3.10"; "1.2.3-beta" reads as 1.2.3), each part its leading
// digits capped at 9999, so that a later version is always a larger number; anything
// unreadable counts as 0.
SyncResult<int64_t> version_to_number(std::string v) {
  int64_t number = 0;
  std::string_view rest(v);
  bool ended = false;
  for (int part = 0; part < 4; ++part) {
    int64_t value = 0;
    if (!ended) {
      const auto dot = rest.find('.');
      const auto field = rest.substr(0, dot);
      const auto digits = field.substr(0, field.find_first_not_of("0123456789"));
      if (!digits.empty() && std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc()) {
        value = 9999;  // too long for any range
      }
      value = std::min<int64_t>(value, 9999);
      // A tail after the digits ("-beta") ends the version.
      ended = dot == std::string_view::npos || digits.size() != field.size();
      if (!ended) rest = rest.substr(dot + 1);
    }
    number = number * 10000 + value;
  }
  return number;
}

// Peers from this version on serve several UI sessions of one connection, one display each.
constexpr std::string_view kFirstMultiUiSessionVersion = "1.2.4";

SyncResult<bool> is_support_multi_ui_session(std::string version) {
  return *version_to_number(version) >= *version_to_number(std::string(kFirstMultiUiSessionVersion));
}

// Every other window follows the main window's choice through the "theme" event.
void main_change_theme(Reply<Unit> reply, std::string dark) {
  const nlohmann::json event = {{"name", "theme"}, {"dark", dark}};
  const auto app_types = test::global_stream_app_types();
  for (const std::string& app_type : std::set<std::string>(app_types.begin(), app_types.end())) {
    if (app_type != "main") send_global_event(app_type, event);
  }
  reply.ok();
}

}  // namespace api
}  // namespace corvalis_core
