#pragma once
// A temporary HOME, a replaceable machine and a log capture for the
// configuration store tests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"
#include "zev_common/config/config.h"
#include "zev_common/config/config2.h"
#include "zev_common/config/local_config.h"
#include "zev_common/config/platform.h"
#include "zev_common/config/rendezvous_servers.h"
#include "zev_common/config/settings_maps.h"
#include "zev_common/logger.h"
#include "zev_common/password_security/password_security.h"

namespace zev_common::config::testing {

class FakePlatform final : public ConfigPlatform {
 public:
  std::mutex lock;
  std::optional<std::string> uuid = "6F1D2C3B-0000-4000-8000-00000000AB12";
  int uuid_calls = 0;
  std::optional<std::string> host = "Office Mac";
  std::vector<LinkAddress> links = {{"lo", {0, 0, 0, 0, 0, 0}},
                                    {"eth0", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}}};
  bool links_fail = false;
  std::optional<std::string> user = "root";
  std::optional<std::string> db_home;
  uint32_t euid = 501;
  int sleeps = 0;

  Result<std::string> platform_uuid() override {
    std::lock_guard guard(lock);
    ++uuid_calls;
    if (uuid) return *uuid;
    return fail(ErrorKind::NotFound, "no platform UUID");
  }
  Result<std::string> host_name() override {
    std::lock_guard guard(lock);
    if (host) return *host;
    return fail(ErrorKind::Other, "no host name");
  }
  Result<std::vector<LinkAddress>> link_addresses() override {
    std::lock_guard guard(lock);
    if (links_fail) return fail(ErrorKind::Other, "no interfaces");
    return links;
  }
  std::optional<std::string> effective_user_name() override { return user; }
  std::optional<std::string> user_database_home() override { return db_home; }
  uint32_t effective_uid() override { return euid; }
  void sleep_for(std::chrono::milliseconds) override {
    std::lock_guard guard(lock);
    ++sleeps;
  }
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline unsigned file_mode(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Identity of a file on disk: every store renames a new file over the target,
// so a rewrite changes the inode even within the clock's resolution.
struct FileStamp {
  ino_t inode = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

inline FileStamp stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Every test starts with an empty HOME, the built-in names, empty option maps,
// no loaded records and a fake machine.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_home_.emplace("amberlyn-config");
    home_ = temp_home_->path();
    platform_ = std::make_shared<FakePlatform>();
    set_config_platform(platform_);
    set_app_name("Amberlyn");
    reset_settings_maps();
    reset_all();
    LoggerSettings settings;
    settings.folder = home_ / "test-logs";
    settings.base_name = "config";
    auto logger = FileLogger::create(settings, parse_log_filter("debug").filter, false);
    ASSERT_TRUE(logger);
    logger_ = *logger;
    log_file_ = settings.folder / "config_rCURRENT.log";
    set_process_logger(logger_);
  }

  void TearDown() override {
    reset_all();
    set_process_logger(nullptr);
    set_config_platform(nullptr);
    set_app_name("Amberlyn");
    reset_settings_maps();
    temp_home_.reset();
  }

  // Drops every loaded record so the next use reads the files again, as a new
  // process would. Extended by the second part of the store.
  virtual void reset_all() {
    reset_config_state();
    reset_config2_state();
    LOCAL_CONFIG().reset();
    clear_server_latencies();
    password_security::reset_temporary_password();
  }

  std::filesystem::path main_file() const { return config_file_path(""); }

  // Log lines since the last clear_log(): "LEVEL message".
  std::vector<std::string> log_lines() {
    logger_->flush();
    std::vector<std::string> out;
    std::istringstream in(read_file(log_file_));
    for (std::string line; std::getline(in, line);) {
      // "[time] LEVEL [file:line] message"
      const auto level_at = line.find("] ") + 2;
      const auto level_end = line.find(' ', level_at);
      const auto message_at = line.find("] ", level_end) + 2;
      out.push_back(line.substr(level_at, level_end - level_at) + " " + line.substr(message_at));
    }
    return std::vector<std::string>(out.begin() + static_cast<long>(std::min(cleared_, out.size())),
                                    out.end());
  }
  void clear_log() {
    cleared_ = 0;
    cleared_ = log_lines().size();
  }
  // Lines of one level ("ERROR", "WARN", ...), message only.
  std::vector<std::string> logged(std::string_view level) {
    std::vector<std::string> out;
    for (auto& line : log_lines()) {
      if (line.starts_with(std::string(level) + " ")) out.push_back(line.substr(level.size() + 1));
    }
    return out;
  }
  int count_logged(std::string_view fragment) {
    int n = 0;
    for (auto& line : log_lines()) n += line.find(fragment) != std::string::npos;
    return n;
  }

  std::optional<test_support::TempHome> temp_home_;
  std::filesystem::path home_;
  std::shared_ptr<FakePlatform> platform_;
  std::shared_ptr<FileLogger> logger_;
  std::filesystem::path log_file_;
  std::size_t cleared_ = 0;
};

}  // namespace zev_common::config::testing
