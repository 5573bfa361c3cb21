#pragma once
// WebRtcConnState: the connection state of one WebRTC stream as a watched
// cell. The peer-connection handlers hold writers, each stream copy a reader
// that remembers the version it saw, so readers wait for changes and never poll.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "zev_common/result.h"
#include "zev_common/webrtc/async_primitives.h"

namespace zev_common {

struct WebRtcConnState {
  enum class Kind { Pending, Open, Closed };
  Kind kind = Kind::Pending;
  std::string reason;  // Closed: the peer connection's state name

  static WebRtcConnState open() { return {Kind::Open, {}}; }
  static WebRtcConnState closed(std::string reason) { return {Kind::Closed, std::move(reason)}; }
  bool operator==(const WebRtcConnState&) const = default;
};

namespace detail {
struct ConnStateCell {
  std::mutex lock;
  WebRtcConnState value;
  uint64_t version = 0;
  bool writers_gone = false;
  WaiterList waiters;
};
// Shared by the writers of one cell; the last one gone tells the readers.
struct ConnStateWriterToken {
  std::shared_ptr<ConnStateCell> cell;
  ~ConnStateWriterToken();
};
}  // namespace detail

class ConnStateWriter {
 public:
  // Replaces the value and wakes every waiting reader.
  void write(WebRtcConnState value) const;

 private:
  friend std::pair<ConnStateWriter, class ConnStateReader> make_conn_state();
  std::shared_ptr<detail::ConnStateWriterToken> token_;
};

class ConnStateReader {
 public:
  WebRtcConnState current() const;
  // Success once the value is Open; the error "WebRTC connection closed: "
  // + reason once it is Closed; waits while it is Pending. Fails when every
  // writer is gone while it would wait, or when the wait is cancelled.
  asio::awaitable<Status> wait_open();

 private:
  friend std::pair<ConnStateWriter, ConnStateReader> make_conn_state();
  std::shared_ptr<detail::ConnStateCell> cell_;
  uint64_t seen_version_ = 0;
};

// A new cell in Pending.
std::pair<ConnStateWriter, ConnStateReader> make_conn_state();

}  // namespace zev_common
