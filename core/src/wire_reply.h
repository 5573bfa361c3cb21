// How an entry point answers the UI: Reply for an asynchronous call (exactly one reply per
// call), StreamSink for a stream, SyncResult for a synchronous call. Also the values the
// entry points answer with and their record forms.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "native_value.h"
#include "reply_worker.h"

namespace corvalis_core {

// The result of an entry point whose result is nothing.
struct Unit {};

struct CursorShape {
  int32_t hotx = 0;
  int32_t hoty = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> colors;  // width * height RGBA pixels
};

// The items of a session stream.
struct SessionEvent {
  std::string text;  // a JSON object with a "name" field, or "close"
};
struct RgbaReady {
  int32_t display = 0;
};
struct TextureReady {
  int32_t display = 0;
  bool gpu = false;
};
struct CursorImage {
  std::string id;
  CursorShape shape;
};
using EventToUi = std::variant<SessionEvent, RgbaReady, TextureReady, CursorImage>;

inline Value to_value(Unit) { return nullptr; }
inline Value to_value(bool v) { return v; }
inline Value to_value(int32_t v) { return v; }
inline Value to_value(int64_t v) { return v; }
inline Value to_value(uint64_t v) { return static_cast<int64_t>(v); }
inline Value to_value(double v) { return v; }
inline Value to_value(const std::string& v) { return v; }
inline Value to_value(const std::vector<std::string>& v) { return ValueList(v.begin(), v.end()); }
inline Value to_value(const std::vector<int32_t>& v) { return Int32Data{v}; }
inline Value to_value(const CursorShape& v) { return ValueList{v.hotx, v.hoty, v.width, v.height, v.colors}; }
inline Value to_value(const EventToUi& event) {
  struct Visitor {
    Value operator()(const SessionEvent& e) const { return ValueList{int32_t{0}, e.text}; }
    Value operator()(const RgbaReady& e) const { return ValueList{int32_t{1}, e.display}; }
    Value operator()(const TextureReady& e) const { return ValueList{int32_t{2}, e.display, e.gpu}; }
    Value operator()(const CursorImage& e) const {
      const CursorShape& s = e.shape;
      return ValueList{int32_t{3}, e.id, s.hotx, s.hoty, s.width, s.height, s.colors};
    }
  };
  return std::visit(Visitor{}, event);
}
template <typename T>
Value to_value(const std::optional<T>& v) {
  return v ? to_value(*v) : Value{};
}

inline Value failure_message(std::string code, std::string message, Value details) {
  return ValueList{int32_t{1}, std::move(code), std::move(message), std::move(details)};
}

// The single reply of one asynchronous call, posted by the reply worker. Movable, so it can be
// answered later from another thread. A reply dropped without an answer answers with an error,
// so the UI never waits for ever on a forgotten call.
template <typename T>
class Reply {
 public:
  explicit Reply(int64_t port) : state_(std::make_shared<State>(port)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) = delete;
  Reply(const Reply&) = delete;

  // A second handle on the same reply, so that the entry point can still answer for a handler
  // that threw. Thread-safe: the first answer through any handle is the one posted; the error
  // for no answer goes out once every handle is dropped.
  Reply share() const { return Reply(state_); }

  void ok(const T& value = T{}) {
    if (!state_ || state_->done.exchange(true)) return;
    post_reply_later(state_->port, ValueList{int32_t{0}, to_value(value)});
  }
  void fail(std::string code, std::string message, Value details = {}) {
    if (!state_ || state_->done.exchange(true)) return;
    post_reply_later(state_->port, failure_message(std::move(code), std::move(message), std::move(details)));
  }

 private:
  struct State {
    explicit State(int64_t p) : port(p) {}
    ~State() {
      if (!done.load()) post_reply_later(port, failure_message("NO_REPLY", "the call ended without a result", {}));
    }
    int64_t port;
    std::atomic<bool> done{false};
  };

  explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

// The port of one stream. Each post answers false once the UI stopped listening.
template <typename T>
class StreamSink {
 public:
  explicit StreamSink(int64_t port) : port_(port) {}

  int64_t port() const { return port_; }
  bool add(const T& item) const { return post_value(port_, ValueList{int32_t{0}, to_value(item)}); }
  bool fail(std::string code, std::string message, Value details = {}) const {
    return post_value(port_, failure_message(std::move(code), std::move(message), std::move(details)));
  }
  bool close() const { return post_value(port_, ValueList{int32_t{2}}); }

 private:
  int64_t port_;
};

// A synchronous entry point's answer: the value, or the message of a failure.
template <typename T>
using SyncResult = std::expected<T, std::string>;

template <typename T>
WireSyncReturn sync_return(const SyncResult<T>& result) {
  if (result) return new_native_record(ValueList{to_value(*result), true});
  return new_native_record(ValueList{result.error(), false});
}

}  // namespace corvalis_core
