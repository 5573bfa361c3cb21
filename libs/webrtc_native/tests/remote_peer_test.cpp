// Our stack against a peer in another process: our own stack, and an
// independently written implementation run by Node.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "child_peer.h"
#include "webrtc_native/native_stack.h"
#include "zev_common/webrtc/async_primitives.h"

namespace {

namespace asio = boost::asio;
using namespace zev_common;
using namespace std::chrono_literals;
using namespace webrtc_test;

// Runs our peer connection against a child process and checks what comes out of the resulting data
// channel. The harness trades one-line descriptions with the child, waits until either a channel
// or a failure is reported, and returns the detached channel that the tests read and write. The
// peer's callbacks run on one thread pool and the tests' own coroutines on another; promises carry
// the outcome from the callbacks to the waiting test thread. The handlers must be registered
// before the descriptions are exchanged, and each fixture can connect once.
std::string tamper_fingerprint(std::string sdp) {
  auto at = sdp.find("a=fingerprint:");
  // A description without a fingerprint comes back unchanged, and only the first fingerprint line
  // is touched otherwise.
  if (at == std::string::npos) return sdp;
  auto space = sdp.find(' ', at);
  char& digit = sdp[space + 1];
  // The first character after the algorithm name is swapped and the length stays the same:
  // "sha-256 3F:" becomes "sha-256 AF:", and a leading 'A' becomes 'B'.
  digit = digit == 'A' ? 'B' : 'A';
  return sdp;
}

enum class RemoteKind { Ours, Node };
struct RemoteCase {
  const char* name;
  RemoteKind kind;
  // The child takes the opposite role: true here starts it with "answer", false with "offer".
  bool we_offer;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const RemoteCase& c, std::ostream* os) { *os << c.name; }


// Our peer connection, made and connected with a child peer.
template <typename Param>
class RemoteHarness : public ::testing::TestWithParam<Param> {
 protected:
  // Blocks the calling thread until the coroutine has finished on tests_. It may be called from
  // two threads at once, as the message test does with a writer and a reader.
  template <typename T>
  T run(asio::awaitable<T> work) {
    auto future = asio::co_spawn(tests_, std::move(work), asio::use_future);
    if (future.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "operation did not finish";
      // The unfinished coroutine may still hold spans into the caller's buffers, so returning to
      // the caller is not an option.
      std::abort();
    }
    return future.get();
  }
  // Connects our peer with the child; gives our end of the channel, or null
  // when the connection failed (then `failed` was rung).
  std::shared_ptr<DetachedDataChannel> connect(Child& child, bool we_offer, bool tamper);

