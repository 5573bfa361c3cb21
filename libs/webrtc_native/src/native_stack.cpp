#include "webrtc_native/native_stack.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <nice/agent.h>
#include <nice/interfaces.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <usrsctp.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>

#include "dtls_identity.h"
#include "native_sdp.h"
#include "zev_common/logger.h"
#include "zev_common/webrtc/async_primitives.h"

namespace webrtc_native {
namespace {

namespace asio = boost::asio;
using zev_common::DataChannel;
using zev_common::DetachedDataChannel;
using zev_common::Error;
using zev_common::ErrorKind;
using zev_common::fail;
using zev_common::kLogWebrtc;
using zev_common::PeerConnection;
using zev_common::PeerConnectionSettings;
using zev_common::PeerConnectionState;
using zev_common::Result;
using zev_common::SdpType;
using zev_common::SessionDescription;
using zev_common::Status;
using zev_common::WaiterList;

// Runs a handler with the handler object kept alive to its end: a coroutine
// lambda's captures live in the lambda, not in its frame.
template <typename Handler, typename... Args>
asio::awaitable<void> run_handler(Handler handler, Args... args) {
  co_await handler(std::move(args)...);
}

constexpr uint32_t kPpidControl = 50;
constexpr uint32_t kPpidString = 51;
constexpr uint32_t kPpidBinary = 53;
constexpr uint32_t kPpidStringEmpty = 56;
constexpr uint32_t kPpidBinaryEmpty = 57;
constexpr uint8_t kDcepOpen = 0x03;
constexpr uint8_t kDcepAck = 0x02;
constexpr int kDtlsMtu = 1200;
constexpr uint16_t kSctpPort = 5000;
constexpr int kSctpBuffer = 4 * 1024 * 1024;

// The GLib main loop that every ICE agent of the process runs on.
class GlibLoop {
 public:
  static GlibLoop& get() {
    static GlibLoop* loop = new GlibLoop();  // lives as long as the process
    return *loop;
  }
  GMainContext* context() const { return context_; }
  // Runs `work` on the loop's thread.
  void invoke(std::function<void()> work) {
    auto* heap = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

 private:
  GlibLoop() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "webrtc-glib");
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
    });
    thread_.detach();
  }
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

class NativePeer;

// Callbacks from C libraries carry a number, never a pointer: a callback that
// comes after its peer went finds nothing.
std::mutex& registry_lock() {
  static std::mutex lock;
  return lock;
}
std::unordered_map<uintptr_t, std::weak_ptr<NativePeer>>& registry() {
  static auto* peers = new std::unordered_map<uintptr_t, std::weak_ptr<NativePeer>>();
  return *peers;
}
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
std::shared_ptr<NativePeer> find_peer(uintptr_t id) {
  std::lock_guard guard(registry_lock());
  auto it = registry().find(id);
  return it == registry().end() ? nullptr : it->second.lock();
}

int sctp_output(void* address, void* buffer, size_t length, uint8_t, uint8_t);

void init_usrsctp_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    usrsctp_init(0, sctp_output, nullptr);
    usrsctp_sysctl_set_sctp_ecn_enable(0);
    usrsctp_sysctl_set_sctp_nr_outgoing_streams_default(1024);
  });
}

class NativeChannel final : public DataChannel,
                            public DetachedDataChannel,
                            public std::enable_shared_from_this<NativeChannel> {
 public:
  NativeChannel(std::weak_ptr<NativePeer> peer, asio::any_io_executor executor, std::string label, bool detach)
      : peer_(std::move(peer)), executor_(std::move(executor)), label_(std::move(label)), detach_(detach) {}

  std::string label() const override { return label_; }
  bool ordered() const override { return true; }
  std::optional<uint16_t> max_retransmits() const override { return std::nullopt; }
  std::optional<uint16_t> max_packet_life_time() const override { return std::nullopt; }
  void on_open(std::function<asio::awaitable<void>()> handler) override;
  asio::awaitable<Status> close() override;
  asio::awaitable<Result<std::shared_ptr<DetachedDataChannel>>> detach() override;
  asio::awaitable<Result<size_t>> read(std::span<uint8_t> buffer) override;
  asio::awaitable<Status> write(std::span<const uint8_t> message) override;

  void set_stream(uint16_t id) {
    std::lock_guard guard(lock_);
    stream_ = id;
  }
  std::optional<uint16_t> stream() const {
    std::lock_guard guard(lock_);
    return stream_;
  }
  void mark_open();
  void deliver(std::vector<uint8_t> message) {
    std::lock_guard guard(lock_);
    if (ended_) return;
    inbox_.push_back(std::move(message));
    readers_.wake_all();
  }
  void end() {
    std::lock_guard guard(lock_);
    ended_ = true;
    open_ = false;
    open_handler_ = nullptr;
    readers_.wake_all();
  }

 private:
  std::weak_ptr<NativePeer> peer_;
  asio::any_io_executor executor_;
  std::string label_;
  bool detach_;
  mutable std::mutex lock_;
  std::optional<uint16_t> stream_;
  bool open_ = false;
  bool ended_ = false;
  std::function<asio::awaitable<void>()> open_handler_;
  std::deque<std::vector<uint8_t>> inbox_;
  WaiterList readers_;
};

