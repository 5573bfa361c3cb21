/*
 * Checks how the second configuration file is loaded, stored and repaired, and how repeated
 * warnings are held back. Most tests write the file by hand or through a setter, then compare
 * three views of it: the record in memory, the file on disk and the logged lines. Calling
 * reset_all between steps stands for a restart, so what follows must come from disk. The trust
 * fields have their own store function, and several tests check that ordinary stores neither
 * replace them nor lose them silently.
 */
#include "zev_common/config/config2.h"

#include "zev_common/config/config_file.h"
#include "zev_common/config/log_throttle.h"
#include "config_test_support.h"

namespace zev_common::config::testing {
namespace {

class Config2Test : public ConfigTest {
 protected:
  std::filesystem::path file2() const { return config_file_path("2"); }
  // Decodes the file itself instead of asking get_config2, so a test can tell what was stored from
  // what is only in memory. A failed read marks the test as failed but lets it go on with
  // defaults.
  Config2 on_disk() {
    auto record = read_config2_file(file2());
    EXPECT_TRUE(record);
    return record ? *record : Config2{};
  }
};

// Times are passed in, so nothing sleeps. The calls at 1 s and 2 s are held back; the one at 31 s
// is past the 30 s interval and reports x3, the two held plus itself. At 70 s, 39 s later, nothing
// is waiting, so the suffix is gone.
TEST(LogThrottleTest, CountsAndEmitsWithTheSuffix) {
  LogThrottle throttle;
  const auto t0 = LogThrottle::Clock::time_point{} + std::chrono::hours(1);
  const auto interval = std::chrono::seconds(30);
  EXPECT_EQ(throttle.pass("m", interval, t0), "m");
  EXPECT_EQ(throttle.pass("m", interval, t0 + std::chrono::seconds(1)), std::nullopt);
  EXPECT_EQ(throttle.pass("m", interval, t0 + std::chrono::seconds(2)), std::nullopt);
  EXPECT_EQ(throttle.pass("m", interval, t0 + std::chrono::seconds(31)), "m (x3)");
  EXPECT_EQ(throttle.pass("m", interval, t0 + std::chrono::seconds(70)), "m");
}

TEST_F(Config2Test, EmptyFileGivesDefaultsAndStoreWritesNoOptionalKeys) {
  write_file(file2(), "");
  EXPECT_EQ(get_config2(), Config2{});
  // Storing one changed field writes the whole record, but leaves out the socks table and both
  // trust keys while they are unset.
  set_nat_type(1);
  EXPECT_EQ(read_file(file2()),
            "rendezvous_server = ''\nnat_type = 1\nserial = 0\nunlock_pin = ''\n\n[options]\n");
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(Config2Test, FullRecordLayoutAndRoundTrip) {
  Config2 c;
  c.rendezvous_server = "rs.example:21116";
  c.serial = 7;
  c.unlock_pin = "2468";
  c.socks = Socks5Server{"socks5://127.0.0.1:1080", "user", "pw"};
  c.options = {{"b-key", "2"}, {"a-key", "1"}};
  ASSERT_TRUE(set_config2(c));
  // The trust fields need this second call because set_config2 does not write them.
  ASSERT_TRUE(store_trust_fields([] {
    Config2 t;
    t.trusted_devices = "legacy";
    t.trusted_devices_v2 = TomlItem::string("grants");
    return t;
  }()));
  const std::string text = read_file(file2());
  const Config2 disk = on_disk();
  // Pin and password are stored sealed, so the expected text borrows them from the decoded file,
  // and the decryption below proves what they hold. The options come out sorted by key although
  // "b-key" was given first.
  EXPECT_EQ(text,
            "rendezvous_server = 'rs.example:21116'\nnat_type = 0\nserial = 7\n"
            "unlock_pin = '" +
                disk.unlock_pin +
                "'\ntrusted_devices = 'legacy'\n"
                "trusted_devices_v2 = 'grants'\n\n[socks]\nproxy = 'socks5://127.0.0.1:1080'\n"
                "username = 'user'\npassword = '" +
                disk.socks->password +
                "'\n\n"
                "[options]\na-key = '1'\nb-key = '2'\n");
  EXPECT_EQ(decrypt_versioned_string(disk.unlock_pin, "00").text, "2468");
  EXPECT_EQ(decrypt_versioned_string(disk.socks->password, "00").text, "pw");

  // Storing unchanged secrets keeps their sealed texts byte for byte.
  set_nat_type(5);
  const Config2 again = on_disk();
  EXPECT_EQ(again.unlock_pin, disk.unlock_pin);
  EXPECT_EQ(again.socks->password, disk.socks->password);

  reset_all();  // a new process reads it all back
  // The expected record starts from `c` with its plain pin and password: loading has to unseal
  // both.
  Config2 expected = c;
  expected.nat_type = 5;
  expected.trusted_devices = "legacy";
  expected.trusted_devices_v2 = TomlItem::string("grants");
  EXPECT_EQ(get_config2(), expected);
}

TEST_F(Config2Test, LenientReadingOfSingleFields) {
  struct Case {
    std::string name;
    std::string toml;
    Config2 expected;
  };
  Config2 with_options;
  with_options.options = {{"keep", "x"}};
  Config2 with_socks;
  with_socks.socks = Socks5Server{"", "u", ""};
  Config2 with_table_v2;
  with_table_v2.trusted_devices_v2 = TomlItem::table().set("a", TomlItem::integer_value(1));
  Config2 serial_kept;
  serial_kept.serial = -2147483648;
  // A field of the wrong type or out of range falls back to its default without failing the
  // record. For example, 2147483648 is one above the 32-bit maximum, so the serial stays 0, while
  // the lower bound itself is kept.
  const std::vector<Case> cases = {
      {"string nat type", "nat_type = 'x'\n", {}},
      {"serial out of range", "serial = 2147483648\n", {}},
      {"serial at the lower bound", "serial = -2147483648\n", serial_kept},
      {"numbers for texts", "rendezvous_server = 1\nunlock_pin = true\ntrusted_devices = []\n", {}},
      {"one option of the wrong type", "[options]\nkeep = 'x'\nbad = 1\n", with_options},
      {"options not a table", "options = 'x'\n", {}},
      {"socks fields of the wrong type", "socks = { proxy = 1, username = 'u', other = 2 }\n",
       with_socks},
      {"table as grants", "[trusted_devices_v2]\na = 1\n", with_table_v2},
      {"unknown key", "extra = 'x'\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = parse_config_toml(c.toml);
    ASSERT_TRUE(table);
    auto decoded = decode_config2(*table);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->record, c.expected);
  }
  // Unlike "options", a "socks" value that is not a table fails the whole record. Parsing is
  // asserted first, so the refusal is known to come from decoding.
  for (const char* bad : {"socks = 'x'\n", "socks = 1\n", "socks = 1.5\n", "socks = true\n"}) {
    auto table = parse_config_toml(bad);
    ASSERT_TRUE(table);
    EXPECT_FALSE(decode_config2(*table)) << bad;
  }
}

TEST_F(Config2Test, OptionOfTheWrongTypeCostsOnlyThatOption) {
  const std::string text = "[options]\na = 'kept'\nbad = 5\n";
  write_file(file2(), text);
  EXPECT_EQ(get_config2().options, (StoredOptions{{"a", "kept"}}));
  EXPECT_EQ(count_logged("Option 'bad' in '" + file2().string() + "' is not a text; ignored"), 1);
  // The backup holds the text as it was before any store, including the option that the next store
  // drops.
  EXPECT_EQ(read_file(file2().string() + ".bak"), text);
  set_nat_type(3);  // the next store keeps every readable option
  EXPECT_EQ(on_disk().options, (StoredOptions{{"a", "kept"}}));
}

TEST_F(Config2Test, BrokenFileIsKeptAsideAndTheNextStoreWarns) {
  // This is valid TOML whose "socks" has the wrong type, so the grants next to it are well formed
  // but the record cannot be decoded.
  const std::string broken = "socks = 'x'\ntrusted_devices_v2 = 'grants'\n";
  write_file(file2(), broken);
  EXPECT_EQ(get_config2(), Config2{});
  EXPECT_EQ(count_logged("Failed to load config '" + file2().string() + "': Bad TOML data"), 1);
  EXPECT_EQ(read_file(file2().string() + ".bak"), broken);
  // get_config2 hides the failure behind defaults, but these calls must report it.
  // store_trust_fields refuses as well, which is why the file is still unchanged at the end of the
  // group.
  EXPECT_EQ(reload_config2_strict().error().message, "Invalid configuration file");
  EXPECT_EQ(read_stored_trust_fields().error().message, "Invalid configuration file");
  EXPECT_EQ(stored_trust_grants_present().error().message, "Invalid configuration file");
  EXPECT_FALSE(store_trust_fields(Config2{}));
  EXPECT_EQ(config2_for_sync().error().message, "Invalid configuration file");
  EXPECT_EQ(read_file(file2()), broken);

  // An ordinary setter does overwrite the broken file, and the grants go with it. Only the backup
  // still has them afterwards.
  set_nat_type(2);
  EXPECT_EQ(count_logged("Invalid configuration file; saving settings without trust credentials"),
            1);
  EXPECT_EQ(on_disk().nat_type, 2);
  EXPECT_FALSE(on_disk().trusted_devices_v2);
  EXPECT_EQ(read_file(file2().string() + ".bak"), broken);  // the grants can still be recovered
}

TEST_F(Config2Test, RepeatedStoreWarningsAreThrottled) {
  // Held back while the interval runs (long enough for a loaded machine),
  // then let through with the count once it has passed (interval 0).
  config2_settings().warning_interval = std::chrono::seconds(30);
  // Each store replaces the broken file with a good one, so it has to be broken again every round.
  // The first warning goes out and the next two are counted.
  for (int i = 1; i <= 3; ++i) {
    write_file(file2(), "broken = \n");
    set_nat_type(i);
  }
  EXPECT_EQ(count_logged("Invalid configuration file; saving settings without trust credentials"),
            1);
  config2_settings().warning_interval = std::chrono::milliseconds(0);
  write_file(file2(), "broken = \n");
  // The fourth warning passes and reports x3: the two held back plus itself.
  set_nat_type(9);
  EXPECT_EQ(
      count_logged("Invalid configuration file; saving settings without trust credentials (x3)"),
      1);
  config2_settings().warning_interval = std::chrono::seconds(30);
}

TEST_F(Config2Test, UnreadableFileIsNeverOverwritten) {
  (void)get_config2();
  // A folder where the file should be: it cannot be read, so nothing is written.
  std::filesystem::create_directories(file2() / "x");
  // The record was loaded before the folder appeared, so the failure comes from the read that a
  // store makes before it writes.
  set_nat_type(4);
  EXPECT_EQ(
      count_logged("Failed to read config2; skipping save: Failed to read configuration file"), 1);
  EXPECT_TRUE(std::filesystem::is_directory(file2()));
}

TEST_F(Config2Test, PlainPinIsSealedAtLoadOnce) {
  write_file(file2(), "unlock_pin = '1234'\n");
  EXPECT_EQ(get_unlock_pin(), "1234");
  const Config2 first = on_disk();
  // Loading a plain pin writes it back sealed, marked by the "00" prefix. The second load must
  // recognise that prefix and leave the file alone, which the unchanged stamp shows.
  EXPECT_TRUE(first.unlock_pin.starts_with("00"));
  const auto stamp = stamp_of(file2());
  reset_all();
  EXPECT_EQ(get_unlock_pin(), "1234");
  EXPECT_EQ(stamp_of(file2()), stamp);
}

TEST_F(Config2Test, UnlockPinRules) {
  set_unlock_pin("1111");
  auto stamp = stamp_of(file2());
  // Setting the pin already in force must not write the file again.
  set_unlock_pin("1111");
  EXPECT_EQ(stamp_of(file2()), stamp);
  // Only "Y" switches the pin off; "yes" does not. While it is off, reads give an empty pin and
  // new pins are dropped, so "1111" is back once the switch no longer applies.
  BUILTIN_SETTINGS().insert("disable-unlock-pin", "Y");
  EXPECT_EQ(get_unlock_pin(), "");
  set_unlock_pin("2222");
  EXPECT_EQ(stamp_of(file2()), stamp);
  BUILTIN_SETTINGS().insert("disable-unlock-pin", "yes");
  EXPECT_EQ(get_unlock_pin(), "1111");
  set_unlock_pin("");
  EXPECT_EQ(on_disk().unlock_pin, "");
  // A pin of 129 characters works from memory, but the file keeps an empty one.
  set_unlock_pin(std::string(129, '9'));
  EXPECT_EQ(get_unlock_pin(), std::string(129, '9'));
  EXPECT_EQ(on_disk().unlock_pin, "");
}

TEST_F(Config2Test, SetConfig2WritesOnceAndNeverTheTrustFields) {
  ASSERT_TRUE(store_trust_fields([] {
    Config2 t;
    t.trusted_devices_v2 = TomlItem::string("current grants");
    return t;
  }()));
  Config2 older = get_config2();
  // The record now differs from the one just read only in its grants. The call still returns true,
  // yet the grants on disk stay the current ones.
  older.trusted_devices_v2 = TomlItem::string("stale grants");
  EXPECT_TRUE(set_config2(older));
  EXPECT_EQ(on_disk().trusted_devices_v2, TomlItem::string("current grants"));
  EXPECT_EQ(read_stored_trust_fields()->first, "current grants");
  const auto stamp = stamp_of(file2());
  // The same record a second time is no change: the call returns false and the file is not
  // touched. A changed option is then enough to write again.
  EXPECT_FALSE(set_config2(older));
  EXPECT_EQ(stamp_of(file2()), stamp);
  older.options["x"] = "1";
  EXPECT_TRUE(set_config2(older));
  EXPECT_NE(stamp_of(file2()), stamp);
  // The sync copy takes the trust fields from disk.
  EXPECT_EQ(config2_for_sync()->trusted_devices_v2, TomlItem::string("current grants"));
}

TEST_F(Config2Test, TrustFieldOperations) {
  // A missing file reads as two empty texts, not as an error. The pair holds the V2 grants first
  // and the older list second.
  EXPECT_EQ(*read_stored_trust_fields(), std::pair(std::string(), std::string()));
  EXPECT_FALSE(*stored_trust_grants_present());
  // Grants must be a text to be stored; a table is refused before any file is created.
  EXPECT_FALSE(store_trust_fields([] {
    Config2 t;
    t.trusted_devices_v2 = TomlItem::table();
    return t;
  }()));
  EXPECT_FALSE(std::filesystem::exists(file2()));

  Config2 grants;
  grants.trusted_devices_v2 = TomlItem::string("g1");
  grants.trusted_devices = "old list";
  ASSERT_TRUE(store_trust_fields(grants));
  EXPECT_EQ(*read_stored_trust_fields(), std::pair(std::string("g1"), std::string("old list")));
  EXPECT_TRUE(*stored_trust_grants_present());
  const auto stamp = stamp_of(file2());
  ASSERT_TRUE(store_trust_fields(grants));
  EXPECT_EQ(stamp_of(file2()), stamp);
  EXPECT_EQ(get_config2().trusted_devices, "old list");

  // An empty record removes both keys. One search covers them, since "trusted_devices" is also the
  // start of "trusted_devices_v2".
  ASSERT_TRUE(store_trust_fields(Config2{}));
  const std::string text = read_file(file2());
  EXPECT_EQ(text.find("trusted_devices"), std::string::npos);

  // A number as grants cannot be read, but it still counts as present. The rest of the file
  // decodes, so valid grants may replace it, unlike in a file that is broken as a whole.
  write_file(file2(), "trusted_devices_v2 = 5\n");
  EXPECT_EQ(read_stored_trust_fields().error().message, "Invalid trusted-device grants field");
  EXPECT_TRUE(*stored_trust_grants_present());
  ASSERT_TRUE(store_trust_fields(grants));
  EXPECT_EQ(on_disk().trusted_devices_v2, TomlItem::string("g1"));
}

TEST_F(Config2Test, GrantsOfTheWrongKindAreDroppedWithAThrottledWarning) {
  write_file(file2(), "[trusted_devices_v2]\na = 1\n");
  EXPECT_TRUE(get_config2().trusted_devices_v2);
  // Both stores leave out the table, since only a text can be saved as grants, but just one
  // warning is logged.
  set_nat_type(1);
  set_nat_type(2);
  EXPECT_EQ(count_logged("Invalid trusted-device grants field; saving settings without V2 trust "
                         "credentials"),
            1);
  EXPECT_FALSE(on_disk().trusted_devices_v2);
  EXPECT_TRUE(get_config2().trusted_devices_v2);  // stays in memory
}

}  // namespace
}  // namespace zev_common::config::testing
