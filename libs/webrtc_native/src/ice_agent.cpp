/*
 * Drives the libnice agent of a peer connection: sets up servers and local addresses, gathers
 * candidates, takes in the remote ones and starts DTLS once a pair connects. Agent callbacks
 * arrive on the peer's loop through the small functions below, which find the peer by id. Local
 * candidates pass through a queue to a coroutine that calls the application's handler one event at
 * a time. Remote candidates that come before the remote description are parked until
 * set_remote_ice() hands them over after the credentials.
 */
#include "ice_agent.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <nice/interfaces.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstdlib>

#include "glib_loop.h"
#include "native_peer.h"
#include "zev_common/logger.h"

namespace webrtc_native {
namespace {

using zev_common::kLogWebrtc;

class LocalCandidate final : public zev_common::LocalIceCandidate {
 public:
  explicit LocalCandidate(std::string attribute) : attribute_(std::move(attribute)) {}
  Result<std::string> attribute() const override { return attribute_; }

 private:
  std::string attribute_;
};

// GLib signal trampolines.
void candidate_cb(NiceAgent*, NiceCandidate* candidate, gpointer id) {
  // The signals carry an id, not a pointer, so one that fires after the peer has left the registry
  // finds nothing and is dropped.
  if (auto peer = find_peer(reinterpret_cast<uintptr_t>(id))) peer->on_candidate(candidate);
}
void gathering_done_cb(NiceAgent*, guint, gpointer id) {
  if (auto peer = find_peer(reinterpret_cast<uintptr_t>(id))) peer->on_gathering_done();
}
void state_cb(NiceAgent*, guint, guint, guint state, gpointer id) {
  if (auto peer = find_peer(reinterpret_cast<uintptr_t>(id))) peer->on_ice_state(state);
}
void selected_pair_cb(NiceAgent*, guint, guint, NiceCandidate* local, NiceCandidate* remote, gpointer id) {
  if (auto peer = find_peer(reinterpret_cast<uintptr_t>(id))) peer->on_selected_pair(local, remote);
}
void receive_cb(NiceAgent*, guint, guint, guint length, gchar* data, gpointer id) {
  if (auto peer = find_peer(reinterpret_cast<uintptr_t>(id)))
    peer->on_datagram(reinterpret_cast<const uint8_t*>(data), length);
}

// A sender whose congestion window has opened sends faster, in bursts, than
// one turn of the receiver's loop reads; the system's default of some 200 KB
// then drops datagrams that SCTP must send again. The kernel caps the sizes
// at its own maximum.
constexpr int kUdpBuffer = 2 * 1024 * 1024;

// Called on the agent's loop, where the agent is released, so it is alive.
void widen_socket_buffers(NiceAgent* agent, guint stream) {
  GSocket* socket = nice_agent_get_selected_socket(agent, stream, 1);
  if (socket == nullptr) return;  // a relayed pair has no socket of its own
  // Asks for 2 MiB each way. Errors are ignored, as the connection also works with the default
  // sizes.
  for (int option : {SO_RCVBUF, SO_SNDBUF}) g_socket_set_option(socket, SOL_SOCKET, option, kUdpBuffer, nullptr);
  g_object_unref(socket);
}

}  // namespace

// Turns a host name or literal into a numeric address, the form the agent is given for its
// servers. The first address found is used, and the calling thread waits while a name is looked
// up.
std::optional<std::string> numeric_host(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  char text[INET6_ADDRSTRLEN] = {};
  std::optional<std::string> out;
  if (found->ai_family == AF_INET)
    out = inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
  else if (found->ai_family == AF_INET6)
    out = inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr, text, sizeof text);
  freeaddrinfo(found);
  return out;
}

