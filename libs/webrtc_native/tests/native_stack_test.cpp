/*
 * Connects two native peers within one process over loopback and checks what their users see: data
 * in both directions, the end of a closed channel, a refused certificate and a refused oversized
 * message. connect_pair plays the signalling between them and lets a test alter the answer on its
 * way. Handlers report through semaphores, which the test coroutine polls with a time limit, and
 * run blocks the test's thread until that coroutine is done.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <string>

#include "webrtc_native/native_stack.h"
#include "zev_common/webrtc/async_primitives.h"

// Assertions that end a test coroutine.
#define CO_ASSERT(condition)                 \
  if (!(condition)) {                        \
    ADD_FAILURE() << "failed: " #condition; \
    co_return;                               \
  }

namespace {

namespace asio = boost::asio;
using namespace zev_common;

PeerConnectionSettings loopback_settings() {
  PeerConnectionSettings settings;
  // Keeping only IPv4 loopback candidates makes the tests independent of the machine's network.
  settings.keep_candidate_address = [](const asio::ip::address& address) {
    return address.is_v4() && address.is_loopback();
  };
  return settings;
}

// Runs the coroutine on the pool and waits for its result. On a timeout the process is aborted,
// since the coroutine still refers to objects of the test that would be gone after a return.
template <typename T>
T run(asio::thread_pool& pool, asio::awaitable<T> work) {
  auto future = asio::co_spawn(pool, std::move(work), asio::use_future);
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "test coroutine did not finish";
    std::abort();
  }
  return future.get();
}

// Waits for `semaphore` with a failure guard.
asio::awaitable<bool> signalled(AsyncSemaphore& semaphore, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Trying every 10 milliseconds gives the wait a time limit; the timer frees the pool's thread in
  // between.
  while (!semaphore.try_acquire()) {
    if (std::chrono::steady_clock::now() > deadline) co_return false;
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return true;
}

// The semaphores are shared so that handlers can hold them by themselves. `lock` guards `remote`,
// which is written from a handler.
struct Pair {
  std::shared_ptr<PeerConnection> offerer;
  std::shared_ptr<PeerConnection> answerer;
  std::shared_ptr<DataChannel> local;
  std::shared_ptr<DataChannel> remote;  // set by the answerer's handler
  std::shared_ptr<AsyncSemaphore> local_open = std::make_shared<AsyncSemaphore>(0);
  std::shared_ptr<AsyncSemaphore> remote_arrived = std::make_shared<AsyncSemaphore>(0);
  std::shared_ptr<AsyncSemaphore> offerer_failed = std::make_shared<AsyncSemaphore>(0);
  std::mutex lock;
};

// Builds both peers and exchanges descriptions; `tamper` may change the answer.
asio::awaitable<void> connect_pair(WebRtcStack& stack, Pair& pair, PeerConnectionSettings settings,
                                   std::function<void(std::string&)> tamper = {}) {
  auto offerer = co_await stack.create_peer_connection(settings);
  auto answerer = co_await stack.create_peer_connection(settings);
  EXPECT_TRUE(offerer && answerer);
  pair.offerer = *offerer;
  pair.answerer = *answerer;
  pair.offerer->on_state_change([failed = pair.offerer_failed](PeerConnectionState state) -> asio::awaitable<void> {
    if (state == PeerConnectionState::Failed) failed->release();
    co_return;
  });
  // The handler refers to the pair itself, so the pair must outlive its calls. `remote` is stored
  // before the release, so whoever gets the signal finds it set.
  pair.answerer->on_data_channel([&pair](std::shared_ptr<DataChannel> channel) -> asio::awaitable<void> {
    {
      std::lock_guard guard(pair.lock);
      pair.remote = channel;
    }
    pair.remote_arrived->release();
    co_return;
  });
  auto channel = co_await pair.offerer->create_data_channel("bootstrap");
  EXPECT_TRUE(channel);
  pair.local = *channel;
  // The open handler is set before any description is exchanged, so the channel cannot open
  // unnoticed.
  pair.local->on_open([open = pair.local_open]() -> asio::awaitable<void> {
    open->release();
    co_return;
  });
  auto offer = co_await pair.offerer->create_offer();
  EXPECT_TRUE(offer);
  EXPECT_TRUE(co_await pair.offerer->set_local_description(*offer));
  EXPECT_TRUE(co_await pair.answerer->set_remote_description(*offer));
  auto answer = co_await pair.answerer->create_answer();
  EXPECT_TRUE(answer);
  EXPECT_TRUE(co_await pair.answerer->set_local_description(*answer));
  // The answerer has already taken its own answer, so a change here reaches only the offerer.
  if (tamper) tamper(answer->sdp);
  EXPECT_TRUE(co_await pair.offerer->set_remote_description(*answer));
}

// Handlers and test coroutines have separate pools, so neither can use up the other's threads. The
// stack is declared last and thus destroyed before the pools.
class NativeStackTest : public ::testing::Test {
 protected:
  asio::thread_pool handlers_{2};
  asio::thread_pool tests_{2};
  std::shared_ptr<WebRtcStack> stack_ = webrtc_native::make_native_webrtc_stack(handlers_.get_executor());
};

TEST_F(NativeStackTest, OneMebibyteInLargeMessagesArrivesInOrderAndCloseEndsTheOtherSide) {
  run(tests_, [&]() -> asio::awaitable<void> {
    Pair pair;
    co_await connect_pair(*stack_, pair, loopback_settings());
    CO_ASSERT(co_await signalled(*pair.local_open));
    CO_ASSERT(co_await signalled(*pair.remote_arrived));
    auto sender = co_await pair.local->detach();
    auto receiver = co_await pair.remote->detach();
    CO_ASSERT(sender && receiver);
    EXPECT_EQ(pair.remote->label(), "bootstrap");

    auto data = std::make_shared<std::vector<uint8_t>>(1 << 20);
    // i * 7 repeats every 256 bytes, and the slow i / 251 shifts that cycle, so neighbouring
    // messages arriving in swapped order would not compare equal.
    for (size_t i = 0; i < data->size(); ++i) (*data)[i] = static_cast<uint8_t>(i * 7 + i / 251);
    auto sent_all = std::make_shared<AsyncSemaphore>(0);
    // Writing runs beside the reading loop, so a writer waiting for buffer space cannot stall the
    // test. The lambda captures nothing: its arguments live in the coroutine, while the lambda
    // object is gone after this statement.
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [](std::shared_ptr<DetachedDataChannel> channel, std::shared_ptr<std::vector<uint8_t>> bytes,
           std::shared_ptr<AsyncSemaphore> done) -> asio::awaitable<void> {
          // 1048576 bytes make 17 messages of 60000 and a last one of 28576.
          for (size_t at = 0; at < bytes->size(); at += 60000) {
            size_t length = std::min<size_t>(60000, bytes->size() - at);
            auto sent = co_await channel->write(std::span(*bytes).subspan(at, length));
            EXPECT_TRUE(sent) << sent.error().message;
          }
          done->release();
        }(*sender, data, sent_all),
        asio::detached);
    std::vector<uint8_t> received;
    std::vector<uint8_t> buffer(65536);
    while (received.size() < data->size()) {
      auto got = co_await (*receiver)->read(buffer);
      CO_ASSERT(got);
      // A read of 0 bytes means the channel has ended, which would be too early here.
      CO_ASSERT(*got > 0u);
      // The buffer could hold more than 60000 bytes, so this shows that a read does not join two
      // messages.
      EXPECT_LE(*got, 60000u);
      received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<long>(*got));
    }
    EXPECT_TRUE(received == *data);
    CO_ASSERT(co_await signalled(*sent_all));

    // The answer travels back over the same channel.
    const std::string reply = "reply";
    CO_ASSERT(co_await (*receiver)->write(std::span(reinterpret_cast<const uint8_t*>(reply.data()), reply.size())));
    auto got = co_await (*sender)->read(buffer);
    CO_ASSERT(got);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(*got)), reply);

    EXPECT_TRUE(co_await pair.offerer->close());
    // Closing the offerer must reach the other side as a normal end, a read of 0 bytes, and not as
    // an error.
    auto end = co_await (*receiver)->read(buffer);
    CO_ASSERT(end);
    EXPECT_EQ(*end, 0u);
    co_await pair.answerer->close();
  }());
}

TEST_F(NativeStackTest, TamperedFingerprintIsRefused) {
  run(tests_, [&]() -> asio::awaitable<void> {
    Pair pair;
    co_await connect_pair(*stack_, pair, loopback_settings(), [](std::string& sdp) {
      auto at = sdp.find("a=fingerprint:sha-256 ");
      ASSERT_NE(at, std::string::npos);
      // The searched text is 22 characters long, so this is the first digit of the fingerprint. An
      // A becomes B and anything else becomes A, so the character is different in either case.
      char& digit = sdp[at + 22];
      digit = digit == 'A' ? 'B' : 'A';
    });
    EXPECT_TRUE(co_await signalled(*pair.offerer_failed));
    // Failure has been waited for first, so this shows that the channel had not opened by then.
    EXPECT_FALSE(pair.local_open->try_acquire());
    co_await pair.offerer->close();
    co_await pair.answerer->close();
  }());
}

// A peer that sends past the size we announced loses its channel; nothing
// beyond that size is held for it.
TEST_F(NativeStackTest, AMessagePastTheAnnouncedSizeClosesTheChannel) {
  run(tests_, [&]() -> asio::awaitable<void> {
    Pair pair;
    // The offerer is told the answerer takes any size, so it sends what we refuse.
    co_await connect_pair(*stack_, pair, loopback_settings(), [](std::string& sdp) {
      const std::string attribute = "a=max-message-size:262144";
      auto at = sdp.find(attribute);
      ASSERT_NE(at, std::string::npos);
      // A limit of 0 turns off the size check in the offerer's send_message; otherwise the write
      // would fail there and the receiver would not be tested.
      sdp.replace(at, attribute.size(), "a=max-message-size:0");
    });
    CO_ASSERT(co_await signalled(*pair.local_open));
    CO_ASSERT(co_await signalled(*pair.remote_arrived));
    auto sender = co_await pair.local->detach();
    auto receiver = co_await pair.remote->detach();
    CO_ASSERT(sender && receiver);
    // Exactly the announced size must still arrive whole. The read buffer of 1 MiB is larger, so
    // it cannot be what limits the result.
    std::vector<uint8_t> longest(262144, 0x3C);
    std::vector<uint8_t> buffer(1 << 20);
    CO_ASSERT(co_await (*sender)->write(longest));
    auto got = co_await (*receiver)->read(buffer);
    CO_ASSERT(got);
    EXPECT_EQ(*got, longest.size());
    std::vector<uint8_t> too_long(longest.size() + 1, 0x3D);
    // The write of 262145 bytes succeeds because the sender knows no limit; the refusal happens on
    // the receiving side, whose next read reports the end.
    CO_ASSERT(co_await (*sender)->write(too_long));
    auto end = co_await (*receiver)->read(buffer);
    CO_ASSERT(end);
    EXPECT_EQ(*end, 0u);
    // The reset reaches the sender's side too.
    auto sender_end = co_await (*sender)->read(buffer);
    CO_ASSERT(sender_end);
    EXPECT_EQ(*sender_end, 0u);
    co_await pair.offerer->close();
    co_await pair.answerer->close();
  }());
}

}  // namespace
