#include "file_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common_sync.h"
#include "corvalis_core/test_interface.h"
#include "session_link.h"
#include "wire_api.h"
#include "wire_reply.h"
#include "zev_common/config/paths.h"

namespace corvalis_core {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;
template <class T>
using Result = std::expected<T, std::string>;

// Listing codes: directories below 3, drives 3, files from 4 on.
constexpr int kDir = 0, kDirLink = 1, kDrive = 3, kFile = 4, kFileLink = 5;

std::string sandbox_name(const std::string& peer_id) {
  std::string name;
  for (char c : peer_id) name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
  return name.empty() ? std::string("_") : name;
}

bool within(const fs::path& root, const fs::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) return true;  // a trailing separator
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

// One side of a transfer: this machine (paths as they are) or the peer (paths inside its sandbox,
// spelled in its own style).
struct Side {
  bool peer = false;
  bool windows = false;
  fs::path root;  // the sandbox, canonical; empty for this machine

  static Side local() { return Side{}; }
  static Side of_peer(const std::string& peer_id) {
    Side side{.peer = true, .windows = peer_is_windows(peer_id), .root = test::file_sandbox(peer_id)};
    std::error_code ec;
    side.root = fs::weakly_canonical(side.root, ec);
    return side;
  }

  std::string home() const {
    if (!peer) return zev_common::config::home_folder().value_or(fs::path("/")).string();
    return windows ? std::string("C:\\Users\\user") : root.string();
  }

  // The real path of `spelled`; refused when it leaves the sandbox by any means.
  Result<fs::path> real(std::string spelled) const {
    if (spelled.empty()) spelled = home();
    if (spelled.find('\0') != std::string::npos) return std::unexpected("Invalid path");
    if (!peer) return fs::path(spelled);
    std::vector<std::string> parts;
    std::string current;
    for (char c : spelled + "/") {
      if (c == '/' || (windows && c == '\\')) {
        if (current == "..") return std::unexpected("Path escapes the shared folder: " + spelled);
        if (!current.empty() && current != ".") parts.push_back(current);
        current.clear();
      } else {
        current += c;
      }
    }
    fs::path path;
    if (windows) {
      if (parts.empty() || parts[0].size() != 2 || parts[0][1] != ':') return std::unexpected("Invalid path: " + spelled);
      const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(parts[0][0])));
      if (drive != 'C' && drive != 'D') return std::unexpected("No such drive: " + parts[0]);
      path = root / std::string(1, drive);
      for (size_t i = 1; i < parts.size(); ++i) path /= parts[i];
    } else {
      if (spelled.front() != '/') return std::unexpected("Invalid path: " + spelled);
      path = "/";
      for (const auto& part : parts) path /= part;
      if (!within(root, path)) return std::unexpected("Path escapes the shared folder: " + spelled);
    }
    // Links are followed as far as the path exists: none may lead out.
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec || !within(root, resolved)) return std::unexpected("Path escapes the shared folder: " + spelled);
    return path;
  }

  std::string join(const std::string& base, const std::string& name) const {
    if (base.empty()) return name;
    const char sep = windows ? '\\' : '/';
    const char last = base.back();
    return last == '/' || (windows && last == '\\') ? base + name : base + sep + name;
  }
};

struct FileItem {
  std::string name;  // relative to the job's source, '/'-separated
  int type = kFile;
  int64_t size = 0;
  int64_t modified = 0;
};

Result<FileItem> stat_item(const fs::path& path, std::string name) {
  struct stat link_info {}, info {};
  if (::lstat(path.c_str(), &link_info) != 0) return std::unexpected(std::string(std::strerror(errno)));
  const bool is_link = S_ISLNK(link_info.st_mode);
  const bool followed = ::stat(path.c_str(), &info) == 0;
  if (!followed) info = link_info;
  FileItem item{.name = std::move(name), .type = kFile, .size = 0, .modified = info.st_mtim.tv_sec};
  if (S_ISDIR(info.st_mode)) {
    item.type = is_link ? kDirLink : kDir;
  } else {
    item.type = is_link ? kFileLink : kFile;
    item.size = info.st_size;
  }
  return item;
}

nlohmann::json item_json(const FileItem& item) {
  return {{"entry_type", item.type}, {"name", item.name}, {"size", item.size}, {"modified_time", item.modified}};
}

bool hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

