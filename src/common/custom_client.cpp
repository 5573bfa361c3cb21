/*
 * Loads a signed settings file and spreads its contents over the process-wide configuration. The
 * text is decoded from Base64, its signature is opened with the public key, and the JSON inside is
 * read to its end into a CustomConfig before the first global changes, so a file that fails on the
 * way leaves the process as it was. After that the application name is set, the default and then
 * the override settings are sorted into the option maps by key tables, and the remaining text
 * members go to the preset map. Code that derives paths from the application name has to run after
 * this.
 */
#include "common/custom_client.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <optional>
#include <system_error>
#include <vector>


#include "common/common_log.h"
#include "zev_common/base64.h"
#include "zev_common/config/paths.h"
#include "zev_common/config/settings_maps.h"
#include "zev_common/json/json_record.h"
#include "zev_common/logger.h"
#include "zev_common/signed_message.h"
#include "zev_common/utf8_text.h"

#ifndef AMBERLYN_CUSTOM_SETTINGS_KEY
// Used when the build does not define the macro itself. The value has to be Base64 text of 32
// bytes, or apply_custom_client_config refuses every file before it looks at the signature.
#define AMBERLYN_CUSTOM_SETTINGS_KEY "MqjPalciGg22z+qJhe3IZCIaVwf7a8OmZLLmejQk818="
#endif