// Splits a STUN or TURN URL: "turns:host:443?transport=tcp" gives host, port 443 and the turn, tls
// and tcp marks, while "turns:host" keeps port 5349. An unknown scheme, an empty host or a port
// outside 1 to 65535 gives nothing.
std::optional<IceUrl> parse_ice_url(const std::string& url) {
  IceUrl out;
  std::string rest;
  if (url.starts_with("stun:")) {
    rest = url.substr(5);
  } else if (url.starts_with("turn:")) {
    out.turn = true;
    rest = url.substr(5);
  } else if (url.starts_with("turns:")) {
    out.turn = true;
    out.tls = true;
    out.port = 5349;
    rest = url.substr(6);
  } else {
    return std::nullopt;
  }
  // The query is cut off first, so it cannot end up in the host or port.
  if (auto query = rest.find('?'); query != std::string::npos) {
    out.tcp = rest.substr(query).find("transport=tcp") != std::string::npos;
    rest.resize(query);
  }
  std::string port_text;
  // Brackets enclose an IPv6 host, whose own colons would be mistaken for the one before the port.
  if (rest.starts_with("[")) {
    auto close = rest.find(']');
    if (close == std::string::npos) return std::nullopt;
    out.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size() && rest[close + 1] == ':') port_text = rest.substr(close + 2);
  } else if (auto colon = rest.rfind(':'); colon != std::string::npos) {
    out.host = rest.substr(0, colon);
    port_text = rest.substr(colon + 1);
  } else {
    out.host = rest;
  }
  if (!port_text.empty()) {
    int port = std::atoi(port_text.c_str());
    if (port <= 0 || port > 65535) return std::nullopt;
    out.port = static_cast<uint16_t>(port);
  }
  if (out.host.empty()) return std::nullopt;
  return out;
}

// Builds the agent and begins gathering. The order matters: servers, local addresses and signal
// handlers are in place before gathering starts, so no candidate is made without them or goes
// unheard. The peer must already be owned by a shared_ptr, because shared_from_this() is used to
// register it.
Status NativePeer::start() {
  id_ = register_peer(shared_from_this());
  loop_ = &GlibLoop::next();
  GMainContext* context = loop_->context();
  agent_ = nice_agent_new_full(context, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_NONE);
  if (agent_ == nullptr) return fail("ICE agent could not be made");
  g_object_set(G_OBJECT(agent_), "upnp", FALSE, "ice-tcp", TRUE, "ice-udp", TRUE, nullptr);
  if (settings_.ice_transport_policy == zev_common::IceTransportPolicy::Relay)
    g_object_set(G_OBJECT(agent_), "force-relay", TRUE, nullptr);
  // A single component carries everything, which is why component 1 is named throughout.
  stream_id_ = nice_agent_add_stream(agent_, 1);
  if (stream_id_ == 0) return fail("ICE stream could not be made");
  nice_agent_set_stream_name(agent_, stream_id_, "application");

  for (const auto& server : settings_.ice_servers) {
    for (const auto& url : server.urls) {
      auto parsed = parse_ice_url(url);
      // A server that cannot be parsed or resolved is skipped, and gathering goes on with the
      // others.
      if (!parsed) {
        ZEV_DEBUG(kLogWebrtc, "ICE server URL not used: {}", url);
        continue;
      }
      auto address = numeric_host(parsed->host);
      if (!address) {
        ZEV_DEBUG(kLogWebrtc, "ICE server host not resolved: {}", parsed->host);
        continue;
      }
      if (parsed->turn) {
        // Relays add up on the stream, while the STUN server below is one property of the agent,
        // so a later STUN URL replaces an earlier one.
        nice_agent_set_relay_info(agent_, stream_id_, 1, address->c_str(), parsed->port, server.username.c_str(),
                                  server.credential.c_str(),
                                  parsed->tls   ? NICE_RELAY_TYPE_TURN_TLS
                                  : parsed->tcp ? NICE_RELAY_TYPE_TURN_TCP
                                                : NICE_RELAY_TYPE_TURN_UDP);
      } else {
        g_object_set(G_OBJECT(agent_), "stun-server", address->c_str(), "stun-server-port", guint{parsed->port},
                     nullptr);
      }
    }
  }

  // Host candidates come only from addresses the transport allows.
  GList* ips = nice_interfaces_get_local_ips(TRUE);
  for (GList* item = ips; item != nullptr; item = item->next) {
    const char* text = static_cast<const char*>(item->data);
    boost::system::error_code ec;
    auto ip = asio::ip::make_address(text, ec);
    // Without a filter all parsed addresses are kept. The TRUE above includes loopback addresses,
    // so the filter is also what can leave those out.
    if (!ec && (!settings_.keep_candidate_address || settings_.keep_candidate_address(ip))) {
      NiceAddress address;
      nice_address_init(&address);
      if (nice_address_set_from_string(&address, text)) nice_agent_add_local_address(agent_, &address);
    }
  }
  g_list_free_full(ips, g_free);

  auto id = reinterpret_cast<gpointer>(id_);
  g_signal_connect(agent_, "new-candidate-full", G_CALLBACK(candidate_cb), id);
  g_signal_connect(agent_, "candidate-gathering-done", G_CALLBACK(gathering_done_cb), id);
  g_signal_connect(agent_, "component-state-changed", G_CALLBACK(state_cb), id);
  g_signal_connect(agent_, "new-selected-pair-full", G_CALLBACK(selected_pair_cb), id);
  // Besides delivering data, this ties the stream's receiving to the peer's loop, so datagrams and
  // signals do not run at the same time.
  nice_agent_attach_recv(agent_, stream_id_, 1, context, receive_cb, id);
  if (!nice_agent_gather_candidates(agent_, stream_id_)) return fail("ICE candidate gathering could not start");
  return {};
}

