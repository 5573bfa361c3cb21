#pragma once
// An in-process WebRTC stack for tests: an answerer that takes up an offer
// made by the same stack is paired with the offerer, messages keep their
// boundaries, and tests script state changes, candidates, extra channels,
// stalled and failing writes and slow closes. Handlers run on the executor
// given to the stack, as a real stack runs them on the WebRTC runtime.
#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zev_common/webrtc/async_primitives.h"
#include "zev_common/webrtc/webrtc_stack.h"

namespace zev_common::testing {

class FakePeer;

class FakeChannel : public DataChannel, public std::enable_shared_from_this<FakeChannel> {
 public:
  struct Options {
    bool ordered = true;
    std::optional<uint16_t> max_retransmits;
    std::optional<uint16_t> max_packet_life_time;
  };
  FakeChannel(asio::any_io_executor executor, std::string label, Options options, bool detach_enabled);

  std::string label() const override { return label_; }
  bool ordered() const override { return options_.ordered; }
  std::optional<uint16_t> max_retransmits() const override { return options_.max_retransmits; }
  std::optional<uint16_t> max_packet_life_time() const override { return options_.max_packet_life_time; }
  void on_open(std::function<asio::awaitable<void>()> handler) override;
  asio::awaitable<Status> close() override;
  asio::awaitable<Result<std::shared_ptr<DetachedDataChannel>>> detach() override;

  // Test controls.
  void open();
  // Puts a raw data-channel message in front of this side's reader.
  void deliver(std::vector<uint8_t> message);
  // The channel ends for this side's reader (reads give 0).
  void end_reading();
  bool is_open() const;
  bool is_closed() const;
  // Writes after `count` more succeed wait (stall) or fail.
  void stall_writes_after(size_t count);
  void fail_writes_after(size_t count);
  void unstall();
  // Messages written by this side, in order.
  std::vector<std::vector<uint8_t>> written() const;
  size_t write_count() const;

  std::weak_ptr<FakeChannel> twin;  // the other end
  // Rung once this side has closed the channel.
  AsyncSemaphore closed_signal{0};

 private:
  friend class FakeDetached;
  asio::any_io_executor executor_;
  std::string label_;
  Options options_;
  bool detach_enabled_;
  mutable std::mutex lock_;
  bool open_ = false;
  bool closed_ = false;
  bool reading_ended_ = false;
  std::function<asio::awaitable<void>()> open_handler_;
  std::deque<std::vector<uint8_t>> inbox_;
  WaiterList readers_;
  std::vector<std::vector<uint8_t>> written_;
  std::optional<size_t> stall_after_;
  std::optional<size_t> fail_after_;
  size_t writes_ = 0;
  std::shared_ptr<AsyncSemaphore> stall_gate_ = std::make_shared<AsyncSemaphore>(0);
};

class FakeCandidate : public LocalIceCandidate {
 public:
  explicit FakeCandidate(Result<std::string> attribute) : attribute_(std::move(attribute)) {}
  Result<std::string> attribute() const override { return attribute_; }

 private:
  Result<std::string> attribute_;
};

class FakeStack;

class FakePeer : public PeerConnection, public std::enable_shared_from_this<FakePeer> {
 public:
  FakePeer(FakeStack& stack, PeerConnectionSettings settings, std::string fingerprint);

  void on_local_candidate(CandidateHandler handler) override;
  void on_data_channel(ChannelHandler handler) override;
  void on_state_change(StateHandler handler) override;
  asio::awaitable<Result<std::shared_ptr<DataChannel>>> create_data_channel(std::string label) override;
  asio::awaitable<Result<SessionDescription>> create_offer() override;
  asio::awaitable<Result<SessionDescription>> create_answer() override;
  asio::awaitable<Status> set_local_description(SessionDescription description) override;
  asio::awaitable<Status> set_remote_description(SessionDescription description) override;
  asio::awaitable<Status> add_remote_candidate(std::string attribute) override;
  asio::awaitable<Status> close() override;

  // Test controls: each runs the registered handler to its end.
  asio::awaitable<void> emit_state(PeerConnectionState state);
  asio::awaitable<void> emit_candidate(std::shared_ptr<LocalIceCandidate> candidate);
  // Announces a channel opened by the remote peer with `options`.
  asio::awaitable<std::shared_ptr<FakeChannel>> announce_remote_channel(std::string label,
                                                                        FakeChannel::Options options);

  const PeerConnectionSettings& settings() const { return settings_; }
  const std::string& fingerprint() const { return fingerprint_; }
  bool congestion_control_off() const { return congestion_control_off_; }
  bool closed() const { return closed_.load(); }
  int close_calls() const { return close_calls_.load(); }
  std::vector<std::shared_ptr<FakeChannel>> local_channels() const;
  bool has_candidate_handler() const;
  // A close waits until release_close() when hold_close() was called.
  void hold_close();
  void release_close();
  std::optional<SessionDescription> local_description() const;
  std::optional<SessionDescription> remote_description() const;
  std::vector<std::string> remote_candidates() const;
  // Rung once the peer has closed.
  AsyncSemaphore closed_signal{0};

 private:
  friend class FakeStack;
  asio::awaitable<void> connect_with(std::shared_ptr<FakePeer> offerer);

  FakeStack& stack_;
  PeerConnectionSettings settings_;
  std::string fingerprint_;
  bool congestion_control_off_;
  mutable std::mutex lock_;
  CandidateHandler candidate_handler_;
  ChannelHandler channel_handler_;
  StateHandler state_handler_;
  std::vector<std::shared_ptr<FakeChannel>> channels_;
  std::optional<SessionDescription> local_;
  std::optional<SessionDescription> remote_;
  std::vector<std::string> remote_candidates_;
  std::atomic<bool> closed_{false};
  std::atomic<int> close_calls_{0};
  std::shared_ptr<AsyncSemaphore> close_gate_;
};

class FakeStack : public WebRtcStack {
 public:
  explicit FakeStack(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  asio::awaitable<Result<std::shared_ptr<PeerConnection>>> create_peer_connection(
      PeerConnectionSettings settings) override;
  std::shared_ptr<DataChannel> placeholder_channel() override;

  // Scripting.
  std::atomic<bool> fail_create{false};
  std::atomic<bool> fail_create_answer{false};
  std::atomic<bool> auto_connect{true};  // an answer pairs with its offerer at once
  std::atomic<bool> lf_line_ends{false};   // SDP lines end with LF alone
  std::atomic<size_t> sdp_padding{0};      // extra attribute bytes in every SDP

  // Creating a peer connection waits until release_create() after hold_create().
  void hold_create() { create_gate_ = std::make_shared<AsyncSemaphore>(0); }
  void release_create() { create_gate_->close(); }
  std::vector<std::shared_ptr<FakePeer>> peers() const;
  // Rung for every peer connection made.
  AsyncSemaphore created_signal{0};
  int created() const { return created_.load(); }
  asio::any_io_executor executor() const { return executor_; }
  // Runs `handler(args)` to its end on the stack's executor.
  void spawn(asio::awaitable<void> operation);

 private:
  friend class FakePeer;
  std::string sdp_for(const std::string& fingerprint, std::string_view type) const;
  std::shared_ptr<FakePeer> offerer_of(const std::string& fingerprint) const;

  asio::any_io_executor executor_;
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<FakePeer>> peers_;
  std::atomic<int> created_{0};
  std::shared_ptr<AsyncSemaphore> create_gate_;
};

}  // namespace zev_common::testing