class LocalCandidate final : public zev_common::LocalIceCandidate {
 public:
  explicit LocalCandidate(std::string attribute) : attribute_(std::move(attribute)) {}
  Result<std::string> attribute() const override { return attribute_; }

 private:
  std::string attribute_;
};

enum class DtlsRole { Unknown, Client, Server };

class NativePeer final : public PeerConnection, public std::enable_shared_from_this<NativePeer> {
 public:
  NativePeer(asio::any_io_executor executor, PeerConnectionSettings settings, DtlsIdentity identity)
      : executor_(std::move(executor)), settings_(std::move(settings)), identity_(std::move(identity)) {}
  ~NativePeer() override { release_resources(); }

  Status start();

  void on_local_candidate(CandidateHandler handler) override {
    std::lock_guard guard(lock_);
    candidate_handler_ = std::move(handler);
  }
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
  asio::awaitable<Status> close() override;

  // Called from the C libraries' threads.
  void on_candidate(NiceCandidate* candidate);
  void on_gathering_done();
  void on_ice_state(guint state);
  void on_datagram(const uint8_t* data, size_t length);
  void on_dtls_timer();
  int sctp_send_out(const void* data, size_t length);
  void on_sctp_data(std::vector<uint8_t> data, uint16_t stream, uint32_t ppid, int flags);
  void on_sctp_notification(const uint8_t* data, size_t length);
  void on_send_space() {
    std::lock_guard guard(lock_);
    writers_.wake_all();
  }

  Status send_message(uint16_t stream, uint32_t ppid, std::span<const uint8_t> data, bool* would_block);
  std::shared_ptr<WaiterList::Bell> add_writer() {
    std::lock_guard guard(lock_);
    return writers_.add();
  }
  void remove_writer(const std::shared_ptr<WaiterList::Bell>& bell) {
    std::lock_guard guard(lock_);
    writers_.remove(bell);
  }
  void reset_stream(uint16_t stream);
  bool detaching() const { return settings_.detach_data_channels; }

 private:
  asio::awaitable<Status> wait_gathering();
  Result<SessionDescription> describe(SdpType type, const std::string& setup);
  void emit_state(PeerConnectionState state);
  void fail_connection(const std::string& why);
  void start_dtls_if_ready();
  void start_sctp();
  void open_pending_channels();
  void send_open(const std::shared_ptr<NativeChannel>& channel);
  void remote_closed();
  void release_resources();

  asio::any_io_executor executor_;
  PeerConnectionSettings settings_;
  DtlsIdentity identity_;
  uintptr_t id_ = 0;
  NiceAgent* agent_ = nullptr;
  guint stream_id_ = 0;

  mutable std::mutex lock_;
  CandidateHandler candidate_handler_;
  ChannelHandler channel_handler_;
  StateHandler state_handler_;
  std::vector<std::string> candidates_;
  bool gathering_done_ = false;
  WaiterList gathering_waiters_;
  WaiterList writers_;
  std::optional<SdpMedia> remote_;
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
  uint16_t next_stream_ = 0;

  // The DTLS state is touched from the GLib thread and from usrsctp's.
  std::recursive_mutex ssl_lock_;
  SSL_CTX* ssl_ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool handshake_done_ = false;
  bool dtls_refused_ = false;  // nothing more is read from a refused peer
  const uint8_t* incoming_ = nullptr;
  size_t incoming_length_ = 0;

  struct socket* sctp_ = nullptr;
};

// ---- BIO carrying DTLS records over the ICE transport ----

struct BioTarget {
  NiceAgent* agent;
  guint stream;
};

struct BioState {
  BioTarget target;
  const uint8_t** incoming;
  size_t* incoming_length;
};

