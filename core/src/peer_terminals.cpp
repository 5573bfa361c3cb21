/*
 * Runs real shells on pseudo-terminals and passes their output to sessions as JSON events. Opening
 * either re-attaches a registered terminal or forks a shell, registers it, posts "opened" and only
 * then starts a reader thread, which sends output to the attached session or keeps it while there
 * is none. A terminal ends in one of two ways: its shell exits and the reader reports "closed", or
 * a caller stops it silently. Whoever takes it out of g_terminals does the ending, so the two
 * cannot both happen. g_terminals_mutex is taken before a terminal's own mutex, and is never held
 * while waiting for a reader.
 */
#include "peer_terminals.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "zev_common/base64.h"
#include "zev_common/config/paths.h"

namespace corvalis_core {
namespace {

namespace cfg = zev_common::config;

// Output a detached terminal keeps for the session that attaches next; older output is dropped.
constexpr size_t kKeptOutput = 64 * 1024;

nlohmann::json response(int32_t terminal_id, const char* type) {
  return {{"name", "terminal_response"}, {"terminal_id", terminal_id}, {"type", type}};
}

std::string data_event(int32_t terminal_id, std::string_view bytes) {
  // Shell output can be any bytes, and dump() throws on a string that is not valid UTF-8, so the
  // bytes travel as Base64.
  auto event = response(terminal_id, "data");
  event["data"] = zev_common::base64_encode(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return event.dump();
}

// The length of `bytes` without a UTF-8 sequence cut off at its end.
size_t whole_utf8_prefix(std::string_view bytes) {
  // Looks back for the last lead byte and checks whether its sequence is complete. For "a"
  // followed by E2 82, the lead E2 is found at back = 2 but needs 3 bytes, so the result is 1 and
  // two bytes wait for the next read.
  const size_t n = bytes.size();
  for (size_t back = 1; back <= std::min<size_t>(3, n); ++back) {
    const auto c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t need = 1;
    if ((c & 0xE0) == 0xC0) need = 2;
    else if ((c & 0xF0) == 0xE0) need = 3;
    else if ((c & 0xF8) == 0xF0) need = 4;
    return need > back ? n - back : n;
  }
  // Reached for empty input or when the last three bytes are all continuations. A complete
  // four-byte sequence ends that way too, so nothing is held back, and a caller never carries more
  // than three bytes.
  return n;
}

// One shell with its pseudo-terminal and reader thread. The calls come in the order spawn(),
// attach(), start_reader(); stop() or the destructor ends it from whatever stage it reached.
class PtyTerminal {
 public:
  PtyTerminal(std::string peer_id, int32_t id) : peer_id_(std::move(peer_id)), id_(id) {}
  ~PtyTerminal() { stop(); }

  // Starts the shell; an error text when it could not be started.
  std::string spawn(const std::filesystem::path& cwd, uint32_t rows, uint32_t cols) {
    // When a later step fails, the pipe stays open until the destructor's stop() closes it.
    if (pipe2(wake_, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
    // Everything the child needs is made before the fork: after it only exec-safe calls run.
    const std::string home = "HOME=" + cwd.string();
    const std::string pwd = "PWD=" + cwd.string();
    // The shell gets these variables and PATH, not the rest of this process's environment. envp
    // points into these strings, so the vector must not change once the pointers are taken.
    std::vector<std::string> env_texts{home, pwd, "TERM=xterm-256color", "LANG=C.UTF-8", "PS1=$ "};
    if (const char* path = std::getenv("PATH")) env_texts.push_back(std::string("PATH=") + path);
    std::vector<char*> envp;
    for (auto& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    const std::string dir = cwd.string();
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    int master = -1;
    // forkpty makes the child a session leader with the pseudo-terminal as its controlling
    // terminal. Its pid is therefore also its process group id, which stop() relies on to signal
    // the whole group.
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return std::string("forkpty: ") + std::strerror(errno);
    if (pid == 0) {
      // The child leaves with _exit so that exit handlers and buffered output copied from the
      // parent do not run twice. The reader reports 126 for a folder that cannot be entered and
      // 127 for a shell that cannot be run.
      if (chdir(dir.c_str()) != 0) _exit(126);
      char sh[] = "sh";
      char* argv[] = {sh, nullptr};
      execve("/bin/sh", argv, envp.data());
      _exit(127);
    }
    // Keeps shells started later from inheriting this descriptor, which would hold the terminal
    // open after it is closed here.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    master_ = master;
    pid_ = pid;
    return {};
  }

  // Runs the reader: output goes to the attached session or, detached, into the kept output;
  // `on_exit` runs on the reader thread once the shell ended by itself.
  void start_reader(std::function<void(int exit_code)> on_exit) {
    // The new thread may finish at once and call take_reader(). Holding the lock across the
    // assignment makes it wait until reader_ really holds the thread.
    std::lock_guard lock(mutex_);
    reader_ = std::thread([this, on_exit = std::move(on_exit)] { read_loop(on_exit); });
  }

  void attach(std::string session_id, SessionPoster post) {
    std::lock_guard lock(mutex_);
    session_id_ = std::move(session_id);
    post_ = std::move(post);
  }
  void detach() {
    std::lock_guard lock(mutex_);
    session_id_.clear();
    post_ = nullptr;
  }
  std::string session_id() {
    std::lock_guard lock(mutex_);
    return session_id_;
  }
  std::string take_kept_output() {
    std::lock_guard lock(mutex_);
    return std::exchange(kept_, {});
  }
  std::string kept_output() {
    std::lock_guard lock(mutex_);
    return kept_;
  }

  // Repeats until everything is written, since one write may accept only part of a long paste. On
  // any failure but an interruption the rest of the input is dropped without notice.
  void write_input(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::write(master_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
  void resize(uint32_t rows, uint32_t cols) {
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    ioctl(master_, TIOCSWINSZ, &size);
  }

  // Ends the shell and its process group and waits for the reader. Not on the reader thread.
  void stop() {
    // The first call does the work; a later one, such as the destructor's, only waits for the
    // reader. The thread id check matters because the last owner may be released on the reader
    // thread, which cannot join itself.
    if (stopping_.exchange(true)) {
      if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
      return;
    }
    // Once the shell has been reaped its pid may belong to another process, so nothing is
    // signalled then.
    if (pid_ > 0 && !exited_) {
      ::kill(-pid_, SIGHUP);
      ::kill(-pid_, SIGKILL);
      // A shell closed as it opens may not have made its own process group
      // yet; only its pid reaches it then, and the wait below would never end.
      ::kill(pid_, SIGKILL);
    }
    // The reader polls without a timeout. The byte wakes it even when a process that left the
    // shell's group still holds the terminal open.
    if (wake_[1] >= 0) {
      const char byte = 1;
      [[maybe_unused]] auto ignored = ::write(wake_[1], &byte, 1);
    }
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
    // A woken reader returns without reaping the shell, so it is reaped here. Doing this after the
    // join keeps the two threads from both waiting for the same pid.
    if (pid_ > 0 && !exited_) {
      int status = 0;
      waitpid(pid_, &status, 0);
      exited_ = true;
    }
    // Closed only after the join, because the reader polls these descriptors and their numbers
    // could be reused for something else.
    for (int* fd : {&master_, &wake_[0], &wake_[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }
  bool stopping() const { return stopping_; }
  std::thread take_reader() {
    std::lock_guard lock(mutex_);
    return std::move(reader_);
  }
  SessionPoster poster() {
    std::lock_guard lock(mutex_);
    return post_;
  }

 private:
  void read_loop(const std::function<void(int)>& on_exit) {
    std::string carry;  // the start of a UTF-8 sequence whose end has not come yet
    char buffer[16384];
    for (;;) {
      pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Checked before the output, so whatever the shell wrote last is dropped when it is stopped.
      if (fds[1].revents != 0) return;  // stopped by the UI: no "closed"
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // An error is a normal end here: on Linux, reading the master fails with EIO once no process
      // holds the other side open.
      if (n <= 0) break;
      carry.append(buffer, static_cast<size_t>(n));
      const size_t whole = whole_utf8_prefix(carry);
      deliver(std::string_view(carry).substr(0, whole));
      carry.erase(0, whole);
    }
    // The rest of a cut-off sequence will not come any more, so it goes out as it is.
    if (!carry.empty()) deliver(carry);
    if (stopping_) return;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exited_ = true;
    // Follows the shell convention: exit 3 gives 3, while death by SIGKILL, signal 9, gives 137.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    on_exit(code);
  }

  void deliver(std::string_view bytes) {
    if (bytes.empty()) return;
    SessionPoster post;
    {
      std::lock_guard lock(mutex_);
      post = post_;
      if (!post) {
        kept_.append(bytes);
        // With 65540 bytes kept, the cut starts at offset 4 and moves on past continuation bytes,
        // so the replay begins with a whole character and holds at most 64 KiB.
        if (kept_.size() > kKeptOutput) kept_.erase(0, whole_utf8_start(kept_.size() - kKeptOutput));
        return;
      }
    }
    // Called without the lock, so a slow poster does not block attach() or detach(). Output that a
    // vanished session refuses is kept for the next one.
    if (!post(data_event(id_, bytes))) {
      std::lock_guard lock(mutex_);
      kept_.append(bytes);
    }
  }
  // The first offset at or after `from` that starts a UTF-8 sequence.
  size_t whole_utf8_start(size_t from) const {
    while (from < kept_.size() && (static_cast<unsigned char>(kept_[from]) & 0xC0) == 0x80) ++from;
    return from;
  }

  const std::string peer_id_;
  const int32_t id_;
  int master_ = -1;
  // The reader polls the first end; stop() writes to the second.
  int wake_[2] = {-1, -1};
  pid_t pid_ = -1;
  // Set once the shell has been reaped, by the reader or by stop().
  std::atomic<bool> exited_ = false;
  std::atomic<bool> stopping_ = false;
  std::thread reader_;
  // Guards the session id, the poster and the kept output, which callers and the reader thread
  // share.
  std::mutex mutex_;
  // Empty while detached; open_peer_terminal() recognises the terminals to offer a session by
  // this.
  std::string session_id_;
  SessionPoster post_;
  std::string kept_;
};

// Guards both containers below. A reader needs it when its shell exits, so joining a running
// reader while holding it would deadlock.
std::mutex g_terminals_mutex;
// By peer, then terminal id.
std::map<std::string, std::map<int32_t, std::shared_ptr<PtyTerminal>>> g_terminals;
// Readers of shells that ended by themselves; joined by the next caller that is not one of them.
std::vector<std::thread> g_finished_readers;
std::atomic<uint64_t> g_service_ids = 0;

void join_finished_readers() {
  std::vector<std::thread> finished;
  {
    // Swapped out so that the joins run without the lock; a parked reader may still be posting its
    // "closed".
    std::lock_guard lock(g_terminals_mutex);
    finished.swap(g_finished_readers);
  }
  for (auto& thread : finished) {
    if (thread.joinable()) thread.join();
  }
}

// Terminal ids are unique only within a peer, so every peer is searched and the session id
// decides. The returned owner keeps the terminal alive even if it is removed meanwhile.
std::shared_ptr<PtyTerminal> find_attached(const std::string& session_id, int32_t terminal_id) {
  std::lock_guard lock(g_terminals_mutex);
  for (auto& [peer, terminals] : g_terminals) {
    auto it = terminals.find(terminal_id);
    if (it != terminals.end() && it->second->session_id() == session_id) return it->second;
  }
  return nullptr;
}

// Hands the terminal to the one caller that ends it. With `only`, an entry is left alone when the
// same id already belongs to a newer terminal. A peer's last terminal takes the peer's entry with
// it.
std::shared_ptr<PtyTerminal> remove_terminal(const std::string& peer_id, int32_t terminal_id,
                                             const PtyTerminal* only = nullptr) {
  std::lock_guard lock(g_terminals_mutex);
  auto peer = g_terminals.find(peer_id);
  if (peer == g_terminals.end()) return nullptr;
  auto it = peer->second.find(terminal_id);
  if (it == peer->second.end() || (only && it->second.get() != only)) return nullptr;
  auto terminal = std::move(it->second);
  peer->second.erase(it);
  if (peer->second.empty()) g_terminals.erase(peer);
  return terminal;
}

}  // namespace

// Each character outside letters, digits, "-" and "_" becomes "_", so the id stays one folder
// name: "../x" gives "___x". An empty id gives "_" instead of the parent folder itself. A folder
// that could not be made shows up later as a shell that exits with 126.
std::filesystem::path peer_sandbox_folder(const std::string& peer_id) {
  std::string name;
  for (char c : peer_id) name += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
  if (name.empty()) name = "_";
  auto folder = cfg::config_folder_path("peer_sandbox") / name;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

void open_peer_terminal(const std::string& session_id, const std::string& peer_id, bool persistent,
                        int32_t terminal_id, uint32_t rows, uint32_t cols, SessionPoster post) {
  join_finished_readers();
  // A zero from the UI becomes 1, and the upper bound fits the 16-bit fields of winsize.
  rows = std::clamp<uint32_t>(rows, 1, 1000);
  cols = std::clamp<uint32_t>(cols, 1, 1000);
  auto opened = response(terminal_id, "opened");
  opened["service_id"] = "sim-" + std::to_string(++g_service_ids);
  std::shared_ptr<PtyTerminal> kept;
  std::vector<int32_t> others;
  {
    std::lock_guard lock(g_terminals_mutex);
    // Indexing creates an entry for an unknown peer; the check below removes it again if it stayed
    // empty.
    auto& terminals = g_terminals[peer_id];
    if (auto it = terminals.find(terminal_id); it != terminals.end()) kept = it->second;
    for (const auto& [id, terminal] : terminals) {
      if (id != terminal_id && terminal->session_id().empty()) others.push_back(id);
    }
    if (terminals.empty()) g_terminals.erase(peer_id);
  }
  opened["persistent_sessions"] = persistent ? others : std::vector<int32_t>{};
  if (kept) {
    kept->resize(rows, cols);
    kept->attach(session_id, post);
    std::string replay = kept->take_kept_output();
    opened["success"] = true;
    opened["message"] = replay.empty() ? "Reconnected to existing terminal"
                                       : "Reconnected to existing terminal with pending output";
    opened["replay_terminal_output"] = !replay.empty();
    post(opened.dump());
    if (!replay.empty()) post(data_event(terminal_id, replay));
    return;
  }
  auto terminal = std::make_shared<PtyTerminal>(peer_id, terminal_id);
  // Not registered yet, so on failure dropping the pointer is all the cleanup needed.
  const std::string error = terminal->spawn(peer_sandbox_folder(peer_id), rows, cols);
  if (!error.empty()) {
    opened["success"] = false;
    opened["message"] = error;
    opened["replay_terminal_output"] = false;
    post(opened.dump());
    return;
  }
  terminal->attach(session_id, post);
  {
    // Registered before the reader starts: a shell that exits at once must find its entry, or no
    // "closed" would be sent.
    std::lock_guard lock(g_terminals_mutex);
    g_terminals[peer_id][terminal_id] = terminal;
  }
  opened["success"] = true;
  opened["message"] = "Terminal opened";
  opened["replay_terminal_output"] = false;
  // "opened" goes out before the reader starts, so that no output overtakes it.
  post(opened.dump());
  // Serves only to compare identities. A shared pointer here would let the reader keep its own
  // terminal alive.
  PtyTerminal* raw = terminal.get();
  terminal->start_reader([peer_id, terminal_id, raw](int exit_code) {
    // Null when the UI closed it meanwhile: that close waits for this thread.
    auto self = remove_terminal(peer_id, terminal_id, raw);
    if (!self) return;
    auto closed = response(terminal_id, "closed");
    closed["exit_code"] = exit_code;
    SessionPoster post = self->poster();
    {
      // A thread cannot join itself, and destroying a std::thread that is still joinable ends the
      // program. The handle is therefore parked for another caller before `self` is released.
      std::lock_guard lock(g_terminals_mutex);
      g_finished_readers.push_back(self->take_reader());
    }
    if (post) post(closed.dump());
    // `self` may be the last owner: the object ends here, on the thread it no longer owns.
  });
}

void send_peer_terminal_input(const std::string& session_id, int32_t terminal_id, const std::string& data,
                              const SessionPoster& post) {
  if (auto terminal = find_attached(session_id, terminal_id)) {
    terminal->write_input(data);
    return;
  }
  auto error = response(terminal_id, "error");
  error["message"] = "Terminal " + std::to_string(terminal_id) + " is not open";
  post(error.dump());
}

void resize_peer_terminal(const std::string& session_id, int32_t terminal_id, uint32_t rows, uint32_t cols) {
  // A zero size leaves the terminal as it was, whereas opening raises it to 1.
  if (rows == 0 || cols == 0) return;
  if (auto terminal = find_attached(session_id, terminal_id)) terminal->resize(rows, cols);
}

void close_peer_terminal(const std::string& session_id, int32_t terminal_id) {
  auto terminal = find_attached(session_id, terminal_id);
  if (!terminal) return;
  std::string peer;
  {
    std::lock_guard lock(g_terminals_mutex);
    for (const auto& [p, terminals] : g_terminals) {
      auto it = terminals.find(terminal_id);
      if (it != terminals.end() && it->second == terminal) peer = p;
    }
  }
  // If the shell exited by itself just now, its reader already took the entry and finishes the
  // work, so there is nothing to stop.
  if (remove_terminal(peer, terminal_id, terminal.get())) terminal->stop();
  join_finished_readers();
}

void peer_terminals_session_ended(const std::string& session_id, bool keep) {
  std::vector<std::shared_ptr<PtyTerminal>> ended;
  {
    std::lock_guard lock(g_terminals_mutex);
    for (auto peer = g_terminals.begin(); peer != g_terminals.end();) {
      for (auto it = peer->second.begin(); it != peer->second.end();) {
        if (it->second->session_id() != session_id) {
          ++it;
        } else if (keep) {
          // The shell runs on, and its output collects until a session opens this id again.
          it->second->detach();
          ++it;
        } else {
          ended.push_back(std::move(it->second));
          it = peer->second.erase(it);
        }
      }
      peer = peer->second.empty() ? g_terminals.erase(peer) : std::next(peer);
    }
  }
  // Stopped after the lock is released, since a reader may be waiting for that lock in its exit
  // callback.
  for (auto& terminal : ended) terminal->stop();
  join_finished_readers();
}

void close_all_peer_terminals() {
  decltype(g_terminals) all;
  {
    std::lock_guard lock(g_terminals_mutex);
    // With the map emptied first, a shell that exits during the loop finds no entry and reports no
    // "closed".
    all.swap(g_terminals);
  }
  for (auto& [peer, terminals] : all) {
    for (auto& [id, terminal] : terminals) terminal->stop();
  }
  join_finished_readers();
}

std::vector<int32_t> peer_terminal_ids(const std::string& peer_id) {
  std::lock_guard lock(g_terminals_mutex);
  std::vector<int32_t> ids;
  if (auto it = g_terminals.find(peer_id); it != g_terminals.end()) {
    for (const auto& [id, terminal] : it->second) ids.push_back(id);
  }
  return ids;
}

std::string peer_terminal_kept_output(const std::string& peer_id, int32_t terminal_id) {
  // Holding an owner lets the map lock go before the terminal's own lock is taken. The output is
  // copied, not taken, so the next session still gets it.
  std::shared_ptr<PtyTerminal> terminal;
  {
    std::lock_guard lock(g_terminals_mutex);
    auto it = g_terminals.find(peer_id);
    if (it == g_terminals.end()) return {};
    auto found = it->second.find(terminal_id);
    if (found == it->second.end()) return {};
    terminal = found->second;
  }
  return terminal->kept_output();
}

}  // namespace corvalis_core
