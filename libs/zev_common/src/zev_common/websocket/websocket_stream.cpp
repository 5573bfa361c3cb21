#include "zev_common/websocket/websocket_stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>

#include <sodium.h>

#include <array>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zev_common/config/options.h"
#include "zev_common/io_error.h"
#include "zev_common/logger.h"
#include "zev_common/timing.h"
#include "zev_common/tls/tls_choice.h"
#include "zev_common/websocket/byte_stream_backends.h"
#include "zev_common/websocket/websocket_connection.h"

namespace zev_common {

namespace beast_ws = boost::beast::websocket;

namespace {

// The receive buffer as the WebSocket layer's dynamic buffer: a message is
// read straight into storage that the frame handed out can share, instead of
// into a buffer of the layer's own that every message was copied out of.
// The message limit is the layer's own (read_message_max).
class ByteBufferSink {
 public:
  using const_buffers_type = asio::const_buffer;
  using mutable_buffers_type = asio::mutable_buffer;

  explicit ByteBufferSink(ByteBuffer& bytes) : bytes_(&bytes) {}
  std::size_t size() const { return bytes_->size(); }
  std::size_t max_size() const { return std::numeric_limits<std::size_t>::max() / 2; }
  std::size_t capacity() const { return bytes_->size() + bytes_->free_capacity(); }
  const_buffers_type data() const { return {bytes_->data(), bytes_->size()}; }
  mutable_buffers_type prepare(std::size_t n) { return {bytes_->prepare(n), n}; }
  void commit(std::size_t n) { bytes_->commit(n); }
  void consume(std::size_t n) { bytes_->advance(n); }

 private:
  ByteBuffer* bytes_;
};

}  // namespace

// Shared with the receive in flight: a receive that its caller abandoned
// keeps running, and what it brings is the next caller's answer.
struct WebSocketStream::Impl {
  struct Received {
    boost::system::error_code ec;
    bool text = false;
  };

  Impl(WsConnected connection, tcp::endpoint local, uint64_t send_timeout_ms)
      : ws(std::move(connection)),
        local_addr(local),
        send_timeout(send_timeout_ms),
        wake(ws->get_executor()),
        watchdog(ws->get_executor()) {
    wake.expires_at(asio::steady_timer::time_point::max());
  }

  WsConnected ws;
  tcp::endpoint local_addr;
  std::optional<FrameSealing> sealing;
  uint64_t send_timeout;
  ByteBuffer read_buffer;
  ByteBufferSink read_sink{read_buffer};
  ByteBuffer frame_buffer;  // the frame being sent, masked as it goes out
  // Masking keys drawn from the system's random source a batch at a time: one
  // draw per frame was a system call per small message. A key goes out in the
  // clear in its frame header, so keys held ahead give nothing away.
  std::array<uint8_t, 1024> mask_keys{};
  size_t mask_keys_used = mask_keys.size();
  bool reading = false;
  bool finished = false;  // the connection failed or ended: every later answer is the end
  std::optional<Received> received;
  asio::steady_timer wake;

