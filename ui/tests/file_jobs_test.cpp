// The directory fetcher, the job list and the overwrite questions of a
// file-transfer session, with its events fed to the model as the dispatcher
// does and the core's calls read from its call record.

#include "file_jobs_support.h"

#include "base/value_helpers.h"

namespace {

using file_jobs_test::Answer;
using file_jobs_test::FileJobsFixture;
using file_jobs_test::launch;
using session_test::calls_of;
using namespace std::chrono_literals;

// Replaces the fetcher's plain remote read with one that only notes the request, so a listing
// arrives exactly when a test calls answer(). Recursive and empty-directory reads do not pass
// through this hook; the tests find them in the core's call record.
class FileFetcherTest : public FileJobsFixture {
 protected:
  void SetUp() override {
    FileJobsFixture::SetUp();
    ffi_ = &idle();
    // Reports success at once without delivering a listing, which leaves the fetch pending. The
    // "+hidden" suffix lets requests_ show the flag as well as the path.
    fetcher().setReadRemoteDir([this](QUuid, QString path, bool hidden) -> QCoro::Task<std::expected<void, QString>> {
      requests_.push_back(path + (hidden ? "+hidden" : ""));
      co_return {};
    });
  }
  ui::FileModel& model() { return ffi_->fileModel(); }
  ui::FileFetcher& fetcher() { return model().fileFetcher(); }
  // Id 0 goes with a plain read, which is matched by its path; a recursive read is matched by the
  // id its caller chose.
  void answer(const QString& path, int id = 0, const QString& isLocal = "false") {
    model().receiveFileDir(evt({{"value", listing(path, id)}, {"is_local", isLocal}}));
  }

  // The events are drained after the wait so that work the replies leave on the event loop has run
  // before the test looks at its tasks.
  static void replies_handled() {
    corvalis_core::test::wait_for_replies();
    crv_test::drain_events(50ms);
  }

