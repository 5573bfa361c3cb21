/*
 * Tests the WebSocket client against loopback servers and proxies: how a target becomes a URL,
 * which TLS attempts a connect makes, how messages, sealing, limits and time-outs behave, and
 * which requests reach a proxy. Most tests spawn a server's serve(), run a client coroutine that
 * returns its observations as strings, and compare them once the coroutine is done. Options, TLS
 * choices, the process logger and the WebSocket settings are process-wide, so the fixture resets
 * them around each test, and tests with several rows reset what a row changes.
 */
#include "zev_common/websocket/websocket_stream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "loopback_support.h"
#include "test_ca.h"
#include "test_support/temp_dir.h"
#include "websocket_peers.h"
#include "zev_common/config/config2.h"
#include "zev_common/config/rendezvous_servers.h"
#include "zev_common/config/settings_maps.h"
#include "zev_common/logger.h"
#include "zev_common/socket_client/socket_client.h"
#include "zev_common/stream/stream.h"
#include "zev_common/tls/tls_choice.h"
#include "zev_common/websocket/websocket_connection.h"
#include "zev_common/websocket/websocket_url.h"

namespace zev_common {
namespace {

using namespace zev_common::testing;

// Gives a view and not a copy, so the text has to stay alive until the send that uses it has
// finished.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Folds the three outcomes of a receive into one string, so that a whole exchange compares as a
// list: an error, no frame, or the payload. "end" also stands for a timed receive that ran out.
std::string text_of(const NextFrame& frame) {
  if (!frame) return "error: " + frame.error().message;
  if (!*frame) return "end";
  return std::string((*frame)->view());
}

// Options come from the override map in an empty HOME; TLS choices start
// forgotten; the built-in roots and the system's store trust nobody here
// until a test says otherwise.
class WebSocketTest : public IoTest {
 protected:
  void SetUp() override {
    temp_home_.emplace("amberlyn-websocket");
    home_ = temp_home_->path();
    // Comes before the TLS settings below, because it puts them back to their defaults and would
    // undo them.
    reset_all();
    server_tls.use_certificate_chain(asio::buffer(ca.server_cert_pem()));
    server_tls.use_private_key(asio::buffer(ca.server_key_pem()), ssl::context::pem);
    ca_file = home_ / "ca.pem";
    other_file = home_ / "other.pem";
    ca.write_ca_file(ca_file);
    other.write_ca_file(other_file);
    // The server's certificate comes from `ca`, while the system store is set to `other`, which
    // signed nothing the server shows. Both TLS implementations therefore refuse it at first.
    tls_settings().builtin_adds_system_roots = false;
    tls_settings().system_roots_file = other_file;
  }
  void TearDown() override {
    reset_all();
    // The logger may write into the temporary home, so it is detached before that folder is
    // removed.
    set_process_logger(nullptr);
    temp_home_.reset();
  }
  void reset_all() {
    config::reset_settings_maps();
    config::reset_config2_state();
    config::PRIMARY_SERVER_OVERRIDE().set("");
    config::FALLBACK_SERVER_OVERRIDE().set("");
    reset_tls_cache();
    tls_settings() = TlsSettings{};
    websocket_settings() = WebSocketSettings{};
    reset_websocket_warning_gate();
  }
  void set_option(const std::string& key, const std::string& value) { config::OVERRIDE_SETTINGS().insert(key, value); }
  // Both TLS implementations trust the test CA.
  void trust_test_ca() {
    // The first setting alone makes the platform TLS accept the server. The second adds the same
    // store to the built-in roots; without it a wss connect fails once before it succeeds, and
    // tests that expect one connection would count two.
    tls_settings().system_roots_file = ca_file;
    tls_settings().builtin_adds_system_roots = true;
  }

  static std::string url_of(const WsServer& server, const char* scheme, const char* path = "/ws/id") {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port()) + path;
  }

  // Connects to `url`, stops `server` accepting, and gives the error message or "connected".
  std::string connect_only(WsServer& server, const std::string& url, uint64_t ms = 15000) {
    // Eight is more than the four connections of the longest fallback chain tested here. stop()
    // releases the accept that is left waiting. Calling this twice with one server is allowed, and
    // its accept count then runs on.
    spawn(server.serve(8));
    return run([&]() -> asio::awaitable<std::string> {
      auto stream = co_await connect_websocket(url, std::nullopt, ms);
      server.stop();
      co_return stream ? "connected" : stream.error().message;
    });
  }

