#pragma once
// Directory reads of both panes of a file-transfer session as awaitable
// results. Local reads are single calls; a remote read is a request whose
// answer comes later as a "file_dir" event: one pending task per remote path,
// joined by every caller that asks the same, ended by its answer, an error
// event, its time-out or a new remote session. The empty sub-directories of a
// directory and the recursive listing for a removal are asked the same way.

#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "models/file_directory.h"

namespace ui {

struct WindowContext;
class UiTimer;

// A result completed once, awaited by any number of coroutines, which all
// see the same outcome. Copies share it.
template <class T>
class PendingResult {
 public:
  using Value = std::expected<T, QString>;

  bool completed() const { return state_->value.has_value(); }
  bool sameAs(const PendingResult& other) const { return state_ == other.state_; }
  // Only the first completion counts; waiters resume inside this call.
  void complete(Value value) const {
    if (state_->value) return;
    state_->value = std::move(value);
    auto waiters = std::exchange(state_->waiters, {});
    auto keep = state_;
    for (auto waiter : waiters) waiter.resume();
  }

  bool await_ready() const noexcept { return state_->value.has_value(); }
  void await_suspend(std::coroutine_handle<> waiter) const { state_->waiters.push_back(waiter); }
  Value await_resume() const { return *state_->value; }

 private:
  struct State {
    std::optional<Value> value;
    std::vector<std::coroutine_handle<>> waiters;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class FileFetcher : public QObject {
  Q_OBJECT
 public:
  using Listing = std::expected<FileDirectory, QString>;
  using Listings = std::expected<std::vector<FileDirectory>, QString>;
  // Sends one remote read request; completes once it is sent.
  using ReadRemoteDir = std::function<QCoro::Task<std::expected<void, QString>>(QUuid, QString, bool)>;

  static constexpr std::chrono::milliseconds kRemoteReadTimeout{30000};
  static constexpr std::chrono::milliseconds kShortTimeout{2000};
  static constexpr std::chrono::milliseconds kDocumentsTimeout{30000};

  FileFetcher(WindowContext& ctx, std::function<QUuid()> getSessionID);
  ~FileFetcher() override;

  QUuid sessionId() const { return getSessionID_(); }
  // Replaces the request sender (tests count and hold requests with it).
  void setReadRemoteDir(ReadRemoteDir read) { _readRemoteDir = std::move(read); }

  QCoro::Task<Listing> fetchDirectory(QString path, bool isLocal, bool showHidden);
  bool hasPendingRemoteRead(const QString& path) const;
  bool hasPendingRemoteReads() const { return !_remoteReadTasks.empty(); }
  // For every "file_dir" event; either text may be absent.
  void tryCompleteTask(const std::optional<QString>& valueText, const std::optional<QString>& isLocalText);
  // True when a listing of `path` that nobody asked for is likely the peer's home.
  bool isLikelyRemoteHomeResponse(const QString& path) const;
  // Fails the only pending remote read; false (and nothing failed) unless exactly one is pending.
  bool tryCompleteRemoteTaskWithError(const QString& err);
  void tryCompleteRecursiveTaskWithError(int id, const QString& err);

  QCoro::Task<Listings> readEmptyDirs(QString path, bool isLocal, bool showHidden);
  // Throws nothing: a path already waited for yields a failed result.
  PendingResult<std::vector<FileDirectory>> registerReadEmptyDirsTask(const QString& path);
  void tryCompleteEmptyDirsTask(const std::optional<QString>& valueText, const std::optional<QString>& isLocalText);

  QCoro::Task<Listing> fetchDirectoryRecursiveToRemove(int actId, QString path, bool isLocal);
  PendingResult<FileDirectory> registerReadRecursiveTask(int actId, const QString& path);

  // A new connection: pending remote reads and documents-path empty-directory
  // reads fail; recursive reads go on.
  void beginRemoteSession();

 private:
  struct RemoteReadTask {
    bool showHidden = false;
    PendingResult<FileDirectory> result;
    PendingResult<bool> done;
    UiTimer* timer = nullptr;
  };
  template <class T>
  struct TimedResult {
    PendingResult<T> result;
    UiTimer* timer = nullptr;
  };
  // Fails the wait `result` registered under `key`, unless it ended already.
  template <class Key, class T>
  static void failTask(std::map<Key, TimedResult<T>>& tasks, const Key& key, const PendingResult<T>& result,
                       const QString& error) {
    auto it = tasks.find(key);
    if (it == tasks.end() || !it->second.result.sameAs(result)) return;
    auto pending = std::move(it->second);
    tasks.erase(it);
    dropTimer(pending.timer);
    pending.result.complete(std::unexpected(error));
  }

  std::shared_ptr<RemoteReadTask> findRemote(const QString& path) const;
  std::shared_ptr<RemoteReadTask> _registerRemoteReadTask(const QString& path, bool showHidden);
  // Removes the task when it is still registered, stops its timer and gives
  // `done`; false when someone else ended it first.
  bool endRemoteTask(const QString& path, const std::shared_ptr<RemoteReadTask>& task);
  UiTimer* startTimer(std::chrono::milliseconds span, std::function<void()> fire);
  static void dropTimer(UiTimer* timer);

  WindowContext& ctx_;
  std::function<QUuid()> getSessionID_;
  ReadRemoteDir _readRemoteDir;
  // In insertion order; the empty path is the peer's home.
  std::vector<std::pair<QString, std::shared_ptr<RemoteReadTask>>> _remoteReadTasks;
  std::map<QString, TimedResult<std::vector<FileDirectory>>> _emptyDirsTasks;
  std::map<int, TimedResult<FileDirectory>> _recursiveTasks;
  int _sessionGeneration = 0;
  bool closing_ = false;
};

}  // namespace ui
