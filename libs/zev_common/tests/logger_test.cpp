/*
 * Runs FileLogger against real files in a temporary folder and reads them back to check line
 * layout, filtering, permissions, rotation, clean-up and asynchronous writing. The fixture holds
 * the settings, which a test adjusts before make() opens a logger with them. Tests of the macros
 * also install that logger with set_process_logger, while the others call write() directly. Lines
 * are buffered, so a test flushes, waits for clean-up, closes the logger or polls before it judges
 * a file. The last test goes through config::setup_logging and the environment instead of the
 * fixture.
 */
#include "zev_common/logger.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include "test_support/temp_dir.h"
#include "zev_common/config/process_logger.h"

namespace fs = std::filesystem;

namespace {

// Counts runs of the formatter below, which is how a test can tell whether a macro call formatted
// its arguments. It lives outside the object because format() is const and its argument is too.
int g_formatted = 0;
struct Counted {
  int value;
};

}  // namespace

// Placed between the namespaces because a specialization of fmt::formatter cannot be declared
// inside zev_common. Parsing of the format spec is inherited from the int formatter.
template <>
struct fmt::formatter<Counted> : fmt::formatter<int> {
  auto format(const Counted& c, fmt::format_context& ctx) const {
    ++g_formatted;
    return fmt::formatter<int>::format(c.value, ctx);
  }
};

namespace zev_common {
namespace {

// A file that cannot be opened gives an empty string, not an error, so a failed read shows up in
// the checks on the text.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t count_lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

class FileLoggerTest : public ::testing::Test {
 protected:
  // The log folder is only named here, not created: make() has to cope without it, and tests that
  // plant files beforehand create it themselves.
  void SetUp() override {
    root_ = temp_.path();
    settings_.folder = root_ / "logs" / "service";
    settings_.base_name = "unit";
  }
  void TearDown() override {
    // The process logger outlives a single test, so it is cleared before temp_ is destroyed and
    // the next test starts without it.
    set_process_logger(nullptr);
  }

  std::shared_ptr<FileLogger> make(const char* filter, bool asynchronous = false) {
    ParsedLogFilter parsed = parse_log_filter(filter);
    auto logger = FileLogger::create(settings_, std::move(parsed.filter), asynchronous);
    EXPECT_TRUE(logger.has_value());
    return logger ? *logger : nullptr;
  }
  fs::path current() const { return settings_.folder / "unit_rCURRENT.log"; }
  // Zero padding, as in unit_r00004.log for 4, makes the name order equal the number order, so the
  // sorted list below runs from oldest to newest.
  fs::path numbered(int n) const { return settings_.folder / fmt::format("unit_r{:05}.log", n); }
  std::vector<std::string> numbered_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(settings_.folder)) {
      std::string name = e.path().filename().string();
      if (name != "unit_rCURRENT.log") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test_support::TempDir temp_{"zev-logger"};
  fs::path root_;
  LoggerSettings settings_;
};

TEST_F(FileLoggerTest, LineCarriesLocalTimeOffsetLevelAndSource) {
  // POSIX TZ offsets count westward, so "XYZ-02:30" means two and a half hours ahead of UTC and
  // the lines must show +02:30.
  const char* old_tz = std::getenv("TZ");
  // Copied because the setenv call below may invalidate the pointer that getenv returned.
  std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "XYZ-02:30", 1);
  ::tzset();
  auto logger = make("trace");
  set_process_logger(logger);
  ZEV_WARN(kLogConfig, "stored {} of {}", 3, "options");
  // Must stay directly below the macro call, since the expected source line is computed from this
  // position.
  const int line = __LINE__ - 1;
  logger->write(LogLevel::Trace, "x", nullptr, 0, "from nowhere");
  logger->flush();
  if (old_tz) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();

  const std::string text = read_file(current());
  // The pattern goes through fmt::format first, so regex braces are doubled and the single `{}`
  // takes the line number. Line breaks in the raw string are part of the pattern, and regex_match
  // covers the whole text, so exactly these two lines are accepted.
  const std::regex expected(fmt::format(
      R"(\[\d{{4}}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{{6}} \+02:30\] WARN \[libs/zev_common/tests/logger_test\.cpp:{}\] stored 3 of options
\[[^\]]+\+02:30\] TRACE \[<unnamed>:0\] from nowhere
)",
      line));
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(FileLoggerTest, FilteredCallFormatsNothing) {
  // One module is at trace, so the overall maximum is trace too; the first two calls can be
  // rejected only by looking at their targets. Calls 3 and 4 pass, giving a count of 2.
  set_process_logger(make("info,zev_common::proxy=trace"));
  g_formatted = 0;
  ZEV_DEBUG(kLogConfig, "value {}", Counted{1});
  ZEV_TRACE("elsewhere", "value {}", Counted{2});
  EXPECT_EQ(g_formatted, 0);
  ZEV_TRACE(kLogProxy, "value {}", Counted{3});
  ZEV_INFO(kLogConfig, "value {}", Counted{4});
  EXPECT_EQ(g_formatted, 2);

  set_process_logger(nullptr);  // no logger: nothing is formatted either
  ZEV_ERROR(kLogConfig, "value {}", Counted{5});
  EXPECT_EQ(g_formatted, 2);
}

