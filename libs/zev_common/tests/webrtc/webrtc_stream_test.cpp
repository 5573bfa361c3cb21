/*
 * Exercises sending and receiving on open WebRTC streams: cutting messages into fragments, putting
 * them together, time-outs, write failures and the closing of peers. A fragment is one header
 * byte, 0 for the last and 1 for more to come, followed by its payload. Tests either send at one
 * end of a pair and read at the other, or deliver raw fragments into the fake channel of the
 * receiving end. Sends pass one at a time through a gate, and a message broken off halfway closes
 * the peer. The later tests use the Stream wrapper, whose last holder closes the peer when it
 * goes.
 */
#include "zev_common/webrtc/webrtc_stream.h"

#include <gtest/gtest.h>

#include "test_support/heap_meter.h"
#include "webrtc/webrtc_test_support.h"
#include "zev_common/frame_sealing.h"
#include "zev_common/socket_client/socket_client.h"
#include "zev_common/stream/stream.h"

namespace zev_common {
namespace {

using namespace zev_common::testing;

// The cast wraps the values, so they repeat every 256 bytes. 60000 is not a multiple of 256: the
// first fragment starts with 3 and the second with 163, so swapped or shifted fragments are
// noticed.
std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

// Folds the three outcomes of a receive into one text for comparing. An empty message gives an
// empty string, which keeps it apart from "end".
std::string describe(const NextFrame& frame) {
  if (!frame) return "error: " + frame.error().message;
  if (!*frame) return "end";
  return std::string((*frame)->view());
}

class WebRtcStreamTest : public WebRtcTest {
 protected:
  // The coroutine holds only references to the stream and the bytes. That works because run
  // returns with the result, while the caller's objects are still alive.
  Status send(WebRtcStream& stream, std::span<const uint8_t> bytes) {
    return run([](WebRtcStream& s, std::span<const uint8_t> b) -> asio::awaitable<Status> {
      co_return co_await webrtc_stream_send(s, b);
    }(stream, bytes));
  }
  // The cap of 20 seconds turns a receive that would wait forever into an error the test can
  // report.
  NextFrame next(WebRtcStream& stream) {
    return run([](WebRtcStream& s) -> asio::awaitable<NextFrame> {
      co_return co_await timeout_ms(20000, webrtc_stream_next(s));
    }(stream));
  }
  // Reads the slot at the time of the call, because an answerer's slot changes when the remote
  // channel is accepted. The cast gives null if the slot holds something other than a fake
  // channel.
  static std::shared_ptr<FakeChannel> channel_of(const WebRtcStream& stream) {
    return std::dynamic_pointer_cast<FakeChannel>(stream.channel_slot->get());
  }
};

TEST_F(WebRtcStreamTest, MessagesAreCutAt60000BytesAndPutTogetherAgain) {
  auto [offer, answer] = open_pair();
  auto channel = channel_of(offer);
  // 60001 bytes become a full fragment marked 1 and a single byte marked 0. 120000 is an exact
  // multiple, so its second full fragment is already the last and no empty one follows. An empty
  // message still costs one fragment, the bare header.
  struct Row {
    size_t size;
    std::vector<std::pair<uint8_t, size_t>> fragments;  // header, payload size
  } rows[] = {
      {0, {{0, 0}}},
      {1, {{0, 1}}},
      {60000, {{0, 60000}}},
      {60001, {{1, 60000}, {0, 1}}},
      {120000, {{1, 60000}, {0, 60000}}},
      {150000, {{1, 60000}, {1, 60000}, {0, 30000}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.size);
    // All rows share one channel, so each looks only at the writes added after this count.
    const size_t before = channel->write_count();
    const auto message = pattern(row.size);
    ASSERT_TRUE(send(offer, message));
    auto written = channel->written();
    ASSERT_EQ(written.size() - before, row.fragments.size());
    for (size_t i = 0; i < row.fragments.size(); ++i) {
      const auto& fragment = written[before + i];
      EXPECT_EQ(fragment[0], row.fragments[i].first);
      // The header comes on top of the payload, so a full fragment is 60001 bytes on the channel.
      EXPECT_EQ(fragment.size(), 1 + row.fragments[i].second);
    }
    auto got = next(answer);
    ASSERT_TRUE(got && *got) << describe(got);
    EXPECT_EQ((*got)->to_vector(), message);
  }
  // And the other way round.
  ASSERT_TRUE(send(answer, bytes_of("back")));
  EXPECT_EQ(describe(next(offer)), "back");
}

TEST_F(WebRtcStreamTest, MalformedFragmentsEndTheReceiveAndCloseThePeer) {
  // The kind is compared only when the receive fails, so its value in the last row, which ends
  // without an error, has no effect.
  struct Row {
    std::vector<std::vector<uint8_t>> messages;
    std::string expected;
    ErrorKind kind;
  } rows[] = {
      {{{1}}, "error: WebRTC FRAG_MORE fragment carries no payload", ErrorKind::InvalidData},
      {{{2, 'x'}}, "error: WebRTC fragment header 2 is neither FRAG_END nor FRAG_MORE", ErrorKind::InvalidData},
      {{{1, 'a'}, {255}}, "error: WebRTC fragment header 255 is neither FRAG_END nor FRAG_MORE", ErrorKind::InvalidData},
      {{{}}, "end", ErrorKind::General},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    // Every row needs its own pair, since each of these receives closes the peer.
    auto [offer, answer] = open_pair();
    for (const auto& message : row.messages) channel_of(offer)->deliver(message);
    auto got = next(offer);
    EXPECT_EQ(describe(got), row.expected);
    if (!got) {
      EXPECT_EQ(got.error().kind, row.kind);
    }
    // The third row leaves a valid first fragment behind; the failing receive must drop it.
    EXPECT_TRUE(offer.receive_state->reassembly.empty());
    // Closing goes on in the background after the receive has returned, so it has to be waited
    // for. This holds for the plain end too.
    EXPECT_TRUE(wait_closed(fake_peer(offer)));
  }
  EXPECT_TRUE(logged("WebRTC data channel ended (reset or empty message)"));
}

TEST_F(WebRtcStreamTest, EmptyEndFragmentClosesAReassembledMessage) {
  auto [offer, answer] = open_pair();
  auto channel = channel_of(offer);
  channel->deliver({1, 'a', 'b'});
  channel->deliver({1, 'c'});
  // The first bare header completes "abc" without adding a byte. The second finds nothing pending
  // and is therefore an empty message of its own.
  channel->deliver({0});
  channel->deliver({0});
  EXPECT_EQ(describe(next(offer)), "abc");
  EXPECT_EQ(describe(next(offer)), "");  // an empty message, not the end
  ASSERT_TRUE(send(offer, bytes_of("still open")));
}

TEST_F(WebRtcStreamTest, ReassemblyStopsExactlyAtMaxFrameSize) {
  auto [offer, answer] = open_pair();
  // The limit is an atomic shared with the stream, so a change applies to a session that is
  // already open.
  offer.max_frame_size->store(100);
  auto channel = channel_of(offer);
  // The size counts payload only, as the limit does: 60 + 40 is accepted at exactly 100 although
  // 102 bytes crossed the channel, while 60 + 41 is refused.
  auto fragment = [](uint8_t header, size_t size) {
    std::vector<uint8_t> bytes(size + 1, 'x');
    bytes[0] = header;
    return bytes;
  };
  channel->deliver(fragment(1, 60));
  channel->deliver(fragment(0, 40));
  auto exact = next(offer);
  ASSERT_TRUE(exact && *exact) << describe(exact);
  EXPECT_EQ((*exact)->size(), 100u);

  channel->deliver(fragment(1, 60));
  channel->deliver(fragment(0, 41));
  auto over = next(offer);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "WebRTC reassembled message exceeded maximum frame size");
  EXPECT_EQ(over.error().kind, ErrorKind::InvalidData);
  EXPECT_TRUE(offer.receive_state->reassembly.empty());
  EXPECT_TRUE(wait_closed(fake_peer(offer)));

  // A single fragment over the limit is refused before it is kept.
  auto [second, other] = open_pair();
  second.max_frame_size->store(10);
  channel_of(second)->deliver(fragment(0, 11));
  EXPECT_EQ(describe(next(second)), "error: WebRTC reassembled message exceeded maximum frame size");
}

// Without a set limit a message is held up to what a TCP frame may carry,
// the edge included, and refused one byte past it; a peer's fragments cost
// at most four times their bytes and a mebibyte while they are put together.
TEST_F(WebRtcStreamTest, ByDefaultAMessageIsHeldUpToATcpFrame) {
  constexpr size_t kMiB = size_t{1} << 20;
  for (const size_t size : {kMaxServerMessage, kMaxServerMessage + 1}) {
    SCOPED_TRACE(size);
    auto [offer, answer] = open_pair();
    auto channel = channel_of(offer);
    // The baseline is taken once the pair is open, so the difference covers only the fragments and
    // their reassembly.
    const size_t before = test_support::heap_in_use();
    test_support::reset_heap_peak();
    for (size_t at = 0; at < size; at += kWebRtcFragmentPayload) {
      const size_t length = std::min(kWebRtcFragmentPayload, size - at);
      std::vector<uint8_t> fragment(1 + length, static_cast<uint8_t>(at / kWebRtcFragmentPayload));
      // Only the fragment that reaches the full size is marked as the end. The fill value changes
      // from one fragment to the next, and the first byte is then overwritten by the header.
      fragment[0] = at + length < size ? FRAG_MORE : FRAG_END;
      // Moved rather than copied, so the test's own buffer does not add to the measured peak.
      channel->deliver(std::move(fragment));
    }
    auto got = next(offer);
    // All fragments were queued before the receive began, so the peak includes both the waiting
    // fragments and the message being built. The bound holds for the refused message as well.
    EXPECT_LE(test_support::heap_peak() - before, 4 * size + kMiB);
    if (size == kMaxServerMessage) {
      ASSERT_TRUE(got && *got) << describe(got);
      EXPECT_EQ((*got)->size(), size);
    } else {
      EXPECT_EQ(describe(got), "error: WebRTC reassembled message exceeded maximum frame size");
      EXPECT_TRUE(offer.receive_state->reassembly.empty());
    }
  }
}

TEST_F(WebRtcStreamTest, ReceiveOnAFailedSessionFailsAtOnce) {
  auto [offer, answer] = open_pair();
  run(fake_peer(offer)->emit_state(PeerConnectionState::Failed));
  auto got = next(offer);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "WebRTC connection closed: failed");
  EXPECT_EQ(got.error().kind, ErrorKind::Other);
  // The failed receive closed the peer, which reports "closed" in its turn.
  auto sent = send(offer, bytes_of("x"));
  ASSERT_FALSE(sent);
  // Only the prefix is compared, because the reason may be "failed" or already "closed", depending
  // on how far the closing has got.
  EXPECT_TRUE(sent.error().message.starts_with("WebRTC connection closed: ")) << sent.error().message;
}

TEST_F(WebRtcStreamTest, ASendWaitsForTheChannelToOpenWithinItsTimeout) {
  // The 500 is the send time-out in milliseconds; the wait for the channel to open counts against
  // it.
  auto lonely = connect("", 500);  // nobody answers
  ASSERT_TRUE(lonely);
  const auto began = std::chrono::steady_clock::now();
  auto sent = send(*lonely, bytes_of("x"));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "WebRTC connect timeout");
  EXPECT_EQ(sent.error().kind, ErrorKind::TimedOut);
  // The lower bound shows that the send really waited. It stays 50 ms below the time-out to leave
  // room for timer differences.
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(450));

  // Without a time-out the send waits until the answer opens the channel.
  auto patient = connect("", 0);
  ASSERT_TRUE(patient);
  // Started without waiting for its result, since it can finish only after the answer below has
  // been made.
  auto pending = start(webrtc_stream_send(*patient, bytes_of("late")));
  auto answer = connect(*patient->local_endpoint);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(pending.get());
  EXPECT_EQ(describe(next(*answer)), "late");
}

