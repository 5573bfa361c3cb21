#pragma once
// How the address translation in front of this computer treats outgoing TCP
// connections: two connections from the same local port, to the rendezvous
// port and to the port below it, and whether the server saw the same source
// port both times. The answer is stored as the NAT type of the configuration.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zev_common/rendezvous_message.h"
#include "zev_common/result.h"
#include "zev_common/stream/stream.h"

namespace common {

namespace asio = boost::asio;

inline constexpr int32_t UNKNOWN_NAT = 0;
inline constexpr int32_t ASYMMETRIC = 1;
inline constexpr int32_t SYMMETRIC = 2;

// "UNKNOWN_NAT", "ASYMMETRIC", "SYMMETRIC", or the number for another value.
std::string nat_type_name(int32_t nat_type);

// Set while a test thread runs.
std::atomic<bool>& NAT_TEST_ACTIVE();

// Whether connections may go out directly over UDP: no proxy is configured
// and "allow-websocket" is not exactly "Y". Computed afresh at each call.
bool direct_udp_allowed();

// Whether a configuration write changed that state, given its value from
// before the write: the condition for testing again.
bool direct_udp_state_changed(bool udp_allowed_before);

// Called once a configuration write received over IPC is complete, with
// direct_udp_allowed() from before it. When the state changed, starts the
// public-IPv6 probe thread and then the test thread, both detached, and
// returns true; returns at once either way.
bool start_nat_test(bool udp_allowed_before);

// The body of the test thread. Ends at once when another test runs. Stores
// SYMMETRIC without testing when the (freshly fetched) settings route
// connections through a proxy or WebSocket; otherwise repeats test_nat_type,
// with growing waits, until a type is known.
void nat_test_thread();

// One attempt. true when a type was measured and stored; false when an
// exchange got no usable answer; an error when a connect or a send failed.
// Stores "local-ip-addr" once the first connection stands.
asio::awaitable<zev_common::Result<bool>> test_nat_type();

// The next message other than a key exchange, reading at most twice, each
// within `read_timeout_ms` (the exchange time-out when not given). None for a
// time-out, the end of the stream, a read error, an undecodable packet, or two
// key exchanges.
asio::awaitable<std::optional<zev_common::RendezvousMessage>> read_rendezvous_message_timeout(
    zev_common::Stream& stream, std::optional<uint64_t> read_timeout_ms);

// A bare IPv6 address ("1:2", "fe80::1"; also a text made only of hex
// digits and colons, such as "beef:21"), or one in brackets followed by ":"
// and digits.
bool has_ipv6_shape(std::string_view address);

// `address` with `offset` added to its port: "host:port" and "[v6]:port".
// A bare IPv6 address, a text without a port, a port that is not a number
// above 0, or any other shape comes back unchanged.
std::string offset_port(std::string_view address, int32_t offset);

}  // namespace common
