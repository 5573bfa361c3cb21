/*
 * Supplies scripted socket servers to the IPC client tests, on a thread or in a child process, and
 * gives each test its own application name and home. Both servers bind through listen_at and then
 * run serve_script, which hands each accepted connection to answer_each. The child starts this
 * same program with --server, so main must branch to child_server_main before the test framework
 * reads the arguments. It reports "ready" over a pipe once its socket listens, and the parent's
 * constructor waits for that word.
 */
#include "ipc_test_support.h"

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zev_common/byte_buffer.h"
#include "zev_common/bytes_codec.h"
#include "zev_common/config/config.h"
#include "zev_common/config/config2.h"
#include "zev_common/config/paths.h"
#include "zev_common/config/settings_maps.h"
#include "ipc/ipc_client.h"

namespace ipc::testing {

namespace {

using stream = asio::local::stream_protocol;
// Errors come back as a value beside the result instead of being thrown, so a closed socket ends a
// coroutine through co_return.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> answer_each(stream::socket socket, std::string script) {
  IpcConnection connection(std::move(socket));
  const auto bar = script.find('|');
  while (true) {
    auto received = co_await ipc_next(connection);
    if (!received) co_return;
    // Without a bar there is no answer to give, but reading goes on so that the connection stays
    // open and silent.
    if (bar == std::string::npos) continue;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // For "300|ok" the bar is at 3: "300" is the delay and "ok" the payload.
    timer.expires_after(std::chrono::milliseconds(std::stoul(script.substr(0, bar))));
    co_await timer.async_wait(kNoThrow);
    // A named local, because the buffer only points at the bytes and they must live until the
    // write finishes.
    const std::string frame = frame_of(std::string_view(script).substr(bar + 1));
    auto [ec, n] = co_await asio::async_write(connection.socket(), asio::buffer(frame), kNoThrow);
    if (ec) co_return;
  }
}

// The child side of ChildEndpoint: drop to the uid, listen, say "ready", serve.
[[noreturn]] void child_server_main(const std::string& path, uint32_t uid, const std::string& script) {
  if (uid != ::geteuid()) {
    // Groups and gid go first: once the uid is dropped, the process may no longer change them.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
      std::perror("drop to uid");
      std::_Exit(3);
    }
  }
  asio::io_context io;
  auto acceptor = listen_at(io, path);
  // Printed only after listen_at has bound the socket, so a client that waits for it can connect
  // at once. The flush matters because output to a pipe is buffered.
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  asio::co_spawn(io, serve_script(acceptor, script), asio::detached);
  io.run();
  std::_Exit(0);
}

pid_t spawn_self(const std::vector<std::string>& args, int stdout_fd, const std::filesystem::path& program) {
  std::vector<char*> argv;
  // These pointers borrow from args, which must stay alive until the exec. They are built before
  // the fork to keep the child's work minimal.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (stdout_fd >= 0) ::dup2(stdout_fd, 1);
    ::execv(program.c_str(), argv.data());
    std::_Exit(127);
  }
  return pid;
}

void kill_and_reap(pid_t pid) {
  // A failed fork leaves -1 here, and kill would take that as every process it may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

std::string frame_of(std::string_view payload) {
  zev_common::ByteBuffer out;
  (void)zev_common::BytesCodec().encode_frame(
      std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()), out);
  return std::string(out.view());
}

bool running_as_root() { return ::geteuid() == 0; }

stream::acceptor listen_at(asio::io_context& io, const std::filesystem::path& path) {
  // The folder gets the mode a real listener gives it.
  const bool service = path.parent_path().filename().native().ends_with("-service");
  // The chmod below is needed because mkdir applies the umask and leaves an existing folder's mode
  // alone.
  const auto mode = service ? zev_common::config::kServiceIpcFolderMode : zev_common::config::kUserIpcFolderMode;
  ::mkdir(path.parent_path().c_str(), mode);
  ::chmod(path.parent_path().c_str(), mode);
  ::unlink(path.c_str());
  // This binds and listens at once. A socket file left at the path would make the bind fail, hence
  // the unlink.
  return stream::acceptor(io, stream::endpoint(path.native()));
}

