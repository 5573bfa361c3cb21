/*
 * Runs the rendered update script for real against stub system tools in a temporary folder, then
 * checks the files, the log and the recorded tool calls it leaves. UpdateTransaction lays out an
 * old installation and a new bundle; bring_up starts the simulated jobs, and run_script renders,
 * writes, launches and awaits the script, in that order. The state folder is the common ground:
 * the fixture puts the stubs' configuration there and reads jobs, processes and calls back.
 * UpdateRollback repeats the run over a table of faults, each arranged between bring_up and
 * run_script. The remaining tests look at the script's text, its accepted inputs and its file
 * without running it.
 */
#include "macos_integration/update_script.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "macos_integration/launchd_plists.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"
#include "zev_common/lib/process_runner.h"

namespace macos_integration {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempDir;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

using test_support::read_file;
using test_support::write_file;

// Sets mode 0755 explicitly after writing, so the result does not depend on the umask of the test
// run.
void write_program(const fs::path& path, std::string_view body) {
  write_file(path, "#!/bin/sh\n" + std::string(body));
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the word, adds an escaped quote and opens the word again. `up'd` becomes `'up'\''d'`.
std::string shell_word(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A final line break adds no empty line at the end, and empty text gives no lines at all.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether `wanted` appears in `all` in this order, other lines between.
bool in_order(const std::vector<std::string>& all, const std::vector<std::string>& wanted) {
  // Lines must match in full. The search goes on behind the previous match, so a line wanted twice
  // must occur twice: for a, b, c the wanted c, a fails, because nothing follows c. An empty
  // `wanted` is satisfied by anything.
  auto at = all.begin();
  for (const std::string& w : wanted) {
    at = std::find(at, all.end(), w);
    if (at == all.end()) return false;
    ++at;
  }
  return true;
}

// Waits for the script; the limit only guards against a hung run.
int wait_for_exit(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 240s;
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    // A run ended by a signal is reported the way a shell does it, as 128 plus the signal number:
    // SIGKILL, 9, gives 137. That cannot be mistaken for the 0 and 1 the tests expect.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The negative pid signals the whole process group, so tools started by the script end with
    // it. This relies on the script leading its own group, which run_script checks. The blocking
    // wait afterwards reaps the killed script.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "update script did not end";
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
}

// One installed application, its daemon and agents in the simulated system of
// the stub tools, and a downloaded new bundle in the work folder. The root
// path holds a space, a quote and a dollar sign: every path must reach the
// tools as one word, unexpanded.
class UpdateTransaction : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(bin_);
    for (const auto& entry : fs::directory_iterator(UPDATE_STUBS_DIR)) {
      fs::copy(entry.path(), bin_ / entry.path().filename());
    }
    fs::create_directories(state_ / "knobs");
    fs::create_directories(state_ / "procs");
    // The configuration is made of shell assignments, so each path goes through shell_word; the
    // root path would otherwise break at its space and quote. The names and labels need no
    // quoting.
    write_file(state_ / "config", "APP_NAME=Amberlyn\nAPP_PATH=" + shell_word(app_path_) +
                                      "\nDAEMON_LABEL=com.tallowmere.Amberlyn_service\n"
                                      "AGENT_LABEL=com.tallowmere.Amberlyn_server\nDAEMON_PLIST=" +
                                      shell_word(daemon_plist_) +
                                      "\nAGENT_PLIST=" + shell_word(agent_plist_) +
                                      "\nSOCKET_ROOT=" + shell_word(sockets_) + "\n");
    fs::create_directories(work_);
    fs::permissions(work_, fs::perms::owner_all);
    // Only the folder is made. A marker found after a run was therefore put there by that run.
    fs::create_directories(marker_.parent_path());

    make_bundle(app_path_, "old");
    // make_bundle leaves `service` out because the two bundles need different ones: the old one
    // just exits, the new one has to write the lists.
    write_program(app_path_ / "Contents/MacOS/service", "exit 0\n");
    make_bundle(extracted_, "new");
    // The new service writes the lists the way the real one does.
    new_service("exec " + shell_word(WRITE_PLISTS_TOOL) + " --write-plists Amberlyn " +
                shell_word(daemon_plist_.parent_path()) + " " +
                shell_word(agent_plist_.parent_path()) + "\n");

    // These texts are not property lists, so a test can tell at once whether a list was restored
    // or rewritten. The copies in the work folder must be taken now, while the old text is still
    // in place.
    write_file(daemon_plist_, "old daemon list\n");
    write_file(agent_plist_, "old agent list\n");
    fs::copy_file(daemon_plist_, work_ / "daemon_plist.bak");
    fs::copy_file(agent_plist_, work_ / "agent_plist.bak");

    // The agent_uids given here are placeholders for the struct; bring_up replaces them with the
    // users it really starts.
    inputs_ = {.app_name = "Amberlyn",
               .agent_uids = {501, 502},
               .agent_label = "com.tallowmere.Amberlyn_server",
               .daemon_label = "com.tallowmere.Amberlyn_service",
               .agent_plist = agent_plist_,
               .daemon_plist = daemon_plist_,
               .work_dir = work_,
               .app_path = app_path_,
               .daemon_plist_backup = work_ / "daemon_plist.bak",
               .agent_plist_backup = work_ / "agent_plist.bak",
               .extracted_bundle = extracted_};
    // The stub folder comes first and so shadows system tools of the same name; the system folders
    // behind it supply the ordinary ones.
    settings_.tool_path = bin_.string() + ":/usr/bin:/bin";
    settings_.failure_marker = marker_;
    settings_.socket_root = sockets_;
    // The default pauses, rendered as 1 and 2 in the text test below, would make every run
    // needlessly slow.
    settings_.round_pause = 20ms;
    settings_.confirm_pause = 20ms;
    // The stubs answer at once, so a wait that can succeed does so in its
    // first round; the rounds only bound the waits that must fail.
    settings_.wait_rounds = 10;
    // Generous: the writer is a sanitised program on a loaded machine.
    settings_.write_plists_rounds = 3000;
  }

  // The version file is a marker for the tests: installed_version reads it to tell which bundle
  // sits at the application path.
  void make_bundle(const fs::path& bundle, const std::string& version) {
    write_file(bundle / "Contents/Info.plist", "<plist><dict/></plist>\n");
    write_file(bundle / "Contents/version", version);
    write_program(bundle / "Contents/MacOS/Amberlyn", "exit 0\n");
    write_program(bundle / "Contents/MacOS/service-daemon", "exit 0\n");
  }

  // SetUp installs the working writer; a failure row calls this again before the script runs to
  // put a faulty one in its place.
  void new_service(const std::string& body) {
    write_program(extracted_ / "Contents/MacOS/service", body);
  }

  // Runs a stub straight from the test, outside the script. A failing stub is recorded as a test
  // failure and gives an empty string.
  std::string stub(const std::string& tool, const std::vector<std::string>& args) {
    const auto out = zev_common::run_process((bin_ / tool).string(), args);
    EXPECT_TRUE(out && out->succeeded()) << tool;
    return out ? out->standard_output : std::string();
  }

  // The running system before the update: the daemon, one agent per user and
  // the given users' windows, plus a same-named program outside the bundle.
  void bring_up(const std::vector<uint32_t>& uids, const std::vector<uint32_t>& windows) {
    // The script is told of exactly the users whose agents are started here, so the two cannot
    // drift apart.
    inputs_.agent_uids = uids;
    stub("launchctl", {"bootstrap", "system", daemon_plist_.string()});
    for (uint32_t uid : uids) {
      // User 0 stands for the login window, whose agent is loaded with a session type; the others
      // are bootstrapped into their own gui domain.
      if (uid == 0) {
        stub("launchctl", {"load", "-w", "-S", "LoginWindow", agent_plist_.string()});
      } else {
        stub("launchctl", {"bootstrap", "gui/" + std::to_string(uid), agent_plist_.string()});
      }
    }
    // A user may be listed more than once, which gives that user several processes.
    for (uint32_t uid : windows) {
      stub("fake-process",
           {std::to_string(uid), "Amberlyn", (app_path_ / "Contents/MacOS/Amberlyn").string()});
    }
    // It shares the process name and even the user with the real windows and differs only in its
    // path, so a script that stopped processes by name alone would end it too.
    bystander_ = stub("fake-process", {"501", "Amberlyn", "/opt/other/Amberlyn --server"});
    // The stub prints the process id as a line; without its line break it can serve as a file name
    // in alive().
    bystander_.pop_back();
    // Starting the system went through the same stubs and was recorded too. Dropping the record
    // leaves calls() with what the script itself ran.
    fs::remove(state_ / "calls");
  }

  int run_script() {
    // Each stage feeds the next, and a stage that fails records its message and returns -1, a
    // value distinct from the script's own 0 and 1.
    const auto script = render_update_script(inputs_, settings_);
    if (!script) {
      ADD_FAILURE() << script.error().message;
      return -1;
    }
    const auto path = write_update_script(work_, *script);
    if (!path) {
      ADD_FAILURE() << path.error().message;
      return -1;
    }
    const auto pid = launch_update_script(*path);
    if (!pid) {
      ADD_FAILURE() << pid.error().message;
      return -1;
    }
    // A group of its own: stopping the daemon's group leaves it running.
    EXPECT_EQ(::getpgid(*pid), *pid);
    EXPECT_NE(::getpgid(*pid), ::getpgrp());
    return wait_for_exit(*pid);
  }

  std::vector<std::string> calls() const { return lines_of(read_file(state_ / "calls")); }
  // The log lies in the work folder, which a successful update removes, so it can be read only
  // after a run that failed.
  std::vector<std::string> log() const {
    return lines_of(read_file(work_ / "corvalis_root_update.log"));
  }
  std::string installed_version() const { return read_file(app_path_ / "Contents/version"); }
  // A simulated process is a file named after its id; it counts as running while that file has
  // content.
  bool alive(const std::string& pid) const { return !read_file(state_ / "procs" / pid).empty(); }

  // A launchd job that runs and serves its socket.
  bool serving(const std::string& job, const fs::path& socket) const {
    // The job's file holds the process id and a line break. A live process alone is not enough:
    // its socket must exist as well, as an agent can run without being ready.
    std::string pid = read_file(state_ / "jobs" / job);
    if (pid.empty()) return false;
    pid.pop_back();
    return alive(pid) && fs::is_socket(socket);
  }
  bool daemon_serving() const {
    return serving("system/com.tallowmere.Amberlyn_service",
                   sockets_ / "Amberlyn-service/ipc_service");
  }
  bool agent_serving(uint32_t uid) const {
    // Only the launchd domain is special for user 0; the socket folder follows the common pattern
    // and is Amberlyn-0.
    const std::string domain = uid == 0 ? "login/100017" : "gui/" + std::to_string(uid);
    return serving(domain + "/com.tallowmere.Amberlyn_server",
                   sockets_ / ("Amberlyn-" + std::to_string(uid)) / "ipc");
  }

  std::vector<uint32_t> reopened() const {
    std::vector<uint32_t> uids;
    for (const std::string& call : calls()) {
      const std::string prefix = "launchctl asuser ";
      const std::string suffix = " open -a " + app_path_.string();
      if (call.starts_with(prefix) && call.ends_with(suffix)) {
        // What is left after the prefix is `501 open -a ...`; stoul stops at the first character
        // that is not a digit and gives 501. Repeats are kept, so reopening a window twice for one
        // user would show as two entries.
        uids.push_back(static_cast<uint32_t>(std::stoul(call.substr(prefix.size()))));
      }
    }
    return uids;
  }

  // Comes first because the paths below are built from it in the order of declaration, as
  // extracted_ is from work_. All of it is public because the functions in kFailures reach it from
  // outside the class.
  TempDir root_{"amberlyn up'd $x"};
  fs::path bin_ = root_ / "bin";
  fs::path state_ = root_ / "state";
  fs::path app_path_ = root_ / "Applications/Amberlyn.app";
  fs::path daemon_plist_ = root_ / "Library/LaunchDaemons/com.tallowmere.Amberlyn_service.plist";
  fs::path agent_plist_ = root_ / "Library/LaunchAgents/com.tallowmere.Amberlyn_server.plist";
  fs::path work_ = root_ / "work";
  fs::path extracted_ = work_ / "Amberlyn.app";
  fs::path sockets_ = root_ / "tmp";
  fs::path marker_ = root_ / "var/root/.corvalisupdate_failed";
  UpdateScriptInputs inputs_;
  UpdateScriptSettings settings_;
  std::string bystander_;
};

TEST_F(UpdateTransaction, SwapsTheBundleRestartsEverythingAndReopensOnlyOpenWindows) {
  // User 501 has two windows and 502 none, which separates reopening once per user from reopening
  // once per process or for each agent.
  bring_up({501, 502}, {501, 501});
  ASSERT_EQ(run_script(), 0);

  EXPECT_EQ(installed_version(), "new");
  EXPECT_FALSE(fs::exists(app_path_.string() + ".bak"));
  EXPECT_FALSE(fs::exists(marker_));
  EXPECT_FALSE(fs::exists(work_));
  // The lists are the new service's.
  EXPECT_THAT(read_file(daemon_plist_),
              HasSubstr("<string>com.tallowmere.Amberlyn_service</string>"));
  EXPECT_THAT(read_file(agent_plist_),
              HasSubstr("<string>com.tallowmere.Amberlyn_server</string>"));
  EXPECT_TRUE(daemon_serving());
  EXPECT_TRUE(agent_serving(501));
  EXPECT_TRUE(agent_serving(502));
  EXPECT_TRUE(alive(bystander_));
  // User 502 only ran the agent: no window comes back for it; 501 gets one.
  EXPECT_EQ(reopened(), std::vector<uint32_t>{501});

  const std::string app = app_path_.string();
  // Other calls may lie between these. The order that matters: all jobs are stopped before the new
  // bundle is staged, ownership and quarantine are settled before anything starts from it, the
  // daemon comes up before the agents, and the window is opened last.
  EXPECT_TRUE(in_order(calls(),
                       {
                           "launchctl bootout system/com.tallowmere.Amberlyn_service",
                           "launchctl bootout gui/501/com.tallowmere.Amberlyn_server",
                           "launchctl bootout gui/502/com.tallowmere.Amberlyn_server",
                           "ditto " + extracted_.string() + " " + (work_ / "staged.app").string(),
                           "chown -R root:wheel " + app,
                           "xattr -r -d com.apple.quarantine " + app,
                           "chown root:wheel " + app + "/Contents/MacOS/service",
                           "chown root:wheel " + app + "/Contents/MacOS/service-daemon",
                           "chown root:wheel " + app + "/Contents/MacOS/Amberlyn",
                           "launchctl load -w " + daemon_plist_.string(),
                           "launchctl bootstrap gui/501 " + agent_plist_.string(),
                           "launchctl bootstrap gui/502 " + agent_plist_.string(),
                           "launchctl asuser 501 open -a " + app,
                       }))
      << read_file(state_ / "calls");
}

TEST_F(UpdateTransaction, TheLoginWindowAgentGoesThroughItsOwnDomains) {
  bring_up({0}, {});
  ASSERT_EQ(run_script(), 0);

  EXPECT_EQ(installed_version(), "new");
  EXPECT_TRUE(agent_serving(0));
  const std::string label = "com.tallowmere.Amberlyn_server";
  // The label is also booted out of the login, user and system domains, so that no earlier
  // instance is left when the final load starts the agent again.
  EXPECT_TRUE(in_order(calls(),
                       {
                           "launchctl unload -w -S LoginWindow " + agent_plist_.string(),
                           "launchctl bootout login/100017/" + label,
                           "launchctl bootout user/0/" + label,
                           "launchctl bootout system/" + label,
                           "launchctl unload -w " + agent_plist_.string(),
                           "launchctl load -w -S LoginWindow " + agent_plist_.string(),
                       }))
      << read_file(state_ / "calls");
  // There is no gui/0 domain: the agent is found by process search.
  EXPECT_THAT(calls(), Not(testing::Contains(HasSubstr("gui/0"))));
  EXPECT_THAT(calls(), testing::Contains("pgrep -u 0 -x Amberlyn"));
  EXPECT_TRUE(reopened().empty());
}

// A transaction that fails before its commit. Unless the row says otherwise
// the rollback brings the old bundle, the old lists, the daemon and both
// agents back, sets the failure marker and reopens no window.
struct Failure {
  // Also becomes part of the test's name, so it must be unique and free of spaces and punctuation.
  const char* name;
  // Runs when the old system is already up and before the script is rendered, so it may change
  // settings_ as well as files.
  std::function<void(UpdateTransaction&)> arrange;
  std::vector<std::string> log;  // lines in this order
  // False marks the rows where the rollback itself cannot finish; the test then expects the
  // critical log line instead of the old installation.
  bool restored = true;
  // Runs after the common checks. The default does nothing, so a row can leave it out.
  std::function<void(UpdateTransaction&)> verify = [](UpdateTransaction&) {};
};

// GoogleTest finds this overload through the argument's namespace and prints the name instead of
// the raw bytes of the struct.
void PrintTo(const Failure& failure, std::ostream* out) {
  *out << failure.name;
}

// A staged bundle refused at validation: the installed one was neither moved nor re-owned.
void stopped_before_the_installed_bundle_moved(UpdateTransaction& t) {
  EXPECT_FALSE(fs::exists(t.work_ / "staged.app"));
  // A recorded call begins with the name of its tool, so the prefix is enough to recognise it.
  for (const std::string& call : t.calls()) {
    EXPECT_FALSE(call.starts_with("chown")) << call;
    EXPECT_FALSE(call.starts_with("mv")) << call;
  }
}

class UpdateRollback : public UpdateTransaction, public ::testing::WithParamInterface<Failure> {};

TEST_P(UpdateRollback, PutsTheOldInstallationBack) {
  const Failure& failure = GetParam();
  // A window is open here, so the empty reopened() below shows that a rollback leaves windows
  // closed, not that there was none to open.
  bring_up({501}, {501});
  failure.arrange(*this);
  // The exit code is 1 whether or not the rollback worked; the log and the files tell the two
  // apart.
  EXPECT_EQ(run_script(), 1);

  EXPECT_TRUE(in_order(log(), failure.log)) << read_file(work_ / "corvalis_root_update.log");
  EXPECT_TRUE(fs::exists(marker_));
  EXPECT_TRUE(reopened().empty());
  EXPECT_TRUE(fs::exists(work_));
  EXPECT_TRUE(alive(bystander_));
  if (failure.restored) {
    EXPECT_THAT(log(),
                testing::Contains("[root-update] Rollback daemon and agents verified healthy"));
    EXPECT_EQ(installed_version(), "old");
    // Neither the backup nor the bundle set aside may stay behind once the old version is in place
    // again.
    EXPECT_FALSE(fs::exists(app_path_.string() + ".bak"));
    EXPECT_FALSE(fs::exists(app_path_.string() + ".failed-update"));
    EXPECT_EQ(read_file(daemon_plist_), "old daemon list\n");
    EXPECT_EQ(read_file(agent_plist_), "old agent list\n");
    EXPECT_TRUE(daemon_serving());
    EXPECT_TRUE(agent_serving(501));
  } else {
    EXPECT_THAT(log(), testing::Contains("[root-update] CRITICAL: rollback restoration failed"));
  }
  failure.verify(*this);
}

// Members left out take the defaults of Failure: a row with only a name, an arrangement and log
// lines expects a full restore and adds no check of its own.
const Failure kFailures[] = {
    {"NoServiceInTheStagedBundle",
     [](UpdateTransaction& t) { fs::remove(t.extracted_ / "Contents/MacOS/service"); },
     {"[root-update] staged bundle validation failed, aborting"},
     true,
     stopped_before_the_installed_bundle_moved},
    {"NoServiceDaemonInTheStagedBundle",
     [](UpdateTransaction& t) { fs::remove(t.extracted_ / "Contents/MacOS/service-daemon"); },
     {"[root-update] staged bundle validation failed, aborting"},
     true,
     stopped_before_the_installed_bundle_moved},
    {"ServiceDaemonIsALinkInTheStagedBundle",
     [](UpdateTransaction& t) {
       // /bin/sh exists and is executable, so a check that followed the link would accept it. The
       // row passes only if the link itself is refused.
       const fs::path daemon = t.extracted_ / "Contents/MacOS/service-daemon";
       fs::remove(daemon);
       fs::create_symlink("/bin/sh", daemon);
     },
     {"[root-update] staged bundle validation failed, aborting"},
     true,
     [](UpdateTransaction& t) { EXPECT_FALSE(fs::exists(t.work_ / "staged.app")); }},
    {"WriterExitsWithFailure",
     [](UpdateTransaction& t) { t.new_service("echo 'cannot write' >&2\nexit 1\n"); },
     {"[root-update] CRITICAL: new binary failed to write plists", "cannot write",
      "[root-update] Rollback daemon and agents verified healthy"}},
    {"WriterHangsAndIsStopped",
     [](UpdateTransaction& t) {
       // This writer does not end by itself, so the generous limit from SetUp would only prolong
       // the test.
       t.settings_.write_plists_rounds = 5;
       // Deaf to TERM: only the KILL that follows ends it.
       t.new_service("trap '' TERM\nwhile :; do sleep 1; done\n");
     },
     {"[root-update] CRITICAL: new binary failed to write plists",
      "[root-update] Rollback daemon and agents verified healthy"},
     true,
     [](UpdateTransaction& t) {
       // TERM first, then KILL, both to the writer, which is gone afterwards.
       const auto calls = t.calls();
       const auto term = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
         return c.starts_with("kill -TERM ");
       });
       // `kill -TERM ` is 11 characters long, so the process id starts at index 11 and ends before
       // the next space. Searching for the KILL from `term` onwards also proves that it came
       // later.
       ASSERT_NE(term, calls.end()) << read_file(t.state_ / "calls");
       const std::string pid = term->substr(11, term->find(' ', 11) - 11);
       EXPECT_NE(std::find(term, calls.end(), "kill -KILL " + pid + " real"), calls.end());
       // Signal 0 delivers nothing and only asks whether the process can be signalled; -1 is
       // expected because it is gone.
       EXPECT_EQ(::kill(std::stoi(pid), 0), -1);
     }},
    {"DaemonNeverReady",
     [](UpdateTransaction& t) { write_file(t.extracted_ / "Contents/MacOS/broken-daemon", ""); },
     {"[root-update] Plist definitions written by new binary",
      "[root-update] CRITICAL: daemon failed readiness check, restoring",
      "[root-update] Rollback daemon and agents verified healthy"}},
    {"AgentNeverReady",
     [](UpdateTransaction& t) { write_file(t.extracted_ / "Contents/MacOS/broken-agent", ""); },
     {"[root-update] CRITICAL: agent bootstrap failed, rolling back",
      "[root-update] Rollback daemon and agents verified healthy"}},
    {"ReplacementMoveFails",
     [](UpdateTransaction& t) {
       auto& r = t;
       // The knob names the source whose move is to fail, here the staged bundle on its way to the
       // application path. Other moves still work, so the backup can be put back.
       write_file(r.state_ / "knobs/fail_mv_from", (r.work_ / "staged.app").string());
     },
     {"[root-update] replacement mv failed, restoring backup",
      "[root-update] Rollback daemon and agents verified healthy"}},
    {"BackupMissing",
     [](UpdateTransaction& t) {
       auto& r = t;
       // The writer runs while the old bundle is set aside as .bak. It deletes that copy and then
       // fails, which leaves the rollback with nothing to restore.
       r.new_service("rm -rf " + shell_word(r.app_path_.string() + ".bak") + "\nexit 1\n");
     },
     {"[root-update] CRITICAL: new binary failed to write plists",
      "[root-update] CRITICAL: valid application backup is unavailable",
      "[root-update] CRITICAL: rollback restoration failed"},
     false},
    {"FailedUpdatePathOccupied",
     [](UpdateTransaction& t) {
       auto& r = t;
       // The file makes the path a directory with content, so the failed bundle cannot simply take
       // its place.
       write_file(fs::path(r.app_path_.string() + ".failed-update") / "left", "");
       r.new_service("exit 1\n");
     },
     {"[root-update] CRITICAL: could not vacate failed bundle safely",
      "[root-update] CRITICAL: rollback restoration failed"},
     false},
};

