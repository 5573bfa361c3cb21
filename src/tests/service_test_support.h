#pragma once
// Helpers of the service endpoint tests: files read whole, waits for a
// condition (bounded only as a guard), clients run as processes of their own,
// and the real `service` started in a private mount namespace whose /tmp is
// a folder of the test, so that its fixed socket folder is the test's alone.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace service::testing {

inline constexpr uint32_t kNobody = 65534;
inline constexpr auto kGuard = std::chrono::seconds(60);

bool running_as_root();

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

// Polls `condition` until it holds; false when `limit` passes first.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = kGuard);

// The lines of `text` that contain `needle`.
std::vector<std::string> lines_with(const std::string& text, const std::string& needle);

struct FileFacts {
  bool exists = false;
  uint32_t uid = 0;
  uint32_t mode = 0;  // permission bits
  bool is_socket = false;
  bool is_directory = false;
};
FileFacts facts_of(const std::filesystem::path& path);  // the entry itself, links not followed

// Runs a client program (`run_service_client` arguments) and returns the
// lines it printed; a line "exit <code>" is added when it did not exit with 0.
std::vector<std::string> run_client(const std::filesystem::path& program,
                                    const std::vector<std::string>& args);

// The real `service`, started with `args` in a private mount namespace in
// which `tmp` is mounted on /tmp, HOME is `home` (a path inside that /tmp)
// and standard output and error go to files of `tmp`. Killed when dropped.
// The program is opened before the mount and run through that descriptor, so
// that it starts even when it lies under the /tmp that the mount hides.
// A `run` folder, when given, is mounted on /run there as well (where the
// login manager's record of the console's owner lives).
class ServiceProcess {
 public:
  ServiceProcess(const std::filesystem::path& program, const std::filesystem::path& tmp,
                 const std::string& home, const std::vector<std::string>& args,
                 const std::filesystem::path& run = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The system gives no private mount namespace: the only reason a test may
  // skip. Any other failure to start is the test's failure.
  bool no_namespace() const { return no_namespace_; }
  pid_t pid() const { return pid_; }
  // The exit status once the process has ended; -1 when it was killed or
  // did not end within the guard.
  int wait_exit();
  // The signal that ended the process, once wait_exit() has seen it end; 0
  // when it exited.
  int end_signal() const { return end_signal_; }
  std::string standard_error() const;

 private:
  pid_t pid_ = -1;
  bool no_namespace_ = false;
  bool reaped_ = false;
  int status_ = -1;
  int end_signal_ = 0;
  std::filesystem::path err_file_;
};

}  // namespace service::testing