  // The send time-out: one deadline, that of the frame being written, and one
  // timer that checks it. A frame only moves the deadline; the timer, when it
  // fires early, waits again for the deadline then in force, so that a busy
  // connection arms it about once a time-out rather than once a frame. When it
  // fires with nothing being written it stops until the next frame.
  asio::steady_timer::time_point send_deadline = asio::steady_timer::time_point::max();  // max: nothing being written
  asio::steady_timer watchdog;
  int watchdog_waits = 0;
  bool send_timed_out = false;  // the watchdog stopped the frame being written
  asio::cancellation_signal send_cancel;  // stops the frame's write in flight
};

namespace {

using Impl = WebSocketStream::Impl;

void start_read(const std::shared_ptr<Impl>& impl) {
  impl->reading = true;
  impl->ws->async_read(impl->read_sink, [impl](boost::system::error_code ec, size_t) {
    impl->reading = false;
    impl->received = Impl::Received{ec, impl->ws->got_text()};
    impl->wake.cancel();
  });
}

// Turns a finished receive into the caller's answer.
NextFrame take_received(Impl& impl) {
  const Impl::Received got = *impl.received;
  impl.received.reset();
  if (got.ec) {
    impl.read_buffer.clear();
    impl.finished = true;
    if (got.ec == beast_ws::error::closed || got.ec == asio::error::eof) return NextFrame(std::nullopt);
    ZEV_ERROR(kLogWebsocket, "{}", got.ec.message());
    if (got.ec.category() == boost::system::system_category() || got.ec.category() == asio::error::get_misc_category())
      return std::unexpected(io_error(got.ec));
    return fail(ErrorKind::Other, got.ec.message());
  }
  // A large message keeps its place in the receive storage, which the next
  // receive takes back once the caller is done with it.
  ByteBuffer frame = impl.read_buffer.split_to(impl.read_buffer.size());
  if (got.text) {
    if (impl.sealing) return fail(ErrorKind::InvalidData, "WebSocket text frame received after encryption was enabled");
    return std::optional<ByteBuffer>(std::move(frame));
  }
  if (impl.sealing) {
    if (auto opened = impl.sealing->decrypt_frame(frame); !opened) return std::unexpected(opened.error());
  }
  return std::optional<ByteBuffer>(std::move(frame));
}

// Bytes masked and written per write: each part is masked just before it
// goes out, while it is still in the cache. A multiple of the key's length,
// so every part starts at the key's first byte.
constexpr size_t kWritePart = 256 * 1024;

// `to[i] = from[i] ^ key[i % 4]`; `from` and `to` may be the same bytes.
void mask_bytes(const uint8_t* from, uint8_t* to, size_t n, const std::array<uint8_t, 4>& key) {
  uint32_t key32;
  std::memcpy(&key32, key.data(), 4);
  const uint64_t key64 = (static_cast<uint64_t>(key32) << 32) | key32;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i key128 = _mm_set1_epi64x(static_cast<long long>(key64));
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_xor_si128(x, key128));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, from + i, 8);
    x ^= key64;
    std::memcpy(to + i, &x, 8);
  }
  for (; i < n; ++i) to[i] = from[i] ^ key[i % 4];
}

// A client frame's header: final, the opcode, the masked length, the key.
void append_frame_header(ByteBuffer& out, bool text, size_t length, const std::array<uint8_t, 4>& key) {
  uint8_t header[14];
  size_t size = 0;
  header[size++] = 0x80 | (text ? 0x1 : 0x2);
  if (length < 126) {
    header[size++] = 0x80 | static_cast<uint8_t>(length);
  } else if (length <= 0xFFFF) {
    header[size++] = 0x80 | 126;
    for (int shift = 8; shift >= 0; shift -= 8) header[size++] = static_cast<uint8_t>(length >> shift);
  } else {
    header[size++] = 0x80 | 127;
    for (int shift = 56; shift >= 0; shift -= 8) header[size++] = static_cast<uint8_t>(static_cast<uint64_t>(length) >> shift);
  }
  std::memcpy(header + size, key.data(), 4);
  out.append(std::span<const uint8_t>(header, size + 4));
}

Status write_error(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category() || ec.category() == asio::error::get_misc_category())
    return std::unexpected(io_error(ec));
  return fail(ErrorKind::Other, ec.message());
}

// Holds the writing side of the road for one frame.
struct WriteHold {
  ByteStream& road;
  ~WriteHold() { road.release_writes(); }
};

// The watchdog holds the connection weakly: a stream that goes away takes its
// timer with it, and the wait then finishes aborted without touching it.
void arm_watchdog(const std::shared_ptr<Impl>& impl) {
  impl->watchdog.expires_at(impl->send_deadline);
  ++impl->watchdog_waits;
  impl->watchdog.async_wait([weak = std::weak_ptr<Impl>(impl)](boost::system::error_code ec) {
    const std::shared_ptr<Impl> impl = weak.lock();
    if (!impl) return;
    --impl->watchdog_waits;
    if (ec || impl->watchdog_waits > 0) return;  // stopped, or replaced by an earlier deadline
    if (impl->send_deadline == asio::steady_timer::time_point::max()) return;
    if (asio::steady_timer::clock_type::now() < impl->send_deadline) {
      arm_watchdog(impl);
      return;
    }
    impl->send_timed_out = true;
    impl->send_cancel.emit(asio::cancellation_type::terminal);
  });
}

// The deadline of one frame, from when it holds the road until it is written.
// Waiting for the road is not timed: nothing of the frame is on its way yet.
struct SendDeadline {
  const std::shared_ptr<Impl>& impl;
  explicit SendDeadline(const std::shared_ptr<Impl>& owner) : impl(owner) {
    impl->send_timed_out = false;
    if (impl->send_timeout == 0) return;
    impl->send_deadline = deadline_after_ms(impl->send_timeout, asio::steady_timer::clock_type::now());
    // A deadline before the one the watchdog waits for (the time-out was shortened) cannot wait for it.
    if (impl->watchdog_waits == 0 || impl->send_deadline < impl->watchdog.expiry()) arm_watchdog(impl);
  }
  ~SendDeadline() {
    impl->send_deadline = asio::steady_timer::time_point::max();
    impl->send_timed_out = false;
  }
};

