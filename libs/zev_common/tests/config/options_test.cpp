/*
 * Checks how options are looked up and stored in layers, with the yes-or-no rules and the proxy
 * settings built on them. A look-up asks the override map, then the stored options, then the
 * defaults and last a built-in value, while the setters compare with those maps to decide whether
 * the file is rewritten at all. Tests compare stamp_of() before and after a call to see a rewrite,
 * and read the file back for its content. The maps are shared by the whole process, which the
 * later tests exercise from several threads.
 */
#include "zev_common/config/options.h"

#include <atomic>
#include <thread>

#include "config_test_support.h"

namespace zev_common::config::testing {
namespace {

class OptionsTest : public ConfigTest {
 protected:
  std::filesystem::path file2() const { return config_file_path("2"); }
  // Reads the file instead of the settings in memory, so a change that was not saved shows. A file
  // that cannot be read gives an empty map.
  StoredOptions stored_options() {
    auto record = read_config2_file(file2());
    return record ? record->options : StoredOptions{};
  }
};

TEST_F(OptionsTest, LookupOrder) {
  OVERRIDE_SETTINGS().insert("forced", "override");
  OVERRIDE_SETTINGS().insert("forced-empty", "");
  DEFAULT_SETTINGS().insert("forced", "default");
  DEFAULT_SETTINGS().insert("forced-empty", "default");
  DEFAULT_SETTINGS().insert("defaulted", "default");
  DEFAULT_SETTINGS().insert("hidden", "default");
  Config2 c;
  c.options = {
      {"forced", "stored"}, {"forced-empty", "stored"}, {"stored", "stored"}, {"hidden", ""}};
  set_config2(c);
  struct Case {
    std::string key;
    std::string value;
  };
  // An entry that exists but is empty still decides: forced-empty gives an empty text although
  // both lower layers have a value. The last two keys are in no map and get built-in values.
  const std::vector<Case> cases = {
      {"forced", "override"},
      {"forced-empty", ""},
      {"stored", "stored"},
      {"defaulted", "default"},
      {"hidden", ""},  // a stored empty value hides the default
      {"nowhere", ""},
      {"custom-rendezvous-server", builtin_rendezvous_host()},
      {"relay-server", builtin_rendezvous_host() + ":21117"},
  };
  for (const auto& c : cases) EXPECT_EQ(get_option(c.key), c.value) << c.key;
  const OptionMap all = get_options();
  EXPECT_EQ(all.at("forced"), "override");
  EXPECT_EQ(all.at("stored"), "stored");
  EXPECT_EQ(all.at("key"), builtin_rendezvous_key());
  EXPECT_EQ(Config::get_option("defaulted"), "default");
}

TEST_F(OptionsTest, SetOptionWritesOnlyRealChanges) {
  OVERRIDE_SETTINGS().insert("forced", "x");
  DEFAULT_SETTINGS().insert("with-default", "D");
  struct Step {
    std::string key;
    std::string value;
    bool rewritten;
    std::optional<std::string> stored;  // afterwards
    std::string effective;
  };
  // An empty value or one equal to the default removes the stored entry, which rewrites the file
  // just when there was one. A change to an overridden key is not stored, and the override stays
  // in effect.
  const std::vector<Step> steps = {
      {"a", "1", true, "1", "1"},
      {"a", "1", false, "1", "1"},
      {"a", "2", true, "2", "2"},
      {"a", "", true, std::nullopt, ""},
      {"a", "", false, std::nullopt, ""},
      {"with-default", "E", true, "E", "E"},
      {"with-default", "D", true, std::nullopt, "D"},
      {"with-default", "D", false, std::nullopt, "D"},
      {"forced", "y", false, std::nullopt, "x"},
  };
  set_option("seed", "s");  // the file exists from here on
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key + "=" + step.value);
    const auto before = stamp_of(file2());
    set_option(step.key, step.value);
    EXPECT_EQ(stamp_of(file2()) != before, step.rewritten);
    const auto stored = stored_options();
    auto it = stored.find(step.key);
    EXPECT_EQ(it == stored.end() ? std::nullopt : std::optional(it->second), step.stored);
    EXPECT_EQ(get_option(step.key), step.effective);
  }
  // A stored value of an overridden key is removed, once.
  Config2 c = get_config2();
  c.options["forced"] = "old";
  set_config2(c);
  auto before = stamp_of(file2());
  set_option("forced", "new");
  EXPECT_NE(stamp_of(file2()), before);
  EXPECT_FALSE(stored_options().contains("forced"));
}

