/*
 * Carries out window-level actions through the core bridge, the multi-window plugin and the window
 * manager. The update check works in two halves, a delayed request and an event handler that
 * receives the answer; the other actions change this window directly and reach other windows by
 * messages.
 */
#include "common/open_connection.h"

#include <QDebug>
#include <QTimer>
#include <QVariantMap>

#include "common/shell_requests.h"
#include "common/window_ops.h"
#include "models/state_model.h"
#include "engine/engine.h"
#include "engine/plugins/multi_window_plugin.h"
#include "generated_bridge/corvalis_impl.h"
#include "generated_bridge/platform_ffi.h"
#include "utils/multi_window_manager.h"

namespace ui {

void checkUpdate(WindowContext& ctx) {
  auto b = bind(ctx);
  // A core that cannot say whether this is a custom client counts as a standard build, so the
  // check goes ahead.
  if (!b || (*b)->isCustomClient().value_or(false)) return;
  const QString name = QStringLiteral("check_software_update_finish");
  // Registered before the request is scheduled, so the answer cannot arrive without a handler.
  platformFFI(ctx).registerEventHandler(name, name, [&ctx](PlatformFFI::Event event) -> QCoro::Task<void> {
    const auto url = event.value(QLatin1String("url"));
    // An event whose "url" is missing or not text leaves the stored URL unchanged.
    if (url.isString()) stateGlobal(ctx).setUpdateUrl(url.toString());
    co_return;
  });
  // The window is the timer's context object, so the request is dropped if the window is destroyed
  // during the delay.
  QTimer::singleShot(ctx.state<UpdateCheckSettings>().delay, ctx.engine.window(), [&ctx] {
    // The core answers later with the event above.
    if (auto bound = bind(ctx)) {
      [[maybe_unused]] auto asked = (*bound)->mainGetSoftwareUpdateUrl();
    }
  });
}

QCoro::Task<void> reloadAllWindows(WindowContext& ctx) {
  reloadCurrentWindow(ctx);
  auto* mw = engine::MultiWindowPlugin::of(ctx.engine);
  // Without the plugin only this window is rebuilt.
  if (!mw) co_return;
  for (qint64 id : mw->sub_window_ids()) {
    mw->invoke_method(ctx.engine.window_id(), id, QStringLiteral("rebuild"), QVariant(), {});
  }
}

QCoro::Task<void> windowOnTop(WindowContext& ctx, std::optional<qint64> windowId) {
  qDebug().noquote() << QStringLiteral("Bring window '%1' on top")
                            .arg(windowId ? QString::number(*windowId) : QStringLiteral("null"));
  if (!windowId) {
    WindowOps window(ctx);
    if (stateGlobal(ctx).isMinimized) window.restore();
    window.show();
    window.focus();
    co_await corvalisWinManager(ctx).registerActiveWindow(0);
    co_return;
  }
  if (auto* mw = engine::MultiWindowPlugin::of(ctx.engine)) {
    mw->focus(*windowId);
    mw->show(*windowId);
  }
  // The main window is told even when the plugin is absent; the call is started and its result is
  // not awaited.
  [[maybe_unused]] auto shown =
      corvalisWinManager(ctx).call(WindowType::Main, QStringLiteral("show"), QVariantMap{{"id", *windowId}});
}

}  // namespace ui
