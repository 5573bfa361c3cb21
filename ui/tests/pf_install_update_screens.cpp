// The port-forward window with rules and with an RDP tab, the install page's
// folder warning and the update's download dialog, against the core in this
// process.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app_shell.h"
#include "app_test_support.h"
#include "base/ui_clock.h"
#include "desktop/pages/install_page.h"
#include "desktop/pages/port_forward_page.h"
#include "desktop/pages/port_forward_tab_page.h"
#include "desktop/widgets/update_progress.h"
#include "fake_ui_clock.h"
#include "models/global_ffi.h"
#include "pf_install_update_support.h"
#include "widgets/overlay_dialog.h"

using namespace std::chrono_literals;

namespace {

// Drives the real windows into a chosen state and writes a PNG of the result into SCREENS_DIR, so
// the pictures show what the core and the widgets produce together. A test opens its window, waits
// on a condition until the state has settled, then hands the engine to save(), which sizes, draws
// and stores it. Besides the waits, the tests check little: a broken screen shows in the picture,
// a stuck one in a wait that runs out. The update test replaces the window's clock, so its polling
// runs without real delays.
APP_TEST_TEMP_HOME();
constexpr auto kScreenWait = std::chrono::seconds(30);

class PfInstallUpdateScreens : public app_test::AppFixture {
 protected:
  // The base fixture goes down first. The core lives in this process, so its sessions are closed
  // by hand or they could outlive the test.
  void TearDown() override {
    AppFixture::TearDown();
    corvalis_core::test::close_all_sessions();
  }
  // A failed ASSERT here leaves this helper but not the calling test. The fixed size keeps
  // pictures comparable, and the drained events let the resize reach layout and painting before
  // the grab.
  void save(engine::Engine& e, const char* name) {
    e.window()->resize(800, 560);
    crv_test::drain_events(250ms);
    ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
    const QString path = QStringLiteral(SCREENS_DIR "/%1.png").arg(QLatin1String(name));
    EXPECT_TRUE(e.window()->grab().save(path)) << path.toStdString();
  }
  // The window id is given twice, as text in the arguments and as a number, and the two must
  // agree.
  engine::Engine& forward_window(const QString& peer, bool rdp) {
    const QJsonObject args{{"type", 4}, {"id", peer}, {"isRDP", rdp}};
    auto& e = start({QStringLiteral("multi_window"), QStringLiteral("9"),
                     QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact))},
                    9);
    EXPECT_TRUE(crv_test::run_until(
        [&] {
          auto tabs = ui::portForwardTabsState(ctx(e));
          return tabs && tabs->page(peer) && tabs->page(peer)->built();
        },
        kScreenWait));
    e.window()->show();
    return e;
  }
};

TEST_F(PfInstallUpdateScreens, TunnelPageWithRules) {
  auto& e = forward_window(QStringLiteral("pf-screen-1"), false);
  auto& p = *ui::portForwardTabsState(ctx(e))->page(QStringLiteral("pf-screen-1"));
  const struct {
    const char* local;
    const char* host;
    const char* remote;
  } rules[] = {{"45081", "", "80"}, {"45432", "db.example.test", "5432"}, {"45022", "10.0.0.7", "22"}};
  std::size_t n = 0;
  for (const auto& r : rules) {
    // Key clicks append to what an input holds, so the wait below must see the rule arrive before
    // the next row is typed.
    QTest::keyClicks(p.localPortInput(), QString::fromLatin1(r.local));
    QTest::keyClicks(p.remoteHostInput(), QString::fromLatin1(r.host));
    QTest::keyClicks(p.remotePortInput(), QString::fromLatin1(r.remote));
    QTest::mouseClick(p.addButton(), Qt::LeftButton);
    ++n;
    ASSERT_TRUE(crv_test::run_until([&] { return p.rules().size() == n; }, kScreenWait));
  }
  save(e, "install_pf_tunnel_rules");
}

TEST_F(PfInstallUpdateScreens, RdpPage) {
  auto& e = forward_window(QStringLiteral("pf-screen-rdp"), true);
  save(e, "install_pf_rdp");
}

TEST_F(PfInstallUpdateScreens, InstallDirectoryWarning) {
  QTemporaryDir dir;
  QFile file(dir.filePath(QStringLiteral("old.txt")));
  // Opening for writing creates the file, which makes the folder non-empty and brings up the
  // warning.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  auto& e = start({QStringLiteral("--install")});
  ASSERT_TRUE(crv_test::run_until([&] { return e.window()->findChild<ui::InstallPageBody*>() != nullptr; }, kScreenWait));
  auto& body = *e.window()->findChild<ui::InstallPageBody*>();
  body.pathField()->setText(dir.path());
  crv_test::drain_events(100ms);
  save(e, "install_page_inline_warning");
  QTest::mouseClick(body.installButton(), Qt::LeftButton);
  auto& dialogs = ui::sessionDialogs(*ui::globalFFI(ctx(e)));
  ASSERT_TRUE(crv_test::run_until([&] { return !dialogs.tags().empty(); }, kScreenWait));
  save(e, "install_directory_warning_dialog");
  dialogs.dismissAll();
}

TEST_F(PfInstallUpdateScreens, UpdateProgress) {
  pf_test::ReleaseServer server(64 * 1024);
  // 40 of 64 KiB holds the bar at 0.625 while the picture is taken.
  server.allow(40 * 1024);
  auto clock = std::make_shared<dialogs_test::FakeUiClock>();
  auto& e = start_hosted({}, [&](engine::Engine& w) { ui::setUiClock(ui::window_context(w), clock); });
  ASSERT_TRUE(crv_test::run_until([&] { return ui::globalFFI(ctx(e)) && ui::appShell(ctx(e)); }, kScreenWait));
  [[maybe_unused]] auto flow = ui::handleUpdate(ctx(e), server.release_page());
  ASSERT_TRUE(crv_test::run_until(
      [&] {
        clock->advance(300ms);
        auto* bar = e.window()->findChild<ui::UpdateProgress*>();
        return bar && bar->downloadedSize() == 40 * 1024;
      },
      kScreenWait));
  save(e, "install_update_progress");
  ui::sessionDialogs(*ui::globalFFI(ctx(e))).dismissAll();
  crv_test::drain_events(50ms);
}

}  // namespace
