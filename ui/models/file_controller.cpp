/*
 * Runs one pane of the file manager, local or remote by isLocal: it opens folders, keeps history,
 * order and selection, and starts transfers, renames and removals in the core. Navigation goes
 * through _openDirectoryPath, where a running number lets the newest request win. Sending and
 * removing first add a job to the JobController and then call the core with that job's id. After a
 * wait the coroutines check a QPointer to the controller before they use it again. onReady
 * restores the folder and the hidden-files flag that close stored.
 */
#include "models/file_controller.h"

#include <QDebug>
#include <QPointer>
#include <QRegularExpression>

#include "base/common.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "models/file_fetcher.h"
#include "models/file_prompts.h"
#include "models/job_controller.h"
#include "models/path_util.h"
#include "models/peer_info.h"
#include "models/session_prompts.h"

namespace ui {

namespace {

// Matches exactly two parts below /@corvalis/tree, with or without a final slash:
// /@corvalis/tree/x/y does, /@corvalis/tree/x/y/z does not. Going up stops at such a folder.
bool isDocumentsRoot(const QString& path) {
  static const QRegularExpression root(QStringLiteral("^/@corvalis/tree/[^/]+/[^/]+/?$"));
  return root.match(path).hasMatch();
}

}  // namespace

FileController::FileController(WindowContext& ctx, FileFetcher& fileFetcher,
                               std::function<DirectoryData()> getOtherSideDirectoryData, SessionIdGetter getSessionID,
                               bool isLocal, JobController& jobController, PromptsGetter dialogManager,
                               PeerInfoGetter peerInfo)
    : isLocal(isLocal),
      fileFetcher(fileFetcher),
      jobController(jobController),
      ctx_(ctx),
      getOtherSideDirectoryData_(std::move(getOtherSideDirectoryData)),
      getSessionID_(std::move(getSessionID)),
      dialogManager_(std::move(dialogManager)),
      peerInfo_(std::move(peerInfo)),
      selectedItems_(isLocal) {}

// Empty until peer data is there. The getter is asked on each call, so a later answer of the peer
// is seen without building the pane anew.
QString FileController::peerVersion() const {
  const PeerInfo* pi = peerInfo_ ? peerInfo_() : nullptr;
  return pi ? pi->version : QString();
}

QString FileController::peerPlatform() const {
  const PeerInfo* pi = peerInfo_ ? peerInfo_() : nullptr;
  return pi ? pi->platform : QString();
}

// The prefix keeps the two panes apart in the same session's options: "dir" is stored as local_dir
// or remote_dir.
QString FileController::optionKey(const char* suffix) const {
  return (isLocal ? QStringLiteral("local_") : QStringLiteral("remote_")) + QLatin1String(suffix);
}

int FileController::nextActId() { return JobController::jobID(ctx_).next(ctx_); }

// Records the folder that is being left, so it must run before directory is replaced. A repeat of
// the last entry is not added.
void FileController::pushHistory() {
  if (!history.isEmpty() && history.last() == directory.path) return;
  history.append(directory.path);
  emit historyChanged();
}

// True means opened or overtaken by a newer request; false means that reading failed or the
// controller is gone. With isBack the history stays as it is, which refresh and goBack rely on.
QCoro::Task<bool> FileController::_openDirectoryPath(QString path, bool isBack) {
  if (!isBack) pushHistory();
  const bool showHidden = options.showHidden;
  const bool isWindows = options.isWindows;
  // Turns a drive given with a leading slash into a Windows path: "/C:" becomes "C:\". A lone "/"
  // is left, since it stands for the list of drives.
  if (isWindows && path.size() > 1 && path.startsWith(QLatin1Char('/'))) {
    path = path.mid(1);
    if (!path.endsWith(QLatin1Char('\\'))) path += QLatin1Char('\\');
  }
  // Requests may finish out of order. If A takes 1 and B takes 2, A's late answer finds _openSeq
  // at 2 and is dropped.
  const int seq = ++_openSeq;
  _openingPath = path;
  QPointer<FileController> self(this);
  auto fetched = fileFetcher.fetchDirectory(path, isLocal, showHidden);
  auto result = co_await fetched;
  if (!self) co_return false;
  // An overtaken request reports success so that tryOpenReadyDirs does not take it for a failure
  // and open the next candidate over the newer folder.
  if (seq != _openSeq) co_return true;
  // Cleared by the newest request only, and on failure too, so that a later refresh reads the
  // folder still shown.
  _openingPath.clear();
  if (!result) {
    qWarning().noquote() << "Failed to openDirectory " + path + ": " + result.error();
    co_return false;
  }
  FileDirectory fd = std::move(*result);
  // The new listing is formatted, sorted and matched with the selection before it replaces
  // directory, so listeners never get a half-prepared list. A failed read leaves the old folder in
  // place.
  fd.format(isWindows);
  fd.changeSortStyle(sortBy, sortAscending);
  selectedItems_.reconcile(fd.entries);
  directory = std::move(fd);
  emit directoryChanged();
  co_return true;
}

// "." and ".." are commands only when isBack is false; otherwise they are passed on as plain
// paths.
QCoro::Task<bool> FileController::openDirectory(QString path, bool isBack) {
  if (!isBack) {
    if (path == QLatin1String(".")) {
      auto refreshed = refresh();
      co_return co_await refreshed;
    }
    if (path == QLatin1String("..")) {
      auto up = _goToParentDirectory();
      co_return co_await up;
    }
  }
  auto opened = _openDirectoryPath(std::move(path), isBack);
  co_return co_await opened;
}

QCoro::Task<bool> FileController::refresh() {
  // A refresh that comes while a folder is being opened (a finished job's) reads that folder:
  // reading the one still shown would take the user back there.
  QString path = _openingPath.isEmpty() ? directory.path : _openingPath;
  auto opened = _openDirectoryPath(std::move(path), true);
  co_return co_await opened;
}

QCoro::Task<bool> FileController::_goToParentDirectory() {
  // False without any request: nothing is fetched and the history is not touched.
  if (isDocumentsRoot(directory.path)) co_return false;
  const QString parent = PathUtil::dirname(directory.path, options.isWindows);
  // Above a Windows drive root lies the list of the peer's drives.
  QString target = options.isWindows && parent == directory.path ? QStringLiteral("/") : parent;
  auto opened = _openDirectoryPath(std::move(target), false);
  co_return co_await opened;
}

void FileController::goToParentDirectory() { [[maybe_unused]] auto t = _goToParentDirectory(); }

void FileController::goToHomeDirectory() {
  // The remote home is forgotten and asked for with an empty path. initDirAndHome takes a home
  // only while options.home is empty, so without the clearing a new answer would be ignored.
  if (!isLocal) options.home.clear();
  QString home = options.home;
  [[maybe_unused]] auto t = _openDirectoryPath(std::move(home), false);
}

// Entries equal to the folder shown are skipped, since opening them would look like nothing
// happened. With A and B in the history and B shown, B is taken off and A opened. An empty entry
// ends the walk.
void FileController::goBack() {
  while (!history.isEmpty()) {
    const QString last = history.takeLast();
    emit historyChanged();
    if (last.isEmpty()) return;
    if (last == directory.path) continue;
    [[maybe_unused]] auto t = _openDirectoryPath(last, true);
    return;
  }
}

void FileController::toggleShowHidden() {
  options.showHidden = !options.showHidden;
  emit optionsChanged();
  // Comes after the flag is flipped, because _openDirectoryPath reads it when it starts.
  [[maybe_unused]] auto t = refresh();
}

void FileController::changeSortStyle(SortBy by, bool ascending) {
  // Kept for listings still to come; the folder shown is sorted in place, with no new read.
  sortBy = by;
  sortAscending = ascending;
  directory.changeSortStyle(by, ascending);
  emit directoryChanged();
}

// Restores the pane in a fixed order: home, hidden flag and path style have to be set before the
// first folder is opened, as opening uses them.
QCoro::Task<void> FileController::onReady() {
  QPointer<FileController> self(this);
  auto b = bind(ctx_);
  // Only the local pane asks for its home here. The remote one gets it from a listing in
  // initDirAndHome.
  if (isLocal && b) {
    auto asked = (*b)->mainGetHomeDir();
    auto home = co_await asked;
    if (!self) co_return;
    options.home = home.value_or(QString());
  }
  QString lastDir;
  if (b) {
    const QUuid sid = sessionId();
    const QString key = optionKey("show_hidden");
    auto asked = (*b)->sessionGetPeerOption(sid, key);
    auto hidden = co_await asked;
    if (!self) co_return;
    // Any stored text means shown; close writes "Y" for on and an empty text for off.
    options.showHidden = !hidden.value_or(QString()).isEmpty();
  }
  // A local pane never uses Windows paths, so the drive handling is for remote panes alone.
  options.isWindows = !isLocal && peerPlatform() == QLatin1String("Windows");
  emit optionsChanged();
  if (!co_await uiClock(ctx_).sleep(this, std::chrono::milliseconds(100)) || !self) co_return;
  if (auto b2 = bind(ctx_)) {
    const QUuid sid = sessionId();
    const QString key = optionKey("dir");
    auto asked = (*b2)->sessionGetPeerOption(sid, key);
    auto stored = co_await asked;
    if (!self) co_return;
    lastDir = stored.value_or(QString());
  }
  auto first = tryOpenReadyDirs(lastDir);
  const bool opened = co_await first;
  if (!self) co_return;
  // If the first round opened nothing, a second one follows a second later. It reads options.home
  // afresh, which a remote listing may have filled in by then.
  if (!co_await uiClock(ctx_).sleep(this, std::chrono::seconds(1)) || !self || opened) co_return;
  auto again = tryOpenReadyDirs(lastDir);
  co_await again;
}

// Tries the folder already shown, then the stored one, then home, and stops at the first that
// opens. Duplicates are left out: with nothing shown and "/a" both stored and home, "/a" is tried
// once.
QCoro::Task<bool> FileController::tryOpenReadyDirs(QString lastDir) {
  QStringList candidates;
  if (!directory.path.isEmpty()) candidates << directory.path;
  if (!lastDir.isEmpty() && !candidates.contains(lastDir)) candidates << lastDir;
  if (!candidates.contains(options.home)) candidates << options.home;
  QPointer<FileController> self(this);
  for (const QString& candidate : candidates) {
    auto read = _openDirectoryPath(candidate, true);
    const bool ok = co_await read;
    if (!self) co_return false;
    if (!ok) continue;
    // A folder inside a document tree makes the root of that tree the home: /@corvalis/tree/x/y/z
    // gives /@corvalis/tree/x/y.
    if (isLocal) {
      static const QRegularExpression prefix(QStringLiteral("^/@corvalis/tree/[^/]+/[^/]+"));
      const auto m = prefix.match(directory.path);
      if (m.hasMatch()) setHomePath(m.captured(0));
    }
    co_return true;
  }
  co_return false;
}

// Takes a listing sent by the core. One with a positive id belongs to a job and only updates its
// totals; any other may tell the remote home.
void FileController::initDirAndHome(const nlohmann::json& evt) {
  auto fd = FileDirectory::fromJsonText(eventText(evt, "value"));
  if (!fd) {
    qWarning().noquote() << "initDirAndHome err=" + fd.error();
    return;
  }
  const bool likelyHome = fileFetcher.isLikelyRemoteHomeResponse(fd->path);
  fd->format(options.isWindows);
  fd->changeSortStyle(sortBy, sortAscending);
  if (fd->id > 0) {
    const int index = jobController.getJob(fd->id);
    // A listing for a job that is no longer in the table is dropped.
    if (index < 0) return;
    auto& job = jobController.jobTable[static_cast<size_t>(index)];
    // Summed in 64 bits, as the files of a folder can together pass what an int holds.
    int64_t total = 0;
    for (const auto& e : fd->entries) total += e->size;
    job.totalSize = total;
    job.numEntries = static_cast<int>(fd->entries.size());
    qDebug().noquote() << "update receive details: " + fd->path;
    jobController.refresh();
    return;
  }
  if (options.home.isEmpty() && likelyHome) {
    options.home = fd->path;
    qDebug().noquote() << "init remote home: " + fd->path;
    emit optionsChanged();
    // Zero means that no folder has been asked for yet. Later the listing must not replace what
    // the user opened, so only the home is taken from it. The home is copied above because the
    // move empties fd.
    if (_openSeq == 0) {
      directory = std::move(*fd);
      emit directoryChanged();
    }
  }
}

void FileController::createDirWithRemote(const QString& path, bool isRemote) {
  if (auto b = bind(ctx_)) {
    // Each folder gets its own action id, and the request is not waited for. Nothing happens
    // without a core.
    const int id = nextActId();
    const QUuid sid = sessionId();
    [[maybe_unused]] auto sent = (*b)->sessionCreateDir(sid, id, path, isRemote);
  }
}

void FileController::createDir(const QString& path) { createDirWithRemote(path, !isLocal); }

// Asks for a new name and sends the rename. The dialog checks the name while it is open; the pane
// is not refreshed here.
QCoro::Task<void> FileController::renameAction(EntryPtr entry, bool entryIsLocal) {
  auto* prompts = dynamic_cast<FilePrompts*>(dialogManager());
  if (!prompts || !entry) co_return;
  QPointer<FileController> self(this);
  const QString oldName = entry->name;
  const bool isWindows = options.isWindows;
  // Entry types from 3 up are treated as files and those below as folders, the same split that
  // sendFiles uses.
  const bool isFile = entry->entryType > 2;
  // The check works on copies of the list and the names, not on the controller, as the dialog may
  // still call it after the controller is gone.
  EntryList shown = directory.entries;
  WindowContext& ctx = ctx_;
  std::function<std::optional<QString>(const QString&)> check = [&ctx, shown, oldName, isWindows,
                                                                  isFile](const QString& name) -> std::optional<QString> {
    // An empty or unchanged name gives no message, yet it isn't sent either: the test after the
    // dialog drops it. Without this line the old name would be reported as already existing.
    if (name.isEmpty() || name == oldName) return std::nullopt;
    for (const auto& e : shown) {
      if (e->name == name) return translate(ctx, QStringLiteral("Already exists"));
    }
    if (!PathUtil::validName(name, isWindows)) {
      return translate(ctx, isFile ? QStringLiteral("Invalid file name") : QStringLiteral("Invalid folder name"));
    }
    return std::nullopt;
  };
  QString label = translate(ctx_, QStringLiteral("Rename")) + QLatin1Char(' ') + oldName;
  const QUuid sid = sessionId();
  auto asked = prompts->fileRename(sid, std::move(label), oldName, std::move(check));
  std::optional<QString> name = co_await asked;
  if (!self || !name || name->isEmpty() || *name == oldName) co_return;
  if (auto b = bind(ctx_)) {
    const int id = nextActId();
    const QString path = entry->path;
    auto sent = (*b)->sessionRenameFile(sid, id, path, *name, !entryIsLocal);
    co_await sent;
  }
}

// Stores the folder and the hidden flag under the keys that onReady reads. Both are copied before
// the first wait, and the state is cleared only after the writes.
QCoro::Task<void> FileController::close() {
  QPointer<FileController> self(this);
  if (auto b = bind(ctx_)) {
    const QUuid sid = sessionId();
    const QString dir = directory.path;
    const QString hidden = options.showHidden ? QStringLiteral("Y") : QString();
    auto storedDir = (*b)->sessionPeerOption(sid, optionKey("dir"), dir);
    co_await storedDir;
    if (!self) co_return;
    auto storedHidden = (*b)->sessionPeerOption(sid, optionKey("show_hidden"), hidden);
    co_await storedHidden;
    if (!self) co_return;
  }
  directory.clear();
  options.clear();
}

// --- Sending

QCoro::Task<std::expected<void, QString>> FileController::sendFiles(EntryList items, bool itemsAreLocal,
                                                                      DirectoryData otherSide) {
  // Nothing goes before the other pane shows a folder: with no folder a job's target would be
  // its bare name, which the peer refuses as a path.
  if (itemsAreLocal != isLocal || !otherSide.options || !otherSide.directory || otherSide.directory->path.isEmpty()) {
    co_return {};
  }
  // Each pane sends only its own items, so a remote pane means a download and a local one an
  // upload.
  const bool isRemote = !isLocal;
  const QString toDir = otherSide.directory->path;
  const bool toWindows = otherSide.options->isWindows;
  const bool includeHidden = otherSide.options->showHidden;
  // Where an upload's empty folders map from: the folder shown now, not after a wait.
  const QString fromBase = directory.path;
  const bool fromWindows = options.isWindows;
  // Copies of the entries with their job ids, since the list shown may change during the waits
  // below.
  std::vector<std::pair<Entry, int>> remaining;
  std::vector<int> ids;
  for (const auto& item : items) {
    const int id = jobController.addTransferJob(*item, isRemote);
    // On a download the names come from the peer, so they are checked against the rules of the
    // receiving side. A refused item keeps its job, marked as refused, but joins neither the batch
    // nor the sending.
    if (isRemote && !DownloadPaths::validName(item->name, toWindows)) {
      jobController.refuseJob(id, QStringLiteral("Invalid file name: ") + item->name);
      continue;
    }
    remaining.emplace_back(*item, id);
    ids.push_back(id);
  }
  // Done before the first send, so the batch is already known when a conflict for one of its jobs
  // comes in.
  jobController.registerTransferConflictBatch(ids);
  auto b = bind(ctx_);
  const QUuid sid = sessionId();
  for (const auto& [entry, id] : remaining) {
    const QString to = PathUtil::join(toDir, entry.name, toWindows);
    if (b) {
      [[maybe_unused]] auto sent =
          (*b)->sessionSendFiles(sid, id, entry.path, to, includeHidden, isRemote, entry.entryType < 3);
    }
    qDebug().noquote() << "path: " + entry.path + ", toPath: " + toDir + ", to: " + to;
  }
  // Empty folders of a download need a peer of at least 1.3.3; with 1.3.2 the work ends here,
  // after the files were requested. Uploads read the folders locally and skip this test.
  if (isRemote && versionCmp(ctx_, peerVersion(), QStringLiteral("1.3.3")) < 0) co_return {};
  QPointer<FileController> self(this);
  if (isRemote) {
    for (const auto& [entry, id] : remaining) {
      if (entry.entryType >= 3) continue;
      auto step = _downloadEmptyDirectories(entry, id, otherSide);
      auto done = co_await step;
      if (!self) co_return {};
      // One folder that can't be read ends the loop, and its error goes to the caller; the
      // transfers already requested are not taken back.
      if (!done) co_return std::unexpected(done.error());
    }
    co_return {};
  }
  // For an upload the empty folders are read on this side, moved from fromBase to toDir and
  // created on the peer one by one.
  for (const auto& item : items) {
    if (item->entryType >= 3) continue;
    const QString path = item->path;
    auto read = fileFetcher.readEmptyDirs(path, true, includeHidden);
    auto dirs = co_await read;
    if (!self) co_return {};
    if (!dirs) co_return std::unexpected(dirs.error());
    for (const auto& dir : *dirs) {
      const QString mapped = PathUtil::getOtherSidePath(fromBase, dir.path, fromWindows, toDir, toWindows);
      createDirWithRemote(mapped, true);
    }
  }
  co_return {};
}

// Works in two passes: every path is mapped and checked before the first folder is created, so one
// bad path leaves none of them behind.
QCoro::Task<std::expected<void, QString>> FileController::_downloadEmptyDirectories(Entry entry, int jobId,
                                                                                     DirectoryData otherSide) {
  QPointer<FileController> self(this);
  const bool localHidden = otherSide.options->showHidden;
  const bool localWindows = otherSide.options->isWindows;
  const QString localBase = otherSide.directory->path;
  const bool remoteWindows = options.isWindows;
  auto read = fileFetcher.readEmptyDirs(entry.path, false, localHidden);
  auto dirs = co_await read;
  if (!self) co_return {};
  if (!dirs) co_return std::unexpected(dirs.error());
  const QString localRoot = PathUtil::join(localBase, entry.name, localWindows);
  std::optional<FormatError> refused;
  QStringList mapped;
  for (const auto& dir : *dirs) {
    auto m = DownloadPaths::mapDirectory(entry.path, dir.path, localRoot, localWindows, remoteWindows);
    if (!m) {
      refused = m.error();
      // One refused path is enough to give up the whole entry, so the rest need no look.
      break;
    }
    mapped << *m;
  }
  if (!refused) {
    for (const QString& target : mapped) {
      auto checked = DownloadPaths::ensureNoLinks(localBase, target);
      // The checks wait, so the controller may vanish between two targets; it is tested before the
      // result is used.
      auto ok = co_await checked;
      if (!self) co_return {};
      if (!ok) {
        refused = ok.error();
        break;
      }
    }
  }
  if (!refused) {
    for (const QString& target : mapped) createDirWithRemote(target, false);
    co_return {};
  }
  // The transfer was already requested in sendFiles, so it is cancelled in the core before its job
  // is marked as refused.
  if (auto b = bind(ctx_)) {
    const QUuid sid = sessionId();
    auto cancelled = (*b)->sessionCancelJob(sid, jobId);
    co_await cancelled;
    if (!self) co_return {};
  }
  jobController.refuseJob(jobId, refused->message);
  // A refusal still returns success: the job carries the message, and sendFiles goes on with the
  // next folder. Only a failed read is returned as an error.
  co_return {};
}

// --- Removing

QCoro::Task<std::optional<bool>> FileController::showRemoveDialog(QString title, QString content, bool showCheckbox) {
  auto* prompts = dynamic_cast<FilePrompts*>(dialogManager());
  // Without prompts there is no answer, and removeEntry takes anything but true as a no.
  if (!prompts) co_return std::nullopt;
  QPointer<FileController> self(this);
  // The box takes effect as it is ticked, not with the answer. The QPointer is needed because the
  // dialog may outlive the controller.
  std::function<void(bool)> onCheck = [self](bool on) {
    if (self) self->_removeForAll = on;
  };
  const QUuid sid = sessionId();
  // The box opens in its last state, so a tick made for one item is still set in the dialog of the
  // next.
  const bool checked = _removeForAll;
  auto asked = prompts->fileRemoveConfirm(sid, std::move(title), std::move(content), showCheckbox, checked,
                                          std::move(onCheck));
  std::optional<bool> answer = co_await asked;
  co_return answer;
}

// Removes a folder that holds no more files. History entries that contain its path go first, so
// that goBack does not lead into it.
QCoro::Task<void> FileController::sendRemoveEmptyDir(QString path, int actId) {
  history.erase(std::remove_if(history.begin(), history.end(), [&](const QString& h) { return h.contains(path); }),
                history.end());
  emit historyChanged();
  if (auto b = bind(ctx_)) {
    const QUuid sid = sessionId();
    auto sent = (*b)->sessionRemoveAllEmptyDirs(sid, actId, path, !isLocal);
    co_await sent;
  }
}

QCoro::Task<void> FileController::removeAction(EntryList items, bool itemsAreLocal) {
  // Reset once for the whole action and not per item, so a tick lasts through all selected items
  // and ends with them.
  _removeForAll = false;
  if (itemsAreLocal != isLocal) {
    qWarning().noquote() << "Failed to removeFile, wrong files";
    co_return;
  }
  QPointer<FileController> self(this);
  for (const auto& item : items) {
    Entry entry = *item;
    auto step = removeEntry(std::move(entry));
    // Items are handled one after another, so only one question is open at a time.
    co_await step;
    if (!self) co_return;
  }
  // One refresh after the last item, not waited for; it is not reached if the controller went
  // away.
  [[maybe_unused]] auto refreshed = refresh();
}

// Removes file i of n and waits for the job's result. After the last file of a folder it removes
// the folder itself.
QCoro::Task<void> FileController::removeOneFile(int jobId, QString path, int i, int n, bool isDirectory,
                                                QString dirPath) {
  QPointer<FileController> self(this);
  auto b = bind(ctx_);
  if (!b) co_return;
  const QUuid sid = sessionId();
  // Listening before the request: its result may come during the request's own wait.
  auto listening = jobController.jobResultListener.start(jobId);
  auto sent = (*b)->sessionRemoveFile(sid, jobId, path, i, !isLocal);
  co_await sent;
  auto result = co_await listening;
  if (!self) co_return;
  if (!result) {
    qWarning().noquote() << "remove error: " + result.error();
    co_return;
  }
  // The result names the file by its index, so with n = 3 only "2" marks the last one. Earlier
  // files must leave the folder alone, as it still holds others.
  if (isDirectory && eventText(result->record, "file_num") == QString::number(n - 1)) {
    auto removed = sendRemoveEmptyDir(dirPath, jobId);
    co_await removed;
  }
}

QCoro::Task<void> FileController::removeEntry(Entry entry) {
  QPointer<FileController> self(this);
  const int actId = nextActId();
  // Drives are passed over without a question or a message.
  if (entry.isDrive()) co_return;
  const bool isDirectory = entry.isDirectory();
  QString title;
  std::vector<QString> files;
  if (!isDirectory) {
    title = translate(ctx_, QStringLiteral("Are you sure you want to delete this file?"));
    files.push_back(entry.path);
  } else {
    title = translate(ctx_, QStringLiteral("Not an empty directory"));
    SessionPrompts* prompts = dialogManager();
    if (prompts) prompts->showLoading(translate(ctx_, QStringLiteral("Waiting")), {});
    // A folder is listed with all its contents before anything is asked, as the questions count
    // its files. This uses its own action id; the delete job gets another one further down.
    auto fetched = fileFetcher.fetchDirectoryRecursiveToRemove(actId, entry.path, isLocal);
    auto listing = co_await fetched;
    if (!self) co_return;
    // Asked for again because the prompts may have changed during the wait. The loading sign is
    // taken down on success and on error alike.
    prompts = dialogManager();
    if (!listing) {
      if (prompts) {
        prompts->dismissAll();
        prompts->messageBox(sessionId(), {.type = QStringLiteral("custom-error-nook-nocancel-hasclose"),
                                          .title = translate(ctx_, QStringLiteral("Error")),
                                          .text = listing.error(),
                                          .link = QString()});
      } else {
        qWarning().noquote() << "removeAction error msgbox failed: " + listing.error();
      }
      co_return;
    }
    // A listing that names no path is taken to be the folder that was asked for.
    if (listing->path.isEmpty()) listing->path = entry.path;
    listing->format(options.isWindows);
    if (prompts) prompts->dismissAll();
    for (const auto& e : listing->entries) files.push_back(e->path);
  }
  const int n = static_cast<int>(files.size());
  // The loop below would not run for a folder without files, so this case asks once, without the
  // box, and removes the folder directly.
  if (isDirectory && n == 0) {
    const int id = jobController.addDeleteDirJob(entry, !isLocal, 0);
    auto asked = showRemoveDialog(translate(ctx_, QStringLiteral("Are you sure you want to delete this empty directory?")),
                                  entry.name, false);
    auto answer = co_await asked;
    if (!self) co_return;
    if (answer == true) {
      auto removed = sendRemoveEmptyDir(entry.path, id);
      co_await removed;
    } else {
      // The job was added before the question, so a no has to close it or it would stay open.
      jobController.updateJobStatus(id, std::nullopt, JobState::done);
    }
    co_return;
  }
  const int id = isDirectory ? jobController.addDeleteDirJob(entry, !isLocal, n)
                             : jobController.addDeleteFileJob(entry, !isLocal);
  // The index i is also the file number given to the core and to the job, so the order of files
  // must not change while this runs.
  for (int i = 0; i < n; ++i) {
    QString stepTitle = title;
    // Counted from 1 for the reader: the first of three shows (1/3). A single file gets no
    // counter.
    if (n >= 2) stepTitle += QStringLiteral(" (%1/%2)").arg(i + 1).arg(n);
    QString content = isDirectory ? (translate(ctx_, QStringLiteral("Are you sure you want to delete the file of this directory?")) +
                                     QStringLiteral("\n\n") + files[static_cast<size_t>(i)]).trimmed()
                                  : files[static_cast<size_t>(i)];
    auto asked = showRemoveDialog(std::move(stepTitle), std::move(content), isDirectory);
    auto answer = co_await asked;
    if (!self) co_return;
    if (answer == true) {
      auto step = removeOneFile(id, files[static_cast<size_t>(i)], i, n, isDirectory, entry.path);
      co_await step;
      if (!self) co_return;
    } else {
      // A declined file is only reported to the job by its index; nothing is sent to the core for
      // it.
      jobController.updateJobStatus(id, i);
    }
    // Read after the answer, since the box may have been ticked in the dialog just closed. With a
    // no, the tick covers all files left: the job is marked done at n.
    if (_removeForAll) {
      if (answer != true) {
        jobController.updateJobStatus(id, n, JobState::done);
        co_return;
      }
      // With a yes the rest goes without questions: ticked at i = 1 of 5, files 2, 3 and 4 follow.
      // Each is waited for, so the last one comes last and takes the folder with it.
      for (int j = i + 1; j < n; ++j) {
        auto step = removeOneFile(id, files[static_cast<size_t>(j)], j, n, isDirectory, entry.path);
        co_await step;
        if (!self) co_return;
      }
      co_return;
    }
  }
}

}  // namespace ui
