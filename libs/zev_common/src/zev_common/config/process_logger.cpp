/*
 * Turns a logger name into folder and file settings and builds the process-wide file logger from
 * them once; the settings come first because they also name the environment variable that may
 * replace the default filter.
 */
#include "zev_common/config/process_logger.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "zev_common/config/paths.h"
#include "zev_common/log_filter.h"
#include "zev_common/utf8_text.h"

namespace zev_common::config {

namespace fs = std::filesystem;

LoggerSettings process_logger_settings(std::string_view name, std::string_view base_name) {
  LoggerSettings settings;
  settings.folder = log_folder_path();
  if (!name.empty()) settings.folder /= std::string(name);
  if (!base_name.empty()) {
    settings.base_name = std::string(base_name);
    return settings;
  }
  std::error_code ec;
  // The error code keeps a failed read from throwing; the name is then "service". A link to
  // /opt/x/tool gives "tool".
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  settings.base_name = ec ? std::string("service") : exe.filename().string();
  return settings;
}

void setup_logging(std::string_view name, bool asynchronous, std::string_view base_name) {
  // A failed creation returns normally and so uses up the flag: later calls do not try again.
  static std::once_flag once;
  std::call_once(once, [&] {
    LoggerSettings settings = process_logger_settings(name, base_name);
    std::string text = default_log_filter();
    const char* value = std::getenv(settings.filter_variable.c_str());
    if (value && is_valid_utf8(value)) text = value;
    ParsedLogFilter parsed = parse_log_filter(text);
    for (const std::string& problem : parsed.problems) std::fprintf(stderr, "%s\n", problem.c_str());
    auto logger = FileLogger::create(settings, std::move(parsed.filter), asynchronous);
    if (!logger) {
      std::fprintf(stderr, "%s\n", logger.error().message.c_str());
      return;
    }
    // Has to come before the move below, which gives the logger away.
    spdlog::set_default_logger((*logger)->plain_spdlog_logger());
    set_process_logger(std::move(*logger));
  });
}

}  // namespace zev_common::config
