// The file-transfer window against the core's simulated peer: both panes and
// the job list, a "Windows" peer's drives, light and dark.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>

#include "app_test_support.h"
#include "base/theme.h"
#include "desktop/files/file_manager_page.h"
#include "desktop/files/file_manager_tab_page.h"
#include "desktop/files/file_manager_view.h"
#include "models/file_model.h"
#include "models/model.h"
#include "window_support.h"

using namespace std::chrono_literals;

namespace {

APP_TEST_TEMP_HOME();
constexpr auto kScreenWait = std::chrono::seconds(30);

// `open` brings up a file-transfer window on a simulated peer and `save` writes what it shows to a
// PNG. The pictures are not compared with anything: a test fails only if a state is not reached or
// an image can't be written.
class FileTransferScreens : public app_test::AppFixture {
 protected:
  void TearDown() override {
    AppFixture::TearDown();
    // After the base class has taken the windows down, so no session outlives its test and shows
    // up in the next.
    corvalis_core::test::close_all_sessions();
  }
  void save(engine::Engine& e, const char* name) {
    // Lets pending layout and painting finish, so the grab does not catch a half-drawn window.
    crv_test::drain_events(400ms);
    ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
    const QString path = QStringLiteral(SCREENS_DIR "/%1.png").arg(QLatin1String(name));
    EXPECT_TRUE(e.window()->grab().save(path)) << path.toStdString();
  }
  // Gives null if the tab never appeared, which callers must check; `out` is set in either case. A
  // time-out with the tab already there is reported but still returns the page.
  ui::FileManagerPage* open(engine::Engine*& out, const QString& peer, ui::ThemeMode mode) {
    const QJsonObject args{{"type", 2}, {"id", peer}};
    auto& e = start({QStringLiteral("multi_window"), QStringLiteral("9"),
                     QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact))},
                    9);
    out = &e;
    ui::FileManagerPage* page = nullptr;
    EXPECT_TRUE(crv_test::run_until(
        [&] {
          auto tabs = ui::fileTransferTabsState(ctx(e));
          // Looked up again on each pass, since the tab comes only once the window has started. A
          // pane's path stays empty until its first listing is in, so the wait covers both sides.
          page = tabs ? tabs->page(peer) : nullptr;
          return page && !page->ffi().fileModel().remoteController().directory.path.isEmpty() &&
                 !page->ffi().fileModel().localController().directory.path.isEmpty();
        },
        kScreenWait));
    e.window()->resize(1300, 720);
    // As the window takes the main window's choice: through its context, whose mode its shell
    // and its tabs follow.
    app_test::await(ui::MyTheme::changeDarkMode(ctx(e), mode));
    e.window()->show();
    return page;
  }
};

// Makes the parent folders first. A file that can't be opened is passed over in silence; on the
// local side the wait for four entries would then fail.
void write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

class FileTransferPaneScreens : public FileTransferScreens, public ::testing::WithParamInterface<ui::ThemeMode> {};

TEST_P(FileTransferPaneScreens, PanesAndJobList) {
  const bool light = GetParam() == ui::ThemeMode::light;
  // Written before the window opens so that the first listing has them. Two lie in subfolders, so
  // the home folder shows Documents, Pictures and two files: the four entries waited for below.
  for (const char* n : {"Documents/report.pdf", "Pictures/holiday.jpg", "notes.txt", "a rather long file name.tar.gz"}) {
    write(QDir::homePath() + "/" + n, QByteArray(1500, 'x'));
  }
  const QString box = QString::fromStdString(corvalis_core::test::file_sandbox("ftscreen").string());
  for (const char* n : {"src/main.cpp", "build.log", "README.md"}) write(box + "/" + n, QByteArray(4096, 'y'));
  engine::Engine* e = nullptr;
  auto* page = open(e, "ftscreen", GetParam());
  ASSERT_TRUE(page);
  auto& model = page->ffi().fileModel();
  auto& local = model.localController();
  ASSERT_TRUE(crv_test::run_until([&] { return local.directory.entries.size() >= 4; }, kScreenWait));
  if (light) {
    save(*e, "file_transfer_no_jobs_light");
  }
  local.selectedItems().add(local.directory.entries[0]);
  auto& jobs = model.jobController();
  // The jobs are only put into the table and never sent to the core, so the states and numbers set
  // by hand stay as they are for the picture.
  const int a = jobs.addTransferJob(
      ui::Entry{.entryType = 4, .name = "holiday.jpg", .path = QDir::homePath() + "/Pictures/holiday.jpg"}, false);
  // The reference points into the table, and adding a job may move its rows. It is therefore used
  // up before the next `addTransferJob`.
  auto& ja = jobs.jobTable[static_cast<size_t>(jobs.getJob(a))];
  ja.state = ui::JobState::inProgress;
  ja.totalSize = 1000000;
  // 420000 of 1000000 puts the job at 42 %.
  ja.finishedSize = 420000;
  ja.speed = 250000;
  ja.reported = true;
  const int b = jobs.addTransferJob(ui::Entry{.entryType = 1, .name = "src", .path = box + "/src"}, true);
  jobs.jobTable[static_cast<size_t>(jobs.getJob(b))].state = ui::JobState::paused;
  const int c = jobs.addDeleteFileJob(ui::Entry{.entryType = 4, .name = "build.log", .path = box + "/build.log"}, true);
  jobs.jobTable[static_cast<size_t>(jobs.getJob(c))].state = ui::JobState::done;
  // The rows were changed by plain assignment, which tells the view nothing, so this comes after
  // the last change and before the picture.
  jobs.refresh();
  save(*e, light ? "file_transfer_panes_light" : "file_transfer_panes_dark");
}

INSTANTIATE_TEST_SUITE_P(Themes, FileTransferPaneScreens, ::testing::Values(ui::ThemeMode::light, ui::ThemeMode::dark));

TEST_F(FileTransferScreens, WindowsPeerDrives) {
  engine::Engine* e = nullptr;
  auto* page = open(e, "ftscreen-windows", ui::ThemeMode::light);
  ASSERT_TRUE(page);
  auto& remote = page->ffi().fileModel().remoteController();
  remote.goToParentDirectory();
  ASSERT_TRUE(crv_test::run_until([&] { return remote.directory.path == "C:\\Users"; }, kScreenWait));
  remote.goToParentDirectory();
  ASSERT_TRUE(crv_test::run_until([&] { return remote.directory.path == "C:\\"; }, kScreenWait));
  remote.goToParentDirectory();
  ASSERT_TRUE(crv_test::run_until([&] { return remote.directory.path == "/"; }, kScreenWait));
  save(*e, "file_transfer_windows_drives");
}

}  // namespace
