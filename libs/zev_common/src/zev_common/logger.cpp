/*
 * Writes filtered log lines through spdlog into a current file that is renamed to a numbered one
 * when it grows too large or the local day changes. A line passes the process-wide level check and
 * the target's level, goes to the sink directly or through a queue, and meets the message
 * expression there. The sink formats and writes it, and after a rotation asks the cleaner thread
 * to delete old files. A second thread flushes at intervals. Shutdown order matters, because the
 * flusher uses the loggers and the sink refers to the cleaner.
 */
#include "zev_common/logger.h"


#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>


namespace zev_common {

namespace fs = std::filesystem;

namespace {

spdlog::level::level_enum to_spdlog(LogLevel level) {
  switch (level) {
    case LogLevel::Off: return spdlog::level::off;
    case LogLevel::Error: return spdlog::level::err;
    case LogLevel::Warn: return spdlog::level::warn;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Trace: return spdlog::level::trace;
  }
  return spdlog::level::off;
}

// The default branch covers err and also critical, which plain spdlog calls can use but LogLevel
// does not have.
std::string_view spdlog_level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    default: return "ERROR";
  }
}

// "[2024-05-01 09:30:15.123456 +02:00] WARN [src/file.cpp:42] message"
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    using namespace std::chrono;
    const auto since_epoch = msg.time.time_since_epoch();
    const auto secs = duration_cast<seconds>(since_epoch);
    const auto micros = duration_cast<microseconds>(since_epoch - secs).count();
    // Local time is worked out once per second of log time and reused for the lines that share it;
    // just the microseconds differ between them. The cache is unguarded, so a formatter must be
    // used by one thread at a time, which the sink's lock ensures.
    if (secs.count() != cached_second_) {
      cached_second_ = secs.count();
      std::time_t t = static_cast<std::time_t>(cached_second_);
      std::tm tm{};
      localtime_r(&t, &tm);
      long offset = tm.tm_gmtoff;
      // The sign is taken off before dividing so that both parts come out positive: an offset of
      // -12600 seconds gives "-", 3 hours and 1800 / 60 = 30 minutes, hence "-03:30".
      char sign = offset < 0 ? '-' : '+';
      if (offset < 0) offset = -offset;
      char head[64];
      std::strftime(head, sizeof head, "%Y-%m-%d %H:%M:%S", &tm);
      cached_head_ = head;
      cached_zone_ = fmt::format("{}{:02}:{:02}", sign, offset / 3600, (offset % 3600) / 60);
    }
    const char* file = msg.source.filename;
    fmt::format_to(std::back_inserter(dest), "[{}.{:06} {}] {} [{}:{}] ", cached_head_, micros, cached_zone_,
                   spdlog_level_name(msg.level), (file && *file) ? file : "<unnamed>",
                   msg.source.line > 0 ? msg.source.line : 0);
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
    dest.push_back('\n');
  }

  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }

 private:
  long long cached_second_ = -1;
  std::string cached_head_;
  std::string cached_zone_;
};

// A number that differs for each local calendar day: 2024-05-01 has tm_year 124 and tm_yday 121,
// giving 124121. The day of the year stays below 1000, so years cannot collide.
int local_day(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_year * 1000 + tm.tm_yday;
}

// Reads the number out of a rotated file's name, or gives none for other files. With base name
// "zev", "zev_r00012.log" yields 12, while "zev_rCURRENT.log" fails at its first letter, which
// keeps the current file out of the cleaner's list.
std::optional<uint64_t> rotated_number(const std::string& file_name, const std::string& base_name) {
  const std::string prefix = base_name + "_r";
  if (!file_name.starts_with(prefix) || !file_name.ends_with(".log")) return std::nullopt;
  std::string_view digits(file_name);
  // The prefix ends in "r", a letter ".log" does not contain, so the two cannot overlap and the
  // subtraction cannot wrap below zero.
  digits = digits.substr(prefix.size(), digits.size() - prefix.size() - 4);
  // Five is the width that rotate() pads to, and 18 digits still fit 64 bits without overflow.
  if (digits.size() < 5 || digits.size() > 18) return std::nullopt;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

std::vector<std::pair<uint64_t, fs::path>> rotated_files(const fs::path& folder, const std::string& base_name) {
  std::vector<std::pair<uint64_t, fs::path>> found;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list instead of an exception.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (auto n = rotated_number(entry.path().filename().string(), base_name)) found.emplace_back(*n, entry.path());
  }
  // Sorting by number and not by name keeps 100000 after 99999, so the front is the oldest and the
  // back the highest number.
  std::sort(found.begin(), found.end());
  return found;
}

