/*
 * Runs a peer's data channels over a usrsctp association whose packets leave through sctp_output
 * and whose messages and events come back through sctp_receive. start_sctp sets up the socket and
 * connects; the association-up event then gives the waiting channels their streams and sends their
 * opening messages. Incoming pieces are joined per stream, and the payload identifier decides
 * whether the result is channel control or user data. lock_ guards the maps and the socket
 * pointer, and is released before usrsctp is called or a message is delivered.
 */
#include "sctp_association.h"

#include <arpa/inet.h>
#include <isa-l/crc.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cerrno>
#include <cstring>

#include "dtls_transport.h"
#include "native_peer.h"
#include "zev_common/logger.h"

namespace webrtc_native {
namespace {

using zev_common::kLogWebrtc;

// The address is the number registered in start_sctp, not a pointer to the peer, so a packet for a
// peer that find_peer no longer knows ends in -1.
int sctp_output(void* address, void* buffer, size_t length, uint8_t, uint8_t) {
  // The checksum is left to us (see init_usrsctp_once); the peer checks it.
  // The same CRC as usrsctp_crc32c's, in the processor's instructions, which
  // take a twentieth of its time.
  constexpr size_t kChecksumAt = 8;
  // The checksum fills bytes 8 to 11 of the SCTP header, so a packet under 12 bytes has no room
  // for it.
  if (length < kChecksumAt + sizeof(uint32_t)) return -1;
  // crc32_iscsi neither seeds nor inverts by itself, so the all-ones start value and the final
  // inversion are supplied here. SCTP computes the sum with its own field set to zero.
  const uint32_t checksum = ~crc32_iscsi(static_cast<unsigned char*>(buffer), static_cast<int>(length), 0xFFFFFFFFu);
  std::memcpy(static_cast<uint8_t*>(buffer) + kChecksumAt, &checksum, sizeof checksum);
  if (auto peer = find_peer(reinterpret_cast<uintptr_t>(address))) return peer->sctp_send_out(buffer, length);
  return -1;
}

// The buffer belongs to this callback, which must free it even when the peer is gone. Null data
// carries nothing to pass on or free.
int sctp_receive(struct socket*, union sctp_sockstore, void* data, size_t length, struct sctp_rcvinfo info, int flags,
                 void* id) {
  auto peer = find_peer(reinterpret_cast<uintptr_t>(id));
  if (data == nullptr) return 1;
  if (peer) {
    if (flags & MSG_NOTIFICATION) {
      peer->on_sctp_notification(static_cast<const uint8_t*>(data), length);
    } else {
      // The stream number is already in host order, but usrsctp passes the payload identifier
      // through as it travelled, hence the ntohl.
      peer->on_sctp_data(std::span(static_cast<const uint8_t*>(data), length), info.rcv_sid, ntohl(info.rcv_ppid),
                         flags);
    }
  }
  free(data);
  return 1;
}

int sctp_send_space(struct socket*, uint32_t, void* id) {
  if (auto peer = find_peer(reinterpret_cast<uintptr_t>(id))) peer->on_send_space();
  return 0;
}

// usrsctp keeps one state for the whole process, so the first connection sets it up and later ones
// find it ready. Port 0 leaves UDP encapsulation off.
void init_usrsctp_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    usrsctp_init(0, sctp_output, nullptr);
    // Every packet travels inside a DTLS record, whose authentication already
    // refuses a changed byte, so the incoming checksum is not checked again;
    // outgoing packets still carry one, written in sctp_output.
    usrsctp_enable_crc32c_offload();
    // The ECN bits live in the IP header, which packets handed to sctp_output do not have.
    usrsctp_sysctl_set_sctp_ecn_enable(0);
    usrsctp_sysctl_set_sctp_nr_outgoing_streams_default(1024);
  });
}

}  // namespace

