// A remote-desktop window with three tabs, the middle one selected, in both
// themes; the first two sessions have reported their connection.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonObject>

#include "app_shell.h"
#include "common/shared_state.h"
#include "common/window_context.h"
#include "desktop/pages/connection_tab_page.h"
#include "engine/engine.h"
#include "qt_test_support.h"

namespace {

struct ScreenCase {
  const char* name;
  ui::ThemeMode mode;
};

class TabsScreens : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(TabsScreens, Renders) {
  {
    engine::Engine e(1, 1, engine::Engine::Entry{});
    auto& ctx = ui::window_context(e);
    ctx.currentWindowId = 1;
    ctx.currentWindowType = ui::WindowType::RemoteDesktop;
    ctx.currentDesktopType = ui::DesktopType::remote;
    auto tabs = ui::installSessionTabs(ctx, ui::WindowType::RemoteDesktop);
    for (const char* peer : {"123456789", "987654321", "555000111"}) {
      tabs->openFirstSession(QJsonObject{{"type", 1}, {"id", QString::fromLatin1(peer)}});
    }
    for (const char* peer : {"123456789", "987654321"}) {
      auto type = ui::ConnectionTypeState::find(ctx, QString::fromLatin1(peer));
      type->setSecure(true);
      type->setDirect(peer[0] == '1');
      type->setStreamType(QString());
    }
    ui::_runApp(ctx, QStringLiteral("Remote Desktop"), [&ctx] { return ui::makeDesktopRemoteScreen(ctx); },
                GetParam().mode);
    tabs->controller()->jumpTo(1, false);
    e.window()->resize(900, 360);
    e.window()->show();
    crv_test::drain_events(std::chrono::milliseconds(250));
    ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
    const QString path = QStringLiteral(SCREENS_DIR "/%1.png").arg(QLatin1String(GetParam().name));
    EXPECT_TRUE(e.window()->grab().save(path)) << path.toStdString();
    tabs->clear();
  }
  crv_test::drain_events(std::chrono::milliseconds(20));
}

INSTANTIATE_TEST_SUITE_P(Themes, TabsScreens,
                         ::testing::Values(ScreenCase{"session_window_tabs_light", ui::ThemeMode::light},
                                           ScreenCase{"session_window_tabs_dark", ui::ThemeMode::dark}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
