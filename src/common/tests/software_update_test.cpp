/*
 * Checks the software update logic from its text rules up to a whole exchange over HTTPS. The
 * table tests cover which release URLs are accepted, which release ids count as stable versions
 * and how versions compare. The VersionCheckTest cases then run check_software_update_blocking
 * against a loopback server and look at its outcome, at the URL left in software_update_url() and
 * at the TLS type remembered for the endpoint. The URL and the TLS type outlive a call, so the
 * fixture resets both around each test, and inside a test the order of the checks matters.
 */
#include "common/software_update.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <compare>
#include <mutex>

#include "common/os_version.h"
#include "loopback_http.h"
#include "test_support/temp_dir.h"
#include "zev_common/config/config2.h"
#include "zev_common/config/settings_maps.h"
#include "zev_common/fingerprint.h"
#include "zev_common/tls/tls_choice.h"
#include "zevs_http/http_client.h"

namespace common {
namespace {

namespace lt = zevs_http::testing;
using zev_common::TlsType;
using zev_common::testing::TestCa;

// Ends in a slash, so a case appends just the release id.
const std::string kRelease = "https://code.amberlyn.example/corvalis/corvalis/releases/tag/";

TEST(ReleaseUrl, OnlyReleaseTagPagesOfTheRepositoryPass) {
  struct Case {
    std::string url;
    std::string id_or_error;  // the release id, or the refusal's text before the URL
    bool ok;
  };
  // Each refusal is matched with its full text, which pins the rule that rejects the URL and not
  // just the rejection. One trailing slash is dropped but two are refused, the path is
  // case-sensitive, and port 443 is refused although it is the default for https. An encoded slash
  // (%2F) in the id counts as no id at all.
  const std::vector<Case> cases = {
      {kRelease + "1.5.5", "1.5.5", true},
      {kRelease + "v1.5.5/", "v1.5.5", true},
      {kRelease + "1.5.5/x", "Update URL is not a Corvalis release tag URL: ", false},
      {kRelease + "1.5.5//", "Update URL is not a Corvalis release tag URL: ", false},
      {"https://code.amberlyn.example/Corvalis/corvalis/releases/tag/1.5.5", "Update URL is not a Corvalis release tag URL: ", false},
      {"https://code.amberlyn.example/corvalis/corvalis/releases/1.5.5", "Update URL is not a Corvalis release tag URL: ", false},
      {"https://code.amberlyn.example:443/corvalis/corvalis/releases/tag/1.5.5",
       "Update URL must not contain credentials or an explicit port: ", false},
      {"https://user@code.amberlyn.example/corvalis/corvalis/releases/tag/1.5.5",
       "Update URL must not contain credentials or an explicit port: ", false},
      {"https://user:pw@code.amberlyn.example/corvalis/corvalis/releases/tag/1.5.5",
       "Update URL must not contain credentials or an explicit port: ", false},
      {kRelease + "1.5.5?download=1", "Update URL must not contain query or fragment: ", false},
      {kRelease + "1.5.5#notes", "Update URL must not contain query or fragment: ", false},
      {"https://api.code.amberlyn.example/corvalis/corvalis/releases/tag/1.5.5", "Update URL is not a GitHub HTTPS release URL: ", false},
      {"https://code.amberlyn.example.evil.example/corvalis/corvalis/releases/tag/1.5.5",
       "Update URL is not a GitHub HTTPS release URL: ", false},
      {"http://code.amberlyn.example/corvalis/corvalis/releases/tag/1.5.5", "Update URL is not a GitHub HTTPS release URL: ", false},
      {kRelease, "Update URL has no release id: ", false},
      {kRelease + "..", "Update URL has no release id: ", false},
      {kRelease + "1.5.5%2F..", "Update URL has no release id: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto id = parse_update_release_url(c.url);
    if (c.ok) {
      ASSERT_TRUE(id) << id.error().message;
      EXPECT_EQ(*id, c.id_or_error);
    } else {
      ASSERT_FALSE(id) << *id;
      EXPECT_EQ(id.error().message, c.id_or_error + c.url);
    }
  }
  // These two must be refused, but the wording of the error is left open.
  EXPECT_FALSE(parse_update_release_url(""));
  EXPECT_FALSE(parse_update_release_url("https://code.amberlyn.example/corvalis/corvalis/releases/tag/1 5"));
}

TEST(ReleaseVersion, StableDisplayVersionsAndTheirOrder) {
  struct Case {
    std::string id;
    std::string version_or_error;
    bool ok;
  };
  // One leading v is dropped, a second is not. A part may reach 65535, so 1.65535.0 passes and
  // 1.65536.0 fails; the twenty-digit part must be refused, not wrapped round to a small number.
  // 0.0.0 is well formed and gets an error text of its own.
  const std::vector<Case> cases = {
      {"v1.5.5", "1.5.5", true},
      {"1.65535.0", "1.65535.0", true},
      {"vv1.5.5", "Release id is not a stable display version: ", false},
      {"1.5.5-beta", "Release id is not a stable display version: ", false},
      {"1.65536.0", "Release id is not a stable display version: ", false},
      {"1.5", "Release id is not a stable display version: ", false},
      {"1..5", "Release id is not a stable display version: ", false},
      {"+1.5.5", "Release id is not a stable display version: ", false},
      {"1.5.99999999999999999999", "Release id is not a stable display version: ", false},
      {"0.0.0", "Release id has invalid display version: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto version = check_release_display_version(c.id);
    if (c.ok) {
      ASSERT_TRUE(version) << version.error().message;
      EXPECT_EQ(*version, c.version_or_error);
    } else {
      ASSERT_FALSE(version) << *version;
      EXPECT_EQ(version.error().message, c.version_or_error + c.id);
    }
  }
}

// Parts reach 65535, so any fixed weight per part lets a later part outrank
// an earlier one; the order must be that of the tuple of parts.
TEST(ReleaseVersion, VersionsOrderAsTuplesOfTheirParts) {
  using std::strong_ordering;
  struct Case {
    std::string a;
    std::string b;
    strong_ordering order;
  };
  // With a weight of 1000 per part, 1.4.65535 would come to 1069535 and 1.5.0 to 1005000, which is
  // the wrong order. Comparing as text fails too: it would put 1.5.10 before 1.5.9.
  const std::vector<Case> cases = {
      {"1.4.105", "1.5.4", strong_ordering::less},
      {"1.4.200", "1.5.4", strong_ordering::less},
      {"0.999.999", "1.5.4", strong_ordering::less},
      {"1.4.1000", "1.5.4", strong_ordering::less},
      {"1.4.65535", "1.5.0", strong_ordering::less},
      {"0.65535.65535", "1.0.0", strong_ordering::less},
      {"1.5.4", "1.5.4", strong_ordering::equal},
      {"1.5.5", "1.5.4", strong_ordering::greater},
      {"1.5.10", "1.5.9", strong_ordering::greater},
      {"1.6.0", "1.5.65535", strong_ordering::greater},
      {"65535.0.0", "1.5.4", strong_ordering::greater},
      {"0.0.1", "0.0.0", strong_ordering::greater},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_TRUE(compare_versions(c.a, c.b) == c.order);
    // Swapping the arguments must mirror the result. 0 <=> order turns less into greater and keeps
    // equal, and <=> binds tighter than ==, so the mirrored value is what gets compared.
    EXPECT_TRUE(compare_versions(c.b, c.a) == 0 <=> c.order);
  }
}

// A version-check endpoint on loopback whose certificate the platform's
// trust store knows and the builtin TLS does not.
class VersionCheckTest : public ::testing::Test {
 protected:
  // Only this authority is written to the platform's roots file. A certificate from unknown_ca is
  // therefore refused by both kinds of TLS.
  TestCa platform_ca{"platform"};
  TestCa unknown_ca{"unknown"};

  void SetUp() override {
    // The directory must exist before reset_state(), which writes the roots file into it.
    home_.emplace("amberlyn-update");
    reset_state();
    clear_software_update_url();
  }
  void TearDown() override {
    // Runs while home_ still holds a value, because reset_state() uses its path; after
    // home_.reset() that access would be invalid.
    reset_state();
    clear_software_update_url();
    home_.reset();
  }
  void reset_state() {
    zev_common::config::reset_settings_maps();
    zev_common::config::reset_config2_state();
    // A TLS choice left from another test would change how many connections a check makes.
    zev_common::reset_tls_cache();
    // Defaults come first, then the two fields below; the other way round this assignment would
    // wipe them.
    zev_common::tls_settings() = zev_common::TlsSettings{};
    const auto roots = home_->path() / "platform-roots.pem";
    platform_ca.write_ca_file(roots);
    zev_common::tls_settings().system_roots_file = roots;
    // Keeps the builtin TLS from accepting platform_ca, so a first check has to fall back to the
    // platform's TLS.
    zev_common::tls_settings().builtin_adds_system_roots = false;
    zevs_http::http_client_settings() = zevs_http::HttpClientSettings{};
  }
  SoftwareUpdateSettings settings_for(const lt::LoopbackHttpServer& server) {
    SoftwareUpdateSettings settings;
    // The remembered TLS type is looked up by this endpoint, so each server in a test starts with
    // nothing remembered.
    settings.endpoint = server.url("/version/latest");
    settings.timeout = std::chrono::seconds(120);  // a guard only
    return settings;
  }

  std::optional<test_support::TempHome> home_;
};

TEST_F(VersionCheckTest, TheRequestDescribesThisMachine) {
  // Includes 0 and 255 to show that the id is sent as a JSON array of numbers, not as text that a
  // zero byte could cut short.
  const std::vector<uint8_t> id = {0, 7, 255};
  EXPECT_EQ(version_check_request_json("14.4.1", id),
            R"({"os":"macos","os_version":"14.4.1","arch":"aarch64","device_id":[0,7,255],"typ":"corvalis-client"})");

  lt::LoopbackHttpServer server(lt::server_tls(platform_ca));
  server.reply_with({200, R"({"url":")" + kRelease + R"(1.5.4"})", {}});
  ASSERT_TRUE(check_software_update_blocking(settings_for(server)));
  ASSERT_FALSE(server.requests().empty());
  // The last request is the one that got through.
  const auto request = server.requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/version/latest");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // The expected body comes from the same function, fed with this machine's values. The literal
  // text above is what pins the layout; this line pins which facts are sent.
  EXPECT_EQ(request.body, version_check_request_json(
                              os_product_version(), zev_common::get_fingerprint(zev_common::update_check_fact_names())));
}

TEST_F(VersionCheckTest, TheAnswerSetsClearsOrLeavesTheSlot) {
  lt::LoopbackHttpServer server(lt::server_tls(platform_ca));
  struct Case {
    unsigned status;
    std::string body;
    bool ok;
    std::string error;  // a text the refusal holds
    std::string slot;   // SOFTWARE_UPDATE_URL afterwards
  };
  const std::string newer = kRelease + "1.5.5";
  // The rows run in order against one slot, so they must not be rearranged. The first row stores
  // 1.5.5 and each refusal after it has to leave that URL in place. An accepted answer then
  // decides anew: 1.5.4 clears the slot, while v1.6.0 sets it with its v kept. The URL may also
  // come as the first element of an array, unknown fields are ignored, and a repeated url field or
  // text after the JSON is refused.
  const std::vector<Case> cases = {
      {200, R"({"url":")" + newer + R"(","notes":{"x":[1]}})", true, "", newer},
      {404, "missing", false, "Software update check failed with HTTP status: 404 Not Found", newer},
      {200, R"({"url":""})", false, "", newer},
      {200, R"({"url":")" + kRelease + R"(1.6.0","url":")" + kRelease + R"(1.6.0"})", false, "duplicate", newer},
      {200, R"({"version":"1.6.0"})", false, "missing", newer},
      {200, R"({"url":")" + kRelease + R"(1.6.0"} x)", false, "", newer},
      {200, R"({"url":")" + kRelease + R"(1.5.5-beta"})", false,
       "Release id is not a stable display version: 1.5.5-beta", newer},
      {200, R"({"url":")" + kRelease + R"(1.5.4"})", true, "", ""},
      {200, R"([")" + kRelease + R"(v1.6.0"])", true, "", kRelease + "v1.6.0"},
      // Older than ours by its second part, however large its third.
      {200, R"([")" + kRelease + R"(v1.4.1000"])", true, "", ""},
      {200, R"({"url":")" + kRelease + R"(1.5.5"})", true, "", newer},
      {200, R"({"url":")" + kRelease + R"(0.999.999"})", true, "", ""},
      {200, R"({"url":")" + kRelease + R"(0.9.0"})", true, "", ""},
      {201, R"({"url":")" + kRelease + R"(1.5.10"})", true, "", kRelease + "1.5.10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server.reply_with({c.status, c.body, {}});
    auto outcome = check_software_update_blocking(settings_for(server));
    // Stops the test on a mismatch, since later rows build on the slot this one leaves.
    ASSERT_EQ(outcome.has_value(), c.ok) << (outcome ? "" : outcome.error().message);
    if (!outcome) {
      EXPECT_NE(outcome.error().message.find(c.error), std::string::npos) << outcome.error().message;
    }
    // Checked after refusals as well, because a failed check must not lose a known update.
    EXPECT_EQ(software_update_url(), c.slot);
  }
  // Every answer, the 404 too, left the working choice behind.
  EXPECT_EQ(zev_common::cached_tls_type(settings_for(server).endpoint), TlsType::Platform);
}

TEST_F(VersionCheckTest, TheSystemTlsIsTriedOnlyWhenNothingWasRemembered) {
  lt::LoopbackHttpServer server(lt::server_tls(platform_ca));
  server.reply_with({200, R"({"url":")" + kRelease + R"(1.5.5"})", {}});
  const auto settings = settings_for(server);
  ASSERT_TRUE(check_software_update_blocking(settings));
  EXPECT_EQ(server.connections(), 2);  // builtin refused the certificate, the platform's store knew it
  EXPECT_EQ(zev_common::cached_tls_type(settings.endpoint), TlsType::Platform);
  // The remembered platform TLS is used directly, so this check adds one connection where the
  // first needed two.
  ASSERT_TRUE(check_software_update_blocking(settings));
  EXPECT_EQ(server.connections(), 3);

  lt::LoopbackHttpServer unknown(lt::server_tls(unknown_ca));
  const auto unknown_settings = settings_for(unknown);
  EXPECT_FALSE(check_software_update_blocking(unknown_settings));
  // Both kinds of TLS were tried and both refused the certificate.
  EXPECT_EQ(unknown.connections(), 2);
  // With a choice stored by hand, the next failure is final: one more connection, from 2 to 3, and
  // no try through the platform's TLS.
  zev_common::store_tls_choice(unknown_settings.endpoint, TlsType::Builtin, false);
  EXPECT_FALSE(check_software_update_blocking(unknown_settings));
  EXPECT_EQ(unknown.connections(), 3);
  // The failed checks against the other server left the URL from the first one.
  EXPECT_EQ(software_update_url(), kRelease + "1.5.5");
}

// The builtin TLS verifies the host and the answer breaks off in its body:
// the check fails there, without asking again through the system TLS.
TEST_F(VersionCheckTest, AnAnswerThatBreaksOffIsNotSentAgain) {
  // Lets the builtin TLS accept the certificate, so the failure falls after the handshake, in the
  // answer itself.
  zev_common::tls_settings().builtin_adds_system_roots = true;
  lt::LoopbackHttpServer server(lt::server_tls(platform_ca));
  server.reply_with({200, R"({"url":")" + kRelease + R"(1.5.5"})", {}});
  server.break_off_answers(1, 10, false);
  const auto settings = settings_for(server);
  EXPECT_FALSE(check_software_update_blocking(settings));
  // A second request would mean that the POST had been repeated.
  EXPECT_EQ(server.requests().size(), 1u);
  // A completed handshake alone is not enough for the TLS type to be remembered.
  EXPECT_EQ(zev_common::cached_tls_type(settings.endpoint), std::nullopt);
  EXPECT_EQ(software_update_url(), "");
}

TEST_F(VersionCheckTest, AServerThatNeverAnswersEndsInATimeOut) {
  lt::LoopbackHttpServer server(lt::server_tls(platform_ca));
  server.set_behaviour(lt::LoopbackHttpServer::Behaviour::Silent);
  auto settings = settings_for(server);
  // Replaces the two-minute guard, since here the time-out is the expected result.
  settings.timeout = std::chrono::milliseconds(150);
  auto outcome = check_software_update_blocking(settings);
  ASSERT_FALSE(outcome);
  // The kind sets a time-out apart from a refused certificate or a broken answer.
  EXPECT_EQ(outcome.error().kind, zev_common::ErrorKind::TimedOut) << outcome.error().message;
  EXPECT_EQ(server.connections(), 2);  // nothing remembered: the system TLS was tried too
  EXPECT_EQ(zev_common::cached_tls_type(settings.endpoint), std::nullopt);
}

}  // namespace
}  // namespace common