Result<nlohmann::json> list_dir(const fs::path& real, const std::string& spelled, int32_t id, bool show_hidden) {
  std::error_code ec;
  nlohmann::json entries = nlohmann::json::array();
  for (fs::directory_iterator it(real, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!show_hidden && hidden(name)) continue;
    if (auto item = stat_item(it->path(), name)) entries.push_back(item_json(*item));
  }
  if (ec) return std::unexpected(ec.message());
  return nlohmann::json{{"id", id}, {"path", spelled}, {"entries", entries}};
}

// Every file below `real` (links as files, never followed), or `real` itself when it is a file.
Result<std::vector<FileItem>> files_below(const fs::path& real, bool show_hidden) {
  std::error_code ec;
  const auto status = fs::symlink_status(real, ec);
  if (ec) return std::unexpected(ec.message());
  if (!fs::is_directory(status)) {
    auto item = stat_item(real, "");
    if (!item) return std::unexpected(item.error());
    return std::vector<FileItem>{*item};
  }
  std::vector<FileItem> out;
  for (fs::recursive_directory_iterator it(real, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!show_hidden && hidden(name)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink() || !it->is_directory()) {
      if (auto item = stat_item(it->path(), it->path().lexically_relative(real).generic_string())) {
        if (it->is_symlink()) item->type = kFileLink;
        out.push_back(*item);
      }
    }
  }
  if (ec) return std::unexpected(ec.message());
  std::sort(out.begin(), out.end(), [](const FileItem& a, const FileItem& b) { return a.name < b.name; });
  return out;
}

std::string spelled_child(const Side& side, const std::string& base, const std::string& relative) {
  if (relative.empty()) return base;
  std::string rel = relative;
  if (side.windows) std::replace(rel.begin(), rel.end(), '/', '\\');
  return side.join(base, rel);
}

struct Job {
  int32_t id = 0;
  std::string session_id;
  std::string peer_id;
  bool download = false;  // the source is the peer
  std::string path;       // the source, spelled on its side
  std::string to;         // the destination, spelled on its side
  bool include_hidden = false;
  int32_t file_num = 0;   // where the job starts, then where it is
  // The part of file `file_num` that an earlier job to the same place wrote before it stopped;
  // the copy goes on from its end. Then the part this job leaves when it stops half-way.
  std::optional<fs::path> partial;

  std::mutex mutex;
  std::condition_variable wake;
  bool cancelled = false;
  bool finished = false;
  std::optional<bool> answer;        // the overwrite answer for the file waited on
  std::optional<bool> remembered;    // the answer for every later conflict
  int32_t waiting_file = -1;
  std::thread worker;
};

std::mutex g_jobs_mutex;
std::map<std::string, std::map<int32_t, std::shared_ptr<Job>>> g_jobs;  // by session, then id
std::map<std::string, std::vector<nlohmann::json>> g_last_jobs;         // by peer

// A part of a file left by a job that stopped half-way, for the job that takes its offer up.
struct KeptPartial {
  bool download = false;
  std::string path, to;
  int32_t file_num = 0;
  fs::path file;
};
std::map<std::string, std::vector<KeptPartial>> g_partials;  // by peer

void post(const std::string& session_id, const nlohmann::json& event) { post_session_event(session_id, event.dump()); }

void post_error(const std::string& session_id, int32_t id, const std::string& err, int32_t file_num) {
  post(session_id, {{"name", "job_error"}, {"id", std::to_string(id)}, {"err", err},
                    {"file_num", std::to_string(file_num)}});
}

std::shared_ptr<Job> find_job(const std::string& session_id, int32_t id) {
  std::lock_guard lock(g_jobs_mutex);
  auto s = g_jobs.find(session_id);
  if (s == g_jobs.end()) return nullptr;
  auto j = s->second.find(id);
  return j == s->second.end() ? nullptr : j->second;
}

std::optional<std::string> peer_of(const std::string& session_id) { return session_peer_id(session_id); }