BIO_METHOD* ice_bio_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ice datagram");
    BIO_meth_set_write(m, [](BIO* bio, const char* data, int length) -> int {
      auto* state = static_cast<BioState*>(BIO_get_data(bio));
      if (state == nullptr || length <= 0) return length;
      nice_agent_send(state->target.agent, state->target.stream, 1, static_cast<guint>(length), data);
      return length;
    });
    BIO_meth_set_read(m, [](BIO* bio, char* out, int size) -> int {
      auto* state = static_cast<BioState*>(BIO_get_data(bio));
      BIO_clear_retry_flags(bio);
      if (state == nullptr || *state->incoming == nullptr) {
        BIO_set_retry_read(bio);
        return -1;
      }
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

// ---- GLib signal trampolines ----

void candidate_cb(NiceAgent*, NiceCandidate* candidate, gpointer id) {
  if (auto peer = find_peer(reinterpret_cast<uintptr_t>(id))) peer->on_candidate(candidate);
}
void gathering_done_cb(NiceAgent*, guint, gpointer id) {
  if (auto peer = find_peer(reinterpret_cast<uintptr_t>(id))) peer->on_gathering_done();
}
void state_cb(NiceAgent*, guint, guint, guint state, gpointer id) {
  if (auto peer = find_peer(reinterpret_cast<uintptr_t>(id))) peer->on_ice_state(state);
}
void receive_cb(NiceAgent*, guint, guint, guint length, gchar* data, gpointer id) {
  if (auto peer = find_peer(reinterpret_cast<uintptr_t>(id)))
    peer->on_datagram(reinterpret_cast<const uint8_t*>(data), length);
}

int sctp_output(void* address, void* buffer, size_t length, uint8_t, uint8_t) {
  if (auto peer = find_peer(reinterpret_cast<uintptr_t>(address))) return peer->sctp_send_out(buffer, length);
  return -1;
}

int sctp_receive(struct socket*, union sctp_sockstore, void* data, size_t length, struct sctp_rcvinfo info, int flags,
                 void* id) {
  auto peer = find_peer(reinterpret_cast<uintptr_t>(id));
  if (data == nullptr) return 1;
  if (peer) {
    if (flags & MSG_NOTIFICATION) {
      peer->on_sctp_notification(static_cast<const uint8_t*>(data), length);
    } else {
      auto* bytes = static_cast<const uint8_t*>(data);
      peer->on_sctp_data(std::vector<uint8_t>(bytes, bytes + length), info.rcv_sid, ntohl(info.rcv_ppid), flags);
    }
  }
  free(data);
  return 1;
}

int sctp_send_space(struct socket*, uint32_t, void* id) {
  if (auto peer = find_peer(reinterpret_cast<uintptr_t>(id))) peer->on_send_space();
  return 0;
}

// Resolves an ICE server's host to a numeric address, which is all libnice takes.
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

struct IceUrl {
  bool turn = false;
  std::string host;
  uint16_t port = 3478;
  bool tcp = false;
};

// "stun:host[:port]" or "turn:host[:port][?transport=udp|tcp]"; TLS forms are not spoken here.
std::optional<IceUrl> parse_ice_url(const std::string& url) {
  IceUrl out;
  std::string rest;
  if (url.starts_with("stun:")) {
    rest = url.substr(5);
  } else if (url.starts_with("turn:")) {
    out.turn = true;
    rest = url.substr(5);
  } else {
    return std::nullopt;
  }
  if (auto query = rest.find('?'); query != std::string::npos) {
    out.tcp = rest.substr(query).find("transport=tcp") != std::string::npos;
    rest.resize(query);
  }
  std::string port_text;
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

// ---- NativeChannel ----

void NativeChannel::on_open(std::function<asio::awaitable<void>()> handler) {
  // A handler runs once and is then let go, so one that holds its channel
  // makes no lasting cycle.
  std::unique_lock guard(lock_);
  if (!open_) {
    open_handler_ = std::move(handler);
    return;
  }
  guard.unlock();
  if (handler) asio::co_spawn(executor_, run_handler(std::move(handler)), asio::detached);
}

void NativeChannel::mark_open() {
  std::unique_lock guard(lock_);
  if (open_ || ended_) return;
  open_ = true;
  auto run = std::exchange(open_handler_, nullptr);
  guard.unlock();
  if (run) asio::co_spawn(executor_, run_handler(std::move(run)), asio::detached);
}

asio::awaitable<Status> NativeChannel::close() {
  auto id = stream();
  end();
  if (auto peer = peer_.lock(); peer && id) peer->reset_stream(*id);
  co_return Status{};
}

asio::awaitable<Result<std::shared_ptr<DetachedDataChannel>>> NativeChannel::detach() {
  if (!detach_) co_return fail("data channel detaching is not enabled");
  {
    std::lock_guard guard(lock_);
    if (!open_) co_return fail("data channel is not open");
  }
  co_return std::static_pointer_cast<DetachedDataChannel>(shared_from_this());
}

asio::awaitable<Result<size_t>> NativeChannel::read(std::span<uint8_t> buffer) {
  for (;;) {
    std::shared_ptr<WaiterList::Bell> bell;
    {
      std::lock_guard guard(lock_);
      if (!inbox_.empty()) {
        auto& front = inbox_.front();
        if (front.size() > buffer.size()) co_return fail("data-channel message larger than the read buffer");
        std::memcpy(buffer.data(), front.data(), front.size());
        size_t length = front.size();
        inbox_.pop_front();
        co_return length;
      }
      if (ended_) co_return size_t{0};
      bell = readers_.add();
    }
    if (!co_await WaiterList::wait(bell)) {
      std::lock_guard guard(lock_);
      readers_.remove(bell);
      co_return fail("data-channel read cancelled");
    }
  }
}

asio::awaitable<Status> NativeChannel::write(std::span<const uint8_t> message) {
  auto peer = peer_.lock();
  auto id = stream();
  if (!peer || !id) co_return fail(ErrorKind::BrokenPipe, "data channel is closed");
  {
    std::lock_guard guard(lock_);
    if (ended_) co_return fail(ErrorKind::BrokenPipe, "data channel is closed");
  }
  const uint32_t ppid = message.empty() ? kPpidBinaryEmpty : kPpidBinary;
  static const uint8_t kZero = 0;
  std::span<const uint8_t> payload = message.empty() ? std::span<const uint8_t>(&kZero, 1) : message;
  for (;;) {
    // The bell is taken before the attempt so that space freed in between still wakes us.
    auto bell = peer->add_writer();
    bool would_block = false;
    auto sent = peer->send_message(*id, ppid, payload, &would_block);
    if (!would_block) {
      peer->remove_writer(bell);
      co_return sent;
    }
    if (!co_await WaiterList::wait(bell)) {
      peer->remove_writer(bell);
      co_return fail("data-channel write cancelled");
    }
  }
}

// ---- NativePeer ----

Status NativePeer::start() {
  id_ = register_peer(shared_from_this());
  GMainContext* context = GlibLoop::get().context();
  agent_ = nice_agent_new_full(context, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_NONE);
  if (agent_ == nullptr) return fail("ICE agent could not be made");
  g_object_set(G_OBJECT(agent_), "upnp", FALSE, "ice-tcp", FALSE, "ice-udp", TRUE, nullptr);
  if (settings_.ice_transport_policy == zev_common::IceTransportPolicy::Relay)
    g_object_set(G_OBJECT(agent_), "force-relay", TRUE, nullptr);
  stream_id_ = nice_agent_add_stream(agent_, 1);
  if (stream_id_ == 0) return fail("ICE stream could not be made");
  nice_agent_set_stream_name(agent_, stream_id_, "application");

  for (const auto& server : settings_.ice_servers) {
    for (const auto& url : server.urls) {
      auto parsed = parse_ice_url(url);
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
        nice_agent_set_relay_info(agent_, stream_id_, 1, address->c_str(), parsed->port, server.username.c_str(),
                                  server.credential.c_str(),
                                  parsed->tcp ? NICE_RELAY_TYPE_TURN_TCP : NICE_RELAY_TYPE_TURN_UDP);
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
  if (text.starts_with(kPrefix)) text.erase(0, kPrefix.size());
  CandidateHandler handler;
  {
    std::lock_guard guard(lock_);
    candidates_.push_back(text);
    handler = candidate_handler_;
  }
  if (handler) asio::co_spawn(executor_, run_handler(std::move(handler), std::shared_ptr<zev_common::LocalIceCandidate>(std::make_shared<LocalCandidate>(text))), asio::detached);
}

void NativePeer::on_gathering_done() {
  CandidateHandler handler;
  {
    std::lock_guard guard(lock_);
    if (gathering_done_) return;
    gathering_done_ = true;
    gathering_waiters_.wake_all();
    handler = candidate_handler_;
  }
  if (handler) asio::co_spawn(executor_, run_handler(std::move(handler), std::shared_ptr<zev_common::LocalIceCandidate>()), asio::detached);
}

asio::awaitable<Status> NativePeer::wait_gathering() {
  for (;;) {
    std::shared_ptr<WaiterList::Bell> bell;
    {
      std::lock_guard guard(lock_);
      if (closed_) co_return fail("peer connection is closed");
      if (gathering_done_) co_return Status{};
      bell = gathering_waiters_.add();
    }
    if (!co_await WaiterList::wait(bell)) {
      std::lock_guard guard(lock_);
      gathering_waiters_.remove(bell);
      co_return fail("candidate gathering wait cancelled");
    }
  }
}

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
  for (auto& channel : channels) channel->end();
  emit_state(PeerConnectionState::Failed);
}

void NativePeer::on_ice_state(guint state) {
  switch (state) {
    case NICE_COMPONENT_STATE_CONNECTING:
      emit_state(PeerConnectionState::Connecting);
      break;
    case NICE_COMPONENT_STATE_CONNECTED:
    case NICE_COMPONENT_STATE_READY: {
      {
        std::lock_guard guard(lock_);
        ice_connected_ = true;
      }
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
  {
    std::lock_guard guard(lock_);
    media.candidates = candidates_;
    if (remote_) media.mid = remote_->mid;
  }
  std::random_device random;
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
      role_ = media->setup == "passive" ? DtlsRole::Client : DtlsRole::Server;
    }
    remote_ = *media;
  }
  if (description.type == SdpType::Offer) g_object_set(G_OBJECT(agent_), "controlling-mode", FALSE, nullptr);

  // The DTLS side exists before ICE connects, since the peer's first flight
  // may arrive before our own checks succeed.
  {
    std::lock_guard ssl_guard(ssl_lock_);
    ssl_ctx_ = SSL_CTX_new(DTLS_method());
    if (ssl_ctx_ == nullptr) co_return fail("DTLS context could not be made");
    SSL_CTX_set_min_proto_version(ssl_ctx_, DTLS1_2_VERSION);
    SSL_CTX_use_certificate(ssl_ctx_, identity_.certificate.get());
    SSL_CTX_use_PrivateKey(ssl_ctx_, identity_.key.get());
    // Self-signed certificates are expected; the fingerprint check after the
    // handshake is what authenticates the peer.
    SSL_CTX_set_verify(ssl_ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       [](int, X509_STORE_CTX*) { return 1; });
    SSL_CTX_set_options(ssl_ctx_, SSL_OP_NO_QUERY_MTU);
    ssl_ = SSL_new(ssl_ctx_);
    if (ssl_ == nullptr) co_return fail("DTLS session could not be made");
    BIO* bio = BIO_new(ice_bio_method());
    BIO_set_data(bio, new BioState{{agent_, stream_id_}, &incoming_, &incoming_length_});
    SSL_set_bio(ssl_, bio, bio);
    SSL_set_mtu(ssl_, kDtlsMtu);
    DTLS_set_link_mtu(ssl_, kDtlsMtu);
    if (role_ == DtlsRole::Client) SSL_set_connect_state(ssl_);
    else SSL_set_accept_state(ssl_);
  }

  nice_agent_set_remote_credentials(agent_, stream_id_, media->ice_ufrag.c_str(), media->ice_pwd.c_str());
  GSList* list = nullptr;
  for (const auto& text : media->candidates) {
    std::string line = "a=candidate:" + text;
    NiceCandidate* candidate = nice_agent_parse_remote_candidate_sdp(agent_, stream_id_, line.c_str());
    if (candidate == nullptr) {
      ZEV_DEBUG(kLogWebrtc, "remote candidate not understood: {}", text);
      continue;
    }
    candidate->component_id = 1;
    list = g_slist_append(list, candidate);
  }
  if (list != nullptr) nice_agent_set_remote_candidates(agent_, stream_id_, 1, list);
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  GlibLoop::get().invoke([self = weak_from_this()] {
    if (auto peer = self.lock()) peer->on_dtls_timer();
  });
  co_return Status{};
}

void NativePeer::start_dtls_if_ready() {
  bool client = false;
  {
    std::lock_guard guard(lock_);
    if (!ice_connected_ || dtls_started_ || role_ == DtlsRole::Unknown || closed_) return;
    dtls_started_ = true;
    client = role_ == DtlsRole::Client;
  }
  emit_state(PeerConnectionState::Connecting);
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
    DTLSv1_handle_timeout(ssl_);
  }
  {
    std::lock_guard guard(lock_);
    if (closed_ || failed_) return;
  }
  auto* source = g_timeout_source_new(50);
  auto* weak = new std::weak_ptr<NativePeer>(weak_from_this());
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        if (auto peer = static_cast<std::weak_ptr<NativePeer>*>(data)->lock()) peer->on_dtls_timer();
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<NativePeer>*>(data); });
  g_source_attach(source, GlibLoop::get().context());
  g_source_unref(source);
}

void NativePeer::on_datagram(const uint8_t* data, size_t length) {
  if (length == 0 || data[0] < 20 || data[0] > 63) return;  // only DTLS travels here
  std::vector<std::vector<uint8_t>> plain;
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
        auto space = expected.find(' ');
        if (certificate == nullptr || space == std::string::npos) {
          refused = "the peer showed no certificate";
        } else {
          auto actual = certificate_fingerprint(certificate, expected.substr(0, space));
          if (!actual || strcasecmp(actual->c_str(), expected.substr(space + 1).c_str()) != 0)
            refused = "the peer's certificate does not match its fingerprint";
        }
        X509_free(certificate);
        just_connected = !refused;
      } else {
        int error = SSL_get_error(ssl_, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
          char text[256];
          ERR_error_string_n(ERR_get_error(), text, sizeof text);
          refused = std::string("DTLS handshake failed: ") + text;
        }
      }
    }
    if (handshake_done_ && !refused) {
      for (;;) {
        std::vector<uint8_t> buffer(1 << 16);
        int got = SSL_read(ssl_, buffer.data(), static_cast<int>(buffer.size()));
        if (got > 0) {
          buffer.resize(static_cast<size_t>(got));
          plain.push_back(std::move(buffer));
          continue;
        }
        int error = SSL_get_error(ssl_, got);
        if (error == SSL_ERROR_ZERO_RETURN) peer_closed = true;
        break;
      }
    }
    incoming_ = nullptr;
    incoming_length_ = 0;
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
  if (just_connected) start_sctp();
  {
    std::lock_guard guard(lock_);
    if (sctp_ == nullptr || closed_ || failed_) return;
  }
  // Shorter than an SCTP common header is nothing SCTP should parse.
  constexpr size_t kSctpHeader = 12;
  for (auto& packet : plain) {
    if (packet.size() >= kSctpHeader)
      usrsctp_conninput(reinterpret_cast<void*>(id_), packet.data(), packet.size(), 0);
  }
  if (peer_closed) remote_closed();
}

