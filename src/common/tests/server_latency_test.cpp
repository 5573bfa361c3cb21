// The rendezvous-server latency test through a SOCKS5 proxy on loopback that
// holds back its answer to each CONNECT as the test says.
#include "common/server_latency.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <map>
#include <set>
#include <thread>

#include "config/config_test_support.h"
#include "packaged_programs.h"
#include "zev_common/config/options.h"
#include "zev_common/config/rendezvous_servers.h"
#include "zev_common/config/settings_maps.h"

namespace common {
namespace {

namespace asio = boost::asio;
namespace config = zev_common::config;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
// With as_tuple each awaited operation hands back its error code instead of throwing, so a dropped
// connection ends a loop or gives a short read rather than an exception inside a detached
// coroutine.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// A SOCKS5 proxy that answers each CONNECT as its target's plan says, and
// never connects anywhere: only the set-up matters to the latency test.
class DelayingSocksProxy {
 public:
  // The two waits add up: the delay runs out first, then the wait for after_closed begins. A
  // target that has no plan is refused without delay.
  struct Plan {
    std::chrono::milliseconds delay{0};
    // Holds the answer until the client has closed its tunnel to this target
    // too, so that the order of the answers is the order of the measurements.
    std::string after_closed;
    bool refuse = false;
  };

  // The acceptor is bound and listening before the body runs, so url() is valid at once and early
  // connections queue. Port 0 lets the system pick a free one. The accept loop is spawned before
  // the thread starts, since io_.run() would return at once if it had no work.
  explicit DelayingSocksProxy(std::map<std::string, Plan> plans)
      : plans_(std::move(plans)), acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // The loop always has a pending accept, so run() returns only because of stop(). The join must
  // come before the members that the thread uses are destroyed.
  ~DelayingSocksProxy() {
    io_.stop();
    thread_.join();
  }

  std::string url() const { return "socks5://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  // Returns a copy made under the lock, because the proxy's thread may append while a test reads.
  std::vector<std::string> targets() {
    std::lock_guard guard(lock_);
    return targets_;
  }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(kAwait);
      if (ec) co_return;
      // Each connection gets its own coroutine, so a held-back answer does not delay the others.
      // All of them share the one thread that runs io_.
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }

  // Follows the SOCKS5 order of greeting, method choice, request and reply. A short read means the
  // client has gone; returning then destroys the socket and so closes it.
  asio::awaitable<void> serve(tcp::socket socket) {
    auto greeting = co_await read_n(socket, 2);
    if (greeting.size() != 2) co_return;
    (void)co_await read_n(socket, greeting[1]);
    // Version 5 followed by method 0, which is "no authentication".
    std::vector<uint8_t> no_login(2, 0);
    no_login[0] = 0x05;
    co_await write(socket, std::move(no_login));
    auto request = co_await read_n(socket, 4);
    // The fourth byte is the address type; 3 means a name, sent as one length byte and then its
    // text.
    if (request.size() != 4 || request[3] != 3) co_return;  // the targets are names
    auto length = co_await read_n(socket, 1);
    if (length.size() != 1) co_return;
    auto name = co_await read_n(socket, length[0]);
    auto port = co_await read_n(socket, 2);
    if (port.size() != 2) co_return;
    // The port comes high byte first: 82 and 124 give 82 * 256 + 124 = 21116. The text built here
    // is the key for plans_, targets_ and closed_, so plans must spell out the port even where the
    // server list omits it.
    const std::string target =
        std::string(name.begin(), name.end()) + ":" + std::to_string(port[0] << 8 | port[1]);
    {
      std::lock_guard guard(lock_);
      targets_.push_back(target);
    }
    Plan plan;
    plan.refuse = true;
    if (auto found = plans_.find(target); found != plans_.end()) plan = found->second;
    asio::steady_timer timer(io_, plan.delay);
    co_await timer.async_wait(kAwait);
    // Polls, so that this thread never blocks; 20 s guard against a hang.
    for (int i = 0; !plan.after_closed.empty() && !closed_.count(plan.after_closed) && i < 20000; ++i) {
      // Awaiting the timer frees the thread for the serve() of the other target, which is what
      // adds the entry to closed_ that this loop looks for.
      timer.expires_after(1ms);
      co_await timer.async_wait(kAwait);
    }
    // Reply: succeeded (0) or connection refused (5), bound to 0.0.0.0:0.
    std::vector<uint8_t> reply(10, 0);
    reply[0] = 0x05;
    reply[1] = plan.refuse ? 0x05 : 0x00;
    reply[3] = 0x01;
    co_await write(socket, std::move(reply));
    // Whatever the client sends is discarded. The read fails once the client closes its end, and
    // only then may answers that wait for this target go out.
    std::vector<uint8_t> sink(64);
    for (;;) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), kAwait);
      if (ec) break;
    }
    closed_.insert(target);
  }

  // The result is cut to the bytes that arrived, so callers detect a closed connection by its
  // size.
  static asio::awaitable<std::vector<uint8_t>> read_n(tcp::socket& socket, size_t n) {
    std::vector<uint8_t> bytes(n);
    auto [ec, got] = co_await asio::async_read(socket, asio::buffer(bytes), kAwait);
    bytes.resize(got);
    co_return bytes;
  }
  // Takes the bytes by value so that they live in the coroutine's frame until the write is done. A
  // failed write is ignored here and shows up in the next read.
  static asio::awaitable<void> write(tcp::socket& socket, std::vector<uint8_t> bytes) {
    (void)co_await asio::async_write(socket, asio::buffer(bytes), kAwait);
  }

  const std::map<std::string, Plan> plans_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::set<std::string> closed_;  // only touched on the proxy's thread
  std::mutex lock_;
  // Filled on the proxy's thread and read from the test's, hence under lock_.
  std::vector<std::string> targets_;
  std::thread thread_;
};

