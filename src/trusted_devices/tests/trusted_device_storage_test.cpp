/*
 * Runs the grant store against real files: sealing and loading a set, revoking what cannot be
 * read, moving the older device list into a new set, computing the scope, and rebinding after a
 * settings change. Access goes through lock_trusted_device_storage, and an exception thrown while
 * its guard is held poisons the lock until reset_all. Tests write raw field texts, load them, then
 * compare the result and the second file. Where a new process is meant, reset_all drops what
 * memory holds, so the next read comes from disk.
 */
#include "trusted_devices/trusted_device_storage.h"

#include <stdexcept>

#include "trusted_device_test_support.h"
#include "zev_common/base64.h"
#include "zev_common/config/machine_key.h"

namespace trusted_devices::testing {
namespace {

namespace config = zev_common::config;
using config::testing::read_file;
using config::testing::stamp_of;
using config::testing::write_file;

class StorageTest : public TrustedDeviceTest {
 protected:
  // Puts texts into the trust fields of the second file as older software or
  // the user's server process would have left them.
  void put_fields(std::optional<std::string> grants, std::string legacy) {
    // Starts from an empty Config2, so both trust fields are replaced together. No value leaves
    // the grants field absent, which is not the same as an empty string.
    config::Config2 fields;
    fields.trusted_devices = std::move(legacy);
    if (grants) fields.trusted_devices_v2 = config::TomlItem::string(std::move(*grants));
    ASSERT_TRUE(config::store_trust_fields(fields));
  }

