// Loopback throughput of the framed TCP stream, unsealed and sealed, beside a
// plain Asio socket pair moving the same payload bytes, and of the WebSocket
// stream in both directions, printed at the end as a ratio to the framed TCP
// stream with the same message size and sealing; the framed TCP stream is
// printed as a ratio to the plain socket pair.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

#include "bench_support.h"
#include "framed_batch.h"
#include "test_support/temp_dir.h"
#include "zev_common/tcp/framed_stream.h"
#include "zev_common/websocket/websocket_stream.h"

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
  // One frame untimed, as the plain pair's sink is allocated and touched
  // before timing: the figure is the stream's steady state.
  bool ok = bench_support::framed_batch(io, client, server, payload, 1);
  for (auto _ : state) ok &= bench_support::framed_batch(io, client, server, payload, batch);
  if (!ok) state.SkipWithError("a frame was lost");
  finish(state, size);
}

void BM_PlainSocket(benchmark::State& state) {
  const size_t size = state.range(0);
  const size_t batch = frames_per_batch(size);
  asio::io_context io;
  auto [client, server] = socket_pair(io);
  const std::vector<uint8_t> payload(size, 0x5A);
  std::vector<uint8_t> sink(4 << 20);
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

namespace websocket = boost::beast::websocket;
using ServerWs = websocket::stream<tcp::socket>;
constexpr size_t kServerReadChunk = 1 << 20;

// A WebSocketStream connected to a server end on the library's server side.
struct WebSocketPair {
  std::optional<WebSocketStream> client;
  std::unique_ptr<ServerWs> server;
};

WebSocketPair websocket_pair(asio::io_context& io) {
  WebSocketPair pair;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::string url = "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/ws/relay";
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto ws = std::make_unique<ServerWs>(co_await acceptor.async_accept(asio::use_awaitable));
    // As the framed pair's ends and our client: without it the tail of each
    // message waits for the acknowledgement of the one before.
    ws->next_layer().set_option(tcp::no_delay(true));
    ws->read_message_max(0);
    ws->auto_fragment(false);  // one frame per message, as the client sends them
    ws->binary(true);
    co_await ws->async_accept(asio::use_awaitable);
    pair.server = std::move(ws);
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto stream = co_await connect_websocket(url, std::nullopt, 10000);
    if (stream) pair.client.emplace(std::move(*stream));
  }, asio::detached);
  io.run();
  io.restart();
  return pair;
}

// Client to server: the WebSocket stream seals and sends; the server end
// reads and opens. Server to client: the reverse, through WebSocketStream::next.
void BM_WebSocket(benchmark::State& state) {
  const size_t size = state.range(0);
  const bool sealed = state.range(1) != 0;
  const bool to_server = state.range(2) != 0;
  const size_t batch = frames_per_batch(size);
  test_support::TempHome home("amberlyn-bench");
  asio::io_context io;
  auto pair = websocket_pair(io);
  if (!pair.client || !pair.server) {
    state.SkipWithError("no WebSocket connection");
    return;
  }
  SessionKey key{};
  key.fill(0x42);
  std::optional<FrameSealing> peer;
  if (sealed) {
    pair.client->install_sealing(FrameSealing::symmetric(key));
    peer.emplace(FrameSealing::symmetric(key));
  }
  const std::vector<uint8_t> payload(size, 0x5A);
  bool ok = true;
  // Kept across rounds, as the client's own buffers are: the server end is the
  // peer, not what is measured. It reads a message straight into the buffer
  // it opens it in, as the framed stream's reader does.
  ByteBuffer in;
  for (auto _ : state) {
    int running = 2;
    if (to_server) {
      asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        for (size_t i = 0; i < batch; ++i) ok &= (co_await pair.client->send(payload)).has_value();
        --running;
      }, asio::detached);
      asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        for (size_t i = 0; i < batch; ++i) {
          in.clear();
          // Big reads: a whole-message read would take the first bytes of each message in small pieces.
          do {
            uint8_t* room = in.prepare(kServerReadChunk);
            in.commit(co_await pair.server->async_read_some(asio::buffer(room, kServerReadChunk), asio::use_awaitable));
          } while (!pair.server->is_message_done());
          if (peer) ok &= peer->decrypt_frame(in).has_value();
          ok &= in.size() == size;
        }
        --running;
      }, asio::detached);
    } else {
      asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        for (size_t i = 0; i < batch; ++i) {
          if (peer) {
            const ByteBuffer sealed_payload = peer->encrypt_frame(payload);
            co_await pair.server->async_write(asio::buffer(sealed_payload.data(), sealed_payload.size()),
                                              asio::use_awaitable);
          } else {
            co_await pair.server->async_write(asio::buffer(payload), asio::use_awaitable);
          }
        }
        --running;
      }, asio::detached);
      asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        for (size_t i = 0; i < batch; ++i) {
          auto frame = co_await pair.client->next();
          ok &= frame && *frame && (*frame)->size() == size;
        }
        --running;
      }, asio::detached);
    }
    // Until both ends are done rather than until the loop runs dry: the
    // client's send watchdog waits on for up to a time-out after the last
    // message, as it does in the application's ever-running loop.
    io.restart();
    while (running > 0) io.run_one();
  }
  if (!ok) state.SkipWithError("a message was lost");
  finish(state, size);
}

