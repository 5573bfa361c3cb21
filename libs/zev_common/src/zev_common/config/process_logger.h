#pragma once
// The process logger in the log folder of this system. The logger itself knows
// no folders; the paths come from here, so the configuration can log.
#include <string_view>

#include "zev_common/logger.h"

namespace zev_common::config {

// Settings of the process logger for `name`: the log folder, plus `name` as
// one more folder level when it is not empty; the base name is `base_name`,
// or the running program's file name when that is empty.
LoggerSettings process_logger_settings(std::string_view name, std::string_view base_name = {});

// Sets up the process logger once: the folder and file names of
// process_logger_settings(name, base_name), the filter from the environment variable or
// the default filter (parse problems go to standard error). Later calls do
// nothing. A failure leaves the process without a file logger. The logger also
// becomes spdlog's default logger, so plain spdlog calls land in the same file.
void setup_logging(std::string_view name, bool asynchronous, std::string_view base_name = {});

}  // namespace zev_common::config
