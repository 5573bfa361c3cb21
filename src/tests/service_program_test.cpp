// The `service` program as launchd runs it: a process of its own, root, with
// its fixed socket folder in a /tmp of the test's own (a private mount
// namespace), and clients that are processes of their own too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service_test_support.h"
#include "test_support/temp_dir.h"
#include "zev_common/lib/process_runner.h"

namespace service::testing {
namespace {

namespace fs = std::filesystem;

// Paths as the test sees them; the service sees <tmp> as /tmp.
class ServiceProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!running_as_root()) GTEST_SKIP() << "the service runs as root";
    temp_.emplace("amberlyn-service");
    tmp_ = temp_->path() / "tmp";
    fs::create_directory(tmp_);
    // Clients of uid 65534 reach the socket folder through these.
    fs::permissions(temp_->path(),
                    fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::permissions(tmp_, fs::perms::all | fs::perms::sticky_bit);
  }

  // Starts the service with its HOME in <tmp>/<home>.
  std::unique_ptr<ServiceProcess> start(const std::vector<std::string>& args,
                                        const std::string& home = "home") {
    return std::make_unique<ServiceProcess>(SERVICE_PROGRAM, tmp_, "/tmp/" + home, args);
  }

  // Waits until the service has written its pid file.
  bool serving(const ServiceProcess& process) {
    return wait_until([&] { return read_text(pid_file()) == std::to_string(process.pid()); });
  }

  fs::path folder() const { return tmp_ / "Amberlyn-service"; }
  fs::path socket() const { return folder() / "ipc_service"; }
  fs::path pid_file() const { return folder() / "ipc_service.pid"; }
  fs::path log_file(const std::string& home = "home") const {
    return tmp_ / home / "Library/Logs/Amberlyn/service/service_rCURRENT.log";
  }
  // Waits until the log holds `needle` and returns the log.
  std::string log_once_it_has(const std::string& needle, const std::string& home = "home") {
    std::string text;
    wait_until(
        [&] { return (text = read_text(log_file(home))).find(needle) != std::string::npos; });
    return text;
  }

  std::optional<test_support::TempDir> temp_;
  fs::path tmp_;
};

#define START_OR_SKIP(var, ...)                                                  \
  auto var = start(__VA_ARGS__);                                                 \
  if (var->no_namespace()) GTEST_SKIP() << "no private mount namespace for /tmp"; \
  ASSERT_TRUE(var->started()) << "the service did not start: " << var->standard_error()

TEST_F(ServiceProgramTest, StartsHardenedAndServesItsCompanion) {
  START_OR_SKIP(service, {});
  ASSERT_TRUE(serving(*service));
  const auto folder_facts = facts_of(folder());
  EXPECT_TRUE(folder_facts.is_directory);
  EXPECT_EQ(folder_facts.uid, 0u);
  EXPECT_EQ(folder_facts.mode, 0711u);
  const auto socket_facts = facts_of(socket());
  EXPECT_TRUE(socket_facts.is_socket);
  EXPECT_EQ(socket_facts.mode, 0666u);
  EXPECT_EQ(facts_of(pid_file()).mode, 0600u);

  // The client named like the application, in the service's own folder.
  EXPECT_EQ(run_client(SERVICE_CLIENT, {"0", socket().native(), "sync", "1"}),
            std::vector<std::string>{"answer SyncConfig+"});
  const auto log = log_once_it_has("Started protected ipc service server: postfix=_service");
  EXPECT_EQ(lines_with(log, "Username: root").size(), 1u) << log;
}

TEST_F(ServiceProgramTest, OtherUidAndOtherExecutableAreClosed) {
  START_OR_SKIP(service, {});
  ASSERT_TRUE(serving(*service));
  EXPECT_EQ(run_client(SERVICE_CLIENT, {std::to_string(kNobody), socket().native(), "sync", "100"}),
            std::vector<std::string>(100, "closed"));
  // The endpoint test program is another executable, root or not.
  EXPECT_EQ(run_client(OTHER_CLIENT, {"--as-client", "0", socket().native(), "sync", "1"}),
            std::vector<std::string>{"closed"});

  // The mismatch is logged after every uid rejection: what is not there by
  // then never will be.
  const auto log = log_once_it_has("due to executable mismatch");
  const auto uid_lines = lines_with(log, "peer_uid=Some(65534), active_uid=");
  ASSERT_EQ(uid_lines.size(), 1u) << log;
  EXPECT_NE(
      uid_lines[0].find("Rejected unauthorized connection on protected service-scoped IPC channel: "
                        "postfix=_service, peer_uid=Some(65534), active_uid="),
      std::string::npos);
  EXPECT_EQ(uid_lines[0].find(" (x"), std::string::npos) << uid_lines[0];
}

