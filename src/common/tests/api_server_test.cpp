// The API server's address and POST requests to it, directly and relayed
// through a rendezvous server on loopback.
#include "common/api_server.h"

#include <gtest/gtest.h>

#include "api_test_support.h"
#include "zev_common/config/rendezvous_servers.h"
#include "zev_common/config/settings_maps.h"
#include "zev_common/public_domain.h"

namespace common {
namespace {

using namespace common::testing;
namespace config = zev_common::config;

std::string text_of(const zev_common::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct AddressCase {
  const char* name;
  const char* api_server;
  const char* rendezvous_server;
  const char* expected;
};

TEST_F(ApiTest, ApiServerAddress) {
  const AddressCase cases[] = {
      {"host with the rendezvous port", "", "rs.example.org:21116", "http://rs.example.org:21114"},
      {"host without a port", "", "rs.example.org", "http://rs.example.org:21114"},
      {"another port moves by two", "", "rs.example.org:30000", "http://rs.example.org:29998"},
      {"bare IPv6 address", "", "fe80::1", "http://[fe80::1]:21114"},
      {"bracketed IPv6 address with port", "", "[fe80::1]:21116", "http://[fe80::1]:21114"},
      {"hex-only host with a short port has the IPv6 shape", "", "beef:2111", "http://[beef:2111]:21114"},
      {"port 0 is no usable port", "", "rs.example.org:0", "http://rs.example.org:0:21114"},
      {"https on 21114 loses the port and the slash", "https://api.example.org:21114/", "rs.example.org",
       "https://api.example.org"},
      {"http on 21114 keeps its port", "http://api.example.org:21114/", "", "http://api.example.org:21114"},
      {"only one trailing slash goes", "https://api.example.org//", "", "https://api.example.org/"},
      {"the API server value wins", "https://api.example.org", "rs.example.org", "https://api.example.org"},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(api_server_address(c.api_server, c.rendezvous_server), c.expected);
  }

  // Neither value: the built-in server, in the public domain.
  EXPECT_EQ(api_server_address("", ""), default_api_server());
  EXPECT_TRUE(zev_common::host_in_public_domain(default_api_server()));

  // The fallback override stands in for an empty rendezvous server.
  config::FALLBACK_SERVER_OVERRIDE().set("fallback.example.org");
  EXPECT_EQ(api_server_address("", ""), "http://fallback.example.org:21114");
  config::FALLBACK_SERVER_OVERRIDE().set("");

  // Build switches count only with their exact one-letter value.
  config::BUILTIN_SETTINGS().insert("allow-https-21114", "y");
  EXPECT_EQ(api_server_address("https://api.example.org:21114", ""), "https://api.example.org");
  config::BUILTIN_SETTINGS().insert("allow-https-21114", "Y");
  EXPECT_EQ(api_server_address("https://api.example.org:21114/", ""), "https://api.example.org:21114");
  config::BUILTIN_SETTINGS().insert("register-device", "n");
  EXPECT_EQ(api_server_address("https://api.example.org", ""), "https://api.example.org");
  config::BUILTIN_SETTINGS().insert("register-device", "N");
  EXPECT_EQ(api_server_address("https://api.example.org", "rs.example.org"), "");
  EXPECT_EQ(api_server_address("", ""), "");
}

TEST_F(ApiTest, WhichUrlsAddressThePrivateApiServer) {
  config::set_option("api-server", "http://API.Example.org:21114");
  EXPECT_TRUE(is_api_server_url("https://api.example.ORG/api/switch-grant"));  // scheme and port not compared
  EXPECT_FALSE(is_api_server_url("http://other.example.org:21114/api"));
  EXPECT_FALSE(is_api_server_url("not a url"));

  config::set_option("api-server", "https://admin." + zev_common::public_web_domain());
  EXPECT_FALSE(is_api_server_url("https://admin." + zev_common::public_web_domain() + "/api"));

  config::set_option("api-server", "");
  config::set_option("custom-rendezvous-server", "[fe80::1]:21116");
  EXPECT_TRUE(is_api_server_url("http://[fe80:0::1]:21114/api"));

  // The service core's cached options are the source when it provides them.
  api_server_settings().cached_option = [](std::string_view key) {
    return key == "api-server" ? std::string("http://cached.example.org") : std::string();
  };
  EXPECT_TRUE(is_api_server_url("http://cached.example.org/x"));
  EXPECT_FALSE(is_api_server_url("http://[fe80::1]:21114/api"));
}

TEST(ApiRequestText, TcpProxyHeaders) {
  struct Case {
    const char* header;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  const Case cases[] = {
      {"", {{"Content-Type", "application/json"}}},
      {"Authorization: Bearer t", {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}}},
      {"content-TYPE: text/plain", {{"content-TYPE", "text/plain"}}},
      {"CONTENT-TYPE: ", {{"CONTENT-TYPE", ""}}},
      {"no separator", {{"Content-Type", "application/json"}}},
      {"X-A: b: c", {{"Content-Type", "application/json"}, {"X-A", "b: c"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& h : tcp_proxy_headers(c.header)) got.emplace_back(h.name, h.value);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ApiRequestText, UrlForLog) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://user:secret@API.Example.org:21114/api/x?token=1#f", "http://api.example.org:21114/api/x"},
      {"https://api.example.org:443/a", "https://api.example.org/a"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"http://[::1]:21114/api", "http://[::1]:21114/api"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(url_for_log(url), expected) << url;
}

// The direct attempt and the relay, with the loopback API server answering
// 503 unless a test says otherwise.
class ApiRelayTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    configure_servers();
    api.reply_with(Reply{503, "direct: unavailable"});
    relay.respond(200, "relayed: fine");
    clear_log();
  }
  Result<std::string> post(std::string url, std::string body = "{\"a\":1}", std::string header = "") {
    return run_task(post_request_with_fallback(std::move(url), std::move(body), std::move(header)));
  }
};

TEST_F(ApiRelayTest, ServerErrorIsRelayedThroughTheSecuredConnection) {
  auto result = post(api_url("/api/switch-grant?x=1"), "{\"a\":1}", "Authorization: Bearer t");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, "relayed: fine");
  ASSERT_EQ(api.requests().size(), 1u);

  const auto relayed = relay.requests();
  ASSERT_EQ(relayed.size(), 1u);
  EXPECT_TRUE(relayed[0].secured);
  EXPECT_EQ(relayed[0].request.method, "POST");
  EXPECT_EQ(relayed[0].request.path, "/api/switch-grant?x=1");
  EXPECT_EQ(text_of(relayed[0].request.body), "{\"a\":1}");
  ASSERT_EQ(relayed[0].request.headers.size(), 2u);
  EXPECT_EQ(relayed[0].request.headers[0].name, "Content-Type");
  EXPECT_EQ(relayed[0].request.headers[1].name, "Authorization");

  const auto port = std::to_string(api.port());
  EXPECT_EQ(logged("WARN"), std::vector<std::string>{"HTTP POST to http://127.0.0.1:" + port +
                                                     "/api/switch-grant failed or 5xx (result: Ok(503)), "
                                                     "trying TCP proxy fallback"});
}

TEST_F(ApiRelayTest, RelayedAnswersAndTheirPaths) {
  struct Case {
    const char* name;
    std::string url;
    std::string header;
    std::function<void()> arrange;
    std::string body;
    std::string path;
  };
  const Case cases[] = {
      {"a relayed 500 with an empty error is a success", api_url("/api/x"), "",
       [&] { relay.respond(500, "relayed: 500"); }, "relayed: 500", "/api/x"},
      {"an empty query keeps its question mark", api_url("/api/x?"), "", [] {}, "relayed: fine", "/api/x?"},
      {"a relay in the clear when the server opens without a key exchange", api_url(""), "",
       [&] { relay.set_secure(false); }, "relayed: fine", "/"},
      {"a relayed body that is not UTF-8", api_url("/b"), "",
       [&] { relay.respond(200, std::string("ok \xff", 4)); }, "ok \xEF\xBF\xBD", "/b"},
      {"the direct path cannot connect", "http://127.0.0.1:1/api/y", "", [] {}, "relayed: fine", "/api/y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    relay.set_secure(true);
    relay.respond(200, "relayed: fine");
    c.arrange();
    const size_t before = relay.requests().size();
    auto result = post(c.url, "{}", c.header);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, c.body);
    const auto relayed = relay.requests();
    ASSERT_EQ(relayed.size(), before + 1);
    EXPECT_EQ(relayed.back().request.path, c.path);
  }
}

TEST_F(ApiRelayTest, ContentTypeGivenInAnyCaseTravelsAlone) {
  auto result = post(api_url("/api/x"), "text", "cOnTeNt-TyPe: text/plain");
  ASSERT_TRUE(result) << result.error().message;
  const auto relayed = relay.requests();
  ASSERT_EQ(relayed.size(), 1u);
  ASSERT_EQ(relayed[0].request.headers.size(), 1u);
  EXPECT_EQ(relayed[0].request.headers[0].name, "cOnTeNt-TyPe");
  EXPECT_EQ(relayed[0].request.headers[0].value, "text/plain");
}

TEST_F(ApiRelayTest, DirectAnswersThatAreKept) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string url;
  };
  const Case cases[] = {
      {"a 404 is returned at once", [&] { api.reply_with(Reply{404, "direct: unavailable"}); }, api_url("/a")},
      {"a URL of another host is never relayed", [] {}, "http://localhost:" + std::to_string(api.port()) + "/a"},
      {"WebSocket transport turns the relay off", [] { config::set_option("allow-websocket", "Y"); },
       api_url("/a")},
      {"raw TCP for the API yields to WebSocket transport",
       [] {
         config::set_option("allow-websocket", "Y");
         config::BUILTIN_SETTINGS().insert("use-raw-tcp-for-api", "Y");
       },
       api_url("/a")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api.reply_with(Reply{503, "direct: unavailable"});
    c.arrange();
    const size_t before = api.requests().size();
    auto result = post(c.url);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "direct: unavailable");
    EXPECT_EQ(api.requests().size(), before + 1);
    config::set_option("allow-websocket", "");
    config::BUILTIN_SETTINGS().clear();
  }
  EXPECT_EQ(relay.connections(), 0);
  EXPECT_TRUE(logged("WARN").empty());
}

TEST_F(ApiRelayTest, FailedRelayGivesTheDirectOutcome) {
  relay.respond(0, "", "upstream down");
  auto result = post(api_url("/a"));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, "direct: unavailable");
  const auto warnings = logged("WARN");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[1], "TCP proxy fallback also failed: TCP proxy error: upstream down");

  // A direct error stays an error, and shows quoted in the warning.
  clear_log();
  auto refused = post("http://127.0.0.1:1/a");
  ASSERT_FALSE(refused);
  const auto second = logged("WARN");
  ASSERT_EQ(second.size(), 2u);
  EXPECT_NE(second[0].find("(result: Err(\""), std::string::npos) << second[0];
}

