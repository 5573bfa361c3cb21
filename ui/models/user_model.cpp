#include "models/user_model.h"

#include <QPointer>
#include <QUrl>

#include <memory>

#include "common.h"
#include "common/debug_print.h"
#include "common/window_context.h"
#include "generated_bridge/corvalis_impl.h"
#include "generated_bridge/platform_ffi.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "utils/http_service.h"
#include "utils/json_read.h"

namespace ui {

UserModel::UserModel(WindowContext& ctx, AccountFollowers followers) : ctx_(ctx), followers_(std::move(followers)) {}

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
  if (ctx_.userRefreshRunning) co_return;
  ctx_.userRefreshRunning = true;

  const nlohmann::ordered_json body = {{"id", my_id->toStdString()}, {"uuid", uuid->toStdString()}};
  const HttpHeaders headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                            {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
  auto response = co_await http_service::post(ctx_, QUrl(*base + QStringLiteral("/api/currentUser")), headers,
                                              to_qstring(body.dump()));
  if (!self) co_return;
  ctx_.userRefreshRunning = false;

  std::optional<QString> failure;
  if (!response) {
    networkError_ = response.error();
    failure = response.error();
  } else if (response->statusCode == 401 || response->statusCode == 400) {
    // Runs on by itself; the pulls below find no user once it has cleared
    // the name.
    [[maybe_unused]] auto signed_out = reset(response->statusCode == 401);
  } else if (auto decoded = json_decode(decode_http_response(*response)); !decoded) {
    failure = decoded.error();
  } else if (auto error = decoded->find("error"); decoded->is_object() && error != decoded->end() && !error->is_null()) {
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
    co_await (*b)->mainSetLocalOption(QStringLiteral("access_token"), QString());
    co_await (*b)->mainSetLocalOption(QStringLiteral("user_info"), QString());
  }
  if (!self) co_return;
  if (resetOther) {
    QPointer<GroupModel> groups(followers_.groups);
    if (followers_.addressBook) co_await followers_.addressBook->reset();
    if (groups) co_await groups->reset();
    if (!self) co_return;
  }
  setUserName(QString());
  displayName_.clear();
  avatar_.clear();
  emit changed();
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
  if (!server.isEmpty()) {
    HttpService::Settings settings;
    settings.clientTimeout = std::chrono::seconds(2);
    HttpService service(ctx, settings);
    const nlohmann::json body{{"id", id.toStdString()}, {"uuid", uuid.toStdString()}};
    HttpHeaders headers = getHttpHeaders(ctx);
    headers.emplace_back(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    auto result = co_await service.sendRequest(QUrl(server + QStringLiteral("/api/logout")), HttpMethod::post,
                                               headers, QString::fromStdString(body.dump()));
    if (!result) debug_print(QStringLiteral("request /api/logout failed: err=") + result.error());
  }
  if (self) co_await self->reset(true);
  if (self && self->followers_.prompts && !busy.isEmpty()) self->followers_.prompts().dismiss(busy);
}

QCoro::Task<void> UserModel::updateOtherModels() {
  if (!followers_.addressBook || !followers_.groups) co_return;
  auto ab = followers_.addressBook->pullAb(ForcePullAb::listAndCurrent);
  auto group = followers_.groups->pull(true);
  co_await ab;
  co_await group;
}

}  // namespace ui
