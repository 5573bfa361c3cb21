// The NAT-type test against a rendezvous server on loopback ports P and P-1,
// the thread around it, the start rule and the port arithmetic.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>

#include "common/nat_test.h"
#include "fake_rendezvous.h"
#include "ipc/tests/ipc_test_support.h"
#include "nat_test_support.h"
#include "zev_common/config/options.h"
#include "zev_common/config/rendezvous_servers.h"

namespace common::testing {
namespace {

namespace config = zev_common::config;
using Answer = FakeRendezvous::Answer;
using Behaviour = FakeRendezvous::Behaviour;

// Runs one attempt to its end on the calling thread. io.run() returns once the coroutine and
// whatever it left on this io_context are finished, so get() has its value ready and doesn't
// block; an exception thrown inside the coroutine comes out of get(). A failed attempt is reported
// through the Result instead.
zev_common::Result<bool> run_attempt() {
  asio::io_context io;
  auto result = asio::co_spawn(io, test_nat_type(), asio::use_future);
  io.run();
  return result.get();
}

void use_server(const FakeRendezvous& server) { config::set_option("custom-rendezvous-server", server.address()); }

class NatTypeTest : public NatFixture {};

// One scripted attempt. `upper` is what the server does on its own port P and `lower` what it does
// on P-1. `measured` is the value inside a successful Result, so false means an attempt without a
// verdict, not an error. A lower_connections of 0 says that the attempt stopped before its second
// exchange.
struct AttemptRow {
  const char* name;
  Behaviour upper;
  Behaviour lower;
  bool measured;
  int32_t stored;        // the NAT type afterwards, starting from UNKNOWN_NAT
  size_t lower_connections;
};

TEST_F(NatTypeTest, AttemptOutcomes) {
  // The verdict compares the two ports reported back. If the client leaves from port 50000 and
  // both answers say 50000, the type is ASYMMETRIC; if the second says 50001, it is SYMMETRIC.
  // Silence, a closed connection or undecodable bytes on the first exchange end the attempt there.
  // A first answer that decodes but brings no usable port still lets the second connection go out,
  // which is why those rows expect 1 with nothing measured.
  const AttemptRow rows[] = {
      {"same port twice", {}, {}, true, ASYMMETRIC, 1},
      {"another port the second time", {}, {0, Answer::SeenPortPlusOne}, true, SYMMETRIC, 1},
      {"a key exchange before each answer", {1, Answer::SeenPort}, {1, Answer::SeenPort}, true, ASYMMETRIC, 1},
      {"two key exchanges leave the first without answer", {2, Answer::SeenPort}, {}, false, UNKNOWN_NAT, 0},
      {"first exchange times out", {0, Answer::Silent}, {}, false, UNKNOWN_NAT, 0},
      {"first connection closed unanswered", {0, Answer::CloseAtOnce}, {}, false, UNKNOWN_NAT, 0},
      {"undecodable first answer", {0, Answer::Garbage}, {}, false, UNKNOWN_NAT, 0},
      {"another payload first: the second exchange is still made", {0, Answer::OtherPayload}, {}, false,
       UNKNOWN_NAT, 1},
      {"a message without payload first", {0, Answer::EmptyMessage}, {}, false, UNKNOWN_NAT, 1},
      {"port 0 first", {0, Answer::PortZero}, {}, false, UNKNOWN_NAT, 1},
      {"second exchange times out", {}, {0, Answer::Silent}, false, UNKNOWN_NAT, 1},
  };
  // The rows with a Silent server can end only through this timeout, so it sets most of their
  // running time.
  nat_settings().exchange_timeout_ms = 2000;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one configuration. Without this reset the ASYMMETRIC stored by the first row
    // would still be there when a later row expects UNKNOWN_NAT.
    config::set_nat_type(UNKNOWN_NAT);
    config::set_option("local-ip-addr", "");
    FakeRendezvous server(row.upper, row.lower);
    use_server(server);

    auto result = run_attempt();
    // Every row must give a value, even those where the server stays silent or hangs up. Only a
    // connection that can't be made is an error, as AFailedConnectIsTheAttemptsError shows.
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, row.measured);
    EXPECT_EQ(config::get_nat_type(), row.stored);
    // Written once the first connection stands, whatever follows.
    EXPECT_EQ(config::get_option("local-ip-addr"), "127.0.0.1");

