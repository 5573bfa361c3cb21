#pragma once
// Loopback servers for the HTTP client tests, each on a thread of its own so
// that blocking clients can talk to them: an HTTP(S) server that records the
// requests it got, and tunnelling HTTP CONNECT and SOCKS5 proxies that record
// what clients asked of them.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_ca.h"
#include "zev_common/base64.h"

namespace zevs_http::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
inline constexpr auto kAwaitTuple = asio::as_tuple(asio::use_awaitable);

// An io_context served by one thread from construction to destruction.
class ServerThread {
 public:
  ServerThread() : io_(std::in_place), acceptor_(std::in_place, *io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}
  virtual ~ServerThread() { stop(); }
  uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }

 protected:
  // Starts accepting; every connection goes to serve().
  void start() {
    port_ = acceptor_->local_endpoint().port();
    asio::co_spawn(*io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_->run(); });
  }
  // Derived classes call this first in their destructor: the connections'
  // coroutines go with the io_context, while what they use still exists.
  void stop() {
    if (!io_) return;
    io_->stop();
    if (thread_.joinable()) thread_.join();
    acceptor_.reset();
    io_.reset();
  }
  asio::io_context& io() { return *io_; }
  virtual asio::awaitable<void> serve(tcp::socket socket) = 0;

  mutable std::mutex lock_;

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_->async_accept(kAwaitTuple);
      if (ec) co_return;
      ++connections_;
      asio::co_spawn(*io_, serve(std::move(socket)), asio::detached);
    }
  }

  std::optional<asio::io_context> io_;
  std::optional<tcp::acceptor> acceptor_;
  uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers)
      if (beast::iequals(key, name)) return value;
    return std::nullopt;
  }
};

struct Reply {
  unsigned status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Answers every request with the reply of `handler` (200 and an empty body
// by default). With a TLS context it speaks TLS first. A Silent server
// accepts connections and never answers; a Dropping one closes them at once.
class LoopbackHttpServer : public ServerThread {
 public:
  explicit LoopbackHttpServer(std::shared_ptr<ssl::context> tls = nullptr) : tls_(std::move(tls)) { start(); }
  ~LoopbackHttpServer() override { stop(); }

  std::string url(std::string_view path = "/") const {
    return std::string(tls_ ? "https://" : "http://") + address() + std::string(path);
  }
  void set_handler(std::function<Reply(const RecordedRequest&)> handler) {
    std::lock_guard guard(lock_);
    handler_ = std::move(handler);
  }
  void reply_with(Reply reply) {
    set_handler([reply](const RecordedRequest&) { return reply; });
  }
  enum class Behaviour { Answer, Silent, Drop };
  void set_behaviour(Behaviour behaviour) { behaviour_ = behaviour; }
  std::vector<RecordedRequest> requests() const {
    std::lock_guard guard(lock_);
    return requests_;
  }
  int handshakes_failed() const { return handshakes_failed_; }
  // The next `count` answers stop after `bytes` bytes of their body: the
  // connection then closes, or with `hold` stays open with nothing more sent.
  void break_off_answers(int count, size_t bytes, bool hold) {
    std::lock_guard guard(lock_);
    break_off_ = {count, bytes, hold};
  }
  // Every request from now on is answered with `bytes` as they are (nothing,
  // part of a status line, a head without its body), and the connection closes.
  void answer_raw_then_close(std::string bytes) {
    std::lock_guard guard(lock_);
    raw_answer_ = std::move(bytes);
  }

 private:
  asio::awaitable<void> serve(tcp::socket socket) override {
    if (behaviour_ == Behaviour::Drop) co_return;
    if (behaviour_ == Behaviour::Silent) {
      // Holds the connection open, reading and answering nothing, until the client leaves.
      std::array<char, 1024> sink;
      for (;;) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), kAwaitTuple);
        if (ec) co_return;
      }
    }
    if (!tls_) {
      co_await exchange(socket);
      co_return;
    }
    ssl::stream<tcp::socket> stream(std::move(socket), *tls_);
    auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, kAwaitTuple);
    if (ec) {
      ++handshakes_failed_;
      co_return;
    }
    co_await exchange(stream);
  }

  template <typename Stream>
  asio::awaitable<void> exchange(Stream& stream) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      auto [ec, n] = co_await http::async_read(stream, buffer, request, kAwaitTuple);
      if (ec) co_return;
      RecordedRequest recorded{std::string(request.method_string()), std::string(request.target()), {}, request.body()};
      for (const auto& field : request) recorded.headers.emplace_back(field.name_string(), field.value());
      Reply reply;
      std::optional<BreakOff> break_off;
      std::optional<std::string> raw_answer;
      {
        std::lock_guard guard(lock_);
        requests_.push_back(recorded);
        if (handler_) reply = handler_(recorded);
        if (break_off_.count > 0) {
          --break_off_.count;
          break_off = break_off_;
        }
        raw_answer = raw_answer_;
      }
      if (raw_answer) {
        co_await asio::async_write(stream, asio::buffer(*raw_answer), kAwaitTuple);
        // A TLS server says it is done, as one that closes on purpose would.
        if constexpr (requires { stream.next_layer(); }) co_await stream.async_shutdown(kAwaitTuple);
        co_return;
      }
      if (break_off) {
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Answer\r\nContent-Length: " +
                           std::to_string(reply.body.size()) + "\r\n\r\n";
        head += reply.body.substr(0, break_off->bytes);
        auto [werr, written] = co_await asio::async_write(stream, asio::buffer(head), kAwaitTuple);
        if (werr || !break_off->hold) co_return;
        std::array<char, 1024> sink;
        for (;;) {
          auto [rerr, n] = co_await stream.async_read_some(asio::buffer(sink), kAwaitTuple);
          if (rerr) co_return;
        }
      }
      http::response<http::string_body> response(static_cast<http::status>(reply.status), request.version());
      for (const auto& [name, value] : reply.headers) response.set(name, value);
      if (request.method() != http::verb::head) response.body() = reply.body;
      response.prepare_payload();
      response.keep_alive(request.keep_alive());
      auto [werr, written] = co_await http::async_write(stream, response, kAwaitTuple);
      if (werr || !request.keep_alive()) co_return;
    }
  }

  struct BreakOff {
    int count = 0;
    size_t bytes = 0;
    bool hold = false;
  };

  std::shared_ptr<ssl::context> tls_;
  BreakOff break_off_;
  std::optional<std::string> raw_answer_;
  std::function<Reply(const RecordedRequest&)> handler_;
  std::vector<RecordedRequest> requests_;
  std::atomic<Behaviour> behaviour_{Behaviour::Answer};
  std::atomic<int> handshakes_failed_{0};
};

