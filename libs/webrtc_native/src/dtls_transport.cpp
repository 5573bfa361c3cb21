/*
 * Runs a DTLS session over ICE datagrams and passes its plain text to and from SCTP. A datagram
 * enters through on_datagram(), which advances the handshake or decrypts, then feeds the packets
 * to usrsctp; outgoing packets are encrypted in sctp_send_out() and gathered into runs of records
 * that leave together. ssl_lock_ guards the session, the record run and the direct socket, while
 * lock_ guards connection state. Where both are held, ssl_lock_ is taken first. prepare_dtls() has
 * to come before the rest, as without a session they do nothing.
 */
#include "dtls_transport.h"

#include <openssl/err.h>
#include <netinet/udp.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "glib_loop.h"
#include "native_peer.h"

namespace webrtc_native {
namespace {

// A BIO carrying DTLS records over the ICE transport.
struct BioTarget {
  NiceAgent* agent;
  guint stream;
};

// Held by the BIO and deleted with it. The incoming pointers lead to the peer's own fields, so
// on_datagram() can lend a datagram to OpenSSL without a copy.
struct BioState {
  BioTarget target;
  NativePeer* peer;
  const uint8_t** incoming;
  size_t* incoming_length;
};

BIO_METHOD* ice_bio_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ice datagram");
    BIO_meth_set_write(m, [](BIO* bio, const char* data, int length) -> int {
      auto* state = static_cast<BioState*>(BIO_get_data(bio));
      if (state == nullptr || length <= 0) return length;
      // Records made inside sctp_send_out() are kept for the run; others, such as handshake
      // flights, go straight to the agent. The full length is reported either way, so a lost
      // datagram looks like loss on the network, which DTLS expects.
      if (!state->peer->take_record(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length)))
        nice_agent_send(state->target.agent, state->target.stream, 1, static_cast<guint>(length), data);
      return length;
    });
    BIO_meth_set_read(m, [](BIO* bio, char* out, int size) -> int {
      auto* state = static_cast<BioState*>(BIO_get_data(bio));
      BIO_clear_retry_flags(bio);
      // With no datagram lent, the retry flag makes OpenSSL report that it wants more input
      // instead of a broken connection.
      if (state == nullptr || *state->incoming == nullptr) {
        BIO_set_retry_read(bio);
        return -1;
      }
      // One read takes the whole datagram, and what does not fit is dropped, as on a UDP socket.
      size_t length = std::min(*state->incoming_length, static_cast<size_t>(size));
      std::memcpy(out, *state->incoming, length);
      *state->incoming = nullptr;
      *state->incoming_length = 0;
      return static_cast<int>(length);
    });
    BIO_meth_set_ctrl(m, [](BIO*, int command, long, void*) -> long {
      switch (command) {
        case BIO_CTRL_FLUSH: return 1;
        case BIO_CTRL_DGRAM_QUERY_MTU: return kDtlsMtu;
        default: return 0;
      }
    });
    BIO_meth_set_create(m, [](BIO* bio) -> int {
      BIO_set_init(bio, 1);
      return 1;
    });
    BIO_meth_set_destroy(m, [](BIO* bio) -> int {
      delete static_cast<BioState*>(BIO_get_data(bio));
      BIO_set_data(bio, nullptr);
      return 1;
    });
    return m;
  }();
  return method;
}

}  // namespace

