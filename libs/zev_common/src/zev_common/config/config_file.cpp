#include "zev_common/config/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "zev_common/config/toml_writer.h"
#include "zev_common/lib/unique_fd.h"
#include "zev_common/logger.h"
#include "zev_common/utf8_text.h"

namespace zev_common::config {
namespace {

// A number per thread, unique among the threads of the process.
uint64_t thread_number() {
  static std::atomic<uint64_t> next{1};
  thread_local const uint64_t number = next.fetch_add(1);
  return number;
}

std::string time_part(uint64_t attempt) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return std::to_string(attempt);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return std::to_string(nanos);
}

std::filesystem::path temporary_path(const std::filesystem::path& target, uint64_t attempt) {
  auto path = target;
  path.replace_extension(
      fmt::format("{}_ThreadId({})_{}", getpid(), thread_number(), time_part(attempt)));
  return path;
}

Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ErrorKind::Other, std::string(kFailedWriteFile));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The TOML reader recurses once per part of a dotted key or table header and
// once per level of nested arrays and inline tables; a file with tens of
// thousands of them overflows the stack. The store writes two levels at most.
constexpr std::size_t kMaxKeyParts = 128;
constexpr std::size_t kMaxNesting = 128;

// Copies of unusable files kept beside the file: "<file>.bak", "<file>.bak.1", ...
constexpr int kKeptCopies = 10;

// Whether the text stays within both caps. Strings and comments are skipped,
// so dots and brackets inside them do not count.
bool within_depth_limits(std::string_view text) {
  std::size_t nesting = 0;
  std::size_t key_parts = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      const std::string_view quote = text.substr(i, 3) == std::string(3, c) ? text.substr(i, 3)
                                                                              : text.substr(i, 1);
      std::size_t end = i + quote.size();
      while (end < text.size() && text.substr(end, quote.size()) != quote) {
        end += (c == '"' && text[end] == '\\') ? 2 : 1;
      }
      i = end + quote.size() - 1;
      continue;
    }
    if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
      continue;
    }
    switch (c) {
      case '.':
        if (++key_parts > kMaxKeyParts) return false;
        break;
      case '[':
      case '{':
        if (++nesting > kMaxNesting) return false;
        key_parts = 1;
        break;
      case ']':
      case '}':
        if (nesting > 0) --nesting;
        key_parts = 1;
        break;
      case '=':
      case ',':
      case '\n':
        key_parts = 1;
        break;
      default:
        break;
    }
  }
  return true;
}

// The writer spells the tables below the root as [section] headers, and every
// table or array inside a value as an inline one, never as a dotted key; what
// the text held as parts of a dotted key can thus come back as headers of more
// parts or as levels of nesting: 128 parts inside an inline table in an array
// would be written as 129 levels. A file whose written form would pass a cap is
// refused at load, so that whatever loads is also read back after the next
// store. `nesting` counts the arrays and inline tables around `node`.
bool written_value_within_caps(const toml::node& node, std::size_t nesting) {
  if (!node.is_table() && !node.is_array()) return true;
  if (nesting > kMaxNesting) return false;
  if (const auto* table = node.as_table()) {
    for (const auto& [key, value] : *table) {
      if (!written_value_within_caps(value, nesting + 1)) return false;
    }
    return true;
  }
  for (const auto& element : *node.as_array()) {
    if (!written_value_within_caps(element, nesting + 1)) return false;
  }
  return true;
}

// `header_parts` is the number of parts of the section's header.
bool written_section_within_caps(const toml::table& section, std::size_t header_parts) {
  for (const auto& [key, value] : section) {
    if (const auto* table = value.as_table()) {
      if (header_parts + 1 > kMaxKeyParts) return false;
      if (!written_section_within_caps(*table, header_parts + 1)) return false;
    } else if (!written_value_within_caps(value, 1)) {
      return false;
    }
  }
  return true;
}

}  // namespace

namespace {

// Opens `path` for reading only when it is a regular file of at most
// kMaxConfigFileSize bytes, without following a link in its place and without
// waiting on a FIFO or device, and reads it whole.
Result<std::string> read_regular_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return fail(ErrorKind::NotFound, std::string(kFailedLoadFile));
    return fail(ErrorKind::Other, std::string(kFailedLoadFile));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxConfigFileSize)) {
    ::close(fd);
    return fail(ErrorKind::Other, std::string(kFailedReadFile));
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return fail(ErrorKind::Other, std::string(kFailedReadFile));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxConfigFileSize) {  // it grew while being read
      ::close(fd);
      return fail(ErrorKind::Other, std::string(kFailedReadFile));
    }
  }
  ::close(fd);
  return text;
}

