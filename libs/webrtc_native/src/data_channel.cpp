/*
 * Takes a channel from pending to open to ended and moves whole messages both ways. Received
 * messages wait in the inbox until read() copies one out; write() hands a message to the carrier
 * and sleeps on a bell while the send buffer is full. State is shared under lock_, which is
 * released before a handler starts, the carrier is called or a coroutine waits. Ending is final,
 * since mark_open() does nothing afterwards.
 */
#include "data_channel.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

namespace webrtc_native {

// The top bit of the type means unordered and the low seven bits choose the limit: 0x81 with
// parameter 3 gives an unordered channel with three retransmits, 0x02 with 70000 an ordered one
// whose lifetime is capped at 65535 ms.
std::optional<ChannelReliability> reliability_of(uint8_t channel_type, uint32_t parameter) {
  ChannelReliability out;
  out.ordered = (channel_type & 0x80) == 0;
  // Past what the interface can show, the value still marks the channel lossy.
  const auto value = static_cast<uint16_t>(std::min<uint32_t>(parameter, 0xFFFF));
  switch (channel_type & 0x7F) {
    case 0x00: break;
    case 0x01: out.max_retransmits = value; break;
    case 0x02: out.max_packet_life_time = value; break;
    default: return std::nullopt;
  }
  return out;
}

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
  // Taking the handler out under the lock keeps a second call from starting it again.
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
      // The inbox is looked at before ended_, so messages that came before the end are still
      // handed out. One too large for the buffer stays at the front for a later read.
      if (!inbox_.empty()) {
        auto& front = inbox_.front();
        if (front.size() > buffer.size()) co_return fail("data-channel message larger than the read buffer");
        std::memcpy(buffer.data(), front.data(), front.size());
        size_t length = front.size();
        inbox_.pop_front();
        co_return length;
      }
      if (ended_) co_return size_t{0};
      // Added under the lock that saw the inbox empty, so a message delivered right afterwards
      // rings this bell.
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
  // SCTP cannot carry a message without bytes, so an empty one goes out as a single zero byte
  // under its own identifier.
  const uint32_t ppid = message.empty() ? kPpidBinaryEmpty : kPpidBinary;
  static const uint8_t kZero = 0;
  std::span<const uint8_t> payload = message.empty() ? std::span<const uint8_t>(&kZero, 1) : message;
  for (;;) {
    // The bell is taken before the attempt so that space freed in between still wakes us.
    auto bell = peer->add_writer();
    bool would_block = false;
    auto sent = peer->send_message(*id, ppid, payload, reliability_, &would_block);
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

}  // namespace webrtc_native
