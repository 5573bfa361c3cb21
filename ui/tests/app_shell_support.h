#pragma once
// A session window's shell whose first page is one label, without the core.

#include <QLabel>

#include "app_shell.h"
#include "engine/engine.h"

namespace app_test {

struct LabelShell {
  explicit LabelShell(ui::ThemeMode mode = ui::ThemeMode::light)
      : shell(ui::_runApp(ui::window_context(engine), QStringLiteral("Shell"),
                          [this] { return label = new QLabel(QStringLiteral("Text of the page")); }, mode)) {}

  engine::Engine engine{7, 0, {}};
  QLabel* label = nullptr;
  ui::AppShell& shell;
};

}  // namespace app_test
