/*
 * The free functions assemble STUN messages byte by byte, and FakeStun sends them over one UDP
 * socket. Each datagram lands in a single shared buffer, its transaction ID is recorded under the
 * lock, zero or more replies go back to its sender, and then the next receive is armed. Requests
 * are therefore handled strictly one at a time on the server thread. The test picks the reply mode
 * once, at construction, and reads the recorded IDs as a copy.
 */
#pragma once
// A STUN server on [::1], on a thread of its own, answering Binding requests
// with a fixed address as the test asks, and the response bytes it sends.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace common::testing {

namespace asio = boost::asio;
using udp = asio::ip::udp;

inline const udp::endpoint kReportedV6{asio::ip::make_address("2001:db8::5"), 4242};
inline const udp::endpoint kReportedV4{asio::ip::make_address("192.0.2.7"), 5678};

struct StunAttribute {
  uint16_t type;
  std::vector<uint8_t> value;
};

// Appends in network byte order, high byte first: 4242 (0x1092) becomes 0x10, 0x92.
inline void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// A STUN message of `type` for transaction `id` holding `attributes`, each padded.
inline std::vector<uint8_t> stun_message(uint16_t type, std::span<const uint8_t> id,
                                         const std::vector<StunAttribute>& attributes) {
  std::vector<uint8_t> body;
  for (const auto& attribute : attributes) {
    put16(body, attribute.type);
    // The length is taken before padding, so a reader can tell value bytes from filler.
    put16(body, static_cast<uint16_t>(attribute.value.size()));
    body.insert(body.end(), attribute.value.begin(), attribute.value.end());
    // Every attribute starts at a multiple of 4, so rounding up the whole body pads just this one:
    // 4 header bytes plus an 11-byte value make 15, rounded to 16.
    body.resize((body.size() + 3) / 4 * 4, 0);
  }
  std::vector<uint8_t> out;
  put16(out, type);
  // Counts the padded attributes but not the 20-byte header.
  put16(out, static_cast<uint16_t>(body.size()));
  for (uint8_t b : {0x21, 0x12, 0xA4, 0x42}) out.push_back(b);
  out.insert(out.end(), id.begin(), id.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The value of a MAPPED-ADDRESS (xored false) or XOR-MAPPED-ADDRESS attribute.
inline std::vector<uint8_t> address_value(const udp::endpoint& endpoint, std::span<const uint8_t> id, bool xored) {
  // The XOR key is the magic cookie followed by the transaction ID, so `id` must not exceed 12
  // bytes or the copy runs past the array.
  std::array<uint8_t, 16> key{0x21, 0x12, 0xA4, 0x42};
  std::copy(id.begin(), id.end(), key.begin() + 4);
  if (!xored) key.fill(0);
  std::vector<uint8_t> out{0, static_cast<uint8_t>(endpoint.address().is_v6() ? 2 : 1)};
  // Port 4242 is 0x1092; XORed with 0x2112 it goes out as 0x3180.
  put16(out, static_cast<uint16_t>(endpoint.port() ^ (key[0] << 8 | key[1])));
  if (endpoint.address().is_v6()) {
    const auto bytes = endpoint.address().to_v6().to_bytes();
    // IPv6 uses the whole key, so the encoded bytes change with the transaction; IPv4 below needs
    // only the cookie.
    for (size_t i = 0; i < 16; ++i) out.push_back(bytes[i] ^ key[i]);
  } else {
    const auto bytes = endpoint.address().to_v4().to_bytes();
    for (size_t i = 0; i < 4; ++i) out.push_back(bytes[i] ^ key[i]);
  }
  return out;
}

inline std::vector<uint8_t> success_with(const udp::endpoint& mapped, std::span<const uint8_t> id) {
  return stun_message(0x0101, id, {{0x0020, address_value(mapped, id, true)}});
}

// Whether [::1] can be bound here (some containers have no IPv6 loopback).
inline bool ipv6_loopback_available() {
  asio::io_context io;
  udp::socket socket(io);
  boost::system::error_code ec;
  socket.open(udp::v6(), ec);
  if (!ec) socket.bind(udp::endpoint(asio::ip::address_v6::loopback(), 0), ec);
  return !ec;
}

class FakeStun {
 public:
  enum class Reply {
    Ipv6,           // XOR-MAPPED-ADDRESS kReportedV6
    Ipv4,           // XOR-MAPPED-ADDRESS kReportedV4
    Error,          // an error response, 420 "Unknown"
    IgnoreFirst,    // nothing to the first request, then Ipv6
    StrangerFirst,  // a response for another transaction before each Ipv6 answer
    Silent,
  };

  // The first receive is armed before the thread starts, since run() would return at once if it
  // found no work.
  explicit FakeStun(Reply reply) : reply_(reply), socket_(io_, udp::endpoint(asio::ip::address_v6::loopback(), 0)) {
    receive();
    thread_ = std::thread([this] { io_.run(); });
  }
  // stop() makes run() return despite the pending receive; the join must come before the members
  // that the thread uses are destroyed.
  ~FakeStun() {
    io_.stop();
    thread_.join();
  }

  std::string text() const { return "[::1]:" + std::to_string(socket_.local_endpoint().port()); }
  std::string ice() const { return "stun:" + text(); }

  // The transaction IDs of the requests received so far.
  std::vector<std::vector<uint8_t>> requests() {
    std::lock_guard guard(lock_);
    return requests_;
  }

 private:
  void receive() {
    socket_.async_receive_from(asio::buffer(buffer_), from_, [this](boost::system::error_code ec, size_t n) {
      if (ec) return;
      // The ID occupies bytes 8 to 19 of the header, so shorter datagrams get no answer and are
      // not recorded.
      if (n >= 20) answer(std::span<const uint8_t>(buffer_.data() + 8, 12));
      // Re-arming only after answer() returns keeps `buffer_` and `from_` intact while the replies
      // are built and sent.
      receive();
    });
  }

  void answer(std::span<const uint8_t> id) {
    size_t count = 0;
    {
      std::lock_guard guard(lock_);
      requests_.emplace_back(id.begin(), id.end());
      // Includes the current request, so the first one sees 1.
      count = requests_.size();
    }
    std::vector<std::vector<uint8_t>> out;
    switch (reply_) {
      case Reply::Ipv6:
        out.push_back(success_with(kReportedV6, id));
        break;
      case Reply::Ipv4:
        out.push_back(success_with(kReportedV4, id));
        break;
      case Reply::Error: {
        std::vector<uint8_t> code{0, 0, 4, 20, 'U', 'n', 'k', 'n', 'o', 'w', 'n'};
        out.push_back(stun_message(0x0111, id, {{0x0009, code}}));
        break;
      }
      case Reply::IgnoreFirst:
        if (count > 1) out.push_back(success_with(kReportedV6, id));
        break;
      case Reply::StrangerFirst: {
        std::vector<uint8_t> other(id.begin(), id.end());
        // Flipping one byte guarantees an ID that differs from the request's; the different
        // address reveals a client that accepts this reply.
        other[0] ^= 0xFF;
        out.push_back(success_with(kReportedV4, other));
        out.push_back(success_with(kReportedV6, id));
        break;
      }
      case Reply::Silent:
        break;
    }
    for (const auto& datagram : out) {
      boost::system::error_code ignored;
      // Send errors are dropped, as an exception here would escape run() and end the process.
      socket_.send_to(asio::buffer(datagram), from_, 0, ignored);
    }
  }

  Reply reply_;
  asio::io_context io_;
  udp::socket socket_;
  std::array<uint8_t, 1500> buffer_{};
  udp::endpoint from_;
  std::mutex lock_;
  std::vector<std::vector<uint8_t>> requests_;
  std::thread thread_;
};

}  // namespace common::testing
