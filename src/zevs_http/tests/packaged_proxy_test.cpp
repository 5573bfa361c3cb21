// The HTTP client through proxies that nobody here wrote: tinyproxy (HTTP
// CONNECT and absolute-form requests, Basic credentials) and Dante (SOCKS5).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "loopback_http.h"
#include "loopback_support.h"
#include "packaged_programs.h"
#include "test_support/temp_dir.h"
#include "zev_common/config/config2.h"
#include "zev_common/config/settings_maps.h"
#include "zevs_http/http_client.h"

namespace zevs_http {
namespace {

namespace lt = zevs_http::testing;
using zev_common::testing::TestCa;
using lt::Child;
using lt::file_text;
using lt::start_listening;
using namespace std::chrono_literals;

// Settings, the TLS cache and the HTTP client's settings are shared by the whole process, so each
// test sets them afresh in SetUp and most are put back in TearDown.
class PackagedProxyTest : public zev_common::testing::IoTest {
 protected:
  TestCa ca{"packaged"};

  void SetUp() override {
    home_.emplace("amberlyn-packaged-proxy");
    zev_common::config::reset_settings_maps();
    zev_common::config::reset_config2_state();
    zev_common::reset_tls_cache();
    // The client's trusted roots become the test's own CA, the same one that `lt::server_tls(ca)`
    // is given, so the loopback HTTPS servers pass certificate checks.
    const auto roots = home_->path() / "roots.pem";
    ca.write_ca_file(roots);
    zev_common::tls_settings() = zev_common::TlsSettings{roots, true};
    http_client_settings() = HttpClientSettings{};
    http_client_settings().fallback_post_timeout = std::chrono::seconds(120);  // a guard only
  }
  void TearDown() override {
    zev_common::config::reset_settings_maps();
    zev_common::config::reset_config2_state();
    zev_common::reset_tls_cache();
    zev_common::tls_settings() = zev_common::TlsSettings{};
    // Dropped last: until the line above, the TLS settings still name roots.pem inside this
    // folder.
    home_.reset();
  }
  // Clears the maps first, so that a second call within one test starts from no options of the
  // first.
  void use_proxy(const std::string& url, const std::string& username, const std::string& password) {
    zev_common::config::reset_settings_maps();
    auto& options = zev_common::config::OVERRIDE_SETTINGS();
    options.insert("proxy-url", url);
    options.insert("proxy-username", username);
    options.insert("proxy-password", password);
  }
  HttpResult post(const std::string& url) {
    return run(http_request_with_tls_fallback(url, url, "{}", "", std::nullopt, false, false));
  }
  std::filesystem::path file(const std::string& name) { return home_->path() / name; }

  std::optional<test_support::TempHome> home_;
};

TEST_F(PackagedProxyTest, Tinyproxy) {
  // May run up to five times, each with another port. Opening the stream truncates the file, so
  // the configuration names only the current port, and the temporary stream is closed at the end
  // of its statement, before tinyproxy is spawned to read it.
  auto [proxy, port] = start_listening([&](uint16_t port) {
    std::ofstream(file("tinyproxy.conf")) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\n"
                                          << "LogLevel Info\nBasicAuth bob s3cret\n";
    // With -d tinyproxy stays in the foreground, so the pid that Child watches and signals is the
    // proxy itself.
    return std::make_unique<Child>(std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", file("tinyproxy.conf").string()},
                                   file("tinyproxy.log"));
  });
  ASSERT_TRUE(proxy) << "tinyproxy did not start (installed by scripts/install-deps.sh)\n" << file_text(file("tinyproxy.log"));
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(port);

  // The TLS server is reached through a CONNECT tunnel, the plain one through a forwarded
  // absolute-form request, so the loop below covers both ways.
  lt::LoopbackHttpServer https(lt::server_tls(ca));
  lt::LoopbackHttpServer plain;
  https.reply_with({200, "tunnelled", {}});
  plain.reply_with({200, "forwarded", {}});
  use_proxy(proxy_url, "bob", "s3cret");
  for (auto* server : {&https, &plain}) {
    auto result = post(server->url("/api/x"));
    ASSERT_TRUE(result) << result.error().message << "\n" << file_text(file("tinyproxy.log"));
    EXPECT_EQ(result->body, server == &https ? "tunnelled" : "forwarded");
    // Fatal on a mismatch, because the next line indexes the first request.
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].body, "{}");
  }

  // The wrong password contains the right one, so the single search for "s3cret" below finds
  // either of them in the error message.
  use_proxy(proxy_url, "bob", "wrong-s3cret");
  auto refused = post(https.url("/api/x"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_request()) << refused.error().message;
  EXPECT_EQ(refused.error().message.find("s3cret"), std::string::npos) << refused.error().message;
  // Still the one request from the loop: the refused one never got to the server.
  EXPECT_EQ(https.requests().size(), 1u);
}

TEST_F(PackagedProxyTest, DanteSocks5) {
  auto [proxy, port] = start_listening([&](uint16_t port) {
    // Both sides are loopback: danted listens on the internal address and connects out from the
    // external one, and the target server is on loopback too.
    std::ofstream(file("danted.conf")) << "logoutput: stderr\ninternal: 127.0.0.1 port = " << port
                                       << "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
                                       << "client pass {\n  from: 127.0.0.1/32 to: 0.0.0.0/0\n}\n"
                                       << "socks pass {\n  from: 127.0.0.1/32 to: 0.0.0.0/0\n}\n";
    // Without -D danted stays in the foreground, as Child needs. The pid file is put in the test's
    // folder instead of the system's default place.
    return std::make_unique<Child>(std::vector<std::string>{"/usr/sbin/danted", "-f", file("danted.conf").string(), "-N",
                                                            "1", "-p", file("danted.pid").string()},
                                   file("danted.log"));
  });
  ASSERT_TRUE(proxy) << "danted did not start (installed by scripts/install-deps.sh)\n" << file_text(file("danted.log"));

  lt::LoopbackHttpServer https(lt::server_tls(ca));
  https.reply_with({200, "through socks", {}});
  // No credentials, matching `socksmethod: none` in the configuration above.
  use_proxy("socks5://127.0.0.1:" + std::to_string(port), "", "");
  auto result = post(https.url("/api/x"));
  ASSERT_TRUE(result) << result.error().message << "\n" << file_text(file("danted.log"));
  EXPECT_EQ(result->body, "through socks");
  EXPECT_EQ(https.requests().size(), 1u);
}

}  // namespace
}  // namespace zevs_http
