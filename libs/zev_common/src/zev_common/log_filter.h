#pragma once
// Which log lines are written: a default level, per-module levels and an
// optional regular expression on the message text, read from a filter text
// such as "debug,zev_common::proxy=warn/handshake".
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace zev_common {

// Ordered by verbosity: a line is written when its level is at most the
// level that the filter gives its target.
enum class LogLevel : uint8_t { Off, Error, Warn, Info, Debug, Trace };

// "off", "error", "warn", "info", "debug" or "trace", in any letter case.
std::optional<LogLevel> parse_log_level(std::string_view word);
// Upper-case name as it appears in a log line ("WARN"); "OFF" for Off.
std::string_view log_level_name(LogLevel level);

class LogFilter {
 public:
  struct Directive {
    std::string module;  // empty for the default level
    LogLevel level;
  };

  // The level that applies to `target`: that of the longest module path equal
  // to the target or to one of its "::"-separated ancestors, else the default.
  LogLevel level_for(std::string_view target) const;
  // The most verbose level any target can get; a cheap first test.
  LogLevel max_level() const { return max_level_; }
  bool enabled(LogLevel level, std::string_view target) const {
    return level != LogLevel::Off && level <= max_level_ && level <= level_for(target);
  }
  // True when there is no message expression or the text matches it.
  bool message_passes(std::string_view message) const;
  bool has_message_filter() const { return message_regex_.has_value(); }

  void set_default(LogLevel level);
  void add_module(std::string module, LogLevel level);
  void set_message_filter(std::regex regex) { message_regex_ = std::move(regex); }

 private:
  LogLevel default_level_ = LogLevel::Error;
  std::vector<Directive> modules_;  // longest path first
  LogLevel max_level_ = LogLevel::Error;
  std::optional<std::regex> message_regex_;
};

struct ParsedLogFilter {
  LogFilter filter;
  // One text per faulty part that was skipped; the other parts apply.
  std::vector<std::string> problems;
};

// Reads a filter text: an optional "/" separates the level part from a
// message expression; the level part is split at ","; each non-empty part is
// a level (the default level), "module=level", or a bare module path, which
// enables every level for that module. Without a default part the default
// level is error. Never fails: faulty parts are reported and skipped.
ParsedLogFilter parse_log_filter(std::string_view text);

}  // namespace zev_common
