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

#include <nlohmann/json.hpp>

#include "zev_common/base64.h"
#include "zev_common/config/paths.h"
#include "zev_common/config/settings_maps.h"
#include "zev_common/logger.h"
#include "zev_common/signed_message.h"
#include "zev_common/utf8_text.h"

#ifndef AMBERLYN_CUSTOM_SETTINGS_KEY
#define AMBERLYN_CUSTOM_SETTINGS_KEY "MqjPalciGg22z+qJhe3IZCIaVwf7a8OmZLLmejQk818="
#endif

namespace common {
namespace {

namespace fs = std::filesystem;
using zev_common::config::OptionMap;
using zev_common::config::SettingsMap;

constexpr std::string_view kLogTarget = "service::common";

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

const KeyTables& key_tables() {
  static const KeyTables tables;
  return tables;
}

// The path of the running executable, as the system reports it.
std::optional<fs::path> running_executable(const CustomClientSettings& settings) {
  if (!settings.executable.empty()) return settings.executable;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::optional<std::string> read_text_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  std::array<char, 4096> chunk;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0 || !zev_common::is_valid_utf8(text)) return std::nullopt;
      return text;
    }
    text.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string builtin_custom_settings_key() {
  return AMBERLYN_CUSTOM_SETTINGS_KEY;
}

bool is_valid_app_name(std::string_view name) {
  if (name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos) {
    return false;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
    // U+0080..U+009F, the second block of control characters.
    if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      return false;
    }
  }
  return true;
}

void load_custom_client_config(const CustomClientSettings& settings) {
  const auto exe = running_executable(settings);
  if (!exe || !exe->has_parent_path()) return;
  const fs::path path = exe->parent_path() / "../Resources" / "custom.txt";
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  const auto text = read_text_file(path);
  if (!text) {
    ZEV_ERROR(kLogTarget, "Failed to read custom client config");
    return;
  }
  apply_custom_client_config(zev_common::trim_white_space(*text), settings);
}

void apply_custom_client_config(std::string_view text, const CustomClientSettings& settings) {
  const auto signed_message = zev_common::base64_decode(text);
  if (!signed_message) {
    ZEV_ERROR(kLogTarget, "Failed to decode custom client config");
    return;
  }
  const auto key = zev_common::base64_decode(settings.public_key);
  if (!key || key->size() != crypto_sign_PUBLICKEYBYTES) {
    ZEV_ERROR(kLogTarget, "Failed to parse public key of custom client");
    return;
  }
  const auto message =
      zev_common::open_signed(*signed_message, std::span<const uint8_t, 32>(key->data(), 32));
  if (!message) {
    ZEV_ERROR(kLogTarget, "Failed to dec custom client config");
    return;
  }

  nlohmann::json config = nlohmann::json::parse(message->begin(), message->end(), nullptr, false);
  if (config.is_discarded() || !config.is_object()) {
    ZEV_ERROR(kLogTarget, "Failed to parse custom client config");
    return;
  }

  if (auto it = config.find("app-name"); it != config.end()) {
    if (it->is_string()) {
      // The name becomes folder, socket and property-list names: a name that
      // could leave its folder or break a line keeps the built-in one.
      const auto& name = it->get_ref<const std::string&>();
      if (is_valid_app_name(name)) {
        zev_common::config::set_app_name(name);
      } else {
        ZEV_ERROR(kLogTarget, "Invalid app-name in custom client config");
      }
    }
    config.erase(it);
  }
  if (auto it = config.find("default-settings"); it != config.end()) {
    apply_custom_settings(*it, false);
    config.erase(it);
  }
  if (auto it = config.find("override-settings"); it != config.end()) {
    apply_custom_settings(*it, true);
    config.erase(it);
  }
  for (const auto& [name, value] : config.items()) {
    if (value.is_string()) {
      zev_common::config::PRESET_SETTINGS().insert(name, value.get<std::string>());
    }
  }
}

void apply_custom_settings(const nlohmann::json& settings, bool override) {
  namespace cfg = zev_common::config;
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
          if (!settings.is_object()) return;
          const std::array<std::pair<const KeyTable*, OptionMap*>, 4> targets = {{
              {&tables.display, &display_map},
              {&tables.local, &local_map},
              {&tables.server, &option_map},
              {&tables.builtin, &builtin_map},
          }};
          // Members come in ascending byte order of their names.
          for (const auto& [name, value] : settings.items()) {
            if (!value.is_string()) continue;
            const auto& text = value.get_ref<const std::string&>();
            bool matched = false;
            for (const auto& [table, map] : targets) {
              if (auto key = table->find(name); key != table->end()) {
                map->insert_or_assign(key->second, text);
                matched = true;
                break;
              }
            }
            if (matched) continue;
            const std::string hyphens = replace_char(name, '_', '-');
            const std::string underscores = replace_char(hyphens, '-', '_');
            for (const auto& [table, map] : targets) {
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

bool is_installed_in_applications(const CustomClientSettings& settings) {
  const auto exe = running_executable(settings);
  if (!exe || !zev_common::is_valid_utf8(exe->native())) return false;
  return exe->native().starts_with("/Applications/" + get_app_name() + ".app");
}

}  // namespace common
