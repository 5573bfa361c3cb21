#pragma once
// The session aggregate: owns every model of one session, starts the session
// in the core (or takes over one another window holds), runs the loop over
// the session's stream, and closes it. Each window also holds one without a
// peer (the window-global aggregate), created once at start-up.

#include <QObject>
#include <QString>
#include <QUuid>

#include <nlohmann/json_fwd.hpp>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/bridge_runtime.h"
#include "bridge/event_to_ui.h"
#include "models/session_facts.h"
#include "models/session_models.h"
#include "models/session_prompts.h"

namespace ui {

// The sibling models SessionModels names are declared there.
class UserModel;
class PeerTabModel;
class GroupModel;
class TextureModel;
class Peers;
struct CachedPeerData;

// The named arguments of FFI::start.
struct SessionStartArgs {
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isPortForward = false;
  bool isRdp = false;
  bool isTerminal = false;
  std::optional<QString> password{};
  std::optional<bool> isSharedPassword{};
  std::optional<bool> forceRelay{};
  std::optional<QString> connToken{};
  QString loginMethod{};
  std::optional<QString> switchUuid{};
  // Taking over a single display (or a whole tab with its display).
  std::optional<int> display{};
  std::optional<std::vector<int32_t>> displays{};
  // The window that holds the session now; none for a new session.
  std::optional<qint64> tabWindowId{};
};

class FFI : public QObject, public SessionModels {
  Q_OBJECT
 public:
  // Without a session id the aggregate takes a fresh one.
  explicit FFI(WindowContext& ctx, std::optional<QUuid> sessionId = std::nullopt);
  ~FFI() override;

  WindowContext& context() const override { return ctx_; }
  const QUuid& sessionId() const override { return sessionId_; }
  // The peer of the session, between the end of start and close; empty for
  // the window-global aggregate.
  const QString& id() const override { return id_; }
  ConnType connType() const override { return connType_; }
  bool closed() const override { return closed_; }
  bool tearingDown() const override { return tearingDown_; }
  // What the session's models read of it.
  const SessionFacts& facts() const override { return *facts_; }

  ImageModel& imageModel() const override { return *imageModel_; }
  FfiModel& ffiModel() const override { return *ffiModel_; }
  CursorModel& cursorModel() const override { return *cursorModel_; }
  CanvasModel& canvasModel() const override { return *canvasModel_; }
  ServerModel& serverModel() const override { return *serverModel_; }
  ChatModel& chatModel() const override { return *chatModel_; }
  FileModel& fileModel() const override { return *fileModel_; }
  UserModel& userModel() const { return *userModel_; }
  PeerTabModel& peerTabModel() const { return *peerTabModel_; }
  AbModel& abModel() const override { return *abModel_; }
  GroupModel& groupModel() const { return *groupModel_; }
  QualityMonitorModel& qualityMonitorModel() const override { return *qualityMonitorModel_; }
  RecordingModel& recordingModel() const override { return *recordingModel_; }
  InputModel& inputModel() const override { return *inputModel_; }
  ElevationModel& elevationModel() const override { return *elevationModel_; }
  CmFileModel& cmFileModel() const override { return *cmFileModel_; }
  TextureModel& textureModel() const { return *textureModel_; }
  ShortcutModel& shortcutModel() const override { return *shortcutModel_; }
  Peers& recentPeersModel() const { return *recentPeersModel_; }
  Peers& favoritePeersModel() const { return *favoritePeersModel_; }
  Peers& lanPeersModel() const { return *lanPeersModel_; }
  const std::map<int, std::shared_ptr<TerminalModel>>& terminalModels() const override { return terminalModels_; }
  // What the models ask of the user and the window; silent until the view
  // that shows the session installs its own.
  SessionPrompts& prompts() const override { return *prompts_; }
  void setPrompts(std::unique_ptr<SessionPrompts> prompts);

