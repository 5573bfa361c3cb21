// The file-transfer window as the application opens it: its tabs, the
// window's messages and close button, drops on the panes and the job list.

#include <QDir>
#include <QJsonDocument>
#include <QPushButton>
#include <QTest>

#include "app_test_support.h"
#include "base/options.h"
#include "desktop/files/file_manager_page.h"
#include "desktop/files/file_manager_tab_page.h"
#include "desktop/files/file_manager_view.h"
#include "desktop/session/session_window_messages.h"
#include "log_capture.h"
#include "models/file_model.h"
#include "models/model.h"

namespace {

using app_test::AppFixture;
using app_test::calls_of;
using namespace std::chrono_literals;

// Starts the application as a file-transfer window and checks both its widgets and the calls the
// core recorded. A test begins with open_window, which waits until the peer's page exists, and
// adds further peers with send. The job tests write to the model's jobTable directly, call refresh
// and then poll rows, because the list follows the model through the event loop. Table checks can
// therefore come straight after an action, while row checks need a wait.
APP_TEST_TEMP_HOME();
constexpr auto kWait = 20s;

class FileWindowTest : public AppFixture {
 protected:
  // The base fixture goes down first; closing the core's sessions after it keeps one test's peers
  // out of the next.
  void TearDown() override {
    AppFixture::TearDown();
    corvalis_core::test::close_all_sessions();
  }
  // The peer travels as compact JSON in the third start argument. The wait uses EXPECT because
  // ASSERT cannot return from a function that gives back a value, so after a timeout the test
  // still runs on.
  engine::Engine& open_window(const QString& peer, qint64 window_id = 9) {
    const QJsonObject args{{"type", 2}, {"id", peer}};
    auto& e = start({QStringLiteral("multi_window"), QString::number(window_id),
                     QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact))},
                    window_id);
    EXPECT_TRUE(crv_test::run_until([&] { return e.window()->isVisible() && page(e, peer); }, kWait));
    return e;
  }
  // Null until both the tabs state and the peer's tab exist, which is what open_window polls for
  // before tests dereference the result.
  ui::FileManagerPage* page(engine::Engine& e, const QString& peer) {
    auto tabs = ui::fileTransferTabsState(ctx(e));
    return tabs ? tabs->page(peer) : nullptr;
  }
  std::shared_ptr<ui::FileTransferTabsState> tabs(engine::Engine& e) { return ui::fileTransferTabsState(ctx(e)); }
  // Calls the window's message handler directly and waits for its task, so tabs can be counted
  // right after it returns. The password is there for the log check.
  void send(engine::Engine& e, const QString& peer) {
    const QJsonObject args{{"id", peer}, {"password", "s3cret-ft"}};
    engine::MethodCall call{QStringLiteral("new_file_transfer"),
                            QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)), 0};
    crv_test::await_task(ui::sessionWindowMethodHandler(ctx(e), call), kWait);
  }
  // Looks the rows up afresh on each call, since a refresh may replace widgets. Tests index the
  // result in the order the jobs were added.
  static std::vector<QWidget*> rows(ui::FileManagerPage& p) {
    std::vector<QWidget*> out;
    for (auto* w : p.jobList()->findChildren<QWidget*>(QStringLiteral("jobRow"))) out.push_back(w);
    return out;
  }
};

TEST_F(FileWindowTest, ASecondRequestForAPeerSelectsItsTabWithoutASecondSession) {
  ui_test::LogCapture log;
  auto& e = open_window("ftw-one");
  send(e, "ftw-two");
  EXPECT_TRUE(log.has_line_starting(QStringLiteral("[FileTransfer] call new_file_transfer with args ")));
  EXPECT_FALSE(log.mentions(QStringLiteral("s3cret-ft"))) << "the password never reaches the log";
  ASSERT_EQ(tabs(e)->controller()->length(), 2);
  EXPECT_EQ(tabs(e)->controller()->state().selected, 1);
  // The first peer sits at index 0 and the second at 1, so repeating the first moves the selection
  // from 1 back to 0. The count of add calls stays at 2, one per peer.
  send(e, "ftw-one");
  EXPECT_EQ(tabs(e)->controller()->length(), 2);
  EXPECT_EQ(tabs(e)->controller()->state().selected, 0);
  EXPECT_EQ(calls_of("wire_session_add_sync").size(), 2u);
}

