// The incoming file-transfer log: transfer steps merged by job id, sizes, states and speed
// samples, deletions of folders collapsing their files' entries, and the unread counts, fed by
// the core's "cm_file_transfer_log" events.
#include <QLabel>

#include "cm_test_support.h"
#include "log_capture.h"
#include "models/model.h"

using cm_test::client_record;
using cm_test::CmPageFixture;
using cm_test::run_task;
using nlohmann::json;

namespace {

// Feeds scripted core events to the file log model and checks the entries, page cards and unread
// counts that result. SetUp connects two file-transfer clients and shows both tabs, which gives
// each a log and leaves client 1 current. A test builds a job with transfer(), hands it to send(),
// which injects it and runs the event loop until that log is reported as changed, and then reads
// the table back. The order of sends matters: a later transfer step with a known id alters the
// existing entry, while a new id adds one.
class FileLog : public CmPageFixture {
 protected:
  void SetUp() override {
    CmPageFixture::SetUp();
    if (HasFatalFailure()) return;
    open_page();
    connect_client(client_record(1, "111", true, {{"is_file_transfer", true}}));
    connect_client(client_record(2, "222", true, {{"is_file_transfer", true}}));
    // Both logs exist once each tab was shown; the first stays selected.
    tabs().jumpTo(1);
    tabs().jumpTo(0);
    ASSERT_TRUE(crv_test::run_until([&] { return model().currentClientId() == 1 && model().jobTable(2); }));
  }
  ui::CmFileModel& model() { return ffi().cmFileModel(); }
  // Sends one step and waits until it was handled (the log of `connId` changed), or, for an
  // event that changes nothing, until a later marker step reached the log of client 2.
  void send(const std::string& key, const json& record, int64_t connId = 1) {
    // The listener is in place before the event goes out, so an early report is not missed.
    // `connId` has to be the one inside the record: a change of another log leaves `changed` false
    // and the wait below unfulfilled.
    bool changed = false;
    auto c = QObject::connect(&model(), &ui::CmFileModel::tableChanged, [&](int64_t id) { changed = changed || id == connId; });
    ASSERT_TRUE(corvalis_core::test::send_incoming_file_log(key, record));
    ASSERT_TRUE(crv_test::run_until([&] { return changed; }));
    QObject::disconnect(c);
  }
  // There is no table for a connection without a log, so `connId` must name a client that has one.
  const ui::CmFileLog& entry(std::size_t i, int64_t connId = 1) { return model().jobTable(connId)->at(i); }
  std::size_t entries(int64_t connId = 1) { return model().jobTable(connId)->size(); }
  int unread(int64_t connId) {
    for (const auto& c : server().clients()) {
      if (c.id == connId) return c.unreadChatCount->value();
    }
    return -1;
  }
};

// Lays `changes` over one fixed job as a JSON merge patch: a given key replaces the default, the
// other defaults stay. An id of 9 alone thus gives the same file as another job.
json transfer(json changes) {
  json job = {{"connId", 1}, {"id", 7}, {"dataSource", "/home/ann/report.pdf"}, {"isRemote", true}};
  // An empty brace list arrives as null, which a merge patch would put in place of the whole job.
  if (changes.is_object()) job.merge_patch(changes);
  return job;
}

TEST_F(FileLog, TransferStepsMergeByIdAndKeepFinishedWithinTotal) {
  struct Row {
    const char* name;
    json changes;
    ui::JobState state;
    int64_t finished;
    QString shown;
    QString err;
  };
  // The rows are steps of one job and run in this order on the same log. The id is text in the
  // first row and a number in the second, yet both meet in one entry. State follows the bytes: 0
  // is waiting, 40 or 99 of 100 in progress, 100 done, and 150 is cut to 100. The last row follows
  // a finished state, so it also shows that an error replaces it and takes over the lower size,
  // 50.
  const Row rows[] = {
      {"waiting without bytes", {{"id", "7"}, {"totalSize", 100}}, ui::JobState::none, 0, "Waiting", ""},
      {"in progress (the id as a number merges)", {{"id", 7}, {"totalSize", 100}, {"finishedSize", 40}},
       ui::JobState::inProgress, 40, "Transfer file", ""},
      {"one byte short", {{"totalSize", 100}, {"finishedSize", 99}}, ui::JobState::inProgress, 99, "Transfer file", ""},
      {"exactly all", {{"totalSize", 100}, {"finishedSize", 100}}, ui::JobState::done, 100, "Finished", ""},
      {"more than all is clamped", {{"totalSize", 100}, {"finishedSize", 150}}, ui::JobState::done, 100, "Finished", ""},
      {"an error", {{"totalSize", 100}, {"finishedSize", 50}, {"error", "disk full"}}, ui::JobState::error, 50,
       "Error", "disk full"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    send("transfer", transfer(row.changes));
    ASSERT_EQ(entries(), 1u);
    EXPECT_EQ(entry(0).state, row.state);
    EXPECT_EQ(entry(0).finishedSize, row.finished);
    EXPECT_EQ(entry(0).display(ctx()), row.shown);
    EXPECT_EQ(entry(0).err, row.err);
    EXPECT_EQ(entry(0).action, ui::CmFileAction::remoteToLocal);
  }
}

TEST_F(FileLog, AFinishedTransferStaysFinishedWhenALateStepCountsFewerBytes) {
  send("transfer", transfer({{"totalSize", 100}, {"finishedSize", 100}}));
  ASSERT_EQ(entry(0).state, ui::JobState::done);
  send("transfer", transfer({{"totalSize", 100}, {"finishedSize", 60}}));
  ASSERT_EQ(entries(), 1u);
  EXPECT_EQ(entry(0).state, ui::JobState::done);
  EXPECT_EQ(entry(0).display(ctx()), QStringLiteral("Finished"));
}

// Both jobs travel as an array in one event. Neither carries sizes or a done flag: the error text
// "skipped" and the cancel flag are enough to finish them, whereas "disk full" above gives the
// error state.
TEST_F(FileLog, SkippedAndCancelledJobsCountAsFinished) {
  send("transfer", json::array({transfer({{"id", 1}, {"error", "skipped"}}),
                                transfer({{"id", 2}, {"cancel", true}, {"isRemote", false}})}));
  ASSERT_EQ(entries(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(entry(i).state, ui::JobState::done);
    EXPECT_EQ(entry(i).display(ctx()), QStringLiteral("Skipped"));
  }
  EXPECT_EQ(entry(1).action, ui::CmFileAction::localToRemote);
}

TEST_F(FileLog, ATotalOfZeroShowsNeitherTotalNorProgressUntilDone) {
  chat().isConnManager = true;
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> { (void)co_await chat().toggleCMFilePage(); }()));
  // The side page may be built again meanwhile: found afresh each time.
  const auto page = [this] { return engine_->window()->findChild<ui::FileTransferLogPage*>(); };
  ASSERT_TRUE(page());
  // The page shows the log the model calls current once the window settled.
  crv_test::drain_events(std::chrono::milliseconds(50));
  ASSERT_TRUE(model().currentClientId());
  const int64_t shown = *model().currentClientId();
  const auto step = [&](json changes) {
    changes["connId"] = shown;
    send("transfer", transfer(changes), shown);
  };
  // With 0 of 0 bytes the count cannot tell a finished job from one not started, so the job stays
  // waiting until the next step brings the done flag.
  step({{"totalSize", 0}});
  ASSERT_TRUE(crv_test::run_until([&] { return page()->cardTexts().size() == 1; }));
  EXPECT_EQ(page()->cardTexts()[0], (QStringList{"Send", "/home/ann/report.pdf", "Waiting"}));
  step({{"totalSize", 0}, {"done", true}});
  ASSERT_TRUE(crv_test::run_until([&] { return page()->cardTexts()[0].contains("Finished"); }));

  step({{"id", 8}, {"isRemote", false}, {"totalSize", 2048}, {"finishedSize", 1024}});
  ASSERT_TRUE(crv_test::run_until([&] { return page()->cardTexts().size() == 2; }));
  EXPECT_EQ(page()->cardTexts()[1],
            (QStringList{"Receive", "/home/ann/report.pdf", "Total 2.00 KB", "Speed 0.00 B/s", "50%"}));
}

// A speed is the growth of `transferred` since the last sample, and a sample is taken once a full
// second has passed. The first one counts from zero bytes: (600 - 0) / 1 s = 600, as the steps at
// 0 and 999 ms set no new base. The next gives (700 - 600) / 1 s = 100.
TEST_F(FileLog, TheFirstSpeedComesWithTheFirstStepASecondAfterTheLogStarted) {
  send("transfer", transfer({{"totalSize", 1000}, {"finishedSize", 100}, {"transferred", 100}}));
  EXPECT_EQ(entry(0).speed, 0);
  clock_->advance(std::chrono::milliseconds(999));
  send("transfer", transfer({{"totalSize", 1000}, {"finishedSize", 300}, {"transferred", 300}}));
  EXPECT_EQ(entry(0).speed, 0) << "one millisecond short";
  clock_->advance(std::chrono::milliseconds(1));
  send("transfer", transfer({{"totalSize", 1000}, {"finishedSize", 600}, {"transferred", 600}}));
  EXPECT_EQ(entry(0).speed, 600);
  clock_->advance(std::chrono::milliseconds(1000));
  send("transfer", transfer({{"totalSize", 1000}, {"finishedSize", 700}, {"transferred", 700}}));
  EXPECT_EQ(entry(0).speed, 100);
}

TEST_F(FileLog, DeletingAFolderCollapsesTheDeletesBelowItIntoOne) {
  ASSERT_EQ(unread(1), 0);
  // All three deletions carry id 1 and still become three entries, so removals are not merged by
  // id as transfers are. With no side page open, each counts as unread.
  for (const char* path : {"/data/photos/a.jpg", "/data/photos/b.jpg", "/data/photos2/c.jpg"}) {
    send("remove", {{"connId", 1}, {"id", 1}, {"path", path}});
  }
  ASSERT_EQ(unread(1), 3);
  // The two deletions under "/data/photos/" go, the one in photos2 stays, and the folder's own
  // entry is appended. The unread count becomes 3 - 2 + 1 = 2.
  send("remove", {{"connId", 1}, {"id", 2}, {"path", "/data/photos"}, {"dir", true}});
  ASSERT_EQ(entries(), 2u);
  EXPECT_EQ(entry(0).fileName, QStringLiteral("/data/photos2/c.jpg")) << "a sibling with the same beginning stays";
  EXPECT_EQ(entry(1).fileName, QStringLiteral("/data/photos"));
  EXPECT_EQ(entry(1).action, ui::CmFileAction::remove);
  EXPECT_EQ(unread(1), 2) << "lowered by the two collapsed, raised by one";

  send("create_dir", {{"connId", 1}, {"id", 3}, {"path", "/data/new"}});
  send("rename", {{"connId", 1}, {"path", "/data/new"}, {"newName", "old"}});
  EXPECT_EQ(entry(3).fileName, QStringLiteral("/data/new -> old"));
  EXPECT_EQ(entry(3).action, ui::CmFileAction::rename);
  EXPECT_EQ(entry(2).action, ui::CmFileAction::createDir);
  EXPECT_EQ(unread(1), 4);
}

// Each action's label fits its 50-pixel column: one too long for a line breaks between its
// words ("Create Folder" showed as "eate Fold").
TEST_F(FileLog, EachActionsLabelFitsItsColumn) {
  send("create_dir", {{"connId", 1}, {"id", 3}, {"path", "/data/new"}});
  send("rename", {{"connId", 1}, {"path", "/data/new"}, {"newName", "old"}});
  send("remove", {{"connId", 1}, {"id", 4}, {"path", "/data/old"}});
  QList<QLabel*> labels;
  ASSERT_TRUE(crv_test::run_until([&] {
    labels = engine_->window()->findChildren<QLabel*>(QStringLiteral("actionLabel"));
    return labels.size() >= 3;
  }));
  for (QLabel* label : labels) {
    SCOPED_TRACE(label->text().toStdString());
    const QFontMetrics metrics(label->font());
    const int room = label->parentWidget()->width();
    ASSERT_GT(room, 0);
    // A label that fits on one line needs no wrapping. A wider one must wrap, and as lines break
    // between words, each word has to fit the column by itself.
    if (metrics.horizontalAdvance(label->text()) <= room) continue;
    EXPECT_TRUE(label->wordWrap()) << "too wide for one line, and it does not wrap";
    for (const QString& word : label->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
      EXPECT_LE(metrics.horizontalAdvance(word), room) << word.toStdString();
  }
}

TEST_F(FileLog, EntriesCountAsUnreadOnlyWhereTheUserIsNotLooking) {
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> { (void)co_await chat().toggleCMFilePage(); }()));
  ASSERT_TRUE(chat().isShowCMSidePage());
  send("transfer", transfer({}), 1);
  EXPECT_EQ(unread(1), 0) << "the side page shows this log";
  send("transfer", transfer({{"connId", 2}}), 2);
  EXPECT_EQ(unread(2), 1) << "another connection's log";
  send("transfer", transfer({{"connId", 2}, {"finishedSize", 1}, {"totalSize", 2}}), 2);
  EXPECT_EQ(unread(2), 1) << "a step of a listed job is no new entry";

