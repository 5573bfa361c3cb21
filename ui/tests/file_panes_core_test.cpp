// The two panes of a file-transfer session against the core's simulated peer:
// real trees in the temporary HOME on this side, the peer's sandbox on the
// other; sends, removals and the stored pane folders.

#include <QDirIterator>

#include "app_test_support.h"
#include "file_jobs_support.h"
#include "models/ffi_model.h"
#include "models/file_prompts.h"
#include "models/peer_info.h"

namespace {

using app_test::calls_of;
using file_jobs_test::FileJobsFixture;
using file_jobs_test::launch;
using file_jobs_test::read_file;
using file_jobs_test::write_file;
using namespace std::chrono_literals;

// The answers of the removal dialogs, in order: OK, Cancel, or taken down.
struct RemoveAnswer {
  // An empty decision is handed back unchanged, the same result PanePrompts gives once its script
  // has run out.
  std::optional<bool> decision;
  // When set, the dialog reports a ticked box before it returns its decision.
  bool tick = false;
};

// Queue and log are held by reference, so a test can fill removes_ after connect() has handed this
// object to the session and can read removeAsked_ afterwards. The containers therefore have to
// outlive this object.
class PanePrompts : public file_jobs_test::ScriptedPrompts, public ui::FilePrompts {
 public:
  PanePrompts(std::deque<file_jobs_test::Answer>& answers, std::vector<QString>& asked,
              std::deque<RemoveAnswer>& removes, std::vector<QString>& removeAsked)
      : ScriptedPrompts(answers, asked), removes_(removes), removeAsked_(removeAsked) {}
  QCoro::Task<std::optional<bool>> fileRemoveConfirm(const QUuid&, QString title, QString content, bool showCheckbox,
                                                      bool, std::function<void(bool)> onCheck) override {
    // Logged before the queue is looked at, so a question without a scripted answer still counts.
    // Title T and content C with a checkbox are stored as "T|C|box".
    removeAsked_.push_back(title + "|" + content + (showCheckbox ? "|box" : ""));
    // front() on an empty deque is undefined, so an exhausted script answers like a dialog that
    // was taken down.
    if (removes_.empty()) co_return std::nullopt;
    // Copied, because pop_front() destroys the element that front() refers to.
    RemoveAnswer a = removes_.front();
    removes_.pop_front();
    // The tick has to arrive before the coroutine returns, so that the caller already knows it
    // when it acts on the decision.
    if (a.tick) onCheck(true);
    co_return a.decision;
  }
  QCoro::Task<std::optional<QString>> fileRename(const QUuid&, QString, QString,
                                                 std::function<std::optional<QString>(const QString&)>) override {
    // Every rename question ends without a name and leaves no entry in the logs.
    co_return std::nullopt;
  }

 private:
  std::deque<RemoveAnswer>& removes_;
  std::vector<QString>& removeAsked_;
};

// Collects folders only, hidden ones included, as paths relative to root. Files are left out, so a
// test can compare the folder tree by itself.
QStringList dirsBelow(const QString& root) {
  QStringList out;
  QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) out << QDir(root).relativeFilePath(it.next());
  // QDirIterator promises no order; sorting lets the result be compared with a literal list.
  out.sort();
  return out;
}

