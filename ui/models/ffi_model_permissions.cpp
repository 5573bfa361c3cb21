// Permissions and the session's state toggles: what the peer grants, privacy
// mode, blocked input, view-only, show-my-cursor, the keyboard mode, the
// portable service, the audit GUID; and the two events that are not about the
// session: a deep link handed over by a second start, and the choice among
// the peer's OS sessions.

#include <QDebug>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "base/common.h"
#include "base/http_service.h"
#include "base/shared_state.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "engine/one_shot.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "ground/window_context.h"
#include "models/elevation_model.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "models/session_models.h"
#include "models/session_prompts.h"
#include "models/state_model.h"

namespace ui {

namespace {


int port_of(const QUrl& url) {
  if (url.port() != -1) return url.port();
  return url.scheme() == QLatin1String("https") ? 443 : 80;
}

// Apart from "localhost" only literal addresses count; no name is resolved, so a host that merely
// points to this machine gives false.
bool is_loopback(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  // Parsed with the C library: App links no network library (those come with
  // the HTTP module on the first request).
  const QByteArray text = host.toLatin1();
  in_addr v4{};
  if (inet_pton(AF_INET, text.constData(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.constData(), &v6) != 1) return false;
  return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

// The bearer token goes only to the configured account server, and only over
// https (or to this machine itself): the audit URL comes from the core and
// could name any host.
bool may_carry_token(const QUrl& target, const QUrl& apiServer) {
  // Scheme, host and port must all match. Two URLs that both lack a host would otherwise pass the
  // host comparison as equal.
  if (!target.isValid() || !apiServer.isValid() || target.host().isEmpty()) return false;
  if (target.scheme() != apiServer.scheme()) return false;
  if (target.host().compare(apiServer.host(), Qt::CaseInsensitive) != 0) return false;
  if (port_of(target) != port_of(apiServer)) return false;
  return target.scheme() == QLatin1String("https") ||
         (target.scheme() == QLatin1String("http") && is_loopback(target.host()));
}

// The number sent as conn_type in the audit query. Port forwarding and RDP share 2; a missing
// session or a type without a case counts as 0.
int audit_conn_type(const SessionModels* ffi) {
  if (!ffi) return 0;
  switch (ffi->connType()) {
    case ConnType::defaultConn: return 0;
    case ConnType::fileTransfer: return 1;
    case ConnType::portForward:
    case ConnType::rdp: return 2;
    case ConnType::viewCamera: return 3;
    case ConnType::terminal: return 4;
  }
  return 0;
}

}  // namespace

void FfiModel::handleMultipleWindowsSession(const nlohmann::json& evt, const QUuid& sessionId) {
  if (!parent_) return;
  parent_->prompts().windowsSessions(sessionId, eventString(evt, "windows_sessions"));
}

// Merges the event into the permissions already held: a key that the event leaves out keeps its
// value, and anything but "true" refuses. "name" is skipped as it is not stored as a permission.
void FfiModel::updatePermission(const nlohmann::json& evt, const QString& peerId) {
  // Read before the loop overwrites it. A missing entry counts as granted, so wasRefused needs an
  // explicit false.
  const auto old = permissions_->find(QStringLiteral("keyboard"));
  const bool wasRefused = old != permissions_->end() && !old->second;
  if (evt.is_object()) {
    for (const auto& [key, value] : evt.items()) {
      if (key == "name" || key.empty()) continue;
      (*permissions_)[to_qstring(key)] = stringOf(value) == QLatin1String("true");
    }
  }
  const auto now = permissions_->find(QStringLiteral("keyboard"));
  const bool keyboard = now == permissions_->end() || now->second;
  if (parent_) {
    WindowContext& ctx = parent_->context();
    if (parent_->connType() == ConnType::defaultConn) {
      if (auto state = KeyboardEnabledState::find(ctx, peerId)) state->set(keyboard);
    }
    // Only the change from granted to refused ends relative mouse mode and shows the toast. With
    // no entry yet, a first keyboard=false gets here; a second one finds wasRefused true and stays
    // quiet.
    if (!wasRefused && !keyboard && parent_->inputModel().relativeMouseMode.value()) {
      parent_->inputModel().setRelativeMouseMode(false);
      parent_->prompts().toast(translate(ctx, QStringLiteral("rel-mouse-permission-lost-tip")));
    }
  }
  QStringList entries;
  for (const auto& [key, granted] : *permissions_) {
    entries << key + QStringLiteral(": ") + (granted ? QStringLiteral("true") : QStringLiteral("false"));
  }
  debug_print(QStringLiteral("updatePermission: {") + entries.join(QStringLiteral(", ")) + QLatin1Char('}'));
  notifyListeners();
}

// With the map empty the keyboard counts as granted again, as updatePermission reads a missing
// entry that way. Listeners are not told here.
void FfiModel::clearPermissions() { permissions_->clear(); }

void FfiModel::updateBlockInputState(const nlohmann::json& evt, const QString& peerId) {
  notifyListeners();
  if (!parent_) return;
  if (auto state = BlockInputState::find(parent_->context(), peerId)) {
    // Only the exact text "on" means blocked; a missing or different value clears the state.
    state->set(eventString(evt, "input_state") == QLatin1String("on"));
  }
}

// The published state is the name of the implementation in use, left empty while privacy mode is
// off, so one value tells both whether and how.
QCoro::Task<void> FfiModel::updatePrivacyMode(QUuid sessionId, QString peerId) {
  QPointer<FfiModel> self(this);
  notifyListeners();
  if (!parent_) co_return;
  WindowContext& ctx = parent_->context();
  auto b = bind(ctx);
  if (!b) co_return;
  QString impl;
  if ((*b)->sessionGetToggleOptionSync(sessionId, QStringLiteral("privacy-mode")).value_or(false)) {
    auto key = co_await (*b)->sessionGetOption(sessionId, QStringLiteral("privacy-mode-impl-key"));
    // The model or its parent may have gone during the wait, so both are checked before the state
    // is written.
    if (!self || !parent_) co_return;
    // Privacy mode is on at this point, so a failed call or an option without a value falls back
    // to a fixed name; an empty one would read as off.
    const bool present = key && key->has_value();
    impl = present ? **key : QStringLiteral("privacy_mode_impl_mag");
  }
  if (auto state = PrivacyModeState::find(ctx, peerId)) state->set(impl);
}

void FfiModel::_handlePortableServiceRunning(const nlohmann::json& evt) {
  if (parent_) parent_->elevationModel().setPortableServiceRunning(eventString(evt, "running") == QLatin1String("true"));
}

void FfiModel::onUrlSchemeReceived(const nlohmann::json& evt) {
  if (!parent_) return;
  WindowContext& ctx = parent_->context();
  const QString url = scalarText(eventField(evt, "url")).trimmed();
  auto b = bind(ctx);
  const QString prefix = b ? (*b)->mainUriPrefixSync().value_or(QString()) : QString();
  SessionPrompts& prompts = parent_->prompts();
  // An empty prefix has to be ruled out first, since every string starts with it. A link that
  // openLink turns down goes on to the cases below and ends up raising the window.
  if (!prefix.isEmpty() && url.startsWith(prefix) && prompts.openLink(url)) return;
  if (url == QLatin1String("close")) {
    debug_print(QStringLiteral("closing all instances"));
    prompts.closeAllWindows();
    return;
  }
  prompts.raiseWindow();
}

// Only view-only takes its value from the event. The other two keys just make their owner read the
// setting again, and any further key is ignored.
void FfiModel::_handleSyncPeerOption(const nlohmann::json& evt, const QString& peerId) {
  if (!parent_) return;
  const QString key = eventString(evt, "k");
  const nlohmann::json& value = eventField(evt, "v");
  if (key == QLatin1String("view-only")) {
    setViewOnly(peerId, boolOf(value));
  } else if (key == QLatin1String("keyboard_mode")) {
    [[maybe_unused]] auto task = parent_->inputModel().updateKeyboardMode();
  } else if (key == QLatin1String("input_source")) {
    stateGlobal(parent_->context()).getInputSource(true);
  }
}

void FfiModel::setViewOnly(const QString& peerId, bool value) {
  if (!parent_) return;
  WindowContext& ctx = parent_->context();
  // Peers older than 1.2.0 are left alone: for 1.1.9 neither the cursor state nor viewOnly
  // changes.
  if (versionCmp(ctx, peerInfo_->version, QStringLiteral("1.2.0")) < 0) return;
  if (auto state = ShowRemoteCursorState::find(ctx, peerId)) {
    // Turning view-only on forces the remote cursor to show. Turning it off goes back to the
    // session's own show-remote-cursor toggle, or to hidden if that can't be read.
    bool show = value;
    if (!value) {
      auto b = bind(ctx);
      show = b && (*b)->sessionGetToggleOptionSync(sessionId_, QStringLiteral("show-remote-cursor")).value_or(false);
    }
    state->set(show);
  }
  // The cursor state above is set on each call, but listeners hear only of a real change.
  if (value != viewOnly) {
    viewOnly = value;
    notifyListeners();
  }
}

void FfiModel::setShowMyCursor(bool value) {
  if (value == showMyCursor) return;
  showMyCursor = value;
  notifyListeners();
}

// Makes sure that the session uses a keyboard mode the peer supports. The order of the lists is
// the order of preference.
QCoro::Task<void> FfiModel::checkDesktopKeyboardMode() {
  QPointer<FfiModel> self(this);
  if (!parent_) co_return;
  WindowContext& ctx = parent_->context();
  auto b = bind(ctx);
  if (!b) co_return;
  CorvalisImpl& core = **b;
  const QUuid sid = sessionId_;
  // Both lambdas capture by reference. They are used after a wait too, which works because the
  // coroutine's locals live in its frame until it ends.
  auto supported = [&](const QString& mode) { return core.sessionIsKeyboardModeSupported(sid, mode).value_or(false); };
  auto firstSupported = [&](std::initializer_list<const char*> modes) -> std::optional<QString> {
    for (const char* mode : modes) {
      if (supported(QLatin1String(mode))) return QString::fromLatin1(mode);
    }
    return std::nullopt;
  };
  std::optional<QString> chosen;
  if (isInputSourceUi(ctx)) {
    chosen = firstSupported({"map", "legacy"});
  } else {
    auto current = co_await core.sessionGetKeyboardMode(sid);
    if (!self || !parent_) co_return;
    // A supported mode is kept, whatever its place in the list. If the current one is "translate"
    // and only "legacy" is supported, the search below picks "legacy".
    if (current && current->has_value() && supported(**current)) co_return;
    chosen = firstSupported({"map", "translate", "legacy"});
  }
  if (!chosen) co_return;
  // The core is bound again since the earlier binding dates from before the wait.
  if (auto again = bind(ctx)) co_await (*again)->sessionSetKeyboardMode(sid, *chosen);
}

// Asks the account server for the GUID of this connection's audit record and stores it in the
// session. The checks that need no request come first, so a session without an audit server,
// without the note option or with a GUID already stored sends nothing.
QCoro::Task<void> FfiModel::queryAuditGuid(QString peerId) {
  QPointer<FfiModel> self(this);
  if (!parent_) co_return;
  WindowContext& ctx = parent_->context();
  auto b = bind(ctx);
  if (!b) {
    debug_print(QStringLiteral("Error in _queryAuditGuid: ") + b.error().message);
    co_return;
  }
  CorvalisImpl& core = **b;
  const QUuid sid = sessionId_;
  if (core.isDisableAccount().value_or(false)) co_return;
  const QString auditServer = core.sessionGetAuditServerSync(sid, QStringLiteral("conn/active")).value_or(QString());
  if (auditServer.isEmpty()) co_return;
  if (!mainGetLocalBoolOptionSync(ctx, QStringLiteral("allow-ask-for-note"))) co_return;
  if (!core.sessionGetAuditGuid(sid).value_or(QString()).isEmpty()) {
    debug_print(QStringLiteral("Get cached audit GUID"));
    co_return;
  }
  // Kept as the mark of this connection. The loop compares it before each attempt, so a reconnect
  // in between ends the query and the old connection's GUID is not asked for again.
  const QString connSessionId = core.sessionGetConnSessionId(sid).value_or(QString());
  const int connType = audit_conn_type(parent_.data());

  QUrl url(auditServer);
  const QString apiServer = (co_await core.mainGetApiServer()).value_or(QString());
  if (!self || !parent_) co_return;
  if (!may_carry_token(url, QUrl(apiServer))) {
    debug_print(QStringLiteral("Error in _queryAuditGuid: the audit server is not the account server over https"));
    co_return;
  }
  QUrlQuery query(url);
  for (const auto& [key, value] : {std::pair{QStringLiteral("id"), peerId},
                                   std::pair{QStringLiteral("session_id"), connSessionId},
                                   std::pair{QStringLiteral("conn_type"), QString::number(connType)}}) {
    // Encoded by hand because QUrlQuery leaves a "+" as it is, which servers commonly read as a
    // space; here it goes out as %2B.
    query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(key)),
                       QString::fromLatin1(QUrl::toPercentEncoding(value)));
  }
  url.setQuery(query);

