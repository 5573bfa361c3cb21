#include "webrtc/fake_webrtc_stack.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstring>
#include <random>

#include "zev_common/webrtc/webrtc_endpoint.h"

namespace zev_common::testing {

class FakeDetached : public DetachedDataChannel {
 public:
  explicit FakeDetached(std::shared_ptr<FakeChannel> channel) : channel_(std::move(channel)) {}
  asio::awaitable<Result<size_t>> read(std::span<uint8_t> buffer) override;
  asio::awaitable<Status> write(std::span<const uint8_t> message) override;

 private:
  std::shared_ptr<FakeChannel> channel_;
};

namespace {

std::string random_fingerprint() {
  static std::mutex lock;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard guard(lock);
  std::string text = "sha-256 ";
  for (int i = 0; i < 32; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, i ? ":%02X" : "%02X", static_cast<unsigned>(generator() & 0xFF));
    text += pair;
  }
  return text;
}

}  // namespace

FakeChannel::FakeChannel(asio::any_io_executor executor, std::string label, Options options, bool detach_enabled)
    : executor_(std::move(executor)), label_(std::move(label)), options_(options), detach_enabled_(detach_enabled) {}

void FakeChannel::on_open(std::function<asio::awaitable<void>()> handler) {
  std::unique_lock guard(lock_);
  open_handler_ = std::move(handler);
  if (open_ && open_handler_) {
    auto run = open_handler_;
    guard.unlock();
    asio::co_spawn(executor_, [run]() { return run(); }, asio::detached);
  }
}

void FakeChannel::open() {
  std::unique_lock guard(lock_);
  if (open_ || closed_) return;
  open_ = true;
  auto run = open_handler_;
  guard.unlock();
  if (run) asio::co_spawn(executor_, [run]() { return run(); }, asio::detached);
}

asio::awaitable<Status> FakeChannel::close() {
  std::shared_ptr<FakeChannel> other;
  {
    std::lock_guard guard(lock_);
    if (closed_) co_return Status{};
    closed_ = true;
    reading_ended_ = true;
    readers_.wake_all();
    other = twin.lock();
  }
  if (other) other->end_reading();
  closed_signal.release(1000);
  co_return Status{};
}

void FakeChannel::end_reading() {
  std::lock_guard guard(lock_);
  reading_ended_ = true;
  readers_.wake_all();
}

asio::awaitable<Result<std::shared_ptr<DetachedDataChannel>>> FakeChannel::detach() {
  std::lock_guard guard(lock_);
  if (!detach_enabled_) co_return fail("data channel detaching is not enabled");
  if (!open_) co_return fail("data channel is not open");
  co_return std::make_shared<FakeDetached>(shared_from_this());
}

void FakeChannel::deliver(std::vector<uint8_t> message) {
  std::lock_guard guard(lock_);
  inbox_.push_back(std::move(message));
  readers_.wake_all();
}

bool FakeChannel::is_open() const {
  std::lock_guard guard(lock_);
  return open_;
}

bool FakeChannel::is_closed() const {
  std::lock_guard guard(lock_);
  return closed_;
}

void FakeChannel::stall_writes_after(size_t count) {
  std::lock_guard guard(lock_);
  stall_after_ = writes_ + count;
}

void FakeChannel::fail_writes_after(size_t count) {
  std::lock_guard guard(lock_);
  fail_after_ = writes_ + count;
}

void FakeChannel::unstall() {
  {
    std::lock_guard guard(lock_);
    stall_after_.reset();
  }
  stall_gate_->close();
}

std::vector<std::vector<uint8_t>> FakeChannel::written() const {
  std::lock_guard guard(lock_);
  return written_;
}

size_t FakeChannel::write_count() const {
  std::lock_guard guard(lock_);
  return written_.size();
}

asio::awaitable<Result<size_t>> FakeDetached::read(std::span<uint8_t> buffer) {
  auto& channel = *channel_;
  for (;;) {
    std::shared_ptr<WaiterList::Bell> bell;
    {
      std::lock_guard guard(channel.lock_);
      if (!channel.inbox_.empty()) {
        auto message = std::move(channel.inbox_.front());
        channel.inbox_.pop_front();
        if (message.size() > buffer.size())
          co_return fail("message of " + std::to_string(message.size()) + " bytes does not fit the read buffer");
        if (!message.empty()) std::memcpy(buffer.data(), message.data(), message.size());
        co_return message.size();
      }
      if (channel.reading_ended_) co_return size_t{0};
      bell = channel.readers_.add();
    }
    if (!co_await WaiterList::wait(bell)) {
      std::lock_guard guard(channel.lock_);
      channel.readers_.remove(bell);
      co_return fail("read cancelled");
    }
  }
}