  std::optional<test_support::TempHome> temp_home_;
  std::filesystem::path home_;
  TestCa ca{"websocket"};
  TestCa other{"other"};
  ssl::context server_tls{ssl::context::tls_server};
  std::filesystem::path ca_file, other_file;
};

// The rendezvous port p decides the path: p-1 and p lead to /ws/id, p+1 to /ws/relay. A host name
// loses its port, since a front server is expected there, while an IP address gets p+2 or p+3:
// with p = 21116, port 21117 becomes 21119. A target that is already a URL, or has no usable port,
// comes back unchanged.
TEST_F(WebSocketTest, UrlOfATarget) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> options;
    std::string target;
    std::string url;
    std::string primary = "rs:21116";  // the rendezvous address
  };
  const std::pair<std::string, std::string> on{"allow-websocket", "Y"};
  const std::pair<std::string, std::string> https_api{"api-server", "https://api.example"};
  const Case cases[] = {
      {{{"allow-websocket", "y"}}, "srv:21116", "srv:21116"},
      {{{"allow-websocket", "yes"}}, "srv:21116", "srv:21116"},
      {{on}, "srv", "srv"},
      {{on}, "", ""},
      {{on}, "ws://srv:1/x", "ws://srv:1/x"},
      {{on}, "wss://srv", "wss://srv"},
      {{on}, "srv:21116", "ws://srv/ws/id"},
      {{on}, "srv:21115", "ws://srv/ws/id"},
      {{on}, "srv:21117", "ws://srv/ws/relay"},
      {{on, https_api}, "srv:21116", "wss://srv/ws/id"},
      {{on, https_api}, "srv:21117", "wss://srv/ws/relay"},
      {{on, {"api-server", "http://api.example"}}, "srv:21116", "ws://srv/ws/id"},
      {{on}, "192.0.2.10:21116", "ws://192.0.2.10:21118"},
      {{on}, "192.0.2.10:21115", "ws://192.0.2.10:21118"},
      {{on}, "192.0.2.10:21117", "ws://192.0.2.10:21119"},
      {{on, https_api, {"websocket-port", "443"}}, "192.0.2.10:21116", "ws://192.0.2.10:21118"},
      {{on}, "[2001:db8::1]:21116", "ws://[2001:db8::1]:21118"},
      {{on}, "2001:db8::1", "2001:db8::1"},
      {{on}, "srv:0", "srv:0"},
      {{on}, "srv:-5", "srv:-5"},
      {{on}, "srv:x", "srv:x"},
      {{on}, "a:b:21116", "a:b:21116"},
      {{on}, "srv:21115", "ws://srv/ws/id", "rs:abc"},  // an unreadable port counts as 21116
      {{on}, "srv:29999", "ws://srv/ws/id", "rs:30000"},
      {{on}, "192.0.2.10:29999", "ws://192.0.2.10:30002", "rs:30000"},
      {{on, {"websocket-port", "443"}, {"custom-rendezvous-server", "SRV:21116"}}, "srv:21116", "ws://srv:443/ws/id"},
      {{on, {"websocket-port", "443"}, {"custom-rendezvous-server", "SRV:21116"}}, "other:21116", "ws://other/ws/id"},
      {{on, {"websocket-port", "+8080"}, {"relay-server", "relay.example"}}, "Relay.Example:21117",
       "ws://Relay.Example:8080/ws/relay"},
      {{on, {"websocket-port", "65535"}, {"custom-rendezvous-server", "srv"}}, "srv:21116", "ws://srv:65535/ws/id"},
  };
  // The map is cleared for each row, so an option of one row cannot reach the next.
  // "websocket-port" takes effect in the rows whose host equals the configured rendezvous or relay
  // server, with letter case ignored; the "other:21116" row has a different host and gets no port.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " with rendezvous " + c.primary);
    config::reset_settings_maps();
    config::PRIMARY_SERVER_OVERRIDE().set(c.primary);
    for (const auto& [key, value] : c.options) set_option(key, value);
    EXPECT_EQ(websocket_url(c.target), c.url);
  }
}

