// Loopback throughput of the framed TCP stream, unsealed and sealed, beside a
// plain Asio socket pair moving the same payload bytes.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <vector>

#include "zev_common/tcp/framed_stream.h"

using namespace zev_common;

namespace {

constexpr size_t kBytesPerBatch = 8 << 20;

size_t frames_per_batch(size_t frame_size) {
  return std::clamp<size_t>(kBytesPerBatch / frame_size, 1, 4096);
}

// A connected pair of sockets on 127.0.0.1.
std::pair<tcp::socket, tcp::socket> socket_pair(asio::io_context& io) {
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io), server(io);
  client.connect(acceptor.local_endpoint());
  acceptor.accept(server);
  client.set_option(tcp::no_delay(true));
  server.set_option(tcp::no_delay(true));
  return {std::move(client), std::move(server)};
}

void finish(benchmark::State& state, size_t frame_size) {
  const auto frames = static_cast<int64_t>(state.iterations() * frames_per_batch(frame_size));
  state.SetBytesProcessed(frames * static_cast<int64_t>(frame_size));
  state.SetItemsProcessed(frames);
}

void BM_FramedStream(benchmark::State& state) {
  const size_t size = state.range(0);
  const bool sealed = state.range(1) != 0;
  const size_t batch = frames_per_batch(size);
  asio::io_context io;
  auto [client_socket, server_socket] = socket_pair(io);
  auto local = client_socket.local_endpoint();
  FramedStream client(std::make_unique<TcpTransport>(std::move(client_socket)), local);
  local = server_socket.local_endpoint();
  FramedStream server(std::make_unique<TcpTransport>(std::move(server_socket)), local);
  if (sealed) {
    SessionKey key{};
    key.fill(0x42);
    client.install_sealing(FrameSealing::symmetric(key));
    server.install_sealing(FrameSealing::symmetric(key));
  }
  const std::vector<uint8_t> payload(size, 0x5A);
  bool ok = true;
  for (auto _ : state) {
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      for (size_t i = 0; i < batch; ++i) ok &= (co_await framed_stream_send(client, payload)).has_value();
    }, asio::detached);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      for (size_t i = 0; i < batch; ++i) {
        auto frame = co_await framed_stream_next(server);
        ok &= frame && *frame && (*frame)->size() == size;
      }
    }, asio::detached);
    io.restart();
    io.run();
  }
  if (!ok) state.SkipWithError("a frame was lost");
  finish(state, size);
}

void BM_PlainSocket(benchmark::State& state) {
  const size_t size = state.range(0);
  const size_t batch = frames_per_batch(size);
  asio::io_context io;
  auto [client, server] = socket_pair(io);
  const std::vector<uint8_t> payload(size, 0x5A);
  std::vector<uint8_t> sink(4 << 20);  // as large as the framed stream's read buffer may grow
  for (auto _ : state) {
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      for (size_t i = 0; i < batch; ++i)
        co_await asio::async_write(client, asio::buffer(payload), asio::use_awaitable);
    }, asio::detached);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      size_t left = batch * size;
      while (left > 0) {
        left -= co_await server.async_read_some(asio::buffer(sink.data(), std::min(sink.size(), left)),
                                                asio::use_awaitable);
      }
    }, asio::detached);
    io.restart();
    io.run();
  }
  finish(state, size);
}

void frame_sizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : {64, 1024, 1 << 20}) {
    b->Args({size, 0});
    b->Args({size, 1});
  }
}

void plain_sizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : {64, 1024, 1 << 20}) b->Args({size});
}

BENCHMARK(BM_PlainSocket)->Apply(plain_sizes)->ArgNames({"bytes"})->UseRealTime();
BENCHMARK(BM_FramedStream)->Apply(frame_sizes)->ArgNames({"bytes", "sealed"})->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
