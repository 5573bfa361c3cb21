#pragma once
// The state of one window's engine instance: everything the UI keeps per
// window lives here, in the engine's context slot, and is passed explicitly.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "engine/engine.h"

class QWidget;

namespace ui {

// The kind of a window's engine.
enum class DesktopType { main, cm, remote, fileTransfer, viewCamera, portForward, terminal };

// A session window's "type", by index; anything else is Unknown.
enum class WindowType { Main, RemoteDesktop, FileTransfer, ViewCamera, PortForward, Terminal, Unknown };
WindowType window_type_from_index(qint64 index);

enum class ThemeMode { light, dark, system };

struct WindowContext : engine::Engine::Context {
  explicit WindowContext(engine::Engine& e);
  ~WindowContext() override;

  engine::Engine& engine;

  // Written once by the entry, read throughout the UI.
  QStringList kBootArgs;
  std::optional<qint64> currentWindowId;
  std::optional<WindowType> currentWindowType;
  std::optional<DesktopType> currentDesktopType;
  bool cmWindowInitialized = false;

  // A current-user refresh of any account model of this window is running.
  bool userRefreshRunning = false;

  ThemeMode themeMode = ThemeMode::system;

  // The window's one object of type T (a module's state or settings, the
  // bridge, the aggregate), owned here and made on first use (from this
  // context when T takes one). Tests adjust settings through it before the
  // entry runs. Each type's module declares the accessor that callers use.
  template <class T>
  T& state() {
    if (T* existing = lookup<T>()) return *existing;
    if constexpr (std::is_constructible_v<T, WindowContext&>) {
      return emplace<T>(*this);
    } else {
      return emplace<T>();
    }
  }

  // The object of type T; null until state<T>() or emplace<T>() made it.
  template <class T>
  std::shared_ptr<T> find() const {
    const auto* object = entry(typeid(T));
    return object ? std::static_pointer_cast<T>(*object) : nullptr;
  }

  // As find(), without taking a share: state<T>() runs on every bridge call and event.
  template <class T>
  T* lookup() const {
    const auto* object = entry(typeid(T));
    return object ? static_cast<T*>(object->get()) : nullptr;
  }

  // Makes the object of type T from `args` unless there is one already, which
  // is kept; returns the window's object.
  template <class T, class... Args>
  T& emplace(Args&&... args) {
    if (T* existing = lookup<T>()) return *existing;
    // Made before it is filed: its constructor may make others it needs.
    auto made = std::make_shared<T>(std::forward<Args>(args)...);
    states_.emplace_back(std::type_index(typeid(T)), made);
    return *made;
  }

 private:
  const std::shared_ptr<void>* entry(std::type_index type) const {
    for (const auto& [filed, object] : states_) {
      if (filed == type) return &object;
    }
    return nullptr;
  }

  // In the order they were made; released last to first, so that an object
  // can use those made before it until its end.
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_;
};

// The context of `engine`'s window, created at the first call.
WindowContext& window_context(engine::Engine& engine);

// The window's current shell, which covers the whole window, and the layer
// above its page in which toasts are shown. Dialog widgets find them here,
// below the shell that sets them; both are null before the shell runs and
// once it is gone.
void setWindowShell(WindowContext& ctx, QWidget* shell, QWidget* toastLayer);
QWidget* windowShell(WindowContext& ctx);
QWidget* windowToastLayer(WindowContext& ctx);

}  // namespace ui