int NativePeer::sctp_send_out(const void* data, size_t length) {
  std::lock_guard ssl_guard(ssl_lock_);
  if (ssl_ == nullptr || !handshake_done_ || dtls_refused_) return -1;
  int written = SSL_write(ssl_, data, static_cast<int>(length));
  ERR_clear_error();
  return written > 0 ? 0 : -1;
}

void NativePeer::start_sctp() {
  init_usrsctp_once();
  uint16_t remote_port = kSctpPort;
  {
    std::lock_guard guard(lock_);
    if (closed_ || sctp_ != nullptr) return;
    if (remote_) remote_port = remote_->sctp_port;
    next_stream_ = role_ == DtlsRole::Client ? 0 : 1;
  }
  auto id = reinterpret_cast<void*>(id_);
  usrsctp_register_address(id);
  struct socket* sock =
      usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, sctp_receive, sctp_send_space, kSctpBuffer / 2, id);
  if (sock == nullptr) {
    fail_connection("SCTP socket could not be made");
    return;
  }
  usrsctp_set_non_blocking(sock, 1);
  linger no_linger{1, 0};
  usrsctp_setsockopt(sock, SOL_SOCKET, SO_LINGER, &no_linger, sizeof no_linger);
  int buffer = kSctpBuffer;
  usrsctp_setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  usrsctp_setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  sctp_assoc_value reset{};
  reset.assoc_id = SCTP_ALL_ASSOC;
  reset.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ;
  usrsctp_setsockopt(sock, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, &reset, sizeof reset);
  int on = 1;
  usrsctp_setsockopt(sock, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof on);
  usrsctp_setsockopt(sock, IPPROTO_SCTP, SCTP_RECVRCVINFO, &on, sizeof on);
  for (uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT, SCTP_SEND_FAILED_EVENT}) {
    sctp_event event{};
    event.se_assoc_id = SCTP_ALL_ASSOC;
    event.se_on = 1;
    event.se_type = type;
    usrsctp_setsockopt(sock, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof event);
  }
  sctp_initmsg init{};
  init.sinit_num_ostreams = 1024;
  init.sinit_max_instreams = 1024;
  usrsctp_setsockopt(sock, IPPROTO_SCTP, SCTP_INITMSG, &init, sizeof init);

  sockaddr_conn local{};
  local.sconn_family = AF_CONN;
  local.sconn_port = htons(kSctpPort);
  local.sconn_addr = id;
  if (usrsctp_bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
    usrsctp_close(sock);
    fail_connection("SCTP bind failed");
    return;
  }
  {
    std::lock_guard guard(lock_);
    sctp_ = sock;
  }
  sockaddr_conn remote{};
  remote.sconn_family = AF_CONN;
  remote.sconn_port = htons(remote_port);
  remote.sconn_addr = id;
  int result = usrsctp_connect(sock, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
  if (result < 0 && errno != EINPROGRESS) {
    fail_connection(std::string("SCTP connect failed: ") + std::strerror(errno));
    return;
  }
  // DTLS records must fit the ICE path, so SCTP keeps its packets small.
  sctp_paddrparams params{};
  std::memcpy(&params.spp_address, &remote, sizeof remote);
  params.spp_flags = SPP_PMTUD_DISABLE;
  params.spp_pathmtu = kDtlsMtu - 100;
  usrsctp_setsockopt(sock, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, &params, sizeof params);
}

