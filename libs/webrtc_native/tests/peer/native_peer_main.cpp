// Our own stack as a remote peer in a process of its own, speaking the line
// protocol of the tests' other remote peer: "OFFER <sdp>" / "ANSWER <sdp>"
// with "|" for line ends, then "OPEN" or "FAILED"; every message is echoed,
// and "hello" is sent first.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "flat_sdp.h"
#include "webrtc_native/native_stack.h"

namespace asio = boost::asio;
using namespace zev_common;
using webrtc_test::flat;
using webrtc_test::unflat;

namespace {

std::mutex out_lock;
void say(const std::string& line) {
  std::lock_guard guard(out_lock);
  std::cout << line << std::endl;
}
asio::awaitable<void> echo(std::shared_ptr<DataChannel> channel) {
  auto detached = co_await channel->detach();
  if (!detached) co_return say("FAILED " + detached.error().message);
  say("OPEN");
  const std::string hello = "hello";
  (void)co_await (*detached)->write(std::span(reinterpret_cast<const uint8_t*>(hello.data()), hello.size()));
  std::vector<uint8_t> buffer(1 << 18);
  for (;;) {
    auto got = co_await (*detached)->read(buffer);
    if (!got || *got == 0) break;
    if (!co_await (*detached)->write(std::span(buffer).first(*got))) break;
  }
  say("CLOSED");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string role = argv[1];
  asio::thread_pool pool(2);
  auto stack = webrtc_native::make_native_webrtc_stack(pool.get_executor());
  PeerConnectionSettings settings;
  settings.keep_candidate_address = [](const asio::ip::address& a) { return a.is_v4() && a.is_loopback(); };
  auto created = asio::co_spawn(pool, stack->create_peer_connection(settings), asio::use_future).get();
  if (!created) return 1;
  auto peer = *created;
  auto executor = pool.get_executor();
  peer->on_state_change([](PeerConnectionState state) -> asio::awaitable<void> {
    if (state == PeerConnectionState::Failed) say("FAILED");
    co_return;
  });
  auto run = [&](auto work) { return asio::co_spawn(pool, std::move(work), asio::use_future).get(); };
  std::string line;
  if (role == "offer") {
    auto channel = run(peer->create_data_channel("bootstrap"));
    if (!channel) return 1;
    (*channel)->on_open([channel = *channel]() -> asio::awaitable<void> { co_await echo(channel); });
    auto offer = run(peer->create_offer());
    if (!offer || !run(peer->set_local_description(*offer))) return 1;
    say("OFFER " + flat(offer->sdp));
    while (std::getline(std::cin, line)) {
      if (!line.starts_with("ANSWER ")) continue;
      if (!run(peer->set_remote_description({SdpType::Answer, unflat(line.substr(7))}))) say("FAILED bad answer");
    }
  } else {
    peer->on_data_channel([](std::shared_ptr<DataChannel> channel) -> asio::awaitable<void> { co_await echo(channel); });
    while (std::getline(std::cin, line)) {
      if (!line.starts_with("OFFER ")) continue;
      if (!run(peer->set_remote_description({SdpType::Offer, unflat(line.substr(6))}))) say("FAILED bad offer");
      auto answer = run(peer->create_answer());
      if (!answer || !run(peer->set_local_description(*answer))) return 1;
      say("ANSWER " + flat(answer->sdp));
    }
  }
  // The test closing our input is the end.
  (void)run(peer->close());
  // Echo loops may still be parked on the handler threads; nothing is left to flush.
  std::cout.flush();
  std::_Exit(0);
}