TEST_F(OptionsTest, SetOptionsFiltersAndKeepsRegRecovery) {
  OVERRIDE_SETTINGS().insert("forced", "x");
  DEFAULT_SETTINGS().insert("d", "dv");
  // forced is overridden and d equals its default, so both are left out; an empty value is kept
  // here, whereas set_option() would remove it.
  set_options({{"a", "1"}, {"empty", ""}, {"forced", "y"}, {"d", "dv"}, {"reg_recovery", "N"}});
  EXPECT_EQ(stored_options(), (StoredOptions{{"a", "1"}, {"empty", ""}, {"reg_recovery", "N"}}));
  const auto stamp = stamp_of(file2());
  // Dropping forced leaves the map that is already stored, so nothing is written.
  set_options({{"a", "1"}, {"empty", ""}, {"forced", "z"}, {"reg_recovery", "N"}});
  EXPECT_EQ(stamp_of(file2()), stamp);

  // The stored N outlasts the Y passed in. Once set_options() has replaced the map without
  // reg_recovery, the passed one is dropped too, so this call can neither change nor add that key.
  set_options_keeping_reg_recovery({{"a", "2"}, {"reg_recovery", "Y"}});
  EXPECT_EQ(stored_options(), (StoredOptions{{"a", "2"}, {"reg_recovery", "N"}}));
  set_options({{"a", "2"}});
  set_options_keeping_reg_recovery({{"a", "3"}, {"reg_recovery", "Y"}});
  EXPECT_EQ(stored_options(), (StoredOptions{{"a", "3"}}));
}

TEST_F(OptionsTest, SwitchRules) {
  struct Case {
    std::string key;
    std::string value;
    bool on;
  };
  // Keys starting with enable- are on unless the value is exactly N; the other keys here are on
  // just for an exact Y. So n leaves enable-keyboard on and y leaves allow-x off.
  const std::vector<Case> cases = {
      {"allow-remote-config-modification", "Y", true},
      {"allow-x", "", false},
      {"allow-x", "y", false},
      {"stop-service", "Y", true},
      {"stop-service", "", false},
      {"direct-server", "yes", false},
      {"force-always-relay", "Y", true},
      {"enable-keyboard", "", true},
      {"enable-keyboard", "N", false},
      {"enable-keyboard", "n", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(option2bool(c.key, c.value), c.on) << c.key << "=" << c.value;
  DEFAULT_SETTINGS().insert("allow-d", "Y");
  EXPECT_TRUE(get_bool_option("allow-d"));
}

TEST_F(OptionsTest, BuildSwitchesNeedTheExactValue) {
  struct Case {
    std::string key;
    std::string value;
    bool (*test)();
    bool on;
  };
  const std::vector<Case> cases = {
      {"disable-unlock-pin", "Y", is_unlock_pin_disabled, true},
      {"disable-unlock-pin", "y", is_unlock_pin_disabled, false},
      {"disable-unlock-pin", "Yes", is_unlock_pin_disabled, false},
      {"register-device", "N", is_device_registration_disabled, true},
      {"register-device", "n", is_device_registration_disabled, false},
      {"disable-change-permanent-password", "Y", is_permanent_password_change_disabled, true},
  };
  for (const auto& c : cases) {
    // Without an entry each switch is off, so an earlier case's entry must be gone first.
    reset_settings_maps();
    EXPECT_FALSE(c.test());
    BUILTIN_SETTINGS().insert(c.key, c.value);
    EXPECT_EQ(c.test(), c.on) << c.key << "=" << c.value;
  }
}

TEST_F(OptionsTest, ProxyPriority) {
  const Socks5Server stored{"socks5://stored:1080", "su", "sp"};
  EXPECT_EQ(get_socks(), std::nullopt);
  DEFAULT_SETTINGS().insert("proxy-url", "http://default:3128");
  DEFAULT_SETTINGS().insert("proxy-username", "du");
  // The source is chosen by whether it has proxy-url, and its missing fields are left empty
  // instead of being filled from another source.
  EXPECT_EQ(get_socks(), (Socks5Server{"http://default:3128", "du", ""}));
  set_socks(stored);
  EXPECT_EQ(get_socks(), stored);  // none of the default's fields
  OVERRIDE_SETTINGS().insert("proxy-username", "ou");
  EXPECT_EQ(get_socks(), stored);  // no proxy-url: the override supplies nothing
  OVERRIDE_SETTINGS().insert("proxy-url", "");
  // An empty proxy-url still counts as present, so the override takes over whole and the stored
  // user and password are not used.
  EXPECT_EQ(get_socks(), (Socks5Server{"", "ou", ""}));
  const auto stamp = stamp_of(file2());
  set_socks(std::nullopt);  // overridden: nothing changes
  EXPECT_EQ(stamp_of(file2()), stamp);
  EXPECT_EQ(get_config2().socks, stored);
}

TEST_F(OptionsTest, SetSocksStoresOnlyWhatDiffers) {
  const Socks5Server proxy{"socks5://p:1080", "u", "secret"};
  DEFAULT_SETTINGS().insert("proxy-url", "socks5://d:1080");
  set_socks(Socks5Server{"socks5://d:1080", "", ""});  // defaults lack user and password keys
  EXPECT_EQ(get_config2().socks, (Socks5Server{"socks5://d:1080", "", ""}));
  set_socks(std::nullopt);
  EXPECT_FALSE(get_config2().socks);
  EXPECT_EQ(read_file(file2()).find("[socks]"), std::string::npos);

  DEFAULT_SETTINGS().insert("proxy-username", "du");
  DEFAULT_SETTINGS().insert("proxy-password", "dp");
  const auto stamp = stamp_of(file2());
  // All three fields now match the defaults, so nothing is stored; one other password is enough to
  // store the whole proxy.
  set_socks(Socks5Server{"socks5://d:1080", "du", "dp"});
  EXPECT_EQ(stamp_of(file2()), stamp);
  set_socks(Socks5Server{"socks5://d:1080", "du", "other"});
  EXPECT_TRUE(get_config2().socks);

  set_socks(proxy);
  const auto with_proxy = stamp_of(file2());
  // Sealing the same password again gives other bytes, yet storing an equal proxy must leave the
  // file untouched.
  set_socks(proxy);
  EXPECT_EQ(stamp_of(file2()), with_proxy);
  EXPECT_EQ(read_file(file2()).find("secret"), std::string::npos);  // sealed in the file
}

TEST_F(OptionsTest, AProxyPasswordTooLongToSealIsRefusedAndTheStoredOneKept) {
  std::string longest;
  for (size_t i = 0; i < kMaxSealedChars; ++i) longest += "\u00e9";  // characters, not bytes, count
  const Socks5Server kept{"socks5://p:1080", "u", "kept"};
  struct Case {
    std::string password;
    bool stored;
  };
  // At the limit the two-byte characters are stored; one character more is refused, and so are 200
  // single bytes.
  const std::vector<Case> cases = {{longest, true}, {longest + "x", false}, {std::string(200, 'p'), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password.size());
    ASSERT_TRUE(set_socks(kept));
    clear_log();
    const Socks5Server proxy{"socks5://p:1080", "u", c.password};
    auto outcome = set_socks(proxy);
    reset_all();  // the next start reads the file
    if (c.stored) {
      EXPECT_TRUE(outcome);
      EXPECT_EQ(get_socks(), proxy);
      continue;
    }
    ASSERT_FALSE(outcome);
    // Neither the error nor the log line may repeat the password.
    EXPECT_EQ(outcome.error().message.find(c.password), std::string::npos);
    EXPECT_EQ(get_socks(), kept);
    ASSERT_EQ(logged("ERROR").size(), 1u);
    EXPECT_EQ(logged("ERROR")[0].find(c.password), std::string::npos);
  }
}

TEST_F(OptionsTest, ReadersNeverSeeTornValuesWhileAWriterChangesOptions) {
  set_option("counter", "0");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        const std::string v = get_option("counter");
        // Counted here and asserted after the join. The values set for counter are all runs of
        // digits, so an empty or other text is a torn or lost one.
        if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) ++bad;
      }
    });
  }
  for (int i = 1; i <= 60; ++i) set_option("counter", std::to_string(i));
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    // w is captured by value, as the loop changes it while the threads run. No two threads share a
    // key, which gives 4 times 25 plus counter, 101 entries.
    writers.emplace_back([w] {
      for (int i = 0; i < 25; ++i) set_option(fmt::format("w{}-{}", w, i), "v");
    });
  }
  // Writers are joined before stop is set, so the readers keep reading during all the stores.
  for (auto& t : writers) t.join();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(get_option("counter"), "60");
  const auto stored = stored_options();
  EXPECT_EQ(stored.size(), 101u);  // "counter" and every writer's key: no store lost another's
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 25; ++i) EXPECT_TRUE(stored.contains(fmt::format("w{}-{}", w, i)));
  }
}

