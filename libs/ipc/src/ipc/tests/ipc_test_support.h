#pragma once
// Real endpoints for the IPC client tests: a scripted server on its own
// thread, or in a child process of this same test program that can run under
// another uid ("--server <socket> <uid> <script>", handled by main()).
//
// A script is "<delay ms>|<answer text>": after each message received, wait
// the delay and answer with one frame holding the text as it is. The empty
// script never answers.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "ipc/ipc_connection.h"
#include "test_support/temp_dir.h"

namespace ipc::testing {

namespace asio = boost::asio;
inline constexpr uint32_t kNobody = 65534;

template <class T>
asio::awaitable<void> store_result(asio::awaitable<T> operation, std::optional<T>* out) {
  out->emplace(co_await std::move(operation));
}

// Runs `operation` on `io` to completion and returns its value.
template <class T>
T run_on(asio::io_context& io, asio::awaitable<T> operation) {
  std::optional<T> value;
  std::exception_ptr failure;
  asio::co_spawn(io, store_result(std::move(operation), &value), [&](std::exception_ptr e) { failure = e; });
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*value);
}

// Serves `script` on every connection accepted by `acceptor` until it closes.
asio::awaitable<void> serve_script(asio::local::stream_protocol::acceptor& acceptor, std::string script);

// Binds a listening socket at `path`, making its folder first (mode 0711 for
// the service's folder, else 0700).
asio::local::stream_protocol::acceptor listen_at(asio::io_context& io, const std::filesystem::path& path);

// A scripted server in this process, on a thread of its own.
class ThreadEndpoint {
 public:
  ThreadEndpoint(std::filesystem::path path, std::string script);
  ~ThreadEndpoint();

 private:
  asio::io_context io_;
  asio::local::stream_protocol::acceptor acceptor_;
  std::thread thread_;
};

// A scripted server in a child process running as `uid`; killed on destruction.
// `program` is this test program or a copy of it.
class ChildEndpoint {
 public:
  ChildEndpoint(std::filesystem::path path, uint32_t uid, std::string script,
                const std::filesystem::path& program = "/proc/self/exe");
  ~ChildEndpoint();
  pid_t pid() const { return pid_; }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A child that only sleeps, running `program` (for the executable checks).
class SleepingChild {
 public:
  explicit SleepingChild(const std::filesystem::path& program);
  ~SleepingChild();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Appends one frame holding `payload` to `out`.
std::string frame_of(std::string_view payload);

bool running_as_root();

// Each test gets application names of its own, so that its socket folders
// under /tmp are its own; they are removed afterwards.
class IpcEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::optional<test_support::TempHome> temp_home_;
  std::filesystem::path temp_;  // the private temporary HOME
  std::string app_name_;
  asio::io_context io_;
};

}  // namespace ipc::testing
