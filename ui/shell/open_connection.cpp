/*
 * Carries out actions that concern whole windows, working from the WindowContext handed to each
 * function. A connect request is normalised first: blanks go and the core resolves a relay mark.
 * The main window then picks one manager operation in connectMainDesktop, while another window
 * packs the request into a map and sends it to the main window. Display requests and rebuilds
 * travel through MultiWindowPlugin instead. Callbacks given to timers and events hold the context
 * by reference, so it has to outlive them.
 */
#include "shell/open_connection.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include "base/common.h"
#include "base/formatter/id_formatter.h"
#include "base/json_values.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"

#include "base/platform_channel.h"
#include "base/shell_requests.h"
#include "base/window_ops.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "engine/engine.h"
#include "engine/plugins/multi_window_plugin.h"
#include "models/state_model.h"
#include "shell/multi_window_manager.h"

namespace ui {

namespace {

// An empty optional becomes an invalid QVariant, so the receiver can tell "not given" from an
// empty text.
QVariant text_or_null(const std::optional<QString>& v) { return v ? QVariant(*v) : QVariant(); }
QVariant bool_or_null(const std::optional<bool>& v) { return v ? QVariant(*v) : QVariant(); }

}  // namespace

QCoro::Task<void> connect(WindowContext& ctx, QString id, ConnectOptions options) {
  if (id.isEmpty()) co_return;
  if (ctx.currentDesktopType == DesktopType::main) {
    // The connection page shows the ID being opened, however it was asked for.
    if (auto* shown = ctx.lookup<ConnectionPageControllers>()) {
      // The formatted text is for display; `id` itself stays as given until its blanks are removed
      // below.
      const QString formatted = formatID(id);
      if (shown->idController) shown->idController->setText(formatted);
      if (shown->fieldController) shown->fieldController->setText(formatted);
    }
  }
  id.remove(QLatin1Char(' '));
  // Copied after the blanks are gone, so that a rewrite by the core counts as a change but spacing
  // does not: "123 456" is compared as "123456". Without a core, or when its answer fails, `id`
  // stays equal to `asked` and no relay is forced.
  const QString asked = id;
  if (auto b = bind(ctx)) {
    // The core strips a relay mark; the session then goes through a relay.
    if (auto answer = co_await (*b)->mainHandleRelayId(asked)) id = *answer;
  }
  const bool forceRelay = id != asked;
  // Checked again because an ID made of blanks, or an empty answer from the core, passes the first
  // check.
  if (id.isEmpty()) co_return;

  if (ctx.currentDesktopType == DesktopType::main) {
    // Main-window callers never carry a connection token.
    options.connToken.reset();
    co_await connectMainDesktop(ctx, id, forceRelay, std::move(options));
    co_return;
  }
  // The ID has already lost its relay mark here, so forceRelay has to travel beside it.
  const QVariantMap request{{QStringLiteral("id"), id},
                            {QStringLiteral("isFileTransfer"), options.isFileTransfer},
                            {QStringLiteral("isViewCamera"), options.isViewCamera},
                            {QStringLiteral("isTerminal"), options.isTerminal},
                            {QStringLiteral("isTcpTunneling"), options.isTcpTunneling},
                            {QStringLiteral("isRDP"), options.isRDP},
                            {QStringLiteral("password"), text_or_null(options.password)},
                            {QStringLiteral("isSharedPassword"), bool_or_null(options.isSharedPassword)},
                            {QStringLiteral("forceRelay"), forceRelay},
                            {QStringLiteral("connToken"), text_or_null(options.connToken)},
                            {QStringLiteral("loginMethod"), options.loginMethod}};
  co_await corvalisWinManager(ctx).call(WindowType::Main, QStringLiteral("connect"), request);
}

QCoro::Task<void> connectMainDesktop(WindowContext& ctx, QString id, bool forceRelay, ConnectOptions options) {
  auto& manager = corvalisWinManager(ctx);
  SessionOpenArgs args{.forceRelay = forceRelay,
                       .loginMethod = options.loginMethod,
                       .password = options.password,
                       .isSharedPassword = options.isSharedPassword,
                       .connToken = options.connToken,
                       .switchUuid = std::nullopt};
  // The order decides when several flags are set: isFileTransfer with isTerminal opens a file
  // transfer. Tunnelling and RDP share one operation, told apart by its second argument.
  if (options.isFileTransfer) {
    co_await manager.newFileTransfer(id, args);
  } else if (options.isViewCamera) {
    co_await manager.newViewCamera(id, args);
  } else if (options.isTcpTunneling || options.isRDP) {
    co_await manager.newPortForward(id, options.isRDP, args);
  } else if (options.isTerminal) {
    co_await manager.newTerminal(id, args);
  } else {
    // A remote desktop is opened without the token even when the caller passed one; the kinds
    // above receive it.
    args.connToken.reset();
    co_await manager.newRemoteDesktop(id, args);
  }
}

void openMonitorInNewTabOrWindow(WindowContext& ctx, int display, const QString& peerId, int displayCount,
                                 std::optional<QRectF> screenRect) {
  auto* mw = engine::MultiWindowPlugin::of(ctx.engine);
  if (!mw) return;
  // A missing type and Unknown both go out as RemoteDesktop, while a camera window passes on its
  // own kind.
  const WindowType type = ctx.currentWindowType.value_or(WindowType::RemoteDesktop);
  nlohmann::json request{{"window_id", stateGlobal(ctx).windowId},
                         {"peer_id", peerId.toStdString()},
                         {"display", display},
                         {"display_count", displayCount},
                         {"window_type", static_cast<int>(type == WindowType::Unknown ? WindowType::RemoteDesktop : type)}};
  if (screenRect) {
    // Sent as edges, not as a size, which is the form parseParamScreenRect reads. A 1920x1080
    // screen at (1920, 0) becomes l 1920, t 0, r 3840, b 1080.
    request["screen_rect"] = {{"l", json_number(screenRect->left())},
                              {"t", json_number(screenRect->top())},
                              {"r", json_number(screenRect->right())},
                              {"b", json_number(screenRect->bottom())}};
  }
  mw->invoke_method(ctx.engine.window_id(), 0, QStringLiteral("open_monitor_session"), to_qstring(request.dump()), {});
}

QString getConnectionText(WindowContext& ctx, bool secure, bool direct, QString streamType) {
  // These texts are the lookup keys for translate, so rewording one also means changing its
  // translations.
  const char* key = direct ? (secure ? "Direct and encrypted connection" : "Direct and unencrypted connection")
                           : (secure ? "Relayed and encrypted connection" : "Relayed and unencrypted connection");
  const QString text = translate(ctx, QString::fromLatin1(key));
  // The sentence already tells that the route is relayed, so the parentheses name the transport:
  // secure, not direct and "Relay" gives "Relayed and encrypted connection (TCP)" before
  // translation.
  if (streamType == QLatin1String("Relay")) streamType = QStringLiteral("TCP");
  if (streamType.isEmpty()) return text;
  return text + QStringLiteral(" (") + streamType + QLatin1Char(')');
}

QCoro::Task<void> onActiveWindowChanged(WindowContext& ctx) {
  auto& manager = corvalisWinManager(ctx);
  QStringList ids;
  for (qint64 id : manager.activeIds()) ids << QString::number(id);
  debug_print(QStringLiteral("[MultiWindowHandler] active window changed: {") + ids.join(QStringLiteral(", ")) +
              QLatin1Char('}'));
  if (!manager.activeIds().empty()) co_return;
  // Awaited, so that the main window closes after the manager has finished with the session
  // windows.
  co_await manager.closeAllSubWindows();
  debug_print(QStringLiteral("Start closing Corvalis..."));
  WindowOps window(ctx);
  // Lifted before close(), which would otherwise be held back.
  window.set_prevent_close(false);
  // The window becomes the timer's parent right after this, so closing must not delete it at once.
  ctx.engine.window()->close();
  // The host ends the process; ask until it does.
  auto* timer = new QTimer(ctx.engine.window());
  // The timer is a child of the window and the context of its own connection, so the repeated
  // request stops if either is destroyed.
  QObject::connect(timer, &QTimer::timeout, timer, [&ctx] { [[maybe_unused]] auto asked = platformChannel(ctx).terminate(); });
  timer->start(ctx.state<QuitSettings>().terminateInterval);
  [[maybe_unused]] auto asked = platformChannel(ctx).terminate();
}

void checkUpdate(WindowContext& ctx) {
  auto b = bind(ctx);
  // A failed answer counts as "not a custom client", so the check still runs.
  if (!b || (*b)->isCustomClient().value_or(false)) return;
  const QString name = QStringLiteral("check_software_update_finish");
  // Registered before the request is scheduled, so that the answer cannot arrive without a
  // listener.
  platformFFI(ctx).registerEventHandler(name, name, [&ctx](PlatformFFI::Event event) -> QCoro::Task<void> {
    const auto url = event.find("url");
    // An event without a textual "url" leaves the current update URL as it is.
    if (url != event.end() && url->is_string()) stateGlobal(ctx).setUpdateUrl(to_qstring(url->get_ref<const std::string&>()));
    co_return;
  });
  // With the window as context, the request is dropped if the window is gone before the delay
  // ends.
  QTimer::singleShot(ctx.state<UpdateCheckSettings>().delay, ctx.engine.window(), [&ctx] {
    // The core answers later with the event above.
    if (auto bound = bind(ctx)) {
      [[maybe_unused]] auto asked = (*bound)->mainGetSoftwareUpdateUrl();
    }
  });
}

QCoro::Task<void> reloadAllWindows(WindowContext& ctx) {
  // This window is rebuilt even where the plugin is absent; the messages to session windows depend
  // on it.
  reloadCurrentWindow(ctx);
  auto* mw = engine::MultiWindowPlugin::of(ctx.engine);
  if (!mw) co_return;
  for (qint64 id : mw->sub_window_ids()) {
    mw->invoke_method(ctx.engine.window_id(), id, QStringLiteral("rebuild"), QVariant(), {});
  }
}

QCoro::Task<void> windowOnTop(WindowContext& ctx, std::optional<qint64> windowId) {
  qDebug().noquote() << QStringLiteral("Bring window '%1' on top")
                            .arg(windowId ? QString::number(*windowId) : QStringLiteral("null"));
  if (!windowId) {
    raiseWindow(ctx);
    co_await corvalisWinManager(ctx).registerActiveWindow(0);
    co_return;
  }
  if (auto* mw = engine::MultiWindowPlugin::of(ctx.engine)) {
    mw->focus(*windowId);
    mw->show(*windowId);
  }
  // Not awaited: the caller resumes without knowing whether the main window has acted on "show".
  [[maybe_unused]] auto shown =
      corvalisWinManager(ctx).call(WindowType::Main, QStringLiteral("show"), QVariantMap{{"id", *windowId}});
}

}  // namespace ui
