// File transfers against the core's simulated peer: real trees in the
// temporary HOME on this side, the peer's sandbox folder on the other.

#include <QDirIterator>
#include <QRandomGenerator>

#include <map>

#include "file_jobs_support.h"

namespace {

using file_jobs_test::Answer;
using file_jobs_test::FileJobsFixture;
using file_jobs_test::launch;
using file_jobs_test::read_file;
using file_jobs_test::write_file;
using namespace std::chrono_literals;

// Maps each file's path, relative to `root`, to its bytes, so two trees in different places
// compare with one `==`. Folders are not entries, so an empty folder goes unnoticed. A missing
// root gives an empty map, which equals another empty map.
std::map<QString, QByteArray> tree(const QString& root) {
  std::map<QString, QByteArray> out;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    out[QDir(root).relativeFilePath(path)] = read_file(path);
  }
  return out;
}

// A test connects, sends a job, waits for it with `ended` and then reads its row and the files on
// disk. The row shows what the UI was told, the files what really arrived, so most checks look at
// both.
class FileTransferCoreTest : public FileJobsFixture {
 protected:
  void SetUp() override {
    FileJobsFixture::SetUp();
    // These settings are shared by the whole process. Tests shorten the chunk size or the confirm
    // time-out, and without this reset, repeated in TearDown, a changed value would reach the next
    // test.
    corvalis_core::test::file_transfer_settings() = corvalis_core::FileTransferSettings{};
    // A folder named after the running test and emptied first, so neither another test nor an
    // earlier run leaves files that a tree comparison would count.
    home_ = QDir::homePath() + "/" + QString::fromStdString(::testing::UnitTest::GetInstance()->current_test_info()->name());
    QDir(home_).removeRecursively();
    QDir().mkpath(home_);
  }
  void TearDown() override {
    corvalis_core::test::file_transfer_settings() = corvalis_core::FileTransferSettings{};
    FileJobsFixture::TearDown();
  }

  // Tests assign `answers_` after this returns and read `asked_` later, so the prompts have to
  // work on the fixture's own members. The checks here are EXPECT because ASSERT needs a function
  // returning void.
  ui::FFI& connect(const QString& peer) {
    auto& ffi = started(peer, ui::SessionStartArgs{.isFileTransfer = true});
    ffi.setPrompts(std::make_unique<file_jobs_test::ScriptedPrompts>(answers_, asked_));
    EXPECT_TRUE(info_received(ffi));
    return ffi;
  }
  // Symbolic links are resolved so that the result can be compared with the paths the peer
  // reports. `canonicalPath` gives an empty string for a folder that does not exist.
  static QString sandbox(const std::string& peer) {
    return QDir(QString::fromStdString(corvalis_core::test::file_sandbox(peer).string())).canonicalPath();
  }
  static ui::JobController& jobs(ui::FFI& ffi) { return ffi.fileModel().jobController(); }
  // Looks the row up afresh by id and gives null if the job has left the table. The pointer goes
  // into the table itself, so don't keep it while events run or jobs are added.
  static const ui::JobProgress* row(ui::FFI& ffi, int id) {
    const int i = jobs(ffi).getJob(id);
    return i < 0 ? nullptr : &jobs(ffi).jobTable[static_cast<size_t>(i)];
  }
  // Sends `from` to `to` as one job of a batch of its own; returns the job id.
  int send(ui::FFI& ffi, const QString& from, const QString& to, bool download, bool batch = true) {
    const int id = jobs(ffi).addTransferJob(ui::Entry{.entryType = 0, .name = {}, .path = from, .size = 0,
                                                      .modifiedTime = 0},
                                            download);
    // Registered before the send starts, so the batch is known by the time a conflict question
    // comes back. With `batch` false the UI leaves that question unanswered.
    if (batch) jobs(ffi).registerTransferConflictBatch({id});
    launch(bridge().sessionSendFiles(ffi.sessionId(), id, from, to, true, download, true));
    return id;
  }
  // Success and error both count as ended, so callers check the state themselves. False means the
  // limit ran out first.
  bool ended(ui::FFI& ffi, int id, std::chrono::milliseconds limit = 20s) {
    return crv_test::run_until(
        [&] {
          const auto* r = row(ffi, id);
          return r && (r->state == ui::JobState::done || r->state == ui::JobState::error);
        },
        limit);
  }
  QCoro::Task<ui::FileFetcher::Listing> remote(ui::FFI& ffi, const QString& path) {
    return ffi.fileModel().fileFetcher().fetchDirectory(path, false, true);
  }
  // Two layers of result: the outer optional is empty if no answer came within 30 s, the inner one
  // holds either the listing or the peer's error. Check them in that order.
  std::optional<ui::FileFetcher::Listing> await_listing(QCoro::Task<ui::FileFetcher::Listing> task) {
    auto result = launch(std::move(task));
    crv_test::run_until([&] { return result->has_value(); }, 30s);
    return *result;
  }
  // A read error names no path, so it reaches a read only while that read is
  // the one pending: the remote pane's own first read (issued a moment after
  // the session is ready) must have started and ended before a test's.
  std::optional<ui::FileFetcher::Listing> await_only_listing(ui::FFI& ffi, const QString& path) {
    EXPECT_TRUE(crv_test::run_until(
        [&] {
          // Both halves are needed. Just after connecting nothing is pending yet, so the second
          // test alone would pass before the pane's first read was even issued.
          return ffi.fileModel().remoteController().openSeq() > 0 &&
                 !ffi.fileModel().fileFetcher().hasPendingRemoteReads();
        },
        40s));
    // The read is created only here, after the wait. QCoro tasks start running when they are made,
    // so taking a ready-made task as `await_listing` does would issue the read too early.
    auto result = launch(remote(ffi, path));
    crv_test::run_until([&] { return result->has_value(); }, 30s);
    return *result;
  }

