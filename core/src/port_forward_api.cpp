// What the port-forward window asks of a session: forwards that are added, listened on and kept
// with the peer, forwards that are removed, and the tunnel of a remote-desktop-protocol client.
#include <algorithm>
#include <cstdio>

#include "peer_store.h"
#include "port_forward.h"
#include "simulated_peer.h"
#include "wire_api.h"

namespace corvalis_core {
namespace {

// The port a remote-desktop-protocol server listens on.
constexpr uint16_t kRdpPort = 3389;

bool is_port(int32_t port) { return port >= 0 && port <= 65535; }

}  // namespace

void start_stored_port_forwards(const std::string& session_id, const std::string& peer_id) {
  const auto peer = load_peer(peer_id);
  if (!peer) return;
  for (const auto& rule : peer->port_forwards) {
    auto started = start_port_forward(session_id, static_cast<uint16_t>(rule.local_port), rule.remote_host,
                                      static_cast<uint16_t>(rule.remote_port));
    if (!started) std::fprintf(stderr, "port forward of %s: %s\n", peer_id.c_str(), started.error().c_str());
  }
}

namespace api {

// The rule is kept even when its port cannot be listened on now (another program holds it): the
// user sees it listed and can remove it.
void session_add_port_forward(Reply<Unit> reply, SessionId sessionId, int32_t localPort, std::string remoteHost,
                              int32_t remotePort) {
  const auto facts = session_facts(sessionId);
  if (!facts) return reply.fail("NO_SESSION", "no session " + sessionId);
  if (!is_port(localPort) || !is_port(remotePort) || remoteHost.empty())
    return reply.fail("INVALID_ARGUMENT", "not a port forward");
  update_peer(facts->peer_id, [&](PeerRecord& peer) {
    auto& rules = peer.port_forwards;
    std::erase_if(rules, [&](const PortForwardRule& r) { return r.local_port == localPort; });
    rules.push_back({localPort, remoteHost, remotePort});
  });
  stop_port_forward(sessionId, static_cast<uint16_t>(localPort));
  auto started = start_port_forward(sessionId, static_cast<uint16_t>(localPort), remoteHost,
                                    static_cast<uint16_t>(remotePort));
  if (!started) std::fprintf(stderr, "port forward of %s: %s\n", facts->peer_id.c_str(), started.error().c_str());
  reply.ok();
}

void session_remove_port_forward(Reply<Unit> reply, SessionId sessionId, int32_t localPort) {
  const auto facts = session_facts(sessionId);
  if (!facts) return reply.fail("NO_SESSION", "no session " + sessionId);
  if (is_port(localPort)) stop_port_forward(sessionId, static_cast<uint16_t>(localPort));
  update_peer(facts->peer_id, [&](PeerRecord& peer) {
    std::erase_if(peer.port_forwards, [&](const PortForwardRule& r) { return r.local_port == localPort; });
  });
  reply.ok();
}

// No remote-desktop-protocol client is started here: the tunnel to the peer's server is opened
// on a free loopback port, where such a client would connect.
void session_new_rdp(Reply<Unit> reply, SessionId sessionId) {
  if (!session_facts(sessionId)) return reply.fail("NO_SESSION", "no session " + sessionId);
  auto started = start_port_forward(sessionId, 0, "localhost", kRdpPort);
  if (!started) return reply.fail("RDP", started.error());
  std::fprintf(stderr, "RDP tunnel on 127.0.0.1:%u\n", static_cast<unsigned>(*started));
  reply.ok();
}

}  // namespace api
}  // namespace corvalis_core
