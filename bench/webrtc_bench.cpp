// Loopback throughput of a data channel between two of our WebRTC peers,
// printed beside the framed TCP stream moving messages of the same size and
// beside two peers of an independent implementation (the Node peer the
// tests use, each a Node process of its own, as node_pair.js runs them)
// moving as many messages of the same size, when Node and its package are
// installed (scripts/install-test-peers.sh). Both data-channel figures are
// timed from the first message sent to the last received, connection set-up
// left out.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "framed_batch.h"
#include "webrtc_native/native_stack.h"
#include "zev_common/tcp/framed_stream.h"
#include "zev_common/webrtc/async_primitives.h"

using namespace zev_common;

namespace {

constexpr size_t kMessage = 60000;
constexpr size_t kBatch = 128;  // about 7.7 MB per framed TCP iteration
// What each data-channel pair moves in its one timed run: a run that starts
// cold, as each Node pair does, and long enough that the congestion window's
// opening is a small part of it.
constexpr size_t kChannelMessages = 1000;

template <typename T>
T run_on(asio::thread_pool& pool, asio::awaitable<T> work) {
  return asio::co_spawn(pool, std::move(work), asio::use_future).get();
}

void BM_FramedTcp(benchmark::State& state) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client_socket(io), server_socket(io);
  client_socket.connect(acceptor.local_endpoint());
  acceptor.accept(server_socket);
  auto local = client_socket.local_endpoint();
  FramedStream client(std::make_unique<TcpTransport>(std::move(client_socket)), local);
  local = server_socket.local_endpoint();
  FramedStream server(std::make_unique<TcpTransport>(std::move(server_socket)), local);
  const std::vector<uint8_t> payload(kMessage, 0x5A);
  bool ok = true;
  for (auto _ : state) ok &= bench_support::framed_batch(io, client, server, payload, kBatch);
  if (!ok) state.SkipWithError("a frame was lost");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBatch * kMessage));
}

void BM_WebRtcDataChannel(benchmark::State& state) {
  asio::thread_pool handlers(2);
  asio::thread_pool work(2);
  auto stack = webrtc_native::make_native_webrtc_stack(handlers.get_executor());
  PeerConnectionSettings settings;
  settings.keep_candidate_address = [](const asio::ip::address& a) { return a.is_v4() && a.is_loopback(); };
  auto offerer = run_on(work, stack->create_peer_connection(settings));
  auto answerer = run_on(work, stack->create_peer_connection(settings));
  if (!offerer || !answerer) return state.SkipWithError("peer connection not made");
  auto opened = std::make_shared<AsyncSemaphore>(0);
  auto arrived = std::make_shared<std::promise<std::shared_ptr<DataChannel>>>();
  (*answerer)->on_data_channel([arrived](std::shared_ptr<DataChannel> channel) -> asio::awaitable<void> {
    arrived->set_value(channel);
    co_return;
  });
  auto local = run_on(work, (*offerer)->create_data_channel("bench"));
  auto offer = run_on(work, (*offerer)->create_offer());
  if (!local || !offer) return state.SkipWithError("offer not made");
  (void)run_on(work, (*offerer)->set_local_description(*offer));
  (void)run_on(work, (*answerer)->set_remote_description(*offer));
  auto answer = run_on(work, (*answerer)->create_answer());
  if (!answer) return state.SkipWithError("answer not made");
  (void)run_on(work, (*answerer)->set_local_description(*answer));
  (void)run_on(work, (*offerer)->set_remote_description(*answer));
  auto remote_future = arrived->get_future();
  if (remote_future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    return state.SkipWithError("data channel did not open");
  auto remote = remote_future.get();
  // The offerer's channel is open once a detach succeeds.
  Result<std::shared_ptr<DetachedDataChannel>> sender = fail("not yet");
  for (int i = 0; i < 3000 && !sender; ++i) {
    sender = run_on(work, (*local)->detach());
    if (!sender) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto receiver = run_on(work, remote->detach());
  if (!sender || !receiver) return state.SkipWithError("data channel did not open");
  const std::vector<uint8_t> payload(kMessage, 0x5A);
  bool ok = true;
  for (auto _ : state) {
    auto sent = asio::co_spawn(work, [&]() -> asio::awaitable<void> {
      for (size_t i = 0; i < kChannelMessages; ++i) ok &= (co_await (*sender)->write(payload)).has_value();
    }, asio::use_future);
    auto got = asio::co_spawn(work, [&]() -> asio::awaitable<void> {
      std::vector<uint8_t> buffer(65536);
      for (size_t i = 0; i < kChannelMessages; ++i) {
        auto length = co_await (*receiver)->read(buffer);
        ok &= length && *length == kMessage;
      }
    }, asio::use_future);
    sent.get();
    got.get();
  }
  if (!ok) state.SkipWithError("a message was lost");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChannelMessages * kMessage));
  (void)run_on(work, (*offerer)->close());
  (void)run_on(work, (*answerer)->close());
}

// One Node process per iteration, timed by the script from its first message
// sent to its last received; the process start and the connection set-up
// are not counted, as they are not for our peers.
void BM_NodePair(benchmark::State& state) {
  if (!std::filesystem::exists(std::filesystem::path(WRTC_NODE_MODULES) / "@roamhq" / "wrtc"))
    return state.SkipWithError("the Node peer is not installed (scripts/install-test-peers.sh)");
  const std::string command = "node '" WEBRTC_NODE_PAIR_SCRIPT "' '" WRTC_NODE_MODULES "' " +
                              std::to_string(kMessage) + " " + std::to_string(kChannelMessages) + " 2>&1";
  for (auto _ : state) {
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return state.SkipWithError("node did not start");
    std::string text;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, out) != nullptr) text += chunk;
    const int status = ::pclose(out);
    const auto at = text.find("SECONDS ");
    if (status != 0 || at == std::string::npos) return state.SkipWithError(("the Node pair failed: " + text).c_str());
    state.SetIterationTime(std::stod(text.substr(at + 8)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChannelMessages * kMessage));
}

void print_ratio(const bench_support::FigureReporter& runs) {
  const auto* tcp = runs.find_prefix("BM_FramedTcp/");
  const auto* rtc = runs.find_prefix("BM_WebRtcDataChannel/");
  if (!tcp || !rtc || !tcp->bytes_per_second || !rtc->bytes_per_second || *tcp->bytes_per_second <= 0) return;
  std::printf("\n60000-byte messages on loopback: framed TCP %.1f MB/s, WebRTC data channel %.1f MB/s (%.2fx)\n",
              *tcp->bytes_per_second / 1e6, *rtc->bytes_per_second / 1e6, *rtc->bytes_per_second / *tcp->bytes_per_second);
  const auto* node = runs.find_prefix("BM_NodePair/");
  if (node && node->bytes_per_second && *node->bytes_per_second > 0)
    std::printf("two Node peers %.1f MB/s: our data channel is %.2fx theirs\n", *node->bytes_per_second / 1e6,
                *rtc->bytes_per_second / *node->bytes_per_second);
}

BENCHMARK(BM_FramedTcp)->UseRealTime();
BENCHMARK(BM_WebRtcDataChannel)->UseRealTime()->Iterations(1);
BENCHMARK(BM_NodePair)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return bench_support::run_benchmarks(argc, argv, print_ratio); }
