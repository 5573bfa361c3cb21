#pragma once
// A peer connection of the native stack: one ICE stream (ice_agent.cpp)
// carrying DTLS (dtls_transport.cpp), which carries one SCTP association
// (sctp_association.cpp) whose streams are the data channels. Its life,
// descriptions and state are in native_peer.cpp.
#include <glib.h>
#include <nice/agent.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <usrsctp.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "data_channel.h"
#include "dtls_identity.h"
#include "glib_loop.h"
#include "native_sdp.h"
#include "zev_common/webrtc/webrtc_stack.h"

namespace webrtc_native {

using zev_common::Error;
using zev_common::PeerConnection;
using zev_common::PeerConnectionSettings;
using zev_common::PeerConnectionState;
using zev_common::SdpType;
using zev_common::SessionDescription;

// The SCTP port of both ends unless the remote description names another.
constexpr uint16_t kSctpPort = 5000;

enum class DtlsRole { Unknown, Client, Server };

class NativePeer final : public PeerConnection,
                         public ChannelCarrier,
                         public std::enable_shared_from_this<NativePeer> {
 public:
  NativePeer(asio::any_io_executor executor, PeerConnectionSettings settings, DtlsIdentity identity)
      : executor_(std::move(executor)), settings_(std::move(settings)), identity_(std::move(identity)) {}
  ~NativePeer() override { release_resources(); }

  Status start();

  // Gathering starts with the peer, so candidates found before a handler is
  // registered wait for it; each is handed over once, in order.
  void on_local_candidate(CandidateHandler handler) override;
  void on_data_channel(ChannelHandler handler) override {
    std::lock_guard guard(lock_);
    channel_handler_ = std::move(handler);
  }
  void on_state_change(StateHandler handler) override {
    std::lock_guard guard(lock_);
    state_handler_ = std::move(handler);
  }
  asio::awaitable<Result<std::shared_ptr<DataChannel>>> create_data_channel(std::string label) override;
  asio::awaitable<Result<SessionDescription>> create_offer() override;
  asio::awaitable<Result<SessionDescription>> create_answer() override;
  asio::awaitable<Status> set_local_description(SessionDescription description) override;
  asio::awaitable<Status> set_remote_description(SessionDescription description) override;
  asio::awaitable<Status> add_remote_candidate(std::string attribute) override;
  asio::awaitable<Status> close() override;

  // Called from the C libraries' threads.
  void on_candidate(NiceCandidate* candidate);
  void on_gathering_done();
  void on_ice_state(guint state);
  void on_selected_pair(NiceCandidate* local, NiceCandidate* remote);
  void on_datagram(const uint8_t* data, size_t length);
  void on_dtls_timer();
  int sctp_send_out(const void* data, size_t length);
  // With ssl_lock_ held, from the BIO: false when the record is to go out
  // at once.
  bool take_record(const uint8_t* data, size_t length);
  void flush_records_now();
  void on_sctp_data(std::span<const uint8_t> data, uint16_t stream, uint32_t ppid, int flags);
  void on_sctp_notification(const uint8_t* data, size_t length);
  void on_send_space() {
    std::lock_guard guard(lock_);
    writers_.wake_all();
  }

  Status send_message(uint16_t stream, uint32_t ppid, std::span<const uint8_t> data, const ChannelReliability& how,
                      bool* would_block) override;
  std::shared_ptr<WaiterList::Bell> add_writer() override {
    std::lock_guard guard(lock_);
    return writers_.add();
  }
  void remove_writer(const std::shared_ptr<WaiterList::Bell>& bell) override {
    std::lock_guard guard(lock_);
    writers_.remove(bell);
  }
  void reset_stream(uint16_t stream) override;
  bool detaching() const { return settings_.detach_data_channels; }

 private:
  asio::awaitable<Status> wait_gathering();
  // Called with lock_ held; true when the caller is to start the delivery
  // once it has let the lock go (a spawn may run at once on this thread).
  bool queue_candidate_event(std::optional<std::string> text);
  static asio::awaitable<void> deliver_candidates(std::weak_ptr<NativePeer> self);
  Result<SessionDescription> describe(SdpType type, const std::string& setup);
  void emit_state(PeerConnectionState state);
  void fail_connection(const std::string& why);
  void set_remote_ice(const SdpMedia& media);
  void add_remote_ice(const std::vector<std::string>& candidates);
  Status prepare_dtls();
  void start_dtls_if_ready();
  void start_sctp();
  void open_pending_channels();
  void send_open(const std::shared_ptr<NativeChannel>& channel);
  void remote_closed();
  void release_resources();
  // With ssl_lock_ held.
  void flush_records();
  bool send_records_segmented();
  // A run the loop's thread wrote goes out before the loop next waits.
  void defer_records();

  asio::any_io_executor executor_;
  PeerConnectionSettings settings_;
  DtlsIdentity identity_;
  uintptr_t id_ = 0;
  // The loop the agent, the DTLS timer and the teardown run on.
  GlibLoop* loop_ = nullptr;
  NiceAgent* agent_ = nullptr;
  guint stream_id_ = 0;

  mutable std::mutex lock_;
  CandidateHandler candidate_handler_;
  ChannelHandler channel_handler_;
  StateHandler state_handler_;
  std::vector<std::string> candidates_;
  // Candidates not yet handed to a handler; nothing marks the end of them.
  std::deque<std::optional<std::string>> candidate_events_;
  bool delivering_candidates_ = false;
  bool gathering_done_ = false;
  WaiterList gathering_waiters_;
  WaiterList writers_;
  std::optional<SdpMedia> remote_;
  // Remote candidates handed over before the remote description.
  std::vector<std::string> early_candidates_;
  std::optional<SessionDescription> local_description_;
  bool offerer_ = false;
  DtlsRole role_ = DtlsRole::Unknown;
  bool ice_connected_ = false;
  bool dtls_started_ = false;
  bool closed_ = false;
  bool failed_ = false;
  bool sctp_up_ = false;
  PeerConnectionState state_ = PeerConnectionState::New;
  std::vector<std::shared_ptr<NativeChannel>> pending_open_;
  std::map<uint16_t, std::shared_ptr<NativeChannel>> channels_;
  std::map<uint16_t, std::vector<uint8_t>> partial_;
  // Streams whose current message grew past what we advertised: the rest of
  // it is dropped as it arrives.
  std::set<uint16_t> discarding_;
  uint16_t next_stream_ = 0;

  // The DTLS state is touched from the GLib thread and from usrsctp's.
  std::recursive_mutex ssl_lock_;
  SSL_CTX* ssl_ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool handshake_done_ = false;
  bool dtls_refused_ = false;  // nothing more is read from a refused peer
  std::vector<uint8_t> dtls_plain_;
  std::vector<size_t> dtls_plain_ends_;
  const uint8_t* incoming_ = nullptr;
  size_t incoming_length_ = 0;
  // The DTLS records of a run of SCTP packets, sent in one call to the
  // kernel, which cuts them into datagrams of one size (the last may be
  // shorter) at the cost of one: a run of records of the same size is what
  // a window of data packets makes.
  bool collecting_records_ = false;
  std::vector<uint8_t> records_;
  size_t record_count_ = 0;
  size_t record_size_ = 0;
  bool records_closed_ = false;  // the last one is shorter, nothing may follow
  bool flush_queued_ = false;    // the loop sends them before it next waits
  // Where a run goes straight to the socket: the selected pair's, when it is
  // a UDP one of ours (a relayed or TCP pair frames its datagrams itself).
  GSocket* direct_socket_ = nullptr;
  sockaddr_storage direct_to_{};
  bool segmenting_refused_ = false;  // the kernel cannot, so one by one
  NiceAgent* record_agent_ = nullptr;
  // The peer whose packets this thread is writing in a run: records wait
  // for its end rather than going out one by one.
  static inline thread_local const NativePeer* output_run_ = nullptr;

  struct socket* sctp_ = nullptr;
};

// Callbacks from C libraries carry a number, never a pointer: a callback that
// comes after its peer went finds nothing.
uintptr_t register_peer(const std::shared_ptr<NativePeer>& peer);
void unregister_peer(uintptr_t id);
std::shared_ptr<NativePeer> find_peer(uintptr_t id);

}  // namespace webrtc_native
