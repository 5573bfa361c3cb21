#pragma once
// Runs coroutines of a test on one io_context and gives it loopback peers.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "zev_common/tcp/framed_stream.h"

namespace zev_common::testing {

using namespace std::chrono_literals;
inline constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

class IoTest : public ::testing::Test {
 protected:
  asio::io_context io;

  // Starts `task` on the test's io_context; the future is ready once it ran.
  template <typename T>
  std::future<T> spawn(asio::awaitable<T> task) {
    return spawn([task = std::move(task)]() mutable { return std::move(task); });
  }

  // Starts the coroutine that `make` returns, keeping `make` (a lambda and
  // what it captures) alive until the coroutine has finished.
  template <typename F>
    requires std::invocable<F&>
  auto spawn(F make) {
    using T = typename std::invoke_result_t<F&>::value_type;
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    asio::co_spawn(
        io,
        [promise, make = std::move(make)]() mutable -> asio::awaitable<void> {
          if constexpr (std::is_void_v<T>) {
            co_await make();
            promise->set_value();
          } else {
            promise->set_value(co_await make());
          }
        },
        [promise](std::exception_ptr e) {
          if (e) promise->set_exception(e);
        });
    return future;
  }

  void run_all() {
    io.restart();
    io.run();
  }
  // Runs `task` (an awaitable, or a lambda that makes one) and everything
  // spawned before it to the end, and returns the task's result.
  template <typename Task>
  auto run(Task task) {
    auto result = spawn(std::move(task));
    run_all();
    return result.get();
  }
};

// A listening socket on a loopback address, port 0.
class Listener {
 public:
  explicit Listener(asio::io_context& io, asio::ip::address address = asio::ip::address_v4::loopback(),
                    int backlog = asio::socket_base::max_listen_connections)
      : acceptor_(io) {
    tcp::endpoint ep(address, 0);
    acceptor_.open(ep.protocol());
    acceptor_.bind(ep);
    acceptor_.listen(backlog);
  }
  tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
  std::string text() const { return endpoint_text(endpoint()); }
  asio::awaitable<tcp::socket> accept() {
    tcp::socket s = co_await acceptor_.async_accept(asio::use_awaitable);
    s.set_option(tcp::no_delay(true));
    co_return s;
  }
  tcp::acceptor& acceptor() { return acceptor_; }

 private:
  tcp::acceptor acceptor_;
};

inline FramedStream framed_over(tcp::socket socket) {
  const auto local = socket.local_endpoint();
  return FramedStream(std::make_unique<TcpTransport>(std::move(socket)), local);
}

inline asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

inline std::vector<uint8_t> pattern_bytes(size_t n, uint8_t seed = 7) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
  return v;
}

inline std::vector<uint8_t> encoded(std::span<const uint8_t> payload) {
  ByteBuffer out;
  EXPECT_TRUE(BytesCodec().encode_frame(payload, out));
  return out.to_vector();
}

// Reads exactly n bytes from a raw socket.
inline asio::awaitable<std::vector<uint8_t>> read_exactly(tcp::socket& s, size_t n) {
  std::vector<uint8_t> v(n);
  co_await asio::async_read(s, asio::buffer(v), asio::use_awaitable);
  co_return v;
}

inline asio::awaitable<void> write_all(tcp::socket& s, std::span<const uint8_t> bytes) {
  co_await asio::async_write(s, asio::buffer(bytes.data(), bytes.size()), asio::use_awaitable);
}

}  // namespace zev_common::testing
