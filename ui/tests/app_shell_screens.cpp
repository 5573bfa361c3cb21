// The shell of a window in both themes, with the system's text size doubled:
// the page's text keeps the shell's own size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontInfo>

#include "app_shell_support.h"
#include "qt_test_support.h"

namespace {

struct ScreenCase {
  const char* name;
  ui::ThemeMode mode;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }


class AppShellScreens : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(AppShellScreens, Renders) {
  const QFont normal = QApplication::font();
  QFont large = normal;
  large.setPixelSize(QFontInfo(normal).pixelSize() * 2);
  QApplication::setFont(large);
  {
    app_test::LabelShell window(GetParam().mode);
    window.engine.window()->resize(360, 120);
    crv_test::drain_events(std::chrono::milliseconds(20));
    ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
    const QString path = QStringLiteral(SCREENS_DIR "/%1.png").arg(QLatin1String(GetParam().name));
    EXPECT_TRUE(window.engine.window()->grab().save(path)) << path.toStdString();
  }
  QApplication::setFont(normal);
}

INSTANTIATE_TEST_SUITE_P(Themes, AppShellScreens,
                         ::testing::Values(ScreenCase{"app_shell_light", ui::ThemeMode::light},
                                           ScreenCase{"app_shell_dark", ui::ThemeMode::dark}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
