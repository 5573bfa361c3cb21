#pragma once
// The process's file logger: one rotating log file per program in the log
// folder, filtered per module path ("target"), with this system's line format.
//
// Log through the ZEV_* macros: a line whose level the filter does not let
// through for its target is not formatted at all.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "zev_common/log_filter.h"
#include "zev_common/result.h"

namespace spdlog {
class logger;
}

namespace zev_common {

// Targets of the common library's modules.
inline constexpr std::string_view kLogConfig = "zev_common::config";
inline constexpr std::string_view kLogProxy = "zev_common::proxy";
inline constexpr std::string_view kLogWebsocket = "zev_common::websocket";
inline constexpr std::string_view kLogWebrtc = "zev_common::webrtc";
inline constexpr std::string_view kLogVerifier = "zev_common::verifier";

// Targets under which the libraries we link log (the HTTP client, its
// connection utilities, TLS, the WebRTC stack and its parts, the display
// client); the default filter quietens them.
inline constexpr std::string_view kLogHttpClient = "curl";
inline constexpr std::string_view kLogHttpConnect = "curl::connect";
inline constexpr std::string_view kLogTls = "openssl";
inline constexpr std::string_view kLogWebrtcSctp = "webrtc::sctp";
inline constexpr std::string_view kLogWebrtcStack = "webrtc";
inline constexpr std::string_view kLogIceAgent = "webrtc::ice::agent";
inline constexpr std::string_view kLogPeerConnection = "webrtc::peer_connection";
inline constexpr std::string_view kLogDisplayClient = "x11";

// The filter used when the environment does not replace it.
std::string default_log_filter();

struct LoggerSettings {
  std::filesystem::path folder;
  std::string base_name;  // file names: base_name + "_rCURRENT.log", base_name + "_r00000.log", ...
  uint64_t max_file_size = 16ull * 1024 * 1024;  // a file past this size is rotated
  size_t kept_rotated_files = 90;
  std::chrono::milliseconds flush_interval{1000};  // buffered mode
  size_t async_queue_slots = 50;                   // asynchronous mode
  // Its value, when set, replaces the default filter text entirely.
  std::string filter_variable = "SPDLOG_LEVEL";
};

// A rotating file logger. Rotation happens on the writing thread, before the
// line that would take the file past its size limit or that carries a later
// local date than the file's first line; numbered files beyond the kept count
// are deleted by a clean-up thread of the logger.
class FileLogger {
 public:
  // Creates the folder and opens the current file. `asynchronous` false
  // buffers lines and flushes them every flush_interval; true hands each
  // line to a writer thread.
  static Result<std::shared_ptr<FileLogger>> create(const LoggerSettings& settings, LogFilter filter,
                                                    bool asynchronous);
  ~FileLogger();
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  bool enabled(LogLevel level, std::string_view target) const { return filter_.enabled(level, target); }
  const LogFilter& filter() const { return filter_; }
  // Writes one line if the filter lets it through. `file` may be null.
  void write(LogLevel level, std::string_view target, const char* file, int line, std::string_view message);
  // Pushes buffered lines to the file (in asynchronous mode: queues a flush).
  void flush();
  // Blocks until the clean-up thread has handled every rotation so far.
  void wait_for_cleanup();
  // A spdlog logger on the same file for code that calls spdlog directly;
  // it has no target, so the filter's default level applies to it.
  std::shared_ptr<spdlog::logger> plain_spdlog_logger() const;

 private:
  struct State;
  FileLogger() = default;
  LogFilter filter_;
  std::shared_ptr<spdlog::logger> logger_;
  std::unique_ptr<State> state_;
};

// The logger the ZEV_* macros write to (null: logging is off). Tests install
// their own; config::setup_logging (config/process_logger.h) installs the process one.
void set_process_logger(std::shared_ptr<FileLogger> logger);
std::shared_ptr<FileLogger> process_logger();

namespace detail {
bool log_enabled(LogLevel level, std::string_view target) noexcept;
void log_write(LogLevel level, std::string_view target, const char* file, int line, std::string_view message);
}  // namespace detail

}  // namespace zev_common

#define ZEV_LOG(level, target, ...)                                                                   \
  do {                                                                                                \
    if (::zev_common::detail::log_enabled((level), (target)))                                         \
      ::zev_common::detail::log_write((level), (target), __FILE__, __LINE__, ::fmt::format(__VA_ARGS__)); \
  } while (false)

#define ZEV_ERROR(target, ...) ZEV_LOG(::zev_common::LogLevel::Error, target, __VA_ARGS__)
#define ZEV_WARN(target, ...) ZEV_LOG(::zev_common::LogLevel::Warn, target, __VA_ARGS__)
#define ZEV_INFO(target, ...) ZEV_LOG(::zev_common::LogLevel::Info, target, __VA_ARGS__)
#define ZEV_DEBUG(target, ...) ZEV_LOG(::zev_common::LogLevel::Debug, target, __VA_ARGS__)
#define ZEV_TRACE(target, ...) ZEV_LOG(::zev_common::LogLevel::Trace, target, __VA_ARGS__)
