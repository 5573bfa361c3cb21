#pragma once
// What this machine offers to incoming connections: the service start, the one-time password
// and the password options, the incoming clients as the core reports them with one tab each,
// and the connection-manager window's coming and going.

#include <nlohmann/json_fwd.hpp>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "models/incoming_client.h"

namespace ui {

struct WindowContext;
class SessionPrompts;

// The window's server models poll by themselves unless a test drives their ticks; set before
// the first aggregate is made.
struct ServerModelSettings {
  bool pollTimer = true;
};

class ServerModel : public QObject, public IncomingClients {
  Q_OBJECT
 public:
  // What the model uses of the aggregate that owns it.
  struct Links {
    // Makes the owning session's dispatcher the window's fallback for the global events no
    // registered handler takes.
    std::function<void()> routeGlobalEvents;
    // The owner's prompts, whose dialogs the model takes down by tag.
    std::function<SessionPrompts&()> prompts;
    // A returning peer's conversation moves to its new connection id.
    std::function<void(const QString& peerId, int64_t connId)> updateConnIdOfKey;
    // Whether the owner is its window's global aggregate: only those keep the password state,
    // so that one changed length asks the core for one new password, not one per session.
    std::function<bool()> isWindowGlobal;
  };

  static constexpr std::chrono::milliseconds kPollInterval{500};
  // How long after an authorised client came the connection-manager window minimises.
  static constexpr std::chrono::milliseconds kCmHideDelay{3000};
  // A click counts as the local user's only when the core's last remote click lies further back.
  static constexpr std::chrono::milliseconds kClickGuard{120};
  // Successive empty ticks in step with the core after which the connection manager closes.
  static constexpr int kEmptyTicksToClose = 13;
  // Clients waiting for the user's answer at once; one more is refused. Every waiting client
  // costs a card and its tab, and nobody answers more than a handful in turn.
  static constexpr std::size_t kMaxPendingClients = 32;

  // Polls at once when the core's options are in step, then every kPollInterval for the life
  // of the model.
  ServerModel(WindowContext& ctx, Links links);
  ~ServerModel() override;

  bool serviceStarted() const { return serviceStarted_; }
  // The connection-manager window stays hidden; set once at its start.
  bool hideCm() const { return hideCm_; }
  void setHideCm(bool hide) { hideCm_ = hide; }
  bool showElevation() const { return showElevation_; }
  // Notifies only on a change.
  void setShowElevation(bool show);
  const std::vector<Client>& clients() const override { return clients_; }
  CmTabs& tabs() override { return *tabs_; }
  // The connection-manager window draws its own tab list: the model's tabs move there.
  void setTabs(std::unique_ptr<CmTabs> tabs);
  int connectStatus() const { return connectStatus_; }
  int emptyClientTicks() const { return emptyClientTicks_; }

  // This machine's ID as shown (formatted); empty until fetchID found one.
  const QString& myId() const { return myId_; }
  // The one-time password as the home page shows it: "-" when none applies.
  const QString& serverPasswd() const { return passwordText_; }
  // The service option "approve-mode" as last polled.
  const QString& approveMode() const { return approveMode_; }
  // "use-temporary-password", "use-permanent-password" or "use-both-passwords" (anything else).
  QString verificationMethod() const;
  // "6", "8" or "10"; "6" for anything else.
  QString temporaryPasswordLength() const;
  bool allowNumericOneTimePassword() const { return allowNumericOneTimePassword_; }

  QCoro::Task<void> setVerificationMethod(QString value);
  QCoro::Task<void> setTemporaryPasswordLength(QString value);
  QCoro::Task<void> setApproveMode(QString value);
  QCoro::Task<void> switchAllowNumericOneTimePassword();

  // Asks the core for the own ID; notifies when the shown ID changed.
  QCoro::Task<void> fetchID();
  // Reads the one-time password and the password options; notifies when any of them changed.
  // A changed length asks the core for a new password, except at the first read.
  QCoro::Task<void> updatePasswordModel();
  // One poll: the connection status, in the connection manager the client count (a mismatch
  // reloads the list; an empty list hides the window and closes it on the 13th empty tick),
  // then the password step without waiting for it.
  QCoro::Task<void> timerCallback();

  // Marks the service as starting, routes the window's unclaimed global events to the owner's
  // session, starts the service in the core and reloads the client list.
  QCoro::Task<void> startService();
  // Replaces the client list by the core's; a list that cannot be read changes nothing.
  QCoro::Task<void> updateClientState();

  // The incoming-connection events; a record that cannot be read is logged and ignored.
  void addConnection(const nlohmann::json& evt);
  void onClientRemove(const nlohmann::json& evt);
  void updateVoiceCallState(const nlohmann::json& evt);

  // Changes the listed record of client `id` (nothing when none) and notifies.
  void updateClient(int64_t id, const std::function<void(Client&)>& change);

  // The local user's answer to a pending connection; a refused one leaves the list.
  QCoro::Task<void> sendLoginResponse(Client client, bool accept);
  // The number of listed clients that wait for the user's answer.
  std::size_t pendingClientCount() const;
  void jumpTo(int64_t id) override;
  // Ends every connection (by the operator: closed, else only its window) and empties the list
  // without telling the window.
  QCoro::Task<void> closeAll(bool byOperator = true);

  static QString getLoginDialogTag(int64_t id) { return QStringLiteral("LOGIN") + QString::number(id); }
  // The local option "allow-remote-cm-modification" is "Y".
  bool allowRemoteCMModification() const;
  // Runs `action` at once when remote modification is allowed; otherwise only when the core's
  // last click of the remote user on this machine lies more than kClickGuard before this call,
  // which tells the local user's click from one the remote user made.
  QCoro::Task<void> checkClickTime(int64_t id, std::function<void()> action) override;
  // The timer that minimises the window after an authorised client came; null when none runs.
  QTimer* cmHideTimer() const { return cmHideTimer_; }
  // A pointer over the window stops the pending minimise.
  void cancelCmHideTimer();

 signals:
  void changed();

 private:
  int indexOfClient(int64_t id) const;
  // True, logged, and the core told to refuse it, when `client` would wait beyond
  // kMaxPendingClients.
  bool refusedAsTooMany(const Client& client);
  void _addTab(const Client& client);
  void dismissLoginDialog(int64_t id);
  bool isCm() const;

  WindowContext& ctx_;
  Links links_;
  bool serviceStarted_ = false;
  bool showElevation_ = false;
  bool hideCm_ = false;
  int connectStatus_ = 0;
  QString verificationMethodOption_;
  QString temporaryPasswordLengthOption_;
  // Whether the length was read once: an unset option reads as empty, as before any read.
  bool temporaryPasswordLengthRead_ = false;
  bool allowNumericOneTimePassword_ = false;
  QString approveMode_;
  int emptyClientTicks_ = 0;
  QString myId_;
  QString passwordText_;
  std::unique_ptr<CmTabs> tabs_ = std::make_unique<PlainCmTabs>();
  std::vector<Client> clients_;
  QPointer<QTimer> cmHideTimer_;
};

}  // namespace ui
