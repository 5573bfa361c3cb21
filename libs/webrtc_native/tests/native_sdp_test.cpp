// The session-description reader fed directly: what it keeps of a peer's
// candidates and attributes, and every description it refuses.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "native_sdp.h"

namespace webrtc_native {
namespace {

// A description as a standard peer writes it; `media` replaces the m-line's
// attributes and `session` is put before the m-line.
std::string description(const std::string& media, const std::string& session = "",
                        const std::string& m_line = "m=application 9 UDP/DTLS/SCTP webrtc-datachannel") {
  // Attributes ahead of the m-line apply to the whole session and those after it to the media, so
  // the place of `session` matters.
  return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n" + session + m_line + "\r\nc=IN IP4 0.0.0.0\r\n" +
         media;
}

const std::string kCredentials = "a=ice-ufrag:uf\r\na=ice-pwd:pw0123456789012345678901\r\n";
// Two hex pairs are far fewer than a real SHA-256 digest has; the reader is expected to keep the
// text as it stands.
const std::string kFingerprint = "a=fingerprint:sha-256 AA:BB\r\n";

// One description and what must come of it. Unset optional fields are not compared, so a row names
// only the values it is about.
struct SdpRow {
  const char* name;
  std::string sdp;
  std::string error;  // empty when read
  std::vector<std::string> candidates = {};
  std::string fingerprint = "sha-256 AA:BB";
  std::optional<uint16_t> sctp_port = std::nullopt;
  std::optional<uint64_t> max_message_size = std::nullopt;
};

// Test output then shows the row's name and not a dump of its bytes.
void PrintTo(const SdpRow& row, std::ostream* os) { *os << row.name; }

class ReadSdp : public ::testing::TestWithParam<SdpRow> {};

TEST_P(ReadSdp, KeepsWhatThisStackUsesAndRefusesTheRest) {
  const SdpRow& row = GetParam();
  auto read = read_sdp(row.sdp);
  // A refusal must carry exactly this message, and there are no values to compare after it.
  if (!row.error.empty()) {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, row.error);
    return;
  }
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->ice_ufrag, "uf");
  EXPECT_EQ(read->fingerprint, row.fingerprint);
  // The whole list is compared, so order and spelling count as well.
  EXPECT_EQ(read->candidates, row.candidates);
  if (row.sctp_port) EXPECT_EQ(read->sctp_port, *row.sctp_port);
  if (row.max_message_size) EXPECT_EQ(read->max_message_size, *row.max_message_size);
}

