/*
 * Tracks a session from its connection to its first frame and times the waits that go with it.
 * Every change goes through set, which moves two observable flags, the back-off delay and three
 * timers. The retry and restart timers are made anew for each wait and released when they fire,
 * while the image timer is made once and reused.
 */
#include "models/session_state.h"

#include <chrono>

#include "base/ui_clock.h"

namespace ui {

namespace {

// Stops the timer and lets it go.
void release(UiTimer*& timer) {
  if (!timer) return;
  timer->stop();
  timer->deleteLater();
  timer = nullptr;
}

}  // namespace

SessionState::SessionState(MakeTimer makeTimer) : makeTimer_(std::move(makeTimer)) {}

// A timer that connected or frameShown stopped is still held, so this can be false while
// restartTimerHeld is true.
bool SessionState::restartPending() const { return restartTimer_ && restartTimer_->isActive(); }

void SessionState::set(Step step, std::function<void()> then) {
  switch (step) {
    case Step::connected:
      reconnectDelaySeconds_ = 1;
      if (restartTimer_) restartTimer_->stop();
      awaitingFirstImage_.set(true);
      break;
    case Step::renderSwitched:
      awaitingFirstImage_.set(true);
      break;
    case Step::waitBoxShown:
      if (!awaitingFirstImage_.value()) break;
      imageWaitBoxShown_.set(true);
      if (!imageWaitTimer_) imageWaitTimer_ = makeTimer_();
      imageWaitTimer_->setCallback(std::move(then));
      imageWaitTimer_->start(std::chrono::milliseconds(1500), false);
      break;
    case Step::frameShown:
      // The flag starts out true, so a first frame can arrive here before any box made the timer.
      if (imageWaitBoxShown_.value()) {
        imageWaitBoxShown_.set(false);
        if (imageWaitTimer_) imageWaitTimer_->stop();
      }
      if (!awaitingFirstImage_.value()) break;
      awaitingFirstImage_.set(false);
      if (restartTimer_) restartTimer_->stop();
      break;
    case Step::restarting:
      release(restartTimer_);
      restartTimer_ = makeTimer_();
      restartTimer_->setCallback([this, then = std::move(then)] {
        // Let go before `then` runs, so that `then` may call set again and have its new timer
        // kept.
        release(restartTimer_);
        if (then) then();
      });
      restartTimer_->start(std::chrono::seconds(5), false);
      break;
    case Step::restartSettled:
      release(restartTimer_);
      break;
    case Step::retryOffered:
      release(retryTimer_);
      retryTimer_ = makeTimer_();
      retryTimer_->setCallback([this, then = std::move(then)] {
        release(retryTimer_);
        if (then) then();
      });
      // The delay is read before it doubles: offers in a row wait 1, 2, then 4 s.
      retryTimer_->start(std::chrono::seconds(reconnectDelaySeconds_), false);
      reconnectDelaySeconds_ *= 2;
      break;
    case Step::retryCancelled:
      release(retryTimer_);
      break;
    case Step::retryDropped:
      release(retryTimer_);
      reconnectDelaySeconds_ = 1;
      break;
    case Step::cleared:
      release(retryTimer_);
      release(restartTimer_);
      if (imageWaitTimer_) imageWaitTimer_->stop();
      break;
  }
}

}  // namespace ui