TEST_F(ServiceProgramTest, SecondInstanceFailsAndLeavesTheFirstServing) {
  START_OR_SKIP(first, {});
  ASSERT_TRUE(serving(*first));
  START_OR_SKIP(second, {}, "home2");
  EXPECT_EQ(second->wait_exit(), 1);
  const auto log = log_once_it_has("Failed to start ipc_service: ", "home2");
  EXPECT_EQ(lines_with(log, "Failed to start ipc_service: Address already in use").size(), 1u)
      << log;
  EXPECT_EQ(
      lines_with(log,
                 "Failed to start ipc_service server at path /tmp/Amberlyn-service/ipc_service: "
                 "Address already in use")
          .size(),
      1u)
      << log;

  EXPECT_EQ(read_text(pid_file()), std::to_string(first->pid()));
  EXPECT_EQ(run_client(SERVICE_CLIENT, {"0", socket().native(), "sync", "1"}),
            std::vector<std::string>{"answer SyncConfig+"});
}

// A start that fails ends while the updater's thread may still be logging:
// the process must end with its status, never in a crash of its tear-down.
TEST_F(ServiceProgramTest, AFailedStartExitsWithOneEveryTime) {
  START_OR_SKIP(first, {});
  ASSERT_TRUE(serving(*first));
  for (int attempt = 0; attempt < 10; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const std::string home = "again" + std::to_string(attempt);
    START_OR_SKIP(second, {}, home);
    EXPECT_EQ(second->wait_exit(), 1) << second->standard_error();
    EXPECT_EQ(second->standard_error().find("Sanitizer"), std::string::npos) << second->standard_error();
    const auto log = log_once_it_has("Failed to start ipc_service: ", home);
    EXPECT_EQ(lines_with(log, "Failed to start ipc_service: Address already in use").size(), 1u) << log;
  }
  EXPECT_EQ(read_text(pid_file()), std::to_string(first->pid()));
}

// The mount that gives the service its own /tmp hides whatever lies under the
// real one, a build tree included: the program still starts, since it is run
// through a descriptor opened before the mount.
TEST_F(ServiceProgramTest, AProgramUnderTheHiddenTmpStillStarts) {
  const fs::path hidden = fs::temp_directory_path() / ("amberlyn-hidden-" + std::to_string(::getpid()));
  fs::create_directory(hidden);
  fs::copy_file("/bin/true", hidden / "true");
  ServiceProcess process(hidden / "true", tmp_, "/tmp/home", {});
  fs::remove_all(hidden);
  if (process.no_namespace()) GTEST_SKIP() << "no private mount namespace for /tmp";
  ASSERT_TRUE(process.started());
  EXPECT_EQ(process.wait_exit(), 0) << process.standard_error();
}

// Whether the process holds SIGINT and SIGTERM, blocked as the service does
// from its first instruction on, or caught once it serves: either way its
// own code has run. A start on a loaded machine can pass from the one to the
// other between two looks.
bool stop_signals_held(pid_t pid) {
  std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
  const unsigned long long stop = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
  unsigned long long blocked = 0;
  unsigned long long caught = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:")) blocked = std::stoull(line.substr(7), nullptr, 16);
    if (line.starts_with("SigCgt:")) caught = std::stoull(line.substr(7), nullptr, 16);
  }
  return (blocked & stop) == stop || (caught & stop) == stop;
}

// A stop request ends the service with status 0, whether it comes while the
// service starts or while it serves: a stop line in the log, written out,
// and neither socket nor pid file left behind.
TEST_F(ServiceProgramTest, AStopSignalEndsTheServiceCleanly) {
  struct Row {
    const char* name;
    int signal;
    bool wait_until_serving;
  };
  const Row rows[] = {
      {"SIGTERM 0.3 s after start", SIGTERM, false},
      {"SIGINT 0.3 s after start", SIGINT, false},
      {"SIGTERM while serving", SIGTERM, true},
  };
  int round = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string home = "stop" + std::to_string(++round);
    START_OR_SKIP(service, {}, home);
    if (row.wait_until_serving) {
      ASSERT_TRUE(serving(*service));
    } else {
      // Before its first instruction runs (the loader and, in an instrumented
      // build, the sanitizer's set-up take a second) no program can catch a
      // signal: "start" is when the program's own code has run.
      ASSERT_TRUE(wait_until([&] { return stop_signals_held(service->pid()); }))
          << read_text("/proc/" + std::to_string(service->pid()) + "/status") << service->standard_error();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_EQ(::kill(service->pid(), row.signal), 0);
    EXPECT_EQ(service->wait_exit(), 0) << service->standard_error();
    EXPECT_FALSE(facts_of(socket()).exists);
    EXPECT_FALSE(facts_of(pid_file()).exists);
    const std::string log = read_text(log_file(home));
    EXPECT_EQ(lines_with(log, "Username: root").size(), 1u) << log;
    EXPECT_EQ(lines_with(log, "Service stopped by signal " + std::to_string(row.signal)).size(), 1u) << log;
  }
}

