#include "zev_common/proxy/proxy_connect.h"

#include <gtest/gtest.h>

#include <boost/asio/ssl/stream.hpp>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "zev_common/config/config2.h"
#include "zev_common/config/settings_maps.h"
#include "loopback_support.h"
#include "zev_common/socket_client/socket_client.h"
#include "test_ca.h"
#include "zev_common/tls/tls_choice.h"
#include "test_support/temp_dir.h"

namespace zev_common {
namespace {

using namespace zev_common::testing;
namespace ssl = asio::ssl;

// Options come from the override map in an empty HOME; TLS choices start forgotten.
class ProxyTest : public IoTest {
 protected:
  void SetUp() override {
    temp_home_.emplace("amberlyn-proxy");
    home_ = temp_home_->path();
    config::reset_settings_maps();
    config::reset_config2_state();
    reset_tls_cache();
    tls_settings() = TlsSettings{};
  }
  void TearDown() override {
    config::reset_settings_maps();
    config::reset_config2_state();
    reset_tls_cache();
    tls_settings() = TlsSettings{};
    temp_home_.reset();
  }
  void set_option(const std::string& key, const std::string& value) {
    config::OVERRIDE_SETTINGS().insert(key, value);
  }
  ProxyResult<Proxy> parse(const std::string& url) { return run(parse_proxy_url(url, 1000)); }

  std::optional<test_support::TempHome> temp_home_;
  std::filesystem::path home_;
};

TEST(TlsCacheKey, IsTheAuthorityLessUserInformation) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:pw@myhost:8443/path?q=1", "myhost:8443"},
      {"wss://relayhost/ws/id", "relayhost"},
      {"myhost:443", "myhost:443"},
      {"https://host/a@b", "host"},  // an "@" in the path is no user information
      {"https://host?x=a@b", "host"},
      {"https://a@b@Host:1", "Host:1"},
  };
  for (const auto& [url, key] : cases) EXPECT_EQ(tls_cache_key(url), key) << url;
}

TEST_F(ProxyTest, TlsCachesFollowTheOptionAndThePlainRule) {
  EXPECT_EQ(cached_tls_type("http://host"), TlsType::Plain);
  EXPECT_EQ(cached_tls_type("ws://host"), TlsType::Plain);
  EXPECT_EQ(cached_tls_type("HTTP://host"), std::nullopt);
  store_tls_choice("http://host", TlsType::Builtin, true);
  EXPECT_EQ(cached_tls_type("https://host"), std::nullopt);

  store_tls_choice("https://u@host:443/x", TlsType::Platform, true);
  EXPECT_EQ(cached_tls_type("wss://host:443"), TlsType::Platform);
  EXPECT_EQ(cached_accept_invalid_cert("https://host:443"), false);  // option unset
  set_option("allow-insecure-tls-fallback", "N");
  EXPECT_EQ(cached_accept_invalid_cert("https://host:443"), false);
  set_option("allow-insecure-tls-fallback", "Y");
  EXPECT_EQ(cached_accept_invalid_cert("https://host:443"), true);
  EXPECT_EQ(cached_accept_invalid_cert("https://other"), std::nullopt);
  EXPECT_EQ(cached_accept_invalid_cert("http://host:443"), false);
  reset_tls_cache();
  EXPECT_EQ(cached_tls_type("https://host:443"), std::nullopt);
  EXPECT_EQ(cached_accept_invalid_cert("https://host:443"), std::nullopt);
}

