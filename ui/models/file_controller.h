#pragma once
// One pane of a file-transfer session, local or remote: the listing it shows
// with its options, the visited folders, the sort and the selection, and what
// the user does in it (browse, sort, create, rename, send to the other pane,
// remove). Reads go through the session's fetcher, jobs through its job
// controller; dialogs go through the session's prompts.

#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "models/file_directory.h"

namespace ui {

struct WindowContext;
class FileFetcher;
class JobController;
class SessionPrompts;
struct PeerInfo;

class FileController : public QObject {
  Q_OBJECT
 public:
  using SessionIdGetter = std::function<QUuid()>;
  using PromptsGetter = std::function<SessionPrompts*()>;
  // Null once the session aggregate is gone.
  using PeerInfoGetter = std::function<const PeerInfo*()>;

  FileController(WindowContext& ctx, FileFetcher& fileFetcher, std::function<DirectoryData()> getOtherSideDirectoryData,
                 SessionIdGetter getSessionID, bool isLocal, JobController& jobController, PromptsGetter dialogManager,
                 PeerInfoGetter peerInfo);

  const bool isLocal;
  FileFetcher& fileFetcher;
  JobController& jobController;

  // Changed in place; optionsChanged follows.
  DirectoryOptions options;
  // Replaced by every read; directoryChanged follows (also after a re-sort).
  FileDirectory directory;
  QStringList history;
  SortBy sortBy = SortBy::name;
  bool sortAscending = true;
  SelectedItems& selectedItems() { return selectedItems_; }

  QString homePath() const { return options.home; }
  void setHomePath(const QString& home) { options.home = home; }
  SessionPrompts* dialogManager() const { return dialogManager_(); }
  QUuid sessionId() const { return getSessionID_(); }
  DirectoryData directoryData() { return {&options, &directory}; }
  DirectoryData otherSideDirectoryData() const { return getOtherSideDirectoryData_(); }
  // The session peer's version and platform; empty when unknown.
  QString peerVersion() const;
  QString peerPlatform() const;
  int openSeq() const { return _openSeq; }

  QCoro::Task<void> onReady();
  void initDirAndHome(const nlohmann::json& evt);
  QCoro::Task<bool> openDirectory(QString path, bool isBack = false);
  QCoro::Task<bool> refresh();
  void goToParentDirectory();
  void goToHomeDirectory();
  void goBack();
  void toggleShowHidden();
  void changeSortStyle(SortBy sortBy, bool ascending);
  void createDir(const QString& path);
  void createDirWithRemote(const QString& path, bool isRemote);
  QCoro::Task<void> renameAction(EntryPtr entry, bool isLocal);
  QCoro::Task<void> close();

  // Sends the selection to the other pane's folder; ends once the empty
  // sub-directories are handled.
  QCoro::Task<std::expected<void, QString>> sendFiles(EntryList items, bool itemsAreLocal, DirectoryData otherSide);
  QCoro::Task<void> removeAction(EntryList items, bool itemsAreLocal);
  QCoro::Task<std::optional<bool>> showRemoveDialog(QString title, QString content, bool showCheckbox);
  QCoro::Task<void> sendRemoveEmptyDir(QString path, int actId);
  bool removeForAll() const { return _removeForAll; }

 signals:
  void directoryChanged();
  void optionsChanged();
  void historyChanged();

 private:
  QCoro::Task<bool> _openDirectoryPath(QString path, bool isBack);
  QCoro::Task<bool> _goToParentDirectory();
  QCoro::Task<bool> tryOpenReadyDirs(QString lastDir);
  QCoro::Task<std::expected<void, QString>> _downloadEmptyDirectories(Entry entry, int jobId, DirectoryData otherSide);
  QCoro::Task<void> removeEntry(Entry entry);
  // Removes file `i` of `n` of a removal job and waits for its result.
  QCoro::Task<void> removeOneFile(int jobId, QString path, int i, int n, bool isDirectory, QString dirPath);
  void pushHistory();
  QString optionKey(const char* suffix) const;
  int nextActId();

  WindowContext& ctx_;
  std::function<DirectoryData()> getOtherSideDirectoryData_;
  SessionIdGetter getSessionID_;
  PromptsGetter dialogManager_;
  PeerInfoGetter peerInfo_;
  SelectedItems selectedItems_;
  int _openSeq = 0;
  // The folder the latest open is reading, until it is read: what a refresh reads meanwhile.
  QString _openingPath;
  bool _removeForAll = false;
};

}  // namespace ui
