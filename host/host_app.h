#pragma once
// The whole window host of one process: delegate, main window and start-up.

#include <QStringList>

#include "app_delegate.h"
#include "main_ui_window.h"
#include "microphone_access.h"
#include "relative_mouse_state.h"
#include "work_area_sizes.h"

namespace host {

class HostApp {
 public:
  HostApp(engine::Engine::Entry app_entry, HostChannel::Settings channel_settings);

  // Start-up in the order of the platform's application main; call with a
  // QApplication in place, before its event loop runs.
  void start(const QStringList& args);

  AppDelegate& delegate() { return delegate_; }
  MainUiWindow& main_window() { return window_; }
  RelativeMouseState& relative_mouse() { return relative_mouse_; }

 private:
  // Declared before the window: every window and its host channel refer to them.
  engine::WindowNotifier window_notifier_;
  WorkAreaSizes work_areas_;
  RelativeMouseState relative_mouse_;
  MicrophoneAccess microphone_;
  AppDelegate delegate_;
  MainUiWindow window_;
};

}  // namespace host
