/*
 * Checks what the management commands answer and what they leave stored when grants are listed,
 * renewed, removed or cleared, and when the password, salt or synced configuration changes.
 * Helpers of the fixture send a command to trusted_device_management_task and turn the reply into
 * text, so success and error are compared alike. Grants are bound to a scope, a digest over the
 * authentication settings, so a test sets those up first, stores grants under them, then changes
 * settings or files and looks at the outcome.
 */
#include "trusted_devices/trusted_device_management.h"

#include "trusted_device_test_support.h"
#include "zev_common/config/permanent_password/permanent_password.h"
#include "zev_common/password_security/password_security.h"

namespace trusted_devices::testing {
namespace {

namespace config = zev_common::config;
namespace td = ipc::trusted_device;
using config::testing::read_file;
using config::testing::stamp_of;
using config::testing::write_file;

ipc::RecordId id_of(const Record& record) {
  return record_id(record);
}

class ManagementTest : public TrustedDeviceTest {
 protected:
  // The device list text of a List command, or the error text.
  std::string list() {
    auto reply = trusted_device_management_task(td::List{});
    if (!reply) return "error: " + reply.error().message;
    auto* devices = std::get_if<td::Devices>(&*reply);
    return devices ? devices->json : "not a device list";
  }

  // "done", or the error text.
  std::string run(const ipc::TrustedDeviceCommand& command) {
    auto reply = trusted_device_management_task(command);
    if (!reply) return reply.error().message;
    return std::holds_alternative<td::Done>(*reply) ? "done" : "devices";
  }

  // Builds the JSON object expected for one record, keys in alphabetical order. Texts are pasted
  // in unescaped and expires_at is dereferenced, so the record needs plain strings and an expiry;
  // 0 stands for one that does not run out.
  static std::string entry(const Record& record) {
    std::string id = "[";
    for (size_t i = 0; i < 32; ++i) id += (i ? "," : "") + std::to_string(record_id(record)[i]);
    id += "]";
    return R"({"expires_at":)" + std::to_string(*record.info.expires_at) + R"(,"id":")" +
           record.info.id + R"(","name":")" + record.info.name + R"(","platform":")" +
           record.info.platform + R"(","record_id":)" + id + R"(,"time":)" +
           std::to_string(record.info.time) + "}";
  }
};

TEST_F(ManagementTest, ListWithNothingStoredNeedsNoScopeAndWritesNothing) {
  write_file(main_file(), "password = [");  // the scope could not be computed
  EXPECT_EQ(list(), R"({"devices":[]})");
  EXPECT_FALSE(std::filesystem::exists(file2()));
}

// By creation time the listing shows the records of kNow - 2000 and kNow - 1500. The twin of kNow
// - 1000 repeats an id already shown, and the remaining record ran out 1 ms ago.
TEST_F(ManagementTest, ListShowsValidRecordsOldestFirstOncePerId) {
  const Record older = make_record(1, kNow - 2000, 0);
  Record twin = make_record(1, kNow - 1000, kNow + kDay);
  twin.info.name = "twin";
  const Record expired = make_record(2, kNow - 3000, kNow - 1);
  const Record other = make_record(3, kNow - 1500, kNow + 5);
  store_grants({twin, expired, other, older});
  EXPECT_EQ(list(), R"({"devices":[)" + entry(older) + "," + entry(other) + "]}");
  // The load in scope stored the pruned set.
  EXPECT_EQ(load_grants().records.size(), 3u);
}

TEST_F(ManagementTest, UnreadableGrantsAreRevokedAndAFreshSetIsBound) {
  config::Config2 fields;
  // A lone "0" lacks the "00" that sealed grants start with, so it cannot be opened; the list
  // command succeeds all the same.
  fields.trusted_devices_v2 = config::TomlItem::string("0");
  ASSERT_TRUE(config::store_trust_fields(fields));
  EXPECT_EQ(list(), R"({"devices":[]})");
  EXPECT_EQ(
      count_logged(
          "Revoking unreadable trusted-device grants: Invalid encrypted trusted-device grants"),
      1);
  const Grants grants = load_grants();
  EXPECT_EQ(grants.scope, current_scope());
  EXPECT_TRUE(grants.records.empty());
}

TEST_F(ManagementTest, ListAfterAPermanentPasswordChangeIsEmpty) {
  store_grants({make_record(1, kNow - 1, 0)});
  const Digest before = current_scope();
  auto stored = set_permanent_password_task(
      "N3w-password",
      zev_common::password_security::permanent_password_would_change("N3w-password"));
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_TRUE(*stored);
  EXPECT_EQ(list(), R"({"devices":[]})");
  const Grants grants = load_grants();
  EXPECT_NE(grants.scope, before);
  EXPECT_EQ(grants.scope, current_scope());
}

