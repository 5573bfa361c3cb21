#pragma once
// A temporary HOME with real configuration files, a fake machine, a log
// capture and a settable clock for the trusted-device tests; helpers that
// build grant sets and read the stored trust fields back.
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "config/config_test_support.h"
#include "trusted_devices/trusted_devices.h"
#include "zev_common/config/options.h"

namespace trusted_devices::testing {

inline std::string hex(const Digest& digest) {
  std::string out;
  for (uint8_t byte : digest) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    out += pair;
  }
  return out;
}

inline Digest filled(uint8_t value) {
  Digest out;
  out.fill(value);
  return out;
}

inline Digest sha256_of(std::string_view text) {
  Digest out;
  crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return out;
}

inline Record make_record(uint8_t verifier, int64_t time, std::optional<int64_t> expires_at,
                          bool legacy = false) {
  Record record;
  record.verifier = filled(verifier);
  record.info = DeviceInfo{time, expires_at, "id" + std::to_string(verifier),
                           "name" + std::to_string(verifier), "Mac OS"};
  record.legacy = legacy;
  return record;
}

inline constexpr int64_t kDay = kMillisPerDay;
// A fixed "now" well after the epoch: 2026-01-01.
inline constexpr int64_t kNow = 1'767'225'600'000;

class TrustedDeviceTest : public zev_common::config::testing::ConfigTest {
 protected:
  // A new process: every record is read from the files again, the storage
  // lock has no poisoned mark, and the clock is the test's.
  void reset_all() override {
    ConfigTest::reset_all();
    reset_trusted_device_state();
    trusted_device_settings().now_ms = [this] { return now_; };
  }

  std::filesystem::path file2() const { return zev_common::config::config_file_path("2"); }

  // (trusted_devices_v2 or nothing, trusted_devices) as the file holds them.
  std::pair<std::optional<std::string>, std::string> stored_fields() {
    auto record = zev_common::config::read_config2_file(file2());
    if (!record) return {std::nullopt, ""};
    std::optional<std::string> v2;
    if (record->trusted_devices_v2) v2 = record->trusted_devices_v2->text;
    return {v2, record->trusted_devices};
  }

  // Turns on two-factor authentication, which renewing requires.
  void enable_two_factor() { zev_common::config::set_option("2fa", "totp-secret"); }

  Digest current_scope() {
    auto policy = trusted_device_auth_scope();
    EXPECT_TRUE(policy) << policy.error().message;
    return policy ? policy->scope : Digest{};
  }

  // Stores a set with these records bound to `scope` (the current one by default).
  Grants store_grants(std::vector<Record> records,
                      std::optional<std::optional<Digest>> scope = {}) {
    Grants grants;
    EXPECT_TRUE(reset_trusted_device_grants(grants, scope ? *scope : current_scope()));
    grants.records = std::move(records);
    auto guard = lock_trusted_device_storage();
    EXPECT_TRUE(guard);
    EXPECT_TRUE(store_trusted_device_grants(*guard, grants));
    return grants;
  }

  Grants load_grants() {
    auto guard = lock_trusted_device_storage();
    EXPECT_TRUE(guard) << guard.error().message;
    if (!guard) return {};
    auto grants = load_trusted_device_grants(*guard);
    EXPECT_TRUE(grants) << grants.error().message;
    return grants ? *grants : Grants{};
  }

  // Makes the configuration folder refuse new files, as a full or failing
  // disk would, while the files in it stay readable.
  void break_config_folder() {
    const auto folder = file2().parent_path();
    std::filesystem::create_directories(folder);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    } else {
      std::filesystem::permissions(
          folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    folder_broken_ = true;
  }

  void repair_config_folder() {
    if (!folder_broken_) return;
    const auto folder = file2().parent_path();
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    } else {
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
    folder_broken_ = false;
  }

  void TearDown() override {
    repair_config_folder();
    ConfigTest::TearDown();
    trusted_device_settings() = TrustedDeviceSettings{};
  }

  int64_t now_ = kNow;
  bool folder_broken_ = false;
};

}  // namespace trusted_devices::testing
