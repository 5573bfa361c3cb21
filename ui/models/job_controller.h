#pragma once
// The jobs of one file-transfer session: the list the page shows, job ids,
// the core's progress reports, cancel and resume, the one-result listener a
// removal step waits on, and the transfer-conflict batches that let one
// overwrite answer serve every job of a send.

#include <nlohmann/json.hpp>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "models/event_record.h"
#include "models/file_directory.h"

namespace ui {

struct WindowContext;
class SessionPrompts;

// The fields of the core's file events are texts; these read them as the
// handlers do. The text form of a value that is no text is its JSON.
QString eventText(const nlohmann::json& evt, const char* key);
// The integer of the text form; none when missing or not an integer.
std::optional<int64_t> eventInteger(const nlohmann::json& evt, const char* key);

// A job's result as the core reported it. A struct of its own: a task of
// std::expected<nlohmann::json, ...> does not compile, as the library's
// comparisons meet the JSON type's catch-all ones.
struct JobEvent {
  nlohmann::json record;
};

enum class JobState { none, inProgress, done, error, paused };

// The one rule of a job's state, for the jobs of a session and for the
// entries of the incoming-transfer log alike: a job starts none (a removal,
// a logged transfer), inProgress (a send) or paused (a stored job the core
// offers), and only then. Nothing goes back to none or to paused; only a
// job that has not started (none, paused) starts; any job may end done or
// error, and an ended one may still turn to the other end (a late error of
// a finished job, an upload that failed and then finished, a cancel). A
// state stays what it is when `next` is refused, and the answer is false.
bool setJobState(JobState& state, JobState next);
enum class JobType { transfer, deleteFile, deleteDir };

struct JobStateDisplay {
  // "Waiting", "Transfer file", "Finished", "Error", or empty for paused; translated.
  static QString display(WindowContext& ctx, JobState state);
};

struct JobProgress {
  JobType type = JobType::transfer;
  JobState state = JobState::none;
  // A progress, done, error or cancel report has reached the job.
  bool reported = false;
  int id = 0;
  int fileNum = 0;
  double speed = 0;
  int64_t finishedSize = 0;
  int64_t totalSize = 0;
  int numEntries = 0;
  bool isRemote = false;
  QString jobName;
  // The core's error text, or "cancel" or "skipped".
  QString err;

  // Every change of `state` after creation goes here (setJobState's rules).
  bool setState(JobState next) { return setJobState(state, next); }
  QString display(WindowContext& ctx) const;
  // "42%" of finishedSize / totalSize; may pass 100.
  QString percentText() const;
  // The row's status line; a done job's finished size is made its total.
  QString getStatus(WindowContext& ctx);
};

// The window's fallback source of job ids, used only when the core gives none.
class JobID {
 public:
  // A fresh id from the core's "transfer-job-id", else 1, 2, 3 ... of this window.
  int next(WindowContext& ctx);

 private:
  int counter_ = 0;
};

// Serves one waiting removal step at a time with the result of its job.
template <class T>
class JobResultListener {
 public:
  using Result = std::expected<T, QString>;
  static constexpr std::chrono::milliseconds kTimeout{5000};

  JobResultListener(WindowContext& ctx, QObject* owner) : ctx_(ctx), owner_(owner) {}
  ~JobResultListener();
  // The next result of job `jobId`; "Already start listen" while one waits,
  // "Time out" after 5 s.
  QCoro::Task<Result> start(int jobId);
  // Completes the waiting step when `jobId` is the job it waits for; false
  // (and nothing happens) otherwise. Another job's result never ends a step.
  bool complete(T result, int jobId);
  bool isListening() const { return waiting_ != nullptr; }

 private:
  struct Waiting;
  WindowContext& ctx_;
  QObject* owner_;
  std::shared_ptr<Waiting> waiting_;
};

class JobController : public QObject {
  Q_OBJECT
 public:
  using SessionIdGetter = std::function<QUuid()>;
  // Null once the session is gone; no dialog is shown then.
  using PromptsGetter = std::function<SessionPrompts*()>;

  JobController(WindowContext& ctx, SessionIdGetter getSessionID, PromptsGetter getDialogManager);
  ~JobController() override;

  static JobID& jobID(WindowContext& ctx);

  // Every change to a job is followed by refresh(); listeners of
  // jobTableChanged hear of it at most once per frame.
  std::vector<JobProgress> jobTable;
  void refresh();
  // Counts every refresh, also those that share one notice.
  uint64_t refreshCount() const { return refreshCount_; }

  QUuid sessionId() const { return getSessionID_(); }
  SessionPrompts* alogManager() const { return getDialogManager_(); }

  // Index in jobTable, -1 when there is none.
  int getJob(int id) const;
  int addTransferJob(const Entry& entry, bool isRemote);
  int addDeleteFileJob(const Entry& entry, bool isRemote);
  int addDeleteDirJob(const Entry& entry, bool isRemote, int numEntries);
  // A removal step the user cancelled.
  void updateJobStatus(int id, std::optional<int> fileNum = std::nullopt, std::optional<JobState> state = std::nullopt);
  QCoro::Task<void> cancelJob(int id);
  void resumeJob(int id);

  void tryUpdateJobProgress(const nlohmann::json& evt);
  // True asks the caller to refresh both panes.
  QCoro::Task<bool> jobDone(nlohmann::json evt);
  void jobError(const nlohmann::json& evt);
  // A job this side refused before the core took it up: its row ends in
  // error with `message`, as a failure of its first file.
  void refuseJob(int id, const QString& message);
  QCoro::Task<void> loadLastJob(nlohmann::json evt);
  void updateFolderFiles(const nlohmann::json& evt);

  JobResultListener<JobEvent> jobResultListener;

  void registerTransferConflictBatch(const std::vector<int>& ids);
  std::optional<int> transferConflictBatchId(int id) const;
  bool hasTransferConflictJob(int id) const { return transferConflictBatchByJob_.contains(id); }
  void unregisterTransferConflictJob(int id);
  // Remembers `decision` (true overwrite, none skip) for the batch of job `id`.
  void rememberTransferConflictBatch(int id, std::optional<bool> decision);
  std::optional<bool> transferConflictRememberOverrideConfirm(std::optional<int> batchId) const;
  std::optional<int> rememberedConflictBatchId() const { return rememberedConflictBatchId_; }
  // Marks every unfinished job of the batch of `id` cancelled, then cancels each in the core.
  QCoro::Task<void> cancelTransferConflictBatch(int id);

 signals:
  void jobTableChanged();

 private:
  int addJob(JobProgress job);
  void finishRefresh(const JobProgress& job);

  WindowContext& ctx_;
  SessionIdGetter getSessionID_;
  PromptsGetter getDialogManager_;
  int nextTransferConflictBatchId_ = 1;
  std::map<int, int> transferConflictBatchByJob_;
  std::optional<int> rememberedConflictBatchId_;
  std::optional<bool> rememberedOverrideConfirm_;
  std::chrono::steady_clock::time_point lastOneWayTipTime_;
  uint64_t refreshCount_ = 0;
  bool noticePending_ = false;
};

}  // namespace ui