TEST_F(ProxyTest, ProxyUrlRules) {
  struct Case {
    std::string url;
    std::string host_port;  // proxy_host_port, or the error message
    std::string host = {};  // proxy_host
  };
  const Case cases[] = {
      {"socks5://192.0.2.7", "192.0.2.7:1080", "192.0.2.7"},
      {"192.0.2.7:1080", "192.0.2.7:1080", "192.0.2.7"},
      {"http://proxy.example", "proxy.example:80", "proxy.example"},
      {"HTTP://Proxy.Example:80/", "proxy.example:80", "proxy.example"},
      {"https://proxy.example:443", "proxy.example:443", "proxy.example"},
      {"https://proxy.example:8443", "proxy.example:8443", "proxy.example"},
      {"http://[2001:db8::1]:3128", "[2001:db8::1]:3128", "2001:db8::1"},
      {"ftp://proxy.example", "The url is error: ftp"},
      {"socks4://192.0.2.7", "The url is error: socks4"},
      {"proxyhost:1080", "The url is error: proxyhost:1080"},
      {"http://proxy.example:", "proxy.example:80", "proxy.example"},
      {"socks5://192.0.2.7:", "192.0.2.7:1080", "192.0.2.7"},
      {"192.0.2.7:65535", "192.0.2.7:65535", "192.0.2.7"},
      {"192.0.2.7:65536", "The url parse error: invalid port number"},
      {"http:proxy.example", "The url is error: http:proxy.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto proxy = parse(c.url);
    if (!proxy) {
      EXPECT_EQ(proxy.error().message(), c.host_port);
      continue;
    }
    EXPECT_EQ(proxy_host_port(*proxy).value_or("?"), c.host_port);
    EXPECT_EQ(proxy_host(*proxy).value_or("?"), c.host);
    EXPECT_FALSE(proxy->auth());
    EXPECT_EQ(proxy->ms_timeout, 1000u);
  }
  auto http = parse("http://[2001:db8::1]:3128");
  ASSERT_TRUE(http);
  EXPECT_EQ(std::get<ProxyScheme::Http>(http->scheme).host, "[2001:db8::1]:3128");
  auto https = parse("https://proxy.example:443");
  ASSERT_TRUE(https);
  EXPECT_EQ(std::get<ProxyScheme::Https>(https->scheme).host, "proxy.example");

  // A SOCKS5 proxy named by host is looked up once, when parsed.
  auto named = parse("socks5://localhost:1080");
  ASSERT_TRUE(named) << named.error().message();
  const auto& socks = std::get<ProxyScheme::Socks5>(named->scheme);
  EXPECT_TRUE(socks.addr.address().is_loopback()) << socks.addr;
  EXPECT_EQ(socks.addr.port(), 1080);

  // Without a port an HTTP proxy is reached at 80 and an HTTPS one at 443.
  for (const auto& [proxy, port] : {std::pair{Proxy{ProxyScheme::Http{"127.0.0.1", {}}, 0}, 80},
                                    std::pair{Proxy{ProxyScheme::Https{"127.0.0.1", {}}, 0}, 443}}) {
    auto addr = run(resolve_proxy_addr(proxy));
    ASSERT_TRUE(addr) << addr.error().message();
    EXPECT_EQ(*addr, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  // An HTTP proxy without a host has no address.
  const Proxy no_host{ProxyScheme::Http{"", {}}, 0};
  EXPECT_EQ(proxy_host(no_host).error().message(), "The url parse error: empty host");
  EXPECT_EQ(proxy_host_port(no_host).error().message(), "The url parse error: empty host");
  EXPECT_FALSE(run(resolve_proxy_addr(no_host)));
}

// What Python's URL reader makes of each text: "refused", "none" or the port. Python is the
// system's own, as the rest of the platform reads URLs with it.
std::vector<std::string> python_ports(const std::vector<std::string>& urls) {
  test_support::TempDir dir("amberlyn-proxy-py");
  const std::filesystem::path input = dir.path() / "urls.txt";
  {
    std::ofstream out(input, std::ios::binary);
    for (const auto& url : urls) out << url << "\n";
  }
  const std::string script =
      "import sys, urllib.parse\n"
      "for line in open(sys.argv[1], encoding='utf-8'):\n"
      "    try:\n"
      "        port = urllib.parse.urlsplit(line.rstrip('\\n')).port\n"
      "        print('none' if port is None else port)\n"
      "    except ValueError:\n"
      "        print('refused')\n";
  const std::filesystem::path program = dir.path() / "ports.py";
  std::ofstream(program) << script;
  const std::string command = "/usr/bin/python3 " + program.string() + " " + input.string();
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::vector<std::string> answers;
  if (!pipe) return answers;
  char line[256];
  while (fgets(line, sizeof line, pipe.get())) {
    std::string answer(line);
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    answers.push_back(answer);
  }
  EXPECT_EQ(pclose(pipe.release()), 0) << command;
  return answers;
}

// The URL reader behind every proxy path. A URL it refuses goes on to be tried as a SOCKS5
// address, whose host (the scheme's name) is looked up: the rows read URLs where nothing is
// looked up, and only bare addresses go through the whole parse.
TEST_F(ProxyTest, AProxyUrlPortIsAllDigitsFromOneTo65535) {
  struct Case {
    std::string scheme;
    std::string authority;
    std::string port;  // the port reached, or "refused"
    // Python reads port 0 as a port; no proxy listens there, so it is refused here.
    bool python_agrees = true;
  };
  const Case cases[] = {
      {"http", "h.example:8080x", "refused"},
      {"http", "h.example:80a", "refused"},
      {"http", "h.example:-1", "refused"},
      {"http", "h.example:+80", "refused"},
      {"http", "h.example: 80", "refused"},
      {"http", "h.example:\xef\xbc\x98\xef\xbc\x90", "refused"},  // full-width digits
      {"socks5", "127.0.0.1:10a80", "refused"},
      {"https", "[2001:db8::1]:3128x", "refused"},
      {"http", "h.example:0", "refused", false},
      {"http", "h.example:1", "1"},
      {"http", "h.example:08080", "8080"},
      {"socks5", "127.0.0.1:65535", "65535"},
      {"socks5", "127.0.0.1:65536", "refused"},
      {"https", "h.example:99999999999999999999", "refused"},
      {"http", "h.example:", "80"},
      {"https", "h.example", "443"},
  };
  std::vector<std::string> urls;
  for (const auto& c : cases) urls.push_back(c.scheme + "://" + c.authority);
  const std::vector<std::string> python = python_ports(urls);
  ASSERT_EQ(python.size(), urls.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(urls[i]);
    auto host_port = url_host_port(c.scheme, c.authority, 1080);
    std::string port = "refused";
    if (host_port) {
      port = host_port->substr(host_port->rfind(':') + 1);
    } else {
      EXPECT_EQ(host_port.error().kind, ProxyErrorKind::UrlParseScheme) << host_port.error().message();
    }
    EXPECT_EQ(port, c.port);
    if (c.python_agrees) {
      EXPECT_EQ(python[i] == "refused", c.port == "refused") << "Python: " << python[i];
    }
    if (c.python_agrees && python[i] != "refused" && python[i] != "none") {
      EXPECT_EQ(python[i], c.port);
    }
  }
  // A bare address and port is read as a SOCKS5 URL.
  for (const char* bare : {"192.0.2.7:10a80", "192.0.2.7:1080x", "192.0.2.7:0"}) {
    SCOPED_TRACE(bare);
    auto proxy = parse(bare);
    ASSERT_FALSE(proxy) << proxy_host_port(*proxy).value_or("?");
    EXPECT_EQ(proxy.error().message(), "The url parse error: invalid port number");
  }
  auto bare = parse("192.0.2.7:65535");
  ASSERT_TRUE(bare);
  EXPECT_EQ(proxy_host_port(*bare).value_or("?"), "192.0.2.7:65535");
}

TEST(ProxyErrors, DebugTextsNameTheVariantAndItsPayload) {
  const std::pair<ProxyError, const char*> cases[] = {
      {ProxyError::of(ProxyErrorKind::EndOfFile), "EndOfFile"},
      {ProxyError::of(ProxyErrorKind::NoHttpCode), "NoHttpCode"},
      {ProxyError::numbered(ProxyErrorKind::HttpCode200, 407), "HttpCode200(407)"},
      {ProxyError::numbered(ProxyErrorKind::MaximumResponseHeaderLengthExceeded, 5026),
       "MaximumResponseHeaderLengthExceeded(5026)"},
      {ProxyError::of(ProxyErrorKind::UrlBadScheme, "ftp"), "UrlBadScheme(\"ftp\")"},
      {ProxyError::of(ProxyErrorKind::NativeTlsError, "x"), "NativeTlsError(\"x\")"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.debug(), text);
}

TEST_F(ProxyTest, ErrorsOfBadUrlsCarryNoCredentials) {
  const std::pair<std::string, std::string> cases[] = {
      {"alice:s3cret@proxyhost:1080", "The url is error: proxyhost:1080"},
      {"socks5://alice:s3cret@", "The url is error: socks5://"},
      {"socks5://alice:s3cret@/x", "The url is error: socks5:///x"},
      {"mailto:alice:s3cret@example.com", "The url is error: example.com"},
  };
  for (const auto& [url, message] : cases) {
    auto proxy = parse(url);
    ASSERT_FALSE(proxy) << url;
    EXPECT_EQ(proxy.error().message(), message) << url;
    EXPECT_EQ(proxy.error().debug().find("s3cret"), std::string::npos) << url;
  }
}

TEST_F(ProxyTest, CredentialsFromTheUrlAreDecodedAndTheSettingReplacesThemOnlyWhole) {
  auto user_only = parse("http://alice@proxy.example");
  ASSERT_TRUE(user_only);
  EXPECT_FALSE(user_only->auth());
  auto both = parse("http://al%40ice:p%3Ass%20w@proxy.example");
  ASSERT_TRUE(both && both->auth());
  EXPECT_EQ(*both->auth(), (ProxyAuth{"al@ice", "p:ss w"}));
  auto empty_user = parse("socks5://:secret@127.0.0.1:1");
  ASSERT_TRUE(empty_user && empty_user->auth());
  EXPECT_EQ(*empty_user->auth(), (ProxyAuth{"", "secret"}));

  auto kept = run(proxy_from_settings({"http://a:b@proxy.example", "carol", ""}, 1000));
  ASSERT_TRUE(kept && kept->auth());
  EXPECT_EQ(*kept->auth(), (ProxyAuth{"a", "b"}));
  auto replaced = run(proxy_from_settings({"http://a:b@proxy.example", "carol", "pw"}, 1000));
  ASSERT_TRUE(replaced && replaced->auth());
  EXPECT_EQ(*replaced->auth(), (ProxyAuth{"carol", "pw"}));
}

TEST_F(ProxyTest, ConnectRequestTextAndTargets) {
  auto plain = parse("http://proxy.example");
  ASSERT_TRUE(plain);
  EXPECT_EQ(connect_request_text(*plain, "example.com", 443),
            "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n");
  auto target = parse_proxy_target("[2001:db8::1]:443");
  ASSERT_TRUE(target);
  EXPECT_EQ(std::get<tcp::endpoint>(*target), tcp::endpoint(asio::ip::make_address("2001:db8::1"), 443));
  auto [host, port] = target_host_port(*target);
  EXPECT_EQ(connect_request_text(*plain, host, port),
            "CONNECT [2001:db8::1]:443 HTTP/1.1\r\nHost: [2001:db8::1]:443\r\n\r\n");
  EXPECT_EQ(connect_request_text(set_proxy_credentials(*plain, "", "pw"), "h", 1),
            "CONNECT h:1 HTTP/1.1\r\nHost: h:1\r\nProxy-Authorization: Basic OnB3\r\n\r\n");

  const std::pair<std::string, std::string> bad[] = {
      {"example.com", "Target parse error: Target address is invalid: invalid address format"},
      {"example.com:65536", "Target parse error: Target address is invalid: invalid address format"},
      {std::string(256, 'a') + ":80", "Target parse error: Target address is invalid: overlong domain"},
      // Anything but an address or a host name could end the request line early.
      {"example.com\r\nX-Smuggled: 1\r\n\r\nGET http://internal/ HTTP/1.1\r\nHost: internal:80",
       "Target parse error: Target address is invalid: invalid address format"},
      {"example.com\n:80", "Target parse error: Target address is invalid: invalid address format"},
      {std::string("exa\0mple.com:80", 15), "Target parse error: Target address is invalid: invalid address format"},
      {"example .com:80", "Target parse error: Target address is invalid: invalid address format"},
      {"example..com:80", "Target parse error: Target address is invalid: invalid address format"},
      {":80", "Target parse error: Target address is invalid: invalid address format"},
      {"a/b:80", "Target parse error: Target address is invalid: invalid address format"},
      {std::string(64, 'a') + ".com:80", "Target parse error: Target address is invalid: invalid address format"},
  };
  for (const auto& [text, message] : bad) {
    auto parsed = parse_proxy_target(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message(), message);
  }
  // Four labels of 63 bytes and their dots: the longest name a target may carry.
  const std::string label(63, 'a');
  const std::string longest = label + "." + label + "." + label + "." + label;
  ASSERT_EQ(longest.size(), 255u);
  auto domain = parse_proxy_target(longest + ":80");
  ASSERT_TRUE(domain);
  EXPECT_EQ(target_host_port(*domain), (std::pair<std::string, uint16_t>{longest, 80}));
  for (const char* good : {"example.com:80", "a-b_c.example.com.:80", "localhost:1", "10.0.0.1:+80", "example.com:65535"}) {
    EXPECT_TRUE(parse_proxy_target(good)) << good;
  }
  auto plus = parse_proxy_target("example.com:+80");
  ASSERT_TRUE(plus);
  EXPECT_EQ(target_host_port(*plus), (std::pair<std::string, uint16_t>{"example.com", 80}));
}

// A CONNECT proxy on loopback: records the request, answers with `reply`
// (which may carry the first frame of the peer) and counts its connections.
struct FakeHttpProxy {
  Listener listener;
  std::string reply;
  std::string request;
  std::atomic<int> connections{0};
  ssl::context* tls = nullptr;  // set: speaks TLS first

  explicit FakeHttpProxy(asio::io_context& io) : listener(io) {}

  asio::awaitable<void> serve_one() {
    tcp::socket socket = co_await listener.accept();
    ++connections;
    if (tls) {
      ssl::stream<tcp::socket> stream(std::move(socket), *tls);
      auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, kAwait);
      if (ec) co_return;
      co_await exchange(stream);
    } else {
      co_await exchange(socket);
    }
  }

  template <typename S>
  asio::awaitable<void> exchange(S& stream) {
    std::string got;
    char c;
    while (!got.ends_with("\r\n\r\n")) {
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(&c, 1), kAwait);
      if (ec || n == 0) co_return;
      got.push_back(c);
    }
    request = got;
    co_await asio::async_write(stream, asio::buffer(reply), kAwait);
    co_await sleep_for(200ms);
  }
};

std::string frame_text(std::string_view payload) {
  auto bytes = encoded(std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(ProxyTest, HttpConnectRepliesAndLimits) {
  const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
  std::string headers17 = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 17; ++i) headers17 += "X-H" + std::to_string(i) + ": v\r\n";
  headers17 += "\r\n";
  std::string exact = "HTTP/1.1 200 OK\r\nX-Pad: ";
  exact += std::string(4096 - exact.size() - 4, 'p') + "\r\n\r\n";
  std::string long_reply = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(5000, 'p') + "\r\n\r\n";
  struct Case {
    std::string reply;
    std::string error;  // empty: the frame arrives
  };
  const Case cases[] = {
      {ok + frame_text("first frame"), ""},
      {exact + frame_text("first frame"), ""},
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
       "The HTTP code is not equal 200: 407"},
      {"HTTP/1.1 200 Connection established\r\n", "The end of file is reached"},
      {long_reply, "The maximum response header length is exceeded: 5026"},
      {headers17, "HTTP parse error: too many headers"},
      {"HTTP/1.1 200 \xff\xfe\r\n\r\n", "IO Error: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    FakeHttpProxy proxy(io);
    proxy.reply = c.reply;
    set_option("proxy-url", "http://user:pw@" + proxy.listener.text());
    spawn(proxy.serve_one());
    auto outcome = run([&]() -> asio::awaitable<NextFrame> {
      auto stream = co_await connect_tcp("example.com:21116", 15000);
      if (!stream) co_return std::unexpected(stream.error());
      co_return co_await stream_next(*stream);
    });
    EXPECT_EQ(proxy.request,
              "CONNECT example.com:21116 HTTP/1.1\r\nHost: example.com:21116\r\n"
              "Proxy-Authorization: Basic dXNlcjpwdw==\r\n\r\n");
    if (c.error.empty()) {
      ASSERT_TRUE(outcome && *outcome) << (outcome ? "end" : outcome.error().message);
      EXPECT_EQ((*outcome)->view(), "first frame");
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message, c.error);
    }
  }
}

TEST_F(ProxyTest, Socks5TunnelWithCredentials) {
  Listener listener(io);
  set_option("proxy-url", "socks5://" + listener.text());
  set_option("proxy-username", "bob");
  set_option("proxy-password", "s3cret");
  std::vector<uint8_t> seen;
  const std::vector<uint8_t> choose_login = {5, 2}, login_ok = {1, 0},
                             connected = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  auto server = spawn([&]() -> asio::awaitable<void> {
    tcp::socket s = co_await listener.accept();
    auto greeting = co_await read_exactly(s, 4);
    seen.insert(seen.end(), greeting.begin(), greeting.end());
    co_await write_all(s, choose_login);
    auto login = co_await read_exactly(s, 1 + 1 + 3 + 1 + 6);
    seen.insert(seen.end(), login.begin(), login.end());
    co_await write_all(s, login_ok);
    auto request = co_await read_exactly(s, 4 + 1 + 11 + 2);
    seen.insert(seen.end(), request.begin(), request.end());
    co_await write_all(s, connected);
    const std::string frame = frame_text("through socks");
    co_await write_all(s, std::span(reinterpret_cast<const uint8_t*>(frame.data()), frame.size()));
    co_await sleep_for(200ms);
  });
  auto outcome = run([&]() -> asio::awaitable<NextFrame> {
    auto stream = co_await connect_tcp("example.com:21116", 15000);
    if (!stream) co_return std::unexpected(stream.error());
    co_return co_await stream_next(*stream);
  });
  server.get();
  ASSERT_TRUE(outcome && *outcome) << (outcome ? "end" : outcome.error().message);
  EXPECT_EQ((*outcome)->view(), "through socks");
  const std::string expected_text = std::string("\x05\x02\x00\x02", 4) + "\x01\x03" "bob" "\x06" "s3cret" +
                                    std::string("\x05\x01\x00\x03\x0b", 5) + "example.com" + "\x52\x7c";
  EXPECT_EQ(std::string(seen.begin(), seen.end()), expected_text);
}

TEST_F(ProxyTest, ADeadProxyIsNamedWithoutItsCredentials) {
  std::string dead;
  {
    Listener closed(io);
    dead = closed.text();
  }
  // A SOCKS5 proxy whose name resolves to no address says so, never an abort.
  struct Row {
    std::string scheme, where, said;
  };
  const Row rows[] = {{"http", dead, dead},
                      {"https", dead, dead},
                      {"socks5", dead, dead},
                      {"socks5", "no-such-host.invalid:1080", "The url parse error: empty host"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.scheme + "://" + row.where);
    config::reset_settings_maps();
    set_option("proxy-url", row.scheme + "://" + row.where);
    set_option("proxy-username", "bob");
    set_option("proxy-password", "s3cret");
    auto outcome = run([&]() -> asio::awaitable<Result<Stream>> { co_return co_await connect_tcp("example.com:21116", 5000); });
    ASSERT_FALSE(outcome);
    // Without a resolver to ask, the lookup itself fails instead.
    const bool no_resolver = row.where != dead && outcome.error().message.starts_with("IO Error: ");
    if (!no_resolver) {
      EXPECT_NE(outcome.error().message.find(row.said), std::string::npos) << outcome.error().message;
    }
    EXPECT_EQ(outcome.error().message.find("s3cret"), std::string::npos) << outcome.error().message;
  }
}

class HttpsProxyTest : public ProxyTest {
 protected:
  TestCa ca{"proxy"};
  TestCa other{"other"};
  ssl::context server_tls{ssl::context::tls_server};
  std::filesystem::path ca_file, other_file;

  void SetUp() override {
    ProxyTest::SetUp();
    server_tls.use_certificate_chain(asio::buffer(ca.server_cert_pem()));
    server_tls.use_private_key(asio::buffer(ca.server_key_pem()), ssl::context::pem);
    ca_file = home_ / "ca.pem";
    other_file = home_ / "other.pem";
    ca.write_ca_file(ca_file);
    other.write_ca_file(other_file);
    // The built-in roots never know the test CA; the system's store is the file the test names.
    tls_settings().builtin_adds_system_roots = false;
  }

  // One connection through the proxy; returns the number of TLS connections it took.
  int connect_once(FakeHttpProxy& proxy, bool expect_ok) {
    const int before = proxy.connections;
    for (int i = 0; i < 3; ++i) spawn(proxy.serve_one());
    auto outcome = run([&]() -> asio::awaitable<NextFrame> {
      auto stream = co_await connect_tcp("example.com:21116", 15000);
      // Unused acceptors end with the test's io_context.
      proxy.listener.acceptor().cancel();
      if (!stream) co_return std::unexpected(stream.error());
      co_return co_await stream_next(*stream);
    });
    EXPECT_EQ(outcome.has_value() && outcome->has_value(), expect_ok)
        << (outcome ? "end" : outcome.error().message);
    return proxy.connections - before;
  }
};

TEST_F(HttpsProxyTest, AFailedHandshakeSaysWhyTheCertificateWasRefused) {
  struct Case {
    std::filesystem::path roots;
    std::string server_name;
    long verdict;
  };
  const std::vector<Case> cases = {
      {other_file, "127.0.0.1", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {ca_file, "wrong.example", X509_V_ERR_HOSTNAME_MISMATCH},
      {ca_file, "127.0.0.2", X509_V_ERR_IP_ADDRESS_MISMATCH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server_name);
    tls_settings().system_roots_file = c.roots;
    tls_settings().builtin_adds_system_roots = true;
    Listener listener(io);
    spawn([&]() -> asio::awaitable<void> {
      ssl::stream<tcp::socket> server(co_await listener.accept(), server_tls);
      (void)co_await server.async_handshake(ssl::stream_base::server, kAwait);
    });
    auto context = build_tls_client_config(false);
    ASSERT_TRUE(context);
    auto outcome = run([&]() -> asio::awaitable<Status> {
      tcp::socket socket(io);
      co_await socket.async_connect(listener.endpoint(), asio::use_awaitable);
      TlsTransport tls(std::move(socket), *context);
      co_return co_await tls.handshake(c.server_name);
    });
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().message.find(X509_verify_cert_error_string(c.verdict)), std::string::npos)
        << outcome.error().message;
  }
}

TEST_F(HttpsProxyTest, WithoutTheInsecureOptionBuiltinFallsBackToPlatform) {
  tls_settings().system_roots_file = ca_file;  // the platform's store trusts the proxy
  FakeHttpProxy proxy(io);
  proxy.tls = &server_tls;
  proxy.reply = "HTTP/1.1 200 OK\r\n\r\n" + frame_text("hello");
  set_option("proxy-url", "https://" + proxy.listener.text());
  EXPECT_EQ(connect_once(proxy, true), 2);  // Builtin refused, Platform verified
  EXPECT_EQ(cached_tls_type("https://" + proxy.listener.text()), TlsType::Platform);
  EXPECT_EQ(connect_once(proxy, true), 1);  // straight to the remembered Platform TLS
}

TEST_F(HttpsProxyTest, WithTheInsecureOptionBuiltinAcceptsAnyCertificateNext) {
  tls_settings().system_roots_file = other_file;  // nobody trusts the proxy
  set_option("allow-insecure-tls-fallback", "Y");
  FakeHttpProxy proxy(io);
  proxy.tls = &server_tls;
  proxy.reply = "HTTP/1.1 200 OK\r\n\r\n" + frame_text("hello");
  set_option("proxy-url", "https://" + proxy.listener.text());
  EXPECT_EQ(connect_once(proxy, true), 2);  // Builtin verifying, then Builtin accepting any
  EXPECT_EQ(cached_tls_type("https://" + proxy.listener.text()), TlsType::Builtin);
  EXPECT_EQ(cached_accept_invalid_cert("https://" + proxy.listener.text()), true);
  EXPECT_EQ(connect_once(proxy, true), 1);
}

TEST_F(HttpsProxyTest, EveryTypeFailingEndsWithThePlatformError) {
  tls_settings().system_roots_file = other_file;
  FakeHttpProxy proxy(io);
  proxy.tls = &server_tls;
  proxy.reply = "HTTP/1.1 200 OK\r\n\r\n";
  set_option("proxy-url", "https://" + proxy.listener.text());
  for (int i = 0; i < 3; ++i) spawn(proxy.serve_one());
  auto outcome = run([&]() -> asio::awaitable<Result<Stream>> {
    auto stream = co_await connect_tcp("example.com:21116", 15000);
    proxy.listener.acceptor().cancel();
    co_return stream;
  });
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().message.starts_with("The native tls error: ")) << outcome.error().message;
  EXPECT_EQ(proxy.connections, 2);
  EXPECT_EQ(cached_tls_type("https://" + proxy.listener.text()), std::nullopt);
}

}  // namespace
}  // namespace zev_common
