/*
 * Answers the method calls other windows send to a session window by turning them into calls on
 * that window's tabs state. The installer hooks the messenger; each call then goes to a coroutine
 * that finds the row for the window's kind, decodes the arguments, awaits the tabs and replies.
 * The tabs and an optional close handler sit in slots of the window context, so messages that need
 * tabs get an empty success until the tabs are filed. Malformed arguments are logged and answered
 * with an error before the tabs are touched. A close request is held back and ends in the handler
 * or in hiding the window.
 */
#include "desktop/session/session_window_messages.h"

#include <QVariantMap>

#include "base/json_values.h"
#include "base/log_redaction.h"
#include "base/shell_requests.h"
#include "base/window_ops.h"
#include "engine/engine.h"
#include "engine/plugins/multi_window_plugin.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "models/state_model.h"
#include "shell/multi_window_manager.h"
#include "shell/window_placement.h"

namespace ui {

namespace {

// Which messages each kind of session window answers, and how it logs them.
struct KindMessages {
  WindowType kind;
  const char* logPrefix;
  const char* newSession;  // null: the kind is never handed a session by message
  bool tabQueries;         // active_session
  bool displayQueries;     // active_display_session, get_remote_list, get_cached_session_data,
                           // remote_window_coords, set_fullscreen
  bool terminal;           // restore_terminal_sessions
};

// A kind without a row gets an empty success for every message, "rebuild" included. A message
// whose flag is off for the kind falls through to the same empty answer.
constexpr KindMessages kKinds[] = {
    {WindowType::RemoteDesktop, "[Remote Page] call ", "new_remote_desktop", true, true, false},
    {WindowType::ViewCamera, "[View Camera Page] call ", "new_view_camera", true, true, false},
    {WindowType::FileTransfer, "[FileTransfer] call ", "new_file_transfer", false, false, false},
    {WindowType::PortForward, "[Port Forward] call ", "new_port_forward", false, false, false},
    {WindowType::Terminal, "[Remote Terminal] call ", "new_terminal", true, false, true},
};

// Points into the static table, so the result stays valid; null for a kind without a row, such as
// Unknown.
const KindMessages* messages_of(WindowType kind) {
  for (const auto& k : kKinds) {
    if (k.kind == kind) return &k;
  }
  return nullptr;
}

using Error = QString;

// The value of `key`; null when missing or null.
const nlohmann::json* field(const nlohmann::json& map, const char* key) {
  // The returned pointer reaches into `map` and is good only as long as that object lives
  // unchanged.
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return nullptr;
  return &*it;
}

// Three outcomes, shared by the readers below: an error for a wrong type, an empty optional for a
// missing or null key, else the value.
std::expected<std::optional<QString>, Error> optional_text(const nlohmann::json& map, const char* key) {
  const auto* value = field(map, key);
  if (!value) return std::optional<QString>();
  if (!value->is_string()) return std::unexpected(QStringLiteral("\"%1\" is not a text").arg(key));
  return std::optional<QString>(to_qstring(value->get_ref<const std::string&>()));
}

// Nothing is converted: the text "true" or the number 1 is an error here.
std::expected<std::optional<bool>, Error> optional_bool(const nlohmann::json& map, const char* key) {
  const auto* value = field(map, key);
  if (!value) return std::optional<bool>();
  if (!value->is_boolean()) return std::unexpected(QStringLiteral("\"%1\" is not a boolean").arg(key));
  return std::optional<bool>(value->get<bool>());
}

std::expected<std::optional<qint64>, Error> optional_integer(const nlohmann::json& map, const char* key) {
  const auto* value = field(map, key);
  if (!value) return std::optional<qint64>();
  const auto n = json_integral(*value);
  if (!n) return std::unexpected(QStringLiteral("\"%1\" is not an integer").arg(key));
  return std::optional<qint64>(*n);
}

// One bad item refuses the whole list: [0, 1] gives two numbers, [0, "x"] an error. An empty list
// counts as present, unlike a missing key.
std::expected<std::optional<std::vector<int>>, Error> optional_integers(const nlohmann::json& map, const char* key) {
  const auto* value = field(map, key);
  if (!value) return std::optional<std::vector<int>>();
  const auto fail = std::unexpected(QStringLiteral("\"%1\" is not a list of integers").arg(key));
  if (!value->is_array()) return fail;
  std::vector<int> out;
  for (const auto& item : *value) {
    const auto n = json_integral(item);
    if (!n) return fail;
    out.push_back(static_cast<int>(*n));
  }
  return std::optional<std::vector<int>>(std::move(out));
}

// The JSON object in a message's text argument.
std::expected<nlohmann::json, Error> json_object(const QVariant& argument) {
  // JSON travels as text, so a QVariant that already holds a map is refused too.
  if (argument.typeId() != QMetaType::QString) return std::unexpected(QStringLiteral("the argument is not a text"));
  auto json = json_decode(argument.toString());
  // Arrays and plain values are turned away here, so callers may look up keys straight away.
  if (!json || !json->is_object()) return std::unexpected(QStringLiteral("the argument is not a JSON object"));
  return std::move(*json);
}

// The reason goes both to the log and to the sender; the arguments themselves are not repeated in
// it.
engine::MethodReply refused_call(const QString& method, const Error& why) {
  debug_print(QStringLiteral("window message %1 ignored: %2").arg(method, why));
  return engine::MethodReply::error(QStringLiteral("invalid-arguments"), why);
}

engine::MethodReply nothing() { return engine::MethodReply::success(); }

}  // namespace

// `map` must be an object, as json_object ensures. The kind decides which keys are read; a key
// that belongs to another kind is ignored, not refused.
std::expected<SessionWindowArgs, QString> SessionWindowArgs::parse(WindowType kind, const nlohmann::json& map) {
  SessionWindowArgs args;
  const auto id = map.find("id");
  // Without a peer there is no session to describe, so this returns at once instead of collecting
  // errors like the reads below.
  if (id == map.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
    return std::unexpected(QStringLiteral("\"id\" is not a peer ID"));
  }
  args.id = to_qstring(id->get_ref<const std::string&>());

  // Each read keeps the first error.
  std::optional<Error> error;
  // Reading goes on after an error, but only the first is reported: with a bad "password" and a
  // bad "forceRelay" the sender hears about "password". A failed read leaves its target as it was.
  auto take = [&error](auto read, auto& field) {
    if (!read) {
      if (!error) error = read.error();
      return;
    }
    field = *read;
  };
  take(optional_text(map, "password"), args.password);
  std::optional<QString> login;
  take(optional_text(map, "loginMethod"), login);
  // A missing login method becomes an empty text, so it can't be told from one sent empty.
  args.loginMethod = login.value_or(QString());
  take(optional_bool(map, "forceRelay"), args.forceRelay);
  take(optional_bool(map, "isSharedPassword"), args.isSharedPassword);
  if (kind == WindowType::RemoteDesktop) take(optional_text(map, "switch_uuid"), args.switchUuid);
  if (kind != WindowType::RemoteDesktop) take(optional_text(map, "connToken"), args.connToken);
  if (kind == WindowType::RemoteDesktop || kind == WindowType::ViewCamera) {
    take(optional_text(map, "session_id"), args.sessionId);
    std::optional<qint64> tab_window;
    take(optional_integer(map, "tab_window_id"), tab_window);
    args.tabWindowId = tab_window;
    std::optional<qint64> display;
    take(optional_integer(map, "display"), display);
    // Without the key, `display` keeps the default of SessionWindowArgs.
    if (display) args.display = static_cast<int>(*display);
    take(optional_integers(map, "displays"), args.displays);
    args.screenRect = parseParamScreenRect(map);
  }
  if (kind == WindowType::Terminal) {
    std::optional<qint64> terminal;
    take(optional_integer(map, "terminalId"), terminal);
    if (terminal) args.terminalId = static_cast<int>(*terminal);
  }
  if (kind == WindowType::PortForward) {
    take(optional_bool(map, "isRDP"), args.isRDP);
    // Tests presence, not value: an explicit false passes. A wrong type was already recorded by
    // the read above, and that error is kept.
    if (!error && !args.isRDP) error = QStringLiteral("\"isRDP\" is missing");
  }
  // The partly filled `args` is dropped, so a caller sees either a complete set or an error.
  if (error) return std::unexpected(*error);
  return args;
}

namespace {
struct CloseHandlerSlot {
  std::function<void()> handler;
};
struct TabsSlot {
  std::shared_ptr<SessionWindowTabs> tabs;
};
}  // namespace

// Null until tabs are set. The caller gets its own reference, which keeps the tabs alive while it
// works with them.
std::shared_ptr<SessionWindowTabs> sessionWindowTabs(WindowContext& ctx) { return ctx.state<TabsSlot>().tabs; }

void setSessionWindowTabs(WindowContext& ctx, std::shared_ptr<SessionWindowTabs> tabs) {
  ctx.state<TabsSlot>().tabs = std::move(tabs);
}

namespace {

// A session handed to another window: its cached data, and the tab closed when asked.
engine::MethodReply cachedSessionDataReply(WindowContext& ctx, SessionWindowTabs& tabs, const engine::MethodCall& call) {
  const QString& method = call.method;
  const auto map = json_object(call.arguments);
  if (!map) return refused_call(method, map.error());
  const auto id = map->find("id");
  const auto close = map->find("close");
  // Both keys are required; "close" has no default, since it decides whether the tab stays.
  if (id == map->end() || !id->is_string() || close == map->end() || !close->is_boolean()) {
    return refused_call(method, "needs \"id\" and a boolean \"close\"");
  }
  const QString peer = to_qstring(id->get_ref<const std::string&>());
  // Read before the call below, which may close the tab. With one tab and "close" true the window
  // goes from filled to empty and hides; with two it stays, and a window that was already empty
  // isn't hidden again.
  const bool had_tabs = !tabs.isEmpty();
  const auto data = tabs.cachedSessionData(peer, close->get<bool>());
  // An unknown peer is no error to the sender: it gets an empty success.
  if (!data) {
    debug_print(QStringLiteral("Failed to get cached session data: no session of ") + peer);
    return nothing();
  }
  // A window whose last tab moved away waits hidden for its next session.
  if (had_tabs && tabs.isEmpty()) hideSessionWindow(ctx);
  return engine::MethodReply::success(*data);
}

}  // namespace

// `call` is taken by value so that it lives in the coroutine across each co_await; `ctx` is only
// referenced and must outlive the task.
QCoro::Task<engine::MethodReply> sessionWindowMethodHandler(WindowContext& ctx, engine::MethodCall call) {
  const WindowType kind = ctx.currentWindowType.value_or(WindowType::Unknown);
  const KindMessages* k = messages_of(kind);
  if (!k) co_return nothing();
  const QString& method = call.method;
  // The arguments can carry a password or token, so they pass through the redaction before they
  // reach the log.
  QString line = QString::fromLatin1(k->logPrefix) + method + QStringLiteral(" with args ") +
                 redact_value_for_log(call.arguments) + QStringLiteral(" from window ") +
                 QString::number(call.sender_window_id);
  if (kind == WindowType::FileTransfer) line += QStringLiteral(" to ") + QString::number(ctx.engine.window_id());
  debug_print(line);

  // Handled ahead of the tabs lookup, so a window without tabs can still reload.
  if (method == QLatin1String("rebuild")) {
    reloadCurrentWindow(ctx);
    co_return nothing();
  }
  // Holding this reference keeps the tabs alive while the calls below are awaited, even if the
  // slot is refilled meanwhile.
  const auto tabs = sessionWindowTabs(ctx);
  if (!tabs) co_return nothing();

  if (method == QLatin1String("onDestroy")) {
    // Awaited, so the sender's reply comes only after the tabs have finished their teardown.
    co_await tabs->destroy();
  } else if (k->newSession && method == QLatin1String(k->newSession)) {
    const auto map = json_object(call.arguments);
    if (!map) co_return refused_call(method, map.error());
    // Parsed in full before the tabs hear of it, so a refused message adds no session.
    auto args = SessionWindowArgs::parse(kind, *map);
    if (!args) co_return refused_call(method, args.error());
    co_await tabs->addSession(std::move(*args));
  } else if (k->tabQueries && method == QLatin1String("active_session")) {
    // Here the argument is the bare peer ID, not JSON.
    if (call.arguments.typeId() != QMetaType::QString) co_return refused_call(method, "the peer ID is not a text");
    co_return engine::MethodReply::success(co_await tabs->activeSession(call.arguments.toString()));
  } else if (k->displayQueries && method == QLatin1String("active_display_session")) {
    const auto map = json_object(call.arguments);
    if (!map) co_return refused_call(method, map.error());
    const auto id = map->find("id");
    const auto display = map->find("display");
    // A missing "display" and one that isn't an integer both end as nullopt, so one check below
    // covers them.
    const auto index = display == map->end() ? std::nullopt : json_integral(*display);
    if (id == map->end() || !id->is_string() || !index) {
      co_return refused_call(method, "needs \"id\" and an integer \"display\"");
    }
    co_return engine::MethodReply::success(
        co_await tabs->activeDisplaySession(to_qstring(id->get_ref<const std::string&>()), static_cast<int>(*index)));
  } else if (k->displayQueries && method == QLatin1String("get_remote_list")) {
    // With no tabs this is an empty text, not an empty success.
    co_return engine::MethodReply::success(tabs->remoteList().join(QLatin1Char(',')));
  } else if (k->displayQueries && method == QLatin1String("get_session_id_list")) {
    const auto list = tabs->sessionIdList();
    co_return list ? engine::MethodReply::success(*list) : nothing();
  } else if (k->displayQueries && method == QLatin1String("get_cached_session_data")) {
    co_return cachedSessionDataReply(ctx, *tabs, call);
  } else if (k->displayQueries && method == QLatin1String("remote_window_coords")) {
    const auto coords = tabs->remoteWindowCoords();
    co_return coords ? engine::MethodReply::success(*coords) : nothing();
  } else if (k->displayQueries && method == QLatin1String("set_fullscreen")) {
    // Only "true" turns full screen on; any other argument turns it off.
    stateGlobal(ctx).setFullscreen(call.arguments.toString() == QLatin1String("true"));
  } else if (k->terminal && method == QLatin1String("restore_terminal_sessions")) {
    const auto map = json_object(call.arguments);
    if (!map) {
      debug_print(QStringLiteral("Error parsing JSON arguments in _restoreSessions: ") + map.error());
      co_return refused_call(method, map.error());
    }
    // Without a peer the selected tab's peer is meant; without a list, nothing is restored.
    const auto peer = optional_text(*map, "peer_id");
    const auto sessions = optional_integers(*map, "persistent_sessions");
    if (!peer || !sessions) {
      co_return refused_call(method, "needs a text \"peer_id\" and a list of integers \"persistent_sessions\"");
    }
    tabs->restoreTerminalSessions(peer->value_or(QString()), sessions->value_or(std::vector<int>{}));
  }
  // Reached by the messages that have no result of their own and by those this kind doesn't know;
  // the sender can't tell them apart.
  co_return nothing();
}

void installSessionWindowMessageHandler(WindowContext& ctx) {
  ctx.engine.messenger().set_handler(
      engine::ChannelEnd::app, QString::fromLatin1(engine::MultiWindowPlugin::kChannel),
      [&ctx](const engine::MethodCall& call, engine::ReplyFn reply) {
        // The coroutine lambda captures nothing and takes everything as parameters: captures would
        // die with the temporary lambda at the first suspension, while parameters are kept in the
        // coroutine. The task runs on after its handle is dropped.
        [[maybe_unused]] auto answered = [](WindowContext& ctx, engine::MethodCall call,
                                            engine::ReplyFn reply) -> QCoro::Task<void> {
          reply(co_await sessionWindowMethodHandler(ctx, std::move(call)));
        }(ctx, call, std::move(reply));
      });
  // Keeps the window from closing by itself, so a close request only leads to the signal handled
  // below.
  WindowOps(ctx).set_prevent_close(true);
  // Queued: the request arrives inside the refused close.
  QObject::connect(
      ctx.engine.window(), &engine::EngineWindow::closeRequested, ctx.engine.window(),
      [&ctx] {
        // Looked up at each request, so a handler set after this installation still takes effect.
        if (const auto* close = ctx.lookup<CloseHandlerSlot>(); close && close->handler) {
          close->handler();
        } else {
          hideSessionWindow(ctx);
        }
      },
      Qt::QueuedConnection);
}

// Replaces the earlier handler; an empty function brings back the default of hiding the window.
void setSessionWindowCloseHandler(WindowContext& ctx, std::function<void()> handler) {
  ctx.state<CloseHandlerSlot>().handler = std::move(handler);
}

void hideSessionWindow(WindowContext& ctx) {
  // Tabs still open are cleared before the window hides, so it holds no sessions while out of
  // sight. When the last tab has just moved to another window there is nothing left to clear.
  if (auto tabs = sessionWindowTabs(ctx); tabs && !tabs->isEmpty()) {
    debug_print(QStringLiteral("close not empty multiwindow from taskbar"));
    tabs->clear();
  }
  WindowOps(ctx).hide();
  // The main window is told by window ID which one hid; the answer isn't awaited.
  [[maybe_unused]] auto told = corvalisWinManager(ctx).call(
      WindowType::Main, QStringLiteral("hide"), QVariantMap{{QStringLiteral("id"), ctx.engine.window_id()}});
}

}  // namespace ui
