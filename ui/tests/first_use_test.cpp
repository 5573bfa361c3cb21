// What a new user meets first: the main window's first frame.
#include <QGuiApplication>
#include <QScreen>

#include "app_shell.h"
#include "app_test_support.h"

using app_test::AppFixture;

namespace {

[[maybe_unused]] auto* const kHome = ::testing::AddGlobalTestEnvironment(new app_test::TempHome);

bool started(engine::Engine& e) { return e.window()->isVisible() && ui::appShell(ui::window_context(e)) != nullptr; }

using FirstStart = AppFixture;

TEST_F(FirstStart, TheMainWindowOpensCentredWithoutAStoredFrame) {
  // The frame the window host gives the main window before App runs.
  auto& main = start({}, 0, [](engine::Engine& e) { e.window()->setGeometry(100, 100, 800, 600); });
  ASSERT_TRUE(crv_test::run_until([&] { return started(main); }));
  auto* window = main.window();
  EXPECT_EQ(window->size(), QSize(800, 600));
  const QRect area = (window->screen() ? window->screen() : QGuiApplication::primaryScreen())->availableGeometry();
  EXPECT_EQ(window->pos(), area.center() - QPoint(window->width() / 2, window->height() / 2))
      << "area " << area.x() << "," << area.y() << " " << area.width() << "x" << area.height() << ", window "
      << window->width() << "x" << window->height();
}

}  // namespace