void NativePeer::start_sctp() {
  init_usrsctp_once();
  uint16_t remote_port = kSctpPort;
  {
    std::lock_guard guard(lock_);
    // A second call, or one after closing, must not make another socket.
    if (closed_ || sctp_ != nullptr) return;
    if (remote_) remote_port = remote_->sctp_port;
    // Even stream numbers belong to the DTLS client and odd ones to the server, so both sides can
    // open channels at the same moment without picking the same stream.
    next_stream_ = role_ == DtlsRole::Client ? 0 : 1;
  }
  auto id = reinterpret_cast<void*>(id_);
  // usrsctp accepts an AF_CONN address in bind only after it has been registered.
  usrsctp_register_address(id);
  // Half the buffer is the threshold for sctp_send_space: it is called once 2 MiB of the 4 MiB
  // send buffer are free.
  struct socket* sock =
      usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, sctp_receive, sctp_send_space, kSctpBuffer / 2, id);
  if (sock == nullptr) {
    fail_connection("SCTP socket could not be made");
    return;
  }
  // Connecting and sending must not block the calling thread; a full buffer is reported as an
  // error instead.
  usrsctp_set_non_blocking(sock, 1);
  // Lingering for zero seconds makes a close abort the association at once, without waiting for
  // unsent data.
  linger no_linger{1, 0};
  usrsctp_setsockopt(sock, SOL_SOCKET, SO_LINGER, &no_linger, sizeof no_linger);
  int buffer = kSctpBuffer;
  usrsctp_setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  usrsctp_setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  // Channels are closed by resetting their streams, and usrsctp refuses such requests unless they
  // are enabled.
  sctp_assoc_value reset{};
  reset.assoc_id = SCTP_ALL_ASSOC;
  reset.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ;
  usrsctp_setsockopt(sock, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, &reset, sizeof reset);
  // Small messages go out at once and are not held back to be bundled with later ones.
  int on = 1;
  usrsctp_setsockopt(sock, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof on);
  // Without this option sctp_receive would get no stream number or payload identifier.
  usrsctp_setsockopt(sock, IPPROTO_SCTP, SCTP_RECVRCVINFO, &on, sizeof on);
  // Events are off until asked for; on_sctp_notification learns of the association and of closed
  // streams only through these subscriptions.
  for (uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT, SCTP_SEND_FAILED_EVENT}) {
    sctp_event event{};
    event.se_assoc_id = SCTP_ALL_ASSOC;
    event.se_on = 1;
    event.se_type = type;
    usrsctp_setsockopt(sock, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof event);
  }
  // With 1024 streams each way and numbers two apart, each side has at most 512 of its own: 0 to
  // 1022 or 1 to 1023.
  sctp_initmsg init{};
  init.sinit_num_ostreams = 1024;
  init.sinit_max_instreams = 1024;
  usrsctp_setsockopt(sock, IPPROTO_SCTP, SCTP_INITMSG, &init, sizeof init);

  sockaddr_conn local{};
  local.sconn_family = AF_CONN;
  local.sconn_port = htons(kSctpPort);
  local.sconn_addr = id;
  // The socket is not yet stored in sctp_, so a failed bind has to close it here.
  if (usrsctp_bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
    usrsctp_close(sock);
    fail_connection("SCTP bind failed");
    return;
  }
  {
    // The socket is stored before connecting because the association can come up before
    // usrsctp_connect returns, and the opening messages are then sent through sctp_.
    std::lock_guard guard(lock_);
    sctp_ = sock;
  }
  sockaddr_conn remote{};
  remote.sconn_family = AF_CONN;
  remote.sconn_port = htons(remote_port);
  remote.sconn_addr = id;
  // Both sides connect, whatever their DTLS role; SCTP merges the two crossing attempts into one
  // association. On a non-blocking socket EINPROGRESS is the normal result, and the outcome
  // arrives later as an association change.
  int result = usrsctp_connect(sock, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
  if (result < 0 && errno != EINPROGRESS) {
    fail_connection(std::string("SCTP connect failed: ") + std::strerror(errno));
    return;
  }
  // DTLS records must fit the ICE path, so SCTP keeps its packets small.
  sctp_paddrparams params{};
  std::memcpy(&params.spp_address, &remote, sizeof remote);
  // With path discovery off, usrsctp keeps to the size given here and does not probe for a larger
  // one.
  params.spp_flags = SPP_PMTUD_DISABLE;
  params.spp_pathmtu = kDtlsMtu - 100;
  usrsctp_setsockopt(sock, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, &params, sizeof params);
}

