#pragma once
// Runs prepared bridge calls as asynchronous, synchronous or streaming calls
// over the engine's ports, and turns replies into results or BridgeErrors.
//
// Reply messages (asynchronous replies and stream items):
//   [0, payload]                  success: the decoder makes the result
//   [1, code, message, details]   failure: a BridgeError
//   [2]                           stream closed (fails an asynchronous call)

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "bridge/bridge_error.h"
#include "bridge/corvalis_wire.h"
#include "engine/engine.h"
#include "engine/one_shot.h"

namespace ui {

// Constant per method: the native symbol without "wire_", and the names of
// the native parameters after the port, in native order.
struct BridgeTaskMeta {
  QString debug_name;
  QStringList arg_names;
};

template <class T>
using Decoder = std::function<BridgeResult<T>(const engine::NativeValue&)>;

// One prepared call: the call function holds the encoded arguments; it takes
// the reply port (asynchronous and streaming kinds) or nothing (synchronous).
template <class Call, class T>
struct BridgeTask {
  Call call;
  Decoder<T> decode;
  const BridgeTaskMeta* meta;
};

using PortCall = std::function<BridgeResult<void>(int64_t port)>;
using SyncCall = std::function<BridgeResult<WireSyncReturn>()>;
template <class T>
using PortTask = BridgeTask<PortCall, T>;
template <class T>
using SyncTask = BridgeTask<SyncCall, T>;

// One reply message, sorted by its action tag.
struct ReplyClosed {};
using Reply = std::variant<engine::NativeValue /* payload */, BridgeError, ReplyClosed>;
// An error for a message that is not a list or carries an unknown tag.
BridgeResult<Reply> parse_reply(const engine::NativeValue& message);

// Per-engine state of the bridge.
struct BridgeEngineState {
  std::set<std::string> constructed_classes;
  std::map<QString, int> stream_counters;
};

class StreamSubscription;

// A stream of decoded items. Nothing happens until it is listened to, once.
// The listener gets items, then exactly one of on_error or on_done.
template <class T>
class BridgeStream {
 public:
  struct Listener {
    std::function<void(T)> on_item;
    std::function<void(const BridgeError&)> on_error;
    std::function<void()> on_done;
  };

  BridgeStream(engine::Engine& engine, PortTask<T> task)
      : engine_(&engine), task_(std::make_shared<PortTask<T>>(std::move(task))) {}

  // Opens the stream's port and runs the call. Cancelling (or dropping) the
  // subscription closes the port: no item is delivered after that. On an
  // engine that is going away, the call is made and the listener gets
  // ENGINE_GONE at once; on one that is gone, only ENGINE_GONE.
  StreamSubscription listen(Listener listener);

 private:
  QPointer<engine::Engine> engine_;
  std::shared_ptr<PortTask<T>> task_;
};

class StreamSubscription {
 public:
  StreamSubscription() = default;
  explicit StreamSubscription(std::shared_ptr<engine::ReceivePort> port) : port_(std::move(port)) {}
  StreamSubscription(StreamSubscription&&) noexcept = default;
  StreamSubscription& operator=(StreamSubscription&& other) noexcept {
    cancel();
    port_ = std::move(other.port_);
    return *this;
  }
  ~StreamSubscription() { cancel(); }

  void cancel() {
    if (port_) port_->close();
    port_.reset();
  }
  // The stream's port number (0 once cancelled or ended before it opened).
  int64_t port() const { return port_ ? port_->id() : 0; }

 private:
  std::shared_ptr<engine::ReceivePort> port_;
};

class BridgeRuntime {
 public:
  explicit BridgeRuntime(engine::Engine& engine) : engine_(engine) {}

  engine::Engine& engine() const { return engine_; }

  // Runs the call at once with a single-use reply port; the task completes on
  // the engine's loop when the first reply arrives (there is no time-out).
  // When the engine starts going away first, the task completes at that
  // moment with ENGINE_GONE, while the engine and App's state still exist;
  // the core's later reply is refused. On an engine already going away the
  // call still reaches the core and the task completes at once that way.
  template <class T>
  QCoro::Task<BridgeResult<T>> execute_normal(PortTask<T> task);

  // Runs the call to completion and decodes [payload, ok]; the result record
  // is freed exactly once whenever the call returned one.
  template <class T>
  BridgeResult<T> execute_sync(SyncTask<T> task);

  template <class T>
  BridgeStream<T> execute_stream(PortTask<T> task) {
    return BridgeStream<T>(engine_, std::move(task));
  }

  // The sync machinery needs free_WireSyncReturn from the wire.
  virtual CorvalisWire& wire() = 0;

 protected:
  ~BridgeRuntime() = default;

 private:
  // Decodes the [payload, ok] record of a synchronous call.
  template <class T>
  BridgeResult<T> read_sync_result(WireSyncReturn record, const SyncTask<T>& task);

