// The user's server process (`Amberlyn --server`) between the application and the root
// `service`, each a process of its own as on a machine: the service as root in a private mount
// namespace whose /tmp and /run are the test's, with uid 65534 as the console's owner; the
// server process and the application's core (server_mode_app) as that user in the same
// namespace, so that they meet at the fixed socket paths under /tmp.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ipc/ipc_client.h"
#include "service_test_support.h"
#include "test_support/reachable.h"
#include "test_support/temp_dir.h"
#include "updater/gui_sessions.h"
#include "zev_common/config/paths.h"

namespace service::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUserHome = "/tmp/user";

// A program started in the mount namespace of process `host`, as `uid` with HOME `home`;
// its standard input and output are pipes of the test, its standard error goes to `err_file`.
// Killed when dropped.
class Program {
 public:
  Program(pid_t host, uint32_t uid, const std::string& home, const fs::path& program,
          const std::vector<std::string>& args, const fs::path& err_file)
      : err_file_(err_file) {
    std::vector<std::string> argv_text{program.native()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment{"HOME=" + home};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!std::string_view(*entry).starts_with("HOME=")) environment.emplace_back(*entry);
    }
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int ns_fd = ::open(("/proc/" + std::to_string(host) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
    const int program_fd = ::open(program.c_str(), O_PATH | O_CLOEXEC);
    const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (ns_fd >= 0 && program_fd >= 0 && err_fd >= 0 && ::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0) {
      pid_ = ::fork();
      if (pid_ == 0) {
        if (::setns(ns_fd, CLONE_NEWNS) != 0 || ::chdir("/") != 0) ::_exit(126);
        if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                         ::setresuid(uid, uid, uid) != 0))
          ::_exit(126);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err_fd, STDERR_FILENO);
        ::fexecve(program_fd, argv.data(), envp.data());
        ::_exit(127);
      }
    }
    for (int fd : {ns_fd, program_fd, err_fd, in[0], out[1]})
      if (fd >= 0) ::close(fd);
    to_ = in[1];
    from_ = out[0];
  }
  ~Program() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }

  // Writes `line` and returns the line the program answers; empty when it ends first.
  std::string command(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    std::string answer;
    char byte = 0;
    pollfd ready{from_, POLLIN, 0};
    while (::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kGuard).count())) == 1 &&
           ::read(from_, &byte, 1) == 1) {
      if (byte == '\n') return answer;
      answer += byte;
    }
    return {};
  }

  // Sends `signal` (none: 0) and returns the exit status once the program has ended; -1 when
  // a signal ended it or it did not end within the guard.
  int stop(int signal) {
    if (pid_ <= 0) return -1;
    if (!reaped_) {
      if (signal != 0) ::kill(pid_, signal);
      int status = 0;
      const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
      if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      reaped_ = true;
      status_ = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return status_;
  }

  // Ends the program's input: a program that reads commands ends then.
  void close_input() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
  }

  std::string standard_error() const { return read_text(err_file_); }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  fs::path err_file_;
};

enum class Connections { None, Active, Unknown };