// The row's name replaces the default index, giving tests such as
// Failures/UpdateRollback.PutsTheOldInstallationBack/BackupMissing.
INSTANTIATE_TEST_SUITE_P(Failures, UpdateRollback, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateScriptText, PassesBashAndShellcheck) {
  TempDir dir("amberlyn-script");
  // A space, a quote and a dollar sign in one path put the quoting of the rendered text to the
  // test.
  const fs::path work = dir / "a work's $folder";
  UpdateScriptInputs inputs{
      .app_name = "Amberlyn",
      .agent_uids = {0, 501},
      .agent_label = "com.tallowmere.Amberlyn_server",
      .daemon_label = "com.tallowmere.Amberlyn_service",
      .agent_plist = "/Library/LaunchAgents/com.tallowmere.Amberlyn_server.plist",
      .daemon_plist = "/Library/LaunchDaemons/com.tallowmere.Amberlyn_service.plist",
      .work_dir = work,
      .app_path = "/Applications/Amberlyn.app",
      .daemon_plist_backup = work / "daemon_plist.bak",
      .agent_plist_backup = work / "agent_plist.bak",
      .extracted_bundle = work / "Amberlyn.app"};
  // Rendered without settings, so the text carries the defaults, the pauses checked below among
  // them.
  const auto script = render_update_script(inputs);
  ASSERT_TRUE(script.has_value()) << script.error().message;
  EXPECT_TRUE(script->starts_with("#!/bin/sh\n"));
  // The quote in the folder name must appear as `'\''`, while the dollar sign stays as it is
  // inside the single quotes.
  EXPECT_THAT(*script,
              HasSubstr("\nWORK_DIR='" + dir.path().string() + "/a work'\\''s $folder'\n"));
  EXPECT_THAT(*script, HasSubstr("\nAGENT_UIDS='0 501'\n"));
  EXPECT_THAT(*script, HasSubstr("\nROUND_PAUSE='1'\nCONFIRM_PAUSE='2'\n"));

  const fs::path path = dir / "corvalis_update.sh";
  write_file(path, *script);
  // With -n bash only parses the script and runs none of it.
  const auto syntax = zev_common::run_process("bash", {"-n", path.string()});
  ASSERT_TRUE(syntax.has_value());
  EXPECT_EQ(syntax->exit_code, 0) << syntax->standard_error;
  // shellcheck must be installed: if it cannot be started the test fails here rather than skipping
  // the check.
  const auto lint = zev_common::run_process("shellcheck", {path.string()});
  ASSERT_TRUE(lint.has_value()) << lint.error().message;
  EXPECT_EQ(lint->exit_code, 0) << lint->standard_output;
}