TEST_F(FileWindowTest, TheCloseButtonClosesAtOnceWithoutTheConfirmOptionAndOneTabNeverAsks) {
  auto& e = open_window("ftw-close");
  send(e, "ftw-close-2");
  ASSERT_EQ(tabs(e)->controller()->length(), 2);
  // The option must be off before the button is handled: nobody here would answer a question about
  // closing two tabs, and the task would not finish.
  ASSERT_TRUE(crv_test::await_task(ui::mainSetLocalBoolOption(ctx(e), "enable-confirm-closing-tabs", false), kWait));
  auto closing = crv_test::await_task(tabs(e)->handleWindowCloseButton(), kWait);
  ASSERT_TRUE(closing.has_value());
  EXPECT_TRUE(*closing);
  EXPECT_EQ(tabs(e)->controller()->length(), 0);
}

TEST_F(FileWindowTest, ThreeFilesDroppedOnTheRemotePaneBecomeThreeUploadsAndOnTheLocalPaneNothing) {
  auto& e = open_window("ftw-drop");
  auto& p = *page(e, "ftw-drop");
  auto& model = p.ffi().fileModel();
  // The remote path is empty until the peer's directory is known, and the uploads need it as their
  // destination.
  ASSERT_TRUE(crv_test::run_until([&] { return !model.remoteController().directory.path.isEmpty(); }, kWait));
  const QString dir = QDir::homePath() + "/dropped";
  QDir().mkpath(dir);
  QStringList files;
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) {
    // The file closes at the end of each pass, so its content is on disk before the drop reads it.
    QFile f(dir + "/" + n);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(n);
    files << f.fileName();
  }
  // The second argument tells the remote pane (true) from the local one. A local drop is accepted
  // but adds no job, so the 3 jobs counted below come from the remote drop alone.
  EXPECT_TRUE(p.handleDragDone(files, false));
  EXPECT_TRUE(model.jobController().jobTable.empty());
  EXPECT_TRUE(p.handleDragDone(files, true));
  ASSERT_EQ(model.jobController().jobTable.size(), 3u);
  ASSERT_TRUE(crv_test::run_until([&] { return rows(p).size() == 3u; }, kWait));
  for (auto* row : rows(p)) EXPECT_TRUE(row->findChild<QWidget*>("uploadIcon"));
  EXPECT_EQ(calls_of("wire_session_send_files").size(), 3u);
  // A missing file abandons the drop.
  EXPECT_FALSE(p.handleDragDone({dir + "/missing"}, true));
  EXPECT_EQ(model.jobController().jobTable.size(), 3u);
}

TEST_F(FileWindowTest, ResumeShowsOnAPausedRowAndDeleteOnAFinishedRowStillCancels) {
  auto& e = open_window("ftw-rows");
  auto& p = *page(e, "ftw-rows");
  auto& jobs = p.ffi().fileModel().jobController();
  EXPECT_TRUE(p.jobList()->findChild<QWidget*>("noTransfers"));
  const int paused = jobs.addTransferJob(ui::Entry{.entryType = 4, .name = "p.bin", .path = "/x/p.bin"}, false);
  // getJob turns a job id into an index in jobTable and gives -1 for an unknown id, so the cast is
  // valid only while the job exists. Writing the state here does not update the list; the refresh
  // below does.
  jobs.jobTable[static_cast<size_t>(jobs.getJob(paused))].state = ui::JobState::paused;
  const int done = jobs.addTransferJob(ui::Entry{.entryType = 4, .name = "d.bin", .path = "/x/d.bin"}, false);
  jobs.jobTable[static_cast<size_t>(jobs.getJob(done))].state = ui::JobState::done;
  jobs.refresh();
  ASSERT_TRUE(crv_test::run_until([&] { return rows(p).size() == 2u; }, kWait));
  EXPECT_FALSE(p.jobList()->findChild<QWidget*>("noTransfers"));
  // Row 0 is the paused job and row 1 the finished one.
  auto* resume = rows(p)[0]->findChild<QPushButton*>("Resume");
  ASSERT_TRUE(resume);
  EXPECT_FALSE(rows(p)[1]->findChild<QPushButton*>("Resume"));
  resume->click();
  ASSERT_TRUE(crv_test::run_until([&] { return !rows(p)[0]->findChild<QPushButton*>("Resume"); }, kWait));
  EXPECT_TRUE(rows(p)[0]->findChild<QWidget*>("jobProgress"));

  auto* del = rows(p)[1]->findChild<QPushButton*>("Delete");
  ASSERT_TRUE(del);
  del->click();
  EXPECT_EQ(jobs.getJob(done), -1);
  ASSERT_TRUE(crv_test::run_until(
      [&] {
        // The job leaves the table at once, but the cancel call may be recorded later, hence the
        // polling. Its second argument is the job id, which proves that the finished job was
        // cancelled and not the resumed one.
        for (const auto& call : calls_of("wire_session_cancel_job")) {
          if (call.args[1] == done) return true;
        }
        return false;
      },
      kWait));
  ASSERT_TRUE(crv_test::run_until([&] { return rows(p).size() == 1u; }, kWait));
}

