#include "zevs_http/http_client.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <mutex>

#include "loopback_http.h"
#include "loopback_support.h"
#include "test_support/temp_dir.h"
#include "zev_common/config/config2.h"
#include "zev_common/config/settings_maps.h"

namespace zevs_http {
namespace {

namespace lt = zevs_http::testing;
using zev_common::testing::TestCa;
using Behaviour = lt::LoopbackHttpServer::Behaviour;

struct Attempt {
  std::optional<TlsType> tls;
  bool accept = false;
  bool operator==(const Attempt&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Attempt& a) {
  return out << (a.tls ? tls_type_name(*a.tls) : "default") << (a.accept ? "+accept" : "+verify");
}
HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

const Attempt kBuiltinVerifying{TlsType::Builtin, false}, kBuiltinAccepting{TlsType::Builtin, true},
    kPlatformVerifying{TlsType::Platform, false}, kPlatformAccepting{TlsType::Platform, true};

// Options come from the override map in an empty HOME; TLS choices start
// forgotten. The platform's trust store holds the platform CA alone, and the
// builtin TLS trusts only its compiled-in roots unless a test adds the
// platform's store. Every client made is recorded as an attempt.
class HttpClientTest : public zev_common::testing::IoTest {
 protected:
  TestCa platform_ca{"platform"};
  TestCa unknown_ca{"unknown"};

  void SetUp() override {
    home_.emplace("amberlyn-http");
    reset_state();
    roots_ = home_->path() / "platform-roots.pem";
    platform_ca.write_ca_file(roots_);
    trust_platform_roots_in_builtin(false);
  }
  void TearDown() override {
    reset_state();
    home_.reset();
  }
  void reset_state() {
    zev_common::config::reset_settings_maps();
    zev_common::config::reset_config2_state();
    zev_common::reset_tls_cache();
    zev_common::tls_settings() = zev_common::TlsSettings{};
    http_client_settings() = HttpClientSettings{};
    // Only guards: every request here gets its answer or its failure sooner.
    http_client_settings().blocking_timeout = std::chrono::seconds(120);
    http_client_settings().fallback_post_timeout = std::chrono::seconds(120);
    http_client_settings().on_client_made = [this](const HttpClientConfig& config) {
      std::lock_guard guard(lock_);
      attempts_.push_back({config.tls, config.accept_invalid_cert});
      proxies_.push_back(config.proxy_url);
    };
    std::lock_guard guard(lock_);
    attempts_.clear();
    proxies_.clear();
  }
  void trust_platform_roots_in_builtin(bool trust) {
    zev_common::tls_settings().system_roots_file = roots_;
    zev_common::tls_settings().builtin_adds_system_roots = trust;
  }
  void set_option(const std::string& key, const std::string& value) {
    zev_common::config::OVERRIDE_SETTINGS().insert(key, value);
  }
  std::vector<Attempt> attempts() {
    std::lock_guard guard(lock_);
    return attempts_;
  }
  std::vector<std::string> proxies() {
    std::lock_guard guard(lock_);
    return proxies_;
  }
  HttpResult post(const std::string& url, std::optional<TlsType> tls, std::optional<bool> accept,
                  std::optional<bool> initial, const std::string& header = "", const std::string& body = "{}") {
    return run(http_request_with_tls_fallback(url, url, body, header, tls, accept, initial));
  }
  // What is remembered for the URL's host, read with the insecure option on so the flag shows too.
  std::pair<std::optional<TlsType>, std::optional<bool>> remembered(const std::string& url) {
    set_option("allow-insecure-tls-fallback", "Y");
    return {zev_common::cached_tls_type(url), zev_common::cached_accept_invalid_cert(url)};
  }