// A TLS server context with the server certificate of `ca`.
inline std::shared_ptr<ssl::context> server_tls(const zev_common::testing::TestCa& ca) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  context->use_certificate_chain(asio::buffer(ca.server_cert_pem()));
  context->use_private_key(asio::buffer(ca.server_key_pem()), ssl::context::pem);
  return context;
}

// Copies one direction of a tunnel until it ends, then ends the other side's sending.
inline asio::awaitable<void> pipe(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
  std::array<char, 8192> buffer;
  for (;;) {
    auto [ec, n] = co_await from->async_read_some(asio::buffer(buffer), kAwaitTuple);
    if (ec) break;
    auto [werr, written] = co_await asio::async_write(*to, asio::buffer(buffer, n), kAwaitTuple);
    if (werr) break;
  }
  boost::system::error_code ignored;
  to->shutdown(tcp::socket::shutdown_send, ignored);
}

// A tunnelling proxy on loopback: HTTP (CONNECT, and absolute-form requests
// passed on to their origin) or SOCKS5, with or without required credentials.
class LoopbackProxy : public ServerThread {
 public:
  enum class Kind { Http, Socks5 };
  explicit LoopbackProxy(Kind kind, std::optional<std::pair<std::string, std::string>> login = std::nullopt)
      : kind_(kind), login_(std::move(login)) {
    start();
  }
  ~LoopbackProxy() override { stop(); }

  std::string url() const { return std::string(kind_ == Kind::Http ? "http://" : "socks5://") + address(); }
  // HTTP: each request head as received. SOCKS5: "user:password" of each login.
  std::vector<std::string> seen() const {
    std::lock_guard guard(lock_);
    return seen_;
  }

 private:
  void record(std::string text) {
    std::lock_guard guard(lock_);
    seen_.push_back(std::move(text));
  }

