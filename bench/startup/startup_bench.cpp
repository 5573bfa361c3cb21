// Start-up to what a person sees: Amberlyn's home page painted, against a bare Qt Widgets
// window and a window with one text label, each started as a fresh process with the start-up
// probe preloaded. Each program is measured to the frame that shows its named widget painted:
// the home page, the bare window itself, the label. Figures: the median wall time from spawning
// the process to that frame, the CPU time it took, the resident memory and the number of shared
// objects at that moment, and the dynamic loader's relocation count at start; then Amberlyn's
// time, CPU time and memory as ratios to each baseline's. All run on the offscreen platform
// unless QT_QPA_PLATFORM says otherwise, with HOME in a temporary folder (kept across runs, so
// that only the first, unmeasured, run creates the configuration).
//
// Usage: bench_startup [rounds] [program]   (default 20 rounds, the programs alternating within
// each round; program: another build of the host to measure in Amberlyn's place)
//
// Last, for this build's libraries: how many of the functions their order files name the library no
// longer defines. A renamed function is laid out apart from the others and costs the start its own
// page faults and memory, so a figure above naught means the order files are to be written anew.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

extern char** environ;

namespace {

struct Sample {
  double milliseconds = 0;
  double cpu_milliseconds = 0;  // user and system time of all its threads, less sensitive to load
  long resident_kib = 0;
  int shared_objects = 0;
};

struct Program {
  const char* name;
  const char* path;
  const char* painted;  // the object name of the widget whose first paint ends the run
  std::vector<Sample> samples;
  long relocations = -1;
};

std::vector<std::string> child_environment(const Program& program, const test_support::TempDir& home,
                                           int probe_fd, const std::string& debug_output) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string item = *entry;
    for (const char* dropped : {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_STATE_HOME=",
                                "LD_PRELOAD=", "LD_DEBUG=", "LD_DEBUG_OUTPUT=", "AMBERLYN_STARTUP_PROBE_"}) {
      if (item.starts_with(dropped)) item.clear();
    }
    if (!item.empty()) env.push_back(item);
  }
  if (getenv("QT_QPA_PLATFORM") == nullptr) env.push_back("QT_QPA_PLATFORM=offscreen");
  env.push_back("HOME=" + home.path().string());
  env.push_back("LD_PRELOAD=" AMBERLYN_STARTUP_PROBE);
  env.push_back("AMBERLYN_STARTUP_PROBE_FD=" + std::to_string(probe_fd));
  env.push_back(std::string("AMBERLYN_STARTUP_PROBE_TARGET=") + program.painted);
  if (!debug_output.empty()) {
    env.push_back("LD_DEBUG=statistics");
    env.push_back("LD_DEBUG_OUTPUT=" + debug_output);
  }
  return env;
}

// Starts the program and waits up to 60 s for the probe's report; the program is gone on return.
std::optional<Sample> run_once(const Program& program, const test_support::TempDir& home, pid_t* pid_out = nullptr,
                               const std::string& debug_output = {}) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::nullopt;
  std::vector<std::string> env = child_environment(program, home, pipe_fds[1], debug_output);
  std::vector<char*> envp;
  for (auto& item : env) envp.push_back(item.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.path), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, program.path, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return std::nullopt;
  }
  if (pid_out != nullptr) *pid_out = pid;

  std::string report;
  pollfd waiting{.fd = pipe_fds[0], .events = POLLIN, .revents = 0};
  while (report.find('\n') == std::string::npos && poll(&waiting, 1, 60'000) > 0) {
    char chunk[64];
    ssize_t got = read(pipe_fds[0], chunk, sizeof chunk);
    if (got <= 0) break;
    report.append(chunk, static_cast<size_t>(got));
  }
  auto end = std::chrono::steady_clock::now();
  close(pipe_fds[0]);
  kill(pid, SIGKILL);
  rusage usage{};
  wait4(pid, nullptr, 0, &usage);

  Sample sample;
  if (sscanf(report.c_str(), "%ld %d", &sample.resident_kib, &sample.shared_objects) != 2) return std::nullopt;
  sample.milliseconds = std::chrono::duration<double, std::milli>(end - start).count();
  auto ms = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) * 1e3 + static_cast<double>(tv.tv_usec) * 1e-3; };
  sample.cpu_milliseconds = ms(usage.ru_utime) + ms(usage.ru_stime);
  return sample;
}

// The loader's relocation count at start, from one run with LD_DEBUG=statistics.
long relocations(const Program& program, const test_support::TempDir& home) {
  std::string prefix = (home / "ld-statistics").string();
  pid_t pid = 0;
  if (!run_once(program, home, &pid, prefix)) return -1;
  std::ifstream in(prefix + "." + std::to_string(pid));
  std::string line;
  while (std::getline(in, line)) {
    auto at = line.find("number of relocations:");
    if (at != std::string::npos) return std::stol(line.substr(at + 22));
  }
  return -1;
}

