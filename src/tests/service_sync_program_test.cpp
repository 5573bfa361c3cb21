// Configuration synchronisation with the `service` program as launchd runs
// it: root, in a private mount namespace whose /tmp and /run are the test's,
// with uid 65534 as the console's owner and its server process played by
// processes of that uid.
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "service_test_support.h"
#include "test_support/temp_dir.h"
#include "zev_common/config/paths.h"

namespace service::testing {
namespace {

namespace fs = std::filesystem;

// A process of uid 65534 that listens on `path` and does nothing else: a
// server of that user's main endpoint that is not the client.
class HeldEndpoint {
 public:
  explicit HeldEndpoint(const fs::path& path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      path.native().copy(address.sun_path, sizeof(address.sun_path) - 1);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0 || fd < 0 ||
          ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 8) != 0)
        ::_exit(1);
      (void)::write(ready[1], "r", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    listening_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~HeldEndpoint() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool listening() const { return listening_; }

 private:
  pid_t pid_ = -1;
  bool listening_ = false;
};

class ServiceSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!running_as_root()) GTEST_SKIP() << "the service runs as root";
    temp_.emplace("amberlyn-sync");
    tmp_ = temp_->path() / "tmp";
    fs::create_directories(tmp_);
    fs::permissions(temp_->path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::permissions(tmp_, fs::perms::all | fs::perms::sticky_bit);
    fs::create_directories(temp_->path() / "run/systemd/seats");
    write_text(temp_->path() / "run/systemd/seats/seat0", "ACTIVE_UID=" + std::to_string(kNobody) + "\n");
    // Where the service, with HOME at /tmp/home, keeps its second file.
    test_support::ScopedEnv home("HOME", "/tmp/home");
    second_file_ = tmp_ / fs::path(zev_common::config::config_file_path("2")).lexically_relative("/tmp");
  }

  void start() {
    service_ = std::make_unique<ServiceProcess>(SERVICE_PROGRAM, tmp_, "/tmp/home",
                                                std::vector<std::string>{}, temp_->path() / "run");
  }
  bool serving() {
    return wait_until([&] { return read_text(socket().native() + ".pid") == std::to_string(service_->pid()); });
  }

  fs::path socket() const { return tmp_ / "Amberlyn-service/ipc_service"; }
  fs::path user_main_socket() const { return tmp_ / "Amberlyn-65534/ipc"; }
  std::string log_once_it_has(const std::string& needle) {
    std::string text;
    wait_until([&] {
      return (text = read_text(tmp_ / "home/Library/Logs/Amberlyn/service/service_rCURRENT.log"))
                 .find(needle) != std::string::npos;
    });
    return text;
  }

  std::optional<test_support::TempDir> temp_;
  fs::path tmp_;
  fs::path second_file_;
  std::unique_ptr<ServiceProcess> service_;
};

#define START_OR_SKIP()                                                                   \
  start();                                                                                \
  if (service_->no_namespace()) GTEST_SKIP() << "no private mount namespace for /tmp and /run"; \
  ASSERT_TRUE(service_->started()) << "the service did not start: " << service_->standard_error(); \
  ASSERT_TRUE(serving()) << "the service does not serve: " << service_->standard_error()

TEST_F(ServiceSyncTest, OnlyTheUsersMainServerChangesRootsConfiguration) {
  START_OR_SKIP();
  // The client serves its own main endpoint: its synchronisation is stored.
  EXPECT_EQ(run_client(SERVICE_CLIENT, {std::to_string(kNobody), socket().native(),
                                        "sync-write:api-server=https://sync.example", "1",
                                        user_main_socket().native()}),
            std::vector<std::string>{"answer SyncConfig"});
  EXPECT_NE(read_text(second_file_).find("https://sync.example"), std::string::npos) << second_file_;

  // Another process of that user serves it now: the client is turned away.
  fs::remove(user_main_socket());
  HeldEndpoint held(user_main_socket());
  ASSERT_TRUE(held.listening());
  EXPECT_EQ(run_client(SERVICE_CLIENT, {std::to_string(kNobody), socket().native(),
                                        "sync-write:api-server=https://impostor.example", "1"}),
            std::vector<std::string>{"closed"});
  const auto log = log_once_it_has("Rejected service sync client: ");
  EXPECT_EQ(lines_with(log, "Rejected service sync client: Expected the user main IPC server").size(), 1u) << log;
  EXPECT_EQ(read_text(second_file_).find("impostor"), std::string::npos);
}

TEST_F(ServiceSyncTest, QueryLeavesOutRecoveryAndRefusesABrokenSecondFile) {
  fs::create_directories(second_file_.parent_path());
  write_text(second_file_, "[options]\nreg_recovery = 'Y'\ntheme = 'dark'\n");
  fs::permissions(second_file_, fs::perms::owner_read | fs::perms::owner_write);
  START_OR_SKIP();
  EXPECT_EQ(run_client(SERVICE_CLIENT, {"0", socket().native(), "sync", "1"}),
            std::vector<std::string>{"answer SyncConfig+"});
  write_text(second_file_, "[options\nbroken");
  EXPECT_EQ(run_client(SERVICE_CLIENT, {"0", socket().native(), "sync", "1"}),
            std::vector<std::string>{"answer SecurityConfigError Invalid configuration file"});
  // What was sent is never logged: the options of the answers stay out.
  const auto log = log_once_it_has("Started protected ipc service server");
  EXPECT_EQ(log.find("dark"), std::string::npos);
}

}  // namespace
}  // namespace service::testing