// Deletes the oldest numbered files whenever the sink reports a rotation.
class Cleaner {
 public:
  // The thread starts in the initializer list and uses the other members at once, so thread_ must
  // stay the last member declared.
  Cleaner(fs::path folder, std::string base_name, size_t keep)
      : folder_(std::move(folder)), base_name_(std::move(base_name)), keep_(keep), thread_([this] { run(); }) {}
  // Requests still open are served before the thread ends, since run() returns just when nothing
  // is pending.
  ~Cleaner() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void request() {
    {
      std::lock_guard lock(mutex_);
      ++requested_;
    }
    cv_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return done_ == requested_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      cv_.wait(lock, [&] { return stopping_ || done_ != requested_; });
      if (done_ == requested_ && stopping_) return;
      // The count is noted before the folder is read. A request that arrives during the deletion
      // leaves done_ behind requested_ and causes another pass, while several earlier requests are
      // served by one.
      uint64_t target = requested_;
      // Files are listed and deleted without the lock, so a logging thread that calls request()
      // does not wait for the disk.
      lock.unlock();
      auto files = rotated_files(folder_, base_name_);
      if (files.size() > keep_) {
        std::error_code ec;
        // Adding keep_ to i avoids an unsigned subtraction. With 5 files and keep_ 3, the indexes
        // 0 and 1 are removed. A file that cannot be removed is skipped and is tried again after a
        // later rotation.
        for (size_t i = 0; i + keep_ < files.size(); ++i) fs::remove(files[i].second, ec);
      }
      lock.lock();
      done_ = target;
      cv_.notify_all();
    }
  }

  fs::path folder_;
  std::string base_name_;
  size_t keep_;
  std::mutex mutex_;
  std::condition_variable cv_;
  // Running totals guarded by mutex_; the cleaner is idle when they are equal.
  uint64_t requested_ = 0;
  uint64_t done_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

// Owns the current log file. The spdlog base class holds its mutex around sink_it_ and flush_, so
// the fields here need no lock of their own. open() must succeed before lines are written,
// otherwise they are dropped.
class RotatingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  RotatingSink(const LoggerSettings& settings, std::optional<LogFilter> message_filter, Cleaner& cleaner)
      : folder_(settings.folder),
        base_name_(settings.base_name),
        max_size_(settings.max_file_size),
        message_filter_(std::move(message_filter)),
        cleaner_(cleaner) {
    formatter_ = std::make_unique<LineFormatter>();
    auto files = rotated_files(folder_, base_name_);
    // Numbering goes on after the highest file present, so a restart does not rename over an older
    // log.
    next_number_ = files.empty() ? 0 : files.back().first + 1;
  }
  ~RotatingSink() override {
    if (file_) std::fclose(file_);
  }

  // Log lines may name peers, addresses and settings: the files are the user's alone.
  static std::FILE* open_log_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "ab");
    if (!file) ::close(fd);
    return file;
  }

  Status open() {
    current_ = folder_ / (base_name_ + "_rCURRENT.log");
    file_ = open_log_file(current_);
    if (!file_) return fail(ErrorKind::Other, fmt::format("cannot open {}", current_.string()));
    struct stat st {};
    // A file left by an earlier run is continued. Its size counts toward the limit, and its last
    // write time stands for its day, so a file from yesterday is rotated at the first new line.
    if (::fstat(fileno(file_), &st) == 0 && st.st_size > 0) {
      size_ = static_cast<uint64_t>(st.st_size);
      started_day_ = local_day(st.st_mtime);
    }
    return {};
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (!file_) return;
    // Filtering here also covers lines from the plain spdlog logger, which do not pass through
    // FileLogger::write. A rejected line cannot trigger a rotation either.
    if (message_filter_ && !message_filter_->message_passes({msg.payload.data(), msg.payload.size()})) return;
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    const int day = local_day(std::chrono::system_clock::to_time_t(msg.time));
    // With a limit of 100 bytes and 80 in the file, a 20-byte line still fits, and a 21-byte line
    // rotates first. An empty file is not rotated, so a line longer than the limit gets written
    // whole into a fresh file.
    if (size_ > 0 && (size_ + line.size() > max_size_ || (started_day_ && *started_day_ != day))) rotate();
    // rotate() may have failed to open a new file.
    if (!file_) return;
    if (size_ == 0) started_day_ = day;
    std::fwrite(line.data(), 1, line.size(), file_);
    size_ += line.size();
  }

  void flush_() override {
    if (file_) std::fflush(file_);
  }

 private:
  void rotate() {
    std::fclose(file_);
    file_ = nullptr;
    const fs::path numbered = folder_ / fmt::format("{}_r{:05}.log", base_name_, next_number_);
    std::error_code ec;
    fs::rename(current_, numbered, ec);
    // The number is used up and the cleaner woken just when a numbered file was really made.
    if (!ec) {
      ++next_number_;
      cleaner_.request();
    }
    // A failed rename keeps the current file and its lines: it grows past the
    // limit, and the next rotation is tried after another full file's worth.
    file_ = open_log_file(current_);
    size_ = 0;
    started_day_.reset();
    // Reported once per sink, so that a lasting failure does not add a line at each attempt.
    if (ec && file_ && !rotation_failure_logged_) {
      rotation_failure_logged_ = true;
      write_own_line(fmt::format("cannot rotate {} to {}: {}", current_.string(), numbered.string(), ec.message()));
    }
  }

  // The sink's lock is held here, so the line cannot go through the logger.
  void write_own_line(const std::string& text) {
    const spdlog::details::log_msg msg(spdlog::source_loc{__FILE__, __LINE__, ""}, spdlog::string_view_t{},
                                       spdlog::level::warn, text);
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    std::fwrite(line.data(), 1, line.size(), file_);
    size_ += line.size();
    // sink_it_ sets the day just for an empty file, and this line makes it non-empty, so the day
    // has to be recorded here for the daily rotation to work.
    started_day_ = local_day(std::chrono::system_clock::to_time_t(msg.time));
  }

  fs::path folder_;
  std::string base_name_;
  uint64_t max_size_;
  std::optional<LogFilter> message_filter_;
  Cleaner& cleaner_;
  fs::path current_;
  std::FILE* file_ = nullptr;
  uint64_t size_ = 0;
  std::optional<int> started_day_;
  uint64_t next_number_ = 0;
  bool rotation_failure_logged_ = false;
};

