#pragma once
// The file-transfer part of a session aggregate: the directory fetcher, the
// job controller and the queue of overwrite questions, fed by the session's
// file events.

#include <nlohmann/json.hpp>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "base/event_loop.h"
#include "models/file_controller.h"
#include "models/file_fetcher.h"
#include "models/job_controller.h"

namespace ui {

struct WindowContext;
class SessionPrompts;
class FileModel;

enum class FileDialogType { overwrite };

// One queued overwrite question, with the decision carried to it from the
// questions of its batch before it.
class FileDialogEvent : public BaseEvent<FileDialogType, nlohmann::json> {
 public:
  FileDialogEvent(nlohmann::json data, QPointer<FileModel> model);
  Callback findCallback(const FileDialogType& type) override;

  QPointer<FileModel> model;
  std::optional<bool> overrideConfirm;
  bool skip = false;
};

// Asks the overwrite questions one at a time. A decision (true overwrite,
// none skip) carries from one question to the next of the same batch while
// questions of that batch follow each other, or while the job controller
// remembers it for that batch.
class FileDialogEventLoop : public BaseEventLoop<FileDialogType, nlohmann::json> {
 public:
  std::optional<int> currentBatchId;
  std::optional<bool> overrideConfirm;
  bool skip = false;

 protected:
  QCoro::Task<void> onPreConsume(Event& event) override;
  QCoro::Task<void> onEventsClear() override;
};

class FileModel : public QObject {
  Q_OBJECT
 public:
  using SessionIdGetter = std::function<QUuid()>;
  // Null once the session's dialogs cannot be shown.
  using PromptsGetter = std::function<SessionPrompts*()>;

  FileModel(WindowContext& ctx, SessionIdGetter getSessionID, PromptsGetter getDialogManager,
            FileController::PeerInfoGetter peerInfo = {});
  ~FileModel() override;

  QUuid sessionId() const { return getSessionID_(); }
  FileFetcher& fileFetcher() { return fileFetcher_; }
  JobController& jobController() { return jobController_; }
  FileDialogEventLoop& evtLoop() { return evtLoop_; }
  FileController& localController() { return *localController_; }
  FileController& remoteController() { return *remoteController_; }
  SessionPrompts* dialogManager() const { return getDialogManager_(); }
  // The "Do this for all conflicts" box of the latest overwrite dialog.
  bool rememberOverrideChoice = false;

  // Called on every "peer_info" of a file-transfer session.
  QCoro::Task<void> onReady();
  QCoro::Task<void> refreshAll();
  QCoro::Task<void> close();

  void receiveFileDir(const nlohmann::json& evt);
  void receiveEmptyDirs(const nlohmann::json& evt);
  void handleJobError(const nlohmann::json& evt);

  // Queues the question of a job that is in a transfer-conflict batch.
  void postOverrideFileConfirm(const nlohmann::json& evt);
  // Answers one question: with the carried decision, or by asking the user.
  QCoro::Task<void> overrideFileConfirm(nlohmann::json evt, std::optional<bool> overrideConfirm, bool skip);
  QCoro::Task<std::optional<bool>> showFileConfirmDialog(QString title, QString content, bool showCheckbox,
                                                         bool identical);

 private:
  WindowContext& ctx_;
  SessionIdGetter getSessionID_;
  PromptsGetter getDialogManager_;
  FileFetcher fileFetcher_;
  JobController jobController_;
  std::unique_ptr<FileController> localController_;
  std::unique_ptr<FileController> remoteController_;
  FileDialogEventLoop evtLoop_;
  bool disposed_ = false;
};

}  // namespace ui
