/*
 * Builds a STUN Binding request, sends it over a caller's UDP socket and reads the mapped address
 * from the reply. The exchange draws one random transaction ID, and the parser uses it both to
 * recognise the reply and to undo the XOR on IPv6 addresses. The parser sorts datagrams three
 * ways, and the exchange loop acts on that: an unrelated one is passed over, while a success or a
 * failure ends the wait. Sending repeats at intervals until one deadline covering the whole
 * exchange.
 */
#include "common/stun_client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>

#include "zev_common/io_error.h"
#include "zev_common/timing.h"

namespace common {
namespace {

using zev_common::fail;
using zev_common::Result;

constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingSuccess = 0x0101;
constexpr uint16_t kBindingError = 0x0111;
constexpr uint16_t kAttrMappedAddress = 0x0001;
constexpr uint16_t kAttrErrorCode = 0x0009;
constexpr uint16_t kAttrXorMappedAddress = 0x0020;
constexpr uint16_t kAttrSoftware = 0x8022;
constexpr size_t kHeaderSize = 20;
// SOFTWARE holds fewer than 128 characters; 763 bytes bound it as UTF-8.
constexpr size_t kMaxSoftwareBytes = 763;

// Neither reader checks bounds: the caller must know that `at` and the one or three bytes after it
// lie inside the span.
uint16_t be16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
uint32_t be32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v >> 16));
  put16(out, static_cast<uint16_t>(v));
}

// The address of a (XOR-)MAPPED-ADDRESS value; the XOR key is the cookie
// followed by the transaction ID.
std::optional<udp::endpoint> read_address(std::span<const uint8_t> value, bool xored, const StunTransactionId& id) {
  // The value holds the family in byte 1, the port in bytes 2 and 3, and the address from byte 4.
  // The first four bytes must exist before the port is read; the exact length is checked per
  // family below.
  if (value.size() < 4) return std::nullopt;
  std::array<uint8_t, 16> key{};
  key[0] = 0x21, key[1] = 0x12, key[2] = 0xA4, key[3] = 0x42;
  std::copy(id.begin(), id.end(), key.begin() + 4);
  // An all-zero key turns every XOR below into a no-op, so one path reads both attribute kinds.
  // With the real key, port bytes 0xF523 ^ 0x2112 give 0xD431, which is 54321.
  if (!xored) key.fill(0);
  const uint16_t port = static_cast<uint16_t>(be16(value, 2) ^ (key[0] << 8 | key[1]));
  const uint8_t family = value[1];
  if (family == 0x01 && value.size() == 8) {
    asio::ip::address_v4::bytes_type bytes;
    for (size_t i = 0; i < 4; ++i) bytes[i] = value[4 + i] ^ key[i];
    return udp::endpoint(asio::ip::address_v4(bytes), port);
  }
  if (family == 0x02 && value.size() == 20) {
    asio::ip::address_v6::bytes_type bytes;
    for (size_t i = 0; i < 16; ++i) bytes[i] = value[4 + i] ^ key[i];
    return udp::endpoint(asio::ip::address_v6(bytes), port);
  }
  return std::nullopt;
}

std::string error_code_text(std::span<const uint8_t> value) {
  if (value.size() < 4) return "STUN error response";
  // The hundreds digit sits in the low three bits of byte 2 and the rest in byte 3, so 4 and 20
  // make 420.
  const int code = (value[2] & 0x07) * 100 + value[3];
  std::string reason(value.begin() + 4, value.end());
  return fmt::format("STUN error response: {} {}", code, reason);
}

// The next datagram, or none when `ms` passes first.
struct Datagram {
  boost::system::error_code ec;
  size_t size = 0;
};
asio::awaitable<Datagram> receive_from(udp::socket& socket, std::span<uint8_t> into, udp::endpoint& from) {
  // as_tuple delivers a socket error as a value, not an exception. The socket, buffer and `from`
  // are held by reference and must outlive the operation.
  auto [ec, n] = co_await socket.async_receive_from(asio::buffer(into.data(), into.size()), from,
                                                    asio::as_tuple(asio::use_awaitable));
  co_return Datagram{ec, n};
}

}  // namespace

std::vector<uint8_t> stun_binding_request(const StunTransactionId& id, std::string_view software) {
  if (software.size() > kMaxSoftwareBytes) software = software.substr(0, kMaxSoftwareBytes);
  std::vector<uint8_t> out;
  put16(out, kBindingRequest);
  // Attributes are filled up to a multiple of four: a 5-byte text takes 8 bytes, so the header's
  // length field says 4 + 8 = 12, leaving out the 20-byte header itself. The attribute's own
  // length stays 5.
  const size_t padded = (software.size() + 3) / 4 * 4;
  put16(out, static_cast<uint16_t>(software.empty() ? 0 : 4 + padded));
  put32(out, kStunMagicCookie);
  out.insert(out.end(), id.begin(), id.end());
  if (!software.empty()) {
    put16(out, kAttrSoftware);
    put16(out, static_cast<uint16_t>(software.size()));
    out.insert(out.end(), software.begin(), software.end());
    out.resize(out.size() + padded - software.size(), 0);
  }
  return out;
}