// The root updater's question to the user's server process, asked as root from inside the
// namespace of `host` by a child of this process.
Connections ask_active_connections(pid_t host) {
  const int ns_fd = ::open(("/proc/" + std::to_string(host) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
  if (ns_fd < 0) return Connections::Unknown;
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setns(ns_fd, CLONE_NEWNS) != 0) ::_exit(3);
    // The installed application, whose main executable the updater requires at the endpoint.
    ipc::ipc_client_settings().applications_folder = "/tmp/Applications";
    updater::RootUpdaterSettings settings;
    settings.gui_session_uids = [] { return std::vector<uint32_t>{kNobody}; };
    // Told apart first: the updater's own answer is "active" for an unknown state too.
    boost::asio::io_context io(1);
    auto none = boost::asio::co_spawn(io, ipc::query_user_active_connections({kNobody}), boost::asio::use_future);
    io.run();
    if (!none.get()) ::_exit(2);
    ::_exit(updater::has_active_connections(settings) ? 1 : 0);
  }
  ::close(ns_fd);
  int status = 0;
  if (child < 0 || !wait_until([&] { return ::waitpid(child, &status, WNOHANG) == child; })) {
    if (child > 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    return Connections::Unknown;
  }
  if (!WIFEXITED(status)) return Connections::Unknown;
  switch (WEXITSTATUS(status)) {
    case 0: return Connections::None;
    case 1: return Connections::Active;
    default: return Connections::Unknown;
  }
}

class ServerModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!running_as_root()) GTEST_SKIP() << "the service runs as root";
    if (!test_support::runnable_by(AMBERLYN_PROGRAM, kNobody, kNobody) ||
        !test_support::runnable_by(APP_PROGRAM, kNobody, kNobody)) {
      GTEST_SKIP() << "uid " << kNobody << " cannot reach this build's programs: a folder above them is closed to others";
    }
    temp_.emplace("amberlyn-server-mode");
    tmp_ = temp_->path() / "tmp";
    fs::create_directories(tmp_);
    fs::permissions(temp_->path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::permissions(tmp_, fs::perms::all | fs::perms::sticky_bit);
    fs::create_directories(temp_->path() / "run/systemd/seats");
    write_text(temp_->path() / "run/systemd/seats/seat0", "ACTIVE_UID=" + std::to_string(kNobody) + "\n");
    fs::create_directories(tmp_ / "Applications/Amberlyn.app/Contents/MacOS");
    fs::create_symlink(AMBERLYN_PROGRAM, tmp_ / "Applications/Amberlyn.app/Contents/MacOS/Amberlyn");
    fs::create_directories(tmp_ / "user");
    ASSERT_EQ(::chown((tmp_ / "user").c_str(), kNobody, kNobody), 0);
    fs::permissions(tmp_ / "user", fs::perms::owner_all);
    {
      test_support::ScopedEnv home("HOME", "/tmp/home");
      service_second_file_ = outside(zev_common::config::config_file_path("2"));
    }
    test_support::ScopedEnv home("HOME", kUserHome);
    user_second_file_ = outside(zev_common::config::config_file_path("2"));
  }

  // Where a path of the namespace's /tmp lies for the test.
  fs::path outside(const fs::path& inside) const { return tmp_ / inside.lexically_relative("/tmp"); }

  // The service, or in its place a process that only holds the namespace.
  void start_service(const fs::path& program = SERVICE_BESIDE_APP) {
    service_ = std::make_unique<ServiceProcess>(program, tmp_, "/tmp/home", std::vector<std::string>{},
                                                temp_->path() / "run");
  }
  void hold_namespace_without_service() {
    service_ = std::make_unique<ServiceProcess>("/bin/sleep", tmp_, "/tmp/home", std::vector<std::string>{"600"},
                                                temp_->path() / "run");
  }
  bool service_serves() {
    return wait_until([&] {
      return read_text(tmp_ / "Amberlyn-service/ipc_service.pid") == std::to_string(service_->pid());
    });
  }

  std::unique_ptr<Program> start_as_user(const fs::path& program, const std::vector<std::string>& args) {
    return std::make_unique<Program>(service_->pid(), kNobody, kUserHome, program, args,
                                     tmp_ / ("stderr-" + std::to_string(++started_)));
  }
  std::unique_ptr<Program> start_server() { return start_as_user(AMBERLYN_PROGRAM, {"--server"}); }
  std::unique_ptr<Program> start_app() { return start_as_user(APP_PROGRAM, {}); }
  bool serves_main_endpoint(const Program& server) {
    return wait_until([&] { return read_text(main_socket().native() + ".pid") == std::to_string(server.pid()); });
  }

  fs::path main_socket() const { return tmp_ / ("Amberlyn-" + std::to_string(kNobody)) / "ipc"; }
  fs::path service_socket() const { return tmp_ / "Amberlyn-service/ipc_service"; }
  fs::path server_log_file() const { return tmp_ / "user/Library/Logs/Amberlyn/server/Amberlyn_rCURRENT.log"; }
  fs::path service_log_file() const { return tmp_ / "home/Library/Logs/Amberlyn/service/service_rCURRENT.log"; }
  // The log once it holds `needle` (bounded by the guard).
  static std::string log_once_it_has(const fs::path& file, const std::string& needle) {
    std::string text;
    wait_until([&] { return (text = read_text(file)).find(needle) != std::string::npos; });
    return text;
  }
  // The warnings and errors of the server process's own and of its endpoint (a first start's
  // new ID is told by the configuration store, whatever else runs).
  static std::vector<std::string> alarming_lines(const std::string& text) {
    std::vector<std::string> alarming;
    for (const auto& line : lines_with(text, "/ipc/")) {
      if (line.find(" WARN ") != std::string::npos || line.find(" ERROR ") != std::string::npos) alarming.push_back(line);
    }
    for (const auto& line : lines_with(text, "core/src/")) {
      if (line.find(" WARN ") != std::string::npos || line.find(" ERROR ") != std::string::npos) alarming.push_back(line);
    }
    return alarming;
  }

  std::optional<test_support::TempDir> temp_;
  fs::path tmp_;
  fs::path service_second_file_;
  fs::path user_second_file_;
  std::unique_ptr<ServiceProcess> service_;
  int started_ = 0;
};

