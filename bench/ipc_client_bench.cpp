// Round trip of a small IPC message over one connection (send, the peer
// receives and sends it back, receive), beside a raw Unix-socket ping-pong of
// the same frame bytes with blocking calls.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <string>
#include <thread>

#include "zev_common/byte_buffer.h"
#include "zev_common/bytes_codec.h"
#include "ipc/ipc_connection.h"

namespace {

namespace asio = boost::asio;
using stream = asio::local::stream_protocol;

ipc::Data small_message() { return ipc::data::ChatMessage{"ping from the service"}; }

std::string frame_bytes(const ipc::Data& message) {
  const std::string text = ipc::encode_data(message);
  zev_common::ByteBuffer out;
  (void)zev_common::BytesCodec().encode_frame(
      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), out);
  return std::string(out.view());
}

asio::awaitable<void> echo(ipc::IpcConnection connection) {
  while (true) {
    auto got = co_await ipc::ipc_next(connection);
    if (!got || !*got) co_return;
    if (!co_await ipc::ipc_send(connection, **got)) co_return;
  }
}

asio::awaitable<void> ping(ipc::IpcConnection& connection, benchmark::State& state) {
  const ipc::Data message = small_message();
  for (auto _ : state) {
    if (!co_await ipc::ipc_send(connection, message)) break;
    auto back = co_await ipc::ipc_next(connection);
    if (!back || !*back) {
      state.SkipWithError("echo failed");
      break;
    }
  }
}

void BM_IpcRoundTrip(benchmark::State& state) {
  asio::io_context server_io;
  asio::io_context client_io;
  stream::socket a(client_io);
  stream::socket b(server_io);
  asio::local::connect_pair(a, b);
  asio::co_spawn(server_io, echo(ipc::IpcConnection(std::move(b))), asio::detached);
  std::thread server([&] { server_io.run(); });
  ipc::IpcConnection client(std::move(a));
  asio::co_spawn(client_io, ping(client, state), asio::detached);
  client_io.run();
  client.close();
  server.join();
}
BENCHMARK(BM_IpcRoundTrip)->UseRealTime();

bool transfer(int fd, char* data, std::size_t size, bool write) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = write ? ::write(fd, data + done, size - done) : ::read(fd, data + done, size - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void BM_RawUnixPingPong(benchmark::State& state) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  std::string frame = frame_bytes(small_message());
  std::thread server([fd = fds[1], size = frame.size()] {
    std::string buffer(size, '\0');
    while (transfer(fd, buffer.data(), size, false) && transfer(fd, buffer.data(), size, true)) {
    }
  });
  std::string reply(frame.size(), '\0');
  for (auto _ : state) {
    transfer(fds[0], frame.data(), frame.size(), true);
    transfer(fds[0], reply.data(), reply.size(), false);
  }
  ::shutdown(fds[0], SHUT_RDWR);
  server.join();
  ::close(fds[0]);
  ::close(fds[1]);
}
BENCHMARK(BM_RawUnixPingPong)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