// The kept part `partial`, opened to go on writing at its end, when it is still a plain file
// beside the target no longer than the source; -1 otherwise. `size` is its length. Positioned at
// its end rather than opened to append: the kernel refuses to copy into a file opened to append.
int open_partial(const fs::path& partial, const fs::path& to, int in, int64_t& size) {
  if (partial.parent_path() != to.parent_path()) return -1;
  const int out = ::open(partial.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (out < 0) return -1;
  struct stat kept {}, source {};
  if (::fstat(out, &kept) != 0 || !S_ISREG(kept.st_mode) || ::fstat(in, &source) != 0 ||
      kept.st_size > source.st_size || ::lseek(in, kept.st_size, SEEK_SET) != kept.st_size ||
      ::lseek(out, kept.st_size, SEEK_SET) != kept.st_size) {
    ::close(out);
    ::lseek(in, 0, SEEK_SET);
    return -1;
  }
  size = kept.st_size;
  return out;
}

// Moves a file's bytes from `in` to `out`, each at its own offset, one chunk a call. The kernel
// copies inside itself where it can (no pass through this process, and a file system that shares
// blocks copies none); where it cannot for this pair of files (another file system on an older
// kernel, a special file), the rest goes through a buffer of `chunk` bytes.
class ChunkCopier {
 public:
  // `steady`: every call moves at most `chunk` bytes (a pause follows each); otherwise the
  // kernel's calls grow while they stay short, since each call costs the file system an update
  // of the copy's times and a large file copied in small calls falls behind one copied whole,
  // while a call still ends soon enough for a cancellation and the progress to be timely.
  ChunkCopier(int in, int out, size_t chunk, bool steady)
      : in_(in), out_(out), chunk_(chunk), call_bytes_(chunk), steady_(steady) {}

  // The number of bytes copied, 0 at the end of `in`, -1 with errno set on an error.
  ssize_t next() {
    if (kernel_) {
      const auto start = Clock::now();
      const ssize_t n = ::copy_file_range(in_, nullptr, out_, nullptr, call_bytes_, 0);
      if (n > 0 || (n == 0 && copied_any_)) {
        copied_any_ = true;
        if (!steady_) adapt(Clock::now() - start, static_cast<size_t>(n));
        return n;
      }
      // A refusal after bytes moved is a real error. One before any did says the pair cannot be
      // copied this way; nothing at the very start may also be a file whose size the kernel does
      // not know (one of /proc's), so reading says whether it is empty.
      const bool refused =
          errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF;
      if (n < 0 && (copied_any_ || !refused)) return -1;
      kernel_ = false;
    }
    if (buffer_.empty()) buffer_.resize(chunk_);
    ssize_t n;
    do n = ::read(in_, buffer_.data(), buffer_.size());
    while (n < 0 && errno == EINTR);
    if (n <= 0) return n;
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = ::write(out_, buffer_.data() + written, static_cast<size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return -1;
      written += w;
    }
    return n;
  }

 private:
  static constexpr size_t kLargestCall = 64 << 20;
  static constexpr auto kShortCall = std::chrono::milliseconds(20);
  static constexpr auto kLongCall = std::chrono::milliseconds(100);

  void adapt(Clock::duration took, size_t moved) {
    if (took > kLongCall && call_bytes_ > chunk_) {
      call_bytes_ /= 2;
    } else if (took < kShortCall && moved == call_bytes_ && call_bytes_ < kLargestCall) {
      call_bytes_ *= 2;
    }
  }

  int in_, out_;
  size_t chunk_;
  size_t call_bytes_;  // what the next kernel call asks for
  bool steady_;
  bool kernel_ = true;
  bool copied_any_ = false;
  std::vector<char> buffer_;  // only once the kernel cannot copy
};

// Copies one file through a temporary name beside the target, created afresh without following
// links, or through the part an earlier job left (`resume`), from its end; the target is replaced
// only once the copy is whole. A copy cancelled half-way keeps its part and names it in `left`.
Result<void> copy_file(Job& job, const fs::path& from, const fs::path& to, int64_t& done,
                       const std::function<void()>& progress, const std::optional<fs::path>& resume,
                       std::optional<fs::path>& left) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  fs::path temp = to.parent_path() / ("." + to.filename().string() + ".part-" + std::to_string(job.id));
  int64_t kept = 0;
  int out = resume ? open_partial(*resume, to, in, kept) : -1;
  if (out >= 0) {
    temp = *resume;
    done += kept;
  } else {
    ::unlink(temp.c_str());
    out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  }
  if (out < 0) {
    const std::string err = std::strerror(errno);
    ::close(in);
    return std::unexpected(err);
  }
  const size_t chunk = std::max<size_t>(test::file_transfer_settings().chunk_bytes, 4096);
  ChunkCopier copier(in, out, chunk, test::file_transfer_settings().chunk_pause.count() > 0);
  Result<void> result;
  for (;;) {
    {
      std::lock_guard lock(job.mutex);
      if (job.cancelled) {
        result = std::unexpected(std::string("cancel"));
        break;
      }
    }
    const ssize_t n = copier.next();
    if (n < 0) {
      result = std::unexpected(std::string(std::strerror(errno)));
      break;
    }
    if (n == 0) break;
    done += n;
    progress();
    if (const auto pause = test::file_transfer_settings().chunk_pause; pause.count() > 0) {
      std::this_thread::sleep_for(pause);
    }
  }
  ::close(in);
  if (::close(out) != 0 && result) result = std::unexpected(std::string(std::strerror(errno)));
  if (result && ::rename(temp.c_str(), to.c_str()) != 0) result = std::unexpected(std::string(std::strerror(errno)));
  if (!result && result.error() == "cancel") {
    left = temp;
  } else if (!result) {
    ::unlink(temp.c_str());
  }
  return result;
}