void NativePeer::on_candidate(NiceCandidate* candidate) {
  gchar* line = nice_agent_generate_local_candidate_sdp(agent_, candidate);
  if (line == nullptr) return;
  std::string text = line;
  g_free(line);
  constexpr std::string_view kPrefix = "a=candidate:";
  // The prefix is removed so that candidates_ and the handler hold the bare value;
  // add_remote_ice() puts it back for parsing.
  if (text.starts_with(kPrefix)) text.erase(0, kPrefix.size());
  bool start = false;
  {
    std::lock_guard guard(lock_);
    candidates_.push_back(text);
    // The list and the queue change under one lock. The coroutine is started after it is released,
    // since delivery takes the same lock.
    start = queue_candidate_event(std::move(text));
  }
  if (start) asio::co_spawn(executor_, deliver_candidates(weak_from_this()), asio::detached);
}

void NativePeer::on_local_candidate(CandidateHandler handler) {
  {
    std::lock_guard guard(lock_);
    candidate_handler_ = std::move(handler);
    // Candidates gathered before a handler was set are still queued, so setting one starts their
    // delivery, unless a coroutine is already at work and will pick the new handler up.
    if (!candidate_handler_ || candidate_events_.empty() || delivering_candidates_) return;
    delivering_candidates_ = true;
  }
  asio::co_spawn(executor_, deliver_candidates(weak_from_this()), asio::detached);
}

// The caller must hold lock_, and on true must start deliver_candidates(), since the delivering
// mark is already set for it. An event without text marks the end of gathering. With no handler
// yet, the event stays queued.
bool NativePeer::queue_candidate_event(std::optional<std::string> text) {
  candidate_events_.push_back(std::move(text));
  if (delivering_candidates_ || !candidate_handler_) return false;
  delivering_candidates_ = true;
  return true;
}

// One at a time, so the end mark never overtakes a candidate.
asio::awaitable<void> NativePeer::deliver_candidates(std::weak_ptr<NativePeer> self) {
  for (;;) {
    std::optional<std::string> event;
    CandidateHandler handler;
    {
      // The strong reference lasts for this block alone, so a slow handler does not keep the peer
      // alive. The guard is declared after it and therefore unlocks before the reference is let
      // go.
      auto peer = self.lock();
      if (!peer) co_return;
      std::lock_guard guard(peer->lock_);
      if (peer->candidate_events_.empty() || !peer->candidate_handler_) {
        // Cleared under the lock that found the queue empty, so an event added a moment later
        // starts a new coroutine instead of being left behind.
        peer->delivering_candidates_ = false;
        co_return;
      }
      event = std::move(peer->candidate_events_.front());
      peer->candidate_events_.pop_front();
      // Copied for each event, so a handler replaced during delivery gets the next one.
      handler = peer->candidate_handler_;
    }
    std::shared_ptr<zev_common::LocalIceCandidate> candidate;
    // At the end mark the handler receives a null candidate.
    if (event) candidate = std::make_shared<LocalCandidate>(std::move(*event));
    co_await handler(std::move(candidate));
  }
}

void NativePeer::on_gathering_done() {
  bool start = false;
  {
    std::lock_guard guard(lock_);
    // Gathering may be reported again; without this check the handler would get a second end mark.
    if (gathering_done_) return;
    gathering_done_ = true;
    gathering_waiters_.wake_all();
    start = queue_candidate_event(std::nullopt);
  }
  if (start) asio::co_spawn(executor_, deliver_candidates(weak_from_this()), asio::detached);
}

