/*
 * Drives WebRTC session set-up against a fake stack and checks what each connect leaves behind:
 * the endpoint text, the peer settings, the session map entry, the channel slot and the candidate
 * queue. An empty or bare endpoint text makes an offer, and feeding that offer's local endpoint
 * back into connect makes the answering side. States, channels and candidates are then injected
 * through the fake peer, and their effect is read from the stream, the session map or the captured
 * log. Map keys join the role and the offer's fingerprint, so both ends of a pair can live in one
 * process. The tests at the end cover the I/O runtime, its thread names and its one-time build.
 */
#include "zev_common/webrtc/webrtc_setup.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "webrtc/webrtc_test_support.h"
#include "zev_common/base64.h"
#include "zev_common/webrtc/webrtc_endpoint.h"
#include "zev_common/webrtc/webrtc_handlers.h"

namespace zev_common {
namespace {

using namespace zev_common::testing;

class WebRtcSetupTest : public WebRtcTest {
 protected:
  // Takes a copy of the session map while holding its asynchronous lock, which has to be awaited
  // and so needs a coroutine. The result is a snapshot: a test that changes a session must call
  // this again to see the change.
  std::map<std::string, WebRtcSessionEntry> entries() {
    return run([]() -> asio::awaitable<std::map<std::string, WebRtcSessionEntry>> {
      auto& sessions = WEBRTC_SESSIONS();
      auto guard = co_await sessions.lock.lock();
      co_return sessions.entries;
    }());
  }
};

TEST_F(WebRtcSetupTest, TheOffererMakesABootstrapChannelAndAnOfferWithoutCandidates) {
  // The fake stack ends its SDP lines in a bare LF here, so the CRLF count further down can match
  // only if set-up rewrites the line ends.
  stack_->lf_line_ends = true;
  set_option("ice-servers", "stun:192.0.2.10");
  // Both spellings carry no remote description and therefore take the offering road.
  for (const std::string endpoint : {"", "webrtc://"}) {
    SCOPED_TRACE(endpoint);
    auto offer = connect(endpoint);
    ASSERT_TRUE(offer) << offer.error().message;
    auto peer = fake_peer(*offer);
    ASSERT_EQ(peer->local_channels().size(), 1u);
    EXPECT_EQ(peer->local_channels()[0]->label(), "bootstrap");
    EXPECT_EQ(offer->session_fingerprint, peer->fingerprint());
    EXPECT_EQ(offer->max_frame_size->load(), kMaxServerMessage);
    EXPECT_EQ(offer->send_timeout_ms, 5000u);
    // The flag follows whether the caller passed any text at all, so the bare scheme sets it
    // although there is nothing behind it to decode.
    EXPECT_EQ(peer->settings().remote_endpoint_given, !endpoint.empty());
    EXPECT_EQ(peer->settings().ice_transport_policy, IceTransportPolicy::All);
    ASSERT_EQ(peer->settings().ice_servers.size(), 1u);
    // The option names no port; set-up is expected to fill in 3478.
    EXPECT_EQ(peer->settings().ice_servers[0].urls, std::vector<std::string>{"stun:192.0.2.10:3478"});
    auto json = decode_webrtc_endpoint(*offer->local_endpoint);
    ASSERT_TRUE(json);
    auto description = nlohmann::json::parse(*json);
    EXPECT_EQ(description["ice_policy"], "all");
    EXPECT_EQ(description["type"], "offer");
    const std::string sdp = description["sdp"];
    // Candidates travel separately through the queue. An end-of-candidates line here would tell
    // the far end that none will follow.
    EXPECT_EQ(sdp.find("a=candidate:"), std::string::npos);
    EXPECT_EQ(sdp.find("a=end-of-candidates"), std::string::npos);
    // Each LF is counted, and counted again when a CR stands before it. A text such as "a\nb\r\n"
    // gives 2 and 1, so a single unconverted line fails the comparison.
    size_t lines = 0, crlf = 0;
    for (size_t i = 0; i < sdp.size(); ++i) {
      if (sdp[i] == '\n') {
        ++lines;
        if (i > 0 && sdp[i - 1] == '\r') ++crlf;
      }
    }
    EXPECT_EQ(lines, crlf);
    EXPECT_TRUE(sdp.ends_with("\r\n"));
    EXPECT_EQ(entries().count("offer:" + peer->fingerprint()), 1u);
  }
  EXPECT_TRUE(logged("Start webrtc with local key: sha-256 "));
}

TEST_F(WebRtcSetupTest, BadRemoteTextsFailBeforeAnyPeerConnectionExists) {
  // The rows get a little further each time: scheme, Base64, JSON fields, fingerprint, then the
  // SDP itself. An empty message means the row must fail but its wording is not pinned.
  const std::pair<std::string, std::string> rows[] = {
      {"webrtc:/abc", "Invalid WebRTC endpoint format"},
      {"webrtc://abc", "Failed to decode Base64 SDP"},
      {"webrtc://" + base64_encode(bytes_of(R"({"type":"offer"})")), "missing field `sdp`"},
      {"webrtc://" + base64_encode(bytes_of(R"({"type":"offer","sdp":"v=0\r\n"})")),
       "SDP fingerprint attribute not found"},
      {"webrtc://" + base64_encode(bytes_of(R"({"type":"offer","sdp":"garbage"})")), ""},
  };
  for (const auto& [text, message] : rows) {
    SCOPED_TRACE(text);
    auto stream = connect(text);
    ASSERT_FALSE(stream);
    if (!message.empty()) {
      EXPECT_EQ(stream.error().message, message);
    }
  }
  // The count is still zero after all the rows, which shows the text is checked before the stack
  // is asked for a peer.
  EXPECT_EQ(stack_->created(), 0);

  // A refusal by the stack has to come back as the error of connect itself. The switch is cleared
  // again because the offer below needs a working stack.
  stack_->fail_create = true;
  auto refused = connect("");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "fake peer connection failure");
  stack_->fail_create = false;

