// Amberlyn: the window host. Starts the core, opens the main window with the
// UI engine and keeps running until asked to terminate.
#include <QApplication>

#include "common/app_name.h"
#include "host_app.h"
#include "main.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(ui::kAppName));
  host::HostApp host(&ui::app_main, {.terminate = [] { QCoreApplication::quit(); }});
  host.start(QCoreApplication::arguments().mid(1));
  return QApplication::exec();
}