asio::awaitable<void> serve_script(stream::acceptor& acceptor, std::string script) {
  while (true) {
    auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
    if (ec) co_return;
    // Each connection has its own coroutine and script copy, so one waiting out its delay does not
    // hold up the others.
    asio::co_spawn(acceptor.get_executor(), answer_each(std::move(socket), script), asio::detached);
  }
}

ThreadEndpoint::ThreadEndpoint(std::filesystem::path path, std::string script)
    : acceptor_(listen_at(io_, path)) {
  // Spawned before the thread starts, since run() returns at once when it has no work.
  asio::co_spawn(io_, serve_script(acceptor_, std::move(script)), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

ThreadEndpoint::~ThreadEndpoint() {
  // The pending accept would keep run() going forever, so the join needs this stop first.
  io_.stop();
  thread_.join();
}

ChildEndpoint::ChildEndpoint(std::filesystem::path path, uint32_t uid, std::string script,
                             const std::filesystem::path& program) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  // Five arguments, counting the program name, which is the number main checks for. The parent
  // then closes its write end, so a child that dies early gives end of file instead of a full
  // wait.
  pid_ = spawn_self({"ipc_test_server", "--server", path.native(), std::to_string(uid), script}, fds[1], program);
  ::close(fds[1]);
  pollfd wait{fds[0], POLLIN, 0};
  char line[8] = {};
  ready_ = ::poll(&wait, 1, 60000) == 1 && ::read(fds[0], line, sizeof(line) - 1) > 0 &&
           std::strncmp(line, "ready", 5) == 0;
  ::close(fds[0]);
}

ChildEndpoint::~ChildEndpoint() { kill_and_reap(pid_); }

SleepingChild::SleepingChild(const std::filesystem::path& program) {
  pid_ = ::fork();
  if (pid_ == 0) {
    ::execl(program.c_str(), program.c_str(), "300", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  // Wait until the child runs the program, not this one.
  const auto link = "/proc/" + std::to_string(pid_) + "/exe";
  // Up to 500 tries of 2 ms, about a second. After that the constructor returns even if the
  // program was not seen.
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    if (std::filesystem::read_symlink(link, ec).filename() == program.filename()) break;
    ::usleep(2000);
  }
}

SleepingChild::~SleepingChild() { kill_and_reap(pid_); }

void IpcEndpointTest::SetUp() {
  static int counter = 0;
  temp_home_.emplace("amberlyn-ipc");
  temp_ = temp_home_->path();
  // Process 4321 names its first test's application "AmbIpc4321n1".
  app_name_ = "AmbIpc" + std::to_string(::getpid()) + "n" + std::to_string(++counter);
  zev_common::config::set_app_name(app_name_);
  zev_common::config::reset_settings_maps();
  zev_common::config::reset_config_state();
  zev_common::config::reset_config2_state();
  ipc_client_settings() = IpcClientSettings{};
  ipc_client_settings().exchange_answer_timeout_ms = 300;
  ipc_client_settings().applications_folder = temp_ / "Applications";
}

void IpcEndpointTest::TearDown() {
  ipc_client_settings() = IpcClientSettings{};
  zev_common::config::reset_config_state();
  zev_common::config::reset_config2_state();
  zev_common::config::reset_settings_maps();
  zev_common::config::set_app_name(std::string(zev_common::config::kBuiltinAppName));
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec)) {
    // The dash keeps "AmbIpc4321n1" from also matching the folders of "AmbIpc4321n10".
    if (entry.path().filename().native().starts_with(app_name_ + "-")) std::filesystem::remove_all(entry.path(), ec);
  }
  temp_home_.reset();
}

}  // namespace ipc::testing

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--server") == 0) {
    ipc::testing::child_server_main(argv[2], static_cast<uint32_t>(std::stoul(argv[3])), argv[4]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
