#include "base/relative_mouse_accumulator.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
// A peer that receives a jump larger than this moves its pointer off-screen
// at once; the rest follows with the next moves.
constexpr double kMaxStep = 10000;
}  // namespace

std::optional<RelativeMouseDelta> RelativeMouseAccumulator::add(double dx, double dy) {
  pendingX_ += dx;
  pendingY_ += dy;
  const double ix = std::trunc(pendingX_);
  const double iy = std::trunc(pendingY_);
  if (ix == 0 && iy == 0) return std::nullopt;
  const double cx = std::clamp(ix, -kMaxStep, kMaxStep);
  const double cy = std::clamp(iy, -kMaxStep, kMaxStep);
  pendingX_ -= cx;
  pendingY_ -= cy;
  return RelativeMouseDelta{static_cast<int>(cx), static_cast<int>(cy)};
}

}  // namespace ui