asio::awaitable<Status> FakeDetached::write(std::span<const uint8_t> message) {
  auto& channel = *channel_;
  std::shared_ptr<AsyncSemaphore> stall;
  {
    std::lock_guard guard(channel.lock_);
    if (channel.closed_) co_return fail("data channel is closed");
    if (channel.fail_after_ && channel.writes_ >= *channel.fail_after_) co_return fail("fake write failure");
    if (channel.stall_after_ && channel.writes_ >= *channel.stall_after_) stall = channel.stall_gate_;
  }
  if (stall) {
    // Waits until unstall() closes the gate, or until cancelled.
    auto woke = co_await stall->acquire();
    if (!woke && woke.error().kind != ErrorKind::BrokenPipe) co_return fail("write cancelled");
  }
  std::shared_ptr<FakeChannel> other;
  {
    std::lock_guard guard(channel.lock_);
    if (channel.closed_) co_return fail("data channel is closed");
    ++channel.writes_;
    channel.written_.emplace_back(message.begin(), message.end());
    other = channel.twin.lock();
  }
  if (other) other->deliver(std::vector<uint8_t>(message.begin(), message.end()));
  co_return Status{};
}

FakePeer::FakePeer(FakeStack& stack, PeerConnectionSettings settings, std::string fingerprint)
    : stack_(stack),
      settings_(std::move(settings)),
      fingerprint_(std::move(fingerprint)),
      congestion_control_off_(webrtc_congestion_control_off().load()) {}

void FakePeer::on_local_candidate(CandidateHandler handler) {
  CandidateHandler old;
  std::lock_guard guard(lock_);
  old = std::exchange(candidate_handler_, std::move(handler));
}
void FakePeer::on_data_channel(ChannelHandler handler) {
  std::lock_guard guard(lock_);
  channel_handler_ = std::move(handler);
}
void FakePeer::on_state_change(StateHandler handler) {
  std::lock_guard guard(lock_);
  state_handler_ = std::move(handler);
}

asio::awaitable<Result<std::shared_ptr<DataChannel>>> FakePeer::create_data_channel(std::string label) {
  auto channel = std::make_shared<FakeChannel>(stack_.executor(), std::move(label), FakeChannel::Options{},
                                               settings_.detach_data_channels);
  std::lock_guard guard(lock_);
  channels_.push_back(channel);
  co_return channel;
}

asio::awaitable<Result<SessionDescription>> FakePeer::create_offer() {
  co_return SessionDescription{SdpType::Offer, stack_.sdp_for(fingerprint_, "offer")};
}

asio::awaitable<Result<SessionDescription>> FakePeer::create_answer() {
  if (stack_.fail_create_answer) co_return fail("fake answer failure");
  {
    std::lock_guard guard(lock_);
    if (!remote_) co_return fail("no remote description");
  }
  co_return SessionDescription{SdpType::Answer, stack_.sdp_for(fingerprint_, "answer")};
}

asio::awaitable<Status> FakePeer::set_local_description(SessionDescription description) {
  std::optional<SessionDescription> remote;
  {
    std::lock_guard guard(lock_);
    local_ = description;
    remote = remote_;
  }
  if (description.type == SdpType::Answer && remote && stack_.auto_connect) {
    auto fingerprint = sdp_fingerprint(remote->sdp);
    if (auto offerer = fingerprint ? stack_.offerer_of(*fingerprint) : nullptr)
      stack_.spawn(connect_with(std::move(offerer)));
  }
  co_return Status{};
}

asio::awaitable<Status> FakePeer::set_remote_description(SessionDescription description) {
  if (auto fingerprint = sdp_fingerprint(description.sdp); !fingerprint) co_return std::unexpected(fingerprint.error());
  std::lock_guard guard(lock_);
  remote_ = std::move(description);
  co_return Status{};
}

asio::awaitable<Status> FakePeer::add_remote_candidate(std::string attribute) {
  std::lock_guard guard(lock_);
  remote_candidates_.push_back(std::move(attribute));
  co_return Status{};
}

std::optional<SessionDescription> FakePeer::remote_description() const {
  std::lock_guard guard(lock_);
  return remote_;
}

std::vector<std::string> FakePeer::remote_candidates() const {
  std::lock_guard guard(lock_);
  return remote_candidates_;
}

asio::awaitable<void> FakePeer::connect_with(std::shared_ptr<FakePeer> offerer) {
  auto self = shared_from_this();
  co_await offerer->emit_state(PeerConnectionState::Connecting);
  co_await emit_state(PeerConnectionState::Connecting);
  co_await offerer->emit_state(PeerConnectionState::Connected);
  co_await emit_state(PeerConnectionState::Connected);
  for (auto& local : offerer->local_channels()) {
    auto remote = co_await announce_remote_channel(local->label(), FakeChannel::Options{});
    local->twin = remote;
    remote->twin = local;
    local->open();
    remote->open();
  }
}

