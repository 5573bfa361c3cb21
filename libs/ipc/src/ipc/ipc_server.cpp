#include "ipc/ipc_server.h"

#include <fmt/format.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <cstdlib>
#include <fstream>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ipc/blocking_pool.h"
#include "ipc/ipc_auth.h"
#include "ipc/ipc_client.h"
#include "ipc/ipc_connection.h"
#include "ipc/ipc_connection_task.h"
#include "ipc/ipc_fs.h"
#include "ipc/ipc_server_settings.h"
#include "zev_common/config/paths.h"
#include "zev_common/io_error.h"
#include "zev_common/logger.h"

namespace ipc {

namespace {

namespace asio = boost::asio;
using stream = asio::local::stream_protocol;
using zev_common::ErrorKind;
using zev_common::Result;
using zev_common::Status;

// The name the system gives a running process; nothing when it is gone.
std::optional<std::string> process_name(int32_t pid) {
  std::ifstream in(fmt::format("/proc/{}/comm", pid));
  std::string name;
  if (!std::getline(in, name)) return std::nullopt;
  return name;
}

Result<IpcListener> bind_listener(asio::any_io_executor executor, const std::string& path) {
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return zev_common::fail(ErrorKind::InvalidInput, "socket path too long: " + path);
  }
  IpcListener listener(executor);
  boost::system::error_code ec;
  listener.open(stream(), ec);
  if (!ec) listener.bind(stream::endpoint(path), ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(zev_common::io_error(ec));
  return listener;
}

// The connections open on one endpoint, counted while their tasks run.
class OpenConnections {
 public:
  // One connection's place in the count; given back when it is dropped.
  class Slot {
   public:
    explicit Slot(std::shared_ptr<std::size_t> count) : count_(std::move(count)) { ++*count_; }
    Slot(Slot&& other) noexcept = default;
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (!count_) return;
      --*count_;
#if defined(__GLIBC__)
      // A connection may have held a frame of up to a mebibyte: the pages
      // freed with it go back to the system rather than waiting in the heap.
      ::malloc_trim(0);
#endif
    }

   private:
    std::shared_ptr<std::size_t> count_;
  };

  std::size_t open() const { return *count_; }
  Slot take() { return Slot(count_); }

 private:
  std::shared_ptr<std::size_t> count_ = std::make_shared<std::size_t>(0);
};

asio::awaitable<void> counted_connection_task(IpcConnection connection, std::string postfix, MessageHandler handle,
                                              [[maybe_unused]] OpenConnections::Slot slot) {
  co_await ipc_connection_task(std::move(connection), std::move(postfix), std::move(handle));
}

}  // namespace

asio::awaitable<bool> ipc_server_alive_probe(std::string postfix) {
  const auto& settings = ipc_server_settings();
  auto connection = co_await ipc_connect_verified(settings.alive_probe_connect_timeout_ms, postfix);
  if (!connection) co_return false;
  if (postfix != "_service") co_return true;
  if (!co_await ipc_send(*connection, data::SyncConfig{})) co_return false;
  auto answer = co_await ipc_next_timeout(*connection, settings.alive_probe_answer_timeout_ms);
  if (!answer || !*answer) co_return false;
  if (const auto* sync = std::get_if<data::SyncConfig>(&**answer))
    co_return sync->value.has_value();
  co_return std::holds_alternative<data::SecurityConfigError>(**answer);
}

asio::awaitable<Result<IpcListener>> ipc_new_listener(std::string postfix) {
  const std::string path = zev_common::config::ipc_socket_path(postfix);
  auto parent = open_ipc_parent(postfix, path);
  if (!parent) co_return std::unexpected(std::move(parent.error()));
  if (!parent->moved_aside.empty()) {
    ZEV_WARN(kLogIpc, "Moved a foreign entry at ipc parent {} aside to {}: postfix={}", parent->folder,
             parent->moved_aside, postfix);
  }
  const std::string pid_entry = parent->entry + ".pid";

  // A server that still answers keeps its socket: the bind below then fails.
  bool alive = false;
  if (const auto pid = read_ipc_pid_file(parent->fd.get(), pid_entry)) {
    const auto theirs = process_name(*pid);
    if (theirs && theirs == process_name(::getpid()))
      alive = co_await ipc_server_alive_probe(postfix);
  }
  if (!alive) alive = co_await ipc_server_alive_probe(postfix);
  if (!alive) {
    if (auto scrubbed = scrub_ipc_parent_entry(parent->fd.get(), parent->folder, parent->entry);
        !scrubbed) {
      co_return std::unexpected(std::move(scrubbed.error()));
    }
  }

  auto listener = bind_listener(co_await asio::this_coro::executor, path);
  if (!listener) {
    ZEV_ERROR(kLogIpc, "Failed to start ipc{} server at path {}: {}", postfix, path,
              listener.error().message);
    co_return std::unexpected(std::move(listener.error()));
  }
  if (postfix == "_service") {
    ZEV_INFO(kLogIpc, "Started protected ipc service server: postfix={}", postfix);
  } else {
    ZEV_INFO(kLogIpc, "Started ipc{} server at path: {}", postfix, path);
  }
  // Only the path reaches a socket's own mode; the folder is ours and shut to
  // others by now, so the path still names the socket just bound.
  if (::chmod(path.c_str(), ipc_socket_mode(postfix)) != 0) {
    const auto error =
        zev_common::io_error(boost::system::error_code(errno, boost::system::system_category()));
    ZEV_ERROR(kLogIpc, "Failed to set permissions on ipc{} socket at path {}: {}", postfix, path,
              error.message);
    ::unlinkat(parent->fd.get(), parent->entry.c_str(), 0);
    co_return std::unexpected(error);
  }
  if (auto written = write_ipc_pid_file(parent->fd.get(), parent->folder, pid_entry); !written) {
    ZEV_WARN(kLogIpcFs, "Failed to write pid file for postfix '{}', path='{}', err={}", postfix,
             path + ".pid", written.error().message);
  }
  co_return std::move(*listener);
}

