#include "models/input_model.h"

#include "generated_bridge/corvalis_impl.h"
#include "generated_bridge/platform_ffi.h"

namespace ui {

QCoro::Task<void> InputModel::updateTrackpadSpeed() {
  QPointer<FFI> ffi = parent_;
  if (!ffi) co_return;
  auto bridge = bind(ffi->context());
  if (!bridge) co_return;
  auto answer = co_await (*bridge)->sessionGetTrackpadSpeed(ffi->sessionId());
  if (!ffi) co_return;
  int speed = answer.value_or(std::nullopt).value_or(100);
  if (speed < 10 || speed > 1000) speed = 100;
  trackpadSpeed = speed;
  trackpadSpeedInner = speed / 100.0;
}

}  // namespace ui
