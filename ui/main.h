#pragma once
// App's entry: what the engine runs for each window.

#include <QStringList>

namespace engine {
class Engine;
}

namespace ui {

inline constexpr const char* kAppName = "Amberlyn";

// Builds the window that the arguments ask for in `engine`'s window.
void app_main(engine::Engine& engine, const QStringList& args);

}  // namespace ui