// A copy of the logger's most verbose level, so that log_enabled can refuse most disabled lines
// without touching the shared pointer.
std::atomic<LogLevel> g_max_level{LogLevel::Off};
std::atomic<std::shared_ptr<FileLogger>> g_logger;

}  // namespace

struct FileLogger::State {
  std::unique_ptr<Cleaner> cleaner;
  // Stays null when the logger is synchronous.
  std::shared_ptr<spdlog::details::thread_pool> pool;
  std::shared_ptr<spdlog::logger> default_logger;  // for plain spdlog calls
  // Guards stopping, which ends the flusher thread.
  std::mutex flush_mutex;
  std::condition_variable flush_cv;
  bool stopping = false;
  std::thread flusher;
};

// The placeholders are matched by position: the sixth and seventh targets are held to error, the
// other six to warn, and everything else logs from debug up.
std::string default_log_filter() {
  return fmt::format("debug,{}=warn,{}=warn,{}=warn,{}=warn,{}=warn,{}=error,{}=error,{}=warn", kLogHttpClient,
                     kLogHttpConnect, kLogTls, kLogWebrtcSctp, kLogWebrtcStack, kLogIceAgent, kLogPeerConnection,
                     kLogDisplayClient);
}

Result<std::shared_ptr<FileLogger>> FileLogger::create(const LoggerSettings& settings, LogFilter filter,
                                                        bool asynchronous) {
  std::error_code ec;
  fs::create_directories(settings.folder, ec);
  if (ec) return fail(ErrorKind::Other, fmt::format("cannot create {}: {}", settings.folder.string(), ec.message()));

  std::shared_ptr<FileLogger> self(new FileLogger());
  self->filter_ = std::move(filter);
  self->state_ = std::make_unique<State>();
  State& state = *self->state_;
  state.cleaner = std::make_unique<Cleaner>(settings.folder, settings.base_name, settings.kept_rotated_files);
  std::optional<LogFilter> message_filter;
  // The sink gets a copy just when there is an expression to test, and uses nothing else of the
  // filter.
  if (self->filter_.has_message_filter()) message_filter = self->filter_;
  auto sink = std::make_shared<RotatingSink>(settings, std::move(message_filter), *state.cleaner);
  if (auto opened = sink->open(); !opened) return std::unexpected(opened.error());

  if (asynchronous) {
    // One worker thread writes the queued lines in order. With the block policy a full queue makes
    // the caller wait instead of losing lines.
    state.pool = std::make_shared<spdlog::details::thread_pool>(settings.async_queue_slots, 1);
    self->logger_ = std::make_shared<spdlog::async_logger>("zev", sink, state.pool,
                                                           spdlog::async_overflow_policy::block);
    state.default_logger = std::make_shared<spdlog::async_logger>("", sink, state.pool,
                                                                  spdlog::async_overflow_policy::block);
  } else {
    self->logger_ = std::make_shared<spdlog::logger>("zev", sink);
    state.default_logger = std::make_shared<spdlog::logger>("", sink);
  }
  // write() has already applied the level of the target, so spdlog must not filter again. Plain
  // spdlog calls carry no target, so their logger gets the level for an empty one.
  self->logger_->set_level(spdlog::level::trace);
  state.default_logger->set_level(to_spdlog(self->filter_.level_for("")));

  // Started last, because it uses both loggers. It captures a raw pointer, as a shared one would
  // keep the FileLogger alive and its destructor would not run.
  state.flusher = std::thread([raw = self.get(), interval = settings.flush_interval] {
    State& s = *raw->state_;
    std::unique_lock lock(s.flush_mutex);
    // wait_for gives false when the interval passes, which leads to a flush, and true once
    // stopping is set. The lock is released while flushing, so the destructor need not wait for
    // the disk to set the flag.
    while (!s.flush_cv.wait_for(lock, interval, [&] { return s.stopping; })) {
      lock.unlock();
      raw->flush();
      lock.lock();
    }
  });
  return self;
}