TEST_F(WebSocketTest, AnUnusableWebSocketPortIsIgnoredWithAGatedWarning) {
  LoggerSettings settings;
  settings.folder = home_ / "logs";
  settings.base_name = "ws";
  auto logger = FileLogger::create(settings, parse_log_filter("warn").filter, false);
  ASSERT_TRUE(logger);
  set_process_logger(*logger);
  // A clock that the test moves by hand. The lambda holds a shared pointer because it sits in
  // process-wide settings, which keep it until reset_all() replaces them.
  auto now = std::make_shared<WebSocketSettings::Clock::time_point>(WebSocketSettings::Clock::now());
  websocket_settings().now = [now] { return *now; };
  set_option("allow-websocket", "Y");
  set_option("custom-rendezvous-server", "srv:21116");
  const auto log_text = [&] {
    (*logger)->flush();
    std::ifstream in(settings.folder / "ws_rCURRENT.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  // Zero, one past the largest port, a negative number, and a number with a trailing letter.
  for (const std::string value : {"0", "65536", "-1", "80a"}) {
    SCOPED_TRACE(value);
    // Without this the previous value's warning would still hold back the first one of this value.
    reset_websocket_warning_gate();
    set_option("websocket-port", value);
    const std::string warning = "Ignoring invalid websocket-port: " + value;
    EXPECT_EQ(websocket_url("srv:21116"), "ws://srv/ws/id");
    EXPECT_NE(log_text().find(warning + "\n"), std::string::npos);
    EXPECT_EQ(websocket_url("srv:21116"), "ws://srv/ws/id");  // within the interval: held back
    *now += std::chrono::seconds(61);
    // Past the interval the warning is written again, and its count takes in the call that was
    // held back: one held back plus this one gives "(x2)".
    EXPECT_EQ(websocket_url("srv:21116"), "ws://srv/ws/id");
    const std::string text = log_text();
    EXPECT_NE(text.find(warning + " (x2)\n"), std::string::npos) << text;
    size_t lines = 0;
    // The log still holds the lines of earlier values. They do not match, because the warning ends
    // in the value and none of the four values begins with another. Two lines for three calls
    // shows that one was held back.
    for (size_t at = text.find(warning); at != std::string::npos; at = text.find(warning, at + 1)) ++lines;
    EXPECT_EQ(lines, 2u) << text;
  }
}

// An IPv6 address is needed in two forms: bare in `host`, and in brackets in `target_host` and the
// Host header. The header carries the port when the URL names one. User and password are dropped,
// and a missing path becomes "/".
TEST(WebSocketRequest, TheUrlGivesTheHostPortAndResourceOfTheRequest) {
  struct Row {
    const char* url;
    const char* host;
    const char* host_header;
    const char* target_host;
    std::optional<uint16_t> port;
    const char* resource;
  };
  const Row rows[] = {
      {"ws://[::1]:1/x", "::1", "[::1]:1", "[::1]", 1, "/x"},
      {"WSS://Relay.Example/ws/id?k=v", "Relay.Example", "Relay.Example", "Relay.Example", std::nullopt,
       "/ws/id?k=v"},
      {"ws://user:pw@192.0.2.1:65535", "192.0.2.1", "192.0.2.1:65535", "192.0.2.1", 65535, "/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    auto request = make_ws_request(row.url);
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(request->host, row.host);
    EXPECT_EQ(request->host_header, row.host_header);
    EXPECT_EQ(request->target_host, row.target_host);
    EXPECT_EQ(request->port, row.port);
    EXPECT_EQ(request->resource, row.resource);
  }
  // A port above 65535, an empty host, and text that is no URL at all.
  for (const char* url : {"ws://h:65536/", "ws:///x", "no url"}) {
    SCOPED_TRACE(url);
    auto request = make_ws_request(url);
    ASSERT_FALSE(request);
    EXPECT_TRUE(request.error().message.starts_with("URL error: ")) << request.error().message;
  }
}

TEST_F(WebSocketTest, AUrlOfAnotherSchemeIsAUrlError) {
  WsServer server(io);
  EXPECT_EQ(connect_only(server, url_of(server, "http")), "WebSocket error: URL error: unsupported URL scheme http");
}

// The adapter is wanted when three things hold together: a wss URL, the platform TLS, and a proxy
// with an http or https scheme. The proxy's scheme may be in any letter case, whereas the URL's
// has to be lower case, as the last row fixes. A proxy without a scheme does not count as HTTP.
TEST(WebSocketAdapter, OnlyTheSystemTlsOverAnHttpProxyFlushesBeforeReading) {
  struct Case {
    const char* url;
    TlsType type;
    const char* proxy;
    bool adapted;
  };
  const Case cases[] = {
      {"wss://relay.example/ws/relay", TlsType::Platform, "http://192.0.2.8:3128", true},
      {"wss://relay.example/ws/relay", TlsType::Platform, "https://192.0.2.8:443", true},
      {"wss://relay.example/ws/relay", TlsType::Platform, "HTTP://192.0.2.8:3128", true},
      {"wss://relay.example/ws/relay", TlsType::Platform, "socks5://192.0.2.8:1080", false},
      {"wss://relay.example/ws/relay", TlsType::Platform, "192.0.2.8:1080", false},
      {"wss://relay.example/ws/relay", TlsType::Builtin, "http://192.0.2.8:3128", false},
      {"ws://relay.example/ws/relay", TlsType::Platform, "http://192.0.2.8:3128", false},
      {"ws://relay.example/ws/relay", TlsType::Plain, "http://192.0.2.8:3128", false},
      {"WSS://relay.example/ws/relay", TlsType::Platform, "http://192.0.2.8:3128", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(needs_flush_before_read(c.url, c.type, c.proxy), c.adapted) << c.url << " " << c.proxy;
}

// Sealed both ways with directional keys, over ws and wss: the server opens
// what the client sealed and answers sealed with its own key.
TEST_F(WebSocketTest, SealedMessagesBothWaysAfterTheKeyExchange) {
  trust_test_ca();
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "wss" : "ws");
    std::array<uint8_t, 32> secret{}, peer_secret{};
    secret.fill(0x5c);
    peer_secret.fill(0x5c);
    const auto transcript = KeyExchangeTranscript::make(std::vector<uint8_t>(32, 1), std::vector<uint8_t>(32, 2), 1);
    // Both ends use the same secret and transcript and differ in the flag, which gives each the
    // counterpart of the other's directional keys. With equal flags the two ends would not match.
    auto client_keys = derive_session_keys(secret, true, transcript);
    auto server_keys = derive_session_keys(peer_secret, false, transcript);
    ASSERT_TRUE(client_keys && server_keys);
    WsServer server(io, secure ? &server_tls : nullptr);
    // The server keeps a bare pointer, so `server_keys` must outlive the session; it is declared
    // before the server for that.
    server.sealing = &*server_keys;
    spawn(server.serve(1));
    const std::string big(100 * 1024, 'b');
    auto answers = run([&]() -> asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> got;
      auto stream = co_await connect_websocket(url_of(server, secure ? "wss" : "ws"), std::nullopt, 15000);
      if (!stream) co_return std::vector<std::string>{stream.error().message};
      // Installed after the upgrade and before the first message, since the server opens the very
      // first binary frame. The keys are moved into the stream and cannot be used again.
      stream->install_sealing(std::move(*client_keys));
      // The empty message shows that a sealed frame without payload is still delivered as a
      // message. The 102400 bytes of `big` need the 64-bit length form.
      for (const std::string& message : {std::string("hello"), std::string(), big}) {
        if (auto sent = co_await stream->send(bytes_of(message)); !sent) got.push_back(sent.error().message);
        got.push_back(text_of(co_await stream->next()));
      }
      co_return got;
    });
    EXPECT_EQ(answers, (std::vector<std::string>{"echo:hello", "echo:", "echo:" + big}));
    EXPECT_EQ(server.received, (std::vector<std::string>{"hello", "", big}));
    // One connection in the wss round too: the built-in TLS trusts the test CA here, so no
    // fallback takes place.
    EXPECT_EQ(server.accepted(), 1);
  }
}

// The client masks and writes its frames itself: every length form (7, 16
// and 64 bits, and a message in several written parts with an odd tail)
// arrives whole, text and binary, over ws and wss, while the server pings
// and the client's answers must not land inside a frame.
TEST_F(WebSocketTest, EveryFrameLengthArrivesWholeWhileTheServerPings) {
  trust_test_ca();
  // 125 is the last 7-bit length, 126 and 65535 are the ends of the 16-bit form, and 65536 is the
  // first 64-bit one. The last two, 786435 and 2097153, leave 3 and 1 bytes over when divided by
  // the four-byte mask, so a mask restarted at the wrong place would garble them.
  const std::vector<size_t> sizes = {0, 1, 125, 126, 65535, 65536, 3 * 256 * 1024 + 3, 2 * 1024 * 1024 + 1};
  std::vector<std::string> messages;
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string message(sizes[i], '\0');
    // Neighbouring bytes differ and each message starts at another letter: message 1 begins "bip".
    // Displaced or wrongly unmasked bytes therefore show up in the comparison, which a run of
    // equal letters could hide.
    for (size_t j = 0; j < message.size(); ++j) message[j] = static_cast<char>('a' + (j * 7 + i) % 26);
    messages.push_back(std::move(message));
  }
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "wss" : "ws");
    WsServer server(io, secure ? &server_tls : nullptr);
    server.steps = {{ServerStep::Kind::EchoWhilePinging}};
    spawn(server.serve(1));
    auto echoes = run([&]() -> asio::awaitable<std::vector<std::string>> {
      auto stream = co_await connect_websocket(url_of(server, secure ? "wss" : "ws"), std::nullopt, 15000);
      if (!stream) co_return std::vector<std::string>{stream.error().message};
      using namespace asio::experimental::awaitable_operators;
      std::vector<std::string> got;
      auto send_all = [&]() -> asio::awaitable<void> {
        for (size_t i = 0; i < messages.size(); ++i) {
          // Sizes and types alternate: 1, 126, 65536 and 2097153 bytes go as text, the others as
          // binary.
          const bool text = i % 2 == 1;
          auto sent = text ? co_await stream->send_message(bytes_of(messages[i]), true)
                           : co_await stream->send(bytes_of(messages[i]));
          if (!sent) got.push_back("send: " + sent.error().message);
        }
      };
      auto read_all = [&]() -> asio::awaitable<void> {
        for (size_t i = 0; i < messages.size(); ++i) got.push_back(text_of(co_await stream->next()));
      };
      // Sending and reading run side by side because the server writes each echo before it reads
      // on. If the client sent everything first, unread echoes could fill the buffers and both
      // ends would wait for each other.
      co_await (send_all() && read_all());
      co_return got;
    });
    // Compared one by one: a failure shows the start of a message, not megabytes.
    for (const auto* seen : {&echoes, &server.received}) {
      // Checks the count first, since the loop below indexes both lists. After a failed connect or
      // send the first entry may be the error text, so it is printed.
      ASSERT_EQ(seen->size(), messages.size()) << (seen->empty() ? "" : seen->front().substr(0, 200));
      for (size_t i = 0; i < messages.size(); ++i)
        EXPECT_TRUE((*seen)[i] == messages[i]) << "message " << i << ": " << (*seen)[i].substr(0, 80);
    }
    // Makes sure the condition under test was present: without any ping the echoes would prove
    // nothing about interleaving.
    EXPECT_GT(server.pings_sent, 0);
  }
}

