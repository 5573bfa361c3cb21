/*
 * Routes the cached-option lookups of the API-server and privacy-mode modules to ui_interface by
 * placing a callback in each module's settings; a repeated call just replaces both.
 */
#include "service_hooks.h"

#include <string>
#include <utility>

#include "common/api_server.h"
#include "privacy_mode/privacy_mode.h"
#include "ui_interface/ui_cached_options.h"

namespace service {

void install_service_hooks() {
  common::api_server_settings().cached_option = [](std::string_view key) {
    return ui_interface::ui_cached_option(key);
  };
  privacy_mode::privacy_mode_settings().cached_option = [](std::string key) {
    return ui_interface::ui_cached_option_owned(std::move(key));
  };
}

}  // namespace service
