#pragma once
// What this machine offers to incoming connections: the service start, the
// incoming clients as the core reports them, and the connection-manager
// flags.

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <vector>

namespace ui {

struct WindowContext;

enum class ClientType { remote, file, camera, portForward, terminal };

// One incoming connection as the core reports it.
struct Client {
  int64_t id = 0;
  bool authorized = false;
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  QString portForward;
  QString name;
  QString avatar;
  QString peerId;
  bool keyboard = false;
  bool clipboard = false;
  bool audio = false;
  bool file = false;
  bool restart = false;
  bool recording = false;
  bool blockInput = false;
  bool privacyMode = false;
  bool disconnected = false;
  bool fromSwitch = false;
  bool inVoiceCall = false;
  bool incomingVoiceCall = false;

  // Fails on a missing required key or a value of the wrong type.
  static std::expected<Client, QString> fromJson(const nlohmann::json& object);
  nlohmann::ordered_json toJson() const;
  ClientType type() const;
};

class ServerModel : public QObject {
  Q_OBJECT
 public:
  // `routeGlobalEvents` makes the owning session's dispatcher the window's
  // fallback for the global events no registered handler takes.
  ServerModel(WindowContext& ctx, std::function<void()> routeGlobalEvents);

  bool serviceStarted() const { return serviceStarted_; }
  // The connection-manager window stays hidden; set once at its start.
  bool hideCm() const { return hideCm_; }
  void setHideCm(bool hide) { hideCm_ = hide; }
  bool showElevation() const { return showElevation_; }
  void setShowElevation(bool show);
  const std::vector<Client>& clients() const { return clients_; }

  // This machine's ID as shown (formatted); empty until fetchID found one.
  const QString& myId() const { return myId_; }
  // The one-time password as last polled.
  const QString& serverPasswd() const { return serverPasswd_; }
  // The service option "approve-mode" as last polled.
  const QString& approveMode() const { return approveMode_; }
  // "verification-method" as last polled: "use-temporary-password",
  // "use-permanent-password" or "use-both-passwords" (anything else).
  QString verificationMethod() const;

  // Asks the core for the own ID; notifies when the shown ID changed.
  QCoro::Task<void> fetchID();
  // Reads the one-time password and the password options; notifies when
  // any of them changed. Runs at once and then every kPollInterval.
  QCoro::Task<void> updatePasswordModel();
  static constexpr std::chrono::milliseconds kPollInterval{500};

  // Marks the service as starting, routes the window's unclaimed global
  // events to the owner's session, starts the service in the core and
  // reloads the client list.
  QCoro::Task<void> startService();
  // Replaces the client list by the core's; a list that cannot be read
  // changes nothing.
  QCoro::Task<void> updateClientState();

  // The incoming-connection events; the least the dispatcher routes so far.
  void addConnection(const QJsonObject& evt) { Q_UNUSED(evt); }
  void onClientRemove(const QJsonObject& evt) { Q_UNUSED(evt); }
  void updateVoiceCallState(const QJsonObject& evt) { Q_UNUSED(evt); }

 signals:
  void changed();

 private:
  WindowContext& ctx_;
  std::function<void()> routeGlobalEvents_;
  bool serviceStarted_ = false;
  bool showElevation_ = false;
  bool hideCm_ = false;
  std::vector<Client> clients_;
  QString myId_;
  QString serverPasswd_;
  QString approveMode_;
  QString verificationMethod_;
};

}  // namespace ui