TEST_F(WebRtcStreamTest, AStuckWriteTimesOutAndKeepsTheGateUntilThePeerHasClosed) {
  auto [offer, answer] = open_pair(500);
  auto channel = channel_of(offer);
  auto peer = fake_peer(offer);
  // Keeps the close from finishing, which stretches the time between the time-out and the end of
  // the close so that the gate can be looked at in between.
  peer->hold_close();
  channel->stall_writes_after(0);
  const auto big = pattern(1000);
  auto stuck = start(webrtc_stream_send(offer, big));
  // This send never reaches the channel. Its error names the gate, which tells it apart from the
  // write that is stuck.
  auto behind = start(webrtc_stream_send(offer, bytes_of("second")));
  auto stuck_result = stuck.get();
  ASSERT_FALSE(stuck_result);
  EXPECT_EQ(stuck_result.error().message, "WebRTC send timeout");
  EXPECT_EQ(stuck_result.error().kind, ErrorKind::TimedOut);
  auto behind_result = behind.get();
  ASSERT_FALSE(behind_result);
  EXPECT_EQ(behind_result.error().message, "WebRTC send gate timeout");
  EXPECT_EQ(behind_result.error().kind, ErrorKind::TimedOut);

  // A send without a time-out waits at the gate until the close has finished.
  offer.send_timeout_ms = 0;
  auto waiting = start(webrtc_stream_send(offer, bytes_of("third")));
  // Had it passed the gate now, it would stall in the write; it meets the
  // closed state only because it waited for the close.
  EXPECT_EQ(offer.send_gate->available(), 0u);
  peer->release_close();
  auto third = waiting.get();
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().message, "WebRTC connection closed: closed");
  EXPECT_TRUE(peer->closed());
  // The permit came back when the close ended, and the third send returned it again after meeting
  // the closed state.
  EXPECT_EQ(offer.send_gate->available(), 1u);
}