  std::optional<test_support::TempHome> home_;
  std::filesystem::path roots_;
  std::mutex lock_;
  std::vector<Attempt> attempts_;
  std::vector<std::string> proxies_;
};

TEST_F(HttpClientTest, EveryRowOfTheAttemptTable) {
  enum class Host { PlatformCa, UnknownCa, Dropping };
  struct Case {
    std::string name;
    Host host;
    bool insecure_option;  // "allow-insecure-tls-fallback"
    bool builtin_trusts_platform_roots;
    std::optional<TlsType> tls;
    std::optional<bool> accept, initial;
    std::vector<Attempt> attempts;
    bool delivered;
    std::optional<std::pair<TlsType, bool>> stored;
  };
  const std::vector<Case> cases = {
      {"nothing known, verifying: the first choice works", Host::PlatformCa, false, true, {}, false, false,
       {kBuiltinVerifying}, true, std::pair{TlsType::Builtin, false}},
      {"nothing known, verifying: builtin refuses, platform verifies", Host::PlatformCa, false, false, {}, false, false,
       {kBuiltinVerifying, kPlatformVerifying}, true, std::pair{TlsType::Platform, false}},
      {"nothing known, verifying: nobody verifies", Host::UnknownCa, false, false, {}, false, false,
       {kBuiltinVerifying, kPlatformVerifying}, false, {}},
      {"nothing known at all: builtin accepting an unknown CA", Host::UnknownCa, true, false, {}, {}, {},
       {kBuiltinVerifying, kBuiltinAccepting}, true, std::pair{TlsType::Builtin, true}},
      {"nothing known at all: the four attempts", Host::Dropping, true, false, {}, {}, {},
       {kBuiltinVerifying, kBuiltinAccepting, kPlatformVerifying, kPlatformAccepting}, false, {}},
      {"cached type, flag unknown: accepting next", Host::UnknownCa, true, false, TlsType::Platform, {}, {},
       {kPlatformVerifying, kPlatformAccepting}, true, std::pair{TlsType::Platform, true}},
      {"cached type, flag unknown: both fail", Host::Dropping, true, false, TlsType::Platform, {}, {},
       {kPlatformVerifying, kPlatformAccepting}, false, {}},
      {"cached choice verifying: no further attempt", Host::PlatformCa, false, false, TlsType::Builtin, false, false,
       {kBuiltinVerifying}, false, {}},
      {"cached choice accepting", Host::UnknownCa, true, false, TlsType::Platform, true, true,
       {kPlatformAccepting}, true, std::pair{TlsType::Platform, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_state();
    trust_platform_roots_in_builtin(c.builtin_trusts_platform_roots);
    if (c.insecure_option) set_option("allow-insecure-tls-fallback", "Y");
    lt::LoopbackHttpServer server(lt::server_tls(c.host == Host::PlatformCa ? platform_ca : unknown_ca));
    if (c.host == Host::Dropping) server.set_behaviour(Behaviour::Drop);
    server.reply_with({200, R"({"ok":true})", {}});
    const std::string url = server.url("/api/login");
    auto result = post(url, c.tls, c.accept, c.initial);
    EXPECT_EQ(attempts(), c.attempts);
    EXPECT_EQ(server.connections(), static_cast<int>(c.attempts.size()));
    ASSERT_EQ(result.has_value(), c.delivered) << (result ? "" : result.error().message);
    if (result) {
      EXPECT_EQ(result->status, 200);
      EXPECT_EQ(result->body, R"({"ok":true})");
      ASSERT_EQ(server.requests().size(), 1u);
    } else {
      EXPECT_TRUE(result.error().is_request()) << result.error().message;
    }
    const auto [type, flag] = remembered(url);
    if (c.stored) {
      EXPECT_EQ(type, c.stored->first);
      EXPECT_EQ(flag, c.stored->second);
    } else {
      EXPECT_EQ(type, std::nullopt);
    }
  }
}

TEST_F(HttpClientTest, AServerErrorStatusCountsAsAWorkingChoice) {
  lt::LoopbackHttpServer server(lt::server_tls(platform_ca));
  server.reply_with({500, "broken", {}});
  auto result = post(server.url("/api/x"), {}, false, false);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->status, 500);
  EXPECT_EQ(result->status_text(), "500 Internal Server Error");
  EXPECT_EQ(result->body, "broken");
  EXPECT_EQ(attempts(), (std::vector{kBuiltinVerifying, kPlatformVerifying}));
  EXPECT_EQ(remembered(server.url()).first, TlsType::Platform);
}

// The first answer breaks off in its body: closed after ten bytes, or held open
// until the request's time-out. The status had arrived, so the TLS choice
// worked: the POST is not sent again, and no weaker choice is remembered for a
// host whose certificate verifies.
TEST_F(HttpClientTest, AnAnswerThatBreaksOffEndsTheChain) {
  struct Case {
    std::string name;
    bool hold;
    bool timed_out;
  };
  const std::vector<Case> cases = {
      {"closed after ten bytes of the body", false, false},
      {"silent after ten bytes of the body", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_state();
    trust_platform_roots_in_builtin(true);
    set_option("allow-insecure-tls-fallback", "Y");
    http_client_settings().fallback_post_timeout = std::chrono::milliseconds(700);
    lt::LoopbackHttpServer server(lt::server_tls(platform_ca));
    server.reply_with({200, R"({"ok":true,"padding":"0123456789"})", {}});
    server.break_off_answers(1, 10, c.hold);
    const std::string url = server.url("/api/login");
    auto result = post(url, {}, {}, {});
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().is_request()) << result.error().message;
    EXPECT_EQ(result.error().timed_out, c.timed_out) << result.error().message;
    EXPECT_EQ(attempts(), (std::vector{kBuiltinVerifying}));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(remembered(url).first, std::nullopt);

    // The next request, answered in full, verifies and remembers that.
    set_option("allow-insecure-tls-fallback", "Y");
    auto again = post(url, {}, {}, {});
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(remembered(url), (std::pair{std::optional(TlsType::Builtin), std::optional(false)}));
  }
}

// The handshake verified the certificate and the request went out; what comes
// back is nothing or less than an answer. The certificate was not the trouble,
// so no attempt may stop checking it, nor may the host be remembered as one
// that needs no check.
TEST_F(HttpClientTest, AnEmptyAnswerAfterAVerifiedHandshakeIsNeverDowngraded) {
  struct Case {
    std::string name;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"closed after the request", ""},
      {"closed after half a status line", "HTTP/1."},
      {"closed after the headers", "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_state();
    trust_platform_roots_in_builtin(true);
    set_option("allow-insecure-tls-fallback", "Y");
    lt::LoopbackHttpServer server(lt::server_tls(platform_ca));
    server.answer_raw_then_close(c.answer);
    const std::string url = server.url("/api/login");
    auto result = post(url, {}, {}, {});
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().is_request()) << result.error().message;
    EXPECT_EQ(attempts(), (std::vector{kBuiltinVerifying}));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.handshakes_failed(), 0);
    EXPECT_EQ(remembered(url).first, std::nullopt);
  }
}

TEST_F(HttpClientTest, HeaderTextAndTheRequestItCarries) {
  trust_platform_roots_in_builtin(true);
  lt::LoopbackHttpServer server(lt::server_tls(platform_ca));
  struct Case {
    std::string header;
    std::optional<std::pair<std::string, std::string>> added;  // the header the server sees
    bool refused;
  };
  const std::vector<Case> cases = {
      {"", {}, false},
      {"Authorization: Bearer t0k", std::pair{"Authorization", "Bearer t0k"}, false},
      {"X-Note: a: b", {}, false},  // three parts: no header
      {"X-Note:b", {}, false},      // no ": " at all
      {"X-Note: line\r\nX-Injected: 1", {}, false},  // three parts again
      {"X-Note: line\r\nX-Injected", {}, true},
      {"X-Note: bell\x07", {}, true},
      {"X Note: spaced name", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    reset_state();
    trust_platform_roots_in_builtin(true);
    const size_t before = server.requests().size();
    // Nothing known: a refused request must still end the chain at once.
    auto result = post(server.url("/api/ab"), {}, {}, {}, c.header, R"({"a":1})");
    if (c.refused) {
      ASSERT_FALSE(result);
      EXPECT_FALSE(result.error().is_request()) << result.error().message;
      EXPECT_EQ(attempts().size(), 1u);
      EXPECT_EQ(server.requests().size(), before);
      EXPECT_EQ(remembered(server.url()).first, std::nullopt);
      continue;
    }
    ASSERT_TRUE(result) << result.error().message;
    const auto request = server.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/ab");
    EXPECT_EQ(request.body, R"({"a":1})");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("X-Injected"), std::nullopt);
    EXPECT_EQ(request.header("X-Note"), std::nullopt);
    if (c.added) {
      EXPECT_EQ(request.header(c.added->first), c.added->second);
    }
  }
}

TEST_F(HttpClientTest, AnUnparsableUrlEndsTheChainAtOnce) {
  set_option("allow-insecure-tls-fallback", "Y");
  auto result = post("https://exa mple.com/api", {}, {}, {});
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().is_request());
  EXPECT_EQ(attempts().size(), 1u);
}

TEST_F(HttpClientTest, GzipAndZstdBodiesAreDecoded) {
  trust_platform_roots_in_builtin(true);
  const std::string text(4000, 'z');
  std::string gz(compressBound(text.size()) + 32, '\0');
  {
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(gz.data());
    z.avail_out = static_cast<uInt>(gz.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    gz.resize(z.total_out);
    deflateEnd(&z);
  }
  std::string zst(ZSTD_compressBound(text.size()), '\0');
  zst.resize(ZSTD_compress(zst.data(), zst.size(), text.data(), text.size(), 3));
  for (const auto& [encoding, body] : {std::pair{"gzip", gz}, std::pair{"zstd", zst}}) {
    SCOPED_TRACE(encoding);
    lt::LoopbackHttpServer server(lt::server_tls(platform_ca));
    server.reply_with({200, body, {{"Content-Encoding", encoding}}});
    auto result = post(server.url("/"), TlsType::Builtin, false, false);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->body, text);
    const auto accepted = server.requests().at(0).header("Accept-Encoding").value_or("");
    EXPECT_NE(accepted.find("gzip"), std::string::npos) << accepted;
    EXPECT_NE(accepted.find("zstd"), std::string::npos) << accepted;
  }
}

TEST_F(HttpClientTest, PlainIgnoresTheAcceptFlag) {
  lt::LoopbackHttpServer server(lt::server_tls(unknown_ca));
  auto client = create_http_client(TlsType::Plain, true);
  EXPECT_FALSE(client.config().accept_invalid_cert);
  auto result = run(client.send_async(get(server.url("/"))));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_request());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, StrictClientRefusesAnythingButHttpsWithoutTraffic) {
  lt::LoopbackHttpServer plain;
  const std::string url = plain.url("/update.dmg");
  auto client = create_http_client_for_url(url);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message, "Strict HTTP client requires HTTPS: " + url);
  EXPECT_FALSE(create_http_client_for_url("not a url"));
  EXPECT_TRUE(attempts().empty());
  EXPECT_EQ(plain.connections(), 0);
}

