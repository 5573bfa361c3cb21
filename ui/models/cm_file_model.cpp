#include "models/cm_file_model.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

#include "base/common.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "models/event_record.h"
#include "models/incoming_client.h"

namespace ui {

namespace {

struct TransferJob {
  int64_t connId = 0;
  int64_t id = 0;
  QString dataSource;
  bool isRemote = false;
  int64_t totalSize = 0;
  int64_t finishedSize = 0;
  int64_t transferred = 0;
  bool done = false;
  bool cancel = false;
  QString error;
};

// The job id as the core sends it: a number or its decimal text, 0 for anything else.
int64_t jobId(const nlohmann::json& object) {
  auto it = object.find("id");
  if (it == object.end() || it->is_null()) return 0;
  bool ok = false;
  const qlonglong id = json_text_form(*it).toLongLong(&ok);
  return ok ? id : 0;
}

std::expected<TransferJob, QString> readTransferJob(const nlohmann::json& object) {
  if (!object.is_object()) return std::unexpected(QStringLiteral("a job is not an object"));
  TransferJob job;
  job.id = jobId(object);
  struct IntField {
    const char* key;
    int64_t TransferJob::*field;
  };
  for (const IntField f : {IntField{"connId", &TransferJob::connId}, IntField{"totalSize", &TransferJob::totalSize},
                           IntField{"finishedSize", &TransferJob::finishedSize},
                           IntField{"transferred", &TransferJob::transferred}}) {
    auto value = json_integer(object, f.key, 0);
    if (!value) return std::unexpected(value.error());
    job.*f.field = *value;
  }
  struct BoolField {
    const char* key;
    bool TransferJob::*field;
  };
  for (const BoolField f : {BoolField{"isRemote", &TransferJob::isRemote}, BoolField{"done", &TransferJob::done},
                            BoolField{"cancel", &TransferJob::cancel}}) {
    auto value = json_bool(object, f.key, false);
    if (!value) return std::unexpected(value.error());
    job.*f.field = *value;
  }
  auto source = json_text(object, "dataSource");
  if (!source) return std::unexpected(source.error());
  job.dataSource = *source;
  auto error = json_text(object, "error");
  if (!error) return std::unexpected(error.error());
  job.error = *error;
  return job;
}

struct ActionLog {
  int64_t connId = 0;
  int64_t id = 0;
  QString path;
  bool dir = false;
  QString newName;
};

std::expected<ActionLog, QString> readActionLog(const QString& text, bool rename) {
  auto decoded = json_decode(text);
  if (!decoded) return std::unexpected(decoded.error());
  if (!decoded->is_object()) return std::unexpected(QStringLiteral("the log is not an object"));
  ActionLog log;
  auto connId = json_integer(*decoded, "connId", 0);
  if (!connId) return std::unexpected(connId.error());
  log.connId = *connId;
  auto path = json_text(*decoded, "path");
  if (!path) return std::unexpected(path.error());
  log.path = *path;
  if (rename) {
    auto newName = json_text(*decoded, "newName");
    if (!newName) return std::unexpected(newName.error());
    log.newName = *newName;
    return log;
  }
  auto id = json_integer(*decoded, "id", 0);
  if (!id) return std::unexpected(id.error());
  log.id = *id;
  auto dir = json_bool(*decoded, "dir", false);
  if (!dir) return std::unexpected(dir.error());
  log.dir = *dir;
  return log;
}

// Deletions, folders and renames are done from the start.
CmFileLog doneEntry(int64_t id, CmFileAction action, QString fileName) {
  CmFileLog entry;
  entry.state = JobState::done;
  entry.id = id;
  entry.action = action;
  entry.fileName = std::move(fileName);
  return entry;
}

// Below `folder`: longer, and the rest begins with a path separator.
bool liesBelow(const QString& path, const QString& folder) {
  if (!path.startsWith(folder) || path.size() <= folder.size()) return false;
  const QChar next = path.at(folder.size());
  return next == QLatin1Char('/') || next == QLatin1Char('\\');
}

}  // namespace

QString CmFileLog::display(WindowContext& ctx) const {
  if (state == JobState::done && err == QLatin1String("skipped")) return translate(ctx, QStringLiteral("Skipped"));
  return JobStateDisplay::display(ctx, state);
}

CmFileModel::CmFileModel(WindowContext& ctx) : ctx_(ctx) {}

std::shared_ptr<CmFileLogTable> CmFileModel::tableOf(int64_t id) const {
  auto it = jobTables_.find(id);
  return it == jobTables_.end() ? nullptr : it->second;
}

const CmFileLogTable* CmFileModel::jobTable(int64_t id) const { return tableOf(id).get(); }

void CmFileModel::updateCurrentClientId(int64_t id) {
  if (!tableOf(id)) jobTables_[id] = std::make_shared<CmFileLogTable>();
  QPointer<CmFileModel> self(this);
  QTimer::singleShot(0, this, [self, id] {
    if (!self) return;
    self->currentJobTable_ = self->tableOf(id);
    self->currentId_ = id;
    emit self->currentChanged();
  });
}

bool CmFileModel::isLooking(int64_t connId) const {
  if (!links_.isShowSidePage || !links_.isShowSidePage() || !links_.clients) return false;
  return links_.clients->tabs().selectedKey() == QString::number(connId);
}

void CmFileModel::addUnread(int64_t connId, int by, int dropFirst) {
  if (!links_.clients || links_.clients->tabs().length() == 0 || isLooking(connId)) return;
  for (const Client& client : links_.clients->clients()) {
    if (client.id != connId) continue;
    int count = client.unreadChatCount->value();
    if (count >= dropFirst) count -= dropFirst;
    client.unreadChatCount->set(count + by);
    return;
  }
}

void CmFileModel::notifyTable(int64_t connId) {
  emit tableChanged(connId);
  if (currentId_ == connId) emit currentChanged();
}

void CmFileModel::onFileTransferLog(const nlohmann::json& evt) {
  const auto text = [&evt](const char* key) -> std::optional<QString> {
    if (!eventHas(evt, key)) return std::nullopt;
    return eventString(evt, key);
  };
  if (auto t = text("transfer")) return onFileTransfer(*t);
  if (auto t = text("remove")) return onFileAction(*t, CmFileAction::remove);
  if (auto t = text("create_dir")) return onFileAction(*t, CmFileAction::createDir);
  if (auto t = text("rename")) return onFileAction(*t, CmFileAction::rename);
}

void CmFileModel::onFileTransfer(const QString& text) {
  auto decoded = json_decode(text);
  if (!decoded) {
    debug_print(QStringLiteral("onFileTransferLog:") + decoded.error());
    return;
  }
  const auto now = uiClock(ctx_).now();
  if (!stopwatchStart_) stopwatchStart_ = now;
  const int64_t elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - *stopwatchStart_).count();
  // One decision for every job of the event.
  const bool sample = elapsedMs - lastSpeedSampleMs_ >= kSpeedSampleInterval.count();
  if (sample) lastSpeedSampleMs_ = elapsedMs;

