#pragma once
// App's entry: what the engine runs for each window. It picks the window kind
// from the launch arguments and runs that kind's start-up.

#include <QSize>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <optional>

#include "base/window_ops.h"

namespace engine {
class Engine;
}

namespace ui {

struct WindowContext;

// The engine's entry: records the window kind in the window's context and
// starts its runner; returns once the runner is started. The one symbol of
// App's own that libApp.so exports.
__attribute__((visibility("default"))) void app_main(engine::Engine& engine, const QStringList& args);

QCoro::Task<void> runMainApp(WindowContext& ctx);
QCoro::Task<void> runConnectionManagerScreen(WindowContext& ctx);
QCoro::Task<void> runInstallPage(WindowContext& ctx);
QCoro::Task<void> runMultiWindow(WindowContext& ctx, nlohmann::json argument, QString appType);

QCoro::Task<void> showCmWindow(WindowContext& ctx, bool isStartup = false);
QCoro::Task<void> hideCmWindow(WindowContext& ctx, bool isStartup = false);

WindowOptions getHiddenTitleBarWindowOptions(std::optional<QSize> size = std::nullopt, bool center = false,
                                             std::optional<bool> alwaysOnTop = std::nullopt,
                                             bool isMainWindow = false);

inline constexpr QSize kCmWindowSize{300, 490};
inline constexpr QSize kInstallWindowSize{800, 600};

}  // namespace ui
