#pragma once
// Answers the application-level questions of the window host.

namespace host {

class MainUiWindow;

class AppDelegate {
 public:
  // Launching finished: from now on untitled-file requests reach the core.
  void application_did_finish_launching(MainUiWindow* main_window);
  // Asks the core only once launching has finished; always answers true.
  bool application_should_open_untitled_file();
  // The process keeps running when its last window closes.
  static constexpr bool application_should_terminate_after_last_window_closed() { return false; }

  bool launched() const { return launched_; }

 private:
  bool launched_ = false;
};

}  // namespace host
