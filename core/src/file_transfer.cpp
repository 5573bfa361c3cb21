// The jobs of a file-transfer session: each copies its files on a thread of its own, asks before
// it overwrites, and is kept for the peer's next connection when it stops half-way.
#include "file_transfer.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "common_sync.h"
#include "corvalis_core/test_interface.h"
#include "file_transfer_internal.h"
#include "session_link.h"
#include "wire_api.h"
#include "wire_reply.h"

namespace corvalis_core {
namespace {

// Guards the three maps below. What changes inside a job is under that job's own mutex; the
// functions here let go of one before taking the other, so the two are not nested and can't
// deadlock.
std::mutex g_jobs_mutex;
std::map<std::string, std::map<int32_t, std::shared_ptr<Job>>> g_jobs;  // by session, then id
// Offers for the next connection, held in memory only, so they end with the program.
std::map<std::string, std::vector<nlohmann::json>> g_last_jobs;         // by peer

// A part of a file left by a job that stopped half-way, for the job that takes its offer up.
struct KeptPartial {
  // The direction, both paths and the file number together identify the part; `add_job` requires
  // all four to match before it hands over `file`.
  bool download = false;
  std::string path, to;
  int32_t file_num = 0;
  fs::path file;
};
std::map<std::string, std::vector<KeptPartial>> g_partials;  // by peer

// Returns shared ownership, so the job outlives its removal from the map by another thread.
std::shared_ptr<Job> find_job(const std::string& session_id, int32_t id) {
  std::lock_guard lock(g_jobs_mutex);
  auto s = g_jobs.find(session_id);
  if (s == g_jobs.end()) return nullptr;
  auto j = s->second.find(id);
  return j == s->second.end() ? nullptr : j->second;
}

// Asks the UI whether to overwrite, and waits for the answer; none when cancelled.
std::optional<bool> ask_overwrite(Job& job, const std::string& read_path, bool identical, int32_t file_num) {
  {
    // The old answer is cleared and the file number set before the question is posted, so even an
    // immediate reply finds `waiting_file` matching.
    std::lock_guard lock(job.mutex);
    if (job.remembered) return job.remembered;
    job.answer.reset();
    job.waiting_file = file_num;
  }
  post(job.session_id, {{"name", "override_file_confirm"}, {"id", std::to_string(job.id)}, {"read_path", read_path},
                        {"is_identical", identical ? "true" : "false"}, {"file_num", std::to_string(file_num)},
                        {"is_upload", job.download ? "false" : "true"}});
  std::unique_lock lock(job.mutex);
  // Cancelling also ends the wait. The predicate is checked again after each wake-up, so a
  // spurious one does no harm.
  const bool answered = job.wake.wait_for(lock, test::file_transfer_settings().confirm_timeout,
                                          [&] { return job.cancelled || job.answer.has_value(); });
  // From here on a late reply for this file no longer matches and is dropped.
  job.waiting_file = -1;
  if (job.cancelled) return std::nullopt;
  // A question nobody answered in time is taken as Skip.
  return answered ? job.answer.value_or(false) : false;
}

// The body of a job's thread: it resolves both roots, lists the files, announces them, then copies
// them in list order from `file_num` on. Since files are known by their index, a resumed job
// counts on the listing coming out the same as before.
void run_job(const std::shared_ptr<Job>& job) {
  const Side source = job->download ? Side::of_peer(job->peer_id) : Side::local();
  const Side target = job->download ? Side::local() : Side::of_peer(job->peer_id);
  // A failed job counts as finished, so it is not offered again on the next connection.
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
  // A download sends the full listing, as the files are on the peer's side; an upload sends only
  // their number and total size.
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
  // Set an hour back so that the progress interval does not hold up the first report.
  auto last_report = started - std::chrono::hours(1);
  int64_t done = 0;
  int32_t skipped = 0;
  int32_t file_num = std::max<int32_t>(job->file_num, 0);
  // The average since this run began, not the current rate: 3000 done after 2 seconds gives 1500.
  // The test avoids dividing by zero right at the start.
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
  // `report` captures `file_num` by reference, so progress names the file being copied.
  for (; file_num < num_entries; ++file_num) {
    {
      std::lock_guard lock(job->mutex);
      // Stored before the file is touched, so a job stopped inside it is offered again from this
      // very file.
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
    // `symlink_status` does not follow links, so a link whose target is gone still counts as
    // existing and is asked about.
    if (fs::exists(fs::symlink_status(*to, ec))) {
      const auto overwrite = ask_overwrite(*job, to_spelled, same_content(*from, *to), file_num);
      {
        // An empty answer may mean that the job was cancelled; without this check it would be
        // counted as a skip.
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
      // Taken out of the job as it is used, so that no later file is given the same part.
      resume = std::exchange(job->partial, std::nullopt);
    }
    std::optional<fs::path> left;
    auto copied = copy_file(*job, *from, *to, done, [&] { report(false); }, resume, left);
    if (left) {
      std::lock_guard lock(job->mutex);
      // Kept for `keep_for_next_connection`, which passes it on once the worker has ended.
      job->partial = left;
    }
    if (!copied) {
      // A cancelled copy posts no error and leaves `finished` unset.
      if (copied.error() == "cancel") return;
      return fail(copied.error(), file_num);
    }
  }
  {
    // Testing `cancelled` and setting `finished` under one lock means that a job is either stopped
    // or completed: a cancel that comes later sees `finished` and stores nothing.
    std::lock_guard lock(job->mutex);
    if (job->cancelled) return;
    job->finished = true;
  }
  // After the loop `file_num` equals the number of entries; with 3 files the last report must name
  // 2. An empty listing gives 0.
  const int32_t last = std::max<int32_t>(num_entries - 1, 0);
  file_num = last;
  report(true);
  // Only when no entry was copied: 3 skipped out of 3 is a "skipped" error, 2 out of 3 is still
  // `job_done`.
  if (num_entries > 0 && skipped == num_entries) return post_error(job->session_id, job->id, "skipped", last);
  post(job->session_id, {{"name", "job_done"}, {"id", std::to_string(job->id)}, {"file_num", std::to_string(last)},
                         {"speed", std::to_string(speed())}});
}

// Does nothing for a job that already has a worker, even one that has run to its end, so a
// repeated resume can't start a second copy. The thread holds a share of the job and keeps it
// alive.
void start_job(const std::shared_ptr<Job>& job) {
  std::lock_guard lock(job->mutex);
  if (job->worker.joinable() || job->cancelled) return;
  job->worker = std::thread([job] { run_job(job); });
}

// Registers a job without starting it. The result is null when the session has no known peer.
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
      // Written without the job's mutex, as no other thread can see the job before it enters the
      // map below.
      job->partial = match->file;
      kept.erase(match);
    }
    replaced = std::exchange(g_jobs[session_id][id], job);
  }
  // An older job with the same id is stopped and joined after the map lock is released, so other
  // calls are not held up while it winds down. It is not kept for a later connection.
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

}  // namespace

void post(const std::string& session_id, const nlohmann::json& event) { post_session_event(session_id, event.dump()); }

void post_error(const std::string& session_id, int32_t id, const std::string& err, int32_t file_num) {
  post(session_id, {{"name", "job_error"}, {"id", std::to_string(id)}, {"err", err},
                    {"file_num", std::to_string(file_num)}});
}

std::optional<std::string> peer_of(const std::string& session_id) { return session_peer_id(session_id); }

void file_transfer_connected(const std::string& session_id, const std::string& peer_id) {
  std::vector<nlohmann::json> offers;
  {
    std::lock_guard lock(g_jobs_mutex);
    // Taking the list out means that each offer is posted once; a job that stops again adds a new
    // one.
    offers = std::exchange(g_last_jobs[peer_id], {});
  }
  for (const auto& offer : offers) post(session_id, {{"name", "load_last_job"}, {"value", offer.dump()}});
}

namespace {

// Offers an unfinished job again on its peer's next connection, from the file it stopped in and,
// when it stopped inside one, from the part of it already written. `g_jobs_mutex` is not held;
// the job's worker has ended.
void keep_for_next_connection(const Job& job) {
  // The offer names its ends by side, not by direction: an upload from "/a" to "/b" has "/b" as
  // `remote` and "/a" as `to`.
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

// Takes the session's jobs out of the map first, so later calls no longer find them. All are
// cancelled before the first is joined, so they wind down together rather than one after another.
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
        // A thread can't join itself, so this one is let go; its captured share keeps the job
        // alive until it returns.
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
      // The whole text must be a number from 1 to 1000: "50" is taken, while "50ms", "0" and
      // "2000" leave the default pause.
      if (auto [at, ec] = std::from_chars(text, end, ms);
          ec == std::errc() && at == end && ms > 0 && ms <= 1000) {
        s.chunk_pause = std::chrono::milliseconds(ms);
      }
    }
    return s;
  }();
  return settings;
}

}  // namespace test

