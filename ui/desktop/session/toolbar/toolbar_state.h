#pragma once
// The flags of one session tab's toolbar: pinned, shown, hidden, collapsed.
// The tab page makes one per tab; the toolbar, the tab menu and the
// session's shortcut actions read and flip them. Hidden and collapsed are
// the core's session toggles "hide-toolbar" and "collapse_toolbar"; pinned is
// one value for the whole user, in the UI option "remoteMenubarState".

#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include "base/observable.h"

namespace ui {

struct WindowContext;

class ToolbarState {
 public:
  // Reads the first pin value from "remoteMenubarState".
  explicit ToolbarState(WindowContext& ctx);
  ToolbarState(const ToolbarState&) = delete;
  ToolbarState& operator=(const ToolbarState&) = delete;

  bool pin() const { return pin_.value(); }
  Observable<bool>& pinObservable() { return pin_; }
  Observable<bool> show{false};
  Observable<bool> hide{false};
  Observable<bool> collapse{false};

  // Loads the two session toggles once; later calls do nothing.
  QCoro::Task<void> init(QUuid sessionId);
  // Flips pin and stores it for the user.
  QCoro::Task<void> switchPin();
  // Flip the session toggle in the core (not awaited), then the flag.
  QCoro::Task<void> switchHide(QUuid sessionId);
  QCoro::Task<void> switchCollapse(QUuid sessionId);

 private:
  WindowContext& ctx_;
  Observable<bool> pin_{false};
  bool initializing_ = false;
};

}  // namespace ui
