/*
 * Plays the far ends that a WebSocket client meets: a scripted server and a proxy that forwards
 * real bytes. The server takes one connection at a time through an optional TLS handshake, reads
 * the upgrade request, refuses or accepts it, and then runs its list of steps. The proxy reads a
 * tunnel request, connects to the named target, and copies bytes both ways until either side ends.
 * A test sets the server's public fields before the connection arrives, spawns serve(), and calls
 * stop() to release a pending accept. Counters, recorded headers and targets remain readable
 * afterwards.
 */
#pragma once
// Loopback peers of the WebSocket tests: a WebSocket server (plain or TLS)
// on the library's server side, and forwarding HTTP CONNECT and SOCKS5
// proxies. Each counts the connections it accepted.
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <limits>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "loopback_support.h"
#include "zev_common/frame_sealing.h"

namespace zev_common::testing {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace ssl = asio::ssl;

// One step of what the server does on a connection after the upgrade.
struct ServerStep {
  // EchoWhilePinging: echoes as Echo does while it pings the client every millisecond.
  enum class Kind { Binary, SealedBinary, Text, Ping, Close, Echo, EchoWhilePinging, Stall } kind;
  // The payload of the Binary, SealedBinary and Text steps; the other kinds ignore it.
  std::string bytes = {};
};

// The script in `steps` runs anew for each connection, while `received`, `pings_sent` and the
// accept count keep growing across connections and across calls of serve(). A test that serves the
// same object twice has to subtract the earlier counts.
class WsServer {
 public:
  // A null `tls` means a plain server. The context is held by pointer and not owned, so it has to
  // outlive the server.
  explicit WsServer(asio::io_context& io, ssl::context* tls = nullptr) : listener_(io), tls_(tls), stall_(io) {}

  uint16_t port() const { return listener_.endpoint().port(); }
  int accepted() const { return accepted_; }
  // The header lines of the last upgrade request, "Name: value" each, and its target.
  const std::vector<std::string>& request_headers() const { return request_headers_; }
  const std::string& request_target() const { return request_target_; }

  // Answered instead of the upgrade when not 0.
  unsigned refuse_with = 0;
  // Accepts the TCP connection and then says nothing.
  bool silent = false;
  // After the upgrade; the default echoes every message.
  std::vector<ServerStep> steps = {{ServerStep::Kind::Echo}};
  // Sealing of the server's end, for SealedBinary steps and sealed echoes.
  FrameSealing* sealing = nullptr;
  // Every message the server received, opened when it seals.
  std::vector<std::string> received;
  // Counts the pings of the EchoWhilePinging step; a single Ping step leaves it unchanged.
  int pings_sent = 0;

  // Serves `connections` connections one after another, then stops.
  asio::awaitable<void> serve(int connections) {
    // Cleared here so that a server that was stopped can be served again, as a second connect to
    // the same URL needs.
    stopped_ = false;
    for (int i = 0; i < connections && !stopped_; ++i) {
      auto [ec, socket] = co_await listener_.acceptor().async_accept(kAwait);
      if (ec) co_return;
      // Counted before the TLS handshake, so an attempt that fails on the certificate still shows.
      // This is what lets a test count the attempts of a fallback chain.
      ++accepted_;
      if (tls_) {
        ssl::stream<tcp::socket> stream(std::move(socket), *tls_);
        auto [hs] = co_await stream.async_handshake(ssl::stream_base::server, kAwait);
        // A client that rejects the certificate uses up one of `connections`, and the loop goes on
        // to its next attempt.
        if (hs) continue;
        co_await session(stream);
      } else {
        co_await session(socket);
      }
    }
  }
  // Takes no further connection once the current one ends.
  void stop() {
    // The flag covers a session that is still running, because the loop reads it before the next
    // accept. The cancel covers an accept that is already waiting, and cancelling the timer lets a
    // Stall step return.
    stopped_ = true;
    listener_.acceptor().cancel();
    stall_.cancel();
  }

