// What a new user meets first of the window host: ending the application on
// Linux (the application menu's Quit, Ctrl+Q, and the main window's own close
// once no other window is active).
#include <QAction>
#include <QCoreApplication>
#include <QTest>

#include "host_fixture.h"
#include "utils/multi_window_manager.h"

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

}  // namespace