// The attempts a wss:// connect makes show in the server's accept count.
TEST_F(WebSocketTest, TlsFallbackChain) {
  struct Case {
    const char* name;
    bool insecure_option;
    bool platform_trusts;
    unsigned refuse_with;
    int accepted;
    std::string outcome;  // "connected" or the error's beginning
    std::optional<TlsType> remembered;
    int accepted_next;  // a second connect to the same host
  };
  // The server counts connections whose handshake fails, so "2, connected" means one refused
  // attempt and one good one. A success is remembered and the next connect needs one connection;
  // after a failure nothing is remembered and the whole chain runs again. Rows with 404 show that
  // a refused upgrade over wss also moves on to the next attempt.
  const Case cases[] = {
      {"built-in refused, system TLS verified", false, true, 0, 2, "connected", TlsType::Platform, 1},
      {"built-in accepting any certificate", true, false, 0, 2, "connected", TlsType::Builtin, 1},
      {"untrusted, no insecure fallback", false, false, 0, 2, "WebSocket error: TLS error:", std::nullopt, 2},
      {"upgrade refused, four attempts", true, false, 404, 4, "WebSocket error: HTTP error: 404 Not Found", std::nullopt, 4},
      {"upgrade refused, two attempts", false, true, 404, 2, "WebSocket error: HTTP error: 404 Not Found", std::nullopt, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the default TLS settings and forgets remembered choices, so the row's trust
    // settings have to follow it.
    reset_all();
    tls_settings().builtin_adds_system_roots = false;
    tls_settings().system_roots_file = c.platform_trusts ? ca_file : other_file;
    if (c.insecure_option) set_option("allow-insecure-tls-fallback", "Y");
    WsServer server(io, &server_tls);
    server.refuse_with = c.refuse_with;
    const std::string url = url_of(server, "wss");
    const std::string outcome = connect_only(server, url);
    EXPECT_TRUE(outcome.starts_with(c.outcome)) << outcome;
    EXPECT_EQ(server.accepted(), c.accepted);
    EXPECT_EQ(cached_tls_type(url), c.remembered);
    (void)connect_only(server, url);
    // The server's count runs on over both connects, so the first connect's share is taken off.
    EXPECT_EQ(server.accepted() - c.accepted, c.accepted_next);
  }
}

TEST_F(WebSocketTest, ARememberedTypeIsTriedAlone) {
  // The platform TLS trusts the server and the built-in one does not, so the first connect needs
  // both and remembers Platform.
  tls_settings().system_roots_file = ca_file;
  WsServer server(io, &server_tls);
  const std::string url = url_of(server, "wss");
  EXPECT_EQ(connect_only(server, url), "connected");
  EXPECT_EQ(cached_tls_type(url), TlsType::Platform);
  // Changed after the choice is remembered. On a first connect the same 404 would lead to more
  // attempts; with a remembered type it is final.
  server.refuse_with = 404;
  EXPECT_EQ(connect_only(server, url), "WebSocket error: HTTP error: 404 Not Found");
  EXPECT_EQ(server.accepted(), 3);  // two for the first connect, one for the second
}

// A plain connection has no other TLS type to try, so one refusal ends it. A redirect gets its own
// message and is not followed. Status 200 is a refusal as well, because an upgrade is accepted
// with 101.
TEST_F(WebSocketTest, RefusedUpgradesOfAPlainServerAreNotRetried) {
  const std::pair<unsigned, std::string> cases[] = {
      {301, "WebSocket connection failed (HTTP error: 301 Moved Permanently). The server may not support WebSocket."},
      {404, "WebSocket error: HTTP error: 404 Not Found"},
      {200, "WebSocket error: HTTP error: 200 OK"},
  };
  for (const auto& [status, message] : cases) {
    WsServer server(io);
    server.refuse_with = status;
    EXPECT_EQ(connect_only(server, url_of(server, "ws")), message);
    EXPECT_EQ(server.accepted(), 1);
  }
}

TEST_F(WebSocketTest, ATimeOutInTheFirstAttemptEndsTheConnect) {
  // Makes further attempts available, so that the single accepted connection shows the time-out
  // ended the chain and not a lack of alternatives.
  set_option("allow-insecure-tls-fallback", "Y");
  WsServer server(io);  // takes the connection and never answers the TLS handshake
  server.silent = true;
  EXPECT_EQ(connect_only(server, url_of(server, "wss"), 300), "deadline has elapsed");
  EXPECT_EQ(server.accepted(), 1);
}

TEST_F(WebSocketTest, WhatTheServerSendsAndHowTheStreamAnswers) {
  SessionKey key{};
  key.fill(0x21);
  auto server_sealing = FrameSealing::symmetric(key);
  WsServer server(io);
  server.sealing = &server_sealing;
  // Runs without waiting for the client, so later frames can arrive before the client has
  // installed its key. The ping must leave no trace among the received messages: "b1" directly
  // follows the first text.
  server.steps = {{ServerStep::Kind::Text, "before sealing"}, {ServerStep::Kind::Ping},
                  {ServerStep::Kind::Binary, "b1"},           {ServerStep::Kind::Text, "after sealing"},
                  {ServerStep::Kind::SealedBinary, "b2"},     {ServerStep::Kind::Close}};
  spawn(server.serve(1));
  auto answers = run([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> got;
    auto stream = co_await connect_websocket(url_of(server, "ws"), std::nullopt, 15000);
    if (!stream) co_return std::vector<std::string>{stream.error().message};
    got.push_back(text_of(co_await stream->next()));
    got.push_back(text_of(co_await stream->next()));
    // From here on a text frame is refused as invalid data, because sealed payloads travel in
    // binary frames. The refusal costs that one frame: "b2" still arrives after it.
    stream->install_sealing(FrameSealing::symmetric(key));
    auto refused = co_await stream->next();
    got.push_back(text_of(refused));
    if (!refused) got.push_back(refused.error().kind == ErrorKind::InvalidData ? "invalid data" : "other kind");
    got.push_back(text_of(co_await stream->next()));
    got.push_back(text_of(co_await stream->next()));
    // Asking again after the close gives "end" once more and neither waits nor fails.
    got.push_back(text_of(co_await stream->next()));
    co_return got;
  });
  EXPECT_EQ(answers, (std::vector<std::string>{"before sealing", "b1",
                                               "error: WebSocket text frame received after encryption was enabled",
                                               "invalid data", "b2", "end", "end"}));

  // Sealed under another key: an error, never the bytes passed on as data.
  SessionKey other_key{};
  other_key.fill(0x22);
  auto other_sealing = FrameSealing::symmetric(other_key);
  // Within this test the name means a server and hides the fixture's certificate authority
  // `other`.
  WsServer other(io);
  other.sealing = &other_sealing;
  other.steps = {{ServerStep::Kind::SealedBinary, "b3"}, {ServerStep::Kind::Close}};
  spawn(other.serve(1));
  auto refused = run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto stream = co_await connect_websocket(url_of(other, "ws"), std::nullopt, 15000);
    if (!stream) co_return std::vector<std::string>{stream.error().message};
    stream->install_sealing(FrameSealing::symmetric(key));
    auto next = co_await stream->next();
    co_return std::vector<std::string>{text_of(next)};
  });
  EXPECT_EQ(refused, (std::vector<std::string>{"error: decryption error"}));
}