class ServerLatencyTest : public config::testing::ConfigTest {
 protected:
  // The settings outlive a test, and one test shortens the connect timeout, so the defaults are
  // put back.
  void TearDown() override {
    server_latency_settings() = ServerLatencySettings{};
    ConfigTest::TearDown();
  }

  // The servers of the list option, and the proxy through which every rendezvous connection goes.
  void configure(const std::string& servers, const DelayingSocksProxy& proxy) { configure(servers, proxy.url()); }
  void configure(const std::string& servers, const std::string& proxy_url) {
    config::OVERRIDE_SETTINGS().insert("custom-rendezvous-server", "");
    config::Config2 c = config::get_config2();
    c.serial = 4;
    // A marker that no list contains: finding it afterwards proves that no server was chosen.
    c.rendezvous_server = "stored.example:21116";
    c.options["rendezvous-servers"] = servers;
    config::set_config2(c);
    config::Socks5Server socks;
    socks.proxy = proxy_url;
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(config::set_socks(socks));
  }
  static std::string stored_server() {
    return config::CONFIG2().read([](const config::Config2& c) { return c.rendezvous_server; });
  }
  static size_t latencies_held() {
    auto& table = config::SERVER_LATENCIES();
    std::lock_guard guard(table.lock);
    return table.latencies.size();
  }
};

TEST_F(ServerLatencyTest, FastestOfThreeBecomesTheServer) {
  // The plans form a chain: beta is answered after 15 ms, alpha after at least 40 ms and beta's
  // close, gamma after at least 90 ms and alpha's close. The order therefore holds on a loaded
  // machine too. It relies on the servers being measured side by side; one at a time, alpha would
  // wait for the guard.
  DelayingSocksProxy proxy({
      {"alpha.example:21116", {.delay = 40ms, .after_closed = "beta.example:21116"}},
      {"beta.example:21116", {.delay = 15ms}},
      {"gamma.example:7", {.delay = 90ms, .after_closed = "alpha.example:21116"}},
  });
  configure("alpha.example,beta.example:21116,gamma.example:7", proxy);
  std::thread test_thread(latency_test_thread);
  test_thread.join();

  // Recorded under the server's text as listed, connected to on the default port when it has none.
  EXPECT_EQ(stored_server(), "beta.example:21116");
  EXPECT_EQ(config::reload_config2_strict().value().rendezvous_server, "beta.example:21116");
  EXPECT_EQ(latencies_held(), 0u);
  auto targets = proxy.targets();
  // The requests arrive in no fixed order.
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{"alpha.example:21116", "beta.example:21116", "gamma.example:7"}));
}

TEST_F(ServerLatencyTest, ServerWithoutAPortIsChosenUnderItsOwnText) {
  DelayingSocksProxy proxy({
      {"alpha.example:21116", {.delay = 10ms}},
      {"beta.example:21116", {.refuse = true}},
  });
  configure("alpha.example,beta.example", proxy);
  std::thread(latency_test_thread).join();
  EXPECT_EQ(stored_server(), "alpha.example");
  EXPECT_EQ(latencies_held(), 0u);
}