TEST_F(ManagementTest, CredentialChangeRefusedWhileTheScopeCannotBeComputed) {
  store_grants({make_record(1, kNow - 1, 0)});
  // Taken before the main file is broken, so that the last check can show that neither refused
  // task touched the grants. The refusal has to come before the credential is written.
  const auto fields = stored_fields();
  write_file(main_file(), "password = [");
  auto stored = set_permanent_password_task("N3w-password", true);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, "Read trusted-device authentication settings");
  EXPECT_EQ(config::get_permanent_password_storage().first, "");
  auto salted = set_salt_task("another-salt", true);
  ASSERT_FALSE(salted);
  EXPECT_EQ(stored_fields(), fields);
}

TEST_F(ManagementTest, SaltWrites) {
  const std::string salt = config::get_salt();
  store_grants({make_record(1, kNow - 1, 0)});
  const auto text = read_file(file2());
  // False goes with an unchanged salt: nothing is rebound and the file keeps its exact text. The
  // new salt below enters the scope, so there the records are dropped.
  ASSERT_TRUE(set_salt_task(salt, false));
  EXPECT_EQ(read_file(file2()), text);  // the same salt leaves the grants alone

  ASSERT_TRUE(set_salt_task("a-new-salt", true));
  EXPECT_EQ(config::get_permanent_password_storage().second, "a-new-salt");
  const Grants grants = load_grants();
  EXPECT_TRUE(grants.records.empty());
  EXPECT_EQ(grants.scope, current_scope());
}

TEST_F(ManagementTest, RenewSetsTheFullPeriodFromNow) {
  // Switched on before the grants are stored, because the two-factor secret is part of the scope
  // and grants bound without it would be out of sync.
  enable_two_factor();
  config::set_option("trusted-device-expiration-days", "7");
  const Record longer = make_record(1, kNow - 10, 0);
  const Record shorter = make_record(2, kNow - 10, kNow + 5);
  const Record untouched = make_record(3, kNow - 10, kNow + 6);
  store_grants({longer, shorter, untouched});
  // Seven days are 7 * 86,400,000 = 604,800,000 ms, counted from now whatever the record had
  // before. The first record had no end, so renewing shortens it; the second had 5 ms left and
  // gains.
  EXPECT_EQ(run(td::Renew{{id_of(longer), id_of(shorter)}}), "done");
  const Grants grants = load_grants();
  EXPECT_EQ(grants.records[0].info.expires_at, kNow + 604'800'000);
  EXPECT_EQ(grants.records[1].info.expires_at, kNow + 604'800'000);
  EXPECT_EQ(grants.records[2].info.expires_at, kNow + 6);
}

TEST_F(ManagementTest, RenewOfARecordThatJustExpiredIsRefused) {
  enable_two_factor();
  const Record gone = make_record(1, kNow - kDay, kNow - 1000);
  const Record live = make_record(2, kNow - kDay, kNow + kDay);
  store_grants({gone, live});
  // One id is live, the other ran out a second ago. The command is refused as a whole, so the live
  // record keeps its one-day expiry.
  EXPECT_EQ(run(td::Renew{{id_of(live), id_of(gone)}}),
            "Trusted device expired or was revoked; refresh the list");
  const Grants grants = load_grants();
  ASSERT_EQ(grants.records.size(), 1u);  // the pruned set was stored
  EXPECT_EQ(grants.records[0], live);
}

TEST_F(ManagementTest, RenewRefusals) {
  const Record record = make_record(1, kNow - 1, 0);
  struct Case {
    const char* name;
    OptionMap options;
    std::vector<ipc::RecordId> ids;
    std::string error;
  };
  // The first row names no device and the last an id that is not stored. The rows between name the
  // stored record, so there it is the options that cause the refusal.
  const Case cases[] = {
      {"no ids", {{"2fa", "k"}}, {}, "Select at least one trusted device"},
      {"two-factor off",
       {},
       {id_of(record)},
       "Trusted devices require two-factor authentication to be enabled"},
      {"disabled",
       {{"2fa", "k"}, {"enable-trusted-devices", "N"}},
       {id_of(record)},
       "Trusted devices require two-factor authentication to be enabled"},
      {"never expire",
       {{"2fa", "k"}, {"trusted-device-expiration-days", "0"}},
       {id_of(record)},
       "Trusted devices are configured to never expire"},
      {"unknown id",
       {{"2fa", "k"}},
       {filled(0xEE)},
       "Trusted device expired or was revoked; refresh the list"},
  };
  for (const auto& c : cases) {
    // Options come first because store_grants binds the set to the scope they produce.
    config::set_options(c.options);
    store_grants({record});
    EXPECT_EQ(run(td::Renew{c.ids}), c.error) << c.name;
    EXPECT_EQ(load_grants().records.at(0).info.expires_at, 0) << c.name;
  }
}