asio::awaitable<Status> ipc_accept_loop(IpcListener listener, std::string postfix,
                                        IpcEndpointServices services) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  const bool service_scoped = zev_common::config::ipc_postfix_is_service_scoped(postfix);
  OpenConnections open;
  bool refusal_logged = false;
  while (true) {
    auto [ec, socket] = co_await listener.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (ec == asio::error::operation_aborted)
        co_return zev_common::fail("the ipc listener was closed");
      ZEV_ERROR(kLogIpc, "Couldn't get client: {} ({}: {})", ec.value(), ec.category().name(),
                ec.message());
      // Too many open files and the like clear up as connections end; a
      // short pause keeps the loop from spinning on the error meanwhile.
      pause.expires_after(ipc_server_settings().accept_error_pause);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    if (!service_scoped) {
      if (!admit_ipc_peer(socket.native_handle(), postfix, services.installed_in_applications)) continue;
      asio::co_spawn(co_await asio::this_coro::executor,
                     ipc_connection_task(IpcConnection(std::move(socket), ipc_max_frame_length(postfix)), postfix,
                                         services.handle),
                     asio::detached);
      continue;
    }
    // Every local user may connect here: the connections held at once, and
    // so the memory their frames take, are bounded. One line tells of each
    // run of refusals.
    const std::size_t cap = ipc_server_settings().max_service_connections;
    if (open.open() >= cap) {
      if (!refusal_logged) {
        ZEV_WARN(kLogIpc, "Refused connections on service-scoped IPC channel: {} open, the most allowed: postfix={}",
                 open.open(), postfix);
        refusal_logged = true;
      }
      continue;  // closed as it goes out of scope
    }
    refusal_logged = false;
    if (!admit_ipc_peer(socket.native_handle(), postfix, services.installed_in_applications)) continue;
    IpcConnection connection(std::move(socket), ipc_max_frame_length(postfix));
    connection.set_frame_deadline(ipc_server_settings().service_frame_deadline);
    asio::co_spawn(co_await asio::this_coro::executor,
                   counted_connection_task(std::move(connection), postfix, services.handle, open.take()),
                   asio::detached);
  }
}

namespace {

// ipc_server_start that tells `bound` once the socket is its own.
asio::awaitable<Status> serve(std::string postfix, IpcEndpointServices services, std::shared_ptr<bool> bound) {
  auto listener = co_await ipc_new_listener(postfix);
  if (!listener) co_return std::unexpected(std::move(listener.error()));
  *bound = true;
  if (services.serving) asio::co_spawn(co_await asio::this_coro::executor, services.serving(), asio::detached);
  co_return co_await ipc_accept_loop(std::move(*listener), std::move(postfix), std::move(services));
}

}  // namespace

asio::awaitable<Status> ipc_server_start(std::string postfix, IpcEndpointServices services) {
  co_return co_await serve(std::move(postfix), std::move(services), std::make_shared<bool>(false));
}

Result<int> run_ipc_service_until(const std::string& postfix, IpcEndpointServices services,
                                  const std::vector<int>& stop_signals) {
  std::optional<asio::io_context> runtime;
  try {
    runtime.emplace(1);
  } catch (const std::exception&) {
    std::fputs("Failed building the Runtime\n", stderr);
    std::abort();
  }
  std::optional<Status> result;
  std::optional<int> stopped_by;
  const auto bound = std::make_shared<bool>(false);
  std::optional<asio::signal_set> signals(std::in_place, *runtime);
  sigset_t caught;
  sigemptyset(&caught);
  for (const int signal : stop_signals) {
    signals->add(signal);
    sigaddset(&caught, signal);
  }
  if (!stop_signals.empty()) {
    signals->async_wait([&](const boost::system::error_code& ec, int signal) {
      if (ec) return;
      stopped_by = signal;
      runtime->stop();
    });
    ::pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
  }
  asio::co_spawn(*runtime, serve(postfix, std::move(services), bound),
                 [&](std::exception_ptr failure, Status status) {
                   if (failure) std::rethrow_exception(failure);
                   result = std::move(status);
                   runtime->stop();
                 });
  runtime->run();
  // A second signal while the endpoint is taken down waits rather than kills.
  if (!stop_signals.empty()) ::pthread_sigmask(SIG_BLOCK, &caught, nullptr);
  signals.reset();
  // Connection tasks still running go with the runtime, the listener too; a handler's job on
  // the blocking pool comes back to the runtime's executor first.
  ipc::wait_for_blocking_work();
  runtime.reset();
  if (stopped_by) {
    if (*bound) {
      const std::string path = zev_common::config::ipc_socket_path(postfix);
      ::unlink(path.c_str());
      ::unlink((path + ".pid").c_str());
    }
    return *stopped_by;
  }
  if (!result) return zev_common::fail("the ipc service stopped");
  if (!*result) return std::unexpected(std::move(result->error()));
  return zev_common::fail("the ipc service stopped");
}

Status run_ipc_service(const std::string& postfix, IpcEndpointServices services) {
  auto ended = run_ipc_service_until(postfix, std::move(services), {});
  if (!ended) return std::unexpected(std::move(ended.error()));
  return Status{};
}

}  // namespace ipc
