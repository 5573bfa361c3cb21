#include "service_client.h"

#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "ipc/data.h"
#include "ipc/ipc_connection.h"

namespace service::testing {

namespace {

namespace asio = boost::asio;

constexpr uint64_t kConnectTimeoutMs = 20000;
constexpr uint64_t kAnswerTimeoutMs = 20000;

bool drop_to(uint32_t uid) {
  if (uid == ::geteuid()) return true;
  return ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 &&
         ::setresuid(uid, uid, uid) == 0;
}

// A listening socket at `path`, in a folder of this user's own, held for the
// life of the process: what the user's server process would serve.
bool listen_as_main_server(const std::string& path) {
  ::mkdir(std::filesystem::path(path).parent_path().c_str(), 0700);
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof(address.sun_path)) return false;
  path.copy(address.sun_path, path.size());
  return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
         ::listen(fd, 16) == 0;
}

asio::awaitable<std::string> exchange(std::string socket, ipc::Data request) {
  auto connection = co_await ipc::ipc_connect(socket, kConnectTimeoutMs);
  if (!connection) co_return "error " + connection.error().message;
  // A server that shuts the door at once may do so before the request is
  // even written: either way the answer is that it closed.
  if (!co_await ipc::ipc_send(*connection, request)) co_return "closed";
  auto answer = co_await ipc::ipc_next_timeout(*connection, kAnswerTimeoutMs);
  if (!answer) {
    if (answer.error().kind == zev_common::ErrorKind::TimedOut) co_return "error no answer";
    co_return "closed";
  }
  if (!*answer) co_return "answer unreadable";
  const auto* sync = std::get_if<ipc::data::SyncConfig>(&**answer);
  if (sync && sync->value) co_return "answer SyncConfig+";
  co_return "answer " + std::string(ipc::data_variant_name(**answer));
}

}  // namespace

int run_service_client(const std::vector<std::string>& args) {
  if (args.size() < 4) {
    std::fputs("usage: <uid> <socket> sync|options <count> [<main endpoint socket>]\n", stderr);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  if (!drop_to(static_cast<uint32_t>(std::stoul(args[0])))) {
    std::perror("drop to uid");
    return 3;
  }
  if (args.size() > 4 && !listen_as_main_server(args[4])) {
    std::perror("listen as main server");
    return 3;
  }
  const ipc::Data request =
      args[2] == "options" ? ipc::Data(ipc::data::Options{}) : ipc::Data(ipc::data::SyncConfig{});
  const int count = std::stoi(args[3]);
  asio::io_context io;
  for (int i = 0; i < count; ++i) {
    std::optional<std::string> line;
    asio::co_spawn(io, exchange(args[1], request),
                   [&](std::exception_ptr, std::string text) { line = std::move(text); });
    io.restart();
    io.run();
    std::printf("%s\n", line ? line->c_str() : "error lost");
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace service::testing