  // Gives a text the form stored grants have: encrypted with the machine key, base64, and the "00"
  // prefix. Tests can so store contents that the normal path would not write.
  static std::string seal(std::string_view plain) {
    auto sealed = config::machine_key_crypt(
        std::span(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()), true);
    return "00" + zev_common::base64_encode(*sealed);
  }
};

TEST_F(StorageTest, StoreThenLoadInANewProcessThroughTheFiles) {
  Record with_origin = make_record(2, kNow - 2000, 0);
  with_origin.origin = filled(9);
  // The three records cover a dated expiry, 0 and none at all, and are deliberately not in order
  // of creation, so that a load that sorted them would fail the comparison.
  const Grants stored = store_grants(
      {make_record(1, kNow - 1000, kNow + kDay), with_origin, make_record(3, kNow, std::nullopt)});
  const auto [v2, legacy] = stored_fields();
  ASSERT_TRUE(v2);
  EXPECT_TRUE(v2->starts_with("00"));
  EXPECT_EQ(legacy, "");
  // Sealed: nothing of the set reads in clear. The platform's name holds a space, which the
  // sealed text's alphabet has not; an id alone appeared in the sealed text by chance, once in
  // a few hundred runs.
  EXPECT_EQ(read_file(file2()).find("Mac OS"), std::string::npos);

  reset_all();
  const Grants loaded = load_grants();
  EXPECT_EQ(loaded, stored);  // loading neither prunes nor reorders
  // For a record with an origin, the id is the digest of that origin, here 32 bytes of 9.
  EXPECT_EQ(record_id(loaded.records[1]), sha256_of(std::string(32, '\x09')));
}

TEST_F(StorageTest, NothingStoredLoadsTheEmptySetWithoutWriting) {
  EXPECT_EQ(load_grants(), Grants{});
  EXPECT_FALSE(std::filesystem::exists(file2()));
  put_fields("", "");
  const auto before = stamp_of(file2());
  EXPECT_EQ(load_grants(), Grants{});
  EXPECT_EQ(stamp_of(file2()), before);
}

TEST_F(StorageTest, UnreadableGrantsAreRevoked) {
  struct Case {
    std::string stored;
    std::string reason;
  };
  // The rows fail at successive steps: the first two lack the "00" prefix, the third has it but is
  // not base64, the fourth decodes to 60 bytes that do not decrypt, and the last decrypts to JSON
  // without the generation and records of a set.
  const Case cases[] = {
      {"0", "Invalid encrypted trusted-device grants"},
      {"01abc", "Invalid encrypted trusted-device grants"},
      {"00not base64!", "Invalid encrypted trusted-device grants"},
      {"00" + zev_common::base64_encode(std::vector<uint8_t>(60, 7)),
       "Could not decrypt trusted-device grants"},
      {seal("{\"scope\":null}"), "Invalid trusted-device grants"},
  };
  for (const auto& c : cases) {
    reset_trusted_device_state();
    put_fields(c.stored, "");
    clear_log();
    EXPECT_EQ(load_grants(), Grants{}) << c.stored;
    EXPECT_EQ(logged("WARN"),
              std::vector<std::string>{"Revoking unreadable trusted-device grants: " + c.reason})
        << c.stored;
    // The grants field is removed and not just emptied, and the presence check below has to agree.
    EXPECT_EQ(stored_fields(),
              (std::pair<std::optional<std::string>, std::string>{std::nullopt, ""}));
    auto present = config::stored_trust_grants_present();
    ASSERT_TRUE(present);
    EXPECT_FALSE(*present);
  }
}

TEST_F(StorageTest, SetWithoutScopeOrLegacyFlagLoads) {
  std::string zeros = "[0";
  for (int i = 1; i < 32; ++i) zeros += ",0";
  zeros += "]";
  std::string verifier = "[1";
  for (int i = 1; i < 32; ++i) verifier += ",1";
  verifier += "]";
  // Neither the set's scope nor the record's legacy flag is given. Both are optional when reading:
  // the scope stays unset and the flag becomes false.
  put_fields(seal(R"({"generation":)" + zeros + R"(,"records":[{"verifier":)" + verifier +
                  R"(,"info":{"time":1,"expires_at":0,"id":"i","name":"n","platform":"p"}}]})"),
             "");
  const Grants grants = load_grants();
  EXPECT_FALSE(grants.scope);
  ASSERT_EQ(grants.records.size(), 1u);
  EXPECT_FALSE(grants.records[0].legacy);
}

class LegacyMigrationTest : public StorageTest {
 protected:
  std::string legacy_list(std::string entries) { return seal("[" + entries + "]"); }
  static std::string entry(int hwid, int64_t time,
                           std::optional<int64_t> expires_at = std::nullopt) {
    std::string out = R"({"hwid":[)" + std::to_string(hwid) + R"(],"time":)" + std::to_string(time);
    if (expires_at) out += R"(,"expires_at":)" + std::to_string(*expires_at);
    return out + R"(,"id":"dev)" + std::to_string(hwid) + R"(","name":"n","platform":"Mac OS"})";
  }
};

TEST_F(LegacyMigrationTest, EntriesWithin90DaysMoveIntoASetBoundToTheScope) {
  // Device 1 is 89 days old and stays, though it is listed twice and moves once. Device 2 is past
  // 90 days and device 4 was created in the future, so both are dropped, as is the last entry.
  // Device 3 is a day old with an expiry of 0.
  put_fields("", legacy_list(entry(1, kNow - 89 * kDay) + "," + entry(2, kNow - 91 * kDay) + "," +
                             entry(3, kNow - kDay, 0) + "," + entry(1, kNow - 89 * kDay) + "," +
                             entry(4, kNow + kDay) + "," +
                             R"({"hwid":[],"time":1,"id":"x","name":"","platform":""})"));
  const Grants grants = load_grants();
  EXPECT_EQ(grants.scope, current_scope());
  EXPECT_NE(grants.generation, Digest{});
  ASSERT_EQ(grants.records.size(), 2u);
  // Oldest first after the prune; the 89-day entry expires 90 days after its creation.
  EXPECT_EQ(grants.records[0].info.id, "dev1");
  EXPECT_EQ(grants.records[0].info.expires_at, kNow + kDay);
  EXPECT_TRUE(grants.records[0].legacy);
  EXPECT_FALSE(grants.records[0].origin);
  // The expected verifier is computed with time 0 and no expiry, yet it matches, so these two do
  // not enter it; the hardware id and the texts do.
  EXPECT_EQ(grants.records[0].verifier,
            *legacy_device_verifier({{1}, DeviceInfo{0, std::nullopt, "dev1", "n", "Mac OS"}}));
  EXPECT_EQ(grants.records[1].info.id, "dev3");
  EXPECT_EQ(grants.records[1].info.expires_at, kNow + 90 * kDay);  // "never" clamped to 90 days

  // Stored at once, the older list gone.
  const auto [v2, legacy] = stored_fields();
  EXPECT_TRUE(v2 && v2->starts_with("00"));
  EXPECT_EQ(legacy, "");
  reset_all();
  EXPECT_EQ(load_grants(), grants);
}

TEST_F(LegacyMigrationTest, MigratedEntriesFollowTheCurrentExpiryPeriod) {
  config::set_option("trusted-device-expiration-days", "7");
  put_fields("", legacy_list(entry(1, kNow - 89 * kDay)));
  const Grants grants = load_grants();
  ASSERT_EQ(grants.records.size(), 1u);
  // The earlier of two limits wins: created 89 days ago plus 90 gives kNow + 1 day, against kNow +
  // 7 days from the option.
  EXPECT_EQ(grants.records[0].info.expires_at, kNow + kDay);  // sooner than 7 days: kept
  put_fields("", legacy_list(entry(1, kNow - kDay, 0)));
  EXPECT_EQ(load_grants().records.at(0).info.expires_at, kNow + 7 * kDay);
}

TEST_F(LegacyMigrationTest, AnExpiredStoredGrantBesideAListIsGoneAfterTheLoad) {
  store_grants({make_record(1, kNow - 2 * kDay, kNow - 1), make_record(2, kNow - kDay, kNow + kDay)});
  auto [v2, legacy] = stored_fields();
  ASSERT_TRUE(v2);
  // Puts the stored set back unchanged beside an older list. The load merges them: the first
  // record ran out 1 ms ago and goes, the second stays, and the list's device follows it.
  put_fields(*v2, legacy_list(entry(5, kNow - kDay)));
  const Grants grants = load_grants();
  ASSERT_EQ(grants.records.size(), 2u);
  EXPECT_EQ(grants.records[0].info.id, "id2");
  EXPECT_EQ(grants.records[1].info.id, "dev5");
  reset_all();
  EXPECT_EQ(load_grants(), grants);
}

TEST_F(LegacyMigrationTest, ListBesideGrantsOfAnotherScopeIsDropped) {
  const Grants other = store_grants({make_record(1, kNow - 1, 0)}, filled(0xAB));
  auto [v2, legacy] = stored_fields();
  put_fields(*v2, legacy_list(entry(5, kNow - kDay)));
  // The grants of the other scope come back untouched; the list is not merged into them but still
  // removed from the file.
  EXPECT_EQ(load_grants(), other);
  EXPECT_EQ(stored_fields().second, "");
}

TEST_F(LegacyMigrationTest, BrokenListsFailTheLoadAndWriteNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"not sealed", "Could not decrypt legacy trusted devices"},
      {seal("{\"hwid\":1}"), "Invalid legacy trusted devices"},
  };
  // Unlike unreadable grants, a broken older list is not revoked: the load returns an error and
  // the file keeps its stamp, so the list stays where it was.
  for (const auto& [list, error] : cases) {
    put_fields("", list);
    const auto before = stamp_of(file2());
    auto guard = lock_trusted_device_storage();
    ASSERT_TRUE(guard);
    auto grants = load_trusted_device_grants(*guard);
    ASSERT_FALSE(grants);
    EXPECT_EQ(grants.error().message, error);
    EXPECT_EQ(stamp_of(file2()), before);
  }
}