TEST_F(WebRtcStreamTest, AWriteErrorAfterAFragmentClosesThePeerButNotBefore) {
  auto [offer, answer] = open_pair();
  auto channel = channel_of(offer);
  // No write gets through, so the far end holds no part of a message. The peer can stay open and
  // the gate is returned.
  channel->fail_writes_after(0);
  auto first = send(offer, bytes_of("x"));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "fake write failure");
  EXPECT_EQ(fake_peer(offer)->close_calls(), 0);
  EXPECT_EQ(offer.send_gate->available(), 1u);

  // One write passes now, and 60001 bytes need two. The far end is left with half a message that
  // nothing can complete, so the peer has to be closed.
  channel->fail_writes_after(1);
  auto second = send(offer, pattern(60001));
  ASSERT_FALSE(second);
  EXPECT_TRUE(wait_closed(fake_peer(offer)));
  EXPECT_TRUE(wait_gate_back(offer.send_gate));
  EXPECT_EQ(offer.send_gate->available(), 1u);

  // The span has a null pointer behind it, so the length must be refused before any byte is read.
  // It goes through the answer because the offer's peer is closed by now.
  auto overflow = send(answer, std::span<const uint8_t>(static_cast<const uint8_t*>(nullptr), kWebRtcMaxFrameSize + 1));
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().message, "Overflow");
  EXPECT_EQ(overflow.error().kind, ErrorKind::InvalidInput);
}

