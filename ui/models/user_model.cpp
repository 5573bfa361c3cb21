/*
 * Keeps the signed-in account's fields in step with the account server and with a copy in the
 * core's local options. A refresh shows the stored copy first, then posts the stored token and
 * either takes over the returned record, signs out locally on 400 or 401, or keeps the account and
 * records the failure; after the request the address book and groups pull. Login fills the model
 * from the server's reply, and logout ends in the same local reset that a rejected token causes.
 * Filling or clearing the account emits changed(). Coroutines that suspend may outlive the model,
 * so they hold a guarded pointer to it.
 */
#include "models/user_model.h"

#include <QPointer>
#include <QUrl>

#include <memory>

#include "base/common.h"
#include "base/http_service.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "ground/window_context.h"
#include "models/ab_model.h"
#include "models/account_requests.h"
#include "models/group_model.h"

namespace ui {

UserModel::UserModel(WindowContext& ctx, AccountFollowers followers) : ctx_(ctx), followers_(std::move(followers)) {}

// An unchanged name returns early and leaves networkError_ standing. An empty name means signed
// out, since isLogin() tests only this field.
void UserModel::setUserName(const QString& name) {
  if (name == userName_) return;
  userName_ = name;
  // A failure of the previous account says nothing about this one.
  networkError_.clear();
}

std::optional<nlohmann::json> UserModel::getLocalUserInfo(WindowContext& ctx) {
  const QString text = mainGetLocalOptionText(ctx, QStringLiteral("user_info"));
  if (text.isEmpty()) return std::nullopt;
  auto decoded = json_decode(text);
  // A value of another kind, such as 5 or a list, becomes an error here so that it takes the same
  // logged exit as unreadable text. A stored null ends quietly as no record.
  if (decoded && !decoded->is_object() && !decoded->is_null()) {
    decoded = std::unexpected(QStringLiteral("not an object"));
  }
  if (!decoded) {
    debug_print(QStringLiteral("Failed to get local user info \"") + text + QStringLiteral("\": ") + decoded.error());
    return std::nullopt;
  }
  if (decoded->is_null()) return std::nullopt;
  return *decoded;
}

// Lets the account show before the server has answered. The administrator flag is left alone,
// because it is taken only from a server's record. A missing key gives an empty string; without a
// readable record nothing changes and no signal goes out.
void UserModel::_updateLocalUserInfo() {
  auto info = getLocalUserInfo(ctx_);
  if (!info) return;
  auto text_of = [&](const char* key) {
    auto it = info->find(key);
    return it == info->end() ? QString() : json_text_form(*it);
  };
  setUserName(text_of("name"));
  displayName_ = text_of("display_name");
  avatar_ = text_of("avatar");
  emit changed();
}

// Shared by refresh and login. Observers hear changed() before the write to user_info is done, so
// they must read the getters, not the stored option.
void UserModel::_parseAndUpdateUser(const UserPayload& user) {
  setUserName(user.name);
  displayName_ = user.displayName;
  avatar_ = user.avatar;
  isAdmin_ = user.isAdmin;
  emit changed();
  if (auto b = bind(ctx_)) {
    // Stored on its own; nothing waits for it.
    [[maybe_unused]] auto stored =
        (*b)->mainSetLocalOption(QStringLiteral("user_info"), to_qstring(user.toJson().dump()));
  }
}

QCoro::Task<void> UserModel::refreshCurrentUser() {
  auto b = bind(ctx_);
  // When the core cannot say whether accounts are disabled, they count as enabled.
  if (!b || (*b)->isDisableAccount().value_or(false)) co_return;
  QPointer<UserModel> self(this);
  networkError_.clear();
  refreshFailed_ = false;
  emit changed();
  const QString token = mainGetLocalOptionText(ctx_, QStringLiteral("access_token"));
  if (token.isEmpty()) {
    co_await updateOtherModels();
    co_return;
  }
  _updateLocalUserInfo();

  auto base = co_await (*b)->mainGetApiServer();
  auto my_id = co_await (*b)->mainGetMyId();
  auto uuid = co_await (*b)->mainGetUuid();
  if (!self) co_return;
  if (!base || !my_id || !uuid) {
    const QString error = (!base ? base.error() : !my_id ? my_id.error() : uuid.error()).to_string();
    debug_print(QStringLiteral("Failed to refreshCurrentUser: ") + error);
    networkError_ = error;
    emit changed();
    co_return;
  }
  WindowContext& ctx = ctx_;
  // No wait lies between this test and the assignment, so two refreshes on the window's thread
  // cannot both get through. One turned away here sends no request and starts no pulls.
  if (ctx.userRefreshRunning) co_return;
  ctx.userRefreshRunning = true;
  // The window may close while the reply is on its way, and its context goes with it.
  const std::weak_ptr<int> window = windowLifetime(ctx);

  const nlohmann::ordered_json body = {{"id", my_id->toStdString()}, {"uuid", uuid->toStdString()}};
  const HttpHeaders headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                            {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
  auto response = co_await http_service::post(ctx_, QUrl(*base + QStringLiteral("/api/currentUser")), headers,
                                              to_qstring(body.dump()));
  // Released before the check on the model: if the model is gone but the window lives on, a flag
  // left set would turn away every later refresh in that window.
  if (!window.expired()) ctx.userRefreshRunning = false;
  if (!self) co_return;

  std::optional<QString> failure;
  // The order of the cases matters. A 400 or 401 signs out whatever the body says, and an error
  // text outranks the status: a 500 with {"error":"busy"} reports "busy", a 500 with {} reports
  // "HTTP 500".
  if (!response) {
    networkError_ = response.error();
    failure = response.error();
  } else if (response->statusCode == 401 || response->statusCode == 400) {
    // Awaited, so that the pulls below find no user: started on its own,
    // they would send the emptied token and sign out a second time.
    co_await reset(response->statusCode == 401);
    if (!self) co_return;
  } else if (auto decoded = json_decode(decode_http_response(*response)); !decoded) {
    failure = decoded.error();
  } else if (auto error = decoded->find("error"); decoded->is_object() && error != decoded->end() && !error->is_null()) {
    // Set only for an error the server words itself; transport failures, unreadable replies and
    // bare statuses leave it false.
    refreshFailed_ = true;
    failure = json_text_form(*error);
  } else if (response->statusCode != 200) {
    failure = QStringLiteral("HTTP %1").arg(response->statusCode);
  } else if (auto user = UserPayload::fromJson(*decoded); !user) {
    failure = user.error();
  } else {
    _parseAndUpdateUser(*user);
  }
  if (failure) {
    debug_print(QStringLiteral("Failed to refreshCurrentUser: ") + *failure);
    if (networkError_.isEmpty()) networkError_ = *failure;
  }
  emit changed();
  co_await updateOtherModels();
}

QCoro::Task<void> UserModel::reset(bool resetOther) {
  QPointer<UserModel> self(this);
  if (auto b = bind(ctx_)) {
    // With a core at hand, both options are emptied before the fields change, so whoever reacts to
    // changed() by reading the token no longer finds the old one.
    co_await (*b)->mainSetLocalOption(QStringLiteral("access_token"), QString());
    co_await (*b)->mainSetLocalOption(QStringLiteral("user_info"), QString());
  }
  if (!self) co_return;
  if (resetOther) {
    // Taken before the wait, because followers_ belongs to this model and must not be read once
    // the model may be gone.
    QPointer<GroupModel> groups(followers_.groups);
    if (followers_.addressBook) co_await followers_.addressBook->reset();
    if (groups) co_await groups->reset();
    if (!self) co_return;
  }
  setUserName(QString());
  displayName_.clear();
  avatar_.clear();
  // The next account is no administrator until its record says so.
  isAdmin_ = false;
  emit changed();
}

QString UserModel::displayNameOrUserName() const {
  return displayName_.trimmed().isEmpty() ? userName_ : displayName_;
}

// User "ann" with display name "Ann Lee" gives "Ann Lee (@ann)"; with display name " ann " it
// gives just "ann". The comparison is case-sensitive, so "Ann" still gets the handle.
QString UserModel::accountLabelWithHandle() const {
  const QString user = userName_.trimmed();
  if (user.isEmpty()) return QString();
  const QString display = displayName_.trimmed();
  if (!display.isEmpty() && display != user) return display + QStringLiteral(" (@") + user + QStringLiteral(")");
  return user;
}

// Only a reply of type access_token with both a token and a user fills the model. Any other
// readable reply is returned with the model unchanged, so a caller must look at the type before
// treating success as a finished login.
std::expected<LoginResponse, QString> UserModel::getLoginResponseFromAuthBody(const nlohmann::json& body) {
  auto reply = LoginResponse::fromJson(body);
  if (!reply) {
    debug_print(QStringLiteral("login: jsonDecode LoginResponse failed: ") + reply.error());
    return std::unexpected(reply.error());
  }
  if (reply->type == QStringLiteral("access_token") && reply->access_token && reply->user) {
    _parseAndUpdateUser(*reply->user);
  }
  return reply;
}

QCoro::Task<std::expected<LoginResponse, LoginFailure>> UserModel::login(LoginRequest request) {
  QPointer<UserModel> self(this);
  WindowContext& ctx = ctx_;
  auto base = co_await account_api_server(ctx);
  if (!base) co_return std::unexpected(LoginFailure::of(base.error()));
  auto b = bind(ctx);
  if (!b) co_return std::unexpected(LoginFailure::of(QStringLiteral("no core")));
  const auto deviceInfo = (*b)->mainGetLoginDeviceInfo();
  const QString body = to_qstring(request.toJson(deviceInfo).dump());
  const QUrl url(*base + QStringLiteral("/api/login"));
  auto response = co_await http_service::post(ctx, url, std::nullopt, body);
  if (!self) co_return std::unexpected(LoginFailure::of(QStringLiteral("gone")));
  if (!response) co_return std::unexpected(LoginFailure::of(response.error()));
  auto decoded = json_decode(decode_http_response(*response));
  if (decoded && !decoded->is_object()) decoded = std::unexpected(QStringLiteral("the reply is not an object"));
  if (!decoded) {
    debug_print(QStringLiteral("login: jsonDecode resp body failed: ") + decoded.error());
    // An unreadable body with status 502 shows "HTTP 502" as a toast, while the returned failure
    // still carries the reading error.
    if (response->statusCode != 200 && followers_.prompts) {
      followers_.prompts().errorToast(QStringLiteral("HTTP %1").arg(response->statusCode));
    }
    co_return std::unexpected(LoginFailure::of(decoded.error()));
  }
  auto error = decoded->find("error");
  const bool hasError = error != decoded->end() && !error->is_null();
  if (response->statusCode != 200) {
    co_return std::unexpected(
        LoginFailure::refused(response->statusCode, hasError ? json_text_form(*error) : QString()));
  }
  if (hasError) co_return std::unexpected(LoginFailure::refused(0, json_text_form(*error)));
  auto reply = getLoginResponseFromAuthBody(*decoded);
  if (!reply) co_return std::unexpected(LoginFailure::of(reply.error()));
  co_return std::move(*reply);
}

QCoro::Task<std::expected<std::vector<OidcProvider>, LoginFailure>> UserModel::queryOidcLoginOptions(
    WindowContext& ctx) {
  auto base = co_await account_api_server(ctx);
  if (!base) co_return std::unexpected(LoginFailure::of(base.error()));
  if (base->trimmed().isEmpty()) co_return std::vector<OidcProvider>{};
  const QUrl url(*base + QStringLiteral("/api/login-options"));
  auto response = co_await http_service::get(ctx, url);
  if (!response) co_return std::unexpected(LoginFailure::of(response.error()));
  if (response->statusCode < 200 || response->statusCode > 299) {
    const QString reason = response->reasonPhrase.value_or(QString());
    co_return std::unexpected(
        LoginFailure::refused(response->statusCode, reason.isEmpty() ? QStringLiteral("Request failed") : reason));
  }
  auto list = json_decode(decode_http_response(*response));
  if (!list) co_return std::unexpected(LoginFailure::of(list.error()));
  if (!list->is_array()) co_return std::unexpected(LoginFailure::of(QStringLiteral("the reply is not a list")));
  // The whole list is checked first, so the string reads below cannot throw and one entry of
  // another type fails the query.
  for (const auto& item : *list) {
    if (!item.is_string()) co_return std::unexpected(LoginFailure::of(QStringLiteral("an option is not text")));
  }
  std::vector<OidcProvider> providers;
  for (const auto& item : *list) {
    const std::string entry = item.get<std::string>();
    // Such an entry carries a full provider list as JSON after its 12-character prefix and wins
    // over oidc/ entries wherever it stands. The first one found decides the result, even when its
    // list is empty.
    if (entry.starts_with("common-oidc/")) {
      auto embedded = json_decode(to_qstring(entry.substr(12)));
      if (!embedded) co_return std::unexpected(LoginFailure::of(embedded.error()));
      if (!embedded->is_array()) {
        co_return std::unexpected(LoginFailure::of(QStringLiteral("the providers are not a list")));
      }
      co_return std::vector<OidcProvider>(embedded->begin(), embedded->end());
    }
  }
  for (const auto& item : *list) {
    const std::string entry = item.get<std::string>();
    // The short form carries just a name: "oidc/example" becomes {"name":"example"}.
    if (entry.starts_with("oidc/")) providers.push_back(nlohmann::json{{"name", entry.substr(5)}});
  }
  co_return providers;
}

QCoro::Task<void> UserModel::logOut(std::optional<QString> apiServer) {
  QPointer<UserModel> self(this);
  WindowContext& ctx = ctx_;
  QString busy;
  if (followers_.prompts) busy = followers_.prompts().showLoading(QStringLiteral("Waiting"));
  QString server = apiServer.value_or(QString());
  QString id;
  QString uuid;
  if (auto b = bind(ctx)) {
    if (!apiServer) server = (co_await (*b)->mainGetApiServer()).value_or(QString());
    id = (co_await (*b)->mainGetMyId()).value_or(QString());
    uuid = (co_await (*b)->mainGetUuid()).value_or(QString());
  }
  // Passing an empty address skips the request and leaves only the local sign-out.
  if (!server.isEmpty()) {
    HttpService::Settings settings;
    // Kept short because the local sign-out and the closing of the busy box wait for this request.
    settings.clientTimeout = std::chrono::seconds(2);
    // The whole request, whichever side carries it.
    settings.coreTimeout = std::chrono::seconds(2);
    HttpService service(ctx, settings);
    const nlohmann::json body{{"id", id.toStdString()}, {"uuid", uuid.toStdString()}};
    HttpHeaders headers = getHttpHeaders(ctx);
    headers.emplace_back(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    auto result = co_await service.sendRequest(QUrl(server + QStringLiteral("/api/logout")), HttpMethod::post,
                                               headers, QString::fromStdString(body.dump()));
    if (!result) debug_print(QStringLiteral("request /api/logout failed: err=") + result.error());
  }
  // Runs whether or not the request succeeded, so an unreachable server cannot keep the account
  // signed in here. The next line checks the model again because reset suspends.
  if (self) co_await self->reset(true);
  if (self && self->followers_.prompts && !busy.isEmpty()) self->followers_.prompts().dismiss(busy);
}

QCoro::Task<void> UserModel::updateOtherModels() {
  if (!followers_.addressBook || !followers_.groups) co_return;
  // A QCoro task starts running when it is called, so both pulls are under way before either is
  // waited for. Awaiting each call in place would hold the groups back until the address book is
  // done.
  auto ab = followers_.addressBook->pullAb(ForcePullAb::listAndCurrent);
  auto group = followers_.groups->pull(true);
  co_await ab;
  co_await group;
}

}  // namespace ui