    const auto upper = server.seen(0);
    const auto lower = server.seen(1);
    ASSERT_EQ(upper.size(), 1u);
    ASSERT_EQ(lower.size(), row.lower_connections);
    if (!lower.empty()) {
      // Both connections leave from the same local address and port.
      EXPECT_EQ(lower[0].from, upper[0].from);
      EXPECT_EQ(lower[0].serial, 3);
    }
    // A server that closes at once need not have read the request, so that row has no serial to
    // check.
    if (row.upper.answer != Answer::CloseAtOnce) {
      // The client can be done before the server has noted the request. Hence the wait, and hence
      // the fresh call of seen(0) afterwards: `upper` is a copy taken earlier and would not show a
      // serial recorded since.
      ASSERT_TRUE(server.wait_for_request(0, 0));
      EXPECT_EQ(server.seen(0)[0].serial, 3);  // a serial below 4 reads as 3
    }
  }
}

TEST_F(NatTypeTest, SendsTheStoredSerialAndLogsTheOutcome) {
  auto stored = config::get_config2();
  stored.serial = 9;
  config::set_config2(stored);
  FakeRendezvous server(Behaviour{}, Behaviour{0, Answer::SeenPortPlusOne});
  use_server(server);
  clear_log();

  ASSERT_EQ(run_attempt(), zev_common::Result<bool>(true));
  EXPECT_EQ(server.seen(0).at(0).serial, 9);
  EXPECT_EQ(server.seen(1).at(0).serial, 9);
  // The client's own port as the server saw it. It isn't known beforehand, so the expected log
  // lines are built from it: with the server on 40001 and the client on 50000, they end in "40001:
  // port=50000" and "40000: port=50001".
  const auto from = std::to_string(server.seen(0).at(0).from.port());
  const auto info = logged("INFO");
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0], "Testing nat ...");
  EXPECT_TRUE(info[1].starts_with("Tested nat type: SYMMETRIC in ")) << info[1];
  EXPECT_EQ(logged("DEBUG"), (std::vector<std::string>{
                                 "Got nat response from " + server.address() + ": port=" + from,
                                 "Got nat response from 127.0.0.1:" + std::to_string(server.port() - 1) +
                                     ": port=" + std::to_string(std::stoi(from) + 1),
                             }));
}

TEST_F(NatTypeTest, AnUnansweredAttemptKeepsTheTypeStoredBefore) {
  config::set_nat_type(ASYMMETRIC);
  // The first answer is good, but the second carries no port, so there is nothing to compare. The
  // attempt returns false and must leave the stored type alone instead of putting it back to
  // UNKNOWN_NAT.
  FakeRendezvous server(Behaviour{}, Behaviour{0, Answer::OtherPayload});
  use_server(server);
  EXPECT_EQ(run_attempt(), zev_common::Result<bool>(false));
  EXPECT_EQ(config::get_nat_type(), ASYMMETRIC);
}

TEST_F(NatTypeTest, AFailedConnectIsTheAttemptsError) {
  std::string refused;
  {
    // The server lives only inside this block. Its address was free to listen on a moment ago and
    // has no listener afterwards, which makes the connect fail at once with "Connection refused"
    // instead of running into a timeout.
    FakeRendezvous closed(Behaviour{}, Behaviour{});
    refused = closed.address();
  }
  config::set_option("custom-rendezvous-server", refused);
  auto result = run_attempt();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Failed to connect to " + refused + ": Connection refused");
}

// ---- the thread ------------------------------------------------------------

TEST_F(NatTypeTest, ThreadTriesAgainUntilATypeIsMeasured) {
  // The first connection closes unanswered, the second attempt is answered.
  FakeRendezvous server([](size_t index) { return Behaviour{0, index == 0 ? Answer::CloseAtOnce : Answer::SeenPort}; },
                        [](size_t) { return Behaviour{}; });
  use_server(server);
  // Called directly and not on a std::thread, so every attempt is over when it returns. The
  // fixture's retry unit of one millisecond keeps the pause between the attempts short.
  nat_test_thread();
  EXPECT_EQ(config::get_nat_type(), ASYMMETRIC);
  // Two connections on the upper port but one on the lower: the attempt that was hung up on never
  // got as far as its second exchange.
  EXPECT_EQ(server.seen(0).size(), 2u);
  EXPECT_EQ(server.seen(1).size(), 1u);
}