// Sends one message as a single masked frame, sealed first when `seal`. The
// client writes its frames itself rather than through the WebSocket layer,
// which would copy every message into a buffer of its own to mask it: here
// a sealed message is masked in place where it was sealed, and a plain one
// is masked on its way into the buffer that is sent.
asio::awaitable<Status> write_message(std::shared_ptr<Impl> impl, std::span<const uint8_t> message, bool text,
                                      bool seal) {
  ByteStream& road = impl->ws->next_layer();
  co_await road.hold_writes();
  const WriteHold hold{road};
  if (!impl->ws->is_open()) co_return write_error(beast_ws::error::closed);
  const SendDeadline deadline(impl);

  std::array<uint8_t, 4> key;
  if (impl->mask_keys_used + key.size() > impl->mask_keys.size()) {
    randombytes_buf(impl->mask_keys.data(), impl->mask_keys.size());
    impl->mask_keys_used = 0;
  }
  std::memcpy(key.data(), impl->mask_keys.data() + impl->mask_keys_used, key.size());
  impl->mask_keys_used += key.size();
  ByteBuffer& out = impl->frame_buffer;
  out.clear();
  const size_t length = seal ? message.size() + kSealOverhead : message.size();
  append_frame_header(out, text, length, key);
  const size_t header_size = out.size();
  if (seal) impl->sealing->encrypt_frame_into(message, out);
  uint8_t* plain_room = seal ? nullptr : out.prepare(std::min(length, kWritePart));

  size_t sent = 0;
  bool first = true;
  bool begun = false;  // some of the frame went out
  while (first || sent < length) {
    const size_t n = std::min(length - sent, kWritePart);
    uint8_t* part = seal ? out.data() + header_size + sent : plain_room;
    mask_bytes(seal ? part : message.data() + sent, part, n, key);
    GatherBuffers parts;
    if (first) parts.parts[parts.count++] = asio::buffer(out.data(), header_size);
    if (n > 0) parts.parts[parts.count++] = asio::buffer(part, n);
    size_t left = parts.size();
    while (left > 0) {
      auto [ec, written] =
          co_await road.async_write_held(parts, asio::bind_cancellation_slot(impl->send_cancel.slot(), kAwaitOutcome));
      begun = begun || written > 0;
      left -= written;
      const bool done = left == 0 && sent + n == length;
      if (ec || (impl->send_timed_out && !done)) {
        // Part of a frame went out: nothing can follow it on this connection.
        if (begun) road.close();
        if (impl->send_timed_out) co_return std::unexpected(timed_out_error());
        co_return write_error(ec);
      }
      // Drops what went out from the front of the parts.
      size_t k = 0;
      GatherBuffers rest;
      for (size_t j = 0; j < parts.count; ++j) {
        asio::const_buffer b = parts.parts[j];
        const size_t skip = std::min(written, b.size());
        written -= skip;
        b += skip;
        if (b.size() > 0) rest.parts[k++] = b;
      }
      rest.count = k;
      parts = rest;
    }
    sent += n;
    first = false;
  }
  co_return Status{};
}

}  // namespace

