/*
 * Wires the process-wide state into the main window and starts it. The constructor passes
 * references to the shared members, and start() builds the engine, asks for a hidden launch and
 * then runs it, so the three window calls must stay in that order.
 */
#include "host_app.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace host {

HostApp::HostApp(engine::Engine::Entry app_entry, HostChannel::Settings channel_settings)
    : work_areas_(window_notifier_),
      window_(std::move(app_entry), window_notifier_,
              {.relative_mouse = relative_mouse_, .microphone = microphone_, .work_areas = work_areas_},
              std::move(channel_settings)) {}

void HostApp::start(const QStringList& args) {
  QApplication::setQuitOnLastWindowClosed(AppDelegate::application_should_terminate_after_last_window_closed());
  window_.awake_from_nib();
  window_.order();
  window_.run(args);

  // Activating the application with no window on screen asks for an untitled file.
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, qApp, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) return;
    for (auto* w : QApplication::topLevelWidgets()) {
      if (w->isVisible()) return;
    }
    delegate_.application_should_open_untitled_file();
  });
  // The zero timer waits for the event loop, which main() enters only after start() has returned.
  QTimer::singleShot(0, qApp, [this] { delegate_.application_did_finish_launching(&window_); });
}

}  // namespace host
