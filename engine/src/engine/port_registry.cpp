/*
 * Hands values from any thread to the thread of the object that owns a port. A post looks up the
 * port under the mutex, makes the value and queues a call on the owner; that call looks the port
 * up again and runs its handler without the lock. Entries are shared pointers, so a handler that
 * is running survives the closing of its port. ReceivePort is the owning handle that closes its
 * port on destruction.
 */
#include "engine/port_registry.h"

#include <QMetaObject>

namespace engine {

PortRegistry& PortRegistry::instance() {
  static PortRegistry registry;
  return registry;
}

int64_t PortRegistry::open(QObject* owner, std::string label, PortHandler handler) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and are not reused, which leaves 0 free for a ReceivePort without a port, and a
  // late message cannot reach a newer port.
  const int64_t id = next_port_++;
  ports_.emplace(id, std::make_shared<Entry>(Entry{owner, std::move(label), std::move(handler)}));
  return id;
}

void PortRegistry::close(int64_t port) {
  std::shared_ptr<Entry> entry;  // destroyed outside the lock: handlers may own ports
  std::lock_guard lock(mutex_);
  if (auto it = ports_.find(port); it != ports_.end()) {
    entry = std::move(it->second);
    ports_.erase(it);
  }
}

void PortRegistry::close_all_of(const QObject* owner) {
  // Declared before the lock and so destroyed after it is released, for the same reason as in
  // close().
  std::vector<std::shared_ptr<Entry>> closed;
  std::lock_guard lock(mutex_);
  for (auto it = ports_.begin(); it != ports_.end();) {
    // Entries whose owner is already gone are swept out too, whichever owner was asked for.
    if (it->second->owner == owner || it->second->owner.isNull()) {
      closed.push_back(std::move(it->second));
      it = ports_.erase(it);
    } else {
      ++it;
    }
  }
}

bool PortRegistry::is_open(int64_t port) const {
  std::lock_guard lock(mutex_);
  return ports_.contains(port);
}

std::string PortRegistry::label(int64_t port) const {
  std::lock_guard lock(mutex_);
  auto it = ports_.find(port);
  return it == ports_.end() ? std::string() : it->second->label;
}

std::size_t PortRegistry::open_count() const {
  std::lock_guard lock(mutex_);
  return ports_.size();
}

std::vector<std::string> PortRegistry::open_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [port, entry] : ports_) out.push_back(std::to_string(port) + " " + entry->label);
  return out;
}

bool PortRegistry::post(int64_t port, NativeValue value) {
  std::lock_guard lock(mutex_);
  return post_locked(port, [&] { return std::optional<NativeValue>(std::move(value)); });
}

bool PortRegistry::post_record(int64_t port, NativeValueRecord& record) {
  std::lock_guard lock(mutex_);
  return post_locked(port, [&] { return NativeValue::from_record(record); });
}

// The caller must hold mutex_. The queued connection matters even when posting from the owner's
// own thread: a direct call would enter deliver() here and lock the same non-recursive mutex
// again.
template <class MakeValue>
bool PortRegistry::post_locked(int64_t port, MakeValue&& make_value) {
  auto it = ports_.find(port);
  if (it == ports_.end() || it->second->owner.isNull()) return false;
  // The value is made only once the port is known to be open, so a refused
  // record's external data is never wrapped and stays the caller's.
  auto value = make_value();
  if (!value) return false;
  // Holding the lock keeps the owner alive: closing its ports needs the lock
  // and happens before the owner is gone.
  return QMetaObject::invokeMethod(
      it->second->owner.data(),
      [this, port, v = std::move(*value)]() mutable { deliver(port, std::move(v)); }, Qt::QueuedConnection);
}

void PortRegistry::deliver(int64_t port, NativeValue value) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    auto it = ports_.find(port);
    // The port may have been closed between posting and delivery; the value is then dropped.
    if (it == ports_.end()) return;
    entry = it->second;
  }
  // Runs unlocked, so the handler may post, open ports or close its own; the local entry keeps it
  // alive meanwhile.
  entry->handler(std::move(value));
}

bool post_native_value(int64_t port, NativeValueRecord* message) {
  if (!message) return false;
  return PortRegistry::instance().post_record(port, *message);
}

ReceivePort& ReceivePort::operator=(ReceivePort&& other) noexcept {
  if (this != &other) {
    close();
    // The source is left with 0, so its destructor closes nothing. Assigning a handle for port 9
    // to one for port 4 closes 4 and keeps 9 open.
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

bool ReceivePort::is_open() const { return id_ != 0 && PortRegistry::instance().is_open(id_); }

void ReceivePort::close() {
  // The id is zeroed as it is passed on, so a second close() or the destructor does nothing.
  if (id_ != 0) PortRegistry::instance().close(std::exchange(id_, 0));
}

}  // namespace engine
