#pragma once
// A data channel of a native peer connection: the messages of one SCTP
// stream, opened in band (the peer announces it with an open message and
// acknowledges ours), read whole and written whole.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zev_common/result.h"
#include "zev_common/webrtc/async_primitives.h"
#include "zev_common/webrtc/webrtc_stack.h"

namespace webrtc_native {

namespace asio = boost::asio;
using zev_common::DataChannel;
using zev_common::DetachedDataChannel;
using zev_common::ErrorKind;
using zev_common::fail;
using zev_common::Result;
using zev_common::Status;
using zev_common::WaiterList;

// Runs a handler with the handler object kept alive to its end: a coroutine
// lambda's captures live in the lambda, not in its frame.
template <typename Handler, typename... Args>
asio::awaitable<void> run_handler(Handler handler, Args... args) {
  co_await handler(std::move(args)...);
}

// Payload protocol identifiers and the channel-establishment messages.
constexpr uint32_t kPpidControl = 50;
constexpr uint32_t kPpidString = 51;
constexpr uint32_t kPpidBinary = 53;
constexpr uint32_t kPpidStringEmpty = 56;
constexpr uint32_t kPpidBinaryEmpty = 57;
constexpr uint8_t kDcepOpen = 0x03;
constexpr uint8_t kDcepAck = 0x02;

// How a channel's messages travel, as its open message announced it.
struct ChannelReliability {
  bool ordered = true;
  std::optional<uint16_t> max_retransmits;
  std::optional<uint16_t> max_packet_life_time;  // milliseconds
};

// The reliability an open message's channel type and parameter ask for, or
// nothing for a type this stack does not know.
std::optional<ChannelReliability> reliability_of(uint8_t channel_type, uint32_t parameter);

// What a channel asks of the association that carries its stream.
class ChannelCarrier {
 public:
  virtual ~ChannelCarrier() = default;
  // Sends one whole message on `stream` as `how` asks; sets *would_block
  // (and fails) when the send buffer is full.
  virtual Status send_message(uint16_t stream, uint32_t ppid, std::span<const uint8_t> data,
                              const ChannelReliability& how, bool* would_block) = 0;
  // A writer waiting for send space: the bell rings when space is freed.
  virtual std::shared_ptr<WaiterList::Bell> add_writer() = 0;
  virtual void remove_writer(const std::shared_ptr<WaiterList::Bell>& bell) = 0;
  // Closes the outgoing side of `stream` and forgets its channel.
  virtual void reset_stream(uint16_t stream) = 0;
};

class NativeChannel final : public DataChannel,
                            public DetachedDataChannel,
                            public std::enable_shared_from_this<NativeChannel> {
 public:
  NativeChannel(std::weak_ptr<ChannelCarrier> peer, asio::any_io_executor executor, std::string label, bool detach,
                ChannelReliability reliability = {})
      : peer_(std::move(peer)),
        executor_(std::move(executor)),
        label_(std::move(label)),
        detach_(detach),
        reliability_(reliability) {}

  std::string label() const override { return label_; }
  bool ordered() const override { return reliability_.ordered; }
  std::optional<uint16_t> max_retransmits() const override { return reliability_.max_retransmits; }
  std::optional<uint16_t> max_packet_life_time() const override { return reliability_.max_packet_life_time; }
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
  std::weak_ptr<ChannelCarrier> peer_;
  asio::any_io_executor executor_;
  std::string label_;
  bool detach_;
  const ChannelReliability reliability_;
  mutable std::mutex lock_;
  std::optional<uint16_t> stream_;
  bool open_ = false;
  bool ended_ = false;
  std::function<asio::awaitable<void>()> open_handler_;
  std::deque<std::vector<uint8_t>> inbox_;
  WaiterList readers_;
};

}  // namespace webrtc_native