  // These tests wait in real time. The view tests on the same base keep the clock they advance by
  // hand.
  bool fakeClock() const override { return false; }

  QString home_;
};

TEST_F(FileTransferCoreTest, TreesCopiedBothWaysArriveByteIdentical) {
  auto& ffi = connect("ftpeer");
  const QString src = home_ + "/src";
  // 716813 bytes: at 64 KiB a chunk that is ten full chunks and a last one of 61453, so the short
  // tail is covered too. Random bytes show up swapped or repeated chunks, which zeros would hide.
  QByteArray big(700 * 1024 + 13, '\0');
  for (auto& c : big) c = static_cast<char>(QRandomGenerator::global()->generate());
  write_file(src + "/a/one.bin", big);
  write_file(src + "/a/b/two.txt", "two");
  write_file(src + "/empty.txt", "");
  write_file(src + "/.hidden", "h");
  corvalis_core::test::file_transfer_settings().chunk_bytes = 64 * 1024;

  const QString up = sandbox("ftpeer") + "/up";
  const int upload = send(ffi, src, up, false);
  ASSERT_TRUE(ended(ffi, upload));
  EXPECT_EQ(row(ffi, upload)->state, ui::JobState::done);
  EXPECT_EQ(row(ffi, upload)->numEntries, 4);
  // Besides `big` there are 3 bytes of "two", 0 of the empty file and 1 of ".hidden", hence the 4.
  // The entry count is also 4 because the folders `a` and `b` are not counted.
  EXPECT_EQ(row(ffi, upload)->totalSize, big.size() + 4);
  EXPECT_EQ(tree(up), tree(src));

  const QString back = home_ + "/back";
  const int download = send(ffi, up, back, true);
  ASSERT_TRUE(ended(ffi, download));
  EXPECT_EQ(row(ffi, download)->state, ui::JobState::done);
  EXPECT_EQ(tree(back), tree(src));
  // Two empty maps would also be equal, so the count proves that something was compared.
  EXPECT_EQ(tree(back).size(), 4u);
}

