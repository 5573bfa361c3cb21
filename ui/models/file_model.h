#pragma once
// The file-transfer session: listings and jobs. Only what the aggregate and
// the dispatcher drive is here so far.

#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

namespace ui {

class JobController {
 public:
  void tryUpdateJobProgress(const QJsonObject& evt) { Q_UNUSED(evt); }
  // True asks the caller to refresh both listings.
  QCoro::Task<bool> jobDone(QJsonObject evt) {
    Q_UNUSED(evt);
    co_return false;
  }
  QCoro::Task<void> loadLastJob(QJsonObject evt) {
    Q_UNUSED(evt);
    co_return;
  }
  void updateFolderFiles(const QJsonObject& evt) { Q_UNUSED(evt); }
};

class FileModel : public QObject {
  Q_OBJECT
 public:
  FileModel() = default;

  JobController& jobController() { return jobController_; }
  QCoro::Task<void> onReady() { co_return; }
  QCoro::Task<void> refreshAll() { co_return; }
  void receiveFileDir(const QJsonObject& evt) { Q_UNUSED(evt); }
  void receiveEmptyDirs(const QJsonObject& evt) { Q_UNUSED(evt); }
  void handleJobError(const QJsonObject& evt) { Q_UNUSED(evt); }
  void postOverrideFileConfirm(const QJsonObject& evt) { Q_UNUSED(evt); }

 private:
  JobController jobController_;
};

}  // namespace ui