  // The pools are declared before stack_ and peer_, so those two are destroyed while the pool
  // behind their executor still exists.
  asio::thread_pool handlers_{2};
  asio::thread_pool tests_{2};
  std::shared_ptr<WebRtcStack> stack_ = webrtc_native::make_native_webrtc_stack(handlers_.get_executor());
  std::shared_ptr<PeerConnection> peer_;
  // Set by connect() on success, so a test can still ask the channel for its delivery settings
  // after it was detached.
  std::shared_ptr<DataChannel> channel_seen_;
  std::promise<std::shared_ptr<DataChannel>> channel_;
  std::promise<void> failed_;
  // A promise takes one value and throws on a second, so these flags let repeated callbacks pass
  // without effect.
  std::once_flag channel_once_;
  std::once_flag failed_once_;
};

// The result comes from a race between two promises that the handlers fill. A second call on the
// same fixture would throw, because get_future() works once per promise.
template <typename Param>
std::shared_ptr<DetachedDataChannel> RemoteHarness<Param>::connect(Child& child, bool we_offer, bool tamper) {
  PeerConnectionSettings settings;
  settings.keep_candidate_address = [](const asio::ip::address& a) { return a.is_v4() && a.is_loopback(); };
  auto created = run(stack_->create_peer_connection(settings));
  EXPECT_TRUE(created);
  // ASSERT macros cannot be used in a function that returns a value, so the check is an EXPECT
  // followed by a return.
  if (!created) return nullptr;
  peer_ = *created;
  peer_->on_state_change([this](PeerConnectionState state) -> asio::awaitable<void> {
    if (state == PeerConnectionState::Failed) std::call_once(failed_once_, [this] { failed_.set_value(); });
    co_return;
  });
  // Both roles end here: the offerer from its channel's open handler, the answerer from the
  // handler for incoming channels. The first channel wins.
  auto deliver = [this](std::shared_ptr<DataChannel> channel) {
    std::call_once(channel_once_, [&] { channel_.set_value(channel); });
  };
  if (we_offer) {
    // The channel has to exist before the offer is made, or the offer would have no data section
    // to negotiate.
    auto channel = run(peer_->create_data_channel("bootstrap"));
    EXPECT_TRUE(channel);
    (*channel)->on_open([deliver, channel = *channel]() -> asio::awaitable<void> {
      deliver(channel);
      co_return;
    });
    auto offer = run(peer_->create_offer());
    EXPECT_TRUE(offer && run(peer_->set_local_description(*offer)));
    child.send("OFFER " + flat(offer->sdp));
    auto answer = child.expect({"ANSWER "});
    EXPECT_FALSE(answer.empty());
    // Drops the 7 characters of "ANSWER " and restores the CRLF line ends.
    std::string sdp = unflat(answer.substr(7));
    // Only our copy is altered. The child keeps its real certificate, which then no longer matches
    // the fingerprint we were told to expect.
    if (tamper) sdp = tamper_fingerprint(sdp);
    EXPECT_TRUE(run(peer_->set_remote_description({SdpType::Answer, sdp})));
  } else {
    // Registered before the offer is applied, so a channel the child opens cannot arrive without a
    // handler.
    peer_->on_data_channel([deliver](std::shared_ptr<DataChannel> channel) -> asio::awaitable<void> {
      deliver(channel);
      co_return;
    });
    auto offer = child.expect({"OFFER "});
    EXPECT_FALSE(offer.empty());
    std::string sdp = unflat(offer.substr(6));
    if (tamper) sdp = tamper_fingerprint(sdp);
    auto set = run(peer_->set_remote_description({SdpType::Offer, sdp}));
    EXPECT_TRUE(set) << (set ? "" : set.error().message);
    auto answer = run(peer_->create_answer());
    EXPECT_TRUE(answer && run(peer_->set_local_description(*answer)));
    child.send("ANSWER " + flat(answer->sdp));
  }
  auto channel_future = channel_.get_future();
  auto failed_future = failed_.get_future();
  auto deadline = std::chrono::steady_clock::now() + 60s;
  // Each round waits up to 20 ms for the channel and then only glances at the failure, so a
  // failure is noticed about 20 ms late at most. If both are ready, the channel is taken.
  while (std::chrono::steady_clock::now() < deadline) {
    if (channel_future.wait_for(20ms) == std::future_status::ready) {
      channel_seen_ = channel_future.get();
      auto detached = run(channel_seen_->detach());
      EXPECT_TRUE(detached);
      return detached ? *detached : nullptr;
    }
    if (failed_future.wait_for(0s) == std::future_status::ready) return nullptr;
  }
  ADD_FAILURE() << "neither open nor failed";
  return nullptr;
}

class RemotePeerTest : public RemoteHarness<RemoteCase> {
 protected:
  void SetUp() override {
    if (GetParam().kind == RemoteKind::Node) {
      SKIP_WITHOUT_NODE_PEER();
    }
  }
  // The flag is the negation of we_offer: for OursOffersToNode it is false, and the child is
  // started with "answer".
  std::vector<std::string> command(bool remote_offers) const {
    const char* role = remote_offers ? "offer" : "answer";
    if (GetParam().kind == RemoteKind::Node) return {"node", WRTC_PEER_SCRIPT, role, WRTC_NODE_MODULES};
    return {NATIVE_PEER_PATH, role};
  }
  std::shared_ptr<DetachedDataChannel> connect(Child& child, bool tamper) {
    return RemoteHarness::connect(child, GetParam().we_offer, tamper);
  }
};

// Gives a view, not a copy. A temporary string is fine as an argument to run(), which blocks until
// the write is over while the temporary still lives.
std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST_P(RemotePeerTest, MessagesTravelBothWaysInOrder) {
  Child child(command(!GetParam().we_offer));
  auto channel = connect(child, false);
  ASSERT_NE(channel, nullptr);
  std::vector<uint8_t> buffer(65536);
  auto hello = run(channel->read(buffer));
  ASSERT_TRUE(hello);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(*hello)), "hello");

  // 1 MiB in 60000-byte messages, echoed back intact and in order.
  std::vector<uint8_t> data(1 << 20);
  // i * 13 alone would repeat every 256 bytes; adding i / 509 shifts the pattern along the data,
  // so a lost or swapped message shows in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + i / 509);
  // Writing runs on its own thread because the child echoes as it receives: the echoes are drained
  // while later messages are still being sent.
  auto sender = std::async(std::launch::async, [&] {
    for (size_t at = 0; at < data.size(); at += 60000) {
      // 1048576 bytes make 17 messages of 60000 and a last one of 28576.
      auto sent = run(channel->write(std::span(data).subspan(at, std::min<size_t>(60000, data.size() - at))));
      EXPECT_TRUE(sent);
    }
  });
  std::vector<uint8_t> echoed;
  while (echoed.size() < data.size()) {
    auto got = run(channel->read(buffer));
    ASSERT_TRUE(got);
    // A read of zero bytes means the channel ended; without this check the loop would never
    // finish.
    ASSERT_GT(*got, 0u);
    echoed.insert(echoed.end(), buffer.begin(), buffer.begin() + static_cast<long>(*got));
  }
  // Joins the writer, so the write of "last" below cannot overtake its messages.
  sender.get();
  EXPECT_TRUE(echoed == data);
  ASSERT_TRUE(run(channel->write(bytes_of("last"))));
  auto last = run(channel->read(buffer));
  ASSERT_TRUE(last);
  // Getting exactly "last" also shows that no surplus echo was left over from the bulk data.
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(*last)), "last");
  // Our close ends the remote's channel.
  EXPECT_TRUE(run(peer_->close()));
  EXPECT_FALSE(child.expect({"CLOSED", "FAILED"}, 30s).empty());
}