WebSocketStream::WebSocketStream(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocketStream::WebSocketStream(WebSocketStream&&) noexcept = default;
WebSocketStream& WebSocketStream::operator=(WebSocketStream&& other) noexcept {
  if (this != &other) {
    if (impl_) impl_->ws->next_layer().close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

WebSocketStream::~WebSocketStream() {
  // A receive in flight holds the connection until it has finished aborted.
  if (impl_) impl_->ws->next_layer().close();
}

const tcp::endpoint& WebSocketStream::local_addr() const { return impl_->local_addr; }
void WebSocketStream::install_sealing(FrameSealing sealing) { impl_->sealing.emplace(std::move(sealing)); }
const std::optional<FrameSealing>& WebSocketStream::sealing() const { return impl_->sealing; }
void WebSocketStream::set_send_timeout(uint64_t ms) { impl_->send_timeout = ms; }
uint64_t WebSocketStream::send_timeout() const { return impl_->send_timeout; }

asio::awaitable<Status> WebSocketStream::send(std::span<const uint8_t> payload) {
  co_return co_await write_message(impl_, payload, false, impl_->sealing.has_value());
}

asio::awaitable<Status> WebSocketStream::send_message(std::span<const uint8_t> message, bool text) {
  co_return co_await write_message(impl_, message, text, false);
}

std::optional<NextFrame> WebSocketStream::next_buffered() {
  if (impl_->finished) return NextFrame(std::nullopt);
  if (impl_->received) return take_received(*impl_);
  return std::nullopt;
}

asio::awaitable<NextFrame> WebSocketStream::next() {
  const std::shared_ptr<Impl> impl = impl_;
  if (auto ready = next_buffered()) co_return std::move(*ready);
  if (!impl->reading) start_read(impl);
  (void)co_await impl->wake.async_wait(kAwaitOutcome);
  // Abandoned by the caller: the message stays for the next call.
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none || !impl->received)
    co_return fail(ErrorKind::Other, "receive abandoned");
  co_return take_received(*impl);
}

namespace {

// Whether an attempt accepts invalid server certificates; unset behaves as no.
enum class Accept { Unset, No, Yes };

Accept accept_from(std::optional<bool> cached) {
  if (!cached) return Accept::Unset;
  return *cached ? Accept::Yes : Accept::No;
}

const char* tls_type_name(TlsType type) {
  switch (type) {
    case TlsType::Plain: return "Plain";
    case TlsType::Platform: return "Platform";
    case TlsType::Builtin: return "Builtin";
  }
  return "?";
}

struct Attempt {
  std::string url;
  std::optional<tcp::endpoint> local;
  std::optional<config::Socks5Server> proxy;
  uint64_t timeout_ms = 0;
  TlsType tls_type = TlsType::Builtin;
  bool tls_type_remembered = false;
  Accept accept = Accept::Unset;
  Accept initial_accept = Accept::Unset;
};

struct Connected {
  WsConnected ws;
  tcp::endpoint local_addr;
};

// A final error ends the connect; a WebSocket-level one may be retried with
// another TLS choice.
using AttemptFailure = std::variant<Error, WsError>;
using AttemptOutcome = std::expected<Connected, AttemptFailure>;

asio::awaitable<std::expected<WsConnected, WsError>> connect_direct(const WsRequest& request, TlsConnector connector) {
  const auto executor = co_await asio::this_coro::executor;
  const uint16_t port = request.port.value_or(request.scheme == "wss" ? 443 : 80);
  tcp::resolver resolver(executor);
  auto [resolve_ec, results] = co_await resolver.async_resolve(request.host, std::to_string(port),
                                                               tcp::resolver::numeric_service, kAwaitOutcome);
  if (resolve_ec) co_return std::unexpected(WsError{WsErrorKind::Io, "IO error: " + resolve_ec.message()});
  tcp::socket socket(executor);
  auto [connect_ec, ignored] = co_await asio::async_connect(socket, results, kAwaitOutcome);
  if (connect_ec) co_return std::unexpected(WsError{WsErrorKind::Io, "IO error: " + connect_ec.message()});
  // As on a framed TCP connection: a message's last segment must not wait
  // for the acknowledgement of the one before (input and small replies ride here).
  boost::system::error_code ignored_ec;
  socket.set_option(tcp::no_delay(true), ignored_ec);
  co_return co_await websocket_client_handshake(ByteStream(executor, tcp_backend(std::move(socket))), request,
                                                connector);
}

// The road and the handshakes of one attempt, before its deadline applies.
asio::awaitable<std::expected<WsConnected, AttemptFailure>> connect_road(const Attempt& attempt, const WsRequest& request,
                                                                         TlsConnector connector) {
  if (!attempt.proxy) {
    auto connected = co_await connect_direct(request, std::move(connector));
    if (!connected) co_return std::unexpected(AttemptFailure(std::move(connected.error())));
    co_return std::move(*connected);
  }
  const uint16_t port = request.port.value_or(request.scheme == "wss" ? 443 : 80);
  const std::string target = request.target_host + ":" + std::to_string(port);
  auto connected = co_await connect_websocket_via_proxy(request, target, attempt.local, *attempt.proxy,
                                                        attempt.timeout_ms, attempt.url, attempt.tls_type,
                                                        std::move(connector));
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  co_return std::move(*connected);
}

asio::awaitable<AttemptOutcome> websocket_connect_attempt(const Attempt& attempt) {
  auto request = make_ws_request(attempt.url);
  if (!request) co_return std::unexpected(AttemptFailure(request.error()));
  if (attempt.proxy && request->scheme != "ws" && request->scheme != "wss" && !request->port)
    co_return std::unexpected(AttemptFailure(Error::io(ErrorKind::InvalidInput, "Invalid WebSocket URL scheme")));

  const bool accept = attempt.accept == Accept::Yes;
  TlsConnector connector;
  if (attempt.tls_type == TlsType::Platform) {
    auto context = build_platform_tls_config(accept);
    if (!context) co_return std::unexpected(AttemptFailure(context.error()));
    connector = {TlsConnector::Kind::Context, *context};
  } else if (attempt.tls_type == TlsType::Builtin) {
    auto context = build_tls_client_config(accept);
    if (!context) {
      ZEV_WARN(kLogWebsocket, "Failed to get client config: {}, fallback to default connector", context.error().message);
      context = build_platform_tls_config(false);
    }
    if (context) connector = {TlsConnector::Kind::Context, *context};
  }

  auto outcome = co_await timeout_ms(attempt.timeout_ms, connect_road(attempt, *request, std::move(connector)));
  if (!outcome) co_return std::unexpected(AttemptFailure(outcome.error()));  // the deadline: no retry
  if (!*outcome) co_return std::unexpected(std::move(outcome->error()));
  WsConnected ws = std::move(**outcome);
  store_tls_choice(attempt.url, attempt.tls_type, accept);
  // The connection underneath answers an empty address when the system cannot tell its local end.
  const tcp::endpoint local_addr = ws->next_layer().local_endpoint();
  if (local_addr == tcp::endpoint()) co_return std::unexpected(AttemptFailure(io_error(asio::error::not_connected)));
  co_return Connected{std::move(ws), local_addr};
}

// The attempt that follows a WebSocket-level failure of `failed`, or nothing.
std::optional<Attempt> next_attempt(const Attempt& failed, const WsError& error) {
  Attempt next = failed;
  if (failed.tls_type == TlsType::Platform && failed.accept == Accept::Unset) {
    ZEV_WARN(kLogWebsocket, "WebSocket connection over the system TLS failed, trying it accepting invalid certificates: {}, {}",
             failed.url, error.debug());
    next.accept = Accept::Yes;
    return next;
  }
  if (failed.tls_type == TlsType::Builtin && failed.accept == Accept::Unset) {
    ZEV_WARN(kLogWebsocket, "WebSocket connection over the built-in TLS failed, trying it accepting invalid certificates: {}, {}",
             failed.url, error.debug());
    next.accept = Accept::Yes;
    return next;
  }
  if (failed.tls_type == TlsType::Builtin && !failed.tls_type_remembered) {
    ZEV_WARN(kLogWebsocket, "WebSocket connection over the built-in TLS failed, trying the system TLS: {}, {}", failed.url,
             error.debug());
    next.tls_type = TlsType::Platform;
    next.accept = failed.initial_accept;
    next.tls_type_remembered = false;
    return next;
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<Result<WebSocketStream>> connect_websocket(std::string url, std::optional<tcp::endpoint> local,
                                                           uint64_t timeout_ms) {
  Attempt attempt;
  attempt.proxy = config::get_socks();
  const auto cached_type = cached_tls_type(url);
  const Accept accept = accept_from(cached_accept_invalid_cert(url));
  attempt.url = std::move(url);
  attempt.local = local;
  attempt.timeout_ms = timeout_ms;
  attempt.tls_type = cached_type.value_or(TlsType::Builtin);
  attempt.tls_type_remembered = cached_type.has_value();
  attempt.accept = accept;
  attempt.initial_accept = accept;
  for (;;) {
    auto outcome = co_await websocket_connect_attempt(attempt);
    if (outcome) {
      auto impl = std::make_shared<WebSocketStream::Impl>(std::move(outcome->ws), outcome->local_addr, timeout_ms);
      co_return WebSocketStream(std::move(impl));
    }
    if (auto* final_error = std::get_if<Error>(&outcome.error())) co_return std::unexpected(std::move(*final_error));
    const WsError& error = std::get<WsError>(outcome.error());
    if (auto next = next_attempt(attempt, error)) {
      attempt = std::move(*next);
      continue;
    }
    ZEV_ERROR(kLogWebsocket, "WebSocket connection failed with tls_type {}: {}, {}", tls_type_name(attempt.tls_type),
              attempt.url, error.debug());
    if (error.kind == WsErrorKind::Http && error.http_status >= 300 && error.http_status <= 399)
      co_return fail("WebSocket connection failed (" + error.message + "). The server may not support WebSocket.");
    co_return fail("WebSocket error: " + error.message);
  }
}

}  // namespace zev_common