namespace common {
namespace {

namespace fs = std::filesystem;
using zev_common::config::OptionMap;
using zev_common::config::SettingsMap;

// Option keys as the program spells them, per target map. A settings member
// matches a key when its name equals the key with every "_" replaced by "-".
constexpr std::array kDisplayKeys = {
    "view_only", "show_monitors_toolbar", "collapse_toolbar", "show_remote_cursor",
    "follow_remote_cursor", "follow_remote_window", "zoom-cursor", "show_quality_monitor",
    "disable_audio", "enable-file-copy-paste", "disable_clipboard", "lock_after_session_end",
    "privacy_mode", "touch-mode", "i444", "reverse_mouse_wheel", "swap-left-right-mouse",
    "displays_as_individual_windows", "use_all_my_displays_for_the_remote_session", "view_style",
    "terminal-persistent", "keyboard_mode", "scroll_style", "edge-scroll-edge-thickness",
    "image_quality", "custom_image_quality", "custom-fps", "codec-preference",
    "sync-init-clipboard", "trackpad-speed",
};

// Matching changes "_" to "-" but keeps upper and lower case, so "hideAbTagsPanel" is found only
// when a member spells it with the same capitals.
constexpr std::array kLocalKeys = {
    "theme", "lang", "enable-confirm-closing-tabs", "enable-open-new-connections-in-tabs",
    "use-texture-render", "allow-d3d-render", "sync-ab-with-recent-sessions", "sync-ab-tags",
    "filter-ab-by-intersection", "remote-menubar-drag-left", "remote-menubar-drag-right",
    "hideAbTagsPanel", "remoteMenubarState", "peer-sorting", "peer-tab-index", "peer-tab-order",
    "peer-tab-visible", "peer-card-ui-type", "current-ab-name", "disable-floating-window",
    "floating-window-size", "floating-window-untouchable", "floating-window-transparency",
    "floating-window-svg", "keep-screen-on", "keep-awake-during-outgoing-sessions",
    "disable-group-panel", "disable-discovery-panel", "pre-elevate-service",
    "allow-remote-cm-modification", "allow-sync-clipboard-between-sessions",
    "enable-check-update", "printer-incomming-job-action", "allow-printer-auto-print",
    "printer-selected-name", "allow-auto-record-outgoing", "hide-recording-button",
    "video-save-directory", "enable-tcp-punch", "enable-udp-punch", "enable-ipv6-punch",
    "enable-port-forward-mux", "enable-webrtc", "relay-fallback-delay", "touch-mode",
    "show-virtual-mouse", "show-virtual-joystick", "enable-ui-http-on-core", "allow-ask-for-note",
};

constexpr std::array kServerOptionKeys = {
    "access-mode", "enable-keyboard", "enable-clipboard", "enable-file-transfer", "enable-camera",
    "enable-terminal", "enable-remote-printer", "enable-audio", "enable-tunnel",
    "enable-remote-restart", "enable-record-session", "enable-block-input",
    "enable-privacy-mode", "allow-scope-violation-close", "allow-scope-violation-alarm",
    "allow-remote-config-modification", "allow-numeric-one-time-password",
    "enable-lan-discovery", "direct-server", "direct-access-port", "whitelist", "id-whitelist",
    "allow-auto-disconnect", "auto-disconnect-timeout", "allow-only-conn-window-open",
    "allow-auto-record-incoming", "windows-service-video-save-directory", "enable-abr",
    "allow-remove-wallpaper", "allow-always-software-render", "enable-hwcodec", "approve-mode",
    "verification-method", "temporary-password-length", "proxy-url", "proxy-username",
    "proxy-password", "custom-rendezvous-server", "api-server",
    "api-idle-heartbeat-interval-seconds", "key", "allow-websocket", "websocket-port",
    "preset-address-book-name", "preset-address-book-tag", "preset-address-book-alias",
    "preset-address-book-password", "preset-address-book-note", "preset-device-username",
    "preset-device-name", "preset-note", "enable-directx-capture",
    "enable-android-software-encoding-half-scale", "enable-trusted-devices",
    "trusted-device-expiration-days", "relay-server", "ice-servers", "disable-udp",
    "allow-insecure-tls-fallback", "keep-awake-during-incoming-sessions", "allow-auto-update",
    "allow-kcp-congestion-control", "allow-webrtc-congestion-control", "allow-drm-capture",
};

// These keys have a single map instead of a default and an override one, so a key given in both
// settings objects ends with the override value.
constexpr std::array kBuiltinKeys = {
    "display-name", "avatar", "preset-device-group-name", "preset-user-name",
    "preset-strategy-name", "remove-preset-password-warning", "hide-general-settings",
    "hide-security-settings", "hide-network-settings", "hide-server-settings",
    "hide-proxy-settings", "hide-remote-printer-settings", "hide-websocket-settings",
    "hide-stop-service", "hide-account-password-login", "hide-toolbar-os-password",
    "hide-toolbar-send-clipboard-keystrokes", "hide-toolbar-view-camera", "hide-toolbar-terminal",
    "hide-toolbar-tcp-tunneling", "hide-toolbar-switch-sides", "hide-toolbar-screenshot",
    "hide-toolbar-voice-call", "hide-toolbar-display-settings", "hide-toolbar-keyboard-settings",
    "hide-username-on-card", "hide-help-cards", "default-connect-password", "hide-tray",
    "one-way-clipboard-redirection", "allow-logon-screen-password", "allow-deep-link-password",
    "allow-deep-link-server-settings", "one-way-file-transfer", "allow-https-21114",
    "allow-hostname-as-id", "register-device", "hide-powered-by-me", "main-window-always-on-top",
    "file-transfer-max-files", "disable-change-permanent-password", "disable-change-id",
    "disable-unlock-pin", "use-raw-tcp-for-api", "enable-perm-change-in-accept-window",
    "hide-elevate-button-in-accept-window", "allow-command-line-settings-when-settings-disabled",
    "quit-button-text",
};

std::string replace_char(std::string text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
  return text;
}

// Matching form ("_" -> "-") of every key of one table, pointing back to the key.
using KeyTable = std::map<std::string, std::string, std::less<>>;

// The table maps "view-only" to "view_only": the left side is what a member's name is compared
// with, the right side is the spelling under which its value is stored. Should two keys of one
// list share a matching form, emplace keeps the first.
template <std::size_t N>
KeyTable prepare(const std::array<const char*, N>& keys) {
  KeyTable table;
  for (const char* key : keys) table.emplace(replace_char(key, '_', '-'), key);
  return table;
}

struct KeyTables {
  KeyTable display = prepare(kDisplayKeys);
  KeyTable local = prepare(kLocalKeys);
  KeyTable server = prepare(kServerOptionKeys);
  KeyTable builtin = prepare(kBuiltinKeys);
};

// Built at the first call and never changed afterwards, so the references and iterators taken into
// the tables stay valid without a lock.
const KeyTables& key_tables() {
  static const KeyTables tables;
  return tables;
}

// The path of the running executable, as the system reports it.
std::optional<fs::path> running_executable(const CustomClientSettings& settings) {
  // A path given in the settings wins and is not checked here; callers that need the file find out
  // when they open it.
  if (!settings.executable.empty()) return settings.executable;
  // With the error code the call reports a failure through ec instead of throwing, and the failure
  // becomes an empty result.
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

// Gives the whole file, an empty text for an empty file, or nothing when opening or reading fails.
// UTF-8 is checked on the complete text, because a character can lie across the border of two
// chunks.
std::optional<std::string> read_text_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  std::array<char, 4096> chunk;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    // A signal interrupted the read before any byte arrived, so the same read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      // A count of 0 is the end of the file and a negative one a failed read; a partly read text
      // is dropped, not returned.
      if (n < 0 || !zev_common::is_valid_utf8(text)) return std::nullopt;
      return text;
    }
    text.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

namespace json = zev_common::json;

// What a custom client's configuration sets. Members of other types are
// ignored, as are those in the settings objects; a member given twice counts
// with its last value.
struct CustomConfig {
  std::optional<std::string> app_name;
  // Nothing when the member is absent or its last value is not an object. An empty object gives an
  // empty map, which has the same effect when applied.
  std::optional<TextMembers> default_settings;
  std::optional<TextMembers> override_settings;
  TextMembers presets;  // every other text member
};

// One value: a text, or nothing for any other value, which is skipped. A
// lone surrogate or a number beyond the double range anywhere refuses it.
json::ReadResult<std::optional<std::string>> read_text_or_skip(json::JsonReader& r) {
  // Peeking leaves the token in the reader, so that skip_value or read_value below still sees the
  // value from its start.
  auto next = r.peek();
  if (!next) return std::unexpected(std::move(next.error()));
  if ((*next)->kind != json::TokenKind::String) {
    ZEV_JSON_TRY(json::skip_value(r, true));
    // This is success without a text. Callers have to keep it apart from the error result, which
    // ends the reading of the whole document.
    return std::nullopt;
  }
  std::string text;
  ZEV_JSON_TRY(json::read_value(r, text));
  return text;
}

// Reads the members of an object, the object's `{` already read, calling
// `member(name)` for each to read its value.
template <class Member>
json::ReadStatus read_members(json::JsonReader& r, Member member) {
  // Each call of `member` has to consume exactly one value; otherwise the next token taken as a
  // name would be part of that value.
  while (true) {
    auto key = r.next();
    if (!key) return std::unexpected(std::move(key.error()));
    if (key->kind == json::TokenKind::ObjectEnd) return {};
    if (key->lone_surrogate) {
      return std::unexpected(r.error_at(json::ReadErrorKind::Syntax, "lone surrogate in a string", *key));
    }
    ZEV_JSON_TRY(member(std::string(key->text)));
  }
}

// Sets `out` to the text members of an object, or to nothing for any other value.
json::ReadStatus read_settings(json::JsonReader& r, std::optional<TextMembers>& out) {
  auto next = r.peek();
  if (!next) return std::unexpected(std::move(next.error()));
  if ((*next)->kind != json::TokenKind::ObjectBegin) {
    // The last value counts even when it is no object: {"default-settings": {"a": "x"},
    // "default-settings": 5} ends with no default settings.
    out.reset();
    return json::skip_value(r, true);
  }
  (void)r.next();
  // Collected apart from `out`, so an error midway leaves `out` untouched, and a second object
  // under the same name replaces the first instead of being merged with it.
  TextMembers members;
  ZEV_JSON_TRY(read_members(r, [&](std::string name) -> json::ReadStatus {
    auto text = read_text_or_skip(r);
    if (!text) return std::unexpected(std::move(text.error()));
    if (*text) {
      members.insert_or_assign(std::move(name), std::move(**text));
    } else {
      // Removes what an earlier member of the same name left: {"a": "x", "a": 1} ends without "a".
      members.erase(name);
    }
    return {};
  }));
  out = std::move(members);
  return {};
}

// The configuration of a custom client: one JSON object and nothing after it.
std::optional<CustomConfig> read_custom_config(std::string_view text) {
  json::JsonReader r(text);
  auto open = r.next();
  if (!open || open->kind != json::TokenKind::ObjectBegin) return std::nullopt;
  CustomConfig config;
  auto read = read_members(r, [&](std::string name) -> json::ReadStatus {
    if (name == "default-settings") return read_settings(r, config.default_settings);
    if (name == "override-settings") return read_settings(r, config.override_settings);
    auto value = read_text_or_skip(r);
    if (!value) return std::unexpected(std::move(value.error()));
    if (name == "app-name") {
      // Assigned even when the value is no text, so a later "app-name": 1 clears a name read
      // before it.
      config.app_name = std::move(*value);
    } else if (*value) {
      config.presets.insert_or_assign(std::move(name), std::move(**value));
    } else {
      config.presets.erase(name);
    }
    return {};
  });
  // The finish check comes after the closing brace and refuses trailing content. Either failure
  // drops the whole configuration, including the members already read.
  if (!read || !r.finish()) return std::nullopt;
  return config;
}

}  // namespace

std::string builtin_custom_settings_key() {
  return AMBERLYN_CUSTOM_SETTINGS_KEY;
}

// Works on the bytes of UTF-8 text and lets an empty name pass. A ".." is refused anywhere, so
// "a..b" fails although it has no "/".
bool is_valid_app_name(std::string_view name) {
  if (name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos) {
    return false;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Where plain char is signed, a byte such as 0xC3 would be negative and count as below 0x20,
    // and every name with a non-ASCII letter would be refused.
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
    // U+0080..U+009F, the second block of control characters.
    if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      // U+0085 is C2 85 and ends here; U+00A9, C2 A9, lies above the block and passes.
      return false;
    }
  }
  return true;
}

