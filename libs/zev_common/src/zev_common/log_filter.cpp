/*
 * Parses a log filter text into levels and an optional message expression, and answers which level
 * applies to a target. Parsing splits the text at "/", "," and "=" and feeds each valid part to
 * LogFilter. The module list is kept sorted by path length, so a lookup can stop at its first
 * match. Each change of a level also refreshes the cached maximum that enabled() tests first.
 */
#include "zev_common/log_filter.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace zev_common {

namespace {

// Both tables are indexed by the numeric value of LogLevel, so their order must follow the enum.
constexpr std::array<std::string_view, 6> kLowerNames = {"off", "error", "warn", "info", "debug", "trace"};
constexpr std::array<std::string_view, 6> kUpperNames = {"OFF", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};

// Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. The
// result thus has at least one entry, which parse_log_filter needs for halves[0].
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

std::optional<LogLevel> parse_log_level(std::string_view word) {
  std::string lower(word);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (size_t i = 0; i < kLowerNames.size(); ++i) {
    if (lower == kLowerNames[i]) return static_cast<LogLevel>(i);
  }
  return std::nullopt;
}

std::string_view log_level_name(LogLevel level) { return kUpperNames[static_cast<size_t>(level)]; }

LogLevel LogFilter::level_for(std::string_view target) const {
  for (const Directive& d : modules_) {
    // The module must end at a path boundary: "zev_common::proxy" covers "zev_common::proxy::tls"
    // but not "zev_common::proxy2".
    if (target.starts_with(d.module) &&
        (target.size() == d.module.size() || target.substr(d.module.size()).starts_with("::"))) {
      return d.level;
    }
  }
  return default_level_;
}

bool LogFilter::message_passes(std::string_view message) const {
  if (!message_regex_) return true;
  return std::regex_search(message.begin(), message.end(), *message_regex_);
}

void LogFilter::set_default(LogLevel level) {
  default_level_ = level;
  max_level_ = level;
  // The maximum is rebuilt from all modules, since replacing a module can lower it as well as
  // raise it.
  for (const Directive& d : modules_) max_level_ = std::max(max_level_, d.level);
}

void LogFilter::add_module(std::string module, LogLevel level) {
  // A later part for the same module replaces the earlier one.
  std::erase_if(modules_, [&](const Directive& d) { return d.module == module; });
  // Inserting before the first shorter path keeps the longest first. The order among equal lengths
  // does not matter, as two different paths of one length cannot both match a target.
  auto at = std::find_if(modules_.begin(), modules_.end(),
                         [&](const Directive& d) { return d.module.size() < module.size(); });
  modules_.insert(at, Directive{std::move(module), level});
  // Sets the same default again just to recompute max_level_.
  set_default(default_level_);
}

ParsedLogFilter parse_log_filter(std::string_view text) {
  ParsedLogFilter out;
  std::vector<std::string_view> halves = split(text, '/');
  // With a second "/" the whole text is dropped and the default filter is returned, so an
  // expression cannot contain a "/" itself.
  if (halves.size() > 2) {
    out.problems.push_back("invalid log spec '" + std::string(text) + "' (too many '/'s), ignoring it");
    return out;
  }
  for (std::string_view part : split(halves[0], ',')) {
    if (part.empty()) continue;
    std::vector<std::string_view> pieces = split(part, '=');
    if (pieces.size() == 1) {
      // A single word is tried as a level first: "debug" sets the default, while "proxy" becomes a
      // module at Trace. "debug=" has two pieces and so names a module called debug.
      if (auto level = parse_log_level(part)) {
        out.filter.set_default(*level);
      } else {
        out.filter.add_module(std::string(part), LogLevel::Trace);
      }
    } else if (pieces.size() == 2) {
      if (pieces[1].empty()) {
        out.filter.add_module(std::string(pieces[0]), LogLevel::Trace);
      } else if (auto level = parse_log_level(pieces[1])) {
        out.filter.add_module(std::string(pieces[0]), *level);
      } else {
        out.problems.push_back("unknown level filter: " + std::string(pieces[1]));
      }
    } else {
      out.problems.push_back("invalid part in log spec '" + std::string(part) + "', ignoring it");
    }
  }
  if (halves.size() == 2) {
    try {
      out.filter.set_message_filter(std::regex(std::string(halves[1])));
    } catch (const std::regex_error& e) {
      // The levels read so far stay in force, and no message expression is set.
      out.problems.push_back(std::string("invalid regex filter - ") + e.what());
    }
  }
  return out;
}

}  // namespace zev_common