 private:
  template <typename Next>
  asio::awaitable<void> session(Next& next) {
    // Incoming bytes are read and dropped, so the client's writes succeed and it sees neither an
    // answer nor a close. Its own deadline has to end the attempt.
    if (silent) {
      std::array<char, 4096> sink;
      for (;;) {
        auto [ec, n] = co_await next.async_read_some(asio::buffer(sink), kAwait);
        if (ec) co_return;
      }
    }
    beast::flat_buffer buffer;
    http::request<http::empty_body> request;
    // The request is read as plain HTTP first, so that its headers and target can be recorded and
    // the upgrade refused with any status. The parsed request is then handed to async_accept,
    // which does not read it again.
    auto [rec, request_bytes] = co_await http::async_read(next, buffer, request, kAwait);
    if (rec) co_return;
    request_headers_.clear();
    for (const auto& field : request) request_headers_.push_back(std::string(field.name_string()) + ": " + std::string(field.value()));
    request_target_ = std::string(request.target());
    if (refuse_with != 0) {
      http::response<http::string_body> response{static_cast<http::status>(refuse_with), request.version()};
      // Gives the redirect statuses a target; it is sent with the other statuses too. Returning
      // after the write drops the socket, so a refused client has to open a new connection for
      // another attempt.
      response.set(http::field::location, "http://elsewhere.example/");
      response.body() = "no WebSocket here";
      response.prepare_payload();
      (void)co_await http::async_write(next, response, kAwait);
      co_return;
    }
    websocket::stream<Next&> ws(next);
    auto [aec] = co_await ws.async_accept(request, kAwait);
    if (aec) co_return;
    // Lifts Beast's default limit on incoming messages, so that this end does not reject a large
    // one.
    ws.read_message_max(std::numeric_limits<uint64_t>::max());
    for (const auto& step : steps) {
      switch (step.kind) {
        case ServerStep::Kind::Binary:
        case ServerStep::Kind::SealedBinary:
        case ServerStep::Kind::Text: {
          std::string bytes = step.bytes;
          // `sealing` must be set before a SealedBinary step runs; the pointer is not checked
          // here.
          if (step.kind == ServerStep::Kind::SealedBinary) bytes = std::string(sealing->encrypt_frame(as_bytes(bytes)).view());
          ws.text(step.kind == ServerStep::Kind::Text);
          auto [wec, n] = co_await ws.async_write(asio::buffer(bytes), kAwait);
          if (wec) co_return;
          break;
        }
        case ServerStep::Kind::Ping: {
          auto [pec] = co_await ws.async_ping({}, kAwait);
          if (pec) co_return;
          break;
        }
        case ServerStep::Kind::Close: {
          (void)co_await ws.async_close(websocket::close_code::normal, kAwait);
          co_return;
        }
        case ServerStep::Kind::Echo:
          co_await echo(ws);
          co_return;
        case ServerStep::Kind::EchoWhilePinging: {
          using namespace asio::experimental::awaitable_operators;
          // Shared by the two coroutines below. When the client goes, echo() returns and clears
          // it, and the ping loop leaves at its next check, about a millisecond later. Beast
          // allows one ping to be under way beside one read and one write, so the two need no
          // lock.
          bool echoing = true;
          auto echo_then_stop = [&]() -> asio::awaitable<void> {
            co_await echo(ws);
            echoing = false;
          };
          auto ping = [&]() -> asio::awaitable<void> {
            asio::steady_timer pause(co_await asio::this_coro::executor);
            while (echoing) {
              auto [pec] = co_await ws.async_ping({}, kAwait);
              if (pec) co_return;
              ++pings_sent;
              pause.expires_after(std::chrono::milliseconds(1));
              (void)co_await pause.async_wait(kAwait);
            }
          };
          // Waits for both. A failed ping returns normally and therefore does not cancel the echo,
          // which ends by its own read or write error.
          co_await (echo_then_stop() && ping());
          co_return;
        }
        case ServerStep::Kind::Stall: {
          // Reads nothing until the test stops the server.
          stall_.expires_at(asio::steady_timer::time_point::max());
          (void)co_await stall_.async_wait(kAwait);
          co_return;
        }
      }
    }
    // Holds the connection until the client goes.
    beast::flat_buffer rest;
    (void)co_await ws.async_read(rest, kAwait);
  }

