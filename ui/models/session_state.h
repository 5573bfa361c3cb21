#pragma once
// Where a session stands between its connection and its first frame, and
// how soon it reconnects after a box that offers a retry.

#include <functional>

#include "base/observable.h"

namespace ui {

class UiTimer;

class SessionState {
 public:
  enum class Step {
    connected,       // a peer info with displays arrived
    renderSwitched,  // the peer switched the render path: its frames start anew
    waitBoxShown,    // the waiting-for-image box went up
    frameShown,      // a frame was shown
    restarting,      // the peer announced a restart
    restartSettled,  // the connection is ready again, or the restart box took over
    retryOffered,    // a box with retry was shown
    retryCancelled,  // the user took the box with retry down
    retryDropped,    // a box without retry was shown
    cleared,         // the peer's facts were dropped
  };
  // Makes a stopped timer owned by the session's model.
  using MakeTimer = std::function<UiTimer*()>;

  explicit SessionState(MakeTimer makeTimer);
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

  const Observable<bool>& awaitingFirstImage() const { return awaitingFirstImage_; }
  const Observable<bool>& imageWaitBoxShown() const { return imageWaitBoxShown_; }
  // The wait of the next automatic reconnect.
  int reconnectDelaySeconds() const { return reconnectDelaySeconds_; }
  // True while a restart's reconnect is due: further announcements change nothing.
  bool restartPending() const;
  // True from a restart announcement until its timer fired or was let go.
  bool restartTimerHeld() const { return restartTimer_ != nullptr; }

  // The one setter. Its rules:
  // - connected: awaiting the first image, the restart timer stopped, the
  //   back-off back at 1 s;
  // - renderSwitched: awaiting the first image again;
  // - waitBoxShown: the box stands, and `then` runs 1.5 s later unless a
  //   frame came first; nothing while no image is awaited;
  // - frameShown: the box is down and its timer stopped; the first frame
  //   also ends the wait and stops the restart timer;
  // - restarting: `then` runs once 5 s later;
  // - restartSettled: the restart timer is let go;
  // - retryOffered: any pending retry is replaced by one that runs `then`
  //   after the current delay, and the delay doubles;
  // - retryCancelled: the pending retry is let go, the delay kept;
  // - retryDropped: the pending retry is let go and the delay is 1 s again;
  // - cleared: no retry and no restart pending, the box's timer stopped.
  void set(Step step, std::function<void()> then = {});

 private:
  MakeTimer makeTimer_;
  Observable<bool> awaitingFirstImage_{true};
  Observable<bool> imageWaitBoxShown_{true};
  int reconnectDelaySeconds_ = 1;
  UiTimer* retryTimer_ = nullptr;
  UiTimer* restartTimer_ = nullptr;
  UiTimer* imageWaitTimer_ = nullptr;
};

}  // namespace ui
