// A session's port forward, added through the core's entry points as the port-forward window adds
// it, beside a direct loopback connection to the same server in the same run: the bytes a client
// sends to the server ("up") and the bytes the server sends to the client ("down"), at 16, 64 and
// 256 MiB each way. Figures: MB/s of each and the ratio, the direct connection's time over the
// forward's (the target is at least 0.8).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "corvalis_core/test_interface.h"
#include "corvalis_core/wire_entry_points.h"
#include "test_support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPeer = "bench-forward";
constexpr uint8_t kSessionBytes[16] = {0x2a, 0x3b, 0x4c, 0x5d, 0x6e, 0x7f, 0x40, 0x81,
                                       0x92, 0xa3, 0xb4, 0xc5, 0xd6, 0xe7, 0xf8, 0x09};
// What each end hands the socket in one call, as a program moving bulk data does.
constexpr size_t kIoBytes = 128 * 1024;

bool post(int64_t, NativeValueRecord*) {
  return true;
}

wire_uint_8_list* bytes(const void* data, size_t len) {
  wire_uint_8_list* record = new_uint_8_list_0(static_cast<int32_t>(len));
  std::memcpy(record->ptr, data, len);
  return record;
}
wire_uint_8_list* session_record() {
  return bytes(kSessionBytes, sizeof kSessionBytes);
}
wire_uint_8_list* text(const std::string& value) {
  return bytes(value.data(), value.size());
}

void send_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    data += n;
    len -= static_cast<size_t>(n);
  }
}

void receive_all(int fd, char* data, size_t len) {
  while (len > 0) {
    const ssize_t n = ::recv(fd, data, len, 0);
    if (n <= 0) throw std::runtime_error("receive failed");
    data += n;
    len -= static_cast<size_t>(n);
  }
}

// Moves `total` bytes over `fd` in `kIoBytes` calls, sending or receiving.
void move_bytes(int fd, uint64_t total, bool sending) {
  std::vector<char> buffer(kIoBytes, 'z');
  while (total > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(total, buffer.size()));
    if (sending) {
      send_all(fd, buffer.data(), n);
      total -= n;
    } else {
      const ssize_t got = ::recv(fd, buffer.data(), n, 0);
      if (got <= 0) throw std::runtime_error("receive failed");
      total -= static_cast<uint64_t>(got);
    }
  }
}

// A loopback server that, per connection, reads a request ('U' or 'D' and a length), then takes
// that many bytes and answers one byte ("up"), or sends that many bytes ("down").
class BulkServer {
 public:
  BulkServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), len) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~BulkServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  void serve() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      try {
        char request[9];
        receive_all(fd, request, sizeof request);
        uint64_t total = 0;
        std::memcpy(&total, request + 1, sizeof total);
        move_bytes(fd, total, request[0] == 'D');
        if (request[0] == 'U') send_all(fd, "k", 1);
      } catch (const std::exception&) {
      }
      ::close(fd);
    }
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

int connect_to(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Seconds from connecting to `port` until `total` bytes went the way asked and the other end has
// them all.
double exchange(uint16_t port, uint64_t total, bool up) {
  const auto start = Clock::now();
  const int fd = connect_to(port);
  if (fd < 0) throw std::runtime_error("cannot connect");
  char request[9] = {up ? 'U' : 'D'};
  std::memcpy(request + 1, &total, sizeof total);
  send_all(fd, request, sizeof request);
  move_bytes(fd, total, up);
  if (up) {
    char ack = 0;
    receive_all(fd, &ack, 1);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
  return seconds;
}

uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  ::bind(fd, reinterpret_cast<sockaddr*>(&at), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
  ::close(fd);
  return ntohs(at.sin_port);
}

// A port-forward session to the simulated peer whose forward leads to `server`; the forward's
// local port once it accepts connections.
uint16_t open_forward(const BulkServer& server) {
  static const test_support::TempHome home("amberlyn-forward-bench");
  store_ui_post_cobject(&post);
  free_WireSyncReturn(wire_session_add_sync(session_record(), text(kPeer), false, false, true,
                                            false, false, text(""), false, text(""), false, nullptr,
                                            text("")));
  wire_session_start(1, session_record(), text(kPeer));
  const uint16_t local = free_port();
  wire_session_add_port_forward(2, session_record(), local, text("127.0.0.1"), server.port());
  const auto give_up = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (const int fd = connect_to(local); fd >= 0) {
      ::close(fd);
      return local;
    }
    if (Clock::now() > give_up) throw std::runtime_error("the forward never listened");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void BM_ForwardBesideDirect(benchmark::State& state) {
  const uint64_t total = static_cast<uint64_t>(state.range(0)) << 20;
  const bool up = state.range(1) != 0;
  BulkServer server;
  const uint16_t forward = open_forward(server);
  double direct_seconds = 0, forward_seconds = 0;
  int64_t round = 0;
  for (auto _ : state) {
    // Alternately first, so that neither always runs on a machine the other has just warmed.
    for (int turn = 0; turn < 2; ++turn) {
      const bool direct = (turn == 0) == (round % 2 == 0);
      (direct ? direct_seconds : forward_seconds) +=
          exchange(direct ? server.port() : forward, total, up);
    }
    ++round;
  }
  corvalis_core::test::reset();
  const double moved = static_cast<double>(total) * static_cast<double>(state.iterations());
  state.counters["direct_MBps"] = moved / direct_seconds / 1e6;
  state.counters["forward_MBps"] = moved / forward_seconds / 1e6;
  state.counters["ratio"] = direct_seconds / forward_seconds;
}

BENCHMARK(BM_ForwardBesideDirect)
    ->ArgNames({"mib", "up"})
    ->ArgsProduct({{16, 64, 256}, {1, 0}})
    ->UseRealTime()
    // Loopback throughput swings with where the scheduler puts both ends: four rounds gave 0.66
    // and 0.99 for the same relay in two runs; sixteen narrow that, though not to nothing.
    ->Iterations(16)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