TEST_F(WebRtcStreamTest, AReceiveAbandonedAtItsDeadlineLosesNothing) {
  auto [offer, answer] = open_pair();
  auto channel = channel_of(offer);
  channel->deliver({1, 'a', 'b'});
  Stream stream(offer);
  // Running out of time is reported as an end without an error. The two bytes received so far stay
  // in the stream's shared receive state, not in the abandoned call, so the next receive adds "c"
  // to them.
  auto first = run(stream_next_timeout(stream, 100));
  EXPECT_EQ(describe(first), "end");
  channel->deliver({0, 'c'});
  EXPECT_EQ(describe(run(stream_next_timeout(stream, 20000))), "abc");
}

TEST_F(WebRtcStreamTest, StreamsCarrySealedFramesBetweenTwoPeers) {
  auto [offer_parts, answer_parts] = open_pair();
  Stream left(offer_parts);
  Stream right(answer_parts);
  ASSERT_NE(left.webrtc(), nullptr);
  SessionKey key{};
  key.fill(7);
  auto sealer = FrameSealing::symmetric(key);
  auto opener = FrameSealing::symmetric(key);
  // The second text is longer than one fragment, so its sealed frame must be cut and put together
  // again before it can be opened. The empty text checks that a frame without content survives the
  // trip.
  for (const std::string& text : std::vector<std::string>{"hello", std::string(70000, 'z'), std::string()}) {
    auto sealed = sealer.encrypt_frame(bytes_of(text));
    ASSERT_TRUE(run(stream_send_bytes(left, sealed.span())));
    auto got = run(stream_next(right));
    ASSERT_TRUE(got && *got) << describe(got);
    // Decrypts in place, so the comparison below reads the opened text from the same frame.
    ASSERT_TRUE(opener.decrypt_frame(**got));
    EXPECT_EQ((*got)->view(), text);
  }
}

TEST_F(WebRtcStreamTest, ConnectTcpTakesTheWebRtcRoadForAnEndpointText) {
  auto offer = run(connect_tcp("webrtc://", 5000));
  ASSERT_TRUE(offer) << offer.error().message;
  ASSERT_NE(offer->webrtc(), nullptr);
  auto answer = run(connect_tcp(*offer->webrtc()->local_endpoint, 5000));
  ASSERT_TRUE(answer) << answer.error().message;
  // The answering end sends first, without waiting for anything from the offerer.
  ASSERT_TRUE(run(stream_send_bytes(*answer, bytes_of("over webrtc"))));
  EXPECT_EQ(describe(run(stream_next(*offer))), "over webrtc");
  EXPECT_TRUE(fake_peer(*offer->webrtc())->settings().remote_endpoint_given);
}