// "<pid>_ThreadId(<n>)_<digits>": the extension a writer gives its temporary
// file. The pid of the writer, when `extension` is one.
std::optional<pid_t> temporary_writer(std::string_view extension) {
  const auto digits = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const size_t first = extension.find('_');
  if (first == std::string_view::npos || !digits(extension.substr(0, first))) return std::nullopt;
  std::string_view rest = extension.substr(first + 1);
  if (!rest.starts_with("ThreadId(")) return std::nullopt;
  rest.remove_prefix(9);
  const size_t close = rest.find(")_");
  if (close == std::string_view::npos || !digits(rest.substr(0, close)) || !digits(rest.substr(close + 2))) {
    return std::nullopt;
  }
  pid_t pid = 0;
  for (const char c : extension.substr(0, first)) {
    if (pid > (std::numeric_limits<pid_t>::max() - 9) / 10) return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

}  // namespace

void remove_stale_temporaries(const std::filesystem::path& target) {
  const std::string prefix = std::filesystem::path(target).replace_extension().filename().native() + ".";
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(target.parent_path(), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!name.starts_with(prefix)) continue;
    const auto writer = temporary_writer(std::string_view(name).substr(prefix.size()));
    // A writer that still runs may be about to rename its file into place.
    if (!writer || *writer <= 0 || ::kill(*writer, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    ::unlink(it->path().c_str());
  }
}

namespace {

// Once per file and process: what a crashed writer left is gone after the
// first load, and later ones need not look again.
void remove_stale_temporaries_once(const std::filesystem::path& path) {
  // Never destroyed: a thread that still loads a file while the process exits
  // would otherwise find them gone.
  static auto* const mutex = new std::mutex;
  static auto* const done = new std::set<std::filesystem::path>;
  {
    const std::lock_guard lock(*mutex);
    if (!done->insert(path).second) return;
  }
  remove_stale_temporaries(path);
}

}  // namespace

Result<std::string> read_config_text(const std::filesystem::path& path) {
  remove_stale_temporaries_once(path);
  auto text = read_regular_file(path);
  if (!text) return text;
  if (!is_valid_utf8(*text)) return fail(ErrorKind::InvalidData, std::string(kFailedReadFile));
  return text;
}

Result<toml::table> parse_config_toml(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!within_depth_limits(text)) return fail(ErrorKind::InvalidData, std::string(kBadTomlData));
  try {
    toml::table table = toml::parse(text);
    if (!written_section_within_caps(table, 0)) {
      return fail(ErrorKind::InvalidData, std::string(kBadTomlData));
    }
    return table;
  } catch (const toml::parse_error&) {
    return fail(ErrorKind::InvalidData, std::string(kBadTomlData));
  }
}

Result<toml::table> read_config_toml(const std::filesystem::path& path) {
  auto text = read_config_text(path);
  if (!text) return std::unexpected(text.error());
  return parse_config_toml(*text);
}

std::string toml_text_or_empty(const toml::node* node) {
  if (node && node->is_string()) return node->as_string()->get();
  return {};
}

void log_load_failure(const std::filesystem::path& path, const Error& error) {
  ZEV_ERROR(kLogConfig, "Failed to load config '{}': {}", path.string(), error.message);
}

void keep_unreadable_file_aside(const std::filesystem::path& path, std::string_view reason) {
  const auto read = read_regular_file(path);
  if (!read) return;
  const std::string& content = *read;
  // A kept copy is never replaced: it may be all that is left of what an
  // earlier broken file held. Past the last slot the file is not kept.
  std::filesystem::path aside;
  for (int slot = 0; slot < kKeptCopies && aside.empty(); ++slot) {
    std::filesystem::path candidate = path.native() + ".bak";
    if (slot > 0) candidate += "." + std::to_string(slot);
    const auto previous = read_regular_file(candidate);
    if (!previous) {
      std::error_code ec;
      if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) aside = candidate;
      continue;
    }
    if (*previous == content) return;  // already kept
  }
  if (aside.empty()) {
    ZEV_ERROR(kLogConfig, "Failed to keep unreadable config '{}' aside: {} copies kept already",
              path.string(), kKeptCopies);
    return;
  }
  if (auto written = write_config_file(aside, content); !written) {
    ZEV_ERROR(kLogConfig, "Failed to keep unreadable config '{}' aside: {}", path.string(),
              written.error().message);
    return;
  }
  ZEV_ERROR(kLogConfig, "Kept unreadable config '{}' ({}) as '{}'", path.string(), reason,
            aside.string());
}

void report_dropped_entries(const std::filesystem::path& path, const DroppedEntries& dropped) {
  for (const auto& entry : dropped) {
    ZEV_WARN(kLogConfig, "{} in '{}' is not {}; ignored", entry.name, path.string(), entry.kind);
  }
  if (!dropped.empty()) keep_unreadable_file_aside(path, "entries of the wrong type");
}

Status check_config_folder(const std::filesystem::path& folder) {
  // The folder (wherever a link in its place leads) must be this user's: a
  // folder of someone else's would let them read or replace what is stored.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return fail(ErrorKind::PermissionDenied, std::string(kFolderNotOwned) + ": " + folder.string());
  }
  return {};
}