  // Echoes each message; under sealing the reply is "echo:" and the opened payload, sealed again.
  template <typename Ws>
  asio::awaitable<void> echo(Ws& ws) {
    for (;;) {
      beast::flat_buffer in;
      auto [ec, n] = co_await ws.async_read(in, kAwait);
      if (ec) co_return;
      std::string message = beast::buffers_to_string(in.data());
      // Text frames are not opened even when sealing is set; they are echoed as they came, like
      // all messages of an unsealed server.
      if (sealing && !ws.got_text()) {
        ByteBuffer frame{std::string_view(message)};
        // A frame that does not open ends the echo without a reply, so the client sees the
        // connection go instead of an answer.
        if (!sealing->decrypt_frame(frame)) co_return;
        received.emplace_back(frame.view());
        message = std::string(sealing->encrypt_frame(as_bytes("echo:" + std::string(frame.view()))).view());
      } else {
        received.push_back(message);
      }
      // The reply takes the type of the message just read, so text comes back as text and binary
      // as binary.
      ws.text(ws.got_text());
      auto [wec, wn] = co_await ws.async_write(asio::buffer(message), kAwait);
      if (wec) co_return;
    }
  }

  static std::span<const uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
  }

  Listener listener_;
  ssl::context* tls_;
  asio::steady_timer stall_;
  bool stopped_ = false;
  int accepted_ = 0;
  std::vector<std::string> request_headers_;
  std::string request_target_;
};

// A proxy that really forwards: HTTP CONNECT or SOCKS5 (no authentication).
class ForwardingProxy {
 public:
  enum class Kind { HttpConnect, Socks5 };
  ForwardingProxy(asio::io_context& io, Kind kind) : listener_(io), kind_(kind) {}

  std::string url() const {
    return (kind_ == Kind::HttpConnect ? "http://" : "socks5://") + listener_.text();
  }
  int accepted() const { return accepted_; }
  // "host:port" of every tunnel asked for, in order.
  const std::vector<std::string>& targets() const { return targets_; }

  asio::awaitable<void> serve(int connections) {
    for (int i = 0; i < connections && !stopped_; ++i) {
      auto [ec, socket] = co_await listener_.acceptor().async_accept(kAwait);
      if (ec) co_return;
      ++accepted_;
      // Each tunnel runs detached, so connections are served side by side, unlike in WsServer. A
      // tunnel uses `kind_` and `targets_` until it has sent its reply, so the proxy object must
      // live at least that long.
      asio::co_spawn(co_await asio::this_coro::executor, tunnel(std::move(socket)), asio::detached);
    }
  }
  void stop() {
    // serve() does not clear this flag, so a stopped proxy stays stopped.
    stopped_ = true;
    listener_.acceptor().cancel();
  }