bool same_content(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::FILE* fa = std::fopen(a.c_str(), "rb");
  std::FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa && fb;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  while (same) {
    const size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    const size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    same = na == nb && std::equal(ba.begin(), ba.begin() + static_cast<std::ptrdiff_t>(na), bb.begin());
    if (na == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

// Asks the UI whether to overwrite, and waits for the answer; none when cancelled.
std::optional<bool> ask_overwrite(Job& job, const std::string& read_path, bool identical, int32_t file_num) {
  {
    std::lock_guard lock(job.mutex);
    if (job.remembered) return job.remembered;
    job.answer.reset();
    job.waiting_file = file_num;
  }
  post(job.session_id, {{"name", "override_file_confirm"}, {"id", std::to_string(job.id)}, {"read_path", read_path},
                        {"is_identical", identical ? "true" : "false"}, {"file_num", std::to_string(file_num)},
                        {"is_upload", job.download ? "false" : "true"}});
  std::unique_lock lock(job.mutex);
  const bool answered = job.wake.wait_for(lock, test::file_transfer_settings().confirm_timeout,
                                          [&] { return job.cancelled || job.answer.has_value(); });
  job.waiting_file = -1;
  if (job.cancelled) return std::nullopt;
  // A question nobody answered in time is taken as Skip.
  return answered ? job.answer.value_or(false) : false;
}

void run_job(const std::shared_ptr<Job>& job) {
  const Side source = job->download ? Side::of_peer(job->peer_id) : Side::local();
  const Side target = job->download ? Side::local() : Side::of_peer(job->peer_id);
  auto fail = [&](const std::string& err, int32_t file_num) {
    {
      std::lock_guard lock(job->mutex);
      job->finished = true;
    }
    post_error(job->session_id, job->id, err, file_num);
  };
  auto from_root = source.real(job->path);
  if (!from_root) return fail(from_root.error(), job->file_num);
  auto to_root = target.real(job->to);
  if (!to_root) return fail(to_root.error(), job->file_num);
  auto files = files_below(*from_root, job->include_hidden);
  if (!files) return fail(files.error(), job->file_num);
  int64_t total = 0;
  for (const auto& f : *files) total += f.size;
  const auto num_entries = static_cast<int32_t>(files->size());
  if (job->download) {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& f : *files) entries.push_back(item_json(f));
    post(job->session_id, {{"name", "file_dir"}, {"is_local", "false"},
                           {"value", nlohmann::json{{"id", job->id}, {"path", job->path}, {"entries", entries}}.dump()}});
  } else {
    post(job->session_id, {{"name", "update_folder_files"},
                           {"info", nlohmann::json{{"id", job->id}, {"num_entries", num_entries},
                                                   {"total_size", static_cast<double>(total)}}.dump()}});
  }
  const auto started = Clock::now();
  auto last_report = started - std::chrono::hours(1);
  int64_t done = 0;
  int32_t skipped = 0;
  int32_t file_num = std::max<int32_t>(job->file_num, 0);
  auto speed = [&] {
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  };
  auto report = [&](bool force) {
    const auto now = Clock::now();
    if (!force && now - last_report < test::file_transfer_settings().progress_interval) return;
    last_report = now;
    post(job->session_id, {{"name", "job_progress"}, {"id", std::to_string(job->id)},
                           {"file_num", std::to_string(file_num)}, {"speed", std::to_string(speed())},
                           {"finished_size", std::to_string(done)}});
  };
  for (; file_num < num_entries; ++file_num) {
    {
      std::lock_guard lock(job->mutex);
      job->file_num = file_num;
      if (job->cancelled) return;
    }
    const FileItem& item = (*files)[static_cast<size_t>(file_num)];
    const std::string from_spelled = spelled_child(source, job->path, item.name);
    const std::string to_spelled = spelled_child(target, job->to, item.name);
    auto from = source.real(from_spelled);
    if (!from) return fail(from.error(), file_num);
    auto to = target.real(to_spelled);
    if (!to) return fail(to.error(), file_num);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(*to, ec))) {
      const auto overwrite = ask_overwrite(*job, to_spelled, same_content(*from, *to), file_num);
      {
        std::lock_guard lock(job->mutex);
        if (job->cancelled) return;
      }
      if (!overwrite.value_or(false)) {
        ++skipped;
        continue;
      }
    }
    std::optional<fs::path> resume;
    {
      std::lock_guard lock(job->mutex);
      resume = std::exchange(job->partial, std::nullopt);
    }
    std::optional<fs::path> left;
    auto copied = copy_file(*job, *from, *to, done, [&] { report(false); }, resume, left);
    if (left) {
      std::lock_guard lock(job->mutex);
      job->partial = left;
    }
    if (!copied) {
      if (copied.error() == "cancel") return;
      return fail(copied.error(), file_num);
    }
  }
  {
    std::lock_guard lock(job->mutex);
    if (job->cancelled) return;
    job->finished = true;
  }
  const int32_t last = std::max<int32_t>(num_entries - 1, 0);
  file_num = last;
  report(true);
  if (num_entries > 0 && skipped == num_entries) return post_error(job->session_id, job->id, "skipped", last);
  post(job->session_id, {{"name", "job_done"}, {"id", std::to_string(job->id)}, {"file_num", std::to_string(last)},
                         {"speed", std::to_string(speed())}});
}