// The session in the role the descriptions settled, over the ICE stream.
Status NativePeer::prepare_dtls() {
  std::lock_guard ssl_guard(ssl_lock_);
  ssl_ctx_ = SSL_CTX_new(DTLS_method());
  if (ssl_ctx_ == nullptr) return fail("DTLS context could not be made");
  SSL_CTX_set_min_proto_version(ssl_ctx_, DTLS1_2_VERSION);
  SSL_CTX_use_certificate(ssl_ctx_, identity_.certificate.get());
  SSL_CTX_use_PrivateKey(ssl_ctx_, identity_.key.get());
  // Self-signed certificates are expected; the fingerprint check after the
  // handshake is what authenticates the peer.
  SSL_CTX_set_verify(ssl_ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                     [](int, X509_STORE_CTX*) { return 1; });
  // OpenSSL then keeps to the MTU set below instead of asking the BIO for one.
  SSL_CTX_set_options(ssl_ctx_, SSL_OP_NO_QUERY_MTU);
  ssl_ = SSL_new(ssl_ctx_);
  if (ssl_ == nullptr) return fail("DTLS session could not be made");
  BIO* bio = BIO_new(ice_bio_method());
  BIO_set_data(bio, new BioState{{agent_, stream_id_}, this, &incoming_, &incoming_length_});
  // One BIO serves both directions, and the session now owns it, so freeing the session also frees
  // the BioState.
  SSL_set_bio(ssl_, bio, bio);
  record_agent_ = agent_;
  SSL_set_mtu(ssl_, kDtlsMtu);
  DTLS_set_link_mtu(ssl_, kDtlsMtu);
  if (role_ == DtlsRole::Client) SSL_set_connect_state(ssl_);
  else SSL_set_accept_state(ssl_);
  return {};
}

void NativePeer::start_dtls_if_ready() {
  bool client = false;
  {
    std::lock_guard guard(lock_);
    if (!ice_connected_ || dtls_started_ || role_ == DtlsRole::Unknown || closed_) return;
    // Set under the lock that checked it, so ICE and the descriptions can both call here, in
    // either order, and the handshake starts once.
    dtls_started_ = true;
    client = role_ == DtlsRole::Client;
  }
  emit_state(PeerConnectionState::Connecting);
  // The server side has nothing to send first; its handshake moves when the client's first
  // datagram reaches on_datagram().
  if (client) {
    std::lock_guard ssl_guard(ssl_lock_);
    if (ssl_ != nullptr) SSL_do_handshake(ssl_);
  }
}

// Drives DTLS retransmissions until the handshake is over.
void NativePeer::on_dtls_timer() {
  {
    std::lock_guard ssl_guard(ssl_lock_);
    if (ssl_ == nullptr || handshake_done_) return;
    // Does nothing until OpenSSL's own retransmission timer has run out, so polling it every 50 ms
    // resends no flight early.
    DTLSv1_handle_timeout(ssl_);
  }
  {
    std::lock_guard guard(lock_);
    if (closed_ || failed_) return;
  }
  auto* source = g_timeout_source_new(50);
  // A weak reference lets the peer go while a timer is pending. The destroy callback frees this
  // holder whether or not the timer fired.
  auto* weak = new std::weak_ptr<NativePeer>(weak_from_this());
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        if (auto peer = static_cast<std::weak_ptr<NativePeer>*>(data)->lock()) peer->on_dtls_timer();
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<NativePeer>*>(data); });
  g_source_attach(source, loop_->context());
  g_source_unref(source);
}