 private:
  asio::awaitable<void> tunnel(tcp::socket client) {
    std::string host;
    uint16_t port = 0;
    if (kind_ == Kind::HttpConnect) {
      std::string head;
      char c;
      // Read byte by byte so that nothing after the blank line is taken: those bytes would already
      // belong to the tunnelled connection.
      while (!head.ends_with("\r\n\r\n")) {
        auto [ec, n] = co_await client.async_read_some(asio::buffer(&c, 1), kAwait);
        if (ec) co_return;
        head.push_back(c);
      }
      const std::string authority = head.substr(8, head.find(' ', 8) - 8);
      const size_t colon = authority.rfind(':');
      host = authority.substr(0, colon);
      port = static_cast<uint16_t>(std::stoi(authority.substr(colon + 1)));
      if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
    } else {
      std::array<uint8_t, 262> b{};
      auto [e1, n1] = co_await asio::async_read(client, asio::buffer(b.data(), 2), kAwait);
      if (e1) co_return;
      // b[1] is the number of authentication methods offered. They are read to clear the stream
      // and not examined: the answer is "no authentication" in each case.
      auto [e2, n2] = co_await asio::async_read(client, asio::buffer(b.data(), b[1]), kAwait);
      if (e2) co_return;
      const uint8_t no_auth[] = {5, 0};
      co_await asio::async_write(client, asio::buffer(no_auth), kAwait);
      auto [e3, n3] = co_await asio::async_read(client, asio::buffer(b.data(), 4), kAwait);
      if (e3) co_return;
      // b[3] is the SOCKS5 address type: 1 is a four-byte IPv4 address, 3 a name preceded by its
      // length byte.
      if (b[3] == 1) {
        auto [e, n] = co_await asio::async_read(client, asio::buffer(b.data(), 4), kAwait);
        if (e) co_return;
        host = asio::ip::address_v4({b[0], b[1], b[2], b[3]}).to_string();
      } else if (b[3] == 3) {
        auto [e, n] = co_await asio::async_read(client, asio::buffer(b.data(), 1), kAwait);
        if (e) co_return;
        // Copied out because the next read overwrites b[0]. One byte can say at most 255, which
        // fits the 262-byte buffer.
        const size_t length = b[0];
        auto [e4, n4] = co_await asio::async_read(client, asio::buffer(b.data(), length), kAwait);
        if (e4) co_return;
        host.assign(reinterpret_cast<const char*>(b.data()), length);
      } else {
        co_return;  // the tests ask for IPv4 addresses and names only
      }
      auto [e5, n5] = co_await asio::async_read(client, asio::buffer(b.data(), 2), kAwait);
      if (e5) co_return;
      // The port arrives high byte first: 0x52 0x7c gives 21116.
      port = static_cast<uint16_t>(b[0] << 8 | b[1]);
    }
    // Recorded before resolving, so a target that cannot be reached is listed too, and in the
    // client's own form: a name stays a name.
    targets_.push_back(host + ":" + std::to_string(port));
    tcp::resolver resolver(client.get_executor());
    auto [rec, results] = co_await resolver.async_resolve(host, std::to_string(port), kAwait);
    tcp::socket upstream(client.get_executor());
    // A failed lookup skips the connect and takes the same error reply as a failed connect.
    boost::system::error_code cec = rec;
    if (!cec) std::tie(cec, std::ignore) = co_await asio::async_connect(upstream, results, kAwait);
    if (kind_ == Kind::HttpConnect) {
      const std::string reply = cec ? "HTTP/1.1 502 Bad Gateway\r\n\r\n" : "HTTP/1.1 200 Connection established\r\n\r\n";
      co_await asio::async_write(client, asio::buffer(reply), kAwait);
    } else {
      const uint8_t reply[] = {5, static_cast<uint8_t>(cec ? 5 : 0), 0, 1, 0, 0, 0, 0, 0, 0};
      co_await asio::async_write(client, asio::buffer(reply), kAwait);
    }
    if (cec) co_return;
    // Both directions use both sockets and end at different times, so the sockets are shared and
    // close with the last user. pipe() is static, so forwarding no longer depends on the proxy
    // object.
    auto shared_client = std::make_shared<tcp::socket>(std::move(client));
    auto shared_upstream = std::make_shared<tcp::socket>(std::move(upstream));
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, pipe(shared_client, shared_upstream), asio::detached);
    co_await pipe(shared_upstream, shared_client);
  }

  static asio::awaitable<void> pipe(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
    std::vector<uint8_t> chunk(64 * 1024);
    for (;;) {
      auto [ec, n] = co_await from->async_read_some(asio::buffer(chunk), kAwait);
      // Bytes that came are passed on before the error is looked at.
      if (n > 0) {
        auto [wec, wn] = co_await asio::async_write(*to, asio::buffer(chunk.data(), n), kAwait);
        if (wec) ec = wec;
      }
      if (ec) {
        boost::system::error_code ignored;
        // The receiver gets an orderly end of stream after the last forwarded byte. Closing `from`
        // also ends the opposite direction, whose writes to it now fail.
        to->shutdown(tcp::socket::shutdown_send, ignored);
        from->close(ignored);
        co_return;
      }
    }
  }

  Listener listener_;
  Kind kind_;
  bool stopped_ = false;
  int accepted_ = 0;
  std::vector<std::string> targets_;
};

}  // namespace zev_common::testing
