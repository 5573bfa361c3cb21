#pragma once
// A STUN Binding client (RFC 5389) of the smallest kind: one request without
// credentials, answered by the address the server saw it come from.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zev_common/result.h"

namespace common {

namespace asio = boost::asio;
using udp = asio::ip::udp;

inline constexpr uint32_t kStunMagicCookie = 0x2112A442;
using StunTransactionId = std::array<uint8_t, 12>;

struct StunSettings {
  std::string software;  // sent as the SOFTWARE attribute; none when empty
  std::chrono::milliseconds timeout{10000};               // for the whole exchange
  std::chrono::milliseconds retransmit_interval{1000};    // the request goes out again this often
};

// A Binding request with `id`, and SOFTWARE when `software` is not empty.
std::vector<uint8_t> stun_binding_request(const StunTransactionId& id, std::string_view software);

// What one received datagram means for the request `id`.
struct StunReply {
  enum class Kind {
    Unrelated,  // not a STUN response to this request: keep waiting
    Success,    // `mapped` holds the reflexive address
    Failure,    // an error response, or a success without a usable address; `error` says which
  };
  Kind kind = Kind::Unrelated;
  udp::endpoint mapped;
  std::string error;
};
// Reads a response: XOR-MAPPED-ADDRESS wins over MAPPED-ADDRESS.
StunReply parse_stun_reply(std::span<const uint8_t> datagram, const StunTransactionId& id);

// Sends a Binding request from `socket` to `server` and waits for the answer
// from that address, sending it again every retransmit interval until the
// time-out. Datagrams from elsewhere, or for another transaction, are passed
// over. Errors: the socket's, "STUN request timed out", or the failure that
// parse_stun_reply found.
asio::awaitable<zev_common::Result<udp::endpoint>> stun_binding(udp::socket& socket, udp::endpoint server,
                                                                StunSettings settings);

// "a.b.c.d:port" or "[v6]:port".
std::string udp_endpoint_text(const udp::endpoint& endpoint);

}  // namespace common
