#pragma once
// The message handler over a real connected socket pair: the server end runs
// the connection task of an endpoint on a runtime thread of its own, the test
// holds the client end. Each test gets a temporary HOME, an application name
// of its own, a log file it can read and fresh process-wide state.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "handler/handler_services.h"
#include "ipc/data.h"
#include "ipc/ipc_connection.h"
#include "test_support/temp_dir.h"
#include "zev_common/logger.h"

namespace service::testing {

class HandlerPeer {
 public:
  // The handler works with `services` as they are at each message; they
  // outlive the peer.
  explicit HandlerPeer(const handler::HandlerServices& services, std::string postfix = "");
  ~HandlerPeer();

  bool send(const ipc::Data& message);
  // The next answer; an error when the connection ended or nothing came in time.
  ipc::IpcReceive next(uint64_t timeout_ms = 30000);
  // Sends `message` and returns the next answer.
  ipc::IpcReceive ask(const ipc::Data& message);

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::optional<ipc::IpcConnection> client_;
  std::promise<void> ran_;
  std::thread thread_;
};

// An answer as its canonical text, or what went wrong instead.
std::string text_of(const ipc::IpcReceive& received);

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string log_text();
  size_t log_count(const std::string& needle);

  // What every peer of the test hands work to; the defaults at the start.
  handler::HandlerServices services_;
  std::optional<test_support::TempHome> home_;
  std::string app_name_;
  std::shared_ptr<zev_common::FileLogger> logger_;
  std::filesystem::path log_file_;
};

}  // namespace service::testing
