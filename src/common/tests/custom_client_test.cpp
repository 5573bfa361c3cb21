#include "common/custom_client.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zev_common/base64.h"
#include "config/config_test_support.h"
#include "zev_common/config/options.h"
#include "zev_common/config/paths.h"
#include "zev_common/config/settings_maps.h"
#include "zev_common/lib/process_runner.h"

namespace common {
namespace {

namespace fs = std::filesystem;
namespace cfg = zev_common::config;
using zev_common::base64_encode;

// A signing key pair made for one test; the private half never leaves memory.
class Signer {
 public:
  Signer() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
  }
  ~Signer() { sodium_memzero(secret_key_.data(), secret_key_.size()); }
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  std::string public_key() const { return base64_encode(public_key_); }

  // The signed message in combined form (signature, then message), unencoded.
  std::vector<uint8_t> sign_raw(std::string_view message) const {
    std::vector<uint8_t> out(message.size() + crypto_sign_BYTES);
    unsigned long long size = 0;
    crypto_sign(out.data(), &size, reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                secret_key_.data());
    out.resize(size);
    return out;
  }
  // The file text: Base64 of the signed message.
  std::string sign(std::string_view message) const { return base64_encode(sign_raw(message)); }

 private:
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret_key_{};
};

using MapSnapshot = std::map<std::string, std::map<std::string, std::string>>;

// Every map that the settings file can fill, by a short name.
MapSnapshot snapshot_maps() {
  const std::vector<std::pair<std::string, cfg::SettingsMap*>> maps = {
      {"default", &cfg::DEFAULT_SETTINGS()},
      {"override", &cfg::OVERRIDE_SETTINGS()},
      {"default_local", &cfg::DEFAULT_LOCAL_SETTINGS()},
      {"override_local", &cfg::OVERRIDE_LOCAL_SETTINGS()},
      {"default_display", &cfg::DEFAULT_DISPLAY_SETTINGS()},
      {"override_display", &cfg::OVERRIDE_DISPLAY_SETTINGS()},
      {"builtin", &cfg::BUILTIN_SETTINGS()},
      {"preset", &cfg::PRESET_SETTINGS()},
  };
  MapSnapshot out;
  for (const auto& [name, map] : maps) {
    auto& entries = out[name];
    for (auto& [key, value] : map->snapshot()) entries.emplace(key, value);
  }
  return out;
}

struct Entry {
  std::string map;
  std::string key;
  std::string value;
};

// One value under each of the keys in the four maps that defaults fill.
std::vector<Entry> in_every_default_map(const std::vector<std::string>& keys, const std::string& value) {
  std::vector<Entry> out;
  for (const char* map : {"default_display", "default_local", "default", "builtin"}) {
    for (const auto& key : keys) out.push_back({map, key, value});
  }
  return out;
}

// The maps as they are with no settings file, plus the given entries.
MapSnapshot maps_with(const std::vector<Entry>& entries) {
  cfg::reset_settings_maps();
  MapSnapshot out = snapshot_maps();
  for (const auto& entry : entries) out[entry.map].insert_or_assign(entry.key, entry.value);
  return out;
}

class CustomClientTest : public cfg::testing::ConfigTest {
 protected:
  CustomClientSettings settings() const {
    CustomClientSettings s;
    s.public_key = signer_.public_key();
    return s;
  }