void start_job(const std::shared_ptr<Job>& job) {
  std::lock_guard lock(job->mutex);
  if (job->worker.joinable() || job->cancelled) return;
  job->worker = std::thread([job] { run_job(job); });
}

std::shared_ptr<Job> add_job(const std::string& session_id, int32_t id, std::string path, std::string to,
                             int32_t file_num, bool include_hidden, bool download) {
  auto peer = peer_of(session_id);
  if (!peer) return nullptr;
  auto job = std::make_shared<Job>();
  job->id = id;
  job->session_id = session_id;
  job->peer_id = *peer;
  job->download = download;
  job->path = std::move(path);
  job->to = std::move(to);
  job->include_hidden = include_hidden;
  job->file_num = file_num;
  std::shared_ptr<Job> replaced;
  {
    std::lock_guard lock(g_jobs_mutex);
    auto& kept = g_partials[job->peer_id];
    auto match = std::ranges::find_if(kept, [&](const KeptPartial& k) {
      return k.download == download && k.path == job->path && k.to == job->to && k.file_num == file_num;
    });
    if (match != kept.end()) {
      job->partial = match->file;
      kept.erase(match);
    }
    replaced = std::exchange(g_jobs[session_id][id], job);
  }
  if (replaced) {
    {
      std::lock_guard lock(replaced->mutex);
      replaced->cancelled = true;
    }
    replaced->wake.notify_all();
    if (replaced->worker.joinable()) replaced->worker.join();
  }
  return job;
}

// One answer to a peer-side or local request about a single path.
void answer_action(const std::string& session_id, int32_t id, const Result<void>& result, int32_t file_num = 0) {
  if (result) {
    post(session_id, {{"name", "job_done"}, {"id", std::to_string(id)}, {"file_num", std::to_string(file_num)}});
  } else {
    post_error(session_id, id, result.error(), file_num);
  }
}

std::optional<Side> side_of(const std::string& session_id, bool remote) {
  if (!remote) return Side::local();
  auto peer = peer_of(session_id);
  if (!peer) return std::nullopt;
  return Side::of_peer(*peer);
}

}  // namespace

bool peer_is_windows(const std::string& peer_id) { return peer_id.find("windows") != std::string::npos; }

void file_transfer_connected(const std::string& session_id, const std::string& peer_id) {
  std::vector<nlohmann::json> offers;
  {
    std::lock_guard lock(g_jobs_mutex);
    offers = std::exchange(g_last_jobs[peer_id], {});
  }
  for (const auto& offer : offers) post(session_id, {{"name", "load_last_job"}, {"value", offer.dump()}});
}

