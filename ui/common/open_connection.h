#pragma once
// Window-level actions shared by every window: bringing a window to the
// front, rebuilding every window, and the software-update check.

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

#include "common/window_context.h"

namespace ui {

struct UpdateCheckSettings {
  // The check starts this long after start-up.
  std::chrono::milliseconds delay{1000};
};

// Unless this is a custom client: the "check_software_update_finish" event's
// "url" becomes the window's update URL, and the core is asked for the check
// after UpdateCheckSettings::delay.
void checkUpdate(WindowContext& ctx);

// Rebuilds this window and sends "rebuild" to every session window, without
// waiting for their answers.
QCoro::Task<void> reloadAllWindows(WindowContext& ctx);

// Without an id the main window: restored if minimised, shown, focused and
// registered as active window 0. With an id that window, through the main
// window.
QCoro::Task<void> windowOnTop(WindowContext& ctx, std::optional<qint64> windowId);

}  // namespace ui