  ui::FFI* ffi_ = nullptr;
  QStringList requests_;
};

// Both calls come before any answer, so the second joins the first. A QCoro task runs up to its
// first suspension when it is called, which is why requests_ can be checked straight after
// launch().
TEST_F(FileFetcherTest, CallersOfOnePathShareOneRequestAndOneListing) {
  auto a = launch(fetcher().fetchDirectory("/srv/x", false, false));
  auto b = launch(fetcher().fetchDirectory("/srv/x", false, false));
  EXPECT_EQ(requests_, QStringList{"/srv/x"});
  answer("/srv/x");
  ASSERT_TRUE(a->has_value() && b->has_value());
  // Three layers are peeled here: the shared pointer, the optional that is filled when the task
  // ends, and the expected that holds a listing or an error text.
  EXPECT_EQ((**a)->path, "/srv/x");
  EXPECT_EQ((**b)->path, "/srv/x");
  EXPECT_FALSE(fetcher().hasPendingRemoteRead("/srv/x"));
}

// A read with the other hidden flag cannot share the pending listing, yet it is not sent alongside
// it either: the listing event carries only a path, so two open reads of one path could not be
// told apart.
TEST_F(FileFetcherTest, TheOtherHiddenFlagWaitsForTheReadUnderWayThenAsksAgain) {
  auto plain = launch(fetcher().fetchDirectory("/srv/x", false, false));
  auto hidden = launch(fetcher().fetchDirectory("/srv/x", false, true));
  EXPECT_EQ(requests_, QStringList{"/srv/x"});
  // Ends the plain read only. The waiter wakes within this call and sends its own request, which
  // the second answer then completes.
  answer("/srv/x");
  EXPECT_TRUE(plain->has_value());
  EXPECT_FALSE(hidden->has_value());
  EXPECT_EQ(requests_, (QStringList{"/srv/x", "/srv/x+hidden"}));
  answer("/srv/x");
  ASSERT_TRUE(hidden->has_value());
  EXPECT_TRUE(hidden->value().has_value());

  // Renewed session while waiting: the waiter gives up instead of asking again.
  auto first = launch(fetcher().fetchDirectory("/srv/y", false, false));
  auto second = launch(fetcher().fetchDirectory("/srv/y", false, true));
  // Ends the read under way and the one waiting behind it, both with an error.
  fetcher().beginRemoteSession();
  ASSERT_TRUE(first->has_value() && second->has_value());
  EXPECT_EQ((*second)->error(), "Remote directory read cancelled because the session changed");
  // The end of the first read must not be taken as the waiter's turn, or an old request would go
  // out in the new session.
  EXPECT_EQ(requests_.count("/srv/y+hidden"), 0);
}

TEST_F(FileFetcherTest, AHomeRequestTakesAnUnaskedListingOnlyWhenItIsAlone) {
  // An empty path asks for the peer's home, whose real path is not known beforehand. A listing for
  // a path nobody named can therefore be the answer, here "/home/peer".
  auto home = launch(fetcher().fetchDirectory("", false, false));
  answer("/home/peer");
  ASSERT_TRUE(home->has_value());
  EXPECT_EQ((*home)->value().path, "/home/peer");

  // With a second read pending the same listing is ambiguous. It is given to neither, and both
  // reads run into their timeout.
  auto home2 = launch(fetcher().fetchDirectory("", false, false));
  auto other = launch(fetcher().fetchDirectory("/srv/a", false, false));
  answer("/home/peer");
  EXPECT_FALSE(home2->has_value());
  // The limit is 30 s: nothing has ended at 29999 ms, and one more millisecond reaches 30000. Both
  // reads began at the same clock time, so they expire together.
  clock_->advance(29999ms);
  EXPECT_FALSE(home2->has_value());
  clock_->advance(1ms);
  ASSERT_TRUE(home2->has_value() && other->has_value());
  EXPECT_EQ((*home2)->error(), "Failed to read dir, timeout");
  EXPECT_EQ((*other)->error(), "Failed to read dir, timeout");
}

TEST_F(FileFetcherTest, AReadErrorFailsTheOnlyPendingReadAndNeverGuessesAmongTwo) {
  auto one = launch(fetcher().fetchDirectory("/srv/a", false, false));
  // A read error with id 0 names no path. It can be assigned only because exactly one read is
  // pending.
  model().handleJobError(evt({{"id", "0"}, {"err", "No such folder"}, {"file_num", "0"}}));
  ASSERT_TRUE(one->has_value());
  EXPECT_EQ((*one)->error(), "No such folder");

  // The failed read of /srv/a is no longer pending, so this call opens a new one; with /srv/b
  // there are now two that the error could belong to.
  auto a = launch(fetcher().fetchDirectory("/srv/a", false, false));
  auto b = launch(fetcher().fetchDirectory("/srv/b", false, false));
  model().handleJobError(evt({{"id", "0"}, {"file_num", "0"}}));
  EXPECT_FALSE(a->has_value());
  EXPECT_FALSE(b->has_value());
  // A local listing, or one without its value, completes nothing either.
  answer("/srv/a", 0, "true");
  model().receiveFileDir(evt({{"is_local", "false"}}));
  EXPECT_FALSE(a->has_value());
}

TEST_F(FileFetcherTest, RecursiveListingsEndByTheirIdTheirErrorOrTwoSeconds) {
  // The three reads differ in how they end: 7 by its listing, 8 by an error and 9 by the timeout.
  auto seven = launch(fetcher().fetchDirectoryRecursiveToRemove(7, "/srv/old", false));
  auto eight = launch(fetcher().fetchDirectoryRecursiveToRemove(8, "/srv/older", false));
  auto nine = launch(fetcher().fetchDirectoryRecursiveToRemove(9, "/srv/oldest", false));
  // The answers may come in before the requests have returned.
  answer("/srv/old", 7);
  // The event has no "err" field, so the read fails with the stand-by text "Unknown error".
  model().handleJobError(evt({{"id", "8"}, {"file_num", "0"}}));
  // The requests reach the core asynchronously. Waiting for all three and then for their replies
  // shows that a late reply does not disturb the reads that were answered early.
  ASSERT_TRUE(crv_test::run_until([&] { return calls_of("wire_session_read_dir_to_remove_recursive").size() == 3; }));
  replies_handled();
  ASSERT_TRUE(seven->has_value() && eight->has_value());
  EXPECT_EQ((*seven)->value().id, 7);
  EXPECT_EQ((*eight)->error(), "Unknown error");
  // A new connection leaves the removal listing running.
  fetcher().beginRemoteSession();
  // The clock has not moved since the reads began, so this stops one millisecond short of the
  // two-second limit and the next step reaches it exactly.
  clock_->advance(1999ms);
  EXPECT_FALSE(nine->has_value());
  clock_->advance(1ms);
  ASSERT_TRUE(nine->has_value());
  EXPECT_EQ((*nine)->error(), "Failed to read dir, timeout");
}

TEST_F(FileFetcherTest, EmptyDirectoryReadsTimeOutAfterTwoSecondsAndDocumentsPathsEndWithTheSession) {
  auto plain = launch(fetcher().readEmptyDirs("/srv/up", false, false));
  // A path under /@corvalis/tree/ is still pending after the two seconds that end /srv/up; here it
  // takes a session change to end it.
  auto docs = launch(fetcher().readEmptyDirs("/@corvalis/tree/primary/Download", false, false));
  auto answered = launch(fetcher().readEmptyDirs("/srv/answered", false, false));
  // Answered before its request has returned.
  model().receiveEmptyDirs(evt({{"value", R"({"path":"/srv/answered","empty_dirs":[)" + listing("/srv/answered/e") + "]}"},
                                {"is_local", "false"}}));
  // All three requests must be out and answered by the core before the clock moves, so that the
  // fake time passes while the reads are really waiting.
  ASSERT_TRUE(crv_test::run_until([&] { return calls_of("wire_session_read_remote_empty_dirs_recursive_sync").size() == 3; }));
  replies_handled();
  ASSERT_TRUE(answered->has_value());
  ASSERT_TRUE((*answered)->has_value());
  EXPECT_EQ((*answered)->value().at(0).path, "/srv/answered/e");
  // An answer nobody waits for changes nothing.
  model().receiveEmptyDirs(evt({{"value", R"({"path":"/srv/none","empty_dirs":[]})"}, {"is_local", "false"}}));

  // One millisecond short of the limit, as for the recursive listings; the next step ends /srv/up
  // and leaves the tree path waiting.
  clock_->advance(1999ms);
  EXPECT_FALSE(plain->has_value());
  clock_->advance(1ms);
  ASSERT_TRUE(plain->has_value());
  EXPECT_EQ((*plain)->error(), "Failed to read empty dirs, timeout");
  EXPECT_FALSE(docs->has_value());
  // Unlike a recursive removal listing, which survives a new session, this read is cancelled by
  // it.
  fetcher().beginRemoteSession();
  ASSERT_TRUE(docs->has_value());
  EXPECT_EQ((*docs)->error(), "Remote directory read cancelled because the session changed");
}

// --- Jobs

class JobsTest : public FileJobsFixture {
 protected:
  void SetUp() override {
    FileJobsFixture::SetUp();
    ffi_ = &idle();
  }
  ui::JobController& jobs() { return ffi_->fileModel().jobController(); }
  // Looks the row up anew on each call, so no reference is kept while jobs are added. A negative
  // index would turn into a huge size_t, on which at() throws instead of reading outside the
  // table.
  ui::JobProgress& job(int id) { return jobs().jobTable.at(static_cast<size_t>(jobs().getJob(id))); }
  int transfer(int64_t size, bool download = false) {
    return jobs().addTransferJob(ui::Entry{.entryType = 4, .name = "f", .path = "/src/f", .size = size,
                                           .modifiedTime = 0}, download);
  }
  QString status(int id) { return job(id).getStatus(ctx()); }
  // Without a removal step to wait for, the handler ends at once.
  bool jobDone(nlohmann::json e) {
    auto r = launch(jobs().jobDone(std::move(e)));
    EXPECT_TRUE(r->has_value());
    // The expectation above does not leave the function when it fails, so value_or keeps the
    // result defined even if the handler is still suspended.
    return r->value_or(false);
  }