  // The same call closes the page again. The next job needs a new id, because id 7 is already
  // listed for client 1 and would only update its entry.
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> { (void)co_await chat().toggleCMFilePage(); }()));
  send("transfer", transfer({{"id", 9}}), 1);
  EXPECT_EQ(unread(1), 1) << "the side page is closed";
}

TEST_F(FileLog, EventsWithoutAKeyOrForAConnectionWithoutLogChangeNothing) {
  ui_test::LogCapture log;
  // Injected directly, since send() would wait for a change that does not come. The accepted step
  // with id 11 afterwards is the marker: once it is listed, the earlier events have had their
  // turn, and a single entry means they added nothing.
  ASSERT_TRUE(corvalis_core::test::inject_global_event("cm", R"({"name":"cm_file_transfer_log","other":"{}"})"));
  ASSERT_TRUE(corvalis_core::test::send_incoming_file_log("transfer", transfer({{"connId", 5}})));
  ASSERT_TRUE(corvalis_core::test::send_incoming_file_log("remove", {{"connId", 1}, {"path", 3}}));
  // A later step that does arrive.
  send("transfer", transfer({{"id", 11}}));
  EXPECT_EQ(entries(), 1u);
  EXPECT_FALSE(model().jobTable(5));
  EXPECT_TRUE(log.mentions(QStringLiteral("jobTable should not be null")));
}

}  // namespace
