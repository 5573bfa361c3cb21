#pragma once
// The main window of the process and its start-up: the core's main entry,
// the engine, the host channel and the plug-ins, for the main window and for
// every further window the multi-window plug-in creates.

#include <QPointer>
#include <QStringList>

#include <memory>

#include "app_menu.h"
#include "engine/engine.h"
#include "host_channel.h"

namespace host {

class MainUiWindow {
 public:
  // The registrar key of the host channel.
  static constexpr const char* kHostPluginKey = "CorvalisPlugin";

  // `notifier` hears about every window; `process` is handed to the host
  // channel of every window. Both outlive this.
  MainUiWindow(engine::Engine::Entry app_entry, engine::WindowNotifier& notifier, HostChannel::ProcessState process,
               HostChannel::Settings channel_settings);
  ~MainUiWindow();

  // Start-up in order: the core's main entry, the engine, the host channel,
  // the plug-ins, the window-created callback.
  void awake_from_nib();
  // Ordering the window: it stays hidden until the UI shows it.
  void order();
  // Runs App's entry in the main window's engine.
  void run(const QStringList& args);

  engine::Engine& engine() const { return *engine_; }

  void set_method_handler(engine::PluginRegistrar& registrar);

 private:
  engine::Engine::Entry app_entry_;
  engine::WindowNotifier& notifier_;
  HostChannel::ProcessState process_;
  HostChannel::Settings channel_settings_;
  // Its Quit asks what the host channel's "terminate" asks.
  AppMenu app_menu_;
  std::unique_ptr<engine::Engine> engine_;
};

}  // namespace host