  // The port of the session's running stream; 0 while none runs.
  int64_t streamPort() const { return stream_.port(); }
  // Starts or takes over the session and returns at once; the stream runs on
  // until close() or the core's "close".
  void start(const QString& id, SessionStartArgs args = {});
  // Ends the session model; with `closeSession` false the core keeps the
  // session (a tab that moves to another window).
  QCoro::Task<void> close(bool closeSession = true);
  // First-frame bookkeeping, run on every frame and texture notice.
  QCoro::Task<void> onEvent2UIRgba();
  // Selects the pending restore display again, when there is one.
  void _applyPendingMonitorRestore() override;

  void login(const QString& osUsername, const QString& osPassword, const QUuid& sessionId, const QString& password,
             bool remember);
  void send2FA(const QUuid& sessionId, const QString& code, bool trustThisDevice);
  // False on this platform.
  QCoro::Task<bool> invokeMethod(QString method, QString arguments);

  void registerTerminalModel(int terminalId, std::shared_ptr<TerminalModel> model);
  void unregisterTerminalModel(int terminalId);
  // To the terminal the event names; an unknown terminal drops it.
  void routeTerminalResponse(const nlohmann::json& evt) override;
  std::shared_ptr<SessionModels> windowModels() const override;

 private:
  void onStreamItem(EventToUI item);
  QCoro::Task<void> handleEventText(QString text);
  QCoro::Task<void> handleRgba(int32_t display);
  void handleTexture(int32_t display, bool gpuTexture);
  QCoro::Task<void> handleCursor(EventToUI_Cursor cursor);
  QCoro::Task<void> requestCachedSessionData(qint64 tabWindowId, bool closeOwnerTab);
  QCoro::Task<void> applyCachedSessionData(CachedPeerData data);
  QCoro::Task<void> firstImageSteps();

  WindowContext& ctx_;
  QString id_;
  ConnType connType_ = ConnType::defaultConn;
  bool closed_ = false;
  bool tearingDown_ = false;
  std::unique_ptr<SessionPrompts> prompts_ = std::make_unique<SessionPrompts>();
  const QUuid sessionId_;
  // Outlives every model that reads it.
  std::unique_ptr<SessionFacts> facts_;
  std::unique_ptr<ImageModel> imageModel_;
  std::unique_ptr<FfiModel> ffiModel_;
  std::unique_ptr<CursorModel> cursorModel_;
  std::unique_ptr<CanvasModel> canvasModel_;
  std::unique_ptr<ServerModel> serverModel_;
  std::unique_ptr<ChatModel> chatModel_;
  std::unique_ptr<FileModel> fileModel_;
  std::unique_ptr<UserModel> userModel_;
  std::unique_ptr<PeerTabModel> peerTabModel_;
  std::unique_ptr<AbModel> abModel_;
  std::unique_ptr<GroupModel> groupModel_;
  std::unique_ptr<QualityMonitorModel> qualityMonitorModel_;
  std::unique_ptr<RecordingModel> recordingModel_;
  std::unique_ptr<InputModel> inputModel_;
  std::unique_ptr<ElevationModel> elevationModel_;
  std::unique_ptr<CmFileModel> cmFileModel_;
  std::unique_ptr<TextureModel> textureModel_;
  std::unique_ptr<ShortcutModel> shortcutModel_;
  std::unique_ptr<Peers> recentPeersModel_;
  std::unique_ptr<Peers> favoritePeersModel_;
  std::unique_ptr<Peers> lanPeersModel_;
  std::map<int, std::shared_ptr<TerminalModel>> terminalModels_;

  // Of the running start: its event handler and stream.
  std::function<QCoro::Task<void>(nlohmann::json)> eventHandler_;
  StreamSubscription stream_;
  std::optional<qint64> tabWindowId_;
  std::optional<int> startDisplay_;
  bool cachedDataRequested_ = false;
  bool hasGpuTextureRender_ = false;
};

}  // namespace ui