#define START_SERVICE_OR_SKIP(...)                                                                     \
  start_service(__VA_ARGS__);                                                                          \
  if (service_->no_namespace()) GTEST_SKIP() << "no private mount namespace for /tmp and /run";        \
  ASSERT_TRUE(service_->started()) << "the service did not start: " << service_->standard_error(); \
  ASSERT_TRUE(service_serves()) << "the service does not serve: " << service_->standard_error()

TEST_F(ServerModeTest, AnOptionChangedInTheAppReachesTheServicesStoredConfiguration) {
  START_SERVICE_OR_SKIP();
  auto server = start_server();
  ASSERT_TRUE(serves_main_endpoint(*server)) << server->standard_error();
  auto app = start_app();
  ASSERT_EQ(app->command("set enable-audio N"), "ok") << app->standard_error();
  EXPECT_TRUE(wait_until([&] { return read_text(service_second_file_).find("enable-audio = 'N'") != std::string::npos; }))
      << read_text(service_second_file_);
  const auto log = log_once_it_has(server_log_file(), "Synchronised the configuration with the service");
  EXPECT_EQ(lines_with(log, "Synchronised the configuration with the service").size(), 1u) << log;
  EXPECT_EQ(alarming_lines(log), std::vector<std::string>{}) << log;
  const auto service_log = log_once_it_has(service_log_file(), "Stored the configuration synchronised");
  EXPECT_EQ(lines_with(service_log, "Stored the configuration synchronised by the user's server process").size(), 1u)
      << service_log;

  // A later change replaces it there too.
  ASSERT_EQ(app->command("set enable-audio Y"), "ok");
  EXPECT_TRUE(wait_until([&] { return read_text(service_second_file_).find("enable-audio") == std::string::npos ||
                                      read_text(service_second_file_).find("enable-audio = 'Y'") != std::string::npos; }))
      << read_text(service_second_file_);
}