TEST_F(WebRtcStreamTest, DroppingOneHolderOfACachedSessionKeepsTheOthersPeerOpen) {
  auto offer = connect("");
  ASSERT_TRUE(offer);
  auto first = connect(*offer->local_endpoint);
  auto second = connect(*offer->local_endpoint);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->peer_connection, second->peer_connection);
  auto peer = fake_peer(*first);
  // Held in an optional so that this holder can be dropped at a chosen moment while the other
  // lives on.
  auto held = std::make_optional<Stream>(*first);
  Stream kept(*second);
  held.reset();
  ASSERT_TRUE(run(stream_send_bytes(kept, bytes_of("still here"))));
  Stream offer_stream(*offer);
  EXPECT_EQ(describe(run(stream_next(offer_stream))), "still here");
  // The message has gone through after the first holder was dropped; this also rules out a close
  // that was started but not yet noticed.
  EXPECT_EQ(peer->close_calls(), 0);
  { Stream gone = std::move(kept); }
  // The plain stream values first and second are still in scope here, so it is the Stream wrappers
  // that count as holders. The peer closes when the last of them goes.
  EXPECT_TRUE(wait_closed(peer));
}

TEST_F(WebRtcStreamTest, WithoutARuntimeNothingConnectsAndNothingIsClosed) {
  auto [offer, answer] = open_pair();
  auto peer = fake_peer(offer);
  // Taken away only after the pair is open, so the closing calls below act on a real peer but find
  // no runtime to run on.
  webrtc_settings().runtime = [] { return static_cast<WebRtcRuntime*>(nullptr); };
  auto refused = connect("");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "WebRTC I/O runtime unavailable");
  close_peer_in_background(peer);
  { Stream dropped(offer); }
  // Starts with no permits, as if a failed send had passed its permit to the close. Without a
  // runtime no close will run, so the permit must be returned at once or the next sender would
  // wait forever.
  auto gate = std::make_shared<AsyncSemaphore>(0);
  close_peer_keeping_gate(peer, gate, 1);
  EXPECT_EQ(gate->available(), 1u);  // handed back at once
  EXPECT_EQ(peer->close_calls(), 0);
}

TEST_F(WebRtcStreamTest, ACallerWhoGivesUpLeavesAPeerThatIsClosedOnceTheSetUpEnds) {
  // Holds the creation of the peer back, so the 50 ms deadline passes while the set-up is still
  // under way.
  stack_->hold_create();
  auto given_up = run([]() -> asio::awaitable<Status> {
    auto connected = co_await timeout_ms(50, webrtc_stream_connect("", 5000, false));
    if (connected) co_return Status{};
    co_return std::unexpected(connected.error());
  }());
  ASSERT_FALSE(given_up);
  EXPECT_EQ(given_up.error().kind, ErrorKind::TimedOut);
  // The set-up goes on although its caller has left, and now makes a peer that nobody will take.
  stack_->release_create();
  // The peer list may still be empty right after the release, so the test waits for the creation
  // signal before it reads the first peer.
  ASSERT_TRUE(run([](std::shared_ptr<FakeStack> stack) -> asio::awaitable<Status> {
    co_return co_await timeout_ms(20000, stack->created_signal.acquire());
  }(stack_)));
  auto peer = stack_->peers().at(0);
  EXPECT_TRUE(wait_closed(peer));
  auto entries = run([]() -> asio::awaitable<std::vector<WebRtcSessionEntry>> {
    auto& sessions = WEBRTC_SESSIONS();
    auto guard = co_await sessions.lock.lock();
    std::vector<WebRtcSessionEntry> all;
    for (auto& [key, entry] : sessions.entries) all.push_back(entry);
    co_return all;
  }());
  // The entry may already be gone when the map is read, and that is accepted. If it is still there
  // it must be marked as abandoned, which keeps a later connect from reusing the session.
  for (const auto& entry : entries) {
    if (entry.stream.peer_connection == peer) {
      EXPECT_TRUE(entry.stream.claim->abandoned.load());
    }
  }
}

}  // namespace
}  // namespace zev_common