// Gives each test its own local folder and a session whose dialogs answer from a script. The
// helpers launch a task and then poll for its effect, since results reach the panes some time
// after the call.
class FilePanesCoreTest : public FileJobsFixture {
 protected:
  void SetUp() override {
    FileJobsFixture::SetUp();
    // The core hands out a reference to its settings, so assigning defaults stops changes from an
    // earlier test in the same process from carrying over.
    corvalis_core::test::file_transfer_settings() = corvalis_core::FileTransferSettings{};
    // The folder is named after the running test, so that tests sharing one HOME do not see each
    // other's files.
    home_ = QDir::homePath() + "/" +
            QString::fromStdString(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers of an earlier run would show up in listings and folder comparisons, so the folder
    // is removed before it is made again.
    QDir(home_).removeRecursively();
    QDir().mkpath(home_);
  }
  // The waits below have limits in real seconds for work done by the core and the file system, so
  // these tests run without the fake clock.
  bool fakeClock() const override { return false; }

  // Starts a file-transfer session, installs the scripted dialogs and waits for the peer's
  // information. It does not wait for the listings; callers use panesReady() or poll for a path
  // themselves.
  ui::FFI& connect(const QString& peer) {
    auto& ffi = started(peer, ui::SessionStartArgs{.isFileTransfer = true});
    ffi.setPrompts(std::make_unique<PanePrompts>(answers_, asked_, removes_, removeAsked_));
    // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions that
    // return void.
    EXPECT_TRUE(info_received(ffi));
    return ffi;
  }
  // canonicalPath() resolves links, so paths can be compared as text. It yields an empty string
  // for a folder that does not exist, so the sandbox has to be there already, even when this runs
  // ahead of connect().
  static QString sandbox(const std::string& peer) {
    return QDir(QString::fromStdString(corvalis_core::test::file_sandbox(peer).string())).canonicalPath();
  }
  static ui::FileController& local(ui::FFI& ffi) { return ffi.fileModel().localController(); }
  static ui::FileController& remote(ui::FFI& ffi) { return ffi.fileModel().remoteController(); }
  static ui::JobController& jobs(ui::FFI& ffi) { return ffi.fileModel().jobController(); }

  // Both panes show a folder once the model is ready.
  bool panesReady(ui::FFI& ffi) {
    return crv_test::run_until(
        [&] { return !local(ffi).directory.path.isEmpty() && !remote(ffi).directory.path.isEmpty(); }, 10s);
  }
  // An open that a later one (a finished job's refresh) overtakes ends before the pane shows
  // the folder, as `shown` (a Windows peer's form of the path where it differs).
  bool open(ui::FileController& pane, const QString& path, const QString& shown = {}) {
    // The result sits in an optional that stays empty until the task ends. The && chain below
    // therefore waits first, reads the bool second and polls the pane's path last.
    auto opened = launch(pane.openDirectory(path));
    const QString expected = shown.isEmpty() ? path : shown;
    return crv_test::run_until([&] { return opened->has_value(); }, 10s) && **opened &&
           crv_test::run_until([&] { return pane.directory.path == expected; }, 10s);
  }
  // Searches the listing the pane holds now, by exact name. The result is null when there is no
  // such entry, so callers assert it before use.
  ui::EntryPtr entryNamed(ui::FileController& pane, const QString& name) {
    for (const auto& e : pane.directory.entries) {
      if (e->name == name) return e;
    }
    return nullptr;
  }
  bool allJobsEnded(ui::FFI& ffi) {
    return crv_test::run_until(
        [&] {
          // An error counts as an end too, so a true result does not mean success; tests check
          // states or files afterwards.
          for (const auto& j : jobs(ffi).jobTable) {
            if (j.state != ui::JobState::done && j.state != ui::JobState::error) return false;
          }
          // An empty table is not taken as finished, otherwise a wait begun before the first row
          // appears would succeed at once.
          return !jobs(ffi).jobTable.empty();
        },
        20s);
  }
  template <class T>
  bool finished(const std::shared_ptr<std::optional<T>>& task, std::chrono::milliseconds limit = 20s) {
    // Tells only that the task has returned within the limit, not what it returned.
    return crv_test::run_until([&] { return task->has_value(); }, limit);
  }

  QString home_;
  // Consumed from the front, one answer per question; a test fills it before it launches the
  // removal.
  std::deque<RemoveAnswer> removes_;
  std::vector<QString> removeAsked_;
};

TEST_F(FilePanesCoreTest, PanesOpenHomeThenTheFolderStoredAtClose) {
  const QString peer = "ftpanes";
  const QString box = sandbox(peer.toStdString());
  QDir().mkpath(box + "/inner");
  QDir().mkpath(home_ + "/mine");
  {
    auto& ffi = connect(peer);
    ASSERT_TRUE(panesReady(ffi));
    // The expected home is asked from the bridge, so the check does not rest on how the path is
    // spelled elsewhere in the test.
    auto home = launch(bridge().mainGetHomeDir());
    ASSERT_TRUE(finished(home));
    EXPECT_EQ(local(ffi).directory.path, home->value().value());
    EXPECT_EQ(local(ffi).homePath(), home->value().value());
    // Both sides are made canonical, since the pane may show the sandbox through a link.
    EXPECT_EQ(QDir(remote(ffi).directory.path).canonicalPath(), box);
    EXPECT_EQ(QDir(remote(ffi).homePath()).canonicalPath(), box);
    EXPECT_FALSE(remote(ffi).options.isWindows);

    ASSERT_TRUE(open(local(ffi), home_ + "/mine"));
    ASSERT_TRUE(open(remote(ffi), box + "/inner"));
    // Switched on the local side only, so the checks after reconnecting also show that the two
    // sides are stored separately.
    local(ffi).toggleShowHidden();
    // The model is closed first and the session only after that task has ended, because the
    // folders to restore are taken from panes that closing empties.
    auto closed = launch(ffi.fileModel().close());
    ASSERT_TRUE(finished(closed));
    // Closing clears the panes.
    EXPECT_TRUE(local(ffi).directory.path.isEmpty());
    EXPECT_TRUE(remote(ffi).options.home.isEmpty());
    auto ended = launch(ffi.close());
    ASSERT_TRUE(finished(ended));
  }
  auto& again = connect(peer);
  // Waits for the stored folder itself rather than panesReady(), which would accept any non-empty
  // path.
  ASSERT_TRUE(crv_test::run_until([&] { return local(again).directory.path == home_ + "/mine"; }, 10s));
  ASSERT_TRUE(crv_test::run_until([&] { return remote(again).directory.path.endsWith("/inner"); }, 10s));
  EXPECT_TRUE(local(again).options.showHidden);
  EXPECT_FALSE(remote(again).options.showHidden);
}

TEST_F(FilePanesCoreTest, AnUploadReCreatesEmptyFoldersWhereTheSendStartedEvenAfterNavigatingAway) {
  const QString peer = "ftup";
  const QString box = sandbox(peer.toStdString());
  // SetUp() clears home_ only, so a folder from an earlier run has to be removed from the sandbox
  // here.
  QDir(box + "/dest").removeRecursively();
  QDir().mkpath(box + "/dest");
  write_file(home_ + "/src/a/one.txt", "one");
  // e1 and e2/sub hold no file, so sending files alone would never create them on the other side;
  // a/one.txt covers the ordinary case.
  QDir().mkpath(home_ + "/src/e1");
  QDir().mkpath(home_ + "/src/e2/sub");
  QDir().mkpath(home_ + "/elsewhere");
  auto& ffi = connect(peer);
  ASSERT_TRUE(panesReady(ffi));
  ASSERT_TRUE(open(local(ffi), home_));
  ASSERT_TRUE(open(remote(ffi), box + "/dest"));
  auto src = entryNamed(local(ffi), "src");
  ASSERT_TRUE(src);

  // The target is read from the remote pane at the moment of the call. The flag is true for sends
  // from the local pane and false for sends from the remote one.
  auto sent = launch(local(ffi).sendFiles({src}, true, remote(ffi).directoryData()));
  // The pane moves on before the empty folders were read.
  [[maybe_unused]] auto moved = launch(local(ffi).openDirectory(home_ + "/elsewhere"));
  ASSERT_TRUE(finished(sent));
  EXPECT_TRUE(sent->value().has_value());
  ASSERT_TRUE(allJobsEnded(ffi));
  // Ended jobs say nothing about folders without files, so the deepest of them is waited for
  // separately.
  ASSERT_TRUE(crv_test::run_until([&] { return QDir(box + "/dest/src/e2/sub").exists(); }, 10s));
  // The whole tree is compared, so a missing empty folder fails the test as much as one taken from
  // the folder the pane moved to.
  EXPECT_EQ(dirsBelow(box + "/dest"), (QStringList{"src", "src/a", "src/e1", "src/e2", "src/e2/sub"}));
  EXPECT_EQ(read_file(box + "/dest/src/a/one.txt"), "one");
  EXPECT_FALSE(QDir(box + "/elsewhere").exists());
}

// Send pressed before the other pane shows a folder sends nothing: the job had no target and
// failed with "Invalid path", its file name taken for a place.
TEST_F(FilePanesCoreTest, ASendBeforeTheOtherPaneShowsAFolderSendsNothing) {
  write_file(home_ + "/early.bin", "early");
  auto& ffi = connect("ftearly");
  ASSERT_TRUE(panesReady(ffi));
  ASSERT_TRUE(open(local(ffi), home_));
  auto early = entryNamed(local(ffi), "early.bin");
  ASSERT_TRUE(early);
  ui::DirectoryData unshown = remote(ffi).directoryData();
  ASSERT_TRUE(unshown.directory);
  // The pane already shows a folder at this point, so the earlier state is made by hand: the
  // directory object is present and its path is empty.
  unshown.directory->path.clear();
  auto sent = launch(local(ffi).sendFiles({early}, true, unshown));
  ASSERT_TRUE(finished(sent));
  EXPECT_TRUE(calls_of("wire_session_send_files").empty());
  EXPECT_TRUE(local(ffi).jobController.jobTable.empty()) << "no job row that can only fail";
  // Once the folder shows, the same send goes there.
  const QString box = sandbox("ftearly");
  QDir().mkpath(box + "/dest");
  ASSERT_TRUE(open(remote(ffi), box + "/dest"));
  auto again = launch(local(ffi).sendFiles({early}, true, remote(ffi).directoryData()));
  ASSERT_TRUE(finished(again));
  // The log covers the whole test, so a single call also confirms that the first attempt added
  // none.
  EXPECT_EQ(calls_of("wire_session_send_files").size(), 1u);
}

TEST_F(FilePanesCoreTest, ARefreshWhileAFolderOpensLeavesThePaneOnThatFolder) {
  QDir().mkpath(home_ + "/next");
  auto& ffi = connect("ftrefresh");
  ASSERT_TRUE(panesReady(ffi));
  ASSERT_TRUE(open(local(ffi), home_));
  // Nothing is awaited between this call and the refresh, so both are under way together.
  auto opened = launch(local(ffi).openDirectory(home_ + "/next"));
  // A finished job refreshes the pane while the folder is still being read.
  auto refreshed = launch(local(ffi).refresh());
  ASSERT_TRUE(finished(opened));
  ASSERT_TRUE(finished(refreshed));
  EXPECT_TRUE(**opened);
  // Compared as std::string, which gtest prints as readable text when the check fails.
  EXPECT_EQ(local(ffi).directory.path.toStdString(), (home_ + "/next").toStdString());
}

// Downloads re-create empty folders only from peers of 1.3.3 and later.
TEST_F(FilePanesCoreTest, ADownloadReCreatesEmptyFoldersFromNewerPeersOnly) {
  struct Case {
    const char* version;
    QStringList dirs;
  };
  // Writing a/one.txt creates "tree" and "tree/a" for either version; only the three folders
  // without files depend on it. The versions differ in the last digit, which pins the boundary.
  const Case cases[] = {
      {"1.3.3", {"tree", "tree/a", "tree/e1", "tree/e2", "tree/e2/sub"}},
      {"1.3.2", {"tree", "tree/a"}},
  };
  const QString peer = "ftdown";
  const QString box = sandbox(peer.toStdString());
  QDir(box + "/tree").removeRecursively();
  write_file(box + "/tree/a/one.txt", "one");
  QDir().mkpath(box + "/tree/e1");
  QDir().mkpath(box + "/tree/e2/sub");
  auto& ffi = connect(peer);
  ASSERT_TRUE(panesReady(ffi));
  ASSERT_TRUE(open(remote(ffi), box));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // Both cases run in one session, so each gets its own target and the first download cannot
    // satisfy the second check.
    const QString target = home_ + "/" + c.version;
    QDir().mkpath(target);
    ASSERT_TRUE(open(local(ffi), target));
    // Set after connecting, as the peer's information has arrived by then and would otherwise
    // supply the version.
    ffi.ffiModel().peerInfo().version = c.version;
    auto tree = entryNamed(remote(ffi), "tree");
    ASSERT_TRUE(tree);
    // Ended rows of the previous case would make allJobsEnded() return true before this download
    // has begun.
    jobs(ffi).jobTable.clear();
    auto sent = launch(remote(ffi).sendFiles({tree}, false, local(ffi).directoryData()));
    ASSERT_TRUE(finished(sent));
    ASSERT_TRUE(allJobsEnded(ffi));
    ASSERT_TRUE(crv_test::run_until([&] { return dirsBelow(target) == c.dirs; }, 5s)) << dirsBelow(target).join(",").toStdString();
    EXPECT_EQ(read_file(target + "/tree/a/one.txt"), "one");
  }
}

