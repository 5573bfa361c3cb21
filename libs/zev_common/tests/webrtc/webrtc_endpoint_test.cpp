#include "zev_common/webrtc/webrtc_endpoint.h"

#include <gtest/gtest.h>

#include "webrtc/webrtc_test_support.h"
#include "zev_common/base64.h"
#include "zev_common/webrtc/ice_server_list.h"

namespace zev_common {
namespace {

using namespace zev_common::testing;

std::string endpoint_of(std::string_view json) { return "webrtc://" + base64_encode(bytes_of(json)); }

TEST(WebRtcEndpoint, DecodeRefusesAnythingButTheExactPrefixAndCanonicalBase64) {
  const std::vector<uint8_t> not_utf8 = {0xFF, 0xFE};
  struct Row {
    std::string text;
    std::string expected;  // decoded text, or "error: <message>"
  } rows[] = {
      {"webrtc://", ""},
      {endpoint_of("{}"), "{}"},
      {"webrtc:/", "error: Invalid WebRTC endpoint format"},
      {"webrtc:/x" + base64_encode(bytes_of("{}")), "error: Invalid WebRTC endpoint format"},
      {"WEBRTC://" + base64_encode(bytes_of("{}")), "error: Invalid WebRTC endpoint format"},
      {"webrtc:", "error: Invalid WebRTC endpoint format"},
      {"webrtc://e30", "error: Failed to decode Base64 SDP"},     // "{}" without its padding
      {"webrtc://e31=", "error: Failed to decode Base64 SDP"},    // non-zero trailing bits
      {"webrtc://e30= ", "error: Failed to decode Base64 SDP"},
      {"webrtc://" + base64_encode(not_utf8), "error: Failed to convert decoded bytes to UTF-8"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto decoded = decode_webrtc_endpoint(row.text);
    if (row.expected.starts_with("error: ")) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().message, row.expected.substr(7));
      EXPECT_EQ(decoded.error().kind, ErrorKind::InvalidInput);
    } else {
      ASSERT_TRUE(decoded) << decoded.error().message;
      EXPECT_EQ(*decoded, row.expected);
    }
  }
}

TEST(WebRtcEndpoint, EncodeWritesSortedCompactJsonWithCrLfAndNoCandidates) {
  const std::string sdp =
      "v=0\no=- 1 2 IN IP4 127.0.0.1\r\na=candidate:1 1 udp 1 192.0.2.1 5000 typ host\n"
      "a=end-of-candidates\na=fingerprint:sha-256 AB:CD";
  auto open = encode_webrtc_endpoint(SdpType::Offer, sdp, false);
  ASSERT_TRUE(open);
  auto json = decode_webrtc_endpoint(*open);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            R"({"ice_policy":"all","sdp":"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\na=fingerprint:sha-256 AB:CD\r\n","type":"offer"})");

  auto relay = encode_webrtc_endpoint(SdpType::Answer, "v=0\r\n", true);
  ASSERT_TRUE(relay);
  EXPECT_EQ(*decode_webrtc_endpoint(*relay), R"({"sdp":"v=0\r\n","type":"answer"})");

  auto description = read_endpoint_description(*json);
  ASSERT_TRUE(description);
  EXPECT_EQ(description->type, SdpType::Offer);
  EXPECT_EQ(description->sdp, "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\na=fingerprint:sha-256 AB:CD\r\n");
}

TEST(WebRtcEndpoint, DescriptionReaderNeedsTypeAndSdpAndIgnoresOtherKeys) {
  auto extra = read_endpoint_description(R"({"x":[1,{"y":null}],"ice_policy":"relay","type":"answer","sdp":"v=0"})");
  ASSERT_TRUE(extra) << extra.error().message;
  EXPECT_EQ(extra->type, SdpType::Answer);
  for (const std::string& text : std::vector<std::string>{R"({"type":"offer"})", R"({"sdp":"v=0"})", R"({"type":"bogus","sdp":"v=0"})",
                                 R"({"type":1,"sdp":"v=0"})", R"({"type":"offer","sdp":"v=0"} x)", "[]", "{",
                                 R"({"type":"offer","type":"offer","sdp":"v=0"})", "\xff",
                                 std::string(5000, '[') + std::string(5000, ']')}) {
    SCOPED_TRACE(text.substr(0, 60));
    auto read = read_endpoint_description(text);
    ASSERT_FALSE(read);
    EXPECT_FALSE(read.error().message.empty());
  }
}

TEST(WebRtcEndpoint, FingerprintComesFromTheSessionOrTheApplicationSection) {
  struct Row {
    std::string sdp;
    std::string expected;
  } rows[] = {
      {"v=0\r\na=fingerprint:sha-256 AA\r\nm=application 9 x y\r\na=fingerprint:sha-256 BB\r\n", "sha-256 AA"},
      {"v=0\r\nm=application 9 x y\r\na=fingerprint:sha-256 BB\r\n", "sha-256 BB"},
      {"v=0\nm=audio 9 x y\na=fingerprint:sha-256 CC\nm=application 9 x y\na=fingerprint:sha-256 DD\n", "sha-256 DD"},
      {"v=0\r\na=fingerprint\r\nm=application 9 x y\r\na=fingerprint:sha-256 EE\r\n", "sha-256 EE"},
      {"v=0\r\nm=audio 9 x y\r\na=fingerprint:sha-256 FF\r\n", "error: SDP fingerprint attribute not found"},
      {"v=0\r\ns=-\r\n", "error: SDP fingerprint attribute not found"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sdp);
    auto fingerprint = sdp_fingerprint(row.sdp);
    if (row.expected.starts_with("error: ")) {
      ASSERT_FALSE(fingerprint);
      EXPECT_EQ(fingerprint.error().message, row.expected.substr(7));
    } else {
      ASSERT_TRUE(fingerprint) << fingerprint.error().message;
      EXPECT_EQ(*fingerprint, row.expected);
    }
  }
  for (const std::string bad : {"", "hello", "a=fingerprint:x\r\n", "v=0\r\nbad line\r\n", "v=0\r\nm=\r\n"}) {
    SCOPED_TRACE(bad);
    auto fingerprint = sdp_fingerprint(bad);
    ASSERT_FALSE(fingerprint);
    EXPECT_NE(fingerprint.error().message, "SDP fingerprint attribute not found");
  }
}