StunReply parse_stun_reply(std::span<const uint8_t> datagram, const StunTransactionId& id) {
  StunReply reply;
  // Up to the type check a mismatch returns Unrelated, so a stray datagram does not end the
  // exchange. The size test comes first because the fixed offsets after it are read unchecked.
  if (datagram.size() < kHeaderSize || (datagram[0] & 0xC0) != 0) return reply;
  if (be32(datagram, 4) != kStunMagicCookie || !std::equal(id.begin(), id.end(), datagram.begin() + 8)) return reply;
  const uint16_t type = be16(datagram, 0);
  if (type != kBindingSuccess && type != kBindingError) return reply;

  // Set ahead of the checks so that every early return from here on is a Failure; the last lines
  // change it to Success.
  reply.kind = StunReply::Kind::Failure;
  const size_t length = be16(datagram, 2);
  if (length % 4 != 0 || kHeaderSize + length != datagram.size()) {
    reply.error = "Malformed STUN response";
    return reply;
  }
  std::optional<udp::endpoint> xor_mapped, mapped;
  std::string error_text;
  for (size_t at = kHeaderSize; at < datagram.size();) {
    if (datagram.size() - at < 4) {
      reply.error = "Malformed STUN response";
      return reply;
    }
    const uint16_t attr = be16(datagram, at);
    const size_t size = be16(datagram, at + 2);
    const size_t padded = (size + 3) / 4 * 4;
    // Written as a subtraction from what is left, at least 4 by the check above, so it cannot
    // wrap. It covers the padding too, which keeps `at` from passing the end.
    if (datagram.size() - at - 4 < padded) {
      reply.error = "Malformed STUN response";
      return reply;
    }
    const auto value = datagram.subspan(at + 4, size);
    // The first readable address of each kind is kept; an unreadable one leaves the optional
    // empty, so a later attribute can still fill it.
    if (attr == kAttrXorMappedAddress && !xor_mapped) xor_mapped = read_address(value, true, id);
    if (attr == kAttrMappedAddress && !mapped) mapped = read_address(value, false, id);
    if (attr == kAttrErrorCode && error_text.empty()) error_text = error_code_text(value);
    at += 4 + padded;
  }
  if (type == kBindingError) {
    reply.error = error_text.empty() ? "STUN error response" : error_text;
    return reply;
  }
  if (!xor_mapped && !mapped) {
    reply.error = "STUN response carries no mapped address";
    return reply;
  }
  reply.kind = StunReply::Kind::Success;
  reply.mapped = xor_mapped ? *xor_mapped : *mapped;
  return reply;
}

asio::awaitable<Result<udp::endpoint>> stun_binding(udp::socket& socket, udp::endpoint server, StunSettings settings) {
  static const bool sodium_ready = sodium_init() >= 0;
  (void)sodium_ready;
  StunTransactionId id;
  // Drawn once and reused for each resend, so a late answer to an earlier copy still matches.
  randombytes_buf(id.data(), id.size());
  const std::vector<uint8_t> request = stun_binding_request(id, settings.software);

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + settings.timeout;
  std::array<uint8_t, 1500> buffer;
  while (Clock::now() < deadline) {
    auto [send_ec, sent] =
        co_await socket.async_send_to(asio::buffer(request), server, asio::as_tuple(asio::use_awaitable));
    if (send_ec) co_return std::unexpected(zev_common::io_error(send_ec));
    // Capped at the deadline, so the last wait does not run past the overall time-out.
    const auto resend_at = std::min(deadline, Clock::now() + settings.retransmit_interval);
    for (auto now = Clock::now(); now < resend_at; now = Clock::now()) {
      // Rounded up: 0.4 ms left becomes 1 ms, where rounding down would give a zero wait and could
      // spin the loop.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(resend_at - now);
      udp::endpoint from;
      auto received = co_await zev_common::timeout_ms(static_cast<uint64_t>(left.count()),
                                                      receive_from(socket, buffer, from));
      if (!received) break;  // time to send again
      if (received->ec) co_return std::unexpected(zev_common::io_error(received->ec));
      // `resend_at` stays fixed while datagrams are skipped, so traffic from elsewhere neither
      // delays nor hastens the next send.
      if (from != server) continue;
      StunReply reply = parse_stun_reply(std::span<const uint8_t>(buffer.data(), received->size), id);
      if (reply.kind == StunReply::Kind::Success) co_return reply.mapped;
      if (reply.kind == StunReply::Kind::Failure) co_return fail(std::move(reply.error));
    }
  }
  co_return fail(zev_common::ErrorKind::TimedOut, "STUN request timed out");
}

std::string udp_endpoint_text(const udp::endpoint& endpoint) {
  // The brackets keep the colons of an IPv6 address apart from the one before the port.
  if (endpoint.address().is_v6()) return fmt::format("[{}]:{}", endpoint.address().to_string(), endpoint.port());
  return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

}  // namespace common
