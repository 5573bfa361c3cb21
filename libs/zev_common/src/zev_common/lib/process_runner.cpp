/*
 * Starts a child process with its output and error streams on two pipes, gathers both into
 * strings, then reaps the child and translates its wait status. The work runs in a fixed order:
 * spawn, close the parent's write ends, read until both pipes end, wait. With a time limit, one
 * deadline taken after the spawn serves both the reading and the waiting phase.
 */
#include "zev_common/lib/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "zev_common/lib/unique_fd.h"

extern char** environ;

namespace zev_common {

namespace {

ErrorKind kind_of(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return ErrorKind::NotFound;
    case EACCES:
    case EPERM: return ErrorKind::PermissionDenied;
    default: return ErrorKind::Other;
  }
}

// A signal handled by this process can interrupt waitpid, hence the retry on EINTR.
int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

Result<ProcessOutput> run_process(std::string_view program, const std::vector<std::string>& args,
                                  const ProcessSettings& settings) {
  const std::string name(program);
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the original pipe descriptors out of the started program; the dup2 actions
  // below give it copies as 1 and 2, which do survive the exec.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(ErrorKind::Other, std::strerror(errno));
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(ErrorKind::Other, std::strerror(errno));
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);

  // The pointers refer into name and args, so both must stay unchanged until the spawn returns.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp returns the error number itself, so the failure text is built from that and not
  // from errno.
  const int spawned = ::posix_spawnp(&pid, name.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return fail(kind_of(spawned), fmt::format("cannot run {}: {}", name, std::strerror(spawned)));
  // The pipes report end of file once every write end is closed. If the parent kept its own, the
  // read loop below would not finish.
  out_write.reset();
  err_write.reset();

  ProcessOutput output;
  const auto deadline = settings.time_limit
                            ? std::optional(std::chrono::steady_clock::now() + *settings.time_limit)
                            : std::nullopt;
  // Both pipes are polled together, because a child blocked on one full pipe would hang if the
  // parent were waiting on the other.
  pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&output.standard_output, &output.standard_error};
  int open_streams = 2;
  char buffer[8192];
  while (open_streams > 0) {
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      // The wait is kept within 0 to 60000 ms: 90000 ms left gives 60000, and a deadline 5 ms ago
      // gives 0. A poll that returns 0 may thus have hit just the cap, so the clock is read again
      // before killing.
      wait_ms = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left.count(), 60000)));
    }
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0 && deadline && std::chrono::steady_clock::now() >= *deadline) {
      ::kill(pid, SIGKILL);
      wait_child(pid);
      return fail(ErrorKind::TimedOut, fmt::format("{} ran past its time limit", name));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips entries with a negative descriptor, so a finished stream is no longer
        // watched; UniqueFd still closes the real one.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }

  int status = 0;
  if (deadline) {
    // The child may close its outputs and still run on.
    while (true) {
      // WNOHANG returns 0 while the child runs, which leaves room to check the deadline every 10
      // ms.
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() >= *deadline) {
        ::kill(pid, SIGKILL);
        wait_child(pid);
        return fail(ErrorKind::TimedOut, fmt::format("{} ran past its time limit", name));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } else {
    status = wait_child(pid);
  }
  // An exit with status 3 gives exit_code 3 and signal 0; a death by SIGTERM leaves exit_code at
  // -1 and sets signal to 15.
  if (WIFEXITED(status)) {
    output.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    output.signal = WTERMSIG(status);
  }
  return output;
}

}  // namespace zev_common