TEST_F(FileTransferCoreTest, AConflictWaitsForItsAnswerAndOneLeftUnansweredCountsAsSkip) {
  auto& ffi = connect("ftpeer");
  const QString box = sandbox("ftpeer") + "/conflict";
  write_file(box + "/x.txt", "old");
  write_file(home_ + "/x.txt", "new");

  // Answered: the dialog's OK overwrites.
  answers_ = {{true, false}};
  const int asked = send(ffi, home_ + "/x.txt", box + "/x.txt", false);
  ASSERT_TRUE(ended(ffi, asked));
  EXPECT_EQ(row(ffi, asked)->state, ui::JobState::done);
  // ASSERT, since the next line indexes the first question.
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], "Overwrite:" + box + "/x.txt");
  EXPECT_EQ(read_file(box + "/x.txt"), "new");

  // A job outside every batch: the UI leaves the question alone and the peer skips the file.
  corvalis_core::test::file_transfer_settings().confirm_timeout = 300ms;
  write_file(home_ + "/x.txt", "newer");
  // The last argument keeps the job out of any batch. The box still holds "new" from the first
  // half, so there is a conflict again, and the 300 ms limit runs out well within the 20 s that
  // `ended` allows.
  const int unanswered = send(ffi, home_ + "/x.txt", box + "/x.txt", false, false);
  ASSERT_TRUE(ended(ffi, unanswered));
  // A skipped file still ends the job. The raw reason stays in `err`, and `display` turns it into
  // the text for the user.
  EXPECT_EQ(row(ffi, unanswered)->err, "skipped");
  EXPECT_EQ(row(ffi, unanswered)->display(ctx()), "Skipped");
  EXPECT_EQ(read_file(box + "/x.txt"), "new");
  EXPECT_EQ(asked_.size(), 1u);
}

TEST_F(FileTransferCoreTest, ACancelledJobIsOfferedAgainOnTheNextConnectionAndResumesAtItsFile) {
  const QString src = home_ + "/src";
  write_file(src + "/1.txt", "first");
  write_file(src + "/2.txt", "second");
  const QString dest = sandbox("ftpeer-resume") + "/in";
  // Only the second file exists at the destination, so 1.txt goes through without a question and
  // the job stops at 2.txt.
  write_file(dest + "/2.txt", "stale");

  {
    auto& ffi = connect("ftpeer-resume");
    // Not in a batch: the question of 2.txt stays open, holding the job at its second file.
    const int id = send(ffi, src, dest, false, false);
    // Compares the content, as the file may exist before its bytes are there.
    ASSERT_TRUE(crv_test::run_until([&] { return read_file(dest + "/1.txt") == "first"; }, 10s));
    ASSERT_TRUE(crv_test::run_until([&] { return row(ffi, id)->reported && row(ffi, id)->numEntries == 2; }, 10s));
    // 1.txt being complete does not yet mean that the job has moved on to 2.txt; this gives it
    // time to do so before the cancel.
    crv_test::drain_events(200ms);
    ASSERT_TRUE(session_test::run_task(jobs(ffi).cancelJob(id)));
    ASSERT_TRUE(session_test::run_task(ffi.close()));
  }
  auto& again = connect("ftpeer-resume");
  ASSERT_TRUE(crv_test::run_until([&] { return !jobs(again).jobTable.empty(); }, 10s));
  // A copy, so the checks and the later use of its id don't depend on the table staying as it is.
  const ui::JobProgress offered = jobs(again).jobTable.back();
  EXPECT_EQ(offered.state, ui::JobState::paused);
  EXPECT_EQ(offered.jobName, src);
  // Files count from 0: 1.txt is 0 and already done, so the job goes on at 1, which is 2.txt.
  EXPECT_EQ(offered.fileNum, 1);
  EXPECT_FALSE(offered.isRemote);

  answers_ = {{true, false}};
  jobs(again).resumeJob(offered.id);
  ASSERT_TRUE(ended(again, offered.id));
  EXPECT_EQ(row(again, offered.id)->state, ui::JobState::done);
  EXPECT_EQ(read_file(dest + "/2.txt"), "second");
  // One question over both connections: the first run was in no batch, and 1.txt is not sent
  // again.
  EXPECT_EQ(asked_.size(), 1u);
}