std::optional<std::string> transfer_common_sync(const std::string& key) {
  // Shared by all sessions, so ids don't repeat between them; the first one given out is 1.
  static std::atomic<int32_t> next_job_id{0};
  if (key == "transfer-job-id") return std::to_string(++next_job_id);
  return std::nullopt;
}

namespace api {
void session_send_files(Reply<Unit> reply, SessionId sessionId, int32_t actId, std::string path, std::string to,
                        int32_t fileNum, bool includeHidden, bool isRemote, bool) {
  // The reply goes out first, because `add_job` may have to wait for the worker of a job it
  // replaces.
  reply.ok();
  if (auto job = add_job(sessionId, actId, std::move(path), std::move(to), fileNum, includeHidden, isRemote)) {
    start_job(job);
  }
}

void session_add_job(Reply<Unit> reply, SessionId sessionId, int32_t actId, std::string path, std::string to,
                     int32_t fileNum, bool includeHidden, bool isRemote) {
  // The job only waits in the map; `session_resume_job` starts it.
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
    // Once out of the map, the job is not also picked up by `file_transfer_session_ended`, which
    // would offer it twice.
    s->second.erase(j);
  }
  bool store = false;
  {
    std::lock_guard lock(job->mutex);
    job->cancelled = true;
    // A job that was never started, or has finished or failed, is dropped for good. A job still
    // waiting when its session ends is kept instead.
    store = job->worker.joinable() && !job->finished;
  }
  job->wake.notify_all();
  // The worker must have ended before the job is stored, since until then it may still change
  // `file_num` and `partial`.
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
      // A remembered choice, to overwrite or to skip, settles later conflicts of this job without
      // asking.
      if (remember) job->remembered = needOverride;
      // A reply to a question that has timed out no longer matches, so it can't answer the one for
      // another file.
      if (job->waiting_file == fileNum) job->answer = needOverride;
    }
    job->wake.notify_all();
  }
  reply.ok();
}

}  // namespace api
}  // namespace corvalis_core