TEST_P(RemotePeerTest, TamperedFingerprintIsRefused) {
  Child child(command(!GetParam().we_offer));
  auto channel = connect(child, true);
  EXPECT_EQ(channel, nullptr);
  run(peer_->close());
}

// The peer's description says how long a message it takes: up to that a
// message travels, one byte more is refused here before anything is sent.
TEST_P(RemotePeerTest, MessagesUpToThePeersAnnouncedSizeTravelAndLongerOnesAreRefused) {
  Child child(command(!GetParam().we_offer));
  auto channel = connect(child, false);
  ASSERT_NE(channel, nullptr);
  // Larger than the longest message, so its echo fits into one read.
  std::vector<uint8_t> buffer(1 << 20);
  auto hello = run(channel->read(buffer));
  ASSERT_TRUE(hello);
  constexpr size_t kAnnounced = 262144;
  std::vector<uint8_t> longest(kAnnounced);
  for (size_t i = 0; i < longest.size(); ++i) longest[i] = static_cast<uint8_t>(i * 31 + 7);
  std::vector<uint8_t> too_long(kAnnounced + 1, 0x5A);
  // The refused message goes first: had any of it been sent, its echo would come before that of
  // the longest message and fail the size check below.
  auto refused = run(channel->write(too_long));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::InvalidInput);
  ASSERT_TRUE(run(channel->write(longest)));
  auto echoed = run(channel->read(buffer));
  ASSERT_TRUE(echoed);
  ASSERT_EQ(*echoed, kAnnounced);
  EXPECT_TRUE(std::equal(longest.begin(), longest.end(), buffer.begin()));
  EXPECT_TRUE(run(peer_->close()));
}

// The row's name becomes the end of the test name, as in
// Peers/RemotePeerTest.TamperedFingerprintIsRefused/OursAnswersNode, so it may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Peers, RemotePeerTest,
                         ::testing::Values(RemoteCase{"OursOffersToOurs", RemoteKind::Ours, true},
                                           RemoteCase{"OursAnswersOurs", RemoteKind::Ours, false},
                                           RemoteCase{"OursOffersToNode", RemoteKind::Node, true},
                                           RemoteCase{"OursAnswersNode", RemoteKind::Node, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A channel keeps the delivery its opener announced, so the transport can
// refuse one that is unordered or may lose messages.
struct ChannelTypeCase {
  const char* name;
  // JSON handed to the Node peer as an argument; the fields below are what our end must report for
  // it.
  const char* options;
  bool ordered;
  // Empty means no limit was announced, which differs from 0, where a lost message is never sent
  // again.
  std::optional<uint16_t> max_retransmits;
  std::optional<uint16_t> max_packet_life_time;
};

class ChannelTypeTest : public RemoteHarness<ChannelTypeCase> {
 protected:
  void SetUp() override { SKIP_WITHOUT_NODE_PEER(); }
};

TEST_P(ChannelTypeTest, TheOpenersDeliveryIsKeptAndMessagesTravelWithIt) {
  const auto& row = GetParam();
  Child child({"node", WRTC_PEER_SCRIPT, "offer", WRTC_NODE_MODULES, row.options});
  // The child opens the channel here, so we answer and the settings we read had to travel over the
  // connection.
  auto channel = connect(child, false, false);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel_seen_->ordered(), row.ordered);
  EXPECT_EQ(channel_seen_->max_retransmits(), row.max_retransmits);
  EXPECT_EQ(channel_seen_->max_packet_life_time(), row.max_packet_life_time);
  std::vector<uint8_t> buffer(65536);
  auto hello = run(channel->read(buffer));
  ASSERT_TRUE(hello);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(*hello)), "hello");
  ASSERT_TRUE(run(channel->write(bytes_of("ping"))));
  auto echoed = run(channel->read(buffer));
  ASSERT_TRUE(echoed);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(*echoed)), "ping");
  EXPECT_TRUE(run(peer_->close()));
}

// No row sets both limits, since a WebRTC channel may have a retransmit count or a life time but
// not both.
INSTANTIATE_TEST_SUITE_P(
    NodeOpens, ChannelTypeTest,
    ::testing::Values(ChannelTypeCase{"Reliable", "{}", true, std::nullopt, std::nullopt},
                      ChannelTypeCase{"Unordered", R"({"ordered":false})", false, std::nullopt, std::nullopt},
                      ChannelTypeCase{"NoRetransmits", R"({"maxRetransmits":0})", true, 0, std::nullopt},
                      ChannelTypeCase{"LifeTime", R"({"maxPacketLifeTime":500})", true, std::nullopt, 500},
                      ChannelTypeCase{"UnorderedRetransmits", R"({"ordered":false,"maxRetransmits":3})", false, 3,
                                      std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
