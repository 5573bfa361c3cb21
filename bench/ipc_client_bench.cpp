// Round trip of an IPC message over one connection (send, the peer receives
// and sends it back, receive), small and 64 KiB, beside a raw Unix-socket
// ping-pong of the same frame bytes with blocking calls. The ratios of the two
// times and of the whole process's CPU time (both ends' threads) are printed
// after the table: on a shared machine the time also holds how long each wake-up
// of the other thread took, the CPU time only the work.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "bench_support.h"
#include "process_cpu.h"
#include "zev_common/byte_buffer.h"
#include "zev_common/bytes_codec.h"
#include "ipc/ipc_connection.h"

namespace {

namespace asio = boost::asio;
using stream = asio::local::stream_protocol;

ipc::Data small_message() { return ipc::data::ChatMessage{"ping from the service"}; }

// 64 KiB of chat text.
ipc::Data large_message() { return ipc::data::ChatMessage{bench_support::chat_text_64k()}; }

ipc::Data message_of(const benchmark::State& state) {
  return state.range(0) == 0 ? small_message() : large_message();
}

// The IPC message as it travels: encoded to text, then wrapped by BytesCodec. The raw ping-pong
// sends exactly these bytes, and both benchmarks take their byte count from the length of this
// string, so their throughput figures compare like with like.
std::string frame_bytes(const ipc::Data& message) {
  const std::string text = ipc::encode_data(message);
  zev_common::ByteBuffer out;
  (void)zev_common::BytesCodec().encode_frame(
      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), out);
  return std::string(out.view());
}

// Takes the connection by value, so the detached coroutine owns it for as long as it runs. A
// failed receive, an empty result or a failed send ends the coroutine, which leaves server_io
// without work and lets its thread finish.
asio::awaitable<void> echo(ipc::IpcConnection connection) {
  while (true) {
    auto got = co_await ipc::ipc_next(connection);
    if (!got || !*got) co_return;
    if (!co_await ipc::ipc_send(connection, **got)) co_return;
  }
}

// Holds references to the caller's connection and state. That works because BM_IpcRoundTrip stays
// in client_io.run() until this coroutine has ended. The message is built before the timed loop,
// so an iteration costs one send and one receive, encoding and decoding included.
asio::awaitable<void> ping(ipc::IpcConnection& connection, benchmark::State& state) {
  const ipc::Data message = message_of(state);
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
  // Spawned before the server thread starts: run() returns at once on an io_context without work,
  // and then nothing would echo.
  asio::co_spawn(server_io, echo(ipc::IpcConnection(std::move(b))), asio::detached);
  const std::string frame = frame_bytes(message_of(state));
  std::thread server([&] { server_io.run(); });
  ipc::IpcConnection client(std::move(a));
  asio::co_spawn(client_io, ping(client, state), asio::detached);
  // The ping coroutine is only queued so far and first runs inside client_io.run(), so this
  // reading comes before the first round trip.
  const double cpu0 = bench_support::process_cpu_seconds();
  client_io.run();
  const double cpu = bench_support::process_cpu_seconds() - cpu0;
  // Closing this end ends the echo's pending receive, so server_io.run() can return. Joining first
  // would wait forever.
  client.close();
  server.join();
  // Counts the frame once per iteration although it crosses the socket twice, as the raw benchmark
  // does too.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
  state.counters[bench_support::kProcessCpuCounter] = cpu / static_cast<double>(state.iterations());
}
// Real time, because half of the work happens on the server thread, which the benchmark thread's
// own CPU time would miss. The argument name and this setting also shape the run names that
// print_ratios looks up.
BENCHMARK(BM_IpcRoundTrip)->ArgName("large")->Arg(0)->Arg(1)->UseRealTime();

// A stream socket may move fewer bytes than asked, so this repeats until the whole frame has
// passed. An error or end of stream (n <= 0) gives false.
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
  std::string frame = frame_bytes(message_of(state));
  // Captures the descriptor and the size by value and echoes whole frames until the shutdown below
  // makes its read return 0.
  std::thread server([fd = fds[1], size = frame.size()] {
    std::string buffer(size, '\0');
    while (transfer(fd, buffer.data(), size, false) && transfer(fd, buffer.data(), size, true)) {
    }
  });
  std::string reply(frame.size(), '\0');
  const double cpu0 = bench_support::process_cpu_seconds();
  for (auto _ : state) {
    transfer(fds[0], frame.data(), frame.size(), true);
    transfer(fds[0], reply.data(), reply.size(), false);
  }
  const double cpu = bench_support::process_cpu_seconds() - cpu0;
  ::shutdown(fds[0], SHUT_RDWR);
  // Joined before the descriptors are closed, since the thread still uses fds[1] until its read
  // ends.
  server.join();
  ::close(fds[0]);
  ::close(fds[1]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
  state.counters[bench_support::kProcessCpuCounter] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RawUnixPingPong)->ArgName("large")->Arg(0)->Arg(1)->UseRealTime();

void print_ratios(const bench_support::FigureReporter& runs) {
  std::printf("\nIPC round trip as a ratio to the raw Unix-socket ping-pong:  time   process CPU\n");
  for (int large : {0, 1}) {
    // Must match the registered run names exactly, for example
    // "BM_IpcRoundTrip/large:1/real_time". A row is printed only when both ratios are available.
    const std::string suffix = "/large:" + std::to_string(large) + "/real_time";
    const auto time = runs.time_ratio("BM_IpcRoundTrip" + suffix, "BM_RawUnixPingPong" + suffix);
    const auto cpu = runs.cpu_ratio("BM_IpcRoundTrip" + suffix, "BM_RawUnixPingPong" + suffix);
    if (time && cpu) std::printf("  %-16s %.2fx  %.2fx\n", large ? "64 KiB message" : "small message", *time, *cpu);
  }
}

}  // namespace

int main(int argc, char** argv) { return bench_support::run_benchmarks(argc, argv, print_ratios); }
