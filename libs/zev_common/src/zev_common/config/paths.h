#pragma once
// Where the service keeps its state: the organisation and application names,
// the configuration folder and files, the log folder and the IPC socket paths.
// Every path reads the current names when it is computed; nothing is cached.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zev_common::config {

inline constexpr std::string_view kBuiltinOrg = "com.tallowmere";
inline constexpr std::string_view kBuiltinAppName = "Amberlyn";

// Suffixes of the three configuration files, appended to APP_NAME.
inline constexpr std::string_view kConfigSuffix = "";
inline constexpr std::string_view kConfig2Suffix = "2";
inline constexpr std::string_view kLocalConfigSuffix = "_local";

std::string ORG();
std::string APP_NAME();
// Replaces APP_NAME (the custom-client settings at start-up, tests).
void set_app_name(std::string name);

// HOME when set and not empty, else the user database's home of the real user.
std::optional<std::filesystem::path> home_folder();

// The configuration folder with `name` appended as a path component; the empty
// name gives the folder itself with a trailing "/". Empty without a home folder.
std::filesystem::path config_folder_path(std::string_view name);

// The file of one record: the folder joined with APP_NAME, the suffix and ".toml".
std::filesystem::path config_file_path(std::string_view suffix);

// The path with ".toml" added; a name that already has an extension keeps it (A.B -> A.B.toml).
std::filesystem::path add_toml_extension(const std::filesystem::path& path);

std::filesystem::path log_folder_path();

// Endpoints of the root service ("_service" and "_uinput_*") share one folder
// that every user may pass through to reach the sockets; every other endpoint
// lives in a folder of its user's alone. Listeners set these modes and clients
// require them, together with the owner.
bool ipc_postfix_is_service_scoped(std::string_view postfix);
inline constexpr uint32_t kServiceIpcFolderMode = 0711;
inline constexpr uint32_t kUserIpcFolderMode = 0700;
inline constexpr uint32_t kServiceIpcSocketMode = 0666;
inline constexpr uint32_t kUserIpcSocketMode = 0600;

// "/tmp/<APP_NAME>-service" for "_service" and "_uinput_*", else "/tmp/<APP_NAME>-<uid>".
std::string ipc_socket_folder(uint32_t uid, std::string_view postfix);

// The socket of one endpoint for the effective user: folder + "/ipc" + postfix.
std::string ipc_socket_path(std::string_view postfix);

}  // namespace zev_common::config