  asio::awaitable<void> serve(tcp::socket socket) override {
    auto client = std::make_shared<tcp::socket>(std::move(socket));
    std::optional<std::pair<std::string, uint16_t>> target;
    std::string forward;  // an absolute-form request head, passed on as it came
    if (kind_ == Kind::Http) {
      std::string head;
      char c;
      while (!head.ends_with("\r\n\r\n") && head.size() < 16384) {
        auto [ec, n] = co_await client->async_read_some(asio::buffer(&c, 1), kAwaitTuple);
        if (ec) co_return;
        head.push_back(c);
      }
      record(head);
      if (login_) {
        const std::string expected = "Proxy-Authorization: Basic " + basic(login_->first + ":" + login_->second) + "\r\n";
        if (head.find(expected) == std::string::npos) {
          co_await write(*client, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                  "Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n");
          co_return;
        }
      }
      const std::string line = head.substr(0, head.find("\r\n"));
      const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
      std::string where = line.substr(sp1 + 1, sp2 - sp1 - 1);
      if (line.starts_with("CONNECT ")) {
        target = split_host_port(where);
      } else {
        where = where.substr(where.find("://") + 3);
        target = split_host_port(where.substr(0, where.find('/')));
        forward = head;
      }
    } else {
      auto greeting = co_await read_n(*client, 2);
      if (greeting.size() != 2) co_return;
      auto methods = co_await read_n(*client, static_cast<uint8_t>(greeting[1]));
      if (login_) {
        if (methods.find('\x02') == std::string::npos) co_return co_await write(*client, std::string("\x05\xff", 2));
        co_await write(*client, std::string("\x05\x02", 2));
        auto version_and_length = co_await read_n(*client, 2);
        auto user = co_await read_n(*client, static_cast<uint8_t>(version_and_length[1]));
        auto password_length = co_await read_n(*client, 1);
        auto password = co_await read_n(*client, static_cast<uint8_t>(password_length[0]));
        record(user + ":" + password);
        const bool ok = std::pair{user, password} == *login_;
        co_await write(*client, std::string(ok ? "\x01\x00" : "\x01\x01", 2));
        if (!ok) co_return;
      } else {
        co_await write(*client, std::string("\x05\x00", 2));
      }
      auto request = co_await read_n(*client, 4);
      if (request.size() != 4) co_return;
      std::string host;
      if (request[3] == 1) {
        auto a = co_await read_n(*client, 4);
        host = asio::ip::address_v4({uint8_t(a[0]), uint8_t(a[1]), uint8_t(a[2]), uint8_t(a[3])}).to_string();
      } else if (request[3] == 3) {
        auto length = co_await read_n(*client, 1);
        host = co_await read_n(*client, static_cast<uint8_t>(length[0]));
      } else {
        co_return;
      }
      auto port = co_await read_n(*client, 2);
      target = std::pair{host, static_cast<uint16_t>(uint8_t(port[0]) << 8 | uint8_t(port[1]))};
    }
    if (!target) co_return;
    auto upstream = std::make_shared<tcp::socket>(io());
    tcp::resolver resolver(io());
    auto [rerr, found] = co_await resolver.async_resolve(target->first, std::to_string(target->second), kAwaitTuple);
    if (rerr) co_return;
    auto [cerr, ep] = co_await asio::async_connect(*upstream, found, kAwaitTuple);
    if (cerr) co_return;
    if (kind_ == Kind::Socks5)
      co_await write(*client, std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    else if (forward.empty())
      co_await write(*client, "HTTP/1.1 200 Connection established\r\n\r\n");
    else
      co_await write(*upstream, forward);
    asio::co_spawn(io(), pipe(client, upstream), asio::detached);
    co_await pipe(upstream, client);
  }

  static std::optional<std::pair<std::string, uint16_t>> split_host_port(std::string_view text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::pair{std::string(text), uint16_t{80}};
    return std::pair{std::string(text.substr(0, colon)), static_cast<uint16_t>(std::stoi(std::string(text.substr(colon + 1))))};
  }
  static std::string basic(const std::string& text) {
    return zev_common::base64_encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  static asio::awaitable<std::string> read_n(tcp::socket& socket, size_t n) {
    std::string bytes(n, '\0');
    auto [ec, got] = co_await asio::async_read(socket, asio::buffer(bytes), kAwaitTuple);
    if (ec) bytes.resize(got);
    co_return bytes;
  }
  static asio::awaitable<void> write(tcp::socket& socket, std::string bytes) {
    co_await asio::async_write(socket, asio::buffer(bytes), kAwaitTuple);
  }

  Kind kind_;
  std::optional<std::pair<std::string, std::string>> login_;
  std::vector<std::string> seen_;
};

}  // namespace zevs_http::testing
