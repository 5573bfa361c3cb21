/*
 * Checks how a host text is completed with a port, and how a TCP connection is opened from such a
 * text. The connection tests run on the loopback interface against a listener from the support
 * header. They also tell the two routes of connect_tcp apart by the error text that each one
 * gives.
 */
#include "zev_common/socket_client/socket_client.h"

#include <gtest/gtest.h>

#include "loopback_support.h"

namespace zev_common {
namespace {

using namespace zev_common::testing;

TEST(HostWithPort, AddsThePortOnlyWhereTheHostHasNone) {
  struct Case {
    const char* host;
    int32_t port;
    const char* expected;
  };
  // A host without a colon gets the port appended, and a bare IPv6 address that starts with a
  // group is bracketed first. The port is not checked, so -1 is written out as it is.
  const Case cases[] = {
      {"1.2.3.4", 21116, "1.2.3.4:21116"},
      {"myhost:80", 21116, "myhost:80"},
      {"rs.example.org", 21116, "rs.example.org:21116"},
      {"2001:db8::1", 21116, "[2001:db8::1]:21116"},
      {"[2001:db8::1]:443", 21116, "[2001:db8::1]:443"},
      {"::1", 21116, "::1"},  // no leading group: kept as it is, colon and all
      {"fe80::1%en0", 21116, "fe80::1%en0"},
      {"[2001:db8::1]", 21116, "[2001:db8::1]"},
      {"", 21116, ":21116"},
      {"host", -1, "host:-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(host_with_port(c.host, c.port), c.expected) << c.host;
}

class ConnectTcpTest : public IoTest {};

TEST_F(ConnectTcpTest, OpensATcpStreamWithALocalPortOfTheSystemsChoice) {
  Listener listener(io);
  // The accept is started first and completes while run() drives the connect below, as both use
  // the same io context.
  auto accepted = spawn(listener.accept());
  auto stream = run(connect_tcp(listener.text(), 2000));
  ASSERT_TRUE(stream) << stream.error().message;
  ASSERT_NE(stream->tcp(), nullptr);
  auto server = accepted.get();
  // The server sees the client under the address the client reports for itself, which proves that
  // both ends belong to one connection.
  EXPECT_EQ(stream->tcp()->local_addr(), server.remote_endpoint());
  EXPECT_NE(stream->tcp()->local_addr().port(), 0);

  const std::vector<uint8_t> hello = {'h', 'i'};
  auto frame = run([&]() -> asio::awaitable<NextFrame> {
    co_await write_all(server, encoded(hello));
    co_return co_await stream_next(*stream);
  });
  // Two levels: the read succeeded, and it holds a frame rather than the end of the stream.
  ASSERT_TRUE(frame && *frame);
  EXPECT_EQ((*frame)->to_vector(), hello);
}

TEST_F(ConnectTcpTest, OnlyAFullWebRtcPrefixLeavesTheTcpRoad) {
  auto webrtc = run(connect_tcp("webrtc://abc", 500));
  ASSERT_FALSE(webrtc);
  EXPECT_EQ(webrtc.error().message, "Failed to decode Base64 SDP");

  // A single slash is an ordinary host:port text, which has no valid port here.
  auto single_slash = run(connect_tcp("webrtc:/abc", 500));
  ASSERT_FALSE(single_slash);
  EXPECT_NE(single_slash.error().message, "Failed to decode Base64 SDP");

  // Relies on nothing listening on port 1 of the loopback address.
  auto refused = run(connect_tcp("127.0.0.1:1", 500));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Failed to connect to 127.0.0.1:1: Connection refused");
}

}  // namespace
}  // namespace zev_common
