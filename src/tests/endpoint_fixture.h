#pragma once
// Each in-process endpoint test gets an application name of its own, so that
// its socket folders under /tmp are its own, a temporary HOME, a log file it
// can read, no console owner unless it names one, and fresh rate limits.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ipc/ipc_server.h"
#include "test_support/temp_dir.h"
#include "zev_common/logger.h"
#include "zev_common/result.h"

namespace service::testing {

// The accept loop of one endpoint on a thread of its own, its messages handled
// with the handler's default services.
class ServerThread {
 public:
  // Sets the listener up on the calling thread; ok() tells whether that worked.
  explicit ServerThread(std::string postfix);
  ~ServerThread();
  bool ok() const { return setup_.has_value(); }
  const zev_common::Status& setup() const { return setup_; }

 private:
  boost::asio::io_context io_;
  zev_common::Status setup_;
  std::thread thread_;
};

class EndpointTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string service_folder() const { return "/tmp/" + app_name_ + "-service"; }
  std::string service_socket() const { return service_folder() + "/ipc_service"; }
  // The whole log so far.
  std::string log_text();
  // ipc_new_listener run to completion; the listener closes with the result.
  zev_common::Status new_listener(const std::string& postfix);
  // This test program as a client (see service_client.h) under `uid`.
  std::vector<std::string> client(uint32_t uid, const std::string& message, int count = 1,
                                  const std::string& main_socket = "");
  // Names `uid` as the console's owner.
  void set_console_owner(uint32_t uid);

  std::optional<test_support::TempHome> home_;
  std::filesystem::path temp_;
  std::string app_name_;
  std::shared_ptr<zev_common::FileLogger> logger_;
  std::filesystem::path log_file_;
};

}  // namespace service::testing
