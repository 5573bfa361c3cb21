#pragma once
// A configuration in a temporary HOME with its own application name (so its
// IPC socket folders are its own), a captured log, and the NAT and IPv6 waits
// shortened; everything put back afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/nat_settings.h"
#include "common/nat_test.h"
#include "common/public_ipv6.h"
#include "config/config_test_support.h"
#include "ipc/ipc_client.h"
#include "zev_common/config/paths.h"

namespace common::testing {

class NatFixture : public zev_common::config::testing::ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    platform_->euid = ::geteuid();  // the IPC client names sockets after the real uid
    static int counter = 0;
    app_name_ = "AmbNat" + std::to_string(::getpid()) + "n" + std::to_string(++counter);
    zev_common::config::set_app_name(app_name_);
    reset_all();
    nat_settings() = NatSettings{};
    nat_settings().exchange_timeout_ms = 3000;
    nat_settings().retry_delay_unit = std::chrono::milliseconds(1);
    ipc::ipc_client_settings() = ipc::IpcClientSettings{};
    ipc::ipc_client_settings().exchange_answer_timeout_ms = 300;
    reset_public_ipv6_probe();
    NAT_TEST_ACTIVE().store(false);
  }

  void TearDown() override {
    EXPECT_FALSE(NAT_TEST_ACTIVE().load()) << "a test thread left the flag set";
    nat_settings() = NatSettings{};
    ipc::ipc_client_settings() = ipc::IpcClientSettings{};
    reset_public_ipv6_probe();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec)) {
      if (entry.path().filename().native().starts_with(app_name_ + "-")) std::filesystem::remove_all(entry.path(), ec);
    }
    ConfigTest::TearDown();
  }

  std::string app_name_;
};

}  // namespace common::testing
