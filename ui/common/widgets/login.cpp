/*
 * Shows a notice that login is not available, waits for it to close and answers false, whether it
 * was shown, could not be shown or the window has no global state to show it in.
 */
#include "common/widgets/login.h"

#include <QLabel>

#include "common.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/overlay_dialog.h"
#include "common/window_context.h"
#include "models/global_ffi.h"

namespace ui {

QCoro::Task<std::optional<bool>> loginDialog(WindowContext& ctx) {
  auto global = globalFFI(ctx);
  if (!global) co_return false;
  OverlayDialogManager& dialogs = sessionDialogs(*global);
  // The button's callback can run after the manager is destroyed; the QPointer is null by then,
  // and the press does nothing.
  QPointer<OverlayDialogManager> guard = &dialogs;
  auto* content = msgboxContent(ctx, QStringLiteral("info"), QStringLiteral("Login"),
                                QStringLiteral("login-not-available-tip"));
  auto* ok = new DialogButton(ctx, QStringLiteral("OK"), [guard] {
    if (guard) guard->dismissAll();
  }, {});
  std::vector<QWidget*> buttons{ok};
  const QString title = QStringLiteral("Login");
  try {
    auto shown = msgBoxCommon(dialogs, title, content, std::move(buttons));
    co_await shown;
  } catch (const DialogError&) {
    // No layer to show it in: the login did not go through all the same.
    delete content;
    delete ok;
  }
  co_return false;
}

}  // namespace ui
