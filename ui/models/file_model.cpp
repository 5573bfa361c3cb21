/*
 * Feeds a session's file events to the directory fetcher, the job controller and a queue of
 * overwrite questions, and takes the local and remote panes through start, refresh and close one
 * after the other. A question is queued only for a job in a conflict batch. onPreConsume gives it
 * the decision carried from earlier questions; overrideFileConfirm uses that or asks the user,
 * then sends the answer and stores what the next question may reuse. Coroutines that go on using
 * the model after an await first check that it still exists.
 */
#include "models/file_model.h"

#include <QDebug>

#include "base/common.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "models/session_prompts.h"

namespace ui {

namespace {

// Keeps a missing key apart from an empty text, since the fetcher takes either text as possibly
// absent.
std::optional<QString> optionalText(const nlohmann::json& evt, const char* key) {
  if (!eventHas(evt, key)) return std::nullopt;
  return eventText(evt, key);
}

QString decisionText(std::optional<bool> decision) {
  if (!decision) return QStringLiteral("null");
  return *decision ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

FileDialogEvent::FileDialogEvent(nlohmann::json data, QPointer<FileModel> model)
    : BaseEvent(FileDialogType::overwrite, std::move(data)), model(std::move(model)) {}

FileDialogEvent::Callback FileDialogEvent::findCallback(const FileDialogType& type) {
  if (type != FileDialogType::overwrite) return {};
  // Reads overrideConfirm and skip when it runs, not when it is made, so values that onPreConsume
  // stored in the event before then count. After its only await it touches no capture.
  return [this](nlohmann::json data) -> QCoro::Task<void> {
    QPointer<FileModel> target = model;
    if (!target) co_return;
    auto answered = target->overrideFileConfirm(std::move(data), overrideConfirm, skip);
    co_await answered;
  };
}

// With currentBatchId 4, another question of batch 4 keeps overrideConfirm and skip. One of batch
// 5 starts with neither, and so opens a dialog, unless the job controller remembers a decision for
// batch 5.
QCoro::Task<void> FileDialogEventLoop::onPreConsume(Event& base) {
  auto& event = static_cast<FileDialogEvent&>(base);
  FileModel* model = event.model.data();
  const auto id = eventInteger(event.data, "id");
  std::optional<int> batch;
  if (model && id) batch = model->jobController().transferConflictBatchId(static_cast<int>(*id));
  // Without the first test two empty optionals would compare equal, and a job outside any batch
  // would count as remembered.
  const bool remembered = batch && batch == model->jobController().rememberedConflictBatchId();
  if (!(currentBatchId == batch || remembered)) {
    overrideConfirm.reset();
    skip = false;
  }
  currentBatchId = batch;
  if (remembered) {
    overrideConfirm = model->jobController().transferConflictRememberOverrideConfirm(batch);
    // In a remembered batch a missing decision means Skip, so it must not lead to a new dialog.
    skip = !overrideConfirm.has_value();
  }
  event.overrideConfirm = overrideConfirm;
  event.skip = skip;
  qDebug().noquote() << "FileDialogEventLoop: consuming<jobId: " + eventText(event.data, "id") +
                            " batchId: " + (batch ? QString::number(*batch) : QStringLiteral("null")) +
                            " overrideConfirm: " + decisionText(overrideConfirm) +
                            ", skip: " + (skip ? QStringLiteral("true") : QStringLiteral("false")) + ">";
  co_return;
}

// Drops only the loop's own carried decision. One remembered by the job controller stays there,
// and onPreConsume reads it back for the next question of that batch.
QCoro::Task<void> FileDialogEventLoop::onEventsClear() {
  currentBatchId.reset();
  overrideConfirm.reset();
  skip = false;
  co_return;
}

FileModel::FileModel(WindowContext& ctx, SessionIdGetter getSessionID, PromptsGetter getDialogManager,
                     FileController::PeerInfoGetter peerInfo)
    : ctx_(ctx),
      getSessionID_(std::move(getSessionID)),
      getDialogManager_(std::move(getDialogManager)),
      fileFetcher_(ctx, getSessionID_),
      jobController_(ctx, getSessionID_, getDialogManager_) {
  // Each pane reads the other's folder and options as the destination of a send.
  localController_ = std::make_unique<FileController>(
      ctx, fileFetcher_, [this] { return remoteController_->directoryData(); }, getSessionID_, true, jobController_,
      getDialogManager_, peerInfo);
  // The local pane's getter dereferences remoteController_, which is null until this assignment is
  // done, so it must not run earlier.
  remoteController_ = std::make_unique<FileController>(
      ctx, fileFetcher_, [this] { return localController_->directoryData(); }, getSessionID_, false, jobController_,
      getDialogManager_, peerInfo);
}

// The controllers use the fetcher and the job controller, which are members and so live until
// after this body.
FileModel::~FileModel() {
  evtLoop_.close();
  // A controller going resumes its waits at once, and what waited on it here
  // resumes too while this model is still a QObject: it must see the model
  // as gone before either controller is.
  disposed_ = true;
  remoteController_.reset();
  localController_.reset();
}

QCoro::Task<void> FileModel::onReady() {
  fileFetcher_.beginRemoteSession();
  // A loop that already runs (a reconnection) stays the one loop it is.
  evtLoop_.onReady();
  QPointer<FileModel> self(this);
  auto localOnready = localController_->onReady();
  co_await localOnready;
  // The QPointer alone is not enough: it clears in ~QObject, after the destructor body has
  // destroyed both controllers. disposed_ covers the time between.
  if (!self || self->disposed_) co_return;
  auto remoteOnready = remoteController_->onReady();
  co_await remoteOnready;
}

QCoro::Task<void> FileModel::refreshAll() {
  QPointer<FileModel> self(this);
  auto localRefresh = localController_->refresh();
  co_await localRefresh;
  if (!self || self->disposed_) co_return;
  auto remoteRefresh = remoteController_->refresh();
  co_await remoteRefresh;
}

QCoro::Task<void> FileModel::close() {
  evtLoop_.close();
  // An overwrite dialog taken down this way answers Skip.
  if (SessionPrompts* prompts = getDialogManager_()) prompts->dismissAll();
  QPointer<FileModel> self(this);
  auto localClose = localController_->close();
  co_await localClose;
  if (!self || self->disposed_) co_return;
  auto remoteClose = remoteController_->close();
  co_await remoteClose;
}

void FileModel::receiveFileDir(const nlohmann::json& evt) {
  // Before the fetcher: the home test needs the still pending home request.
  if (eventString(evt, "is_local") == QLatin1String("false")) remoteController_->initDirAndHome(evt);
  // May complete a pending read, whose waiters resume inside this call, so a pane's code can run
  // before it returns.
  fileFetcher_.tryCompleteTask(optionalText(evt, "value"), optionalText(evt, "is_local"));
}

void FileModel::receiveEmptyDirs(const nlohmann::json& evt) {
  fileFetcher_.tryCompleteEmptyDirsTask(optionalText(evt, "value"), optionalText(evt, "is_local"));
}

// The id picks the wait that fails: 7 ends the recursive read registered as 7, while 0 ends a
// plain remote read, and that only if exactly one is pending. Without an id no wait fails. The job
// controller gets the event in every case.
void FileModel::handleJobError(const nlohmann::json& evt) {
  if (const auto id = eventInteger(evt, "id")) {
    const QString err = eventHas(evt, "err") ? eventText(evt, "err") : QStringLiteral("Unknown error");
    if (*id != 0) {
      fileFetcher_.tryCompleteRecursiveTaskWithError(static_cast<int>(*id), err);
    } else {
      fileFetcher_.tryCompleteRemoteTaskWithError(err);
    }
  }
  jobController_.jobError(evt);
}

void FileModel::postOverrideFileConfirm(const nlohmann::json& evt) {
  const auto id = eventInteger(evt, "id");
  if (id && jobController_.hasTransferConflictJob(static_cast<int>(*id))) {
    evtLoop_.pushEvent(std::make_unique<FileDialogEvent>(evt, QPointer<FileModel>(this)));
    return;
  }
  qDebug().noquote() << "Ignore stale override confirm event: " + eventLogText(evt);
}

// A decision has three values: true overwrites, none skips this file, false cancels the whole
// batch. None with skip unset means undecided and opens the dialog; none with skip set is sent as
// "do not override" without asking. A missing id reads as 0 and is ignored.
QCoro::Task<void> FileModel::overrideFileConfirm(nlohmann::json evt, std::optional<bool> overrideConfirm, bool skip) {
  const int id = static_cast<int>(eventInteger(evt, "id").value_or(0));
  if (id == 0 || !jobController_.hasTransferConflictJob(id)) {
    qDebug().noquote() << "Ignore override confirm for inactive job: " + eventLogText(evt);
    co_return;
  }
  QPointer<FileModel> self(this);
  std::optional<bool> decision = overrideConfirm;
  if (!decision && !skip) {
    QString title = translate(ctx_, QStringLiteral("Overwrite"));
    QString path = eventText(evt, "read_path");
    const bool identical = eventText(evt, "is_identical") == QLatin1String("true");
    auto asked = showFileConfirmDialog(std::move(title), std::move(path), true, identical);
    decision = co_await asked;
    if (!self) co_return;
  }
  // The job may have ended, or its batch been cancelled, while the dialog was open.
  if (!jobController_.hasTransferConflictJob(id)) {
    qDebug().noquote() << "Ignore override confirm result for inactive job: " + eventLogText(evt);
    co_return;
  }
  // An empty optional does not equal false, so Skip takes the other branch and is sent to the job.
  if (decision == false) {
    co_await jobController_.cancelTransferConflictBatch(id);
    if (!self) co_return;
  } else {
    const bool needOverride = decision == true;
    // Only showFileConfirmDialog resets the box, so a question answered by a carried decision
    // still sees it as the last dialog left it.
    const bool remember = rememberOverrideChoice;
    if (remember) {
      jobController_.rememberTransferConflictBatch(id, decision);
      // With the box ticked and Skip chosen, skip becomes true and overrideConfirm stays empty, so
      // the next question of the batch is answered without a dialog.
      evtLoop_.skip = !needOverride;
    }
    if (auto b = bind(ctx_)) {
      const QUuid sid = sessionId();
      const auto fileNum = static_cast<int32_t>(eventInteger(evt, "file_num").value_or(0));
      const bool isUpload = eventText(evt, "is_upload") == QLatin1String("true");
      auto sent = (*b)->sessionSetConfirmOverrideFile(sid, id, fileNum, needOverride, remember, isUpload);
      co_await sent;
    }
    if (!self) co_return;
  }
  if (rememberOverrideChoice) evtLoop_.overrideConfirm = decision;
}

// Clears the box first, so a tick from an earlier dialog does not apply to this one. Without
// prompts it returns none, which overrideFileConfirm treats as Skip.
QCoro::Task<std::optional<bool>> FileModel::showFileConfirmDialog(QString title, QString content, bool showCheckbox,
                                                                  bool identical) {
  rememberOverrideChoice = false;
  SessionPrompts* prompts = getDialogManager_();
  if (!prompts) co_return std::nullopt;
  QPointer<FileModel> self(this);
  // Every argument is built before the await: no temporary lives across it.
  std::function<void(bool)> onRemember = [self](bool on) {
    if (self) self->rememberOverrideChoice = on;
  };
  const QUuid sid = sessionId();
  auto asked = prompts->fileOverwriteConfirm(sid, std::move(title), std::move(content), showCheckbox, identical,
                                             std::move(onRemember));
  std::optional<bool> answer = co_await asked;
  co_return answer;
}

}  // namespace ui