TEST_F(FileTransferCoreTest, PathsLeavingTheSandboxAreRefused) {
  auto& ffi = connect("ftpeer");
  const QString box = sandbox("ftpeer");
  const QString outside = home_ + "/outside";
  write_file(outside + "/secret.txt", "secret");
  // The sandbox may still hold the link from an earlier run, and `QFile::link` fails if the name
  // is taken.
  QFile::remove(box + "/out");
  ASSERT_TRUE(QFile::link(outside, box + "/out"));

  auto home = await_listing(remote(ffi, ""));
  ASSERT_TRUE(home && home->has_value());
  EXPECT_EQ((*home)->path, box);

  // Four ways out: an absolute path elsewhere, a step up from the root, a link inside the sandbox
  // that points outside, and a file reached through that link.
  for (const QString& path : {QStringLiteral("/etc"), box + "/../", box + "/out", box + "/out/secret.txt"}) {
    SCOPED_TRACE(path.toStdString());
    auto listing = await_only_listing(ffi, path);
    ASSERT_TRUE(listing.has_value());
    ASSERT_FALSE(listing->has_value());
    EXPECT_TRUE(listing->error().startsWith("Path escapes the shared folder: ")) << listing->error().toStdString();
  }

  write_file(home_ + "/up.txt", "up");
  const int into = send(ffi, home_ + "/up.txt", box + "/out/up.txt", false);
  ASSERT_TRUE(ended(ffi, into));
  EXPECT_EQ(row(ffi, into)->state, ui::JobState::error);
  // Looks in the real folder behind the link, where a write that followed it would have landed.
  EXPECT_FALSE(QFile::exists(outside + "/up.txt"));

  const int from = send(ffi, box + "/out/secret.txt", home_ + "/stolen.txt", true);
  ASSERT_TRUE(ended(ffi, from));
  EXPECT_EQ(row(ffi, from)->state, ui::JobState::error);
  EXPECT_FALSE(QFile::exists(home_ + "/stolen.txt"));
}

TEST_F(FileTransferCoreTest, AWindowsPeerShowsItsDrivesAndKeepsThemInTheSandbox) {
  auto& ffi = connect("ftpeer-windows");
  auto home = await_listing(remote(ffi, ""));
  ASSERT_TRUE(home && home->has_value());
  EXPECT_EQ((*home)->path, "C:\\Users\\user");
  auto drives = await_listing(remote(ffi, "/"));
  ASSERT_TRUE(drives && drives->has_value());
  ASSERT_EQ((*drives)->entries.size(), 2u);
  EXPECT_EQ((*drives)->entries[0]->name, "C:");
  EXPECT_TRUE((*drives)->entries[1]->isDrive());
  // Before the transfer: a finished job has both panes read their folders again.
  auto escape = await_only_listing(ffi, "C:\\Users\\..\\..\\..");
  ASSERT_TRUE(escape) << "no answer";
  // The message is evaluated only when the check fails, which is when there is a listing, so
  // reading its path is valid there.
  EXPECT_FALSE(escape->has_value()) << (*escape)->path.toStdString();

  write_file(home_ + "/w.txt", "windows");
  const int id = send(ffi, home_ + "/w.txt", "D:\\inbox\\w.txt", false);
  ASSERT_TRUE(ended(ffi, id));
  EXPECT_EQ(row(ffi, id)->state, ui::JobState::done);
  // On disk each drive is a folder of the sandbox named by its letter, so D:\inbox\w.txt becomes
  // D/inbox/w.txt.
  EXPECT_EQ(read_file(sandbox("ftpeer-windows") + "/D/inbox/w.txt"), "windows");
}

}  // namespace