TEST_F(ServerLatencyTest, FailuresAreRecordedAndNeverChosen) {
  // The unreachable server is recorded as -1 until a run empties the table.
  DelayingSocksProxy proxy({{"up.example:21116", {.delay = 0ms}}});
  configure("down.example,up.example", proxy);
  std::map<std::string, int64_t> seen;
  asio::io_context io(1);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Calls the single-server test directly, because a full run leaves the table empty.
        // Awaiting in turn puts the -1 in the table before up.example is measured, so choosing the
        // lowest number blindly would pick the failed server.
        co_await test_one_rendezvous_server("down.example");
        co_await test_one_rendezvous_server("up.example");
        auto& table = config::SERVER_LATENCIES();
        std::lock_guard guard(table.lock);
        // Copied while the lock is held, so the checks after io.run() need no lock.
        seen = table.latencies;
      },
      asio::detached);
  io.run();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen["down.example"], -1);
  EXPECT_GT(seen["up.example"], 0);
  EXPECT_EQ(stored_server(), "up.example");
  // Removes the entries of the first half, so that up.example cannot count in the next run.
  // configure() then puts stored.example back.
  config::clear_server_latencies();

  // Every server failing leaves the stored server alone.
  DelayingSocksProxy refusing({});
  configure("down.example,other.example", refusing);
  std::thread(latency_test_thread).join();
  EXPECT_EQ(stored_server(), "stored.example:21116");
  // Both servers were tried, so the unchanged server is not the result of a skipped run.
  EXPECT_EQ(refusing.targets().size(), 2u);
}

TEST_F(ServerLatencyTest, SingleServerIsNotMeasured) {
  DelayingSocksProxy proxy({{"only.example:21116", {.delay = 0ms}}});
  configure("only.example", proxy);
  std::thread(latency_test_thread).join();
  // The plan would have let a connection succeed, so an empty list shows that none was attempted.
  EXPECT_TRUE(proxy.targets().empty());
  EXPECT_EQ(stored_server(), "stored.example:21116");
}

TEST_F(ServerLatencyTest, SlowServerCountsAsFailed) {
  // Far below the proxy's 20 s guard, so slow.example runs into this limit first. Nothing connects
  // to never.example:1, so its close cannot release the answer early.
  server_latency_settings().connect_timeout_ms = 200;
  DelayingSocksProxy proxy({
      {"slow.example:21116", {.delay = 0ms, .after_closed = "never.example:1"}},  // answers only at the guard
      {"quick.example:21116", {.delay = 0ms}},
  });
  configure("slow.example,quick.example", proxy);
  std::thread(latency_test_thread).join();
  EXPECT_EQ(stored_server(), "quick.example");
}

// Through the SOCKS5 proxy of the Debian package: a server whose port is
// closed fails, the listening one is chosen.
TEST_F(ServerLatencyTest, ThroughDante) {
  using zevs_http::testing::Child;
  auto [dante, port] = zevs_http::testing::start_listening([&](uint16_t port) {
    std::ofstream(home_ / "danted.conf") << "logoutput: stderr\ninternal: 127.0.0.1 port = " << port
                                         << "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
                                         << "client pass {\n  from: 127.0.0.1/32 to: 0.0.0.0/0\n}\n"
                                         << "socks pass {\n  from: 127.0.0.1/32 to: 0.0.0.0/0\n}\n";
    return std::make_unique<Child>(std::vector<std::string>{"/usr/sbin/danted", "-f", (home_ / "danted.conf").string(),
                                                            "-N", "1", "-p", (home_ / "danted.pid").string()},
                                   home_ / "danted.log");
  });
  ASSERT_TRUE(dante) << "danted did not start (installed by scripts/install-deps.sh)\n"
                     << zevs_http::testing::file_text(home_ / "danted.log");

  asio::io_context io;
  // Nothing accepts on this socket; the system completes connections from the listen queue, which
  // is enough for the proxy's CONNECT to succeed. It has to stay open until the run ends.
  tcp::acceptor listening(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::string up = "127.0.0.1:" + std::to_string(listening.local_endpoint().port());
  const std::string down = "127.0.0.1:" + std::to_string(zevs_http::testing::free_port());
  configure(down + "," + up, "socks5://127.0.0.1:" + std::to_string(port));
  std::thread(latency_test_thread).join();
  EXPECT_EQ(stored_server(), up) << zevs_http::testing::file_text(home_ / "danted.log");
  EXPECT_EQ(latencies_held(), 0u);
}

}  // namespace
}  // namespace common
