/*
 * Turns an endpoint text into a WebRTC stream, and keeps the session table and the claim counts
 * right while several callers may want the same session. A connect call spawns the set-up on the
 * WebRTC runtime; the set-up looks for a cached answer, makes and wires a peer connection,
 * negotiates, then registers the stream under the table's lock. The stream travels back inside a
 * handoff through a channel. Its claim record, shared with the cached entry, counts the handoffs
 * in flight, so a peer that nobody took is closed while one in use is left open.
 */
#include "zev_common/webrtc/webrtc_setup.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <nlohmann/json.hpp>

#include "zev_common/config/options.h"
#include "zev_common/logger.h"
#include "zev_common/webrtc/ice_server_list.h"
#include "zev_common/webrtc/webrtc_endpoint.h"
#include "zev_common/webrtc/webrtc_handlers.h"
#include "zev_common/webrtc/webrtc_sessions.h"

namespace zev_common {
namespace {

// Guards the pointer that installed_stack() returns by reference; both accessors of the stack take
// it before touching that pointer.
std::mutex& stack_lock() {
  static std::mutex lock;
  return lock;
}
std::shared_ptr<WebRtcStack>& installed_stack() {
  static std::shared_ptr<WebRtcStack> stack;
  return stack;
}

const char* flag_text(bool value) { return value ? "true" : "false"; }

// Closes a peer connection that the set-up made and gives up on; the close's
// own error does not replace the one that made it give up.
asio::awaitable<Error> close_and_fail(std::shared_ptr<PeerConnection> peer, Error error) {
  (void)co_await peer->close();
  co_return error;
}

// The peer's offer that an endpoint text carries, and its fingerprint; no description for the
// empty text (or "webrtc://" alone), which makes an offer of our own.
struct SetupRemoteOffer {
  // Its presence decides the role: without a description the set-up offers, with one it answers.
  std::optional<SessionDescription> description;
  std::string fingerprint;
};

// Both "" and a text that decodes to nothing succeed with no description. A text that carries a
// description must also yield a fingerprint, because the answering side's session key is built
// from it.
Result<SetupRemoteOffer> read_setup_remote_offer(const std::string& endpoint) {
  SetupRemoteOffer remote;
  if (!endpoint.empty()) {
    auto decoded = decode_webrtc_endpoint(endpoint);
    if (!decoded) return std::unexpected(decoded.error());
    if (!decoded->empty()) {
      auto description = read_endpoint_description(*decoded);
      if (!description) return std::unexpected(description.error());
      auto fingerprint = sdp_fingerprint(description->sdp);
      if (!fingerprint) return std::unexpected(fingerprint.error());
      // The fingerprint is read from the SDP above, before the description is moved out here.
      remote.description = std::move(*description);
      remote.fingerprint = std::move(*fingerprint);
    }
  }
  return remote;
}

// The session made before for the same remote offer, when it may be handed out again; none
// when there is none to hand out.
asio::awaitable<std::optional<Result<WebRtcStream>>> cached_setup_answer(WebRtcSessions& sessions,
                                                                         std::string remote_fingerprint,
                                                                         bool relay_only) {
  // There are three outcomes: no value sends the caller on to make a new peer, an error ends the
  // set-up, and a stream is handed out as it is.
  auto guard = co_await sessions.lock.lock();
  if (!guard) co_return fail(ErrorKind::Other, "WebRTC set-up cancelled");
  auto it = sessions.entries.find("answer:" + remote_fingerprint);
  if (it != sessions.entries.end()) {
    if (webrtc_session_usable(it->second, relay_only)) {
      WebRtcStream cached = it->second.stream;
      // Counted under the same lock hold as the usability check. The task that abandons a peer
      // rechecks this count under that lock, so it either sees this claim and leaves the peer
      // open, or has already marked the entry unusable.
      cached.claim->pending.fetch_add(1);
      guard.unlock();
      ZEV_DEBUG(kLogWebrtc, "Start webrtc with cached peer");
      co_return cached;
    }
    // The entry stays in the table; registering the new stream later overwrites it under the same
    // key. For example, an entry made with relay_only false is passed over when true is wanted.
    ZEV_DEBUG(kLogWebrtc, "Ignoring cached webrtc peer (relay_only {}, wanted {})", flag_text(it->second.relay_only),
              flag_text(relay_only));
  }
  co_return std::nullopt;
}

// The peer connection's settings, from the options that shape it.
PeerConnectionSettings setup_peer_settings(bool remote_endpoint_given, bool relay_only) {
  PeerConnectionSettings settings;
  settings.keep_candidate_address = keep_candidate_address;
  settings.detach_data_channels = true;
  settings.remote_endpoint_given = remote_endpoint_given;
  // The flag is process-wide, so this affects associations started later by other peers too. Only
  // the exact value "Y" stores false and keeps congestion control; "N" or "y" stores true.
  webrtc_congestion_control_off().store(config::get_option("allow-webrtc-congestion-control") != "Y");
  settings.ice_servers = parse_ice_servers(config::get_option("ice-servers"));
  settings.ice_transport_policy = relay_only ? IceTransportPolicy::Relay : IceTransportPolicy::All;
  return settings;
}

// What the peer connection's handlers share with the stream.
struct SetupWiring {
  std::shared_ptr<ChannelSlot> channel_slot;
  // Shared with the state-change handler and read by webrtc_session_usable, which stops a cached
  // session from being handed out once it is true.
  std::shared_ptr<std::atomic<bool>> disconnected;
};

// Hooks the peer connection's candidates, data channel and state up. The offering side makes
// the data channel; the answering side holds a placeholder until the peer's arrives.
asio::awaitable<Result<SetupWiring>> wire_setup_peer(WebRtcStack& stack, std::shared_ptr<PeerConnection> peer,
                                                     CandidateSender candidate_sender, ConnStateWriter state_writer,
                                                     bool offerer) {
  // Handlers are registered before negotiation starts, since setting the local description is what
  // begins candidate gathering, and early candidates or state changes would otherwise find no
  // handler.
  peer->on_local_candidate(handle_local_candidate(std::move(candidate_sender)));

  std::shared_ptr<DataChannel> channel;
  if (offerer) {
    // The channel has to exist before create_offer runs, as an offer made without one would have
    // no data section for the peer to answer.
    auto made = co_await peer->create_data_channel("bootstrap");
    // The peer is closed here on failure, so the caller just passes the error on.
    if (!made) co_return std::unexpected(co_await close_and_fail(peer, made.error()));
    channel = std::move(*made);
    channel->on_open(handle_local_channel_open(state_writer));
  } else {
    channel = stack.placeholder_channel();
  }
  // The slot is shared by the handlers and the stream, so a channel put in it later is seen by
  // holders of the stream without rebuilding it.
  auto channel_slot = std::make_shared<ChannelSlot>();
  channel_slot->set(channel);
  if (!offerer) {
    peer->on_data_channel(handle_remote_channel(state_writer, channel_slot, std::make_shared<std::atomic<bool>>(false)));
  }
  auto disconnected = std::make_shared<std::atomic<bool>>(false);
  peer->on_state_change(handle_peer_state_change(channel_slot, state_writer, peer, disconnected));
  co_return SetupWiring{channel_slot, disconnected};
}

// Our side's endpoint text, and the fingerprint the session is known by.
struct SetupLocalEndpoint {
  std::string endpoint;
  std::string fingerprint;
};

// The offering side: our offer becomes the local description; the session goes by our own
// fingerprint.
asio::awaitable<Result<SetupLocalEndpoint>> make_setup_offer(std::shared_ptr<PeerConnection> peer, bool relay_only) {
  // Each step runs only if the one before succeeded, and the first error lands in `failure`.
  // Closing the peer is left to the caller, which does it for both roles in one place.
  SetupLocalEndpoint local;
  std::optional<Error> failure;
  auto offer = co_await peer->create_offer();
  if (!offer) {
    failure = offer.error();
  } else if (auto text = encode_webrtc_endpoint(offer->type, offer->sdp, relay_only); !text) {
    // The text is encoded before the local description is set, so candidates gathered after that
    // are not in it; they go through the candidate queue.
    failure = text.error();
  } else if (auto set = co_await peer->set_local_description(*offer); !set) {
    failure = set.error();
  } else {
    local.endpoint = std::move(*text);
    ZEV_DEBUG(kLogWebrtc, "local offer SDP built ({} bytes, endpoint {} bytes)", offer->sdp.size(),
              local.endpoint.size());
    if (auto own = sdp_fingerprint(offer->sdp); !own) {
      failure = own.error();
    } else {
      local.fingerprint = std::move(*own);
      ZEV_DEBUG(kLogWebrtc, "Start webrtc with local key: {}", local.fingerprint);
    }
  }
  if (failure) co_return std::unexpected(std::move(*failure));
  co_return local;
}

// The answering side: the peer's offer becomes the remote description and our answer the local
// one; the session goes by the offer's fingerprint.
asio::awaitable<Result<SetupLocalEndpoint>> make_setup_answer(std::shared_ptr<PeerConnection> peer,
                                                              SessionDescription remote,
                                                              std::string remote_fingerprint, bool relay_only) {
  // The remote description must be set first, because an answer can only be made against an offer
  // already applied. As on the offering side, the first error is kept and the caller closes the
  // peer.
  SetupLocalEndpoint local;
  std::optional<Error> failure;
  const size_t remote_size = remote.sdp.size();
  if (auto set = co_await peer->set_remote_description(remote); !set) {
    failure = set.error();
  } else if (auto answer = co_await peer->create_answer(); !answer) {
    failure = answer.error();
  } else if (auto text = encode_webrtc_endpoint(answer->type, answer->sdp, relay_only); !text) {
    failure = text.error();
  } else if (auto local_set = co_await peer->set_local_description(*answer); !local_set) {
    failure = local_set.error();
  } else {
    local.endpoint = std::move(*text);
    ZEV_DEBUG(kLogWebrtc, "remote offer SDP received ({} bytes), local answer endpoint {} bytes", remote_size,
              local.endpoint.size());
    // Using the offer's fingerprint rather than our own lets a second set-up for the same offer
    // find this session under the same "answer:" key.
    local.fingerprint = remote_fingerprint;
    ZEV_DEBUG(kLogWebrtc, "Start webrtc with remote key: {}", local.fingerprint);
  }
  if (failure) co_return std::unexpected(std::move(*failure));
  co_return local;
}

// Files the new stream under its session key and hands it out, unless a usable session got
// there first: that one is handed out instead, and the new peer closed.
asio::awaitable<Result<WebRtcStream>> register_setup_stream(WebRtcSessions& sessions, WebRtcStream stream,
                                                            bool offerer, bool relay_only) {
  std::shared_ptr<PeerConnection> peer = stream.peer_connection;
  // With fingerprint F the key is "offer:F" for the offering side and "answer:F" for the answering
  // side, so the two roles never share an entry.
  const std::string session_key = std::string(offerer ? "offer" : "answer") + ":" + stream.session_fingerprint;
  auto guard = co_await sessions.lock.lock();
  if (!guard) {
    // Nobody will take this stream: its peer goes with it.
    close_peer_in_background(peer);
    co_return fail(ErrorKind::Other, "WebRTC set-up cancelled");
  }
  // Looked up again because the lock was free during negotiation: two set-ups for one offer can
  // both miss the cache at the start, and the second to arrive here takes the first one's stream
  // and closes its own peer.
  auto it = sessions.entries.find(session_key);
  if (it != sessions.entries.end() && webrtc_session_usable(it->second, relay_only)) {
    WebRtcStream cached = it->second.stream;
    cached.claim->pending.fetch_add(1);
    guard.unlock();
    close_peer_in_background(peer);
    co_return cached;
  }
  // Replaces an entry that is no longer usable. The table keeps a copy of the stream that shares
  // its claim record with the one returned, so claims through either are counted together.
  sessions.entries.insert_or_assign(session_key, WebRtcSessionEntry{stream, relay_only});
  // Raised before the lock is released, so that no other task can find the new entry while its
  // claim is still uncounted.
  stream.claim->pending.fetch_add(1);
  guard.unlock();
  co_return stream;
}

}  // namespace

// Starts as false, and each set-up that goes on to make a peer connection stores the current
// option in it.
std::atomic<bool>& webrtc_congestion_control_off() {
  static std::atomic<bool> off{false};
  return off;
}

void set_webrtc_stack(std::shared_ptr<WebRtcStack> stack) {
  std::lock_guard guard(stack_lock());
  installed_stack() = std::move(stack);
}

// Returns its own reference, so a set-up already under way keeps its stack alive when another is
// installed.
std::shared_ptr<WebRtcStack> webrtc_stack() {
  std::lock_guard guard(stack_lock());
  return installed_stack();
}

asio::awaitable<Result<WebRtcStream>> webrtc_stream_setup(std::string endpoint, uint64_t send_timeout_ms,
                                                          bool relay_only) {
  ZEV_DEBUG(kLogWebrtc, "New webrtc stream (remote endpoint: {} bytes)", endpoint.size());
  auto remote = read_setup_remote_offer(endpoint);
  if (!remote) co_return std::unexpected(remote.error());
  const bool offerer = !remote->description;
  auto& sessions = WEBRTC_SESSIONS();

  // An offer of our own has no remote fingerprint to look up, so only the answering side tries the
  // cache before making a peer.
  if (!offerer) {
    auto cached = co_await cached_setup_answer(sessions, remote->fingerprint, relay_only);
    if (cached) co_return std::move(*cached);
  }

  PeerConnectionSettings settings = setup_peer_settings(!endpoint.empty(), relay_only);

  auto [candidate_sender, candidate_receiver] = make_candidate_queue();
  auto [state_writer, state_reader] = make_conn_state();

  auto stack = webrtc_stack();
  if (!stack) co_return fail(ErrorKind::Other, "no WebRTC transport in this build");
  auto created = co_await stack->create_peer_connection(std::move(settings));
  if (!created) co_return std::unexpected(created.error());
  std::shared_ptr<PeerConnection> peer = std::move(*created);

  auto wired = co_await wire_setup_peer(*stack, peer, std::move(candidate_sender), state_writer, offerer);
  // No close here: the wiring step has already closed the peer when it fails.
  if (!wired) co_return std::unexpected(wired.error());

  Result<SetupLocalEndpoint> negotiated;
  if (offerer) {
    negotiated = co_await make_setup_offer(peer, relay_only);
  } else {
    negotiated = co_await make_setup_answer(peer, *remote->description, remote->fingerprint, relay_only);
  }
  if (!negotiated) co_return std::unexpected(co_await close_and_fail(peer, std::move(negotiated.error())));
  std::string local_endpoint = std::move(negotiated->endpoint);

  // Only a warning, and the set-up goes on with the full text: 1024 bytes passes silently, 1025 is
  // logged.
  if (local_endpoint.size() > kWebRtcEndpointUdpBudget)
    ZEV_WARN(kLogWebrtc,
             "WebRTC endpoint is {} bytes, over the {} byte UDP budget; a peer reached over UDP may never receive it",
             local_endpoint.size(), kWebRtcEndpointUdpBudget);

  WebRtcStream stream;
  stream.session_fingerprint = std::move(negotiated->fingerprint);
  stream.peer_connection = peer;
  stream.channel_slot = wired->channel_slot;
  stream.state = std::move(state_reader);
  // A mutex cannot be moved, so the pair is built in place and the receiver is then moved in
  // beside it.
  stream.candidate_queue = std::make_shared<std::pair<std::mutex, CandidateReceiver>>();
  stream.candidate_queue->second = std::move(candidate_receiver);
  stream.detached_channel = std::make_shared<DetachedSlot>();
  stream.send_gate = std::make_shared<AsyncSemaphore>(1);
  stream.receive_state = std::make_shared<ReceiveState>();
  stream.claim = std::make_shared<ClaimRecord>();
  stream.local_endpoint = std::make_shared<const std::string>(std::move(local_endpoint));
  stream.disconnected = wired->disconnected;
  stream.max_frame_size = std::make_shared<std::atomic<size_t>>(kWebRtcMaxFrameSize);
  stream.send_timeout_ms = send_timeout_ms;
  stream.relay_only = relay_only;

  co_return co_await register_setup_stream(sessions, std::move(stream), offerer, relay_only);
}

asio::awaitable<Status> webrtc_stream_take_answer(WebRtcStream& stream, std::string endpoint) {
  // The stream reference is read only here, before the first suspension; afterwards the local
  // pointer keeps the connection alive.
  std::shared_ptr<PeerConnection> peer = stream.peer_connection;
  auto decoded = decode_webrtc_endpoint(endpoint);
  if (!decoded) co_return std::unexpected(decoded.error());
  auto description = read_endpoint_description(*decoded);
  if (!description) co_return std::unexpected(description.error());
  // Checked before the peer connection is touched, so an offer sent back by mistake leaves its
  // state as it was.
  if (description->type != SdpType::Answer)
    co_return fail(ErrorKind::InvalidInput, "WebRTC endpoint does not carry an answer");
  co_return co_await peer->set_remote_description(std::move(*description));
}

asio::awaitable<Status> webrtc_stream_add_candidate(WebRtcStream& stream, std::string candidate_init) {
  std::shared_ptr<PeerConnection> peer = stream.peer_connection;
  // Exceptions are turned off, so malformed JSON gives a discarded value, which is not an object
  // and ends in InvalidInput below.
  const auto init = nlohmann::json::parse(candidate_init, nullptr, false);
  // The order matters: indexing a const JSON object by a missing key is undefined, so `contains`
  // has to come first.
  if (!init.is_object() || !init.contains("candidate") || !init["candidate"].is_string())
    co_return fail(ErrorKind::InvalidInput, "WebRTC candidate is not a candidate-init object");
  std::string attribute = init["candidate"].get<std::string>();
  constexpr std::string_view kPrefix = "candidate:";
  // "candidate:1 1 udp" becomes "1 1 udp", a text without the prefix passes unchanged, and
  // "candidate:" alone becomes the empty end mark.
  if (attribute.starts_with(kPrefix)) attribute.erase(0, kPrefix.size());
  co_return co_await peer->add_remote_candidate(std::move(attribute));
}

WebRtcHandoff::~WebRtcHandoff() {
  // Empty parts mean the stream was taken and its claim already settled, so nothing is left to
  // give back.
  if (!parts || !claim) return;
  // Only the drop from 1 to 0 goes on. With two handoffs pending, the first one dropped takes the
  // count from 2 to 1 and returns, leaving the decision to the other.
  if (claim->pending.fetch_sub(1) != 1 || claim->claimed.load()) return;
  // A destructor cannot await, so the close runs as a separate task. The pointers are passed as
  // parameters because the coroutine outlives this object and needs references of its own.
  spawn_on_runtime([](std::shared_ptr<ClaimRecord> claim,
                      std::shared_ptr<PeerConnection> peer) -> asio::awaitable<void> {
    {
      auto& sessions = WEBRTC_SESSIONS();
      auto guard = co_await sessions.lock.lock();
      if (!guard) co_return;
      // Checked again because a cache lookup may have claimed the session between the decrement
      // above and getting the lock.
      if (claim->pending.load() != 0 || claim->claimed.load()) co_return;
      // Set under the lock, so later lookups reject the entry before the close below has even
      // begun.
      claim->abandoned.store(true);
    }
    if (auto closed = co_await peer->close(); !closed)
      ZEV_DEBUG(kLogWebrtc, "WebRTC close of an abandoned peer failed: {}", closed.error().message);
  }(claim, parts->peer_connection));
}

asio::awaitable<Result<WebRtcStream>> webrtc_stream_connect(std::string endpoint, uint64_t timeout_ms,
                                                            bool relay_only) {
  WebRtcRuntime* runtime = webrtc_settings().runtime();
  if (!runtime) co_return fail("WebRTC I/O runtime unavailable");
  using Outcome = Result<std::shared_ptr<WebRtcHandoff>>;
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, Outcome)>;
  // The result crosses over through a channel rather than the spawn's own
  // completion, so that a caller who stops waiting does not cancel the set-up.
  auto channel = std::make_shared<Channel>(bell_executor(), 1);
  // The arguments are moved into the coroutine's own frame, since it may still be running after
  // this function has gone.
  asio::co_spawn(
      runtime->executor(),
      [](std::string endpoint, uint64_t timeout_ms, bool relay_only) -> asio::awaitable<Outcome> {
        auto stream = co_await webrtc_stream_setup(std::move(endpoint), timeout_ms, relay_only);
        if (!stream) co_return std::unexpected(stream.error());
        auto handoff = std::make_shared<WebRtcHandoff>();
        // Copied before the stream is moved into `parts`, because the move empties the pointer in
        // the source.
        handoff->claim = stream->claim;
        handoff->parts = std::move(*stream);
        co_return handoff;
      }(std::move(endpoint), timeout_ms, relay_only),
      [channel](std::exception_ptr failure, Outcome outcome) {
        // An exception in the set-up becomes an ordinary error, so the waiting caller gets a
        // result either way; one not derived from std::exception reads "unknown failure".
        if (failure) {
          std::string text = "unknown failure";
          try {
            std::rethrow_exception(failure);
          } catch (const std::exception& e) {
            text = e.what();
          } catch (...) {
          }
          outcome = fail("WebRTC setup task failed: " + text);
        }
        // The channel's one buffer slot lets this succeed with no receiver waiting. If the caller
        // has gone, the channel dies with this handler, and the handoff inside it gives up its
        // claim.
        channel->try_send(boost::system::error_code{}, std::move(outcome));
      });
  auto [ec, outcome] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail("WebRTC setup task failed: " + ec.message());
  if (!outcome) co_return std::unexpected(outcome.error());
  auto& handoff = **outcome;
  if (!handoff.parts) co_return fail("WebRTC setup handoff was empty");
  WebRtcStream stream = std::move(*handoff.parts);
  // Moving the stream out leaves the optional engaged, so it is reset; otherwise the handoff's
  // destructor would lower the count a second time.
  handoff.parts.reset();
  // Claimed is set before the count drops. The other way round, a close task could see a count of
  // 0 with no claim and close the peer this caller is about to use.
  stream.claim->claimed.store(true);
  stream.claim->pending.fetch_sub(1);
  co_return stream;
}

}  // namespace zev_common