TEST_F(StorageTest, AuthScopeComparesMemoryWithTheFiles) {
  // Nothing on disk at all: the main file's password and salt read as empty.
  auto policy = trusted_device_auth_scope();
  ASSERT_TRUE(policy) << policy.error().message;
  EXPECT_EQ(policy->scope,
            trusted_device_policy({"", ""}, effective_trusted_device_options({}), true).scope);

  // Another process changed the file: memory no longer agrees.
  config::set_option("2fa", "k");
  // Both texts have 9 characters. replace also edits the local copy, which is why the next step
  // searches for 'j'.
  auto text = read_file(file2());
  write_file(file2(), text.replace(text.find("2fa = 'k'"), 9, "2fa = 'j'"));
  policy = trusted_device_auth_scope();
  ASSERT_FALSE(policy);
  EXPECT_EQ(
      policy.error().message,
      "Trusted-device authentication settings are out of sync; reconnect after configuration sync");

  // Only the expiry period differs: out of sync too.
  write_file(file2(), text.replace(text.find("2fa = 'j'"), 9, "2fa = 'k'") +
                          "trusted-device-expiration-days = '7'\n");
  // Memory has no expiry period while the file now says 7, although the scope digest would be the
  // same on both sides. The appended key counts as an option as long as the options table ends the
  // file.
  policy = trusted_device_auth_scope();
  ASSERT_FALSE(policy);

  write_file(file2(), "options = [");
  EXPECT_EQ(trusted_device_auth_scope().error().message,
            "Read trusted-device authentication settings");
  // Emptied so that the next failure comes from the main file, where a number as password parses
  // as TOML but has the wrong type.
  write_file(file2(), "");
  write_file(main_file(), "password = 7");
  EXPECT_EQ(trusted_device_auth_scope().error().message,
            "Read trusted-device authentication settings");
}

TEST_F(StorageTest, PoisonedLockRefusesEveryLaterTaker) {
  store_grants({make_record(1, kNow - 1, 0)});
  // The revocation is stored before the action runs, and the lock is still held when it throws.
  // That leaves an empty set without a scope on disk and the lock poisoned.
  EXPECT_THROW(rebind_trusted_device_grants([] { throw std::runtime_error("action failed"); }),
               std::runtime_error);
  auto guard = lock_trusted_device_storage();
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().message, "Trusted-device storage lock is poisoned");
  EXPECT_EQ(precheck_trusted_device_scope().error().message,
            "Trusted-device storage lock is poisoned");
  // What was stored before the exception is a whole set: the revoked one.
  reset_all();
  const Grants after = load_grants();
  EXPECT_FALSE(after.scope);
  EXPECT_TRUE(after.records.empty());
}

