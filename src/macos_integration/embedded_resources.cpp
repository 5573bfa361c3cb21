/*
 * Hands out the embedded texts by exact name, as views on the bytes that the detail functions
 * supply.
 */
#include "macos_integration/embedded_resources.h"

#include <array>

#include "macos_integration/embedded_resource_data.h"

namespace macos_integration {

namespace {

// Keep this list in step with the comparisons in embedded_resource: a name added only here would
// be listed, yet its lookup would give nothing.
constexpr std::array<std::string_view, 5> kNames = {"agent.plist", "daemon.plist", "install.scpt",
                                                    "uninstall.scpt", "update.scpt"};

}  // namespace

std::optional<std::string_view> embedded_resource(std::string_view name) {
  if (name == "agent.plist") return detail::agent_plist_bytes();
  if (name == "daemon.plist") return detail::daemon_plist_bytes();
  if (name == "install.scpt") return detail::install_scpt_bytes();
  if (name == "uninstall.scpt") return detail::uninstall_scpt_bytes();
  if (name == "update.scpt") return detail::update_scpt_bytes();
  return std::nullopt;
}

std::span<const std::string_view> embedded_resource_names() {
  return kNames;
}

std::string_view update_script_template() {
  return detail::update_transaction_sh_bytes();
}

}  // namespace macos_integration