TEST_F(NatTypeTest, ThreadLogsAFailedAttemptAndEndsWhenATypeIsStored) {
  // Every attempt fails, but a type stored earlier ends the thread after the first.
  config::set_nat_type(SYMMETRIC);
  std::string refused;
  {
    FakeRendezvous closed(Behaviour{}, Behaviour{});
    refused = closed.address();
  }
  config::set_option("custom-rendezvous-server", refused);
  clear_log();
  nat_test_thread();
  EXPECT_EQ(config::get_nat_type(), SYMMETRIC);
  EXPECT_EQ(logged("ERROR"),
            std::vector<std::string>{"test nat: Failed to connect to " + refused + ": Connection refused"});
  // Exactly one attempt pins down where the stored type is looked at. Looking before the first
  // attempt would give 0 here, and not looking at all would go on retrying against the refused
  // address.
  EXPECT_EQ(count_logged("Testing nat ..."), 1);
}

// A proxy or the WebSocket option settles the type as SYMMETRIC without a measurement. The option
// counts only as exactly "Y"; with "y" or "YES" the test runs, and the server reports the same
// port twice, giving ASYMMETRIC.
TEST_F(NatTypeTest, ProxyOrWebSocketStoresSymmetricWithoutContactingTheServer) {
  struct Row {
    const char* name;
    bool proxy;
    const char* websocket;
    bool tested;
  };
  const Row rows[] = {
      {"proxy", true, "", false},
      {"WebSocket", false, "Y", false},
      {"lower-case y", false, "y", true},
      {"longer text", false, "YES", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    config::set_nat_type(UNKNOWN_NAT);
    // Set in both cases, because a proxy left over from the row before would decide this one as
    // well.
    config::set_socks(row.proxy ? std::optional(config::Socks5Server{"127.0.0.1:9", "", ""}) : std::nullopt);
    config::set_option("allow-websocket", row.websocket);
    FakeRendezvous server(Behaviour{}, Behaviour{});
    use_server(server);
    nat_test_thread();
    EXPECT_EQ(config::get_nat_type(), row.tested ? ASYMMETRIC : SYMMETRIC);
    EXPECT_EQ(server.seen(0).size(), row.tested ? 1u : 0u);
  }
}

TEST_F(NatTypeTest, TheUserServersProxyCountsBeforeTesting) {
  // Plays the user's server on the IPC socket and has to exist before the thread runs. The test's
  // own configuration has no proxy at this point, so the one found at the end can only have come
  // through this answer, and it must have been stored before the decision to test was made.
  ipc::testing::ThreadEndpoint user_server(
      config::ipc_socket_path(""),
      "0|{\"t\":\"SocksWs\",\"c\":[{\"proxy\":\"127.0.0.2:1080\",\"username\":\"\",\"password\":\"\"},\"\"]}");
  FakeRendezvous server(Behaviour{}, Behaviour{});
  use_server(server);
  nat_test_thread();
  EXPECT_EQ(config::get_nat_type(), SYMMETRIC);
  EXPECT_TRUE(server.seen(0).empty());
  ASSERT_TRUE(config::get_socks());
  EXPECT_EQ(config::get_socks()->proxy, "127.0.0.2:1080");
}

TEST_F(NatTypeTest, ASecondThreadEndsAtOnceWhileOneRuns) {
  // The first attempt goes unanswered; the second waits at the gate, so the
  // first thread is surely still running when the second starts.
  FakeRendezvous server([](size_t index) { return Behaviour{0, index == 0 ? Answer::CloseAtOnce : Answer::SeenPort}; },
                        [](size_t) { return Behaviour{}; });
  use_server(server);
  // The held-back attempt must outlast the checks below. If it timed out while the gate is closed,
  // the first thread would start a third attempt and the count of two would no longer hold.
  nat_settings().exchange_timeout_ms = 20000;
  server.close_gate();
  std::thread first(nat_test_thread);
  // The second connection on the upper port means that the first attempt is over and the second is
  // under way, held by the gate.
  ASSERT_TRUE(server.wait_for_connections(0, 2));

  nat_test_thread();  // returns without an attempt of its own
  // The call that returned early must not clear the flag, since it belongs to the thread still
  // running.
  EXPECT_TRUE(NAT_TEST_ACTIVE().load());

  // The gate has to open before the join; otherwise the join would wait on an attempt that gets no
  // answer until its timeout.
  server.open_gate();
  first.join();
  EXPECT_EQ(config::get_nat_type(), ASYMMETRIC);
  // Two attempts, both the first thread's.
  EXPECT_EQ(server.seen(0).size(), 2u);
  EXPECT_EQ(server.seen(1).size(), 1u);
}

// ---- when the test runs ------------------------------------------------------

TEST_F(NatTypeTest, TestsAgainOnlyWhenDirectUdpChanged) {
  // `before` is whether direct UDP was allowed earlier, and `starts` is whether that differs from
  // now. For "proxy kept", it was not allowed before and isn't now, so nothing starts; for "proxy
  // set", true has become false and the test runs again.
  struct Row {
    const char* name;
    bool proxy;
    const char* websocket;
    bool before;
    bool starts;
  };
  const Row rows[] = {
      {"unchanged: allowed", false, "", true, false},
      {"allowed, was not", false, "", false, true},
      {"proxy set", true, "", true, true},
      {"proxy kept", true, "", false, false},
      {"WebSocket allowed", false, "Y", true, true},
      {"lower-case y is not Y", false, "y", true, false},
      {"a longer text is not Y", false, "YES", true, false},
      {"proxy and WebSocket, was not allowed", true, "Y", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    config::set_socks(row.proxy ? std::optional(config::Socks5Server{"127.0.0.1:9", "", ""}) : std::nullopt);
    config::set_option("allow-websocket", row.websocket);
    // The string_view makes this a comparison of text; `!=` on the two plain pointers would
    // compare addresses.
    EXPECT_EQ(direct_udp_allowed(), !row.proxy && std::string_view(row.websocket) != "Y");
    EXPECT_EQ(direct_udp_state_changed(row.before), row.starts);
  }
  // Unchanged: nothing starts.
  config::set_socks(std::nullopt);
  config::set_option("allow-websocket", "");
  EXPECT_FALSE(start_nat_test(true));
}

// ---- the port below ----------------------------------------------------------

TEST(OffsetPort, Table) {
  struct Row {
    const char* address;
    int32_t offset;
    const char* expected;
  };
  // Where no positive port that fits 32 bits can be read, the address comes back exactly as given.
  // The sum itself may leave that range: 2147483647 with offset 1 gives 2147483648 and does not
  // wrap to a negative number. A leading plus sign is accepted on the way in and is gone from the
  // result.
  const Row rows[] = {
      {"example.com:1000", -1, "example.com:999"},
      {"10.0.0.1:21116", -1, "10.0.0.1:21115"},
      {"hostg:1000", -1, "hostg:999"},           // a letter beyond f
      {"cafe:1000", -1, "cafe:1000"},            // bare-IPv6 shape: no port
      {"cafe:10000", -1, "cafe:9999"},           // five digits break the shape
      {"[2001:db8::1]:1000", -1, "[2001:db8::1]:999"},
      {"[::1]:1000", -1, "[::1]:1000"},          // no hex group before the first colon
      {"2001:db8::1", -1, "2001:db8::1"},        // bare IPv6
      {"example.com", -1, "example.com"},        // no port
      {"example.com:0", -1, "example.com:0"},
      {"example.com:-5", -1, "example.com:-5"},
      {"example.com:http", -1, "example.com:http"},
      {"example.com:", -1, "example.com:"},
      {"a:b:1000", -1, "a:b:1000"},              // two colons outside brackets
      {"[2001:db8::1]:0", -1, "[2001:db8::1]:0"},
      {"[2001:db8::1]:x", -1, "[2001:db8::1]:x"},
      {"example.com:+1000", -1, "example.com:999"},
      {"example.com:2147483647", 1, "example.com:2147483648"},
      {"example.com:2147483648", -1, "example.com:2147483648"},  // not a 32-bit number
      {"", -1, ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(offset_port(row.address, row.offset), row.expected) << row.address;
  }
}

}  // namespace
}  // namespace common::testing