// A message at the limit arrives; one byte past it ends the stream. Unset, the limit is the
// length a TCP frame may announce, so a hostile server cannot make the client hold more.
TEST_F(WebSocketTest, AMessagePastTheLimitEndsTheStream) {
  // `set` is what the test configures and `limit` what it expects to hold; in the second row
  // nothing is configured and the default must apply.
  struct Row {
    std::optional<size_t> set;
    size_t limit;
  };
  for (const Row& row : {Row{1024, 1024}, Row{std::nullopt, kMaxServerMessage}}) {
    SCOPED_TRACE(row.limit);
    // Without this the second row would still run under the 1024 bytes of the first.
    websocket_settings() = WebSocketSettings{};
    if (row.set) websocket_settings().max_message_bytes = *row.set;
    WsServer server(io);
    server.steps = {{ServerStep::Kind::Binary, std::string(row.limit, 'f')},
                    {ServerStep::Kind::Binary, std::string(row.limit + 1, 'o')},
                    {ServerStep::Kind::Binary, "small"}};
    spawn(server.serve(1));
    auto answers = run([&]() -> asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> got;
      auto stream = co_await connect_websocket(url_of(server, "ws"), std::nullopt, 15000);
      if (!stream) co_return std::vector<std::string>{stream.error().message};
      // The size is compared and not the text, which keeps a failure message short for the large
      // default limit.
      got.push_back(std::to_string(text_of(co_await stream->next()).size()));
      auto oversized = co_await stream->next();
      got.push_back(oversized ? "no error" : "error");
      // The server also sends "small", but the oversized message has ended the stream, so this
      // gives "end". Skipping the large message and going on would give "small".
      got.push_back(text_of(co_await stream->next()));
      co_return got;
    });
    EXPECT_EQ(answers, (std::vector<std::string>{std::to_string(row.limit), "error", "end"}));
  }
}