asio::awaitable<Status> NativePeer::wait_gathering() {
  for (;;) {
    std::shared_ptr<WaiterList::Bell> bell;
    {
      std::lock_guard guard(lock_);
      // Checked again after each wake, because the bell says that something changed and not what.
      if (closed_) co_return fail("peer connection is closed");
      if (gathering_done_) co_return Status{};
      // Added while the lock still covers the check above, so gathering that finishes right
      // afterwards rings it.
      bell = gathering_waiters_.add();
    }
    if (!co_await WaiterList::wait(bell)) {
      std::lock_guard guard(lock_);
      gathering_waiters_.remove(bell);
      co_return fail("candidate gathering wait cancelled");
    }
  }
}

void NativePeer::on_ice_state(guint state) {
  switch (state) {
    case NICE_COMPONENT_STATE_CONNECTING:
      emit_state(PeerConnectionState::Connecting);
      break;
    case NICE_COMPONENT_STATE_CONNECTED:
    // Both states can be reported for one connection, so this may run twice; dtls_started_ keeps
    // the handshake from starting again.
    case NICE_COMPONENT_STATE_READY: {
      NiceAgent* agent = nullptr;
      {
        std::lock_guard guard(lock_);
        ice_connected_ = true;
        // The pointer is copied under the lock and tested for null, as the agent may already have
        // been released.
        agent = agent_;
      }
      if (agent != nullptr) widen_socket_buffers(agent, stream_id_);
      start_dtls_if_ready();
      break;
    }
    case NICE_COMPONENT_STATE_FAILED:
      fail_connection("ICE found no working candidate pair");
      break;
    default:
      break;
  }
}

// Needs remote_ to be set beforehand: add_remote_candidate() parks candidates while it is empty,
// and one parked after the swap below would not be picked up here.
void NativePeer::set_remote_ice(const SdpMedia& media) {
  std::vector<std::string> early;
  {
    std::lock_guard guard(lock_);
    early.swap(early_candidates_);
  }
  // Credentials go in before the candidates, since connectivity checks to those candidates are
  // signed with them.
  nice_agent_set_remote_credentials(agent_, stream_id_, media.ice_ufrag.c_str(), media.ice_pwd.c_str());
  add_remote_ice(media.candidates);
  add_remote_ice(early);
}

// Accepts a value with or without "candidate:" in front. A candidate that cannot be used is logged
// and still counts as success, so one odd line does not fail the exchange; a closed connection is
// the error case.
asio::awaitable<Status> NativePeer::add_remote_candidate(std::string attribute) {
  constexpr std::string_view kPrefix = "candidate:";
  if (attribute.starts_with(kPrefix)) attribute.erase(0, kPrefix.size());
  if (attribute.empty()) co_return Status{};  // the agent needs no end mark
  auto usable = usable_candidate(attribute);
  if (usable.empty()) {
    ZEV_DEBUG(kLogWebrtc, "remote candidate not used: {}", attribute);
    co_return Status{};
  }
  {
    std::lock_guard guard(lock_);
    if (closed_) co_return fail("peer connection is closed");
    // Tested under the lock that guards the parking list, so a candidate is either parked or sent
    // on to the agent.
    if (!remote_) {
      early_candidates_.push_back(std::move(usable));
      co_return Status{};
    }
  }
  // On the agent's loop, where it is released, so it cannot go meanwhile.
  loop_->invoke([self = weak_from_this(), usable = std::move(usable)] {
    if (auto peer = self.lock()) peer->add_remote_ice({usable});
  });
  co_return Status{};
}

void NativePeer::add_remote_ice(const std::vector<std::string>& candidates) {
  NiceAgent* agent = nullptr;
  {
    std::lock_guard guard(lock_);
    if (agent_ == nullptr) return;
    // The extra reference keeps the agent alive through the calls below, which run without the
    // lock.
    agent = static_cast<NiceAgent*>(g_object_ref(agent_));
  }
  GSList* list = nullptr;
  for (const auto& text : candidates) {
    std::string line = "a=candidate:" + text;
    NiceCandidate* candidate = nice_agent_parse_remote_candidate_sdp(agent, stream_id_, line.c_str());
    if (candidate == nullptr) {
      ZEV_DEBUG(kLogWebrtc, "remote candidate not understood: {}", text);
      continue;
    }
    // The stream has one component, so the candidate is placed on it whatever number its text
    // carried.
    candidate->component_id = 1;
    list = g_slist_append(list, candidate);
  }
  if (list != nullptr) nice_agent_set_remote_candidates(agent, stream_id_, 1, list);
  // The list and its candidates remain ours after the call, so both are freed here. With nothing
  // parsed the list is null, and freeing it does nothing.
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  g_object_unref(agent);
}

}  // namespace webrtc_native