// What /proc tells of where a process is in its start: where the code of its
// program begins (a forked child shows its parent's until its exec has put the
// new program in place; 0 while an exec builds the next one, and once the
// process has ended) and the page faults it has taken.
struct StartFacts {
  bool ended = true;
  unsigned long long code = 0;
  unsigned long long faults = 0;
};

StartFacts start_facts(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return {};
  std::istringstream fields(stat.substr(name_end + 1));
  StartFacts facts;
  std::string field;
  for (int number = 3; number <= 26; ++number) {
    if (!(fields >> field)) return {};
    if (number == 3) facts.ended = field == "Z" || field == "X";
    if (number == 10 || number == 12) facts.faults += std::stoull(field);
    if (number == 26) facts.code = std::stoull(field);
  }
  return facts;
}

// launchd may stop the service at any moment of its start, also before a line
// of the service's own code has run (the loader and, in an instrumented build,
// the sanitizer's set-up take milliseconds): each such moment is a clean stop.
// A moment counts from the program's first instruction, whatever the program
// does then. Between the exec putting the program in place and that
// instruction, the kernel still has to return to user space, and a signal
// then ends any program: on a busy machine that step waits for a processor
// for milliseconds. The first fault taken once the program is in place (the
// fetch of its first instruction, or whatever it touches next) shows that its
// code runs; it does not depend on what the program does with its signals.
TEST_F(ServiceProgramTest, AStopAtAnyMomentOfTheStartIsClean) {
  struct Row {
    int signal;
    std::chrono::microseconds after_start;
  };
  std::vector<Row> rows;
  for (int us = 500; us <= 30000; us += 500) rows.push_back({SIGTERM, std::chrono::microseconds(us)});
  for (int us = 500; us <= 30000; us += 2000) rows.push_back({SIGINT, std::chrono::microseconds(us)});
  int round = 0;
  for (const auto& row : rows) {
    const auto us = row.after_start.count();
    SCOPED_TRACE(std::string(row.signal == SIGTERM ? "SIGTERM " : "SIGINT ") + std::to_string(us / 1000) + "." +
                 std::to_string(us % 1000 / 100) + " ms after the first instruction");
    // A folder of its own for each start: a row that fails leaves its socket behind.
    const fs::path tmp = temp_->path() / ("moment" + std::to_string(++round));
    fs::create_directory(tmp);
    fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
    const auto forked_code = start_facts(::getpid()).code;
    ServiceProcess service(SERVICE_PROGRAM, tmp, "/tmp/home", {});
    if (service.no_namespace()) GTEST_SKIP() << "no private mount namespace for /tmp";
    ASSERT_TRUE(service.started()) << service.standard_error();
    // Looked at without a pause: the moments are a fraction of a poll interval.
    const auto guard = std::chrono::steady_clock::now() + kGuard;
    for (auto facts = start_facts(service.pid()); facts.code == 0 || facts.code == forked_code;
         facts = start_facts(service.pid())) {
      ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the exec never ended";
    }
    // Looked at again once the program is in place, so that the count holds every fault of
    // the kernel's own part of the exec.
    const auto in_place = start_facts(service.pid()).faults;
    for (auto facts = start_facts(service.pid()); facts.faults <= in_place; facts = start_facts(service.pid())) {
      ASSERT_FALSE(facts.ended) << "the program ended before it ran\n" << service.standard_error();
      ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the program never ran";
    }
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + row.after_start);
    ASSERT_EQ(::kill(service.pid(), row.signal), 0);
    EXPECT_EQ(service.wait_exit(), 0) << "ended by signal " << service.end_signal() << "\n"
                                      << service.standard_error();
    const std::string log = read_text(tmp / "home/Library/Logs/Amberlyn/service/service_rCURRENT.log");
    EXPECT_EQ(lines_with(log, "Service stopped by signal " + std::to_string(row.signal)).size(), 1u) << log;
    EXPECT_FALSE(facts_of(tmp / "Amberlyn-service/ipc_service").exists);
  }
}

