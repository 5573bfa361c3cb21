/*
 * Keeps a texture record and a control per display, and tells the core which texture to fill.
 * updateCurrentDisplay() creates what is missing and removes the rest; creating a pixel-buffer
 * texture also puts its id into the display's control, whose observable textureId follows the
 * chosen kind. Creation publishes the id before registering it with the core, and removal
 * withdraws it from the core before deleting the texture. The three maps share the display number
 * as key.
 */
#include "models/texture_model.h"

#include <QDebug>

#include "base/shared_state.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "engine/plugins/desktop_plugins.h"
#include "ground/window_context.h"

namespace ui {

void TextureControl::setTextureType(bool isGpu) {
  isGpuTexture = isGpu;
  textureId.set(isGpu ? gpuTextureId : rgbaTextureId);
}

// While the GPU texture is shown, the new id is only stored; it reaches textureId when
// setTextureType(false) is called.
void TextureControl::setRgbaTextureId(int id) {
  rgbaTextureId = id;
  textureId.set(isGpuTexture ? gpuTextureId : id);
}

void TextureControl::setGpuTextureId(int id) {
  gpuTextureId = id;
  textureId.set(isGpuTexture ? id : rgbaTextureId);
}

struct TextureModel::PixelbufferTexture {
  // -1 means there is nothing to destroy; destroy() sets it back, which makes a second call do
  // nothing.
  int textureKey = -1;
  int display = 0;
  std::optional<QUuid> sessionId;
  bool destroying = false;
  std::optional<qint64> textureId;

  void create(int d, const QUuid& session, TextureModel& model) {
    display = d;
    auto bridge = bind(model.ctx_);
    textureKey = bridge ? (*bridge)->getNextTextureKey().value_or(-1) : -1;
    sessionId = session;
    auto* renderer = model.ctx_.engine.plugin<engine::TextureRendererPlugin>();
    const qint64 t = renderer ? renderer->create_texture() : -1;
    textureId = t;
    // Without a renderer or a texture, neither the control nor the core learns of an id, so the
    // control keeps what it had.
    if (t == -1) return;
    model.setRgbaTextureId(display, static_cast<int>(t));
    // The core keeps the texture's handle unchanged and hands frames to it.
    platformFFI(model.ctx_).registerPixelbufferTexture(session, display, static_cast<uint64_t>(t));
    qDebug().noquote() << QStringLiteral("create pixelbuffer texture: peerId: %1 display:%2, textureId:%3, texturePtr:%4")
                              .arg(model.session_.peerId()).arg(display).arg(t).arg(t);
  }

  // With `unregister` false the core is not told, so its registration stays as it is while the
  // local texture is removed.
  void destroy(bool unregister, TextureModel& model) {
    if (destroying || textureKey == -1 || !sessionId) return;
    destroying = true;
    // Withdrawn synchronously before the texture goes, so that the core
    // never hands a frame to a texture that no longer exists.
    if (unregister) platformFFI(model.ctx_).registerPixelbufferTexture(*sessionId, display, 0);
    if (auto* renderer = model.ctx_.engine.plugin<engine::TextureRendererPlugin>(); renderer && textureId) {
      renderer->remove_texture(*textureId);
    }
    textureKey = -1;
    destroying = false;
    qDebug().noquote() << QStringLiteral("destroy pixelbuffer texture: peerId: %1 display:%2, textureId:%3")
                              .arg(model.session_.peerId()).arg(display).arg(textureId.value_or(-1));
  }
};

// Inert where the core cannot render into GPU textures; this machine has no
// GPU texture renderer, so a supported core is told registration failed.
struct TextureModel::GpuTexture {
  int textureId = -1;
  std::optional<QUuid> sessionId;
  bool supported = false;
  int display = 0;