void NativePeer::on_sctp_notification(const uint8_t* data, size_t length) {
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
      if (!(event.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN)) break;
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

void NativePeer::on_sctp_data(std::vector<uint8_t> data, uint16_t stream, uint32_t ppid, int flags) {
  std::vector<uint8_t> message;
  {
    std::lock_guard guard(lock_);
    auto& partial = partial_[stream];
    partial.insert(partial.end(), data.begin(), data.end());
    if (!(flags & MSG_EOR)) return;
    message = std::move(partial);
    partial_.erase(stream);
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
    if (message[0] != kDcepOpen || message.size() < 12) return;
    uint16_t label_length = static_cast<uint16_t>(message[8] << 8 | message[9]);
    uint16_t protocol_length = static_cast<uint16_t>(message[10] << 8 | message[11]);
    if (12u + label_length + protocol_length > message.size()) return;
    std::string label(reinterpret_cast<const char*>(message.data() + 12), label_length);
    auto channel = std::make_shared<NativeChannel>(weak_from_this(), executor_, label, settings_.detach_data_channels);
    channel->set_stream(stream);
    ChannelHandler handler;
    {
      std::lock_guard guard(lock_);
      if (channels_.contains(stream)) return;
      channels_[stream] = channel;
      handler = channel_handler_;
    }
    const uint8_t ack = kDcepAck;
    bool would_block = false;
    (void)send_message(stream, kPpidControl, std::span<const uint8_t>(&ack, 1), &would_block);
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
  if (ppid == kPpidBinaryEmpty || ppid == kPpidStringEmpty) message.clear();
  else if (ppid != kPpidBinary && ppid != kPpidString) return;
  // A message opens the channel even if its acknowledgement was lost in a race.
  channel->mark_open();
  channel->deliver(std::move(message));
}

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

void NativePeer::send_open(const std::shared_ptr<NativeChannel>& channel) {
  std::string label = channel->label();
  std::vector<uint8_t> open(12);
  open[0] = kDcepOpen;
  open[1] = 0x00;  // reliable and ordered
  open[8] = static_cast<uint8_t>(label.size() >> 8);
  open[9] = static_cast<uint8_t>(label.size());
  open.insert(open.end(), label.begin(), label.end());
  bool would_block = false;
  if (auto sent = send_message(*channel->stream(), kPpidControl, open, &would_block); !sent)
    ZEV_WARN(kLogWebrtc, "data-channel open not sent: {}", sent.error().message);
}

Status NativePeer::send_message(uint16_t stream, uint32_t ppid, std::span<const uint8_t> data, bool* would_block) {
  struct socket* sock = nullptr;
  {
    std::lock_guard guard(lock_);
    if (closed_ || failed_) return fail(ErrorKind::BrokenPipe, "peer connection is closed");
    sock = sctp_;
  }
  if (sock == nullptr) return fail(ErrorKind::BrokenPipe, "SCTP association is not up");
  sctp_sndinfo info{};
  info.snd_sid = stream;
  info.snd_flags = SCTP_EOR;
  info.snd_ppid = htonl(ppid);
  ssize_t sent = usrsctp_sendv(sock, data.data(), data.size(), nullptr, 0, &info, sizeof info, SCTP_SENDV_SNDINFO, 0);
  if (sent < 0) {
    if (errno == EWOULDBLOCK || errno == EAGAIN) {
      *would_block = true;
      return fail("would block");
    }
    return fail(ErrorKind::BrokenPipe, std::string("SCTP send failed: ") + std::strerror(errno));
  }
  return {};
}

void NativePeer::reset_stream(uint16_t stream) {
  struct socket* sock = nullptr;
  {
    std::lock_guard guard(lock_);
    channels_.erase(stream);
    sock = sctp_;
    if (closed_) return;
  }
  if (sock == nullptr) return;
  std::vector<uint8_t> raw(sizeof(sctp_reset_streams) + sizeof(uint16_t));
  auto* reset = reinterpret_cast<sctp_reset_streams*>(raw.data());
  reset->srs_assoc_id = SCTP_ALL_ASSOC;
  reset->srs_flags = SCTP_STREAM_RESET_OUTGOING;
  reset->srs_number_streams = 1;
  reset->srs_stream_list[0] = stream;
  usrsctp_setsockopt(sock, IPPROTO_SCTP, SCTP_RESET_STREAMS, reset, static_cast<socklen_t>(raw.size()));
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

// Hands the native objects to the GLib thread to be torn down there, in the
// order that keeps each one's callbacks from reaching a freed neighbour.
void NativePeer::release_resources() {
  struct socket* sock = nullptr;
  SSL* ssl = nullptr;
  SSL_CTX* ctx = nullptr;
  NiceAgent* agent = nullptr;
  {
    std::lock_guard guard(lock_);
    sock = std::exchange(sctp_, nullptr);
    agent = std::exchange(agent_, nullptr);
  }
  if (id_ != 0) unregister_peer(id_);
  {
    std::lock_guard ssl_guard(ssl_lock_);
    ssl = std::exchange(ssl_, nullptr);
    ctx = std::exchange(ssl_ctx_, nullptr);
    if (ssl != nullptr && handshake_done_) {
      SSL_shutdown(ssl);  // the close_notify tells the peer at once
      ERR_clear_error();
    }
  }
  const uintptr_t id = std::exchange(id_, 0);
  const guint stream = stream_id_;
  if (sock == nullptr && ssl == nullptr && agent == nullptr && id == 0) return;
  GlibLoop::get().invoke([sock, ssl, ctx, agent, id, stream] {
    if (sock != nullptr) usrsctp_close(sock);
    if (id != 0 && sock != nullptr) usrsctp_deregister_address(reinterpret_cast<void*>(id));
    if (ssl != nullptr) SSL_free(ssl);
    if (ctx != nullptr) SSL_CTX_free(ctx);
    if (agent != nullptr) {
      nice_agent_attach_recv(agent, stream, 1, GlibLoop::get().context(), nullptr, nullptr);
      g_signal_handlers_disconnect_matched(agent, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                           reinterpret_cast<gpointer>(id));
      nice_agent_remove_stream(agent, stream);
      g_object_unref(agent);
    }
  });
}

// A channel that never opens.
class Placeholder final : public DataChannel {
 public:
  std::string label() const override { return "placeholder"; }
  bool ordered() const override { return true; }
  std::optional<uint16_t> max_retransmits() const override { return std::nullopt; }
  std::optional<uint16_t> max_packet_life_time() const override { return std::nullopt; }
  void on_open(std::function<asio::awaitable<void>()>) override {}
  asio::awaitable<Status> close() override { co_return Status{}; }
  asio::awaitable<Result<std::shared_ptr<DetachedDataChannel>>> detach() override {
    co_return fail("data channel is not open");
  }
};

class NativeStack final : public zev_common::WebRtcStack {
 public:
  explicit NativeStack(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  asio::awaitable<Result<std::shared_ptr<PeerConnection>>> create_peer_connection(
      PeerConnectionSettings settings) override {
    auto identity = make_dtls_identity();
    if (!identity) co_return std::unexpected(identity.error());
    auto peer = std::make_shared<NativePeer>(executor_, std::move(settings), std::move(*identity));
    if (auto started = peer->start(); !started) co_return std::unexpected(started.error());
    co_return std::static_pointer_cast<PeerConnection>(peer);
  }
  std::shared_ptr<DataChannel> placeholder_channel() override { return std::make_shared<Placeholder>(); }

 private:
  asio::any_io_executor executor_;
};

}  // namespace

std::shared_ptr<zev_common::WebRtcStack> make_native_webrtc_stack(boost::asio::any_io_executor handler_executor) {
  return std::make_shared<NativeStack>(std::move(handler_executor));
}

}  // namespace webrtc_native
