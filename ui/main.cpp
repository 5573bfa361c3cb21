#include "main.h"

#include <algorithm>

#include <QCoreApplication>
#include <QPointer>

#include "app_shell.h"
#include "base/common.h"
#include "base/json_values.h"
#include "base/log_redaction.h"
#include "base/platform_channel.h"
#include "base/shell_requests.h"
#include "base/theme.h"
#include "base/window_ops.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/files/file_manager_tab_page.h"
#include "desktop/pages/desktop_home_page.h"
#include "desktop/pages/desktop_tab_page.h"
#include "desktop/pages/install_page.h"
#include "desktop/pages/main_window_method_handler.h"
#include "desktop/pages/port_forward_tab_page.h"
#include "desktop/pages/server_page.h"
#include "desktop/session/connection_tab_page.h"
#include "desktop/session/pending_pages.h"
#include "desktop/session/pending_session_tabs.h"
#include "desktop/session/session_window_messages.h"
#include "desktop/terminal/terminal_tab_page.h"
#include "desktop/widgets/update_progress.h"
#include "engine/engine.h"
#include "ground/app_name.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "ground/window_context.h"
#include "models/ab_model.h"
#include "models/global_ffi.h"
#include "models/group_model.h"
#include "models/server_model.h"
#include "models/state_model.h"
#include "models/user_model.h"
#include "shell/multi_window_manager.h"
#include "shell/open_connection.h"
#include "shell/uni_links.h"
#include "shell/window_placement.h"
#include "widgets/dialog/audit_note_dialogs.h"
#include "widgets/overlay.h"