TEST_F(ManagementTest, RemoveTakesEveryRecordOfAnId) {
  const Record a = make_record(1, kNow - 3, 0);
  Record a_again = make_record(1, kNow - 2, kNow - 1);  // expired: removed all the same
  a_again.info.name = "again";
  const Record b = make_record(2, kNow - 1, 0);
  store_grants({a, a_again, b});
  EXPECT_EQ(run(td::Remove{{id_of(a)}}), "done");
  EXPECT_EQ(load_grants().records, std::vector<Record>{b});

  // Unlike a renewal, a removal that names nothing or matches nothing answers "done", and it must
  // not rewrite the file.
  const auto before = stamp_of(file2());
  EXPECT_EQ(run(td::Remove{{filled(0x77)}}), "done");
  EXPECT_EQ(run(td::Remove{{}}), "done");
  EXPECT_EQ(stamp_of(file2()), before);
}

TEST_F(ManagementTest, ClearBindsAnEmptySetOrRevokesWithoutScope) {
  EXPECT_EQ(run(td::Clear{}), "done");  // nothing stored: nothing written
  EXPECT_FALSE(std::filesystem::exists(file2()));

  store_grants({make_record(1, kNow - 1, 0)});
  EXPECT_EQ(run(td::Clear{}), "done");
  Grants grants = load_grants();
  EXPECT_TRUE(grants.records.empty());
  EXPECT_EQ(grants.scope, current_scope());

  store_grants({make_record(1, kNow - 1, 0)});
  // Broken after the grants are stored, since binding them needed the scope. Clearing still has to
  // succeed: it falls back to an empty set without a scope and logs one warning with the cause.
  write_file(main_file(), "password = [");
  clear_log();
  EXPECT_EQ(run(td::Clear{}), "done");
  EXPECT_EQ(logged("WARN"),
            std::vector<std::string>{
                "Cannot read trusted-device authentication settings; revoking grants "
                "without an authentication scope: Read trusted-device authentication "
                "settings"});
  grants = load_grants();
  EXPECT_TRUE(grants.records.empty());
  EXPECT_FALSE(grants.scope);
}

TEST_F(ManagementTest, GrantsSynchronisedUnderAnotherScopeAreOutOfSync) {
  enable_two_factor();
  // The user's server process sends grants that it bound to other settings.
  Grants foreign;
  ASSERT_TRUE(reset_trusted_device_grants(foreign, filled(0x42)));
  foreign.records = {make_record(1, kNow - 1, 0)};
  {
    auto guard = lock_trusted_device_storage();
    ASSERT_TRUE(guard);
    ASSERT_TRUE(store_trusted_device_grants(*guard, foreign));
  }
  config::Config2 incoming = config::get_config2();
  auto [v2, legacy] = stored_fields();
  // Sends the sealed text just written back as if it had been synchronised. The authentication
  // options are the local ones, so the task accepts it, and the mismatch shows when a command
  // loads the grants.
  incoming.trusted_devices_v2 = config::TomlItem::string(*v2);
  ASSERT_TRUE(store_synced_config_task(config::get_config(), incoming));

  const std::string out_of_sync =
      "Trusted-device grants are out of sync; restart the host to synchronize";
  EXPECT_EQ(list(), "error: " + out_of_sync);
  EXPECT_EQ(run(td::Renew{{id_of(foreign.records[0])}}), out_of_sync);
}

TEST_F(ManagementTest, SettingsOutOfSyncRefuseListAndRenew) {
  enable_two_factor();
  const Record record = make_record(1, kNow - 1, 0);
  store_grants({record});
  auto text = read_file(file2());
  // Changes the secret on disk while memory keeps the old one. Both texts are 19 characters long,
  // the new one padded with two spaces. If the file were formatted differently, find would return
  // npos and replace would throw.
  write_file(file2(), text.replace(text.find("2fa = 'totp-secret'"), 19, "2fa = 'elsewhere'  "));
  const std::string error =
      "Trusted-device authentication settings are out of sync; reconnect after configuration sync";
  EXPECT_EQ(list(), "error: " + error);
  EXPECT_EQ(run(td::Renew{{id_of(record)}}), error);
}

}  // namespace
}  // namespace trusted_devices::testing
