#pragma once
// What the tests of windows opened by links, launch arguments and saved frames
// ask of a window.
#include <string>

#include "app_shell.h"
#include "app_test_support.h"

namespace app_test {

inline engine::MultiWindowPlugin& multi_window(engine::Engine& e) { return *e.plugin<engine::MultiWindowPlugin>(); }

// The argument map a session window was started with.
inline std::string window_argument(engine::Engine& sub) {
  return ui::window_context(sub).kBootArgs.value(2).toStdString();
}

// Shown, with its shell built.
inline bool started(engine::Engine& e) {
  return e.window()->isVisible() && ui::appShell(ui::window_context(e)) != nullptr;
}

}  // namespace app_test