void websocket_sizes(benchmark::internal::Benchmark* b) {
  for (int64_t to_server : {1, 0}) {
    for (int64_t size : {64, 1024, 1 << 20}) {
      b->Args({size, 0, to_server});
      b->Args({size, 1, to_server});
    }
  }
}

void print_ratios(const bench_support::FigureReporter& runs) {
  std::printf("\nFramed TCP stream throughput as a ratio to the plain Asio socket pair:\n");
  for (int64_t size : {64, 1024, 1 << 20, 16 << 20}) {
    for (int sealed : {0, 1}) {
      const auto ratio = runs.rate_ratio(
          "BM_FramedStream/bytes:" + std::to_string(size) + "/sealed:" + std::to_string(sealed) + "/real_time",
          "BM_PlainSocket/bytes:" + std::to_string(size) + "/real_time");
      if (ratio)
        std::printf("  %7lld B %-8s %.2fx\n", static_cast<long long>(size), sealed ? "sealed" : "unsealed", *ratio);
    }
  }
  std::printf("\nWebSocket throughput as a ratio to the framed TCP stream:\n");
  for (int64_t size : {64, 1024, 1 << 20}) {
    for (int sealed : {0, 1}) {
      const std::string suffix = "bytes:" + std::to_string(size) + "/sealed:" + std::to_string(sealed);
      for (int to_server : {1, 0}) {
        const auto ratio = runs.rate_ratio("BM_WebSocket/" + suffix + "/to_server:" + std::to_string(to_server) + "/real_time",
                                           "BM_FramedStream/" + suffix + "/real_time");
        if (ratio)
          std::printf("  %7lld B %-8s %-16s %.2fx\n", static_cast<long long>(size), sealed ? "sealed" : "unsealed",
                      to_server ? "client->server" : "server->client", *ratio);
      }
    }
  }
}

void frame_sizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : {64, 1024, 1 << 20}) {
    b->Args({size, 0});
    b->Args({size, 1});
  }
  // The largest frame a peer may send: unsealed only, as sealing adds to its length.
  b->Args({16 << 20, 0});
}

void plain_sizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : {64, 1024, 1 << 20, 16 << 20}) b->Args({size});
}

BENCHMARK(BM_PlainSocket)->Apply(plain_sizes)->ArgNames({"bytes"})->UseRealTime();
BENCHMARK(BM_FramedStream)->Apply(frame_sizes)->ArgNames({"bytes", "sealed"})->UseRealTime();
BENCHMARK(BM_WebSocket)->Apply(websocket_sizes)->ArgNames({"bytes", "sealed", "to_server"})->UseRealTime();

}  // namespace

// Nine runs of each case, shuffled: one run of a 64-byte case lasts about 50 ms.
int main(int argc, char** argv) { return bench_support::run_benchmarks_interleaved(argc, argv, 9, print_ratios); }
