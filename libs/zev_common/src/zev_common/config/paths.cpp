/*
 * Computes the folders, files and socket paths of the application from its current name and the
 * user's home. The name sits in one process-wide cell behind a shared mutex, and the path
 * functions read it anew, so a call to set_app_name affects paths computed later but not those
 * already handed out. Configuration files build on config_folder_path, while sockets live under
 * "/tmp" and need no home folder.
 */
#include "zev_common/config/paths.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "zev_common/config/platform.h"
#include "zev_common/utf8_text.h"

namespace zev_common::config {
namespace {

struct NameCell {
  std::shared_mutex lock;
  std::string value;
};

NameCell& app_name_cell() {
  static NameCell cell{{}, std::string(kBuiltinAppName)};
  return cell;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty, as it would match at every position and the loop
  // would not end.
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

}  // namespace

std::string ORG() {
  return std::string(kBuiltinOrg);
}

std::string APP_NAME() {
  auto& cell = app_name_cell();
  std::shared_lock guard(cell.lock);
  return cell.value;
}

void set_app_name(std::string name) {
  auto& cell = app_name_cell();
  std::unique_lock guard(cell.lock);
  cell.value = std::move(name);
}

std::optional<std::filesystem::path> home_folder() {
  // An empty HOME counts as unset; otherwise paths would become relative to the working directory.
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  auto home = config_platform().user_database_home();
  if (home && !home->empty()) return std::filesystem::path(*home);
  return std::nullopt;
}

std::filesystem::path config_folder_path(std::string_view name) {
  const auto home = home_folder();
  if (!home) return {};
  std::string folder;
  // Parts are joined with dots, empty ones are skipped and spaces turn into dashes: an application
  // called "My App" contributes "My-App".
  for (std::string part : {std::string(), ORG(), APP_NAME()}) {
    part = replace_all(std::move(part), " ", "-");
    if (part.empty()) continue;
    if (!folder.empty()) folder += '.';
    folder += part;
  }
  std::filesystem::path path = *home / "Library/Application Support" / folder;
  // The usual result lies under "Library/Preferences"; a path that is not valid UTF-8 keeps
  // "Library/Application Support".
  if (is_valid_utf8(path.native())) {
    path = replace_all(path.native(), "Application Support", "Preferences");
  }
  const std::filesystem::path component(name);
  // An absolute name replaces the folder altogether.
  if (component.is_absolute()) return component;
  std::string text = path.native();
  if (text.empty() || text.back() != '/') text += '/';
  text += name;
  return text;
}

std::filesystem::path add_toml_extension(const std::filesystem::path& path) {
  // Whether or not the name has an extension, ".toml" ends up appended to it.
  return std::filesystem::path(path.native() + ".toml");
}

std::filesystem::path config_file_path(std::string_view suffix) {
  const auto folder = config_folder_path(APP_NAME() + std::string(suffix));
  // Without this check a missing home would give the relative file name ".toml".
  if (folder.empty()) return {};
  return add_toml_extension(folder);
}

std::filesystem::path log_folder_path() {
  if (const auto home = home_folder()) return *home / ("Library/Logs/" + APP_NAME());
  const auto folder = config_folder_path("");
  if (folder.empty() || !folder.has_parent_path()) return {};
  return folder.parent_path() / "log";
}

bool ipc_postfix_is_service_scoped(std::string_view postfix) {
  return postfix == "_service" || postfix.starts_with("_uinput_");
}

// The uid is ignored for service endpoints, so processes of different users compute the same
// folder. For an application X and uid 501, "_service" gives "/tmp/X-service" and "_a" gives
// "/tmp/X-501".
std::string ipc_socket_folder(uint32_t uid, std::string_view postfix) {
  if (ipc_postfix_is_service_scoped(postfix)) {
    return "/tmp/" + APP_NAME() + "-service";
  }
  return "/tmp/" + APP_NAME() + "-" + std::to_string(uid);
}

std::string ipc_socket_path(std::string_view postfix) {
  return ipc_socket_folder(config_platform().effective_uid(), postfix) + "/ipc" +
         std::string(postfix);
}

}  // namespace zev_common::config