// Another user's folder or link at the service's folder name, made before the
// service starts: it is moved aside untouched and the service serves.
TEST_F(ServiceProgramTest, SquattedFolderIsMovedAsideAndTheServiceServes) {
  const fs::path elsewhere = temp_->path() / "elsewhere";
  fs::create_directory(elsewhere);
  struct Row {
    const char* name;
    std::function<void()> plant;
    std::function<void(const fs::path&)> check_moved;
  };
  const Row rows[] = {
      {"a folder",
       [&] {
         ASSERT_EQ(::mkdir(folder().c_str(), 0777), 0);
         ASSERT_EQ(::chmod(folder().c_str(), 0777), 0);
         write_text(folder() / "ipc_service.pid", "1");
         ASSERT_EQ(::chown(folder().c_str(), kNobody, kNobody), 0);
       },
       [](const fs::path& moved) {
         EXPECT_EQ(facts_of(moved).uid, kNobody);
         EXPECT_EQ(facts_of(moved).mode, 0777u);
         EXPECT_EQ(read_text(moved / "ipc_service.pid"), "1");
         EXPECT_FALSE(facts_of(moved / "ipc_service").exists);
       }},
      {"a link to a folder elsewhere",
       [&] {
         fs::create_directory_symlink(elsewhere, folder());
         ASSERT_EQ(::lchown(folder().c_str(), kNobody, kNobody), 0);
       },
       [&](const fs::path& moved) {
         EXPECT_EQ(fs::read_symlink(moved), elsewhere);
         EXPECT_TRUE(fs::is_empty(elsewhere));
       }},
  };
  int row_number = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string home = "home" + std::to_string(row_number++);
    row.plant();
    START_OR_SKIP(service, {}, home);
    ASSERT_TRUE(serving(*service));
    EXPECT_EQ(facts_of(folder()).uid, 0u);
    EXPECT_EQ(facts_of(folder()).mode, 0711u);
    EXPECT_EQ(run_client(SERVICE_CLIENT, {"0", socket().native(), "sync", "1"}),
              std::vector<std::string>{"answer SyncConfig+"});
    std::vector<fs::path> moved;
    for (const auto& entry : fs::directory_iterator(tmp_)) {
      if (entry.path().filename().native().starts_with("Amberlyn-service.moved-")) moved.push_back(entry.path());
    }
    ASSERT_EQ(moved.size(), 1u);
    row.check_moved(moved[0]);
    const auto log = log_once_it_has("Moved a foreign entry", home);
    EXPECT_EQ(lines_with(log, "Moved a foreign entry at ipc parent /tmp/Amberlyn-service aside to /tmp/" +
                                  moved[0].filename().native() + ": postfix=_service")
                  .size(),
              1u)
        << log;
    service.reset();
    fs::remove_all(folder());
    fs::remove_all(moved[0]);
  }
}

TEST_F(ServiceProgramTest, WritePlistsCountsOnlyAsTheSecondArgument) {
  struct Row {
    std::vector<std::string> args;
    bool writes_plists;
  };
  const Row rows[] = {
      {{"--write-plists"}, true},
      {{"--write-plists", "--anything"}, true},
      {{"--anything", "--write-plists"}, false},
      {{"--Write-Plists"}, false},
      {{"--write-plists="}, false},
  };
  int row_number = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE("row " + std::to_string(row_number));
    const std::string home = "home" + std::to_string(row_number++);
    START_OR_SKIP(service, row.args, home);
    if (row.writes_plists) {
      // This system has no launchd folders, so the writer fails: the mode
      // reports why on standard error, and sets nothing else up.
      EXPECT_EQ(service->wait_exit(), 1);
      EXPECT_TRUE(service->standard_error().starts_with("Failed to write plists: "))
          << service->standard_error();
      EXPECT_FALSE(fs::exists(log_file(home)));
      EXPECT_FALSE(fs::exists(folder()));
    } else {
      EXPECT_TRUE(serving(*service));
      service.reset();
      fs::remove_all(folder());
    }
  }
}

