#pragma once
// WebRTC signalling texts: the "webrtc://" endpoint that carries an offer or
// an answer, the SDP reader that finds the certificate fingerprint naming a
// session, and the local address filter of new peer connections. Every
// reader here takes text from another machine: malformed input is an error,
// never a crash.
#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zev_common/result.h"
#include "zev_common/webrtc/webrtc_stack.h"

namespace zev_common {

inline constexpr std::string_view kWebRtcEndpointPrefix = "webrtc://";

// The JSON text inside an endpoint text. Errors (kind InvalidInput): "Invalid
// WebRTC endpoint format", "Failed to decode Base64 SDP" (padding and
// trailing bits must be canonical), "Failed to convert decoded bytes to UTF-8".
Result<std::string> decode_webrtc_endpoint(std::string_view text);

// "webrtc://" + Base64 of {"ice_policy":"all","sdp":...,"type":...}, the SDP
// rebuilt with CR LF line ends and without its candidate lines; a relay-only
// side leaves "ice_policy" out.
Result<std::string> encode_webrtc_endpoint(SdpType type, std::string_view sdp, bool relay_only);

// The SDP rebuilt line by line without "a=candidate:" and
// "a=end-of-candidates" lines, every line ended with CR LF.
std::string sdp_without_candidates(std::string_view sdp);

// Reads the description JSON of an endpoint text: "type" and "sdp" are
// required, every other key is ignored.
Result<SessionDescription> read_endpoint_description(std::string_view json);

std::string_view sdp_type_word(SdpType type);

// An SDP text as far as the transport reads it: attributes of the session
// and of each media section.
struct SdpAttribute {
  std::string name;
  std::optional<std::string> value;
};
struct SdpMediaSection {
  std::string media;
  std::vector<SdpAttribute> attributes;
};
struct SdpDocument {
  std::vector<SdpAttribute> attributes;
  std::vector<SdpMediaSection> media;
};

// Lines end with LF or CR LF and have the form "<letter>=<value>"; the first
// must be "v=". Errors name the line.
Result<SdpDocument> parse_sdp(std::string_view text);

// The value of the first session-level "fingerprint" attribute that has one,
// else of the first one in an "application" media section; fails with "SDP
// fingerprint attribute not found".
Result<std::string> sdp_fingerprint(std::string_view sdp);

// Whether a local address may become an ICE candidate: every IPv4 address,
// every IPv6 address outside fe80::/10.
bool keep_candidate_address(const boost::asio::ip::address& address);

}  // namespace zev_common
