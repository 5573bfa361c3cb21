/*
 * Creates the per-window context in the engine's slot on demand and releases its objects newest
 * first. The shell pointers are one such object: setWindowShell makes it, and the getters look it
 * up without creating it. Before that call they return null.
 */
#include "ground/window_context.h"

#include <QPointer>
#include <QWidget>

namespace ui {

namespace {

// Each QPointer becomes null by itself when its widget is destroyed.
struct WindowShellLayers {
  QPointer<QWidget> shell;
  QPointer<QWidget> toasts;
};

}  // namespace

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

WindowContext::~WindowContext() {
  while (!states_.empty()) {
    // Taken out of the list before its release, so a lookup made from the object's destructor
    // finds the earlier objects but not the one being destroyed.
    auto last = std::move(states_.back());
    states_.pop_back();
    last.second.reset();
  }
}

WindowContext& window_context(engine::Engine& engine) {
  if (auto* existing = dynamic_cast<WindowContext*>(engine.context())) return *existing;
  auto created = std::make_unique<WindowContext>(engine);
  auto& ref = *created;
  engine.set_context(std::move(created));
  return ref;
}

void setWindowShell(WindowContext& ctx, QWidget* shell, QWidget* toastLayer) {
  auto& layers = ctx.state<WindowShellLayers>();
  layers.shell = shell;
  layers.toasts = toastLayer;
}

QWidget* windowShell(WindowContext& ctx) {
  auto* layers = ctx.lookup<WindowShellLayers>();
  return layers ? layers->shell.data() : nullptr;
}

QWidget* windowToastLayer(WindowContext& ctx) {
  auto* layers = ctx.lookup<WindowShellLayers>();
  return layers ? layers->toasts.data() : nullptr;
}

}  // namespace ui