TEST_F(ServerModeTest, WhatTheAppWroteBesideTheOptionsIsKeptAndSynchronisedWithThem) {
  START_SERVICE_OR_SKIP();
  auto server = start_server();
  ASSERT_TRUE(serves_main_endpoint(*server)) << server->standard_error();
  log_once_it_has(server_log_file(), "Took over the configuration of the service");
  // Written by the application after the server process read the user's records.
  auto app = start_app();
  ASSERT_EQ(app->command("pin 482913"), "ok") << app->standard_error();
  const auto pin_line = lines_with(read_text(user_second_file_), "unlock_pin = ");
  ASSERT_EQ(pin_line.size(), 1u) << read_text(user_second_file_);
  ASSERT_EQ(app->command("set enable-audio N"), "ok");
  ASSERT_TRUE(wait_until([&] { return read_text(service_second_file_).find("enable-audio = 'N'") != std::string::npos; }))
      << read_text(service_second_file_);
  EXPECT_EQ(lines_with(read_text(user_second_file_), "unlock_pin = "), pin_line);
  // Sealed anew where it is stored: the service holds a PIN of its own now.
  const auto service_pin = lines_with(read_text(service_second_file_), "unlock_pin = ");
  ASSERT_EQ(service_pin.size(), 1u) << read_text(service_second_file_);
  EXPECT_NE(service_pin[0], "unlock_pin = ''");
}

TEST_F(ServerModeTest, AtStartTheServerTakesOverWhatTheServiceFoundOut) {
  fs::create_directories(service_second_file_.parent_path());
  write_text(service_second_file_, "nat_type = 2\n\n[options]\nlocal-ip-addr = '10.20.30.40'\ntheme = 'dark'\n");
  fs::permissions(service_second_file_, fs::perms::owner_read | fs::perms::owner_write);
  START_SERVICE_OR_SKIP();
  auto server = start_server();
  ASSERT_TRUE(serves_main_endpoint(*server)) << server->standard_error();
  log_once_it_has(server_log_file(), "Took over the configuration of the service");
  const auto user = read_text(user_second_file_);
  EXPECT_NE(user.find("nat_type = 2"), std::string::npos) << user;
  EXPECT_NE(user.find("local-ip-addr = '10.20.30.40'"), std::string::npos) << user;
  // The rest of root's options stay root's.
  EXPECT_EQ(user.find("dark"), std::string::npos) << user;
}

TEST_F(ServerModeTest, ASecondServerProcessOfTheSameUserExitsAndTheFirstServesOn) {
  START_SERVICE_OR_SKIP();
  auto first = start_server();
  ASSERT_TRUE(serves_main_endpoint(*first)) << first->standard_error();
  auto second = start_server();
  EXPECT_EQ(second->stop(0), 0) << second->standard_error();
  const auto log = log_once_it_has(server_log_file(), "; this one exits");
  EXPECT_EQ(lines_with(log, "Another server process serves /tmp/Amberlyn-65534/ipc; this one exits").size(), 1u) << log;
  EXPECT_EQ(read_text(main_socket().native() + ".pid"), std::to_string(first->pid()));
  // The first still answers the updater's question.
  EXPECT_EQ(ask_active_connections(service_->pid()), Connections::None);
}

TEST_F(ServerModeTest, AForeignProcessThatServesNoMainEndpointIsStillRefused) {
  // The service beside the test's client, which is admitted as the application's companion.
  START_SERVICE_OR_SKIP(SERVICE_BESIDE_CLIENT);
  auto server = start_server();
  ASSERT_TRUE(serves_main_endpoint(*server)) << server->standard_error();
  EXPECT_EQ(run_client(SERVICE_CLIENT, {std::to_string(kNobody), service_socket().native(),
                                        "sync-write:api-server=https://foreign.example", "1"}),
            std::vector<std::string>{"closed"});
  const auto log = log_once_it_has(service_log_file(), "Rejected service sync client: ");
  EXPECT_EQ(lines_with(log, "Rejected service sync client: Expected the user main IPC server").size(), 1u) << log;
  EXPECT_EQ(read_text(service_second_file_).find("foreign"), std::string::npos);
}

