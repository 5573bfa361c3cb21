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

std::string describe(const ipc::Data& answer) {
  const auto* sync = std::get_if<ipc::data::SyncConfig>(&answer);
  if (sync && sync->value) {
    std::string line = "answer SyncConfig+";
    // The options the answer carries, for the caller that asked to see them.
    const auto& options = (*sync->value)->second.options;
    if (options.count("reg_recovery")) line += " reg_recovery";
    return line;
  }
  if (const auto* error = std::get_if<ipc::data::SecurityConfigError>(&answer))
    return "answer SecurityConfigError " + error->value;
  return "answer " + std::string(ipc::data_variant_name(answer));
}

// Sends each request on one connection and reads its answer: one line each.
asio::awaitable<std::vector<std::string>> exchange(std::string socket, std::vector<ipc::Data> requests) {
  std::vector<std::string> lines;
  auto connection = co_await ipc::ipc_connect(socket, kConnectTimeoutMs);
  if (!connection) co_return std::vector<std::string>{"error " + connection.error().message};
  for (const auto& request : requests) {
    // A server that shuts the door at once may do so before the request is
    // even written: either way the answer is that it closed.
    if (!co_await ipc::ipc_send(*connection, request)) {
      lines.push_back("closed");
      co_return lines;
    }
    auto answer = co_await ipc::ipc_next_timeout(*connection, kAnswerTimeoutMs);
    if (!answer) {
      lines.push_back(answer.error().kind == zev_common::ErrorKind::TimedOut ? "error no answer" : "closed");
      co_return lines;
    }
    lines.push_back(*answer ? describe(**answer) : "answer unreadable");
  }
  co_return lines;
}

// "sync", "options", "sync-twice", or "sync-write:<key>=<value>": a
// synchronisation whose second record holds that one option.
std::vector<ipc::Data> requests_for(const std::string& message) {
  if (message == "options") return {ipc::data::Options{}};
  if (message == "sync-twice") return {ipc::data::SyncConfig{}, ipc::data::SyncConfig{}};
  if (message.starts_with("sync-write:")) {
    const std::string pair = message.substr(11);
    const auto eq = pair.find('=');
    ipc::Config2Record c2;
    c2.options[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    return {ipc::data::SyncConfig{ipc::Boxed<ipc::SyncConfigPair>(ipc::SyncConfigPair{ipc::ConfigRecord{}, c2})}};
  }
  return {ipc::data::SyncConfig{}};
}

}  // namespace

int run_service_client(const std::vector<std::string>& args) {
  if (args.size() < 4) {
    std::fputs("usage: <uid> <socket> sync|options|sync-twice|sync-write:<k>=<v> <count> [<main endpoint socket>]\n", stderr);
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
  const auto requests = requests_for(args[2]);
  const int count = std::stoi(args[3]);
  asio::io_context io;
  for (int i = 0; i < count; ++i) {
    std::optional<std::vector<std::string>> lines;
    asio::co_spawn(io, exchange(args[1], requests),
                   [&](std::exception_ptr, std::vector<std::string> text) { lines = std::move(text); });
    io.restart();
    io.run();
    if (!lines) lines = std::vector<std::string>{"error lost"};
    for (const auto& line : *lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace service::testing