TEST_F(HttpClientTest, StrictClientProbesOnceAndThenUsesTheRememberedChoice) {
  lt::LoopbackHttpServer server(lt::server_tls(platform_ca));
  server.reply_with({200, "dmg bytes", {}});
  const std::string url = server.url("/update.dmg");
  auto client = create_http_client_for_url(url);
  ASSERT_TRUE(client) << client.error().message;
  EXPECT_EQ(attempts(), (std::vector{kBuiltinVerifying, kPlatformVerifying}));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "HEAD");
  EXPECT_EQ(remembered(url), (std::pair{std::optional(TlsType::Platform), std::optional(false)}));
  auto got = client->send(get(url));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->body, "dmg bytes");

  const int connections = server.connections();
  auto again = create_http_client_for_url(url);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->config().tls, TlsType::Platform);
  EXPECT_EQ(server.connections(), connections);  // no probe
}

TEST_F(HttpClientTest, StrictClientNeverAcceptsInvalidCertificates) {
  set_option("allow-insecure-tls-fallback", "Y");
  lt::LoopbackHttpServer server(lt::server_tls(unknown_ca));
  const std::string url = server.url("/update.dmg");
  zev_common::store_tls_choice(url, TlsType::Builtin, true);
  auto client = create_http_client_for_url(url);
  ASSERT_TRUE(client) << client.error().message;  // nothing worked, a client all the same
  EXPECT_EQ(attempts(), (std::vector{kBuiltinVerifying, kPlatformVerifying}));
  EXPECT_EQ(server.connections(), 2);  // probed again despite the cache
  EXPECT_FALSE(client->config().accept_invalid_cert);
  auto got = client->send(get(url));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is_request());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, ThroughTheConfiguredProxy) {
  trust_platform_roots_in_builtin(true);
  using Kind = lt::LoopbackProxy::Kind;
  using Login = std::pair<std::string, std::string>;
  struct Case {
    std::string name;
    Kind kind;
    std::optional<Login> required;
    std::string user_in_url;  // "name:password@" or empty
    std::string username, password;  // the proxy setting's own
    bool https_target;
    std::string seen;  // what the proxy records; for HTTP a text its request head holds
    bool authorisation_sent;
  };
  const std::vector<Case> cases = {
      {"CONNECT with the setting's credentials", Kind::Http, Login{"bob", "s3cret"}, "", "bob", "s3cret", true,
       "Proxy-Authorization: Basic Ym9iOnMzY3JldA==\r\n", true},
      {"a user with an empty password sends nothing", Kind::Http, {}, "", "bob", "", true, "CONNECT 127.0.0.1:", false},
      {"the URL's credentials stay when the setting's are not whole", Kind::Http, Login{"alice", "pw"}, "alice:pw@",
       "bob", "", true, "Proxy-Authorization: Basic YWxpY2U6cHc=\r\n", true},
      {"a plain-text target goes to the proxy in absolute form", Kind::Http, {}, "", "", "", false, "POST http://127.0.0.1:",
       false},
      {"SOCKS5 with the setting's credentials", Kind::Socks5, Login{"bob", "s3cret"}, "", "bob", "s3cret", true,
       "bob:s3cret", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_state();
    trust_platform_roots_in_builtin(true);
    lt::LoopbackHttpServer server(c.https_target ? lt::server_tls(platform_ca) : nullptr);
    server.reply_with({200, "via proxy", {}});
    lt::LoopbackProxy proxy(c.kind, c.required);
    const std::string scheme = c.kind == Kind::Http ? "http://" : "socks5://";
    set_option("proxy-url", scheme + c.user_in_url + proxy.address());
    if (!c.username.empty()) set_option("proxy-username", c.username);
    if (!c.password.empty()) set_option("proxy-password", c.password);
    auto result = post(server.url("/api/x"), {}, false, false);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->body, "via proxy");
    EXPECT_EQ(proxies(), std::vector<std::string>{scheme + proxy.address()});
    EXPECT_EQ(proxy.connections(), 1);
    ASSERT_EQ(proxy.seen().size(), 1u);
    const std::string seen = proxy.seen()[0];
    if (c.kind == Kind::Socks5) {
      EXPECT_EQ(seen, c.seen);
    } else {
      EXPECT_NE(seen.find(c.seen), std::string::npos) << seen;
      EXPECT_EQ(seen.find("Proxy-Authorization") != std::string::npos, c.authorisation_sent) << seen;
    }
  }
}