TEST_F(ApiRelayTest, RawTcpBuildsRelayWithoutADirectAttempt) {
  config::BUILTIN_SETTINGS().insert("use-raw-tcp-for-api", "Y");
  auto result = post(api_url("/a"));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, "relayed: fine");
  EXPECT_TRUE(api.requests().empty());

  relay.respond(0, "", "no route");
  auto failed = post(api_url("/a"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "TCP proxy error: no route");
  EXPECT_TRUE(api.requests().empty());
  EXPECT_TRUE(logged("WARN").empty());
}

TEST_F(ApiRelayTest, RelayFailures) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"closed without an answer", [&] { relay.set_answer(FakeRelay::Answer::CloseAtOnce); },
       "TCP proxy connection closed without response"},
      {"another payload", [&] { relay.set_answer(FakeRelay::Answer::OtherPayload); },
       "Unexpected response from TCP proxy"},
      {"an answer signed by another key", [] { config::set_option("key", FakeRelay().key_text()); },
       "Signature mismatch in key exchange"},
      {"nobody listening", [] { config::set_option("custom-rendezvous-server", "127.0.0.1:1"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configure_servers();
    relay.set_answer(FakeRelay::Answer::Respond);
    c.arrange();
    auto result = run_task(tcp_proxy_post(api_url("/a"), "{}", ""));
    ASSERT_FALSE(result);
    if (!c.error.empty()) {
      EXPECT_EQ(result.error().message, c.error);
    }
  }

  // A frame that does not decode fails with the decoder's error.
  configure_servers();
  relay.set_answer(FakeRelay::Answer::Garbage);
  auto garbage = run_task(tcp_proxy_post(api_url("/a"), "{}", ""));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind, zev_common::ErrorKind::InvalidData);
}

TEST_F(ApiRelayTest, SilentRelayTimesOut) {
  api_server_settings().relay_time_limit_ms = 300;
  // Accepts, and never says a word.
  LoopbackHttpServer mute;
  mute.set_behaviour(LoopbackHttpServer::Behaviour::Silent);
  config::set_option("custom-rendezvous-server", mute.address());
  auto result = run_task(tcp_proxy_post(api_url("/a"), "{}", ""));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, zev_common::ErrorKind::TimedOut);
}

}  // namespace
}  // namespace common
