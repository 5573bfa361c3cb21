#pragma once
// Sums fractional relative pointer moves so that slow movement is not lost:
// only whole units leave, the fractions wait for the next move.

#include <optional>

namespace ui {

struct RelativeMouseDelta {
  int dx = 0;
  int dy = 0;
  bool operator==(const RelativeMouseDelta&) const = default;
};

class RelativeMouseAccumulator {
 public:
  // The whole units now due, each clamped to [-10000, 10000], or none while
  // both axes are below one unit. What is not returned stays pending.
  std::optional<RelativeMouseDelta> add(double dx, double dy);
  void reset() {
    pendingX_ = 0;
    pendingY_ = 0;
  }
  double pendingX() const { return pendingX_; }
  double pendingY() const { return pendingY_; }

 private:
  double pendingX_ = 0;
  double pendingY_ = 0;
};

}  // namespace ui
