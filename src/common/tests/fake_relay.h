#pragma once
// A rendezvous server on 127.0.0.1 that relays API requests: on a thread of
// its own it opens each connection with a signed key exchange (unless told to
// stay in the clear), reads one TcpProxyRequest, records it and answers as
// the test's script says. A script can pass the request on to a real HTTP
// server, as a rendezvous server does for its API server.
#include <sodium.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zev_common/base64.h"
#include "zev_common/frame_sealing.h"
#include "zev_common/rendezvous_message.h"
#include "zev_common/tcp/framed_stream.h"

namespace common::testing {

namespace asio = boost::asio;
using zev_common::Bytes;
using zev_common::tcp;

struct RelayedRequest {
  zev_common::TcpProxyRequest request;
  bool secured = false;  // arrived sealed after a key exchange
};

class FakeRelay {
 public:
  enum class Answer {
    Respond,          // the handler's TcpProxyResponse
    CloseAtOnce,      // reads the request, then closes without a word
    OtherPayload,     // a NatResponse in place of the answer
    Garbage,          // a frame that does not decode
  };
  using Handler = std::function<zev_common::TcpProxyResponse(const zev_common::TcpProxyRequest&)>;

  FakeRelay() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(sign_public_.data(), sign_secret_.data());
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~FakeRelay() {
    io_.stop();
    thread_.join();
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The long-term key text to configure as the option "key".
  std::string key_text() const { return zev_common::base64_encode(sign_public_); }

  // false: opens with a NatResponse instead of the key exchange, then speaks in the clear.
  void set_secure(bool secure) { secure_ = secure; }
  void set_answer(Answer answer) { answer_ = answer; }
  void set_handler(Handler handler) {
    std::lock_guard guard(lock_);
    handler_ = std::move(handler);
  }
  void respond(int32_t status, std::string body, std::string error = {}) {
    set_handler([=](const zev_common::TcpProxyRequest&) {
      zev_common::TcpProxyResponse response;
      response.status = status;
      response.body.assign(body.begin(), body.end());
      response.error = error;
      return response;
    });
  }
  // Passes each request on to the HTTP server at 127.0.0.1:`port` and answers with its response.
  void forward_to(uint16_t port) {
    set_handler([port](const zev_common::TcpProxyRequest& request) { return forward(port, request); });
  }

  std::vector<RelayedRequest> requests() {
    std::lock_guard guard(lock_);
    return requests_;
  }
  int connections() const { return connections_; }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
      ++connections_;
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    const auto local = socket.local_endpoint();
    zev_common::FramedStream stream(std::make_unique<zev_common::TcpTransport>(std::move(socket)), local);
    bool secured = false;
    if (secure_) {
      secured = co_await key_exchange(stream);
      if (!secured) co_return;
    } else {
      // A server without encryption opens with something other than a key exchange.
      zev_common::NatResponse opening;
      co_await send(stream, zev_common::make_message(std::move(opening)));
    }
    auto frame = co_await zev_common::framed_stream_next(stream);
    if (!frame || !*frame) co_return;
    auto message = zev_common::parse_rendezvous_message((*frame)->span());
    if (!message || !message->tcp_proxy_request()) co_return;
    Handler handler;
    {
      std::lock_guard guard(lock_);
      requests_.push_back(RelayedRequest{*message->tcp_proxy_request(), secured});
      handler = handler_;
    }
    switch (answer_.load()) {
      case Answer::CloseAtOnce:
        co_return;
      case Answer::OtherPayload: {
        zev_common::NatResponse other;
        other.port = 1;
        co_await send(stream, zev_common::make_message(std::move(other)));
        break;
      }
      case Answer::Garbage: {
        const uint8_t bad[] = {0xFF, 0xFF, 0xFF};
        (void)co_await zev_common::framed_stream_send(stream, bad);
        break;
      }
      case Answer::Respond: {
        zev_common::TcpProxyResponse response;
        if (handler) response = handler(*message->tcp_proxy_request());
        co_await send(stream, zev_common::make_message(std::move(response)));
        break;
      }
    }
    // Holds the connection until the client closes it.
    for (;;) {
      auto next = co_await zev_common::framed_stream_next(stream);
      if (!next || !*next) break;
    }
  }

  // The server's side of the signed key exchange, version 0: true once the
  // session key seals the stream.
  asio::awaitable<bool> key_exchange(zev_common::FramedStream& stream) {
    std::array<uint8_t, crypto_box_PUBLICKEYBYTES> box_public{};
    std::array<uint8_t, crypto_box_SECRETKEYBYTES> box_secret{};
    crypto_box_keypair(box_public.data(), box_secret.data());
    zev_common::KeyExchangeMessage hello;
    Bytes signed_key(box_public.size() + crypto_sign_BYTES);
    crypto_sign(signed_key.data(), nullptr, box_public.data(), box_public.size(), sign_secret_.data());
    hello.keys = {signed_key};
    co_await send(stream, zev_common::make_message(std::move(hello)));
    auto frame = co_await zev_common::framed_stream_next(stream);
    if (!frame || !*frame) co_return false;
    auto message = zev_common::parse_rendezvous_message((*frame)->span());
    if (!message || !message->key_exchange()) co_return false;
    const auto& keys = message->key_exchange()->keys;
    if (keys.size() != 2 || keys[0].size() != 32 || keys[1].size() != 48) co_return false;
    zev_common::SessionKey session_key{};
    const std::array<uint8_t, 24> zero_nonce{};
    if (crypto_box_open_easy(session_key.data(), keys[1].data(), 48, zero_nonce.data(), keys[0].data(),
                             box_secret.data()) != 0)
      co_return false;
    stream.install_sealing(zev_common::FrameSealing::symmetric(session_key));
    co_return true;
  }

  // Takes the message by value: GCC 12 may end a temporary bound to a
  // reference parameter of a coroutine too early.
  static asio::awaitable<void> send(zev_common::FramedStream& stream, zev_common::RendezvousMessage message) {
    const auto bytes = zev_common::write_rendezvous_message(message).value();
    (void)co_await zev_common::framed_stream_send(stream, bytes);
  }

  // One blocking HTTP exchange with the server behind the relay.
  static zev_common::TcpProxyResponse forward(uint16_t port, const zev_common::TcpProxyRequest& relayed) {
    namespace http = boost::beast::http;
    zev_common::TcpProxyResponse response;
    try {
      asio::io_context io;
      tcp::socket socket(io);
      socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
      http::request<http::string_body> request(http::string_to_verb(relayed.method), relayed.path, 11);
      request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
      for (const auto& header : relayed.headers) request.set(header.name, header.value);
      request.body().assign(relayed.body.begin(), relayed.body.end());
      request.prepare_payload();
      http::write(socket, request);
      boost::beast::flat_buffer buffer;
      http::response<http::string_body> answer;
      http::read(socket, buffer, answer);
      response.status = static_cast<int32_t>(answer.result_int());
      response.body.assign(answer.body().begin(), answer.body().end());
    } catch (const std::exception& e) {
      response.error = e.what();
    }
    return response;
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> sign_public_{};
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> sign_secret_{};
  std::atomic<bool> secure_{true};
  std::atomic<Answer> answer_{Answer::Respond};
  std::mutex lock_;
  Handler handler_;
  std::vector<RelayedRequest> requests_;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace common::testing