// A receive abandoned at its deadline keeps running; what it brings is the next answer.
TEST_F(WebSocketTest, AReceiveAbandonedAtItsDeadlineLosesNothing) {
  WsServer server(io);
  spawn(server.serve(1));
  auto answers = run([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> got;
    auto ws = co_await connect_websocket(url_of(server, "ws"), std::nullopt, 15000);
    if (!ws) co_return std::vector<std::string>{ws.error().message};
    Stream stream(std::move(*ws));
    // The echo server says nothing until it is spoken to, so both timed receives run out, the
    // first with a deadline of zero.
    got.push_back(text_of(co_await stream_next_timeout(stream, 0)));
    got.push_back(text_of(co_await stream_next_timeout(stream, 50)));
    (void)co_await stream_send_bytes(stream, bytes_of("late"));
    // The receive left over from the time-outs is still pending and takes this echo. Starting a
    // second read beside it could lose or reorder messages; the "again" round shows that normal
    // receiving goes on afterwards.
    got.push_back(text_of(co_await stream_next(stream)));
    (void)co_await stream_send_bytes(stream, bytes_of("again"));
    got.push_back(text_of(co_await stream_next_timeout(stream, 15000)));
    co_return got;
  });
  EXPECT_EQ(answers, (std::vector<std::string>{"end", "end", "late", "again"}));
}

TEST_F(WebSocketTest, ASendToAPeerThatStopsReadingTimesOut) {
  WsServer server(io);
  server.steps = {{ServerStep::Kind::Stall}};
  spawn(server.serve(1));
  auto outcome = run([&]() -> asio::awaitable<Status> {
    // The connect time-out becomes the stream's send time-out as well, as the check below
    // confirms.
    auto stream = co_await connect_websocket(url_of(server, "ws"), std::nullopt, 500);
    if (!stream) co_return std::unexpected(stream.error());
    // EXPECT and not ASSERT, because a failed ASSERT uses a plain return, which a coroutine does
    // not allow.
    EXPECT_EQ(stream->send_timeout(), 500u);
    const std::vector<uint8_t> chunk(1 << 20, 0x33);
    Status sent;
    // The first sends succeed by filling the socket buffers. The bound of 512 MiB ends the loop if
    // no send fails, and the outcome is then a success that the test reports.
    for (int i = 0; i < 512 && sent; ++i) sent = co_await stream->send(chunk);
    // The Stall step waits on a timer without a real end, so it has to be released here.
    server.stop();
    co_return sent;
  });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), timed_out_error());
}

// Sends 1 MiB messages until one fails: against a server that stops reading, the send that
// fills the road is the one that times out.
asio::awaitable<Status> send_until_failure(WebSocketStream& stream) {
  const std::vector<uint8_t> chunk(1 << 20, 0x34);
  Status sent;
  for (int i = 0; i < 512 && sent; ++i) sent = co_await stream.send(chunk);
  co_return sent;
}

// The time-out counts from each message, not from an earlier one: a message that starts
// late in an earlier message's time-out gets its own whole time-out.
TEST_F(WebSocketTest, EachMessageGetsTheWholeSendTimeOut) {
  WsServer server(io);
  server.steps = {{ServerStep::Kind::Stall}};
  spawn(server.serve(1));
  auto answers = run([&]() -> asio::awaitable<std::vector<std::string>> {
    using namespace asio::experimental::awaitable_operators;
    auto stream = co_await connect_websocket(url_of(server, "ws"), std::nullopt, 400);
    if (!stream) co_return std::vector<std::string>{stream.error().message};
    std::vector<std::string> got;
    got.push_back((co_await stream->send(bytes_of("first"))) ? "sent" : "failed");
    // Lets 250 ms of the first message's 400 ms pass, so that a timer still counting from it would
    // fire 150 ms into the sends below.
    co_await sleep_secs(0.25f);
    // The first message's time-out ends 150 ms into these; theirs 400 ms after they start.
    auto raced = co_await (send_until_failure(*stream) || sleep_secs(0.32f));
    // The window of 320 ms lies between the two possible time-outs, 150 ms for a stale timer and
    // 400 ms for a fresh one. Index 1 means the sleep finished first, so no send had failed by
    // then.
    got.push_back(raced.index() == 1 ? "still sending" : "ended: " + std::get<0>(raced).error().message);
    server.stop();
    co_return got;
  });
  EXPECT_EQ(answers, (std::vector<std::string>{"sent", "still sending"}));
}