asio::awaitable<std::shared_ptr<FakeChannel>> FakePeer::announce_remote_channel(std::string label,
                                                                               FakeChannel::Options options) {
  auto channel = std::make_shared<FakeChannel>(stack_.executor(), std::move(label), options,
                                               settings_.detach_data_channels);
  ChannelHandler handler;
  {
    std::lock_guard guard(lock_);
    handler = channel_handler_;
  }
  if (handler) co_await handler(channel);
  co_return channel;
}

asio::awaitable<Status> FakePeer::close() {
  ++close_calls_;
  std::shared_ptr<AsyncSemaphore> gate;
  {
    std::lock_guard guard(lock_);
    gate = close_gate_;
  }
  if (gate) (void)co_await gate->acquire();
  if (closed_.exchange(true)) co_return Status{};
  for (auto& channel : local_channels()) co_await channel->close();
  co_await emit_state(PeerConnectionState::Closed);
  closed_signal.release(1000);
  co_return Status{};
}

asio::awaitable<void> FakePeer::emit_state(PeerConnectionState state) {
  StateHandler handler;
  {
    std::lock_guard guard(lock_);
    handler = state_handler_;
  }
  if (handler) co_await handler(state);
}

asio::awaitable<void> FakePeer::emit_candidate(std::shared_ptr<LocalIceCandidate> candidate) {
  CandidateHandler handler;
  {
    std::lock_guard guard(lock_);
    handler = candidate_handler_;
  }
  if (handler) co_await handler(std::move(candidate));
}

std::vector<std::shared_ptr<FakeChannel>> FakePeer::local_channels() const {
  std::lock_guard guard(lock_);
  return channels_;
}

bool FakePeer::has_candidate_handler() const {
  std::lock_guard guard(lock_);
  return static_cast<bool>(candidate_handler_);
}

void FakePeer::hold_close() {
  std::lock_guard guard(lock_);
  close_gate_ = std::make_shared<AsyncSemaphore>(0);
}

void FakePeer::release_close() {
  std::lock_guard guard(lock_);
  if (close_gate_) close_gate_->close();
}

std::optional<SessionDescription> FakePeer::local_description() const {
  std::lock_guard guard(lock_);
  return local_;
}

asio::awaitable<Result<std::shared_ptr<PeerConnection>>> FakeStack::create_peer_connection(
    PeerConnectionSettings settings) {
  if (auto gate = create_gate_) (void)co_await gate->acquire();
  if (fail_create) co_return fail("fake peer connection failure");
  auto peer = std::make_shared<FakePeer>(*this, std::move(settings), random_fingerprint());
  {
    std::lock_guard guard(lock_);
    peers_.push_back(peer);
  }
  ++created_;
  created_signal.release();
  co_return peer;
}

std::shared_ptr<DataChannel> FakeStack::placeholder_channel() {
  return std::make_shared<FakeChannel>(executor_, "", FakeChannel::Options{}, true);
}

std::vector<std::shared_ptr<FakePeer>> FakeStack::peers() const {
  std::lock_guard guard(lock_);
  return peers_;
}

void FakeStack::spawn(asio::awaitable<void> operation) { asio::co_spawn(executor_, std::move(operation), asio::detached); }

std::string FakeStack::sdp_for(const std::string& fingerprint, std::string_view type) const {
  const std::string end = lf_line_ends ? "\n" : "\r\n";
  std::string sdp = "v=0" + end + "o=- 4611731400430051336 2 IN IP4 127.0.0.1" + end + "s=-" + end + "t=0 0" + end +
                    "a=group:BUNDLE 0" + end + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel" + end +
                    "c=IN IP4 0.0.0.0" + end + "a=candidate:1 1 udp 2130706431 192.0.2.1 50000 typ host" + end +
                    "a=end-of-candidates" + end + "a=ice-ufrag:abcd" + end + "a=ice-pwd:0123456789abcdef0123" + end +
                    "a=fingerprint:" + fingerprint + end + "a=setup:" + (type == "offer" ? "actpass" : "active") + end +
                    "a=mid:0" + end + "a=sctp-port:5000" + end;
  if (const size_t padding = sdp_padding.load()) sdp += "a=x-padding:" + std::string(padding, 'p') + end;
  return sdp;
}

std::shared_ptr<FakePeer> FakeStack::offerer_of(const std::string& fingerprint) const {
  std::lock_guard guard(lock_);
  for (const auto& peer : peers_) {
    if (peer->fingerprint() == fingerprint && peer->local_description() &&
        peer->local_description()->type == SdpType::Offer)
      return peer;
  }
  return nullptr;
}

}  // namespace zev_common::testing
