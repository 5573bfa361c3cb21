#pragma once
// Text resources compiled into the service: the two launchd property-list
// templates, the three AppleScripts, and the template of the update
// transaction script. The templates carry the product word as placeholder;
// `correct_app_name` turns them into the running application's texts.
#include <optional>
#include <span>
#include <string_view>

namespace macos_integration {

// The bytes of one of "agent.plist", "daemon.plist", "install.scpt",
// "uninstall.scpt" and "update.scpt" (exact name); nothing for any other name.
std::optional<std::string_view> embedded_resource(std::string_view name);

// The names of the five entries above.
std::span<const std::string_view> embedded_resource_names();

// The update transaction script with its input line still to be rendered
// (see update_script.h). Not one of the five entries.
std::string_view update_script_template();

}  // namespace macos_integration