void NativePeer::on_datagram(const uint8_t* data, size_t length) {
  // The first byte tells apart the protocols sharing an ICE path, and 20 to 63 belongs to DTLS:
  // 22, a handshake record, passes.
  if (length == 0 || data[0] < 20 || data[0] > 63) return;  // only DTLS travels here
  // The records' plain bytes, end to end, with where each ends: kept from
  // datagram to datagram, as only the peer's loop comes here.
  dtls_plain_ends_.clear();
  size_t used = 0;
  bool just_connected = false;
  bool peer_closed = false;
  std::optional<std::string> refused;
  {
    std::lock_guard ssl_guard(ssl_lock_);
    if (ssl_ == nullptr || dtls_refused_) return;
    incoming_ = data;
    incoming_length_ = length;
    if (!handshake_done_) {
      int result = SSL_do_handshake(ssl_);
      if (result == 1) {
        handshake_done_ = true;
        X509* certificate = SSL_get1_peer_certificate(ssl_);
        std::string expected;
        {
          std::lock_guard guard(lock_);
          if (remote_) expected = remote_->fingerprint;
        }
        // Splits "sha-256 AB:CD" into the hash name and the digits. No remote description, or a
        // fingerprint without a space, refuses the peer as a missing certificate does.
        auto space = expected.find(' ');
        if (certificate == nullptr || space == std::string::npos) {
          refused = "the peer showed no certificate";
        } else {
          auto actual = certificate_fingerprint(certificate, expected.substr(0, space));
          // Hashing with the algorithm the peer named makes the digests comparable; case is
          // ignored because SDP may carry lower-case hex.
          if (!actual || strcasecmp(actual->c_str(), expected.substr(space + 1).c_str()) != 0)
            refused = "the peer's certificate does not match its fingerprint";
        }
        X509_free(certificate);
        just_connected = !refused;
      } else {
        int error = SSL_get_error(ssl_, result);
        // Wanting more data is the normal state between handshake flights, so other errors alone
        // end the connection.
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
          char text[256];
          ERR_error_string_n(ERR_get_error(), text, sizeof text);
          refused = std::string("DTLS handshake failed: ") + text;
        }
      }
    }
    if (handshake_done_ && !refused) {
      // A record holds at most one datagram's bytes. The storage only grows
      // (zero-filling fresh room for every read cost more than the reads).
      constexpr size_t kRecordRoom = 1 << 16;
      for (;;) {
        if (dtls_plain_.size() < used + kRecordRoom) dtls_plain_.resize(used + kRecordRoom);
        int got = SSL_read(ssl_, dtls_plain_.data() + used, static_cast<int>(kRecordRoom));
        // Reads of 100 and 40 bytes leave the ends 100 and 140, from which the loop below cuts the
        // packets [0, 100) and [100, 140).
        if (got > 0) {
          used += static_cast<size_t>(got);
          dtls_plain_ends_.push_back(used);
          continue;
        }
        int error = SSL_get_error(ssl_, got);
        // The peer's close notice. Packets read before it still reach SCTP, as remote_closed()
        // waits until the end of this method.
        if (error == SSL_ERROR_ZERO_RETURN) peer_closed = true;
        break;
      }
    }
    incoming_ = nullptr;
    incoming_length_ = 0;
    // OpenSSL's error queue belongs to the thread, and SSL_get_error() looks at it, so a leftover
    // would spoil the verdict on another connection of this loop.
    ERR_clear_error();
  }
  if (refused) {
    {
      std::lock_guard ssl_guard(ssl_lock_);
      dtls_refused_ = true;
    }
    fail_connection(*refused);
    return;
  }
  // Started after the fingerprint has matched and before the packets below are fed in, since this
  // same datagram may already carry some.
  if (just_connected) start_sctp();
  {
    std::lock_guard guard(lock_);
    if (sctp_ == nullptr || closed_ || failed_) return;
  }
  // Shorter than an SCTP common header is nothing SCTP should parse.
  constexpr size_t kSctpHeader = 12;
  size_t begin = 0;
  // While this mark stands, sctp_send_out() keeps its records instead of flushing after every
  // packet. ssl_lock_ is free here because SCTP's replies take it again on this thread.
  const auto* outer = std::exchange(output_run_, this);
  for (const size_t end : dtls_plain_ends_) {
    if (end - begin >= kSctpHeader)
      usrsctp_conninput(reinterpret_cast<void*>(id_), dtls_plain_.data() + begin, end - begin, 0);
    begin = end;
  }
  output_run_ = outer;
  // The packets this datagram let go wait for those of the other datagrams
  // the loop has ready, and leave with them.
  defer_records();
  if (peer_closed) remote_closed();
}

int NativePeer::sctp_send_out(const void* data, size_t length) {
  std::lock_guard ssl_guard(ssl_lock_);
  if (ssl_ == nullptr || !handshake_done_ || dtls_refused_) return -1;
  // SSL_write() calls the BIO's write before it returns, so the flag is up exactly while this
  // packet's record passes through take_record().
  collecting_records_ = true;
  int written = SSL_write(ssl_, data, static_cast<int>(length));
  collecting_records_ = false;
  if (written <= 0) ERR_clear_error();
  if (output_run_ != this) flush_records();
  return written > 0 ? 0 : -1;
}

bool NativePeer::take_record(const uint8_t* data, size_t length) {
  if (!collecting_records_) return false;
  // The kernel takes at most 64 KiB in one call.
  constexpr size_t kMostRecords = 48;
  constexpr size_t kMostBytes = 60000;
  // A run holds records of one size, with a shorter one allowed as its last, because both ways of
  // sending cut it at record_size_. Sizes 1200, 1200, 300 make one run, and the next record starts
  // another; 300 followed by 1200 makes two. Forty-eight records of 1200 come to 57600 bytes,
  // within the byte limit.
  if (record_count_ > 0 && (records_closed_ || length > record_size_ || record_count_ == kMostRecords ||
                            records_.size() + length > kMostBytes))
    flush_records();
  if (record_count_ == 0) record_size_ = length;
  else if (length < record_size_) records_closed_ = true;
  records_.insert(records_.end(), data, data + length);
  ++record_count_;
  return true;
}

