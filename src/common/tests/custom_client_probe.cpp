// Loads the custom-client settings as the service does at start, with the
// public key given as the only argument, then prints what the process calls
// itself and where it keeps its state, one "name=value" line each, and stores
// one option so the second configuration file is written where it belongs.
#include <cstdio>
#include <string>

#include "common/custom_client.h"
#include "zev_common/config/options.h"
#include "zev_common/config/paths.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <public key>\n", argv[0]);
    return 2;
  }
  common::CustomClientSettings settings;
  settings.public_key = argv[1];
  common::load_custom_client_config(settings);

  namespace cfg = zev_common::config;
  const auto line = [](const char* name, const std::string& value) {
    std::printf("%s=%s\n", name, value.c_str());
  };
  line("app_name", common::get_app_name());
  line("custom_client", common::custom_client_in_use() ? "Y" : "N");
  line("installed", common::is_installed_in_applications() ? "Y" : "N");
  line("config_file", cfg::config_file_path("").string());
  line("config2_file", cfg::config_file_path("2").string());
  line("log_folder", cfg::log_folder_path().string());
  line("service_socket", cfg::ipc_socket_path("_service"));
  line("user_socket", cfg::ipc_socket_path(""));
  line("relay_server", cfg::get_option("relay-server"));
  line("approve_mode", cfg::get_option("approve-mode"));
  cfg::set_option("whitelist", "10.0.0.1");
  return 0;
}
