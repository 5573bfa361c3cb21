#pragma once
// The state of one window's engine instance: everything the UI keeps per
// window lives here, in the engine's context slot, and is passed explicitly.

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <typeindex>

#include "engine/engine.h"
#include "generated_bridge/bridge_error.h"

namespace ui {

class CorvalisImpl;
class PlatformFFI;
class CrvPlatformChannel;
class AppShell;
class FFI;
class StateGlobal;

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

  // The window-global session aggregate, created once by initGlobalFFI.
  std::shared_ptr<FFI> globalFFI;
  // A current-user refresh of any account model of this window is running.
  bool userRefreshRunning = false;

  ThemeMode themeMode = ThemeMode::system;
  // The window's app shell, once started.
  AppShell* shell = nullptr;

  PlatformFFI& platformFFI();
  CrvPlatformChannel& platformChannel();
  // The engine's bridge object; an error until PlatformFFI::init created it.
  BridgeResult<CorvalisImpl*> bind();
  StateGlobal& stateGlobal();
  // The core's build flags; false while there is no bridge.
  bool isIncomingOnly();
  bool isOutgoingOnly();
  // The core's application name; the built-in one while there is no bridge.
  QString appName();

  // The window's instance of a module's state or settings, made on first use
  // (from this context when T takes one). Tests adjust settings through it
  // before the entry runs.
  template <class T>
  T& state() {
    auto& slot = states_[std::type_index(typeid(T))];
    if (!slot) {
      if constexpr (std::is_constructible_v<T, WindowContext&>) {
        slot = std::make_shared<T>(*this);
      } else {
        slot = std::make_shared<T>();
      }
    }
    return *std::static_pointer_cast<T>(slot);
  }

 private:
  std::unique_ptr<PlatformFFI> platform_ffi_;
  std::unique_ptr<CrvPlatformChannel> platform_channel_;
  std::unique_ptr<StateGlobal> state_global_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

// The context of `engine`'s window, created at the first call.
WindowContext& window_context(engine::Engine& engine);

}  // namespace ui