// Also runs when create() fails to open the file; the flusher and the loggers do not exist then,
// hence the checks.
FileLogger::~FileLogger() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->flush_mutex);
    state_->stopping = true;
  }
  state_->flush_cv.notify_all();
  // The flusher calls flush() on this object, so it must have ended before the loggers are
  // released.
  if (state_->flusher.joinable()) state_->flusher.join();
  if (logger_) logger_->flush();
  if (state_->default_logger) state_->default_logger->flush();
  // Queued lines hold the loggers; the pool drains them before its threads end.
  logger_.reset();
  state_->default_logger.reset();
  state_->pool.reset();
  // Released after the pool, because lines drained from the queue can still rotate the file and
  // call the cleaner.
  state_->cleaner.reset();
}

// The text is copied into the queue but the file pointer is not, so file must outlive the call, as
// a __FILE__ literal does. The target serves just for filtering and does not appear in the line.
void FileLogger::write(LogLevel level, std::string_view target, const char* file, int line,
                       std::string_view message) {
  if (!enabled(level, target)) return;
  logger_->log(spdlog::source_loc{file, line, nullptr}, to_spdlog(level),
               spdlog::string_view_t(message.data(), message.size()));
}

std::shared_ptr<spdlog::logger> FileLogger::plain_spdlog_logger() const { return state_->default_logger; }

void FileLogger::flush() {
  logger_->flush();
  if (state_->default_logger) state_->default_logger->flush();
}

void FileLogger::wait_for_cleanup() {
  flush();
  state_->cleaner->wait_idle();
}

// The two stores are separate steps, so for a moment they may not match. Lines are still judged by
// the logger's own filter in log_enabled and write().
void set_process_logger(std::shared_ptr<FileLogger> logger) {
  g_max_level.store(logger ? logger->filter().max_level() : LogLevel::Off);
  g_logger.store(std::move(logger));
}

std::shared_ptr<FileLogger> process_logger() { return g_logger.load(); }

namespace detail {

bool log_enabled(LogLevel level, std::string_view target) noexcept {
  // Relaxed order is enough, since this is a quick refusal and the logger decides afterwards. Off
  // needs its own test because as the lowest value it would pass the comparison.
  if (level == LogLevel::Off || level > g_max_level.load(std::memory_order_relaxed)) return false;
  auto logger = g_logger.load();
  return logger && logger->enabled(level, target);
}

void log_write(LogLevel level, std::string_view target, const char* file, int line, std::string_view message) {
  // The local shared pointer keeps the logger alive until the write returns, even if another
  // thread replaces it meanwhile.
  if (auto logger = g_logger.load()) logger->write(level, target, file, line, message);
}

}  // namespace detail

}  // namespace zev_common