TEST_F(FilePanesCoreTest, ANameThatIsNoLocalNameGetsAnErrorRowAndTheOtherEntryIsSent) {
  const QString peer = "ftnames";
  const QString box = sandbox(peer.toStdString());
  write_file(box + "/good.txt", "good");
  auto& ffi = connect(peer);
  ASSERT_TRUE(panesReady(ffi));
  ASSERT_TRUE(open(local(ffi), home_));
  // Built by hand, since no file on a posix system can have a slash in its name and a listing of
  // the sandbox could not supply it.
  auto bad = std::make_shared<ui::Entry>(ui::Entry{.entryType = 4, .name = "a/b", .path = box + "/a/b"});
  auto good = std::make_shared<ui::Entry>(ui::Entry{.entryType = 4, .name = "good.txt", .path = box + "/good.txt"});
  auto sent = launch(remote(ffi).sendFiles({bad, good}, false, local(ffi).directoryData()));
  ASSERT_TRUE(finished(sent));
  // Both rows exist once the send returns, in the order of the entries: the refused one at 0, the
  // other at 1.
  ASSERT_EQ(jobs(ffi).jobTable.size(), 2u);
  EXPECT_EQ(jobs(ffi).jobTable[0].state, ui::JobState::error);
  EXPECT_EQ(jobs(ffi).jobTable[0].err, "Invalid file name: a/b");
  ASSERT_TRUE(allJobsEnded(ffi));
  EXPECT_EQ(jobs(ffi).jobTable[1].state, ui::JobState::done);
  EXPECT_EQ(read_file(home_ + "/good.txt"), "good");
  // Only the good one reached the core.
  EXPECT_EQ(calls_of("wire_session_send_files").size(), 1u);
}

