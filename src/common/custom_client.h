#pragma once
// Custom-client settings and the application identity. A build can ship a
// signed settings file in its bundle that renames the application and fills
// the process-wide option maps; the service loads it once, first thing at
// start, so every name derived from the application name uses the new one.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>


namespace common {

// The Base64 text of the Ed25519 public key that verifies settings files (a
// build setting).
std::string builtin_custom_settings_key();

struct CustomClientSettings {
  // Base64 text of the Ed25519 public key that verifies the file's signature.
  std::string public_key = builtin_custom_settings_key();
  // The running executable; empty: the one the system reports.
  std::filesystem::path executable;
};

// Reads "../Resources/custom.txt" beside the running executable, when there is
// one, and applies it. Failures are logged and leave everything as it was.
void load_custom_client_config(const CustomClientSettings& settings = {});

// Verifies the trimmed file text (Base64 of a signed JSON object) and applies
// it to APP_NAME and the option maps. On any failure nothing is applied.
void apply_custom_client_config(std::string_view text, const CustomClientSettings& settings = {});

// The text members of one settings object, by name.
using TextMembers = std::map<std::string, std::string>;

// Sorts the text members of one settings object into the default maps
// (override false) or the forced ones (override true) and BUILTIN_SETTINGS.
void apply_custom_settings(const TextMembers& settings, bool override);

// Whether an application name may be used in paths, socket names and
// property lists: no "/", no "..", no control characters.
bool is_valid_app_name(std::string_view name);

// True when APP_NAME differs from the built-in name (or is empty).
bool custom_client_in_use();

// A copy of APP_NAME.
std::string get_app_name();

// Whether the running executable's path begins with
// "/Applications/" + APP_NAME + ".app" (leading bytes only); false when the
// path is unknown or not UTF-8.
bool is_installed_in_applications(const CustomClientSettings& settings = {});

}  // namespace common
