#include "server_link.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "ipc/data.h"
#include "ipc/ipc_client.h"
#include "ipc/ipc_connection.h"
#include "zev_common/config/options.h"

namespace corvalis_core {
namespace {

namespace asio = boost::asio;
namespace data = ipc::data;

// The server process is a local one that answers at once, or there is none.
constexpr uint64_t kConnectTimeoutMs = 1000;

asio::awaitable<std::optional<ipc::IpcConnection>> connect_to_server() {
  // The endpoint must be served by this user (by this program, for root) from a folder of its
  // own: a socket that someone else put there gets nothing.
  auto connection = co_await ipc::ipc_connect_verified(kConnectTimeoutMs, "");
  if (!connection) co_return std::nullopt;
  co_return std::move(*connection);
}

class ServerLink {
 public:
  using Job = std::function<asio::awaitable<void>(ServerLink&)>;

  static ServerLink& instance() {
    static ServerLink link;
    return link;
  }

  // Runs `job` after every job handed in before it has ended.
  void run(Job job) {
    asio::post(io_, [this, job = std::move(job)]() mutable {
      jobs_.push_back(std::move(job));
      if (draining_) return;
      draining_ = true;
      asio::co_spawn(io_, drain(), asio::detached);
    });
  }

  // Held on the link's thread only.
  std::map<std::string, ipc::IpcConnection> sessions;

 private:
  ServerLink() : guard_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~ServerLink() {
    guard_.reset();
    io_.stop();
    thread_.join();
  }

  asio::awaitable<void> drain() {
    while (!jobs_.empty()) {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      co_await job(*this);
    }
    draining_ = false;
  }

  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::deque<Job> jobs_;
  bool draining_ = false;
  std::thread thread_;  // last: it runs over the members above
};

}  // namespace

void send_options_to_server() {
  ServerLink::instance().run([](ServerLink&) -> asio::awaitable<void> {
    auto connection = co_await connect_to_server();
    if (!connection) co_return;
    const auto stored = zev_common::config::get_options();
    // Named, not a temporary of the co_await: GCC 12 destroys such a temporary twice.
    const ipc::Data options = data::Options{ipc::TextMap(stored.begin(), stored.end())};
    (void)co_await ipc::ipc_send(*connection, options);
  });
}

void announce_session(const std::string& session_id, const std::string& peer_id) {
  ServerLink::instance().run([session_id, peer_id](ServerLink& link) -> asio::awaitable<void> {
    link.sessions.erase(session_id);
    auto connection = co_await connect_to_server();
    if (!connection) co_return;
    data::Login login;
    login.peer_id = peer_id;
    login.authorized = true;
    const ipc::Data announcement = std::move(login);
    if (co_await ipc::ipc_send(*connection, announcement)) link.sessions.emplace(session_id, std::move(*connection));
  });
}

void withdraw_session(const std::string& session_id) {
  ServerLink::instance().run([session_id](ServerLink& link) -> asio::awaitable<void> {
    // Dropping the connection ends the session on the server's side.
    link.sessions.erase(session_id);
    co_return;
  });
}

}  // namespace corvalis_core