  auto offer = connect("");
  ASSERT_TRUE(offer);
  stack_->fail_create_answer = true;
  auto answer = connect(*offer->local_endpoint);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "fake answer failure");
  // By the time the answer step fails, the answerer's peer already exists. It is the newest one in
  // the list, and no caller will ever receive it, so set-up must close it.
  EXPECT_TRUE(stack_->peers().back()->closed());
}

TEST_F(WebRtcSetupTest, TheSameOfferTwiceGivesTheCachedSessionUntilItIsNoLongerUsable) {
  auto offer = connect("");
  ASSERT_TRUE(offer);
  const std::string endpoint = *offer->local_endpoint;
  auto first = connect(endpoint);
  ASSERT_TRUE(first);
  // Taken after the first answer, so a cache hit must leave the count unchanged while a second
  // set-up would raise it.
  const int made = stack_->created();
  auto again = connect(endpoint);
  ASSERT_TRUE(again);
  EXPECT_EQ(stack_->created(), made);
  // Holders of a cached session share the peer, the send gate and the claim, so their sends queue
  // at one gate instead of mixing on the channel.
  EXPECT_EQ(again->peer_connection, first->peer_connection);
  EXPECT_EQ(again->send_gate, first->send_gate);
  EXPECT_EQ(again->claim, first->claim);
  // With both connects returned, no caller is left pending on the claim, and the session stays
  // marked as claimed.
  EXPECT_EQ(first->claim->pending.load(), 0u);
  EXPECT_TRUE(first->claim->claimed.load());
  EXPECT_TRUE(logged("Start webrtc with cached peer"));
  EXPECT_EQ(first->session_fingerprint, offer->session_fingerprint);

  // A relay-only caller does not take a session made for all paths.
  auto relay = connect(endpoint, 5000, true);
  ASSERT_TRUE(relay);
  EXPECT_NE(relay->peer_connection, first->peer_connection);
  EXPECT_EQ(fake_peer(*relay)->settings().ice_transport_policy, IceTransportPolicy::Relay);
  EXPECT_TRUE(logged("Ignoring cached webrtc peer (relay_only false, wanted true)"));
  // The relay session has taken over the entry under the same key, so the relay-only connects
  // below find this one and not the first.
  EXPECT_EQ(entries().at("answer:" + offer->session_fingerprint).stream.peer_connection, relay->peer_connection);
  auto relay_json = decode_webrtc_endpoint(*relay->local_endpoint);
  ASSERT_TRUE(relay_json);
  // An offer writes its policy into the text, as the first test shows; this answer leaves the key
  // out even though its peer is relay-only.
  EXPECT_EQ(relay_json->find("ice_policy"), std::string::npos);

  // Each row makes a cached session unusable in one way only, so a failure points at the condition
  // that was not checked.
  struct Row {
    const char* name;
    std::function<void(WebRtcStream&)> spoil;
  } rows[] = {
      {"disconnected", [](WebRtcStream& s) { s.disconnected->store(true); }},
      {"abandoned", [](WebRtcStream& s) { s.claim->abandoned.store(true); }},
      {"closed", [this](WebRtcStream& s) { run(fake_peer(s)->emit_state(PeerConnectionState::Failed)); }},
  };
  // The first turn picks up the relay session from above, and each later turn the fresh session of
  // the turn before. The count is read after that lookup, so only the connect after the spoiling
  // may add a peer.
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto cached = connect(endpoint, 5000, true);
    ASSERT_TRUE(cached);
    const int before = stack_->created();
    row.spoil(*cached);
    auto fresh = connect(endpoint, 5000, true);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(stack_->created(), before + 1);
    EXPECT_NE(fresh->peer_connection, cached->peer_connection);
  }
}

