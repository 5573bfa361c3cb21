/*
 * Writes and reads the SDP of a connection that carries only data channels. write_sdp turns an
 * SdpMedia into text, and read_sdp parses a description into the same struct, passing each
 * candidate through usable_candidate. Unusable candidates are skipped without an error, while a
 * missing data-channel line or missing ICE credentials fail the whole description.
 */
#include "native_sdp.h"

#include <boost/asio/ip/address.hpp>

#include <charconv>
#include <sstream>

namespace webrtc_native {

using zev_common::fail;
using zev_common::Result;

std::string write_sdp(const SdpMedia& media, uint64_t session_id) {
  std::string out;
  auto line = [&out](const std::string& text) { out += text + "\r\n"; };
  line("v=0");
  line("o=- " + std::to_string(session_id) + " 2 IN IP4 127.0.0.1");
  line("s=-");
  line("t=0 0");
  // Must name the same id as the a=mid line below, or the group refers to no section.
  line("a=group:BUNDLE " + media.mid);
  line("a=msid-semantic: WMS");
  // Port 9 here and the zero address below are placeholders; the real addresses are in the
  // candidate lines.
  line("m=application 9 UDP/DTLS/SCTP webrtc-datachannel");
  line("c=IN IP4 0.0.0.0");
  line("a=ice-ufrag:" + media.ice_ufrag);
  line("a=ice-pwd:" + media.ice_pwd);
  line("a=fingerprint:" + media.fingerprint);
  line("a=setup:" + media.setup);
  line("a=mid:" + media.mid);
  line("a=sctp-port:" + std::to_string(media.sctp_port));
  line("a=max-message-size:" + std::to_string(media.max_message_size));
  for (const auto& candidate : media.candidates) line("a=candidate:" + candidate);
  // Promises that no more candidates follow, so media.candidates must be complete by now.
  line("a=end-of-candidates");
  return out;
}

namespace {

std::vector<std::string> tokens_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> tokens;
  for (std::string token; in >> token;) tokens.push_back(token);
  return tokens;
}

}  // namespace

// Returns the candidate cut down to what is understood, or an empty string if it cannot be used.
// The first eight tokens are kept, then only known name and value pairs: a tail of "generation 0
// tcptype passive" becomes "tcptype passive".
std::string usable_candidate(const std::string& value) {
  auto tokens = tokens_of(value);
  if (tokens.size() < 8 || tokens[6] != "typ") return {};
  std::string transport = tokens[2];
  for (auto& c : transport) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (transport != "udp" && transport != "tcp") return {};
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(tokens[4], ec);
  // Host names, such as the mDNS ones browsers use to hide local addresses, fail to parse and are
  // dropped here.
  if (ec) return {};
  std::string out;
  for (size_t i = 0; i < 8; ++i) out += (i ? " " : "") + tokens[i];
  for (size_t i = 8; i + 1 < tokens.size(); i += 2) {
    if (tokens[i] == "raddr" || tokens[i] == "rport" || tokens[i] == "tcptype")
      out += " " + tokens[i] + " " + tokens[i + 1];
  }
  return out;
}

Result<SdpMedia> read_sdp(const std::string& sdp) {
  SdpMedia media;
  media.mid.clear();
  bool data_channel = false;
  int m_lines = 0;
  std::istringstream in(sdp);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("m=")) {
      ++m_lines;
      // Worked out anew at each m-line, so a description passes only when the data channel is its
      // sole one.
      data_channel = m_lines == 1 && line.find("webrtc-datachannel") != std::string::npos;
      continue;
    }
    if (!line.starts_with("a=")) continue;
    // Only the first colon splits, which leaves those inside a fingerprint in the value.
    auto colon = line.find(':');
    std::string name = line.substr(2, colon == std::string::npos ? std::string::npos : colon - 2);
    std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    // Session-level ICE and DTLS attributes apply unless the m-line has its own.
    if (m_lines > 1) continue;
    if (name == "ice-ufrag") media.ice_ufrag = value;
    else if (name == "ice-pwd") media.ice_pwd = value;
    else if (name == "fingerprint" && (media.fingerprint.empty() || m_lines == 1)) media.fingerprint = value;
    else if (name == "setup") media.setup = value;
    else if (name == "mid" && m_lines == 1) media.mid = value;
    else if (name == "sctp-port") {
      unsigned port = 0;
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      // Zero and anything above 65535 are refused, so the narrowing cast below loses nothing:
      // 70000 fails instead of becoming 4464.
      if (ec != std::errc() || port == 0 || port > 65535) return fail("SDP sctp-port is not a port");
      media.sctp_port = static_cast<uint16_t>(port);
    } else if (name == "max-message-size") {
      uint64_t size = 0;
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), size);
      if (ec != std::errc() || ptr != value.data() + value.size()) return fail("SDP max-message-size is not a number");
      media.max_message_size = size;
    } else if (name == "candidate") {
      auto candidate = usable_candidate(value);
      if (!candidate.empty()) media.candidates.push_back(std::move(candidate));
    }
  }
  if (!data_channel) return fail("SDP has no data-channel m-line");
  if (media.ice_ufrag.empty() || media.ice_pwd.empty()) return fail("SDP lacks ICE credentials");
  // The value must be a hash name, a space and the digest.
  if (media.fingerprint.empty() || media.fingerprint.find(' ') == std::string::npos)
    return fail("SDP fingerprint attribute not found");
  if (media.setup.empty()) media.setup = "actpass";
  // The mid was cleared at the start, so empty means that the description gave none.
  if (media.mid.empty()) media.mid = "0";
  return media;
}

}  // namespace webrtc_native