  explicit GpuTexture(WindowContext& ctx) {
    auto bridge = bind(ctx);
    // No bridge, or no answer from it, counts as unsupported, and create() then returns without a
    // warning.
    supported = bridge && (*bridge)->mainHasGpuTextureRender().value_or(false);
  }
  void create(int d, const QUuid& session) {
    if (!supported) return;
    sessionId = session;
    display = d;
    qWarning().noquote() << "Failed to register gpu texture: no GPU texture renderer";
  }
};

TextureModel::TextureModel(WindowContext& ctx, const SessionFacts& session) : ctx_(ctx), session_(session) {}
TextureModel::~TextureModel() = default;

TextureControl& TextureModel::ensureControl(int display) {
  // operator[] adds an empty slot for a new display, filled on the next line. The control lives on
  // the heap, so the reference stays valid until tryRemoveTexture() erases that display.
  auto& slot = controls_[display];
  if (!slot) slot = std::make_unique<TextureControl>();
  return *slot;
}

// Looks up with find() so that asking about a display does not create a control for it.
TextureControl* TextureModel::control(int display) const {
  auto it = controls_.find(display);
  return it == controls_.end() ? nullptr : it->second.get();
}

void TextureModel::setTextureType(int display, bool isGpuTexture) {
  const QString flag = isGpuTexture ? QStringLiteral("true") : QStringLiteral("false");
  qDebug().noquote() << QStringLiteral("setTextureType: display=%1, isGpuTexture=%2").arg(display).arg(flag);
  ensureControl(display).setTextureType(isGpuTexture);
  if (session_.peerInfo().isSupportMultiUiSession) return;
  // Such a peer always reports display 0, whichever display the tab shows.
  const auto state = CurrentDisplayState::find(ctx_, session_.peerId());
  // The shared state wins over the peer info when it exists. If it says 2 and the call was for
  // display 0, the controls of both 0 and 2 get the new type.
  const int current = state ? state->value() : session_.peerInfo().currentDisplay;
  if (current == display) return;
  qDebug().noquote() << QStringLiteral("setTextureType: currentDisplay=%1, isGpuTexture=%2").arg(current).arg(flag);
  ensureControl(current).setTextureType(isGpuTexture);
}

void TextureModel::updateCurrentDisplay(int display) {
  const PeerInfo& pi = session_.peerInfo();
  if (display == -1) {
    const int shown = static_cast<int>(pi.getCurDisplays().size());
    // Here the loop index is the display number, from 0 up to the count of current displays, and
    // nothing is removed.
    for (int i = 0; i < shown; ++i) tryCreateTexture(i);
    return;
  }
  // With three displays and `display` 1, this creates 1 if missing, and the loop below removes 0
  // and 2.
  tryCreateTexture(display);
  const int count = static_cast<int>(pi.displays.value().size());
  for (int i = 0; i < count; ++i) {
    if (i != display) tryRemoveTexture(i);
  }
}

void TextureModel::tryCreateTexture(int display) {
  // The record's presence decides, not whether its creation worked, so repeated calls for a
  // display do nothing more.
  if (!pixelbufferTextures_.contains(display)) {
    auto texture = std::make_shared<PixelbufferTexture>();
    pixelbufferTextures_[display] = texture;
    texture->create(display, session_.sessionId(), *this);
  }
  if (!gpuTextures_.contains(display)) {
    auto texture = std::make_shared<GpuTexture>(ctx_);
    gpuTextures_[display] = texture;
    texture->create(display, session_.sessionId());
  }
}

void TextureModel::tryRemoveTexture(int display) {
  // Ends the life of the control, so pointers and references from control() or ensureControl()
  // must not be used for this display afterwards.
  controls_.erase(display);
  if (auto it = pixelbufferTextures_.find(display); it != pixelbufferTextures_.end()) {
    // Must come before the erase: PixelbufferTexture has no destructor that would withdraw or
    // remove the texture.
    it->second->destroy(true, *this);
    pixelbufferTextures_.erase(it);
  }
  gpuTextures_.erase(display);
}

QCoro::Task<void> TextureModel::onRemotePageDispose(bool closeSession) {
  // The records stay in the map, so hasTextures() remains true; a later destroy() on them returns
  // early because their key is -1. Nothing is awaited, so the loop runs without a break.
  for (auto& [display, texture] : pixelbufferTextures_) texture->destroy(closeSession, *this);
  co_return;
}

}  // namespace ui