TEST_F(WebRtcSetupTest, CongestionControlStaysOnOnlyForExactlyY) {
  // The flag says whether congestion control is expected to be off. "y" rules out case folding and
  // "YY" rules out a prefix match; only "Y" leaves it on.
  const std::pair<std::optional<std::string>, bool> rows[] = {
      {std::nullopt, true}, {"", true}, {"y", true}, {"N", true}, {"YY", true}, {"Y", false},
  };
  for (const auto& [value, off] : rows) {
    SCOPED_TRACE(value.value_or("(unset)"));
    // Starts each row from unset options, so the row without a value really tests a missing option
    // and no row sees the value of the one before.
    config::reset_settings_maps();
    if (value) set_option("allow-webrtc-congestion-control", *value);
    auto offer = connect("");
    ASSERT_TRUE(offer);
    EXPECT_EQ(fake_peer(*offer)->congestion_control_off(), off);
  }
}

TEST_F(WebRtcSetupTest, EndpointsOverTheUdpBudgetAreWarnedAboutButStillUsed) {
  // Measures the JSON of an unpadded offer. The sizes below hold only while every offer made here
  // has this same unpadded length.
  auto base = connect("");
  ASSERT_TRUE(base);
  const size_t json_size = decode_webrtc_endpoint(*base->local_endpoint)->size();
  // Padding p adds "a=x-padding:" (12), p bytes and "\r\n" (4 as JSON escapes).
  const auto padded_endpoint = [&](size_t json_target) {
    // The 16 is the fixed cost of the padding line, 12 + 4. The sum is unsigned, so the target
    // must be at least json_size + 16 or it wraps to a huge padding.
    stack_->sdp_padding = json_target - json_size - 16;
    auto offer = connect("");
    EXPECT_TRUE(offer);
    return *offer->local_endpoint;
  };
  EXPECT_EQ(padded_endpoint(759).size(), 1021u);  // 9 + 1012: Base64 lengths step by 4
  // The log is read between the two endpoints, because the longer one adds the very text that must
  // be absent here.
  EXPECT_EQ(log_text().find("byte UDP budget"), std::string::npos);
  // 762 bytes are 254 groups of three, which give 1016 Base64 characters and 1025 with the prefix.
  // Since lengths step from 1021 to 1025, this is the first one over 1024.
  EXPECT_EQ(padded_endpoint(762).size(), 1025u);
  EXPECT_TRUE(logged("WebRTC endpoint is 1025 bytes, over the 1024 byte UDP budget; a peer reached over UDP may "
                     "never receive it"));
}

