/*
 * Brings a visible main window to the front once launching finishes, and sets the flag that lets
 * later untitled-file requests through.
 */
#include "app_delegate.h"

#include "corvalis_core/host_entries.h"
#include "main_ui_window.h"

namespace host {

void AppDelegate::application_did_finish_launching(MainUiWindow* main_window) {
  launched_ = true;
  // A missing or hidden window is left as it is.
  if (main_window && main_window->engine().window()->isVisible()) {
    main_window->engine().window()->raise();
    main_window->engine().window()->activateWindow();
  }
}

bool AppDelegate::application_should_open_untitled_file() {
  if (launched_) handle_applicationShouldOpenUntitledFile();
  return true;
}

}  // namespace host
