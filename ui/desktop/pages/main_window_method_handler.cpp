/*
 * Answers the method calls that reach the main window over the multi-window channel.
 * installMainWindowMethodHandler registers a callback that starts one coroutine per call;
 * mainWindowMethodHandler logs the call, picks the branch by the method's name and returns the
 * reply. Arguments come as untyped maps or as text, so small readers check their types first and
 * return either a value or a reason, which refused turns into an error reply. Window ids are
 * checked against the plug-in before the window manager is asked to act on them.
 */
#include "desktop/pages/main_window_method_handler.h"

#include <QVariantMap>

#include <expected>

#include "base/json_values.h"
#include "base/log_redaction.h"
#include "base/platform_channel.h"
#include "base/shell_requests.h"
#include "engine/engine.h"
#include "engine/plugins/desktop_plugins.h"
#include "engine/plugins/multi_window_plugin.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "models/global_ffi.h"
#include "models/user_model.h"
#include "shell/multi_window_manager.h"
#include "shell/open_connection.h"
#include "shell/window_placement.h"

namespace ui {

namespace {

// Why a call's arguments cannot be used.
using Checked = std::expected<void, QString>;

// Holds the value or the reason why it cannot be used; the caller passes the reason to refused
// together with the method's name.
template <class T>
using Read = std::expected<T, QString>;

// Hands the value out as 64 bits; callers that need an int have to check the range themselves.
Read<qint64> required_integer(const QVariantMap& map, const char* key) {
  const auto value = map.value(QLatin1String(key));
  if (!engine::is_integer(value)) return std::unexpected(QStringLiteral("\"%1\" is not an integer").arg(key));
  return value.toLongLong();
}

// Compares the type instead of converting, because QVariant would turn the number 1 or the text
// "true" into true. A missing key gives an invalid variant and is refused as well.
Read<bool> required_bool(const QVariantMap& map, const char* key) {
  const auto value = map.value(QLatin1String(key));
  if (value.typeId() != QMetaType::Bool) return std::unexpected(QStringLiteral("\"%1\" is not a boolean").arg(key));
  return value.toBool();
}

// Keeps three cases apart: an absent or null value is an empty optional, a boolean is its value,
// and anything else is an error. A wrong type is thus not mistaken for an option left out.
Read<std::optional<bool>> optional_bool(const QVariantMap& map, const char* key) {
  const auto value = map.value(QLatin1String(key));
  if (value.isNull()) return std::optional<bool>();
  if (value.typeId() != QMetaType::Bool) return std::unexpected(QStringLiteral("\"%1\" is not a boolean").arg(key));
  return std::optional<bool>(value.toBool());
}

Read<std::optional<QString>> optional_text(const QVariantMap& map, const char* key) {
  const auto value = map.value(QLatin1String(key));
  if (value.isNull()) return std::optional<QString>();
  if (value.typeId() != QMetaType::QString) return std::unexpected(QStringLiteral("\"%1\" is not a text").arg(key));
  return std::optional<QString>(value.toString());
}

// The same check for a decoded JSON object; a missing key and a value that is no integer give the
// same message.
Read<qint64> required_integer(const nlohmann::json& object, const char* key) {
  const auto value = object.find(key);
  const auto n = value == object.end() ? std::nullopt : json_integral(*value);
  if (!n) return std::unexpected(QStringLiteral("\"%1\" is not an integer").arg(key));
  return *n;
}

// A window id that the plug-in knows: messages naming any other are refused.
Checked existing_window(WindowContext& ctx, qint64 id) {
  auto* mw = engine::MultiWindowPlugin::of(ctx.engine);
  // Without the plug-in no id can be known, so each one is refused.
  if (!mw || !mw->engine_for(id)) return std::unexpected(QStringLiteral("no window with id %1").arg(id));
  return {};
}

// Puts the same reason into the log and into the reply, so the two can be matched.
engine::MethodReply refused(const QString& method, const QString& why) {
  debug_print(QStringLiteral("[Main] %1 ignored: %2").arg(method, why));
  return engine::MethodReply::error(QStringLiteral("invalid-arguments"), why);
}

// A screen at 0, 0 of 1920 by 1080 gives r 1920 and b 1080, where QRect::right and QRect::bottom
// would give 1919 and 1079.
nlohmann::json rect_json(const QRect& r) {
  // Right and bottom are the far edges, not the last pixel.
  return {{"l", r.left()}, {"t", r.top()}, {"r", r.left() + r.width()}, {"b", r.top() + r.height()}};
}

QString screen_list_json(WindowContext& ctx) {
  // Used when the engine has no such plug-in registered, so the caller still gets a list. It is
  // declared outside the loop because the loop may read from it.
  const engine::ScreensPlugin fallback;
  const auto* plugin = ctx.engine.plugin<engine::ScreensPlugin>();
  auto out = nlohmann::json::array();
  for (const auto& screen : (plugin ? plugin : &fallback)->screens()) {
    out.push_back({{"frame", rect_json(screen.frame)},
                   {"visibleFrame", rect_json(screen.visible_frame)},
                   {"scaleFactor", json_number(screen.scale_factor)}});
  }
  return to_qstring(out.dump());
}

// Reads and checks all arguments before connecting, so a bad one refuses the call with no
// connection begun.
QCoro::Task<engine::MethodReply> connect_request(WindowContext& ctx, const QVariantMap& map) {
  const auto id = map.value(QStringLiteral("id"));
  if (id.typeId() != QMetaType::QString) co_return refused(QStringLiteral("connect"), "\"id\" is not a text");
  ConnectOptions options;
  struct Flag {
    const char* key;
    bool* field;
  };
  // Pairs each key with the field it fills. These flags are required: if a single one is missing,
  // the whole call is refused.
  for (const Flag flag : {Flag{"isFileTransfer", &options.isFileTransfer}, Flag{"isViewCamera", &options.isViewCamera},
                          Flag{"isTerminal", &options.isTerminal}, Flag{"isTcpTunneling", &options.isTcpTunneling},
                          Flag{"isRDP", &options.isRDP}}) {
    const auto value = required_bool(map, flag.key);
    if (!value) co_return refused(QStringLiteral("connect"), value.error());
    *flag.field = *value;
  }
  const auto password = optional_text(map, "password");
  const auto shared = optional_bool(map, "isSharedPassword");
  const auto relay = optional_bool(map, "forceRelay");
  const auto token = optional_text(map, "connToken");
  const auto login = optional_text(map, "loginMethod");
  // A read that succeeded contributes null, so the first failed one is reported: with a good
  // password and a number for "isSharedPassword", the message names the latter.
  for (const auto* error : {password ? nullptr : &password.error(), shared ? nullptr : &shared.error(),
                            relay ? nullptr : &relay.error(), token ? nullptr : &token.error(),
                            login ? nullptr : &login.error()}) {
    if (error) co_return refused(QStringLiteral("connect"), *error);
  }
  options.password = *password;
  options.isSharedPassword = *shared;
  options.connToken = *token;
  options.loginMethod = login->value_or(QString());
  // A "forceRelay" that was left out counts as false here, while the other optional values except
  // the login method are passed on as absent.
  co_await connectMainDesktop(ctx, id.toString(), relay->value_or(false), std::move(options));
  co_return engine::MethodReply::success();
}

// "<window id>,<peer ID>,<session ID>,<WindowType name>".
QCoro::Task<engine::MethodReply> move_tab(WindowContext& ctx, const QVariant& argument) {
  // An argument that is no text becomes an empty one, which then fails both checks below and is
  // logged.
  const QString text = argument.typeId() == QMetaType::QString ? argument.toString() : QString();
  const QStringList parts = text.split(QLatin1Char(','));
  bool ok = false;
  // Reads the first part: "7,12345,abc," followed by a window type's name asks to move the tab of
  // peer 12345 out of window 7.
  const qint64 windowId = parts.value(0).toLongLong(&ok);
  std::optional<qint64> id;
  if (ok) {
    id = windowId;
  } else {
    debug_print(QStringLiteral("Failed to parse window id '%1': not an integer").arg(text));
  }
  std::optional<WindowType> type;
  if (parts.size() < 4) {
    debug_print(QStringLiteral("Failed to parse window type '%1': fewer than four parts").arg(text));
  } else {
    // Finds the type by comparing names, which relies on the enum's values running without gaps
    // from 0 up to Unknown.
    for (int i = 0; i <= static_cast<int>(WindowType::Unknown); ++i) {
      const auto candidate = static_cast<WindowType>(i);
      if (windowTypeName(candidate) == parts[3]) type = candidate;
    }
    if (!type) debug_print(QStringLiteral("Failed to parse window type '%1': no window type '%2'").arg(text, parts[3]));
  }
  // A text that cannot be parsed is only logged and answered with success; an error reply is kept
  // for a window that cannot be used.
  if (!id || !type) co_return engine::MethodReply::success();
  if (auto known = existing_window(ctx, *id); !known || *id == 0) {
    co_return refused(QStringLiteral("move_tab_to_new_window"),
                      known ? QStringLiteral("the main window holds no tabs") : known.error());
  }
  co_await corvalisWinManager(ctx).moveTabToNewWindow(*id, parts[1], parts[2], *type);
  co_return engine::MethodReply::success();
}

QCoro::Task<engine::MethodReply> open_monitor(WindowContext& ctx, const QVariant& argument) {
  const QString method = QStringLiteral("open_monitor_session");
  if (argument.typeId() != QMetaType::QString) co_return refused(method, "not a JSON object");
  const auto decoded = json_decode(argument.toString());
  if (!decoded || !decoded->is_object()) co_return refused(method, "not a JSON object");
  // Refers into decoded, which lives in the coroutine's frame, so it stays valid across the wait
  // below.
  const nlohmann::json& object = *decoded;
  const auto windowId = required_integer(object, "window_id");
  const auto display = required_integer(object, "display");
  const auto count = required_integer(object, "display_count");
  const auto type = required_integer(object, "window_type");
  // Reports the first value that failed, in the order in which they were read.
  for (const auto* read : {&windowId, &display, &count, &type}) {
    if (!*read) co_return refused(method, read->error());
  }
  const auto peer = object.find("peer_id");
  if (peer == object.end() || !peer->is_string()) co_return refused(method, "\"peer_id\" is not a text");
  // A display count past any real machine's is a malformed request, not a
  // reason to build a huge list.
  constexpr qint64 kMaxDisplays = 64;
  // The count may run from 0 to 64 and the display from -1 to 63, so a count of 64 passes and a
  // display of 64 does not. Within these bounds the casts of both to int lose nothing.
  if (*count < 0 || *count > kMaxDisplays || *display < -1 || *display >= kMaxDisplays) {
    co_return refused(method, "display or display count out of range");
  }
  if (auto known = existing_window(ctx, *windowId); !known) co_return refused(method, known.error());
  co_await corvalisWinManager(ctx).openMonitorSession(*windowId, to_qstring(peer->get_ref<const std::string&>()), static_cast<int>(*display),
                                                      static_cast<int>(*count), parseParamScreenRect(object),
                                                      static_cast<int>(*type));
  co_return engine::MethodReply::success();
}

}  // namespace

// Takes the call by value: the coroutine may still be waiting when the caller's own copy has gone,
// and method refers into this one.
QCoro::Task<engine::MethodReply> mainWindowMethodHandler(WindowContext& ctx, engine::MethodCall call) {
  const QString& method = call.method;
  // The mouse nudges arrive at the pace of the mouse.
  if (method != QLatin1String("bump_mouse")) {
    // The arguments are redacted because calls such as "connect" can carry a password and a token.
    debug_print(QStringLiteral("[Main] call ") + method + QStringLiteral(" with args ") +
                redact_value_for_log(call.arguments) + QStringLiteral(" from window ") +
                QString::number(call.sender_window_id));
  }
  // Empty when the arguments are a text; the methods that expect one read call.arguments instead.
  const QVariantMap map = call.arguments.toMap();

  if (method == QLatin1String("main_window_on_top")) {
    // Started but not waited for, so the reply does not depend on how long raising the window
    // takes. The refresh below works the same way.
    [[maybe_unused]] auto raised = windowOnTop(ctx, std::nullopt);
  } else if (method == QLatin1String("refresh_current_user")) {
    if (auto ffi = globalFFI(ctx)) {
      [[maybe_unused]] auto refreshed = ffi->userModel().refreshCurrentUser();
    }
  } else if (method == QLatin1String("get_screen_list")) {
    co_return engine::MethodReply::success(screen_list_json(ctx));
  } else if (method == QLatin1String("rebuild")) {
    reloadCurrentWindow(ctx);
  } else if (method == QLatin1String("show") || method == QLatin1String("hide")) {
    const auto id = required_integer(map, "id");
    if (!id) co_return refused(method, id.error());
    if (auto known = existing_window(ctx, *id); !known) co_return refused(method, known.error());
    // A session window tells only whether it shows itself; hiding another,
    // the main window above all, could end the application.
    if (call.sender_window_id != 0 && call.sender_window_id != *id) {
      co_return refused(method, QStringLiteral("window %1 cannot report window %2").arg(call.sender_window_id).arg(*id));
    }
    auto& manager = corvalisWinManager(ctx);
    if (method == QLatin1String("show")) {
      co_await manager.registerActiveWindow(*id);
    } else {
      co_await manager.unregisterActiveWindow(*id);
    }
  } else if (method == QLatin1String("connect")) {
    co_return co_await connect_request(ctx, map);
  } else if (method == QLatin1String("bump_mouse")) {
    const auto dx = required_integer(map, "dx");
    const auto dy = required_integer(map, "dy");
    // An error may be read only from a result that holds one: if dx is good, the bad one must be
    // dy.
    if (!dx || !dy) co_return refused(method, dx ? dy.error() : dx.error());
    co_return engine::MethodReply::success(co_await platformChannel(ctx).bumpMouse(*dx, *dy));
  } else if (method == QLatin1String("move_tab_to_new_window")) {
    co_return co_await move_tab(ctx, call.arguments);
  } else if (method == QLatin1String("open_monitor_session")) {
    co_return co_await open_monitor(ctx, call.arguments);
  } else if (method == QLatin1String("remote_window_coords")) {
    bool ok = false;
    const qint64 asking = call.arguments.toString().toLongLong(&ok);
    // A number would convert as well, so the type is checked too. Anything but a text holding an
    // integer gets a success without a value.
    if (call.arguments.typeId() != QMetaType::QString || !ok) co_return engine::MethodReply::success();
    const QStringList coords = co_await corvalisWinManager(ctx).getOtherRemoteWindowCoords(asking);
    auto list = nlohmann::json::array();
    // Each entry goes in as a string, so one that itself contains JSON is escaped and not nested.
    for (const QString& text : coords) list.push_back(text.toStdString());
    co_return engine::MethodReply::success(to_qstring(list.dump()));
  }
  // Reached by the methods that return nothing and also by unknown names, which the caller cannot
  // tell apart.
  co_return engine::MethodReply::success();
}

void installMainWindowMethodHandler(WindowContext& ctx) {
  // The handler keeps a reference to the context, which must therefore outlive its registration.
  ctx.engine.messenger().set_handler(
      engine::ChannelEnd::app, QString::fromLatin1(engine::MultiWindowPlugin::kChannel),
      [&ctx](const engine::MethodCall& call, engine::ReplyFn reply) {
        // Context, call and reply are parameters, so they live in the coroutine's frame; the call
        // is copied because its reference need not hold after the handler returns.
        [[maybe_unused]] auto answered = [](WindowContext& ctx, engine::MethodCall call,
                                            engine::ReplyFn reply) -> QCoro::Task<void> {
          // The reply goes out only when the method has finished, while the messenger's callback
          // has already returned at the first wait.
          reply(co_await mainWindowMethodHandler(ctx, std::move(call)));
        }(ctx, call, std::move(reply));
      });
}

}  // namespace ui