TEST_F(FilePanesCoreTest, RemovingAFolderOfThreeWithForAllAsksOnceAndRemovesTheTree) {
  const QString peer = "ftrm";
  const QString box = sandbox(peer.toStdString());
  QDir(box + "/rm").removeRecursively();
  for (const char* n : {"1.txt", "2.txt", "3.txt"}) write_file(box + "/rm/" + n, n);
  auto& ffi = connect(peer);
  ASSERT_TRUE(panesReady(ffi));
  ASSERT_TRUE(open(remote(ffi), box));
  auto rm = entryNamed(remote(ffi), "rm");
  ASSERT_TRUE(rm);
  // One answer only: OK with the box ticked. A second question would find the queue empty but
  // would still be logged, and the count below would be 2.
  removes_ = {{true, true}};
  auto removed = launch(remote(ffi).removeAction({rm}, false));
  ASSERT_TRUE(finished(removed));
  ASSERT_EQ(removeAsked_.size(), 1u);
  // The bar ends the title, so this fixes the whole title: first of three files.
  EXPECT_TRUE(removeAsked_[0].startsWith("Not an empty directory (1/3)|")) << removeAsked_[0].toStdString();
  EXPECT_TRUE(removeAsked_[0].endsWith("|box"));
  // The finished task does not prove that the folder is gone on the peer's side, so the file
  // system is polled.
  ASSERT_TRUE(crv_test::run_until([&] { return !QDir(box + "/rm").exists(); }, 10s));
  // The removal has one row for the folder, although the core is called once for each of its three
  // files.
  ASSERT_EQ(jobs(ffi).jobTable.size(), 1u);
  EXPECT_EQ(jobs(ffi).jobTable[0].type, ui::JobType::deleteDir);
  EXPECT_EQ(calls_of("wire_session_remove_file").size(), 3u);
}