// A lookup answers from a snapshot of the maps; every change to any of them,
// on this thread or another, shows in the next lookup.
TEST_F(OptionsTest, LookupsFollowEveryChangeOfTheMaps) {
  EXPECT_EQ(get_option("k"), "");
  DEFAULT_SETTINGS().insert("k", "default");
  EXPECT_EQ(get_option("k"), "default");
  set_option("k", "stored");
  EXPECT_EQ(get_option("k"), "stored");
  OVERRIDE_SETTINGS().insert("k", "override");
  EXPECT_EQ(get_option("k"), "override");
  // Removing an entry inside write() has to be noticed just like an insert, and uncovers the
  // stored value.
  OVERRIDE_SETTINGS().write([](OptionMap& map) { map.erase("k"); });
  EXPECT_EQ(get_option("k"), "stored");
  set_config2(Config2{});
  EXPECT_EQ(get_option("k"), "default");

  std::thread([] { set_option("from-another-thread", "x"); }).join();
  EXPECT_EQ(get_option("from-another-thread"), "x");
  std::string seen_there;
  // Each thread is joined within its statement, so seen_there is complete before the default
  // changes and is read without a race.
  std::thread([&] { seen_there = get_option("k"); }).join();
  DEFAULT_SETTINGS().insert("k", "changed");
  std::string seen_after;
  std::thread([&] { seen_after = get_option("k"); }).join();
  EXPECT_EQ(seen_there, "default");
  EXPECT_EQ(seen_after, "changed");

  reset_settings_maps();
  EXPECT_EQ(get_option("k"), "");
  const std::string long_key(100, 'q');  // longer than any string kept inline
  set_option(long_key, "long");
  EXPECT_EQ(get_option(long_key), "long");
}

}  // namespace
}  // namespace zev_common::config::testing
