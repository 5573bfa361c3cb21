#pragma once
// Measures how fast each configured rendezvous server accepts a connection
// and makes the fastest one the configured server. Only the connection set-up
// is timed; nothing is sent.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace common {

namespace asio = boost::asio;

struct ServerLatencySettings {
  uint64_t connect_timeout_ms = 18000;  // a server slower than this counts as failed
};

// Process-wide; tests shorten the time-out.
ServerLatencySettings& server_latency_settings();

// The body of a test thread: runs test_rendezvous_servers on a runtime of its
// own and returns when every server has answered or failed.
void latency_test_thread();

// Connects to every server at once when there are at least two, recording
// each latency as it comes (which moves the configured server to the fastest
// so far), and empties the latency table when all are done.
asio::awaitable<void> test_rendezvous_servers();

// One measurement: microseconds until the connection stood, or -1.
asio::awaitable<void> test_one_rendezvous_server(std::string server);

}  // namespace common
