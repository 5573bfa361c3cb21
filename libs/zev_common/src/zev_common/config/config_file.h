#pragma once
// Reading and writing whole configuration files. Loading falls back to the
// record's default; storing writes a temporary file beside the target and
// renames it over the target, so readers see the old or the new text whole.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "zev_common/config/paths.h"
#include "zev_common/result.h"

namespace zev_common::config {

// Failure texts of the load and store procedures.
inline constexpr std::string_view kBadTomlData = "Bad TOML data";
inline constexpr std::string_view kFailedCreateDirectory = "Failed to create directory";
inline constexpr std::string_view kFailedLoadFile = "Failed to load configuration file";
inline constexpr std::string_view kFailedSerialize =
    "Failed to serialize configuration data into TOML";
inline constexpr std::string_view kFailedWriteFile = "Failed to write configuration file";
inline constexpr std::string_view kFailedReadFile = "Failed to read configuration file";
inline constexpr std::string_view kFailedOpenFile = "Failed to open configuration file";
inline constexpr std::string_view kFailedSetPermissions =
    "Failed to set configuration file permissions";
inline constexpr std::string_view kFolderNotOwned = "Configuration folder is not the user's own";

// The longest configuration file read; the store's records stay far below it.
inline constexpr std::size_t kMaxConfigFileSize = 8 * 1024 * 1024;

// The whole file as UTF-8 text. A missing file fails with ErrorKind::NotFound;
// other open failures with kFailedLoadFile, as does a link in the file's place;
// anything but a regular file (a FIFO or a device is never waited on), a file
// longer than kMaxConfigFileSize, read errors and text that is not UTF-8 with
// kFailedReadFile (kind InvalidData for the latter). The first read of a path in a process removes
// the stale temporaries of the file first (remove_stale_temporaries).
Result<std::string> read_config_text(const std::filesystem::path& path);

// Removes the temporary files that writers of `target` left beside it when
// they died before renaming them into place: regular files of this user's
// named as write_config_file names them, whose writing process no longer runs.
void remove_stale_temporaries(const std::filesystem::path& target);

// Succeeds when `folder` is a directory owned by the effective user (a link
// in its place is followed); else kFolderNotOwned and the path.
Status check_config_folder(const std::filesystem::path& folder);

// Parses TOML text (a leading byte-order mark is skipped); kBadTomlData on failure.
Result<toml::table> parse_config_toml(std::string_view text);

// read_config_text and parse_config_toml together.
Result<toml::table> read_config_toml(const std::filesystem::path& path);

// The text of a string node; empty for a missing node or one of another kind.
std::string toml_text_or_empty(const toml::node* node);

// An entry of a map or list that a decoder left out because its value was of
// the wrong kind; the rest of the map stays.
struct DroppedEntry {
  std::string name;       // as logged: "Option 'lang'", "Favourite 2"
  std::string_view kind;  // the kind it should have been: "a text", "a boolean"
};
using DroppedEntries = std::vector<DroppedEntry>;

// Logs each entry as "<name> in '<path>' is not <kind>; ignored" and, when there
// is one, keeps the file aside: the next store writes the record without them.
void report_dropped_entries(const std::filesystem::path& path, const DroppedEntries& dropped);

// Load procedure: the record decoded from the file of `suffix`, or `fallback`.
// A missing file is silent; any other failure is logged with the path, and a
// file whose content could not be used is copied aside first (see keep_aside).
// Entries that the decoder drops are reported (report_dropped_entries).
template <typename T>
T load_config_record(
    std::string_view suffix,
    const std::function<Result<T>(const toml::table&, DroppedEntries&)>& decode, T fallback);

// Copies an unusable configuration file to the first free one of "<path>.bak",
// "<path>.bak.1", ... (mode 0600, ten at most) so that the next store does not
// destroy what it held; a copy with the same content already kept is enough.
// Logs where the copy went.
void keep_unreadable_file_aside(const std::filesystem::path& path, std::string_view reason);

// Write procedure for one target path: parent folders (which must then be the
// user's own, check_config_folder; below HOME each is made and opened without
// following a link unless the link and the folder holding it are the user's
// own), a temporary file created in the opened folder exclusively without
// following links, mode 0600, data synced, renamed over the target. Fails with the texts above ("Bad configuration directory: ..."
// for a target without a parent folder).
Status write_config_file(const std::filesystem::path& target, std::string_view text);

// write_config_file for the file of `suffix` (config_file_path).
Status store_config_file(std::string_view suffix, std::string_view text);

// store_config_file that logs a failure as "Failed to store <suffix> config: <text>".
void store_config_file_logged(std::string_view suffix, std::string_view text);

// Renames the temporary file onto the target; an existing target is replaced atomically.
Status replace_config_file(const std::filesystem::path& temporary,
                           const std::filesystem::path& target);

// Logs "Failed to load config '<path>': <error>" at error level.
void log_load_failure(const std::filesystem::path& path, const Error& error);

// --- implementation of the template ---

template <typename T>
T load_config_record(
    std::string_view suffix,
    const std::function<Result<T>(const toml::table&, DroppedEntries&)>& decode, T fallback) {
  const auto path = config_file_path(suffix);
  auto table = read_config_toml(path);
  if (!table) {
    if (table.error().kind == ErrorKind::NotFound) return fallback;
    log_load_failure(path, table.error());
    if (table.error().message != kFailedLoadFile) {
      keep_unreadable_file_aside(path, table.error().message);
    }
    return fallback;
  }
  DroppedEntries dropped;
  auto record = decode(*table, dropped);
  if (!record) {
    log_load_failure(path, record.error());
    keep_unreadable_file_aside(path, record.error().message);
    return fallback;
  }
  report_dropped_entries(path, dropped);
  return std::move(*record);
}

}  // namespace zev_common::config
