#pragma once
// Programs that nobody here wrote (proxies, servers from Debian packages),
// started by a test on a free loopback port and ended by their pid.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace zevs_http::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A program started by the test with its output in a file, ended by its pid.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::filesystem::path& output) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (!running()) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }
  // Reaps the child once it has ended, so that its pid is never signalled afterwards.
  bool running() const {
    if (pid_ <= 0 || reaped_) return false;
    if (waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    reaped_ = true;
    return false;
  }

 private:
  pid_t pid_ = -1;
  mutable bool reaped_ = false;
};

// A loopback port that was free a moment ago.
inline uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

// Waits until something accepts connections on the port; false when the
// child ended first or nothing listened within the guard time.
inline bool wait_until_listening(const Child& child, uint16_t port) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < give_up && child.running()) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({asio::ip::address_v4::loopback(), port}, ec);
    if (!ec) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Starts the program that `start` makes for a port until one listens; a
// port taken in the meantime by someone else makes the child exit, and
// another port is tried.
inline std::pair<std::unique_ptr<Child>, uint16_t> start_listening(const std::function<std::unique_ptr<Child>(uint16_t)>& start) {
  for (int tries = 0; tries < 5; ++tries) {
    const uint16_t port = free_port();
    auto child = start(port);
    if (!child->started()) break;
    if (wait_until_listening(*child, port)) return {std::move(child), port};
  }
  return {nullptr, 0};
}

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace zevs_http::testing
