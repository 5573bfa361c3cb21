#pragma once
// The frames of a session: decodes each RGBA frame the core hands over and
// keeps the image the view paints. Only what the aggregate drives is here so
// far: every frame is handed back to the core at once.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "models/model.h"

namespace ui {

class ImageModel : public QObject {
  Q_OBJECT
 public:
  explicit ImageModel(FFI* parent) : parent_(parent) {}

  // Run with the peer ID on the first frame of every connection.
  std::vector<std::function<void(const QString&)>> firstImageCallbacks;
  void addCallbackOnFirstImage(std::function<void(const QString&)> callback) {
    firstImageCallbacks.push_back(std::move(callback));
  }

  const std::optional<QImage>& image() const { return image_; }
  bool useTextureRender() const { return useTextureRender_; }
  void setUseTextureRender(bool on) { useTextureRender_ = on; }

  // Takes the display's frame (a view of the core's memory, valid until
  // nextRgba) and hands the buffer back with exactly one nextRgba, also when
  // the frame cannot be decoded.
  QCoro::Task<void> onRgba(int display, std::span<const uint8_t> rgba);
  QCoro::Task<void> update(std::optional<QImage> image);
  void updateUserTextureRender() {}
  void disposeImage() { image_.reset(); }

 private:
  QPointer<FFI> parent_;
  std::optional<QImage> image_;
  bool useTextureRender_ = false;
};

}  // namespace ui