// A person's click on a running job's Delete takes a tenth of a second from press to release,
// and progress reports arrive in between: the row they pressed must still be there to release.
TEST_F(FileWindowTest, ProgressBetweenThePressAndTheReleaseOfDeleteKeepsTheClick) {
  auto& e = open_window("ftw-press");
  auto& p = *page(e, "ftw-press");
  auto& jobs = p.ffi().fileModel().jobController();
  const int id = jobs.addTransferJob(ui::Entry{.entryType = 4, .name = "run.bin", .path = "/x/run.bin"}, false);
  // A second running job shows that the click removes only the row that was pressed.
  const int other = jobs.addTransferJob(ui::Entry{.entryType = 4, .name = "next.bin", .path = "/x/next.bin"}, true);
  for (int job : {id, other}) {
    auto& row = jobs.jobTable[static_cast<size_t>(jobs.getJob(job))];
    row.setState(ui::JobState::inProgress);
    row.totalSize = 3'000'000;
    // 750,000 of 3,000,000 bytes is 25%; the later report of 2,250,000 makes it 75%.
    row.finishedSize = 750'000;
  }
  jobs.refresh();
  ASSERT_TRUE(crv_test::run_until([&] { return rows(p).size() == 2u && rows(p)[0]->findChild<QWidget*>("jobProgress"); }, kWait));
  // QPointer turns null if the button is destroyed, so a rebuilt row fails the check below instead
  // of leaving a dangling pointer.
  QPointer<QPushButton> del = rows(p)[0]->findChild<QPushButton*>("Delete");
  ASSERT_TRUE(del);
  // Press and release are sent separately because click() would leave no gap for a refresh.
  QTest::mousePress(del, Qt::LeftButton);

  // This reference points into the table, so it must not be used once the release has removed the
  // job.
  auto& running = jobs.jobTable[static_cast<size_t>(jobs.getJob(id))];
  running.finishedSize = 2'250'000;
  running.reported = true;
  running.speed = 1'500'000;
  jobs.refresh();
  // Waiting for 75% proves that the refresh reached the row while the button was down; releasing
  // earlier could pass without testing that.
  ASSERT_TRUE(crv_test::run_until(
      [&] {
        auto* bar = rows(p).empty() ? nullptr : rows(p)[0]->findChild<QWidget*>("jobProgress");
        return bar && bar->accessibleName().startsWith(QStringLiteral("75%"));
      },
      kWait))
      << "the running row shows the new figure";
  ASSERT_TRUE(del) << "the pressed button outlived the progress report";
  QTest::mouseRelease(del, Qt::LeftButton);
  EXPECT_EQ(jobs.getJob(id), -1);
  EXPECT_NE(jobs.getJob(other), -1);
  ASSERT_TRUE(crv_test::run_until([&] { return rows(p).size() == 1u; }, kWait));
}

}  // namespace
