#include "port_forward.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace corvalis_core {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// One accepted connection and its way out to the remote host.
struct Relay {
  explicit Relay(tcp::socket local) : local(std::move(local)), remote(this->local.get_executor()) {}
  void close() {
    boost::system::error_code ignored;
    local.close(ignored);
    remote.close(ignored);
  }
  tcp::socket local;
  tcp::socket remote;
};

// Ends the same direction on the other side, so that a half-closed connection stays half-closed.
void end_direction(tcp::socket& to) {
  boost::system::error_code ignored;
  to.shutdown(tcp::socket::shutdown_send, ignored);
}

// Copies one direction through a buffer of this process until its sender ends; an error throws.
asio::awaitable<void> pump_through_buffer(tcp::socket& from, tcp::socket& to) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n =
        co_await from.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) co_return end_direction(to);
    if (ec) throw boost::system::system_error(ec);
    co_await asio::async_write(to, asio::buffer(buffer.data(), n), asio::use_awaitable);
  }
}

// A pipe that carries one direction's bytes from socket to socket inside the kernel.
struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_end = fds[0];
    write_end = fds[1];
    // Larger than the default pipe, so that a call moves about what a socket buffer holds (at
    // most 2 MiB of the kernel's memory for a connection, both ways); the kernel keeps the
    // default where it allows no more.
    ::fcntl(write_end, F_SETPIPE_SZ, static_cast<int>(kPipeBytes));
  }
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  static constexpr std::size_t kPipeBytes = 1024 * 1024;
  int read_end = -1, write_end = -1;
};

[[noreturn]] void throw_errno() {
  throw boost::system::system_error(errno, boost::system::system_category());
}

// Copies one direction until its sender ends, the kernel moving the bytes from socket to socket
// through a pipe without passing them through this process; through a buffer where the kernel
// cannot. An error throws.
asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to) {
  Pipe pipe;
  if (pipe.read_end < 0) co_return co_await pump_through_buffer(from, to);
  from.native_non_blocking(true);
  to.native_non_blocking(true);
  constexpr unsigned kFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
  // Other connections share the I/O thread: one that never runs dry gives way now and then.
  constexpr int kCallsBeforeGivingWay = 16;
  int calls = 0;
  for (;;) {
    // The pipe is empty here, so that a refusal to go on is the socket's.
    const ssize_t in =
        ::splice(from.native_handle(), nullptr, pipe.write_end, nullptr, Pipe::kPipeBytes, kFlags);
    if (in == 0) co_return end_direction(to);
    if (in < 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL) co_return co_await pump_through_buffer(from, to);
      if (errno != EAGAIN) throw_errno();
      calls = 0;
      co_await from.async_wait(tcp::socket::wait_read, asio::use_awaitable);
      continue;
    }
    for (ssize_t left = in; left > 0;) {
      const ssize_t out = ::splice(pipe.read_end, nullptr, to.native_handle(), nullptr,
                                   static_cast<std::size_t>(left), kFlags);
      if (out < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) throw_errno();
        co_await to.async_wait(tcp::socket::wait_write, asio::use_awaitable);
        continue;
      }
      left -= out;
    }
    if (++calls >= kCallsBeforeGivingWay) {
      calls = 0;
      co_await asio::post(from.get_executor(), asio::use_awaitable);
    }
  }
}

// Lives on the I/O thread only, but for its construction.
struct Forward : std::enable_shared_from_this<Forward> {
  Forward(asio::io_context& io, std::string host, uint16_t port)
      : acceptor(io), remote_host(std::move(host)), remote_port(port) {}

  // `self` keeps the forward for as long as one of its connections runs.
  static asio::awaitable<void> relay(std::shared_ptr<Forward> self, std::shared_ptr<Relay> relay) {
    const std::string& remote_host = self->remote_host;
    const uint16_t remote_port = self->remote_port;
    try {
      tcp::resolver resolver(relay->local.get_executor());
      const auto endpoints =
          co_await resolver.async_resolve(remote_host, std::to_string(remote_port), asio::use_awaitable);
      co_await asio::async_connect(relay->remote, endpoints, asio::use_awaitable);
      // Both directions run until both ended; an error in one cancels the other.
      co_await (pump(relay->local, relay->remote) && pump(relay->remote, relay->local));
    } catch (const boost::system::system_error& e) {
      if (!self->stopped) std::fprintf(stderr, "port forward to %s:%u ended: %s\n", remote_host.c_str(),
                                 static_cast<unsigned>(remote_port), e.what());
    }
    relay->close();
    self->relays.remove(relay);
  }