TEST_F(FileLoggerTest, FilterDecidesWhichLinesReachTheFile) {
  // A line must pass both the level and the expression after the slash. "drop info config" has a
  // sufficient level but lacks "keep", and "keep info proxy" has the word but is below warn.
  auto logger = make("info,zev_common::proxy=warn/keep");
  set_process_logger(logger);
  ZEV_DEBUG(kLogConfig, "keep debug config");
  ZEV_INFO(kLogConfig, "keep info config");
  ZEV_INFO(kLogConfig, "drop info config");
  ZEV_INFO(kLogProxy, "keep info proxy");
  ZEV_WARN(kLogProxy, "keep warn proxy");
  logger->flush();
  const std::string text = read_file(current());
  EXPECT_EQ(count_lines(text), 2u) << text;
  EXPECT_NE(text.find("keep info config"), std::string::npos);
  EXPECT_NE(text.find("keep warn proxy"), std::string::npos);
}

TEST_F(FileLoggerTest, FilesAreTheUsersAloneEvenAfterRotation) {
  settings_.max_file_size = 4096;
  auto logger = make("trace");
  const auto mode_of = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  logger->write(LogLevel::Info, "t", "f.cpp", 1, "first");
  logger->flush();
  EXPECT_EQ(mode_of(current()), fs::perms::owner_read | fs::perms::owner_write);
  // Eight lines of over 1000 bytes exceed the 4096 limit, so the current file checked next is one
  // created by rotation, not the one opened at the start.
  for (int i = 0; i < 8; ++i) logger->write(LogLevel::Info, "t", "f.cpp", 1, std::string(1000, 'x'));
  logger->flush();
  ASSERT_TRUE(fs::exists(numbered(0)));
  EXPECT_EQ(mode_of(current()), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode_of(numbered(0)), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FileLoggerTest, BurstPastTheSizeLimitRotatesToNumberZero) {
  auto logger = make("trace");
  const std::string payload(1000, 'x');
  // The total must exceed the default size limit once but not twice, because the test expects
  // number 0 and no number 1. Changing that default means revisiting this count.
  const size_t lines = 17 * 1024;  // about 17 MiB with the line heads
  for (size_t i = 0; i < lines; ++i) logger->write(LogLevel::Info, "t", "f.cpp", 1, fmt::format("{:06} {}", i, payload));
  logger->wait_for_cleanup();

  ASSERT_TRUE(fs::exists(numbered(0)));
  EXPECT_FALSE(fs::exists(numbered(1)));
  // The old file stays within the limit, so rotation happens before the line that would cross it.
  // The line total below then shows that none was lost or duplicated across the two files.
  EXPECT_LE(fs::file_size(numbered(0)), settings_.max_file_size);
  const std::string old_text = read_file(numbered(0));
  const std::string new_text = read_file(current());
  EXPECT_NE(old_text.find("] 000000 x"), std::string::npos);
  EXPECT_EQ(new_text.find("] 000000 x"), std::string::npos);
  EXPECT_NE(new_text.find(fmt::format("] {:06} x", lines - 1)), std::string::npos);
  EXPECT_EQ(count_lines(old_text) + count_lines(new_text), lines);
}

TEST_F(FileLoggerTest, KeepsTheNewestRotatedFilesAndContinuesTheirNumbers) {
  fs::create_directories(settings_.folder);
  std::ofstream(numbered(4)) << "from an earlier run\n";
  settings_.max_file_size = 200;
  auto logger = make("trace");
  const size_t rotations = settings_.kept_rotated_files + 6;
  // One 150-character line fits into 200 bytes and two do not, so each write after the first
  // rotates. The loop runs rotations + 1 times to get exactly that many rotations.
  for (size_t i = 0; i <= rotations; ++i) logger->write(LogLevel::Info, "t", "f.cpp", 1, std::string(150, 'a'));
  logger->wait_for_cleanup();

  std::vector<std::string> names = numbered_names();
  ASSERT_EQ(names.size(), settings_.kept_rotated_files);
  // The first rotation of this run got number 5; the oldest ones are gone.
  const size_t last = 4 + rotations;
  // With k kept files there are k + 6 rotations, numbered 5 to k + 10. The newest k of them are 11
  // to k + 10, so the planted file 4 and numbers 5 to 10 must be gone.
  EXPECT_EQ(names.front(), fmt::format("unit_r{:05}.log", last - settings_.kept_rotated_files + 1));
  EXPECT_EQ(names.back(), fmt::format("unit_r{:05}.log", last));
}

TEST_F(FileLoggerTest, FailedRotationKeepsTheCurrentFileAndSaysSoOnce) {
  settings_.max_file_size = 200;
  auto logger = make("trace");
  // A non-empty folder under the first numbered name makes every rename fail.
  fs::create_directories(numbered(0));
  std::ofstream(numbered(0) / "in_the_way") << "x";
  const size_t lines = 6;
  // Every write after the first is due for rotation and fails, yet the file must hold all six
  // lines plus a single warning, seven in total.
  for (size_t i = 0; i < lines; ++i) logger->write(LogLevel::Info, "t", "f.cpp", 1, fmt::format("{} {}", i, std::string(150, 'a')));
  logger->flush();

  const std::string text = read_file(current());
  for (size_t i = 0; i < lines; ++i) EXPECT_NE(text.find(fmt::format("] {} a", i)), std::string::npos) << i;
  const std::regex failure("WARN \\[[^\\]]*logger\\.cpp:[0-9]+\\] cannot rotate .*unit_rCURRENT\\.log to .*unit_r00000\\.log: ");
  const auto found = std::distance(std::sregex_iterator(text.begin(), text.end(), failure), std::sregex_iterator());
  EXPECT_EQ(found, 1) << text;
  EXPECT_EQ(count_lines(text), lines + 1);
}

TEST_F(FileLoggerTest, FileStartedOnAnEarlierDayIsRotatedAtTheFirstLine) {
  fs::create_directories(settings_.folder);
  std::ofstream(current()) << "yesterday's line\n";
  const auto two_days_ago = std::chrono::system_clock::now() - std::chrono::hours(48);
  const timeval tv[2] = {{std::chrono::system_clock::to_time_t(two_days_ago), 0},
                         {std::chrono::system_clock::to_time_t(two_days_ago), 0}};
  // Back-dating has to follow the write above, which would otherwise set the modification time to
  // now, and precede make(), which opens the file.
  ASSERT_EQ(::utimes(current().c_str(), tv), 0);

  auto logger = make("trace");
  logger->write(LogLevel::Info, "t", "f.cpp", 1, "today's line");
  logger->write(LogLevel::Info, "t", "f.cpp", 1, "another line");
  logger->flush();
  EXPECT_EQ(read_file(numbered(0)), "yesterday's line\n");
  EXPECT_EQ(count_lines(read_file(current())), 2u);
}

TEST_F(FileLoggerTest, AsynchronousModeWritesEveryLineInOrder) {
  {
    // This is the only owner of the logger, so leaving the block destroys it. The threads borrow
    // it by reference and are therefore joined first.
    auto logger = make("trace", true);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&logger, t] {
        for (int i = 0; i < 500; ++i) logger->write(LogLevel::Debug, "t", "f.cpp", 1, fmt::format("w{} n{:04}", t, i));
      });
    }
    for (auto& w : writers) w.join();
  }  // closing the logger drains its queue
  const std::string text = read_file(current());
  EXPECT_EQ(count_lines(text), 2000u);
  for (int t = 0; t < 4; ++t) {
    size_t previous = 0;
    for (int i = 0; i < 500; ++i) {
      // Order is checked within each thread only, as lines of different threads may interleave.
      // The padding keeps searches exact: without it, "n1" would also match "n10".
      size_t at = text.find(fmt::format("w{} n{:04}", t, i));
      ASSERT_NE(at, std::string::npos);
      EXPECT_GT(at + 1, previous);
      previous = at;
    }
  }
}