  Signer signer_;
};

// ---------------------------------------------------------------------------
// The file's layers: every failure leaves the name and all maps untouched.

struct LayerCase {
  std::string name;
  std::function<std::string(const Signer&)> text;
  std::string error;  // empty: the file is applied
};

TEST_F(CustomClientTest, EachLayerOfTheFileIsCheckedBeforeAnythingIsApplied) {
  const std::string message = R"({"app-name":"Acme","password":"preset"})";
  Signer stranger;
  const std::vector<LayerCase> cases = {
      {"valid", [&](const Signer& s) { return s.sign(message); }, ""},
      {"json object followed by white space",
       [&](const Signer& s) { return s.sign(message + " \n\t"); }, ""},
      {"base64 broken over lines",
       [&](const Signer& s) {
         std::string text = s.sign(message);
         return text.insert(40, "\n");
       },
       "Failed to decode custom client config"},
      {"missing padding",
       [&](const Signer& s) {
         std::string text = s.sign(message);
         EXPECT_EQ(text.back(), '=');
         while (text.back() == '=') text.pop_back();
         return text;
       },
       "Failed to decode custom client config"},
      {"url-safe alphabet",
       [&](const Signer& s) {
         std::string text = s.sign(message);
         for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
         return text + "-_";
       },
       "Failed to decode custom client config"},
      {"text after the padding", [&](const Signer& s) { return s.sign(message) + "AAAA"; },
       "Failed to decode custom client config"},
      {"empty", [](const Signer&) { return std::string(); }, "Failed to dec custom client config"},
      {"shorter than a signature",
       [](const Signer&) { return base64_encode(std::vector<uint8_t>(63, 7)); },
       "Failed to dec custom client config"},
      {"signature only, zeros",
       [](const Signer&) { return base64_encode(std::vector<uint8_t>(64, 0)); },
       "Failed to dec custom client config"},
      {"signed with another key", [&](const Signer&) { return stranger.sign(message); },
       "Failed to dec custom client config"},
      {"message changed after signing",
       [&](const Signer& s) {
         auto raw = s.sign_raw(message);
         raw.back() = '}' ^ 1;
         return base64_encode(raw);
       },
       "Failed to dec custom client config"},
      {"json array", [](const Signer& s) { return s.sign(R"([{"app-name":"Acme"}])"); },
       "Failed to parse custom client config"},
      {"trailing text after the object", [&](const Signer& s) { return s.sign(message + " x"); },
       "Failed to parse custom client config"},
      {"two objects", [&](const Signer& s) { return s.sign(message + message); },
       "Failed to parse custom client config"},
      {"empty message", [](const Signer& s) { return s.sign(""); },
       "Failed to parse custom client config"},
      {"not utf-8", [](const Signer& s) { return s.sign("{\"app-name\":\"Ac\xFFme\"}"); },
       "Failed to parse custom client config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cfg::set_app_name("Amberlyn");
    cfg::reset_settings_maps();
    clear_log();
    apply_custom_client_config(c.text(signer_), settings());
    if (c.error.empty()) {
      EXPECT_EQ(cfg::APP_NAME(), "Acme");
      EXPECT_EQ(cfg::PRESET_SETTINGS().get("password"), "preset");
      EXPECT_EQ(logged("ERROR"), std::vector<std::string>{});
    } else {
      EXPECT_EQ(cfg::APP_NAME(), "Amberlyn");
      EXPECT_EQ(snapshot_maps(), maps_with({}));
      EXPECT_EQ(logged("ERROR"), std::vector<std::string>{c.error});
    }
  }
}

TEST_F(CustomClientTest, BuiltInKeyThatIsNotThirtyTwoBytesRefusesEveryFile) {
  for (const std::string& key : {std::string(), std::string("not base64!"),
                                base64_encode(std::vector<uint8_t>(31, 1)),
                                base64_encode(std::vector<uint8_t>(33, 1))}) {
    SCOPED_TRACE(key);
    clear_log();
    CustomClientSettings s;
    s.public_key = key;
    apply_custom_client_config(signer_.sign(R"({"app-name":"Acme"})"), s);
    EXPECT_EQ(cfg::APP_NAME(), "Amberlyn");
    EXPECT_EQ(logged("ERROR"), std::vector<std::string>{"Failed to parse public key of custom client"});
  }
  // A bad file is reported as such before the key is looked at.
  clear_log();
  CustomClientSettings s;
  s.public_key = "";
  apply_custom_client_config("%%%", s);
  EXPECT_EQ(logged("ERROR"), std::vector<std::string>{"Failed to decode custom client config"});
}

TEST_F(CustomClientTest, DefaultBuiltInKeyIsThirtyTwoBytesAndRefusesTestSignatures) {
  const auto key = zev_common::base64_decode(builtin_custom_settings_key());
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);
  clear_log();
  apply_custom_client_config(signer_.sign(R"({"app-name":"Acme"})"));
  EXPECT_EQ(cfg::APP_NAME(), "Amberlyn");
  EXPECT_EQ(logged("ERROR"), std::vector<std::string>{"Failed to dec custom client config"});
}

// ---------------------------------------------------------------------------
// What each member does.

struct EffectCase {
  std::string name;
  std::string json;
  std::string app_name;
  std::vector<Entry> entries;  // added to the maps as they are without a file
};

TEST_F(CustomClientTest, EachMemberLandsInItsMaps) {
  const std::vector<EffectCase> cases = {
      {"app name", R"({"app-name":"Acme Remote"})", "Acme Remote", {}},
      {"app name of another type is dropped", R"({"app-name":42})", "Amberlyn", {}},
      {"empty app name", R"({"app-name":""})", "", {}},
      {"the later of two app names counts", R"({"app-name":"One","app-name":"Two"})", "Two", {}},
      {"hyphenated display key goes to the display map under its own form",
       R"({"default-settings":{"view-only":"Y"}})",
       "Amberlyn",
       {{"default_display", "view_only", "Y"}}},
      {"underscored name matches no table and lands everywhere in both forms",
       R"({"default-settings":{"view_only":"Y"}})",
       "Amberlyn",
       in_every_default_map({"view_only", "view-only"}, "Y")},
      {"both spellings: the later in byte order decides",
       R"({"default-settings":{"view_only":"second","view-only":"first"}})",
       "Amberlyn",
       in_every_default_map({"view_only", "view-only"}, "second")},
      {"touch-mode stands in two tables; the display table takes it",
       R"({"override-settings":{"touch-mode":"Y"}})",
       "Amberlyn",
       {{"override_display", "touch-mode", "Y"}}},
      {"local, server and builtin keys, forced",
       R"({"override-settings":{"theme":"dark","approve-mode":"click","register-device":"N"}})",
       "Amberlyn",
       {{"override_local", "theme", "dark"},
        {"override", "approve-mode", "click"},
        {"builtin", "register-device", "N"}}},
      {"a default replaces a built-in default",
       R"({"default-settings":{"relay-server":"relay.example:21117","hideAbTagsPanel":"Y"}})",
       "Amberlyn",
       {{"default", "relay-server", "relay.example:21117"}, {"default_local", "hideAbTagsPanel", "Y"}}},
      {"name with other characters than hyphens and underscores",
       R"({"default-settings":{"x.y":"1"}})",
       "Amberlyn",
       in_every_default_map({"x.y"}, "1")},
      {"values of other types are ignored",
       R"({"default-settings":{"theme":true,"lang":1,"view-only":null,"i444":["Y"]}})",
       "Amberlyn",
       {}},
      {"settings that are not an object are ignored, not kept as presets",
       R"({"default-settings":"theme","override-settings":["x"]})",
       "Amberlyn",
       {}},
      {"other members with string values are presets",
       R"({"password":"s3cret","salt":"abc","number":7,"object":{"a":"b"},"flag":false})",
       "Amberlyn",
       {{"preset", "password", "s3cret"}, {"preset", "salt", "abc"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MapSnapshot expected = maps_with(c.entries);
    cfg::set_app_name("Amberlyn");
    cfg::reset_settings_maps();
    clear_log();
    apply_custom_client_config(signer_.sign(c.json), settings());
    EXPECT_EQ(cfg::APP_NAME(), c.app_name);
    EXPECT_EQ(snapshot_maps(), expected);
    EXPECT_EQ(logged("ERROR"), std::vector<std::string>{});
  }
}

TEST_F(CustomClientTest, ForcedAndDefaultValuesReachTheOptionLookup) {
  apply_custom_client_config(
      signer_.sign(R"({"default-settings":{"approve-mode":"password","register-device":"N"},)"
                   R"("override-settings":{"access-mode":"view","disable-unlock-pin":"Y"}})"),
      settings());
  EXPECT_EQ(cfg::get_option("approve-mode"), "password");
  EXPECT_EQ(cfg::get_option("access-mode"), "view");
  cfg::set_option("access-mode", "full");  // forced: never stored
  EXPECT_EQ(cfg::get_option("access-mode"), "view");
  EXPECT_TRUE(cfg::is_device_registration_disabled());
  EXPECT_TRUE(cfg::is_unlock_pin_disabled());
}

TEST_F(CustomClientTest, UnsafeApplicationNameKeepsTheBuiltInOneAndTheRestApplies) {
  const std::vector<std::string> names = {
      "../Amberlyn", "..", "Acme..Remote", "Acme/Remote", "/tmp/x", "Acme\nRemote",
      "Acme\tRemote", std::string("Acme\0Remote", 11), "Acme\x7FRemote", "Acme\xC2\x85Remote",
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    cfg::set_app_name("Amberlyn");
    cfg::reset_settings_maps();
    clear_log();
    nlohmann::json message = {{"app-name", name}, {"password", "p"}};
    apply_custom_client_config(signer_.sign(message.dump()), settings());
    EXPECT_EQ(cfg::APP_NAME(), "Amberlyn");
    EXPECT_FALSE(custom_client_in_use());
    EXPECT_EQ(cfg::PRESET_SETTINGS().get("password"), "p");
    EXPECT_EQ(logged("ERROR"), std::vector<std::string>{"Invalid app-name in custom client config"});
  }
  for (const char* name : {"Acme Remote", "Acme.Remote", "Äcme Ω", "Acme\xC2\xA0Remote"}) {
    EXPECT_TRUE(is_valid_app_name(name)) << name;
  }
}

// ---------------------------------------------------------------------------
// Identity.

TEST_F(CustomClientTest, StockBuildIsNoCustomClientAndARenamedOneIs) {
  EXPECT_FALSE(custom_client_in_use());
  EXPECT_EQ(get_app_name(), "Amberlyn");
  for (const char* name : {"Acme", "", "amberlyn", "Amberlyn "}) {
    cfg::set_app_name(name);
    EXPECT_TRUE(custom_client_in_use()) << '"' << name << '"';
    EXPECT_EQ(get_app_name(), name);
  }
}

TEST_F(CustomClientTest, InstalledInApplicationsComparesLeadingBytesOfTheExecutablePath) {
  struct Case {
    std::string app_name;
    std::string executable;
    bool installed;
  };
  const std::vector<Case> cases = {
      {"Amberlyn", "/Applications/Amberlyn.app/Contents/MacOS/service", true},
      {"Amberlyn", "/Applications/Amberlyn.app", true},
      {"Amberlyn", "/Applications/Amberlyn.app2/Contents/MacOS/service", true},
      {"Amberlyn", "/Applications/Amberlyn.ap/Contents/MacOS/service", false},
      {"Amberlyn", "/Applications/Other.app/Contents/MacOS/service", false},
      {"Amberlyn", "/Users/me/Applications/Amberlyn.app/Contents/MacOS/service", false},
      {"Amberlyn", "/Applications/amberlyn.app/Contents/MacOS/service", false},
      {"Amberlyn", "/Applications/Amberlyn.app/\xFF/service", false},
      {"Acme Remote", "/Applications/Acme Remote.app/Contents/MacOS/service", true},
      {"Acme Remote", "/Applications/Amberlyn.app/Contents/MacOS/service", false},
  };
  for (const auto& c : cases) {
    cfg::set_app_name(c.app_name);
    CustomClientSettings s;
    s.executable = c.executable;
    EXPECT_EQ(is_installed_in_applications(s), c.installed) << c.app_name << " " << c.executable;
  }
  cfg::set_app_name("Amberlyn");
  EXPECT_FALSE(is_installed_in_applications());  // the test binary itself
}

// ---------------------------------------------------------------------------
// Finding and reading the file beside the executable.

class CustomClientFileTest : public CustomClientTest {
 protected:
  fs::path bundle() const { return home_ / "Acme.app"; }
  fs::path file() const { return bundle() / "Contents/Resources/custom.txt"; }
  // The executable's folder must exist: the file is found through "MacOS/..".
  CustomClientSettings bundle_settings() const {
    fs::create_directories(bundle() / "Contents/MacOS");
    auto s = settings();
    s.executable = bundle() / "Contents/MacOS/service";
    return s;
  }
};

TEST_F(CustomClientFileTest, NoFileChangesNothingAndLogsNothing) {
  clear_log();
  load_custom_client_config(bundle_settings());
  EXPECT_EQ(cfg::APP_NAME(), "Amberlyn");
  EXPECT_EQ(snapshot_maps(), maps_with({}));
  EXPECT_EQ(log_lines(), std::vector<std::string>{});
}

TEST_F(CustomClientFileTest, WhiteSpaceAroundTheTextIsIgnored) {
  const std::string text = signer_.sign(R"({"app-name":"Acme"})");
  for (const std::string& around : {std::string("\n"), std::string(" \t\r\n "),
                                    std::string("\xC2\xA0\xE3\x80\x80")}) {
    SCOPED_TRACE(around);
    cfg::set_app_name("Amberlyn");
    clear_log();
    cfg::testing::write_file(file(), around + text + around);
    load_custom_client_config(bundle_settings());
    EXPECT_EQ(cfg::APP_NAME(), "Acme");
    EXPECT_EQ(logged("ERROR"), std::vector<std::string>{});
  }
}

TEST_F(CustomClientFileTest, UnreadableFileIsLoggedAndNothingApplies) {
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string error;
  };
  const std::string text = signer_.sign(R"({"app-name":"Acme"})");
  const std::vector<Case> cases = {
      {"not utf-8", [&] { cfg::testing::write_file(file(), text + "\n\xFF"); },
       "Failed to read custom client config"},
      {"a folder", [&] { fs::create_directories(file()); }, "Failed to read custom client config"},
      {"base64 in lines",
       [&] { cfg::testing::write_file(file(), text.substr(0, 60) + "\n" + text.substr(60)); },
       "Failed to decode custom client config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file());
    c.make();
    clear_log();
    load_custom_client_config(bundle_settings());
    EXPECT_EQ(cfg::APP_NAME(), "Amberlyn");
    EXPECT_EQ(logged("ERROR"), std::vector<std::string>{c.error});
  }
}

// ---------------------------------------------------------------------------
// The loader in a real process started from a bundle-like folder.

std::map<std::string, std::string> parse_lines(const std::string& output) {
  std::map<std::string, std::string> out;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

class CustomClientProcessTest : public CustomClientTest {
 protected:
  // Copies the probe into <home>/<bundle>/Contents/MacOS and runs it there.
  std::map<std::string, std::string> run_from(const std::string& bundle_name,
                                              const std::optional<std::string>& custom_txt) {
    const fs::path contents = home_ / bundle_name / "Contents";
    fs::create_directories(contents / "MacOS");
    const fs::path exe = contents / "MacOS/service";
    fs::copy_file(CUSTOM_CLIENT_PROBE, exe, fs::copy_options::overwrite_existing);
    if (custom_txt) cfg::testing::write_file(contents / "Resources/custom.txt", *custom_txt);
    auto result = zev_common::run_process(exe.string(), {signer_.public_key()});
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    if (!result) return {};
    EXPECT_TRUE(result->succeeded()) << result->standard_error;
    return parse_lines(result->standard_output);
  }
};

TEST_F(CustomClientProcessTest, RenamedBundleUsesTheNewNameForItsFilesAndSockets) {
  const auto out = run_from(
      "Acme.app", signer_.sign(R"({"app-name":"Acme Remote",)"
                               R"("override-settings":{"approve-mode":"click"}})") + "\n");
  const fs::path folder = home_ / "Library/Preferences/com.tallowmere.Acme-Remote";
  EXPECT_EQ(out.at("app_name"), "Acme Remote");
  EXPECT_EQ(out.at("custom_client"), "Y");
  EXPECT_EQ(out.at("installed"), "N");
  EXPECT_EQ(out.at("config_file"), (folder / "Acme Remote.toml").string());
  EXPECT_EQ(out.at("config2_file"), (folder / "Acme Remote2.toml").string());
  EXPECT_EQ(out.at("log_folder"), (home_ / "Library/Logs/Acme Remote").string());
  EXPECT_EQ(out.at("service_socket"), "/tmp/Acme Remote-service/ipc_service");
  EXPECT_EQ(out.at("user_socket").rfind("/tmp/Acme Remote-", 0), 0u) << out.at("user_socket");
  EXPECT_EQ(out.at("approve_mode"), "click");
  EXPECT_NE(out.at("relay_server").find(":21117"), std::string::npos);
  EXPECT_TRUE(fs::exists(folder / "Acme Remote2.toml"));
  EXPECT_FALSE(fs::exists(home_ / "Library/Preferences/com.tallowmere.Amberlyn"));
}

TEST_F(CustomClientProcessTest, StockBundleAndRefusedFileKeepTheBuiltInName) {
  for (const auto& custom_txt :
       std::vector<std::optional<std::string>>{std::nullopt, Signer().sign(R"({"app-name":"Acme"})")}) {
    SCOPED_TRACE(custom_txt ? "signed with another key" : "no file");
    fs::remove_all(home_ / "Library");
    const auto out = run_from(custom_txt ? "Forged.app" : "Amberlyn.app", custom_txt);
    EXPECT_EQ(out.at("app_name"), "Amberlyn");
    EXPECT_EQ(out.at("custom_client"), "N");
    EXPECT_EQ(out.at("service_socket"), "/tmp/Amberlyn-service/ipc_service");
    EXPECT_EQ(out.at("approve_mode"), "");
    EXPECT_TRUE(fs::exists(home_ / "Library/Preferences/com.tallowmere.Amberlyn/Amberlyn2.toml"));
  }
}

}  // namespace
}  // namespace common
