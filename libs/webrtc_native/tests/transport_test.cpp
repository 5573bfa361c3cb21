// The transport's set-up and sends over the real stack.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>

#include "child_peer.h"
#include "test_support/temp_dir.h"
#include "webrtc_native/native_stack.h"
#include "zev_common/config/config2.h"
#include "zev_common/config/settings_maps.h"
#include "zev_common/frame_sealing.h"
#include "zev_common/socket_client/socket_client.h"
#include "zev_common/stream/stream.h"
#include "zev_common/webrtc/webrtc_endpoint.h"
#include "zev_common/webrtc/webrtc_runtime.h"
#include "zev_common/webrtc/webrtc_sessions.h"
#include "zev_common/webrtc/webrtc_setup.h"
#include "zev_common/webrtc/webrtc_stream.h"

namespace {

namespace asio = boost::asio;
using namespace zev_common;
using namespace webrtc_test;

// Hands every candidate `from` gathers to `to`, until its queue ends.
asio::awaitable<void> pump_candidates(WebRtcStream from, WebRtcStream to) {
  // The streams are taken by value because this coroutine is started detached and runs on after
  // the statement that started it.
  for (;;) {
    auto text = co_await from.candidate_queue->second.next();
    if (!text) co_return;
    auto added = co_await webrtc_stream_add_candidate(to, *text);
    // An EXPECT, since the plain return inside an ASSERT macro is not allowed in a coroutine.
    EXPECT_TRUE(added) << added.error().message;
  }
}

// The i / 4093 part keeps the bytes from repeating every 256, so misplaced pieces of a long frame
// are noticed. With seed 3 the bytes start 3, 14, 25.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 11 + seed + i / 4093);
  return bytes;
}

// Installs the real stack in process-wide state for each test and takes it out again. The stack
// works on the runtime's executor, while the tests' own coroutines run on pool_, so a test thread
// blocked in run() holds up neither.
class NativeTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::reset_settings_maps();
    config::reset_config2_state();
    auto* runtime = WEBRTC_RUNTIME();
    // A fatal failure in SetUp keeps the test body from running without a stack.
    ASSERT_NE(runtime, nullptr);
    set_webrtc_stack(webrtc_native::make_native_webrtc_stack(runtime->executor()));
  }
  void TearDown() override {
    // Sessions live in a process-wide table and would leak into the next test. They are dropped
    // under the table's lock, which has to be awaited, hence the coroutine, and before the stack
    // is removed.
    run([]() -> asio::awaitable<void> {
      auto& sessions = WEBRTC_SESSIONS();
      auto guard = co_await sessions.lock.lock();
      sessions.entries.clear();
    }());
    set_webrtc_stack(nullptr);
    config::reset_settings_maps();
  }
  template <typename T>
  T run(asio::awaitable<T> work) {
    auto future = asio::co_spawn(pool_, std::move(work), asio::use_future);
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "operation did not finish";
      // Ends the process instead of returning, because the pending coroutine may still use buffers
      // in the caller's frame.
      std::abort();
    }
    return future.get();
  }

  // connect_tcp's result, which a future cannot carry.
  std::shared_ptr<Result<Stream>> connect(std::string target, uint64_t ms) {
    // The target is a parameter of the lambda and not a capture, so it lives in the coroutine's
    // own frame for as long as the connect runs.
    return run([](std::string target, uint64_t ms) -> asio::awaitable<std::shared_ptr<Result<Stream>>> {
      co_return std::make_shared<Result<Stream>>(co_await connect_tcp(std::move(target), ms));
    }(std::move(target), ms));
  }

  // Declared before pool_, so the pool's threads are joined before the temporary home goes away.
  test_support::TempHome home_{"amberlyn-webrtc-native"};
  asio::thread_pool pool_{2};
};

TEST_F(NativeTransportTest, RelayOnlyWithoutTurnServerFailsWithTheConnectTimeout) {
  // An empty endpoint text makes this side the offerer; its local endpoint then makes the second
  // call the answerer.
  auto offerer = run(webrtc_stream_connect("", 2000, true));
  ASSERT_TRUE(offerer) << offerer.error().message;
  auto answerer = run(webrtc_stream_connect(*offerer->local_endpoint, 2000, true));
  ASSERT_TRUE(answerer) << answerer.error().message;
  const uint8_t byte = 1;
  // Both connects succeed without a link. Its absence shows only here, when the send gives up with
  // the timeout error.
  auto sent = run(webrtc_stream_send(*answerer, std::span(&byte, 1)));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, ErrorKind::TimedOut);
  EXPECT_EQ(sent.error().message, "WebRTC connect timeout");
}

