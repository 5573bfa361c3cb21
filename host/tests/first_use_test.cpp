// What a new user meets first of the window host: ending the application on
// Linux (the application menu's Quit, Ctrl+Q, and the main window's own close
// once no other window is active) and one instance per user (a later start
// hands its link to the running one and ends).
#include <QAction>
#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include "corvalis_core/test_interface.h"
#include "host_fixture.h"
#include "shell/multi_window_manager.h"
#include "single_instance.h"

using crv_test::HostFixture;

namespace {

using Quitting = HostFixture;

QAction* quit_action(QWidget* window) { return window->findChild<QAction*>(QStringLiteral("quitApplication")); }

TEST_F(Quitting, CtrlQInTheMainWindowEndsTheApplication) {
  auto* window = main_engine().window();
  ASSERT_TRUE(crv_test::run_until([&] { return app_started() && window->isVisible(); }));
  auto* quit = quit_action(window);
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->text(), QStringLiteral("Quit ") + QCoreApplication::applicationName());
  EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  QTest::keyClick(window, Qt::Key_Q);
  EXPECT_EQ(terminations, 0) << "Q alone is typing";
  QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(terminations, 1);
}

TEST_F(Quitting, ClosingTheMainWindowWithNoOtherWindowEndsTheApplication) {
  auto* window = main_engine().window();
  ASSERT_TRUE(crv_test::run_until([&] { return app_started() && window->isVisible(); }));
  auto& manager = ui::corvalisWinManager(ui::window_context(main_engine()));
  ASSERT_TRUE(crv_test::run_until([&] { return manager.activeIds() == std::vector<qint64>{0}; }));
  // The window manager's close, not the window's own title bar.
  window->close();
  EXPECT_TRUE(crv_test::run_until([&] { return terminations > 0; }));
  EXPECT_TRUE(manager.activeIds().empty());
  EXPECT_FALSE(window->isVisible());
}

TEST(SingleInstance, ALaterStartBecomesTheLinkOfWhatItAsks) {
  struct Row {
    const char* name;
    QStringList args;
    std::optional<QString> link;
  };
  const Row rows[] = {
      {"plain start", {}, "amberlyn://"},
      {"launch link", {"amberlyn://connect/42?password=x"}, "amberlyn://connect/42?password=x"},
      {"session switch", {"--connect", "123"}, "amberlyn://connect/123"},
      {"switch with options", {"--file-transfer", "77", "--password", "a b&c", "--relay"},
       "amberlyn://file-transfer/77?password=a%20b%26c&relay=true"},
      {"approval and switch id", {"--terminal-admin", "9", "--request-approval", "--switch_uuid", "u-1"},
       "amberlyn://terminal-admin/9?request-approval=true&switch_uuid=u-1"},
      {"switch without its value", {"--connect"}, std::nullopt},
      {"option without a session", {"--password", "x"}, std::nullopt},
      {"connection manager", {"--cm"}, std::nullopt},
      {"install page", {"--install"}, std::nullopt},
      {"session window", {"multi_window", "1", "{}"}, std::nullopt},
      {"a link of another scheme", {"other://connect/1"}, std::nullopt},
      {"a link beside a switch", {"amberlyn://connect/42", "--cm"}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(host::link_for_running_instance(row.args, "amberlyn"), row.link);
  }
}

class SecondStart : public HostFixture {
 protected:
  // Amberlyn started as a later instance with `args`; its exit code, or
  // nothing when it keeps running (it is then ended).
  std::optional<int> run_second(const QStringList& args) {
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(AMBERLYN_HOST_EXE, args);
    EXPECT_TRUE(process.waitForStarted(10000));
    if (!crv_test::run_until([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(20))) {
      process.kill();
      process.waitForFinished(10000);
      return std::nullopt;
    }
    return process.exitStatus() == QProcess::NormalExit ? std::optional<int>(process.exitCode()) : std::nullopt;
  }
  std::size_t sessions_for(const std::string& peer) {
    std::size_t n = 0;
    for (const auto& call : corvalis_core::test::recorded_calls()) {
      n += call.symbol == "wire_session_add_sync" && call.args.dump().find("\"" + peer + "\"") != std::string::npos;
    }
    return n;
  }
};

TEST_F(SecondStart, HandsItsSessionToTheRunningInstanceAndEnds) {
  ASSERT_TRUE(crv_test::run_until([&] { return app_started() && main_engine().window()->isVisible(); }));
  ASSERT_TRUE(crv_test::run_until([&] {
    for (const auto& call : corvalis_core::test::recorded_calls()) {
      if (call.symbol == "wire_main_start_ipc_url_server") return true;
    }
    return false;
  }));
  EXPECT_EQ(run_second({"--connect", "4321"}), 0);
  EXPECT_TRUE(crv_test::run_until([&] { return sessions_for("4321") == 1; }, std::chrono::seconds(20)))
      << "the running instance opens the session";
  // A plain start only brings the running main window to the front.
  EXPECT_EQ(run_second({}), 0);
}

}  // namespace
