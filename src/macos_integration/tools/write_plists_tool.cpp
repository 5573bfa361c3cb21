// Runs the property-list writer the way `service --write-plists` does, with
// the application name and the two launchd folders taken from the command
// line instead of the custom-client settings and the system folders:
//   write_plists_tool --write-plists <app name> <daemons folder> <agents folder> [executable]
// Exit status 0 on success; otherwise "Failed to write plists: ..." on
// standard error and status 1.
#include <cstdio>
#include <string_view>

#include "macos_integration/launchd_plists.h"
#include "zev_common/config/paths.h"

int main(int argc, char** argv) {
  if (argc < 5 || std::string_view(argv[1]) != "--write-plists") {
    std::fprintf(
        stderr,
        "usage: %s --write-plists <app name> <daemons folder> <agents folder> [executable]\n",
        argv[0]);
    return 2;
  }
  zev_common::config::set_app_name(argv[2]);
  macos_integration::WritePlistsSettings settings;
  settings.folders.launch_daemons = argv[3];
  settings.folders.launch_agents = argv[4];
  if (argc > 5) settings.executable = argv[5];
  if (auto written = macos_integration::write_plists(settings); !written) {
    std::fprintf(stderr, "Failed to write plists: %s\n", written.error().message.c_str());
    return 1;
  }
  return 0;
}