// In the first row, candidate 1 ends after the port and 3 has a host name, so both go; 4 loses
// only "generation 0", and 5 shows that IPv6 addresses are kept. The port rows sit on both sides
// of 65535, the highest port. The size 262145 is one above this stack's own limit and must be read
// unchanged, as it describes the peer. The audio row has a valid data-channel section, but in
// second place, and is refused all the same.
const SdpRow kRows[] = {
    {"short_and_host_name_candidates_are_dropped_tcp_ones_keep_their_type",
     description(kCredentials + kFingerprint +
                 "a=candidate:1 1 udp 2122260223 192.0.2.1 5000\r\n"
                 "a=candidate:2 1 tcp 1518280447 192.0.2.1 9 typ host tcptype active\r\n"
                 "a=candidate:3 1 udp 2122260223 peer.local 5001 typ host\r\n"
                 "a=candidate:4 1 UDP 2122260223 192.0.2.1 5002 typ srflx raddr 10.0.0.1 rport 5003 generation 0\r\n"
                 "a=candidate:5 1 udp 2122260223 2001:db8::1 5004 typ host\r\n"),
     "",
     {"2 1 tcp 1518280447 192.0.2.1 9 typ host tcptype active",
      "4 1 UDP 2122260223 192.0.2.1 5002 typ srflx raddr 10.0.0.1 rport 5003",
      "5 1 udp 2122260223 2001:db8::1 5004 typ host"}},
    {"the_media_fingerprint_wins_over_the_session_one",
     description(kCredentials + "a=fingerprint:sha-256 CC:DD\r\n", "a=fingerprint:sha-1 EE:FF\r\n"), "", {},
     "sha-256 CC:DD"},
    {"the_session_fingerprint_serves_a_media_without_one",
     description(kCredentials, "a=fingerprint:sha-1 EE:FF\r\n"), "", {}, "sha-1 EE:FF"},
    {"sctp_port_65535_is_a_port", description(kCredentials + kFingerprint + "a=sctp-port:65535\r\n"), "", {},
     "sha-256 AA:BB", 65535},
    {"sctp_port_65536_is_not", description(kCredentials + kFingerprint + "a=sctp-port:65536\r\n"),
     "SDP sctp-port is not a port"},
    {"sctp_port_0_is_not", description(kCredentials + kFingerprint + "a=sctp-port:0\r\n"),
     "SDP sctp-port is not a port"},
    {"max_message_size_is_read", description(kCredentials + kFingerprint + "a=max-message-size:262145\r\n"), "", {},
     "sha-256 AA:BB", std::nullopt, 262145},
    {"max_message_size_absent_is_the_default", description(kCredentials + kFingerprint), "", {}, "sha-256 AA:BB",
     std::nullopt, kDefaultRemoteMaxMessageSize},
    {"max_message_size_not_a_number", description(kCredentials + kFingerprint + "a=max-message-size:64k\r\n"),
     "SDP max-message-size is not a number"},
    {"no_m_line", "v=0\r\ns=-\r\n" + kCredentials + kFingerprint, "SDP has no data-channel m-line"},
    {"the_data_channel_second",
     description(kCredentials + kFingerprint + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n" +
                     kCredentials + kFingerprint,
                 "", "m=audio 9 UDP/TLS/RTP/SAVPF 111"),
     "SDP has no data-channel m-line"},
    {"no_ufrag", description("a=ice-pwd:pw0123456789012345678901\r\n" + kFingerprint), "SDP lacks ICE credentials"},
    {"a_fingerprint_without_hash", description(kCredentials + "a=fingerprint:AA:BB\r\n"),
     "SDP fingerprint attribute not found"},
};

// The row names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, ReadSdp, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<SdpRow>& info) { return std::string(info.param.name); });

// Only the two transports this stack speaks are kept, in any case; the rest of a candidate
// is kept from its eighth token on only as the pairs it knows.
TEST(SdpCandidates, OnlyUdpAndTcpCandidatesOfEightTokensOrMoreAreKept) {
  struct Row {
    const char* candidate;
    const char* kept;  // empty: dropped
  };
  // "udpx" and "ud" would get through a comparison by prefix in either direction. "type" in place
  // of "typ" and a line of seven tokens are dropped whole. A trailing "raddr" without a value
  // loses only itself, and the unknown pairs "ufrag x" and "network-id 2" are cut while the known
  // ones before them stay.
  const Row rows[] = {
      {"1 1 udp 7 192.0.2.1 5000 typ host", "1 1 udp 7 192.0.2.1 5000 typ host"},
      {"1 1 TcP 7 192.0.2.1 9 typ host", "1 1 TcP 7 192.0.2.1 9 typ host"},
      {"1 1 sctp 7 192.0.2.1 5000 typ host", ""},
      {"1 1 tls 7 192.0.2.1 5000 typ host", ""},
      {"1 1 udpx 7 192.0.2.1 5000 typ host", ""},
      {"1 1 ud 7 192.0.2.1 5000 typ host", ""},
      {"1 1 udp 7 192.0.2.1 5000 type host", ""},
      {"1 1 udp 7 192.0.2.1 5000 typ", ""},
      {"1 1 udp 7 192.0.2.1 5000 typ relay raddr 10.1.2.3 rport 77 ufrag x network-id 2",
       "1 1 udp 7 192.0.2.1 5000 typ relay raddr 10.1.2.3 rport 77"},
      {"1 1 udp 7 192.0.2.1 5000 typ host raddr", "1 1 udp 7 192.0.2.1 5000 typ host"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.candidate);
    // Each candidate is tried alone and inside a description, so the two ways in cannot drift
    // apart.
    EXPECT_EQ(usable_candidate(row.candidate), row.kept);
    auto read = read_sdp(description(kCredentials + kFingerprint + "a=candidate:" + row.candidate + "\r\n"));
    ASSERT_TRUE(read) << read.error().message;
    // An unusable candidate must leave the list empty; it neither adds an empty entry nor makes
    // the description fail.
    EXPECT_EQ(read->candidates, *row.kept ? std::vector<std::string>{row.kept} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace webrtc_native