TEST(UpdateScriptText, RefusesInputsThatCouldChangeWhatItRuns) {
  const UpdateScriptInputs good{.app_name = "Amberlyn",
                                .agent_uids = {501},
                                .agent_label = "l",
                                .daemon_label = "d",
                                .agent_plist = "/a",
                                .daemon_plist = "/d",
                                .work_dir = "/w",
                                .app_path = "/Applications/Amberlyn.app",
                                .daemon_plist_backup = "/w/d",
                                .agent_plist_backup = "/w/a",
                                .extracted_bundle = "/w/x"};
  // The unchanged inputs must render first; otherwise the refusals below could have some other
  // cause than the one change in each case.
  ASSERT_TRUE(render_update_script(good).has_value());
  struct Case {
    const char* name;
    std::function<void(UpdateScriptInputs&, UpdateScriptSettings&)> change;
  };
  // Names are held to stricter rules than paths: a space or quote is refused in the application
  // name, but paths may hold both, as the test above shows. A line break is refused in paths and
  // labels alike.
  const Case cases[] = {
      {"name with a space", [](auto& i, auto&) { i.app_name = "Amber lyn"; }},
      {"name starting with a hyphen", [](auto& i, auto&) { i.app_name = "-Amberlyn"; }},
      {"name with a quote", [](auto& i, auto&) { i.app_name = "Amber'lyn"; }},
      {"empty name", [](auto& i, auto&) { i.app_name.clear(); }},
      {"no users", [](auto& i, auto&) { i.agent_uids.clear(); }},
      {"relative work folder", [](auto& i, auto&) { i.work_dir = "work"; }},
      {"line break in a path", [](auto& i, auto&) { i.app_path = "/Applications/A\nrm -rf /"; }},
      {"line break in a label", [](auto& i, auto&) { i.agent_label = "l\nx"; }},
      {"zero rounds", [](auto&, auto& s) { s.wait_rounds = 0; }},
  };
  for (const Case& c : cases) {
    // Fresh copies for each case keep one change from reaching the next.
    UpdateScriptInputs inputs = good;
    UpdateScriptSettings settings;
    c.change(inputs, settings);
    EXPECT_FALSE(render_update_script(inputs, settings).has_value()) << c.name;
  }
  EXPECT_EQ(validate_app_name("Amber lyn").error().message,
            "Application name must start with a letter, number, or underscore and contain only "
            "letters, numbers, "
            "hyphens, and underscores.");
  EXPECT_EQ(validate_app_name("").error().message, "Application name must not be empty.");
  // An underscore may come first, and hyphens and digits may follow.
  EXPECT_TRUE(validate_app_name("_Amber-lyn2").has_value());
}

TEST(UpdateScriptFile, IsCreatedExclusivelyAndPrivately) {
  TempDir dir("amberlyn-script");
  const auto written = write_update_script(dir.path(), "echo hi\n");
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, dir / "corvalis_update.sh");
  struct stat st {};
  ASSERT_EQ(::stat(written->c_str(), &st), 0);
  // The script may be read, written and run by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Never over an existing file or through a link planted in its place.
  EXPECT_FALSE(write_update_script(dir.path(), "other\n").has_value());
  EXPECT_EQ(read_file(*written), "echo hi\n");
  fs::remove(*written);
  // The link points to nothing yet. An ordinary create would follow it and make `target`, so the
  // last check shows that this did not happen.
  fs::create_symlink(dir / "target", *written);
  EXPECT_FALSE(write_update_script(dir.path(), "other\n").has_value());
  EXPECT_FALSE(fs::exists(dir / "target"));
}

}  // namespace
}  // namespace macos_integration
