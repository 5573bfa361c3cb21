/*
 * Turns links and launch arguments into sessions. UriLink::parse splits a link, urlLinkToCmdArgs
 * rewrites it as switches such as --connect with an ID, and scan_arguments reads those switches
 * just as it reads real launch arguments, so both ways in obey the same rules. handleUriLink
 * drives these steps and answers at once whether the request was usable, while open_session runs
 * on a later turn of the event loop. initUniLinks and listenUniLinks supply the launch link and
 * the links that arrive later. Received links are redacted before logging, since they can carry a
 * password.
 */
#include "shell/uni_links.h"

#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <map>

#include "base/log_redaction.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "engine/engine.h"
#include "engine/plugins/desktop_plugins.h"
#include "ground/debug_print.h"
#include "shell/multi_window_manager.h"
#include "shell/open_connection.h"

namespace ui {

namespace {

// urlLinkToCmdArgs puts "--" before these names, so each needs a match in kind_of_switch; without
// one the scan would find neither kind nor ID. They are lower case because the parsed authority
// is.
const QStringList kKindAuthorities{QStringLiteral("connect"),      QStringLiteral("play"),
                                   QStringLiteral("file-transfer"), QStringLiteral("view-camera"),
                                   QStringLiteral("port-forward"),  QStringLiteral("rdp"),
                                   QStringLiteral("terminal"),      QStringLiteral("terminal-admin")};

// Query parameters by lower-cased key; a later value wins.
std::map<QString, QString> query_parameters(const QString& query) {
  // A "+" in a query stands for a blank.
  QString raw = query;
  // Done before percent-decoding, so that an encoded plus survives: "a+b%2Bc" reads as "a b+c".
  raw.replace(QLatin1Char('+'), QLatin1String("%20"));
  std::map<QString, QString> out;
  for (const auto& [key, value] : QUrlQuery(raw).queryItems(QUrl::FullyDecoded)) out[key.toLower()] = value;
  return out;
}

// What a scan found; an empty optional means that the switch did not occur. `kind` and `id` are
// set together, and a later kind switch replaces both.
struct LinkState {
  std::optional<UriLinkType> kind;
  std::optional<QString> id;
  std::optional<QString> password;
  std::optional<QString> switchUuid;
  std::optional<bool> forceRelay;
  QString loginMethod;
};

// --play is a second spelling of --connect. --terminal-admin gives the same kind as --terminal and
// differs by the environment setting made in scan_arguments.
std::optional<UriLinkType> kind_of_switch(const QString& arg) {
  if (arg == QLatin1String("--connect") || arg == QLatin1String("--play")) return UriLinkType::remoteDesktop;
  if (arg == QLatin1String("--file-transfer")) return UriLinkType::fileTransfer;
  if (arg == QLatin1String("--view-camera")) return UriLinkType::viewCamera;
  if (arg == QLatin1String("--port-forward")) return UriLinkType::portForward;
  if (arg == QLatin1String("--rdp")) return UriLinkType::rdp;
  if (arg == QLatin1String("--terminal") || arg == QLatin1String("--terminal-admin")) return UriLinkType::terminal;
  return std::nullopt;
}

// The scanned state; none when a switch lacks its value.
std::optional<LinkState> scan_arguments(WindowContext& ctx, const QStringList& args) {
  LinkState state;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& arg = args[i];
    // Set during the scan, so that it comes before open_session, which runs on a later turn.
    if (arg == QLatin1String("--terminal-admin")) setEnvTerminalAdmin(ctx);
    const auto kind = kind_of_switch(arg);
    const bool valued = kind || arg == QLatin1String("--password") || arg == QLatin1String("--switch_uuid");
    if (valued) {
      if (i + 1 >= args.size()) return std::nullopt;
      // The value is taken whatever it looks like, and the index moves past it. In "--connect
      // 123456789 --relay" the first pass consumes two entries and the next one sees --relay.
      // Unknown arguments are skipped one at a time.
      const QString value = args[++i];
      if (kind) {
        state.kind = kind;
        state.id = value;
      } else if (arg == QLatin1String("--password")) {
        state.password = value;
      } else {
        state.switchUuid = value;
      }
    } else if (arg == QLatin1String("--request-approval")) {
      state.loginMethod = QStringLiteral("request-approval");
    } else if (arg == QLatin1String("--relay")) {
      state.forceRelay = true;
    }
  }
  return state;
}

// The caller must have checked that `kind` and `id` are set, as both are dereferenced. `state` is
// taken by value so that it lives in the coroutine's frame after the timer callback has gone.
QCoro::Task<void> open_session(WindowContext& ctx, LinkState state) {
  auto& manager = corvalisWinManager(ctx);
  SessionOpenArgs args{.forceRelay = state.forceRelay,
                       .loginMethod = state.loginMethod,
                       .password = state.password,
                       .isSharedPassword = std::nullopt,
                       .connToken = std::nullopt,
                       .switchUuid = std::nullopt};
  switch (*state.kind) {
    case UriLinkType::remoteDesktop:
      // The switch UUID is handed on for a remote desktop alone; with the other kinds it stays
      // empty.
      args.switchUuid = state.switchUuid;
      co_await manager.newRemoteDesktop(*state.id, args);
      break;
    case UriLinkType::fileTransfer: co_await manager.newFileTransfer(*state.id, args); break;
    case UriLinkType::viewCamera: co_await manager.newViewCamera(*state.id, args); break;
    case UriLinkType::portForward: co_await manager.newPortForward(*state.id, false, args); break;
    case UriLinkType::rdp: co_await manager.newPortForward(*state.id, true, args); break;
    case UriLinkType::terminal: co_await manager.newTerminal(*state.id, args); break;
  }
}

}  // namespace