  ui::FFI* ffi_ = nullptr;
};

class JobFigures : public JobsTest {};

TEST_F(JobsTest, JobIdsComeFromTheCoreAndEventsBecomeStatusLines) {
  const int a = transfer(5 << 20);
  const int b = transfer(5 << 20);
  EXPECT_GT(a, 0);
  // Ids come from one running counter, so two jobs made in a row get neighbouring numbers.
  EXPECT_EQ(b, a + 1);

  struct Row {
    const char* name;
    ui::JobState state;
    const char* expected;
  };
  const Row rows[] = {
      {"in progress", ui::JobState::inProgress, "3/10 files, 1.00 MB / 5.00 MB"},
      {"paused", ui::JobState::paused, "3/10 files, 5.00 MB"},
      {"done", ui::JobState::done, "Finished, 10/10 files, 5.00 MB"},
      {"error", ui::JobState::error, "Error, 3/10 files, 5.00 MB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // fileNum counts from 0, so a reported file 2 reads as the third of ten. A done job shows
    // 10/10 whatever its file number, and only the job in progress shows the finished size.
    ui::JobProgress p{.type = ui::JobType::transfer, .state = row.state, .reported = true, .fileNum = 2,
                      .finishedSize = 1 << 20, .totalSize = 5 << 20, .numEntries = 10};
    EXPECT_EQ(p.getStatus(ctx()), row.expected);
  }
  // A folder removal has no comma after its leading word, unlike a transfer.
  ui::JobProgress removal{.type = ui::JobType::deleteDir, .state = ui::JobState::done, .reported = true,
                          .fileNum = 2, .totalSize = 5 << 20, .numEntries = 10};
  EXPECT_EQ(removal.getStatus(ctx()), "Finished 10/10 files, 5.00 MB");
  // The reported file would count as 1, but the count is capped at the number of entries, here 0.
  // Sizes of zero are left out.
  ui::JobProgress empty{.type = ui::JobType::transfer, .state = ui::JobState::inProgress, .reported = true};
  EXPECT_EQ(empty.getStatus(ctx()), "0/0 files");

  // The two events fill different fields of one row: file 4 and 3145728 bytes (3 MB) here, 9
  // entries and 6291456 bytes (6 MB) from the folder event. Together they give file 5 of 9 and
  // 3/6, or 50%. The total also arrives as a floating-point number and is accepted.
  jobs().tryUpdateJobProgress(evt({{"id", QString::number(a)}, {"file_num", "4"}, {"speed", "2048"},
                                   {"finished_size", "3145728"}}));
  jobs().updateFolderFiles(evt({{"info", QStringLiteral(R"({"id":%1,"num_entries":9,"total_size":6291456.0})").arg(a)}}));
  EXPECT_EQ(status(a), "5/9 files, 3.00 MB / 6.00 MB");
  EXPECT_EQ(job(a).percentText(), "50%");
}

// The fields are stored one after the other: file number and speed are already in the row when
// "abc" fails to parse. The row is then not marked as reported and no refresh is counted, so the
// half-read event stays invisible to the pane.
TEST_F(JobsTest, AMalformedProgressKeepsWhatWasReadAndRefreshesNothing) {
  const int id = transfer(100);
  const auto before = jobs().refreshCount();
  jobs().tryUpdateJobProgress(evt({{"id", QString::number(id)}, {"file_num", "4"}, {"speed", "100"},
                                   {"finished_size", "abc"}}));
  EXPECT_EQ(job(id).fileNum, 4);
  EXPECT_EQ(job(id).speed, 100);
  EXPECT_EQ(job(id).finishedSize, 0);
  EXPECT_FALSE(job(id).reported);
  EXPECT_EQ(jobs().refreshCount(), before);
  // An unknown id is ignored; a missing one too.
  jobs().tryUpdateJobProgress(evt({{"id", "999"}, {"file_num", "1"}, {"speed", "1"}, {"finished_size", "1"}}));
  EXPECT_EQ(jobs().refreshCount(), before);
}

TEST_F(JobsTest, DoneAndErrorReportsPerKindOfJob) {
  const ui::Entry folder{.entryType = 0, .name = "d", .path = "/src/d", .size = 0, .modifiedTime = 0};
  // Five entries are numbered 0 to 4, so the job is done only when file 4 is reported.
  const int dir = jobs().addDeleteDirJob(folder, true, 5);
  bool refresh = false;
  // File 3 is the fourth of five: it is noted, and no refresh is asked for yet.
  refresh = jobDone(evt({{"id", QString::number(dir)}, {"file_num", "3"}}));
  EXPECT_FALSE(refresh);
  EXPECT_EQ(job(dir).fileNum, 3);
  // A stale report: asks for a refresh and changes nothing.
  refresh = jobDone(evt({{"id", QString::number(dir)}, {"file_num", "1"}}));
  EXPECT_TRUE(refresh);
  EXPECT_EQ(job(dir).fileNum, 3);
  EXPECT_EQ(job(dir).state, ui::JobState::none);
  refresh = jobDone(evt({{"id", QString::number(dir)}, {"file_num", "4"}}));
  EXPECT_TRUE(refresh);
  EXPECT_EQ(job(dir).state, ui::JobState::done);

  const int skipped = transfer(2048);
  // "skipped" arrives as an error but counts as a normal end: the state becomes done and the
  // finished size is raised to the full 2048.
  jobs().jobError(evt({{"id", QString::number(skipped)}, {"err", "skipped"}, {"file_num", "0"}}));
  EXPECT_EQ(job(skipped).state, ui::JobState::done);
  EXPECT_EQ(job(skipped).finishedSize, 2048);
  EXPECT_TRUE(status(skipped).startsWith("Skipped")) << status(skipped).toStdString();

  // A download that failed stays failed whatever comes after.
  const int download = transfer(10, true);
  // The later end report must not turn a failed download into a finished one. An upload behaves
  // differently: there a later end does make the job done.
  jobs().jobError(evt({{"id", QString::number(download)}, {"err", "Disk full"}, {"file_num", "0"}}));
  refresh = jobDone(evt({{"id", QString::number(download)}, {"file_num", "0"}, {"speed", "1"}}));
  EXPECT_EQ(job(download).state, ui::JobState::error);
  EXPECT_EQ(job(download).err, "Disk full");
}

// The row texts at 0, at each edge and at the end, with sizes that are no round figure.
TEST_F(JobFigures, PercentIsTheRoundedShareAndZeroWithoutATotal) {
  struct Row {
    int64_t finished, total;
    const char* expected;
  };
  // 1000/3001 is 33.3% and 2001/3001 is 66.7%. 2985/3001 is 99.47% and rounds down, while
  // 2986/3001 is 99.5002% and already shows 100%. The share is not capped, so 4501/3001 gives
  // 150%. A total of 0 gives 0% rather than a division by zero.
  for (const Row& row : {Row{0, 0, "0%"}, Row{700, 0, "0%"}, Row{0, 1, "0%"}, Row{1, 1, "100%"},
                         Row{0, 3001, "0%"}, Row{1000, 3001, "33%"}, Row{2001, 3001, "67%"},
                         Row{2985, 3001, "99%"}, Row{2986, 3001, "100%"}, Row{4501, 3001, "150%"}}) {
    SCOPED_TRACE(std::to_string(row.finished) + "/" + std::to_string(row.total));
    ui::JobProgress p{.finishedSize = row.finished, .totalSize = row.total};
    EXPECT_EQ(p.percentText(), row.expected);
  }
}

TEST_F(JobFigures, StatusLinesCountFilesFromReportsAndLeaveOutEmptyPieces) {
  using ui::JobState;
  using ui::JobType;
  struct Row {
    const char* name;
    JobType type;
    JobState state;
    // Tells whether fileNum is the index of a file the core has named, which adds one to the
    // count, or just the starting value, which is shown as it stands.
    bool reported;
    int fileNum;
    int64_t finished, total;
    int entries;
    const char* err;
    const char* expected;
  };
  // A tenth and a half of 1048576 is about 157286, so the size lands on 3.15 MB and tests the two
  // decimals.
  const int64_t mb3 = 3 * 1024 * 1024 + 157286, kb = 1536;  // 3.15 MB, 1.50 KB
  // The line is put together from a leading word, the file count and the sizes. The count is
  // capped: file 7 of 7 would read as 8 and shows 7/7. With nothing finished yet, a job in
  // progress leaves out its total too, while a waiting one shows it. An err of "cancel" or
  // "skipped" replaces the usual word, and a file removal shows nothing but its word.
  const Row rows[] = {
      {"not reported counts the file number", JobType::transfer, JobState::inProgress, false, 2, kb, mb3, 7, "",
       "2/7 files, 1.50 KB / 3.15 MB"},
      {"reported counts one more", JobType::transfer, JobState::inProgress, true, 2, kb, mb3, 7, "",
       "3/7 files, 1.50 KB / 3.15 MB"},
      {"the last file", JobType::transfer, JobState::inProgress, true, 6, kb, mb3, 7, "",
       "7/7 files, 1.50 KB / 3.15 MB"},
      {"past the last file", JobType::transfer, JobState::inProgress, true, 7, kb, mb3, 7, "",
       "7/7 files, 1.50 KB / 3.15 MB"},
      {"nothing finished yet", JobType::transfer, JobState::inProgress, true, 0, 0, mb3, 7, "", "1/7 files"},
      {"no total", JobType::transfer, JobState::inProgress, true, 0, kb, 0, 7, "", "1/7 files"},
      {"waiting", JobType::transfer, JobState::none, false, 0, 0, mb3, 7, "", "0/7 files, 3.15 MB"},
      {"paused without a total", JobType::transfer, JobState::paused, true, 1, kb, 0, 7, "", "2/7 files"},
      {"cancelled", JobType::transfer, JobState::done, true, 2, kb, mb3, 7, "cancel", "Cancel, 7/7 files, 3.15 MB"},
      {"skipped", JobType::transfer, JobState::done, true, 2, kb, mb3, 7, "skipped",
       "Skipped, 7/7 files, 3.15 MB"},
      {"failed", JobType::transfer, JobState::error, true, 2, kb, mb3, 7, "Disk full", "Error, 3/7 files, 3.15 MB"},
      {"removing a folder", JobType::deleteDir, JobState::none, true, 2, 0, mb3, 7, "", "3/7 files, 3.15 MB"},
      {"removing a folder failed", JobType::deleteDir, JobState::error, true, 2, 0, mb3, 7, "x",
       "Error 3/7 files, 3.15 MB"},
      {"removed an empty folder", JobType::deleteDir, JobState::done, true, 0, 0, 0, 0, "", "Finished 0/0 files"},
      {"removing a file", JobType::deleteFile, JobState::none, false, 0, 0, kb, 1, "", "Waiting"},
      {"removing a file cancelled", JobType::deleteFile, JobState::error, true, 0, 0, kb, 1, "cancel", "Cancel"},
      {"removed a file", JobType::deleteFile, JobState::done, true, 0, 0, kb, 1, "", "Finished"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ui::JobProgress p{.type = row.type, .state = row.state, .reported = row.reported, .fileNum = row.fileNum,
                      .finishedSize = row.finished, .totalSize = row.total, .numEntries = row.entries,
                      .err = QString::fromUtf8(row.err)};
    EXPECT_EQ(p.getStatus(ctx()), QString::fromUtf8(row.expected));
    // getStatus changes the job: the cancelled row starts with 1536 bytes finished and holds the
    // whole total after the call. Reading the status of a done job is therefore not free of
    // effects.
    if (row.state == JobState::done) EXPECT_EQ(p.finishedSize, row.total) << "a done job counts as whole";
  }
}

TEST_F(JobFigures, EachReportMovesAJobToItsNextState) {
  // Stopped by the pane: an error unless a state is given, the file only when given.
  const int removal = jobs().addDeleteFileJob(ui::Entry{.entryType = 4, .name = "f", .path = "/r/f", .size = 9,
                                                        .modifiedTime = 0}, true);
  EXPECT_EQ(job(removal).state, ui::JobState::none);
  job(removal).fileNum = 4;
  // With neither a file nor a state, the job becomes an error with the text "cancel", keeps file 4
  // and is marked as reported.
  jobs().updateJobStatus(removal, std::nullopt, std::nullopt);
  EXPECT_EQ(job(removal).state, ui::JobState::error);
  EXPECT_EQ(job(removal).err, "cancel");
  EXPECT_EQ(job(removal).fileNum, 4);
  EXPECT_TRUE(job(removal).reported);
  jobs().updateJobStatus(removal, 6, ui::JobState::done);
  EXPECT_EQ(job(removal).state, ui::JobState::done);
  EXPECT_EQ(job(removal).fileNum, 6);

  // A transfer's end takes its file and speed; without a file both go back to 0.
  const int a = transfer(3001);
  jobs().tryUpdateJobProgress(evt({{"id", QString::number(a)}, {"file_num", "5"}, {"speed", "77.5"},
                                   {"finished_size", "1200"}}));
  EXPECT_EQ(job(a).fileNum, 5);
  EXPECT_EQ(job(a).speed, 77.5);
  EXPECT_EQ(job(a).finishedSize, 1200);
  EXPECT_EQ(job(a).state, ui::JobState::inProgress) << "progress leaves the state";
  // "fast" is no number, so the speed becomes 0, but the file number of the same event is still
  // taken.
  EXPECT_TRUE(jobDone(evt({{"id", QString::number(a)}, {"file_num", "8"}, {"speed", "fast"}})));
  EXPECT_EQ(job(a).state, ui::JobState::done);
  EXPECT_EQ(job(a).fileNum, 8);
  EXPECT_EQ(job(a).speed, 0);
  const int b = transfer(3001);
  jobs().tryUpdateJobProgress(evt({{"id", QString::number(b)}, {"file_num", "5"}, {"speed", "9"},
                                   {"finished_size", "10"}}));
  // The event does carry a readable speed of 9, yet it is dropped along with the missing file
  // number.
  EXPECT_TRUE(jobDone(evt({{"id", QString::number(b)}, {"speed", "9"}})));
  EXPECT_EQ(job(b).fileNum, 0);
  EXPECT_EQ(job(b).speed, 0);

  // An upload that failed is done by a later end; its error names the file it stopped at.
  const int up = transfer(3001, false);
  // A real error leaves the finished size alone, unlike "skipped", which raises it to the total.
  jobs().jobError(evt({{"id", QString::number(up)}, {"err", "Broken pipe"}, {"file_num", "3"}}));
  EXPECT_EQ(job(up).state, ui::JobState::error);
  EXPECT_EQ(job(up).fileNum, 3);
  EXPECT_EQ(job(up).finishedSize, 0);
  jobDone(evt({{"id", QString::number(up)}, {"file_num", "4"}, {"speed", "1"}}));
  EXPECT_EQ(job(up).state, ui::JobState::done);

  // A folder removal counts 0 for a file number that is no text, and is done at its last entry.
  const int dir = jobs().addDeleteDirJob(ui::Entry{.entryType = 0, .name = "d", .path = "/r/d", .size = 0,
                                                   .modifiedTime = 0}, true, 1);
  // Built without evt(), which turns every value into text. The bare number 3 is not read, so the
  // file counts as 0, and that is the last entry of a folder with one.
  EXPECT_TRUE(jobDone(nlohmann::json{{"id", std::to_string(dir)}, {"file_num", 3}}));
  EXPECT_EQ(job(dir).fileNum, 0);
  EXPECT_EQ(job(dir).state, ui::JobState::done);

  // Resume takes a paused job back to in progress; an unknown id changes nothing.
  job(a).state = ui::JobState::paused;
  // The state was set to paused by hand, since job a had already ended above.
  jobs().resumeJob(a);
  EXPECT_EQ(job(a).state, ui::JobState::inProgress);
  // The refresh count shows that neither call touched the table or asked the pane to redraw.
  const auto before = jobs().refreshCount();
  jobs().resumeJob(a + 1000);
  jobs().updateJobStatus(a + 1000, 1, ui::JobState::done);
  EXPECT_EQ(jobs().refreshCount(), before);

  // The folder's count and total, the total cut to a whole byte.
  jobs().updateFolderFiles(
      evt({{"info", QStringLiteral(R"({"id":%1,"num_entries":13,"total_size":7340032.9})").arg(b)}}));
  EXPECT_EQ(job(b).numEntries, 13);
  // 7340032.9 loses its fraction and is not rounded up to 7340033.
  EXPECT_EQ(job(b).totalSize, 7340032);
  // Without a total the field goes back to 0; the earlier 7340032 is not kept.
  jobs().updateFolderFiles(evt({{"info", QStringLiteral(R"({"id":%1,"num_entries":2})").arg(b)}}));
  EXPECT_EQ(job(b).numEntries, 2);
  EXPECT_EQ(job(b).totalSize, 0);
}

TEST_F(JobsTest, ARemovalStepWaitsForItsOwnJobAndTimesOutAfterFiveSeconds) {
  const ui::Entry file{.entryType = 4, .name = "x", .path = "/src/x", .size = 1, .modifiedTime = 0};
  const int mine = jobs().addDeleteFileJob(file, false);
  const int other = jobs().addDeleteFileJob(file, false);
  // Stays pending until jobDone reports the same id or the time runs out.
  auto step = launch(jobs().jobResultListener.start(mine));
  // A second wait while the first is open is refused at once with an error, so the first one keeps
  // its place.
  auto again = launch(jobs().jobResultListener.start(mine));
  ASSERT_TRUE(again->has_value());
  EXPECT_EQ((*again)->error(), "Already start listen");

  bool refresh = false;
  // The end of another job refreshes the pane as usual and leaves the waiting step alone.
  refresh = jobDone(evt({{"id", QString::number(other)}}));
  EXPECT_TRUE(refresh);
  EXPECT_FALSE(step->has_value());
  refresh = jobDone(evt({{"id", QString::number(mine)}}));
  // The step's own pane refreshes once the removal ends.
  EXPECT_FALSE(refresh);
  ASSERT_TRUE(step->has_value());
  // The step receives the event itself, so its caller can read further fields from the record.
  EXPECT_EQ(ui::eventText((*step)->value().record, "id"), QString::number(mine));

  // The end of this job was reported before the wait began and is not replayed, so the wait runs
  // out. That it starts at all shows that the listener is free again after the first step.
  auto late = launch(jobs().jobResultListener.start(other));
  clock_->advance(4999ms);
  EXPECT_FALSE(late->has_value());
  clock_->advance(1ms);
  ASSERT_TRUE(late->has_value());
  EXPECT_EQ((*late)->error(), "Time out");
}

TEST_F(JobsTest, ALastJobIsOfferedPausedOrResumedAtOnce) {
  const QString sid = ffi_->sessionId().toString(QUuid::WithoutBraces);
  const auto rows = jobs().jobTable.size();
  // There is no id in this record, so the job gets a new row and waits in paused state, even
  // though auto_start is true.
  ASSERT_TRUE(session_test::run_task(jobs().loadLastJob(evt(
      {{"value", R"({"remote":"/srv/big","to":"/home/me/big","show_hidden":true,"file_num":3,"is_remote":true,"auto_start":true})"}}))));
  ASSERT_EQ(jobs().jobTable.size(), rows + 1);
  const ui::JobProgress& paused = jobs().jobTable.back();
  EXPECT_EQ(paused.state, ui::JobState::paused);
  EXPECT_EQ(paused.jobName, "/srv/big");
  EXPECT_EQ(paused.fileNum, 3);
  // Questions from a job in no batch are dropped, so the restored job needs a batch of its own for
  // its overwrite dialogs.
  EXPECT_TRUE(jobs().hasTransferConflictJob(paused.id));
  auto added = calls_of("wire_session_add_job");
  ASSERT_EQ(added.size(), 1u);
  // The arguments are the session, the job, the source, the destination, the file number and two
  // flags. For a download the source is the remote path.
  EXPECT_EQ(added[0].args, nlohmann::json::parse(QStringLiteral(R"(["%1",%2,"/srv/big","/home/me/big",3,true,true])")
                                                     .arg(sid).arg(paused.id).toStdString()));
  EXPECT_TRUE(calls_of("wire_session_resume_job").empty());

  // An upload with its earlier id resumes at once, without a row.
  ASSERT_TRUE(session_test::run_task(jobs().loadLastJob(evt(
      {{"value", R"({"remote":"/srv/in","to":"/home/me/up","show_hidden":false,"file_num":0,"is_remote":false,"auto_start":true,"id":12})"}}))));
  EXPECT_EQ(jobs().jobTable.size(), rows + 1);
  added = calls_of("wire_session_add_job");
  ASSERT_EQ(added.size(), 2u);
  // The id from the record is used again instead of a new one, since the job is already known by
  // it.
  EXPECT_EQ(added[1].args[1], 12);
  // For an upload the two ends change places: the record's "to" is the local source and its
  // "remote" the destination.
  EXPECT_EQ(added[1].args[2], "/home/me/up");
  EXPECT_EQ(added[1].args[3], "/srv/in");
  auto resumed = calls_of("wire_session_resume_job");
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0].args[1], 12);
  // Its progress finds no row and is ignored.
  const auto before = jobs().refreshCount();
  jobs().tryUpdateJobProgress(evt({{"id", "12"}, {"file_num", "0"}, {"speed", "1"}, {"finished_size", "1"}}));
  EXPECT_EQ(jobs().refreshCount(), before);
}

TEST_F(JobsTest, TheOneWayTipShowsAtMostOnceInThreeSeconds) {
  // Counts only boxes with this type and text, so other messages cannot falsify the number.
  struct Boxes : ui::SessionPrompts {
    int* count;
    explicit Boxes(int* c) : count(c) {}
    void messageBox(const QUuid&, MessageBox box) override {
      if (box.type == "custom-nocancel" && box.text == "one-way-file-transfer-tip") ++*count;
    }
  };
  int boxes = 0;
  ffi_->setPrompts(std::make_unique<Boxes>(&boxes));
  const auto tip = [&](int id) {
    jobs().jobError(evt({{"id", QString::number(id)}, {"err", "one-way-file-transfer-tip"}, {"file_num", "0"}}));
  };
  tip(transfer(1));
  EXPECT_EQ(boxes, 0);  // no sooner than 3 s after the controller was made
  // Just past the three seconds, so the first of the two tips that follow is shown; the second
  // comes at the same clock time and is held back.
  clock_->advance(3001ms);
  tip(transfer(1));
  tip(transfer(1));
  EXPECT_EQ(boxes, 1);
  // A job cancelled from the overwrite dialog stays quiet.
  clock_->advance(3001ms);
  const int cancelled = transfer(1);
  // Cancelling works on the batch that holds the job, so the job has to be registered first. As
  // the three seconds have passed again, only the cancellation can be what keeps the tip away.
  jobs().registerTransferConflictBatch({cancelled});
  ASSERT_TRUE(session_test::run_task(jobs().cancelTransferConflictBatch(cancelled)));
  tip(cancelled);
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(job(cancelled).display(ctx()), "Cancel");
}

// --- Overwrite questions

class OverwriteTest : public FileJobsFixture {
 protected:
  void SetUp() override {
    FileJobsFixture::SetUp();
    ffi_ = &idle();
    // Kept without braces, the form in which the session id stands in the core's recorded calls.
    sid_ = ffi_->sessionId().toString(QUuid::WithoutBraces).toStdString();
  }
  ui::FileModel& model() { return ffi_->fileModel(); }
  ui::JobController& jobs() { return model().jobController(); }
  // The ready step starts the questions' loop at once; its folder reads then
  // wait on the test's clock and need not end here.
  void ready() { [[maybe_unused]] auto started = model().onReady(); }
  std::vector<int> send(int count) {
    std::vector<int> ids;
    for (int i = 0; i < count; ++i) {
      ids.push_back(jobs().addTransferJob(ui::Entry{.entryType = 4, .name = "f", .path = QStringLiteral("/l/f%1").arg(i),
                                                    .size = 10, .modifiedTime = 0},
                                          false));
    }
    // Jobs registered together form one batch: a remembered answer or a cancel applies to all of
    // them and to no other send.
    jobs().registerTransferConflictBatch(ids);
    return ids;
  }
  // Only queues the question. The read path carries the job id, so the text of a dialog tells
  // which job it was about.
  void ask(int id, int fileNum = 0) {
    model().postOverrideFileConfirm(evt({{"id", QString::number(id)}, {"read_path", QStringLiteral("/r/f%1").arg(id)},
                                         {"is_identical", "false"}, {"file_num", QString::number(fileNum)},
                                         {"is_upload", "true"}}));
  }
  // (job, needOverride, remember) of every answer the core got.
  std::vector<std::tuple<int, bool, bool>> answers() {
    // Argument 1 is the job, 3 the overwrite decision and 4 the remember flag; argument 2 is not
    // looked at.
    std::vector<std::tuple<int, bool, bool>> out;
    for (const auto& c : calls_of("wire_session_set_confirm_override_file")) {
      EXPECT_EQ(c.args[0], sid_);
      out.emplace_back(c.args[1].get<int>(), c.args[3].get<bool>(), c.args[4].get<bool>());
    }
    return out;
  }
  // Waits for enough answers and an empty queue, then runs the event loop for another 250 ms so
  // that a surplus answer or dialog would still show up in the checks that follow. The comma
  // expression makes that last part true whatever the drain returns.
  bool settled(std::size_t answered) {
    return crv_test::run_until([&] { return answers().size() >= answered && model().evtLoop().pending() == 0; }) &&
           (crv_test::drain_events(250ms), true);
  }