TEST_F(FileLoggerTest, BufferedLinesReachTheFileWithoutAnExplicitFlush) {
  auto logger = make("trace");
  logger->write(LogLevel::Info, "t", "f.cpp", 1, "soon on disk");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Stops as soon as text appears; the deadline merely keeps a missing background flush from
  // hanging the test.
  while (read_file(current()).empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(read_file(current()).find("soon on disk"), std::string::npos);
}

// The process set-up reads its filter from the environment once and puts the
// file in the service's log folder; plain spdlog calls land there too.
TEST(ProcessLogger, SetUpOnceWithTheEnvironmentFilter) {
  const test_support::TempHome temp_home("zev-home");
  const fs::path& home = temp_home.path();
  // Both the home folder and the level must be in place before setup_logging runs, since it takes
  // its filter from the environment once.
  const test_support::ScopedEnv level("SPDLOG_LEVEL", "info");

  config::setup_logging("service", false);
  // The second call must change nothing, which the missing "other" folder confirms below.
  config::setup_logging("other", true);
  ZEV_DEBUG(kLogConfig, "config debug line");
  ZEV_INFO(kLogConfig, "config info line");
  spdlog::debug("plain debug line");
  spdlog::info("plain info line");
  ASSERT_NE(process_logger(), nullptr);
  process_logger()->flush();

  const fs::path exe = fs::read_symlink("/proc/self/exe");
  const fs::path folder = home / "Library" / "Logs" / "Amberlyn";
  const std::string text = read_file(folder / "service" / (exe.filename().string() + "_rCURRENT.log"));
  EXPECT_FALSE(fs::exists(folder / "other"));
  // Both debug messages contain "debug line", so this one search covers the macro and the plain
  // spdlog call.
  EXPECT_EQ(text.find("debug line"), std::string::npos) << text;
  EXPECT_NE(text.find("INFO [libs/zev_common/tests/logger_test.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find("config info line"), std::string::npos) << text;
  EXPECT_NE(text.find("plain info line"), std::string::npos) << text;
}

}  // namespace
}  // namespace zev_common