std::optional<UriLink> UriLink::parse(const QString& text) {
  if (text.isEmpty() || !QUrl(text, QUrl::StrictMode).isValid()) return std::nullopt;
  static const QRegularExpression kScheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.\\-]*):"));
  UriLink link;
  QString rest = text;
  if (const auto m = kScheme.match(text); m.hasMatch()) {
    link.scheme = m.captured(1).toLower();
    rest = text.mid(m.capturedLength());
  }
  // The fragment goes first, because a "?" behind the "#" belongs to it and must not start a
  // query.
  if (const auto hash = rest.indexOf(QLatin1Char('#')); hash >= 0) rest.truncate(hash);
  if (const auto q = rest.indexOf(QLatin1Char('?')); q >= 0) {
    link.query = rest.mid(q + 1);
    rest.truncate(q);
  }
  if (rest.startsWith(QLatin1String("//"))) {
    rest = rest.mid(2);
    const auto slash = rest.indexOf(QLatin1Char('/'));
    link.authority = (slash < 0 ? rest : rest.left(slash)).toLower();
    link.path = slash < 0 ? QString() : rest.mid(slash);
  } else {
    // Without "//" there is no authority. urlLinkToCmdArgs then accepts the link only if the path
    // is empty or made of slashes.
    link.path = rest;
  }
  return link;
}

std::optional<QStringList> urlLinkToCmdArgs(const UriLink& uri) {
  static const QRegularExpression kOnlySlashes(QStringLiteral("^/*$"));
  if (uri.authority.isEmpty() && kOnlySlashes.match(uri.path).hasMatch()) return QStringList();

  std::optional<QString> command;
  std::optional<QString> id;
  const QString& authority = uri.authority;
  const QString& path = uri.path;
  if (authority == QLatin1String("connection") && path.startsWith(QLatin1String("/new/"))) {
    command = QStringLiteral("--connect");
    // Drops the five characters of "/new/", so "/new/123456789" yields "123456789".
    id = path.mid(5);
  } else if (authority == QLatin1String("config") || authority == QLatin1String("password")) {
    // Turned away before the last branch, where these words would be long enough to pass for a
    // peer ID.
    return std::nullopt;
  } else if (kKindAuthorities.contains(authority)) {
    // A path that is empty or just "/" holds no ID; `command` then stays unset and the function
    // returns none.
    if (path.size() >= 2) {
      command = QStringLiteral("--") + authority;
      id = path.mid(1);
    }
  } else if (authority.size() >= 3 && (path.isEmpty() || path == QLatin1String("/") || path == QLatin1String("/r") ||
                                       path.startsWith(QLatin1String("/r@")))) {
    // A bare peer ID; a relay mark stays part of it.
    command = QStringLiteral("--connect");
    // "123456789" with path "/r" gives "123456789/r", while a lone "/" is dropped.
    id = path.size() > 1 ? authority + path : authority;
  }

  auto query = query_parameters(uri.query);
  // contains() comes first because operator[] would insert an empty entry for a missing key.
  const bool requestApproval = query.contains(QStringLiteral("request-approval")) &&
                               query[QStringLiteral("request-approval")] == QLatin1String("true");
  // Asking for approval takes the place of a password, so the password is removed before the
  // switches are built.
  if (requestApproval) query.erase(QStringLiteral("password"));
  // The key travels inside the ID, as in "123456789?key=abc", rather than as a switch.
  if (id && query.contains(QStringLiteral("key"))) *id += QStringLiteral("?key=") + query[QStringLiteral("key")];
  if (!command || !id) return std::nullopt;

  QStringList args{*command, *id};
  if (auto it = query.find(QStringLiteral("password")); it != query.end()) args << QStringLiteral("--password") << it->second;
  if (requestApproval) args << QStringLiteral("--request-approval");
  if (auto it = query.find(QStringLiteral("switch_uuid")); it != query.end()) {
    args << QStringLiteral("--switch_uuid") << it->second;
  }
  // The presence of the parameter counts, whatever its value.
  if (query.contains(QStringLiteral("relay"))) args << QStringLiteral("--relay");
  return args;
}