TEST_F(WebRtcSetupTest, RemoteChannelsMustBeOrderedAndReliableAndOnlyTheFirstIsTaken) {
  // Keeps the fake from connecting the two sides by itself, so the test decides which channels are
  // announced, in which order, and when they open.
  stack_->auto_connect = false;
  auto offer = connect("");
  ASSERT_TRUE(offer);
  auto answer = connect(*offer->local_endpoint);
  ASSERT_TRUE(answer);
  auto peer = fake_peer(*answer);
  auto placeholder = answer->channel_slot->get();

  // The three options are ordering, retransmit limit and lifetime. A limit that is set makes the
  // channel unreliable whatever its value, so a limit of 0 is refused like a lifetime of 100.
  auto unordered = run(peer->announce_remote_channel("u", {false, std::nullopt, std::nullopt}));
  auto no_retransmit = run(peer->announce_remote_channel("r", {true, 0, std::nullopt}));
  auto lifetime = run(peer->announce_remote_channel("l", {true, std::nullopt, 100}));
  EXPECT_EQ(answer->channel_slot->get(), placeholder);
  auto good = run(peer->announce_remote_channel("good", {}));
  EXPECT_EQ(answer->channel_slot->get(), good);
  // This channel meets every condition and is turned away only because the slot is already taken.
  auto extra = run(peer->announce_remote_channel("extra", {}));
  EXPECT_EQ(answer->channel_slot->get(), good);

  const std::string text = log_text();
  EXPECT_NE(text.find("Rejecting WebRTC data channel u: not ordered and fully reliable"), std::string::npos);
  EXPECT_NE(text.find("Rejecting WebRTC data channel r: not ordered and fully reliable"), std::string::npos);
  EXPECT_NE(text.find("Rejecting WebRTC data channel l: not ordered and fully reliable"), std::string::npos);
  EXPECT_NE(text.find("Ignoring extra WebRTC data channel extra"), std::string::npos);
  EXPECT_NE(text.find("Remote data channel good ready"), std::string::npos);

  // Refused channels are closed when they open; the accepted one opens the stream.
  extra->open();
  unordered->open();
  good->open();
  EXPECT_TRUE(wait_open(*answer));
  // Closing is the open handler's work on the runtime.
  for (auto& refused : {extra, unordered}) {
    // The 20 second cap turns a close that never comes into a failed test instead of a hang. The
    // channel is passed as a parameter because a coroutine copies its parameters into its frame,
    // whereas captures would die with the temporary lambda.
    EXPECT_TRUE(run([](std::shared_ptr<FakeChannel> channel) -> asio::awaitable<Status> {
      co_return co_await timeout_ms(20000, channel->closed_signal.acquire());
    }(refused)));
  }
  EXPECT_FALSE(good->is_closed());
}

TEST_F(WebRtcSetupTest, StateChangesDriveTheStreamAndEndTheSession) {
  auto [offer, answer] = open_pair();
  auto peer = fake_peer(answer);
  // A disconnect is not final: the flag goes up, a later Connected clears it, and the stream stays
  // open throughout.
  for (auto state : {PeerConnectionState::Connected, PeerConnectionState::Disconnected}) run(peer->emit_state(state));
  EXPECT_TRUE(answer.disconnected->load());
  run(peer->emit_state(PeerConnectionState::Connected));
  EXPECT_FALSE(answer.disconnected->load());
  EXPECT_EQ(answer.state.current(), WebRtcConnState::open());

  // A receive waiting on a pending stream is woken by the failure.
  stack_->auto_connect = false;
  auto lonely = connect("");
  ASSERT_TRUE(lonely);
  // Started before the failure is emitted, and left waiting because no channel opens here; a
  // receive begun afterwards would not test the wake-up.
  auto waiting = start(webrtc_stream_next(*lonely));
  EXPECT_EQ(entries().count("offer:" + lonely->session_fingerprint), 1u);
  run(fake_peer(*lonely)->emit_state(PeerConnectionState::Failed));
  auto failed = waiting.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "WebRTC connection closed: failed");
  // A failed session leaves the map, so a later connect cannot pick it up.
  EXPECT_EQ(entries().count("offer:" + lonely->session_fingerprint), 0u);
  // The candidate handler was replaced, and with it went the queue's sending end.
  EXPECT_TRUE(lonely->candidate_queue->second.ended());
  const std::string text = log_text();
  EXPECT_NE(text.find("WebRTC session peer connection state: failed"), std::string::npos);
  EXPECT_NE(text.find("WebRTC session closing due to failed"), std::string::npos);
  EXPECT_NE(text.find("WebRTC session removed key: offer:" + lonely->session_fingerprint), std::string::npos);

  // The state holds the latest reason, not the first: the receive above reported "failed", and
  // after this report the text is "closed".
  run(fake_peer(*lonely)->emit_state(PeerConnectionState::Closed));
  EXPECT_EQ(lonely->state.current(), WebRtcConnState::closed("closed"));
}