TEST_F(FilePanesCoreTest, ADeclinedFileKeepsItsFolderAndADriveGetsNoRow) {
  const QString peer = "ftkeep";
  const QString box = sandbox(peer.toStdString());
  QDir(box + "/keep").removeRecursively();
  write_file(box + "/keep/only.txt", "only");
  auto& ffi = connect(peer);
  ASSERT_TRUE(panesReady(ffi));
  ASSERT_TRUE(open(remote(ffi), box));
  auto keep = entryNamed(remote(ffi), "keep");
  ASSERT_TRUE(keep);
  auto drive = std::make_shared<ui::Entry>(ui::Entry{.entryType = 3, .name = "C:", .path = "C:"});
  // Cancel without the tick, so the refusal applies to the one file that is asked about.
  removes_ = {{false, false}};
  auto removed = launch(remote(ffi).removeAction({drive, keep}, false));
  ASSERT_TRUE(finished(removed));
  // One question for two entries: the drive is passed over without asking.
  ASSERT_EQ(removeAsked_.size(), 1u);
  ASSERT_EQ(jobs(ffi).jobTable.size(), 1u);
  EXPECT_EQ(jobs(ffi).jobTable[0].type, ui::JobType::deleteDir);
  EXPECT_EQ(jobs(ffi).jobTable[0].fileNum, 0);
  // Neither the file nor its folder may reach the core, since a folder that keeps a file must
  // stay.
  EXPECT_TRUE(calls_of("wire_session_remove_file").empty());
  EXPECT_TRUE(calls_of("wire_session_remove_all_empty_dirs").empty());
  EXPECT_EQ(read_file(box + "/keep/only.txt"), "only");
}

