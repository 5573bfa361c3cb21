/*
 * Resolves option values and the outgoing proxy by layering three sources: an override beats a
 * stored entry, which beats a default. Single lookups go through a merged view cached per thread
 * and rebuilt once the settings generation has moved on. Writers work on Config2 inside
 * CONFIG2().write, compare first, and call store_config2 when something differs. Option values
 * that are overridden or equal their default are dropped before storing, so a later change of that
 * default still takes effect. Where reads of the sources nest, the order is overrides, Config2,
 * defaults.
 */
#include "zev_common/config/options.h"

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "zev_common/config/config.h"
#include "zev_common/config/settings_generation.h"
#include "zev_common/logger.h"
#include "zev_common/utf8_text.h"

namespace zev_common::config {
namespace {

std::optional<std::string> find_in(const OptionMap& map, std::string_view key) {
  auto it = map.find(std::string(key));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// Keys are unique in both maps, so equal sizes plus a match for each incoming entry prove equality
// without a second pass the other way. {a:1} against {a:1, b:2} already fails on size.
bool same_entries(const OptionMap& incoming, const StoredOptions& stored) {
  if (incoming.size() != stored.size()) return false;
  for (const auto& [key, value] : incoming) {
    auto it = stored.find(key);
    if (it == stored.end() || it->second != value) return false;
  }
  return true;
}

// With keep_reg_recovery the stored entry overrules the incoming one in both directions: a stored
// value is put back even if the caller's filter dropped it, and an incoming value is removed when
// none is stored.
void replace_stored_options(OptionMap incoming, bool keep_reg_recovery) {
  CONFIG2().write([&](Config2& config) {
    if (keep_reg_recovery) {
      if (auto it = config.options.find("reg_recovery"); it != config.options.end()) {
        incoming.insert_or_assign("reg_recovery", it->second);
      } else {
        incoming.erase("reg_recovery");
      }
    }
    // Compared after the "reg_recovery" correction, so a list that differs in nothing but that key
    // causes no file write.
    if (same_entries(incoming, config.options)) return;
    config.options = StoredOptions(incoming.begin(), incoming.end());
    store_config2(config);
  });
}

// is_transparent, together with std::equal_to<> in OptionView, is what lets find() take a
// string_view. It works because the standard guarantees that a string and a view of the same
// characters hash alike.
struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

// Every option that applies, merged from the three maps, looked up by a key
// view without building a string.
using OptionView = std::unordered_map<std::string, std::string, KeyHash, std::equal_to<>>;

// Layers from weakest to strongest: insert_or_assign lets stored entries replace defaults and
// overrides replace both, so reordering the three reads would change which value wins.
std::shared_ptr<const OptionView> build_option_view() {
  auto view = std::make_shared<OptionView>();
  DEFAULT_SETTINGS().read([&](const OptionMap& defaults) { view->insert(defaults.begin(), defaults.end()); });
  CONFIG2().read([&](const Config2& config) {
    for (const auto& [key, value] : config.options) view->insert_or_assign(key, value);
  });
  OVERRIDE_SETTINGS().read([&](const OptionMap& overrides) {
    for (const auto& [key, value] : overrides) view->insert_or_assign(key, value);
  });
  return view;
}

// The merged options as of the latest change. Each thread keeps the view it
// last used and takes a lock only when a change has been made since, so
// lookups on many threads share no written memory.
const OptionView& current_option_view() {
  thread_local uint64_t seen_generation = 0;
  thread_local std::shared_ptr<const OptionView> seen_view;
  // The count must be read before the maps. If it is 7 here and a change makes it 8 during the
  // build, the view is labelled 7 and the next call rebuilds; read afterwards, the count could
  // label an outdated view as current.
  const uint64_t generation = settings_generation();
  if (seen_view && seen_generation == generation) return *seen_view;

  static std::mutex shared_lock;
  static uint64_t shared_generation = 0;
  static std::shared_ptr<const OptionView> shared_view;
  std::shared_ptr<const OptionView> view;
  {
    std::lock_guard guard(shared_lock);
    // Another thread may have built the view for this count already; then sharing its pointer
    // replaces a rebuild.
    if (shared_view && shared_generation == generation) view = shared_view;
  }
  if (!view) {
    // Built outside the lock (loading a record may take long), from maps
    // read after the count was: at least as recent as it.
    view = build_option_view();
    std::lock_guard guard(shared_lock);
    // A slow builder must not replace a newer view: with shared_generation at 9 and this thread at
    // 8, the result stays private to this thread, which rebuilds or picks up the shared view on
    // its next call.
    if (!shared_view || shared_generation <= generation) {
      shared_view = view;
      shared_generation = generation;
    }
  }
  // The thread's own pointer keeps the view alive after other threads move on. The returned
  // reference lasts until this thread calls again and finds a new count, so copy values out rather
  // than holding it.
  seen_view = std::move(view);
  seen_generation = generation;
  return *seen_view;
}

}  // namespace

// Works on the maps it is given and bypasses the cached view. An entry in `stored` wins even when
// its text is empty, because presence decides and not content.
std::optional<std::string> lookup_option(const SettingsMap& overrides, const StoredOptions& stored,
                                         const SettingsMap& defaults, std::string_view key) {
  if (auto value = overrides.get(key)) return value;
  if (auto it = stored.find(key); it != stored.end()) return it->second;
  return defaults.get(key);
}

std::string get_option(std::string_view key) {
  const OptionView& view = current_option_view();
  auto it = view.find(key);
  // An absent key and a key held with an empty text give the same result here; lookup_option tells
  // them apart.
  return it == view.end() ? std::string() : it->second;
}

OptionMap get_options() {
  OptionMap options = DEFAULT_SETTINGS().snapshot();
  CONFIG2().read([&](const Config2& config) {
    for (const auto& [key, value] : config.options) options.insert_or_assign(key, value);
  });
  for (auto& [key, value] : OVERRIDE_SETTINGS().snapshot()) options.insert_or_assign(key, value);
  return options;
}

// An overridden key is refused whatever its value, since the override would hide the stored entry
// anyway. With a default of "Y", setting "Y" also gives false, and set_option then erases the old
// entry so that lookups fall through to the default.
bool should_store_option(const SettingsMap& overrides, std::string_view key,
                         const SettingsMap& defaults, std::string_view value) {
  if (overrides.contains(key)) return false;
  return !defaults.holds(key, value);
}

void set_option(const std::string& key, const std::string& value) {
  // Decided before entering the write, which keeps the override map from being read inside
  // CONFIG2; get_socks nests them the other way round.
  const bool store = should_store_option(OVERRIDE_SETTINGS(), key, DEFAULT_SETTINGS(), value);
  CONFIG2().write([&](Config2& config) {
    auto it = config.options.find(key);
    // The empty text takes the erasing branch, so after setting "" a key with a default reads as
    // that default again.
    if (store && !value.empty()) {
      if (it != config.options.end() && it->second == value) return;
      config.options.insert_or_assign(key, value);
    } else {
      if (it == config.options.end()) return;
      config.options.erase(it);
    }
    store_config2(config);
  });
}

// Unlike set_option this makes no test for empty texts, so the bulk setters can store an entry
// whose value is empty.
void filter_storable_options(OptionMap& options) {
  std::erase_if(options, [](const auto& entry) {
    return !should_store_option(OVERRIDE_SETTINGS(), entry.first, DEFAULT_SETTINGS(), entry.second);
  });
}

void set_options(OptionMap options) {
  filter_storable_options(options);
  replace_stored_options(std::move(options), false);
}

void set_options_keeping_reg_recovery(OptionMap options) {
  filter_storable_options(options);
  replace_stored_options(std::move(options), true);
}

// The key decides how an unset option reads: the empty text is off for "allow-x" (it is not "Y")
// and on for "enable-x" (it is not "N"). A new key that must start switched off needs the "allow-"
// prefix or a place in this list.
bool option2bool(std::string_view key, std::string_view value) {
  if (key.starts_with("allow-") || key == "stop-service" || key == "direct-server" ||
      key == "force-always-relay") {
    return value == "Y";
  }
  return value != "N";
}

bool get_bool_option(std::string_view key) {
  return option2bool(key, get_option(key));
}

// "proxy-url" alone decides whether the map describes a proxy; without it a user name or password
// is ignored. A url that is present but empty still yields a proxy, and in get_socks that ends the
// search.
std::optional<Socks5Server> socks_from_settings(const OptionMap& settings) {
  auto proxy = find_in(settings, "proxy-url");
  if (!proxy) return std::nullopt;
  return Socks5Server{*proxy, find_in(settings, "proxy-username").value_or(""),
                      find_in(settings, "proxy-password").value_or("")};
}

// The reads are nested so that the choice is made while all three sources are being read. A source
// is taken whole: the url of one is never combined with the password of another.
std::optional<Socks5Server> get_socks() {
  return OVERRIDE_SETTINGS().read([](const OptionMap& overrides) {
    auto candidate = socks_from_settings(overrides);
    return CONFIG2().read([&](const Config2& config) {
      if (!candidate) candidate = config.socks;
      return DEFAULT_SETTINGS().read([&](const OptionMap& defaults) {
        if (!candidate) candidate = socks_from_settings(defaults);
        return candidate;
      });
    });
  });
}

bool is_default_setting(std::string_view key, std::string_view value) {
  return DEFAULT_SETTINGS().holds(key, value);
}

Status set_socks(std::optional<Socks5Server> socks) {
  // The sealed form holds no longer text; storing would lose the password at the next start.
  if (socks && utf8_char_count(socks->password) > kMaxSealedChars) {
    ZEV_ERROR(kLogConfig, "Proxy settings not stored: the password is longer than {} characters", kMaxSealedChars);
    return fail(ErrorKind::InvalidInput,
                "The proxy password is longer than " + std::to_string(kMaxSealedChars) + " characters");
  }
  // An overridden proxy makes the call succeed without storing anything.
  if (OVERRIDE_SETTINGS().contains("proxy-url")) return {};
  CONFIG2().write([&](Config2& config) {
    // With nothing stored, clearing is a no-op and a proxy equal to the default in all three
    // fields is not written. Once a proxy is stored, a different one replaces it even if it equals
    // the default, and nullopt clears it.
    if (!config.socks) {
      if (!socks) return;
      if (DEFAULT_SETTINGS().contains("proxy-url") &&
          is_default_setting("proxy-url", socks->proxy) &&
          is_default_setting("proxy-username", socks->username) &&
          is_default_setting("proxy-password", socks->password)) {
        return;
      }
    } else if (socks && *socks == *config.socks) {
      return;
    }
    config.socks = std::move(socks);
    store_config2(config);
  });
  return {};
}

std::string Config::get_option(std::string_view key) {
  // The namespace qualifier is needed: a plain get_option would name this member itself and
  // recurse without end. The same holds for set_option below.
  return config::get_option(key);
}
void Config::set_option(const std::string& key, const std::string& value) {
  config::set_option(key, value);
}

}  // namespace zev_common::config