namespace ui {

namespace {

// Each session window kind: its desktop type, app type and screen class.
struct SessionKind {
  WindowType window;
  DesktopType desktop;
  const char* appType;
  const char* screen;
};

constexpr SessionKind kSessionKinds[] = {
    {WindowType::RemoteDesktop, DesktopType::remote, "remote", "DesktopRemoteScreen"},
    {WindowType::FileTransfer, DesktopType::fileTransfer, "file transfer", "DesktopFileTransferScreen"},
    {WindowType::ViewCamera, DesktopType::viewCamera, "view camera", "DesktopViewCameraScreen"},
    {WindowType::PortForward, DesktopType::portForward, "port forward", "DesktopPortForwardScreen"},
    {WindowType::Terminal, DesktopType::terminal, "terminal", "DesktopTerminalScreen"},
};

const SessionKind* session_kind(WindowType type) {
  for (const auto& kind : kSessionKinds) {
    if (kind.window == type) return &kind;
  }
  return nullptr;
}

const char* session_screen_name(const QString& appType) {
  for (const auto& kind : kSessionKinds) {
    if (appType == QLatin1String(kind.appType)) return kind.screen;
  }
  return nullptr;
}

// "multi_window <windowId> <json>": the argument map with "windowId", or why
// the arguments are not one.
std::optional<nlohmann::json> session_window_arguments(WindowContext& ctx, const QStringList& args) {
  bool ok = false;
  const qint64 window_id = args.value(1).toLongLong(&ok);
  if (!ok) {
    debug_print(QStringLiteral("multi_window: the window id is not an integer"));
    return std::nullopt;
  }
  auto argument = nlohmann::json::object();
  const QString json = args.value(2);
  if (!json.isEmpty()) {
    auto decoded = json_decode(json);
    if (!decoded || !decoded->is_object()) {
      debug_print(QStringLiteral("multi_window: the window arguments are not a JSON object"));
      return std::nullopt;
    }
    argument = std::move(*decoded);
  }
  std::optional<int64_t> type;
  if (const auto given = argument.find("type"); given != argument.end()) {
    type = json_integral(*given);
    if (!type) {
      debug_print(QStringLiteral("multi_window: the window type is not an integer"));
      return std::nullopt;
    }
  }
  ctx.currentWindowId = window_id;
  stateGlobal(ctx).windowId = window_id;
  argument["windowId"] = window_id;
  ctx.currentWindowType = window_type_from_index(type.value_or(-1));
  return argument;
}

// The main window's own close (its system button, the window manager's
// close): as its title bar's close does, the window saves its frame, leaves
// the set of active windows and hides; with no other window active the
// main window's listener then ends the application.
QCoro::Task<void> close_main_window(WindowContext& ctx) {
  co_await saveWindowPosition(ctx, WindowType::Main, std::nullopt, true);
  auto& manager = corvalisWinManager(ctx);
  if (std::ranges::find(manager.activeIds(), 0) != manager.activeIds().end()) {
    co_await manager.unregisterActiveWindow(0);
  }
  WindowOps(ctx).hide();
}

QCoro::Task<void> main_entry(WindowContext& ctx, QStringList args) {
  if (args.value(0) == QLatin1String("multi_window")) {
    auto argument = session_window_arguments(ctx, args);
    if (!argument) co_return;
    if (const auto* kind = session_kind(*ctx.currentWindowType)) {
      ctx.currentDesktopType = kind->desktop;
      co_await runMultiWindow(ctx, std::move(*argument), QString::fromLatin1(kind->appType));
    }
    co_return;
  }
  if (args.value(0) == QLatin1String("--cm")) {
    debug_print(QStringLiteral("--cm started"));
    ctx.currentDesktopType = DesktopType::cm;
    // The server model shows and hides this window as clients come and go.
    QObject::connect(&shellRequests(ctx), &ShellRequests::cmWindowVisibilityRequested, &shellRequests(ctx),
                     [&ctx](bool visible) {
                       // Neither waits for anything: both are done when they return.
                       [[maybe_unused]] auto done = visible ? showCmWindow(ctx) : hideCmWindow(ctx);
                     });
    co_await runConnectionManagerScreen(ctx);
    co_return;
  }
  if (args.contains(QStringLiteral("--install"))) {
    co_await runInstallPage(ctx);
    co_return;
  }
  ctx.currentDesktopType = DesktopType::main;
  WindowOps(ctx).set_prevent_close(true);
  QObject::connect(ctx.engine.window(), &engine::EngineWindow::closeRequested, ctx.engine.window(),
                   [&ctx] { [[maybe_unused]] auto closing = close_main_window(ctx); });
  disableWindowMovable(ctx, std::nullopt);
  co_await runMainApp(ctx);
}

// The ready steps of the main window, once its options are applied. A window
// opened for session arguments or a launch link stays hidden: the session
// window is what the user asked for.
QCoro::Task<void> main_window_ready(WindowContext& ctx) {
  co_await restoreWindowPosition(ctx, WindowType::Main);
  bool handled = co_await initUniLinks(ctx);
  debug_print(QStringLiteral("handled by uni links: ") + (handled ? QStringLiteral("true") : QStringLiteral("false")));
  if (!handled) {
    handled = handleUriLink(ctx, {.cmdArgs = ctx.kBootArgs, .uri = std::nullopt, .uriString = std::nullopt});
  }
  WindowOps window(ctx);
  if (handled) {
    window.hide();
  } else {
    window.show();
    window.focus();
    co_await corvalisWinManager(ctx).registerActiveWindow(0);
  }
  window.set_opacity(1);
  window.set_title(getWindowName(ctx));
  setResizable(ctx, !isIncomingOnly(ctx));
}

// The frame a session window starts with: a remote or camera window given a
// screen area keeps the frame the multi-window manager gave it.
QCoro::Task<void> restore_session_frame(WindowContext& ctx, const nlohmann::json& argument) {
  const WindowType type = ctx.currentWindowType.value_or(WindowType::Unknown);
  if (type == WindowType::RemoteDesktop || type == WindowType::ViewCamera) {
    const auto screen_rect = argument.find("screen_rect");
    if (screen_rect != argument.end() && !screen_rect->is_null()) co_return;
    const auto id = argument.find("id");
    const auto display = argument.find("display");
    std::optional<QString> peer_id;
    if (id != argument.end() && id->is_string()) peer_id = to_qstring(id->get_ref<const std::string&>());
    std::optional<int> display_index;
    if (display != argument.end() && display->is_number()) display_index = json_int_or(*display, 0);
    co_await restoreWindowPosition(ctx, type, ctx.currentWindowId, peer_id, display_index);
    co_return;
  }
  co_await restoreWindowPosition(ctx, type, ctx.currentWindowId);
}

}  // namespace

WindowOptions getHiddenTitleBarWindowOptions(std::optional<QSize> size, bool center, std::optional<bool> alwaysOnTop,
                                             bool isMainWindow) {
  WindowOptions options;
  options.transparentBackground = !isMainWindow;
  options.size = size;
  options.center = center;
  options.alwaysOnTop = alwaysOnTop;
  return options;
}

void app_main(engine::Engine& engine, const QStringList& args) {
  auto& ctx = window_context(engine);
  debug_print(QStringLiteral("launch args: ") + redact_args_for_log(args));
  ctx.kBootArgs = args;
  // Runs on; its steps continue on the window's event loop.
  [[maybe_unused]] auto started = main_entry(ctx, args);
}

QCoro::Task<void> runMainApp(WindowContext& ctx) {
  co_await initEnv(ctx, QStringLiteral("main"));
  checkUpdate(ctx);
  auto b = bind(ctx);
  if (b) co_await (*b)->mainCheckConnectStatus();
  if (QPointer<FFI> ffi = globalFFI(ctx).get()) {
    // The service runs on by itself; the cached books must be there before
    // the home page shows them; the account refresh runs on by itself.
    [[maybe_unused]] auto service = ffi->serverModel().startService();
    auto books = ffi->abModel().loadCache();
    auto groups = ffi->groupModel().loadCache();
    co_await std::move(books);
    co_await std::move(groups);
    if (ffi) [[maybe_unused]] auto user = ffi->userModel().refreshCurrentUser();
  }
  ctx.themeMode = MyTheme::currentThemeMode(ctx);
  ctx.state<HomePageHooks>().handleUpdate = [&ctx](const QString& url) {
    [[maybe_unused]] auto updating = handleUpdate(ctx, url);
  };
  runMainShell(ctx, [&ctx] { return new DesktopTabPage(ctx); });
  // The application ends with its last active window.
  corvalisWinManager(ctx).registerActiveWindowListener([&ctx] { return onActiveWindowChanged(ctx); });
  installMainWindowMethodHandler(ctx);
  const bool on_top =
      b && (*b)->mainGetBuildinOption(QStringLiteral("main-window-always-on-top")).value_or(QString()) == "Y";
  WindowOps(ctx).apply(getHiddenTitleBarWindowOptions(std::nullopt, false,
                                                      on_top ? std::optional<bool>(true) : std::nullopt, true));
  [[maybe_unused]] auto ready = main_window_ready(ctx);
}

QCoro::Task<void> runMultiWindow(WindowContext& ctx, nlohmann::json argument, QString appType) {
  // Ready for the other windows' messages before anything is awaited; a
  // closed session window hides until the main window reuses it.
  const WindowType kind = ctx.currentWindowType.value_or(WindowType::Unknown);
  const bool tabbed = kind == WindowType::RemoteDesktop || kind == WindowType::ViewCamera;
  std::shared_ptr<SessionTabsState> sessionTabs;
  std::shared_ptr<PortForwardTabsState> forwardTabs;
  std::shared_ptr<FileTransferTabsState> fileTabs;
  std::shared_ptr<TerminalTabsState> terminalTabs;
  if (tabbed) {
    sessionTabs = installSessionTabs(ctx, kind);
  } else if (kind == WindowType::PortForward) {
    forwardTabs = installPortForwardTabs(ctx);
  } else if (kind == WindowType::FileTransfer) {
    fileTabs = installFileTransferTabs(ctx);
  } else if (kind == WindowType::Terminal) {
    terminalTabs = installTerminalTabs(ctx);
  } else {
    auto tabs = std::make_shared<PendingSessionTabs>(ctx, kind);
    setSessionWindowTabs(ctx, tabs);
    if (auto first = SessionWindowArgs::parse(kind, argument)) {
      [[maybe_unused]] auto opened = tabs->openFirstSession(std::move(*first));
    }
  }
  installSessionWindowMessageHandler(ctx);
  installConnEndNoteHooks(ctx);
  co_await initEnv(ctx, appType);
  // The session starts in the core, which the environment has just bound.
  if (sessionTabs) sessionTabs->openFirstSession(argument);
  if (forwardTabs) forwardTabs->openFirstSession(argument);
  if (fileTabs) fileTabs->openFirstSession(argument);
  if (terminalTabs) terminalTabs->openFirstSession(argument);
  const QString title = getWindowName(ctx);
  WindowOps window(ctx);
  disableWindowMovable(ctx, ctx.currentWindowId);
  const char* screen = session_screen_name(appType);
  if (!screen) {
    QCoreApplication::exit(0);
    co_return;
  }
  if (appType == QLatin1String("remote") || appType == QLatin1String("view camera")) {
    draggablePositions(ctx).load(ctx);
  }
  AppShell::PageFactory page = [screen, argument] {
    return new PendingPage(QString::fromLatin1(screen), QString::fromLatin1(screen), argument);
  };
  if (kind == WindowType::RemoteDesktop) page = [&ctx] { return makeDesktopRemoteScreen(ctx); };
  if (kind == WindowType::ViewCamera) page = [&ctx] { return makeDesktopViewCameraScreen(ctx); };
  if (kind == WindowType::PortForward) page = [&ctx] { return makeDesktopPortForwardScreen(ctx); };
  if (kind == WindowType::FileTransfer) page = [&ctx] { return makeDesktopFileTransferScreen(ctx); };
  if (kind == WindowType::Terminal) page = [&ctx] { return makeDesktopTerminalScreen(ctx); };
  _runApp(ctx, title, std::move(page), MyTheme::currentThemeMode(ctx));
  co_await restore_session_frame(ctx, argument);
  window.show();
}

QCoro::Task<void> runConnectionManagerScreen(WindowContext& ctx) {
  co_await initEnv(ctx, QStringLiteral("cm"));
  // The page closes every connection and ends the process when its window closes.
  _runApp(ctx, QString(), [&ctx] { return new DesktopServerPage(ctx); }, MyTheme::currentThemeMode(ctx));
  auto b = bind(ctx);
  bool hidden = false;
  if (b) {
    const auto config = co_await (*b)->cmGetConfig();
    hidden = config.value_or(QString()) == QLatin1String("true");
  }
  // The server model's timer shows and hides the window from now on.
  if (auto global = globalFFI(ctx)) global->serverModel().setHideCm(hidden);
  if (hidden) {
    co_await hideCmWindow(ctx, true);
  } else {
    co_await showCmWindow(ctx, true);
  }
  setResizable(ctx, false);
  listenUniLinks(ctx, false);
}

QCoro::Task<void> runInstallPage(WindowContext& ctx) {
  co_await initEnv(ctx, QStringLiteral("main"));
  _runApp(ctx, QString(), [&ctx] { return new InstallPage(ctx); }, MyTheme::currentThemeMode(ctx));
  WindowOps window(ctx);
  // The user's close goes through the page: it ends the window's aggregate first.
  window.set_prevent_close(true);
  QObject::connect(ctx.engine.window(), &engine::EngineWindow::closeRequested, ctx.engine.window(), [&ctx] {
    if (auto* page = ctx.engine.window()->findChild<InstallPageBody*>()) {
      page->onWindowClose();
    } else {
      WindowOps(ctx).set_prevent_close(false);
      ctx.engine.window()->close();
    }
  }, Qt::QueuedConnection);
  window.apply(getHiddenTitleBarWindowOptions(kInstallWindowSize, true));
  window.show();
  window.focus();
  window.set_opacity(1);
  window.place_center();
}

namespace {
void hide_dock(WindowContext& ctx) {
  if (auto b = bind(ctx)) (void)(*b)->mainHideDock();
}
}  // namespace

QCoro::Task<void> showCmWindow(WindowContext& ctx, bool isStartup) {
  WindowOps window(ctx);
  if (isStartup) {
    window.apply(getHiddenTitleBarWindowOptions(kCmWindowSize, false, true));
    hide_dock(ctx);
    window.show();
    window.focus();
    window.set_opacity(1);
    window.set_size(kCmWindowSize);
    window.place_top_right();
    ctx.cmWindowInitialized = true;
    co_return;
  }
  if (!ctx.cmWindowInitialized || window.opacity() == 1) co_return;
  window.set_opacity(1);
  // Not minimised on the way, as a window is to pull it onto the current desktop elsewhere:
  // here the window manager takes a minimise and the restore right after it in either order,
  // and a window it takes last stays iconified, unseen by the person asked to accept.
  window.set_size_of_fixed(kCmWindowSize);
  // To the front: restored, shown and focused, then placed, with its frame now on.
  ctx.engine.window()->showNormal();
  window.show();
  window.focus();
  window.place_top_right();
}

QCoro::Task<void> hideCmWindow(WindowContext& ctx, bool isStartup) {
  WindowOps window(ctx);
  if (isStartup) {
    window.set_opacity(0);
    window.apply(getHiddenTitleBarWindowOptions(kCmWindowSize));
    hide_dock(ctx);
    window.minimize();
    window.hide();
    ctx.cmWindowInitialized = true;
    co_return;
  }
  if (!ctx.cmWindowInitialized || window.opacity() == 0) co_return;
  window.set_opacity(0);
  hide_dock(ctx);
  window.minimize();
  window.hide();
}

}  // namespace ui
