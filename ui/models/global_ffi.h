#pragma once
// The session aggregate: owns every model of one session. Each window holds
// one without a peer (the window-global aggregate), created once at start-up.

#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace ui {

struct WindowContext;
class FfiModel;
class ServerModel;
class UserModel;
class PeerTabModel;
class AbModel;
class GroupModel;
class OverlayDialogManager;

class FFI : public QObject {
  Q_OBJECT
 public:
  // Without a session id the aggregate takes a fresh one.
  explicit FFI(WindowContext& ctx, std::optional<QUuid> sessionId = std::nullopt);
  ~FFI() override;

  WindowContext& context() const { return ctx_; }
  const QUuid& sessionId() const { return sessionId_; }
  // The peer of the session; empty for the window-global aggregate.
  const QString& id() const { return id_; }

  FfiModel& ffiModel() const { return *ffiModel_; }
  ServerModel& serverModel() const { return *serverModel_; }
  UserModel& userModel() const { return *userModel_; }
  PeerTabModel& peerTabModel() const { return *peerTabModel_; }
  AbModel& abModel() const { return *abModel_; }
  GroupModel& groupModel() const { return *groupModel_; }
  // Every dialog of this aggregate's screens is shown through it.
  OverlayDialogManager& dialogManager() const { return *dialogManager_; }

 private:
  WindowContext& ctx_;
  QString id_;
  const QUuid sessionId_;
  std::unique_ptr<FfiModel> ffiModel_;
  std::unique_ptr<ServerModel> serverModel_;
  std::unique_ptr<UserModel> userModel_;
  std::unique_ptr<PeerTabModel> peerTabModel_;
  std::unique_ptr<AbModel> abModel_;
  std::unique_ptr<GroupModel> groupModel_;
  std::unique_ptr<OverlayDialogManager> dialogManager_;
};

// The window's global aggregate; null until initGlobalFFI made it.
std::shared_ptr<FFI> globalFFI(WindowContext& ctx);

// Creates the window's global aggregate and registers it in the window's
// context, where every screen of the window finds it. Once per window: an
// existing one is kept.
QCoro::Task<void> initGlobalFFI(WindowContext& ctx);

}  // namespace ui
