#pragma once
// Makes sure that of a page's pending requests to restore the keyboard after
// leaving full screen only the newest is carried out, and only once.

#include <optional>

namespace ui {

class MacOSFullScreenFocusRecovery {
 public:
  // A new request: it becomes the only one that may still be carried out.
  int queue() {
    pending_ = ++generation_;
    return generation_;
  }
  // True once for the pending request; false for any other generation.
  bool consume(int generation) {
    if (pending_ != generation) return false;
    pending_.reset();
    return true;
  }
  void cancel() { pending_.reset(); }
  // The request that may still be carried out, looked at, not taken.
  std::optional<int> pending() const { return pending_; }

 private:
  int generation_ = 0;
  std::optional<int> pending_;
};

}  // namespace ui
