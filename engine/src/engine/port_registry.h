#pragma once
// Process-wide registry of receive ports. Native code posts records to a port
// from any thread; each port belongs to one QObject (an engine) and its
// messages are delivered on that object's thread, in posting order.

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvalis_core/native_value_record.h"
#include "engine/native_value.h"

namespace engine {

using PortHandler = std::function<void(NativeValue)>;

class PortRegistry {
 public:
  static PortRegistry& instance();

  // Opens a port whose messages go to `handler` on `owner`'s thread. The port
  // closes when `owner` is destroyed at the latest.
  int64_t open(QObject* owner, std::string label, PortHandler handler);
  // Closing is idempotent; messages already queued for the port are dropped.
  void close(int64_t port);
  void close_all_of(const QObject* owner);
  bool is_open(int64_t port) const;
  std::string label(int64_t port) const;
  std::size_t open_count() const;
  // "port label" of every open port, for a test that finds one left open.
  std::vector<std::string> open_labels() const;

  // Thread-safe. Queues the value for the port's owner; false for an unknown
  // or closed port.
  bool post(int64_t port, NativeValue value);
  // Thread-safe. Copies the record (taking its external data over, see
  // NativeValue::from_record) and queues it; false, with nothing taken from
  // the record, for an unknown or closed port or a malformed record.
  bool post_record(int64_t port, NativeValueRecord& record);

 private:
  struct Entry {
    QPointer<QObject> owner;
    std::string label;
    PortHandler handler;
  };
  void deliver(int64_t port, NativeValue value);
  template <class MakeValue>
  bool post_locked(int64_t port, MakeValue&& make_value);

  mutable std::mutex mutex_;
  std::unordered_map<int64_t, std::shared_ptr<Entry>> ports_;
  int64_t next_port_ = 1;
};

// The post function handed to the core (matches NativePostFunction).
bool post_native_value(int64_t port, NativeValueRecord* message);

// An open port, closed when this handle goes away.
class ReceivePort {
 public:
  ReceivePort() = default;
  explicit ReceivePort(int64_t id) : id_(id) {}
  ReceivePort(ReceivePort&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  ReceivePort& operator=(ReceivePort&& other) noexcept;
  ReceivePort(const ReceivePort&) = delete;
  ReceivePort& operator=(const ReceivePort&) = delete;
  ~ReceivePort() { close(); }

  int64_t id() const { return id_; }
  bool is_open() const;
  void close();

 private:
  int64_t id_ = 0;
};

}  // namespace engine
