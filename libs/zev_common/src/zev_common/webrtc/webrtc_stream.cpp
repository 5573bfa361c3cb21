/*
 * Sends and receives whole messages over one detached WebRTC data channel, and closes the peer
 * connection when a broken transfer leaves it unusable. A send takes the stream's gate, writes the
 * message as fragments with a header byte each, then gives the gate back. A receive takes the
 * receive lock and gathers fragments until the closing one. Copies of a stream share gate,
 * detached channel and receive state, so this ordering holds across copies. Closes run as detached
 * tasks on the WebRTC runtime, so destructors and failing calls do not wait for them.
 */
#include "zev_common/webrtc/webrtc_stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zev_common/logger.h"
#include "zev_common/timing.h"

namespace zev_common {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

struct WriteOutcome {
  Status status;
  // Together with a failed status this means the receiver is left with part of a message, so
  // webrtc_stream_send must close the peer.
  bool fragment_sent = false;
};

asio::awaitable<Result<std::shared_ptr<DetachedDataChannel>>> get_detached_channel(WebRtcStream& stream) {
  {
    std::lock_guard guard(stream.detached_channel->lock);
    if (stream.detached_channel->channel) co_return stream.detached_channel->channel;
  }
  // The mutex is not held across the co_await, so two callers can both get here; the first result
  // stored is the one both return. Once it is stored, a later change of channel_slot no longer
  // affects this stream.
  auto channel = stream.channel_slot->get();
  auto detached = co_await channel->detach();
  if (!detached) co_return std::unexpected(detached.error());
  std::lock_guard guard(stream.detached_channel->lock);
  if (!stream.detached_channel->channel) stream.detached_channel->channel = *detached;
  co_return stream.detached_channel->channel;
}

// `sent` is shared with the caller so that a write abandoned at its
// deadline still tells whether part of the message went out.
asio::awaitable<WriteOutcome> write_fragments(WebRtcStream stream, std::span<const uint8_t> message,
                                              std::shared_ptr<std::atomic<bool>> sent) {
  // Refused before anything is written, so the gate is simply released and the peer stays open.
  if (message.size() > kWebRtcMaxFrameSize) co_return WriteOutcome{fail(ErrorKind::InvalidInput, "Overflow"), false};
  ConnStateReader state = stream.state;
  if (auto open = co_await state.wait_open(); !open) co_return WriteOutcome{std::move(open), false};
  auto channel = co_await get_detached_channel(stream);
  if (!channel) co_return WriteOutcome{std::unexpected(channel.error()), false};
  size_t pos = 0;
  for (;;) {
    // A message of 130000 bytes goes out as payloads of 60000, 60000 and 10000, the last behind
    // FRAG_END. One of exactly 60000 bytes is a single FRAG_END fragment, because the comparison
    // is strict, and an empty one is a lone FRAG_END byte.
    const bool more = pos + kWebRtcFragmentPayload < message.size();
    const size_t end = more ? pos + kWebRtcFragmentPayload : message.size();
    std::vector<uint8_t> fragment;
    fragment.reserve(1 + end - pos);
    fragment.push_back(more ? FRAG_MORE : FRAG_END);
    fragment.insert(fragment.end(), message.begin() + static_cast<ptrdiff_t>(pos),
                    message.begin() + static_cast<ptrdiff_t>(end));
    auto written = co_await (*channel)->write(fragment);
    if (!written) co_return WriteOutcome{std::move(written), sent->load()};
    sent->store(true);
    if (!more) co_return WriteOutcome{Status{}, true};
    pos = end;
  }
}

// Takes a permit of `gate` within `ms`; the permit is taken only under the
// semaphore's lock, so a deadline never leaves one taken and unused.
asio::awaitable<Status> acquire_gate_within(AsyncSemaphore& gate, uint64_t ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(deadline_after_ms(ms, std::chrono::steady_clock::now()));
  // Whichever finishes first cancels the other: index 0 is the gate, index 1 the timer. as_tuple
  // makes the timer report its error as a value instead of throwing, and a closed gate also
  // arrives as a value, so it ends the race at once.
  auto acquired = co_await (gate.acquire() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (acquired.index() == 1) co_return fail(ErrorKind::TimedOut, "WebRTC send gate timeout");
  auto& status = std::get<0>(acquired);
  if (!status) co_return fail(ErrorKind::BrokenPipe, "WebRTC send gate closed: " + status.error().message);
  co_return Status{};
}

// Keeps the text but flattens the kind, so a failed open or detach reaches the receiver as Other.
Error as_other(const Error& error) { return Error::io(ErrorKind::Other, error.message); }

}  // namespace

void spawn_on_runtime(asio::awaitable<void> task) {
  WebRtcRuntime* runtime = webrtc_settings().runtime();
  // An asio awaitable starts suspended, so a task dropped here has run none of its body.
  if (!runtime) return;
  asio::co_spawn(runtime->executor(), std::move(task), asio::detached);
}

WebRtcSettings& webrtc_settings() {
  // Built on first use, which C++ makes thread-safe. The reference handed out is mutable and has
  // no lock, so change the settings before other threads use them.
  static WebRtcSettings settings;
  return settings;
}

PeerDropCloser::~PeerDropCloser() {
  if (!peer) return;
  WebRtcRuntime* runtime = webrtc_settings().runtime();
  if (!runtime) return;
  // A destructor cannot co_await, so the close is spawned. The task owns the peer, which keeps the
  // connection alive until its close has finished.
  asio::co_spawn(
      runtime->executor(),
      [peer = std::move(peer)]() -> asio::awaitable<void> {
        if (auto closed = co_await peer->close(); !closed)
          ZEV_DEBUG(kLogWebrtc, "WebRTC close failed: {}", closed.error().message);
      },
      asio::detached);
}

OwnedWebRtcStream::OwnedWebRtcStream(WebRtcStream stream) : stream_(std::move(stream)) {
  // Finding and creating the closer happen under one lock; otherwise two owners made at once could
  // each get their own, and the first to go would close the peer under the other. PeerHolders
  // keeps only a weak pointer, so it does not count as an owner itself.
  std::lock_guard guard(stream_.holders->lock);
  holder_ = stream_.holders->closer.lock();
  if (!holder_) {
    holder_ = std::make_shared<PeerDropCloser>();
    holder_->peer = stream_.peer_connection;
    stream_.holders->closer = holder_;
  }
}

void close_peer_in_background(std::shared_ptr<PeerConnection> peer) {
  // The peer is a parameter, not a capture: parameters live in the coroutine frame, while the
  // lambda object is gone before the body runs.
  spawn_on_runtime([](std::shared_ptr<PeerConnection> peer) -> asio::awaitable<void> {
    if (auto closed = co_await peer->close(); !closed)
      ZEV_DEBUG(kLogWebrtc, "WebRTC close failed: {}", closed.error().message);
  }(std::move(peer)));
}

void close_peer_keeping_gate(std::shared_ptr<PeerConnection> peer, std::shared_ptr<AsyncSemaphore> gate,
                             size_t permits) {
  WebRtcRuntime* runtime = webrtc_settings().runtime();
  if (!runtime) {
    // With no close to wait for, the permits must go back here, or later senders would wait on the
    // gate for good.
    gate->release(permits);
    return;
  }
  asio::co_spawn(
      runtime->executor(),
      [](std::shared_ptr<PeerConnection> peer, std::shared_ptr<AsyncSemaphore> gate,
         size_t permits) -> asio::awaitable<void> {
        if (auto closed = co_await peer->close(); !closed)
          ZEV_DEBUG(kLogWebrtc, "WebRTC close failed: {}", closed.error().message);
        // Released whether or not the close succeeded, and only after it, so a waiting send cannot
        // add its fragments behind a half-sent message.
        gate->release(permits);
      }(std::move(peer), std::move(gate), permits),
      asio::detached);
}

asio::awaitable<Status> webrtc_stream_send(WebRtcStream& stream, std::span<const uint8_t> message) {
  const uint64_t ms = stream.send_timeout_ms;
  auto sent = std::make_shared<std::atomic<bool>>(false);
  WriteOutcome outcome;
  if (ms > 0) {
    ConnStateReader state = stream.state;
    // Waiting for the open state before taking the gate keeps a connection that never opens from
    // blocking it. The three stages have separate budgets: with 5000 ms a send can take about 15
    // seconds before it fails.
    auto opened = co_await timeout_ms(ms, state.wait_open());
    if (!opened) {
      if (opened.error().kind == ErrorKind::TimedOut) co_return fail(ErrorKind::TimedOut, "WebRTC connect timeout");
      co_return opened;
    }
    if (auto gate = co_await acquire_gate_within(*stream.send_gate, ms); !gate) co_return gate;
    auto written = co_await timeout_ms(ms, write_fragments(stream, message, sent));
    if (!written) {
      // The abandoned write may have stopped anywhere in the message, so the peer is closed
      // without consulting `sent`. The permit passes to the close task and must not be released
      // here as well.
      close_peer_keeping_gate(stream.peer_connection, stream.send_gate, 1);
      co_return fail(ErrorKind::TimedOut, "WebRTC send timeout");
    }
    outcome = std::move(*written);
  } else {
    if (auto gate = co_await stream.send_gate->acquire(); !gate)
      co_return fail(ErrorKind::BrokenPipe, "WebRTC send gate closed: " + gate.error().message);
    outcome = co_await write_fragments(stream, message, sent);
  }
  // After a partial message the receiver would join the next one to the leftover, so the channel
  // is given up. A failure before the first fragment leaves it usable, and only the permit goes
  // back.
  if (!outcome.status && outcome.fragment_sent) {
    close_peer_keeping_gate(stream.peer_connection, stream.send_gate, 1);
  } else {
    stream.send_gate->release();
  }
  co_return std::move(outcome.status);
}

std::optional<NextFrame> webrtc_stream_next_buffered(WebRtcStream& stream) {
  auto& receive = *stream.receive_state;
  // Uses its own mutex, not the receive lock, so a caller can look for a parked message without
  // suspending.
  std::lock_guard guard(receive.ready_lock);
  if (!receive.ready) return std::nullopt;
  NextFrame frame(std::move(*receive.ready));
  receive.ready.reset();
  return frame;
}

asio::awaitable<NextFrame> webrtc_stream_next(WebRtcStream& stream) {
  // Looked at before the connection state, so a message already read is still delivered after the
  // connection has failed.
  if (auto buffered = webrtc_stream_next_buffered(stream)) co_return std::move(*buffered);
  ConnStateReader state = stream.state;
  if (auto open = co_await state.wait_open(); !open) {
    close_peer_in_background(stream.peer_connection);
    co_return std::unexpected(as_other(open.error()));
  }
  auto channel = co_await get_detached_channel(stream);
  if (!channel) {
    close_peer_in_background(stream.peer_connection);
    co_return std::unexpected(as_other(channel.error()));
  }
  auto& receive = *stream.receive_state;
  auto guard = co_await receive.lock.lock();
  if (!guard) co_return fail(ErrorKind::Other, "WebRTC receive cancelled");
  // Looked at again because the receive that held the lock may have been cancelled and parked its
  // message meanwhile; reading on would deliver messages out of order.
  if (auto buffered = webrtc_stream_next_buffered(stream)) co_return std::move(*buffered);
  const auto give_up = [&](Error error) -> NextFrame {
    receive.reassembly.clear();
    close_peer_in_background(stream.peer_connection);
    return std::unexpected(std::move(error));
  };
  for (;;) {
    if (receive.read_buffer.size() < kWebRtcReadWindow) receive.read_buffer.assign(kWebRtcReadWindow, 0);
    auto read = co_await (*channel)->read(std::span(receive.read_buffer.data(), kWebRtcReadWindow));
    if (!read) {
      // Tells a cancelled receive from a broken channel: the first leaves the peer open and the
      // fragments in place for the next receive, the second discards them and closes.
      auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
      // A caller that gave up on this receive keeps what was collected.
      if (cancelled != asio::cancellation_type::none) co_return std::unexpected(as_other(read.error()));
      co_return give_up(Error::io(ErrorKind::Other, "data channel read error: " + read.error().message));
    }
    const size_t n = *read;
    // Even an empty message carries its header byte, so zero bytes can only mean the end. A
    // message still incomplete is discarded.
    if (n == 0) {
      ZEV_DEBUG(kLogWebrtc, "WebRTC data channel ended (reset or empty message)");
      receive.reassembly.clear();
      close_peer_in_background(stream.peer_connection);
      co_return NextFrame(std::nullopt);
    }
    const uint8_t header = receive.read_buffer[0];
    if (header != FRAG_END && header != FRAG_MORE)
      co_return give_up(Error::io(ErrorKind::InvalidData, "WebRTC fragment header " + std::to_string(header) +
                                                              " is neither FRAG_END nor FRAG_MORE"));
    // Such a fragment would make no progress and pass the size check forever. Refusing it also
    // means an empty reassembly buffer proves that no fragment came before.
    if (header == FRAG_MORE && n == 1)
      co_return give_up(Error::io(ErrorKind::InvalidData, "WebRTC FRAG_MORE fragment carries no payload"));
    // Checked before anything is appended, so a peer cannot make us hold
    // more than the limit.
    if (receive.reassembly.size() + (n - 1) > stream.max_frame_size->load())
      co_return give_up(Error::io(ErrorKind::InvalidData, "WebRTC reassembled message exceeded maximum frame size"));
    const std::span<const uint8_t> payload(receive.read_buffer.data() + 1, n - 1);
    ByteBuffer message;
    if (header == FRAG_MORE) {
      receive.reassembly.append(payload);
      continue;
    }
    if (receive.reassembly.empty()) {
      message = ByteBuffer(payload);
    } else {
      receive.reassembly.append(payload);
      message = std::move(receive.reassembly);
      // Makes the moved-from buffer empty for certain, since the next message relies on empty() to
      // know it is the first fragment.
      receive.reassembly = ByteBuffer();
    }
    auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
    if (cancelled != asio::cancellation_type::none) {
      // The caller has stopped waiting: the message goes to the next receive.
      std::lock_guard ready_guard(receive.ready_lock);
      // Cannot overwrite a parked message: `ready` was found empty under the receive lock, which
      // is still held, and it is filled only here.
      receive.ready = std::move(message);
      co_return fail(ErrorKind::Other, "WebRTC receive cancelled");
    }
    co_return NextFrame(std::move(message));
  }
}

}  // namespace zev_common
