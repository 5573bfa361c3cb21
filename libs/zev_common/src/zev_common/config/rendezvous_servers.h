#pragma once
// Which rendezvous server the service talks to, the measured latencies that
// pick the fastest one, and the small registration state beside it.
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zev_common::config {

inline constexpr int kRendezvousPort = 21116;

// A process-wide text behind a reader-writer lock; the service never sets these.
struct ServerOverride {
  std::string get() const;
  void set(std::string value);

 private:
  mutable std::shared_mutex lock_;
  std::string value_;
};
ServerOverride& PRIMARY_SERVER_OVERRIDE();
ServerOverride& FALLBACK_SERVER_OVERRIDE();

// Host -> latency; 0 or below: the host did not answer.
struct ServerLatencies {
  std::mutex lock;
  std::map<std::string, int64_t> latencies;
};
ServerLatencies& SERVER_LATENCIES();

// "host:port" of the rendezvous server; ":21116" is appended when the text has no ":".
std::string rendezvous_server_address();
// The candidate servers, never empty, as written (no port added).
std::vector<std::string> get_rendezvous_servers();
// Config2.serial, at least 3.
int32_t get_serial();
int32_t get_nat_type();
void set_nat_type(int32_t nat_type);
void clear_server_latencies();
// Records one measurement and makes the fastest answering host the stored server.
void update_server_latency(const std::string& host, int64_t latency);
// The largest recorded latency; 0 without entries.
int64_t rendezvous_online_state();

}  // namespace zev_common::config