  const auto dealOneJob = [this, sample](const nlohmann::json& object) -> std::expected<void, QString> {
    auto job = readTransferJob(object);
    if (!job) return std::unexpected(job.error());
    auto table = tableOf(job->connId);
    if (!table) {
      debug_print(QStringLiteral("jobTable should not be null"));
      return {};
    }
    auto it = std::ranges::find_if(*table, [&](const CmFileLog& e) { return e.id == job->id; });
    if (it == table->end()) {
      table->push_back(CmFileLog{});
      it = std::prev(table->end());
      addUnread(job->connId);
    }
    CmFileLog& entry = *it;
    entry.id = job->id;
    entry.action = job->isRemote ? CmFileAction::remoteToLocal : CmFileAction::localToRemote;
    entry.fileName = job->dataSource;
    entry.totalSize = job->totalSize;
    entry.finishedSize = std::min(job->finishedSize, job->totalSize);
    if (entry.finishedSize > 0) {
      entry.setState(entry.finishedSize < entry.totalSize ? JobState::inProgress : JobState::done);
    }
    if (job->done) {
      entry.setState(JobState::done);
    } else if (job->cancel || job->error == QLatin1String("skipped")) {
      entry.setState(JobState::done);
      entry.err = QStringLiteral("skipped");
    } else if (!job->error.isEmpty()) {
      entry.setState(JobState::error);
      entry.err = job->error;
    }
    if (sample) {
      entry.speed = static_cast<double>(job->transferred - entry.lastTransferredSize);
      entry.lastTransferredSize = job->transferred;
    }
    notifyTable(job->connId);
    return {};
  };

  // Jobs handled before a faulty one stay.
  if (decoded->is_array()) {
    for (const auto& item : *decoded) {
      if (auto done = dealOneJob(item); !done) {
        debug_print(QStringLiteral("onFileTransferLog:") + done.error());
        break;
      }
    }
  } else if (auto done = dealOneJob(*decoded); !done) {
    debug_print(QStringLiteral("onFileTransferLog:") + done.error());
  }
  emit currentChanged();
}

void CmFileModel::onFileAction(const QString& text, CmFileAction action) {
  const bool rename = action == CmFileAction::rename;
  auto log = readActionLog(text, rename);
  if (!log) {
    debug_print(log.error());
    return;
  }
  auto table = tableOf(log->connId);
  if (!table) {
    debug_print(QStringLiteral("jobTable should not be null"));
    return;
  }
  int removed = 0;
  if (action == CmFileAction::remove && log->dir) {
    removed = static_cast<int>(std::erase_if(*table, [&](const CmFileLog& e) {
      return e.action == CmFileAction::remove && liesBelow(e.fileName, log->path);
    }));
  }
  if (rename) {
    table->push_back(doneEntry(0, action, log->path + QStringLiteral(" -> ") + log->newName));
  } else {
    table->push_back(doneEntry(log->id, action, log->path));
  }
  // A folder's files logged one by one count as one entry once the folder went.
  addUnread(log->connId, 1, removed);
  notifyTable(log->connId);
}

}  // namespace ui