  asio::awaitable<void> accept_loop() {
    auto self = shared_from_this();
    while (!stopped) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (stopped || ec == asio::error::operation_aborted) co_return;
        continue;
      }
      auto relay = std::make_shared<Relay>(std::move(socket));
      relays.push_back(relay);
      asio::co_spawn(acceptor.get_executor(), Forward::relay(self, relay), asio::detached);
    }
  }

  void stop() {
    stopped = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    for (auto& relay : relays) relay->close();
  }

  tcp::acceptor acceptor;
  std::string remote_host;
  uint16_t remote_port;
  std::list<std::shared_ptr<Relay>> relays;
  bool stopped = false;
};

class Forwards {
 public:
  Forwards() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~Forwards() {
    stop_all();
    work_.reset();
    io_.stop();
    thread_.join();
  }

  std::expected<uint16_t, std::string> start(const std::string& session, uint16_t local_port,
                                             const std::string& host, uint16_t remote_port) {
    std::lock_guard lock(mutex_);
    const auto key = std::make_pair(session, local_port);
    if (local_port != 0 && forwards_.contains(key)) return std::unexpected("port " + std::to_string(local_port) + " is forwarded already");
    auto forward = std::make_shared<Forward>(io_, host, remote_port);
    boost::system::error_code ec;
    // Loopback only: a forward opens a way into the peer's network, which is for this
    // machine's user, not for anyone who can reach this machine.
    const tcp::endpoint at(asio::ip::address_v4::loopback(), local_port);
    forward->acceptor.open(at.protocol(), ec);
    if (!ec) forward->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) forward->acceptor.bind(at, ec);
    if (!ec) forward->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected("cannot listen on port " + std::to_string(local_port) + ": " + ec.message());
    const uint16_t port = forward->acceptor.local_endpoint(ec).port();
    forwards_[std::make_pair(session, port)] = forward;
    asio::co_spawn(io_, forward->accept_loop(), asio::detached);
    return port;
  }

  bool stop(const std::string& session, uint16_t local_port) {
    std::shared_ptr<Forward> forward;
    {
      std::lock_guard lock(mutex_);
      auto it = forwards_.find(std::make_pair(session, local_port));
      if (it == forwards_.end()) return false;
      forward = std::move(it->second);
      forwards_.erase(it);
    }
    close_on_io({forward});
    return true;
  }

  void stop_session(const std::string& session) {
    std::vector<std::shared_ptr<Forward>> gone;
    {
      std::lock_guard lock(mutex_);
      for (auto it = forwards_.begin(); it != forwards_.end();) {
        if (it->first.first == session) {
          gone.push_back(std::move(it->second));
          it = forwards_.erase(it);
        } else {
          ++it;
        }
      }
    }
    close_on_io(std::move(gone));
  }

  void stop_all() {
    std::vector<std::shared_ptr<Forward>> gone;
    {
      std::lock_guard lock(mutex_);
      for (auto& [key, forward] : forwards_) gone.push_back(std::move(forward));
      forwards_.clear();
    }
    close_on_io(std::move(gone));
  }

 private:
  // The sockets belong to the I/O thread; the caller waits so that a stopped port refuses the
  // next connection at once.
  void close_on_io(std::vector<std::shared_ptr<Forward>> forwards) {
    if (forwards.empty()) return;
    std::promise<void> done;
    asio::post(io_, [&] {
      for (auto& forward : forwards) forward->stop();
      done.set_value();
    });
    done.get_future().wait();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::mutex mutex_;
  std::map<std::pair<std::string, uint16_t>, std::shared_ptr<Forward>> forwards_;
  std::thread thread_;
};

// Never destroyed: sessions that close while the process exits still reach it.
Forwards& forwards() {
  static Forwards* instance = new Forwards;
  return *instance;
}

}  // namespace

std::expected<uint16_t, std::string> start_port_forward(const std::string& session_id, uint16_t local_port,
                                                        const std::string& remote_host, uint16_t remote_port) {
  return forwards().start(session_id, local_port, remote_host, remote_port);
}

bool stop_port_forward(const std::string& session_id, uint16_t local_port) {
  return forwards().stop(session_id, local_port);
}

void stop_session_port_forwards(const std::string& session_id) { forwards().stop_session(session_id); }

void stop_all_port_forwards() { forwards().stop_all(); }

}  // namespace corvalis_core