// A time-out shortened after messages went out under a longer one applies to the next message.
TEST_F(WebSocketTest, AShortenedSendTimeOutAppliesToTheNextMessage) {
  WsServer server(io);
  server.steps = {{ServerStep::Kind::Stall}};
  spawn(server.serve(1));
  auto answer = run([&]() -> asio::awaitable<std::string> {
    using namespace asio::experimental::awaitable_operators;
    auto stream = co_await connect_websocket(url_of(server, "ws"), std::nullopt, 60000);
    if (!stream) co_return stream.error().message;
    // Starts a time-out of 60 seconds that is still running when the limit drops to 200 ms.
    if (!co_await stream->send(bytes_of("under a minute"))) co_return "first send failed";
    stream->set_send_timeout(200);
    // The ten seconds are a guard: if the old time-out still ruled, the sends would block for a
    // minute, and the sleep wins instead.
    auto raced = co_await (send_until_failure(*stream) || sleep_secs(10.0f));
    server.stop();
    if (raced.index() == 1) co_return "no time-out within 10 s";
    const Status& sent = std::get<0>(raced);
    co_return sent ? "sent" : sent.error().message;
  });
  EXPECT_EQ(answer, timed_out_error().message);
}

// A stream that goes leaves no timer behind: the loop runs dry at once, not when the
// time-out of the last message would have ended.
TEST_F(WebSocketTest, AClosedStreamLeavesNoTimerOnTheLoop) {
  WsServer server(io);
  server.steps = {{ServerStep::Kind::Echo}};
  spawn(server.serve(1));
  // Spawned and not run to its result, because the point is what stays on the loop after the
  // coroutine has ended.
  spawn([&]() -> asio::awaitable<void> {
    auto stream = co_await connect_websocket(url_of(server, "ws"), std::nullopt, 60000);
    if (stream && co_await stream->send(bytes_of("ping"))) (void)co_await stream->next();
    server.stop();
  });
  io.restart();
  // Returns early once the loop has no work left, and stopped() is then true. A leftover timer of
  // 60 seconds would keep it busy for the whole 20 and leave it unstopped.
  io.run_for(std::chrono::seconds(20));
  EXPECT_TRUE(io.stopped());
}

TEST_F(WebSocketTest, ThroughForwardingProxies) {
  trust_test_ca();
  struct Case {
    ForwardingProxy::Kind kind;
    bool secure;
    std::optional<TlsType> remembered;  // stored before the connect
  };
  const Case cases[] = {
      {ForwardingProxy::Kind::HttpConnect, false, std::nullopt},
      {ForwardingProxy::Kind::HttpConnect, true, std::nullopt},
      {ForwardingProxy::Kind::HttpConnect, true, TlsType::Platform},  // through the flush-before-read adapter
      {ForwardingProxy::Kind::Socks5, false, std::nullopt},
      {ForwardingProxy::Kind::Socks5, true, std::nullopt},
      {ForwardingProxy::Kind::Socks5, true, TlsType::Platform},
  };
  for (const auto& c : cases) {
    WsServer server(io, c.secure ? &server_tls : nullptr);
    ForwardingProxy proxy(io, c.kind);
    SCOPED_TRACE(proxy.url() + (c.secure ? " wss" : " ws"));
    // Each server gets a new port, yet choices are cleared so that the row alone decides whether a
    // TLS type is remembered.
    reset_tls_cache();
    const std::string url = url_of(server, c.secure ? "wss" : "ws");
    if (c.remembered) store_tls_choice(url, *c.remembered, false);
    config::reset_settings_maps();
    set_option("proxy-url", proxy.url());
    spawn(server.serve(1));
    spawn(proxy.serve(1));
    auto answer = run([&]() -> asio::awaitable<std::string> {
      auto stream = co_await connect_websocket(url, std::nullopt, 15000);
      // Stops further accepts; the tunnel already open runs on its own and carries the messages
      // below.
      proxy.stop();
      if (!stream) co_return stream.error().message;
      (void)co_await stream->send(bytes_of("through the proxy"));
      co_return text_of(co_await stream->next());
    });
    EXPECT_EQ(answer, "through the proxy");
    // One target shows that the connect went through the proxy, and with a single tunnel.
    EXPECT_EQ(proxy.targets(), (std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())}));
    // A remembered type is kept. Otherwise wss settles on the built-in TLS, which trusts the test
    // CA here, and ws is stored as plain.
    EXPECT_EQ(cached_tls_type(url), c.secure ? c.remembered.value_or(TlsType::Builtin) : TlsType::Plain);
  }
}

TEST_F(WebSocketTest, AProxyErrorEndsTheConnectWithoutFallback) {
  WsServer server(io, &server_tls);
  set_option("proxy-url", "ftp://192.0.2.8:21");
  EXPECT_EQ(connect_only(server, url_of(server, "wss")), "The url is error: ftp");
  std::string dead;
  {
    // Binds a free port and closes it at the end of the block, which leaves an address where
    // nothing listens and the connect is refused.
    Listener closed(io);
    dead = closed.text();
  }
  set_option("proxy-url", "http://" + dead);
  const std::string message = connect_only(server, url_of(server, "wss"));
  EXPECT_NE(message.find(dead), std::string::npos) << message;
  // The client must not go round a failing proxy and reach the server directly.
  EXPECT_EQ(server.accepted(), 0);
}

