// Options, identity and the start-up calls of every window.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "corvalis_core/test_interface.h"
#include "zev_common/config/config.h"
#include "zev_common/config/local_config.h"
#include "zev_common/config/options.h"
#include "zev_common/config/paths.h"
#include "zev_common/config/platform.h"
#include "zev_common/config/settings_maps.h"
#include "english_texts.h"
#include "main_api.h"
#include "server_link.h"
#include "zev_common/password_security/password_security.h"
#include "string_map_file.h"
#include "wire_api.h"

namespace corvalis_core {
namespace cfg = zev_common::config;

namespace {

// The defaults of new sessions that the user chose; one file beside the other records.
std::mutex g_user_default_mutex;

std::filesystem::path user_default_path() { return cfg::config_file_path("_default"); }

// What the window hands over at start-up; kept for the life of the process.
struct DeviceFacts {
  std::mutex mutex;
  std::string id;
  std::string name;
  std::string app_dir;
  std::string home;  // empty: the user's home folder
};
DeviceFacts& device_facts() {
  static DeviceFacts facts;
  return facts;
}
void set_fact(std::string DeviceFacts::*field, std::string value) {
  DeviceFacts& facts = device_facts();
  std::lock_guard lock(facts.mutex);
  facts.*field = std::move(value);
}

}  // namespace

std::string user_default_option(std::string_view key) {
  std::lock_guard lock(g_user_default_mutex);
  TextRecord record = load_text_record(user_default_path());
  auto it = record.fields.find(key);
  if (it != record.fields.end()) return it->second;
  if (auto preset = cfg::DEFAULT_DISPLAY_SETTINGS().get(key); preset && !preset->empty()) return *preset;
  // What a new session starts with where nothing is stored: the settings page shows these as the
  // defaults, where it ticked nothing.
  static constexpr std::pair<std::string_view, std::string_view> kSessionDefaults[] = {
      {"view_style", "original"}, {"scroll_style", "scrollauto"}, {"image_quality", "balanced"},
      {"codec-preference", "auto"}};
  for (const auto& [name, value] : kSessionDefaults)
    if (name == key) return std::string(value);
  return "";
}

std::string device_name() {
  DeviceFacts& facts = device_facts();
  std::lock_guard lock(facts.mutex);
  return facts.name;
}

void forget_device_facts() {
  DeviceFacts& facts = device_facts();
  std::lock_guard lock(facts.mutex);
  facts.id.clear();
  facts.name.clear();
  facts.app_dir.clear();
  facts.home.clear();
}

namespace api {

void main_get_option(Reply<std::string> reply, std::string key) { reply.ok(cfg::get_option(key)); }

SyncResult<std::string> main_get_option_sync(std::string key) { return cfg::get_option(key); }

void main_set_option(Reply<Unit> reply, std::string key, std::string value) {
  cfg::set_option(key, value);
  // The user's server process keeps the root service's copy of the options in step.
  send_options_to_server();
  reply.ok();
}

void main_get_options(Reply<std::string> reply) {
  nlohmann::json options = nlohmann::json::object();
  for (const auto& [key, value] : cfg::get_options()) options[key] = value;
  reply.ok(options.dump());
}

SyncResult<std::string> main_get_local_option(std::string key) { return cfg::get_local_option(key); }

void main_set_local_option(Reply<Unit> reply, std::string key, std::string value) {
  cfg::set_local_option(key, value);
  reply.ok();
}

SyncResult<std::string> get_local_ui_option(std::string k) {
  return cfg::LOCAL_CONFIG().read([&](const cfg::LocalConfig& c) {
    auto it = c.ui_options.find(k);
    return it == c.ui_options.end() ? std::string() : it->second;
  });
}

void set_local_ui_option(Reply<Unit> reply, std::string k, std::string v) {
  cfg::LOCAL_CONFIG().write([&](cfg::LocalConfig& c) {
    auto it = c.ui_options.find(k);
    if (v.empty()) {
      if (it == c.ui_options.end()) return;
      c.ui_options.erase(it);
    } else {
      if (it != c.ui_options.end() && it->second == v) return;
      c.ui_options.insert_or_assign(k, v);
    }
    cfg::store_local_config(c);
  });
  reply.ok();
}

SyncResult<std::string> get_local_kb_layout_type() {
  return cfg::LOCAL_CONFIG().read([](const cfg::LocalConfig& c) { return c.kb_layout_type; });
}

void set_local_kb_layout_type(Reply<Unit> reply, std::string kbLayoutType) {
  cfg::LOCAL_CONFIG().write([&](cfg::LocalConfig& c) {
    if (c.kb_layout_type == kbLayoutType) return;
    c.kb_layout_type = kbLayoutType;
    cfg::store_local_config(c);
  });
  reply.ok();
}

SyncResult<std::string> main_get_user_default_option(std::string key) { return user_default_option(key); }

void main_set_user_default_option(Reply<Unit> reply, std::string key, std::string value) {
  {
    std::lock_guard lock(g_user_default_mutex);
    TextRecord record = load_text_record(user_default_path());
    set_or_erase(record.fields, key, value);
    if (!store_text_record(user_default_path(), record)) return reply.fail("STORE", "the default options were not stored");
  }
  reply.ok();
}

SyncResult<std::string> main_get_buildin_option(std::string key) {
  return cfg::BUILTIN_SETTINGS().get(key).value_or("");
}

// The bindings the UI seeds on the first switch-on; this core matches no keys itself, so a reload
// has nothing to re-read.
SyncResult<std::string> main_get_default_keyboard_shortcuts() {
  return test::simulated_machine().default_keyboard_shortcuts;
}

SyncResult<Unit> main_reload_keyboard_shortcuts() { return Unit{}; }

SyncResult<bool> main_is_option_fixed(std::string key) {
  return cfg::OVERRIDE_SETTINGS().contains(key) || cfg::OVERRIDE_LOCAL_SETTINGS().contains(key) ||
         cfg::OVERRIDE_DISPLAY_SETTINGS().contains(key);
}

void main_get_my_id(Reply<std::string> reply) { reply.ok(cfg::get_id()); }

void main_get_uuid(Reply<std::string> reply) {
  auto uuid = cfg::config_platform().platform_uuid();
  reply.ok(uuid ? *uuid : std::string());
}

void main_get_temporary_password(Reply<std::string> reply) {
  reply.ok(zev_common::password_security::get_temporary_password());
}

void main_update_temporary_password(Reply<Unit> reply) {
  zev_common::password_security::update_temporary_password();
  reply.ok();
}

// The simulated rendezvous link is up ("ready") unless a test says otherwise. The video
// connections are the scripted incoming ones that were let in and show this screen (not a file
// transfer, camera, terminal or port forward, nor ended), plus those a test sets directly.
void main_get_connect_status(Reply<std::string> reply) {
  const auto& machine = test::simulated_machine();
  int video = machine.video_conn_count;
  for (const auto& client : test::incoming_connections()) {
    const bool shows_screen = !client.value("is_file_transfer", false) && !client.value("is_view_camera", false) &&
                              !client.value("is_terminal", false) && client.value("port_forward", "").empty();
    video += client.value("authorized", false) && shows_screen && !client.value("disconnected", false);
  }
  nlohmann::json status = {{"status_num", machine.connect_status}, {"video_conn_count", video}};
  reply.ok(status.dump());
}

void main_get_app_name(Reply<std::string> reply) { reply.ok(cfg::APP_NAME()); }

SyncResult<std::string> main_get_app_name_sync() { return cfg::APP_NAME(); }

// Links of the application's own scheme: its name in lower case, as the
// system registers it for this application.
SyncResult<std::string> main_uri_prefix_sync() {
  std::string scheme = cfg::APP_NAME();
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme + "://";
}

void main_get_langs(Reply<std::string> reply) { reply.ok(nlohmann::json::array({{"en", "English"}}).dump()); }

// English alone, whatever the locale: a key that is a name gets its text from
// the table, a key that is English text is its own.
SyncResult<std::string> translate(std::string name, std::string) {
  if (auto text = english_text(name)) return std::move(*text);
  return name;
}

void main_device_id(Reply<Unit> reply, std::string id) {
  set_fact(&DeviceFacts::id, std::move(id));
  reply.ok();
}

void main_device_name(Reply<Unit> reply, std::string name) {
  set_fact(&DeviceFacts::name, std::move(name));
  reply.ok();
}

void main_set_home_dir(Reply<Unit> reply, std::string home) {
  set_fact(&DeviceFacts::home, std::move(home));
  reply.ok();
}

void main_get_home_dir(Reply<std::string> reply) {
  std::string home;
  {
    DeviceFacts& facts = device_facts();
    std::lock_guard lock(facts.mutex);
    home = facts.home;
  }
  if (home.empty()) home = cfg::home_folder().value_or(std::filesystem::path()).string();
  reply.ok(home);
}

void main_init(Reply<Unit> reply, std::string appDir, std::string) {
  set_fact(&DeviceFacts::app_dir, std::move(appDir));
  reply.ok();
}

}  // namespace api
}  // namespace corvalis_core