// `service` is the launcher that runs service-daemon from its own folder. Its
// copies here run a copy of the shell as service-daemon, which shows what it
// was given.
class ServiceLauncherTest : public ::testing::Test {
 protected:
  struct Program {
    uid_t owner;
    fs::perms mode;
  };
  // A folder with `launcher` as "service" and, when given, the shell as
  // "service-daemon" beside it.
  fs::path install(const fs::path& launcher, std::optional<Program> program) {
    const fs::path folder = temp_.path() / ("copy" + std::to_string(++copies_));
    fs::create_directory(folder);
    fs::copy_file(launcher, folder / "service");
    if (program) {
      fs::copy_file("/bin/sh", folder / "service-daemon");
      EXPECT_EQ(::chown((folder / "service-daemon").c_str(), program->owner, program->owner), 0);
      fs::permissions(folder / "service-daemon", program->mode);
    }
    return fs::canonical(folder);
  }

  test_support::TempDir temp_{"amberlyn-launcher"};
  int copies_ = 0;
};

TEST_F(ServiceLauncherTest, AMissingServiceProgramIsNamedAndTheLauncherFails) {
  const fs::path folder = install(SERVICE_PROGRAM, std::nullopt);
  const auto ran = zev_common::run_process((folder / "service").native(), {"-c", "echo ran"});
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->exit_code, 1);
  EXPECT_EQ(ran->standard_error,
            "service: cannot run " + (folder / "service-daemon").native() + ": No such file or directory\n");
  EXPECT_EQ(ran->standard_output, "");
}

TEST_F(ServiceLauncherTest, ArgumentsEnvironmentAndDescriptorsPassUnchanged) {
  const fs::path folder = install(SERVICE_PROGRAM, Program{0, static_cast<fs::perms>(0755)});
  const test_support::ScopedEnv probe("AMBERLYN_LAUNCH_PROBE", "a b=c");
  const fs::path marker = folder / "marker";
  write_text(marker, "x");
  // Left open across exec on purpose: the service gets what launchd gave.
  const int fd = ::open(marker.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const std::string script = "tr '\\0' '\\n' </proc/$$/cmdline; echo \"probe=$AMBERLYN_LAUNCH_PROBE\"; readlink /proc/$$/fd/" +
                             std::to_string(fd) + " /proc/$$/exe";
  const auto ran = zev_common::run_process((folder / "service").native(), {"-c", script, "one two", ""});
  ::close(fd);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->exit_code, 0) << ran->standard_error;
  EXPECT_EQ(ran->standard_output, (folder / "service").native() + "\n-c\n" + script + "\none two\n\nprobe=a b=c\n" +
                                      marker.native() + "\n" + (folder / "service-daemon").native() + "\n");
  EXPECT_EQ(ran->standard_error, "");
}

// An installed copy runs only a service program that root owns and that no
// one else may write, as the install leaves it; a development build runs what
// lies beside it.
TEST_F(ServiceLauncherTest, AnInstalledCopyRunsOnlyAProgramThatIsRootsAlone) {
  if (!running_as_root()) GTEST_SKIP() << "the programs are given to root and to another user";
  struct Row {
    const char* name;
    const char* launcher;
    Program program;
    bool runs;
  };
  const Row rows[] = {
      {"root's, 0755", LAUNCHER_CHECKING_ANY_FOLDER, {0, static_cast<fs::perms>(0755)}, true},
      {"another user's, 0755", LAUNCHER_CHECKING_ANY_FOLDER, {kNobody, static_cast<fs::perms>(0755)}, false},
      {"root's, group may write", LAUNCHER_CHECKING_ANY_FOLDER, {0, static_cast<fs::perms>(0775)}, false},
      {"root's, others may write", LAUNCHER_CHECKING_ANY_FOLDER, {0, static_cast<fs::perms>(0757)}, false},
      {"another user's, not installed", SERVICE_PROGRAM, {kNobody, static_cast<fs::perms>(0777)}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path folder = install(row.launcher, row.program);
    const auto ran = zev_common::run_process((folder / "service").native(), {"-c", "echo ran"});
    ASSERT_TRUE(ran) << ran.error().message;
    if (row.runs) {
      EXPECT_EQ(ran->exit_code, 0) << ran->standard_error;
      EXPECT_EQ(ran->standard_output, "ran\n");
    } else {
      EXPECT_EQ(ran->exit_code, 1);
      EXPECT_EQ(ran->standard_error, "service: refusing to run " + (folder / "service-daemon").native() +
                                         ": not a file of root's that only root can write\n");
      EXPECT_EQ(ran->standard_output, "");
    }
  }
}

}  // namespace
}  // namespace service::testing
