#pragma once
// Installs a process logger that writes to a private folder at debug level
// and reads back what was logged, as "LEVEL message" lines.
#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/temp_dir.h"
#include "zev_common/logger.h"

namespace enigo::testing {

class LogCapture {
 public:
  LogCapture() {
    zev_common::LoggerSettings settings;
    settings.folder = dir_.path() / "logs";
    settings.base_name = "capture";
    auto logger = zev_common::FileLogger::create(settings, zev_common::parse_log_filter("trace").filter, false);
    if (!logger) throw std::runtime_error("cannot create the test logger");
    logger_ = *logger;
    file_ = settings.folder / "capture_rCURRENT.log";
    zev_common::set_process_logger(logger_);
  }
  ~LogCapture() { zev_common::set_process_logger(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line so far: "LEVEL message".
  std::vector<std::string> lines() {
    logger_->flush();
    std::ifstream in(file_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      // "[time] LEVEL [file:line] message"
      const auto level_at = line.find("] ") + 2;
      const auto level_end = line.find(' ', level_at);
      const auto message_at = line.find("] ", level_end) + 2;
      out.push_back(line.substr(level_at, level_end - level_at) + " " + line.substr(message_at));
    }
    return out;
  }
  // Lines whose message contains the fragment.
  std::vector<std::string> matching(std::string_view fragment) {
    std::vector<std::string> out;
    for (auto& line : lines()) {
      if (line.find(fragment) != std::string::npos) out.push_back(line);
    }
    return out;
  }

 private:
  test_support::TempDir dir_{"enigo-log"};
  std::shared_ptr<zev_common::FileLogger> logger_;
  std::filesystem::path file_;
};

}  // namespace enigo::testing