namespace {

// Offers an unfinished job again on its peer's next connection, from the file it stopped in and,
// when it stopped inside one, from the part of it already written. `g_jobs_mutex` is not held;
// the job's worker has ended.
void keep_for_next_connection(const Job& job) {
  const std::string remote = job.download ? job.path : job.to;
  const std::string local = job.download ? job.to : job.path;
  nlohmann::json offer{{"id", job.id},         {"remote", remote},           {"to", local},
                       {"show_hidden", job.include_hidden}, {"file_num", job.file_num},
                       {"is_remote", job.download}};
  std::lock_guard lock(g_jobs_mutex);
  g_last_jobs[job.peer_id].push_back(std::move(offer));
  if (job.partial) {
    g_partials[job.peer_id].push_back({job.download, job.path, job.to, job.file_num, *job.partial});
  }
}

}  // namespace

void file_transfer_session_ended(const std::string& session_id) {
  std::map<int32_t, std::shared_ptr<Job>> jobs;
  {
    std::lock_guard lock(g_jobs_mutex);
    auto it = g_jobs.find(session_id);
    if (it == g_jobs.end()) return;
    jobs.swap(it->second);
    g_jobs.erase(it);
  }
  for (auto& [id, job] : jobs) {
    {
      std::lock_guard lock(job->mutex);
      job->cancelled = true;
    }
    job->wake.notify_all();
  }
  for (auto& [id, job] : jobs) {
    if (job->worker.joinable()) {
      // The last owner of a session may be one of its own jobs.
      if (job->worker.get_id() == std::this_thread::get_id()) {
        job->worker.detach();
        continue;
      }
      job->worker.join();
    }
    // A window closed during a transfer, or with a job it had not started yet, leaves the job
    // to the next connection rather than losing it.
    bool finished = false;
    {
      std::lock_guard lock(job->mutex);
      finished = job->finished;
    }
    if (!finished) keep_for_next_connection(*job);
  }
}

namespace test {

FileTransferSettings& file_transfer_settings() {
  // A person trying the window by hand (or a scenario driving it) can slow the simulated link
  // down, so that a transfer runs long enough to watch, cancel and resume.
  static FileTransferSettings settings = [] {
    FileTransferSettings s;
    if (const char* text = std::getenv("AMBERLYN_FILE_CHUNK_PAUSE_MS"); text != nullptr) {
      int ms = 0;
      const char* end = text + std::strlen(text);
      if (auto [at, ec] = std::from_chars(text, end, ms);
          ec == std::errc() && at == end && ms > 0 && ms <= 1000) {
        s.chunk_pause = std::chrono::milliseconds(ms);
      }
    }
    return s;
  }();
  return settings;
}

fs::path file_sandbox(const std::string& peer_id) {
  const fs::path root = zev_common::config::config_folder_path("file_sandbox") / sandbox_name(peer_id);
  std::error_code ec;
  if (peer_is_windows(peer_id)) {
    fs::create_directories(root / "C" / "Users" / "user", ec);
    fs::create_directories(root / "D", ec);
  } else {
    fs::create_directories(root, ec);
  }
  return root;
}

}  // namespace test

std::optional<std::string> transfer_common_sync(const std::string& key) {
  static std::atomic<int32_t> next_job_id{0};
  if (key == "transfer-job-id") return std::to_string(++next_job_id);
  return std::nullopt;
}