template <typename Field>
double median(const std::vector<Sample>& samples, Field field) {
  std::vector<double> values;
  for (const auto& sample : samples) values.push_back(static_cast<double>(sample.*field));
  std::sort(values.begin(), values.end());
  size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The names of the functions `library` defines, from `nm`; none when it cannot be read.
std::optional<std::set<std::string>> defined_functions(const std::string& library) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string path = library;
  char* argv[] = {const_cast<char*>("nm"), const_cast<char*>("--defined-only"), const_cast<char*>("--just-symbols"),
                  path.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "nm", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  std::string text;
  if (spawned == 0) {
    char chunk[65536];
    for (ssize_t got; (got = read(pipe_fds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  std::set<std::string> names;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    if (end > at) names.emplace(text, at, end - at);
    at = end + 1;
  }
  return names;
}

// Prints how many of the functions `order` names `library` no longer defines.
void check_order_file(const char* order, const char* library) {
  const std::string library_name = std::string(library).substr(std::string(library).rfind('/') + 1);
  std::ifstream in(order);
  const auto defined = defined_functions(library);
  if (!in || !defined || defined->empty()) {
    printf("  %s: cannot compare with %s (no order file, or no symbols to read)\n", order, library_name.c_str());
    return;
  }
  int named = 0, missing = 0;
  std::string section;
  while (std::getline(in, section)) {
    if (section.empty()) continue;
    // The section of a function is ".text.<name>", or ".text.startup.<name>" for a static initializer.
    std::string name = section;
    for (const char* prefix : {".text.startup.", ".text.unlikely.", ".text.hot.", ".text."}) {
      if (name.starts_with(prefix)) {
        name.erase(0, strlen(prefix));
        break;
      }
    }
    ++named;
    if (!defined->contains(name)) ++missing;
  }
  printf("  %s: %d functions, %d no longer in %s\n", order, named, missing, library_name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
  test_support::TempDir home("amberlyn-startup");
  Program bare{.name = "bare Qt window", .path = AMBERLYN_BARE_WINDOW, .painted = "bareWindow", .samples = {}};
  Program label{.name = "text label", .path = AMBERLYN_LABEL_WINDOW, .painted = "textLabel", .samples = {}};
  Program app{.name = "Amberlyn", .path = argc > 2 ? argv[2] : AMBERLYN_HOST_EXE, .painted = "DesktopHomePage",
              .samples = {}};
  const std::vector<Program*> programs = {&bare, &label, &app};

  // Unmeasured: fills the page cache and lets Amberlyn write its first configuration.
  for (Program* program : programs) {
    for (int i = 0; i < 2; ++i) {
      if (!run_once(*program, home)) {
        fprintf(stderr, "%s (%s) never painted %s\n", program->name, program->path, program->painted);
        return 1;
      }
    }
  }
  for (int round = 0; round < rounds; ++round) {
    for (Program* program : programs) {
      if (auto sample = run_once(*program, home)) program->samples.push_back(*sample);
    }
  }
  for (Program* program : programs) program->relocations = relocations(*program, home);
  for (const Program* program : programs) {
    if (program->samples.empty()) {
      fprintf(stderr, "no complete run of %s\n", program->name);
      return 1;
    }
  }

  printf("%-16s %10s %10s %10s %10s %12s %6s\n", "program", "median ms", "min ms", "CPU ms", "RSS KiB", "shared objs",
         "relocs");
  for (const Program* program : programs) {
    double fastest = std::min_element(program->samples.begin(), program->samples.end(),
                                      [](const Sample& a, const Sample& b) { return a.milliseconds < b.milliseconds; })
                         ->milliseconds;
    printf("%-16s %10.1f %10.1f %10.1f %10.0f %12.0f %6ld\n", program->name,
           median(program->samples, &Sample::milliseconds), fastest, median(program->samples, &Sample::cpu_milliseconds),
           median(program->samples, &Sample::resident_kib), median(program->samples, &Sample::shared_objects),
           program->relocations);
  }
  for (const Program* baseline : {&bare, &label}) {
    printf("\nAmberlyn's home page painted as a ratio to the %s painted (%zu runs each):\n", baseline->name,
           app.samples.size());
    printf("  time      %.2fx\n", median(app.samples, &Sample::milliseconds) / median(baseline->samples, &Sample::milliseconds));
    printf("  CPU time  %.2fx\n",
           median(app.samples, &Sample::cpu_milliseconds) / median(baseline->samples, &Sample::cpu_milliseconds));
    printf("  resident  %.2fx\n", median(app.samples, &Sample::resident_kib) / median(baseline->samples, &Sample::resident_kib));
  }
  printf("\nThis build's order files (scripts/startup_order.py writes them anew):\n");
  check_order_file(AMBERLYN_APP_ORDER, AMBERLYN_APP_LIBRARY);
  check_order_file(AMBERLYN_CORE_ORDER, AMBERLYN_CORE_LIBRARY);
  return 0;
}