void NativePeer::on_sctp_notification(const uint8_t* data, size_t length) {
  // Eight bytes hold the common header of type, flags and length, which the switch reads.
  if (length < 8) return;
  auto* notification = reinterpret_cast<const sctp_notification*>(data);
  switch (notification->sn_header.sn_type) {
    case SCTP_ASSOC_CHANGE: {
      const auto& change = notification->sn_assoc_change;
      if (change.sac_state == SCTP_COMM_UP) {
        {
          std::lock_guard guard(lock_);
          sctp_up_ = true;
        }
        emit_state(PeerConnectionState::Connected);
        open_pending_channels();
      } else if (change.sac_state == SCTP_COMM_LOST || change.sac_state == SCTP_SHUTDOWN_COMP ||
                 change.sac_state == SCTP_CANT_STR_ASSOC) {
        remote_closed();
      }
      break;
    }
    case SCTP_STREAM_RESET_EVENT: {
      const auto& event = notification->sn_strreset_event;
      // Only the peer's closing of its sending side matters here; reports about our own outgoing
      // resets are passed over.
      if (!(event.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN)) break;
      // The stream numbers follow the fixed part, two bytes each: six bytes beyond it mean three
      // streams.
      size_t count = (event.strreset_length - sizeof(sctp_stream_reset_event)) / sizeof(uint16_t);
      for (size_t i = 0; i < count; ++i) {
        uint16_t stream = event.strreset_stream_list[i];
        std::shared_ptr<NativeChannel> channel;
        {
          std::lock_guard guard(lock_);
          auto it = channels_.find(stream);
          if (it != channels_.end()) {
            channel = it->second;
            channels_.erase(it);
          }
        }
        // The entry is already gone from the map, so each channel is answered with one reset. The
        // side that closed first has dropped its entry in reset_stream, finds nothing here and
        // sends no second reset, which ends the exchange.
        if (channel) {
          channel->end();
          reset_stream(stream);  // closing is mutual
        }
      }
      break;
    }
    default:
      break;
  }
}

