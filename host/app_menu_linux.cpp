// Linux has no application menu: the entries are actions of each window,
// reached by their shortcuts.
#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QWidget>

#include "app_menu.h"

namespace host {

void AppMenu::attach(QWidget& window) const {
  auto* quit = new QAction(QStringLiteral("Quit ") + QCoreApplication::applicationName(), &window);
  quit->setObjectName(QStringLiteral("quitApplication"));
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(quit, &QAction::triggered, &window, [quit_ = quit_] {
    if (quit_) quit_();
  });
  window.addAction(quit);
}

}  // namespace host
