#pragma once
// The queue of local ICE candidate texts of one peer connection: unbounded,
// first in first out, ended when every sending end is gone.
#include <boost/asio/awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "zev_common/webrtc/async_primitives.h"

namespace zev_common {

namespace detail {
struct CandidateQueueState {
  std::mutex lock;
  std::deque<std::string> texts;
  bool ended = false;
  WaiterList waiters;
};
struct CandidateSenderToken {
  std::shared_ptr<CandidateQueueState> state;
  ~CandidateSenderToken();
};
}  // namespace detail

class CandidateSender {
 public:
  void send(std::string text) const;

 private:
  friend std::pair<CandidateSender, class CandidateReceiver> make_candidate_queue();
  std::shared_ptr<detail::CandidateSenderToken> token_;
};

class CandidateReceiver {
 public:
  // The next text, or nothing once the queue has ended and is empty (or the
  // wait was cancelled).
  asio::awaitable<std::optional<std::string>> next();
  std::optional<std::string> try_next();
  // Every sending end is gone.
  bool ended() const;

 private:
  friend std::pair<CandidateSender, CandidateReceiver> make_candidate_queue();
  std::shared_ptr<detail::CandidateQueueState> state_;
};

std::pair<CandidateSender, CandidateReceiver> make_candidate_queue();

}  // namespace zev_common