TEST_F(HttpClientTest, AProxyPasswordNeverShowsInAnError) {
  std::string dead;
  {
    lt::LoopbackHttpServer closed;
    dead = closed.address();
  }
  lt::LoopbackProxy wants_other(lt::LoopbackProxy::Kind::Http, std::pair{std::string("carol"), std::string("other")});
  for (const std::string& proxy_url : {"http://" + dead, "socks5://" + dead, "https://" + dead,
                                       "http://alice:url-pw-s3cret@" + dead, "http://" + wants_other.address()}) {
    SCOPED_TRACE(proxy_url);
    reset_state();
    set_option("proxy-url", proxy_url);
    set_option("proxy-username", "bob");
    set_option("proxy-password", "setting-pw-s3cret");
    auto result = post("https://127.0.0.1:9/api", TlsType::Builtin, false, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message.find("s3cret"), std::string::npos) << result.error().message;
  }
}

TEST_F(HttpClientTest, AnUnparsableProxyFallsBackToADefaultClient) {
  lt::LoopbackHttpServer server(lt::server_tls(platform_ca));
  set_option("proxy-url", "ftp://bob:s3cret@proxy.invalid:21");
  auto client = create_http_client(TlsType::Builtin, true);
  EXPECT_EQ(client.config().tls, std::nullopt);
  EXPECT_FALSE(client.config().accept_invalid_cert);
  EXPECT_TRUE(client.config().proxy_url.empty());
  // The default client verifies with the system's store and goes direct.
  auto result = run(client.send_async(get(server.url("/"))));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace zevs_http
