/*
 * Creates and hands out the state of one window. window_context finds the context in the engine's
 * slot or puts a new one there; the context then makes its bridge access, platform channel and
 * global state when each is first asked for. The build flags and the application name go through
 * bind() on each call, so they follow the bridge once it exists.
 */
#include "common/window_context.h"

#include "common/app_name.h"
#include "models/state_model.h"
#include "generated_bridge/corvalis_impl.h"
#include "generated_bridge/platform_ffi.h"
#include "models/global_ffi.h"
#include "utils/platform_channel.h"

namespace ui {

WindowType window_type_from_index(qint64 index) {
  switch (index) {
    case 0: return WindowType::Main;
    case 1: return WindowType::RemoteDesktop;
    case 2: return WindowType::FileTransfer;
    case 3: return WindowType::ViewCamera;
    case 4: return WindowType::PortForward;
    case 5: return WindowType::Terminal;
    default: return WindowType::Unknown;
  }
}

WindowContext::WindowContext(engine::Engine& e) : engine(e) {}

// Defined here, where the types behind the unique_ptr members are complete; the header only
// declares them.
WindowContext::~WindowContext() = default;

PlatformFFI& WindowContext::platformFFI() {
  if (!platform_ffi_) platform_ffi_ = std::make_unique<PlatformFFI>(*this);
  return *platform_ffi_;
}

CrvPlatformChannel& WindowContext::platformChannel() {
  if (!platform_channel_) platform_channel_ = std::make_unique<CrvPlatformChannel>(engine.messenger());
  return *platform_channel_;
}

BridgeResult<CorvalisImpl*> WindowContext::bind() { return platformFFI().bind(); }

bool WindowContext::isIncomingOnly() {
  auto b = bind();
  // A bridge call that fails also counts as false.
  return b && (*b)->isIncomingOnly().value_or(false);
}

bool WindowContext::isOutgoingOnly() {
  auto b = bind();
  return b && (*b)->isOutgoingOnly().value_or(false);
}

QString WindowContext::appName() {
  const QString builtIn = QString::fromUtf8(kAppName);
  auto b = bind();
  return b ? (*b)->mainGetAppNameSync().value_or(builtIn) : builtIn;
}

StateGlobal& WindowContext::stateGlobal() {
  if (!state_global_) state_global_ = std::make_unique<StateGlobal>(*this);
  return *state_global_;
}

WindowContext& window_context(engine::Engine& engine) {
  // An empty slot gives null here, just as a context of another type does; in both cases a new
  // context is stored.
  if (auto* existing = dynamic_cast<WindowContext*>(engine.context())) return *existing;
  auto created = std::make_unique<WindowContext>(engine);
  auto& ref = *created;
  engine.set_context(std::move(created));
  return ref;
}

}  // namespace ui