TEST(WebRtcEndpoint, LinkLocalIpv6NeverBecomesACandidate) {
  const std::pair<const char*, bool> rows[] = {
      {"192.0.2.1", true}, {"169.254.1.1", true}, {"2001:db8::1", true}, {"::1", true},
      {"fe80::1", false},  {"febf::1", false},    {"fec0::1", true},     {"fe7f::1", true},
  };
  for (const auto& [text, kept] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(keep_candidate_address(boost::asio::ip::make_address(text)), kept);
  }
}

class IceServersTest : public WebRtcTest {};

TEST_F(IceServersTest, OptionTextBecomesServersWithTheDefaultStunEntryWhenNeeded) {
  const IceServer stun = default_stun_entry();
  ASSERT_EQ(stun.urls.size(), 4u);
  const char* ports[] = {":3478", ":19302", ":3478", ":443"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(stun.urls[i].starts_with("stun:")) << stun.urls[i];
    EXPECT_TRUE(stun.urls[i].ends_with(ports[i])) << stun.urls[i];
  }
  using Urls = std::vector<std::string>;
  struct Row {
    std::string text;
    bool default_first;
    Urls urls;  // accepted entries after the default one
  } rows[] = {
      {"", true, {}},
      {"stun:192.0.2.10", false, {"stun:192.0.2.10:3478"}},
      {"stun://192.0.2.10", false, {"stun:192.0.2.10:3478"}},
      {"stuns:192.0.2.10:5349", false, {"stuns:192.0.2.10:5349"}},
      {"STUN:192.0.2.10:1", false, {"stun:192.0.2.10:1"}},
      {"turn://u:p@192.0.2.10:3478", true, {"turn:192.0.2.10:3478"}},
      {"turn:192.0.2.10:3478", true, {}},
      {"turns://u:p@192.0.2.10:5349?transport=tcp", true, {"turns:192.0.2.10:5349"}},
      {"stun:[2001:db8::1]:19302", false, {"stun:[2001:db8::1]:19302"}},
      {"stun:[2001:db8::1]:x", false, {"stun:[2001:db8::1]:3478"}},
      {"stun:[2001:db8::1]", false, {"stun:[2001:db8::1]:3478"}},
      {"stun:2001:db8::1", true, {}},
      {"stun:192.0.2.10:x", true, {}},
      {"stun:192.0.2.10:", true, {}},
      {"stun:192.0.2.10:70000", true, {}},
      {"stun:192.0.2.10:+3478", false, {"stun:192.0.2.10:3478"}},
      {"stun:192.0.2.10?transport=udp", false, {"stun:192.0.2.10:3478"}},
      {"http://192.0.2.10, ,  ,stun:a.example:1,,stun:b.example:2", false, {"stun:a.example:1", "stun:b.example:2"}},
      {"stun:", true, {}},
      {"stun:///x", true, {}},
      {"stun:?x", true, {}},
      {"1stun:host", true, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto servers = parse_ice_servers(row.text);
    Urls urls;
    for (size_t i = row.default_first ? 1 : 0; i < servers.size(); ++i) {
      ASSERT_EQ(servers[i].urls.size(), 1u);
      urls.push_back(servers[i].urls[0]);
    }
    if (row.default_first) {
      ASSERT_FALSE(servers.empty());
      EXPECT_EQ(servers[0], stun);
    }
    EXPECT_EQ(urls, row.urls);
  }

  auto turn = parse_ice_servers("turn://us%20er:p%C3%A4ss@192.0.2.10, turns://u:%FF@h.example:1");
  ASSERT_EQ(turn.size(), 3u);
  EXPECT_EQ(turn[1].username, "us er");
  EXPECT_EQ(turn[1].credential, "p\xC3\xA4ss");
  EXPECT_EQ(turn[2].credential, "\xEF\xBF\xBD");

  const std::string text = log_text();
  EXPECT_NE(text.find("Ignoring TURN server without credentials: turn:192.0.2.10:3478 (use turn://user:pass@host:port)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Ignoring ICE server 2001:db8::1: bracket IPv6 literals as [addr]:port"), std::string::npos);
  EXPECT_NE(text.find("Ignoring ICE server 192.0.2.10:x: invalid port"), std::string::npos);
  EXPECT_NE(text.find("Ignoring ICE server 192.0.2.10:70000: invalid port"), std::string::npos);
  EXPECT_EQ(text.find("Ignoring ICE server 192.0.2.10:+3478"), std::string::npos);
  EXPECT_EQ(text.find("[2001:db8::1]:x"), std::string::npos);
}

}  // namespace
}  // namespace zev_common
