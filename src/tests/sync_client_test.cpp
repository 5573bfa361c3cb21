// The sync-client check on the protected endpoint: clients are processes of
// their own as uid 65534, the console's owner here.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "endpoint_fixture.h"
#include "ipc/ipc_server_settings.h"
#include "service_test_support.h"

namespace service::testing {
namespace {

class SyncClientTest : public EndpointTest {
 protected:
  // The skip returns before the server is made, so TearDown() may meet an empty server_, on which
  // reset() does nothing.
  void SetUp() override {
    EndpointTest::SetUp();
    if (!running_as_root()) GTEST_SKIP() << "needs root: clients of another uid";
    server_.emplace("_service");
    ASSERT_TRUE(server_->ok()) << server_->setup().error().message;
    set_console_owner(kNobody);
  }
  void TearDown() override {
    server_.reset();
    EndpointTest::TearDown();
  }
  // Optional so that the server starts after the base fixture is set up and is gone before that
  // fixture is torn down.
  std::optional<ServerThread> server_;
};

TEST_F(SyncClientTest, RejectionsWithinTheIntervalAreCountedIntoTheNextLine) {
  // The user's main endpoint is served, by another process than the client.
  std::filesystem::create_directory("/tmp/" + app_name_ + "-65534");
  boost::asio::io_context io;
  // The constructor binds and listens already. Nothing is accepted and io never runs; what counts
  // is that the listening process is the test and not the client.
  boost::asio::local::stream_protocol::acceptor main_server(io, "/tmp/" + app_name_ + "-65534/ipc");

  // The clock shrunk to two moments: within the interval, then past it.
  ipc::ipc_server_settings().sync_client_warning_interval = std::chrono::hours(1);
  // Two refusals fall within the hour: the first writes a line, the second is only counted.
  EXPECT_EQ(client(kNobody, "sync", 2), (std::vector<std::string>{"closed", "closed"}));
  const std::string reason = "Rejected service sync client: Expected the user main IPC server";
  auto rejected = lines_with(log_text(), "Rejected service sync client: ");
  ASSERT_EQ(rejected.size(), 1u) << log_text();
  EXPECT_TRUE(rejected[0].ends_with(reason)) << rejected[0];

  // With no interval the third refusal is written at once. Its "(x2)" stands for the second and
  // the third, so three refusals make two lines.
  ipc::ipc_server_settings().sync_client_warning_interval = std::chrono::milliseconds(0);
  EXPECT_EQ(client(kNobody, "sync"), std::vector<std::string>{"closed"});
  rejected = lines_with(log_text(), "Rejected service sync client: ");
  ASSERT_EQ(rejected.size(), 2u) << log_text();
  EXPECT_TRUE(rejected[1].ends_with(reason + " (x2)")) << rejected[1];
  EXPECT_NE(rejected[1].find(" WARN "), std::string::npos) << rejected[1];
}

TEST_F(SyncClientTest, AnythingButSyncClosesTheConnectionWithItsIndex) {
  EXPECT_EQ(client(kNobody, "options"), std::vector<std::string>{"closed"});
  const auto rejected = lines_with(log_text(), "Rejected non-sync data");
  ASSERT_EQ(rejected.size(), 1u) << log_text();
  // Only the end of the line is compared, which leaves whatever the logger puts in front of the
  // message out of the test.
  EXPECT_TRUE(rejected[0].ends_with(
      "Rejected non-sync data on protected _service IPC channel: postfix=_service, "
      "data_kind=Discriminant(11), peer_uid=Some(65534)"))
      << rejected[0];
}

TEST_F(SyncClientTest, EachSyncOnOneConnectionIsCheckedAndAnsweredInOrder) {
  const std::string main_socket = "/tmp/" + app_name_ + "-65534/ipc";
  // The main socket's path goes to the client here, where the first test listens on it itself. A
  // single run yields both answers, so the first one does not end the connection.
  EXPECT_EQ(client(kNobody, "sync-twice", 1, main_socket),
            (std::vector<std::string>{"answer SyncConfig+", "answer SyncConfig+"}));
}

}  // namespace
}  // namespace service::testing