TEST_F(ServerModeTest, TheActiveConnectionsQueryAnswersWhetherASessionOfTheAppIsOpen) {
  START_SERVICE_OR_SKIP();
  auto server = start_server();
  ASSERT_TRUE(serves_main_endpoint(*server)) << server->standard_error();
  auto app = start_app();
  EXPECT_EQ(ask_active_connections(service_->pid()), Connections::None);

  ASSERT_EQ(app->command("open peer-4711"), "ok") << app->standard_error();
  EXPECT_TRUE(wait_until([&] { return ask_active_connections(service_->pid()) == Connections::Active; }));
  ASSERT_EQ(app->command("close"), "ok");
  EXPECT_TRUE(wait_until([&] { return ask_active_connections(service_->pid()) == Connections::None; }));

  // An application that dies with a session open leaves none behind.
  ASSERT_EQ(app->command("open peer-4711"), "ok");
  EXPECT_TRUE(wait_until([&] { return ask_active_connections(service_->pid()) == Connections::Active; }));
  EXPECT_EQ(app->stop(SIGKILL), -1);
  EXPECT_TRUE(wait_until([&] { return ask_active_connections(service_->pid()) == Connections::None; }));
}

TEST_F(ServerModeTest, SigtermStopsTheServerAndTheServiceCleanlyWithACompleteLog) {
  START_SERVICE_OR_SKIP();
  auto server = start_server();
  ASSERT_TRUE(serves_main_endpoint(*server)) << server->standard_error();
  log_once_it_has(server_log_file(), "Took over the configuration of the service");

  EXPECT_EQ(server->stop(SIGTERM), 0) << server->standard_error();
  const auto log = read_text(server_log_file());
  EXPECT_NE(log.find("Started ipc server at path: /tmp/Amberlyn-65534/ipc"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("Server stopped by signal 15\n")) << log;
  EXPECT_FALSE(facts_of(main_socket()).exists);
  EXPECT_FALSE(facts_of(main_socket().native() + ".pid").exists);

  ::kill(service_->pid(), SIGTERM);
  EXPECT_EQ(service_->wait_exit(), 0) << service_->standard_error();
  const auto service_log = read_text(service_log_file());
  EXPECT_TRUE(service_log.ends_with("Service stopped by signal 15\n")) << service_log;
}

TEST_F(ServerModeTest, WithoutAServerProcessOrAServiceTheAppWorksAndSaysNothingAlarming) {
  // Without the service no folder of /tmp is carried into the private one: a build in a clone
  // under /tmp would be out of the app's sight there.
  if (const auto rel = fs::weakly_canonical(APP_PROGRAM).lexically_relative("/tmp");
      !rel.empty() && *rel.begin() != "..") {
    GTEST_SKIP() << "the build folder lies under /tmp, which the private /tmp hides";
  }
  hold_namespace_without_service();
  if (service_->no_namespace()) GTEST_SKIP() << "no private mount namespace for /tmp and /run";
  ASSERT_TRUE(service_->started());
  {
    SCOPED_TRACE("no server process");
    auto app = start_app();
    ASSERT_EQ(app->command("set enable-audio N"), "ok");
    ASSERT_EQ(app->command("open peer-4711"), "ok");
    ASSERT_EQ(app->command("close"), "ok");
    EXPECT_NE(read_text(user_second_file_).find("enable-audio = 'N'"), std::string::npos);
    app->close_input();
    EXPECT_EQ(app->stop(0), 0);
    EXPECT_EQ(app->standard_error(), "");
  }
  {
    SCOPED_TRACE("a server process without the service");
    auto server = start_server();
    ASSERT_TRUE(serves_main_endpoint(*server)) << server->standard_error();
    auto app = start_app();
    ASSERT_EQ(app->command("set enable-audio Y"), "ok");
    // Once at start, once for the change.
    const auto log = wait_until([&] {
      return lines_with(read_text(server_log_file()), "No service to synchronise the configuration with").size() == 2;
    });
    EXPECT_TRUE(log) << read_text(server_log_file());
    EXPECT_EQ(alarming_lines(read_text(server_log_file())), std::vector<std::string>{});
    app->close_input();
    EXPECT_EQ(app->stop(0), 0);
    EXPECT_EQ(app->standard_error(), "");
    EXPECT_EQ(server->stop(SIGTERM), 0);
    EXPECT_EQ(server->standard_error(), "");
  }
}

}  // namespace
}  // namespace service::testing