TEST_F(WebRtcSetupTest, LocalCandidatesReachTheQueueAsCompactCandidateInitJson) {
  stack_->auto_connect = false;
  auto offer = connect("");
  ASSERT_TRUE(offer);
  auto peer = fake_peer(*offer);
  auto& queue = offer->candidate_queue->second;
  run(peer->emit_candidate(std::make_shared<FakeCandidate>("1 1 udp 2130706431 192.0.2.1 50000 typ host")));
  // This candidate cannot be converted, and the next one holds a byte that is not valid UTF-8,
  // which the JSON writer refuses. Both are logged and skipped without ending the queue, as the
  // third candidate arriving below proves.
  run(peer->emit_candidate(std::make_shared<FakeCandidate>(std::unexpected(Error::general("no such candidate")))));
  run(peer->emit_candidate(std::make_shared<FakeCandidate>(std::string("2 1 udp 1 \xff 1 typ host"))));
  run(peer->emit_candidate(std::make_shared<FakeCandidate>("3 1 tcp 1 192.0.2.1 9 typ host")));
  run(peer->emit_candidate(nullptr));  // end of gathering
  run(peer->emit_candidate(std::make_shared<FakeCandidate>("4 1 udp 1 192.0.2.1 1 typ host")));
  EXPECT_EQ(queue.try_next(),
            R"({"candidate":"candidate:1 1 udp 2130706431 192.0.2.1 50000 typ host","sdpMid":"","sdpMLineIndex":0,"usernameFragment":null})");
  EXPECT_EQ(queue.try_next(),
            R"({"candidate":"candidate:3 1 tcp 1 192.0.2.1 9 typ host","sdpMid":"","sdpMLineIndex":0,"usernameFragment":null})");
  // The fourth candidate was emitted after the null that ends gathering and must not appear. The
  // ended() check then tells a finished queue from one that is merely empty for now.
  EXPECT_EQ(queue.try_next(), std::nullopt);
  EXPECT_TRUE(queue.ended());
  const std::string text = log_text();
  EXPECT_NE(text.find("failed to convert local ICE candidate to JSON: no such candidate"), std::string::npos);
  EXPECT_NE(text.find("failed to serialize local ICE candidate: "), std::string::npos);
}

