#pragma once
// The per-display textures the core renders into when texture rendering is
// on: for each display a pixel-buffer texture (and a GPU texture where the
// core can render into one), and the id of the one the view shows.

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>

#include "base/observable.h"
#include "models/session_facts.h"

namespace ui {

struct WindowContext;

// What the view shows for one display. `textureId` is always the GPU id
// while the core renders into the GPU texture, else the pixel-buffer id.
struct TextureControl {
  Observable<int> textureId{-1};
  int rgbaTextureId = -1;
  int gpuTextureId = -1;
  bool isGpuTexture = false;

  void setTextureType(bool isGpu);
  void setRgbaTextureId(int id);
  void setGpuTextureId(int id);
};

class TextureModel : public QObject {
  Q_OBJECT
 public:
  TextureModel(WindowContext& ctx, const SessionFacts& session);
  ~TextureModel() override;

  TextureControl& ensureControl(int display);
  // Null when the display has no control.
  TextureControl* control(int display) const;
  void setTextureType(int display, bool isGpuTexture);
  void setRgbaTextureId(int display, int id) { ensureControl(display).setRgbaTextureId(id); }
  void setGpuTextureId(int display, int id) { ensureControl(display).setGpuTextureId(id); }
  // Textures for the shown displays (-1: all); those of other displays go.
  void updateCurrentDisplay(int display);
  // Destroys every texture; with `closeSession` false the core keeps its
  // pointers (the session lives on in another window).
  QCoro::Task<void> onRemotePageDispose(bool closeSession);
  QCoro::Task<void> onViewCameraPageDispose(bool closeSession) { return onRemotePageDispose(closeSession); }

  bool hasTextures(int display) const { return pixelbufferTextures_.contains(display); }

 private:
  struct PixelbufferTexture;
  struct GpuTexture;
  void tryCreateTexture(int display);
  void tryRemoveTexture(int display);

  WindowContext& ctx_;
  const SessionFacts& session_;
  std::map<int, std::unique_ptr<TextureControl>> controls_;
  std::map<int, std::shared_ptr<PixelbufferTexture>> pixelbufferTextures_;
  std::map<int, std::shared_ptr<GpuTexture>> gpuTextures_;
};

}  // namespace ui
