#pragma once
// The application's built-in name: the window titles, the host's application
// name, and what the UI shows while the core cannot be asked for its own.

namespace ui {

inline constexpr const char* kAppName = "Amberlyn";

}  // namespace ui