// Two ends in one process, each reached through connect_tcp: the offer and
// the answer travel as endpoint texts, the candidates through the queues,
// and then sealed frames of one and of several fragments go both ways.
TEST_F(NativeTransportTest, TwoStreamsExchangeTextsAndCandidatesThenSealedFramesBothWays) {
  auto offer_result = connect("webrtc://", 15000);
  ASSERT_TRUE(*offer_result) << offer_result->error().message;
  auto& offerer = *offer_result;
  auto answer_result = connect(*offerer->webrtc()->local_endpoint, 15000);
  ASSERT_TRUE(*answer_result) << answer_result->error().message;
  auto& answerer = *answer_result;
  // The offerer must know the answer before the pumps start, since candidates can be added only
  // once there is a remote description.
  auto taken = run(webrtc_stream_take_answer(*offerer->webrtc(), *answerer->webrtc()->local_endpoint));
  ASSERT_TRUE(taken) << taken.error().message;
  // One pump for each direction, left running beside the frames below. Each ends by itself when
  // the queue it reads from ends.
  asio::co_spawn(pool_, pump_candidates(*offerer->webrtc(), *answerer->webrtc()), asio::detached);
  asio::co_spawn(pool_, pump_candidates(*answerer->webrtc(), *offerer->webrtc()), asio::detached);

  SessionKey one{};
  SessionKey two{};
  for (size_t i = 0; i < one.size(); ++i) {
    one[i] = static_cast<uint8_t>(i + 1);
    two[i] = static_cast<uint8_t>(200 - i);
  }
  // The two ends take the same keys in swapped order, so what one seals with its sending key the
  // other opens with its receiving key.
  auto offer_seal = FrameSealing::directional(one, two);
  auto answer_seal = FrameSealing::directional(two, one);
  struct Row {
    bool from_offerer;
    size_t size;
  } rows[] = {{true, 1}, {false, 1}, {true, 150000}, {false, 150000}, {false, 59984}, {true, 59985}};
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << (row.from_offerer ? "offerer" : "answerer") << " sends " << row.size);
    auto& sender = row.from_offerer ? *offerer : *answerer;
    auto& receiver = row.from_offerer ? *answerer : *offerer;
    // The sender's sealing closes the frame and the other end's opens it; using one object for
    // both would mix up the directions.
    auto& seal = row.from_offerer ? offer_seal : answer_seal;
    auto& open = row.from_offerer ? answer_seal : offer_seal;
    // The seed is the size modulo 256, for example 240 for 150000 and 80 for 59984, so frames of
    // different sizes also differ in content.
    const auto plain = pattern(row.size, static_cast<uint8_t>(row.size));
    auto sealed = seal.encrypt_frame(plain);
    auto sent = run(stream_send_bytes(sender, sealed.span()));
    ASSERT_TRUE(sent) << sent.error().message;
    auto got = run(stream_next(receiver));
    // There are two layers to check: an error in the outer result, and an empty inner value when
    // the stream has ended.
    ASSERT_TRUE(got && *got) << (got ? "end" : got.error().message);
    // Opens the frame in place, so the same buffer holds the plain bytes for the comparison that
    // follows.
    ASSERT_TRUE(open.decrypt_frame(**got));
    EXPECT_EQ((*got)->to_vector(), plain);
  }
}

// The same against an independent peer that opens the channel: ordered and
// reliable, frames travel; a lossy bootstrap channel is refused and never
// carries the session.
struct NodeTransportCase {
  const char* name;
  const char* options;
  // Decides both how the child is started and which of the two endings the test expects.
  bool refused;
};

// The base is already a gtest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class NodeTransportTest : public NativeTransportTest, public ::testing::WithParamInterface<NodeTransportCase> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_NODE_PEER();
    // The override replaces the base SetUp, so the stack is installed only through this explicit
    // call.
    NativeTransportTest::SetUp();
  }
};

