/*
 * Accepts connections on a Unix socket in a background thread, reads one link from each and
 * broadcasts it to "main"; the client half connects to the same path and writes a link. Starting
 * binds and listens first and creates the endpoint object last, because its constructor launches
 * the thread. A pipe stops that thread, whether it waits for a client or is in the middle of
 * reading one. The running endpoint sits behind a mutex that start, query and stop share. Settings
 * are copied at start, so a later change does not reach an endpoint that already runs.
 */
#include "url_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "zev_common/config/paths.h"
#include "zev_common/lib/unique_fd.h"
#include "global_events.h"
#include "zev_common/utf8_text.h"
#include "wire_api.h"

namespace corvalis_core {
namespace {

using Outcome = std::expected<void, std::string>;
using zev_common::UniqueFd;

std::filesystem::path socket_path(const UrlEndpointSettings& settings) {
  return settings.socket_path.empty() ? zev_common::config::config_folder_path("ipc_url") : settings.socket_path;
}

// Call it directly after the failed call: another library call in between may overwrite errno.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::expected<sockaddr_un, std::string> address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The path and its closing zero must both fit in sun_path. On Linux that is 108 bytes, so 107
  // characters pass and 108 are refused rather than cut short.
  if (text.empty() || text.size() >= sizeof address.sun_path) return std::unexpected("unusable socket path " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  // Splits the milliseconds: 1500 becomes 1 s and 500000 µs. A timeout of 0 makes both fields
  // zero, which the socket options take as no limit at all.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Outcome connect_to(const UniqueFd& socket, const sockaddr_un& address) {
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::unexpected(errno_text("connect"));
  return {};
}

// Only processes of this user may hand links to the main window.
bool same_user(int fd) {
  // The kernel fills in these credentials, not the client. A failed query counts as another user.
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == ::geteuid();
}

// Reads the whole link, up to the client's end of writing, within one deadline for the whole
// link: a client that sends a byte now and then holds the endpoint no longer than a silent one.
// Nothing when the client is too slow or sends too much, or when `wake` asks the endpoint to stop.
std::optional<std::string> read_link(int fd, int wake, size_t limit, std::chrono::milliseconds timeout) {
  // The steady clock keeps the deadline fixed when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string link;
  char buffer[4096];
  while (true) {
    // Rounded up, so 0.4 ms left still gives a 1 ms wait instead of counting as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    // The wake pipe wins over link bytes that arrived in the same poll; what was read so far is
    // dropped.
    if (ready < 0 || fds[1].revents != 0) return std::nullopt;
    // Back to the deadline check, which alone decides that time is up; the wait may have been
    // capped at INT32_MAX.
    if (ready == 0) continue;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::nullopt;
    // End of input is the only mark of a complete link; no length or terminator is sent.
    if (n == 0) return link;
    link.append(buffer, static_cast<size_t>(n));
    // Checked after the append, so a link of exactly `limit` bytes passes, and memory use exceeds
    // the limit by at most one 4096-byte buffer.
    if (link.size() > limit) return std::nullopt;
  }
}

// Owns the listening socket, both pipe ends and the thread, and removes the socket file when
// destroyed.
class UrlEndpoint {
 public:
  UrlEndpoint(UniqueFd listener, int wake_read, int wake_write, std::filesystem::path path, UrlEndpointSettings settings)
      : listener_(std::move(listener)),
        wake_read_(wake_read),
        wake_write_(wake_write),
        path_(std::move(path)),
        settings_(std::move(settings)) {
    // Started in the body, when the members that serve() uses are all initialised.
    thread_ = std::thread([this] { serve(); });
  }
  ~UrlEndpoint() {
    char byte = 1;
    // The byte is never read, so the pipe stays readable: if read_link stops on it, the next poll
    // in serve() sees it too.
    [[maybe_unused]] auto written = ::write(wake_write_.get(), &byte, 1);
    // The thread uses the descriptors and settings, so it must end before the members are
    // destroyed.
    thread_.join();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

 private:
  void serve() {
    // Clients are served one at a time; a slow one delays the next by up to io_timeout, while new
    // connections wait in the listen backlog.
    while (true) {
      pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      // A refused client is closed when `client` leaves scope, and the loop goes on after a failed
      // accept.
      if (client.get() < 0 || !same_user(client.get())) continue;
      // The bytes come from another process: events carry UTF-8 only.
      if (auto link = read_link(client.get(), wake_read_.get(), settings_.max_link_bytes, settings_.io_timeout))
        broadcast_global_event("main", {{"name", "on_url_scheme_received"}, {"url", zev_common::utf8_lossy(*link)}});
    }
  }

  UniqueFd listener_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  std::filesystem::path path_;
  UrlEndpointSettings settings_;
  std::thread thread_;
};

// Held during the whole start, so two threads cannot both bind and create an endpoint.
std::mutex g_endpoint_mutex;
std::unique_ptr<UrlEndpoint> g_endpoint;

}  // namespace

Outcome start_url_endpoint() {
  std::lock_guard lock(g_endpoint_mutex);
  if (g_endpoint) return {};
  const UrlEndpointSettings settings = test::url_endpoint_settings();
  const std::filesystem::path path = socket_path(settings);
  auto address = address_of(path);
  if (!address) return std::unexpected(address.error());
  std::error_code ec;
  // Only a folder created here is narrowed to its owner; an existing one keeps its permissions. If
  // it cannot be created, the bind below fails.
  if (!std::filesystem::exists(path.parent_path(), ec)) {
    std::filesystem::create_directories(path.parent_path(), ec);
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all, ec);
  }
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return std::unexpected(errno_text("socket"));
  int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  // bind gives this error for an existing file even when nobody listens, so a probe connection
  // tells a live endpoint from a leftover.
  if (bound != 0 && errno == EADDRINUSE) {
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connect_to(probe, *address)) return std::unexpected("another instance takes the links at " + path.string());
    // A socket left behind by an instance that ended; anything else there is not ours to remove.
    if (!std::filesystem::is_socket(path, ec)) return std::unexpected("not a socket: " + path.string());
    std::filesystem::remove(path, ec);
    bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  }
  if (bound != 0) return std::unexpected(errno_text("bind"));
  // Closed to other users; the same-user check of every client covers the moment before.
  ::chmod(path.c_str(), 0600);
  int wake[2];
  if (::listen(listener.get(), 16) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
    // The text is built first because removing the file may change errno.
    std::string error = errno_text("listen");
    std::filesystem::remove(path, ec);
    return std::unexpected(error);
  }
  g_endpoint = std::make_unique<UrlEndpoint>(std::move(listener), wake[0], wake[1], path, settings);
  return {};
}