TEST_F(FilePanesCoreTest, AWindowsPeerShowsItsDrivesAtTheRootAndNoDriveIsSelected) {
  auto& ffi = connect("ftwindows");
  ASSERT_TRUE(panesReady(ffi));
  EXPECT_TRUE(remote(ffi).options.isWindows);
  EXPECT_EQ(remote(ffi).directory.path, "C:\\Users\\user");
  remote(ffi).goToParentDirectory();
  ASSERT_TRUE(crv_test::run_until([&] { return remote(ffi).directory.path == "C:\\Users"; }, 10s));
  ASSERT_TRUE(open(remote(ffi), "C:\\"));
  remote(ffi).goToParentDirectory();
  // On a Windows peer "/" stands for the level above the drives, and its entries are the drives
  // themselves.
  ASSERT_TRUE(crv_test::run_until([&] { return remote(ffi).directory.path == "/"; }, 10s));
  QStringList drives;
  for (const auto& e : remote(ffi).directory.entries) {
    EXPECT_TRUE(e->isDrive());
    drives << e->name;
  }
  EXPECT_EQ(drives, (QStringList{"C:", "D:"}));
  // A path bar segment "/D:" opens the drive's root.
  ASSERT_TRUE(open(remote(ffi), "/D:", "D:\\"));
}

}  // namespace