  ui::FFI* ffi_ = nullptr;
  std::string sid_;
};

TEST_F(OverwriteTest, ThreeConflictsOfOneSend) {
  struct Row {
    const char* name;
    // Holds one entry for each dialog expected. A further dialog would be answered with Skip, and
    // asked_ would give it away.
    std::deque<Answer> script;
    std::size_t dialogs;
    bool overwrite;
    bool remember;
  };
  const Row rows[] = {
      {"skip for all", {{std::nullopt, true}}, 1, false, true},
      {"overwrite for all", {{true, true}}, 1, true, true},
      {"no box ticked", {{true, false}, {true, false}, {true, false}}, 3, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one session, so the call record, the dialogs and the script are cleared;
    // without that the counts would add up from row to row.
    corvalis_core::test::clear_recorded_calls();
    asked_.clear();
    answers_ = row.script;
    const auto ids = send(3);
    // In the first row the questions pile up before the loop starts; in later rows the loop is
    // already running.
    for (int id : ids) ask(id);
    ready();
    ASSERT_TRUE(settled(3));
    EXPECT_EQ(asked_.size(), row.dialogs);
    EXPECT_EQ(asked_.at(0), "Overwrite:/r/f" + QString::number(ids[0]));
    const auto got = answers();
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      // Answers come in the order of the questions. With the box ticked, the two jobs that had no
      // dialog also carry the remember flag.
      EXPECT_EQ(got[i], std::make_tuple(ids[i], row.overwrite, row.remember));
    }
    // The jobs end: the batch is forgotten with its decision.
    for (int id : ids) jobs().jobError(evt({{"id", QString::number(id)}, {"err", "x"}}));
    // A decision left over here could answer the questions of the next row's batch without a
    // dialog.
    EXPECT_FALSE(jobs().rememberedConflictBatchId().has_value());
  }
}

TEST_F(OverwriteTest, CancelStopsTheWholeBatchAndItsQueuedQuestionsAreIgnored) {
  answers_ = {{false, false}};
  const auto ids = send(3);
  for (int id : ids) ask(id);
  ready();
  // All three jobs are cancelled although only the first one was asked about.
  ASSERT_TRUE(crv_test::run_until([&] { return calls_of("wire_session_cancel_job").size() == 3; }));
  // No answer is expected, so this waits for the queue to empty and then gives a wrong answer time
  // to appear.
  ASSERT_TRUE(settled(0));
  EXPECT_EQ(asked_.size(), 1u);
  EXPECT_TRUE(answers().empty());
  for (int id : ids) {
    const auto& row = jobs().jobTable.at(static_cast<size_t>(jobs().getJob(id)));
    EXPECT_EQ(row.display(ctx()), "Cancel");
  }
}

TEST_F(OverwriteTest, AnotherSendsQuestionInBetweenGetsItsOwnDialog) {
  // A1 Skip with the box ticked; B1 OK without it; A2 and A3 still skip from memory, with the
  // box state of the latest dialog.
  answers_ = {{std::nullopt, true}, {true, false}};
  const auto a = send(3);
  const auto b = send(1);
  // The questions alternate between the sends: two of a, one of b, then the last of a. They are
  // taken up in just this order.
  ask(a[0]);
  ask(a[1]);
  ask(b[0]);
  ask(a[2]);
  ready();
  ASSERT_TRUE(settled(4));
  // One dialog for a[0] and one for b[0]; the decision remembered for the first send does not
  // spill over to the second.
  EXPECT_EQ(asked_.size(), 2u);
  const auto got = answers();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], std::make_tuple(a[0], false, true));
  EXPECT_EQ(got[1], std::make_tuple(a[1], false, true));
  EXPECT_EQ(got[2], std::make_tuple(b[0], true, false));
  // The skip is remembered from a[0], but the remember flag is false because the latest dialog,
  // that of b[0], had no tick.
  EXPECT_EQ(got[3], std::make_tuple(a[2], false, false));
}

TEST_F(OverwriteTest, QuestionsOfInactiveJobsGetNoAnswer) {
  answers_ = {{true, false}};
  const auto ids = send(2);
  const int loose = jobs().addTransferJob(ui::Entry{}, false);
  ask(loose);  // in no batch: dropped at once
  ask(ids[0]);
  ask(ids[1]);
  // The second job ends before its question is taken up.
  jobs().jobError(evt({{"id", QString::number(ids[1])}, {"err", "gone"}}));
  ready();
  // Three questions were posted but only one answer is due: the loose job has no batch and the
  // second job has already failed.
  ASSERT_TRUE(settled(1));
  EXPECT_EQ(asked_.size(), 1u);
  const auto got = answers();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<0>(got[0]), ids[0]);
  // A second readiness (a reconnection) keeps the one loop: a later question is asked once.
  answers_ = {{std::nullopt, false}};
  const auto more = send(1);
  ready();
  ask(more[0]);
  // The call record was not cleared, so this counts the earlier answer plus the new one; the
  // dialogs are counted the same way.
  ASSERT_TRUE(settled(2));
  EXPECT_EQ(asked_.size(), 2u);
}

}  // namespace
