#pragma once
// A rendezvous server on 127.0.0.1 ports P and P-1, on a thread of its own,
// answering each NAT request as the test asks and remembering what it saw.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zev_common/rendezvous_message.h"
#include "zev_common/tcp/framed_stream.h"

namespace common::testing {

namespace asio = boost::asio;
using zev_common::tcp;

class FakeRendezvous {
 public:
  enum class Answer {
    SeenPort,         // nat_response with the source port it saw
    SeenPortPlusOne,  // ... one above, as a translation that changes ports would
    PortZero,         // nat_response with port 0
    OtherPayload,     // a message with another payload
    EmptyMessage,     // a message without payload
    Garbage,          // a frame that does not decode
    Silent,           // nothing, until the client closes
    CloseAtOnce,      // closes without reading
  };
  struct Behaviour {
    int key_exchanges = 0;  // key_exchange messages sent first
    Answer answer = Answer::SeenPort;
  };
  struct Seen {
    tcp::endpoint from;
    int32_t serial = -1;  // -1: no NAT request arrived
  };
  // Chooses the behaviour of a listener's connection by its index (0 first).
  using Script = std::function<Behaviour(size_t index)>;

  FakeRendezvous(Script upper, Script lower) : scripts_{std::move(upper), std::move(lower)} {
    open_adjacent_ports();
    for (size_t which = 0; which < 2; ++which) asio::co_spawn(io_, accept_loop(which), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  FakeRendezvous(Behaviour upper, Behaviour lower)
      : FakeRendezvous([upper](size_t) { return upper; }, [lower](size_t) { return lower; }) {}
  ~FakeRendezvous() {
    open_gate();
    io_.stop();
    thread_.join();
  }

  // "127.0.0.1:P", the rendezvous server to configure.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  uint16_t port() const { return port_; }

  // What listener 0 (port P) or 1 (port P-1) has seen so far.
  std::vector<Seen> seen(size_t which) {
    std::lock_guard guard(lock_);
    return seen_[which];
  }
  // Waits until listener `which` has accepted `count` connections (false after 20 s).
  bool wait_for_connections(size_t which, size_t count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return seen_[which].size() >= count; });
  }

  // Waits until connection `index` of listener `which` has delivered its NAT
  // request (false after 20 s): the client may give up before the server read it.
  bool wait_for_request(size_t which, size_t index) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(20), [&] {
      return seen_[which].size() > index && seen_[which][index].serial != -1;
    });
  }

  // While closed, answers wait (at most 20 s, a guard against a test that hangs).
  void close_gate() {
    std::lock_guard guard(lock_);
    gate_open_ = false;
  }
  void open_gate() {
    std::lock_guard guard(lock_);
    gate_open_ = true;
    changed_.notify_all();
  }

 private:
  void open_adjacent_ports() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      tcp::acceptor upper(io_), lower(io_);
      upper.open(tcp::v4());
      upper.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
      const uint16_t port = upper.local_endpoint().port();
      if (port < 2) continue;
      boost::system::error_code ec;
      lower.open(tcp::v4());
      lower.bind(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<uint16_t>(port - 1)), ec);
      if (ec) continue;
      upper.listen();
      lower.listen();
      acceptors_[0].emplace(std::move(upper));
      acceptors_[1].emplace(std::move(lower));
      port_ = port;
      return;
    }
    throw std::runtime_error("no two adjacent free ports on 127.0.0.1");
  }

  asio::awaitable<void> accept_loop(size_t which) {
    for (size_t index = 0;; ++index) {
      tcp::socket socket = co_await acceptors_[which]->async_accept(asio::use_awaitable);
      const auto from = socket.remote_endpoint();
      {
        std::lock_guard guard(lock_);
        seen_[which].push_back(Seen{from});
        changed_.notify_all();
      }
      asio::co_spawn(io_, serve(which, index, std::move(socket), from), asio::detached);
    }
  }

  asio::awaitable<void> serve(size_t which, size_t index, tcp::socket socket, tcp::endpoint from) {
    const Behaviour behaviour = scripts_[which](index);
    if (behaviour.answer == Answer::CloseAtOnce) co_return;
    const auto local = socket.local_endpoint();
    zev_common::FramedStream stream(std::make_unique<zev_common::TcpTransport>(std::move(socket)), local);
    for (int i = 0; i < behaviour.key_exchanges; ++i) {
      zev_common::KeyExchangeMessage hello;
      hello.keys = {zev_common::Bytes(32, 7)};
      co_await send(stream, zev_common::make_message(std::move(hello)));
    }
    auto request = co_await zev_common::framed_stream_next(stream);
    if (request && *request) {
      auto message = zev_common::parse_rendezvous_message((*request)->span());
      if (message && message->nat_request()) {
        std::lock_guard guard(lock_);
        seen_[which][index].serial = message->nat_request()->serial;
        changed_.notify_all();
      }
    }
    co_await wait_for_gate();
    zev_common::NatResponse response;
    switch (behaviour.answer) {
      case Answer::SeenPort:
      case Answer::SeenPortPlusOne:
        response.port = from.port() + (behaviour.answer == Answer::SeenPortPlusOne ? 1 : 0);
        co_await send(stream, zev_common::make_message(std::move(response)));
        break;
      case Answer::PortZero:
        co_await send(stream, zev_common::make_message(std::move(response)));
        break;
      case Answer::OtherPayload: {
        zev_common::TcpProxyResponse other;
        other.status = 200;
        co_await send(stream, zev_common::make_message(std::move(other)));
        break;
      }
      case Answer::EmptyMessage: {
        zev_common::RendezvousMessage empty;
        co_await send(stream, std::move(empty));
        break;
      }
      case Answer::Garbage: {
        const uint8_t bad[] = {0xFF, 0xFF, 0xFF};
        (void)co_await zev_common::framed_stream_send(stream, bad);
        break;
      }
      default:
        break;
    }
    // Holds the connection until the client closes it.
    while (true) {
      auto next = co_await zev_common::framed_stream_next(stream);
      if (!next || !*next) break;
    }
  }

  // Takes the message by value: GCC 12 may end a temporary bound to a
  // reference parameter of a coroutine too early.
  asio::awaitable<void> send(zev_common::FramedStream& stream, zev_common::RendezvousMessage message) {
    const auto bytes = zev_common::write_rendezvous_message(message).value();
    (void)co_await zev_common::framed_stream_send(stream, bytes);
  }

  // Polls, so that the server thread never blocks on the test.
  asio::awaitable<void> wait_for_gate() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      {
        std::lock_guard guard(lock_);
        if (gate_open_ || std::chrono::steady_clock::now() > give_up) co_return;
      }
      asio::steady_timer timer(io_, std::chrono::milliseconds(5));
      co_await timer.async_wait(asio::use_awaitable);
    }
  }

  asio::io_context io_;
  std::array<std::optional<tcp::acceptor>, 2> acceptors_;
  std::array<Script, 2> scripts_;
  uint16_t port_ = 0;
  std::mutex lock_;
  std::condition_variable changed_;
  std::array<std::vector<Seen>, 2> seen_;
  bool gate_open_ = true;
  std::thread thread_;
};

}  // namespace common::testing
