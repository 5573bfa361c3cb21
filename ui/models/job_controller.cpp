/*
 * Keeps a session's table of file transfer and delete jobs in step with the core's events and
 * passes cancel, resume and add requests to the core. A job enters the table with an id from
 * JobID, and later events find its row by that id. A delete step can also be awaited through the
 * result listener, which jobDone() and jobError() complete. Changes to rows are gathered by
 * refresh() into one delayed signal. Transfers registered together form a conflict batch that
 * shares a remembered overwrite answer, dropped once the last job of the batch ends or is
 * cancelled.
 */
#include "models/job_controller.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "base/common.h"
#include "base/ui_clock.h"
#include "base/value_helpers.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "engine/one_shot.h"
#include "ground/json_read.h"
#include "ground/window_context.h"
#include "models/session_prompts.h"

namespace ui {

// Brings a field to text whatever its JSON type, so that callers can parse "12" and 12 in the same
// way. Objects and arrays come out as compact JSON.
QString eventText(const nlohmann::json& evt, const char* key) {
  const nlohmann::json& value = eventField(evt, key);
  if (value.is_string()) return stringOf(value);
  if (value.is_null()) return QString();
  if (value.is_number()) {
    const double d = value.get<double>();
    // Whole numbers are written without a fraction or exponent, so 3.0 gives "3". Below the limit
    // a double holds every whole number exactly, and the cast cannot overflow.
    if (std::floor(d) == d && std::abs(d) < 9e15) return QString::number(static_cast<int64_t>(d));
    return QString::number(d);
  }
  if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  return to_qstring(value.dump());
}

// Accepts a number or its text, with spaces around it: 12, 12.0 and " 12 " all give 12. A missing
// field, an empty text or 12.5 gives none, which callers can tell from a real 0.
std::optional<int64_t> eventInteger(const nlohmann::json& evt, const char* key) {
  if (!eventHas(evt, key)) return std::nullopt;
  bool ok = false;
  const int64_t n = eventText(evt, key).trimmed().toLongLong(&ok);
  return ok ? std::optional<int64_t>(n) : std::nullopt;
}

namespace {

// Like eventInteger(), but fractions are accepted.
std::optional<double> eventNumber(const nlohmann::json& evt, const char* key) {
  if (!eventHas(evt, key)) return std::nullopt;
  bool ok = false;
  const double n = eventText(evt, key).trimmed().toDouble(&ok);
  return ok ? std::optional<double>(n) : std::nullopt;
}

constexpr std::chrono::milliseconds kOneWayTipInterval{3000};
// Listeners of the job list redraw at most this often, however fast the core reports.
constexpr std::chrono::milliseconds kFrame{16};

}  // namespace

// Applies the rules for state changes and tells whether the job is now in the wanted state. A
// refused change leaves the state as it was: a job in error cannot go back to in progress, but it
// can still become done.
bool setJobState(JobState& state, JobState next) {
  if (next == state) return true;
  bool allowed = false;
  switch (next) {
    case JobState::none:
    // A job can start out waiting or paused but cannot return to either.
    case JobState::paused: allowed = false; break;
    case JobState::inProgress: allowed = state == JobState::none || state == JobState::paused; break;
    case JobState::done:
    // Both end states can be entered from anywhere, even from each other, so callers that must
    // keep an earlier result check for it themselves.
    case JobState::error: allowed = true; break;
  }
  if (allowed) state = next;
  return allowed;
}

QString JobStateDisplay::display(WindowContext& ctx, JobState state) {
  switch (state) {
    case JobState::none: return translate(ctx, QStringLiteral("Waiting"));
    case JobState::inProgress: return translate(ctx, QStringLiteral("Transfer file"));
    case JobState::done: return translate(ctx, QStringLiteral("Finished"));
    case JobState::error: return translate(ctx, QStringLiteral("Error"));
    // A paused job has no label; getStatus() leaves out empty pieces.
    case JobState::paused: return QString();
  }
  return QString();
}

QString JobProgress::display(WindowContext& ctx) const {
  // Cancelled and skipped transfers are stored as done, and only the error text tells them from
  // finished ones.
  if (type == JobType::transfer && state == JobState::done) {
    if (err == QLatin1String("cancel")) return translate(ctx, QStringLiteral("Cancel"));
    if (err == QLatin1String("skipped")) return translate(ctx, QStringLiteral("Skipped"));
  }
  // The state is not looked at here, because updateJobStatus() marks a cancelled delete with this
  // text and, by default, the error state.
  if (type == JobType::deleteFile && err == QLatin1String("cancel")) return translate(ctx, QStringLiteral("Cancel"));
  return JobStateDisplay::display(ctx, state);
}

QString JobProgress::percentText() const {
  // An unknown or empty total gives 0% instead of a division by zero. The result is rounded, so
  // 999 of 1000 bytes already shows 100%.
  const double share = totalSize < 1 ? 0.0 : static_cast<double>(finishedSize) / static_cast<double>(totalSize);
  return QString::number(static_cast<int64_t>(std::llround(share * 100))) + QLatin1Char('%');
}

QString JobProgress::getStatus(WindowContext& ctx) {
  // fileNum counts from zero, so once the core has reported on the job the number shown is one
  // higher: file 2 of 10 reads "3/10 files". Before the first report nothing is added, and the row
  // starts at 0.
  const int shown = reported ? fileNum + 1 : fileNum;
  int count = 0;
  if (state == JobState::done) {
    count = numEntries;
    // Building the text also changes the job: a finished one takes the full size as its progress,
    // which percentText() then shows too.
    finishedSize = totalSize;
  } else {
    count = std::min(shown, numEntries);
  }
  const QString files = QStringLiteral("%1/%2 files").arg(count).arg(numEntries);
  const QString total = totalSize >= 1 ? readableFileSize(static_cast<double>(totalSize)) : QString();
  const QString progress = finishedSize >= 1 && totalSize >= 1
                               ? readableFileSize(static_cast<double>(finishedSize)) + QStringLiteral(" / ") + total
                               : QString();
  // An empty piece adds no separator either, so no line ends in ", ".
  QString line;
  const auto add = [&line](const QString& piece, const char* separator) {
    if (piece.isEmpty()) return;
    if (!line.isEmpty()) line += QLatin1String(separator);
    line += piece;
  };
  switch (type) {
    case JobType::deleteFile:
      return display(ctx);
    case JobType::deleteDir:
      // The label appears only at the end, joined by a space, as in "Finished 5/5 files" followed
      // by the size. Before that the line starts with the file count.
      if (state == JobState::done || state == JobState::error) add(display(ctx), "");
      add(files, " ");
      add(total, ", ");
      return line;
    case JobType::transfer:
      // A running or waiting transfer shows no label. While running it shows the finished and
      // total size together, in every other state just the total.
      if (state != JobState::inProgress && state != JobState::none) add(display(ctx), "");
      add(files, ", ");
      if (state != JobState::inProgress) add(total, ", ");
      if (state == JobState::inProgress) add(progress, ", ");
      return line;
  }
  return QString();
}

// Asks the core for the next id and falls back to a local counter when the bridge is missing, the
// call fails or the answer is not a whole number. A job therefore gets an id in every case.
int JobID::next(WindowContext& ctx) {
  QString failure;
  if (auto b = bind(ctx)) {
    auto text = (*b)->mainGetCommonSync(QStringLiteral("transfer-job-id"));
    if (text) {
      bool ok = false;
      const int id = text->trimmed().toInt(&ok);
      if (ok) return id;
      failure = QStringLiteral("not an integer: ") + *text;
    } else {
      failure = text.error().to_string();
    }
  } else {
    failure = b.error().to_string();
  }
  qWarning().noquote() << "Failed to get transfer job id: " + failure;
  return ++counter_;
}

// --- JobResultListener

template <class T>
struct JobResultListener<T>::Waiting {
  // One pending wait. The listener owns it, and the timeout holds it only weakly, so an ended wait
  // can be recognised.
  int jobId = 0;
  engine::OneShot<Result> slot;
  UiTimer* timer = nullptr;
};

template <class T>
JobResultListener<T>::~JobResultListener() {
  // The timer belongs to the owner, not to the listener, and its callback uses this object, so it
  // has to go along with the listener.
  if (waiting_ && waiting_->timer) waiting_->timer->deleteLater();
}

template <class T>
QCoro::Task<typename JobResultListener<T>::Result> JobResultListener<T>::start(int jobId) {
  // Only one wait can run at a time. A second start fails at once and leaves the first one
  // untouched.
  if (waiting_) co_return std::unexpected(QStringLiteral("Already start listen"));
  auto waiting = std::make_shared<Waiting>();
  waiting->jobId = jobId;
  waiting_ = waiting;
  waiting->timer = uiClock(ctx_).createTimer(owner_);
  std::weak_ptr<Waiting> weak = waiting;
  waiting->timer->setCallback([this, weak] {
    auto w = weak.lock();
    // A timeout that arrives after its wait has ended must not end a newer one, so the wait has to
    // be the current one still.
    if (!w || waiting_ != w) return;
    // The wait is cleared before the result is set, because the resumed caller may start the next
    // wait right away.
    waiting_.reset();
    w->timer->deleteLater();
    w->slot.set(std::unexpected(QStringLiteral("Time out")));
  });
  waiting->timer->start(kTimeout, false);
  engine::OneShot<Result> slot = waiting->slot;
  co_return co_await slot;
}

template <class T>
bool JobResultListener<T>::complete(T result, int jobId) {
  // A result for another job leaves the wait in place. The return value tells jobDone() whether
  // somebody was waiting for this step.
  if (!waiting_ || waiting_->jobId != jobId) return false;
  auto waiting = std::exchange(waiting_, nullptr);
  waiting->timer->stop();
  waiting->timer->deleteLater();
  waiting->slot.set(std::move(result));
  return true;
}

// The listener's methods are defined in this source file, so each result type used elsewhere needs
// an instantiation here.
template class JobResultListener<JobEvent>;

// --- JobController

JobController::JobController(WindowContext& ctx, SessionIdGetter getSessionID, PromptsGetter getDialogManager)
    : jobResultListener(ctx, this),
      ctx_(ctx),
      getSessionID_(std::move(getSessionID)),
      getDialogManager_(std::move(getDialogManager)),
      lastOneWayTipTime_(uiClock(ctx).now()) {}

JobController::~JobController() = default;

JobID& JobController::jobID(WindowContext& ctx) { return ctx.state<JobID>(); }

void JobController::refresh() {
  // Every call is counted, but only the first one within a frame starts the timer. A hundred
  // progress events in 16 ms raise the count by a hundred and emit one signal, and listeners then
  // see the table as it is at that moment.
  ++refreshCount_;
  if (noticePending_) return;
  noticePending_ = true;
  QTimer::singleShot(kFrame, this, [this] {
    // Cleared before the signal, so that a refresh() made by a listener starts a new timer instead
    // of being lost.
    noticePending_ = false;
    emit jobTableChanged();
  });
}

// Gives the row's index, or -1 when there is none. The index holds only until the table changes.
int JobController::getJob(int id) const {
  for (std::size_t i = 0; i < jobTable.size(); ++i) {
    if (jobTable[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

int JobController::addJob(JobProgress job) {
  // Replaces whatever id the job came with. Adding the row may move the table in memory, so
  // references to rows do not survive this call.
  job.id = jobID(ctx_).next(ctx_);
  const int id = job.id;
  jobTable.push_back(std::move(job));
  refresh();
  return id;
}

int JobController::addTransferJob(const Entry& entry, bool isRemote) {
  // A transfer counts as running from the start, whereas the two kinds of delete job begin as
  // waiting.
  return addJob(JobProgress{.type = JobType::transfer, .state = JobState::inProgress, .totalSize = entry.size,
                            .isRemote = isRemote, .jobName = entry.path, .err = {}});
}

int JobController::addDeleteFileJob(const Entry& entry, bool isRemote) {
  return addJob(JobProgress{.type = JobType::deleteFile, .state = JobState::none, .totalSize = entry.size,
                            .isRemote = isRemote, .jobName = entry.path, .err = {}});
}

int JobController::addDeleteDirJob(const Entry& entry, bool isRemote, int numEntries) {
  // The number of entries is needed up front, because jobDone() compares file numbers with it to
  // find the end of the job.
  return addJob(JobProgress{.type = JobType::deleteDir, .state = JobState::none, .totalSize = entry.size,
                            .numEntries = numEntries, .isRemote = isRemote, .jobName = entry.path, .err = {}});
}

void JobController::updateJobStatus(int id, std::optional<int> fileNum, std::optional<JobState> state) {
  const int index = getJob(id);
  if (index < 0) return;
  JobProgress& job = jobTable[index];
  job.reported = true;
  if (fileNum) job.fileNum = *fileNum;
  // The text is "cancel" whichever state is passed in; without a state the job ends in error.
  job.err = QStringLiteral("cancel");
  job.setState(state.value_or(JobState::error));
  refresh();
}

void JobController::refuseJob(int id, const QString& message) {
  const int index = getJob(id);
  if (index < 0) return;
  JobProgress& job = jobTable[index];
  // Cancelled from the overwrite dialog meanwhile: that stays what the row shows.
  if (job.state == JobState::done && job.err == QLatin1String("cancel")) return;
  job.setState(JobState::error);
  job.err = message;
  // Marks the job as heard of, although it was refused before any progress. finishRefresh() then
  // also takes it out of its conflict batch.
  job.reported = true;
  job.fileNum = 0;
  finishRefresh(job);
}

QCoro::Task<void> JobController::cancelJob(int id) {
  // The job leaves its conflict batch at once, but its row is not touched here; only the request
  // goes to the core.
  unregisterTransferConflictJob(id);
  const QUuid sid = sessionId();
  if (auto b = bind(ctx_)) co_await (*b)->sessionCancelJob(sid, id);
}

void JobController::resumeJob(int id) {
  const int index = getJob(id);
  if (index < 0) {
    qDebug().noquote() << QStringLiteral("jobId %1 is not exists").arg(id);
    return;
  }
  JobProgress& job = jobTable[index];
  if (auto b = bind(ctx_)) {
    [[maybe_unused]] auto sent = (*b)->sessionResumeJob(sessionId(), id, job.isRemote);
  }
  // Takes effect for a waiting or paused job only; a finished or failed row keeps its state.
  job.setState(JobState::inProgress);
  refresh();
}

void JobController::tryUpdateJobProgress(const nlohmann::json& evt) {
  const auto fail = [&] { qWarning().noquote() << "Failed to tryUpdateJobProgress, evt: " + eventLogText(evt); };
  const auto id = eventInteger(evt, "id");
  if (!id) return fail();
  const int index = getJob(static_cast<int>(*id));
  // Progress for a job that is not in the table is ignored without a log entry, unlike an event
  // with a missing or unreadable field.
  if (index < 0) return;
  JobProgress& job = jobTable[index];
  // Fields are taken one by one: those read before a bad one keep their new values.
  const auto fileNum = eventInteger(evt, "file_num");
  if (!fileNum) return fail();
  job.fileNum = static_cast<int>(*fileNum);
  const auto speed = eventNumber(evt, "speed");
  if (!speed) return fail();
  job.speed = *speed;
  const auto finished = eventInteger(evt, "finished_size");
  if (!finished) return fail();
  job.finishedSize = *finished;
  // Set only after all fields were read. From then on getStatus() counts the current file as well.
  job.reported = true;
  refresh();
}

void JobController::finishRefresh(const JobProgress& job) {
  refresh();
  // Only an ended job leaves its batch. The row can still be read here, because refresh() delays
  // its signal instead of running listeners at once.
  if (job.state == JobState::done || job.state == JobState::error) unregisterTransferConflictJob(job.id);
}

QCoro::Task<bool> JobController::jobDone(nlohmann::json evt) {
  const int id = static_cast<int>(eventInteger(evt, "id").value_or(-1));
  // The waiter is served before the row is looked up, since it may change the table when it
  // resumes and make an earlier index wrong.
  const bool stepWaited = jobResultListener.complete(JobEvent{evt}, id);
  const int index = getJob(id);
  if (index < 0) {
    unregisterTransferConflictJob(id);
    co_return true;
  }
  JobProgress& job = jobTable[index];
  // A failed download stays failed when a done event follows. The state rules alone would let it
  // become done.
  if (job.type == JobType::transfer && job.isRemote && job.state == JobState::error) co_return true;
  job.reported = true;
  switch (job.type) {
    case JobType::deleteFile:
      job.setState(JobState::done);
      break;
    case JobType::deleteDir: {
      std::optional<int64_t> fileNum = int64_t{0};
      if (eventField(evt, "file_num").is_string()) fileNum = eventInteger(evt, "file_num");
      if (fileNum) {
        // An event for an earlier file than the one already reached must not move the count back.
        if (*fileNum < job.fileNum) co_return true;
        job.fileNum = static_cast<int>(*fileNum);
        // File numbers count from zero, so with 5 entries the job is done at file 4. With no
        // entries the first event finishes it.
        if (job.fileNum >= job.numEntries - 1) job.setState(JobState::done);
      }
      break;
    }
    case JobType::transfer: {
      if (!eventHas(evt, "file_num")) {
        job.fileNum = 0;
        job.speed = 0;
      } else {
        if (auto fileNum = eventInteger(evt, "file_num")) job.fileNum = static_cast<int>(*fileNum);
        job.speed = eventNumber(evt, "speed").value_or(0);
      }
      job.setState(JobState::done);
      break;
    }
  }
  const JobType type = job.type;
  const bool done = job.state == JobState::done;
  finishRefresh(job);
  switch (type) {
    // For a directory the result tells whether the whole job is done, not just this file. For a
    // single file it is false when a waiting caller has already received the event.
    case JobType::deleteDir: co_return done;
    case JobType::deleteFile: co_return !stepWaited;
    case JobType::transfer: co_return true;
  }
  co_return true;
}

void JobController::jobError(const nlohmann::json& evt) {
  const QString err = eventText(evt, "err");
  const auto id = eventInteger(evt, "id");
  if (!id) {
    qWarning().noquote() << "Ignore job error with invalid id: " + eventLogText(evt);
    return;
  }
  const int index = getJob(static_cast<int>(*id));
  // The job may be registered in a batch without having a row, so it is taken out there too.
  if (index < 0) {
    unregisterTransferConflictJob(static_cast<int>(*id));
  } else {
    JobProgress& job = jobTable[index];
    // Cancelled from the overwrite dialog: the core's late word on it changes nothing.
    if (job.state == JobState::done && job.err == QLatin1String("cancel")) return;
    // A skipped file counts as finished.
    const bool skipped = job.type == JobType::transfer && err == QLatin1String("skipped");
    job.setState(skipped ? JobState::done : JobState::error);
    job.err = err;
    job.reported = true;
    switch (job.type) {
      case JobType::transfer:
        if (auto fileNum = eventInteger(evt, "file_num")) job.fileNum = static_cast<int>(*fileNum);
        // The file was not copied, but the full size makes the row read 100%.
        if (skipped) job.finishedSize = job.totalSize;
        break;
      case JobType::deleteDir:
        if (auto fileNum = eventInteger(evt, "file_num")) job.fileNum = static_cast<int>(*fileNum);
        // The row is completely written before the waiter is woken. After this call the reference
        // to it may no longer be valid.
        jobResultListener.complete(JobEvent{evt}, static_cast<int>(*id));
        break;
      case JobType::deleteFile:
        jobResultListener.complete(JobEvent{evt}, static_cast<int>(*id));
        break;
    }
    // The listener's waiter may have changed the list: look the job up again.
    if (const int again = getJob(static_cast<int>(*id)); again >= 0) {
      finishRefresh(jobTable[again]);
    } else {
      refresh();
    }
  }
  const auto now = uiClock(ctx_).now();
  // Shows this tip at most once every 3 seconds, even when many files fail together. The time
  // starts when the controller is created, so nothing is shown in its first 3 seconds.
  if (err == QLatin1String("one-way-file-transfer-tip") && now - lastOneWayTipTime_ > kOneWayTipInterval) {
    if (SessionPrompts* prompts = alogManager()) {
      // The time is taken only when a box is shown, so without prompts the next such error tries
      // again.
      lastOneWayTipTime_ = now;
      prompts->messageBox(sessionId(), SessionPrompts::MessageBox{.type = QStringLiteral("custom-nocancel"),
                                                                  .title = QStringLiteral("Error"),
                                                                  .text = err,
                                                                  .link = QString()});
    }
  }
  qDebug().noquote() << "jobError " + eventLogText(evt);
}

// Restores a transfer from the record of an earlier session. The event is taken by value because
// the coroutine may outlive the caller's copy.
QCoro::Task<void> JobController::loadLastJob(nlohmann::json evt) {
  qDebug().noquote() << "load last job: " + eventLogText(evt);
  auto decoded = json_decode(eventText(evt, "value"));
  if (!decoded || !decoded->is_object()) {
    qWarning().noquote() << "load last job: not a job record";
    co_return;
  }
  const nlohmann::json& value = *decoded;
  const QString remote = json_text(value, "remote").value_or(QString());
  const QString to = json_text(value, "to").value_or(QString());
  const bool showHidden = json_bool(value, "show_hidden", false).value_or(false);
  const int fileNum = static_cast<int>(json_integer(value, "file_num", 0).value_or(0));
  const bool isRemote = json_bool(value, "is_remote", false).value_or(false);
  const bool autoStartWanted = json_bool(value, "auto_start", false).value_or(false);
  const auto earlierId = json_integer(value, "id", std::nullopt);
  // Starting by itself needs the earlier id. A record that asks for it without one is handled like
  // any other: new id, a paused row, and no resume.
  const bool autoStart = autoStartWanted && earlierId.has_value();
  const int id = autoStart ? static_cast<int>(*earlierId) : jobID(ctx_).next(ctx_);
  if (!autoStart) {
    jobTable.push_back(JobProgress{.type = JobType::transfer, .state = JobState::paused, .id = id,
                                   .fileNum = fileNum, .isRemote = isRemote, .jobName = isRemote ? remote : to, .err = {}});
    refresh();
  }
  registerTransferConflictBatch({id});
  // The session id and the window are kept in locals, because after the first wait the controller
  // itself is not used again.
  const QUuid sid = sessionId();
  WindowContext& ctx = ctx_;
  auto b = bind(ctx);
  if (!b) co_return;
  // "remote" and "to" name the two sides, not source and target. With is_remote the files go from
  // "remote" to "to", otherwise from "to" to "remote".
  const QString path = isRemote ? remote : to;
  const QString target = isRemote ? to : remote;
  auto added = (*b)->sessionAddJob(sid, id, path, target, fileNum, showHidden, isRemote);
  co_await added;
  if (autoStart) {
    // The bridge is fetched again, since it may have gone while the add request was running.
    if (auto again = bind(ctx)) co_await (*again)->sessionResumeJob(sid, id, isRemote);
  }
}

void JobController::updateFolderFiles(const nlohmann::json& evt) {
  auto decoded = json_decode(eventText(evt, "info"));
  if (!decoded || !decoded->is_object()) {
    qWarning().noquote() << "update folder files: not a record: " + eventLogText(evt);
    return;
  }
  const nlohmann::json& info = *decoded;
  const auto id = json_integer(info, "id", std::nullopt);
  // A listing without an id, or for a job not in the table, is only logged.
  const int index = id ? getJob(static_cast<int>(*id)) : -1;
  if (index >= 0) {
    JobProgress& job = jobTable[index];
    job.numEntries = static_cast<int>(json_integer(info, "num_entries", 0).value_or(0));
    const auto total = info.find("total_size");
    // Read as a double so that whole and fractional numbers are both accepted; a missing size or
    // another type gives 0.
    job.totalSize = total != info.end() && total->is_number() ? static_cast<int64_t>(total->get<double>()) : 0;
    refresh();
  }
  qDebug().noquote() << "update folder files: " + to_qstring(info.dump());
}

void JobController::registerTransferConflictBatch(const std::vector<int>& ids) {
  if (ids.empty()) return;
  const int batch = nextTransferConflictBatchId_++;
  // All ids share one new batch number. An id that was already registered moves to the new batch.
  for (int id : ids) transferConflictBatchByJob_[id] = batch;
}

std::optional<int> JobController::transferConflictBatchId(int id) const {
  auto it = transferConflictBatchByJob_.find(id);
  return it == transferConflictBatchByJob_.end() ? std::nullopt : std::optional<int>(it->second);
}

void JobController::unregisterTransferConflictJob(int id) {
  auto it = transferConflictBatchByJob_.find(id);
  if (it == transferConflictBatchByJob_.end()) return;
  const int batch = it->second;
  transferConflictBatchByJob_.erase(it);
  // The remembered answer lasts as long as its batch has jobs: with two jobs, removing the first
  // keeps it and removing the second clears it.
  const bool batchLeft = std::ranges::any_of(transferConflictBatchByJob_, [&](const auto& e) { return e.second == batch; });
  if (!batchLeft && rememberedConflictBatchId_ == batch) {
    rememberedConflictBatchId_.reset();
    rememberedOverrideConfirm_.reset();
  }
}

void JobController::rememberTransferConflictBatch(int id, std::optional<bool> decision) {
  // Only one batch is remembered at a time. For a job without a batch this stores none, so no
  // later lookup finds the answer.
  rememberedConflictBatchId_ = transferConflictBatchId(id);
  rememberedOverrideConfirm_ = decision;
}

std::optional<bool> JobController::transferConflictRememberOverrideConfirm(std::optional<int> batchId) const {
  // The first test is needed because two empty values compare equal, and a job without a batch
  // would match when nothing is remembered.
  if (batchId && batchId == rememberedConflictBatchId_) return rememberedOverrideConfirm_;
  return std::nullopt;
}

QCoro::Task<void> JobController::cancelTransferConflictBatch(int id) {
  std::vector<int> ids;
  if (const auto batch = transferConflictBatchId(id)) {
    // The ids are collected first, because unregistering removes entries from the map that this
    // loop walks through.
    for (const auto& [job, b] : transferConflictBatchByJob_) {
      if (b == *batch) ids.push_back(job);
    }
    for (int job : ids) unregisterTransferConflictJob(job);
  } else {
    ids.push_back(id);
  }
  for (JobProgress& job : jobTable) {
    // All rows are marked before the first request goes out, so that refuseJob() and jobError()
    // recognise them when late events arrive. Jobs already done keep their result; failed ones
    // become cancelled.
    if (std::ranges::find(ids, job.id) != ids.end() && job.state != JobState::done) {
      job.setState(JobState::done);
      job.err = QStringLiteral("cancel");
      job.reported = true;
    }
  }
  refresh();
  const QUuid sid = sessionId();
  // The loop waits between requests, so it works only with locals: the list of ids, the session id
  // and the window.
  WindowContext& ctx = ctx_;
  for (int job : ids) {
    auto b = bind(ctx);
    if (!b) {
      qWarning().noquote() << QStringLiteral("Failed to cancel transfer job %1 in conflict batch: ").arg(job) +
                                  b.error().to_string();
      // A failure is logged and the remaining jobs are still cancelled.
      continue;
    }
    auto done = co_await (*b)->sessionCancelJob(sid, job);
    if (!done) {
      qWarning().noquote() << QStringLiteral("Failed to cancel transfer job %1 in conflict batch: ").arg(job) +
                                  done.error().to_string();
    }
  }
}

}  // namespace ui
