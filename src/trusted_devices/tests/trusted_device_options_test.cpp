/*
 * Checks how changing options affects stored grants, and that options and grants stay consistent
 * when a step fails. A policy change revokes and rebinds the grants, a change of the expiry period
 * clamps them, and other options leave them alone. Most tests call apply_trusted_device_options
 * directly with a hint saying whether the caller saw a policy change; the last two go through the
 * awaited form, which takes the options alone. Results are compared in memory and, in the failure
 * table, again after reloading from the files.
 */
#include "trusted_devices/trusted_device_options.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <stdexcept>

#include "trusted_device_test_support.h"
#include "trusted_devices/trusted_device_options_async.h"

namespace trusted_devices::testing {
namespace {

namespace config = zev_common::config;
using config::testing::read_file;
using config::testing::write_file;

// The set-ups are public because the failure table takes pointers to them inside a test body,
// which is a class derived from this one; C++ does not let it name a protected member through the
// base class there.
class OptionChangeTest : public TrustedDeviceTest {
 public:
  // Set-ups of the failure table.
  void break_folder() { break_config_folder(); }
  void poison_storage_lock() {
    try {
      // The guard is still alive when the exception leaves the block, and its destruction during
      // unwinding is what poisons the lock. The state lasts until reset_all.
      auto guard = lock_trusted_device_storage();
      throw std::runtime_error("holder died");
    } catch (const std::runtime_error&) {
    }
    ASSERT_FALSE(lock_trusted_device_storage());
  }
  void break_main_file() { write_file(main_file(), "password = ["); }
};

// RevokedWithoutScope means that an empty set bound to no scope is stored; Unchanged means that
// both stored trust fields keep their exact texts.
enum class GrantsAfter { Unchanged, RevokedWithoutScope };

struct FailureRow {
  const char* situation;
  // Null marks the row whose grants are bound to a foreign scope and which breaks nothing.
  void (OptionChangeTest::*setup)();
  OptionMap options;
  bool hint;
  std::optional<std::string> error;  // nothing: success
  bool options_stored;
  GrantsAfter grants;
};

TEST_F(OptionChangeTest, FailureTable) {
  const std::string read_failed = "Read trusted-device authentication settings";
  // Root is refused a folder it does not own; anyone else one without write access.
  const std::string folder_refused = ::geteuid() == 0 ? "Configuration folder is not the user's own"
                                                      : "Failed to open configuration file";
  // The first and fourth rows make the same change against the same broken main file and differ in
  // the hint. With true, the scope is checked up front and nothing is stored. With false, the
  // failure comes after the options were stored, so the grants have to end up revoked rather than
  // bound to the old settings.
  const FailureRow rows[] = {
      {"pre-check fails",
       &OptionChangeTest::break_main_file,
       {{"2fa", "k"}},
       true,
       read_failed,
       false,
       GrantsAfter::Unchanged},
      {"storage lock poisoned",
       &OptionChangeTest::poison_storage_lock,
       {{"trusted-device-expiration-days", "7"}},
       false,
       "Trusted-device storage lock is poisoned",
       false,
       GrantsAfter::Unchanged},
      {"policy change, revocation cannot be stored",
       &OptionChangeTest::break_folder,
       {{"2fa", "k"}},
       true,
       folder_refused,
       false,
       GrantsAfter::Unchanged},
      // The handler saw no policy change (its hint is taken earlier, on another thread).
      {"policy change, scope cannot be computed after storing the options",
       &OptionChangeTest::break_main_file,
       {{"2fa", "k"}},
       false,
       read_failed,
       true,
       GrantsAfter::RevokedWithoutScope},
      {"expiry change, scope or load fails",
       &OptionChangeTest::break_main_file,
       {{"trusted-device-expiration-days", "7"}},
       false,
       read_failed,
       false,
       GrantsAfter::Unchanged},
      {"expiry change, grants bound to another scope",
       nullptr,
       {{"trusted-device-expiration-days", "7"}},
       false,
       std::nullopt,
       true,
       GrantsAfter::Unchanged},
      {"expiry change, clamped set cannot be stored",
       &OptionChangeTest::break_folder,
       {{"trusted-device-expiration-days", "7"}},
       false,
       folder_refused,
       false,
       GrantsAfter::Unchanged},
  };
  // "Policy change, re-bound set cannot be stored" needs the disk to fail
  // between two writes of one rebinding; the storage tests cover it.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.situation);
    // Files go before reset_all, so that memory starts empty too and a row inherits neither
    // options nor a poisoned lock from the one before.
    std::filesystem::remove(main_file());
    std::filesystem::remove(file2());
    reset_all();
    const bool foreign = row.setup == nullptr;
    store_grants({make_record(1, kNow - 1, 0)},
                 foreign ? std::optional<Digest>(filled(0xAB)) : current_scope());
    const auto fields_before = stored_fields();
    if (row.setup) (this->*row.setup)();
    clear_log();

    const auto done = apply_trusted_device_options(row.options, row.hint);
    if (row.error) {
      ASSERT_FALSE(done);
      EXPECT_TRUE(done.error().message.starts_with(*row.error)) << done.error().message;
    } else {
      EXPECT_TRUE(done) << done.error().message;
    }
    const auto& [key, value] = *row.options.begin();
    EXPECT_EQ(config::get_option(key) == value, row.options_stored);

    // The folder has to be usable again before the files are read back. Repeating the option check
    // after the reset shows that memory and disk agree.
    repair_config_folder();
    reset_all();  // what the files hold
    EXPECT_EQ(config::get_option(key) == value, row.options_stored);
    if (row.grants == GrantsAfter::Unchanged) {
      EXPECT_EQ(stored_fields(), fields_before);
    } else {
      const Grants grants = load_grants();
      EXPECT_FALSE(grants.scope);
      EXPECT_TRUE(grants.records.empty());
    }
    if (foreign) {
      EXPECT_EQ(count_logged(
                    "Trusted-device grants remain out of sync; applying options without changing "
                    "those grants"),
                1);
    }
  }
}

TEST_F(OptionChangeTest, ShorterPeriodClampsTheGrants) {
  config::set_option("trusted-device-expiration-days", "90");
  const Record never = make_record(1, kNow - 3, 0);
  const Record later = make_record(2, kNow - 2, kNow + 30 * kDay);
  const Record sooner = make_record(3, kNow - 1, kNow + kDay);
  store_grants({never, later, sooner});
  // With 7 days, the record without an end and the one with 30 days left both drop to kNow + 7
  // days, while the one with a single day left keeps it: clamping shortens and does not extend.
  ASSERT_TRUE(apply_trusted_device_options({{"trusted-device-expiration-days", "7"}}, false));
  EXPECT_EQ(config::get_option("trusted-device-expiration-days"), "7");
  const Grants grants = load_grants();
  ASSERT_EQ(grants.records.size(), 3u);
  EXPECT_EQ(grants.records[0].info.expires_at, kNow + 7 * kDay);
  EXPECT_EQ(grants.records[1].info.expires_at, kNow + 7 * kDay);
  EXPECT_EQ(grants.records[2].info.expires_at, kNow + kDay);

  // A period of 0 lifts the limit, so dated records lose their end as well.
  ASSERT_TRUE(apply_trusted_device_options({{"trusted-device-expiration-days", "0"}}, false));
  for (const auto& record : load_grants().records) EXPECT_EQ(record.info.expires_at, 0);
}

TEST_F(OptionChangeTest, EnablingExplicitlyIsAPolicyChangeThatRebinds) {
  store_grants({make_record(1, kNow - 1, 0)});
  const Digest before = current_scope();
  const OptionMap options{{"enable-trusted-devices", "Y"}};
  // Policy values are compared as texts, so going from a missing key to "Y" counts as a change and
  // revokes the records although the feature was enabled before.
  ASSERT_TRUE(trusted_device_options_change_hint(options));
  ASSERT_TRUE(apply_trusted_device_options(options, true));
  EXPECT_EQ(config::get_option("enable-trusted-devices"), "Y");
  const Grants grants = load_grants();
  EXPECT_TRUE(grants.records.empty());
  // "Y" and a missing key enable alike, so the scope digest is the same one.
  EXPECT_EQ(grants.scope, before);
}

TEST_F(OptionChangeTest, ChangesWithoutGrantsStoredWriteNoGrantField) {
  ASSERT_TRUE(apply_trusted_device_options({{"2fa", "k"}}, true));
  EXPECT_EQ(config::get_option("2fa"), "k");
  // The two-factor value is repeated unchanged, so this second call changes the expiry period
  // alone.
  ASSERT_TRUE(
      apply_trusted_device_options({{"2fa", "k"}, {"trusted-device-expiration-days", "1"}}, false));
  EXPECT_EQ(config::get_option("trusted-device-expiration-days"), "1");
  EXPECT_EQ(stored_fields(),
            (std::pair<std::optional<std::string>, std::string>{std::nullopt, ""}));
}

TEST_F(OptionChangeTest, OtherOptionsLeaveTheGrantsAlone) {
  store_grants({make_record(1, kNow - 1, 0)});
  const auto fields = stored_fields();
  const OptionMap options{{"direct-server", "Y"}};
  EXPECT_FALSE(trusted_device_options_change_hint(options));
  ASSERT_TRUE(apply_trusted_device_options(options, false));
  EXPECT_EQ(config::get_option("direct-server"), "Y");
  EXPECT_EQ(stored_fields(), fields);
}

TEST_F(OptionChangeTest, KeepsTheStoredRecoveryEntry) {
  config::set_options({{"reg_recovery", "kept"}});
  ASSERT_TRUE(apply_trusted_device_options({{"2fa", "k"}}, true));
  EXPECT_EQ(config::get_option("reg_recovery"), "kept");
}

// The handler awaits the change on its own runtime; the work runs on the pool.
zev_common::Status run_on_runtime(OptionMap options) {
  boost::asio::io_context runtime;
  // Nothing runs until runtime.run(), which returns once the coroutine has finished. Calling get()
  // before it would block for good; afterwards the future is ready.
  auto result = boost::asio::co_spawn(
      runtime, on_trusted_device_options_changed(std::move(options)), boost::asio::use_future);
  runtime.run();
  return result.get();
}

TEST_F(OptionChangeTest, AwaitedChangeCompletesWithTheTaskResult) {
  store_grants({make_record(1, kNow - 1, 0)});
  const Digest before = current_scope();
  ASSERT_TRUE(run_on_runtime({{"2fa", "k"}}));
  EXPECT_NE(load_grants().scope, before);
  EXPECT_EQ(load_grants().scope, current_scope());

  write_file(main_file(), "password = [");
  // The main file is broken before the change, so the refusal comes before anything is stored and
  // the option stays "k".
  auto refused = run_on_runtime({{"2fa", "other"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Read trusted-device authentication settings");
  EXPECT_EQ(config::get_option("2fa"), "k");
}

TEST_F(OptionChangeTest, AwaitedChangeThatEndsAbnormallyIsAnErrorAndPoisonsTheLock) {
  store_grants({make_record(1, kNow - 1, 0)});
  // Clamping to a new period needs the current time, so the throw hits while the storage lock is
  // held and before the options are stored. The awaiting side gets an error carrying the
  // exception's text.
  trusted_device_settings().now_ms = []() -> int64_t { throw std::runtime_error("clock failed"); };
  auto done = run_on_runtime({{"trusted-device-expiration-days", "7"}});
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().message.find("clock failed"), std::string::npos);
  EXPECT_NE(config::get_option("trusted-device-expiration-days"), "7");
  EXPECT_EQ(lock_trusted_device_storage().error().message,
            "Trusted-device storage lock is poisoned");
}

}  // namespace
}  // namespace trusted_devices::testing