namespace api {

void session_get_platform(Reply<std::string> reply, SessionId sessionId, bool isRemote) {
  auto peer = peer_of(sessionId);
  if (!isRemote || !peer) return reply.ok("Linux");
  reply.ok(peer_is_windows(*peer) ? "Windows" : "Linux");
}

void session_read_local_dir_sync(Reply<std::string> reply, SessionId, std::string path, bool showHidden) {
  const Side side = Side::local();
  if (path.empty()) path = side.home();
  auto listing = list_dir(path, path, 0, showHidden);
  if (!listing) return reply.fail("READ_DIR", listing.error());
  reply.ok(listing->dump());
}

void session_read_remote_dir(Reply<Unit> reply, SessionId sessionId, std::string path, bool includeHidden) {
  reply.ok();
  auto side = side_of(sessionId, true);
  if (!side) return;
  const std::string spelled = path.empty() ? side->home() : path;
  if (side->windows && (spelled == "/" || spelled == "\\")) {
    nlohmann::json drives = nlohmann::json::array();
    for (const char* drive : {"C:", "D:"}) drives.push_back(item_json(FileItem{drive, kDrive, 0, 0}));
    nlohmann::json value{{"id", 0}, {"path", spelled}, {"entries", drives}};
    post(sessionId, {{"name", "file_dir"}, {"is_local", "false"}, {"value", value.dump()}});
    return;
  }
  auto real = side->real(spelled);
  auto listing = real ? list_dir(*real, spelled, 0, includeHidden) : Result<nlohmann::json>(std::unexpected(real.error()));
  if (!listing) return post_error(sessionId, 0, listing.error(), 0);
  post(sessionId, {{"name", "file_dir"}, {"is_local", "false"}, {"value", listing->dump()}});
}

static Result<nlohmann::json> empty_dirs(const Side& side, const std::string& spelled, bool include_hidden) {
  auto real = side.real(spelled);
  if (!real) return std::unexpected(real.error());
  nlohmann::json list = nlohmann::json::array();
  std::error_code ec;
  auto visit = [&](const fs::path& dir, const std::string& relative) {
    if (fs::is_empty(dir, ec) && !ec) {
      list.push_back({{"id", 0}, {"path", spelled_child(side, spelled, relative)}, {"entries", nlohmann::json::array()}});
    }
  };
  if (!fs::is_directory(fs::symlink_status(*real, ec))) return list;
  visit(*real, "");
  for (fs::recursive_directory_iterator it(*real, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!include_hidden && hidden(name)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_symlink() && it->is_directory()) visit(it->path(), it->path().lexically_relative(*real).generic_string());
  }
  if (ec) return std::unexpected(ec.message());
  return list;
}

void session_read_local_empty_dirs_recursive_sync(Reply<std::string> reply, SessionId, std::string path,
                                                  bool includeHidden) {
  auto list = empty_dirs(Side::local(), path, includeHidden);
  if (!list) return reply.fail("READ_DIR", list.error());
  reply.ok(list->dump());
}

void session_read_remote_empty_dirs_recursive_sync(Reply<Unit> reply, SessionId sessionId, std::string path,
                                                   bool includeHidden) {
  reply.ok();
  auto side = side_of(sessionId, true);
  if (!side) return;
  auto list = empty_dirs(*side, path, includeHidden);
  if (!list) return post_error(sessionId, 0, list.error(), 0);
  post(sessionId, {{"name", "empty_dirs"}, {"is_local", "false"},
                   {"value", nlohmann::json{{"path", path}, {"empty_dirs", *list}}.dump()}});
}

void session_read_dir_to_remove_recursive(Reply<Unit> reply, SessionId sessionId, int32_t actId, std::string path,
                                          bool isRemote, bool showHidden) {
  reply.ok();
  auto side = side_of(sessionId, isRemote);
  if (!side) return;
  auto real = side->real(path);
  if (!real) return post_error(sessionId, actId, real.error(), 0);
  auto files = files_below(*real, showHidden);
  if (!files) return post_error(sessionId, actId, files.error(), 0);
  nlohmann::json entries = nlohmann::json::array();
  for (auto item : *files) {
    if (side->windows) std::replace(item.name.begin(), item.name.end(), '/', '\\');
    entries.push_back(item_json(item));
  }
  post(sessionId, {{"name", "file_dir"}, {"is_local", isRemote ? "false" : "true"},
                   {"value", nlohmann::json{{"id", actId}, {"path", path}, {"entries", entries}}.dump()}});
}

void session_send_files(Reply<Unit> reply, SessionId sessionId, int32_t actId, std::string path, std::string to,
                        int32_t fileNum, bool includeHidden, bool isRemote, bool) {
  reply.ok();
  if (auto job = add_job(sessionId, actId, std::move(path), std::move(to), fileNum, includeHidden, isRemote)) {
    start_job(job);
  }
}

void session_add_job(Reply<Unit> reply, SessionId sessionId, int32_t actId, std::string path, std::string to,
                     int32_t fileNum, bool includeHidden, bool isRemote) {
  add_job(sessionId, actId, std::move(path), std::move(to), fileNum, includeHidden, isRemote);
  reply.ok();
}

void session_resume_job(Reply<Unit> reply, SessionId sessionId, int32_t actId, bool) {
  if (auto job = find_job(sessionId, actId)) start_job(job);
  reply.ok();
}

void session_cancel_job(Reply<Unit> reply, SessionId sessionId, int32_t actId) {
  reply.ok();
  std::shared_ptr<Job> job;
  {
    std::lock_guard lock(g_jobs_mutex);
    auto s = g_jobs.find(sessionId);
    if (s == g_jobs.end()) return;
    auto j = s->second.find(actId);
    if (j == s->second.end()) return;
    job = j->second;
    s->second.erase(j);
  }
  bool store = false;
  {
    std::lock_guard lock(job->mutex);
    job->cancelled = true;
    store = job->worker.joinable() && !job->finished;
  }
  job->wake.notify_all();
  if (job->worker.joinable()) job->worker.join();
  if (!store) return;
  // A transfer stopped half-way is offered again on the peer's next connection.
  keep_for_next_connection(*job);
}

void session_set_confirm_override_file(Reply<Unit> reply, SessionId sessionId, int32_t actId, int32_t fileNum,
                                       bool needOverride, bool remember, bool) {
  if (auto job = find_job(sessionId, actId)) {
    {
      std::lock_guard lock(job->mutex);
      if (remember) job->remembered = needOverride;
      if (job->waiting_file == fileNum) job->answer = needOverride;
    }
    job->wake.notify_all();
  }
  reply.ok();
}

void session_create_dir(Reply<Unit> reply, SessionId sessionId, int32_t actId, std::string path, bool isRemote) {
  reply.ok();
  auto side = side_of(sessionId, isRemote);
  if (!side) return;
  auto real = side->real(path);
  if (!real) return post_error(sessionId, actId, real.error(), 0);
  std::error_code ec;
  fs::create_directories(*real, ec);
  answer_action(sessionId, actId, ec ? Result<void>(std::unexpected(ec.message())) : Result<void>());
}

void session_rename_file(Reply<Unit> reply, SessionId sessionId, int32_t actId, std::string path,
                         std::string newName, bool isRemote) {
  reply.ok();
  auto side = side_of(sessionId, isRemote);
  if (!side) return;
  const bool bad_name = newName.empty() || newName == "." || newName == ".." ||
                        newName.find_first_of(side->windows ? "/\\" : "/") != std::string::npos ||
                        newName.find('\0') != std::string::npos;
  if (bad_name) return post_error(sessionId, actId, "Invalid file name: " + newName, 0);
  auto real = side->real(path);
  if (!real) return post_error(sessionId, actId, real.error(), 0);
  std::error_code ec;
  fs::rename(*real, real->parent_path() / newName, ec);
  answer_action(sessionId, actId, ec ? Result<void>(std::unexpected(ec.message())) : Result<void>());
}

void session_remove_file(Reply<Unit> reply, SessionId sessionId, int32_t actId, std::string path, int32_t fileNum,
                         bool isRemote) {
  reply.ok();
  auto side = side_of(sessionId, isRemote);
  if (!side) return;
  // The link itself is removed, never what it points to: a link that leads out is found
  // through its folder.
  const size_t cut = path.find_last_of(side->windows ? "/\\" : "/") + 1;
  const std::string name = path.substr(cut);
  auto parent = side->real(path.substr(0, cut));
  auto real = side->real(path);
  if (name.empty() || name == "." || name == ".." || !parent) {
    return post_error(sessionId, actId, real ? "Not a file: " + path : real.error(), fileNum);
  }
  std::error_code ec;
  const fs::path target = *parent / name;
  if (fs::is_directory(fs::symlink_status(target, ec))) {
    return post_error(sessionId, actId, "Not a file: " + path, fileNum);
  }
  fs::remove(target, ec);
  answer_action(sessionId, actId, ec ? Result<void>(std::unexpected(ec.message())) : Result<void>(), fileNum);
}

void session_remove_all_empty_dirs(Reply<Unit> reply, SessionId sessionId, int32_t actId, std::string path,
                                   bool isRemote) {
  reply.ok();
  auto side = side_of(sessionId, isRemote);
  if (!side) return;
  auto real = side->real(path);
  if (!real) return post_error(sessionId, actId, real.error(), 0);
  std::error_code ec;
  std::vector<fs::path> dirs{*real};
  for (fs::recursive_directory_iterator it(*real, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_symlink() && it->is_directory()) dirs.push_back(it->path());
  }
  // Deepest first, so that a folder emptied by its children goes too.
  std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) { return a.string() > b.string(); });
  for (const auto& dir : dirs) {
    std::error_code ignored;
    if (fs::is_empty(dir, ignored)) fs::remove(dir, ignored);
  }
  answer_action(sessionId, actId, ec ? Result<void>(std::unexpected(ec.message())) : Result<void>());
}

}  // namespace api
}  // namespace corvalis_core