void load_custom_client_config(const CustomClientSettings& settings) {
  const auto exe = running_executable(settings);
  if (!exe || !exe->has_parent_path()) return;
  // For /opt/app/bin/tool this is /opt/app/bin/../Resources/custom.txt, so the folder is a sibling
  // of the one that holds the executable.
  const fs::path path = exe->parent_path() / "../Resources" / "custom.txt";
  std::error_code ec;
  // Having no settings file is the normal case of a stock build and is not logged; a failed lookup
  // also ends here, since exists then gives false.
  if (!fs::exists(path, ec)) return;
  const auto text = read_text_file(path);
  if (!text) {
    ZEV_ERROR(kLogCommon, "Failed to read custom client config");
    return;
  }
  // White space around the text, such as a final newline from an editor, is not part of the Base64
  // data and has to go before decoding.
  apply_custom_client_config(zev_common::trim_white_space(*text), settings);
}

void apply_custom_client_config(std::string_view text, const CustomClientSettings& settings) {
  const auto signed_message = zev_common::base64_decode(text);
  if (!signed_message) {
    ZEV_ERROR(kLogCommon, "Failed to decode custom client config");
    return;
  }
  const auto key = zev_common::base64_decode(settings.public_key);
  // This check has to precede the span below, which has a fixed length of 32 and takes the pointer
  // without knowing how many bytes lie behind it.
  if (!key || key->size() != crypto_sign_PUBLICKEYBYTES) {
    ZEV_ERROR(kLogCommon, "Failed to parse public key of custom client");
    return;
  }
  // Gives the signed content only when the signature fits the key; from here on the bytes are the
  // JSON text without the signature.
  const auto message =
      zev_common::open_signed(*signed_message, std::span<const uint8_t, 32>(key->data(), 32));
  if (!message) {
    ZEV_ERROR(kLogCommon, "Failed to dec custom client config");
    return;
  }

  // The view borrows the bytes of `message`, while the config read from it owns its strings.
  auto config = read_custom_config(std::string_view(reinterpret_cast<const char*>(message->data()), message->size()));
  if (!config) {
    ZEV_ERROR(kLogCommon, "Failed to parse custom client config");
    return;
  }

  if (config->app_name) {
    // The name becomes folder, socket and property-list names: a name that
    // could leave its folder or break a line keeps the built-in one.
    if (is_valid_app_name(*config->app_name)) {
      zev_common::config::set_app_name(*config->app_name);
    } else {
      // Only the name is dropped here; the settings and presets below are still applied.
      ZEV_ERROR(kLogCommon, "Invalid app-name in custom client config");
    }
  }
  // Defaults go first because both calls write the built-in map, and unknown names reach it too:
  // the later override pass has to win there.
  if (config->default_settings) apply_custom_settings(*config->default_settings, false);
  if (config->override_settings) apply_custom_settings(*config->override_settings, true);
  for (const auto& [name, value] : config->presets) {
    zev_common::config::PRESET_SETTINGS().insert(name, value);
  }
}