// Pieces of a message wait in partial_ under their stream until one carries MSG_EOR. Only a
// finished message gets past the locked block to be handled.
void NativePeer::on_sctp_data(std::span<const uint8_t> data, uint16_t stream, uint32_t ppid, int flags) {
  std::vector<uint8_t> message;
  std::shared_ptr<NativeChannel> oversized;
  {
    std::lock_guard guard(lock_);
    // The rest of a refused message is swallowed up to its end, after which the stream is read
    // normally again.
    if (discarding_.contains(stream)) {
      if (flags & MSG_EOR) discarding_.erase(stream);
      return;
    }
    // A message usually comes whole, and is then copied once, straight from
    // the association's buffer.
    auto partial = partial_.find(stream);
    const size_t held = partial == partial_.end() ? 0 : partial->second.size();
    // A message of exactly 262144 bytes passes. With 200000 held, a piece of 62144 still fits and
    // one of 62145 is refused.
    if (held + data.size() > kMaxMessageSize) {
      // Past the size we announced the peer breaks the agreement: the
      // channel goes, and nothing more of the message is held.
      if (partial != partial_.end()) partial_.erase(partial);
      // If this piece already ends the message, nothing more of it will come, and a mark left here
      // would swallow the next message.
      if (!(flags & MSG_EOR)) discarding_.insert(stream);
      if (auto it = channels_.find(stream); it != channels_.end()) oversized = it->second;
    } else if (!(flags & MSG_EOR)) {
      auto& kept = partial == partial_.end() ? partial_[stream] : partial->second;
      kept.insert(kept.end(), data.begin(), data.end());
      return;
    } else if (partial == partial_.end()) {
      message.assign(data.begin(), data.end());
    } else {
      message = std::move(partial->second);
      partial_.erase(partial);
      message.insert(message.end(), data.begin(), data.end());
    }
  }
  if (oversized) {
    ZEV_WARN(kLogWebrtc, "data-channel message on stream {} exceeds {} bytes; channel closed", stream,
             kMaxMessageSize);
    oversized->end();
    reset_stream(stream);
    return;
  }
  if (ppid == kPpidControl) {
    if (message.empty()) return;
    if (message[0] == kDcepAck) {
      std::shared_ptr<NativeChannel> channel;
      {
        std::lock_guard guard(lock_);
        if (auto it = channels_.find(stream); it != channels_.end()) channel = it->second;
      }
      if (channel) channel->mark_open();
      return;
    }
    // An opening message has 12 fixed bytes: message type, channel type, priority, reliability
    // parameter and the two lengths. Label and protocol follow.
    if (message[0] != kDcepOpen || message.size() < 12) return;
    // Lengths are big-endian: bytes 0x01 and 0x02 give 258.
    uint16_t label_length = static_cast<uint16_t>(message[8] << 8 | message[9]);
    uint16_t protocol_length = static_cast<uint16_t>(message[10] << 8 | message[11]);
    // The lengths come from the peer, so they are checked against the bytes received before the
    // label is read. Two lengths of 65535 add up to 131082, which cannot overflow the sum.
    if (12u + label_length + protocol_length > message.size()) return;
    const uint32_t parameter =
        static_cast<uint32_t>(message[4]) << 24 | message[5] << 16 | message[6] << 8 | message[7];
    auto reliability = reliability_of(message[1], parameter);
    if (!reliability) {
      ZEV_WARN(kLogWebrtc, "data channel of unknown type {} refused", message[1]);
      reset_stream(stream);
      return;
    }
    std::string label(reinterpret_cast<const char*>(message.data() + 12), label_length);
    // The peer owns the channel through channels_, so the channel gets only a weak reference back;
    // a strong one would keep both alive for ever.
    auto channel = std::make_shared<NativeChannel>(weak_from_this(), executor_, label, settings_.detach_data_channels,
                                                   *reliability);
    channel->set_stream(stream);
    ChannelHandler handler;
    {
      std::lock_guard guard(lock_);
      // An opening message for a stream already in use changes nothing and gets no
      // acknowledgement; the channel just built is dropped.
      if (channels_.contains(stream)) return;
      channels_[stream] = channel;
      handler = channel_handler_;
    }
    // The acknowledgement is sent before the handler is started, so it goes ahead of whatever the
    // handler writes. The handler runs on executor_, not inside the usrsctp callback.
    const uint8_t ack = kDcepAck;
    bool would_block = false;
    (void)send_message(stream, kPpidControl, std::span<const uint8_t>(&ack, 1), ChannelReliability{}, &would_block);
    channel->mark_open();
    if (handler) asio::co_spawn(executor_, run_handler(std::move(handler), std::static_pointer_cast<DataChannel>(channel)), asio::detached);
    return;
  }
  std::shared_ptr<NativeChannel> channel;
  {
    std::lock_guard guard(lock_);
    if (auto it = channels_.find(stream); it != channels_.end()) channel = it->second;
  }
  if (!channel) return;
  // SCTP cannot carry an empty message, so the sender puts in a filler byte and marks it by the
  // payload identifier; the filler is removed here.
  if (ppid == kPpidBinaryEmpty || ppid == kPpidStringEmpty) message.clear();
  else if (ppid != kPpidBinary && ppid != kPpidString) return;
  // A message opens the channel even if its acknowledgement was lost in a race.
  channel->mark_open();
  channel->deliver(std::move(message));
}

// Streams are given out only now because their parity depends on the DTLS role. A client with
// three waiting channels gives them 0, 2 and 4. The messages are sent after unlocking, since
// send_message takes lock_ itself.
void NativePeer::open_pending_channels() {
  std::vector<std::shared_ptr<NativeChannel>> pending;
  {
    std::lock_guard guard(lock_);
    pending.swap(pending_open_);
    for (auto& channel : pending) {
      channel->set_stream(next_stream_);
      channels_[next_stream_] = channel;
      next_stream_ = static_cast<uint16_t>(next_stream_ + 2);
    }
  }
  for (auto& channel : pending) send_open(channel);
}

