// Amberlyn: the window host. Starts the core, opens the main window with the
// UI engine and keeps running until asked to terminate.
#include <QApplication>

#include <string_view>

#include "corvalis_core/host_entries.h"
#include "ground/app_name.h"
#include "host_app.h"
#include "main.h"
#include "single_instance.h"

int main(int argc, char** argv) {
  // The user's server process belongs to the core: no windows, no UI engine.
  if (argc >= 2 && std::string_view(argv[1]) == "--server") return corvalis_core_server_main();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(ui::kAppName));
  const QStringList args = QCoreApplication::arguments().mid(1);
  if (host::hand_over_to_running_instance(args)) return 0;
  host::HostApp host(&ui::app_main, {.terminate = [] { QCoreApplication::quit(); }});
  host.start(args);
  return QApplication::exec();
}
