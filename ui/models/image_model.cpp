#include "models/image_model.h"

#include "generated_bridge/platform_ffi.h"
#include "models/model.h"

namespace ui {

QCoro::Task<void> ImageModel::onRgba(int display, std::span<const uint8_t> rgba) {
  Q_UNUSED(rgba);
  if (!parent_) co_return;
  platformFFI(parent_->context()).nextRgba(parent_->sessionId(), display);
}

QCoro::Task<void> ImageModel::update(std::optional<QImage> image) {
  image_ = std::move(image);
  co_return;
}

}  // namespace ui