void NativePeer::flush_records() {
  if (record_count_ == 0) return;
  // A single record gains nothing from segmentation. When the segmented send is not possible, the
  // loop cuts the same run back into datagrams: 2700 bytes at 1200 give 1200, 1200 and 300.
  if (record_agent_ != nullptr && (record_count_ == 1 || !send_records_segmented())) {
    for (size_t at = 0; at < records_.size(); at += record_size_) {
      const size_t size = std::min(record_size_, records_.size() - at);
      nice_agent_send(record_agent_, stream_id_, 1, static_cast<guint>(size),
                      reinterpret_cast<const gchar*>(records_.data() + at));
    }
  }
  records_.clear();
  record_count_ = 0;
  records_closed_ = false;
}

// Hands the whole run to the kernel in one call and lets it cut the datagrams. False means nothing
// was sent and the caller must send the run itself.
bool NativePeer::send_records_segmented() {
  if (direct_socket_ == nullptr || segmenting_refused_ || g_socket_is_closed(direct_socket_)) return false;
  iovec bytes{records_.data(), records_.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
  msghdr message{};
  message.msg_name = &direct_to_;
  message.msg_namelen = direct_to_.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  message.msg_iov = &bytes;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* segment = CMSG_FIRSTHDR(&message);
  segment->cmsg_level = SOL_UDP;
  segment->cmsg_type = UDP_SEGMENT;
  segment->cmsg_len = CMSG_LEN(sizeof(uint16_t));
  const auto size = static_cast<uint16_t>(record_size_);
  std::memcpy(CMSG_DATA(segment), &size, sizeof size);
  if (::sendmsg(g_socket_get_fd(direct_socket_), &message, MSG_NOSIGNAL) >= 0) return true;
  // A full buffer loses them as it would lose single datagrams.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return true;
  // Other errors are taken to mean that segmenting does not work here, so later runs skip the
  // attempt.
  segmenting_refused_ = true;
  return false;
}

void NativePeer::flush_records_now() {
  std::lock_guard ssl_guard(ssl_lock_);
  flush_queued_ = false;
  flush_records();
}

void NativePeer::defer_records() {
  std::lock_guard ssl_guard(ssl_lock_);
  // One callback per loop turn is enough: if three datagrams are ready, the records from all three
  // wait for the same flush.
  if (record_count_ == 0 || flush_queued_) return;
  flush_queued_ = true;
  // The id is looked up again when the callback runs, so a peer that has gone by then is passed
  // over.
  GlibLoop::before_next_wait(
      [](uintptr_t id) {
        if (auto peer = find_peer(id)) peer->flush_records_now();
      },
      id_);
}

void NativePeer::on_selected_pair(NiceCandidate* local, NiceCandidate* remote) {
  GSocket* socket = nullptr;
  sockaddr_storage to{};
  // Relayed and TCP pairs need the agent's own wrapping or framing, so they leave the socket null
  // and their records go through nice_agent_send().
  if (local->transport == NICE_CANDIDATE_TRANSPORT_UDP && local->type != NICE_CANDIDATE_TYPE_RELAYED) {
    NiceAgent* agent = nullptr;
    {
      std::lock_guard guard(lock_);
      agent = agent_;
    }
    if (agent != nullptr) socket = nice_agent_get_selected_socket(agent, stream_id_, 1);
    nice_address_copy_to_sockaddr(&remote->addr, reinterpret_cast<sockaddr*>(&to));
  }
  // Swapped under the lock that covers sending, so no run uses a socket that is being released.
  // The peer owns one reference to the new socket until the next pair replaces it.
  std::lock_guard ssl_guard(ssl_lock_);
  if (direct_socket_ != nullptr) g_object_unref(direct_socket_);
  direct_socket_ = socket;
  direct_to_ = to;
}

}  // namespace webrtc_native
