// The STUN client and the public-IPv6 probe against STUN servers on [::1]:
// our scripted one, and the TURN package's server where it is installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "common/public_ipv6.h"
#include "common/stun_client.h"
#include "fake_stun.h"
#include "nat_test_support.h"

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawnp below so
// that the TURN server starts with the test's own environment.
extern char** environ;

namespace common::testing {
namespace {

// Runs a coroutine to its end on an io_context of its own and hands back its result, also for void
// tasks. io.run() returns only when no work is left, so a query still pending after the task
// itself has finished would hold this call up; the timing check in
// TheFirstAnswerWinsAndIsStoredWithPortZero relies on that.
template <typename T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return result.get();
}

// A fixed transaction id in place of a random one makes the expected bytes constant. The XOR form
// of an IPv6 address is mixed with the id as well, so a reply has to be built with the same id
// that it is parsed with.
const StunTransactionId kId{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// ---- the message forms ---------------------------------------------------------

TEST(StunMessages, BindingRequestCarriesPaddedSoftware) {
  const auto request = stun_binding_request(kId, "Amb");
  // The message length of 8 counts the attribute's 4-byte header, its 3 letters and 1 byte of
  // padding, while the attribute's own length stays at 3. With the 20-byte message header, the
  // request is 28 bytes long.
  const std::vector<uint8_t> expected{0x00, 0x01, 0x00, 0x08, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                      11, 12, 0x80, 0x22, 0x00, 0x03, 'A', 'm', 'b', 0};
  EXPECT_EQ(request, expected);
  EXPECT_EQ(stun_binding_request(kId, "").size(), 20u);
}

TEST(StunMessages, Replies) {
  using Kind = StunReply::Kind;
  const std::vector<uint8_t> other_id(12, 0xEE);
  // A last attribute that claims 8 bytes where none follow.
  auto truncated = success_with(kReportedV6, kId);
  for (uint8_t b : {0x80, 0x22, 0x00, 0x08}) truncated.push_back(b);
  // Counts the four bytes just appended in the message length too, so that the header agrees with
  // the datagram's size and only the attribute's own length runs past the end. This touches the
  // low byte of the length alone, which is enough for a message this small.
  truncated[3] += 4;
  struct Row {
    const char* name;
    std::vector<uint8_t> datagram;
    Kind kind;
    udp::endpoint mapped;
    std::string error;
  };
  // Unrelated is for datagrams that don't answer this request: they carry no error, and the client
  // goes on waiting. Failure is for replies to it that can't be used, each with its own text. In
  // the error response the bytes 4 and 20 make 4 * 100 + 20 = 420. The row with both address forms
  // puts the plain one first, so the XOR form must win by its kind and not by its place.
  const Row rows[] = {
      {"XOR-mapped IPv6", success_with(kReportedV6, kId), Kind::Success, kReportedV6, ""},
      {"XOR-mapped IPv4", success_with(kReportedV4, kId), Kind::Success, kReportedV4, ""},
      {"plain mapped address", stun_message(0x0101, kId, {{0x0001, address_value(kReportedV4, kId, false)}}),
       Kind::Success, kReportedV4, ""},
      {"XOR wins over plain",
       stun_message(0x0101, kId,
                    {{0x0001, address_value(kReportedV4, kId, false)}, {0x0020, address_value(kReportedV6, kId, true)}}),
       Kind::Success, kReportedV6, ""},
      {"another transaction", success_with(kReportedV6, other_id), Kind::Unrelated, {}, ""},
      {"a request", stun_message(0x0001, kId, {}), Kind::Unrelated, {}, ""},
      {"too short", std::vector<uint8_t>(12, 0), Kind::Unrelated, {}, ""},
      {"error response",
       stun_message(0x0111, kId, {{0x0009, {0, 0, 4, 20, 'U', 'n', 'k', 'n', 'o', 'w', 'n'}}}), Kind::Failure, {},
       "STUN error response: 420 Unknown"},
      {"attribute past the end", truncated, Kind::Failure, {}, "Malformed STUN response"},
      {"no address", stun_message(0x0101, kId, {{0x8022, {'x'}}}), Kind::Failure, {},
       "STUN response carries no mapped address"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const StunReply reply = parse_stun_reply(row.datagram, kId);
    EXPECT_EQ(reply.kind, row.kind);
    // The address means something only for Success, whereas the error is compared for all kinds
    // and has to be empty for Success and Unrelated.
    if (row.kind == Kind::Success) {
      EXPECT_EQ(reply.mapped, row.mapped);
    }
    EXPECT_EQ(reply.error, row.error);
  }
}

TEST(PublicIpv6, GlobalUnicastAndServerList) {
  // Global unicast is 2000::/3, meaning a first byte from 0x20 to 0x3f. So 3fff:ffff::1 is still
  // inside and 4000::1 is just outside. The IPv4-mapped address and the plain IPv4 address must
  // both be refused.
  const std::pair<const char*, bool> addresses[] = {
      {"2001:db8::1", true}, {"2000::", true},   {"3fff:ffff::1", true}, {"4000::1", false},
      {"fe80::1", false},    {"fd00::2", false}, {"::1", false},         {"::", false},
      {"ff02::1", false},    {"::ffff:1.2.3.4", false}, {"1.2.3.4", false},
  };
  for (const auto& [text, global] : addresses) {
    EXPECT_EQ(is_global_unicast_v6(asio::ip::make_address(text)), global) << text;
  }
  // Only entries starting with "stun:" are kept, in their order and without that prefix; "stuns:"
  // must not pass as "stun:". The brackets round an IPv6 address stay.
  EXPECT_EQ(stun_servers_from({"stun:a.example:1", "turn:b.example:2", "stuns:c.example:3", "stun:[::1]:5"}),
            (std::vector<std::string>{"a.example:1", "[::1]:5"}));
  EXPECT_EQ(stun_servers_from(NatSettings{}.ice_servers).size(), 4u);
}

// ---- against servers on [::1] ------------------------------------------------

class StunTest : public NatFixture {
 protected:
  void SetUp() override {
    // Has to come first, because the base fixture puts nat_settings() back to its defaults and
    // would undo the changes below.
    NatFixture::SetUp();
    // A skip inside SetUp leaves this function and keeps the test body from running; TearDown
    // still follows.
    if (!ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback";
    nat_settings().stun_retransmit_interval = std::chrono::milliseconds(100);
    // Aims the local check at loopback, so the outcome doesn't depend on whether the machine has a
    // global IPv6 address that would otherwise be picked up.
    nat_settings().ipv6_route_target = udp::endpoint(asio::ip::address_v6::loopback(), 53);
    // The default list names servers on the internet. Each test lists its own, so nothing else is
    // asked.
    nat_settings().ice_servers.clear();
  }
  // No retransmission while the answer is on its way, however slow the machine.
  void exact_request_counts() {
    nat_settings().stun_retransmit_interval = std::chrono::seconds(60);
    // The limits go up along with the interval, so that a slow machine can't end a query before
    // its single request has been answered.
    nat_settings().stun_timeout = std::chrono::seconds(60);
    nat_settings().stun_race_limit_ms = 60000;
  }
};

TEST_F(StunTest, OneServerOutcomes) {
  using Reply = FakeStun::Reply;
  // Ten retransmission intervals of 100 ms: enough room for the second request that IgnoreFirst
  // needs, and the silent row is over after a second.
  nat_settings().stun_timeout = std::chrono::milliseconds(1000);
  struct Row {
    const char* name;
    Reply reply;
    std::string error;  // empty: kReportedV6
  };
  const Row rows[] = {
      {"IPv6 answer", Reply::Ipv6, ""},
      {"answer to another transaction first", Reply::StrangerFirst, ""},
      {"first request lost: sent again", Reply::IgnoreFirst, ""},
      {"IPv4 answer", Reply::Ipv4, "STUN server returned non-IPv6 address: 192.0.2.7:5678"},
      {"error response", Reply::Error, "STUN error response: 420 Unknown"},
      {"no answer", Reply::Silent, "STUN request timed out"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeStun server(row.reply);
    auto result = run(stun_ipv6_probe(server.text()));
    if (row.error.empty()) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(result->first, server.text());
      // The probe hands on the whole reported endpoint, port included; the port becomes zero only
      // when the address is stored by query_public_ipv6_via_stun.
      EXPECT_EQ(result->second, kReportedV6);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, row.error);
    }
    // Every retransmission belongs to the one transaction.
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(std::all_of(requests.begin(), requests.end(), [&](const auto& id) { return id == requests[0]; }));
    if (row.reply == Reply::IgnoreFirst) {
      EXPECT_GE(requests.size(), 2u);  // more when the answer is slow to come back
    }
  }
}

TEST_F(StunTest, AServerThatResolvesOnlyToIpv4Fails) {
  // Nothing needs to listen on this address: the probe wants an IPv6 endpoint and gives up at
  // resolving, before a request is sent.
  auto result = run(stun_ipv6_probe("127.0.0.1:3478"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Failed to resolve STUN ipv6 server address: 127.0.0.1:3478");
}

TEST_F(StunTest, TheFirstAnswerWinsAndIsStoredWithPortZero) {
  FakeStun silent(FakeStun::Reply::Silent), answering(FakeStun::Reply::Ipv6);
  // Far above the 30 seconds allowed below. If the race waited for the silent server, the time
  // check would fail, so passing it shows that the first answer ended the other query.
  nat_settings().stun_timeout = std::chrono::seconds(120);
  nat_settings().stun_race_limit_ms = 60000;
  // The silent server stands first, so the answering one can't win by its place in the list, and
  // the "turn:" entry has to be passed over.
  nat_settings().ice_servers = {silent.ice(), "turn:[::1]:9", answering.ice()};
  clear_log();
  const auto start = std::chrono::steady_clock::now();
  run(query_public_ipv6_via_stun());
  // Not held up by the silent server, which would keep its query going for minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(public_ipv6_address(), udp::endpoint(kReportedV6.address(), 0));
  EXPECT_EQ(logged("DEBUG"), std::vector<std::string>{"Found public IPv6 address via STUN server " +
                                                      answering.text() + ": [2001:db8::5]:0"});
}

TEST_F(StunTest, WhenEveryServerFailsTheLastErrorIsLogged) {
  FakeStun ipv4(FakeStun::Reply::Ipv4);
  nat_settings().ice_servers = {ipv4.ice()};
  clear_log();
  run(query_public_ipv6_via_stun());
  EXPECT_EQ(logged("ERROR"), std::vector<std::string>{"Failed to get public IPv6 address: STUN server returned "
                                                      "non-IPv6 address: 192.0.2.7:5678"});
  EXPECT_FALSE(public_ipv6_address());

  // Two failures: the line carries whichever came last.
  nat_settings().ice_servers = {"stun:127.0.0.1:3478", "stun:127.0.0.2:3478"};
  clear_log();
  run(query_public_ipv6_via_stun());
  const auto errors = logged("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0] == "Failed to get public IPv6 address: Failed to resolve STUN ipv6 server address: 127.0.0.1:3478" ||
              errors[0] == "Failed to get public IPv6 address: Failed to resolve STUN ipv6 server address: 127.0.0.2:3478")
      << errors[0];
}

TEST_F(StunTest, NoAnswerWithinTheRaceLimit) {
  FakeStun silent(FakeStun::Reply::Silent);
  nat_settings().stun_timeout = std::chrono::seconds(120);
  // With 120 seconds for the query itself, only this limit can end the run. That outcome is a
  // warning naming the limit, kept apart from the error logged when every server has failed.
  nat_settings().stun_race_limit_ms = 200;
  nat_settings().ice_servers = {silent.ice()};
  clear_log();
  run(query_public_ipv6_via_stun());
  EXPECT_EQ(logged("WARN"), std::vector<std::string>{"No STUN server answered for IPv6 within 200ms"});
  EXPECT_TRUE(logged("ERROR").empty());
  EXPECT_FALSE(public_ipv6_address());
}

TEST_F(StunTest, ProbesStartAtMostOncePerInterval) {
  FakeStun server(FakeStun::Reply::Ipv6);
  nat_settings().ice_servers = {server.ice()};
  // An hour can't pass during the test, so the calls after the first probe surely fall inside the
  // interval.
  nat_settings().ipv6_probe_interval = std::chrono::hours(1);
  exact_request_counts();
  clear_log();
  probe_public_ipv6();
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(public_ipv6_address(), udp::endpoint(kReportedV6.address(), 0));
  // The route to [::1] leaves from [::1]: not global, not stored, no warning.
  EXPECT_TRUE(logged("WARN").empty());

  clear_log();
  EXPECT_FALSE(run(check_public_ipv6_locally()));
  probe_public_ipv6();
  // Covers every log level. A probe that ran again would at least have logged the address found
  // through STUN at DEBUG.
  EXPECT_TRUE(log_lines().empty());

  // Once the interval has passed, a probe runs in full; the skipped ones sent nothing.
  nat_settings().ipv6_probe_interval = std::chrono::milliseconds(0);
  probe_public_ipv6();
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(StunTest, AFailedLocalCheckStillQueriesStun) {
  FakeStun server(FakeStun::Reply::Ipv6);
  nat_settings().ice_servers = {server.ice()};
  // A link-local address without an interface has no route: the local check fails.
  nat_settings().ipv6_route_target = udp::endpoint(asio::ip::make_address("fe80::1"), 53);
  exact_request_counts();
  clear_log();
  probe_public_ipv6();
  const auto warnings = logged("WARN");
  ASSERT_EQ(warnings.size(), 1u);
  // Only the start is compared, since the rest of the line is the reason for the failure.
  EXPECT_TRUE(warnings[0].starts_with("Failed to bind IPv6 socket: ")) << warnings[0];
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(public_ipv6_address(), udp::endpoint(kReportedV6.address(), 0));
}

// ---- against the TURN package's STUN server -------------------------------------

// The TURN server as a STUN-only server on [::1]; killed on destruction.
class TurnServer {
 public:
  TurnServer(const std::filesystem::path& folder, uint16_t port) {
    // The server's database, pid file and log all go into the folder given, so a run leaves
    // nothing in system folders.
    const std::string port_text = std::to_string(port);
    const std::string db = (folder / "turndb").string();
    const std::string pid_file = (folder / "turnserver.pid").string();
    const std::string log = (folder / "turnserver.log").string();
    std::vector<std::string> args = {"turnserver", "-n",          "--stun-only", "--no-cli", "--no-tls",
                                     "--no-dtls",  "-L",          "::1",         "-p",       port_text,
                                     "--db",       db,            "--pidfile",   pid_file,   "--log-file",
                                     log,          "--no-stdout-log"};
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which therefore must not change or go away
    // before the spawn call has returned. The null pointer after them marks the end of the list.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawnp reports failure by its return value and leaves the pid undefined then, so pid_
    // is put back to -1, which started() and the destructor test for.
    if (::posix_spawnp(&pid_, "turnserver", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TurnServer() {
    // The guard matters beyond tidiness: kill() with 0 would signal the test's own process group,
    // and with -1 every process it may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // SIGKILL can't be caught or ignored, so the wait is short. It collects the child, which would
    // otherwise stay behind as a zombie.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // True once the process has been spawned, which is earlier than the moment it answers requests.
  bool started() const { return pid_ > 0; }

  static bool installed() {
    for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/local/bin"}) {
      if (std::filesystem::exists(std::filesystem::path(dir) / "turnserver")) return true;
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
};

uint16_t free_udp_port_on_ipv6_loopback() {
  asio::io_context io;
  // Binding to port 0 lets the kernel choose a free port. The socket closes on return, which
  // leaves the port for the TURN server to bind.
  udp::socket socket(io, udp::endpoint(asio::ip::address_v6::loopback(), 0));
  return socket.local_endpoint().port();
}

TEST_F(StunTest, TheTurnPackagesServerReportsOurAddress) {
  if (!TurnServer::installed()) GTEST_SKIP() << "turnserver is not installed (scripts/install-deps.sh installs it)";
  const uint16_t port = free_udp_port_on_ipv6_loopback();
  TurnServer turn(home_, port);
  ASSERT_TRUE(turn.started());
  // Queries go out again until the server is up.
  nat_settings().stun_timeout = std::chrono::seconds(30);
  nat_settings().stun_race_limit_ms = 30000;
  const std::string text = "[::1]:" + std::to_string(port);

  auto direct = run(stun_ipv6_probe(text));
  ASSERT_TRUE(direct) << direct.error().message;
  // A real server reports the address the request came from, here loopback itself, with the
  // sender's port still in place.
  EXPECT_EQ(direct->second.address(), asio::ip::make_address("::1"));
  EXPECT_NE(direct->second.port(), 0);

  nat_settings().ice_servers = {"stun:" + text};
  clear_log();
  run(query_public_ipv6_via_stun());
  // ::1 isn't a global unicast address, yet it is stored: what a STUN server reports is not put
  // through the check that the locally found address has to pass.
  EXPECT_EQ(public_ipv6_address(), udp::endpoint(asio::ip::make_address("::1"), 0));
  EXPECT_EQ(logged("DEBUG"), std::vector<std::string>{"Found public IPv6 address via STUN server " + text + ": [::1]:0"});
}

}  // namespace
}  // namespace common::testing
