#include "main.h"

#include <QFont>
#include <QLabel>

#include "engine/engine.h"
#include "engine/plugins/window_manager_plugin.h"

namespace ui {

namespace {
QLabel* title_label() {
  auto* label = new QLabel(QString::fromUtf8(kAppName));
  label->setAlignment(Qt::AlignCenter);
  QFont font = label->font();
  font.setPointSize(28);
  label->setFont(font);
  return label;
}
}  // namespace

void app_main(engine::Engine& engine, const QStringList& args) {
  auto* window = engine.window();
  window->setWindowTitle(QString::fromUtf8(kAppName));
  window->set_content(title_label());
  // Further windows are shown by whoever created them.
  if (!args.isEmpty() && args.front() == QLatin1String("multi_window")) return;
  window->resize(800, 600);
  if (auto* wm = engine.plugin<engine::WindowManagerPlugin>()) {
    wm->show();
  } else {
    window->show();
  }
}

}  // namespace ui
