/*
 * Runs the life of one peer connection: it makes and takes the session descriptions, reports state
 * changes and tears the native objects down. An offerer calls create_offer and later passes in the
 * answer; an answerer must pass in the offer first, since create_answer needs the role chosen
 * there. Data channels made before SCTP is up wait in pending_open_. Teardown swaps the SCTP
 * socket, the DTLS objects and the agent out under their locks and frees them on the GLib loop.
 */
#include "native_peer.h"

#include <openssl/err.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <random>
#include <unordered_map>
#include <utility>

#include "glib_loop.h"
#include "zev_common/logger.h"

namespace webrtc_native {

namespace {

using zev_common::kLogWebrtc;

std::mutex& registry_lock() {
  static std::mutex lock;
  return lock;
}
std::unordered_map<uintptr_t, std::weak_ptr<NativePeer>>& registry() {
  // The map is allocated and never freed, so a callback on a library thread still running at
  // process exit does not find it destroyed.
  static auto* peers = new std::unordered_map<uintptr_t, std::weak_ptr<NativePeer>>();
  return *peers;
}

}  // namespace

// Numbers start at 1, so the 0 that id_ begins with can mean "not registered", and they go up
// under the lock without reuse. The map holds a weak_ptr, so registration alone does not keep a
// peer alive.
uintptr_t register_peer(const std::shared_ptr<NativePeer>& peer) {
  static uintptr_t next = 1;
  std::lock_guard guard(registry_lock());
  uintptr_t id = next++;
  registry()[id] = peer;
  return id;
}
void unregister_peer(uintptr_t id) {
  std::lock_guard guard(registry_lock());
  registry().erase(id);
}
// Gives null both for an unknown number and for a peer already destroyed; otherwise the shared_ptr
// keeps the peer alive while the caller uses it.
std::shared_ptr<NativePeer> find_peer(uintptr_t id) {
  std::lock_guard guard(registry_lock());
  auto it = registry().find(id);
  return it == registry().end() ? nullptr : it->second.lock();
}

// Repeats are dropped, and Closed and Failed are final: after Failed, a later Closed reaches no
// handler. The handler is copied under lock_ and spawned after its release, because it may run at
// once and call back into the peer.
void NativePeer::emit_state(PeerConnectionState state) {
  StateHandler handler;
  {
    std::lock_guard guard(lock_);
    if (state_ == state || state_ == PeerConnectionState::Closed || state_ == PeerConnectionState::Failed) return;
    state_ = state;
    handler = state_handler_;
  }
  ZEV_DEBUG(kLogWebrtc, "peer connection state: {}", zev_common::peer_connection_state_name(state));
  if (handler) asio::co_spawn(executor_, run_handler(std::move(handler), state), asio::detached);
}

void NativePeer::fail_connection(const std::string& why) {
  ZEV_WARN(kLogWebrtc, "WebRTC connection failed: {}", why);
  std::vector<std::shared_ptr<NativeChannel>> channels;
  {
    std::lock_guard guard(lock_);
    failed_ = true;
    for (auto& [id, channel] : channels_) channels.push_back(channel);
    for (auto& channel : pending_open_) channels.push_back(channel);
  }
  // Runs on a copy and without lock_, which is not recursive: a channel calling back, say through
  // remove_writer, would otherwise deadlock.
  for (auto& channel : channels) channel->end();
  emit_state(PeerConnectionState::Failed);
}

// Candidates are copied as they stand, so both callers wait for gathering first.
Result<SessionDescription> NativePeer::describe(SdpType type, const std::string& setup) {
  gchar* ufrag = nullptr;
  gchar* pwd = nullptr;
  if (!nice_agent_get_local_credentials(agent_, stream_id_, &ufrag, &pwd)) return fail("ICE credentials unavailable");
  SdpMedia media;
  media.ice_ufrag = ufrag;
  media.ice_pwd = pwd;
  g_free(ufrag);
  g_free(pwd);
  media.fingerprint = identity_.fingerprint;
  media.setup = setup;
  media.sctp_port = kSctpPort;
  media.max_message_size = kMaxMessageSize;
  {
    std::lock_guard guard(lock_);
    media.candidates = candidates_;
    // An answer has to repeat the media id of the offer it answers.
    if (remote_) media.mid = remote_->mid;
  }
  std::random_device random;
  // The first 32-bit draw shifted by 31 stays below 2^63, so the id also fits a signed 64-bit
  // number.
  uint64_t session = (static_cast<uint64_t>(random()) << 31) ^ random();
  return SessionDescription{type, write_sdp(media, session)};
}

asio::awaitable<Result<std::shared_ptr<DataChannel>>> NativePeer::create_data_channel(std::string label) {
  auto channel = std::make_shared<NativeChannel>(weak_from_this(), executor_, std::move(label),
                                                 settings_.detach_data_channels);
  bool send_now = false;
  {
    std::lock_guard guard(lock_);
    if (closed_) co_return fail("peer connection is closed");
    pending_open_.push_back(channel);
    send_now = sctp_up_;
  }
  if (send_now) open_pending_channels();
  co_return std::static_pointer_cast<DataChannel>(channel);
}

asio::awaitable<Result<SessionDescription>> NativePeer::create_offer() {
  {
    std::lock_guard guard(lock_);
    // Set before the wait, so a remote offer that comes while gathering still runs is refused.
    offerer_ = true;
  }
  g_object_set(G_OBJECT(agent_), "controlling-mode", TRUE, nullptr);
  if (auto gathered = co_await wait_gathering(); !gathered) co_return std::unexpected(gathered.error());
  co_return describe(SdpType::Offer, "actpass");
}

asio::awaitable<Result<SessionDescription>> NativePeer::create_answer() {
  std::string setup;
  {
    std::lock_guard guard(lock_);
    if (!remote_) co_return fail("no remote offer to answer");
    // A remote offer sets role_ to Client, announced as "active": this side starts the DTLS
    // handshake.
    setup = role_ == DtlsRole::Client ? "active" : "passive";
  }
  if (auto gathered = co_await wait_gathering(); !gathered) co_return std::unexpected(gathered.error());
  co_return describe(SdpType::Answer, setup);
}

asio::awaitable<Status> NativePeer::set_local_description(SessionDescription description) {
  std::lock_guard guard(lock_);
  if (closed_) co_return fail("peer connection is closed");
  local_description_ = std::move(description);
  co_return Status{};
}

asio::awaitable<Status> NativePeer::set_remote_description(SessionDescription description) {
  if (description.type != SdpType::Offer && description.type != SdpType::Answer)
    co_return fail("only offers and answers are taken");
  auto media = read_sdp(description.sdp);
  if (!media) co_return std::unexpected(media.error());
  {
    std::lock_guard guard(lock_);
    if (closed_) co_return fail("peer connection is closed");
    if (remote_) co_return fail("remote description already set");
    if (description.type == SdpType::Offer) {
      if (offerer_) co_return fail("an offer cannot answer an offer");
      role_ = DtlsRole::Client;
    } else {
      if (!offerer_) co_return fail("an answer without an offer");
      // A "passive" answerer waits, so this side is the client. With "active" it is the server, as
      // it is when the answer has no setup, which read_sdp turns into "actpass".
      role_ = media->setup == "passive" ? DtlsRole::Client : DtlsRole::Server;
    }
    remote_ = *media;
  }
  if (description.type == SdpType::Offer) g_object_set(G_OBJECT(agent_), "controlling-mode", FALSE, nullptr);

  // The DTLS side exists before ICE connects, since the peer's first flight
  // may arrive before our own checks succeed.
  if (auto made = prepare_dtls(); !made) co_return std::unexpected(made.error());

  set_remote_ice(*media);
  // The weak pointer keeps a queued call from prolonging the peer's life.
  loop_->invoke([self = weak_from_this()] {
    if (auto peer = self.lock()) peer->on_dtls_timer();
  });
  co_return Status{};
}

void NativePeer::remote_closed() {
  std::vector<std::shared_ptr<NativeChannel>> channels;
  {
    std::lock_guard guard(lock_);
    for (auto& [id, channel] : channels_) channels.push_back(channel);
  }
  for (auto& channel : channels) channel->end();
  emit_state(PeerConnectionState::Closed);
}

asio::awaitable<Status> NativePeer::close() {
  std::vector<std::shared_ptr<NativeChannel>> channels;
  {
    std::lock_guard guard(lock_);
    if (closed_) co_return Status{};
    closed_ = true;
    // Set directly rather than through emit_state, so a local close calls no state handler and
    // later changes are dropped.
    state_ = PeerConnectionState::Closed;
    for (auto& [id, channel] : channels_) channels.push_back(channel);
    for (auto& channel : pending_open_) channels.push_back(channel);
    gathering_waiters_.wake_all();
    writers_.wake_all();
  }
  for (auto& channel : channels) channel->end();
  release_resources();
  // Handlers often hold their peer; letting them go ends the cycle.
  {
    std::lock_guard guard(lock_);
    candidate_handler_ = nullptr;
    channel_handler_ = nullptr;
    state_handler_ = nullptr;
    channels_.clear();
    pending_open_.clear();
  }
  co_return Status{};
}

// Hands the native objects to the agent's loop to be torn down there, in the
// order that keeps each one's callbacks from reaching a freed neighbour.
void NativePeer::release_resources() {
  struct socket* sock = nullptr;
  SSL* ssl = nullptr;
  SSL_CTX* ctx = nullptr;
  NiceAgent* agent = nullptr;
  {
    // Both close() and the destructor come here; the exchanges leave null behind, so a second run
    // finds nothing to free.
    std::lock_guard guard(lock_);
    sock = std::exchange(sctp_, nullptr);
    agent = std::exchange(agent_, nullptr);
  }
  if (id_ != 0) unregister_peer(id_);
  {
    std::lock_guard ssl_guard(ssl_lock_);
    ssl = std::exchange(ssl_, nullptr);
    ctx = std::exchange(ssl_ctx_, nullptr);
    // Waiting records go out ahead of the close_notify, while record_agent_ and direct_socket_ are
    // still set.
    flush_records();
    if (ssl != nullptr && handshake_done_) {
      SSL_shutdown(ssl);  // the close_notify tells the peer at once
      ERR_clear_error();
    }
    records_.clear();
    record_count_ = 0;
    record_agent_ = nullptr;
    if (direct_socket_ != nullptr) g_object_unref(std::exchange(direct_socket_, nullptr));
  }
  const uintptr_t id = std::exchange(id_, 0);
  const guint stream = stream_id_;
  if (sock == nullptr && ssl == nullptr && agent == nullptr && id == 0) return;
  GlibLoop* loop = loop_;
  if (loop == nullptr) return;  // never started, so nothing native was made
  // Captures plain values instead of the peer, which may be destroyed before the loop gets to
  // this.
  loop->invoke([sock, ssl, ctx, agent, id, stream, loop] {
    if (sock != nullptr) usrsctp_close(sock);
    if (id != 0 && sock != nullptr) usrsctp_deregister_address(reinterpret_cast<void*>(id));
    if (ssl != nullptr) SSL_free(ssl);
    if (ctx != nullptr) SSL_CTX_free(ctx);
    if (agent != nullptr) {
      // A null callback detaches the receiver; the signal handlers are then found by the peer's
      // number, their user data.
      nice_agent_attach_recv(agent, stream, 1, loop->context(), nullptr, nullptr);
      g_signal_handlers_disconnect_matched(agent, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                           reinterpret_cast<gpointer>(id));
      nice_agent_remove_stream(agent, stream);
      g_object_unref(agent);
    }
  });
}

}  // namespace webrtc_native
