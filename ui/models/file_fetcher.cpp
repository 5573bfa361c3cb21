/*
 * Asks for directory listings and pairs the answers with the coroutines waiting for them. Plain
 * local reads return their listing from the call itself; the other answers come in separately
 * through the tryComplete methods. Each such wait sits in a table, plain remote reads and
 * empty-directory reads by path, recursive reads by action id, with a timer that fails it if no
 * answer comes. Whoever ends a wait takes it out of its table before completing it, so an answer,
 * an error and a timeout cannot all claim the same one. A session change or the destructor also
 * fails waits.
 */
#include "models/file_fetcher.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>

#include "base/ui_clock.h"
#include "base/value_helpers.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/json_read.h"

namespace ui {

namespace {

const QString kSessionChanged = QStringLiteral("Remote directory read cancelled because the session changed");

// One bad listing fails the whole list. Anything but an array is an error, while an empty array
// gives no listings.
std::expected<std::vector<FileDirectory>, QString> decodeListings(const nlohmann::json& list) {
  if (!list.is_array()) return std::unexpected(QStringLiteral("not a list of listings"));
  std::vector<FileDirectory> out;
  for (const auto& item : list) {
    auto dir = FileDirectory::fromJson(item);
    if (!dir) return std::unexpected(dir.error());
    out.push_back(std::move(*dir));
  }
  return out;
}

}  // namespace

FileFetcher::FileFetcher(WindowContext& ctx, std::function<QUuid()> getSessionID)
    : ctx_(ctx), getSessionID_(std::move(getSessionID)) {
  // Captures live in the lambda object, not in the coroutine, so ctx is used only before the first
  // co_await; the fetcher that holds the lambda may be gone afterwards. Success means only that
  // the request was sent: the listing arrives through tryCompleteTask.
  _readRemoteDir = [&ctx](QUuid sid, QString path, bool showHidden) -> QCoro::Task<std::expected<void, QString>> {
    auto b = bind(ctx);
    if (!b) co_return std::unexpected(b.error().to_string());
    auto sent = co_await (*b)->sessionReadRemoteDir(sid, path, showHidden);
    if (!sent) co_return std::unexpected(sent.error().message);
    co_return {};
  };
}

FileFetcher::~FileFetcher() {
  // Nobody waits for ever on a session that is gone.
  closing_ = true;
  const QString gone = QStringLiteral("The session is gone");
  // A copy is walked because endRemoteTask erases from the table itself.
  const auto remote = _remoteReadTasks;
  for (const auto& [path, task] : remote) {
    if (endRemoteTask(path, task)) task->result.complete(std::unexpected(gone));
  }
  auto empty = std::exchange(_emptyDirsTasks, {});
  for (auto& [path, pending] : empty) pending.result.complete(std::unexpected(gone));
  auto recursive = std::exchange(_recursiveTasks, {});
  for (auto& [id, pending] : recursive) pending.result.complete(std::unexpected(gone));
}

UiTimer* FileFetcher::startTimer(std::chrono::milliseconds span, std::function<void()> fire) {
  UiTimer* timer = uiClock(ctx_).createTimer(this);
  timer->setCallback(std::move(fire));
  timer->start(span, false);
  return timer;
}

// A timeout gets here from inside the timer's own callback, so the timer is deleted later instead
// of at once.
void FileFetcher::dropTimer(UiTimer* timer) {
  if (!timer) return;
  timer->stop();
  timer->deleteLater();
}

std::shared_ptr<FileFetcher::RemoteReadTask> FileFetcher::findRemote(const QString& path) const {
  for (const auto& [p, task] : _remoteReadTasks) {
    if (p == path) return task;
  }
  return nullptr;
}

bool FileFetcher::hasPendingRemoteRead(const QString& path) const { return findRemote(path) != nullptr; }

// Does not look for an existing read of the path; fetchDirectory does that first.
std::shared_ptr<FileFetcher::RemoteReadTask> FileFetcher::_registerRemoteReadTask(const QString& path,
                                                                                  bool showHidden) {
  auto task = std::make_shared<RemoteReadTask>();
  task->showHidden = showHidden;
  _remoteReadTasks.emplace_back(path, task);
  // The callback holds the task weakly, so the timer does not keep it alive.
  std::weak_ptr<RemoteReadTask> weak = task;
  task->timer = startTimer(kRemoteReadTimeout, [this, path, weak] {
    auto t = weak.lock();
    if (t && endRemoteTask(path, t)) t->result.complete(std::unexpected(QStringLiteral("Failed to read dir, timeout")));
  });
  return task;
}

// Every end of a remote read passes through here, and only the caller that gets true may complete
// the task's result. Both path and task must match, so a late end of an old read cannot remove a
// newer one for the same path. The task must be passed from a copy, not from inside the table, as
// it is still used after the erase.
bool FileFetcher::endRemoteTask(const QString& path, const std::shared_ptr<RemoteReadTask>& task) {
  auto it = std::ranges::find_if(_remoteReadTasks, [&](const auto& e) { return e.first == path && e.second == task; });
  if (it == _remoteReadTasks.end()) return false;
  _remoteReadTasks.erase(it);
  dropTimer(std::exchange(task->timer, nullptr));
  // The entry is already out of the table, so a waiter with the other showHidden flag finds the
  // path free when it looks again.
  task->done.complete(true);
  return true;
}

// Remote reads of one path are shared or queued. If "/x" is being read without hidden files, a
// second such call waits for the same result, while a call with hidden files waits for the first
// read to end and then looks again, sending its own request or joining one with its flag.
QCoro::Task<FileFetcher::Listing> FileFetcher::fetchDirectory(QString path, bool isLocal, bool showHidden) {
  if (isLocal) {
    auto b = bind(ctx_);
    if (!b) co_return std::unexpected(b.error().to_string());
    auto text = co_await (*b)->sessionReadLocalDirSync(sessionId(), path, showHidden);
    if (!text) co_return std::unexpected(text.error().message);
    co_return FileDirectory::fromJsonText(*text);
  }
  QPointer<FileFetcher> self(this);
  for (;;) {
    std::shared_ptr<RemoteReadTask> task = findRemote(path);
    if (!task) {
      // Registered before the request goes out, so that an answer arriving before the send returns
      // finds its task.
      task = _registerRemoteReadTask(path, showHidden);
      PendingResult<FileDirectory> result = task->result;
      auto request = _readRemoteDir(sessionId(), path, showHidden);
      auto sent = co_await request;
      if (!sent) {
        // The fetcher may have been destroyed during the send, so self is tested before any member
        // is touched. In that case the destructor has already completed the result awaited below.
        if (self && endRemoteTask(path, task)) task->result.complete(std::unexpected(sent.error()));
      }
      co_return co_await result;
    }
    if (task->showHidden == showHidden) {
      PendingResult<FileDirectory> result = task->result;
      co_return co_await result;
    }
    // A read with the other flag is under way: its answer is not ours to use.
    const int generation = _sessionGeneration;
    PendingResult<bool> done = task->done;
    co_await done;
    // While the destructor runs, the QPointer is not yet null; closing_ covers that time and stops
    // the loop from registering a new read.
    if (!self || closing_) co_return std::unexpected(kSessionChanged);
    // Without this, a read meant for the old session would be sent again in the new one.
    if (generation != _sessionGeneration) co_return std::unexpected(kSessionChanged);
  }
}

// An id below 1 marks the answer to a plain read, matched by path; from 1 up it is the action id
// of a recursive read. An answer that cannot be parsed is only logged, and its wait goes on until
// something else ends it.
void FileFetcher::tryCompleteTask(const std::optional<QString>& valueText, const std::optional<QString>& isLocalText) {
  if (!valueText || !isLocalText) return;
  auto dir = FileDirectory::fromJsonText(*valueText);
  if (!dir) {
    qWarning().noquote() << "tryCompleteJob err: " + dir.error();
    return;
  }
  if (dir->id < 1) {
    if (*isLocalText != QLatin1String("false") || dir->path.isEmpty()) return;
    QString key = dir->path;
    auto task = findRemote(key);
    // A read asked with an empty path is answered with a real one, such as "/home/u", so it is
    // looked up under the empty key it was registered with.
    if (!task && isLikelyRemoteHomeResponse(dir->path)) {
      key = QString();
      task = findRemote(key);
    }
    if (task && endRemoteTask(key, task)) task->result.complete(std::move(*dir));
    return;
  }
  auto it = _recursiveTasks.find(dir->id);
  if (it == _recursiveTasks.end()) return;
  auto pending = std::move(it->second);
  _recursiveTasks.erase(it);
  dropTimer(pending.timer);
  pending.result.complete(std::move(*dir));
}

// A path that nobody asked for is taken as the answer to the empty-path read only when that is the
// sole read pending; with "/tmp" pending too, it could not be told which was meant.
bool FileFetcher::isLikelyRemoteHomeResponse(const QString& path) const {
  if (_remoteReadTasks.empty()) return true;
  return _remoteReadTasks.size() == 1 && _remoteReadTasks.front().first.isEmpty() && !hasPendingRemoteRead(path);
}

// Returns true only when the error was used up by a pending read.
bool FileFetcher::tryCompleteRemoteTaskWithError(const QString& err) {
  // A read error names no path: it can only be matched to a single pending read.
  if (_remoteReadTasks.size() != 1) return false;
  // This makes copies, which endRemoteTask needs because it erases the pair they come from.
  auto [path, task] = _remoteReadTasks.front();
  if (!endRemoteTask(path, task)) return false;
  task->result.complete(std::unexpected(err));
  return true;
}

void FileFetcher::tryCompleteRecursiveTaskWithError(int id, const QString& err) {
  auto it = _recursiveTasks.find(id);
  if (it == _recursiveTasks.end()) return;
  auto pending = std::move(it->second);
  _recursiveTasks.erase(it);
  dropTimer(pending.timer);
  pending.result.complete(std::unexpected(err));
}

// The local call returns a bare JSON list, while the remote answer comes through
// tryCompleteEmptyDirsTask as an object holding the path and the list.
QCoro::Task<FileFetcher::Listings> FileFetcher::readEmptyDirs(QString path, bool isLocal, bool showHidden) {
  auto b = bind(ctx_);
  if (!b) co_return std::unexpected(b.error().to_string());
  if (isLocal) {
    auto text = co_await (*b)->sessionReadLocalEmptyDirsRecursiveSync(sessionId(), path, showHidden);
    if (!text) co_return std::unexpected(text.error().message);
    auto decoded = json_decode(*text);
    if (!decoded) co_return std::unexpected(decoded.error());
    co_return decodeListings(*decoded);
  }
  QPointer<FileFetcher> self(this);
  // Waiting before asking: the answer may come in before the call returns. A
  // new session meanwhile fails the wait for a documents folder.
  PendingResult<std::vector<FileDirectory>> result = registerReadEmptyDirsTask(path);
  // Already completed means the path was refused as a duplicate, so no second request is sent.
  if (result.completed()) co_return co_await result;
  auto sent = co_await (*b)->sessionReadRemoteEmptyDirsRecursiveSync(sessionId(), path, showHidden);
  if (!self) co_return std::unexpected(kSessionChanged);
  if (!sent) failTask(_emptyDirsTasks, path, result, sent.error().message);
  co_return co_await result;
}

// Unlike fetchDirectory, a second read of a pending path is not shared: it gets a result that has
// already failed, and the first wait is left alone.
PendingResult<std::vector<FileDirectory>> FileFetcher::registerReadEmptyDirsTask(const QString& path) {
  PendingResult<std::vector<FileDirectory>> result;
  if (_emptyDirsTasks.contains(path)) {
    result.complete(std::unexpected(QStringLiteral("Failed to registerReadEmptyDirsTask, already have same read job")));
    return result;
  }
  const auto span = AndroidDocuments::isPath(path) ? kDocumentsTimeout : kShortTimeout;
  UiTimer* timer = startTimer(span, [this, path, result] {
    failTask(_emptyDirsTasks, path, result, QStringLiteral("Failed to read empty dirs, timeout"));
  });
  _emptyDirsTasks.emplace(path, TimedResult<std::vector<FileDirectory>>{result, timer});
  return result;
}

void FileFetcher::tryCompleteEmptyDirsTask(const std::optional<QString>& valueText,
                                           const std::optional<QString>& isLocalText) {
  if (!valueText || !isLocalText) return;
  auto decoded = json_decode(*valueText);
  // The object check matters for value() below, which throws on other kinds of JSON.
  if (!decoded || !decoded->is_object()) {
    qWarning().noquote() << "tryCompleteJob err: " + (decoded ? QStringLiteral("not an object") : decoded.error());
    return;
  }
  auto path = json_text(*decoded, "path");
  if (!path) {
    qWarning().noquote() << "tryCompleteJob err: " + path.error();
    return;
  }
  // A missing "empty_dirs" becomes null, which decodeListings refuses, so it is not mistaken for a
  // folder without empty directories.
  auto list = decodeListings(decoded->value("empty_dirs", nlohmann::json()));
  if (!list) {
    qWarning().noquote() << "tryCompleteJob err: " + list.error();
    return;
  }
  // The path in the answer must equal the requested one exactly.
  auto it = _emptyDirsTasks.find(*path);
  if (it == _emptyDirsTasks.end()) return;
  auto pending = std::move(it->second);
  _emptyDirsTasks.erase(it);
  dropTimer(pending.timer);
  pending.result.complete(std::move(*list));
}

// Local and remote reads both wait for an answer that carries actId. It must be 1 or more, since
// tryCompleteTask treats smaller ids as plain reads.
QCoro::Task<FileFetcher::Listing> FileFetcher::fetchDirectoryRecursiveToRemove(int actId, QString path,
                                                                               bool isLocal) {
  auto b = bind(ctx_);
  if (!b) co_return std::unexpected(b.error().to_string());
  QPointer<FileFetcher> self(this);
  // Waiting before asking: the answer may come in before the call returns.
  PendingResult<FileDirectory> result = registerReadRecursiveTask(actId, path);
  if (result.completed()) co_return co_await result;
  auto sent = co_await (*b)->sessionReadDirToRemoveRecursive(sessionId(), actId, path, !isLocal);
  if (!self) co_return std::unexpected(QStringLiteral("The session is gone"));
  if (!sent) failTask(_recursiveTasks, actId, result, sent.error().message);
  co_return co_await result;
}

// The action id alone is the key; the path only chooses the time limit.
PendingResult<FileDirectory> FileFetcher::registerReadRecursiveTask(int actId, const QString& path) {
  PendingResult<FileDirectory> result;
  if (_recursiveTasks.contains(actId)) {
    result.complete(std::unexpected(QStringLiteral("Failed to registerRemoveTask, already have same ReadRecursive job")));
    return result;
  }
  const auto span = AndroidDocuments::isPath(path) ? kDocumentsTimeout : kShortTimeout;
  UiTimer* timer = startTimer(span, [this, actId, result] {
    failTask(_recursiveTasks, actId, result, QStringLiteral("Failed to read dir, timeout"));
  });
  _recursiveTasks.emplace(actId, TimedResult<FileDirectory>{result, timer});
  return result;
}

// Fails the plain remote reads and, of the empty-directory reads, just those on Android document
// paths. Other empty-directory reads and the recursive ones keep waiting for their answer or
// timeout.
void FileFetcher::beginRemoteSession() {
  // Raised before the tasks end, so that a waiter woken by their end sees the new number and gives
  // up.
  ++_sessionGeneration;
  const auto snapshot = _remoteReadTasks;
  for (const auto& [path, task] : snapshot) {
    if (endRemoteTask(path, task)) task->result.complete(std::unexpected(kSessionChanged));
  }
  // Paths are collected first because erasing while walking the table would break the loop; each
  // is then looked up again in case it has gone meanwhile.
  std::vector<QString> documents;
  for (const auto& [path, pending] : _emptyDirsTasks) {
    if (AndroidDocuments::isPath(path)) documents.push_back(path);
  }
  for (const QString& path : documents) {
    auto it = _emptyDirsTasks.find(path);
    if (it == _emptyDirsTasks.end()) continue;
    auto pending = std::move(it->second);
    _emptyDirsTasks.erase(it);
    dropTimer(pending.timer);
    pending.result.complete(std::unexpected(kSessionChanged));
  }
}

}  // namespace ui
