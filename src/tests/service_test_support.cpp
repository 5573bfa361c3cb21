/*
 * Runs the service program for the tests and gives them small tools around it: whole-file reads
 * and writes, polling, line filtering and client runs. ServiceProcess prepares arguments,
 * environment and descriptors in the parent, then forks; the child makes its mounts and execs,
 * while the parent blocks on a pipe to learn whether that worked. wait_exit() and the destructor
 * share pid_ and reaped_, so that the child is waited for once. The free functions keep no state,
 * and run_client() turns failures into lines of text that a test can compare.
 */
#include "service_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "zev_common/lib/process_runner.h"

extern char** environ;

namespace service::testing {

bool running_as_root() {
  return ::geteuid() == 0;
}

// A file that does not exist or cannot be opened reads as an empty string, so a caller may poll
// for a file that is still to be written.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The condition is tested before the clock, so it runs at least once even with a limit of zero,
// and once more after the last sleep. A condition that blocks is not interrupted by the limit.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

// A failure of lstat, whatever its cause, gives the default facts with exists false.
FileFacts facts_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  // The mask 07777 keeps the set-id and sticky bits beside the nine access bits, so a sticky
  // folder open to everyone gives 01777 and not 0777.
  return {true, st.st_uid, static_cast<uint32_t>(st.st_mode & 07777), S_ISSOCK(st.st_mode),
          S_ISDIR(st.st_mode)};
}

std::vector<std::string> run_client(const std::filesystem::path& program,
                                    const std::vector<std::string>& args) {
  zev_common::ProcessSettings settings;
  settings.time_limit = std::chrono::milliseconds(kGuard);
  auto output = zev_common::run_process(program.native(), args, settings);
  // A run that fails comes back as its only line, so the reason shows up in the failed comparison
  // of the test.
  if (!output) return {"run failed: " + output.error().message};
  std::vector<std::string> lines;
  std::istringstream in(output->standard_output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The exit line comes last, after the printed ones, and carries the whole of standard error,
  // which may itself span several lines.
  if (output->exit_code != 0)
    lines.push_back("exit " + std::to_string(output->exit_code) + " " + output->standard_error);
  return lines;
}

ServiceProcess::ServiceProcess(const std::filesystem::path& program,
                               const std::filesystem::path& tmp, const std::string& home,
                               const std::vector<std::string>& args,
                               const std::filesystem::path& run)
    : err_file_(tmp / ("stderr-" + std::to_string(::getpid()) + "-" +
                       std::to_string(reinterpret_cast<uintptr_t>(this)))) {
  // The strings are complete before pointers to them are taken: a vector that grew afterwards
  // could move them and leave argv dangling. The environment below follows the same order.
  std::vector<std::string> argv_text{program.native()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The inherited HOME is left out, so the child sees just this one.
  std::vector<std::string> environment{"HOME=" + home};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("HOME=")) environment.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const int err_fd = ::open(err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // O_PATH is enough for fexecve. With O_CLOEXEC the program has to be a binary: the interpreter
  // of a script would find the descriptor closed.
  const int program_fd = ::open(program.c_str(), O_PATH | O_CLOEXEC);
  // A build folder under /tmp (a clone made there) would vanish under the private /tmp, and the
  // service would find neither its companion nor the test's client programs at their paths:
  // the folder of /tmp that holds the program comes back at its own path inside it.
  std::string kept;
  int kept_fd = -1;
  {
    std::error_code ec;
    const auto real = std::filesystem::weakly_canonical(program, ec);
    const auto rel = real.lexically_relative("/tmp");
    // With /tmp/clone/build/service the relative path is clone/build/service and kept becomes
    // /tmp/clone. A program directly in /tmp has one component and one outside starts with "..",
    // so neither sets kept.
    if (!ec && !rel.empty() && *rel.begin() != ".." && *rel.begin() != "." && std::distance(rel.begin(), rel.end()) > 1) {
      kept = (std::filesystem::path("/tmp") / *rel.begin()).native();
      std::filesystem::create_directories(tmp / *rel.begin(), ec);
      kept_fd = ::open(kept.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
  }
  const std::string kept_source = kept_fd >= 0 ? "/proc/self/fd/" + std::to_string(kept_fd) : std::string();
  // The child reports a namespace it could not make through this pipe; a
  // successful exec closes it unwritten.
  int report[2];
  // pid_ stays -1 and no_namespace_ false here, which a test sees as a failed start and not as a
  // reason to skip.
  if (err_fd < 0 || program_fd < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    if (err_fd >= 0) ::close(err_fd);
    if (program_fd >= 0) ::close(program_fd);
    if (kept_fd >= 0) ::close(kept_fd);
    return;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    // The order matters: if unshare fails, no mount is tried in the namespace of the test itself,
    // and the tree is made private first so that the binds do not spread back to the host.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        // /run first: `run` may lie in the /tmp that the next mount hides.
        (!run.empty() && ::mount(run.c_str(), "/run", nullptr, MS_BIND, nullptr) != 0) ||
        ::mount(tmp.c_str(), "/tmp", nullptr, MS_BIND, nullptr) != 0 ||
        (kept_fd >= 0 && ::mount(kept_source.c_str(), kept.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)) {
      const char failed = 'n';
      (void)::write(report[1], &failed, 1);
      ::_exit(127);
    }
    ::dup2(err_fd, STDERR_FILENO);
    ::dup2(err_fd, STDOUT_FILENO);
    ::fexecve(program_fd, argv.data(), envp.data());
    const char failed = 'x';
    (void)::write(report[1], &failed, 1);
    ::_exit(127);
  }
  ::close(report[1]);
  ::close(err_fd);
  ::close(program_fd);
  if (kept_fd >= 0) ::close(kept_fd);
  char failed = 0;
  // This blocks until the child execs or reports. The end of file after a successful exec arrives
  // only because the parent has closed its own writing end above.
  const ssize_t n = ::read(report[0], &failed, 1);
  ::close(report[0]);
  if (pid < 0) return;
  pid_ = pid;
  // The byte means the child never became the service. It is reaped while pid_ is still set, since
  // wait_exit() does nothing without one, and then pid_ goes back to -1 so that started() is
  // false.
  if (n == 1) {
    wait_exit();
    pid_ = -1;
    no_namespace_ = failed == 'n';
  }
}

ServiceProcess::~ServiceProcess() {
  // A reaped pid may already belong to another process, so it must not be signalled.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Later calls return the stored status without waiting again. After a timeout the status is -1 and
// end_signal() stays 0, although SIGKILL was sent, because that signal came from here.
int ServiceProcess::wait_exit() {
  if (pid_ <= 0) return -1;
  if (!reaped_) {
    int status = 0;
    const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    reaped_ = true;
    status_ = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    end_signal_ = ended && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return status_;
}

std::string ServiceProcess::standard_error() const {
  return read_text(err_file_);
}

}  // namespace service::testing