bool handleUriLink(WindowContext& ctx, const UriLinkRequest& request) {
  std::optional<QStringList> args;
  // Two or more arguments take precedence over a link. With fewer, `uri` is used, then
  // `uriString`; with neither, `args` stays unset and the request is refused.
  if (!request.cmdArgs || request.cmdArgs->size() < 2) {
    if (request.uri) {
      args = urlLinkToCmdArgs(*request.uri);
    } else if (request.uriString) {
      if (const auto link = UriLink::parse(*request.uriString)) args = urlLinkToCmdArgs(*link);
    }
  } else {
    auto b = bind(ctx);
    const QString prefix = b ? (*b)->mainUriPrefixSync().value_or(QString()) : QString();
    const QString& first = request.cmdArgs->front();
    // An empty prefix would match any text, hence the first test. When the first argument is not a
    // link, the whole list is read as switches.
    const auto link = !prefix.isEmpty() && first.startsWith(prefix) ? UriLink::parse(first) : std::nullopt;
    args = link ? urlLinkToCmdArgs(*link) : request.cmdArgs;
  }
  if (!args) {
    // The link itself may carry a password: it is not repeated here.
    debug_print(QStringLiteral("Link not handled: it names no session"));
    return false;
  }
  if (args->isEmpty()) {
    // On a later turn, like the session below: a main window that starts
    // with such a link hides itself first, and must come back.
    QTimer::singleShot(0, ctx.engine.window(), [&ctx] {
      [[maybe_unused]] auto shown = windowOnTop(ctx, std::nullopt);
    });
    return true;
  }

  auto state = scan_arguments(ctx, *args);
  if (!state) {
    debug_print(QStringLiteral("Arguments not handled: a switch at the end lacks its value"));
    return false;
  }
  // Links have dropped the password already; this applies the same rule to launch arguments.
  if (state->loginMethod == QLatin1String("request-approval")) state->password.reset();
  // A list such as "--password x" scans without error but names no session. open_session relies on
  // this check.
  if (!state->kind || !state->id) {
    debug_print(QStringLiteral("Arguments not handled: they name no session kind and peer ID"));
    return false;
  }
  // The state is copied because the local one is gone when the timer fires. True therefore means
  // that opening was scheduled, not that it succeeded.
  QTimer::singleShot(0, ctx.engine.window(), [&ctx, state = *state] {
    [[maybe_unused]] auto opened = open_session(ctx, state);
  });
  return true;
}

QCoro::Task<bool> initUniLinks(WindowContext& ctx) {
  auto* links = ctx.engine.plugin<engine::DeepLinksPlugin>();
  const auto initialLink = links ? links->initial_link() : std::nullopt;
  debug_print(QStringLiteral("initialLink: ") + (initialLink ? redact_for_log(*initialLink) : QStringLiteral("null")));
  if (!initialLink || initialLink->isEmpty()) co_return false;
  // The result is also false when there is a link but handleUriLink refuses it.
  co_return handleUriLink(ctx, {.cmdArgs = std::nullopt, .uri = std::nullopt, .uriString = *initialLink});
}

// Disconnecting an empty connection does nothing, so a default-made subscription can be cancelled
// too.
void UniLinksSubscription::cancel() {
  QObject::disconnect(links_);
  QObject::disconnect(errors_);
}

UniLinksSubscription listenUniLinks(WindowContext& ctx, bool handleByUi) {
  auto* links = ctx.engine.plugin<engine::DeepLinksPlugin>();
  // Without the plugin the caller gets an empty subscription, whose active() is false.
  if (!links) return {};
  auto on_link = [&ctx, handleByUi](const QString& link) {
    if (link.isEmpty()) {
      debug_print(QStringLiteral("uni listen error: uri is empty."));
      return;
    }
    debug_print(QStringLiteral("A uri was received: ") + redact_for_log(link));
    if (handleByUi) {
      const auto parsed = UriLink::parse(link);
      // A link that cannot be parsed is dropped here; in the other mode the core gets the text as
      // received.
      if (parsed) handleUriLink(ctx, {.cmdArgs = std::nullopt, .uri = parsed, .uriString = std::nullopt});
      return;
    }
    if (auto b = bind(ctx)) {
      [[maybe_unused]] auto sent = (*b)->sendUrlScheme(link);
    }
  };
  auto on_error = [](const QString& error) { debug_print(QStringLiteral("uni links error: ") + error); };
  // The window is the context of both connections, so neither callback runs after it is destroyed.
  return UniLinksSubscription(QObject::connect(links, &engine::DeepLinksPlugin::linkReceived, ctx.engine.window(), on_link),
                              QObject::connect(links, &engine::DeepLinksPlugin::linkError, ctx.engine.window(), on_error));
}

void setEnvTerminalAdmin(WindowContext& ctx) {
  // Sets IS_TERMINAL_ADMIN to "Y" in the core's environment.
  if (auto b = bind(ctx)) (void)(*b)->mainSetEnv();
}

}  // namespace ui
