/*
 * Turns filter strings into LogFilter objects with parse_log_filter and compares their answers
 * with expected values; no log line is written here. Parsing returns the filter together with a
 * list of problems, and the tests look at both, because a faulty part must be reported while the
 * rest of the string stays in force. The first two tests run tables through a loop and stream the
 * filter text into the failure message, so a failing row can be identified.
 */
#include "zev_common/log_filter.h"

#include <gtest/gtest.h>

#include "zev_common/logger.h"

namespace zev_common {
namespace {

struct LevelCase {
  const char* filter;
  const char* target;
  LogLevel level;
  bool written;
};

TEST(LogFilter, SelectsByLongestModulePath) {
  // Paths match by whole `::` segments. With `zev_common=trace`, the target zev_commonx is not
  // covered and falls back to `warn`, so Info is dropped; zev_common::proxy2 is likewise not
  // caught by `zev_common::proxy=error` and keeps trace.
  const LevelCase cases[] = {
      {"info", "zev_common::config", LogLevel::Debug, false},
      {"info", "zev_common::config", LogLevel::Info, true},
      {"INFO", "anything", LogLevel::Info, true},
      {"warn,zev_common=trace", "zev_common::config", LogLevel::Trace, true},
      {"warn,zev_common=trace", "zev_commonx", LogLevel::Info, false},
      {"warn,zev_common=trace,zev_common::proxy=error", "zev_common::proxy::socks", LogLevel::Warn, false},
      {"warn,zev_common=trace,zev_common::proxy=error", "zev_common::proxy2", LogLevel::Trace, true},
      {"zev_common::config", "zev_common::config", LogLevel::Trace, true},
      {"zev_common::config", "other", LogLevel::Warn, false},  // no default part: error
      {"zev_common::config", "other", LogLevel::Error, true},
      {"off", "x", LogLevel::Error, false},
      {"debug,x=off", "x::y", LogLevel::Error, false},
      {"", "x", LogLevel::Error, true},
      {"", "x", LogLevel::Warn, false},
      {"trace,x=info,x=warn", "x", LogLevel::Info, false},  // the later part for a module wins
  };
  for (const LevelCase& c : cases) {
    ParsedLogFilter parsed = parse_log_filter(c.filter);
    EXPECT_TRUE(parsed.problems.empty()) << c.filter;
    EXPECT_EQ(parsed.filter.enabled(c.level, c.target), c.written) << c.filter << " / " << c.target;
    // The maximum must be an upper bound for every target, or a caller using it as a quick first
    // check would lose lines.
    EXPECT_GE(parsed.filter.max_level(), parsed.filter.level_for(c.target)) << c.filter;
  }
}

TEST(LogFilter, FaultyPartsAreReportedAndSkipped) {
  struct Case {
    const char* filter;
    const char* problem;
    const char* target;
    LogLevel level;
    bool written;
  };
  // The two `loud` rows together pin the fallback: Info passes and Debug does not, so the module
  // took the default `info`. In the last row the whole string is dropped, `trace` included, which
  // is why even Warn is off.
  const Case cases[] = {
      {"info,zev_common::config=loud", "unknown level filter: loud", "zev_common::config", LogLevel::Info, true},
      {"info,zev_common::config=loud", "unknown level filter: loud", "zev_common::config", LogLevel::Debug, false},
      {"a=b=c,debug", "invalid part in log spec 'a=b=c', ignoring it", "a", LogLevel::Debug, true},
      {"trace/x/y", "invalid log spec 'trace/x/y' (too many '/'s), ignoring it", "a", LogLevel::Warn, false},
  };
  for (const Case& c : cases) {
    ParsedLogFilter parsed = parse_log_filter(c.filter);
    ASSERT_EQ(parsed.problems.size(), 1u) << c.filter;
    EXPECT_EQ(parsed.problems[0], c.problem);
    EXPECT_EQ(parsed.filter.enabled(c.level, c.target), c.written) << c.filter;
  }

  ParsedLogFilter bad_regex = parse_log_filter("debug/[unclosed");
  ASSERT_EQ(bad_regex.problems.size(), 1u);
  EXPECT_TRUE(bad_regex.problems[0].starts_with("invalid regex filter - ")) << bad_regex.problems[0];
  EXPECT_TRUE(bad_regex.filter.enabled(LogLevel::Debug, "a"));
  EXPECT_FALSE(bad_regex.filter.has_message_filter());
}

TEST(LogFilter, MessageExpressionMatchesAnywhereInTheText) {
  // The `+` needs at least one letter after "hand": "handshake" supplies it, while "the hand" ends
  // too early.
  ParsedLogFilter parsed = parse_log_filter("debug/hand[a-z]+");
  EXPECT_TRUE(parsed.problems.empty());
  EXPECT_TRUE(parsed.filter.message_passes("the handshake failed"));
  EXPECT_FALSE(parsed.filter.message_passes("the hand"));
}

TEST(LogFilter, DefaultFilterQuietensLinkedLibraries) {
  ParsedLogFilter parsed = parse_log_filter(default_log_filter());
  EXPECT_TRUE(parsed.problems.empty());
  const LogFilter& f = parsed.filter;
  EXPECT_EQ(f.level_for(kLogConfig), LogLevel::Debug);
  EXPECT_EQ(f.level_for(kLogProxy), LogLevel::Debug);
  EXPECT_EQ(f.level_for(kLogHttpClient), LogLevel::Warn);
  EXPECT_EQ(f.level_for(kLogHttpConnect), LogLevel::Warn);
  EXPECT_EQ(f.level_for(kLogTls), LogLevel::Warn);
  EXPECT_EQ(f.level_for(std::string(kLogWebrtcSctp) + "::association"), LogLevel::Warn);
  EXPECT_EQ(f.level_for(kLogWebrtcStack), LogLevel::Warn);
  EXPECT_EQ(f.level_for(kLogIceAgent), LogLevel::Error);
  EXPECT_EQ(f.level_for(kLogPeerConnection), LogLevel::Error);
  EXPECT_EQ(f.level_for(kLogDisplayClient), LogLevel::Warn);
  EXPECT_EQ(f.max_level(), LogLevel::Debug);
}

}  // namespace
}  // namespace zev_common