  constexpr int kAttempts = 6;
  // One pause fewer than attempts, as none follows the last. Index i - 1 runs from 0 to 4, and the
  // pauses add up to 9 seconds. Changing kAttempts means changing this table too.
  constexpr int kPauseSeconds[] = {1, 1, 2, 2, 3};
  for (int i = 1; i <= kAttempts; ++i) {
    auto again = bind(ctx);
    if (!again || (*again)->sessionGetConnSessionId(sid).value_or(QString()) != connSessionId) {
      debug_print(QStringLiteral("connSessionId changed, stopping audit GUID query"));
      co_return;
    }
    debug_print(QStringLiteral("Querying audit GUID, attempt %1/%2").arg(i).arg(kAttempts));
    // Built inside the loop, so each attempt sends the access token as it is stored at that
    // moment.
    const HttpHeaders headers{
        {QStringLiteral("Authorization"),
         QStringLiteral("Bearer ") + mainGetLocalOptionText(ctx, QStringLiteral("access_token"))},
        {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    auto response = co_await http_service::get(ctx, url, headers);
    if (!self || !parent_) co_return;
    // A request that failed outright is tried again after the pause, while any status other than
    // 200 ends the query at once.
    if (!response) {
      debug_print(QStringLiteral("Error querying audit GUID (attempt %1): ").arg(i) + response.error());
    } else if (response->statusCode != 200) {
      debug_print(QStringLiteral("Failed to query audit GUID. Status: %1, Body: ").arg(response->statusCode) +
                  decode_http_response(*response));
      co_return;
    } else {
      // The reply is a bare JSON value, so it is wrapped into an array before parsing: "abc" in
      // quotes becomes a list of one. An empty body gives an empty list, and two values give a
      // size of 2; both end up as null and lead to another attempt.
      const auto doc = json_decode(QString::fromUtf8("[" + response->body + "]"));
      const nlohmann::json guid = doc && doc->size() == 1 ? doc->at(0) : nlohmann::json();
      if (guid.is_string() && !stringOf(guid).isEmpty()) {
        if (auto again2 = bind(ctx)) co_await (*again2)->sessionSetAuditGuid(sid, stringOf(guid));
        debug_print(QStringLiteral("Successfully retrieved audit GUID"));
        co_return;
      }
      // A null or an empty string passes without a message, as a GUID that isn't there yet; other
      // types are logged. All of them are retried.
      if (!guid.is_string() && !guid.is_null()) {
        debug_print(QStringLiteral("Error querying audit GUID (attempt %1): the reply is not a GUID").arg(i));
      }
    }
    if (i < kAttempts) {
      // A false from the sleep ends the query just as a vanished model or parent does.
      const bool waited = co_await uiClock(ctx).sleep(this, std::chrono::seconds(kPauseSeconds[i - 1]));
      if (!waited || !self || !parent_) co_return;
    }
  }
  debug_print(QStringLiteral("Failed to retrieve audit GUID after 6 attempts"));
}

}  // namespace ui
