/*
 * Turns the stored percentage text of a session into a bounded percentage or factor, falling back
 * to 100 where no usable value arrives.
 */
#include "base/scale.h"

#include <algorithm>

#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"

namespace ui {

// Clamps in 64 bits before narrowing, so 10000000000 gives 1000 instead of a wrapped int.
int clampCustomScalePercent(qint64 percent) {
  return static_cast<int>(std::clamp<qint64>(percent, kMinCustomScalePercent, kMaxCustomScalePercent));
}

int parseCustomScalePercent(const std::optional<QString>& text) {
  if (!text) return kDefaultCustomScalePercent;
  bool ok = false;
  // "3" parses and is raised to 5; "abc" or a number beyond 64 bits gives 100.
  const qint64 value = text->trimmed().toLongLong(&ok);
  return ok ? clampCustomScalePercent(value) : kDefaultCustomScalePercent;
}

double percentToScale(qint64 percent) { return clampCustomScalePercent(percent) / 100.0; }

QCoro::Task<int> getSessionCustomScalePercent(WindowContext& ctx, QUuid sessionId) {
  auto b = bind(ctx);
  if (!b) co_return kDefaultCustomScalePercent;
  // The bridge fills in the key "custom_scale_percent" itself.
  auto stored = co_await (*b)->sessionGetUiOption(sessionId);
  co_return parseCustomScalePercent(stored.value_or(std::nullopt));
}

QCoro::Task<double> getSessionCustomScale(WindowContext& ctx, QUuid sessionId) {
  co_return percentToScale(co_await getSessionCustomScalePercent(ctx, sessionId));
}

}  // namespace ui
