#pragma once
// The file-transfer log of incoming connections: per connection, the transfers the remote user
// runs on this machine with their size, progress and speed, and the files deleted, the folders
// made and the renames. Entries that arrive while the user looks elsewhere count as unread on
// the connection's tab.

#include <nlohmann/json_fwd.hpp>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/ui_clock.h"
#include "models/job_controller.h"

namespace ui {

struct WindowContext;
class IncomingClients;

enum class CmFileAction { none, remoteToLocal, localToRemote, remove, createDir, rename };

struct CmFileLog {
  JobState state = JobState::none;
  int64_t id = 0;
  // Bytes moved between the last two speed samples, shown per second.
  double speed = 0;
  // Never above totalSize.
  int64_t finishedSize = 0;
  // 0 when not reported.
  int64_t totalSize = 0;
  CmFileAction action = CmFileAction::none;
  // For a rename: the old path, " -> " and the new name.
  QString fileName;
  // "skipped" for a skipped or cancelled job.
  QString err;
  int64_t lastTransferredSize = 0;

  // Every change of `state` after creation goes here (setJobState's rules).
  bool setState(JobState next) { return setJobState(state, next); }
  // "Skipped" for a skipped job, else the state's text; translated.
  QString display(WindowContext& ctx) const;
  bool isTransfer() const { return action == CmFileAction::remoteToLocal || action == CmFileAction::localToRemote; }
};

using CmFileLogTable = std::vector<CmFileLog>;

class CmFileModel : public QObject {
  Q_OBJECT
 public:
  // A speed sample is taken at most this often.
  static constexpr std::chrono::milliseconds kSpeedSampleInterval{1000};

  // What the log reads of the window: the clients whose unread counts it raises, and whether
  // the side page shows the selected client's log right now.
  struct Links {
    IncomingClients* clients = nullptr;
    std::function<bool()> isShowSidePage;
  };

  explicit CmFileModel(WindowContext& ctx);
  void setLinks(Links links) { links_ = std::move(links); }

  // The window's "cm_file_transfer_log" event: one of "transfer", "remove", "create_dir" or
  // "rename" (the first present wins) holding JSON text; an event with none changes nothing.
  void onFileTransferLog(const nlohmann::json& evt);
  // The selected tab's connection: its log (made empty when there is none) becomes the shown
  // one on the next turn of the event loop.
  void updateCurrentClientId(int64_t id);

  // The log the page shows; null before a connection was selected.
  const CmFileLogTable* currentJobTable() const { return currentJobTable_.get(); }
  std::optional<int64_t> currentClientId() const { return currentId_; }
  // The log of a connection; null for one never seen.
  const CmFileLogTable* jobTable(int64_t id) const;

 signals:
  // The log of `connId` changed.
  void tableChanged(int64_t connId);
  // The shown log is another one, or changed.
  void currentChanged();

 private:
  std::shared_ptr<CmFileLogTable> tableOf(int64_t id) const;
  // True when the user sees the log of `connId` now.
  bool isLooking(int64_t connId) const;
  void addUnread(int64_t connId, int by = 1, int dropFirst = 0);
  void notifyTable(int64_t connId);
  void onFileTransfer(const QString& text);
  // A removal, a new folder or a rename: done from the start.
  void onFileAction(const QString& text, CmFileAction action);

  WindowContext& ctx_;
  Links links_;
  std::map<int64_t, std::shared_ptr<CmFileLogTable>> jobTables_;
  std::shared_ptr<CmFileLogTable> currentJobTable_;
  std::optional<int64_t> currentId_;
  std::optional<UiClock::TimePoint> stopwatchStart_;
  int64_t lastSpeedSampleMs_ = 0;
};

}  // namespace ui