Outcome send_url_to_endpoint(const std::string& url, const UrlEndpointSettings& settings) {
  auto address = address_of(socket_path(settings));
  if (!address) return std::unexpected(address.error());
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return std::unexpected(errno_text("socket"));
  // Set before connecting, since on Linux the send timeout also limits a connect that waits on a
  // full backlog.
  set_timeouts(socket.get(), settings.send_timeout);
  if (auto connected = connect_to(socket, *address); !connected) return connected;
  for (size_t sent = 0; sent < url.size();) {
    // send may take only part of the text, so the loop goes on from `sent`. MSG_NOSIGNAL turns a
    // closed peer into an EPIPE error instead of a signal that would end the process.
    ssize_t n = ::send(socket.get(), url.data() + sent, url.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text("send"));
    sent += static_cast<size_t>(n);
  }
  // Returning closes the socket, which tells the reader that the link is complete. Success means
  // the bytes were handed over, not that the link was broadcast.
  return {};
}

bool this_process_takes_links() {
  std::lock_guard lock(g_endpoint_mutex);
  return g_endpoint != nullptr;
}

namespace test {

UrlEndpointSettings& url_endpoint_settings() {
  static UrlEndpointSettings settings;
  return settings;
}

void stop_url_endpoint() {
  std::unique_ptr<UrlEndpoint> endpoint;
  {
    std::lock_guard lock(g_endpoint_mutex);
    // Moved out under the lock but destroyed after it is released, so other callers do not wait
    // while the destructor joins the thread.
    endpoint = std::move(g_endpoint);
  }
}

}  // namespace test

namespace api {

void main_start_ipc_url_server(Reply<Unit> reply) {
  if (auto started = start_url_endpoint(); !started) return reply.fail("URL_ENDPOINT", started.error());
  reply.ok();
}

// A link fits in the socket's buffer, so handing it over does not wait for the endpoint.
void send_url_scheme(Reply<Unit> reply, std::string url) {
  if (auto sent = send_url_to_endpoint(url, test::url_endpoint_settings()); !sent)
    return reply.fail("NO_MAIN_WINDOW", sent.error());
  reply.ok();
}

}  // namespace api
}  // namespace corvalis_core