Status replace_config_file(const std::filesystem::path& temporary,
                           const std::filesystem::path& target) {
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return fail(ErrorKind::Other, std::string(kFailedWriteFile));
  }
  return {};
}

namespace {

// The folder below HOME, as its components, when `folder` lies there.
std::optional<std::vector<std::string>> components_below_home(const std::filesystem::path& folder) {
  const auto home = home_folder();
  if (!home || !home->is_absolute() || !folder.is_absolute()) return std::nullopt;
  const auto relative = folder.lexically_normal().lexically_relative(home->lexically_normal());
  if (relative.empty()) return std::nullopt;
  std::vector<std::string> parts;
  for (const auto& part : relative) {
    const std::string name = part.native();
    if (name.empty() || name == ".") continue;
    if (name == "..") return std::nullopt;
    parts.push_back(name);
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

// Opens the folder of a configuration file, making what is missing, and
// checks that it is this user's. Below HOME each folder is made and opened
// relative to the one above without following a link: HOME may lie in a tree
// that another user controls, and a link of theirs there would lead a root
// process into any folder of root's. A link counts only when it and the folder
// holding it are this user's own, which no one else can have put there.
Result<UniqueFd> open_config_folder(const std::filesystem::path& folder) {
  const auto not_owned = [](const std::filesystem::path& path) {
    return fail(ErrorKind::PermissionDenied, std::string(kFolderNotOwned) + ": " + path.string());
  };
  const uid_t euid = ::geteuid();
  UniqueFd fd;
  if (const auto parts = components_below_home(folder)) {
    const auto home = *home_folder();
    std::error_code ec;
    std::filesystem::create_directories(home, ec);
    fd.reset(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return fail(ErrorKind::Other, std::string(kFailedCreateDirectory));
    std::filesystem::path reached = home;
    for (const auto& name : *parts) {
      reached /= name;
      if (::mkdirat(fd.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
        return fail(ErrorKind::Other, std::string(kFailedCreateDirectory));
      int next = ::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
        struct stat link {}, holder {};
        const bool own_link = ::fstatat(fd.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISLNK(link.st_mode) && link.st_uid == euid && ::fstat(fd.get(), &holder) == 0 &&
                              holder.st_uid == euid;
        if (!own_link) return not_owned(reached);
        next = ::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      }
      if (next < 0) return fail(ErrorKind::Other, std::string(kFailedCreateDirectory));
      fd.reset(next);
    }
  } else {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(ErrorKind::Other, std::string(kFailedCreateDirectory));
    fd.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return not_owned(folder);
  }
  // The folder itself, wherever an own link led, must be this user's: a folder
  // of someone else's would let them read or replace what is stored.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != euid) return not_owned(folder);
  return fd;
}

}  // namespace

Status write_config_file(const std::filesystem::path& target, std::string_view text) {
  if (target.empty() || !target.has_filename() || target == target.root_path() ||
      target.parent_path().empty()) {
    return fail(ErrorKind::InvalidInput,
                "Bad configuration directory: " + toml_basic_string(target.native()) +
                    " is a root or prefix");
  }
  auto folder = open_config_folder(target.parent_path());
  if (!folder) return std::unexpected(folder.error());
  const int folder_fd = folder->get();

  int fd = -1;
  std::string temporary;
  for (uint64_t attempt = 1;; ++attempt) {
    temporary = temporary_path(target, attempt).filename().native();
    // Exclusive creation without following links: a planted file or link
    // under the temporary name is never written through.
    fd = ::openat(folder_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) break;
    if (errno == EEXIST || errno == ELOOP) continue;
    if (errno == EINTR) continue;
    return fail(ErrorKind::Other, std::string(kFailedOpenFile));
  }
  if (::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return fail(ErrorKind::PermissionDenied, std::string(kFailedSetPermissions));
  }
  auto written = write_all(fd, text);
  if (written && ::fsync(fd) != 0) written = fail(ErrorKind::Other, std::string(kFailedWriteFile));
  if (::close(fd) != 0 && written) written = fail(ErrorKind::Other, std::string(kFailedWriteFile));
  if (!written) return written;
  if (::renameat(folder_fd, temporary.c_str(), folder_fd, target.filename().c_str()) != 0)
    return fail(ErrorKind::Other, std::string(kFailedWriteFile));
  return {};
}

Status store_config_file(std::string_view suffix, std::string_view text) {
  return write_config_file(config_file_path(suffix), text);
}

void store_config_file_logged(std::string_view suffix, std::string_view text) {
  if (auto stored = store_config_file(suffix, text); !stored) {
    ZEV_ERROR(kLogConfig, "Failed to store {} config: {}", suffix, stored.error().message);
  }
}

}  // namespace zev_common::config
