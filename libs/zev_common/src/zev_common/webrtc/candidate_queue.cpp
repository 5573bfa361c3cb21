/*
 * Passes texts in order from senders to a receiver through a shared, locked state. Sending never
 * waits, as the queue has no size limit, while next() suspends until a text arrives or the queue
 * ends. The end comes when the shared sender token is destroyed.
 */
#include "zev_common/webrtc/candidate_queue.h"

#include <boost/asio/this_coro.hpp>

namespace zev_common {

detail::CandidateSenderToken::~CandidateSenderToken() {
  // A token has no state until make_candidate_queue assigns it.
  if (!state) return;
  std::lock_guard guard(state->lock);
  state->ended = true;
  state->waiters.wake_all();
}

void CandidateSender::send(std::string text) const {
  auto& state = *token_->state;
  std::lock_guard guard(state.lock);
  state.texts.push_back(std::move(text));
  state.waiters.wake_all();
}

std::optional<std::string> CandidateReceiver::try_next() {
  std::lock_guard guard(state_->lock);
  if (state_->texts.empty()) return std::nullopt;
  auto text = std::move(state_->texts.front());
  state_->texts.pop_front();
  return text;
}

bool CandidateReceiver::ended() const {
  std::lock_guard guard(state_->lock);
  return state_->ended;
}

asio::awaitable<std::optional<std::string>> CandidateReceiver::next() {
  for (;;) {
    std::shared_ptr<WaiterList::Bell> bell;
    {
      std::lock_guard guard(state_->lock);
      // Texts are checked before ended, so those queued before the sender went away are still
      // delivered.
      if (!state_->texts.empty()) {
        auto text = std::move(state_->texts.front());
        state_->texts.pop_front();
        co_return text;
      }
      if (state_->ended) co_return std::nullopt;
      bell = state_->waiters.add();
    }
    // A cancelled wait also gives nullopt; ended() tells the two cases apart.
    if (!co_await WaiterList::wait(bell)) co_return std::nullopt;
  }
}

std::pair<CandidateSender, CandidateReceiver> make_candidate_queue() {
  auto state = std::make_shared<detail::CandidateQueueState>();
  CandidateSender sender;
  sender.token_ = std::make_shared<detail::CandidateSenderToken>();
  sender.token_->state = state;
  CandidateReceiver receiver;
  receiver.state_ = state;
  return {std::move(sender), std::move(receiver)};
}

}  // namespace zev_common