// What the far end's queue gave and its endpoint text reach this side's peer
// connection; anything else is refused before the stack sees it.
TEST_F(WebRtcSetupTest, RemoteCandidatesAndTheAnswerReachThePeerConnection) {
  stack_->auto_connect = false;
  auto offer = connect("");
  ASSERT_TRUE(offer);
  auto answer = connect(*offer->local_endpoint);
  ASSERT_TRUE(answer);
  auto peer = fake_peer(*offer);
  // A leading "candidate:" is stripped and a text without it passes unchanged, so an empty text
  // and a bare prefix both hand over an empty string. A missing field, a number, an array and
  // cut-off JSON are refused.
  struct Row {
    std::string init;
    std::optional<std::string> handed;  // nothing: refused as InvalidInput
  } rows[] = {
      {R"({"candidate":"candidate:1 1 udp 2130706431 192.0.2.1 50000 typ host","sdpMid":"","sdpMLineIndex":0,"usernameFragment":null})",
       "1 1 udp 2130706431 192.0.2.1 50000 typ host"},
      {R"({"candidate":"3 1 tcp 1 192.0.2.1 9 typ host tcptype active"})", "3 1 tcp 1 192.0.2.1 9 typ host tcptype active"},
      {R"({"candidate":""})", ""},
      {R"({"candidate":"candidate:"})", ""},
      {R"({"sdpMid":"0"})", std::nullopt},
      {R"({"candidate":7})", std::nullopt},
      {R"(["candidate:1 1 udp 1 192.0.2.1 1 typ host"])", std::nullopt},
      {R"({"candidate":"candidate:1 1 udp 1 192.0.2.1 1 typ host")", std::nullopt},
  };
  std::vector<std::string> expected;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.init);
    auto added = run(webrtc_stream_add_candidate(*offer, row.init));
    if (row.handed) {
      EXPECT_TRUE(added) << added.error().message;
      expected.push_back(*row.handed);
    } else {
      ASSERT_FALSE(added);
      EXPECT_EQ(added.error().kind, ErrorKind::InvalidInput);
    }
  }
  // Comparing the whole list checks order and count as well, so a refused row that still reached
  // the peer would show up here.
  EXPECT_EQ(peer->remote_candidates(), expected);

  // An offer is no answer; the answerer's text is.
  auto wrong = run(webrtc_stream_take_answer(*offer, *offer->local_endpoint));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "WebRTC endpoint does not carry an answer");
  EXPECT_FALSE(peer->remote_description());
  EXPECT_FALSE(run(webrtc_stream_take_answer(*offer, "webrtc://%%%")));
  ASSERT_TRUE(run(webrtc_stream_take_answer(*offer, *answer->local_endpoint)));
  ASSERT_TRUE(peer->remote_description());
  EXPECT_EQ(peer->remote_description()->type, SdpType::Answer);
  // The endpoint text was written without candidates, so the answerer's own description has to be
  // stripped before the two can be equal.
  EXPECT_EQ(peer->remote_description()->sdp, sdp_without_candidates(fake_peer(*answer)->local_description()->sdp));
}

TEST(WebRtcRuntime, TwoWorkerThreadsNamedWebrtcIo) {
  // Asking for the runtime before the scan makes sure its threads exist.
  ASSERT_NE(WEBRTC_RUNTIME(), nullptr);
  EXPECT_EQ(WEBRTC_RUNTIME()->thread_count(), 2u);
  size_t named = 0;
  // On Linux each entry of this directory is one thread of the process, and its comm file holds
  // the thread name. The count covers the whole process, so a second live runtime using the same
  // name would break it.
  DIR* tasks = opendir("/proc/self/task");
  ASSERT_NE(tasks, nullptr);
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "webrtc-io") ++named;
  }
  closedir(tasks);
  EXPECT_EQ(named, 2u);
  // Work posted to it runs on one of those threads.
  auto name = asio::co_spawn(
                  WEBRTC_RUNTIME()->executor(),
                  []() -> asio::awaitable<std::string> {
                    // Linux thread names take at most 15 characters and a terminating null, so 16
                    // bytes hold any of them.
                    char buffer[16] = {};
                    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
                    co_return std::string(buffer);
                  },
                  asio::use_future)
                  .get();
  EXPECT_EQ(name, "webrtc-io");
}

// The builder fails and counts its calls. The second get must return null from the remembered
// failure without calling the builder again.
TEST_F(WebRtcSetupTest, AFailedRuntimeBuildIsLoggedOnceAndNeverRetried) {
  int builds = 0;
  LazyWebRtcRuntime lazy([&]() -> Result<std::unique_ptr<WebRtcRuntime>> {
    ++builds;
    return fail("no threads left");
  });
  EXPECT_EQ(lazy.get(), nullptr);
  EXPECT_EQ(lazy.get(), nullptr);
  EXPECT_EQ(builds, 1);
  const std::string text = log_text();
  const std::string line = "failed to build the WebRTC I/O runtime: no threads left";
  ASSERT_NE(text.find(line), std::string::npos);
  // The second search starts one character past the first hit, so finding nothing means the line
  // was logged exactly once.
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos);
}

}  // namespace
}  // namespace zev_common