TEST_F(StorageTest, AStoreCutShortByAnExceptionLeavesThePreviousSetReadable) {
  const Grants before = store_grants({make_record(1, kNow - 1, kNow + kDay)});
  const auto file_before = read_file(file2());
  // A holder that dies between reading and writing the set.
  const auto cut_short = [] {
    auto guard = lock_trusted_device_storage();
    if (!guard) return;
    auto grants = load_trusted_device_grants(*guard);
    if (!grants) return;
    grants->records.clear();
    // The clock throws inside current_time_ms, before the store call is reached. The set was
    // cleared in memory only, so the file must keep its exact text.
    trusted_device_settings().now_ms = []() -> int64_t { throw std::runtime_error("clock"); };
    grants->records.push_back(make_record(2, current_time_ms(), 0));
    (void)store_trusted_device_grants(*guard, *grants);
  };
  EXPECT_THROW(cut_short(), std::runtime_error);
  EXPECT_EQ(read_file(file2()), file_before);
  EXPECT_FALSE(lock_trusted_device_storage());
  reset_all();
  EXPECT_EQ(load_grants(), before);
}

TEST_F(StorageTest, LockIsReleasedWithItsGuard) {
  {
    auto guard = lock_trusted_device_storage();
    ASSERT_TRUE(guard);
  }
  auto again = lock_trusted_device_storage();
  EXPECT_TRUE(again);
}

TEST_F(StorageTest, RebindRevokesRunsTheChangeAndBindsToTheNewScope) {
  // Nothing stored: only the change runs, and no grant field is written.
  int runs = 0;
  ASSERT_TRUE(rebind_trusted_device_grants([&] { ++runs; }));
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(std::filesystem::exists(file2()));

  store_grants({make_record(1, kNow - 1, 0)});
  // This variant hands back the action's own value. The option changes inside the action, so the
  // final binding uses the scope with the new secret.
  auto value = rebind_trusted_device_grants_with([] {
    config::set_option("2fa", "new");
    return 42;
  });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 42);
  const Grants rebound = load_grants();
  EXPECT_TRUE(rebound.records.empty());
  EXPECT_EQ(rebound.scope, current_scope());
}

TEST_F(StorageTest, RebindWhoseBoundSetCannotBeStoredLeavesTheChangeAndTheRevocation) {
  store_grants({make_record(1, kNow - 1, 0)});
  // The revocation and the option are written before the folder breaks, so the last write is the
  // one that fails. The caller gets an error, yet the new option stays and the old records do not
  // come back.
  auto done = rebind_trusted_device_grants([&] {
    config::set_option("2fa", "new");
    break_config_folder();
  });
  ASSERT_FALSE(done);
  repair_config_folder();
  reset_all();
  EXPECT_EQ(config::get_option("2fa"), "new");
  const Grants after = load_grants();
  EXPECT_FALSE(after.scope);
  EXPECT_TRUE(after.records.empty());
}

TEST_F(StorageTest, SynchronisedConfigurationTakesOverGrantFieldsOnlyInSync) {
  // The user's server process sends its settings with grants bound to them.
  config::Config2 incoming = config::get_config2();
  incoming.options["2fa"] = "synced";
  // Not a valid sealed set; that it is stored as given shows that the task does not open the
  // grants.
  incoming.trusted_devices_v2 = config::TomlItem::string("00opaque");
  incoming.trusted_devices = "";
  ASSERT_TRUE(store_synced_config_task(config::get_config(), incoming));
  EXPECT_EQ(config::get_option("2fa"), "synced");
  EXPECT_EQ(stored_fields().first, "00opaque");  // taken over as it came

  // Out of sync (the main file no longer parses): records stored, grants not taken.
  write_file(main_file(), "password = [");
  // With no scope to compare, the task stores the option but returns an error and leaves the
  // earlier grants text in place.
  incoming.options["2fa"] = "again";
  incoming.trusted_devices_v2 = config::TomlItem::string("00other");
  auto stored = store_synced_config_task(config::get_config(), incoming);
  ASSERT_FALSE(stored);
  EXPECT_EQ(config::get_option("2fa"), "again");
  EXPECT_EQ(stored_fields().first, "00opaque");
}

}  // namespace
}  // namespace trusted_devices::testing
