#include "models/server_model.h"

#include "common/background_utils.h"
#include "common/debug_print.h"
#include "common/formatter/id_formatter.h"
#include "common/shell_requests.h"
#include "common/window_context.h"
#include "generated_bridge/corvalis_impl.h"
#include "generated_bridge/platform_ffi.h"
#include "utils/json_read.h"

namespace ui {

std::expected<Client, QString> Client::fromJson(const nlohmann::json& object) {
  if (!object.is_object()) return std::unexpected(QStringLiteral("a client is not an object"));
  Client client;
  auto id = json_integer(object, "id", std::nullopt);
  if (!id) return std::unexpected(id.error());
  client.id = *id;
  struct BoolField {
    const char* key;
    bool Client::*field;
    std::optional<bool> fallback;
  };
  const BoolField bools[] = {
      {"authorized", &Client::authorized, std::nullopt},
      {"is_file_transfer", &Client::isFileTransfer, std::nullopt},
      {"is_view_camera", &Client::isViewCamera, std::nullopt},
      {"is_terminal", &Client::isTerminal, false},
      {"keyboard", &Client::keyboard, std::nullopt},
      {"clipboard", &Client::clipboard, std::nullopt},
      {"audio", &Client::audio, std::nullopt},
      {"file", &Client::file, std::nullopt},
      {"restart", &Client::restart, std::nullopt},
      {"recording", &Client::recording, std::nullopt},
      {"block_input", &Client::blockInput, std::nullopt},
      {"privacy_mode", &Client::privacyMode, false},
      {"disconnected", &Client::disconnected, std::nullopt},
      {"from_switch", &Client::fromSwitch, std::nullopt},
      {"in_voice_call", &Client::inVoiceCall, std::nullopt},
      {"incoming_voice_call", &Client::incomingVoiceCall, std::nullopt},
  };
  for (const auto& b : bools) {
    auto value = json_bool(object, b.key, b.fallback);
    if (!value) return std::unexpected(value.error());
    client.*b.field = *value;
  }
  struct TextField {
    const char* key;
    QString Client::*field;
    bool required;
  };
  const TextField texts[] = {
      {"port_forward", &Client::portForward, true},
      {"name", &Client::name, true},
      {"avatar", &Client::avatar, false},
      {"peer_id", &Client::peerId, true},
  };
  for (const auto& t : texts) {
    auto it = object.find(t.key);
    if (t.required && (it == object.end() || it->is_null())) {
      return std::unexpected(QStringLiteral("\"%1\" is missing").arg(QString::fromLatin1(t.key)));
    }
    auto value = json_text(object, t.key);
    if (!value) return std::unexpected(value.error());
    client.*t.field = *value;
  }
  return client;
}

nlohmann::ordered_json Client::toJson() const {
  return {{"id", id},
          {"authorized", authorized},
          {"is_file_transfer", isFileTransfer},
          {"is_view_camera", isViewCamera},
          {"is_terminal", isTerminal},
          {"port_forward", portForward.toStdString()},
          {"name", name.toStdString()},
          {"avatar", avatar.toStdString()},
          {"peer_id", peerId.toStdString()},
          {"keyboard", keyboard},
          {"clipboard", clipboard},
          {"audio", audio},
          {"file", file},
          {"restart", restart},
          {"recording", recording},
          {"block_input", blockInput},
          {"privacy_mode", privacyMode},
          {"disconnected", disconnected},
          {"from_switch", fromSwitch},
          {"in_voice_call", inVoiceCall},
          {"incoming_voice_call", incomingVoiceCall}};
}

ClientType Client::type() const {
  if (isFileTransfer) return ClientType::file;
  if (isViewCamera) return ClientType::camera;
  if (isTerminal) return ClientType::terminal;
  if (!portForward.isEmpty()) return ClientType::portForward;
  return ClientType::remote;
}

ServerModel::ServerModel(WindowContext& ctx, std::function<void()> routeGlobalEvents)
    : ctx_(ctx), routeGlobalEvents_(std::move(routeGlobalEvents)) {
  periodic_immediate(this, kPollInterval, [this]() -> QCoro::Task<void> { return updatePasswordModel(); });
}

QString ServerModel::verificationMethod() const {
  if (verificationMethod_ == QLatin1String("use-temporary-password") ||
      verificationMethod_ == QLatin1String("use-permanent-password")) {
    return verificationMethod_;
  }
  return QStringLiteral("use-both-passwords");
}

QCoro::Task<void> ServerModel::fetchID() {
  QPointer<ServerModel> self(this);
  auto b = bind(ctx_);
  if (!b) co_return;
  auto id = co_await (*b)->mainGetMyId();
  if (!self || !id) co_return;
  const QString shown = formatID(*id);
  if (shown == myId_) co_return;
  myId_ = shown;
  emit changed();
}

QCoro::Task<void> ServerModel::updatePasswordModel() {
  QPointer<ServerModel> self(this);
  auto b = bind(ctx_);
  if (!b) co_return;
  auto* impl = *b;
  auto password = co_await impl->mainGetTemporaryPassword();
  if (!self) co_return;
  auto approve = co_await impl->mainGetOption(QStringLiteral("approve-mode"));
  if (!self) co_return;
  auto method = co_await impl->mainGetOption(QStringLiteral("verification-method"));
  if (!self) co_return;
  bool update = false;
  auto take = [&update](QString& field, const auto& answer) {
    if (!answer || *answer == field) return;
    field = *answer;
    update = true;
  };
  take(serverPasswd_, password);
  take(approveMode_, approve);
  take(verificationMethod_, method);
  if (update) emit changed();
}

void ServerModel::setShowElevation(bool show) {
  if (show == showElevation_) return;
  showElevation_ = show;
  emit changed();
}

QCoro::Task<void> ServerModel::startService() {
  QPointer<ServerModel> self(this);
  serviceStarted_ = true;
  emit changed();
  if (routeGlobalEvents_) routeGlobalEvents_();
  auto b = bind(ctx_);
  if (!b) {
    debug_print(QStringLiteral("start service: ") + b.error().to_string());
    co_return;
  }
  auto started = co_await (*b)->mainStartService();
  if (!started) debug_print(QStringLiteral("start service: ") + started.error().to_string());
  if (!self) co_return;
  // Runs on by itself.
  [[maybe_unused]] auto reload = updateClientState();
}

QCoro::Task<void> ServerModel::updateClientState() {
  QPointer<ServerModel> self(this);
  auto b = bind(ctx_);
  if (!b) co_return;
  auto answer = co_await (*b)->cmGetClientsState();
  if (!self) co_return;
  const QString text = answer.value_or(QString());
  auto decoded = answer ? json_decode(text) : std::unexpected(answer.error().to_string());
  if (decoded && !decoded->is_array()) decoded = std::unexpected(QStringLiteral("not a list"));
  if (!decoded) {
    debug_print(QStringLiteral("Failed to decode clientsJson: '") + text + QStringLiteral("', error ") +
                decoded.error());
    co_return;
  }
  const std::size_t before = clients_.size();
  clients_.clear();
  for (const auto& item : *decoded) {
    auto client = Client::fromJson(item);
    if (!client) {
      debug_print(QStringLiteral("Failed to decode clientJson '") + to_qstring(item.dump()) +
                  QStringLiteral("', error ") + client.error());
      continue;
    }
    clients_.push_back(std::move(*client));
  }
  if (ctx_.currentDesktopType == DesktopType::cm) {
    if (clients_.empty()) {
      emit shellRequests(ctx_).cmWindowVisibilityRequested(false);
    } else if (!hideCm_) {
      emit shellRequests(ctx_).cmWindowVisibilityRequested(true);
    }
    if (!self) co_return;
  }
  if (clients_.size() != before) emit changed();
}

}  // namespace ui