// The channel must have its stream already, as it is dereferenced below. Priority, reliability
// parameter and protocol length stay zero. The label "bootstrap" gives a length of 9 and a message
// of 21 bytes.
void NativePeer::send_open(const std::shared_ptr<NativeChannel>& channel) {
  std::string label = channel->label();
  std::vector<uint8_t> open(12);
  open[0] = kDcepOpen;
  open[1] = 0x00;  // reliable and ordered
  open[8] = static_cast<uint8_t>(label.size() >> 8);
  open[9] = static_cast<uint8_t>(label.size());
  open.insert(open.end(), label.begin(), label.end());
  bool would_block = false;
  if (auto sent = send_message(*channel->stream(), kPpidControl, open, ChannelReliability{}, &would_block); !sent)
    ZEV_WARN(kLogWebrtc, "data-channel open not sent: {}", sent.error().message);
}

// The caller must pass a valid would_block that starts out false, because it is only ever set
// here, never cleared.
Status NativePeer::send_message(uint16_t stream, uint32_t ppid, std::span<const uint8_t> data,
                                const ChannelReliability& how, bool* would_block) {
  struct socket* sock = nullptr;
  uint64_t limit = 0;
  {
    std::lock_guard guard(lock_);
    if (closed_ || failed_) return fail(ErrorKind::BrokenPipe, "peer connection is closed");
    sock = sctp_;
    if (remote_) limit = remote_->max_message_size;
  }
  if (sock == nullptr) return fail(ErrorKind::BrokenPipe, "SCTP association is not up");
  // A limit of 0 lets any size through, whether the peer announced it or no remote description is
  // set yet.
  if (limit != 0 && data.size() > limit)
    return fail(ErrorKind::InvalidInput,
                "data-channel message of " + std::to_string(data.size()) + " bytes exceeds the peer's " +
                    std::to_string(limit));
  sctp_sendv_spa spa{};
  spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
  spa.sendv_sndinfo.snd_sid = stream;
  spa.sendv_sndinfo.snd_flags = SCTP_EOR | (how.ordered ? 0 : SCTP_UNORDERED);
  spa.sendv_sndinfo.snd_ppid = htonl(ppid);
  // At most one limit applies, and a retransmit count goes before a lifetime. The lifetime is in
  // milliseconds.
  if (how.max_retransmits) {
    spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
    spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
    spa.sendv_prinfo.pr_value = *how.max_retransmits;
  } else if (how.max_packet_life_time) {
    spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
    spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_TTL;
    spa.sendv_prinfo.pr_value = *how.max_packet_life_time;
  }
  // usrsctp can call sctp_output from within this send, and output_run_ names this peer for that
  // time. Putting the former value back keeps an enclosing send's mark intact.
  const auto* outer = std::exchange(output_run_, this);
  ssize_t sent = usrsctp_sendv(sock, data.data(), data.size(), nullptr, 0, &spa, sizeof spa, SCTP_SENDV_SPA, 0);
  output_run_ = outer;
  flush_records_now();
  if (sent < 0) {
    if (errno == EWOULDBLOCK || errno == EAGAIN) {
      *would_block = true;
      return fail("would block");
    }
    return fail(ErrorKind::BrokenPipe, std::string("SCTP send failed: ") + std::strerror(errno));
  }
  return {};
}

// Only our sending direction is reset; the peer closes the other one with a reset of its own. The
// channel leaves the map even if the connection is already closed.
void NativePeer::reset_stream(uint16_t stream) {
  struct socket* sock = nullptr;
  {
    std::lock_guard guard(lock_);
    channels_.erase(stream);
    sock = sctp_;
    if (closed_) return;
  }
  if (sock == nullptr) return;
  // The structure ends in an open array of stream numbers, so room for one is added.
  std::vector<uint8_t> raw(sizeof(sctp_reset_streams) + sizeof(uint16_t));
  auto* reset = reinterpret_cast<sctp_reset_streams*>(raw.data());
  reset->srs_assoc_id = SCTP_ALL_ASSOC;
  reset->srs_flags = SCTP_STREAM_RESET_OUTGOING;
  reset->srs_number_streams = 1;
  reset->srs_stream_list[0] = stream;
  usrsctp_setsockopt(sock, IPPROTO_SCTP, SCTP_RESET_STREAMS, reset, static_cast<socklen_t>(raw.size()));
}

}  // namespace webrtc_native