void apply_custom_settings(const TextMembers& settings, bool override) {
  namespace cfg = zev_common::config;
  // `override` picks one of two maps for three of the targets; the fourth, the built-in map, is
  // the same in both cases.
  SettingsMap& display = override ? cfg::OVERRIDE_DISPLAY_SETTINGS() : cfg::DEFAULT_DISPLAY_SETTINGS();
  SettingsMap& local = override ? cfg::OVERRIDE_LOCAL_SETTINGS() : cfg::DEFAULT_LOCAL_SETTINGS();
  SettingsMap& options = override ? cfg::OVERRIDE_SETTINGS() : cfg::DEFAULT_SETTINGS();
  SettingsMap& builtin = cfg::BUILTIN_SETTINGS();
  const KeyTables& tables = key_tables();

  // All four maps change together; the locks are taken in one fixed order.
  display.write([&](OptionMap& display_map) {
    local.write([&](OptionMap& local_map) {
      options.write([&](OptionMap& option_map) {
        builtin.write([&](OptionMap& builtin_map) {
          // The order matters, since the search below stops at the first table that knows a name:
          // "touch-mode" is in the display and the local list and goes to the display map alone.
          const std::array<std::pair<const KeyTable*, OptionMap*>, 4> targets = {{
              {&tables.display, &display_map},
              {&tables.local, &local_map},
              {&tables.server, &option_map},
              {&tables.builtin, &builtin_map},
          }};
          // Members come in ascending byte order of their names.
          for (const auto& [name, text] : settings) {
            bool matched = false;
            for (const auto& [table, map] : targets) {
              // The name is looked up as given. "view-only" is found and stored as "view_only" in
              // the display map, while a member already spelled "view_only" is in no table and
              // takes the path for unknown names.
              if (auto key = table->find(name); key != table->end()) {
                map->insert_or_assign(key->second, text);
                matched = true;
                break;
              }
            }
            if (matched) continue;
            // An unknown name goes into all four maps in both spellings, so a reader of any of
            // them finds it: "a_b-c" is stored as "a-b-c" and "a_b_c", but not in its mixed form.
            const std::string hyphens = replace_char(name, '_', '-');
            const std::string underscores = replace_char(hyphens, '-', '_');
            for (const auto& [table, map] : targets) {
              // Existing entries are overwritten. Of "my-key" and "my_key" the second comes later,
              // as "-" sorts before "_", so its text ends up under both spellings.
              map->insert_or_assign(underscores, text);
              map->insert_or_assign(hyphens, text);
            }
          }
        });
      });
    });
  });
}

bool custom_client_in_use() {
  // Compared with this build's own name: a stock build is not a custom client.
  return zev_common::config::APP_NAME() != zev_common::config::kBuiltinAppName;
}

std::string get_app_name() {
  return zev_common::config::APP_NAME();
}

// Compares with the application name of the moment, so a renamed client gets the right answer only
// after its settings file has been loaded.
bool is_installed_in_applications(const CustomClientSettings& settings) {
  const auto exe = running_executable(settings);
  if (!exe || !zev_common::is_valid_utf8(exe->native())) return false;
  return exe->native().starts_with("/Applications/" + get_app_name() + ".app");
}

}  // namespace common