TEST_P(NodeTransportTest, TheNodePeersChannelCarriesSealedFramesUnlessItIsLossy) {
  const auto& row = GetParam();
  // On a channel we refuse the peer sends nothing: its binding can crash when
  // a send meets our close, which ends the peer before it reports the close.
  std::vector<std::string> args{"node", WRTC_PEER_SCRIPT, "offer", WRTC_NODE_MODULES, row.options, "transport"};
  if (row.refused) args.emplace_back("refused");
  Child child(std::move(args));
  auto offer = child.expect({"OFFER "});
  ASSERT_FALSE(offer.empty());
  // The child speaks bare descriptions while connect_tcp takes endpoint texts, so the offer is
  // wrapped here and our answer is unwrapped below.
  auto endpoint = encode_webrtc_endpoint(SdpType::Offer, unflat(offer.substr(6)), false);
  ASSERT_TRUE(endpoint);
  auto result = connect(*endpoint, 8000);
  ASSERT_TRUE(*result) << result->error().message;
  auto& stream = *result;
  auto answer = read_endpoint_description(*decode_webrtc_endpoint(*stream->webrtc()->local_endpoint));
  ASSERT_TRUE(answer);
  child.send("ANSWER " + flat(answer->sdp));
  // Takes the child's candidates until its end marker. An empty line, should none arrive, also
  // ends the loop because it lacks the prefix.
  for (auto line = child.expect({"CANDIDATE ", "END-OF-CANDIDATES"}); line.starts_with("CANDIDATE ");
       line = child.expect({"CANDIDATE ", "END-OF-CANDIDATES"})) {
    // "CANDIDATE " is 10 characters long; the rest is the candidate text.
    auto added = run(webrtc_stream_add_candidate(*stream->webrtc(), line.substr(10)));
    ASSERT_TRUE(added) << added.error().message;
  }
  auto& queue = stream->webrtc()->candidate_queue->second;
  // Runs until our queue gives an empty value, so the child has all our candidates before the test
  // goes on.
  for (;;) {
    auto text = run(queue.next());
    if (!text) break;
    child.send("CANDIDATE " + *text);
  }

  if (row.refused) {
    // The channel is closed as it opens, so the session never becomes usable.
    EXPECT_FALSE(child.expect({"CLOSED"}).empty());
    const uint8_t byte = 1;
    // Closing the channel does not fail the stream at once: the send still waits out the connect
    // time given above and reports the timeout.
    auto sent = run(webrtc_stream_send(*stream->webrtc(), std::span(&byte, 1)));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "WebRTC connect timeout");
    return;
  }
  // The greeting arrives unsealed and ahead of the echoes, so it must be read first or it would be
  // taken for the first sealed frame.
  auto hello = run(stream_next(*stream));
  ASSERT_TRUE(hello && *hello) << (hello ? "end" : hello.error().message);
  EXPECT_EQ((*hello)->view(), "hello");
  // The peer echoes each message, so a frame sealed under one key for both
  // directions comes back and opens.
  SessionKey key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 5 + 9);
  // Two objects with the same key, one for each direction, stand in for the two ends.
  auto seal = FrameSealing::symmetric(key);
  auto open = FrameSealing::symmetric(key);
  // The long frame travels in several fragments that the peer echoes one by one, so it opens only
  // if they come back complete and in order.
  for (const size_t size : {size_t{1}, size_t{150000}}) {
    const auto plain = pattern(size, 3);
    auto sealed = seal.encrypt_frame(plain);
    ASSERT_TRUE(run(stream_send_bytes(*stream, sealed.span())));
    auto got = run(stream_next(*stream));
    ASSERT_TRUE(got && *got) << (got ? "end" : got.error().message);
    ASSERT_TRUE(open.decrypt_frame(**got));
    EXPECT_EQ((*got)->to_vector(), plain);
  }
}

// Each refused row departs from the defaults in a single option, so a failure points at the one
// property that was let through.
INSTANTIATE_TEST_SUITE_P(NodeOffers, NodeTransportTest,
                         ::testing::Values(NodeTransportCase{"Reliable", "{}", false},
                                           NodeTransportCase{"Unordered", R"({"ordered":false})", true},
                                           NodeTransportCase{"NoRetransmits", R"({"maxRetransmits":0})", true},
                                           NodeTransportCase{"LifeTime", R"({"maxPacketLifeTime":500})", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