// The Debian HTTP proxy as a child process, on a free loopback port.
class RealHttpProxy {
 public:
  static constexpr const char* kProgram = "/usr/bin/tinyproxy";

  explicit RealHttpProxy(const std::filesystem::path& folder) {
    {
      asio::io_context io;
      Listener probe(io);
      // The configuration needs a fixed number, so the system picks a free port for a listener
      // that is closed again before the child starts.
      port_ = probe.endpoint().port();
    }
    const auto config = folder / "tinyproxy.conf";
    // The temporary stream is closed at the end of the statement, so the settings are on disk
    // before the child reads them.
    std::ofstream(config) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 8\nLogLevel Critical\n";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string config_text = config.string();
    // "-d" keeps the program in the foreground. Otherwise it would detach, and `pid_` would not be
    // the process that serves. The argument points into `config_text`, which therefore stays alive
    // past the spawn.
    char* argv[] = {const_cast<char*>(kProgram), const_cast<char*>("-d"), const_cast<char*>("-c"),
                    const_cast<char*>(config_text.c_str()), nullptr};
    // With -1, ready() reports false and the destructor has nothing to end.
    if (posix_spawn(&pid_, kProgram, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~RealHttpProxy() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // A copy would signal and wait for the same child twice.
  RealHttpProxy(const RealHttpProxy&) = delete;
  RealHttpProxy& operator=(const RealHttpProxy&) = delete;

  // Waits until the proxy takes connections; false when it never does.
  bool ready() const {
    if (pid_ <= 0) return false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
      // A fresh socket for each try, since one whose connect failed is not reused. The 20 ms pause
      // keeps the wait from spinning while the child starts.
      asio::io_context io;
      tcp::socket socket(io);
      boost::system::error_code ec;
      socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_), ec);
      if (!ec) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(WebSocketTest, ThroughARealHttpProxy) {
  // The program is an optional tool of the machine, so its absence skips the test instead of
  // failing it.
  if (!std::filesystem::exists(RealHttpProxy::kProgram)) GTEST_SKIP() << "scripts/install-deps.sh installs tinyproxy";
  trust_test_ca();
  // One child serves both rounds; its configuration lies in the temporary home, which outlasts it.
  RealHttpProxy proxy(home_);
  ASSERT_TRUE(proxy.ready());
  set_option("proxy-url", proxy.url());
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "wss" : "ws");
    WsServer server(io, secure ? &server_tls : nullptr);
    spawn(server.serve(1));
    auto answer = run([&]() -> asio::awaitable<std::string> {
      auto stream = co_await connect_websocket(url_of(server, secure ? "wss" : "ws"), std::nullopt, 15000);
      if (!stream) co_return stream.error().message;
      (void)co_await stream->send(bytes_of("through a real proxy"));
      co_return text_of(co_await stream->next());
    });
    EXPECT_EQ(answer, "through a real proxy");
  }
}

// With "allow-websocket" on, connect_tcp reaches a configured server over
// WebSocket, through a SOCKS5 proxy that is asked for the server's name.
TEST_F(WebSocketTest, ConnectTcpTakesTheWebSocketRoad) {
  for (const bool proxied : {false, true}) {
    SCOPED_TRACE(proxied ? "through SOCKS5" : "direct");
    config::reset_settings_maps();
    WsServer server(io);
    ForwardingProxy proxy(io, ForwardingProxy::Kind::Socks5);
    set_option("allow-websocket", "Y");
    // Has to name the host that is connected to: "websocket-port" counts for a configured server,
    // and that is how the connect finds the test server's random port. Port 21116 of the target
    // selects the path /ws/id and is not contacted.
    set_option("custom-rendezvous-server", "localhost:21116");
    set_option("websocket-port", std::to_string(server.port()));
    if (proxied) set_option("proxy-url", proxy.url());
    spawn(server.serve(1));
    // In the direct round zero connections make serve() return at once, so no accept is left
    // waiting.
    spawn(proxy.serve(proxied ? 1 : 0));
    auto answer = run([&]() -> asio::awaitable<std::string> {
      auto stream = co_await connect_tcp("localhost:21116", 15000);
      proxy.stop();
      if (!stream) co_return stream.error().message;
      // Without this check a plain TCP stream could go unnoticed until the exchange failed for a
      // less clear reason.
      if (!stream->websocket()) co_return "not a WebSocket stream";
      (void)co_await stream_send_bytes(*stream, bytes_of("rendezvous"));
      co_return text_of(co_await stream_next(*stream));
    });
    EXPECT_EQ(answer, "rendezvous");
    EXPECT_EQ(server.request_target(), "/ws/id");
    std::vector<std::string> headers = server.request_headers();
    // Sorted because the order of the headers does not matter here. The exact count of five also
    // fails the test when the client starts to send an additional header.
    std::sort(headers.begin(), headers.end());
    ASSERT_EQ(headers.size(), 5u);
    EXPECT_EQ(headers[0], "Connection: upgrade");
    EXPECT_EQ(headers[1], "Host: localhost:" + std::to_string(server.port()));
    // The key is made afresh for each connection, so its value cannot be compared.
    EXPECT_TRUE(headers[2].starts_with("Sec-WebSocket-Key: ")) << headers[2];
    EXPECT_EQ(headers[3], "Sec-WebSocket-Version: 13");
    EXPECT_EQ(headers[4], "Upgrade: websocket");
    if (proxied) {
      EXPECT_EQ(proxy.targets(), (std::vector<std::string>{"localhost:" + std::to_string(server.port())}));
    }
  }
}

}  // namespace
}  // namespace zev_common
