// What the install window asks: where and with which options to install, the installation
// itself and running without installing.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "corvalis_core/test_interface.h"
#include "wire_api.h"
#include "zev_common/config/paths.h"

namespace corvalis_core {
namespace cfg = zev_common::config;
namespace {

// Written last into the installed folder: what makes it an installation.
constexpr const char* kInstalledMarker = ".installed";

std::string default_install_path() {
  const char* home = std::getenv("HOME");
  return (std::filesystem::path(home ? home : "/") / "Applications" / cfg::APP_NAME()).string();
}

}  // namespace

namespace api {

SyncResult<std::string> install_install_path() {
  const std::string& path = test::simulated_machine().install_path;
  return path.empty() ? default_install_path() : path;
}

// An installation outlives the process that made it: a later start finds its marker.
SyncResult<bool> main_is_installed() {
  if (test::simulated_machine().installed) return true;
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(*install_install_path()) / kInstalledMarker, ec);
}

SyncResult<std::string> install_install_options() { return test::simulated_machine().install_options; }

SyncResult<bool> install_show_run_without_install() { return test::simulated_machine().show_run_without_install; }

void install_run_without_install(Reply<Unit> reply) { reply.ok(); }

// Installs into `path` (created when missing) with the options (" startmenu", " desktopicon",
// " printer"); a path that is not absolute or cannot be written fails the call with the reason.
void install_install_me(Reply<Unit> reply, std::string options, std::string path) {
  const std::filesystem::path folder(path);
  if (path.empty() || !folder.is_absolute()) return reply.fail("INSTALL", "The installation path is not absolute: " + path);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return reply.fail("INSTALL", "Failed to create " + path + ": " + ec.message());
  std::ofstream marker(folder / kInstalledMarker, std::ios::trunc);
  marker << "options=" << options << "\n";
  marker.close();
  if (!marker) return reply.fail("INSTALL", "Failed to write into " + path);
  auto& machine = test::simulated_machine();
  machine.installed = true;
  machine.install_path = folder.lexically_normal().string();
  reply.ok();
}

}  // namespace api
}  // namespace corvalis_core