  engine::Engine& engine_;
};

// A task that has already failed, for methods whose arguments could not be encoded.
template <class T>
QCoro::Task<BridgeResult<T>> failed_task(BridgeError error) {
  co_return std::unexpected(std::move(error));
}

// ---- implementation -------------------------------------------------------

namespace detail {
BridgeError sync_abort(const QString& message, const BridgeTaskMeta* meta);
// The [payload, ok] list of a synchronous result, or the reason it is not one.
BridgeResult<std::pair<engine::NativeValue, bool>> read_sync_pair(WireSyncReturn record);
QString next_stream_label(engine::Engine& engine, const QString& debug_name);

// The reply slot of one asynchronous call, owned by its port's handler. When
// the handler is dropped without a reply (the port closed with its engine),
// the slot is completed empty, so the awaiting call always resumes once and
// its frame never waits for a message that cannot come.
class PendingReply {
 public:
  using Slot = engine::OneShot<std::optional<engine::NativeValue>>;
  explicit PendingReply(Slot slot) : slot_(std::move(slot)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { slot_.set(std::nullopt); }

  void deliver(engine::NativeValue message) const { slot_.set(std::move(message)); }

 private:
  Slot slot_;
};
}  // namespace detail

template <class T>
QCoro::Task<BridgeResult<T>> BridgeRuntime::execute_normal(PortTask<T> task) {
  detail::PendingReply::Slot reply;
  auto port_id = std::make_shared<int64_t>(0);
  auto pending = std::make_shared<const detail::PendingReply>(reply);
  engine::ReceivePort port = engine_.open_port(
      task.meta->debug_name.toStdString(), [pending = std::move(pending), port_id](engine::NativeValue v) {
        // Single use: the first message closes the port, later ones are never seen.
        engine::PortRegistry::instance().close(*port_id);
        pending->deliver(std::move(v));
      });
  *port_id = port.id();
  if (auto called = task.call(port.id()); !called) co_return std::unexpected(std::move(called.error()));
  // From here on nothing of this runtime is used: it may be gone by the time
  // an engine that is going away completes the call.
  const std::optional<engine::NativeValue> message = co_await reply;
  if (!message) {
    co_return bridge_fail(bridge_codes::kEngineGone,
                          QStringLiteral("the engine went away before %1 was answered").arg(task.meta->debug_name));
  }
  auto parsed = parse_reply(*message);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  if (auto* error = std::get_if<BridgeError>(&*parsed)) co_return std::unexpected(std::move(*error));
  if (std::holds_alternative<ReplyClosed>(*parsed)) {
    co_return bridge_fail(bridge_codes::kStreamClosed,
                          QStringLiteral("the reply port of %1 was closed").arg(task.meta->debug_name));
  }
  co_return task.decode(std::get<engine::NativeValue>(*parsed));
}

template <class T>
BridgeResult<T> BridgeRuntime::execute_sync(SyncTask<T> task) {
  auto returned = task.call();
  if (!returned) return std::unexpected(detail::sync_abort(returned.error().message, task.meta));
  WireSyncReturn record = *returned;
  BridgeResult<T> result = read_sync_result(record, task);
  // Freed after decoding, before the result leaves; lookup failure leaves no way to free.
  auto free_fn = wire().bind(wire().free_WireSyncReturn);
  if (!free_fn) return std::unexpected(detail::sync_abort(free_fn.error().message, task.meta));
  (*free_fn)(record);
  return result;
}

template <class T>
BridgeResult<T> BridgeRuntime::read_sync_result(WireSyncReturn record, const SyncTask<T>& task) {
  auto pair = detail::read_sync_pair(record);
  if (!pair) return std::unexpected(detail::sync_abort(pair.error().message, task.meta));
  auto& [payload, ok] = *pair;
  if (!ok) {
    const auto* text = payload.template get<std::string>();
    if (!text) {
      return std::unexpected(detail::sync_abort(
          QStringLiteral("a failed synchronous call must carry a text, not %1").arg(describe(payload)), task.meta));
    }
    return bridge_fail(bridge_codes::kExecuteSync, QString::fromStdString(*text));
  }
  auto decoded = task.decode(payload);
  if (!decoded) return std::unexpected(detail::sync_abort(decoded.error().message, task.meta));
  return decoded;
}

template <class T>
StreamSubscription BridgeStream<T>::listen(Listener listener) {
  auto fail_now = [](const Listener& l, BridgeError error) {
    if (l.on_error) l.on_error(error);
    return StreamSubscription();
  };
  if (!task_) {
    return fail_now(listener, BridgeError{QString::fromLatin1(bridge_codes::kInvalidReply),
                                QStringLiteral("a stream can be listened to only once"), std::nullopt});
  }
  auto task = std::exchange(task_, nullptr);
  const auto engine_gone = [] {
    return BridgeError{QString::fromLatin1(bridge_codes::kEngineGone), QStringLiteral("the stream's engine is gone"),
                       std::nullopt};
  };
  if (!engine_) return fail_now(listener, engine_gone());

  auto port = std::make_shared<engine::ReceivePort>();
  std::weak_ptr<engine::ReceivePort> weak_port = port;
  auto shared_listener = std::make_shared<Listener>(std::move(listener));
  *port = engine_->open_port(
      detail::next_stream_label(*engine_, task->meta->debug_name).toStdString(),
      [task, shared_listener, weak_port](engine::NativeValue message) {
        auto end = [&] {
          if (auto p = weak_port.lock()) p->close();
        };
        auto parsed = parse_reply(message);
        if (parsed) {
          if (auto* payload = std::get_if<engine::NativeValue>(&*parsed)) {
            auto item = task->decode(*payload);
            if (item) {
              if (shared_listener->on_item) shared_listener->on_item(std::move(*item));
              return;
            }
            parsed = std::unexpected(std::move(item.error()));
          }
        }
        // Every other message ends the stream; the listener hears of it once.
        auto listener_copy = *shared_listener;
        end();
        if (!parsed) {
          if (listener_copy.on_error) listener_copy.on_error(parsed.error());
        } else if (auto* error = std::get_if<BridgeError>(&*parsed)) {
          if (listener_copy.on_error) listener_copy.on_error(*error);
        } else if (listener_copy.on_done) {
          listener_copy.on_done();
        }
      });
  if (auto called = task->call(port->id()); !called) {
    port->close();
    return fail_now(*shared_listener, called.error());
  }
  // The port of an engine going away closed as it opened: the core took the
  // call and its records, but no item would ever arrive.
  if (engine_->closing()) return fail_now(*shared_listener, engine_gone());
  return StreamSubscription(std::move(port));
}

}  // namespace ui
