#pragma once
// A remote peer in a child process for the stack's tests, and the line
// protocol it speaks: descriptions on one line with "|" for line ends.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "peer/flat_sdp.h"

namespace webrtc_test {

using namespace std::chrono_literals;

inline bool node_peer_missing() {
  return !std::filesystem::exists(std::string(WRTC_NODE_MODULES) + "/@roamhq/wrtc");
}
#define SKIP_WITHOUT_NODE_PEER()                                                                    \
  if (::webrtc_test::node_peer_missing())                                                          \
  GTEST_SKIP() << "the Node WebRTC peer is not installed (scripts/install-test-peers.sh installs it)"

// A child process with its standard input and output on pipes.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    // The child of a threaded process may not allocate before exec: another
    // thread can hold the allocator's lock at the fork, and the child would
    // then wait on it for ever without running its program.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Child() {
    if (to_ >= 0) close(to_);
    if (pid_ > 0) {
      // Closing its input is the child's signal to end; a stuck one is killed.
      auto deadline = std::chrono::steady_clock::now() + 10s;
      int status = 0;
      while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          break;
        }
        poll(nullptr, 0, 20);
      }
    }
    if (from_ >= 0) close(from_);
  }
  void send(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The next line starting with one of `prefixes`, or empty after `limit`.
  std::string expect(std::vector<std::string> prefixes, std::chrono::seconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (auto at = buffered_.find('\n'); at != std::string::npos; at = buffered_.find('\n')) {
        std::string line = buffered_.substr(0, at);
        buffered_.erase(0, at + 1);
        for (const auto& prefix : prefixes)
          if (line.starts_with(prefix)) return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd fd{from_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      ssize_t got = read(from_, chunk, sizeof chunk);
      if (got <= 0) return {};
      buffered_.append(chunk, static_cast<size_t>(got));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffered_;
};

}  // namespace webrtc_test
