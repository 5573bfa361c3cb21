// What another machine sends to set up a WebRTC session, and the ICE server
// option text: the endpoint text, the description JSON inside it, its SDP,
// and ICE server lists. Each must give a value or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zev_common/webrtc/ice_server_list.h"
#include "zev_common/webrtc/webrtc_endpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace zev_common;
  if (auto json = decode_webrtc_endpoint(text)) {
    if (auto description = read_endpoint_description(*json)) (void)sdp_fingerprint(description->sdp);
  }
  (void)read_endpoint_description(text);
  if (auto fingerprint = sdp_fingerprint(text)) {
    if (fingerprint->find('\n') != std::string::npos) std::abort();
  }
  // What this side writes must read back as what it wrote.
  if (auto endpoint = encode_webrtc_endpoint(SdpType::Offer, text, false)) {
    auto json = decode_webrtc_endpoint(*endpoint);
    if (!json) std::abort();
    auto description = read_endpoint_description(*json);
    if (!description || description->sdp != sdp_without_candidates(text)) std::abort();
  }
  for (const auto& server : parse_ice_servers(text)) {
    if (server.urls.empty()) std::abort();
  }
  return 0;
}
