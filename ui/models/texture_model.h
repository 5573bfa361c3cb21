#pragma once
// The per-display textures the core renders into when texture rendering is
// on. Only what the aggregate drives is here so far.

#include <QObject>
#include <QPointer>

#include <map>

#include "models/model.h"

namespace ui {

class TextureModel : public QObject {
  Q_OBJECT
 public:
  explicit TextureModel(FFI* parent) : parent_(parent) {}

  int currentDisplay() const { return currentDisplay_; }
  void updateCurrentDisplay(int display) { currentDisplay_ = display; }
  // Whether the display's texture is a GPU texture (else a pixel buffer).
  void setTextureType(int display, bool gpuTexture) { gpuTextures_[display] = gpuTexture; }
  const std::map<int, bool>& textureTypes() const { return gpuTextures_; }

 private:
  QPointer<FFI> parent_;
  int currentDisplay_ = 0;
  std::map<int, bool> gpuTextures_;
};

}  // namespace ui
