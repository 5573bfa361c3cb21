#pragma once
// The main window of the process and its start-up: the core's main entry,
// the engine, the host channel and the plug-ins, for the main window and for
// every further window the multi-window plug-in creates.

#include <QPointer>
#include <QSizeF>
#include <QStringList>

#include <memory>
#include <optional>

#include "engine/engine.h"
#include "host_channel.h"

namespace host {

class MainUiWindow {
 public:
  // The registrar key of the host channel.
  static constexpr const char* kHostPluginKey = "CorvalisPlugin";

  MainUiWindow(engine::Engine::Entry app_entry, HostChannel::Settings channel_settings);
  ~MainUiWindow();

  // Start-up in order: the core's main entry, the full-screen observer, the
  // engine, the host channel, the plug-ins, the window-created callback.
  void awake_from_nib();
  // Ordering the window: it stays hidden until the UI shows it.
  void order();
  // Runs App's entry in the main window's engine.
  void run(const QStringList& args);

  engine::Engine& engine() const { return *engine_; }

  // The visible-area size of the screen a window was on when it last began to
  // enter full screen; none when it never did.
  static std::optional<QSizeF> work_area_size(const QWidget* window);

  void set_method_handler(engine::PluginRegistrar& registrar);
  static void register_generated_plugins(engine::Engine& engine);
  static void register_further_window_plugins(engine::Engine& engine);

 private:
  static void install_fullscreen_observer();

  engine::Engine::Entry app_entry_;
  HostChannel::Settings channel_settings_;
  std::unique_ptr<engine::Engine> engine_;
};

}  // namespace host
